#include "engine/FailureText.h"

#include <exception>

#include "engine/Utf16.h"
#include "net/Error.h"
#include "net/TcpClient.h"

namespace engine {

namespace {
constexpr int kInterrupted = 10004;  // a blocking call ended by a cancel
}

QString CurrentFailureMessage() {
    try {
        throw;
    } catch (const net::Failure& failure) {
        return ToQ(failure.message());
    } catch (const net::Cancelled&) {
        // A send ended before its time (Disconnect, closing the window).
        return ToQ(net::SocketFailureMessage(kInterrupted));
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler");
    }
}

int CurrentFailureCode() {
    try {
        throw;
    } catch (const net::SocketError& failure) {
        return failure.code();
    } catch (const net::Cancelled&) {
        return kInterrupted;
    } catch (...) {
        return 0;
    }
}

}  // namespace engine
