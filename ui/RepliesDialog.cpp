// The "Replies..." dialog: the automatic reply rules in a table, their hits
// live, and the rules file of the command line.
#include "ui/RepliesDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "ui/CheckPicks.h"

namespace {

// The table's columns from left to right; kColumns is their count. The header labels set in the
// constructor follow the same order, so a new column needs its label at the same place there and
// its cell in FillTable.
enum Column { kOn, kMatch, kProto, kSender, kDelay, kReply, kAction, kHits, kColumns };

// Both leaves the switch and shares the last return, which also serves a value outside the
// enumeration.
QString ProtoCaption(engine::ReplyRule::Proto proto) {
    switch (proto) {
        case engine::ReplyRule::Proto::Udp:
            return QStringLiteral("UDP");
        case engine::ReplyRule::Proto::Tcp:
            return QStringLiteral("TCP");
        case engine::ReplyRule::Proto::Both:
            break;
    }
    return QStringLiteral("UDP, TCP");
}

// The action as the editor's choice and the table's column word it, in
// the order of ReplyRule::Action.
struct ActionChoice {
    const char* caption;  // the table's
    const char* choice;   // the editor's
};
// The table indexes this array with int(rule.action), and the editor casts its combo box index
// back to Action. An entry out of step with the enumerators would show one action and store
// another.
constexpr ActionChoice kActions[] = {
    {"Reply", "Reply"},
    {"Close", "Reply if any, then close the TCP connection"},
    {"Reset", "Reply if any, then reset the TCP connection"},
    {"Ignore", "Ignore: no reply, counted in the hits"},
    {"Corrupt", "Reply with a wrong check value"},
};

// Makes a read-only text cell; the table that it is set into takes ownership.
QTableWidgetItem* Cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    // Without ItemIsEditable a double click opens no text field in the cell, which leaves the
    // gesture free for the rule editor.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // A long match or reply is cut in its column: the whole of it on hover.
    item->setToolTip(text);
    return item;
}

}  // namespace

// Builds the table and its signal connections, then fills the four replaceable functions with the
// real dialogs. The responder is kept by reference and read on each timer tick, so it must outlive
// this dialog. The table starts empty until SetRules or an edit fills it.
RepliesDialog::RepliesDialog(const engine::Responder& responder, QWidget* parent)
    : QDialog(parent),
      responder_(responder),
      table_(new QTableWidget(0, kColumns, this)),
      onCheck_(new QCheckBox(QStringLiteral("Reply automatically"), this)),
      hitsTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("RepliesDialog"));
    setWindowTitle(QStringLiteral("Replies"));
    table_->setObjectName(QStringLiteral("RepliesTable"));
    onCheck_->setObjectName(QStringLiteral("cbReplying"));
    table_->setHorizontalHeaderLabels({QStringLiteral("On"), QStringLiteral("Match"),
                                       QStringLiteral("Protocol"), QStringLiteral("Sender"),
                                       QStringLiteral("Delay ms"), QStringLiteral("Reply"),
                                       QStringLiteral("Action"), QStringLiteral("Hits")});
    table_->horizontalHeaderItem(kAction)->setToolTip(
        QStringLiteral("What a match does besides replying: a fault on demand, for testing "
                       "a client's error handling"));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row at a time, since the edit, remove and move actions each work on the single row that
    // SelectedRow returns.
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->setVisible(true);
    // The texts take the width; the short columns as much as they show.
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // These two calls must follow the one that sets all sections, which would otherwise overwrite
    // them.
    table_->horizontalHeader()->setSectionResizeMode(kMatch, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(kReply, QHeaderView::Stretch);

    LayOutControls();
    // A double click in any column opens the editor, the tick box column included.
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { EditSelected(); });
    connect(onCheck_, &QCheckBox::toggled, this, [this] { emit Changed(); });
    // Takes a tick in the On column over into rules_. Two other sources of itemChanged are kept
    // out: FillTable, by filling_, and the hit counts written by RefreshHits, by the column test.
    // Without them a mere repaint would be reported as an edit.
    connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (filling_ || item->column() != kOn) return;
        const int row = item->row();
        // The row doubles as the index into rules_, so it is checked before use.
        if (row < 0 || row >= int(rules_.size())) return;
        rules_[std::size_t(row)].enabled = item->checkState() == Qt::Checked;
        emit Changed();
    });
    // Four times a second, often enough to look live; a tick rewrites only the cells whose count
    // has changed.
    hitsTimer_->setInterval(250);
    connect(hitsTimer_, &QTimer::timeout, this, &RepliesDialog::RefreshHits);
    hitsTimer_->start();

    // AddRule and EditSelected call EditRule without testing it, and LoadFile and SaveFile do the
    // same with ShowError, so a replacement must be callable. An empty path chooser, by contrast,
    // counts as a cancel.
    EditRule = [this](engine::ReplyRule& rule) { return EditRuleInDialog(this, rule); };
    ChooseLoadPath = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Load reply rules"), QString(),
                                            QStringLiteral("Reply rules (*.rules);;All files (*)"));
    };
    ChooseSavePath = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Save reply rules"), QString(),
                                            QStringLiteral("Reply rules (*.rules);;All files (*)"));
    };
    ShowError = [this](const QString& message) {
        QMessageBox::warning(this, QStringLiteral("Replies"), message);
    };
}

