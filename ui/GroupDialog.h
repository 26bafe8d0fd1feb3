// "Join multicast group...": a group address and the interface to join it on.
#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QComboBox;
class QLineEdit;

class GroupDialog : public QDialog {
    Q_OBJECT

  public:
    struct Choice {
        QString group;
        QString interfaceName;  // empty: where the route to the group goes
    };

    // interfaceName: the one to offer first (the last one chosen).
    GroupDialog(const QString& interfaceName, QWidget* parent);

    Choice Chosen() const;
    // Runs the dialog; none when cancelled.
    static std::optional<Choice> Ask(const QString& interfaceName, QWidget* parent);

  private:
    QLineEdit* group_;
    QComboBox* interface_;
};
