// Each kind of failure classified once: its kind, number, window text and command-line reason.
#include "engine/FailureText.h"

#include <gtest/gtest.h>

#include <QString>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>

#include "net/Error.h"
#include "net/Wait.h"

namespace {

using Kind = engine::FailureInfo::Kind;

// One row of the table: raise throws, and the remaining fields say what must be made of it. A
// std::function lets a row throw anything, even a plain int.
struct FailureCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::function<void()> raise;
    Kind kind;
    int code;
    QString message;
    QString reason;
};

class ClassifiedFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ClassifiedFailure, SaysWhatHappened) {
    const FailureCase& c = GetParam();
    // Declared outside the try so that the checks after the handler can still read it.
    engine::FailureInfo info;
    try {
        c.raise();
        // Reached only if raise returns. FAIL leaves the test here, so an info that was never
        // filled in is not compared.
        FAIL() << "nothing thrown";
    } catch (...) {
        // The call takes no argument and works on the exception being handled, so it has to stay
        // inside the catch block.
        info = engine::ClassifyCurrentFailure();
        EXPECT_EQ(engine::CurrentFailureMessage(), c.message);
    }
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.code, c.code);
    EXPECT_EQ(info.message, c.message);
    EXPECT_EQ(info.reason, c.reason);
}

// Socket rows keep the Windows number even when the failure starts as an errno: EPIPE comes out as
// 10054. The two texts fall back separately: 10022 has a German window text but only "socket error
// 10022" as its reason, while 9999 is unknown to both. Cancelled has a number, 10004, yet is a
// kind of its own. The word after \xBC is split into two literals because its "c" would otherwise
// be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ClassifiedFailure,
    ::testing::Values(
        FailureCase{"Refused", [] { throw net::SocketError(net::kWsaConnRefused); }, Kind::Socket,
                    10061, "Socket-Fehler # 10061Verbindung abgelehnt.\r\n",
                    "connection refused (10061)"},
        FailureCase{"ResetFromErrno", [] { net::ThrowErrno(EPIPE); }, Kind::Socket, 10054,
                    QString::fromUtf8("Socket-Fehler # 10054Die Verbindung wurde von Peer "
                                      "zur\xC3\xBC"
                                      "ckgesetzt.\r\n"),
                    "connection reset by peer (10054)"},
        FailureCase{"HostNotFound", [] { throw net::SocketError(net::kWsaHostNotFound); },
                    Kind::Socket, 11001, "Socket-Fehler # 11001Host nicht gefunden.\r\n",
                    "host not found (11001)"},
        FailureCase{"NumberWithoutEnglish", [] { throw net::SocketError(10022); }, Kind::Socket,
                    10022,
                    QString::fromUtf8("Socket-Fehler # 10022Ung\xC3\xBCltiges Argument.\r\n"),
                    "socket error 10022"},
        FailureCase{"UnknownNumber", [] { throw net::SocketError(9999); }, Kind::Socket, 9999,
                    "Socket-Fehler # 9999Unbekannter Socket-Fehler.\r\n", "socket error 9999"},
        FailureCase{"Cancelled", [] { throw net::Cancelled(); }, Kind::Cancelled, 10004,
                    "Socket-Fehler # 10004Unterbrochener Funktionsaufruf.\r\n",
                    "interrupted (10004)"},
        FailureCase{"DatagramTooLarge", [] { throw net::DatagramTooLarge(); },
                    Kind::DatagramTooLarge, 0, QString::fromUtf8("Package zu gro\xC3\x9F."),
                    "datagram too large"},
        FailureCase{"NotAllSent", [] { throw net::NotAllBytesSent(); }, Kind::NotAllSent, 0,
                    "Es wurden nicht alle Bytes gesendet.", "not all bytes were sent"},
        // The window keeps a failure's text as it is; the reason loses the blanks around it.
        FailureCase{"OtherFailure", [] { throw net::Failure(u" not bound \r\n"); }, Kind::Other, 0,
                    " not bound \r\n", "not bound"},
        FailureCase{"BlankFailure", [] { throw net::Failure(u" "); }, Kind::Other, 0, " ",
                    "failed"},
        FailureCase{"StandardException", [] { throw std::runtime_error("disk full"); }, Kind::Other,
                    0, "disk full", "disk full"},
        FailureCase{"AnythingElse", [] { throw 42; }, Kind::Other, 0, "Unbekannter Fehler",
                    "unknown failure"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
