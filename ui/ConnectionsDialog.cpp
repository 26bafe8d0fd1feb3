// The "Connections..." panel: the TCP connections open now, in and out.
#include "ui/ConnectionsDialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

enum Column { kDirection, kRemote, kLocalPort, kSince, kTarget, kColumns };

QTableWidgetItem* Cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

bool SameConnections(const std::vector<engine::OpenConnection>& a,
                     const std::vector<engine::OpenConnection>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x.id == y.id; });
}

}  // namespace

ConnectionsDialog::ConnectionsDialog(std::function<std::vector<engine::OpenConnection>()> list,
                                     QWidget* parent)
    : QDialog(parent),
      list_(std::move(list)),
      table_(new QTableWidget(0, kColumns, this)),
      pick_(new QPushButton(QStringLiteral("Send TCP row here"), this)),
      fields_(new QPushButton(QStringLiteral("Use address field"), this)),
      close_(new QPushButton(QStringLiteral("Close connection"), this)),
      summary_(new QLabel(this)),
      refreshTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("ConnectionsDialog"));
    setWindowTitle(QStringLiteral("TCP connections"));
    table_->setObjectName(QStringLiteral("ConnectionsTable"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Direction"), QStringLiteral("Remote"),
                                       QStringLiteral("Local port"), QStringLiteral("Since"),
                                       QStringLiteral("TCP row")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setSectionResizeMode(kRemote, QHeaderView::Stretch);
    table_->setAccessibleName(QStringLiteral("Open TCP connections"));
    table_->setAccessibleDescription(
        QStringLiteral("Connections of clients to this port (in) and the kept connection (out)"));

    QPushButton* done = new QPushButton(QStringLiteral("Close"), this);
    const std::pair<QPushButton*, const char*> buttons[] = {
        {pick_, "ButtonConnectionTarget"},
        {fields_, "ButtonConnectionFields"},
        {close_, "ButtonConnectionClose"},
        {done, "ButtonConnectionsDone"},
    };
    for (const auto& [button, name] : buttons) {
        button->setObjectName(QString::fromUtf8(name));
        button->setAutoDefault(false);
    }
    pick_->setAccessibleDescription(
        QStringLiteral("The TCP row's Send goes on the selected connection"));
    fields_->setAccessibleDescription(
        QStringLiteral("The TCP row's Send connects to the address field's target again"));
    close_->setAccessibleDescription(
        QStringLiteral("Ends the selected connection; the other end sees the end of the stream"));
    done->setAccessibleDescription(QStringLiteral("Closes this panel"));
    summary_->setObjectName(QStringLiteral("LabelConnectionsSummary"));
    summary_->setTextFormat(Qt::PlainText);
    summary_->setWordWrap(true);

    auto* side = new QVBoxLayout;
    for (QPushButton* button : {pick_, fields_, close_}) side->addWidget(button);
    side->addStretch();
    side->addWidget(done);
    auto* middle = new QHBoxLayout;
    middle->addWidget(table_, 1);
    middle->addLayout(side);
    auto* all = new QVBoxLayout(this);
    all->addLayout(middle);
    all->addWidget(summary_);
    resize(620, 300);

    connect(pick_, &QPushButton::clicked, this, &ConnectionsDialog::PickSelected);
    connect(fields_, &QPushButton::clicked, this, [this] { emit TargetCleared(); });
    connect(close_, &QPushButton::clicked, this, &ConnectionsDialog::CloseSelected);
    connect(done, &QPushButton::clicked, this, &QDialog::close);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &ConnectionsDialog::UpdateButtons);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { PickSelected(); });
    refreshTimer_->setInterval(250);
    connect(refreshTimer_, &QTimer::timeout, this, &ConnectionsDialog::Refresh);
    UpdateButtons();
}

void ConnectionsDialog::showEvent(QShowEvent* event) {
    Refresh();
    refreshTimer_->start();
    QDialog::showEvent(event);
}

void ConnectionsDialog::hideEvent(QHideEvent* event) {
    refreshTimer_->stop();
    QDialog::hideEvent(event);
}

void ConnectionsDialog::SetTarget(std::optional<std::uint64_t> id) {
    target_ = id;
    for (int row = 0; row < table_->rowCount(); ++row) {
        const bool picked = target_ && shown_[std::size_t(row)].id == *target_;
        table_->item(row, kTarget)->setText(picked ? QStringLiteral("sends here") : QString());
    }
    UpdateButtons();
}

void ConnectionsDialog::Refresh() {
    std::vector<engine::OpenConnection> now = list_();
    if (!SameConnections(now, shown_)) {
        // Rebuilt only when a connection came or went; the selection stays with its connection.
        const std::optional<engine::OpenConnection> selected = Selected();
        shown_ = std::move(now);
        const QSignalBlocker quiet(table_);
        table_->clearSelection();
        table_->setRowCount(int(shown_.size()));
        for (std::size_t i = 0; i < shown_.size(); ++i) {
            const engine::OpenConnection& c = shown_[i];
            const int row = int(i);
            table_->setItem(row, kDirection,
                            Cell(c.incoming ? QStringLiteral("in") : QStringLiteral("out")));
            table_->setItem(row, kRemote, Cell(c.peer));
            table_->setItem(row, kLocalPort, Cell(QString::number(c.localPort)));
            table_->setItem(row, kSince, Cell(c.since.toString(QStringLiteral("HH:mm:ss"))));
            table_->setItem(row, kTarget, Cell(QString()));
        }
        if (selected) Select(selected->id);
        SetTarget(target_);
    }
    const auto in = std::count_if(shown_.begin(), shown_.end(),
                                  [](const engine::OpenConnection& c) { return c.incoming; });
    const QString summary =
        QStringLiteral("%1 in, %2 out. ").arg(in).arg(qsizetype(shown_.size()) - in) +
        (target_ ? QStringLiteral("The TCP row sends on the picked connection.")
                 : QStringLiteral("The TCP row connects to the address field's target."));
    if (summary_->text() != summary) summary_->setText(summary);
    UpdateButtons();
}

bool ConnectionsDialog::Select(std::uint64_t id) {
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        if (shown_[i].id != id) continue;
        table_->selectRow(int(i));
        return true;
    }
    return false;
}

std::optional<engine::OpenConnection> ConnectionsDialog::Selected() const {
    const QList<QTableWidgetSelectionRange> ranges = table_->selectedRanges();
    if (ranges.isEmpty()) return std::nullopt;
    const int row = ranges.first().topRow();
    if (row < 0 || std::size_t(row) >= shown_.size()) return std::nullopt;
    return shown_[std::size_t(row)];
}

void ConnectionsDialog::PickSelected() {
    if (const std::optional<engine::OpenConnection> selected = Selected())
        emit TargetPicked(*selected);
}

void ConnectionsDialog::CloseSelected() {
    if (const std::optional<engine::OpenConnection> selected = Selected())
        emit CloseRequested(*selected);
}

void ConnectionsDialog::UpdateButtons() {
    const bool any = Selected().has_value();
    pick_->setEnabled(any);
    close_->setEnabled(any);
    fields_->setEnabled(target_.has_value());
}
