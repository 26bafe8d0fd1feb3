// The sequence file: settings and steps, one field a line, refused whole at its first fault.
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "compose/Escapes.h"
#include "compose/Numbers.h"
#include "engine/BoundedRegex.h"
#include "engine/Fields.h"
#include "engine/ReplyRule.h"
#include "engine/Sequence.h"
#include "engine/Utf16.h"

namespace engine {

// Turns the text of a sequence file into a Sequence ready to run, or throws SequenceError at the
// first fault. ReadSequenceFile reads the bytes up to a size limit, decodes them and hands the
// text to ParseSequence, which gives it to a Parser of its own. The Parser cuts each line into a
// key and a value, carries settings from step to step, and collects one step until the next step
// line or the end of the text closes it. The small functions before it check single values and
// mostly throw without a line number, which Parse then adds.
QString Sequence::ListenPort() const {
    if (localPort) return QString::number(*localPort);
    return steps.empty() ? QString::fromUtf8(fields::kPort.defaultText) : steps.front().port;
}

namespace {

bool IsBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The first word and the rest, blanks at either end taken off.
std::pair<QString, QString> SplitWord(const QString& text) {
    // Four marks cut the text: " expect  a b " gives "expect" and "a b", with blanks inside the
    // rest kept. Text that is empty or all blanks gives two empty strings.
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    qsizetype end = i;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    qsizetype rest = end;
    while (rest < text.size() && IsBlank(text[rest])) ++rest;
    // Trimming stops at rest, so it can't run back into the first word when nothing follows it.
    qsizetype restEnd = text.size();
    while (restEnd > rest && IsBlank(text[restEnd - 1])) --restEnd;
    return {text.mid(i, end - i), text.mid(rest, restEnd - rest)};
}

int ParseNumber(const QString& key, const QString& value, int low, int high) {
    // Both limits become unsigned here, so low must not be negative; the callers pass 0 or 1.
    const std::optional<std::uint64_t> number = compose::ParseWholeNumber(
        ToU16(value), static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(high));
    if (!number)
        throw SequenceError(QStringLiteral("%1 takes a whole number from %2 to %3, not \"%4\"")
                                .arg(key)
                                .arg(low)
                                .arg(high)
                                .arg(Excerpt(value)));
    return static_cast<int>(*number);
}

const compose::CheckAlgorithm& ParseCheckKind(const QString& key, const QString& value) {
    // The string_view looks into a temporary string that lives until the end of this statement, so
    // it serves the lookup alone.
    const compose::CheckAlgorithm* algorithm =
        compose::FindCheckAlgorithm(std::string_view(value.toStdString()));
    // The names in the message come from compose, so there is no second list here to keep in step.
    if (!algorithm)
        throw SequenceError(QStringLiteral("%1 takes %2, not \"%3\"")
                                .arg(key, QString::fromStdString(compose::CheckNames(", ", " or ")),
                                     Excerpt(value)));
    return *algorithm;
}

// ASCII letters and the underscore only: a digit can't start a name, so {1} in a text stays as
// written.
bool IsNameStart(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}
bool IsNamePart(char16_t c) {
    return IsNameStart(c) || (c >= u'0' && c <= u'9');
}

// A send's TEXT into its pieces: {name} stands for a capture, {{ for "{";
// any other brace is itself.
std::vector<TextPiece> SplitText(std::u16string_view text) {
    // The last piece is a literal one at every turn of the loop, so pieces.back() can take the
    // next character from the start.
    std::vector<TextPiece> pieces(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Tested before the {name} case and taken as a pair, so "{{id}" becomes the plain text
        // "{id}".
        if (text[i] == u'{' && i + 1 < text.size() && text[i + 1] == u'{') {
            pieces.back().literal += u'{';
            ++i;
            continue;
        }
        if (text[i] == u'{' && i + 1 < text.size() && IsNameStart(text[i + 1])) {
            std::size_t end = i + 1;
            while (end < text.size() && IsNamePart(text[end])) ++end;
            // In "a{id}b" the brace is at 1 and end stops at 4, so the name is the 2 characters
            // from 2, and the loop goes on at "b". Without the closing brace, as in "{id" or
            // "{a-b}", the "{" falls through and is kept as text.
            if (end < text.size() && text[end] == u'}') {
                pieces.push_back({{}, std::u16string(text.substr(i + 1, end - i - 1))});
                // A new literal piece, so that text after the name doesn't land in the capture's
                // piece.
                pieces.push_back({});
                i = end;
                continue;
            }
        }
        pieces.back().literal += text[i];
    }
    // "{a}{b}" has made five pieces by now, three of them empty literals; the two captures are
    // left. Text pieces and captures can then be told apart by capture alone.
    std::erase_if(pieces,
                  [](const TextPiece& p) { return p.literal.empty() && p.capture.empty(); });
    return pieces;
}

void CheckEscapes(const std::vector<TextPiece>& pieces) {
    for (const TextPiece& piece : pieces) {
        // A captured value isn't known yet, and it goes out as its characters, so there is nothing
        // to check in it.
        if (!piece.capture.empty()) continue;
        try {
            // Decoded for its errors alone; the result is dropped and the run decodes again. Each
            // piece is decoded by itself, so an escape has to be whole within one piece and can't
            // go on across a {name}.
            compose::UnescapeBytes(piece.literal);
        } catch (const compose::EscapeError& error) {
            if (error.WhatKind() == compose::EscapeError::Kind::ShortHex)
                throw SequenceError(QStringLiteral("\\x needs two hex digits, in \"%1\"")
                                        .arg(Excerpt(ToQ(piece.literal))));
            throw SequenceError(QStringLiteral("\"%1\" is not an escape (%2), in \"%3\"")
                                    .arg(ToQ(error.Escape()),
                                         QString::fromUtf8(compose::kEscapeList.data(),
                                                           qsizetype(compose::kEscapeList.size())),
                                         Excerpt(ToQ(piece.literal))));
        }
    }
}

// "works=182007 order=A1 ready": the telegram's fields as the window takes them.
compose::OrderFields ParseTelegram(const QString& value) {
    struct Field {
        const char* name;
        const InputField& input;
        std::u16string compose::OrderFields::*member;
    };
    // One row ties the word in the file to the limits of its input field and the member it fills.
    // The message for an unknown field lists the words by hand, so a new row needs its word there
    // too.
    static const Field kFields[] = {
        {"works", fields::kWorksNumber, &compose::OrderFields::worksNumber},
        {"order", fields::kOrderNumber, &compose::OrderFields::orderNumber},
        {"position", fields::kPosition, &compose::OrderFields::position},
        {"quantity", fields::kQuantity, &compose::OrderFields::quantity},
        {"operator", fields::kOperatorNumber, &compose::OrderFields::operatorNumber},
    };
    // Fields the line doesn't name keep these defaults, so a bare "send telegram" is accepted.
    compose::OrderFields telegram = DefaultOrderFields();
    std::set<QString> seen;
    for (const QString& word :
         value.split(QRegularExpression(QStringLiteral("[ \\t]+")), Qt::SkipEmptyParts)) {
        // The part before the first "=", or the whole word if it has none. That way a second
        // "ready" is caught by the same set as a second "works=".
        const QString name = word.section(QLatin1Char('='), 0, 0);
        if (seen.count(name))
            throw SequenceError(QStringLiteral("telegram field %1 given twice").arg(Excerpt(name)));
        seen.insert(name);
        if (word == QLatin1String("ready")) {
            telegram.request = false;
            continue;
        }
        const auto field =
            std::find_if(std::begin(kFields), std::end(kFields),
                         [&](const Field& f) { return name == QLatin1String(f.name); });
        // The second test refuses a bare "works". A word like "ready=1" ends here too: it isn't
        // exactly "ready", and the table has no such row.
        if (field == std::end(kFields) || !word.contains(QLatin1Char('=')))
            throw SequenceError(
                QStringLiteral("\"%1\" is no telegram field (works=, order=, position=, "
                               "quantity=, operator=, ready)")
                    .arg(Excerpt(word)));
        // Everything after the first "=", so further "=" signs belong to the value. An empty value
        // passes both checks below and replaces the default with nothing.
        const QString text = word.section(QLatin1Char('='), 1);
        if (field->input.digitsOnly &&
            std::any_of(text.begin(), text.end(), [](QChar c) { return !c.isDigit(); }))
            throw SequenceError(
                QStringLiteral("%1 takes digits only, not \"%2\"").arg(name, Excerpt(text)));
        // A maxLength of 0 or less means no limit. The length counts UTF-16 units.
        if (field->input.maxLength > 0 && text.size() > field->input.maxLength)
            throw SequenceError(QStringLiteral("%1 takes at most %2 characters, not \"%3\"")
                                    .arg(name)
                                    .arg(field->input.maxLength)
                                    .arg(Excerpt(text)));
        telegram.*(field->member) = ToU16(text);
    }
    return telegram;
}

// What the file has set so far: the next step starts from it.
struct Settings {
    // Host and port start from the shared field definitions, so a file without a target line still
    // has a target.
    QString host = QString::fromUtf8(fields::kHost.defaultText);
    QString port = QString::fromUtf8(fields::kPort.defaultText);
    // These repeat the defaults of SequenceStep, but Inherit copies them over each new step, so
    // for a parsed file the values here are the ones that count.
    compose::CheckChoice check = compose::CheckChoice::Crc16;
    compose::CheckForm checkForm = compose::CheckForm::Hex;
    compose::CheckChoice verify = compose::CheckChoice::None;
    // Goes from false to true and not back: no line of the file turns it off.
    bool stopOnFail = false;
};

// Good for one text: Parse moves the result out and nothing resets the members. Between lines,
// step_ holds the step in progress and sequence_.steps the finished ones.
class Parser {
  public:
    Sequence Parse(const QString& text) {
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype n = 0; n < lines.size(); ++n) {
            // Set before the line is handled, since StartStep, the check for repeated lines and
            // the error below all read it.
            line_ = static_cast<int>(n) + 1;
            QString line = lines[n];
            // Splitting at the line feed leaves the carriage return of a CRLF file, which would
            // become part of the value.
            if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
            const auto [key, value] = SplitWord(line);
            // A "#" starts a comment only as the first character that isn't blank; "send udp #1"
            // sends "#1".
            if (key.isEmpty() || key.startsWith(QLatin1Char('#'))) continue;
            try {
                Take(key, value);
            } catch (const SequenceError& error) {
                // A fault that names its own line keeps it; 0 means none was given, and the
                // current line is filled in.
                throw SequenceError(error.Message(), error.Line() ? error.Line() : line_);
            }
        }
        // No further step line closes the last step, so it is closed here. The fault Finish can
        // throw brings its own line, so it needs no catch.
        Finish();
        if (sequence_.steps.empty())
            throw SequenceError(QStringLiteral("the file has no step (step NAME)"), 1);
        // A member isn't moved out by a plain return; without the move all steps would be copied.
        return std::move(sequence_);
    }

