#pragma once

// The way back to the peer of a TCP connection, for replies that may be
// written after the connection's own thread has moved on.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace net {

// Every TCP connection of the program, in or out, gets an id of its own that
// is never used again: a face may name a connection that has ended since.
std::uint64_t NewConnectionId();

// Shared by the connection's thread, which closes it before the socket goes,
// and whoever answers the peer (at once or later). Writes never block for
// long: a peer that reads nothing must not hold up the thread that answers.
class ReplyChannel {
  public:
    enum class Result { Sent, Closed, Blocked, Failed };
    // How a reply rule ends the connection: Close sends FIN after what is
    // queued; Reset sends RST at once, dropping what the peer has not taken.
    enum class Ending { Close, Reset };

    explicit ReplyChannel(int fd) : fd_(fd) {}
    ReplyChannel(const ReplyChannel&) = delete;
    ReplyChannel& operator=(const ReplyChannel&) = delete;

    // Writes all the bytes, waiting at most a fifth of a second for room.
    Result Write(std::string_view bytes);
    // The connection ends: once this returns no write touches the socket.
    void Close();
    // Ends the connection from this side and refuses later writes; the
    // connection's thread wakes to the end of the stream and closes the
    // socket (a Reset with a zero linger, so that the close sends RST).
    // False when it had ended already.
    bool End(Ending how);
    // Whether End has been called: a connection this side ended answers nothing more.
    bool Ended() const { return ended_.load(std::memory_order_acquire); }

  private:
    std::mutex mutex_;
    int fd_;
    std::atomic<bool> ended_{false};
};

// Why a write did not go out, in English; code: errno right after a Failed one.
std::string WriteFailureReason(ReplyChannel::Result result, int code);

}  // namespace net
