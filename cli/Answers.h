#pragma once

// Which request each answer answers, and the counts and round trips a wait ends with.

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// What a wait saw: requests sent, requests answered (by at least one answer
// that counts) and the round trips of the answers that counted, in microseconds.
struct WaitSummary {
    std::uint64_t sent = 0;
    std::uint64_t answered = 0;
    std::vector<std::int64_t> roundTripsUs;

    struct Spread {
        std::int64_t min, median, max;
    };
    // Empty when nothing answered. The median of an even number is the mean of the middle two.
    std::optional<Spread> RoundTrips() const;
};

// An answer belongs to the latest request sent before it arrived; a second
// answer to the same request does not answer another one.
class RequestAnswers {
  public:
    using Clock = std::chrono::steady_clock;

    void Sent(Clock::time_point when);
    // An answer that arrived at `when`: its round trip from the request it
    // answers, none before any request. counts: it meets the wait (--expect).
    std::optional<std::int64_t> Answer(Clock::time_point when, bool counts);
    // The latest request has an answer that counts.
    bool LatestAnswered() const { return latestAnswered_; }
    const WaitSummary& Summary() const { return summary_; }

  private:
    std::optional<Clock::time_point> latest_;
    bool latestAnswered_ = false;
    WaitSummary summary_;
};

// {"type":"summary",...} and its line end.
void AppendSummaryRecord(std::string& out, const WaitSummary& summary,
                         std::chrono::system_clock::time_point when);
// "sent 3, answered 3, round trip min 0.21 ms, median 0.25 ms, max 0.40 ms".
QString SummaryLine(const WaitSummary& summary);

}  // namespace cli
