// The "Connections..." panel: the TCP connections open now, in and out.
#include "ui/ConnectionsDialog.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// Shows a polled list of connections in a table and turns clicks into signals. While the dialog is
// visible a timer calls Refresh, which fetches the list, hands it to the model and restores the
// selection by id. The selection and the target are separate: the first is the row the user
// marked, the second is set from outside through SetTarget. UpdateButtons derives the buttons'
// state from both. The dialog itself neither closes a connection nor changes the target on a
// click.
enum Column { kDirection, kRemote, kLocalPort, kSince, kTarget, kColumns };

}  // namespace

// The rows: a copy of the list as it was at the last refresh. A refresh that
// finds the same connections changes nothing; one that finds others is a
// reset, whatever their number, and the view draws only the rows in sight.
class ConnectionsModel : public QAbstractTableModel {
  public:
    explicit ConnectionsModel(QObject* parent) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // The table is flat: only the invalid root index has rows, and a cell has no children.
        return parent.isValid() ? 0 : int(rows_.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : kColumns;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        // The captions stand in the order of Column; a new column needs its caption at the same
        // place.
        static const char* const captions[kColumns] = {"Direction", "Remote", "Local port", "Since",
                                                       "TCP row"};
        return section >= 0 && section < kColumns ? QString::fromLatin1(captions[section])
                                                  : QVariant();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() || std::size_t(index.row()) >= rows_.size())
            return {};
        const engine::OpenConnection& c = rows_[std::size_t(index.row())];
        switch (index.column()) {
            case kDirection:
                return c.incoming ? QStringLiteral("in") : QStringLiteral("out");
            case kRemote:
                return c.peer;
            case kLocalPort:
                return QString::number(c.localPort);
            case kSince:
                // Shown in local time and without a date, so a connection from yesterday looks
                // like one from today.
                return QDateTime::fromMSecsSinceEpoch(
                           std::chrono::duration_cast<std::chrono::milliseconds>(
                               c.since.time_since_epoch())
                               .count())
                    .toString(QStringLiteral("HH:mm:ss"));
            case kTarget:
                // The optional is tested first, so having no target differs from a target with any
                // id, 0 included.
                return target_ && c.id == *target_ ? QStringLiteral("sends here") : QString();
            default:
                return {};
        }
    }

    // The reference stays valid, but its elements are replaced when Update resets the model; copy
    // what must outlive that.
    const std::vector<engine::OpenConnection>& Rows() const { return rows_; }
    // True when the rows changed (the model was reset).
    bool Update(std::vector<engine::OpenConnection> now) {
        // Only ids are compared, in order: 4, 7 against 7, 4 counts as a change, and so does a
        // different length. With equal ids the old copies stay.
        const bool same = std::equal(now.begin(), now.end(), rows_.begin(), rows_.end(),
                                     [](const auto& a, const auto& b) { return a.id == b.id; });
        if (same) return false;
        // The view must hear of the reset before rows_ changes; the reset also drops its
        // selection.
        beginResetModel();
        rows_ = std::move(now);
        endResetModel();
        return true;
    }
    void SetTarget(std::optional<std::uint64_t> id) {
        target_ = id;
        // Repaints the whole target column, since both the old and the new target's row may
        // change. With no rows there would be no valid index to report.
        if (!rows_.empty())
            emit dataChanged(index(0, kTarget), index(int(rows_.size()) - 1, kTarget));
    }

  private:
    std::vector<engine::OpenConnection> rows_;
    // May name a connection that is not in rows_; then no row is marked.
    std::optional<std::uint64_t> target_;
};

ConnectionsDialog::ConnectionsDialog(std::function<std::vector<engine::OpenConnection>()> list,
                                     QWidget* parent)
    : QDialog(parent),
      list_(std::move(list)),
      model_(new ConnectionsModel(this)),
      table_(new QTableView(this)),
      pick_(new QPushButton(QStringLiteral("Send TCP row here"), this)),
      fields_(new QPushButton(QStringLiteral("Use address field"), this)),
      close_(new QPushButton(QStringLiteral("Close connection"), this)),
      summary_(new QLabel(this)),
      refreshTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("ConnectionsDialog"));
    setWindowTitle(QStringLiteral("TCP connections"));
    table_->setObjectName(QStringLiteral("ConnectionsTable"));
    // setModel creates the selection model, so it comes before the connect to selectionChanged and
    // before any call of Selected.
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->setVisible(false);
    // Fixed widths for the short columns: sizing them to their contents would
    // measure every row of thousands at each refresh. The address takes the rest.
    const int digit = table_->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // Widths are counted in digits: with a digit of 7 pixels the direction gets 63 and the target
    // 84.
    for (const auto& [column, digits] :
         {std::pair{kDirection, 9}, {kLocalPort, 10}, {kSince, 10}, {kTarget, 12}})
        table_->horizontalHeader()->resizeSection(column, digit * digits);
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
        // In a dialog push buttons are auto-default, and Enter in the table would otherwise click
        // one of them.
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
    // The stretch takes the spare height and pushes the Close button to the bottom, away from the
    // three that act on connections.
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
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ConnectionsDialog::UpdateButtons);
    connect(table_, &QTableView::doubleClicked, this, [this] { PickSelected(); });
    // Only the interval is set here; the timer runs from showEvent to hideEvent.
    refreshTimer_->setInterval(250);
    connect(refreshTimer_, &QTimer::timeout, this, &ConnectionsDialog::Refresh);
    // With nothing selected and no target yet, this disables all three action buttons.
    UpdateButtons();
}