  private:
    void Take(const QString& key, const QString& value) {
        // Settings are tried before the step lines because they may stand outside a step as well
        // as inside one.
        if (key == QLatin1String("step")) return StartStep(value);
        if (key == QLatin1String("target")) return SetTarget(value);
        if (key == QLatin1String("check")) {
            const compose::CheckChoice choice = ParseCheckKind(key, value).choice;
            return Apply([&](Settings& s) { s.check = choice; });
        }
        if (key == QLatin1String("verify")) {
            const compose::CheckChoice choice = ParseCheckKind(key, value).choice;
            return Apply([&](Settings& s) { s.verify = choice; });
        }
        if (key == QLatin1String("check-as")) {
            const std::optional<compose::CheckForm> form =
                compose::FindCheckForm(std::string_view(value.toStdString()));
            if (!form)
                throw SequenceError(
                    QStringLiteral("check-as takes %1, not \"%2\"")
                        .arg(QString::fromStdString(compose::CheckFormNames(", ", " or ")),
                             Excerpt(value)));
            return Apply([&](Settings& s) { s.checkForm = *form; });
        }
        if (key == QLatin1String("stop-on-fail")) {
            if (!value.isEmpty())
                throw SequenceError(QStringLiteral("stop-on-fail takes no value"));
            // Works like Apply, for the step in progress and the later ones, but Inherit doesn't
            // carry this flag, so the step is set here and StartStep copies the flag to new ones.
            settings_.stopOnFail = true;
            if (step_) step_->stopOnFail = true;
            return;
        }
        if (key == QLatin1String("local-port")) {
            // The first step isn't in the list until it is finished, so step_ has to be asked as
            // well.
            if (!sequence_.steps.empty() || step_)
                throw SequenceError(
                    QStringLiteral("local-port holds for the whole run: it goes before the "
                                   "first step"));
            if (sequence_.localPort) throw SequenceError(QStringLiteral("local-port given twice"));
            // 0 is accepted here, while a target's port starts at 1.
            sequence_.localPort = ParseNumber(key, value, 0, 65535);
            return;
        }
        static const QStringList kStepLines = {QStringLiteral("send"), QStringLiteral("expect"),
                                               QStringLiteral("within"), QStringLiteral("delay"),
                                               QStringLiteral("repeat")};
        // Asked before the test for a step, so a misspelt word is reported as unknown even above
        // the first step.
        if (!kStepLines.contains(key))
            throw SequenceError(
                QStringLiteral("unknown line \"%1\" (target, check, check-as, verify, local-port, "
                               "stop-on-fail, step, send, expect, within, delay, repeat)")
                    .arg(Excerpt(key)));
        if (!step_)
            throw SequenceError(
                QStringLiteral("%1 belongs to a step: a step NAME line goes before it").arg(key));
        // Only step lines are limited to one per step; settings return before this and may be
        // repeated, the last one holding.
        if (seen_.count(key))
            throw SequenceError(QStringLiteral("the step has a %1 line already (line %2)")
                                    .arg(key)
                                    .arg(seen_[key]));
        // Finish reads this entry as well, to tell a within that was written from the default.
        seen_[key] = line_;
        if (key == QLatin1String("send")) return SetSend(value);
        if (key == QLatin1String("expect")) return SetExpect(value);
        // The final else stands for repeat, the one key left of kStepLines; a key added to that
        // list needs its own branch here.
        if (key == QLatin1String("within"))
            step_->withinMs = ParseNumber(key, value, 1, kMaxSequenceMs);
        else if (key == QLatin1String("delay"))
            step_->delayMs = ParseNumber(key, value, 0, kMaxSequenceMs);
        else
            step_->repeat = ParseNumber(key, value, 1, kMaxSequenceRepeat);
    }

