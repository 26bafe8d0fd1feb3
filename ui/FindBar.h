// The log's find bar: finds text in the log without holding up the window.
#pragma once

#include <QFrame>
#include <QString>
#include <QTextCursor>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTimer;
class QToolButton;

// The log's find bar: a small bar over the bottom right of the log, hidden
// until opened. A match becomes the log's selection (so it can be copied and
// the log stops following), every match in view is highlighted, and the case
// is ignored unless "Match case" is ticked. A search walks the log in short
// slices between which the window goes on with its work, so a full log never
// holds it up; lines that arrive meanwhile are searched too.
class FindBar : public QFrame {
    Q_OBJECT

  public:
    explicit FindBar(QPlainTextEdit* log);

    // Shows the bar and puts the focus into its field, the text selected; a
    // selection of one line in the log becomes the text to find.
    void Open();
    // Hides the bar, drops the highlights and gives the focus back to the log.
    void Close();
    // The match after (before) the log's selection or caret, or the top
    // (bottom) of the view when the caret is out of view; past the end the
    // search goes on from the other end.
    void FindNext();
    void FindPrevious();

    bool Searching() const;
    // What the last search found: "" (a match), "Not found", "Searching...",
    // or where it went on from.
    QString Status() const;

  signals:
    // A search has ended (tests and benchmarks wait for it).
    void Finished(bool found);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    enum class Phase { BeforeWrap, AfterWrap };
    void Start(bool forward, bool fromSelectionStart);
    void Slice();
    void Found(int position, int length);
    void NotFound();
    void SetStatus(const QString& text);
    void Place();
    void ScheduleHighlight();
    void Highlight();
    Qt::CaseSensitivity Case() const;

    QPlainTextEdit* const log_;
    QLineEdit* const findEdit_;
    QToolButton* const previousButton_;
    QToolButton* const nextButton_;
    QCheckBox* const matchCaseCheck_;
    QLabel* const statusLabel_;
    QToolButton* const closeButton_;
    QTimer* const slicer_;
    QTimer* const highlighter_;

    // The search under way. Cursors, not positions: they keep their place
    // when older lines leave the log during the search.
    QString needle_;
    Qt::CaseSensitivity case_ = Qt::CaseInsensitive;
    bool forward_ = true;
    Phase phase_ = Phase::BeforeWrap;
    QTextCursor origin_;
    QTextCursor at_;
    // The current match, drawn in a stronger colour than the others.
    QTextCursor match_;
};
