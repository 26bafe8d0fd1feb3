// The window's header band: the company's lines, its web address and logo, the dialogs' links.
#pragma once

#include <QFrame>
#include <QStringList>
#include <QUrl>

#include <vector>

#include "ui/CaptionFit.h"

class QLabel;
class LinkLabel;

// The white band across the top of the window. Its lines keep their right
// edge, the logo keeps its distance from the window's right edge; the links
// to the dialogs sit in the free middle, where no control moves for them.
class HeaderBand : public QFrame {
    Q_OBJECT

  public:
    explicit HeaderBand(QWidget* parent);
    ~HeaderBand() override;

    // The lines whose font is fitted with the window's captions; the band
    // places them itself.
    std::vector<Caption> Captions() const;
    // Once the window's font is final: the dialogs' links take their size and
    // place, the replying caption its font.
    void FinishFonts();
    // The links in the order Tab reaches them, left to right.
    QList<QWidget*> TabOrder() const;
    // Where the web address leads.
    QUrl Url() const;
    // "Replying: n rules" while the automatic replies are on, nothing while off.
    void ShowReplying(bool on, int rules);
    // What else is on, one short line each (log file, kept connection), in the
    // free middle above the replying caption; nothing when nothing is on. Cut
    // to the room there; the tooltip has the whole lines.
    void ShowState(const QStringList& lines);

  signals:
    void LinkClicked();
    void RepliesClicked();
    void ConnectionsClicked();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void LayOut();
    void PlaceLine(QLabel* label, int rightEdge, int top);

    QLabel* const company_;
    QLabel* const street_;
    QLabel* const city_;
    QLabel* const link_;
    QLabel* const logo_;
    LinkLabel* linkWatch_ = nullptr;
    QLabel* repliesLink_ = nullptr;
    LinkLabel* repliesWatch_ = nullptr;
    QLabel* replying_ = nullptr;
    QLabel* state_ = nullptr;
    QStringList stateLines_;
    void PlaceState();
    QLabel* connectionsLink_ = nullptr;
    LinkLabel* connectionsWatch_ = nullptr;
};
