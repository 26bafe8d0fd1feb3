#include "ui/LogWrap.h"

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

}  // namespace

void WrapLongWordsInLinearTime(QPlainTextEdit* log) {
    log->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextDocument* document = log->document();
    QObject::connect(document, &QTextDocument::contentsChange, log,
                     [log, document](int position, int /*removed*/, int added) {
                         const bool anywhere = log->wordWrapMode() == QTextOption::WrapAnywhere;
                         if (document->characterCount() <= 1) {
                             if (anywhere)
                                 log->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
                         } else if (!anywhere && added >= kLongWord &&
                                    HoldsLongWord(*document, position, added)) {
                             log->setWordWrapMode(QTextOption::WrapAnywhere);
                         }
                     });
}
