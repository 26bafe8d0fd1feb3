// The window's panel of open TCP connections, and the TCP row's pick of one.
#include "ui/ConnectionsDialog.h"
#include "ui/MainWindow.h"

#include <QPlainTextEdit>
#include <QScreen>

#include "ui/Placement.h"
#include "ui/widgets/HeaderBand.h"

#include "engine/Utf16.h"

void MainWindow::SetUpConnections() {
    connect(header_, &HeaderBand::ConnectionsClicked, this,
            [this] { Guard([this] { OpenConnections(); }); });

    connections_ = new ConnectionsDialog([this] { return engine_.Connections(); }, this);
    connections_->setWindowFlag(Qt::Window);
    connect(connections_, &ConnectionsDialog::TargetPicked, this,
            [this](const engine::OpenConnection& connection) {
                Guard([&] { SetTcpConnection(connection); });
            });
    connect(connections_, &ConnectionsDialog::TargetCleared, this,
            [this] { Guard([this] { SetTcpConnection(std::nullopt); }); });
    connect(connections_, &ConnectionsDialog::CloseRequested, this,
            [this](const engine::OpenConnection& connection) {
                Guard([&] {
                    engine_.CloseConnection(connection);
                    connections_->Refresh();
                });
            });
}

ConnectionsDialog* MainWindow::Connections() {
    return connections_;
}

void MainWindow::OpenConnections() {
    // The first time beside the window, so that the TCP row and its Send stay
    // in view; after that where the user left it.
    if (!connectionsPlaced_) {
        connectionsPlaced_ = true;
        const QScreen* screen = this->screen();
        const QRect area = screen ? screen->availableGeometry() : QRect();
        const QSize size =
            connections_->frameGeometry().size().expandedTo(connections_->sizeHint());
        if (area.isValid())
            connections_->move(BesideFramePosition(area, frameGeometry(), size,
                                                   logEdit->mapToGlobal(QPoint(0, 0)).y()));
    }
    connections_->show();
    connections_->raise();
    connections_->activateWindow();
}

void MainWindow::SetTcpConnection(std::optional<engine::OpenConnection> connection) {
    tcpConnection_ = std::move(connection);
    connections_->SetTarget(tcpConnection_ ? std::optional(tcpConnection_->id) : std::nullopt);
    FollowTcpConnection();
    ShowSendStatus();
}

void MainWindow::FollowTcpConnection() {
    if (!tcpConnection_ || engine_.ConnectionOpen(*tcpConnection_)) return;
    // Said, so that no later send goes somewhere else without a word.
    engine_.Note(engine::NoteKind::PickedConnectionEnded, {ToU16(tcpConnection_->peer)});
    tcpConnection_.reset();
    connections_->SetTarget(std::nullopt);
}