    // A setting holds from here on: for the step it is in and every later one.
    template <class Change>
    void Apply(Change change) {
        // All three check settings are copied again, which changes nothing but the new one, since
        // the step in progress already equals settings_. Steps already finished keep what they
        // had.
        change(settings_);
        if (step_) Inherit(*step_);
    }

    // Host, port and stopOnFail are left out: SetTarget and the stop-on-fail line write them to
    // the step themselves.
    void Inherit(SequenceStep& step) const {
        step.check = settings_.check;
        step.checkForm = settings_.checkForm;
        step.verify = settings_.verify;
    }

    void SetTarget(const QString& value) {
        const QStringList words =
            value.split(QRegularExpression(QStringLiteral("[ \\t]+")), Qt::SkipEmptyParts);
        if (words.isEmpty() || words.size() > 2)
            throw SequenceError(
                QStringLiteral("target takes HOST [PORT], not \"%1\"").arg(Excerpt(value)));
        // With HOST alone the earlier port stays: "target a 5000" and then "target b" gives b with
        // port 5000.
        settings_.host = words[0];
        // The port goes through a number and back to text, so what a step holds has been checked
        // for its range.
        if (words.size() == 2)
            settings_.port = QString::number(
                ParseNumber(QStringLiteral("the target's port"), words[1], 1, 65535));
        if (step_) {
            step_->host = settings_.host;
            step_->port = settings_.port;
        }
    }

