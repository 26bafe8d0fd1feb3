// Every note of the log is a JSON record with its values as fields, peers as JSON gives them.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <string>
#include <vector>

#include "cli/JsonNotices.h"
#include "cli/JsonRecords.h"
#include "engine/Event.h"
#include "tests/net/RowName.h"

namespace {

using engine::NoteKind;

// One row of the table: a note as the engine would hand it over, and the record it has to become.
struct NoteCase {
    const char* name;
    NoteKind kind;
    // Numbers come as text too, and the order is the kind's own: RepliesHeld takes count, peer,
    // rate, while SameReplies takes rule, peer, count.
    std::vector<std::u16string> args;
    // The record's fields but time and message, as compact JSON.
    const char* fields;
};

// The fields stand in alphabetical order because QJsonObject sorts its keys and the test compares
// text. Numbers are unquoted, so a count written as a JSON string fails its row. A field can also
// come without an argument: EmptyDatagram has only peer and port, yet its record says "count":1.
const NoteCase kNoteCases[] = {
    {"reply rate",
     NoteKind::RepliesHeld,
     {u"200", u"127.0.0.1", u"100"},
     R"({"count":200,"kind":"reply-rate","peer":"127.0.0.1","rate":100,"type":"notice"})"},
    {"reply rate to an IPv6 peer in the log's long form",
     NoteKind::RepliesHeld,
     {u"3", u"FE80:0:0:0:0:0:0:1", u"5"},
     R"({"count":3,"kind":"reply-rate","peer":"fe80::1","rate":5,"type":"notice"})"},
    {"empty datagram",
     NoteKind::EmptyDatagram,
     {u"127.0.0.3", u"5000"},
     R"({"count":1,"kind":"empty-datagram","local_port":5000,"peer":"127.0.0.3","type":"notice"})"},
    {"empty datagrams counted",
     NoteKind::EmptyDatagrams,
     {u"499", u"127.0.0.3", u"5000"},
     R"({"count":499,"kind":"empty-datagram","local_port":5000,"peer":"127.0.0.3","type":"notice"})"},
    {"closed by a peer with its port",
     NoteKind::ClosedByPeer,
     {u"192.0.2.7:4001"},
     R"({"kind":"closed-by-peer","peer":"192.0.2.7","peer_port":4001,"type":"notice"})"},
    {"closed incoming IPv6 with its port",
     NoteKind::ClosedIncoming,
     {u"[::1]:4001"},
     R"({"kind":"closed-incoming","peer":"::1","peer_port":4001,"type":"notice"})"},
    {"peers full",
     NoteKind::PeersFull,
     {u"10000"},
     R"({"count":10000,"kind":"peers-full","type":"notice"})"},
    {"send dropped",
     NoteKind::SendDropped,
     {u"disconnected", u"UDP to 192.0.2.7: x"},
     R"({"kind":"send-dropped","reason":"disconnected","text":"UDP to 192.0.2.7: x","type":"notice"})"},
    {"udp reply too large",
     NoteKind::UdpReplyTooLarge,
     {u"2", u"3", u"2000", u"1472"},
     R"({"count":2,"kind":"udp-reply-too-large","length":2000,"limit":1472,"rule":3,"type":"notice"})"},
    {"same replies",
     NoteKind::SameReplies,
     {u"1", u"127.0.0.1:5000", u"100"},
     R"({"count":100,"kind":"same-replies","peer":"127.0.0.1","peer_port":5000,"rule":1,"type":"notice"})"},
    {"source cannot ask",
     NoteKind::SourceCannotAsk,
     {u"4", u"0.0.0.0"},
     R"({"count":4,"kind":"source-cannot-ask","peer":"0.0.0.0","type":"notice"})"},
    {"writer failing",
     NoteKind::WriterFailing,
     {u"/tmp/x.log", u"No space left on device"},
     R"({"kind":"writer-failing","reason":"No space left on device","to":"/tmp/x.log","type":"notice"})"},
    // The counts of losses keep their record types.
    {"not taken keeps its type",
     NoteKind::ConnectionsNotTaken,
     {u"7", u"0:0:0:0:0:0:0:1", u"out of file descriptors or threads"},
     R"({"count":7,"peer":"::1","reason":"out of file descriptors or threads","type":"not-taken"})"},
    {"unread keeps its type",
     NoteKind::UnreadAtStop,
     {u"12", u"5000"},
     R"({"count":12,"local_port":5000,"type":"unread"})"},
};

class NoteRecords : public ::testing::TestWithParam<NoteCase> {};

// Each row goes through AppendJsonRecord and is parsed back with Qt. Time and message only have to
// be non-empty strings; the remaining fields must equal the row's exactly, so an extra field fails
// as a missing one does.
TEST_P(NoteRecords, HaveTheirValuesAsFieldsAndTheirLineAsMessage) {
    const NoteCase& c = GetParam();
    engine::Event event;
    event.body = engine::Note{c.kind, c.args};
    std::string out;
    ASSERT_TRUE(cli::AppendJsonRecord(out, event));
    // Ends the test here, as back() on an empty string is undefined.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    // Malformed JSON parses to an empty object, which then fails the checks for time and message.
    QJsonObject record = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
    EXPECT_FALSE(record.value("time").toString().isEmpty()) << out;
    EXPECT_FALSE(record.value("message").toString().isEmpty()) << out;
    // The time differs from run to run, so it has to go before the comparison.
    record.remove("time");
    record.remove("message");
    EXPECT_EQ(QJsonDocument(record).toJson(QJsonDocument::Compact).toStdString(), c.fields);
}

// The rows' names hold spaces, which GoogleTest does not accept in a test name, hence the way
// through RowName.
INSTANTIATE_TEST_SUITE_P(Json, NoteRecords, ::testing::ValuesIn(kNoteCases),
                         [](const auto& info) { return probe::RowName(info.param.name); });

// No note is left without a record: each kind gives one with a type.
TEST(Json, EveryNoteKindHasARecord) {
    // Counts through the enum's values from 0, so EmptyDatagrams has to be its last kind: one
    // declared after it would not be reached.
    for (int kind = 0; kind <= static_cast<int>(NoteKind::EmptyDatagrams); ++kind) {
        engine::Event event;
        // Four arguments are as many as the longest row above needs, that of UdpReplyTooLarge.
        // Here plain digits also stand where a kind expects an address.
        event.body = engine::Note{static_cast<NoteKind>(kind), {u"1", u"2", u"3", u"4"}};
        std::string out;
        ASSERT_TRUE(cli::AppendJsonRecord(out, event)) << kind;
        const QJsonObject record = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
        EXPECT_FALSE(record.value("type").toString().isEmpty()) << out;
        // Records of losses, such as "not-taken" and "unread", are told apart by type alone and
        // carry no kind.
        if (record.value("type").toString() == "notice") {
            EXPECT_FALSE(record.value("kind").toString().isEmpty()) << out;
        }
    }
}

// Text that is no address, or no address with a port, stays as it is.
TEST(Json, PeerTextThatIsNoAddressStaysAsItIs) {
    EXPECT_EQ(cli::JsonHost("device.example"), "device.example");
    // Colons alone make no IPv6 address: three groups without "::" are too few.
    EXPECT_EQ(cli::JsonHost("1:2:3"), "1:2:3");
    QJsonObject object;
    // What follows the colon is no number, so the text is not split there and goes whole into
    // peer.
    cli::InsertPeerAndPort(object, "device.example:x");
    EXPECT_EQ(object.value("peer").toString(), "device.example:x");
    EXPECT_FALSE(object.contains("peer_port"));
}

}  // namespace
