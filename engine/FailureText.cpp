// What a failure says: classified once, read by every face.
#include "engine/FailureText.h"

#include <exception>
#include <string_view>

#include "engine/Utf16.h"
#include "net/Error.h"
#include "net/Wait.h"

namespace engine {

namespace {

// Turns the exception being handled into a FailureInfo: kind, number, window text and English
// reason. ClassifyCurrentFailure rethrows it and sorts it by type; socket errors and cancelled
// waits are both built by Socket, which takes its reason from SocketReason.
FailureInfo Socket(int code, FailureInfo::Kind kind = FailureInfo::Kind::Socket) {
    return {kind, code, ToQ(net::SocketFailureMessage(code)), SocketReason(code)};
}

}  // namespace

QString SocketReason(int code) {
    const std::string_view reason = net::WsaReason(code);
    if (reason.empty()) return QStringLiteral("socket error %1").arg(code);
    return QStringLiteral("%1 (%2)")
        .arg(QLatin1String(reason.data(), static_cast<qsizetype>(reason.size())))
        .arg(code);
}

FailureInfo ClassifyCurrentFailure() {
    using Kind = FailureInfo::Kind;
    try {
        // Rethrows what the caller's catch block holds; with no exception in flight this ends the
        // program. Handlers are tried from the top, so the specific types must stay above the
        // general ones.
        throw;
    } catch (const net::SocketError& failure) {
        return Socket(failure.code());
    } catch (const net::DatagramTooLarge& failure) {
        return {Kind::DatagramTooLarge, 0, ToQ(failure.message()),
                QStringLiteral("datagram too large")};
    } catch (const net::NotAllBytesSent& failure) {
        return {Kind::NotAllSent, 0, ToQ(failure.message()),
                QStringLiteral("not all bytes were sent")};
    } catch (const net::Failure& failure) {
        const QString message = ToQ(failure.message());
        // Only the reason is trimmed; the message keeps its spacing for the window. A message of
        // blanks alone gives "failed".
        const QString reason = message.trimmed();
        return {Kind::Other, 0, message, reason.isEmpty() ? QStringLiteral("failed") : reason};
    } catch (const net::Cancelled&) {
        // A send ended before its time (Disconnect, closing the window, a stop).
        return Socket(net::kWsaInterrupted, Kind::Cancelled);
    } catch (const std::exception& failure) {
        const QString message = QString::fromUtf8(failure.what());
        return {Kind::Other, 0, message, message};
    } catch (...) {
        return {Kind::Other, 0, QStringLiteral("Unbekannter Fehler"),
                QStringLiteral("unknown failure")};
    }
}

}  // namespace engine
