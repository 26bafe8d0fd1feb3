// The rules file both faces read and write: a rule a few lines of fields.
#include <QFile>

#include <optional>

#include "compose/Numbers.h"
#include "engine/ReplyRule.h"
#include "engine/Utf16.h"

namespace engine {

namespace {

// Only space and tab separate or trim here. Other Unicode spaces, such as a no-break space, stay
// part of a key or value.
bool IsBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Both bounds are allowed values. The error is thrown without a line, because only the loop in
// ParseRules knows it and adds it in its catch.
std::uint64_t ParseNumber(const QString& field, const QString& value, std::uint64_t low,
                          std::uint64_t high) {
    const std::optional<std::uint64_t> number = compose::ParseWholeNumber(ToU16(value), low, high);
    if (!number)
        throw RuleError(QStringLiteral("%1 takes a whole number from %2 to %3, not \"%4\"")
                            .arg(field)
                            .arg(low)
                            .arg(high)
                            .arg(Excerpt(value)));
    return *number;
}

// A value as the rules file writes it: blanks at either end, line breaks and
// tabs as escapes, so that reading gives back the same text.
QString EscapedValue(const QString& value) {
    // A space is escaped only at the ends, where ParseRules would trim it; a tab is escaped
    // wherever it stands. So " a b " becomes "\x20a b\x20", with the inner space kept. Backslashes
    // already in the value pass through unchanged, since the value is itself in escape notation.
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char(' ') && (i == 0 || i + 1 == value.size()))
            out += QStringLiteral("\\x20");
        else
            out += c;
    }
    return out;
}

