// Wrapping of the log that stays linear in the length of a word.
#include "ui/LogWrap.h"

#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <vector>

namespace {

// Below this length the word scan stays cheap (a word this long costs Qt some
// 15 ms to wrap); above it the cost grows with the square.
constexpr qsizetype kLongWord = 16384;

bool IsBlank(QChar c) {
    return c.isSpace() || c.unicode() < 0x20;
}

// Where the text from position on, added characters long, first holds a word
// of kLongWord characters or more: the position of that word's kLongWord-th
// character; -1 when it holds none. A word may begin before position.
int LongWordAt(const QTextDocument& document, int position, int added) {
    qsizetype run = 0;
    QTextBlock block = document.findBlock(position);
    int from = position - block.position();
    // Count back to the start of a word that the change continues.
    if (block.isValid()) {
        const QString text = block.text();
        for (int i = qMin(from, int(text.size())) - 1; i >= 0 && !IsBlank(text[i]); --i) ++run;
    }
    const int end = position + added;
    for (; block.isValid() && block.position() < end; block = block.next(), from = 0) {
        const QString text = block.text();
        const int stop = qMin(int(text.size()), end - block.position());
        for (int i = from; i < stop; ++i) {
            if (IsBlank(text[i])) {
                run = 0;
            } else if (++run >= kLongWord) {
                return block.position() + i;
            }
        }
        run = 0;  // a block ends a word
    }
    return -1;
}

// The log's layout: it picks the wrap mode for a change before laying the change
// out, so a long word is laid out once, and in linear time.
class LogLayout : public QPlainTextDocumentLayout {
  public:
    LogLayout(QTextDocument* document, QPlainTextEdit* log)
        : QPlainTextDocumentLayout(document), log_(log) {}

  protected:
    void documentChanged(int from, int removed, int added) override {
        // A mode change asks for the whole log to be laid out again; lines laid
        // out before keep their lines, the change at hand is laid out next.
        if (switching_) return;
        QTextDocument& document = *this->document();
        if (added >= kLongWord) {
            const int at = LongWordAt(document, from, added);
            if (at >= 0) Track(document, at);
        }
        if (removed > 0 && !longWords_.empty()) Recheck(document);
        const bool anywhere = log_->wordWrapMode() == QTextOption::WrapAnywhere;
        const bool wantAnywhere = !longWords_.empty();
        if (anywhere != wantAnywhere) {
            switching_ = true;
            log_->setWordWrapMode(wantAnywhere ? QTextOption::WrapAnywhere
                                               : QTextOption::WrapAtWordBoundaryOrAnywhere);
            switching_ = false;
        }
        QPlainTextDocumentLayout::documentChanged(from, removed, added);
    }

  private:
    // Keeps a cursor over the word's last kLongWord characters; it follows
    // every edit, and shrinks to nothing when the word is removed.
    void Track(QTextDocument& document, int at) {
        QTextCursor cursor(&document);
        cursor.setPosition(at - int(kLongWord) + 1);
        cursor.setPosition(at + 1, QTextCursor::KeepAnchor);
        longWords_.push_back(cursor);
    }

    // After a removal (trimmed, cleared, edited): forgets the words no longer there.
    void Recheck(const QTextDocument& document) {
        std::vector<QTextCursor> still;
        for (const QTextCursor& cursor : longWords_) {
            const int start = cursor.selectionStart();
            const int length = cursor.selectionEnd() - start;
            if (length <= 0) continue;
            // The word may now end beyond the tracked part, or begin before it.
            const int span = std::min(length + int(kLongWord), document.characterCount() - start);
            const int at = LongWordAt(document, start, span);
            if (at < 0) continue;
            QTextCursor moved(cursor);
            moved.setPosition(at - int(kLongWord) + 1);
            moved.setPosition(at + 1, QTextCursor::KeepAnchor);
            still.push_back(moved);
        }
        longWords_ = std::move(still);
    }

    QPlainTextEdit* const log_;
    bool switching_ = false;
    std::vector<QTextCursor> longWords_;
};

}  // namespace

void WrapLongWordsInLinearTime(QPlainTextEdit* log) {
    auto* document = new QTextDocument(log);
    document->setDocumentLayout(new LogLayout(document, log));
    document->setDefaultFont(log->font());  // later changes reach it by the widget
    log->setDocument(document);
    log->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}
