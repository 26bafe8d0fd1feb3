// The log that every thread writes into: its events, the log file and the
// peer list, under one lock.
#include "engine/Log.h"

#include <utility>

#include "engine/EventWriter.h"
#include "engine/LogText.h"
#include "engine/Utf16.h"
#include "engine/Wording.h"

namespace engine {

// The log file: every line the window shows, as UTF-8, written by a thread of its own.
// Its losses and failures are logged like any note, from its writer's thread.
class Log::File : public LogObserver {
  public:
    File(const QString& path, Log& log)
        : name_(ToU16(path)),
          writer_(LineWriter::OpenForAppend(path), true),
          events_(writer_, [](const Event& event, const TextOptions& text,
                              std::optional<std::int64_t>, std::string& out) {
              Utf8Lines lines(out);
              FormatEvent(event, text, lines);
          }) {
        writer_.SetReport([this, &log](const LineWriter::Trouble& trouble) {
            engine::Note note = WriterNote(trouble, name_);
            log.Note(note.kind, std::move(note.args));
        });
    }
    void Take(const Event& event, const TextOptions& text) override {
        events_.Take(event, text, std::nullopt, wording::AboutAWriter(event));
    }
    void EndBurst() override { events_.EndBurst(); }
    // The notice of what was lost goes to the file too.
    void Flush() {
        events_.Drain();
        if (writer_.Flush()) {
            writer_.ReportLoss();
            events_.Drain();
            writer_.Flush();
        }
    }
    bool Healthy() const { return writer_.Healthy(); }
    const std::u16string& Name() const { return name_; }

