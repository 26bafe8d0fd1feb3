#pragma once

#include <QString>

class QPlainTextEdit;

// The activity log's text box. Lines go in as new last lines wherever the
// caret stands, and the view follows them. Its memory is bounded: beyond
// kMaxLines lines or kMaxCharacters characters the oldest lines leave, and one
// line at the top says how many have gone (a log file keeps them all).
class LogBox {
  public:
    static constexpr int kMaxLines = 100000;
    static constexpr int kMaxCharacters = 16 << 20;

    explicit LogBox(QPlainTextEdit* memo);

    void Append(const QString& lines);
    void Clear();
    // lines were logged but never shown, and more than the bound follows them:
    // what the box holds now would have been trimmed away too.
    void Skip(long long lines);
    // Lowers the bounds (tests use small ones).
    void SetLimits(int maxLines, int maxCharacters);
    long long DroppedLines() const { return dropped_; }
    // The line that stands where dropped lines were.
    static QString DroppedNotice(long long lines);

  private:
    void Trim();

    QPlainTextEdit* const memo_;
    int maxLines_ = kMaxLines;
    int maxCharacters_ = kMaxCharacters;
    long long dropped_ = 0;
};

// Writes text to path as UTF-8, replacing the file only once all is written;
// throws std::runtime_error naming the path and the reason.
void SaveTextFile(const QString& path, const QString& text);
