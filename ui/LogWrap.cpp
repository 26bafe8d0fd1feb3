#include "ui/LogWrap.h"

#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>

namespace {

// Below this length the word scan stays cheap (a word this long costs Qt some
// 15 ms to wrap); above it the cost grows with the square.
constexpr qsizetype kLongWord = 16384;

bool IsBlank(QChar c) {
    return c.isSpace() || c.unicode() < 0x20;
}

// Whether the text from position on, added characters long, holds a word of
// kLongWord characters or more. A word may begin before position.
bool HoldsLongWord(const QTextDocument& document, int position, int added) {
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
                return true;
            }
        }
        run = 0;  // a block ends a word
    }
    return false;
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
        const QTextDocument& document = *this->document();
        const bool anywhere = log_->wordWrapMode() == QTextOption::WrapAnywhere;
        if (anywhere && document.characterCount() <= 1) {
            log_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        } else if (!anywhere && added >= kLongWord && HoldsLongWord(document, from, added)) {
            switching_ = true;
            log_->setWordWrapMode(QTextOption::WrapAnywhere);
            switching_ = false;
        }
        QPlainTextDocumentLayout::documentChanged(from, removed, added);
    }

  private:
    QPlainTextEdit* const log_;
    bool switching_ = false;
};

}  // namespace

void WrapLongWordsInLinearTime(QPlainTextEdit* log) {
    auto* document = new QTextDocument(log);
    document->setDocumentLayout(new LogLayout(document, log));
    document->setDefaultFont(log->font());  // later changes reach it by the widget
    log->setDocument(document);
    log->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}
