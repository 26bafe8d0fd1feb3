// The log's text box: bounded, following new lines unless the user reads further up.
#pragma once

#include <QString>

#include <optional>

class QPlainTextEdit;
class QPoint;

// The activity log's text box. Lines go in as new last lines wherever the
// caret stands. The view follows them while it stands at the bottom and
// nothing is selected; while the user reads further up or holds a selection,
// the view and the selection stay where they are. Its memory is bounded:
// beyond kMaxLines lines or kMaxCharacters characters the oldest lines leave,
// and one line at the top says how many have gone (a log file keeps them all).
// The characters' bound also bounds the stall when the text box reclaims the
// space of lines gone (it copies all it holds, some 20 ms per 4 million
// characters on a slow machine).
class LogBox {
  public:
    static constexpr int kMaxLines = 100000;
    static constexpr int kMaxCharacters = 4 << 20;

    explicit LogBox(QPlainTextEdit* memo);

    void Append(const QString& lines);
    void Clear();
    // The last n blocks are shown only (a hex dump), never saved.
    void MarkLastBlocksShownOnly(int n);
    // The last n lines in a colour that stands out (a notice of a wrong check
    // value); their text is as any other line's.
    void MarkLastBlocksStandOut(int n);
    // The box's text without the blocks that are shown only: what Save log writes.
    QString LogText() const;
    // lines were logged but never shown, and more than the bound follows them:
    // what the box holds now would have been trimmed away too.
    void Skip(long long lines);
    // Lowers the bounds (tests use small ones).
    void SetLimits(int maxLines, int maxCharacters);
    // The line that stands where dropped lines were.
    static QString DroppedNotice(long long lines);

    // How many lines of text the box shows at once (at least one).
    int VisibleLines() const;
    // Whether the next lines move the view: it shows the last line and
    // nothing is selected.
    bool Following() const;
    // The whole log line (a line of the text, however it wraps) under a point
    // of the box's viewport; none below the last line or in an empty log.
    std::optional<QString> LineAt(const QPoint& position) const;

  private:
    bool Trim();

    QPlainTextEdit* const memo_;
    int maxLines_ = kMaxLines;
    int maxCharacters_ = kMaxCharacters;
    long long dropped_ = 0;
};

// Writes text to path as UTF-8, replacing the file only once all is written;
// throws std::runtime_error naming the path and the reason.
void SaveTextFile(const QString& path, const QString& text);
