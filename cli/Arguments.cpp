// The command line's arguments into a Command, and its help.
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
    explicit ArgumentReader(const std::vector<QString>& args) : args_(args) {}
    bool AtEnd() const { return next_ >= args_.size(); }
    const QString& TakeNext() { return args_[next_++]; }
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

constexpr qsizetype kHelpWidth = 80;

// Words after the start of a line, wrapped at 80 columns; the lines after the
// first start at the indent.
void AppendWrapped(QString& help, QString line, const QStringList& words, qsizetype indent) {
    bool lineHasWord = false;
    for (const QString& word : words) {
        if (lineHasWord && line.size() + 1 + word.size() > kHelpWidth) {
            help += line + QLatin1Char('\n');
            line = QString(indent, QLatin1Char(' '));
            lineHasWord = false;
        }
        if (lineHasWord) line += QLatin1Char(' ');
        line += word;
        lineHasWord = true;
    }
    help += line + QLatin1Char('\n');
}

// One entry of --help's lists: the term, then its description from the column
// (after two blanks where the term reaches past it).
void AppendHelpEntry(QString& help, const QString& term, const QString& description,
                     qsizetype descriptionColumn = 20) {
    QString line = QStringLiteral("  ") + term;
    line += QString(std::max<qsizetype>(2, descriptionColumn - line.size()), QLatin1Char(' '));
    AppendWrapped(help, line, description.split(QLatin1Char(' '), Qt::SkipEmptyParts),
                  descriptionColumn);
}

const Option* LongOption(const char* name) {
    for (const Option& option : OptionTable())
        if (std::strcmp(option.name, name) == 0) return &option;
    return nullptr;
}

bool Takes(const CommandEntry& entry, const Option* option) {
    return option && (option->commands & BitOf(entry.kind));
}

// An option as the synopsis names it, such as "-p|--port N" or "--check none|crc16|sum8".
QString SynopsisForm(const Option& option) {
    QString form = QString::fromUtf8(option.name);
    if (option.shortName) form = QString::fromUtf8(option.shortName) + QLatin1Char('|') + form;
    if (const char* value = option.synopsisValue ? option.synopsisValue : option.valueName)
        form += QLatin1Char(' ') + QString::fromUtf8(value);
    return form;
}

// What a command without its target says it needs, such as "--to HOST or --broadcast".
QString RequiredText(const CommandEntry& entry) {
    QStringList forms;
    for (const char* name : entry.required)
        if (const Option* option = LongOption(name)) forms << SynopsisForm(*option);
    return forms.join(QStringLiteral(" or "));
}

bool PlacedBy(const CommandEntry& entry, const Option& option) {
    const auto named = [&](const char* name) {
        return name && std::strcmp(name, option.name) == 0;
    };
    return std::any_of(entry.required.begin(), entry.required.end(), named) ||
           std::any_of(entry.synopsis.begin(), entry.synopsis.end(), [&](const SynopsisItem& item) {
               return named(item.option) || named(item.inner);
           });
}

// Every command takes it and no command's synopsis places it: --help names it once for all.
bool OnEveryCommand(const Option& option) {
    return std::all_of(
        CommandTable().begin(), CommandTable().end(), [&](const CommandEntry& entry) {
            return entry.offline || (Takes(entry, &option) && !PlacedBy(entry, option));
        });
}

}  // namespace

// What a command requires, its options as its row orders them, any other it
// takes, and its TEXT.
QStringList SynopsisWords(const CommandEntry& entry) {
    QStringList words;
    QStringList required;
    for (const char* name : entry.required)
        if (const Option* option = LongOption(name); Takes(entry, option))
            required << SynopsisForm(*option);
    if (required.size() == 1) words << required.front();
    if (required.size() > 1)
        words << QLatin1Char('(') + required.join(QStringLiteral(" | ")) + QLatin1Char(')');
    const auto optional = [](const Option& option, const QString& inside) {
        return QLatin1Char('[') + SynopsisForm(option) + inside + QLatin1Char(']') +
               (option.repeatable ? QStringLiteral("...") : QString());
    };
    for (const SynopsisItem& item : entry.synopsis) {
        const Option* option = LongOption(item.option);
        const Option* inner = item.inner ? LongOption(item.inner) : nullptr;
        const bool takesInner = Takes(entry, inner);
        if (!Takes(entry, option)) {
            // What goes inside an option the command does not take stands alone.
            if (takesInner) words << optional(*inner, QString());
            continue;
        }
        words << optional(*option,
                          takesInner ? QLatin1Char(' ') + optional(*inner, QString()) : QString());
    }
    for (const Option& option : OptionTable())
        if (Takes(entry, &option) && !PlacedBy(entry, option) &&
            (entry.offline || !OnEveryCommand(option)))
            words << optional(option, QString());
    if (entry.takesText)
        words << (entry.operand ? QString::fromUtf8(entry.operand) : QStringLiteral("TEXT"));
    if (entry.takesFrames) words << QStringLiteral("FRAME...");
    return words;
}

