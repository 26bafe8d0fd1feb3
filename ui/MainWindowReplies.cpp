// The window's automatic replies: the header's link and caption, the dialog,
// and the rules kept across starts.
#include <QLabel>
#include <QRadioButton>
#include <QSettings>

#include "ui/LinkLabel.h"
#include "ui/MainWindow.h"

#include "engine/Utf16.h"
#include "engine/Wording.h"
#include "ui/ObjectNames.h"
#include "ui/RepliesDialog.h"
#include "ui/WindowFont.h"

namespace {

QSettings RepliesSettings() {
    return QSettings(QStringLiteral("Kalvorant"), QStringLiteral("Kalvorant-nettest"));
}

}  // namespace

QString MainWindow::RepliesSettingsFile() {
    return RepliesSettings().fileName();
}

void MainWindow::SetUpReplies() {
    // In the header's free middle, left of the logo: no control moves for them.
    // Hand pointer, bold and underlined under the pointer, as the web address.
    repliesLink_ = MakeDialogLink(
        headerPanel, object_names::repliesLink, QStringLiteral("Replies..."),
        QStringLiteral("Automatic replies: answer received messages that match a rule"),
        &repliesLinkWatch_);
    repliesLink_->move(214, 80);
    replyingLabel_ = new QLabel(headerPanel);
    replyingLabel_->setObjectName(QLatin1String(object_names::replyingLabel));
    replyingLabel_->setTextFormat(Qt::PlainText);
    replyingLabel_->setFont(WindowFont(font().pixelSize(), true));
    QPalette red = replyingLabel_->palette();
    red.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x00));
    replyingLabel_->setPalette(red);
    replyingLabel_->move(214, 58);
    replyingLabel_->hide();
    connect(repliesLinkWatch_, &LinkLabel::Clicked, this,
            [this] { Guard([this] { OpenReplies(); }); });
    connect(&log_, &LogPresenter::RepliesRequested, this,
            [this] { Guard([this] { OpenReplies(); }); });
    // Replies carry the check value chosen for sends, as it changes.
    for (QRadioButton* radio : {noCheckRadio, crc16Radio, sum8Radio})
        connect(radio, &QRadioButton::toggled, this,
                [this] { engine_.Replies().SetCheck(CheckChoice()); });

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
    engine_.Replies().Configure(settings);
    int enabled = 0;
    for (const engine::ReplyRule& rule : settings.rules) enabled += rule.enabled ? 1 : 0;
    const bool on = replies_->ReplyingOn() && enabled > 0;
    engine_.Replies().SetEnabled(on);
    replyingLabel_->setText(enabled == 1 ? QStringLiteral("Replying: 1 rule")
                                         : QStringLiteral("Replying: %1 rules").arg(enabled));
    replyingLabel_->adjustSize();
    replyingLabel_->setVisible(on);
    replies_->RefreshHits();
    if (!save) return;
    QSettings kept = RepliesSettings();
    kept.setValue(QStringLiteral("replies/rules"), engine::WriteRules(settings.rules));
    kept.setValue(QStringLiteral("replies/on"), replies_->ReplyingOn());
}
