// Every time option in its own unit and in the units it also takes: the same
// length of time reaches the command, and a bare number keeps its old meaning.
#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "tests/cli/Child.h"
#include "tests/net/RowName.h"

namespace cli_test {
namespace {

// Checks that time options given on the command line arrive in the parsed command as the right
// length of time. Each row of a table holds an argument list, the field to look at and the
// expected milliseconds; the parameterized test parses the arguments and reads that field through
// one helper, which brings the differing units and optional fields to a common number. A last test
// starts the real program, since parsing alone does not show that the run obeys the value.
enum class Field { Wait, Timeout, Interval, ConnectTimeout, ReplyDelay };

// The option's value as the command holds it, in milliseconds.
double Milliseconds(const cli::Command& command, Field field) {
    // An optional that was never set gives -1, which no row expects, so an option the parser
    // dropped fails the comparison instead of passing as zero.
    switch (field) {
        case Field::Wait:
            return command.waitMs.value_or(-1);
        case Field::Timeout:
            // This field alone is held in seconds, so it is scaled here: "250ms" must be stored as
            // 0.25 to come out as 250.
            return command.timeoutS ? *command.timeoutS * 1000 : -1;
        case Field::Interval:
            return command.intervalMs;
        case Field::ConnectTimeout:
            return command.connectTimeoutMs;
        case Field::ReplyDelay:
            return command.replyDelayMs.value_or(-1);
    }
    // Reached only if the value is none of the enumerators; every case above returns.
    return -1;
}

struct TimeCase {
    const char* name;
    std::vector<const char*> args;
    Field field;
    // A double holds the largest expected value, 9999999999, exactly, though it does not fit in 32
    // bits.
    double ms;
};

const TimeCase kTimes[] = {
    {"wait bare", {"send-udp", "--to", "h", "--wait", "1500", "t"}, Field::Wait, 1500},
    {"wait in seconds", {"send-udp", "--to", "h", "--wait=1.5s", "t"}, Field::Wait, 1500},
    {"wait in minutes", {"telegram", "--to", "h", "--wait", "2min"}, Field::Wait, 120000},
    {"wait in hours", {"send-tcp", "--to", "h", "--wait", "0.5h", "t"}, Field::Wait, 1800000},
    {"wait of connect", {"connect", "--to", "h", "--wait", "2s"}, Field::Wait, 2000},
    {"wait at its most", {"connect", "--to", "h", "--wait", "2147483647"}, Field::Wait, 2147483647},
    {"timeout bare in seconds", {"listen", "--timeout", "2"}, Field::Timeout, 2000},
    {"timeout bare fraction", {"listen", "--timeout", "0.5"}, Field::Timeout, 500},
    {"timeout in milliseconds", {"listen", "--timeout", "250ms"}, Field::Timeout, 250},
    {"timeout in minutes", {"listen", "--timeout", "1.5min"}, Field::Timeout, 90000},
    {"timeout at its most", {"listen", "--timeout", "9999999.999"}, Field::Timeout, 9999999999.0},
    {"interval bare",
     {"send-udp", "--to", "h", "--repeat", "2", "--interval", "20", "t"},
     Field::Interval,
     20},
    {"interval in milliseconds",
     {"send-udp", "--to", "h", "--repeat", "2", "--interval", "20ms", "t"},
     Field::Interval,
     20},
    {"interval in seconds",
     {"telegram", "--to", "h", "--repeat", "2", "--interval", "1s"},
     Field::Interval,
     1000},
    {"connect timeout bare",
     {"send-tcp", "--to", "h", "--connect-timeout", "3000", "t"},
     Field::ConnectTimeout,
     3000},
    {"connect timeout in seconds",
     {"connect", "--to", "h", "--connect-timeout", "3s"},
     Field::ConnectTimeout,
     3000},
    {"reply delay bare",
     {"listen", "--reply", "a", "b", "--reply-delay", "250"},
     Field::ReplyDelay,
     250},
    {"reply delay in seconds",
     {"listen", "--reply", "a", "b", "--reply-delay", "0.25s"},
     Field::ReplyDelay,
     250},
    {"reply delay at its most",
     {"listen", "--reply", "a", "b", "--reply-delay", "1h"},
     Field::ReplyDelay,
     3600000},
};

class TimeOptions : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeOptions, ReachTheCommandInMilliseconds) {
    std::vector<QString> args;
    for (const char* arg : GetParam().args) args.push_back(QString::fromUtf8(arg));
    // EXPECT_EQ compares doubles exactly, with no tolerance, so a new row needs a value whose
    // conversion leaves no rounding error.
    EXPECT_EQ(Milliseconds(cli::ParseArguments(args), GetParam().field), GetParam().ms);
}

INSTANTIATE_TEST_SUITE_P(Cli, TimeOptions, ::testing::ValuesIn(kTimes), probe::ByName());

// The unit reaches the run too: were it lost, "200ms" would keep listen
// running for 200 seconds, and the child would be killed (-1).
TEST(TimeOptionsInARun, ListenEndsAfterATimeWithItsUnit) {
    // Port 0 lets the system pick free ports, so the run cannot collide with one already in use.
    const Result r = RunProgram({"listen", "--port", "0", "--quiet", "--timeout", "200ms"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace cli_test
