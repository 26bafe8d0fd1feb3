// Failures with the user's exact texts, numbered as Windows Sockets numbers them.
#include "net/Error.h"

#include <netdb.h>

#include <cerrno>
#include <string>

#include "net/Encoding.h"

namespace net {

namespace {

struct ErrnoRow {
    int err;
    int wsa;
};

// POSIX errno to Windows Sockets number. Several errno values share one number
// where Linux distinguishes what Windows does not (EPIPE is a reset peer).
constexpr ErrnoRow kErrnoTable[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},
    {EPERM, 10013},        {EFAULT, 10014},          {EINVAL, 10022},
    {EMFILE, 10024},       {ENFILE, 10024},          {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},  {EALREADY, 10037},        {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {EPIPE, 10054},           {ENOBUFS, 10055},
    {ENOMEM, 10055},       {EISCONN, 10056},         {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},    {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061}, {ELOOP, 10062},           {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},
};

struct Description {
    int wsa;
    const char16_t* text;
};

constexpr Description kDescriptions[] = {
    {10004, u"Unterbrochener Funktionsaufruf."},
    {10009, u"Ungültiges Datei-Handle."},
    {10013, u"Zugriff verweigert."},
    {10014, u"Ungültige Adresse."},
    {10022, u"Ungültiges Argument."},
    {10024, u"Zu viele offene Sockets."},
    {10035, u"Ressource vorübergehend nicht verfügbar."},
    {10036, u"Vorgang wird jetzt ausgeführt."},
    {10037, u"Vorgang wird bereits ausgeführt."},
    {10038, u"Socket-Operation für ein Nicht-Socket."},
    {10039, u"Zieladresse erforderlich."},
    {10040, u"Nachricht zu lang."},
    {10041, u"Falscher Protokolltyp für Socket."},
    {10042, u"Falsche Protokolloption."},
    {10043, u"Protokoll wird nicht unterstützt."},
    {10044, u"Sockettyp wird nicht unterstützt."},
    {10045, u"Vorgang wird nicht unterstützt."},
    {10046, u"Protokollfamilie wird nicht unterstützt."},
    {10047, u"Adressfamilie wird von der Protokollfamilie nicht unterstützt."},
    {10048, u"Adresse wird bereits verwendet."},
    {10049, u"Angeforderte Adresse kann nicht zugewiesen werden."},
    {10050, u"Netzwerk ist inaktiv."},
    {10051, u"Netzwerk ist nicht erreichbar."},
    {10052, u"Netzwerk hat die Verbindung beim Zurücksetzen getrennt."},
    {10053, u"Software verursachte einen Verbindungsabbruch."},
    {10054, u"Die Verbindung wurde von Peer zurückgesetzt."},
    {10055, u"Kein Pufferspeicher verfügbar."},
    {10056, u"Socket ist bereits verbunden."},
    {10057, u"Socket ist nicht verbunden."},
    {10058, u"Senden nach dem Herunterfahren des Sockets nicht möglich."},
    {10059, u"Zu viele Verweise."},
    {10060, u"Zeitüberschreitung bei Verbindung."},
    {10061, u"Verbindung abgelehnt."},
    {10062, u"Zu viele Ebenen symbolischer Verknüpfungen."},
    {10063, u"Name zu lang."},
    {10064, u"Host ist nicht erreichbar."},
    {10065, u"Keine Route zum Host."},
    {10109, u"Klassentyp nicht gefunden."},
    {11001, u"Host nicht gefunden."},
    {11002, u"Nicht autorisierender Host nicht gefunden."},
    {11003, u"Nicht behebbarer Fehler."},
    {11004, u"Gültiger Name, kein Datensatz des angeforderten Typs."},
};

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

SocketError::SocketError(int wsaCode) : Failure(SocketFailureMessage(wsaCode)), code_(wsaCode) {}

int WsaFromErrno(int err) {
    for (const auto& row : kErrnoTable) {
        if (row.err == err) return row.wsa;
    }
    // Unknown to the table: keep the raw number so that it can still be looked up.
    return err;
}

int WsaFromGai(int gaiResult) {
    switch (gaiResult) {
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
        case EAI_FAIL:
            return kWsaHostNotFound;
        case EAI_AGAIN:
            return 11002;
        case EAI_MEMORY:
            return 10055;
        case EAI_FAMILY:
            return 10047;
        case EAI_SOCKTYPE:
            return 10044;
        case EAI_SERVICE:
            return 10109;  // WSATYPE_NOT_FOUND
        case EAI_BADFLAGS:
            return 10022;
        case EAI_SYSTEM:
            return WsaFromErrno(errno);
        default:
            return kWsaHostNotFound;
    }
}

std::u16string WsaDescription(int wsaCode) {
    for (const auto& row : kDescriptions) {
        if (row.wsa == wsaCode) return row.text;
    }
    return {};
}

std::u16string SocketFailureMessage(int wsaCode) {
    std::u16string description = WsaDescription(wsaCode);
    if (description.empty()) description = kUnknownDescription;
    return u"Socket-Fehler # " + Decimal(wsaCode) + description + u"\r\n";
}

void ThrowErrno(int err) {
    throw SocketError(WsaFromErrno(err));
}

}  // namespace net
