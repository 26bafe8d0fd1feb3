#include "cli/Arguments.h"

#include "engine/FailureText.h"
#include "engine/Utf16.h"
#include "net/IntText.h"

namespace cli {

namespace {

const QStringList kSubcommands = {QStringLiteral("listen"), QStringLiteral("send-udp"),
                                  QStringLiteral("send-tcp"), QStringLiteral("telegram")};

[[noreturn]] void Fail(const QString& message) {
    throw UsageError(message.toStdString());
}

// Walks the arguments, handing out each option's value.
class Reader {
  public:
    explicit Reader(const std::vector<QString>& args) : args_(args) {}
    bool AtEnd() const { return next_ >= args_.size(); }
    const QString& Take() { return args_[next_++]; }
    QString Value(const QString& option) {
        if (AtEnd()) Fail(option + QStringLiteral(" needs a value"));
        return Take();
    }

  private:
    const std::vector<QString>& args_;
    std::size_t next_ = 0;
};

compose::CheckChoice ParseCheck(const QString& value) {
    if (value == QLatin1String("none")) return {false, false};
    if (value == QLatin1String("crc16")) return {true, false};
    if (value == QLatin1String("sum8")) return {false, true};
    Fail(QStringLiteral("--check takes none, crc16 or sum8, not \"%1\"").arg(value));
}

// The port text follows the window's integer rules; a bad one is refused up front.
QString CheckedPort(const QString& value) {
    try {
        net::PortFromText(ToU16(value));
    } catch (...) {
        throw UsageError(engine::CurrentFailureMessage().toStdString());
    }
    return value;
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
    if (args.empty()) Fail(QStringLiteral("no command given"));
    Reader in(args);
    const QString name = in.Take();
    if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
        command.kind = Command::Kind::Help;
        if (!in.AtEnd()) Fail(QStringLiteral("--help takes no arguments"));
        return command;
    }
    if (name == QLatin1String("--version")) {
        command.kind = Command::Kind::Version;
        if (!in.AtEnd()) Fail(QStringLiteral("--version takes no arguments"));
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
        Fail(QStringLiteral("unknown command \"%1\"").arg(name));

    const bool listen = command.kind == Command::Kind::Listen;
    const bool sends = !listen;
    const bool telegram = command.kind == Command::Kind::Telegram;
    const bool takesText =
        command.kind == Command::Kind::SendUdp || command.kind == Command::Kind::SendTcp;
    const bool mayBroadcast = command.kind == Command::Kind::SendUdp || telegram;
    bool haveText = false;
    bool optionsEnded = false;

    while (!in.AtEnd()) {
        const QString arg = in.Take();
        if (!optionsEnded && arg == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && arg.startsWith(QLatin1String("--")) && arg.size() > 2) {
            // --option=value is the same as --option value.
            QString option = arg;
            QString inlineValue;
            bool hasInline = false;
            if (const qsizetype eq = arg.indexOf(QLatin1Char('=')); eq > 2) {
                option = arg.left(eq);
                inlineValue = arg.mid(eq + 1);
                hasInline = true;
            }
            const auto value = [&]() { return hasInline ? inlineValue : in.Value(option); };
            const auto flag = [&]() {
                if (hasInline) Fail(option + QStringLiteral(" takes no value"));
            };
            if (option == QLatin1String("--port")) {
                command.port = CheckedPort(value());
            } else if (listen && option == QLatin1String("--no-broadcast")) {
                flag();
                command.broadcastPermitted = false;
            } else if (listen && option == QLatin1String("--log-file")) {
                command.logFile = value();
                if (command.logFile.isEmpty()) Fail(QStringLiteral("--log-file needs a path"));
            } else if (sends && option == QLatin1String("--to")) {
                command.to = value();
                if (command.to.isEmpty()) Fail(QStringLiteral("--to needs a host"));
            } else if (mayBroadcast && option == QLatin1String("--broadcast")) {
                flag();
                command.broadcast = true;
            } else if (sends && option == QLatin1String("--check")) {
                command.check = ParseCheck(value());
            } else if (telegram && option == QLatin1String("--ready")) {
                flag();
                command.telegram.request = false;
            } else if (telegram && option == QLatin1String("--works")) {
                command.telegram.werknummer = ToU16(value());
            } else if (telegram && option == QLatin1String("--order")) {
                command.telegram.ordernumber = ToU16(value());
            } else if (telegram && option == QLatin1String("--position")) {
                command.telegram.position = ToU16(value());
            } else if (telegram && option == QLatin1String("--quantity")) {
                command.telegram.menge = ToU16(value());
            } else if (telegram && option == QLatin1String("--operator")) {
                command.telegram.usernumber = ToU16(value());
            } else {
                Fail(QStringLiteral("%1 does not take the option %2").arg(name, option));
            }
        } else if (takesText && !haveText) {
            command.text = arg;
            haveText = true;
        } else {
            Fail(QStringLiteral("unexpected argument \"%1\"").arg(arg));
        }
    }

    if (sends) {
        if (command.broadcast && !command.to.isEmpty())
            Fail(QStringLiteral("give either --to or --broadcast, not both"));
        if (!command.broadcast && command.to.isEmpty())
            Fail(mayBroadcast ? QStringLiteral("%1 needs --to HOST or --broadcast").arg(name)
                              : QStringLiteral("%1 needs --to HOST").arg(name));
    }
    if (takesText && !haveText) Fail(QStringLiteral("%1 needs the TEXT to send").arg(name));
    return command;
}

QString HelpText() {
    return QStringLiteral(
        "Usage:\n"
        "  Kalvorant-nettest [--log-file PATH]      open the window\n"
        "  Kalvorant-nettest listen   [--port N] [--no-broadcast] [--log-file PATH]\n"
        "  Kalvorant-nettest send-udp (--to HOST | --broadcast) [--port N]\n"
        "                             [--check none|crc16|sum8] TEXT\n"
        "  Kalvorant-nettest send-tcp --to HOST [--port N] [--check none|crc16|sum8] TEXT\n"
        "  Kalvorant-nettest telegram (--to HOST | --broadcast) [--port N]\n"
        "                             [--check none|crc16|sum8] [--ready] [--works N]\n"
        "                             [--order N] [--position N] [--quantity N] [--operator N]\n"
        "  Kalvorant-nettest --help | --version\n"
        "\n"
        "Tests UDP and TCP/IP links. Every log line goes to standard output, exactly as\n"
        "the window logs it.\n"
        "\n"
        "Commands:\n"
        "  listen     receive UDP datagrams and TCP lines on the port until Ctrl+C\n"
        "             (SIGINT) or SIGTERM\n"
        "  send-udp   send TEXT as one UDP datagram\n"
        "  send-tcp   connect, send TEXT as one line, close\n"
        "  telegram   send a Dosamatrik order telegram by UDP\n"
        "\n"
        "Options:\n"
        "  --port N          port to listen on or send to (default 64937; values above\n"
        "                    65535 keep their low 16 bits, so 70000 means 4464)\n"
        "  --no-broadcast    listen without permission to receive broadcasts\n"
        "  --log-file PATH   also append every log line to PATH\n"
        "  --to HOST         send to this host name or IPv4 address\n"
        "  --broadcast       send to 255.255.255.255\n"
        "  --check KIND      check value appended to the text: none, crc16 (default;\n"
        "                    4 hex digits) or sum8 (8-bit sum, 2 hex digits)\n"
        "  --ready           telegram status \"ready\" (default \"request\")\n"
        "  --works N         works number (default 182007)\n"
        "  --order N         order number (default 20030401)\n"
        "  --position N      position (default 20)\n"
        "  --quantity N      quantity in ml (default 3750)\n"
        "  --operator N      operator number (default 2)\n"
        "\n"
        "Exit status: 0 success; 1 a failed send, a port that cannot be bound, or a log\n"
        "file or standard output that cannot be written; 2 a usage error.\n");
}

}  // namespace cli
