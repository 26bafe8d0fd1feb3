#pragma once

// One run of a sequence on the engine: each step's sends, the answers it waits
// for and its verdict, said in the log as it is reached.

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/BoundedRegex.h"
#include "engine/LogObserver.h"
#include "engine/Sequence.h"
#include "net/Host.h"
#include "net/Socket.h"

namespace engine {

class Engine;

struct StepVerdict {
    QString name;
    bool ran = false;  // false: the run ended before it
    bool passed = false;
    std::chrono::milliseconds time{0};
    QString reason;  // why it failed
};

// What went out and came back over the whole run.
struct SequenceTotals {
    int sent = 0;
    int answered = 0;  // answers an expect took
    std::vector<std::chrono::microseconds> roundTrips;
};

// Runs on the caller's thread while the engine listens (the UDP sends leave
// from the listening socket, where the device answers). TCP steps to one
// target share one connection of the engine's Sender, closed at the end.
class SequenceRun : private LogObserver {
  public:
    // name: how the log names the sequence, such as its file's name.
    SequenceRun(Engine& engine, Sequence sequence, QString name);
    ~SequenceRun() override;
    SequenceRun(const SequenceRun&) = delete;
    SequenceRun& operator=(const SequenceRun&) = delete;

    enum class End { Done, Stopped };
    // stopFd, once readable, ends the run (-1: none); so does carryOn returning
    // false, asked at least every 100 ms, and a Cancel of the engine's Sender.
    // The Sender's own stop descriptor ends a send under way. A step stopped
    // half way gets no verdict.
    End Run(int stopFd, const std::function<bool()>& carryOn);

    // Each step's verify also sets what the log checks, so that a wrong value
    // gets its notice: for a face that checks nothing else meanwhile.
    void SetVerifyInLog(bool on) { verifyInLog_ = on; }

    // Called on the run's thread as step index begins (done false) and once it
    // has its verdict (done true): for a face that shows the run live.
    using StepReport = std::function<void(std::size_t index, const StepVerdict&, bool done)>;
    void SetStepReport(StepReport report) { report_ = std::move(report); }

    // One per step of the file, in its order.
    const std::vector<StepVerdict>& Verdicts() const { return verdicts_; }
    int Passed() const;
    const SequenceTotals& Totals() const { return totals_; }
    const QString& Name() const { return name_; }

  private:
    // What the tap takes as an answer while a step waits.
    struct Watch {
        bool armed = false;
        bool udp = false;
        bool tcp = false;
        std::optional<net::Address> from;  // UDP: the device; unset: anyone
        std::optional<net::Address> connectionRemote;
        std::uint16_t connectionLocal = 0;
        // Answers count only with a right check value of this kind (None: any).
        compose::CheckChoice verify = compose::CheckChoice::None;
        compose::CheckForm form = compose::CheckForm::Hex;
        int wrongChecks = 0;  // the device's answers with a wrong one
        bool matched = false;
        std::chrono::steady_clock::time_point at;
        std::map<std::u16string, std::u16string> captures;
    };

    void Take(const Event& event, const TextOptions& text) override;
    // Runs one step; false when the run was stopped during it.
    bool RunStep(const SequenceStep& step, StepVerdict& verdict);
    // One send of the step; false with reason when it did not go out.
    bool SendOnce(const SequenceStep& step, QString& reason);
    // Waits until the deadline passes or the run stops (throws net::Cancelled),
    // with forMatch until the tap has a match (true); reads the TCP connection
    // as it waits.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline, bool forMatch = false);
    // Throws net::Cancelled once stopFd or a Cancel of the Sender says stop.
    void ThrowIfStopped() const;
    // Logs what the connection has brought so far; notes its end.
    void ReadConnection();
    bool EnsureConnection(const SequenceStep& step, QString& reason);
    void CloseConnection();

    Engine& engine_;
    const Sequence sequence_;
    const QString name_;
    std::vector<StepVerdict> verdicts_;
    SequenceTotals totals_;
    std::map<std::u16string, std::u16string> captures_;
    // The step whose expect did not match, by capture name: for the reason
    // a later step cannot fill in its text.
    std::map<std::u16string, QString> missedBy_;

    bool verifyInLog_ = false;
    StepReport report_;
    int stopFd_ = -1;
    const std::function<bool()>* carryOn_ = nullptr;
    net::Socket matchEvent_;
    // The TCP connection's target (host and port text) while it is open.
    std::optional<std::pair<QString, QString>> connectedTo_;
    bool closedByDevice_ = false;
    QString closedPeer_;

    // Written by the tap under the log's lock and mutex_, read by the run.
    std::mutex mutex_;
    Watch watch_;
    std::unique_ptr<BoundedRegex> expect_;
    std::optional<net::Address> sentTo_;  // the last send's address, from its event
};

}  // namespace engine
