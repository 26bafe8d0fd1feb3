#pragma once

// The command line's arguments into a Command, and its help.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "compose/CheckSuffix.h"
#include "compose/OrderTelegram.h"
#include "engine/Fields.h"
#include "engine/ReplyRule.h"
#include "net/LineReader.h"

namespace cli {

// A command line that does not say what to do; exits 2 with its message.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the command line asks for, with the window's defaults where it is silent.
struct Command {
    enum class Kind { Help, Version, Listen, SendUdp, SendTcp, Telegram, Connect, CheckFind, Run };
    enum class Format { Text, Json };
    Kind kind = Kind::Help;
    QString name;                 // the subcommand as typed
    std::optional<Kind> helpFor;  // Help: the subcommand whose help, none for all of it
    QString port = QString::fromUtf8(engine::fields::kPort.defaultText);  // decimal, 0..65535
    bool broadcastPermitted = true;  // listen: SO_BROADCAST on the UDP sockets
    QString logFile;                 // listen, run: empty for none
    QString junitPath;               // run: the JUnit report, empty for none
    QString to;                      // unicast target
    bool broadcast = false;          // send to 255.255.255.255 instead
    compose::CheckChoice check = compose::CheckChoice::Crc16;
    compose::CheckForm checkForm = compose::CheckForm::Hex;  // --check-as, for --verify too
    bool checkFormGiven = false;
    // Every received message's check value is checked (None: none are).
    compose::CheckChoice verify = compose::CheckChoice::None;
    QString text;
    std::vector<std::string> frames;          // check-find: each FRAME's bytes
    bool textFromStdin = false;               // TEXT was "-"
    bool exactBytes = false;                  // --bytes: TEXT with escapes, standard input as it is
    std::optional<std::string> bytes = {};    // --bytes: what goes out, once known
    std::string tcpLineEnd = "\r\n";          // send-tcp, connect: what follows each line
    net::LineEnd lineEnd = net::LineEnd::Lf;  // what ends a received TCP line
    compose::OrderFields telegram = engine::DefaultOrderFields();

    Format format = Format::Text;
    bool hex = false;                    // a hex dump after each received or sent line
    std::optional<int> waitMs;           // sends: listen or read answers this long
    std::optional<QString> expect;       // ends the wait at the first match
    std::optional<std::uint64_t> count;  // listen: ends after this many messages
    std::optional<double> timeoutS;      // listen: ends after this many seconds
    int connectTimeoutMs = 21000;        // send-tcp
    int repeat = 1;                      // sends
    int intervalMs = 0;                  // between repeated sends
    std::optional<int> localPort;        // sends: the local port (0: any); else the default
    QString interfaceName;               // send-udp, telegram: broadcasts leave here
    // listen: a multicast group to join, on its interface (empty: as routed).
    struct Join {
        QString group;
        QString interfaceName;
    };
    std::vector<Join> joins;     // listen, in the order given
    std::optional<int> ttl;      // send-udp, telegram: hops (a group's default is 1)
    bool multicastLoop = false;  // send-udp, telegram: a group's datagram loops back here
    bool quiet = false;          // no status lines on standard error

    // listen: automatic replies, in the order given
    std::vector<engine::ReplyRule> replyRules;
    bool checkGiven = false;              // --check was on the line
    std::optional<int> replyDelayMs;      // for rules without a delay of their own
    std::optional<unsigned> replyRate;    // replies per second to one peer
    std::optional<int> replyMaxSize;      // the largest UDP reply of rules without their own
    std::optional<unsigned> replyBudget;  // replies per second to all peers
    std::optional<std::uint64_t> replyBudgetBytes;  // their bytes per second

    // One send (or --repeat N), as opposed to listen and connect's conversation.
    bool IsSend() const {
        return kind == Kind::SendUdp || kind == Kind::SendTcp || kind == Kind::Telegram;
    }
};

// connect: how long answers are printed once standard input has ended, without --wait.
constexpr int kConnectWaitMs = 1000;

// Whether these arguments are for the command line rather than the window.
bool WantsCommandLine(const std::vector<QString>& args);

// Parses the arguments after the program name; throws UsageError.
Command ParseArguments(const std::vector<QString>& args);

// The options as typed (such as "--port"): all of them, or those one command takes.
QStringList OptionNames();
QStringList OptionNames(Command::Kind kind);

struct CommandEntry;

// The words of a command's synopsis after its name, such as "[-p|--port N]".
QStringList SynopsisWords(const CommandEntry& entry);
// What a command without its target says it needs, such as "--to HOST or --broadcast".
QString RequiredText(const CommandEntry& entry);

// The text of --help: all of it, or one command's synopsis and options.
QString HelpText();
QString HelpText(Command::Kind kind);

}  // namespace cli