// The rules' buttons beside the table, the switch above it and the hint below.
void RepliesDialog::LayOutControls() {
    // Makes a button owned by the dialog; the object name lets other code find it with findChild.
    const auto button = [this](const char* text, const char* name) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(QString::fromUtf8(name));
        // In a QDialog push buttons are auto-default, so Enter could press one of them unasked.
        b->setAutoDefault(false);
        return b;
    };
    QPushButton* add = button("Add...", "ButtonReplyAdd");
    QPushButton* edit = button("Edit...", "ButtonReplyEdit");
    QPushButton* remove = button("Remove", "ButtonReplyRemove");
    QPushButton* up = button("Move up", "ButtonReplyUp");
    QPushButton* down = button("Move down", "ButtonReplyDown");
    QPushButton* load = button("Load...", "ButtonReplyLoad");
    QPushButton* save = button("Save...", "ButtonReplySave");
    QPushButton* close = button("Close", "ButtonReplyClose");

    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {add, edit, remove, up, down}) buttons->addWidget(b);
    buttons->addSpacing(12);
    buttons->addWidget(load);
    buttons->addWidget(save);
    // The stretch takes the spare height and pushes Close to the bottom of the column.
    buttons->addStretch();
    buttons->addWidget(close);
    auto* middle = new QHBoxLayout;
    middle->addWidget(table_, 1);
    middle->addLayout(buttons);
    // Given the dialog as parent, this layout becomes the dialog's own, and the widgets and
    // layouts added to it are placed by it.
    auto* all = new QVBoxLayout(this);
    all->addWidget(onCheck_);
    all->addLayout(middle);
    auto* hint = new QLabel(
        QStringLiteral("The first enabled rule that matches a received message answers it: "
                       "$0..$9 captures, \\xHH \\r \\n \\t \\\\, {counter}, {time}; the check "
                       "value chosen in the window is appended."),
        this);
    hint->setWordWrap(true);
    hint->setTextFormat(Qt::PlainText);
    all->addWidget(hint);
    resize(760, 360);

    connect(add, &QPushButton::clicked, this, &RepliesDialog::AddRule);
    connect(edit, &QPushButton::clicked, this, &RepliesDialog::EditSelected);
    connect(remove, &QPushButton::clicked, this, &RepliesDialog::RemoveSelected);
    connect(up, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
    connect(down, &QPushButton::clicked, this, [this] { MoveSelected(1); });
    connect(load, &QPushButton::clicked, this, &RepliesDialog::LoadFile);
    connect(save, &QPushButton::clicked, this, &RepliesDialog::SaveFile);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

// Replaces all the rules and redraws the table without emitting Changed. A caller that wants the
// new rules applied has to see to it, as LoadFile does by emitting the signal itself.
void RepliesDialog::SetRules(std::vector<engine::ReplyRule> rules) {
    rules_ = std::move(rules);
    FillTable();
}

bool RepliesDialog::ReplyingOn() const {
    return onCheck_->isChecked();
}

// Setting a state that differs from the present one fires toggled and so emits Changed, just as a
// click does; setting the same state again emits nothing.
void RepliesDialog::SetReplyingOn(bool on) {
    onCheck_->setChecked(on);
}

// Rebuilds every row from rules_, so that row i shows rules_[i]; the other methods rely on this
// match when they use a row as an index. Each change to the order or content of rules_ is followed
// by a call here. It does not choose a selection: the caller does that afterwards.
void RepliesDialog::FillTable() {
    // Held for the whole refill, because setting items raises itemChanged, and the handler would
    // take the ticks being drawn for the user's.
    filling_ = true;
    table_->setRowCount(int(rules_.size()));
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const engine::ReplyRule& rule = rules_[i];
        const int row = int(i);
        // The one cell not made by Cell: it needs the user-checkable flag and has no text.
        auto* on = new QTableWidgetItem;
        on->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        on->setCheckState(rule.enabled ? Qt::Checked : Qt::Unchecked);
        table_->setItem(row, kOn, on);
        // A rule that verifies takes fewer requests than its match says: the cell tells.
        QString match = rule.kind == engine::ReplyRule::MatchKind::Bytes
                            ? QStringLiteral("bytes ") + rule.match
                            : rule.match;
        if (rule.verify)
            match +=
                QStringLiteral("  (verify %1)").arg(CheckPickText({*rule.verify, rule.verifyForm}));
        table_->setItem(row, kMatch, Cell(match));
        table_->setItem(row, kProto, Cell(ProtoCaption(rule.proto)));
        table_->setItem(row, kSender, Cell(rule.sender));
        // An unset delay shows as an empty cell, while a delay set to 0 shows as 0.
        table_->setItem(row, kDelay,
                        Cell(rule.delayMs ? QString::number(*rule.delayMs) : QString()));
        table_->setItem(row, kReply, Cell(rule.reply));
        table_->setItem(row, kAction,
                        Cell(QString::fromUtf8(kActions[std::size_t(rule.action)].caption)));
        // A placeholder that gives RefreshHits an item to write to; it puts the real count there
        // before this method returns.
        table_->setItem(row, kHits, Cell(QStringLiteral("0")));
    }
    // Cleared before the hits are refreshed, which is harmless since the handler ignores their
    // column.
    filling_ = false;
    RefreshHits();
}

