// What a failure says: classified once, read by every face.
#include "engine/FailureText.h"

#include <exception>

#include "engine/Utf16.h"
#include "net/Error.h"
#include "net/Wait.h"

namespace engine {

namespace {

constexpr int kInterrupted = 10004;  // a blocking call ended by a cancel

struct Reason {
    int code;
    const char* text;
};

constexpr Reason kReasons[] = {
    {10004, "interrupted"},
    {10013, "permission denied"},
    {10040, "message too long"},
    {10048, "address already in use"},
    {10049, "address not available"},
    {10050, "network is down"},
    {10051, "network unreachable"},
    {10053, "connection aborted"},
    {10054, "connection reset by peer"},
    {10055, "no buffer space available"},
    {10060, "timed out"},
    {10061, "connection refused"},
    {10064, "host is down"},
    {10065, "host unreachable"},
    {11001, "host not found"},
    {11002, "temporary failure in name resolution"},
    {11003, "name server failure"},
    {11004, "no address of the requested type"},
};

FailureInfo Socket(int code, FailureInfo::Kind kind = FailureInfo::Kind::Socket) {
    return {kind, code, ToQ(net::SocketFailureMessage(code)), SocketReason(code)};
}

}  // namespace

QString SocketReason(int code) {
    for (const Reason& reason : kReasons)
        if (reason.code == code)
            return QStringLiteral("%1 (%2)").arg(QLatin1String(reason.text)).arg(code);
    return QStringLiteral("socket error %1").arg(code);
}

FailureInfo ClassifyCurrentFailure() {
    using Kind = FailureInfo::Kind;
    try {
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
        const QString reason = message.trimmed();
        return {Kind::Other, 0, message, reason.isEmpty() ? QStringLiteral("failed") : reason};
    } catch (const net::Cancelled&) {
        // A send ended before its time (Disconnect, closing the window, a stop).
        return Socket(kInterrupted, Kind::Cancelled);
    } catch (const std::exception& failure) {
        const QString message = QString::fromUtf8(failure.what());
        return {Kind::Other, 0, message, message};
    } catch (...) {
        return {Kind::Other, 0, QStringLiteral("Unbekannter Fehler"),
                QStringLiteral("unknown failure")};
    }
}

}  // namespace engine
