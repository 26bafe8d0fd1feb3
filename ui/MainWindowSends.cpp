// The window's sends: reading the controls, the send threads, pending and dropped sends.
#include "ui/MainWindow.h"

#include <QLabel>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <utility>

#include "engine/Utf16.h"
#include "net/Interfaces.h"
#include "net/LineReader.h"
#include "ui/widgets/ListenPanel.h"
#include "ui/widgets/SendRow.h"
#include "ui/widgets/TelegramRow.h"

engine::SendTarget MainWindow::Target() const {
    return listen_->Target();
}

compose::CheckChoice MainWindow::CheckChoice() const {
    return listen_->CheckChoice();
}

compose::CheckForm MainWindow::CheckForm() const {
    return listen_->CheckForm();
}

namespace {

// The window sends IPv6 targets as the command line does; names and IPv4
// text keep the IPv4 rules. A TCP send reads the answers by the listener's
// line end.
engine::SendOptions OptionsFor(const engine::SendTarget& target, net::LineEnd receivedLineEnd) {
    engine::SendOptions options;
    options.anyFamily = target.host.contains(QLatin1Char(':'));
    options.receivedLineEnd = receivedLineEnd;
    return options;
}

}  // namespace

// Every send reads the controls now and runs on the engine's send thread of
// its kind, in the order of the clicks: a name lookup or a connect never
// freezes the window, nor holds up a datagram.
void MainWindow::SendUdpClick() {
    PostSend(engine::Engine::SendKind::Udp,
             Outgoing{ToU16(udp_->Text()), Target(), CheckChoice(), CheckForm()},
             [](engine::Sender& sender, const QString& text, const engine::SendTarget& target,
                compose::CheckChoice check,
                engine::SendOptions options) { sender.SendUdp(text, target, check, options); });
}

// What a send takes across to the send thread travels as standard strings:
// a QString's buffer, shared with the controls and released on the other
// thread inside Qt, is a hand-over ThreadSanitizer cannot see.
MainWindow::Outgoing::Outgoing(std::u16string text, const engine::SendTarget& target,
                               compose::CheckChoice check, compose::CheckForm form)
    : text(std::move(text)),
      port(ToU16(target.port)),
      host(ToU16(target.host)),
      broadcast(target.broadcast),
      check(check),
      form(form) {}

void MainWindow::PostSend(engine::Engine::SendKind kind, Outgoing outgoing, SendPath send) {
    const bool udp = kind == engine::Engine::SendKind::Udp;
    const QString host =
        udp && outgoing.broadcast ? QStringLiteral("255.255.255.255") : ToQ(outgoing.host);
    const QString where = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))
                              ? QStringLiteral("[%1]").arg(host)
                              : host;
    const QString note = QStringLiteral("%1 to %2:%3: %4")
                             .arg(udp ? QStringLiteral("UDP") : QStringLiteral("TCP"), where,
                                  ToQ(outgoing.port), ToQ(outgoing.text).trimmed());
    // "Received line end" as it is at the click.
    const net::LineEnd lineEnd = engine_.ReceivedLineEnd();
    // A datagram to a group leaves by the interface its join chose last.
    const std::string groupInterface = udp ? groupInterface_.toStdString() : std::string();
    engine_.PostSend(
        kind,
        [outgoing = std::move(outgoing), send, lineEnd, groupInterface](engine::Sender& sender) {
            const engine::SendTarget target{ToQ(outgoing.port), ToQ(outgoing.host),
                                            outgoing.broadcast};
            engine::SendOptions options = OptionsFor(target, lineEnd);
            options.checkForm = outgoing.form;
            if (!groupInterface.empty() && !target.broadcast)
                options.interfaceIndex = net::InterfaceIndex(groupInterface);
            if (send)
                send(sender, ToQ(outgoing.text), target, outgoing.check, options);
            else
                engine::Engine::SendTcpLineReadingReplies(sender, ToQ(outgoing.text), target,
                                                          outgoing.check, options,
                                                          outgoing.replyWait);
        },
        note.toStdString());
    if (!sendStatusTimer_->isActive()) sendStatusTimer_->start(100);
}

