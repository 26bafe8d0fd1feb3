// The window's panel of open TCP connections, and the TCP row's pick of one.
#include <QLabel>
#include <QPalette>

#include "ui/ConnectionsDialog.h"
#include "ui/LinkLabel.h"
#include "ui/MainWindow.h"
#include "ui/ObjectNames.h"

void MainWindow::SetUpConnections() {
    // Beside "Replies...", in the header's free middle: no control moves for it.
    connectionsLink_ = new QLabel(headerPanel);
    connectionsLink_->setObjectName(QLatin1String(object_names::connectionsLink));
    connectionsLink_->setTextFormat(Qt::PlainText);
    connectionsLink_->setText(QStringLiteral("Connections..."));
    QPalette blue = connectionsLink_->palette();
    blue.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0xcc));
    connectionsLink_->setPalette(blue);
    connectionsLink_->setToolTip(
        QStringLiteral("TCP connections open now, in and out: pick one for the TCP row, or "
                       "close it"));
    connectionsLink_->setFocusPolicy(Qt::NoFocus);
    connectionsLink_->adjustSize();
    connectionsLink_->move(repliesLink_->x() + repliesLink_->width() + 18, repliesLink_->y());
    auto* link = connectionsLinkWatch_ = new LinkLabel(connectionsLink_);
    connect(link, &LinkLabel::Clicked, this, [this] { Guard([this] { OpenConnections(); }); });
    connect(link, &LinkLabel::FontChanged, this, [this] { connectionsLink_->adjustSize(); });
    connect(&log_, &LogPresenter::ConnectionsRequested, this,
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
    AddToLog(QStringLiteral("TCP connection with %1 has ended: TCP sends go to the address "
                            "field's target again")
                 .arg(tcpConnection_->peer));
    tcpConnection_.reset();
    connections_->SetTarget(std::nullopt);
}
