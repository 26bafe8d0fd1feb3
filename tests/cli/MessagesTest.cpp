// What the command line says and how: short options, status lines, English
// reasons, standard output before the standard error line that explains it.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/cli/Child.h"
#include "tests/net/RowName.h"
#include "tests/net/Watchdog.h"
#include "tests/ui/NetFixture.h"

namespace cli_test {
namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs the program with standard error into standard output, as a terminal
// or a log of both shows them: their order is what the reader sees.
Result RunMerged(const std::vector<std::string>& args) {
    std::string command = std::string("exec '") + Program() + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, "", ""};
    std::string output;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output, ""};
}

struct MessageCase {
    const char* name;
    std::vector<std::string> args;
    bool merged;  // standard error into standard output
    int status;
    std::vector<std::string> inOut, inErr;
    std::string errIs;  // all of standard error where it must be exactly that
};
const MessageCase kMessageCases[] = {
    {"-V", {"-V"}, false, 0, {"Kalvorant-nettest "}, {}, ""},
    {"-p and one port for every socket",
     {"listen", "-p", "0", "--timeout", "0.2"},
     false,
     0,
     {},
     {"listening on UDP and TCP port "},
     "?"},
    {"-q", {"listen", "-q", "-p", "0", "--timeout", "0.2"}, false, 0, {}, {}, ""},
    {"--quiet", {"listen", "--quiet", "--port", "0", "--timeout", "0.2"}, false, 0, {}, {}, ""},
    {"link-local without a scope",
     {"send-tcp", "--to", "fe80::1", "--port", "9", "x"},
     false,
     1,
     {},
     {"a link-local address needs its interface, such as fe80::1%eth0 (10022)"},
     "?"},
    {"standard output first",
     {"send-tcp", "--to", "127.0.0.1", "--port", "{refused}", "x"},
     true,
     1,
     {"Error: Socket-Fehler # 10061Verbindung abgelehnt.\n\nKalvorant-nettest: send-tcp to "
      "127.0.0.1:{refused}: connection refused (10061)\n"},
     {},
     "?"},
    {"--no-broadcast says what it does", {"--help"}, false, 0, {"broadcasts still arrive"}, {}, ""},
};
class MessageRows : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageRows, OptionsStatusLinesAndReasons) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "messages");
    Socket closed = Bound(SOCK_STREAM, Loopback(0));  // bound, never listening
    const std::string refused = std::to_string(LocalPort(closed));
    const auto filled = [&refused](std::string text) {
        if (const std::size_t at = text.find("{refused}"); at != std::string::npos)
            text.replace(at, 9, refused);
        return text;
    };
    const MessageCase& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(filled(arg));
    const Result r = c.merged ? RunMerged(args) : RunProgram(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& part : c.inOut) EXPECT_TRUE(Has(r.out, filled(part))) << r.out;
    for (const std::string& part : c.inErr) EXPECT_TRUE(Has(r.err, part)) << r.err;
    if (c.errIs != "?") {
        EXPECT_EQ(r.err, c.errIs);
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, MessageRows, ::testing::ValuesIn(kMessageCases),
                         probe::ByName());

// listen --port 0: one port for UDP and TCP, IPv4 and IPv6, in the status
// line and the JSON record; and "1 message" when one came.
TEST(Messages, ListenPortZeroIsOnePortAndOneMessageIsSingular) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "listen port 0");
    Child child({"listen", "--port", "0", "--format", "json", "--count", "2", "--timeout", "1"});
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    EXPECT_TRUE(ports->udp == ports->tcp && ports->udp == ports->udp6 && ports->udp == ports->tcp6)
        << child.Err();
    ASSERT_TRUE(SendDatagram(ports->udp, "one"));
    EXPECT_EQ(child.Wait(), 3);
    EXPECT_TRUE(Has(child.Err(), "listen: 1 message received, fewer than asked for"))
        << child.Err();
    const std::vector<std::string> lines = SplitLines(child.Out());
    ASSERT_FALSE(lines.empty());
    const QJsonArray listed = QJsonDocument::fromJson(QByteArray::fromStdString(lines[0]))
                                  .object()
                                  .value("ports")
                                  .toArray();
    ASSERT_FALSE(listed.isEmpty()) << lines[0];
    for (const QJsonValue& port : listed)
        EXPECT_EQ(port.toObject().value("port").toInt(), ports->udp) << lines[0];
}

}  // namespace
}  // namespace cli_test
