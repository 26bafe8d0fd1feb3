#pragma once

// What a failure says: classified once, read by every face.

#include <QString>

namespace engine {

// A failure as the faces show it.
struct FailureInfo {
    enum class Kind {
        Socket,            // a socket or resolver error; code holds its number
        DatagramTooLarge,  // "Package zu groß."
        NotAllSent,        // "Es wurden nicht alle Bytes gesendet."
        Cancelled,         // a wait ended on purpose (code 10004)
        Other,             // any other failure; message says what
    };
    Kind kind = Kind::Other;
    int code = 0;     // the Windows Sockets number, 0 where there is none
    QString message;  // exactly as the window shows it
    QString reason;   // in English, for the command line: "connection refused (10061)"
};

// A socket error number in English with the number: "connection refused (10061)";
// "socket error <n>" where the error table has no English reason.
QString SocketReason(int code);

// The failure being handled. Call only inside a catch block.
FailureInfo ClassifyCurrentFailure();

// Its window text alone.
inline QString CurrentFailureMessage() {
    return ClassifyCurrentFailure().message;
}

}  // namespace engine