// The name is a string_view, which need not end in a zero byte, so its length is passed along.
QString CheckFormText(compose::CheckForm form) {
    const std::string_view name = compose::CheckFormName(form);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

// Goes line by line: a match or bytes line opens a rule, the field lines after it fill
// rules.back(), and finish checks the rule as a whole once the next one opens or the text ends.
// The first error throws, so a caller gets all the rules or none. Text without rules gives an
// empty list.
std::vector<ReplyRule> ParseRules(const QString& text) {
    std::vector<ReplyRule> rules;
    // Empty lines are kept by the split, so index + 1 is the line number an editor shows.
    const QStringList lines = text.split(QLatin1Char('\n'));
    // The lines of the current rule's fields, for the errors found at its end.
    int matchLine = 0;
    // 0 means the current rule has had no such line; real line numbers start at 1.
    int replyLine = 0;
    int actionLine = 0;
    QStringList seen;
    // Must run while the line variables still describe the rule at rules.back(), so before a new
    // rule is pushed and they are reset.
    const auto finish = [&] {
        // The first match or bytes line has no earlier rule to check.
        if (rules.empty()) return;
        const ReplyRule::Action action = rules.back().action;
        if (replyLine == 0 &&
            (action == ReplyRule::Action::Reply || action == ReplyRule::Action::Corrupt))
            throw RuleError(QStringLiteral("the rule has no reply line"), matchLine);
        try {
            // Checked only now because the fields may come in any order, so the action and what it
            // depends on are known together only at the rule's end.
            CheckAction(rules.back());
        } catch (const RuleError& error) {
            throw RuleError(error.Message(), actionLine ? actionLine : matchLine);
        }
        try {
            // Built only for the errors its constructor throws; the compiled rule is dropped at
            // once.
            CompiledRule check(rules.back());
        } catch (const RuleError& error) {
            // Every other field was checked on its own line: what is left is the reply's.
            throw RuleError(error.Message(), replyLine ? replyLine : matchLine);
        }
    };
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const int lineNumber = static_cast<int>(n) + 1;
        QString line = lines[n];
        // In a file with CR LF line ends the split at LF leaves the CR behind.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        qsizetype i = 0;
        while (i < line.size() && IsBlank(line[i])) ++i;
        // A # starts a comment only as the first non-blank character; in "reply #1" it belongs to
        // the value.
        if (i == line.size() || line[i] == QLatin1Char('#')) continue;
        // With "  reply  a b  " the key starts at 2 and ends at 7, the value runs from 9 to 12,
        // and the result is "reply" and "a b". Blanks inside the value survive.
        qsizetype keyEnd = i;
        while (keyEnd < line.size() && !IsBlank(line[keyEnd])) ++keyEnd;
        const QString key = line.mid(i, keyEnd - i);
        qsizetype valueStart = keyEnd;
        while (valueStart < line.size() && IsBlank(line[valueStart])) ++valueStart;
        // Stops at valueStart, so a key alone on its line gives an empty value instead of a
        // negative length.
        qsizetype valueEnd = line.size();
        while (valueEnd > valueStart && IsBlank(line[valueEnd - 1])) --valueEnd;
        const QString value = line.mid(valueStart, valueEnd - valueStart);
        try {
            if (key == QLatin1String("match") || key == QLatin1String("bytes")) {
                // Comes before anything is said about the new line, so errors are reported in the
                // order of the rules.
                finish();
                ReplyRule rule;
                rule.kind = key == QLatin1String("match") ? ReplyRule::MatchKind::Regex
                                                          : ReplyRule::MatchKind::Bytes;
                rule.match = value;
                if (value.isEmpty()) throw RuleError(key + QStringLiteral(" needs a value"));
                if (rule.kind == ReplyRule::MatchKind::Regex) {
                    // Compiled here so that a bad expression is reported on its own line; left to
                    // finish, it would be blamed on the reply line.
                    const QRegularExpression expression(value);
                    if (!expression.isValid())
                        throw RuleError(
                            QStringLiteral("\"%1\" is not a valid regular expression: %2")
                                .arg(Excerpt(value), expression.errorString()));
                } else {
                    // Called for its check alone; the rule keeps the text as written.
                    ParseEscapedBytes(value);
                }
                // Tested before the push, so the list never grows past kMaxRules.
                if (rules.size() == kMaxRules)
                    throw RuleError(QStringLiteral("more than %1 rules").arg(kMaxRules));
                rules.push_back(rule);
                matchLine = lineNumber;
                replyLine = 0;
                actionLine = 0;
                seen.clear();
                continue;
            }
            // Every name here needs a branch in the chain below: one without it would land in the
            // last else and be read as enabled.
            static const QStringList fields = {
                QStringLiteral("reply"),    QStringLiteral("proto"),  QStringLiteral("from"),
                QStringLiteral("delay"),    QStringLiteral("limit"),  QStringLiteral("enabled"),
                QStringLiteral("max-size"), QStringLiteral("action"), QStringLiteral("check"),
                QStringLiteral("check-as"), QStringLiteral("verify")};
            if (!fields.contains(key))
                throw RuleError(
                    QStringLiteral("unknown field \"%1\" (match, bytes, reply, proto, from, "
                                   "delay, limit, max-size, enabled, action, check, check-as, "
                                   "verify)")
                        .arg(Excerpt(key)));
            if (rules.empty())
                throw RuleError(
                    QStringLiteral("\"%1\" before the first match or bytes line").arg(key));
            // Counted per rule, as seen is cleared when a rule opens. A repeated field is refused
            // rather than letting the last one win.
            if (seen.contains(key)) throw RuleError(QStringLiteral("%1 given twice").arg(key));
            seen << key;
            // Valid only until the next push_back, which may move the rules; it is not kept beyond
            // this line's turn.
            ReplyRule& rule = rules.back();
            if (key == QLatin1String("reply")) {
                if (value.isEmpty()) throw RuleError(QStringLiteral("reply needs a text"));
                rule.reply = value;
                replyLine = lineNumber;
            } else if (key == QLatin1String("proto")) {
                if (value == QLatin1String("udp"))
                    rule.proto = ReplyRule::Proto::Udp;
                else if (value == QLatin1String("tcp"))
                    rule.proto = ReplyRule::Proto::Tcp;
                else if (value == QLatin1String("both"))
                    rule.proto = ReplyRule::Proto::Both;
                else
                    throw RuleError(QStringLiteral("proto takes udp, tcp or both, not \"%1\"")
                                        .arg(Excerpt(value)));
            } else if (key == QLatin1String("from")) {
                // The prefix is parsed only to refuse a bad one; the rule stores the text.
                ParseSenderPrefix(value);
                if (value.isEmpty()) throw RuleError(QStringLiteral("from needs an address"));
                rule.sender = value;
            } else if (key == QLatin1String("delay")) {
                // The range check comes before the narrowing to int. "delay 0" still sets the
                // field, which differs from having no delay line.
                rule.delayMs = static_cast<int>(ParseNumber(key, value, 0, kMaxReplyDelayMs));
            } else if (key == QLatin1String("limit")) {
                rule.limit = ParseNumber(key, value, 1, 999999999999999ULL);
            } else if (key == QLatin1String("max-size")) {
                rule.maxSize = static_cast<int>(ParseNumber(key, value, 1, kMaxUdpReplyBytes));
            } else if (key == QLatin1String("action")) {
                const std::optional<ReplyRule::Action> action = ActionOf(value);
                if (!action)
                    throw RuleError(QStringLiteral("action takes %1, not \"%2\"")
                                        .arg(ActionWords(), Excerpt(value)));
                rule.action = *action;
                actionLine = lineNumber;
            } else if (key == QLatin1String("check")) {
                const compose::CheckAlgorithm* algorithm =
                    compose::FindCheckAlgorithm(value.toStdString());
                if (algorithm == nullptr)
                    throw RuleError(
                        QStringLiteral("check takes %1, not \"%2\"")
                            .arg(QString::fromStdString(compose::CheckNames(", ", " or ")),
                                 Excerpt(value)));
                rule.check = algorithm->choice;
                // A corrupt rule with check none is refused at the rule's end, here.
                if (algorithm->digits == 0) actionLine = lineNumber;
            } else if (key == QLatin1String("check-as")) {
                const std::optional<compose::CheckForm> form =
                    compose::FindCheckForm(value.toStdString());
                if (!form)
                    throw RuleError(QStringLiteral("check-as takes hex, le or be, not \"%1\"")
                                        .arg(Excerpt(value)));
                rule.checkForm = *form;
            } else if (key == QLatin1String("verify")) {
                // One line carries both the check and its form, kept apart from the form that
                // check-as sets.
                const auto [check, form] = ParseVerify(value);
                rule.verify = check;
                rule.verifyForm = form;
            } else {
                // Reached only for enabled, the one listed field without a branch of its own.
                if (value == QLatin1String("yes"))
                    rule.enabled = true;
                else if (value == QLatin1String("no"))
                    rule.enabled = false;
                else
                    throw RuleError(
                        QStringLiteral("enabled takes yes or no, not \"%1\"").arg(Excerpt(value)));
            }
        } catch (const RuleError& error) {
            throw RuleError(error.Message(), error.Line() ? error.Line() : lineNumber);
        }
    }
    // No further match line follows the last rule to trigger its check. This stands outside the
    // try, which is fine because finish puts a line on each error it throws.
    finish();
    return rules;
}

