#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include "compose/CheckSuffix.h"
#include "compose/OrderTelegram.h"
#include "engine/Engine.h"
#include "engine/LogSink.h"
#include "net/TcpClient.h"

namespace engine {

// UDP sockets to send from while listening (-1: a fresh socket).
struct UdpFrom {
    int ipv4 = -1;
    int ipv6 = -1;
};

// The send paths of the command line, next to the engine's: the same lines
// and bytes, plus what a script needs and the window does not have: IPv6
// targets, UDP from the listening port, the peer's answers on the TCP
// connection, and a record of each send and failure for the view.
class CommandSends {
  public:
    using From = UdpFrom;
    // What ended a wait for the TCP peer's answers.
    enum class ReplyEnd { Done, TimedOut, Closed };

    CommandSends(Engine& engine, LogSink& view);

    void SetConnectTimeLimit(std::chrono::milliseconds limit) { tcp_.SetConnectTimeLimit(limit); }
    // Readable when a wait must end; the TCP paths then throw net::Cancelled.
    void SetCancelDescriptor(int fd) { tcp_.SetCancelDescriptor(fd); }

    // As Engine::SendUdpMessage and SendOrderTelegram.
    bool SendUdpMessage(const QString& text, const SendTarget& target, compose::CheckChoice check,
                        From from = {});
    bool SendOrderTelegram(const compose::OrderFields& fields, const SendTarget& target,
                           compose::CheckChoice check, From from = {});
    // As Engine::SendTcpLine, but the connection stays open for ReadTcpReplies
    // (keepOpen) until CloseTcp.
    bool SendTcpLine(const QString& text, const SendTarget& target, compose::CheckChoice check,
                     bool keepOpen);
    // Logs every line the peer sends as a "[TCP]" receive line until done()
    // holds after one, the deadline passes or the peer closes; what is left
    // without a line end is logged as a line too.
    ReplyEnd ReadTcpReplies(std::chrono::steady_clock::time_point deadline,
                            const std::function<bool()>& done);
    // Shuts down the sending direction and closes.
    void CloseTcp();

    struct Failure {
        int code = 0;  // the socket error number, 0 where there is none
        QString message;
    };
    // The failure of the last send that failed.
    const std::optional<Failure>& LastFailure() const { return lastFailure_; }

  private:
    bool SendUdpText(const QString& text, const SendTarget& target, compose::CheckChoice check,
                     From from);
    void Failed();
    void LogReply(const std::u16string& line, const std::string& raw);

    Engine& engine_;
    LogSink& view_;
    net::TcpClient tcp_;
    std::optional<Failure> lastFailure_;
};

}  // namespace engine
