// The window's multicast groups: the join dialog, the groups shown, the interface of a group's
// sends.
#include <QStringList>

#include "engine/Utf16.h"
#include "ui/GroupDialog.h"
#include "ui/MainWindow.h"
#include "ui/widgets/ListenPanel.h"

std::optional<std::pair<QString, QString>> MainWindow::AskForGroup(const QString& interfaceName) {
    const std::optional<GroupDialog::Choice> choice = GroupDialog::Ask(interfaceName, this);
    if (!choice) return std::nullopt;
    return std::pair{choice->group, choice->interfaceName};
}

void MainWindow::JoinGroupClick() {
    if (!engine_.UdpActive()) return;
    if (!ChooseGroup) return;
    const auto choice = ChooseGroup(groupInterface_);
    if (!choice) return;
    // Success and failure both have their line in the log.
    if (!engine_.JoinGroup(ToU16(choice->first), choice->second.toStdString()))
        groupInterface_ = choice->second;
    log_.Follow();
    ShowGroups();
}

void MainWindow::ShowGroups() {
    QStringList groups;
    for (const engine::Groups::Membership& membership : engine_.JoinedGroups())
        groups << ToQ(engine::MembershipText(membership));
    listen_->ShowGroups(groups);
}

QString MainWindow::GroupsShown() const {
    const QString text = listen_->GroupsText();
    const QString lead = QStringLiteral("Multicast: ");
    return text.startsWith(lead) ? text.mid(lead.size()) : text;
}