// Pairs counts with rows by position: hits[2] goes to the third row. When the responder returns
// fewer counts than there are rows, the rows left over show an empty cell rather than a zero.
void RepliesDialog::RefreshHits() {
    const std::vector<std::uint64_t> hits = responder_.Hits();
    for (int row = 0; row < table_->rowCount(); ++row) {
        const QString text =
            std::size_t(row) < hits.size() ? QString::number(hits[std::size_t(row)]) : QString();
        QTableWidgetItem* item = table_->item(row, kHits);
        // Writing an equal text would still raise itemChanged and a repaint on every tick.
        if (item && item->text() != text) item->setText(text);
    }
}

// Prefers the selection and falls back on the current cell's row when nothing is selected. With
// neither, currentRow gives -1, which callers treat as no row.
int RepliesDialog::SelectedRow() const {
    const QList<QTableWidgetSelectionRange> ranges = table_->selectedRanges();
    return ranges.isEmpty() ? table_->currentRow() : ranges.first().topRow();
}

// Ignores a row outside the table, so callers may pass the -1 that results when the last remaining
// rule is removed.
void RepliesDialog::Select(int row) {
    if (row >= 0 && row < table_->rowCount()) table_->selectRow(row);
}

// Starts from a default rule and inserts it just below the selected one, or at the end when no row
// is chosen. With three rules and row 0 selected, the new rule lands at index 1; with no row, at
// index 3. The place matters, as the first enabled match answers.
void RepliesDialog::AddRule() {
    engine::ReplyRule rule;
    if (!EditRule(rule)) return;
    const int at = SelectedRow() >= 0 ? SelectedRow() + 1 : int(rules_.size());
    rules_.insert(rules_.begin() + at, rule);
    FillTable();
    Select(at);
    emit Changed();
}

