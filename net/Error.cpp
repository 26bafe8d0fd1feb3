// Failures with the user's exact texts, numbered as Windows Sockets numbers them.
#include "net/Error.h"

#include <netdb.h>

#include <array>
#include <cerrno>
#include <iterator>
#include <string>

#include "net/Encoding.h"

namespace net {

namespace {

// getaddrinfo results that not every C library has; a stand-in repeats one
// that maps to the same number.
#ifdef EAI_NODATA
constexpr int kGaiNoData = EAI_NODATA;
#else
constexpr int kGaiNoData = EAI_NONAME;
#endif
#ifdef EAI_ADDRFAMILY
constexpr int kGaiAddrFamily = EAI_ADDRFAMILY;
#else
constexpr int kGaiAddrFamily = EAI_NONAME;
#endif

// One Windows Sockets number with all that is said about it. Several errno
// values share one number where Linux distinguishes what Windows does not
// (EPIPE is a reset peer); 0 fills the unused places (neither errno nor
// getaddrinfo calls 0 a failure).
struct ErrorRow {
    int wsa;
    std::array<int, 2> errnos;
    std::array<int, 4> resolverResults;
    std::u16string_view german;  // exactly as the user is shown it
    std::string_view english;    // for the command line; "" where it says the number only
};

constexpr ErrorRow kErrors[] = {
    {kWsaInterrupted, {EINTR}, {}, u"Unterbrochener Funktionsaufruf.", "interrupted"},
    {10009, {EBADF}, {}, u"Ungültiges Datei-Handle.", ""},
    {kWsaAccess, {EACCES, EPERM}, {}, u"Zugriff verweigert.", "permission denied"},
    {10014, {EFAULT}, {}, u"Ungültige Adresse.", ""},
    {kWsaInvalidArgument, {EINVAL}, {EAI_BADFLAGS}, u"Ungültiges Argument.", ""},
    {10024, {EMFILE, ENFILE}, {}, u"Zu viele offene Sockets.", ""},
    {10035, {EWOULDBLOCK}, {}, u"Ressource vorübergehend nicht verfügbar.", ""},
    {10036, {EINPROGRESS}, {}, u"Vorgang wird jetzt ausgeführt.", ""},
    {10037, {EALREADY}, {}, u"Vorgang wird bereits ausgeführt.", ""},
    {10038, {ENOTSOCK}, {}, u"Socket-Operation für ein Nicht-Socket.", ""},
    {10039, {EDESTADDRREQ}, {}, u"Zieladresse erforderlich.", ""},
    {kWsaMsgSize, {EMSGSIZE}, {}, u"Nachricht zu lang.", "message too long"},
    {10041, {EPROTOTYPE}, {}, u"Falscher Protokolltyp für Socket.", ""},
    {10042, {ENOPROTOOPT}, {}, u"Falsche Protokolloption.", ""},
    {10043, {EPROTONOSUPPORT}, {}, u"Protokoll wird nicht unterstützt.", ""},
    {10044, {ESOCKTNOSUPPORT}, {EAI_SOCKTYPE}, u"Sockettyp wird nicht unterstützt.", ""},
    {10045, {EOPNOTSUPP}, {}, u"Vorgang wird nicht unterstützt.", ""},
    {10046, {EPFNOSUPPORT}, {}, u"Protokollfamilie wird nicht unterstützt.", ""},
    {10047,
     {EAFNOSUPPORT},
     {EAI_FAMILY},
     u"Adressfamilie wird von der Protokollfamilie nicht unterstützt.",
     ""},
    {kWsaAddressInUse,
     {EADDRINUSE},
     {},
     u"Adresse wird bereits verwendet.",
     "address already in use"},
    {10049,
     {EADDRNOTAVAIL},
     {},
     u"Angeforderte Adresse kann nicht zugewiesen werden.",
     "address not available"},
    {10050, {ENETDOWN}, {}, u"Netzwerk ist inaktiv.", "network is down"},
    {10051, {ENETUNREACH}, {}, u"Netzwerk ist nicht erreichbar.", "network unreachable"},
    {10052, {ENETRESET}, {}, u"Netzwerk hat die Verbindung beim Zurücksetzen getrennt.", ""},
    {10053,
     {ECONNABORTED},
     {},
     u"Software verursachte einen Verbindungsabbruch.",
     "connection aborted"},
    {kWsaConnReset,
     {ECONNRESET, EPIPE},
     {},
     u"Die Verbindung wurde von Peer zurückgesetzt.",
     "connection reset by peer"},
    {10055,
     {ENOBUFS, ENOMEM},
     {EAI_MEMORY},
     u"Kein Pufferspeicher verfügbar.",
     "no buffer space available"},
    {10056, {EISCONN}, {}, u"Socket ist bereits verbunden.", ""},
    {10057, {ENOTCONN}, {}, u"Socket ist nicht verbunden.", ""},
    {10058, {ESHUTDOWN}, {}, u"Senden nach dem Herunterfahren des Sockets nicht möglich.", ""},
    {10059, {ETOOMANYREFS}, {}, u"Zu viele Verweise.", ""},
    {kWsaTimedOut, {ETIMEDOUT}, {}, u"Zeitüberschreitung bei Verbindung.", "timed out"},
    {kWsaConnRefused, {ECONNREFUSED}, {}, u"Verbindung abgelehnt.", "connection refused"},
    {10062, {ELOOP}, {}, u"Zu viele Ebenen symbolischer Verknüpfungen.", ""},
    {10063, {ENAMETOOLONG}, {}, u"Name zu lang.", ""},
    {10064, {EHOSTDOWN}, {}, u"Host ist nicht erreichbar.", "host is down"},
    {10065, {EHOSTUNREACH}, {}, u"Keine Route zum Host.", "host unreachable"},
    {10109, {}, {EAI_SERVICE}, u"Klassentyp nicht gefunden.", ""},  // WSATYPE_NOT_FOUND
    {kWsaHostNotFound,
     {},
     {EAI_NONAME, kGaiNoData, kGaiAddrFamily, EAI_FAIL},
     u"Host nicht gefunden.",
     "host not found"},
    {11002,
     {},
     {EAI_AGAIN},
     u"Nicht autorisierender Host nicht gefunden.",
     "temporary failure in name resolution"},
    {11003, {}, {}, u"Nicht behebbarer Fehler.", "name server failure"},
    {11004,
     {},
     {},
     u"Gültiger Name, kein Datensatz des angeforderten Typs.",
     "no address of the requested type"},
};

template <std::size_t N>
constexpr bool Holds(const std::array<int, N>& values, int value) {
    for (const int v : values)
        if (v != 0 && v == value) return true;
    return false;
}

// A number listed twice, or an errno or resolver result in two rows, would
// quietly lose one of them to the first match.
constexpr bool EachNumberAndCauseOnce() {
    for (std::size_t i = 0; i < std::size(kErrors); ++i) {
        if (kErrors[i].german.empty()) return false;
        for (std::size_t j = i + 1; j < std::size(kErrors); ++j) {
            if (kErrors[i].wsa == kErrors[j].wsa) return false;
            for (const int err : kErrors[i].errnos)
                if (Holds(kErrors[j].errnos, err)) return false;
            for (const int result : kErrors[i].resolverResults)
                if (Holds(kErrors[j].resolverResults, result)) return false;
        }
    }
    return true;
}
static_assert(EachNumberAndCauseOnce());

const ErrorRow* Find(int wsaCode) {
    for (const ErrorRow& row : kErrors)
        if (row.wsa == wsaCode) return &row;
    return nullptr;
}

// For a number the table does not know, so that the message is never bare.
constexpr char16_t kUnknownDescription[] = u"Unbekannter Socket-Fehler.";

std::u16string Decimal(int value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

Failure::Failure(std::u16string message)
    : message_(std::move(message)), utf8_(EncodeUtf8(message_)) {}

ConvertError::ConvertError(std::u16string_view text)
    : Failure(u"''" + std::u16string(text) + u"'' ist kein gültiger Integer-Wert") {}

BindError::BindError(int wsaCode)
    : Failure(u"Socket konnte nicht gebunden werden. Adresse und Port werden bereits verwendet."),
      code_(wsaCode) {}

DatagramTooLarge::DatagramTooLarge() : Failure(kPackageTooLarge) {}

NotAllBytesSent::NotAllBytesSent() : Failure(kNotAllBytesSent) {}

std::error_code BindError::errorCode() const noexcept {
    return MakeSocketErrorCode(code_);
}

SocketError::SocketError(int wsaCode) : Failure(SocketFailureMessage(wsaCode)), code_(wsaCode) {}

std::error_code SocketError::errorCode() const noexcept {
    return MakeSocketErrorCode(code_);
}

int WsaFromErrno(int err) {
    for (const ErrorRow& row : kErrors)
        if (Holds(row.errnos, err)) return row.wsa;
    // Unknown to the table: keep the raw number so that it can still be looked up.
    return err;
}

int WsaFromGai(int gaiResult) {
    if (gaiResult == EAI_SYSTEM) return WsaFromErrno(errno);
    for (const ErrorRow& row : kErrors)
        if (Holds(row.resolverResults, gaiResult)) return row.wsa;
    // Whatever else the resolver says, the user learns that the host was not found.
    return kWsaHostNotFound;
}

std::u16string WsaDescription(int wsaCode) {
    const ErrorRow* row = Find(wsaCode);
    return row != nullptr ? std::u16string(row->german) : std::u16string();
}

std::string_view WsaReason(int wsaCode) {
    const ErrorRow* row = Find(wsaCode);
    return row != nullptr ? row->english : std::string_view();
}

std::u16string SocketFailureMessage(int wsaCode) {
    std::u16string description = WsaDescription(wsaCode);
    if (description.empty()) description = kUnknownDescription;
    return u"Socket-Fehler # " + Decimal(wsaCode) + description + u"\r\n";
}

namespace {

class WinsockCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "winsock"; }
    std::string message(int value) const override {
        const std::string_view reason = WsaReason(value);
        return reason.empty() ? "socket error " + std::to_string(value) : std::string(reason);
    }
    // So that a number compares equal to std::errc::connection_refused and the like.
    std::error_condition default_error_condition(int value) const noexcept override {
        const ErrorRow* row = Find(value);
        if (row != nullptr && row->errnos[0] != 0) return {row->errnos[0], std::generic_category()};
        return {value, *this};
    }
};

}  // namespace

const std::error_category& SocketCategory() noexcept {
    static const WinsockCategory category;
    return category;
}

void ThrowErrno(int err) {
    throw SocketError(WsaFromErrno(err));
}

}  // namespace net
