// The command line's arguments into a Command.
#include "cli/Arguments.h"

#include "cli/Commands.h"
#include "cli/Options.h"
#include "compose/CheckSuffix.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace cli {

namespace {

// Walks the arguments, handing out each option's value.
class ArgumentReader {
  public:
    // Keeps a reference, not a copy, so the vector has to outlive the reader.
    explicit ArgumentReader(const std::vector<QString>& args) : args_(args) {}
    bool AtEnd() const { return next_ >= args_.size(); }
    // Does not check the range: callers make sure that AtEnd() is false first, as TakeValueOf and
    // the loop in ParseArguments do.
    const QString& TakeNext() { return args_[next_++]; }
    // Takes the next argument whatever it looks like, so a value may begin with "-" and a
    // forgotten value swallows the option after it.
    QString TakeValueOf(const QString& option) {
        if (AtEnd()) ThrowUsageError(option + QStringLiteral(" needs a value"));
        return TakeNext();
    }

  private:
    const std::vector<QString>& args_;
    std::size_t next_ = 0;
};

bool IsHelpOption(const QString& arg) {
    return arg == QLatin1String("--help") || arg == QLatin1String("-h");
}

// The option whose short name this is, such as "-p", or that starts it with
// the value attached, as "-p9" (then set in attached); nullptr for none.
const Option* ShortOption(const QString& arg, std::optional<QString>& attached) {
    for (const Option& option : OptionTable()) {
        if (!option.shortName) continue;
        const QLatin1String name(option.shortName);
        // An exact match leaves attached unset, which tells the caller to take the value from the
        // next argument.
        if (arg == name) return &option;
        // Options without a value are left out here, so extra characters after a flag match
        // nothing and end as an unknown option.
        if (option.TakesValue() && !option.TakesTwoValues() && arg.startsWith(name)) {
            attached = arg.mid(name.size());
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

// Looks at the first argument only. "listen", "--help" and "-h" go to the command line, while a
// single-dash word such as "-style" goes to the window, as does an empty list.
bool WantsCommandLine(const std::vector<QString>& args) {
    if (args.empty()) return false;
    // The window takes --log-file and the toolkit's own single-dash options;
    // everything else is the command line's, to run or to refuse.
    const QString& first = args.front();
    if (first == QLatin1String("--log-file") || first.startsWith(QLatin1String("--log-file=")))
        return false;
    return !first.startsWith(QLatin1Char('-')) || first.startsWith(QLatin1String("--")) ||
           first == QLatin1String("-h") || first == QLatin1String("-V");
}

// The first argument picks the command entry, the loop applies options and collects TEXT or
// frames, and the checks after the loop judge combinations. Those have to wait for the end because
// options may come in any order, also after the text.
Command ParseArguments(const std::vector<QString>& args) {
    Command command;
    if (args.empty()) ThrowUsageError(QStringLiteral("no command given"));
    ArgumentReader reader(args);
    const QString name = reader.TakeNext();
    command.name = name;
    if (IsHelpOption(name)) {
        command.kind = Command::Kind::Help;
        if (!reader.AtEnd()) ThrowUsageError(QStringLiteral("--help takes no arguments"));
        return command;
    }
    if (name == QLatin1String("--version") || name == QLatin1String("-V")) {
        command.kind = Command::Kind::Version;
        if (!reader.AtEnd()) ThrowUsageError(QStringLiteral("--version takes no arguments"));
        return command;
    }
    const CommandEntry* entry = FindCommand(name);
    if (!entry) ThrowUsageError(QStringLiteral("unknown command \"%1\"").arg(name));
    command.kind = entry->kind;

    // Help after a command wins over everything else on the line, as with most tools.
    for (std::size_t i = 1; i < args.size() && args[i] != QLatin1String("--"); ++i) {
        // This scan sees raw words before options claim their values, so "-h" in the place of an
        // option's value also asks for help. It stops at "--", so a text of "-h" can still be
        // given after that.
        if (IsHelpOption(args[i])) {
            command.kind = Command::Kind::Help;
            command.helpFor = entry->kind;
            return command;
        }
    }

    // Each option carries a mask of the commands that take it, and this bit is tested against it
    // for long and short names alike.
    const unsigned commandBit = CommandBitOf(command.kind);
    const bool takesText = entry->takesText;
    bool haveText = false;
    bool optionsEnded = false;
    std::vector<QString> frames;  // --bytes may come after them

    while (!reader.AtEnd()) {
        const QString arg = reader.TakeNext();
        // Only the first "--" is dropped; a second one is taken as a text or frame.
        if (!optionsEnded && arg == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && arg.startsWith(QLatin1String("--"))) {
            // --option=value is the same as --option value.
            QString option = arg;
            QString inlineValue;
            // Kept apart from inlineValue so that "--option=" counts as a value, an empty one: an
            // option with a value receives it, and one without refuses it.
            bool hasInlineValue = false;
            // Splits at the first "=", so "--to=a=b" gives "--to" and "a=b". An "=" at index 2, as
            // in "--=x", leaves no name before it, so the argument stays whole and is refused as
            // unknown.
            if (const qsizetype equalsSign = arg.indexOf(QLatin1Char('=')); equalsSign > 2) {
                option = arg.left(equalsSign);
                inlineValue = arg.mid(equalsSign + 1);
                hasInlineValue = true;
            }
            const Option* matched = nullptr;
            for (const Option& candidate : OptionTable())
                if (option == QLatin1String(candidate.name)) matched = &candidate;
            if (!matched) ThrowUsageError(QStringLiteral("unknown option %1").arg(option));
            if (!(matched->commands & commandBit))
                ThrowUsageError(QStringLiteral("%1 does not take the option %2").arg(name, option));
            if (!matched->TakesValue() && hasInlineValue)
                ThrowUsageError(option + QStringLiteral(" takes no value"));
            if (matched->TakesTwoValues()) {
                // Only the first of the two values can follow "="; the second is always the next
                // argument. The first is read in a statement of its own because C++ does not fix
                // the order in which call arguments are evaluated.
                const QString first = hasInlineValue ? inlineValue : reader.TakeValueOf(option);
                matched->applyPair(command, option, first, reader.TakeValueOf(option));
                continue;
            }
            const QString value = matched->TakesValue()
                                      ? (hasInlineValue ? inlineValue : reader.TakeValueOf(option))
                                      : QString();
            matched->apply(command, option, value);
        } else if (std::optional<QString> attached;
                   const Option* shortOption =
                       !optionsEnded ? ShortOption(arg, attached) : nullptr) {
            // "-p9" is "-p 9", as with getopt.
            const QString option = QString::fromUtf8(shortOption->shortName);
            if (!(shortOption->commands & commandBit))
                ThrowUsageError(QStringLiteral("%1 does not take the option %2").arg(name, option));
            QString value;
            if (shortOption->TakesValue())
                value = attached ? *attached : reader.TakeValueOf(option);
            shortOption->apply(command, option, value);
        } else if (!optionsEnded && arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            // A typo such as "-x" must never go out as the text.
            ThrowUsageError(
                QStringLiteral(
                    "unknown option %1 (a TEXT that starts with \"-\" goes after \"--\")")
                    .arg(arg));
        } else if (entry->takesFrames) {
            frames.push_back(arg);
        } else if (takesText && !haveText) {
            command.text = arg;
            // "-" means standard input only before "--" and only for a command without a named
            // operand; otherwise it is a text of one dash.
            command.textFromStdin = !optionsEnded && arg == QLatin1String("-") && !entry->operand;
            haveText = true;
        } else {
            // Reached by a second TEXT, or by any plain argument to a command that takes neither
            // text nor frames.
            ThrowUsageError(QStringLiteral("unexpected argument \"%1\"").arg(arg));
        }
    }

    if (command.IsSend()) {
        if (command.broadcast && !command.to.isEmpty())
            ThrowUsageError(QStringLiteral("give either --to or --broadcast, not both"));
        if (!command.broadcast && command.to.isEmpty())
            ThrowUsageError(QStringLiteral("%1 needs %2").arg(name, RequiredText(*entry)));
        if (command.port == QLatin1String("0"))
            ThrowUsageError(QStringLiteral("%1 cannot send to port 0").arg(name));
        // waitMs is an optional, so this asks whether a wait was given, not whether it is above
        // zero.
        if (command.expect && !command.waitMs)
            ThrowUsageError(QStringLiteral("--expect needs --wait MS with %1").arg(name));
        // 1 is also the default, so an interval with an explicit count of one is refused too:
        // there is no gap between sends to wait in.
        if (command.intervalMs > 0 && command.repeat == 1)
            ThrowUsageError(QStringLiteral("--interval needs --repeat N"));
        // With "-" the text is not known yet, so bytes stays unset here.
        if (command.exactBytes && !command.textFromStdin)
            command.bytes = UnescapeBytes(command.text);
    }
    if (command.kind == Command::Kind::Connect) {
        if (command.to.isEmpty()) ThrowUsageError(QStringLiteral("connect needs --to HOST"));
        if (command.port == QLatin1String("0"))
            ThrowUsageError(QStringLiteral("connect cannot connect to port 0"));
    }
    // Without a rule these options would have nothing to act on, so they are refused rather than
    // ignored.
    if (command.kind == Command::Kind::Listen && command.replyRules.empty()) {
        if (command.replyDelayMs)
            ThrowUsageError(QStringLiteral("--reply-delay needs --reply or --rules"));
        if (command.replyRate)
            ThrowUsageError(QStringLiteral("--reply-rate needs --reply or --rules"));
        if (command.replyMaxSize)
            ThrowUsageError(QStringLiteral("--reply-max-size needs --reply or --rules"));
        if (command.replyBudget)
            ThrowUsageError(QStringLiteral("--reply-budget needs --reply or --rules"));
        if (command.replyBudgetBytes)
            ThrowUsageError(QStringLiteral("--reply-budget-bytes needs --reply or --rules"));
        // The check field starts as Crc16, so its value cannot show whether the option was typed;
        // checkGiven does.
        if (command.checkGiven)
            ThrowUsageError(
                QStringLiteral("listen takes --check only for its replies "
                               "(--reply or --rules)"));
        // The form also applies to verifying received messages, so it is accepted without rules
        // when verify is set.
        if (command.checkFormGiven && command.verify == compose::CheckChoice::None)
            ThrowUsageError(
                QStringLiteral("listen takes --check-as only for its replies (--reply or "
                               "--rules) or with --verify"));
    }
    // Rules may precede the check option on the line, so this runs once both are final. Disabled
    // rules pass, and messages number rules from 1: index 0 is reported as rule 1.
    if (command.kind == Command::Kind::Listen && command.check == compose::CheckChoice::None)
        for (std::size_t i = 0; i < command.replyRules.size(); ++i)
            // A rule with a check value of its own has one to corrupt.
            if (command.replyRules[i].enabled && !command.replyRules[i].check &&
                command.replyRules[i].action == engine::ReplyRule::Action::Corrupt)
                ThrowUsageError(QStringLiteral("reply rule %1 corrupts the check value, and "
                                               "--check none appends none")
                                    .arg(i + 1));
    // Has to stand before the general test below, which would also match and would ask for a TEXT
    // instead of the named operand.
    if (takesText && !haveText && entry->operand)
        ThrowUsageError(
            QStringLiteral("%1 needs the %2").arg(name, QString::fromUtf8(entry->operand)));
    if (takesText && !haveText)
        ThrowUsageError(QStringLiteral("%1 needs the TEXT to send").arg(name));
    if (entry->takesFrames && frames.empty())
        ThrowUsageError(QStringLiteral("%1 needs at least one FRAME").arg(name));
    // Frames were kept as typed until now, since whether escapes are decoded is known only after
    // the whole line. Without exactBytes a frame becomes its UTF-8 bytes, backslashes included.
    for (const QString& frame : frames)
        command.frames.push_back(command.exactBytes ? UnescapeBytes(frame)
                                                    : frame.toUtf8().toStdString());
    return command;
}

}  // namespace cli
