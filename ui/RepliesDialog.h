// The "Replies..." dialog: the automatic reply rules in a table, their hits
// live, and the rules file of the command line.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

#include "engine/ReplyRule.h"
#include "engine/Responder.h"

class QCheckBox;
class QTableWidget;
class QTimer;

// Edits the window's reply rules; says Changed after every edit, so that the
// window applies and keeps them. The hit counts are read from the responder.
class RepliesDialog : public QDialog {
    Q_OBJECT

  public:
    RepliesDialog(const engine::Responder& responder, QWidget* parent);

    const std::vector<engine::ReplyRule>& Rules() const { return rules_; }
    void SetRules(std::vector<engine::ReplyRule> rules);
    bool ReplyingOn() const;
    void SetReplyingOn(bool on);

    // Replaceable so that tests never block on a modal dialog: where to load
    // from or save to ("" when cancelled), the rule editor (false when
    // cancelled) and the error message.
    std::function<QString()> ChooseLoadPath;
    std::function<QString()> ChooseSavePath;
    std::function<bool(engine::ReplyRule& rule)> EditRule;
    std::function<void(const QString& message)> ShowError;

    void AddRule();
    void EditSelected();
    void RemoveSelected();
    // by -1 moves the selected rule up, +1 down.
    void MoveSelected(int by);
    // Replace the rules by a file's; the rules stay as they were on an error.
    void LoadFile();
    void SaveFile();
    // The hits column as the responder counts now.
    void RefreshHits();

  signals:
    void Changed();

  private:
    void LayOutControls();
    void FillTable();
    int SelectedRow() const;
    void Select(int row);

    const engine::Responder& responder_;
    std::vector<engine::ReplyRule> rules_;
    QTableWidget* table_;
    QCheckBox* onCheck_;
    QTimer* hitsTimer_;
    bool filling_ = false;
};

// The editor of one rule: false when cancelled. Checks the rule before it
// lets the user confirm.
bool EditRuleInDialog(QWidget* parent, engine::ReplyRule& rule);
