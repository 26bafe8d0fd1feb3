// Reply rules and check values: a rule that takes only requests with a right
// value, and a rule's own check value on its reply.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "compose/CheckSuffix.h"
#include "engine/Log.h"
#include "engine/ReplyRule.h"
#include "engine/Responder.h"
#include "engine/Utf16.h"
#include "net/ReplyChannel.h"
#include "net/Socket.h"
#include "tests/engine/Recorder.h"
#include "tests/net/RowName.h"

namespace {

using compose::CheckChoice;
using compose::CheckForm;

// The bytes with their check value in the form.
std::string With(const std::string& body, CheckChoice choice, CheckForm form = CheckForm::Hex) {
    // The value is computed over the body and put behind it, as a sender does. The lookup's result
    // is dereferenced, so choice has to name an algorithm.
    return body + compose::CheckSuffix(*compose::FindCheckAlgorithm(choice), form, body);
}

// A corrupt rule's reply: the last hex digit's lowest bit turned.
std::string Corrupted(std::string reply) {
    // The reply has to end in an upper-case hex digit. B is 11, which becomes 10 with its lowest
    // bit turned, so the digit is now A; length and other digits stay.
    const int value = std::stoi(reply.substr(reply.size() - 1), nullptr, 16) ^ 1;
    reply.back() = "0123456789ABCDEF"[value];
    return reply;
}

// The cast matters for bytes above 0x7F: where char is signed they are negative, and tolower is
// undefined for such values.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// One request and what comes of it. Rows without a reply leave rule and loggedCheck at their
// defaults, as the test returns before it looks at them.
struct VerifyCase {
    const char* name;
    const char* rules;  // in the rules file's format
    CheckChoice runCheck;
    bool udp;
    std::string request;  // a TCP line with its line end
    // The reply without a TCP line end; "-" for none.
    std::string reply;
    int rule = 0;  // which rule replied
    CheckChoice loggedCheck = CheckChoice::None;
};

class RuleChecks : public ::testing::TestWithParam<VerifyCase> {};

// Builds a responder for the row, hands it one message and reads the outcome from the recorded
// Replied events. Start is not called: no rule here has a delay, so the reply is made before
// Handle returns.
TEST_P(RuleChecks, RequestGetsTheReplyOfTheRuleItsCheckValueFits) {
    const VerifyCase& c = GetParam();
    test_engine::Recorder sink;
    // The log keeps a reference to its clock.
    const std::function<QDateTime()> now = [] {
        // A fixed time, so the log does not depend on when the test runs.
        return QDateTime(QDate(2026, 12, 14), QTime(10, 2, 3));
    };
    engine::Log log(sink, now);
    engine::Responder responder(log);
    engine::ReplySettings settings;
    settings.rules = engine::ParseRules(QString::fromUtf8(c.rules));
    settings.check = c.runCheck;
    responder.Configure(settings);
    responder.SetEnabled(true);

    // The reply goes to a loopback port nobody reads, or into a socket pair.
    net::Socket tool(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The far end stays open until the test is over although nothing reads from it, so that a TCP
    // reply has a connection to go to.
    net::Socket toolEnd(pair[0]), deviceEnd(pair[1]);
    net::ReceivedMessage message;
    auto& in = reinterpret_cast<sockaddr_in&>(message.from);
    in.sin_family = AF_INET;
    in.sin_port = htons(9);
    ::inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
    message.peer = u"127.0.0.1";
    message.datagram = c.request;
    if (c.udp) {
        message.kind = net::ReceivedMessage::Kind::Udp;
        message.replySocket = tool.get();
    } else {
        message.kind = net::ReceivedMessage::Kind::Tcp;
        std::string line = c.request;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // The datagram keeps its line end while textLength stops before it, so the check value is
        // looked for at the end of the text and not in the CR LF.
        message.textLength = line.size();
        message.replyChannel = std::make_shared<net::ReplyChannel>(toolEnd.get());
    }
    responder.Handle(message);

    const auto replies = sink.Of<engine::Replied>();
    if (c.reply == "-") {
        EXPECT_TRUE(replies.empty());
        return;
    }
    ASSERT_EQ(replies.size(), 1u) << sink.Lines().join(QLatin1Char('\n')).toStdString();
    // On TCP the line end follows the check value and is not covered by it.
    EXPECT_EQ(replies[0].bytes, c.udp ? c.reply : c.reply + "\r\n");
    EXPECT_EQ(replies[0].rule, c.rule);
    EXPECT_EQ(replies[0].check, c.loggedCheck);
}

// A verifying rule cuts the value off the end, checks it against the rest and matches on that
// rest. READ0000 leaves READ for crc16, but 0000 is wrong, so rule 2 says BAD; AB is shorter than
// the eight digits of crc32. For A with a crc16 value, sum8 cuts two digits and fails, then crc16
// cuts four and rule 2 answers. Without verify the value is part of the text, so ^READ$ fails and
// $0 gives it back. The last request holds NUL bytes and needs an explicit length; its CRC 0x0A84
// goes low byte first.
const VerifyCase kVerifyCases[] = {
    {"a right value: the match sees the body, the reply has the run's check",
     "match ^READ$\nverify crc16\nreply OK", CheckChoice::Crc16, true,
     With("READ", CheckChoice::Crc16), With("OK", CheckChoice::Crc16), 1, CheckChoice::Crc16},
    {"a wrong value goes on to the next rule",
     "match ^READ\nverify crc16\nreply OK\nmatch .\nreply BAD", CheckChoice::None, true, "READ0000",
     "BAD", 2},
    {"a request too short for the value matches no verifying rule",
     "match .\nverify crc32\nreply OK", CheckChoice::None, true, "AB", "-"},
    {"hex digits in lower case are right too", "match ^READ$\nverify crc16\nreply OK",
     CheckChoice::None, true, "READ" + Lower(With("READ", CheckChoice::Crc16).substr(4)), "OK", 1},
    {"captures come from the body", "match ^GET (\\w+)$\nverify crc-16/modbus le\nreply V $1",
     CheckChoice::None, true, With("GET x1", CheckChoice::Modbus, CheckForm::Le), "V x1", 1},
    {"a value in the wrong byte order is wrong", "match ^GET\nverify crc-16/modbus be\nreply V",
     CheckChoice::None, true, With("GET x1", CheckChoice::Modbus, CheckForm::Le), "-"},
    {"bytes match the body", "bytes \\x01\\x03\nverify crc-16/modbus le\nreply ok",
     CheckChoice::None, true, With("\x01\x03", CheckChoice::Modbus, CheckForm::Le), "ok", 1},
    {"a TCP line is verified without its line end", "match ^PING$\nverify sum8\nreply PONG",
     CheckChoice::None, false, With("PING", CheckChoice::Sum8) + "\r\n", "PONG", 1},
    {"rules of different widths each cut their own",
     "match ^A$\nverify sum8\nreply one\nmatch ^A$\nverify crc16\nreply two", CheckChoice::None,
     true, With("A", CheckChoice::Crc16), "two", 2},
    {"a rule without verify sees the value", "match ^READ$\nreply no\nmatch ^READ.*\nreply $0",
     CheckChoice::None, true, With("READ", CheckChoice::Crc16), With("READ", CheckChoice::Crc16),
     2},
    {"the rule's own check and form stand before the run's",
     "match .\nreply ACK\ncheck crc-16/modbus\ncheck-as be", CheckChoice::Crc16, true, "Q",
     With("ACK", CheckChoice::Modbus, CheckForm::Be), 1, CheckChoice::Modbus},
    {"check-as alone puts the run's value in the form", "match .\nreply \\x06\ncheck-as le",
     CheckChoice::Crc16, false, "Q\r\n", With("\x06", CheckChoice::Crc16, CheckForm::Le), 1,
     CheckChoice::Crc16},
    {"the rule's check none sends no value", "match .\nreply ACK\ncheck none", CheckChoice::Crc16,
     true, "Q", "ACK", 1, CheckChoice::None},
    {"a rule's check where the run has none", "match .\nreply ACK\ncheck crc32", CheckChoice::None,
     true, "Q", With("ACK", CheckChoice::Crc32), 1, CheckChoice::Crc32},
    {"corrupt takes the rules own check where the run has none",
     "match .\nreply ACK\naction corrupt\ncheck crc16", CheckChoice::None, true, "Q",
     Corrupted(With("ACK", CheckChoice::Crc16)), 1, CheckChoice::Crc16},
    {"a modbus rtu slave answers a right request",
     "bytes \\x01\\x03\\x00\\x00\\x00\\x01\nverify crc-16/modbus le\nreply "
     "\\x01\\x03\\x02\\x00\\x2A\ncheck crc-16/modbus\ncheck-as le",
     CheckChoice::Crc16, true, std::string("\x01\x03\x00\x00\x00\x01\x84\x0A", 8),
     With(std::string("\x01\x03\x02\x00\x2A", 5), CheckChoice::Modbus, CheckForm::Le), 1,
     CheckChoice::Modbus},
};
// Each row runs as a test of its own, so one that fails does not hide the others.
INSTANTIATE_TEST_SUITE_P(ReplyChecks, RuleChecks, ::testing::ValuesIn(kVerifyCases),
                         probe::ByName());

// ---- The rules file's check fields

struct FieldError {
    const char* name;
    const char* text;
    // Counted from 1; it is the line of the field at fault, not of the rule's match.
    int line;
    const char* says;
};

class RuleCheckFieldErrors : public ::testing::TestWithParam<FieldError> {};

// Parsing has to throw. The line and a part of the message are compared, so the rest of the
// wording may change without breaking a row.
TEST_P(RuleCheckFieldErrors, NameTheLineAndTheFault) {
    const FieldError& c = GetParam();
    try {
        engine::ParseRules(QString::fromUtf8(c.text));
        ADD_FAILURE() << "no error";
    } catch (const engine::RuleError& error) {
        EXPECT_EQ(error.Line(), c.line);
        EXPECT_TRUE(error.Message().contains(QString::fromUtf8(c.says)))
            << error.Message().toStdString();
    }
}

const FieldError kFieldErrors[] = {
    {"verify none", "match a\nreply x\nverify none\n", 3, "verify none checks nothing"},
    {"verify an unknown algorithm", "match a\nreply x\nverify crc99\n", 3,
     "verify takes an algorithm (none, crc16"},
    {"verify without a value", "match a\nreply x\nverify\n", 3, "verify takes an algorithm"},
    {"verify a form it does not have", "match a\nreply x\nverify crc16 middle\n", 3,
     "\"crc16 middle\""},
    {"verify with a third word", "match a\nreply x\nverify crc16 le be\n", 3,
     "verify takes an algorithm"},
    {"check an unknown algorithm", "match a\nreply x\ncheck crc99\n", 3, "check takes none, crc16"},
    {"check-as a form it does not have", "match a\nreply x\ncheck-as hexx\n", 3,
     "check-as takes hex, le or be"},
    {"check twice", "match a\nreply x\ncheck crc16\ncheck sum8\n", 4, "check given twice"},
    {"corrupt after check none", "match a\nreply x\ncheck none\naction corrupt\n", 4,
     "corrupt needs a check value"},
    {"check none after corrupt", "match a\nreply x\naction corrupt\ncheck none\n", 4,
     "corrupt needs a check value"},
};
INSTANTIATE_TEST_SUITE_P(ReplyChecks, RuleCheckFieldErrors, ::testing::ValuesIn(kFieldErrors),
                         probe::ByName());

// Names and forms are read without regard to case. The second half goes the other way: rules built
// in code are written out, parsed again and compared.
TEST(ReplyCheckFields, ReadInAnyCaseAndWrittenBackTheSame) {
    const auto rules = engine::ParseRules(
        QStringLiteral("match a\nreply x\nverify CRC-16/MODBUS LE\ncheck CRC32\ncheck-as Be\n"
                       "match b\nreply y\nverify xor8\n"));
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].verify, CheckChoice::Modbus);
    EXPECT_EQ(rules[0].verifyForm, CheckForm::Le);
    EXPECT_EQ(rules[0].check, CheckChoice::Crc32);
    EXPECT_EQ(rules[0].checkForm, CheckForm::Be);
    EXPECT_EQ(rules[1].verify, CheckChoice::Xor8);
    // A verify without a form means hex digits.
    EXPECT_EQ(rules[1].verifyForm, CheckForm::Hex);
    // Unset is not the same as none: an unset check leaves the run's in force, while check none
    // sends no value, as the rows of kVerifyCases show.
    EXPECT_FALSE(rules[1].check);
    EXPECT_FALSE(rules[1].checkForm);

    // Each field on its own, and none: what is unset stays unset.
    std::vector<engine::ReplyRule> written(4);
    // These rules send a reply, so a match and a reply are the least that ParseRules takes back.
    for (engine::ReplyRule& rule : written) {
        rule.match = QStringLiteral("^Q");
        rule.reply = QStringLiteral("A");
    }
    // None is a choice of its own and has to be written as check none; left out, it would come
    // back unset and the comparison would fail.
    written[0].check = CheckChoice::None;
    // A form without a check has a meaning too: it shapes the value that the run adds.
    written[1].checkForm = CheckForm::Le;
    written[2].verify = CheckChoice::Kermit;
    written[2].verifyForm = CheckForm::Be;
    const QString text = engine::WriteRules(written);
    // Compared as whole rules. In written[3] none of the check fields is set, so a default filled
    // in on the way would show there.
    EXPECT_EQ(engine::ParseRules(text), written) << text.toStdString();
}

}  // namespace
