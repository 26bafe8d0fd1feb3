#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/Child.h"

namespace cli_test {
namespace {

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // part of the message on standard error
};

void PrintTo(const UsageCase& c, std::ostream* out) {
    *out << c.name;
}

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

// A command line that cannot be carried out says why, points to --help,
// prints nothing on standard output, and ends with status 2 before any
// socket is opened.
TEST_P(UsageErrors, ExitTwoWithMessageAndPointerToHelp) {
    const UsageCase& c = GetParam();
    const Result r = RunProgram(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, UsageErrors,
    ::testing::Values(
        UsageCase{"UnknownCommand", {"sendudp", "x"}, "unknown command \"sendudp\""},
        UsageCase{"UnknownOption", {"--verbose"}, "unknown command \"--verbose\""},
        UsageCase{
            "PortNotAnInteger", {"listen", "--port", "x"}, "''x'' ist kein gültiger Integer-Wert"},
        UsageCase{"PortEmpty",
                  {"send-udp", "--to", "h", "--port=", "t"},
                  "'''' ist kein gültiger Integer-Wert"},
        UsageCase{"PortOutOfRange",
                  {"send-tcp", "--to", "h", "--port", "99999999999", "t"},
                  "''99999999999'' ist kein gültiger Integer-Wert"},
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
                  {"send-udp", "--to", "h", "--check", "crc32", "x"},
                  "--check takes none, crc16 or sum8"},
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
        UsageCase{"HelpWithExtra", {"--help", "listen"}, "--help takes no arguments"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST(Cli, HelpAndVersionExitZero) {
    const Result help = RunProgram({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"listen", "send-udp", "send-tcp", "telegram", "--log-file"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(RunProgram({"-h"}).out, help.out);

    const Result version = RunProgram({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("Kalvorant-nettest \\d+\\.\\d+.*\n")))
        << version.out;
}

}  // namespace
}  // namespace cli_test
