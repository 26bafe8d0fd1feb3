// Shows the engine's log in the window: follows it, finds in it, saves it.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>

#include "engine/LogObserver.h"
#include "net/LineReader.h"
#include "ui/LogBox.h"
#include "ui/LogFollower.h"

class QLabel;
class QPlainTextEdit;
class QMenu;
class QPoint;
class QTimer;
class QWidget;

class FindBar;

// Everything about showing the log: as the engine's LogObserver it takes the
// events on whichever thread logs and makes their lines; they wait in a LogFollower until the UI
// thread looks, at most once a frame while lines keep coming, and go into the
// log box a chunk at a time. It also owns the log's find bar, its context menu
// and their shortcuts.
class LogPresenter : public QObject, public engine::LogObserver {
    Q_OBJECT

  public:
    explicit LogPresenter(QPlainTextEdit* log);

    // Makes the find bar, the context menu and the window-wide shortcuts, and
    // starts waking up for lines. Called once the window's controls are made:
    // the find bar joins the focus chain after them.
    void Attach(QWidget* window);

    // Appends the lines that arrived since the last look, one chunk of them.
    void Follow();
    // Appends every line that waits.
    void CatchUp();
    // Empties the log, the lines still waiting included.
    void Clear();
    // Writes the log as it stands where choosePath says ("" when cancelled).
    void Save(const std::function<QString()>& choosePath);
    // Lowers the log's bounds on lines and characters (tests use small ones).
    void SetLimits(int maxLines, int maxCharacters);
    // Whether received messages are followed in the log by their raw bytes.
    bool ShowBytes() const { return showBytes_.load(); }
    void SetShowBytes(bool on);
    // "Pause view" (Ctrl+P, Pause): the view takes no lines and says how many
    // wait; resumed, it shows them within its bound, the rest counted in its notice.
    bool Paused() const { return paused_; }
    void SetPaused(bool on);
    // Whether a log file is open, for the context menu's check mark.
    std::function<bool()> LogFileOpen;
    // "Show addresses and ports": whether the lines show them, and the switch.
    std::function<bool()> AddressesShown;
    std::function<void(bool)> ShowAddresses;
    // "Keep TCP connection open": whether TCP sends keep their connection,
    // the switch, whether one is open now, and "Close TCP connection".
    std::function<bool()> TcpKept;
    std::function<void(bool)> KeepTcp;
    std::function<bool()> TcpConnectionOpen;
    std::function<void()> CloseTcpConnection;

    // "Received line end" in the context menu: what the window's TCP
    // listener takes as the end of a received line, read and chosen there.
    std::function<net::LineEnd()> ReceiveLineEnd;
    std::function<void(net::LineEnd)> ChooseReceiveLineEnd;

  signals:
    // A log line came since the last look: the peer list may have grown.
    void PeersMayHaveChanged();
    // "Save log..." in the context menu, or Ctrl+S.
    void SaveRequested();
    // "Log to file..." in the context menu: start or stop the log file.
    void LogToFileRequested();
    // "Replies..." in the context menu.
    void RepliesRequested();
    // "TCP connections..." in the context menu.
    void ConnectionsRequested();

  private:
    // The engine's view of the log (engine::LogObserver), called on whichever
    // thread logs: lines wait in follower_ until the UI thread looks.
    void Take(const engine::Event& event, const engine::TextOptions& text) override;

    Q_INVOKABLE void StartFollowing();
    void WriteLogText(const QString& lines);
    void ShowMenu(const QPoint& position);
    void AddLineEndMenu(QMenu& menu);
    void ShowPausedNotice();

    QPlainTextEdit* const log_;
    LogFollower follower_;
    // The line being made, under the log's lock (Take runs one call at a time).
    std::u16string line_;
    LogBox logBox_;
    // The log's find bar (Ctrl+F), hidden until asked for.
    FindBar* findBar_ = nullptr;
    // Looks at the log at most once a frame while lines keep coming.
    QTimer* const followTimer_;
    // Gives a flood's freed memory back once the log has been quiet a moment.
    QTimer* const releaseTimer_;
    bool releasePending_ = false;
    static constexpr int kQuietBeforeReleaseMs = 300;
    QElapsedTimer lastLook_;
    // Lines per look, adapted so that one look stays short.
    std::size_t chunkLines_ = 2000;
    // The last look found lines dropped before the view saw them.
    bool overrun_ = false;
    // Lines taken (or skipped) since the follower was last empty.
    std::size_t linesSinceQuiet_ = 0;
    static constexpr std::size_t kReleaseAfterLines = 20000;
    std::atomic<bool> showBytes_{false};
    bool paused_ = false;
    // Over the log's top right corner while paused.
    QLabel* pausedNotice_ = nullptr;
    QTimer* const pausedTimer_;
};
