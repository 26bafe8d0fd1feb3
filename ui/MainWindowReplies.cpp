// The window's automatic replies: the header's link and caption, the dialog,
// and the rules kept across starts.
#include <QSettings>

#include "ui/MainWindow.h"

#include "engine/Utf16.h"
#include "engine/Wording.h"
#include "ui/RepliesDialog.h"
#include "ui/widgets/HeaderBand.h"
#include "ui/widgets/ListenPanel.h"

namespace {

QSettings RepliesSettings() {
    return QSettings(QStringLiteral("Kalvorant"), QStringLiteral("Kalvorant-nettest"));
}

}  // namespace

QString MainWindow::RepliesSettingsFile() {
    return RepliesSettings().fileName();
}

void MainWindow::SetUpReplies() {
    connect(header_, &HeaderBand::RepliesClicked, this,
            [this] { Guard([this] { OpenReplies(); }); });
    // Replies carry the check value chosen for sends, as it changes.
    connect(listen_, &ListenPanel::CheckChanged, this, [this] { ApplyCheckChoice(); });

    replies_ = new RepliesDialog(engine_.Replies(), this);
    replies_->setWindowFlag(Qt::Window);
    QSettings settings = RepliesSettings();
    std::vector<engine::ReplyRule> rules;
    try {
        rules = engine::ParseRules(settings.value(QStringLiteral("replies/rules")).toString());
    } catch (const engine::RuleError& error) {
        // Kept by another version, or edited by hand: the rules are dropped, with a word.
        engine_.Note(engine::NoteKind::RulesNotRestored,
                     {engine::wording::Number(static_cast<std::uint64_t>(error.Line())),
                      ToU16(error.Message())});
    }
    replies_->SetRules(std::move(rules));
    replies_->SetReplyingOn(settings.value(QStringLiteral("replies/on"), false).toBool());
    connect(replies_, &RepliesDialog::Changed, this,
            [this] { Guard([this] { ApplyReplies(true); }); });
    ApplyReplies(false);
    // Kept on from the last run: a device answered after Connect is never a surprise.
    int enabled = 0;
    for (const engine::ReplyRule& rule : replies_->Rules()) enabled += rule.enabled ? 1 : 0;
    if (replies_->ReplyingOn() && enabled > 0) {
        engine_.Note(engine::NoteKind::RepliesOnAtStart,
                     {engine::wording::Number(static_cast<std::uint64_t>(enabled)),
                      ToU16(RepliesSettingsFile())});
    }
}

RepliesDialog* MainWindow::Replies() {
    return replies_;
}

void MainWindow::OpenReplies() {
    replies_->show();
    replies_->raise();
    replies_->activateWindow();
}

void MainWindow::ApplyReplies(bool save) {
    engine::ReplySettings settings;
    settings.rules = replies_->Rules();
    settings.check = CheckChoice();
    settings.checkForm = CheckForm();
    engine_.Replies().Configure(settings);
    int enabled = 0;
    for (const engine::ReplyRule& rule : settings.rules) enabled += rule.enabled ? 1 : 0;
    const bool on = replies_->ReplyingOn() && enabled > 0;
    engine_.Replies().SetEnabled(on);
    header_->ShowReplying(on, enabled);
    replies_->RefreshHits();
    if (!save) return;
    QSettings kept = RepliesSettings();
    kept.setValue(QStringLiteral("replies/rules"), engine::WriteRules(settings.rules));
    kept.setValue(QStringLiteral("replies/on"), replies_->ReplyingOn());
}

void MainWindow::ApplyCheckChoice() {
    engine_.Replies().SetCheck(CheckChoice(), CheckForm());
    // Without a check value chosen there is nothing to verify.
    engine_.SetVerify(checkReceived_ ? CheckChoice() : compose::CheckChoice::None,
                      checkReceived_ ? CheckForm() : compose::CheckForm::Hex);
}
