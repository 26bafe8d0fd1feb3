// "Join multicast group...": a group address and the interface to join it on.
#include "ui/GroupDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

#include "net/Multicast.h"

namespace {

// The choice that leaves the interface to the route.
const QString kRouted = QStringLiteral("(as routed)");

}  // namespace

GroupDialog::GroupDialog(const QString& interfaceName, QWidget* parent)
    : QDialog(parent), group_(new QLineEdit(this)), interface_(new QComboBox(this)) {
    setWindowTitle(QStringLiteral("Join multicast group"));
    group_->setObjectName(QStringLiteral("EditGroup"));
    group_->setPlaceholderText(QStringLiteral("239.1.2.3 or ff15::4242"));
    interface_->setObjectName(QStringLiteral("ComboInterface"));
    // The entry's data is an empty string, so Chosen() reports no interface rather than this
    // label. It goes in first because index 0 is the fallback selection below.
    interface_->addItem(kRouted, QString());
    for (const std::string& name : net::InterfaceNames()) {
        const QString text = QString::fromStdString(name);
        interface_->addItem(text, text);
    }
    // A name that is gone now is still offered: it may come back.
    if (!interfaceName.isEmpty() && interface_->findData(interfaceName) < 0)
        interface_->addItem(interfaceName, interfaceName);
    // findData gives -1 for no match, which would leave the box with nothing selected; max turns
    // that into 0, the routed entry.
    interface_->setCurrentIndex(std::max(0, interface_->findData(interfaceName)));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Join"));
    // Join needs something other than blanks: "  " keeps it disabled, while "abc" enables it, as
    // the address is not parsed here.
    const auto fit = [this, buttons] {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!group_->text().trimmed().isEmpty());
    };
    // textChanged fires only on a later edit, so the empty field has to be checked once by hand.
    fit();
    connect(group_, &QLineEdit::textChanged, this, fit);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Group"), group_);
    form->addRow(QStringLiteral("Interface"), interface_);
    form->addRow(buttons);
}

GroupDialog::Choice GroupDialog::Chosen() const {
    return {group_->text().trimmed(), interface_->currentData().toString()};
}

// Blocks in exec() until the dialog closes; cancelling gives nullopt, distinct from a choice with
// an empty interface.
std::optional<GroupDialog::Choice> GroupDialog::Ask(const QString& interfaceName, QWidget* parent) {
    GroupDialog dialog(interfaceName, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Chosen();
}