    void StartStep(const QString& name) {
        // Comes first, so that the step before is in the list when names and the count are
        // checked, and its captures are there for this one.
        Finish();
        if (name.isEmpty()) throw SequenceError(QStringLiteral("step needs a name"));
        // The name is the whole rest of the line, inner blanks included, and is compared exactly.
        for (const SequenceStep& step : sequence_.steps)
            if (step.name == name)
                throw SequenceError(QStringLiteral("a step is named \"%1\" already (line %2)")
                                        .arg(Excerpt(name))
                                        .arg(step.line));
        // With 10000 steps finished, the step line of number 10001 is refused.
        if (sequence_.steps.size() >= std::size_t(kMaxSequenceSteps))
            throw SequenceError(QStringLiteral("more than %1 steps").arg(kMaxSequenceSteps));
        step_.emplace();
        step_->name = name;
        step_->line = line_;
        // Copies, so a target line in a later step doesn't reach back to this one.
        step_->host = settings_.host;
        step_->port = settings_.port;
        Inherit(*step_);
        step_->stopOnFail = settings_.stopOnFail;
        // Both belong to one step. captured_ isn't cleared, so names stay usable to the end of the
        // file.
        seen_.clear();
        stepCaptures_.clear();
    }

    void SetSend(const QString& value) {
        auto [kind, rest] = SplitWord(value);
        SequenceSend send;
        if (kind == QLatin1String("telegram")) {
            send.kind = SequenceSend::Kind::Telegram;
            send.telegram = ParseTelegram(rest);
            step_->send = std::move(send);
            return;
        }
        if (kind == QLatin1String("udp"))
            send.kind = SequenceSend::Kind::Udp;
        else if (kind == QLatin1String("tcp"))
            send.kind = SequenceSend::Kind::Tcp;
        else
            throw SequenceError(
                QStringLiteral("send takes udp, tcp or telegram, not \"%1\"").arg(Excerpt(kind)));
        // "udp bytes \x02A" has left "bytes \x02A" here: the option is taken off and "\x02A" is
        // the TEXT. A text can't itself begin with the separate word "bytes", and "send udp bytes"
        // alone fails below for want of a TEXT.
        const auto [first, afterFirst] = SplitWord(rest);
        if (first == QLatin1String("bytes")) {
            send.bytes = true;
            rest = afterFirst;
        }
        if (rest.isEmpty())
            throw SequenceError(QStringLiteral("send %1%2 needs a TEXT")
                                    .arg(kind, send.bytes ? QStringLiteral(" bytes") : QString()));
        send.text = SplitText(ToU16(rest));
        for (const TextPiece& piece : send.text)
            if (!piece.capture.empty() && !captured_.count(piece.capture))
                throw SequenceError(
                    QStringLiteral("{%1} is captured by no earlier step (expect (?<%1>...))")
                        .arg(ToQ(piece.capture)));
        if (send.bytes) CheckEscapes(send.text);
        step_->send = std::move(send);
    }