// Writes a rule's fields only where they differ from Reply, Both, Hex and enabled, or where an
// optional is set. Reading back relies on a new ReplyRule starting with those values, so changing
// its defaults changes what saved files mean.
QString WriteRules(const std::vector<ReplyRule>& rules) {
    QString text;
    for (const ReplyRule& rule : rules) {
        // The blank line between rules is for readers; ParseRules skips it.
        if (!text.isEmpty()) text += QLatin1Char('\n');
        // Has to be the rule's first line, since any field before it would be taken for the
        // previous rule's.
        text += (rule.kind == ReplyRule::MatchKind::Regex ? QStringLiteral("match ")
                                                          : QStringLiteral("bytes ")) +
                EscapedValue(rule.match) + QLatin1Char('\n');
        // An empty reply is left out because ParseRules refuses a reply line without a value.
        if (!rule.reply.isEmpty())
            text += QStringLiteral("reply ") + EscapedValue(rule.reply) + QLatin1Char('\n');
        if (rule.action != ReplyRule::Action::Reply)
            text += QStringLiteral("action ") + ActionText(rule.action) + QLatin1Char('\n');
        if (rule.proto != ReplyRule::Proto::Both)
            text += QStringLiteral("proto ") + ProtoText(rule.proto) + QLatin1Char('\n');
        if (!rule.sender.trimmed().isEmpty())
            text += QStringLiteral("from ") + rule.sender.trimmed() + QLatin1Char('\n');
        // Tests whether a delay is set, not its value, so a delay of 0 is written too.
        if (rule.delayMs) text += QStringLiteral("delay %1\n").arg(*rule.delayMs);
        if (rule.limit) text += QStringLiteral("limit %1\n").arg(*rule.limit);
        if (rule.maxSize) text += QStringLiteral("max-size %1\n").arg(*rule.maxSize);
        if (rule.check)
            text += QStringLiteral("check ") + CheckText(*rule.check) + QLatin1Char('\n');
        if (rule.checkForm)
            text +=
                QStringLiteral("check-as ") + CheckFormText(*rule.checkForm) + QLatin1Char('\n');
        if (rule.verify) {
            text += QStringLiteral("verify ") + CheckText(*rule.verify);
            // The form follows as a second word only when it is not Hex.
            if (rule.verifyForm != compose::CheckForm::Hex)
                text += QLatin1Char(' ') + CheckFormText(rule.verifyForm);
            text += QLatin1Char('\n');
        }
        if (!rule.enabled) text += QStringLiteral("enabled no\n");
    }
    return text;
}

