// The sequence file: what good files hold, and each bad line refused with its number.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "engine/Sequence.h"
#include "engine/Utf16.h"
#include "tests/net/RowName.h"

namespace {

using engine::ParseSequence;
using engine::Sequence;
using engine::SequenceError;
using engine::SequenceSend;

// One file mixes the forms a line may take: a comment, a blank line, a CR LF ending, indented
// lines. Settings placed before the first step and inside steps show which values carry over to
// later steps and which stay with their own.
TEST(SequenceFile, SettingsHoldFromTheirLineOnAndStepsKeepTheirOwnLines) {
    const Sequence sequence =
        ParseSequence(QStringLiteral("# a device check\n"
                                     "\n"
                                     "target 10.0.0.5 5000\r\n"
                                     "check none\n"
                                     "step hello\n"
                                     "  send udp PING\n"
                                     "  expect ^PONG (?<id>\\d+)\n"
                                     "  within 250\n"
                                     "step order\n"
                                     "  target 10.0.0.6\n"
                                     "  send tcp bytes ID={id}\\r\n"
                                     "  delay 20\n"
                                     "  repeat 3\n"
                                     "step telegram\n"
                                     "  check crc16\n"
                                     "  send telegram works=1 quantity=500 ready\n"));
    ASSERT_EQ(sequence.steps.size(), 3u);
    const auto& hello = sequence.steps[0];
    EXPECT_EQ(hello.name, QStringLiteral("hello"));
    EXPECT_EQ(hello.line, 5);
    EXPECT_EQ(hello.host, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(hello.port, QStringLiteral("5000"));
    EXPECT_EQ(hello.check, compose::CheckChoice::None);
    ASSERT_TRUE(hello.send);
    EXPECT_EQ(hello.send->kind, SequenceSend::Kind::Udp);
    // The expression is kept as written, named group included; the group's name is what a later
    // step's {id} refers to.
    EXPECT_EQ(hello.expect, u"^PONG (?<id>\\d+)");
    EXPECT_EQ(hello.withinMs, 250);

    // A setting inside a step holds for it and keeps the port set before.
    const auto& order = sequence.steps[1];
    EXPECT_EQ(order.host, QStringLiteral("10.0.0.6"));
    EXPECT_EQ(order.port, QStringLiteral("5000"));
    ASSERT_TRUE(order.send);
    EXPECT_TRUE(order.send->bytes);
    // ID={id}\r becomes three pieces: the literal "ID=", the capture id and the literal after it.
    ASSERT_EQ(order.send->text.size(), 3u);
    EXPECT_EQ(order.send->text[0].literal, u"ID=");
    EXPECT_EQ(order.send->text[1].capture, u"id");
    // The escape is still a backslash and an r here. Parsing leaves it in the literal as two
    // characters, so whoever uses a piece of a bytes send has to decode it.
    EXPECT_EQ(order.send->text[2].literal, u"\\r");
    EXPECT_EQ(order.delayMs, 20);
    EXPECT_EQ(order.repeat, 3);
    // The 250 ms of the first step do not carry over: within belongs to its step, unlike target
    // and check, and a step without one gets 1000.
    EXPECT_EQ(order.withinMs, 1000);
    EXPECT_TRUE(order.expect.empty());

    const auto& telegram = sequence.steps[2];
    EXPECT_EQ(telegram.host, QStringLiteral("10.0.0.6"));
    EXPECT_EQ(telegram.check, compose::CheckChoice::Crc16);
    EXPECT_EQ(telegram.send->kind, SequenceSend::Kind::Telegram);
    // Fields named on the send line replace their defaults one by one, and the others, such as the
    // order number, keep theirs. The bare word "ready" is what leaves request false.
    EXPECT_EQ(telegram.send->telegram.worksNumber, u"1");
    EXPECT_EQ(telegram.send->telegram.quantity, u"500");
    EXPECT_EQ(telegram.send->telegram.orderNumber, u"20030401");  // the window's default
    EXPECT_FALSE(telegram.send->telegram.request);
    // With no local-port line, the listen port comes out as the port the steps aim at.
    EXPECT_EQ(sequence.ListenPort(), QStringLiteral("5000"));
}

TEST(SequenceFile, DefaultsAreTheWindowsTargetAndCrc16) {
    // No target, check or stop-on-fail line, so each value checked below is a default. The send
    // line also shows that the indentation used elsewhere is not required.
    const Sequence sequence = ParseSequence(QStringLiteral("step one\nsend udp x\n"));
    ASSERT_EQ(sequence.steps.size(), 1u);
    EXPECT_EQ(sequence.steps[0].host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(sequence.steps[0].port, QStringLiteral("64937"));
    EXPECT_EQ(sequence.steps[0].check, compose::CheckChoice::Crc16);
    EXPECT_FALSE(sequence.steps[0].stopOnFail);
    EXPECT_EQ(sequence.ListenPort(), QStringLiteral("64937"));
    // Port 0 is accepted for the local port, while a target line refuses it (see the row "port
    // zero" below).
    EXPECT_EQ(ParseSequence(QStringLiteral("local-port 0\nstep a\n")).ListenPort(),
              QStringLiteral("0"));
}

// What check, check-as and verify set, as each of two steps ends up with it.
struct CheckCase {
    const char* name;
    const char* file;  // two steps, a and b
    // Index 0 is step a and index 1 step b. With "step a", "step b", " verify crc16" the values
    // are None and Crc16: a line inside b must not reach back to a.
    compose::CheckChoice check[2];
    compose::CheckForm form[2];
    compose::CheckChoice verify[2];
};

class SequenceChecks : public ::testing::TestWithParam<CheckCase> {};

// Each row's file is parsed once and all three settings are compared for both steps, so a row also
// proves that a line for one setting leaves the other two alone.
TEST_P(SequenceChecks, HoldFromTheirLineOn) {
    const CheckCase& c = GetParam();
    const Sequence sequence = ParseSequence(QString::fromUtf8(c.file));
    ASSERT_EQ(sequence.steps.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        // Adds the step's index to a failure message; without it the three checks would not tell
        // which step was wrong.
        SCOPED_TRACE(i);
        EXPECT_EQ(sequence.steps[i].check, c.check[i]);
        EXPECT_EQ(sequence.steps[i].checkForm, c.form[i]);
        EXPECT_EQ(sequence.steps[i].verify, c.verify[i]);
    }
}

using compose::CheckChoice;
using compose::CheckForm;
// clang-format off
const CheckCase kCheckCases[] = {
    {"defaults", "step a\nstep b\n",
     {CheckChoice::Crc16, CheckChoice::Crc16}, {CheckForm::Hex, CheckForm::Hex},
     {CheckChoice::None, CheckChoice::None}},
    {"before the first step for all", "check crc-16/modbus\ncheck-as le\nverify crc-16/modbus\nstep a\nstep b\n",
     {CheckChoice::Modbus, CheckChoice::Modbus}, {CheckForm::Le, CheckForm::Le},
     {CheckChoice::Modbus, CheckChoice::Modbus}},
    {"in a step for it and the later ones", "step a\nstep b\n verify crc16\n check-as BE\n",
     {CheckChoice::Crc16, CheckChoice::Crc16}, {CheckForm::Hex, CheckForm::Be},
     {CheckChoice::None, CheckChoice::Crc16}},
    {"verify none ends verifying", "verify crc32\nstep a\nstep b\n verify none\n",
     {CheckChoice::Crc16, CheckChoice::Crc16}, {CheckForm::Hex, CheckForm::Hex},
     {CheckChoice::Crc32, CheckChoice::None}},
    {"by the catalogue's alias in any case", "verify CRC-16/CCITT-FALSE\nstep a\nstep b\n check none\n",
     {CheckChoice::Crc16, CheckChoice::None}, {CheckForm::Hex, CheckForm::Hex},
     {CheckChoice::Ibm3740, CheckChoice::Ibm3740}},
    {"a target after verify keeps it", "step a\n verify xor8\n target 10.0.0.1\nstep b\n",
     {CheckChoice::Crc16, CheckChoice::Crc16}, {CheckForm::Hex, CheckForm::Hex},
     {CheckChoice::Xor8, CheckChoice::Xor8}},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(SequenceFile, SequenceChecks, ::testing::ValuesIn(kCheckCases),
                         probe::ByName());

struct TextCase {
    const char* name;
    const char* text;
    // Each expected piece fills one half and leaves the other empty: {u"A", u""} is text, {u"",
    // u"id"} a capture.
    std::vector<std::pair<std::u16string, std::u16string>> pieces;  // literal, capture
};

class SequenceText : public ::testing::TestWithParam<TextCase> {};

// Only {name} with a name captured before is a capture; other braces are text.
TEST_P(SequenceText, SplitsIntoLiteralsAndCaptures) {
    const TextCase& c = GetParam();
    // The prefix gives step a the captures id and n_2, without which {id} in step b would be
    // refused. The row's text goes last and has no line end after it, so the parser must also take
    // a final line that just stops.
    const Sequence sequence =
        ParseSequence(QStringLiteral("step a\nexpect (?<id>.)(?<n_2>.)\nstep b\nsend udp ") +
                      QString::fromUtf8(c.text));
    std::vector<std::pair<std::u16string, std::u16string>> pieces;
    // Step b is the second step, hence index 1. The pieces are copied into pairs so that the whole
    // list can be compared at once, order and count included.
    for (const engine::TextPiece& piece : sequence.steps[1].send->text)
        pieces.emplace_back(piece.literal, piece.capture);
    EXPECT_EQ(pieces, c.pieces);
}

// Neighbouring text must come out as one piece: "{{id}" gives the single literal "{id}", not a
// brace and a rest. A brace that opens no valid name, as in JSON or "{ id }", stays as typed and
// is no error.
const TextCase kTextCases[] = {
    {"plain", "PING 1", {{u"PING 1", u""}}},
    {"a capture between text", "A{id}B", {{u"A", u""}, {u"", u"id"}, {u"B", u""}}},
    {"two captures side by side", "{id}{n_2}", {{u"", u"id"}, {u"", u"n_2"}}},
    {"a doubled brace is one brace", "{{id}", {{u"{id}", u""}}},
    {"json stays text", "{\"a\":1}", {{u"{\"a\":1}", u""}}},
    {"a brace without a name", "{ id }", {{u"{ id }", u""}}},
    {"an unclosed brace", "{id", {{u"{id", u""}}},
};
INSTANTIATE_TEST_SUITE_P(SequenceFile, SequenceText, ::testing::ValuesIn(kTextCases),
                         probe::ByName());

struct BadCase {
    const char* name;
    const char* file;
    int line;
    const char* message;  // found within the error
};

class SequenceRefused : public ::testing::TestWithParam<BadCase> {};

// Passes only when parsing throws a SequenceError with the right line and text.
TEST_P(SequenceRefused, SaysTheLineAndWhy) {
    const BadCase& c = GetParam();
    try {
        ParseSequence(QString::fromUtf8(c.file));
        // Reached only when the parser took the bad file. FAIL records the failure and returns; it
        // throws nothing that the catch below would take for the expected error.
        FAIL() << "accepted";
    } catch (const SequenceError& error) {
        EXPECT_EQ(error.Line(), c.line) << error.Message().toStdString();
        // Looks for a part of the message, so a row needs to hold only the words that tell its
        // error from others.
        EXPECT_TRUE(error.Message().contains(QString::fromUtf8(c.message)))
            << error.Message().toStdString();
    }
}

// clang-format off
const BadCase kBadCases[] = {
    {"unknown line", "step a\nsned udp x\n", 2, "unknown line \"sned\""},
    {"regex that does not compile", "step a\nexpect ^(PONG\n", 2, "not a valid regular expression"},
    {"capture no step makes", "step a\nsend udp {id}\n", 2, "{id} is captured by no earlier step"},
    {"capture of the same step", "step a\nexpect (?<id>.)\nsend udp {id}\n", 3, "{id}"},
    {"capture of a later step", "step a\nsend udp {id}\nstep b\nexpect (?<id>.)\n", 2, "{id}"},
    {"within that is no number", "step a\nexpect x\nwithin 1s\n", 3, "within takes a whole number"},
    {"within of zero", "step a\nexpect x\nwithin 0\n", 3, "from 1 to"},
    {"negative delay", "step a\ndelay -5\n", 2, "delay takes a whole number"},
    {"repeat of zero", "step a\nrepeat 0\n", 2, "repeat takes a whole number"},
    {"repeat past the bound", "step a\nrepeat 100001\n", 2, "from 1 to 100000"},
    {"port past 65535", "target h 65536\nstep a\n", 1, "the target's port takes"},
    {"port zero", "target h 0\n", 1, "from 1 to 65535"},
    {"target without a host", "target\n", 1, "target takes HOST [PORT]"},
    {"target with three words", "target a 1 2\n", 1, "target takes HOST [PORT]"},
    {"unknown check", "check crc99\n", 1, "check takes none, crc16"},
    {"unknown verify", "verify crc99\nstep a\n", 1, "verify takes none, crc16"},
    {"verify without a kind", "step a\nverify\n", 2, "verify takes none, crc16"},
    {"unknown check form", "step a\ncheck-as middle\n", 2, "check-as takes hex, le or be, not \"middle\""},
    {"check form of two words", "check-as le be\nstep a\n", 1, "check-as takes hex, le or be"},
    {"step line before any step", "send udp x\n", 1, "send belongs to a step"},
    {"two sends in a step", "step a\nsend udp x\nsend udp y\n", 3, "a send line already (line 2)"},
    {"step without a name", "step\n", 1, "step needs a name"},
    {"two steps of one name", "step a\nstep b\nstep a\n", 3, "named \"a\" already (line 1)"},
    {"send of an unknown kind", "step a\nsend sctp x\n", 2, "send takes udp, tcp or telegram"},
    {"send without text", "step a\nsend udp\n", 2, "send udp needs a TEXT"},
    {"bytes without text", "step a\nsend tcp bytes\n", 2, "send tcp bytes needs a TEXT"},
    {"bad escape", "step a\nsend udp bytes A\\q\n", 2, "\"\\q\" is not an escape"},
    {"short hex escape", "step a\nsend udp bytes \\x4\n", 2, "\\x needs two hex digits"},
    {"unknown telegram field", "step a\nsend telegram colour=red\n", 2, "no telegram field"},
    {"telegram letters in digits", "step a\nsend telegram works=12a\n", 2, "works takes digits only"},
    {"telegram field too long", "step a\nsend telegram operator=1234\n", 2, "at most 3 characters"},
    {"telegram field twice", "step a\nsend telegram works=1 works=2\n", 2, "given twice"},
    {"local-port after a step", "step a\nlocal-port 5\n", 2, "before the first step"},
    {"local-port twice", "local-port 5\nlocal-port 6\n", 2, "local-port given twice"},
    {"stop-on-fail with a value", "stop-on-fail yes\n", 1, "takes no value"},
    {"within without expect", "step a\nwithin 5\nsend udp x\nstep b\n", 2, "within needs an expect"},
    {"expect without a regex", "step a\nexpect\n", 2, "expect needs a REGEX"},
    {"named group past nine", "step a\nexpect (.)(.)(.)(.)(.)(.)(.)(.)(.)(?<late>.)\n", 2, "group 10"},
    {"no step at all", "# nothing\ntarget h\n", 1, "no step"},
    {"empty file", "", 1, "no step"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(SequenceFile, SequenceRefused, ::testing::ValuesIn(kBadCases),
                         probe::ByName());

// Each test gets a fresh temporary folder, which is removed with its content when the fixture is
// destroyed.
class SequenceFileOnDisk : public ::testing::Test {
  protected:
    // Returns the path of the file it wrote. The QFile is closed, and so flushed, when the
    // function returns, before a caller can read the file. The name is fixed, so a second call in
    // one test would replace the first file.
    QString Write(const QByteArray& content) {
        const QString path = dir_.filePath(QStringLiteral("plan.seq"));
        QFile file(path);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning QString cannot do.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    QTemporaryDir dir_;
};

TEST_F(SequenceFileOnDisk, ErrorsNameTheFileAndLine) {
    const QString path = Write("step a\nbogus\n");
    try {
        engine::ReadSequenceFile(path);
        FAIL() << "accepted";
    } catch (const SequenceError& error) {
        // The message begins with path, colon, line: "bogus" is on the second line, hence ":2:".
        EXPECT_TRUE(error.Message().startsWith(path + QStringLiteral(":2: unknown line")))
            << error.Message().toStdString();
    }
}

TEST_F(SequenceFileOnDisk, RefusesWhatIsNoUtf8OrNoFile) {
    // The bytes FF and FE occur nowhere in valid UTF-8, so the file must be refused as a whole
    // instead of being read with replacement characters.
    EXPECT_THROW(engine::ReadSequenceFile(Write("step a\nsend udp \xff\xfe\n")), SequenceError);
    // A file that cannot be opened gives the same exception type as a bad line, so a caller has
    // one type to catch.
    EXPECT_THROW(engine::ReadSequenceFile(dir_.filePath(QStringLiteral("missing.seq"))),
                 SequenceError);
    EXPECT_THROW(engine::ReadSequenceFile(dir_.path()), SequenceError);  // a folder
}

TEST_F(SequenceFileOnDisk, TakesAByteOrderMark) {
    // EF BB BF is the UTF-8 byte order mark. Left in place it would become part of the first word,
    // and "step" would not be recognized. The hex escape ends before the s, which is no hex digit.
    const Sequence sequence = engine::ReadSequenceFile(Write("\xef\xbb\xbfstep a\n"));
    ASSERT_EQ(sequence.steps.size(), 1u);
    EXPECT_EQ(sequence.steps[0].name, QStringLiteral("a"));
}

}  // namespace
