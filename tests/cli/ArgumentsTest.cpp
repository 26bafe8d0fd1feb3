/*
 * Checks how the program reads its command line, in two ways: from outside, by running it and
 * looking at its exit status and two output streams, and from inside, by calling the parser
 * directly. Refused command lines sit in a table, and one parameterised test body runs the program
 * once for each row, so a new refusal needs a row and no new code. Plain tests cover the command
 * lines that succeed with help or version text, and the spellings of a short option with its
 * value. The tests share no state, so they can run in any order or one at a time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "tests/cli/Child.h"

namespace cli_test {
namespace {

// One row of the table: a command line and what its refusal must say. Rows fill the fields by
// position, so the order here matters. Name and message have the same type, and swapping them
// would still compile.
struct UsageCase {
    // Becomes the last part of the test's name through the lambda at the end of the table, as in
    // Cli/UsageErrors.ExitTwoWithMessageAndPointerToHelp/PortHex. GoogleTest therefore needs it to
    // be unique within the table and made of letters, digits and underscores only.
    const char* name;
    // The arguments as the program receives them, without its own name. No shell splits them, so "
    // 5" keeps its blank and "" still counts as an argument. C++ escapes are resolved first:
    // "a\\qb" arrives as a\qb, with a real backslash, while "A\tB" arrives with a real tab.
    std::vector<std::string> args;
    // Compared letter for letter, quotes included, but it may start and stop anywhere in the
    // output. A short piece such as not "0x10" proves that the refused value is quoted back and
    // leaves the rest of the wording free; a longer piece also fixes the limits or choices that
    // the user is told.
    const char* message;  // part of the message on standard error
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UsageCase. Without it a failing row would be shown as the raw bytes of the struct, which include
// pointers and say nothing about the case.
void PrintTo(const UsageCase& usageCase, std::ostream* out) {
    *out << usageCase.name;
}

// Needs no members: the base class supplies GetParam(), and GoogleTest builds a fresh object for
// each row.
class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

// A command line that cannot be carried out says why, points to --help,
// prints nothing on standard output, and ends with status 2 before any
// socket is opened.
TEST_P(UsageErrors, ExitTwoWithMessageAndPointerToHelp) {
    // A reference is enough, because GoogleTest keeps the parameter alive for as long as the test
    // runs.
    const UsageCase& usageCase = GetParam();
    // Each row gets a run of its own, so nothing carries over from the row before. The host "h" in
    // many rows need not exist, since the words alone have to be enough for the refusal.
    const Result result = RunProgram(usageCase.args);
    // EXPECT rather than ASSERT, here and below: after a wrong status the messages are still
    // compared, and one run shows all that differs. The error text is added to a failure because
    // it tells which rule was applied instead.
    EXPECT_EQ(result.status, 2) << result.err;
    // Compared with npos because find returns a position, and a message at the very start is found
    // at 0.
    EXPECT_NE(result.err.find(usageCase.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("--help"), std::string::npos) << result.err;
    // Exactly empty: even a lone line end on standard output fails the row.
    EXPECT_EQ(result.out, "");
}

// Many rows sit just past a limit, so a changed limit shows up here. Port 65536 is one too high,
// and the telegram rows give 11 digits where 10 fit, 4 where 3 fit and 16 where 15 fit. Times are
// compared in milliseconds after the unit is applied: 597h is 2149200000 ms, above 2147483647,
// while 596h would be 2145600000 and fit; 61min is 3660000 ms against 3600000; a timeout of
// 10000000 seconds is 10000000000 ms, one more than the 9999999999 allowed.
INSTANTIATE_TEST_SUITE_P(
    Cli, UsageErrors,
    ::testing::Values(
        UsageCase{"UnknownCommand", {"sendudp", "x"}, "unknown command \"sendudp\""},
        UsageCase{"UnknownOption", {"--verbose"}, "unknown command \"--verbose\""},
        UsageCase{"PortNotAnInteger", {"listen", "--port", "x"}, "--port takes a whole number"},
        UsageCase{"PortEmpty", {"send-udp", "--to", "h", "--port=", "t"}, "not \"\""},
        UsageCase{"PortOutOfRange",
                  {"send-tcp", "--to", "h", "--port", "99999999999", "t"},
                  "from 0 to 65535, not \"99999999999\""},
        // Only decimal: the window's hex forms and wrap-around are not for scripts.
        UsageCase{"PortAbove65535", {"listen", "--port", "65536"}, "not \"65536\""},
        UsageCase{"PortHex", {"listen", "--port", "0x10"}, "not \"0x10\""},
        UsageCase{"PortSigned", {"listen", "--port", "+5"}, "not \"+5\""},
        UsageCase{"PortBlank", {"listen", "--port", " 5"}, "not \" 5\""},
        UsageCase{"SendToPortZero",
                  {"send-udp", "--to", "h", "--port", "0", "x"},
                  "send-udp cannot send to port 0"},
        UsageCase{"TcpToPortZero",
                  {"send-tcp", "--to", "h", "--port=0", "x"},
                  "send-tcp cannot send to port 0"},
        // A single-dash word is a typo, never the text.
        UsageCase{
            "SingleDashWord", {"send-udp", "--to", "h", "--port", "5", "-x"}, "unknown option -x"},
        UsageCase{
            "SingleDashBeforeText", {"send-tcp", "-v", "--to", "h", "x"}, "unknown option -v"},
        UsageCase{"UnknownLongOption", {"listen", "--verbose"}, "unknown option --verbose"},
        // A short option's value may follow it at once, as "-p9"; the rest of
        // the word is that value, and an option without a value takes none.
        UsageCase{"ShortPortAttachedWord",
                  {"listen", "-px"},
                  "-p takes a whole number from 0 to 65535, not \"x\""},
        UsageCase{"ShortPortAttachedEquals", {"listen", "-p=9"}, "not \"=9\""},
        UsageCase{"ShortQuietWithValue", {"listen", "-q1"}, "unknown option -q1"},
        UsageCase{"TelegramFractionalQuantity",
                  {"telegram", "--to", "h", "--quantity", "3.5"},
                  "--quantity takes digits only"},
        UsageCase{"TelegramWorksWithLetters",
                  {"telegram", "--to", "h", "--works", "12abc"},
                  "--works takes digits only"},
        UsageCase{"TelegramWorksBlanks",
                  {"telegram", "--to", "h", "--works", " 17"},
                  "--works takes digits only"},
        UsageCase{"TelegramWorksTooLong",
                  {"telegram", "--to", "h", "--works", "12345678901"},
                  "--works takes at most 10"},
        UsageCase{"TelegramOperatorTooLong",
                  {"telegram", "--to", "h", "--operator", "1234"},
                  "--operator takes at most 3"},
        // The telegram's fields are separated by blanks: one inside a field
        // would send a field too many.
        UsageCase{"TelegramOrderWithBlank",
                  {"telegram", "--to", "h", "--order", "A B"},
                  "--order takes no blanks or control characters (they separate the telegram's "
                  "fields), not \"A B\""},
        UsageCase{"TelegramOrderWithTab",
                  {"telegram", "--to", "h", "--order", "A\tB"},
                  "--order takes no blanks"},
        UsageCase{"TelegramOrderLeadingBlank",
                  {"telegram", "--to", "h", "--order", " 1"},
                  "--order takes no blanks"},
        UsageCase{"TelegramOrderTooLong",
                  {"telegram", "--to", "h", "--order", "1234567890123456"},
                  "--order takes at most 15"},
        UsageCase{"ExpectWithoutWait",
                  {"send-udp", "--to", "h", "--expect", "x", "t"},
                  "--expect needs --wait"},
        UsageCase{"BadRegex", {"listen", "--expect", "("}, "not a valid regular expression"},
        UsageCase{"WaitNegative", {"send-udp", "--to", "h", "--wait", "-1", "t"}, "--wait takes"},
        UsageCase{"CountZero", {"listen", "--count", "0"}, "--count takes a whole number from 1"},
        UsageCase{"TimeoutWord", {"listen", "--timeout", "soon"}, "--timeout takes seconds"},
        // A time with a unit: a unit it does not know, a part of a millisecond
        // (nothing is rounded), a sign, and a time past the option's range.
        UsageCase{"WaitUnknownUnit",
                  {"send-udp", "--to", "h", "--wait", "1.5x", "t"},
                  "--wait takes milliseconds (such as 500) or a time with its unit (250ms, "
                  "1.5s, 2min or 1h), not \"1.5x\""},
        UsageCase{"TimeoutUnitSpelledOut",
                  {"listen", "--timeout", "5sec"},
                  "--timeout takes seconds (such as 5 or 0.5) or a time with its unit"},
        UsageCase{"TimeoutBlankBeforeUnit", {"listen", "--timeout", "5 s"}, "not \"5 s\""},
        UsageCase{"TimeoutNegativeWithUnit", {"listen", "--timeout=-1s"}, "not \"-1s\""},
        UsageCase{"WaitBareFraction",
                  {"send-tcp", "--to", "h", "--wait", "1.5", "t"},
                  "--wait takes milliseconds"},
        UsageCase{"IntervalPartOfAMillisecond",
                  {"send-udp", "--to", "h", "--repeat", "2", "--interval", "0.5ms", "t"},
                  "--interval takes milliseconds"},
        UsageCase{"ConnectTimeoutZeroSeconds",
                  {"send-tcp", "--to", "h", "--connect-timeout", "0s", "t"},
                  "--connect-timeout takes a time from 1 ms to 2147483647 ms, not \"0s\""},
        UsageCase{"ReplyDelayPastAnHour",
                  {"listen", "--reply", "a", "b", "--reply-delay", "61min"},
                  "--reply-delay takes a time from 0 ms to 3600000 ms, not \"61min\""},
        UsageCase{"WaitPastItsRange",
                  {"connect", "--to", "h", "--wait", "597h"},
                  "--wait takes a time from 0 ms to 2147483647 ms"},
        UsageCase{"TimeoutPastItsRange",
                  {"listen", "--timeout", "10000000"},
                  "--timeout takes a time from 0 ms to 9999999999 ms"},
        UsageCase{"CountOnSend",
                  {"send-udp", "--to", "h", "--count", "1", "t"},
                  "send-udp does not take the option --count"},
        UsageCase{"ConnectTimeoutOnUdp",
                  {"send-udp", "--to", "h", "--connect-timeout", "5", "t"},
                  "send-udp does not take the option --connect-timeout"},
        UsageCase{"UnknownFormat", {"listen", "--format", "xml"}, "--format takes text or json"},
        UsageCase{"RepeatZero", {"send-udp", "--to", "h", "--repeat", "0", "t"}, "--repeat takes"},
        UsageCase{"IntervalWithoutRepeat",
                  {"send-udp", "--to", "h", "--interval", "5", "t"},
                  "--interval needs --repeat"},
        UsageCase{"PortWithoutValue", {"listen", "--port"}, "--port needs a value"},
        UsageCase{"ListenTakesNoTarget",
                  {"listen", "--to", "127.0.0.1"},
                  "listen does not take the option --to"},
        UsageCase{"ListenTakesNoText", {"listen", "hello"}, "unexpected argument \"hello\""},
        UsageCase{"FlagWithValue", {"listen", "--no-broadcast=1"}, "--no-broadcast takes no value"},
        UsageCase{"EmptyLogFile", {"listen", "--log-file", ""}, "--log-file needs a path"},
        UsageCase{
            "UdpWithoutTarget", {"send-udp", "hello"}, "send-udp needs --to HOST or --broadcast"},
        UsageCase{"UdpBothTargets",
                  {"send-udp", "--to", "h", "--broadcast", "x"},
                  "either --to or --broadcast"},
        UsageCase{"UdpWithoutText", {"send-udp", "--to", "h"}, "send-udp needs the TEXT"},
        UsageCase{"UdpTwoTexts", {"send-udp", "--to", "h", "a", "b"}, "unexpected argument \"b\""},
        UsageCase{"UnknownCheck",
                  {"send-udp", "--to", "h", "--check", "crc-16/modbus2", "x"},
                  "--check takes none, crc16, sum8, crc-16/modbus,"},
        UsageCase{"UnknownVerify",
                  {"listen", "--verify", "crc"},
                  "--verify takes none, crc16, sum8, crc-16/modbus,"},
        UsageCase{"UnknownCheckForm",
                  {"send-udp", "--to", "h", "--check-as", "little", "x"},
                  "--check-as takes hex, le or be, not \"little\""},
        UsageCase{"ListenCheckFormAlone",
                  {"listen", "--check-as", "le"},
                  "listen takes --check-as only for its replies"},
        UsageCase{"CheckFindWithoutFrames",
                  {"check-find", "--bytes"},
                  "check-find needs at least one FRAME"},
        UsageCase{"CheckFindTakesNoTarget",
                  {"check-find", "--to", "h", "x"},
                  "check-find does not take the option --to"},
        UsageCase{"EmptyTarget", {"send-tcp", "--to", "", "x"}, "--to needs a host"},
        UsageCase{"TcpCannotBroadcast",
                  {"send-tcp", "--broadcast", "x"},
                  "send-tcp does not take the option --broadcast"},
        UsageCase{"TcpWithoutTarget", {"send-tcp", "x"}, "send-tcp needs --to HOST"},
        UsageCase{
            "TelegramTakesNoText", {"telegram", "--to", "h", "x"}, "unexpected argument \"x\""},
        UsageCase{"TelegramFieldWithoutValue",
                  {"telegram", "--to", "h", "--works"},
                  "--works needs a value"},
        UsageCase{"UdpHasNoTelegramFields",
                  {"send-udp", "--to", "h", "--ready", "x"},
                  "send-udp does not take the option --ready"},
        UsageCase{"HelpWithExtra", {"--help", "listen"}, "--help takes no arguments"},
        UsageCase{"BytesUnknownEscape",
                  {"send-udp", "--to", "h", "--bytes", "a\\qb"},
                  "--bytes: \"\\q\" is not an escape"},
        UsageCase{"BytesLoneBackslash",
                  {"send-tcp", "--to", "h", "--bytes", "ab\\"},
                  "--bytes: \"\\\" is not an escape"},
        UsageCase{"BytesHexOneDigit",
                  {"send-udp", "--to", "h", "--bytes", "\\x4"},
                  "--bytes: \\x needs two hex digits"},
        UsageCase{"BytesHexNotHex",
                  {"send-udp", "--to", "h", "--bytes", "\\xG1"},
                  "--bytes: \\x needs two hex digits"},
        UsageCase{"TelegramTakesNoBytes",
                  {"telegram", "--to", "h", "--bytes"},
                  "telegram does not take the option --bytes"},
        UsageCase{"UdpTakesNoEol",
                  {"send-udp", "--to", "h", "--eol", "lf", "x"},
                  "send-udp does not take the option --eol"},
        UsageCase{"UnknownEol",
                  {"send-tcp", "--to", "h", "--eol", "crlf2", "x"},
                  "--eol takes crlf, lf, cr or none"},
        UsageCase{
            "UnknownLineEnd", {"listen", "--line-end", "crlf"}, "--line-end takes lf, cr or any"},
        UsageCase{"UdpSendTakesNoLineEnd",
                  {"send-udp", "--to", "h", "--line-end", "cr", "x"},
                  "send-udp does not take the option --line-end"},
        // Multicast: a group is an address of a group, each --interface of
        // listen belongs to the --join before it, hops are 1 to 255.
        UsageCase{"JoinUnicastAddress",
                  {"listen", "--join", "10.1.2.3"},
                  "--join takes a multicast address (224.0.0.0 to 239.255.255.255, or ff00::/8), "
                  "not \"10.1.2.3\""},
        UsageCase{"JoinAboveTheGroups", {"listen", "--join", "240.0.0.1"}, "not \"240.0.0.1\""},
        UsageCase{"JoinHostName", {"listen", "--join", "example.com"}, "not \"example.com\""},
        UsageCase{"JoinIpv6Unicast", {"listen", "--join", "fe80::1"}, "not \"fe80::1\""},
        UsageCase{"ListenInterfaceBeforeJoin",
                  {"listen", "--interface", "eth0", "--join", "239.1.2.3"},
                  "listen: --interface goes after the --join it is for"},
        UsageCase{"JoinTwoInterfaces",
                  {"listen", "--join", "239.1.2.3", "--interface", "eth0", "--interface", "eth1"},
                  "listen: --join 239.1.2.3 takes one --interface"},
        UsageCase{"TtlZero",
                  {"send-udp", "--to", "239.1.2.3", "--ttl", "0", "x"},
                  "--ttl takes a whole number from 1 to 255, not \"0\""},
        UsageCase{"TtlAboveByte",
                  {"send-udp", "--to", "239.1.2.3", "--ttl", "256", "x"},
                  "--ttl takes a whole number from 1 to 255, not \"256\""},
        UsageCase{"TtlSigned",
                  {"send-udp", "--to", "239.1.2.3", "--ttl", "+3", "x"},
                  "--ttl takes a whole number from 1 to 255"},
        UsageCase{"TcpTakesNoTtl",
                  {"send-tcp", "--to", "h", "--ttl", "3", "x"},
                  "send-tcp does not take the option --ttl"},
        UsageCase{"SendTakesNoJoin",
                  {"send-udp", "--to", "h", "--join", "239.1.2.3", "x"},
                  "send-udp does not take the option --join"},
        // The window's own command line, judged before a display is looked for.
        UsageCase{
            "WindowStrayArgument", {"--log-file", "a.log", "b"}, "unexpected argument \"b\""}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// Help and version are answers, not errors, so they end with status 0 where the table above
// expects 2.
TEST(Cli, HelpAndVersionExitZero) {
    const Result help = RunProgram({"--help"});
    EXPECT_EQ(help.status, 0);
    // A sample of commands, options and one heading, not the full list. A missing entry is named
    // in the failure, and the loop goes on to the next.
    for (const char* command : {"listen", "send-udp", "send-tcp", "telegram", "--log-file",
                                "--format", "--wait", "--expect", "Exit status"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    // Help that was asked for goes to standard output alone, so it can be piped into a pager;
    // refusals go to standard error.
    EXPECT_EQ(help.err, "");
    // The short form must give the same text to the last character.
    EXPECT_EQ(RunProgram({"-h"}).out, help.out);
    // After a command, its help wins over everything else on the line.
    const Result listenHelp = RunProgram({"listen", "-h"});
    // The order of the words decides: "--help listen" is refused in the table above, while "listen
    // -h" succeeds.
    EXPECT_EQ(listenHelp.status, 0);
    EXPECT_NE(listenHelp.out.find("  Kalvorant-nettest listen "), std::string::npos);
    // The help of one command must not mention another, not even as a cross-reference.
    EXPECT_EQ(listenHelp.out.find("send-udp"), std::string::npos) << listenHelp.out;
    // Here --help is neither first nor last, and it follows -x, which ends with status 2 in the
    // table's SingleDashWord row. Stopping at the first unknown option would fail this test.
    const Result sendHelp = RunProgram({"send-udp", "--to", "h", "-x", "--help", "t"});
    EXPECT_EQ(sendHelp.status, 0);
    // Compared with a second run instead of a fixed text, so the help can be reworded without
    // touching the test.
    EXPECT_EQ(sendHelp.out, RunProgram({"send-udp", "--help"}).out);
    EXPECT_NE(sendHelp.out.find("  Kalvorant-nettest send-udp "), std::string::npos);
    // Bad values before it are not judged either.
    const Result telegramHelp =
        RunProgram({"telegram", "-p9", "--order", "A B", "--wait", "1.5x", "-h"});
    // Both "A B" as an order and "1.5x" as a time are refused in the table when no help is asked
    // for. The parser therefore has to notice -h before it reports a bad value.
    EXPECT_EQ(telegramHelp.status, 0) << telegramHelp.err;
    EXPECT_EQ(telegramHelp.out, RunProgram({"telegram", "--help"}).out);

    const Result version = RunProgram({"--version"});
    EXPECT_EQ(version.status, 0);
    // regex_match has to cover the whole output, and "." does not match a line end, so exactly one
    // line is allowed. "Kalvorant-nettest 1.4.2" with its line end passes; a version of just "1",
    // or a second line, fails.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("Kalvorant-nettest \\d+\\.\\d+.*\n")))
        << version.out;
}

// "-p9" is "-p 9" and "--port=9", as getopt has it.
TEST(Cli, ShortOptionTakesItsValueAttachedOrApart) {
    // Calls the parser in this process instead of running the program, so that the parsed field
    // and the type of the exception can be checked. A UsageError passes straight through to the
    // caller, which the EXPECT_THROW below relies on.
    const auto port = [](const std::vector<QString>& options) {
        // The command has to come first: the table shows a leading "--verbose" being taken for an
        // unknown command.
        std::vector<QString> args{QStringLiteral("listen")};
        args.insert(args.end(), options.begin(), options.end());
        return cli::ParseArguments(args).port;
    };
    EXPECT_EQ(port({QStringLiteral("--port=9")}), QStringLiteral("9"));
    EXPECT_EQ(port({QStringLiteral("-p9")}), QStringLiteral("9"));
    EXPECT_EQ(port({QStringLiteral("-p"), QStringLiteral("9")}), QStringLiteral("9"));
    // Everything after the "p" is the value, however long; taking a single character would give
    // "6". This is also the highest port accepted.
    EXPECT_EQ(port({QStringLiteral("-p65535")}), QStringLiteral("65535"));
    // The value "-q" is the port's, not the next option.
    EXPECT_THROW(port({QStringLiteral("-p"), QStringLiteral("-q")}), cli::UsageError);
    // A flag followed by an option with an attached value. If -q took the next word as its value,
    // "-p0" would be lost and the port check below would fail.
    const cli::Command quiet = cli::ParseArguments(
        {QStringLiteral("listen"), QStringLiteral("-q"), QStringLiteral("-p0")});
    EXPECT_TRUE(quiet.quiet);
    // Port 0 is valid for listen, although the table has both send commands refuse it as a target.
    EXPECT_EQ(quiet.port, QStringLiteral("0"));
}

}  // namespace
}  // namespace cli_test
