// The program's one window: its controls, its handlers and what they call in the engine.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "compose/CheckSuffix.h"
#include "engine/Engine.h"
#include "ui/LogPresenter.h"

class QAction;
class QActionGroup;
class QFrame;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QTimer;

class ConnectionsDialog;
class HeaderBand;
class ListenPanel;
class SendRow;
class TelegramRow;
class PeerListModel;
class RepliesDialog;
class SequencesPanel;

// The one window of the program: a view over the engine. Its handlers read the
// controls, call the engine, and show the lines and peers the engine produces.
// Tests reach the controls by their object names (ObjectNames.h). The header
// and the parts of the controls panel are widgets of their own (ui/widgets),
// which make up their controls and tell the window what was asked for; the
// window places them (MainWindowLayout.cpp), owns the actions of its menu bar
// and the log's menu (MainWindowActions.cpp, MainWindowMenus.cpp), and the log
// is LogPresenter's. The menu bar stands above the client area, which keeps
// its designed size and places.
class MainWindow : public QWidget {
    Q_OBJECT

  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Shows a failure that escaped a handler: (title, text). Replaceable so that
    // tests capture it instead of blocking on a modal box.
    std::function<void(const QString& title, const QString& text)> ErrorDialog;
    // Shows a message that needs no answer (About): (title, rich text).
    // Replaceable so that tests capture it instead of blocking on a modal box.
    std::function<void(const QString& title, const QString& text)> InfoDialog;
    // Opens a web address (and the manual page); replaceable so that tests never start a browser.
    std::function<bool(const QUrl&)> OpenUrl;
    // Asks where to save the log ("" when cancelled); replaceable for tests.
    std::function<QString()> ChooseSaveFile;
    // Asks for the file that "Log to file..." appends to ("" when cancelled);
    // replaceable for tests.
    std::function<QString()> ChooseLogFile;
    // Asks for a multicast group and its interface (none when cancelled),
    // offering the interface chosen last; replaceable for tests.
    std::function<std::optional<std::pair<QString, QString>>(const QString& interfaceName)>
        ChooseGroup;
    // Everything that is not a widget: log format, peers, listeners, sends
    // (its clock and resolver are replaceable for tests).
    engine::Engine& Engine() { return engine_; }
    const engine::Engine& Engine() const { return engine_; }

    // Text of the error dialog: the message, plus "." when it is not empty and
    // its last character sorts above '.'.
    static QString ErrorDialogText(const QString& message);
    // The program's title from its file path: file name cut at the first '.',
    // first character as it is, the rest lower case.
    static QString ProgramTitle(const QString& filePath);

    // Log and peer list.
    void AddToLog(const QString& text);
    void AppendErrorLine(const QString& message);

    // Handlers.
    void OnCreate();
    void OnShow();
    void OnClose();
    void LinkClick();
    void ClearLogClick();
    // "Save log..." in the log's context menu and Ctrl+S: the log as it stands.
    void SaveLog();
    // "Log to file..." in the log's context menu: with no log file, asks for
    // one and appends every line from now on to it; with one, closes it.
    void ToggleLogToFile();
    // "Pause view" in the log's context menu, Ctrl+P and Pause.
    bool ViewPaused() const { return log_.Paused(); }
    void SetViewPaused(bool on) { log_.SetPaused(on); }
    // Lowers the log's bounds on lines and characters (tests use small ones).
    void SetLogLimits(int maxLines, int maxCharacters);
    // "Show bytes (hex)" in the log's context menu: whether received messages
    // are followed in the log by their raw bytes. Off at start.
    bool ShowBytes() const { return log_.ShowBytes(); }
    void SetShowBytes(bool on);
    void PeerListClick();
    void ConnectClick();
    void BroadcastToggled();
    void StopListeners();
    void SendUdpClick();
    void SendTcpClick();
    void SendOrderClick();
    // "Join multicast group..." in the log's context menu: while listening,
    // joins the group asked for on its interface; the groups joined show
    // beside the broadcast box until Disconnect leaves them. UDP sends to a
    // group go out of the interface chosen last.
    void JoinGroupClick();
    // The groups as the window shows them now ("239.1.2.3 on eth0", joined with ", ").
    QString GroupsShown() const;

    // How long a TCP send reads the device's answers after its line, unless
    // the device closes first: 2 s (tests lengthen it so that a busy machine
    // cannot cut a late answer off).
    void SetTcpReplyWait(std::chrono::milliseconds wait) { tcpReplyWait_ = wait; }
    // "Keep TCP connection open" (the log's context menu, off at start): the
    // first TCP Send connects and keeps the connection, later ones to the same
    // target go on it, and the device's answers are logged as they come.
    bool KeepTcpOpen() const { return keepTcpOpen_; }
    void SetKeepTcpOpen(bool on);
    // "Close TCP connection": the kept connection ends (the device sees the
    // end of the stream).
    void CloseTcpConnection();
    // "Replies..." (the header's link, the log's context menu): the dialog of
    // the automatic reply rules, made on first use.
    void OpenReplies();
    RepliesDialog* Replies();
    // Where the rules and whether replying is on are kept across starts.
    static QString RepliesSettingsFile();
    // "Connections..." (the header's link, the log's context menu): the panel
    // of the TCP connections open now, in and out, made on first use.
    void OpenConnections();
    ConnectionsDialog* Connections();
    // "Sequences..." (Tools, the log's context menu): the panel that opens,
    // edits and runs a sequence file, made on first use (MainWindowSequences.cpp).
    void OpenSequences();
    SequencesPanel* Sequences();
    // The connection the TCP row's Send goes on instead of connecting to the
    // address field's target; none at start. Once it ends, a line says so
    // and the TCP row connects to the address field's target again.
    const std::optional<engine::OpenConnection>& TcpConnection() const { return tcpConnection_; }
    void SetTcpConnection(std::optional<engine::OpenConnection> connection);