  private:
    const std::u16string name_;  // before the writer: its last report names the file
    LineWriter writer_;
    EventWriter events_;  // after the writer: hands on what waits before it goes
};

namespace {

// How many Bursts this thread has open.
thread_local int tBurstDepth = 0;

net::Address AddressOf(const sockaddr_storage& storage) {
    net::Address address;
    address.storage = storage;
    address.length = storage.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    return address;
}

}  // namespace

engine::Note WriterNote(const LineWriter::Trouble& trouble, std::u16string_view where) {
    using Kind = LineWriter::Trouble::Kind;
    const std::u16string reason = ToU16(QString::fromLocal8Bit(trouble.reason));
    switch (trouble.kind) {
        case Kind::Failing:
            return {NoteKind::WriterFailing, {std::u16string(where), reason}};
        case Kind::Writable:
            return {NoteKind::WriterWritable, {std::u16string(where)}};
        case Kind::Lost:
            break;
    }
    return {NoteKind::LinesNotWritten,
            {wording::Number(trouble.lines), std::u16string(where),
             trouble.reason.empty() ? std::u16string(wording::kDidNotKeepUp) : reason}};
}

Log::Log(LogObserver& face, const std::function<QDateTime()>& now)
    : face_(face), now_(now), timeSeparator_(SystemTimeSeparator().unicode()) {
    peersShown_ = peers_.Snapshot();
}

// The file's thread may still report into the log while it ends.
Log::~Log() {
    CloseFile();
}

QDateTime Log::CurrentDateTime() const {
    return now_ ? now_() : QDateTime::currentDateTime();
}

void Log::AppendLocked(EventBody body, Time wall) {
    Event event;
    event.number = ++count_;
    event.monotonic = std::chrono::steady_clock::now();
    if (wall == Time{}) {
        wall = now_ ? Time(std::chrono::milliseconds(now_().toMSecsSinceEpoch()))
                    : std::chrono::system_clock::now();
    } else if (const auto since = std::chrono::system_clock::now() - wall;
               since > Time::duration::zero()) {
        // Stamped when its bytes came: its monotonic time goes back as far,
        // so that a round trip ends there too.
        event.monotonic -= std::chrono::duration_cast<std::chrono::steady_clock::duration>(since);
    }
    event.wall = wall;
    event.body = std::move(body);
    const TextOptions text{showAddresses_.load(std::memory_order_relaxed), timeSeparator_,
                           tBurstDepth > 0};
    face_.Take(event, text);
    if (file_) file_->Take(event, text);
    if (tap_) tap_->Take(event, text);
}

Log::Burst::Burst(Log& log) : log_(log) {
    ++tBurstDepth;
}

Log::Burst::~Burst() {
    if (--tBurstDepth != 0) return;
    std::lock_guard lock(log_.mutex_);
    log_.face_.EndBurst();
    if (log_.file_) log_.file_->EndBurst();
    if (log_.tap_) log_.tap_->EndBurst();
}

void Log::SetTap(LogObserver* tap) {
    std::lock_guard<std::mutex> lock(mutex_);
    tap_ = tap;
}

void Log::Text(std::u16string text) {
    std::lock_guard lock(mutex_);
    AppendLocked(engine::Text{std::move(text)});
}

void Log::Text(const QString& text) {
    Text(ToU16(text));
}

void Log::Error(const QString& message, int code, const QString& reason, std::string peer,
                std::uint16_t peerPort) {
    std::lock_guard lock(mutex_);
    AppendLocked(Failed{ToU16(message), code, ToU16(reason), std::move(peer), peerPort});
}

void Log::Error(const QString& message, int code, const QString& reason, const net::Address& peer) {
    Error(message, code, reason, peer.Text(), peer.Port());
}

void Log::Sent(engine::Sent sent) {
    std::lock_guard lock(mutex_);
    AppendLocked(std::move(sent));
}

void Log::Replied(engine::Replied reply) {
    std::lock_guard lock(mutex_);
    AppendLocked(std::move(reply));
}

void Log::Note(NoteKind kind, std::vector<std::u16string> args) {
    std::lock_guard lock(mutex_);
    AppendLocked(engine::Note{kind, std::move(args)});
}

void Log::Listening(std::vector<ListeningPort> ports) {
    std::lock_guard lock(mutex_);
    AppendLocked(engine::Listening{std::move(ports)});
}

namespace {

// The notice after a message whose check value is wrong or missing.
engine::Note CheckNote(const compose::CheckVerdict& check, const net::Address& from) {
    const compose::CheckAlgorithm* algorithm = compose::FindCheckAlgorithm(check.choice);
    const std::string_view title = algorithm ? algorithm->title : std::string_view();
    const std::u16string kind(title.begin(), title.end());
    if (check.computed.empty()) return {NoteKind::NoCheck, {kind, PeerText(from)}};
    return {NoteKind::WrongCheck,
            {kind, PeerText(from), std::u16string(check.got.begin(), check.got.end()),
             std::u16string(check.computed.begin(), check.computed.end())}};
}

}  // namespace

// Runs on the thread that read the message: a listener's, or a sender's for
// the answers on its own connection.
void Log::Received(net::ReceivedMessage& message, const EventBody* reply) {
    using Kind = net::ReceivedMessage::Kind;
    // A report for the face that asked for it, never a line of its own.
    if (message.kind == Kind::Unreachable) return;
    const net::Address from = AddressOf(message.from);
    if (message.kind == Kind::Unread || message.kind == Kind::NotTaken ||
        message.kind == Kind::ListenDrops) {
        const std::u16string count = wording::Number(message.lost);
        engine::Note note;
        if (message.kind == Kind::Unread) {
            note = {message.size != 0 ? NoteKind::UnreadStillArriving : NoteKind::UnreadAtStop,
                    {count, wording::Number(message.localPort)}};
        } else if (message.kind == Kind::NotTaken) {
            const std::u16string why =
                message.size != 0
                    ? wording::Fill(wording::kAtConnectionCap, {wording::Number(message.size)})
                    : std::u16string(wording::kOutOfDescriptors);
            note = {NoteKind::ConnectionsNotTaken, {count, message.peer, why}};
        } else {
            note = {NoteKind::ListenQueueFull,
                    {count, wording::Number(message.localPort), wording::Number(message.size)}};
        }
        std::lock_guard lock(mutex_);
        AppendLocked(std::move(note));
        return;
    }
    if (message.kind == Kind::Empty || message.kind == Kind::EmptyMore) {
        // No message and no peer: the peer list takes senders of messages only.
        const std::u16string port = wording::Number(message.localPort);
        engine::Note note = message.kind == Kind::Empty
                                ? engine::Note{NoteKind::EmptyDatagram, {message.peer, port}}
                                : engine::Note{NoteKind::EmptyDatagrams,
                                               {wording::Number(message.lost), message.peer, port}};
        std::lock_guard lock(mutex_);
        AppendLocked(std::move(note));
        return;
    }
    if (message.kind == Kind::Lost) {
        std::lock_guard lock(mutex_);
        AppendLocked(Lost{message.localPort, message.lost});
        return;
    }
    if (message.kind == Kind::Oversized) {
        std::lock_guard lock(mutex_);
        AppendLocked(Oversized{{from, message.localPort, message.size}});
        return;
    }
    const bool udp = message.kind == Kind::Udp;
    const std::size_t size = message.datagram.size();
    engine::Received received{udp ? Proto::Udp : Proto::Tcp, from, message.localPort,
                              std::move(message.datagram), udp ? size : message.textLength};
    if (const unsigned verify = verify_.load(std::memory_order_relaxed); verify != 0)
        received.check =
            compose::VerifyCheck(std::string_view(received.bytes).substr(0, received.textLength),
                                 static_cast<compose::CheckChoice>(verify >> 4),
                                 static_cast<compose::CheckForm>(verify & 0xFu));
    const Time arrived =
        message.arrived == Time{}
            ? Time{}
            : std::chrono::time_point_cast<std::chrono::milliseconds>(message.arrived);
    std::lock_guard lock(mutex_);
    // A burst from one sender finds it listed already: looked up once.
    bool full = false;
    if (message.peer != lastPeer_) {
        full = AddPeerLocked(ToQ(message.peer));
        lastPeer_ = message.peer;
    }
    const std::optional<compose::CheckVerdict> check = received.check;
    AppendLocked(std::move(received), arrived);
    if (check && !check->ok) AppendLocked(CheckNote(*check, from));
    if (message.ending == net::ReceivedMessage::Ending::Cut)
        AppendLocked(Cut{{from, message.localPort, size}});
    else if (message.ending == net::ReceivedMessage::Ending::StreamEnd)
        AppendLocked(MissingLineEnd{{from, message.localPort, size}});
    if (full) SayPeersFullLocked();
    if (reply) AppendLocked(*reply);
}

void Log::OpenFile(const QString& path) {
    auto file = std::make_unique<File>(path, *this);
    {
        std::lock_guard lock(mutex_);
        file_.swap(file);
    }
    // The file before, if any, ends outside the lock that its reports take.
}

void Log::CloseFile() {
    std::unique_ptr<File> closing;
    {
        std::lock_guard lock(mutex_);
        closing = std::move(file_);
    }
    // Its thread writes what is left, outside the lock that logging takes.
}

bool Log::FileOpen() const {
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

QString Log::FilePath() const {
    std::lock_guard lock(mutex_);
    return file_ ? ToQ(file_->Name()) : QString();
}

void Log::FlushFile() {
    std::unique_lock lock(mutex_);
    File* file = file_.get();
    lock.unlock();
    if (file) file->Flush();
}

bool Log::FileHealthy() const {
    std::lock_guard lock(mutex_);
    return !file_ || file_->Healthy();
}

std::shared_ptr<const std::vector<QString>> Log::PeerSnapshot() const {
    std::lock_guard shown(peersShownMutex_);
    if (peersChanged_.exchange(false)) {
        std::lock_guard lock(mutex_);
        peersShown_ = peers_.Snapshot();
    }
    return peersShown_;
}

void Log::AddPeer(const QString& address) {
    std::lock_guard lock(mutex_);
    if (AddPeerLocked(address)) SayPeersFullLocked();
}

void Log::SetMaxPeers(std::size_t limit) {
    std::lock_guard lock(mutex_);
    peers_.SetMaxAddresses(limit);
    lastPeer_.clear();  // one held back may fit now
}

// Past the list's bound a sender is still logged, only not listed; the log
// says so once, after the message that met the bound.
bool Log::AddPeerLocked(const QString& address) {
    const PeerList::Added added = peers_.Insert(address);
    if (added == PeerList::Added::Inserted) peersChanged_ = true;
    if (added != PeerList::Added::Full || peersFullSaid_) return false;
    peersFullSaid_ = true;
    return true;
}

void Log::SayPeersFullLocked() {
    AppendLocked(engine::Note{NoteKind::PeersFull, {wording::Number(peers_.Items().size())}});
}

}  // namespace engine