// Edits a copy, so a cancelled editor leaves the stored rule alone and emits nothing.
void RepliesDialog::EditSelected() {
    const int row = SelectedRow();
    if (row < 0 || row >= int(rules_.size())) return;
    engine::ReplyRule rule = rules_[std::size_t(row)];
    if (!EditRule(rule)) return;
    rules_[std::size_t(row)] = rule;
    FillTable();
    Select(row);
    emit Changed();
}

// Keeps a row selected so that repeated removal works: the rule that moves up into the gap, or the
// new last one. Of three rules, removing row 2 selects min(2, 1) = 1; removing the only rule gives
// min(0, -1) = -1, which Select ignores.
void RepliesDialog::RemoveSelected() {
    const int row = SelectedRow();
    if (row < 0 || row >= int(rules_.size())) return;
    rules_.erase(rules_.begin() + row);
    FillTable();
    Select(std::min(row, int(rules_.size()) - 1));
    emit Changed();
}

// Exchanges the rule with the one by rows away and lets the selection follow it, so that repeated
// clicks carry the same rule on. At the top or bottom edge it does nothing and emits nothing.
void RepliesDialog::MoveSelected(int by) {
    const int row = SelectedRow();
    const int to = row + by;
    // The row is tested as well as the target: with no row chosen, -1 + 1 = 0 would pass for a
    // valid target.
    if (row < 0 || row >= int(rules_.size()) || to < 0 || to >= int(rules_.size())) return;
    // A swap equals a move only for a step of one; a larger step would also displace the rule at
    // the far end.
    std::swap(rules_[std::size_t(row)], rules_[std::size_t(to)]);
    FillTable();
    Select(to);
    emit Changed();
}

void RepliesDialog::LoadFile() {
    const QString path = ChooseLoadPath ? ChooseLoadPath() : QString();
    if (path.isEmpty()) return;
    try {
        // The file is read before SetRules is entered, so a RuleError leaves both rules_ and the
        // table untouched, and the return below skips Changed.
        SetRules(engine::ReadRulesFile(path));
    } catch (const engine::RuleError& error) {
        ShowError(error.Message());
        return;
    }
    emit Changed();
}

// Writes the rules as they stand in the dialog, disabled ones included, since rules_ holds them
// all.
void RepliesDialog::SaveFile() {
    const QString path = ChooseSavePath ? ChooseSavePath() : QString();
    if (path.isEmpty()) return;
    // QSaveFile writes to a temporary file and replaces the target in commit, so a failure at any
    // of the three steps keeps the earlier file.
    QSaveFile file(path);
    const QByteArray text = engine::WriteRules(rules_).toUtf8();
    // A short write counts as a failure too; the tests run in order and stop at the first that
    // fails, whose reason errorString then gives.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        ShowError(
            QStringLiteral("Cannot save the rules to \"%1\": %2").arg(path, file.errorString()));
}

