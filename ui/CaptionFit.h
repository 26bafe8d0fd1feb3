// Fits the captions' font and sizes to a face wider or taller than Tahoma.
#pragma once

#include <vector>

class QLineEdit;
class QWidget;

// A caption: a label, radio button or check box whose text must show whole,
// within a span of its parent that no other control's text or frame reaches.
struct Caption {
    QWidget* widget;
    int minLeft;            // leftmost x its text may take (parent coordinates)
    int maxRight;           // first x it may no longer take
    bool keepRight;         // ends at maxRight and grows to the left (a right-aligned column)
    bool alsoBold = false;  // must fit in bold as well (the link while hovered)
};

// The largest pixel size from nominal down to smallest at which every caption's
// text fits its span, and a radio button or check box its height. Leaves each
// caption's font at that size, bold and other attributes kept.
int FitCaptionPixelSize(const std::vector<Caption>& captions, int nominal, int smallest);

// Sizes each caption to its text, never below its designed size, within its
// span: labels also grow in height to their font's line.
void SizeCaptions(const std::vector<Caption>& captions);

// The y of the text baseline in a one-line edit box, in its own coordinates,
// as QLineEdit draws it (vertically centred in the frame).
int EditTextBaseline(const QLineEdit* edit);
