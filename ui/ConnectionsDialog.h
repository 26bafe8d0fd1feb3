// The "Connections..." panel: the TCP connections open now, in and out; one
// is picked as the target of the TCP row, or closed.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/Connections.h"

class QLabel;
class QPushButton;
class QTableView;
class QTimer;
class ConnectionsModel;

// Lists what List returns, refreshed four times a second while shown; the
// selection follows its connection. Picking and closing go to the window
// through the signals.
class ConnectionsDialog : public QDialog {
    Q_OBJECT

  public:
    ConnectionsDialog(std::function<std::vector<engine::OpenConnection>()> list, QWidget* parent);

    // The connection the TCP row sends to now (none: the address field's target).
    void SetTarget(std::optional<std::uint64_t> id);
    // Reads the list again.
    void Refresh();
    // The connections as the table shows them.
    const std::vector<engine::OpenConnection>& Shown() const;
    // Selects the row of this connection; false when it is not listed.
    bool Select(std::uint64_t id);
    std::optional<engine::OpenConnection> Selected() const;

    // The buttons, for the keyboard and for tests.
    void PickSelected();
    void CloseSelected();

  signals:
    // "Send TCP row here": the TCP row's Send goes on this connection.
    void TargetPicked(const engine::OpenConnection& connection);
    // "Use address field": the TCP row connects to the address field's target again.
    void TargetCleared();
    // "Close connection".
    void CloseRequested(const engine::OpenConnection& connection);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void UpdateButtons();

    std::function<std::vector<engine::OpenConnection>()> list_;
    std::optional<std::uint64_t> target_;
    ConnectionsModel* model_;
    QTableView* table_;
    QPushButton* pick_;
    QPushButton* fields_;
    QPushButton* close_;
    QLabel* summary_;
    QTimer* refreshTimer_;
};
