// The command line's arguments into a Command, and its help.
#include "cli/Arguments.h"

#include "cli/Options.h"

#include <algorithm>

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

// One entry of --help's list: the term, then its description from column 20
// (after two blanks where the term reaches past it), wrapped at 80 columns.
void AppendHelpEntry(QString& help, const QString& term, const QString& description) {
    constexpr qsizetype kDescriptionColumn = 20;
    constexpr qsizetype kWidth = 80;
    QString line = QStringLiteral("  ") + term;
    line += QString(std::max<qsizetype>(2, kDescriptionColumn - line.size()), QLatin1Char(' '));
    bool lineHasWord = false;
    for (const QString& word : description.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (lineHasWord && line.size() + 1 + word.size() > kWidth) {
            help += line + QLatin1Char('\n');
            line = QString(kDescriptionColumn, QLatin1Char(' '));
            lineHasWord = false;
        }
        if (lineHasWord) line += QLatin1Char(' ');
        line += word;
        lineHasWord = true;
    }
    help += line + QLatin1Char('\n');
}

// The option whose short name this is, such as "-p"; nullptr for none.
const Option* ShortOption(const QString& arg) {
    for (const Option& option : OptionTable())
        if (option.shortName && arg == QLatin1String(option.shortName)) return &option;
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
    if (name == QLatin1String("listen"))
        command.kind = Command::Kind::Listen;
    else if (name == QLatin1String("send-udp"))
        command.kind = Command::Kind::SendUdp;
    else if (name == QLatin1String("send-tcp"))
        command.kind = Command::Kind::SendTcp;
    else if (name == QLatin1String("telegram"))
        command.kind = Command::Kind::Telegram;
    else if (name == QLatin1String("connect"))
        command.kind = Command::Kind::Connect;
    else
        ThrowUsageError(QStringLiteral("unknown command \"%1\"").arg(name));

    // Help after a command wins over everything else on the line, as with most tools.
    for (std::size_t i = 1; i < args.size() && args[i] != QLatin1String("--"); ++i) {
        if (IsHelpOption(args[i])) {
            command.kind = Command::Kind::Help;
            return command;
        }
    }

    const unsigned commandBit = CommandBitOf(command.kind);
    const bool takesText =
        command.kind == Command::Kind::SendUdp || command.kind == Command::Kind::SendTcp;
    bool haveText = false;
    bool optionsEnded = false;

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
        } else if (const Option* shortOption = !optionsEnded ? ShortOption(arg) : nullptr) {
            if (!(shortOption->commands & commandBit))
                ThrowUsageError(QStringLiteral("%1 does not take the option %2").arg(name, arg));
            shortOption->apply(command, arg,
                               shortOption->TakesValue() ? reader.TakeValueOf(arg) : QString());
        } else if (!optionsEnded && arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            // A typo such as "-x" must never go out as the text.
            ThrowUsageError(
                QStringLiteral(
                    "unknown option %1 (a TEXT that starts with \"-\" goes after \"--\")")
                    .arg(arg));
        } else if (takesText && !haveText) {
            command.text = arg;
            command.textFromStdin = !optionsEnded && arg == QLatin1String("-");
            haveText = true;
        } else {
            ThrowUsageError(QStringLiteral("unexpected argument \"%1\"").arg(arg));
        }
    }

    if (command.IsSend()) {
        if (command.broadcast && !command.to.isEmpty())
            ThrowUsageError(QStringLiteral("give either --to or --broadcast, not both"));
        if (!command.broadcast && command.to.isEmpty())
            ThrowUsageError(commandBit & (kSendUdp | kTelegram)
                                ? QStringLiteral("%1 needs --to HOST or --broadcast").arg(name)
                                : QStringLiteral("%1 needs --to HOST").arg(name));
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
        if (command.checkGiven)
            ThrowUsageError(
                QStringLiteral("listen takes --check only for its replies "
                               "(--reply or --rules)"));
    }
    if (takesText && !haveText)
        ThrowUsageError(QStringLiteral("%1 needs the TEXT to send").arg(name));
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
        "  Kalvorant-nettest [--log-file PATH]      open the window\n"
        "  Kalvorant-nettest listen   [-p|--port N] [--no-broadcast] [--log-file PATH]\n"
        "                             [--line-end lf|cr|any]\n"
        "                             [--count N] [--timeout S] [--expect REGEX]\n"
        "                             [--reply REGEX TEXT]... [--rules FILE]\n"
        "                             [--check none|crc16|sum8] [--reply-delay MS]\n"
        "                             [--reply-rate N]\n"
        "  Kalvorant-nettest send-udp (--to HOST | --broadcast) [-p|--port N]\n"
        "                             [--check none|crc16|sum8] [--bytes]\n"
        "                             [--wait MS [--expect REGEX]]\n"
        "                             [--repeat N [--interval MS]] [--local-port N]\n"
        "                             [--interface NAME] TEXT\n"
        "  Kalvorant-nettest send-tcp --to HOST [-p|--port N] [--check none|crc16|sum8]\n"
        "                             [--bytes] [--eol crlf|lf|cr|none]\n"
        "                             [--connect-timeout MS] [--wait MS [--expect REGEX]]\n"
        "                             [--line-end lf|cr|any]\n"
        "                             [--repeat N [--interval MS]] [--local-port N] TEXT\n"
        "  Kalvorant-nettest telegram (--to HOST | --broadcast) [-p|--port N]\n"
        "                             [--check none|crc16|sum8] [--ready] [--works N]\n"
        "                             [--order N] [--position N] [--quantity N] [--operator N]\n"
        "                             [--wait MS [--expect REGEX]] [--repeat N [--interval MS]]\n"
        "                             [--local-port N] [--interface NAME]\n"
        "  Kalvorant-nettest connect  --to HOST [-p|--port N] [--check none|crc16|sum8]\n"
        "                             [--bytes] [--eol crlf|lf|cr|none]\n"
        "                             [--connect-timeout MS] [--wait MS] [--expect REGEX]\n"
        "                             [--line-end lf|cr|any] [--local-port N]\n"
        "  Kalvorant-nettest -h|--help | -V|--version\n"
        "Every command also takes --format text|json, --hex and -q|--quiet.\n"
        "\n"
        "Tests UDP and TCP/IP links. Every log line goes to standard output, exactly as\n"
        "the window logs it (on a terminal, control characters received are shown\n"
        "escaped, such as \\x1b).\n"
        "\n"
        "Commands:\n"
        "  listen     receive UDP datagrams and TCP lines on the port until Ctrl+C\n"
        "             (SIGINT), SIGTERM, or what --count, --timeout or --expect asks for\n"
        "  send-udp   send TEXT as one UDP datagram\n"
        "  send-tcp   connect, send TEXT as one line, close (with --wait, read the answer\n"
        "             lines first)\n"
        "  telegram   send a Dosamatrik order telegram by UDP\n"
        "  connect    connect by TCP, send each line of standard input and print every\n"
        "             line the device answers, until input has ended and --wait has\n"
        "             passed, or the device closes\n"
        "\n"
        "Options:\n");
    for (const Option& option : OptionTable()) {
        QString term = QString::fromUtf8(option.name);
        if (option.shortName)
            term = QString::fromUtf8(option.shortName) + QStringLiteral(", ") + term;
        if (option.TakesValue()) term += QLatin1Char(' ') + QString::fromUtf8(option.valueName);
        AppendHelpEntry(help, term, option.description);
    }
    AppendHelpEntry(
        help, QStringLiteral("TEXT"),
        QStringLiteral("the text to send; \"-\" reads it from standard input (without its "
                       "final line break); a text that starts with \"-\" goes after \"--\""));
    help += QStringLiteral(
        "\n"
        "Exit status:\n"
        "  0  success\n"
        "  1  a send failed (refused, unreachable, port unreachable, host not found,\n"
        "     time limit, any socket error)\n"
        "  2  usage error\n"
        "  3  a wait ended without what it waited for (fewer answers than sends with\n"
        "     --wait, no match for --expect, closed by the peer before an answer, fewer\n"
        "     messages than --count; connect: closed by the peer before standard\n"
        "     input ended, no answer matched --expect)\n"
        "  4  listen (or --wait) could not bind its port (in use, or below 1024 without\n"
        "     privileges; --local-port 0 lets a send choose a free one)\n"
        "  5  standard output or the log file cannot be written\n"
        "  Stopped by SIGINT or SIGTERM, the program ends by that signal.\n");
    return help;
}

}  // namespace cli