// Fills a form from the rule, and on OK builds a second rule from the form and has the engine
// check it. The dialog closes with OK only if that succeeds; otherwise the reason appears below
// the fields and the user can go on editing. The caller's rule is written once, after acceptance.
bool EditRuleInDialog(QWidget* parent, engine::ReplyRule& rule) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("ReplyRuleDialog"));
    dialog.setWindowTitle(QStringLiteral("Reply rule"));
    auto* kind = new QComboBox(&dialog);
    kind->addItems({QStringLiteral("Regular expression"), QStringLiteral("Exact bytes")});
    kind->setCurrentIndex(rule.kind == engine::ReplyRule::MatchKind::Bytes ? 1 : 0);
    auto* match = new QLineEdit(rule.match, &dialog);
    auto* reply = new QLineEdit(rule.reply, &dialog);
    auto* proto = new QComboBox(&dialog);
    proto->addItems({QStringLiteral("UDP and TCP"), QStringLiteral("UDP"), QStringLiteral("TCP")});
    // The index is cast to and from Proto, so these captions have to stay in the order of its
    // enumerators.
    proto->setCurrentIndex(int(rule.proto));
    auto* action = new QComboBox(&dialog);
    action->setObjectName(QStringLiteral("ComboReplyAction"));
    for (const ActionChoice& choice : kActions) action->addItem(QString::fromUtf8(choice.choice));
    action->setCurrentIndex(int(rule.action));
    action->setAccessibleName(QStringLiteral("Action"));
    action->setToolTip(QStringLiteral(
        "A fault on demand: close and reset end a TCP connection (the reply may "
        "then be empty) and match TCP lines only; ignore leaves the reply empty; "
        "a wrong check value needs a check value, the rule's own or the one chosen in the "
        "window"));
    // Check values: the request's verified, the reply's own; unset follows the window.
    auto* verify = new QComboBox(&dialog);
    verify->setObjectName(QStringLiteral("ComboReplyVerify"));
    // In the three check value boxes -1 stands for an unset option; OK stores a value only for
    // data of 0 or more.
    verify->addItem(QStringLiteral("Any request"), -1);
    for (const CheckPick& pick : CheckPicks(false))
        verify->addItem(CheckPickText(pick), CheckPickData(pick));
    // findData returns -1 for a value not in the list; max turns that into index 0, the unset
    // entry, rather than an empty box.
    if (rule.verify)
        verify->setCurrentIndex(
            std::max(0, verify->findData(CheckPickData({*rule.verify, rule.verifyForm}))));
    verify->setAccessibleName(QStringLiteral("Verify"));
    verify->setToolTip(
        QStringLiteral("Matches only a request that ends with a right check value of this kind; "
                       "the match then sees the request without it. A wrong one goes on to the "
                       "next rule"));
    auto* check = new QComboBox(&dialog);
    check->setObjectName(QStringLiteral("ComboReplyCheck"));
    // Differs from the None entry below: this one leaves rule.check unset, while None stores a
    // choice of its own, which does not follow the window.
    check->addItem(QStringLiteral("As chosen in the window"), -1);
    for (const compose::CheckAlgorithm& algorithm : compose::CheckAlgorithms())
        check->addItem(
            algorithm.digits == 0 ? QStringLiteral("None") : CheckPickText({algorithm.choice}),
            int(algorithm.choice));
    if (rule.check) check->setCurrentIndex(std::max(0, check->findData(int(*rule.check))));
    check->setAccessibleName(QStringLiteral("Reply check value"));
    check->setToolTip(QStringLiteral("The check value this rule's reply ends with"));
    auto* checkAs = new QComboBox(&dialog);
    checkAs->setObjectName(QStringLiteral("ComboReplyCheckAs"));
    checkAs->addItem(QStringLiteral("As chosen in the window"), -1);
    // The name is passed together with its size, so it need not end in a zero byte.
    for (const compose::CheckForm one :
         {compose::CheckForm::Hex, compose::CheckForm::Le, compose::CheckForm::Be})
        checkAs->addItem(QString::fromLatin1(compose::CheckFormName(one).data(),
                                             qsizetype(compose::CheckFormName(one).size()))
                             .toUpper(),
                         int(one));
    if (rule.checkForm)
        checkAs->setCurrentIndex(std::max(0, checkAs->findData(int(*rule.checkForm))));
    checkAs->setAccessibleName(QStringLiteral("Reply check value form"));
    checkAs->setToolTip(QStringLiteral(
        "HEX: hex digits; LE / BE: the value's bytes, least or most significant first"));
    auto* sender = new QLineEdit(rule.sender, &dialog);
    sender->setPlaceholderText(QStringLiteral("any, or such as 192.0.2.0/24"));
    // An unset number becomes an empty field, and an empty field is read back as no line at all;
    // the limit and the size below work the same way.
    auto* delay = new QLineEdit(rule.delayMs ? QString::number(*rule.delayMs) : QString(), &dialog);
    delay->setPlaceholderText(QStringLiteral("none"));
    auto* limit = new QLineEdit(rule.limit ? QString::number(*rule.limit) : QString(), &dialog);
    limit->setPlaceholderText(QStringLiteral("none"));
    auto* maxSize =
        new QLineEdit(rule.maxSize ? QString::number(*rule.maxSize) : QString(), &dialog);
    maxSize->setPlaceholderText(QStringLiteral("%1 by UDP").arg(engine::kDefaultUdpReplyBytes));
    auto* problem = new QLabel(&dialog);
    // An error message may contain characters such as < that rich text would take for markup.
    problem->setTextFormat(Qt::PlainText);
    problem->setWordWrap(true);
    QPalette red = problem->palette();
    red.setColor(QPalette::WindowText, Qt::darkRed);
    problem->setPalette(red);
    auto* form = new QFormLayout(&dialog);
    form->addRow(QStringLiteral("Match by"), kind);
    form->addRow(QStringLiteral("Match"), match);
    form->addRow(QStringLiteral("Reply"), reply);
    form->addRow(QStringLiteral("Action"), action);
    form->addRow(QStringLiteral("Verify"), verify);
    form->addRow(QStringLiteral("Check value"), check);
    form->addRow(QStringLiteral("Check form"), checkAs);
    form->addRow(QStringLiteral("Protocol"), proto);
    form->addRow(QStringLiteral("Sender"), sender);
    form->addRow(QStringLiteral("Delay ms"), delay);
    form->addRow(QStringLiteral("Limit"), limit);
    form->addRow(QStringLiteral("Max size"), maxSize);
    form->addRow(problem);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    // Comes after the rows are added, because the height is taken from the finished form's size
    // hint.
    dialog.resize(520, dialog.sizeHint().height());
    engine::ReplyRule edited;
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The captures by reference are valid because exec below runs the dialog inside this function,
    // while its locals still exist.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        // Starting from the old rule keeps what the form has no field for, such as enabled:
        // editing a disabled rule leaves it disabled.
        edited = rule;
        edited.kind = kind->currentIndex() == 1 ? engine::ReplyRule::MatchKind::Bytes
                                                : engine::ReplyRule::MatchKind::Regex;
        // Match and reply are taken as typed, since a space at either end can be part of the
        // message; the sender and the numbers are trimmed.
        edited.match = match->text();
        edited.reply = reply->text();
        edited.action = static_cast<engine::ReplyRule::Action>(action->currentIndex());
        edited.proto = static_cast<engine::ReplyRule::Proto>(proto->currentIndex());
        edited.sender = sender->text().trimmed();
        // Cleared first, so that choosing Any request removes an earlier check; the form goes back
        // to Hex with it.
        edited.verify.reset();
        edited.verifyForm = compose::CheckForm::Hex;
        if (const int data = verify->currentData().toInt(); data >= 0) {
            edited.verify = CheckPickOf(data).choice;
            edited.verifyForm = CheckPickOf(data).form;
        }
        edited.check.reset();
        if (const int data = check->currentData().toInt(); data >= 0)
            edited.check = static_cast<compose::CheckChoice>(data);
        edited.checkForm.reset();
        if (const int data = checkAs->currentData().toInt(); data >= 0)
            edited.checkForm = static_cast<compose::CheckForm>(data);
        try {
            // The rules file's reader checks the numbers as it checks a file.
            QString text = QStringLiteral("match x\nreply x\n");
            // A delay of 50 and two blank fields give "match x", "reply x" and "delay 50", one to
            // a line. The dummy match and reply make it a whole rule for the reader; only the
            // three numbers are taken from the result.
            if (!delay->text().trimmed().isEmpty())
                text += QStringLiteral("delay ") + delay->text().trimmed() + QLatin1Char('\n');
            if (!limit->text().trimmed().isEmpty())
                text += QStringLiteral("limit ") + limit->text().trimmed() + QLatin1Char('\n');
            if (!maxSize->text().trimmed().isEmpty())
                text += QStringLiteral("max-size ") + maxSize->text().trimmed() + QLatin1Char('\n');
            const engine::ReplyRule numbers = engine::ParseRules(text).at(0);
            edited.delayMs = numbers.delayMs;
            edited.limit = numbers.limit;
            edited.maxSize = numbers.maxSize;
            // Built for its checks alone and then dropped: a rule that cannot be compiled throws
            // RuleError here, before the dialog closes. Inside this block the name hides the combo
            // box called check.
            engine::CompiledRule check(edited);
        } catch (const engine::RuleError& error) {
            problem->setText(error.Message());
            // Returning without accept keeps the dialog open with the user's entries in place.
            return;
        }
        dialog.accept();
    });
    if (dialog.exec() != QDialog::Accepted) return false;
    // Reached only after OK passed the checks, so edited holds a complete rule here; on a cancel
    // the caller's rule is unchanged.
    rule = edited;
    return true;
}