std::vector<ReplyRule> ReadRulesFile(const QString& path) {
    QFile file(path);
    // Opened without text mode, so CR characters arrive as they are and ParseRules removes them.
    if (!file.open(QIODevice::ReadOnly))
        throw RuleError(
            QStringLiteral("cannot read the rules file \"%1\": %2").arg(path, file.errorString()));
    // Counted by what is read: a device or a pipe says its size is 0.
    constexpr qint64 kLargest = 16 * 1024 * 1024;
    QByteArray content;
    for (;;) {
        // Asks for up to 1 MiB, but at most one byte past the limit. After exactly 16777216 bytes
        // the next read asks for 1: if nothing comes, the file is accepted; if a byte comes, it is
        // too large. The request is never 0, as a larger content has already thrown.
        const QByteArray chunk =
            file.read(std::min<qint64>(1 << 20, kLargest + 1 - content.size()));
        if (chunk.isEmpty()) break;
        content += chunk;
        if (content.size() > kLargest)
            throw RuleError(
                QStringLiteral("the rules file \"%1\" is larger than 16 MiB").arg(path));
    }
    // An empty chunk means either the end or a failed read. Without this test a file cut short by
    // an error would be parsed as a smaller set of rules.
    if (file.error() != QFileDevice::NoError)
        throw RuleError(
            QStringLiteral("cannot read the rules file \"%1\": %2").arg(path, file.errorString()));
    try {
        // Invalid UTF-8 does not fail here; it turns into replacement characters.
        return ParseRules(QString::fromUtf8(content));
    } catch (const RuleError& error) {
        // The message gains path and line, as in "rules.txt:7: reply given twice", and the line is
        // still passed on separately for callers that use it.
        throw RuleError(
            QStringLiteral("%1:%2: %3").arg(path).arg(error.Line()).arg(error.Message()),
            error.Line());
    }
}

}  // namespace engine