void MainWindow::ShowSendStatus() {
    // A send that waits longer than this is shown as pending.
    constexpr auto kMoment = std::chrono::milliseconds(500);
    const auto now = engine::SendQueue::Clock::now();
    QStringList waiting;
    std::size_t pending = 0;
    for (const auto kind : {engine::Engine::SendKind::Udp, engine::Engine::SendKind::Tcp}) {
        const engine::SendQueue::Backlog backlog = engine_.SendBacklog(kind);
        pending += backlog.pending;
        if (backlog.pending == 0 || now - backlog.oldestPosted < kMoment) continue;
        QString text = QString::fromStdString(backlog.oldestNote);
        if (backlog.pending > 1) text += QStringLiteral(" (and %1 more)").arg(backlog.pending - 1);
        waiting << text;
    }
    // While a connection is kept or picked, the status follows it too.
    FollowTcpConnection();
    const bool following = keepTcpOpen_ || tcpConnection_;
    if (pending == 0 && !following) sendStatusTimer_->stop();
    if (following && !sendStatusTimer_->isActive()) sendStatusTimer_->start(100);
    QStringList parts;
    if (tcpConnection_)
        parts << (tcpConnection_->incoming
                      ? QStringLiteral("TCP: sends go to client %1").arg(tcpConnection_->peer)
                      : QStringLiteral("TCP: sends go to %1 (kept connection)")
                            .arg(tcpConnection_->peer));
    else if (const QString peer = engine_.KeptPeer(); !peer.isEmpty())
        parts << QStringLiteral("TCP: connected to %1").arg(peer);
    if (!waiting.isEmpty())
        parts << QStringLiteral("Pending: ") + waiting.join(QStringLiteral("; "));
    const QString status = parts.join(QStringLiteral(" - "));
    if (sendStatusLabel->text() != status) {
        sendStatusLabel->setText(status);
        sendStatusLabel->setToolTip(status);
    }
    sendStatusLabel->setVisible(!status.isEmpty());
}

bool MainWindow::WaitForSends(int ms) {
    const bool done = engine_.WaitForSends(std::chrono::milliseconds(ms));
    log_.CatchUp();
    ShowSendStatus();
    return done;
}

void MainWindow::SendTcpClick() {
    if (tcpConnection_) {
        // On the connection picked in the panel, never to the address field:
        // one that has ended gets the line that says the text was not sent.
        const QString text = tcp_->Text();
        engine_.PostSendOnConnection(
            *tcpConnection_, ToU16(text), CheckChoice(),
            QStringLiteral("TCP to %1: %2").arg(tcpConnection_->peer, text.trimmed()).toStdString(),
            CheckForm());
        if (!sendStatusTimer_->isActive()) sendStatusTimer_->start(100);
        return;
    }
    // Without a target there is nothing to connect to: the user is taken there.
    if (Target().host.isEmpty()) {
        listen_->FocusHost();
        return;
    }
    Outgoing outgoing{ToU16(tcp_->Text()), Target(), CheckChoice(), CheckForm()};
    outgoing.replyWait = tcpReplyWait_;
    if (keepTcpOpen_) {
        PostSend(engine::Engine::SendKind::Tcp, std::move(outgoing),
                 [&engine = engine_](engine::Sender& sender, const QString& text,
                                     const engine::SendTarget& target, compose::CheckChoice check,
                                     engine::SendOptions options) {
                     engine.SendOnKept(sender, text, target, check, std::move(options));
                 });
        return;
    }
    PostSend(engine::Engine::SendKind::Tcp, std::move(outgoing), nullptr);
}

void MainWindow::SetKeepTcpOpen(bool on) {
    keepTcpOpen_ = on;
    // Off: the next send connects afresh; the open one ends now, not at some later send.
    if (!on) CloseTcpConnection();
    ShowSendStatus();
}

void MainWindow::CloseTcpConnection() {
    engine_.CloseKept();
    ShowSendStatus();
}

void MainWindow::SendOrderClick() {
    const compose::OrderFields fields = telegram_->Fields();
    // The clock is read at the click, not when the send's turn comes.
    PostSend(
        engine::Engine::SendKind::Udp,
        Outgoing{ToU16(engine_.OrderTelegramNow(fields)), Target(), CheckChoice(), CheckForm()},
        [](engine::Sender& sender, const QString& text, const engine::SendTarget& target,
           compose::CheckChoice check,
           engine::SendOptions options) { sender.SendUdp(text, target, check, options); });
}
