#include "engine/FailureText.h"

#include <exception>

#include "engine/Utf16.h"
#include "net/Error.h"

namespace engine {

QString CurrentFailureMessage() {
    try {
        throw;
    } catch (const net::Failure& failure) {
        return ToQ(failure.message());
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
    } catch (...) {
        return 0;
    }
}

}  // namespace engine
