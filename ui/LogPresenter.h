// Shows the engine's log in the window: follows it, finds in it, saves it.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <QList>

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "engine/LogObserver.h"
#include "ui/LogBox.h"
#include "ui/LogFollower.h"

class QAction;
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
// (whose own entries are the window's actions) and their shortcuts.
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
    // Opens the find bar over the log.
    void OpenFind();
    // The context menu's entries (separators and submenus' actions too); their
    // owner keeps their state true, refreshed at MenuAboutToShow.
    void SetMenuActions(QList<QAction*> actions);
    // The whole line the context menu was opened on; none below the last line.
    const std::optional<QString>& MenuLine() const { return menuLine_; }
    // Makes the caret's line the one MenuLine names: for the menu bar, which
    // opens on no line of its own.
    void TakeCaretLine();
    // Whether new lines come into view: not paused, not scrolled up, no selection.
    bool Following() const;

  signals:
    // A log line came since the last look: the peer list may have grown.
    void PeersMayHaveChanged();
    // The context menu is about to show: its entries' state is to be refreshed.
    void MenuAboutToShow();

  private:
    // The engine's view of the log (engine::LogObserver), called on whichever
    // thread logs: lines wait in follower_ until the UI thread looks.
    void Take(const engine::Event& event, const engine::TextOptions& text) override;

    Q_INVOKABLE void StartFollowing();
    void WriteLogText(const QString& lines);
    void ShowMenu(const QPoint& position);
    void ShowViewNotice();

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
    // Over the log's top right corner while paused or not following.
    QLabel* pausedNotice_ = nullptr;
    bool noticePending_ = false;
    QTimer* const pausedTimer_;
    QList<QAction*> menuActions_;
    std::optional<QString> menuLine_;
};
