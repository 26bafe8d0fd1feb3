// The table of the command line's options: their names, values, help texts and how each applies.
#include "cli/Options.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/Commands.h"
#include "cli/OptionValues.h"
#include "compose/CheckSuffix.h"
#include "compose/Escapes.h"
#include "compose/Numbers.h"
#include "engine/Utf16.h"

namespace cli {

namespace {

// Upper bound handed to ParseMs, whose limits and result are int: 2147483647 ms, a little under 25
// days. The --wait, --connect-timeout and --interval rows share it.
constexpr int kMaxMilliseconds = std::numeric_limits<int>::max();
// listen --timeout: up to 9999999.999 seconds, its range before it took units.
constexpr std::uint64_t kMaxTimeoutMs = 9999999999;
// 65535, held as 64 bits to match ParseWholeNumber's bounds. It is the inclusive limit for --port
// and --local-port, and --port's help text prints it too.
constexpr std::uint64_t kHighestPort = std::numeric_limits<std::uint16_t>::max();

}  // namespace

// BitOf alone would give a non-zero bit for any kind, so the lookup comes first: a kind that
// FindCommand does not know gets 0, and 0 ANDed with an option's mask selects no option.
unsigned CommandBitOf(Command::Kind kind) {
    return FindCommand(kind) ? BitOf(kind) : 0;
}

// Builds the table on the first call and hands out the same vector from then on, so references to
// its rows stay valid. The statics depend on each other in order: the help texts in options read
// defaults, and the final list copies options and adds the multicast rows. The callbacks capture
// nothing; they write to the Command they are given and report a bad value by throwing, so a row
// can be applied to any Command.
const std::vector<Option>& OptionTable() {
    // The defaults --help names are those a Command starts with.
    static const Command defaults;
    // Rows fill Option's members by position: name, commands, valueName, description, apply,
    // shortName, applyPair, synopsisValue, repeatable. A row that sets a late member has to pad
    // the ones before it, as in nullptr, nullptr, "lf|cr|any", which skips shortName and
    // applyPair. A new member in the middle of Option would shift these values.
    static const std::vector<Option> options = {
        {"--port", kAnyCommand, "N",
         QStringLiteral("port to listen on or send to, 0 to %1 (default %2; listen --port 0 lets "
                        "the system choose one free port for all its sockets)")
             .arg(kHighestPort)
             .arg(defaults.port),
         [](Command& command, const QString& option, const QString& value) {
             // The port is kept as text in the Command, so the number is range-checked first and
             // then written back as plain decimal digits. 0 passes here, for listen's free port.
             command.port = QString::number(ParseWholeNumber(option, value, 0, kHighestPort));
         },
         "-p"},
        {"--no-broadcast", kListen, nullptr,
         QStringLiteral("listen: the UDP sockets may not send broadcasts (SO_BROADCAST off); "
                        "broadcasts still arrive"),
         [](Command& command, const QString&, const QString&) {
             command.broadcastPermitted = false;
         }},
        {"--log-file", kListen | kRun, "PATH", QStringLiteral("also append every log line to PATH"),
         [](Command& command, const QString&, const QString& value) {
             // Only an empty path is refused at this point; whether the file can be opened is not
             // tested while options are applied.
             if (value.isEmpty()) ThrowUsageError(QStringLiteral("--log-file needs a path"));
             command.logFile = value;
         }},
        {"--line-end", kListen | kSendTcp | kConnect | kRun, "KIND",
         QStringLiteral(
             "listen, send-tcp, connect, run: what ends a received TCP line: lf (default; "
             "a CR before it is dropped), cr, or any (CR, LF or CR LF)"),
         [](Command& command, const QString&, const QString& value) {
             // The comparison is exact and case-sensitive, so "LF" ends in the usage error. A new
             // kind needs a branch here, its word in the error text and the help, and an entry in
             // the synopsis string below.
             if (value == QLatin1String("lf"))
                 command.lineEnd = net::LineEnd::Lf;
             else if (value == QLatin1String("cr"))
                 command.lineEnd = net::LineEnd::Cr;
             else if (value == QLatin1String("any"))
                 command.lineEnd = net::LineEnd::Any;
             else
                 ThrowUsageError(
                     QStringLiteral("--line-end takes lf, cr or any, not \"%1\"").arg(value));
         },
         nullptr, nullptr, "lf|cr|any"},
        {"--count", kListen, "N", QStringLiteral("listen: end after N received messages"),
         [](Command& command, const QString& option, const QString& value) {
             // 0 is refused, since Output::Watch looks at the count when a message arrives and
             // could not end before the first one. The upper bound is half the signed 64-bit
             // maximum, so the value also fits a signed 64-bit integer.
             command.count =
                 ParseWholeNumber(option, value, 1, std::numeric_limits<std::int64_t>::max() / 2);
         }},
        {"--timeout", kListen, "S", QStringLiteral("listen: end after S seconds"),
         [](Command& command, const QString& option, const QString& value) {
             // ParseTime returns milliseconds, while the Command holds seconds as a double. The
             // cast comes before the division to keep the fraction: 1500 ms gives 1.5, where
             // integer division would give 1. A bare number counts as seconds, so "2" becomes 2000
             // ms and then 2.0.
             command.timeoutS =
                 double(ParseTime(option, value, compose::TimeUnit::Seconds, 0, kMaxTimeoutMs)) /
                 1000;
         }},
        {"--expect", kAnyCommand, "REGEX",
         QStringLiteral("end at the first received text that matches (Perl syntax), as the "
                        "log line shows it (with --bytes, the raw bytes); with --repeat N, "
                        "once N requests have a matching answer"),
         [](Command& command, const QString& option, const QString& value) {
             // Compiled here just to test it; the Command keeps the pattern's text. An invalid
             // QRegularExpression matches nothing, so without this test a typing error would look
             // like an answer that never came. An empty pattern is valid and matches any text.
             const QRegularExpression expression(value);
             // The three texts go into one arg call, which fills all places in a single pass. With
             // chained calls, a "%3" inside the user's pattern would be taken for a place to fill.
             if (!expression.isValid())
                 ThrowUsageError(QStringLiteral("%1: \"%2\" is not a valid regular expression: %3")
                                     .arg(option, value, expression.errorString()));
             command.expect = value;
         }},
        {"--reply", kListen, "REGEX TEXT",
         QStringLiteral("listen: answer every message whose text matches REGEX with TEXT "
                        "($0..$9 captures, \\xHH \\r \\n \\t \\\\ escapes, {counter}, "
                        "{time}) and the check value; repeatable, the first matching rule "
                        "replies. TEXT may end with a fault: {close} or {reset} ends the TCP "
                        "connection after the reply (TEXT may be only that), {ignore} "
                        "answers nothing, {corrupt} sends a wrong check value"),
         nullptr, nullptr,
         [](Command& command, const QString& option, const QString& match, const QString& reply) {
             // This row has no apply, only applyPair, so a caller has to ask TakesTwoValues first:
             // calling an empty std::function throws std::bad_function_call.
             engine::ReplyRule rule;
             rule.match = match;
             rule.reply = reply;
             // A fault on demand is a field at the end of TEXT, such as "OK{close}".
             for (const engine::ReplyRule::Action action :
                  {engine::ReplyRule::Action::Close, engine::ReplyRule::Action::Reset,
                   engine::ReplyRule::Action::Ignore, engine::ReplyRule::Action::Corrupt}) {
                 // The braces are added around the action's own word, so the spelling accepted
                 // here follows engine::ActionText.
                 const QString field =
                     QLatin1Char('{') + engine::ActionText(action) + QLatin1Char('}');
                 // The test looks at the text as typed, not at the shortened rule.reply, so at
                 // most one field is taken off. "OK{close}{reset}" ends with {reset} alone: the
                 // rule gets Action::Reset, and "OK{close}" stays as its text.
                 if (!reply.endsWith(field)) continue;
                 // Removes exactly the field: "OK{close}" loses 7 characters and leaves "OK", and
                 // "{close}" alone leaves an empty reply. Without a field at the end, the rule
                 // keeps its default action.
                 rule.reply.chop(field.size());
                 rule.action = action;
             }
             // The compiled rule is thrown away; constructing it is the test. It runs after the
             // fault field has been cut off, so the text being checked is the one that will be
             // stored.
             try {
                 engine::CompiledRule check(rule);
             } catch (const engine::RuleError& error) {
                 // A RuleError becomes a usage error with the option's name in front, so the user
                 // sees a bad rule like any other bad value.
                 ThrowUsageError(option + QStringLiteral(": ") + error.Message());
             }
             // Tested before the rule is added, hence >=: with kMaxRules rules already held, one
             // more is refused. Rules that came from --rules count as well, since both options
             // fill the same vector.
             if (command.replyRules.size() >= engine::kMaxRules)
                 ThrowUsageError(
                     QStringLiteral("%1: more than %2 rules").arg(option).arg(engine::kMaxRules));
             command.replyRules.push_back(rule);
         },
         nullptr, true},
        {"--rules", kListen, "FILE",
         QStringLiteral("listen: the reply rules in FILE (see the manual page), after those "
                        "given before it"),
         [](Command& command, const QString&, const QString& value) {
             if (value.isEmpty()) ThrowUsageError(QStringLiteral("--rules needs a file"));
             try {
                 // The file's rules go behind those already in the Command. As the first matching
                 // rule replies, the order of --reply and --rules on the command line decides
                 // which rule wins.
                 for (engine::ReplyRule& rule : engine::ReadRulesFile(value))
                     command.replyRules.push_back(std::move(rule));
             } catch (const engine::RuleError& error) {
                 // Passed on as it is, without the option's name that --reply puts in front.
                 ThrowUsageError(error.Message());
             }
             // Tested after the rules were added, hence > where --reply has >=: exactly kMaxRules
             // in all is still accepted. The total includes rules from earlier --reply and --rules
             // options.
             if (command.replyRules.size() > engine::kMaxRules)
                 ThrowUsageError(
                     QStringLiteral("--rules: more than %1 rules in all").arg(engine::kMaxRules));
         }},
        {"--reply-delay", kListen, "MS",
         QStringLiteral("listen: wait MS before each reply (rules with a delay of their own keep "
                        "theirs)"),
         [](Command& command, const QString& option, const QString& value) {
             // 0 is accepted and means no wait; the engine's own limit is the upper bound.
             command.replyDelayMs = ParseMs(option, value, 0, engine::kMaxReplyDelayMs);
         }},
        {"--reply-rate", kListen, "N",
         QStringLiteral("listen: at most N replies a second to one peer (default 100); more are "
                        "held back and counted"),
         [](Command& command, const QString& option, const QString& value) {
             // The bound of 1000000 is what makes the narrowing cast lossless. 0 is refused, so
             // the limit cannot be used to hold back all replies.
             command.replyRate = static_cast<unsigned>(ParseWholeNumber(option, value, 1, 1000000));
         }},
        {"--reply-max-size", kListen, "BYTES",
         QStringLiteral("listen: send UDP replies of up to BYTES (default 1472, at most 65507) "
                        "for rules without a max-size of their own; larger ones are counted, "
                        "not sent"),
         [](Command& command, const QString& option, const QString& value) {
             // The engine's limit for a UDP reply is the bound, so a size no datagram can carry is
             // refused here and not at the first reply.
             command.replyMaxSize =
                 static_cast<int>(ParseWholeNumber(option, value, 1, engine::kMaxUdpReplyBytes));
         }},
        {"--reply-budget", kListen, "N",
         QStringLiteral("listen: at most N replies a second to all peers together (default "
                        "1000); more are held back and counted"),
         [](Command& command, const QString& option, const QString& value) {
             // 100000000 still fits a 32-bit unsigned, whose maximum is 4294967295. Raising the
             // bound beyond that would let the cast cut off high bits.
             command.replyBudget =
                 static_cast<unsigned>(ParseWholeNumber(option, value, 1, 100000000));
         }},
        {"--reply-budget-bytes", kListen, "BYTES",
         QStringLiteral("listen: at most BYTES of replies a second to all peers together "
                        "(default 1048576); more are held back and counted"),
         [](Command& command, const QString& option, const QString& value) {
             // The bound is larger than 32 bits can hold, so unlike the two rows above there is no
             // narrowing cast, and the field has to stay 64 bits wide.
             command.replyBudgetBytes = ParseWholeNumber(option, value, 1, 100000000000ULL);
         }},
        {"--to", kAnySend | kConnect, "HOST",
         QStringLiteral("send to this host name, IPv4 or IPv6 address (::1 or [::1])"),
         [](Command& command, const QString&, const QString& value) {
             // Nothing but emptiness is checked; the host is stored as typed, so the brackets of
             // "[::1]" are still there for whoever reads it.
             if (value.isEmpty()) ThrowUsageError(QStringLiteral("--to needs a host"));
             command.to = value;
         }},
        {"--broadcast", kSendUdp | kTelegram, nullptr,
         QStringLiteral("send to 255.255.255.255 (a directed broadcast such as 192.0.2.255 goes "
                        "with --to)"),
         [](Command& command, const QString&, const QString&) { command.broadcast = true; }},
        {
            "--check",
            kAnyCommand,
            "KIND",
            CheckDescription(defaults.check),
            [](Command& command, const QString& option, const QString& value) {
                // The option's name is passed along because --verify uses the same parser, and the
                // message has to name the option the user typed.
                command.check = ParseCheckChoice(option, value);
                // Records that the user chose a check, which the value alone cannot tell: naming
                // the default explicitly leaves command.check as it was.
                command.checkGiven = true;
            },
        },
        {"--check-as", kAnyCommand, "FORM",
         QStringLiteral("how the check value follows the bytes it covers, for --check and "
                        "--verify: hex (default; upper-case ASCII hex digits, on receive either "
                        "case), le or be (the value's own bytes, least or most significant "
                        "first)"),
         [](Command& command, const QString&, const QString& value) {
             // No option name is passed, as --check-as is the one option with this kind of value.
             // The form applies to --check and --verify alike.
             command.checkForm = ParseCheckForm(value);
             command.checkFormGiven = true;
         },
         nullptr, nullptr, CheckForms()},
        {"--verify", kAnyCommand, "KIND",
         QStringLiteral("check the check value each received message ends with (the names as "
                        "for --check, in the form of --check-as); a wrong or missing one gets "
                        "a notice after the message, and a wait counts only answers whose "
                        "check value is right"),
         [](Command& command, const QString& option, const QString& value) {
             // Kept apart from command.check, so received messages can be checked with another
             // algorithm than the one used for sending.
             command.verify = ParseCheckChoice(option, value);
         }},
        {"--wait", kAnySend | kConnect, "MS",
         QStringLiteral("send-udp, telegram: listen on the port (UDP and TCP; --local-port "
                        "picks another) before sending, send from it and print what arrives "
                        "for MS milliseconds; send-tcp: print the peer's answer lines on the "
                        "connection for up to MS milliseconds. Passes only when every send "
                        "was answered by the target (any host for a broadcast); the tool's "
                        "own datagrams are no answer. connect: how long to go on printing "
                        "answers once standard input has ended (default %1)")
             .arg(kConnectWaitMs),
         [](Command& command, const QString& option, const QString& value) {
             // 0 is a valid wait, so a test for whether --wait was given must not treat 0 as
             // absent.
             command.waitMs = ParseMs(option, value, 0, kMaxMilliseconds);
         }},
        {"--bytes", kSendUdp | kSendTcp | kConnect | kCheckFind, nullptr,
         QStringLiteral("TEXT is exact bytes: \\xHH \\r \\n \\t \\0 \\\\ stand for "
                        "their bytes; with - every byte of standard input goes out as it is "
                        "(the check value is taken over the bytes); connect: each line of "
                        "standard input is such a TEXT"),
         [](Command& command, const QString&, const QString&) { command.exactBytes = true; }},
        {"--eol", kSendTcp | kConnect, "KIND",
         QStringLiteral("send-tcp, connect: what follows each line: crlf (default), lf, cr or "
                        "none"),
         [](Command& command, const QString&, const QString& value) {
             // Maps the typed word to the bytes that follow a line. "none" maps to an empty
             // string, which is a real choice and not a failed lookup.
             static const std::pair<QLatin1String, std::string> kEnds[] = {
                 {QLatin1String("crlf"), "\r\n"},
                 {QLatin1String("lf"), "\n"},
                 {QLatin1String("cr"), "\r"},
                 {QLatin1String("none"), ""}};
             for (const auto& [name, bytes] : kEnds) {
                 if (value != name) continue;
                 command.tcpLineEnd = bytes;
                 // Leaves the callback, not just the loop, so the usage error below is reached
                 // when no name matched.
                 return;
             }
             ThrowUsageError(
                 QStringLiteral("--eol takes crlf, lf, cr or none, not \"%1\"").arg(value));
         },
         nullptr, nullptr, "crlf|lf|cr|none"},
        {"--connect-timeout", kSendTcp | kConnect | kRun, "MS",
         QStringLiteral("send-tcp, connect, run: give up connecting after MS (default %1)")
             .arg(defaults.connectTimeoutMs),
         [](Command& command, const QString& option, const QString& value) {
             // Starts at 1, unlike --wait and --interval: a limit of 0 ms would leave no time to
             // connect.
             command.connectTimeoutMs = ParseMs(option, value, 1, kMaxMilliseconds);
         }},
        {"--repeat", kAnySend, "N",
         QStringLiteral("send N times (the telegram reads the clock each time)"),
         [](Command& command, const QString& option, const QString& value) {
             // The bound of 1000000 fits an int, so the cast keeps the value.
             command.repeat = static_cast<int>(ParseWholeNumber(option, value, 1, 1000000));
         }},
        {"--interval", kAnySend, "MS",
         QStringLiteral("period of repeated sends: send i starts i*MS after the first "
                        "(default %1, one right after the other)")
             .arg(defaults.intervalMs),
         [](Command& command, const QString& option, const QString& value) {
             // Send i starts at i*MS. With --repeat up to 1000000 and an interval up to 2147483647
             // ms, that product can reach about 2.1e15, so code that computes it needs 64 bits.
             command.intervalMs = ParseMs(option, value, 0, kMaxMilliseconds);
         }},
        // --help shows the value that changes something; text is what the log prints anyway.
        {"--format", kEveryCommand, "json",
         QStringLiteral("one JSON object per line for each event instead of the log"),
         [](Command& command, const QString&, const QString& value) {
             // Both words set the field, so "text" undoes an earlier "json" and the one applied
             // last stands.
             if (value == QLatin1String("json"))
                 command.format = Command::Format::Json;
             else if (value == QLatin1String("text"))
                 command.format = Command::Format::Text;
             else
                 ThrowUsageError(
                     QStringLiteral("--format takes text or json, not \"%1\"").arg(value));
         },
         nullptr, nullptr, "text|json"},
        {"--hex", kEveryCommand, nullptr,
         QStringLiteral("after each received or sent line, a hex dump of its bytes"),
         [](Command& command, const QString&, const QString&) { command.hex = true; }},
        {"--ready", kTelegram, nullptr,
         QStringLiteral("telegram status \"ready\" (default \"request\")"),
         [](Command& command, const QString&, const QString&) {
             // Can only turn the request status off; without the option the telegram keeps the
             // default.
             command.telegram.request = false;
         }},
        {"--works", kTelegram, "N", FieldDescription("works number", engine::fields::kWorksNumber),
         [](Command& command, const QString& option, const QString& value) {
             // The row's help text and this check read the same engine::InputField, so the limits
             // shown and the limits enforced cannot drift apart. The telegram rows below work the
             // same way; an empty value passes.
             command.telegram.worksNumber =
                 ParseFieldText(option, value, engine::fields::kWorksNumber);
         }},
        {"--order", kTelegram, "N", FieldDescription("order number", engine::fields::kOrderNumber),
         [](Command& command, const QString& option, const QString& value) {
             command.telegram.orderNumber =
                 ParseFieldText(option, value, engine::fields::kOrderNumber);
         }},
        {"--position", kTelegram, "N", FieldDescription("position", engine::fields::kPosition),
         [](Command& command, const QString& option, const QString& value) {
             command.telegram.position = ParseFieldText(option, value, engine::fields::kPosition);
         }},
        {"--quantity", kTelegram, "N",
         FieldDescription("quantity in ml", engine::fields::kQuantity),
         [](Command& command, const QString& option, const QString& value) {
             command.telegram.quantity = ParseFieldText(option, value, engine::fields::kQuantity);
         }},
        {"--operator", kTelegram, "N",
         FieldDescription("operator number", engine::fields::kOperatorNumber),
         [](Command& command, const QString& option, const QString& value) {
             command.telegram.operatorNumber =
                 ParseFieldText(option, value, engine::fields::kOperatorNumber);
         }},
        {"--local-port", kAnySend | kConnect, "N",
         QStringLiteral("the local port to send from and, with --wait, to listen on (0: any "
                        "free port); without it --wait listens on --port, where devices "
                        "answer, and a send alone leaves from any port; connect: the port "
                        "to connect from"),
         [](Command& command, const QString& option, const QString& value) {
             // Held as an int, while command.port is text. 0 asks for any free port and differs
             // from leaving the option out, so the two must stay distinguishable.
             command.localPort = static_cast<int>(ParseWholeNumber(option, value, 0, kHighestPort));
         }},
        {"--interface", kListen | kSendUdp | kTelegram, "NAME",
         QStringLiteral("send broadcasts and multicasts out of the network interface NAME "
                        "(such as eth0), even without a route; listen: join the --join "
                        "before it there"),
         [](Command& command, const QString& option, const QString& value) {
             // The name is checked before the kinds part ways, so a bad name gets the same message
             // whichever subcommand is used.
             const QString name = ParseInterfaceName(option, value);
             // The meaning depends on the subcommand, so command.kind has to be set before options
             // are applied. The sending kinds keep one name for the whole command, and a repeated
             // option replaces it.
             if (command.kind != Command::Kind::Listen) {
                 command.interfaceName = name;
                 return;
             }
             // Has to come before the uses of back() below, which is undefined on an empty vector.
             // It also makes order matter: --interface ahead of the first --join is a usage error.
             if (command.joins.empty())
                 ThrowUsageError(
                     QStringLiteral("listen: %1 goes after the --join it is for").arg(option));
             // The name belongs to the latest --join alone. In "--join A --interface eth0 --join
             // B", A gets eth0 and B gets none; a second --interface straight after the first is
             // refused instead of replacing it.
             if (!command.joins.back().interfaceName.isEmpty())
                 ThrowUsageError(QStringLiteral("listen: --join %1 takes one %2")
                                     .arg(command.joins.back().group, option));
             command.joins.back().interfaceName = name;
         }},
        {"--junit", kRun, "PATH",
         QStringLiteral("run: write a JUnit XML report to PATH (one testcase per step, a "
                        "failure with its reason), replaced whole at the end of the run"),
         [](Command& command, const QString&, const QString& value) {
             // An empty path is refused before the run starts, not at its end when the report is
             // written.
             if (value.isEmpty()) ThrowUsageError(QStringLiteral("--junit needs a path"));
             command.junitPath = value;
         }},
        {"--quiet", kEveryCommand, nullptr,
         QStringLiteral("no status lines on standard error (such as \"listening on ...\"); "
                        "failures are still said"),
         [](Command& command, const QString&, const QString&) { command.quiet = true; }, "-q"},
    };
    // Multicast's rows go after --interface, which they go with.
    static const std::vector<Option> all = [] {
        // A copy, because options is const; the insertion happens in the copy.
        std::vector<Option> rows = options;
        const std::vector<Option> multicast = MulticastOptions();
        // The search wraps the name in a string_view because name is a plain char pointer:
        // comparing it directly with the literal would compare addresses, not text.
        auto after = rows.begin();
        while (after != rows.end() && std::string_view(after->name) != "--interface") ++after;
        // Steps past the --interface row, since insert places rows before its iterator. If the row
        // was not found, the iterator is already at the end and must not move; the multicast rows
        // then go last.
        if (after != rows.end()) ++after;
        // Inserting may reallocate the vector, so the iterator must not be used after this.
        rows.insert(after, multicast.begin(), multicast.end());
        return rows;
    }();
    // Returns the merged list; options alone lacks the multicast rows.
    return all;
}

}  // namespace cli
