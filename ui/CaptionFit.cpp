// Fits the captions' font and sizes to a face wider or taller than Tahoma.
#include "ui/CaptionFit.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

// Measures captions with their current fonts, looks for one pixel size that suits them all, and
// widens their boxes to match. FitCaptionPixelSize comes first, because SizeCaptions measures with
// the font it finds on each widget. Both rely on NeededWidth. EditTextBaseline stands apart and
// only computes a position.
int TextWidth(const QFont& font, const QString& text) {
    // One pixel more: antialiased strokes reach past the last advance.
    return QFontMetrics(font).horizontalAdvance(text) + 1;
}

// Width the caption needs with its current font.
int NeededWidth(const Caption& caption) {
    if (auto* label = qobject_cast<QLabel*>(caption.widget)) {
        int width = TextWidth(label->font(), label->text());
        if (caption.alsoBold) {
            QFont bold = label->font();
            bold.setBold(true);
            width = qMax(width, TextWidth(bold, label->text()));
        }
        return width;
    }
    // For a button the size hint also counts the indicator and its spacing, which the text width
    // alone would miss.
    return caption.widget->sizeHint().width();
}

bool Fits(const Caption& caption) {
    QWidget* w = caption.widget;
    // A right-aligned caption may grow left as far as minLeft; others keep their x. With minLeft
    // 10 and maxRight 110 the span is 100.
    const int left = caption.keepRight ? caption.minLeft : w->x();
    if (NeededWidth(caption) > caption.maxRight - left) return false;
    // A radio button or check box keeps its height (they stand one below the other).
    if (qobject_cast<QAbstractButton*>(w)) return w->fontMetrics().height() <= w->height();
    return true;
}

}  // namespace

int FitCaptionPixelSize(const std::vector<Caption>& captions, int nominal, int smallest) {
    int size = nominal;
    // The smallest size is never tested: from 13 down to 10 the loop tries 13, 12 and 11, then
    // settles for 10 even if the text is still too wide.
    for (; size > smallest; --size) {
        bool all = true;
        for (const Caption& caption : captions) {
            QFont font = caption.widget->font();
            font.setPixelSize(size);
            // Set before Fits, which measures with the widget's own font.
            caption.widget->setFont(font);
            all = all && Fits(caption);
        }
        if (all) break;
    }
    // Needed when the loop ran out, as the widgets then still have the size one above.
    for (const Caption& caption : captions) {
        QFont font = caption.widget->font();
        font.setPixelSize(size);
        caption.widget->setFont(font);
    }
    return size;
}

void SizeCaptions(const std::vector<Caption>& captions) {
    for (const Caption& caption : captions) {
        QWidget* w = caption.widget;
        QRect box = w->geometry();
        const int width = qMax(box.width(), NeededWidth(caption));
        // setCoords takes an inclusive right edge: with maxRight 110 and width 60 the box runs
        // from 50 to 109.
        if (caption.keepRight)
            box.setCoords(qMax(caption.minLeft, caption.maxRight - width), box.top(),
                          caption.maxRight - 1, box.bottom());
        else
            box.setWidth(qMin(width, caption.maxRight - box.left()));
        if (qobject_cast<QLabel*>(w)) box.setHeight(qMax(box.height(), w->fontMetrics().height()));
        w->setGeometry(box);
    }
}

int EditTextBaseline(const QLineEdit* edit) {
    QStyleOptionFrame frame;
    frame.initFrom(edit);
    frame.rect = edit->rect();
    frame.lineWidth = edit->hasFrame()
                          ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, edit)
                          : 0;
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    const QRect contents = edit->style()
                               ->subElementRect(QStyle::SE_LineEditContents, &frame, edit)
                               .marginsRemoved(edit->textMargins());
    const QFontMetrics metrics = edit->fontMetrics();
    // The added 1 rounds an odd spare pixel down the box: height 17 with a 14 pixel font gives an
    // offset of 2.
    return contents.y() + (contents.height() - metrics.height() + 1) / 2 + metrics.ascent();
}
