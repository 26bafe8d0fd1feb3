#include "net/Error.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <string>

namespace {

TEST(SocketError, MessageHasNumberDescriptionAndLineBreak) {
    const std::pair<int, std::u16string> required[] = {
        {10013, u"Zugriff verweigert."},
        {10054, u"Die Verbindung wurde von Peer zurückgesetzt."},
        {10060, u"Zeitüberschreitung bei Verbindung."},
        {10061, u"Verbindung abgelehnt."},
        {11001, u"Host nicht gefunden."},
    };
    for (const auto& [code, text] : required) {
        const net::SocketError error(code);
        EXPECT_EQ(error.code(), code);
        const std::string number = std::to_string(code);
        EXPECT_EQ(
            error.message(),
            u"Socket-Fehler # " + std::u16string(number.begin(), number.end()) + text + u"\r\n");
    }
    EXPECT_STREQ(net::SocketError(11001).what(), "Socket-Fehler # 11001Host nicht gefunden.\r\n");
}

TEST(SocketError, ErrnoAndResolverResultsMapToWindowsNumbers) {
    const std::pair<int, int> errnoRows[] = {
        {EACCES, 10013},        {EPERM, 10013},        {ECONNRESET, 10054},  {EPIPE, 10054},
        {ETIMEDOUT, 10060},     {ECONNREFUSED, 10061}, {ENETUNREACH, 10051}, {EHOSTUNREACH, 10065},
        {EADDRNOTAVAIL, 10049}, {EADDRINUSE, 10048},   {EMSGSIZE, 10040},    {EINVAL, 10022},
        {EAFNOSUPPORT, 10047},  {EMFILE, 10024},       {ENOBUFS, 10055},     {ENOTCONN, 10057},
        {ECONNABORTED, 10053},  {EINTR, 10004},        {ENETDOWN, 10050},
    };
    for (const auto& [err, wsa] : errnoRows) {
        EXPECT_EQ(net::WsaFromErrno(err), wsa) << "errno " << err;
        EXPECT_FALSE(net::WsaDescription(wsa).empty()) << wsa;
    }
    EXPECT_EQ(net::WsaFromGai(EAI_NONAME), 11001);
    EXPECT_EQ(net::WsaFromGai(EAI_NODATA), 11001);
    EXPECT_EQ(net::WsaFromGai(EAI_FAIL), 11001);
    EXPECT_EQ(net::WsaFromGai(EAI_AGAIN), 11002);
    EXPECT_FALSE(net::WsaDescription(11002).empty());

    try {
        net::ThrowErrno(ECONNREFUSED);
        FAIL() << "no exception";
    } catch (const net::SocketError& e) {
        EXPECT_EQ(e.message(), u"Socket-Fehler # 10061Verbindung abgelehnt.\r\n");
    }
}

TEST(SocketError, UnknownNumbersStillGiveAMessage) {
    for (int err : {0, -1, 9999, EIO, 123456}) {
        const net::SocketError error(net::WsaFromErrno(err));
        const std::u16string& m = error.message();
        ASSERT_GE(m.size(), 20u);
        EXPECT_EQ(m.substr(0, 16), u"Socket-Fehler # ");
        EXPECT_EQ(m.substr(m.size() - 2), u"\r\n");
        EXPECT_NE(m[m.size() - 3], u' ');  // a description, not a bare number
    }
}

TEST(Failure, FixedMessagesAndUtf8Copy) {
    EXPECT_EQ(net::BindError().message(),
              u"Socket konnte nicht gebunden werden. Adresse und Port werden bereits verwendet.");
    EXPECT_EQ(net::Failure(u"").message(), u"");
    EXPECT_STREQ(net::Failure(u"").what(), "");
    EXPECT_STREQ(net::Failure(net::kPackageTooLarge).what(), "Package zu gro\xC3\x9F.");
    EXPECT_EQ(std::u16string(net::kNotAllBytesSent), u"Es wurden nicht alle Bytes gesendet.");
}

}  // namespace
