#pragma once

// Failures with the user's exact texts, numbered as Windows Sockets numbers them.

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

namespace net {

// A failure carrying the exact text the user is shown (UTF-16, may be empty).
class Failure : public std::exception {
  public:
    explicit Failure(std::u16string message);
    const std::u16string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

  private:
    std::u16string message_;
    std::string utf8_;
};

// A text that is not an integer: "''<text>'' ist kein gültiger Integer-Wert".
class ConvertError : public Failure {
  public:
    explicit ConvertError(std::u16string_view text);
};

// Any bind refusal of a listener socket; the window's text, whatever the cause.
class BindError : public Failure {
  public:
    // wsaCode: the socket error behind it (kWsaAddressInUse, kWsaAccess), 0 if unknown.
    explicit BindError(int wsaCode = 0);
    int code() const noexcept { return code_; }
    // In SocketCategory(); false when the cause is unknown.
    std::error_code errorCode() const noexcept;

  private:
    int code_;
};

// A failure of the socket layer or the resolver, numbered as Windows Sockets
// numbers them: "Socket-Fehler # <n><description>\r\n".
class SocketError : public Failure {
  public:
    explicit SocketError(int wsaCode);
    int code() const noexcept { return code_; }
    // The same number in SocketCategory().
    std::error_code errorCode() const noexcept;

  private:
    int code_;
};

// A datagram larger than the system sends in one piece: "Package zu groß.".
class DatagramTooLarge : public Failure {
  public:
    DatagramTooLarge();
};

// A datagram the system took only part of: "Es wurden nicht alle Bytes gesendet.".
class NotAllBytesSent : public Failure {
  public:
    NotAllBytesSent();
};

// The Windows Sockets numbers the code names; the rest live only in the error table.
inline constexpr int kWsaInterrupted = 10004;  // also a wait ended by a cancel
inline constexpr int kWsaAccess = 10013;
inline constexpr int kWsaInvalidArgument = 10022;
inline constexpr int kWsaMsgSize = 10040;
inline constexpr int kWsaAddressInUse = 10048;
inline constexpr int kWsaConnReset = 10054;
inline constexpr int kWsaTimedOut = 10060;
inline constexpr int kWsaConnRefused = 10061;
inline constexpr int kWsaHostNotFound = 11001;

// Datagram send failures that do not take the socket form.
inline constexpr char16_t kPackageTooLarge[] = u"Package zu groß.";
inline constexpr char16_t kNotAllBytesSent[] = u"Es wurden nicht alle Bytes gesendet.";

// POSIX errno and getaddrinfo results to Windows Sockets numbers; an errno
// the table does not know stays as it is.
int WsaFromErrno(int err);
int WsaFromGai(int gaiResult);
// German description of a Windows Sockets number ("" where none is known;
// SocketFailureMessage then uses a generic text).
std::u16string WsaDescription(int wsaCode);
// "Socket-Fehler # " + number + description + CR LF.
std::u16string SocketFailureMessage(int wsaCode);
// English reason for the command line, without the number ("connection
// refused"); "" where the table has none.
std::string_view WsaReason(int wsaCode);

// Windows Sockets numbers as std::error_code values (name "winsock"):
// message() is the English reason, or "socket error <n>"; a number that an
// errno maps to compares equal to that errno's std::errc condition.
const std::error_category& SocketCategory() noexcept;
inline std::error_code MakeSocketErrorCode(int wsaCode) noexcept {
    return {wsaCode, SocketCategory()};
}

// Throws SocketError for errno value err.
[[noreturn]] void ThrowErrno(int err);

}  // namespace net