    // Waits (at most ms) until every send made so far has run and its lines
    // are in the log; for tests, which check what a send wrote.
    bool WaitForSends(int ms = 30000);

    // The area below the menu bar: the header and the panels, in their designed places.
    QWidget* ClientArea() const { return clientArea_; }

    // Runs a handler; any exception that leaves it goes to the error dialog.
    void Guard(const std::function<void()>& handler);
    void ShowError(const QString& message);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    QMenuBar* const menuBar_;
    QWidget* const clientArea_;
    HeaderBand* const header_;

    QFrame* const clientPanel;
    QFrame* const controlsPanel;
    QPlainTextEdit* const logEdit;

    QPushButton* const clearLogButton;
    // Says which sends wait, once one has waited more than a moment.
    QLabel* const sendStatusLabel;

    // Shows the log; the engine logs into it.
    LogPresenter log_;
    engine::Engine engine_;
    // The parts of the controls panel; the peer list reads the engine's peers.
    PeerListModel* const peerModel_;
    ListenPanel* const listen_;
    SendRow* const udp_;
    SendRow* const tcp_;
    TelegramRow* const telegram_;

    void BuildControls();
    void FitCaptions();
    void WireHandlers();
    void LayOut();
    struct Outgoing {
        Outgoing(std::u16string text, const engine::SendTarget& target, compose::CheckChoice check,
                 compose::CheckForm form);
        std::u16string text, port, host;
        bool broadcast;
        compose::CheckChoice check;
        compose::CheckForm form;
        // TCP: how long to read the answers.
        std::chrono::milliseconds replyWait{0};
    };
    using SendPath =
        std::function<void(engine::Sender&, const QString& text, const engine::SendTarget& target,
                           compose::CheckChoice check, engine::SendOptions options)>;
    // send: how the job sends; none for a TCP line that reads the answers.
    void PostSend(engine::Engine::SendKind kind, Outgoing outgoing, SendPath send);
    // The status text for the sends that have waited more than a moment.
    void ShowSendStatus();
    QTimer* const sendStatusTimer_;
    std::chrono::milliseconds tcpReplyWait_{2000};
    bool keepTcpOpen_ = false;
    void RefreshPeerBox();
    // The send target and check choice as the controls show them now.
    engine::SendTarget Target() const;
    compose::CheckChoice CheckChoice() const;
    compose::CheckForm CheckForm() const;
    // "Check received": received messages are verified by the check choice.
    bool checkReceived_ = false;
    // The check choice and "Check received" passed on to the replies and the log.
    void ApplyCheckChoice();

    // The features of the log's context menu, made once; their state is
    // refreshed as the menu opens and after each of them.
    struct Actions {
        QAction* quit = nullptr;
        QAction* copySelection = nullptr;
        QAction* selectAll = nullptr;
        QAction* clearLog = nullptr;
        QAction* manual = nullptr;
        QAction* about = nullptr;
        QAction* copyLine = nullptr;
        QAction* find = nullptr;
        QAction* showBytes = nullptr;
        QActionGroup* lineEnd = nullptr;  // "Received line end": LF, CR, any
        QMenu* lineEndMenu = nullptr;     // its submenu, in the bar and the log's menu
        QAction* showAddresses = nullptr;
        QAction* pauseView = nullptr;
        QAction* keepTcp = nullptr;
        QAction* closeTcp = nullptr;
        QAction* connections = nullptr;
        QAction* replies = nullptr;
        QAction* checkReceived = nullptr;
        QAction* sequences = nullptr;
        QAction* saveLog = nullptr;
        QAction* logToFile = nullptr;
        QAction* joinGroup = nullptr;
    };
    Actions actions_;
    void SetUpActions();
    void WireActions();
    void RefreshActions();
    // The menu bar and the log's context menu over the actions (MainWindowMenus.cpp).
    void SetUpMenus();
    void ShowAbout();
    // What is on, shown without a menu: the header's state line and the window title.
    void ShowState();

    // Automatic replies: the header's link and caption, the dialog.
    void SetUpReplies();
    // Hands the dialog's rules to the engine, shows the caption; keeps them when save.
    void ApplyReplies(bool save);
    RepliesDialog* replies_ = nullptr;

    // The open connections: the header's link, the panel, the TCP row's pick.
    void SetUpConnections();
    // Lets the pick go, with a line, once its connection has ended.
    void FollowTcpConnection();
    ConnectionsDialog* connections_ = nullptr;
    bool connectionsPlaced_ = false;
    std::optional<engine::OpenConnection> tcpConnection_;

    // Multicast: the groups shown, the interface a send to a group leaves by.
    void ShowGroups();
    // ChooseGroup's own: the dialog.
    std::optional<std::pair<QString, QString>> AskForGroup(const QString& interfaceName);
    QString groupInterface_;

    SequencesPanel* sequences_ = nullptr;
};