void ConnectionsDialog::showEvent(QShowEvent* event) {
    // Read at once, so that the panel does not open with old rows for the first 250 ms.
    Refresh();
    refreshTimer_->start();
    QDialog::showEvent(event);
}

void ConnectionsDialog::hideEvent(QHideEvent* event) {
    // While hidden the list is not polled, and Shown keeps returning the rows of the last refresh.
    refreshTimer_->stop();
    QDialog::hideEvent(event);
}

const std::vector<engine::OpenConnection>& ConnectionsDialog::Shown() const {
    return model_->Rows();
}

// The target is kept twice, here for the summary and the button and in the model for the marked
// row, so both are set together. The summary text follows at the next Refresh.
void ConnectionsDialog::SetTarget(std::optional<std::uint64_t> id) {
    target_ = id;
    model_->SetTarget(id);
    UpdateButtons();
}

void ConnectionsDialog::Refresh() {
    // The selection stays with its connection across a reset.
    const std::optional<engine::OpenConnection> selected = Selected();
    // Only a reset loses the selection, so only then is it restored. The row may have moved: when
    // row 0 goes, a connection in row 2 is selected again in row 1. If the connection itself is
    // gone, nothing is selected.
    if (model_->Update(list_()) && selected) Select(selected->id);
    const auto& rows = model_->Rows();
    const auto in = std::count_if(rows.begin(), rows.end(),
                                  [](const engine::OpenConnection& c) { return c.incoming; });
    // The outgoing ones are the remainder: 5 rows with 3 incoming read "3 in, 2 out."
    const QString summary =
        QStringLiteral("%1 in, %2 out. ").arg(in).arg(qsizetype(rows.size()) - in) +
        (target_ ? QStringLiteral("The TCP row sends on the picked connection.")
                 : QStringLiteral("The TCP row connects to the address field's target."));
    if (summary_->text() != summary) summary_->setText(summary);
    // A model reset clears the selection without emitting selectionChanged, so the buttons must be
    // updated here too.
    UpdateButtons();
}

bool ConnectionsDialog::Select(std::uint64_t id) {
    const auto& rows = model_->Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].id != id) continue;
        // Replaces the selection, and the resulting selectionChanged updates the buttons. An id
        // that is not found leaves the selection as it was.
        table_->selectRow(int(i));
        return true;
    }
    return false;
}

// Returns a copy, which lets Refresh keep it while the model replaces its rows.
std::optional<engine::OpenConnection> ConnectionsDialog::Selected() const {
    const QModelIndexList picked = table_->selectionModel()->selectedRows();
    if (picked.isEmpty()) return std::nullopt;
    const int row = picked.first().row();
    const auto& rows = model_->Rows();
    if (row < 0 || std::size_t(row) >= rows.size()) return std::nullopt;
    return rows[std::size_t(row)];
}

// Does nothing without a selection. The signal is all that happens here: the row is marked only
// once SetTarget is called.
void ConnectionsDialog::PickSelected() {
    if (const std::optional<engine::OpenConnection> selected = Selected())
        emit TargetPicked(*selected);
}

// The row stays in the table until a refresh gets a list without this connection.
void ConnectionsDialog::CloseSelected() {
    if (const std::optional<engine::OpenConnection> selected = Selected())
        emit CloseRequested(*selected);
}

void ConnectionsDialog::UpdateButtons() {
    const bool any = Selected().has_value();
    pick_->setEnabled(any);
    close_->setEnabled(any);
    // Depends on the target alone, so the user can go back to the address field with no row
    // selected.
    fields_->setEnabled(target_.has_value());
}