namespace {

// Room for the longest command name, so that every synopsis starts in one column.
qsizetype CommandNameWidth() {
    qsizetype width = 0;
    for (const CommandEntry& entry : CommandTable())
        width = std::max<qsizetype>(width, qsizetype(std::strlen(entry.name)));
    return width;
}

// A command's synopsis lines, its name as wide as nameWidth, wrapped under its first option.
void AppendSynopsis(QString& help, const CommandEntry& entry, qsizetype nameWidth) {
    const QString line = QStringLiteral("  Kalvorant-nettest ") +
                         QString::fromUtf8(entry.name).leftJustified(nameWidth) + QLatin1Char(' ');
    AppendWrapped(help, line, SynopsisWords(entry), line.size());
}

// A time's value words, which also take a unit.
bool TakesTime(const Option& option) {
    return option.valueName &&
           (std::strcmp(option.valueName, "MS") == 0 || std::strcmp(option.valueName, "S") == 0);
}

// The options the commands in the mask take, in the table's order; TEXT where asked.
void AppendOptions(QString& help, unsigned commands, bool withText, bool withFrames) {
    help += QStringLiteral("Options:\n");
    bool anyTime = false;
    for (const Option& option : OptionTable()) {
        if (!(option.commands & commands)) continue;
        anyTime = anyTime || TakesTime(option);
        QString term = QString::fromUtf8(option.name);
        if (option.shortName)
            term = QString::fromUtf8(option.shortName) + QStringLiteral(", ") + term;
        if (option.TakesValue()) term += QLatin1Char(' ') + QString::fromUtf8(option.valueName);
        AppendHelpEntry(help, term, option.description);
    }
    if (withText)
        AppendHelpEntry(
            help, QStringLiteral("TEXT"),
            QStringLiteral("the text to send; \"-\" reads it from standard input (without its "
                           "final line break); a text that starts with \"-\" goes after \"--\""));
    if (anyTime)
        help +=
            QStringLiteral("\nA time (MS, S) may also carry its unit: 250ms, 1.5s, 2min or 1h.\n");
    if (withFrames)
        AppendHelpEntry(help, QStringLiteral("FRAME"),
                        QStringLiteral("check-find: a message as a device sent it, ending with "
                                       "its check value (with --bytes, escapes as for TEXT)"));
}

// "--format text|json, --hex and -q|--quiet"
QString EveryCommandTakes() {
    QStringList forms;
    for (const Option& option : OptionTable())
        if (OnEveryCommand(option)) forms << SynopsisForm(option);
    QString text = forms.join(QStringLiteral(", "));
    if (forms.size() > 1) {
        const qsizetype lastComma = text.lastIndexOf(QStringLiteral(", "));
        text.replace(lastComma, 2, QStringLiteral(" and "));
    }
    return text;
}

// The option whose short name this is, such as "-p", or that starts it with
// the value attached, as "-p9" (then set in attached); nullptr for none.
const Option* ShortOption(const QString& arg, std::optional<QString>& attached) {
    for (const Option& option : OptionTable()) {
        if (!option.shortName) continue;
        const QLatin1String name(option.shortName);
        if (arg == name) return &option;
        if (option.TakesValue() && !option.TakesTwoValues() && arg.startsWith(name)) {
            attached = arg.mid(name.size());
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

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
        if (IsHelpOption(args[i])) {
            command.kind = Command::Kind::Help;
            command.helpFor = entry->kind;
            return command;
        }
    }

    const unsigned commandBit = CommandBitOf(command.kind);
    const bool takesText = entry->takesText;
    bool haveText = false;
    bool optionsEnded = false;
    std::vector<QString> frames;  // --bytes may come after them

    while (!reader.AtEnd()) {
        const QString arg = reader.TakeNext();
        if (!optionsEnded && arg == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && arg.startsWith(QLatin1String("--"))) {
            // --option=value is the same as --option value.
            QString option = arg;
            QString inlineValue;
            bool hasInlineValue = false;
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
            command.textFromStdin = !optionsEnded && arg == QLatin1String("-") && !entry->operand;
            haveText = true;
        } else {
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
        if (command.expect && !command.waitMs)
            ThrowUsageError(QStringLiteral("--expect needs --wait MS with %1").arg(name));
        if (command.intervalMs > 0 && command.repeat == 1)
            ThrowUsageError(QStringLiteral("--interval needs --repeat N"));
        if (command.exactBytes && !command.textFromStdin)
            command.bytes = UnescapeBytes(command.text);
    }
    if (command.kind == Command::Kind::Connect) {
        if (command.to.isEmpty()) ThrowUsageError(QStringLiteral("connect needs --to HOST"));
        if (command.port == QLatin1String("0"))
            ThrowUsageError(QStringLiteral("connect cannot connect to port 0"));
    }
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
        if (command.checkGiven)
            ThrowUsageError(
                QStringLiteral("listen takes --check only for its replies "
                               "(--reply or --rules)"));
        if (command.checkFormGiven && command.verify == compose::CheckChoice::None)
            ThrowUsageError(
                QStringLiteral("listen takes --check-as only for its replies (--reply or "
                               "--rules) or with --verify"));
    }
    if (command.kind == Command::Kind::Listen && command.check == compose::CheckChoice::None)
        for (std::size_t i = 0; i < command.replyRules.size(); ++i)
            if (command.replyRules[i].enabled &&
                command.replyRules[i].action == engine::ReplyRule::Action::Corrupt)
                ThrowUsageError(QStringLiteral("reply rule %1 corrupts the check value, and "
                                               "--check none appends none")
                                    .arg(i + 1));
    if (takesText && !haveText && entry->operand)
        ThrowUsageError(
            QStringLiteral("%1 needs the %2").arg(name, QString::fromUtf8(entry->operand)));
    if (takesText && !haveText)
        ThrowUsageError(QStringLiteral("%1 needs the TEXT to send").arg(name));
    if (entry->takesFrames && frames.empty())
        ThrowUsageError(QStringLiteral("%1 needs at least one FRAME").arg(name));
    for (const QString& frame : frames)
        command.frames.push_back(command.exactBytes ? UnescapeBytes(frame)
                                                    : frame.toUtf8().toStdString());
    return command;
}

QStringList OptionNames() {
    QStringList names;
    for (const Option& option : OptionTable()) names << QString::fromUtf8(option.name);
    return names;
}

QStringList OptionNames(Command::Kind kind) {
    QStringList names;
    for (const Option& option : OptionTable())
        if (option.commands & CommandBitOf(kind)) names << QString::fromUtf8(option.name);
    return names;
}

QString HelpText() {
    QString help = QStringLiteral(
        "Usage:\n"
        "  Kalvorant-nettest [--log-file PATH]      open the window\n");
    for (const CommandEntry& entry : CommandTable())
        AppendSynopsis(help, entry, CommandNameWidth());
    help += QStringLiteral(
                "  Kalvorant-nettest -h|--help | -V|--version\n"
                "Every command also takes %1.\n")
                .arg(EveryCommandTakes());
    help += QStringLiteral(
        "\n"
        "Tests UDP and TCP/IP links. Every log line goes to standard output, exactly as\n"
        "the window logs it (on a terminal, control characters received are shown\n"
        "escaped, such as \\x1b).\n"
        "\n"
        "Commands:\n");
    const qsizetype summaryColumn = 2 + CommandNameWidth() + 3;
    for (const CommandEntry& entry : CommandTable())
        AppendHelpEntry(help, QString::fromUtf8(entry.name), QString::fromUtf8(entry.summary),
                        summaryColumn);
    help += QLatin1Char('\n');
    AppendOptions(help, kEveryCommand | kCheckFind, true, true);
    help += QStringLiteral(
        "\n"
        "Exit status:\n"
        "  0  success (run: every step passed)\n"
        "  1  a send failed (refused, unreachable, port unreachable, host not found,\n"
        "     time limit, any socket error)\n"
        "  2  usage error (run: a sequence file that cannot be run)\n"
        "  3  a wait ended without what it waited for (fewer answers than sends with\n"
        "     --wait, no match for --expect, closed by the peer before an answer, fewer\n"
        "     messages than --count; connect: closed by the peer before standard\n"
        "     input ended, no answer matched --expect; an answer with a wrong check\n"
        "     value does not count; check-find: no algorithm fits; run: a step failed)\n"
        "  4  listen (or --wait) could not bind its port (in use, or below 1024 without\n"
        "     privileges; --local-port 0 lets a send choose a free one)\n"
        "  5  standard output or the log file cannot be written\n"
        "  Stopped by SIGINT, SIGTERM or SIGHUP, the program ends by that signal;\n"
        "  when standard output's reader goes away (| head -1), by SIGPIPE, as cat.\n");
    return help;
}

QString HelpText(Command::Kind kind) {
    const CommandEntry* entry = FindCommand(kind);
    if (!entry) return HelpText();
    QString help = QStringLiteral("Usage:\n");
    AppendSynopsis(help, *entry, 0);
    QString summary = QString::fromUtf8(entry->summary) + QLatin1Char('.');
    summary[0] = summary[0].toUpper();
    help += QLatin1Char('\n');
    AppendWrapped(help, QString(), summary.split(QLatin1Char(' ')), 0);
    help += QLatin1Char('\n');
    AppendOptions(help, BitOf(kind), entry->takesText && !entry->operand, entry->takesFrames);
    help += QStringLiteral(
        "\n"
        "Every command and the exit status: Kalvorant-nettest --help\n");
    return help;
}

}  // namespace cli