    void SetExpect(const QString& value) {
        if (value.isEmpty()) throw SequenceError(QStringLiteral("expect needs a REGEX"));
        try {
            // Built to test the pattern and read its group names; the step keeps the text, and
            // RunStep builds the regex anew.
            const BoundedRegex regex(ToU16(value));
            for (const auto& [name, number] : regex.NamedGroups()) {
                // Take keeps ten positions, 0 for the whole match and 1 to 9 for groups, so a name
                // on group 10 could not be filled.
                if (number > 9)
                    throw SequenceError(
                        QStringLiteral("(?<%1>...) is group %2: only groups 1 to 9 are kept")
                            .arg(ToQ(name))
                            .arg(number));
                // Held apart until Finish, so that the names aren't open to this step's own send.
                stepCaptures_.insert(name);
            }
        } catch (const std::invalid_argument& error) {
            throw SequenceError(QStringLiteral("\"%1\" is not a valid regular expression: %2")
                                    .arg(Excerpt(value), QString::fromUtf8(error.what())));
        }
        step_->expect = ToU16(value);
    }

    // The step ends at the next step line or the file's end.
    void Finish() {
        // Nothing to close at the first step line, or in a text without steps.
        if (!step_) return;
        // The expect line may follow the within line, so this can't be judged before the step is
        // complete. The line of the within is passed along because line_ has moved on by now.
        if (seen_.count(QStringLiteral("within")) && step_->expect.empty())
            throw SequenceError(QStringLiteral("within needs an expect in its step"),
                                seen_[QStringLiteral("within")]);
        // What a step captures is there for the steps after it.
        captured_.insert(stepCaptures_.begin(), stepCaptures_.end());
        // The move leaves step_ still holding an emptied step, so the reset after it is needed to
        // say that none is in progress.
        sequence_.steps.push_back(std::move(*step_));
        step_.reset();
    }

