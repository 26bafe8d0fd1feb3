#include "cli/Arguments.h"

#include <QRegularExpression>

#include <functional>
#include <limits>

#include "engine/Utf16.h"

namespace cli {

namespace {

[[noreturn]] void ThrowUsageError(const QString& message) {
    throw UsageError(message.toStdString());
}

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

bool AllDigits(const QString& text) {
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// A decimal whole number in [low, high]; nothing else (no sign, blanks or hex).
std::uint64_t ParseWholeNumber(const QString& option, const QString& value, std::uint64_t low,
                               std::uint64_t high) {
    bool ok = !value.isEmpty() && value.size() <= 18 && AllDigits(value);
    const std::uint64_t number = ok ? value.toULongLong(&ok) : 0;
    if (!ok || number < low || number > high)
        ThrowUsageError(QStringLiteral("%1 takes a whole number from %2 to %3, not \"%4\"")
                            .arg(option)
                            .arg(low)
                            .arg(high)
                            .arg(value));
    return number;
}

compose::CheckChoice ParseCheckChoice(const QString& value) {
    if (value == QLatin1String("none")) return compose::CheckChoice::None;
    if (value == QLatin1String("crc16")) return compose::CheckChoice::Crc16;
    if (value == QLatin1String("sum8")) return compose::CheckChoice::Sum8;
    ThrowUsageError(QStringLiteral("--check takes none, crc16 or sum8, not \"%1\"").arg(value));
}

// The window's telegram fields: digits only where it takes digits only, and
// no longer than the field takes; empty is allowed.
std::u16string ParseFieldText(const QString& option, const QString& value,
                              const engine::FieldSpec& spec) {
    const int longest = spec.maxLength;
    if (spec.digitsOnly && !AllDigits(value))
        ThrowUsageError(QStringLiteral("%1 takes digits only, not \"%2\"").arg(option, value));
    if (longest > 0 && value.size() > longest)
        ThrowUsageError(QStringLiteral("%1 takes at most %2 characters, not \"%3\"")
                            .arg(option)
                            .arg(longest)
                            .arg(value));
    return ToU16(value);
}

constexpr int kMaxMilliseconds = std::numeric_limits<int>::max();

// Which subcommands take an option.
enum CommandBit : unsigned {
    kListen = 1,
    kSendUdp = 2,
    kSendTcp = 4,
    kTelegram = 8,
    kAnySend = kSendUdp | kSendTcp | kTelegram,
    kAnyCommand = kListen | kAnySend,
};

unsigned CommandBitOf(Command::Kind kind) {
    switch (kind) {
        case Command::Kind::Listen:
            return kListen;
        case Command::Kind::SendUdp:
            return kSendUdp;
        case Command::Kind::SendTcp:
            return kSendTcp;
        case Command::Kind::Telegram:
            return kTelegram;
        default:
            return 0;
    }
}

struct Option {
    const char* name;
    unsigned commands;  // CommandBit of each subcommand that takes it
    bool takesValue;
    std::function<void(Command&, const QString& option, const QString& value)> apply;
};

const std::vector<Option>& OptionTable() {
    static const std::vector<Option> options = {
        {"--port", kAnyCommand, true,
         [](Command& command, const QString& option, const QString& value) {
             command.port = QString::number(ParseWholeNumber(option, value, 0, 65535));
         }},
        {"--format", kAnyCommand, true,
         [](Command& command, const QString&, const QString& value) {
             if (value == QLatin1String("json"))
                 command.format = Command::Format::Json;
             else if (value == QLatin1String("text"))
                 command.format = Command::Format::Text;
             else
                 ThrowUsageError(
                     QStringLiteral("--format takes text or json, not \"%1\"").arg(value));
         }},
        {"--hex", kAnyCommand, false,
         [](Command& command, const QString&, const QString&) { command.hex = true; }},
        {"--no-broadcast", kListen, false,
         [](Command& command, const QString&, const QString&) {
             command.broadcastPermitted = false;
         }},
        {"--log-file", kListen, true,
         [](Command& command, const QString&, const QString& value) {
             if (value.isEmpty()) ThrowUsageError(QStringLiteral("--log-file needs a path"));
             command.logFile = value;
         }},
        {"--count", kListen, true,
         [](Command& command, const QString& option, const QString& value) {
             command.count =
                 ParseWholeNumber(option, value, 1, std::numeric_limits<std::int64_t>::max() / 2);
         }},
        {"--timeout", kListen, true,
         [](Command& command, const QString& option, const QString& value) {
             static const QRegularExpression seconds(
                 QStringLiteral("^[0-9]{1,7}(\\.[0-9]{1,3})?$"));
             if (!seconds.match(value).hasMatch())
                 ThrowUsageError(QStringLiteral("%1 takes seconds (such as 5 or 0.5), not \"%2\"")
                                     .arg(option, value));
             command.timeoutS = value.toDouble();
         }},
        {"--expect", kAnyCommand, true,
         [](Command& command, const QString& option, const QString& value) {
             const QRegularExpression expression(value);
             if (!expression.isValid())
                 ThrowUsageError(QStringLiteral("%1: \"%2\" is not a valid regular expression: %3")
                                     .arg(option, value, expression.errorString()));
             command.expect = value;
         }},
        {"--wait", kAnySend, true,
         [](Command& command, const QString& option, const QString& value) {
             command.waitMs =
                 static_cast<int>(ParseWholeNumber(option, value, 0, kMaxMilliseconds));
         }},
        {"--connect-timeout", kSendTcp, true,
         [](Command& command, const QString& option, const QString& value) {
             command.connectTimeoutMs =
                 static_cast<int>(ParseWholeNumber(option, value, 1, kMaxMilliseconds));
         }},
        {"--repeat", kAnySend, true,
         [](Command& command, const QString& option, const QString& value) {
             command.repeat = static_cast<int>(ParseWholeNumber(option, value, 1, 1000000));
         }},
        {"--interval", kAnySend, true,
         [](Command& command, const QString& option, const QString& value) {
             command.intervalMs =
                 static_cast<int>(ParseWholeNumber(option, value, 0, kMaxMilliseconds));
         }},
        {"--to", kAnySend, true,
         [](Command& command, const QString&, const QString& value) {
             if (value.isEmpty()) ThrowUsageError(QStringLiteral("--to needs a host"));
             command.to = value;
         }},
        {"--broadcast", kSendUdp | kTelegram, false,
         [](Command& command, const QString&, const QString&) { command.broadcast = true; }},
        {"--check", kAnySend, true,
         [](Command& command, const QString&, const QString& value) {
             command.check = ParseCheckChoice(value);
         }},
        {"--ready", kTelegram, false,
         [](Command& command, const QString&, const QString&) {
             command.telegram.request = false;
         }},
        {"--works", kTelegram, true,
         [](Command& command, const QString& option, const QString& value) {
             command.telegram.worksNumber =
                 ParseFieldText(option, value, engine::fields::kWorksNumber);
         }},
        {"--order", kTelegram, true,
         [](Command& command, const QString& option, const QString& value) {
             command.telegram.orderNumber =
                 ParseFieldText(option, value, engine::fields::kOrderNumber);
         }},
        {"--position", kTelegram, true,
         [](Command& command, const QString& option, const QString& value) {
             command.telegram.position = ParseFieldText(option, value, engine::fields::kPosition);
         }},
        {"--quantity", kTelegram, true,
         [](Command& command, const QString& option, const QString& value) {
             command.telegram.quantity = ParseFieldText(option, value, engine::fields::kQuantity);
         }},
        {"--operator", kTelegram, true,
         [](Command& command, const QString& option, const QString& value) {
             command.telegram.operatorNumber =
                 ParseFieldText(option, value, engine::fields::kOperatorNumber);
         }},
    };
    return options;
}

bool IsHelpOption(const QString& arg) {
    return arg == QLatin1String("--help") || arg == QLatin1String("-h");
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
           first == QLatin1String("-h");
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
    if (name == QLatin1String("--version")) {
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
            if (!matched->takesValue && hasInlineValue)
                ThrowUsageError(option + QStringLiteral(" takes no value"));
            const QString value = matched->takesValue
                                      ? (hasInlineValue ? inlineValue : reader.TakeValueOf(option))
                                      : QString();
            matched->apply(command, option, value);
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
    }
    if (takesText && !haveText)
        ThrowUsageError(QStringLiteral("%1 needs the TEXT to send").arg(name));
    return command;
}

QString HelpText() {
    return QStringLiteral(
        "Usage:\n"
        "  Kalvorant-nettest [--log-file PATH]      open the window\n"
        "  Kalvorant-nettest listen   [--port N] [--no-broadcast] [--log-file PATH]\n"
        "                             [--count N] [--timeout S] [--expect REGEX]\n"
        "  Kalvorant-nettest send-udp (--to HOST | --broadcast) [--port N]\n"
        "                             [--check none|crc16|sum8] [--wait MS [--expect REGEX]]\n"
        "                             [--repeat N [--interval MS]] TEXT\n"
        "  Kalvorant-nettest send-tcp --to HOST [--port N] [--check none|crc16|sum8]\n"
        "                             [--connect-timeout MS] [--wait MS [--expect REGEX]]\n"
        "                             [--repeat N [--interval MS]] TEXT\n"
        "  Kalvorant-nettest telegram (--to HOST | --broadcast) [--port N]\n"
        "                             [--check none|crc16|sum8] [--ready] [--works N]\n"
        "                             [--order N] [--position N] [--quantity N] [--operator N]\n"
        "                             [--wait MS [--expect REGEX]] [--repeat N [--interval MS]]\n"
        "  Kalvorant-nettest --help | --version\n"
        "Every command also takes --format text|json and --hex.\n"
        "\n"
        "Tests UDP and TCP/IP links. Every log line goes to standard output, exactly as\n"
        "the window logs it (on a terminal, control characters received are shown\n"
        "escaped, such as \\x1b).\n"
        "\n"
        "Commands:\n"
        "  listen     receive UDP datagrams and TCP lines on the port until Ctrl+C\n"
        "             (SIGINT), SIGTERM, or what --count, --timeout or --expect asks for\n"
        "  send-udp   send TEXT as one UDP datagram\n"
        "  send-tcp   connect, send TEXT as one line, close\n"
        "  telegram   send a Dosamatrik order telegram by UDP\n"
        "\n"
        "Options:\n"
        "  --port N          port to listen on or send to, 0 to 65535 (default 64937;\n"
        "                    listen --port 0 lets the system choose)\n"
        "  --no-broadcast    listen without permission to receive broadcasts\n"
        "  --log-file PATH   also append every log line to PATH\n"
        "  --count N         listen: end after N received messages\n"
        "  --timeout S       listen: end after S seconds\n"
        "  --expect REGEX    end at the first received text that matches (Perl syntax)\n"
        "  --to HOST         send to this host name, IPv4 or IPv6 address (::1 or [::1])\n"
        "  --broadcast       send to 255.255.255.255\n"
        "  --check KIND      check value appended to the text: none, crc16 (default;\n"
        "                    4 hex digits) or sum8 (8-bit sum, 2 hex digits)\n"
        "  --wait MS         send-udp, telegram: listen on the port (UDP and TCP) before\n"
        "                    sending, send from it and print what arrives for MS\n"
        "                    milliseconds; send-tcp: print the peer's answer lines on the\n"
        "                    connection for up to MS milliseconds\n"
        "  --connect-timeout MS  send-tcp: give up connecting after MS (default 21000)\n"
        "  --repeat N        send N times (the telegram reads the clock each time)\n"
        "  --interval MS     pause between repeated sends (default 0)\n"
        "  --format json     one JSON object per line for each event instead of the log\n"
        "  --hex             after each received or sent line, a hex dump of its bytes\n"
        "  --ready           telegram status \"ready\" (default \"request\")\n"
        "  --works N         works number, up to 10 digits (default 182007)\n"
        "  --order N         order number, up to 15 characters (default 20030401)\n"
        "  --position N      position, up to 5 digits (default 20)\n"
        "  --quantity N      quantity in ml, up to 7 digits (default 3750)\n"
        "  --operator N      operator number, up to 3 digits (default 2)\n"
        "  TEXT              the text to send; \"-\" reads it from standard input (without\n"
        "                    its final line break); a text that starts with \"-\" goes\n"
        "                    after \"--\"\n"
        "\n"
        "Exit status:\n"
        "  0  success\n"
        "  1  a send failed (refused, unreachable, host not found, time limit, any\n"
        "     socket error)\n"
        "  2  usage error\n"
        "  3  a wait ended without what it waited for (no answer with --wait, no match\n"
        "     for --expect, fewer messages than --count)\n"
        "  4  listen (or --wait) could not bind its port\n"
        "  5  standard output or the log file cannot be written\n"
        "  Stopped by SIGINT or SIGTERM, the program ends by that signal.\n");
}

}  // namespace cli
