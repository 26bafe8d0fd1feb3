// The error table read every way: its causes, numbers, German and English texts.
#include "net/Error.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Widens digit by digit, which is enough because std::to_string yields ASCII only. A minus sign
// passes too, so -1 becomes u"-1", as the Negative case below needs.
std::u16string Decimal(int value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// One row of the error table, read from both ends: the causes that lead to the number, and the
// texts that the number leads to. Either list of causes may be empty; a row with both empty, such
// as 9999, checks the texts alone.
struct NumberCase {
    const char* name;
    int wsa;
    std::vector<int> errnos;           // each maps to wsa
    std::vector<int> resolverResults;  // each getaddrinfo result maps to wsa
    std::u16string german;             // the description in the window's text
    std::string english;               // the category's message
};

class ErrorNumber : public ::testing::TestWithParam<NumberCase> {};

// Goes from causes to number first, then from number to texts. The expected window text puts the
// description right after the digits with no space, so 10061 gives "Socket-Fehler #
// 10061Verbindung abgelehnt." and a line break.
TEST_P(ErrorNumber, CausesMapToTheNumberAndItsTexts) {
    const NumberCase& c = GetParam();
    // A row can hold several causes, so the failure output names the one that went wrong.
    for (const int err : c.errnos) EXPECT_EQ(net::WsaFromErrno(err), c.wsa) << "errno " << err;
    for (const int result : c.resolverResults)
        EXPECT_EQ(net::WsaFromGai(result), c.wsa) << "getaddrinfo " << result;

    const std::u16string message = u"Socket-Fehler # " + Decimal(c.wsa) + c.german + u"\r\n";
    const net::SocketError error(c.wsa);
    EXPECT_EQ(error.code(), c.wsa);
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(net::SocketFailureMessage(c.wsa), message);
    // The English text is asked for twice, through the error code and from the category itself,
    // because std::error_code::message() hands its value to its category.
    EXPECT_EQ(error.errorCode(), net::MakeSocketErrorCode(c.wsa));
    EXPECT_EQ(error.errorCode().message(), c.english);
    EXPECT_EQ(net::SocketCategory().message(c.wsa), c.english);
    // Rows without an errno cause have nothing to throw, and front() on an empty vector is
    // undefined. One cause is enough here, since the loop above has already checked the mapping of
    // all of them.
    if (!c.errnos.empty()) {
        try {
            net::ThrowErrno(c.errnos.front());
            // Reached only if ThrowErrno returns; without this line a call that threw nothing
            // would pass unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const net::SocketError& thrown) {
            EXPECT_EQ(thrown.message(), message);
        }
    }
}

// The HostNotFound row also lists 0 and -12345, so resolver results without a number of their own
// are expected to end up as 11001. The name of each row becomes part of its test's name, so it has
// to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorNumber,
    ::testing::Values(
        NumberCase{"PermissionDenied",
                   10013,
                   {EACCES, EPERM},
                   {},
                   u"Zugriff verweigert.",
                   "permission denied"},
        NumberCase{"ResetPeerOrBrokenPipe",
                   10054,
                   {ECONNRESET, EPIPE},
                   {},
                   u"Die Verbindung wurde von Peer zurückgesetzt.",
                   "connection reset by peer"},
        NumberCase{
            "TimedOut", 10060, {ETIMEDOUT}, {}, u"Zeitüberschreitung bei Verbindung.", "timed out"},
        NumberCase{"ConnectionRefused",
                   10061,
                   {ECONNREFUSED},
                   {},
                   u"Verbindung abgelehnt.",
                   "connection refused"},
        NumberCase{"HostNotFound",
                   11001,
                   {},
                   {EAI_NONAME, EAI_NODATA, EAI_FAIL, 0, -12345},
                   u"Host nicht gefunden.",
                   "host not found"},
        NumberCase{"ResolverTryAgain",
                   11002,
                   {},
                   {EAI_AGAIN},
                   u"Nicht autorisierender Host nicht gefunden.",
                   "temporary failure in name resolution"},
        NumberCase{
            "MessageTooLong", 10040, {EMSGSIZE}, {}, u"Nachricht zu lang.", "message too long"},
        NumberCase{"OutOfMemory",
                   10055,
                   {ENOBUFS, ENOMEM},
                   {EAI_MEMORY},
                   u"Kein Pufferspeicher verfügbar.",
                   "no buffer space available"},
        // German text but no English reason: the command line says the number only.
        NumberCase{"InvalidArgument",
                   10022,
                   {EINVAL},
                   {EAI_BADFLAGS},
                   u"Ungültiges Argument.",
                   "socket error 10022"},
        NumberCase{"TooManyFiles",
                   10024,
                   {EMFILE, ENFILE},
                   {},
                   u"Zu viele offene Sockets.",
                   "socket error 10024"},
        NumberCase{"Unknown", 9999, {}, {}, u"Unbekannter Socket-Fehler.", "socket error 9999"}),
    [](const auto& info) { return std::string(info.param.name); });