    // Holds finished steps only; Finish adds to it.
    Sequence sequence_;
    Settings settings_;
    // Empty until the first step line.
    std::optional<SequenceStep> step_;
    std::map<QString, int> seen_;  // the step's lines so far, with their line numbers
    // Names in the expect of the step in progress; they join captured_ when it is finished.
    std::set<std::u16string> stepCaptures_;
    std::set<std::u16string> captured_;
    // The line being handled, 1-based.
    int line_ = 0;
};

}  // namespace

Sequence ParseSequence(const QString& text) {
    // A new Parser for each text, since its state isn't reset.
    return Parser().Parse(text);
}

Sequence ReadSequenceFile(const QString& path) {
    // Opened without text mode, so carriage returns come through and Parse takes them off.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SequenceError(
            QStringLiteral("%1: cannot read the sequence file: %2").arg(path, file.errorString()));
    // Counted by what is read: a device or a pipe says its size is 0.
    constexpr qint64 kLargest = 1024 * 1024;
    QByteArray content;
    for (;;) {
        // Reads up to one byte past the limit, which tells a file of exactly 1048576 bytes from a
        // larger one. The check below keeps content within the limit, so at least 1 byte is asked
        // for each time.
        const QByteArray chunk =
            file.read(std::min<qint64>(1 << 16, kLargest + 1 - content.size()));
        // Both the end and a read error give an empty chunk; file.error() after the loop tells
        // them apart.
        if (chunk.isEmpty()) break;
        content += chunk;
        if (content.size() > kLargest)
            throw SequenceError(
                QStringLiteral("%1: the sequence file is larger than 1 MiB").arg(path));
    }
    if (file.error() != QFileDevice::NoError)
        throw SequenceError(
            QStringLiteral("%1: cannot read the sequence file: %2").arg(path, file.errorString()));
    // Stateless makes a character cut off at the end of the file an error, instead of holding it
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Naming the type QString matters: the conversion to it does the decoding, so hasError can be
    // asked only afterwards.
    QString text = decoder(content);
    if (decoder.hasError())
        throw SequenceError(QStringLiteral("%1: the sequence file is not UTF-8 text").arg(path));
    // Left in place, the byte order mark would be part of the first word and make the first line
    // an unknown one.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    try {
        return ParseSequence(text);
    } catch (const SequenceError& error) {
        // The line goes into the message and also stays with the error, for callers that want it
        // as a number.
        throw SequenceError(
            QStringLiteral("%1:%2: %3").arg(path).arg(error.Line()).arg(error.Message()),
            error.Line());
    }
}

}  // namespace engine