// A shorter row for causes whose exact wording is not compared: only the number is fixed, and the
// description just has to be non-empty.
struct ErrnoCase {
    const char* name;
    int err;
    int wsa;
};

class ErrnoNumber : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoNumber, MapsToANumberWithADescription) {
    const ErrnoCase& c = GetParam();
    EXPECT_EQ(net::WsaFromErrno(c.err), c.wsa);
    EXPECT_FALSE(net::WsaDescription(c.wsa).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ErrnoNumber,
                         ::testing::Values(ErrnoCase{"ENETUNREACH", ENETUNREACH, 10051},
                                           ErrnoCase{"EHOSTUNREACH", EHOSTUNREACH, 10065},
                                           ErrnoCase{"EADDRNOTAVAIL", EADDRNOTAVAIL, 10049},
                                           ErrnoCase{"EADDRINUSE", EADDRINUSE, 10048},
                                           ErrnoCase{"EAFNOSUPPORT", EAFNOSUPPORT, 10047},
                                           ErrnoCase{"ENOTCONN", ENOTCONN, 10057},
                                           ErrnoCase{"ECONNABORTED", ECONNABORTED, 10053},
                                           ErrnoCase{"EINTR", EINTR, 10004},
                                           ErrnoCase{"ENETDOWN", ENETDOWN, 10050},
                                           ErrnoCase{"EWOULDBLOCK", EWOULDBLOCK, 10035}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnknownCase {
    const char* name;
    int err;
};

class UnknownErrno : public ::testing::TestWithParam<UnknownCase> {};

// An errno without a table entry passes through unchanged instead of becoming some general number.
// Even 0 and -1 give a complete message: -1 reads "Socket-Fehler # -1Unbekannter Socket-Fehler."
// and a line break.
TEST_P(UnknownErrno, StillGivesADescribedMessage) {
    const net::SocketError error(net::WsaFromErrno(GetParam().err));
    EXPECT_EQ(error.code(), GetParam().err);  // the raw number, so that it can still be looked up
    EXPECT_EQ(error.message(),
              u"Socket-Fehler # " + Decimal(GetParam().err) + u"Unbekannter Socket-Fehler.\r\n");
}

INSTANTIATE_TEST_SUITE_P(Table, UnknownErrno,
                         ::testing::Values(UnknownCase{"Zero", 0}, UnknownCase{"Negative", -1},
                                           UnknownCase{"EIO", EIO}, UnknownCase{"Large", 123456}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two std::error_code values are equal only if number and category both match, so 10061 in the
// system category differs from 10061 here. Comparing with std::errc is another route: it asks the
// categories whether the code is equivalent to that condition, which lets a Winsock number match a
// POSIX error.
TEST(SocketCategory, CodesCompareByNumberAndCategoryAndMeetTheirErrnoCondition) {
    const std::error_code refused = net::SocketError(10061).errorCode();
    EXPECT_STREQ(refused.category().name(), "winsock");
    // Categories are compared by address, so SocketCategory must hand out the same object on each
    // call for codes made in different places to be equal.
    EXPECT_EQ(&refused.category(), &net::SocketCategory());
    EXPECT_EQ(refused, std::error_code(10061, net::SocketCategory()));
    EXPECT_NE(refused, net::MakeSocketErrorCode(10054));
    EXPECT_NE(refused, std::error_code(10061, std::system_category()));
    EXPECT_TRUE(refused);

    // Both errno causes of a reset meet the condition of the first.
    EXPECT_EQ(refused, std::errc::connection_refused);
    // EPIPE becomes 10054 on the way, and 10054 stands for connection_reset, so the difference
    // between the two causes is gone by the time the condition is compared.
    EXPECT_EQ(net::MakeSocketErrorCode(net::WsaFromErrno(EPIPE)), std::errc::connection_reset);
    EXPECT_EQ(net::MakeSocketErrorCode(net::WsaFromErrno(EPERM)), std::errc::permission_denied);
    EXPECT_NE(refused, std::errc::timed_out);
    // A resolver number has no errno: it meets no generic condition.
    EXPECT_NE(net::MakeSocketErrorCode(11001), std::errc::host_unreachable);
    // With no generic counterpart, the condition stays in the socket category instead of moving to
    // the generic one.
    EXPECT_TRUE(net::MakeSocketErrorCode(11001).default_error_condition().category() ==
                net::SocketCategory());

    // A BindError built without a number carries an error code of zero, which converts to false,
    // so callers cannot take a true code for granted. Built with a number, it can be compared with
    // std::errc like a SocketError.
    EXPECT_FALSE(net::BindError().errorCode());
    EXPECT_EQ(net::BindError(net::kWsaAddressInUse).errorCode(), std::errc::address_in_use);
}

// EAI_SYSTEM means that the real cause is in errno, so errno is set directly before each call; any
// library call in between could overwrite it. EIO has no table entry and comes back as its own
// number, as it does from WsaFromErrno.
TEST(WsaFromGai, ASystemFailureIsReadFromErrno) {
    errno = ECONNREFUSED;
    EXPECT_EQ(net::WsaFromGai(EAI_SYSTEM), 10061);
    errno = EIO;
    EXPECT_EQ(net::WsaFromGai(EAI_SYSTEM), EIO);
}

// what() has to return bytes, so the UTF-16 message is given there as UTF-8, with ü as C3 BC. The
// expected literal is split after \xBC because the following c is a hex digit and would otherwise
// be read as part of the escape.
TEST(SocketError, Utf8CopyOfTheMessage) {
    EXPECT_STREQ(net::SocketError(11001).what(), "Socket-Fehler # 11001Host nicht gefunden.\r\n");
    EXPECT_STREQ(net::SocketError(10054).what(),
                 "Socket-Fehler # 10054Die Verbindung wurde von Peer zur\xC3\xBC"
                 "ckgesetzt.\r\n");
}

// The texts here are fixed and hold no number. A BindError for denied access therefore reads the
// same as one built without a number, and only its error code can tell them apart. An empty
// message is allowed and stays empty in both forms.
TEST(Failure, FixedMessagesAndUtf8Copy) {
    EXPECT_EQ(net::BindError().message(),
              u"Socket konnte nicht gebunden werden. Adresse und Port werden bereits verwendet.");
    EXPECT_EQ(net::BindError(net::kWsaAccess).message(), net::BindError().message());
    EXPECT_EQ(net::Failure(u"").message(), u"");
    EXPECT_STREQ(net::Failure(u"").what(), "");
    EXPECT_STREQ(net::Failure(net::kPackageTooLarge).what(), "Package zu gro\xC3\x9F.");
    EXPECT_EQ(std::u16string(net::kNotAllBytesSent), u"Es wurden nicht alle Bytes gesendet.");
}

}  // namespace
