// The window's font, and bold that stays bold on scaled screens.
#pragma once

#include <QFont>
#include <QString>

class QLabel;
class QPaintEvent;

// The window's font: Tahoma at a pixel size, from the Wine fonts when they are
// installed, otherwise a replacement sans-serif face (the window then fits its
// captions to their places, CaptionFit.h).
QFont WindowFont(int pixelSize, bool bold = false);

// Picks the family instead of Tahoma before a window is built, as if the Wine
// fonts were missing (empty: back to the normal choice). For tests and the
// screenshot tool.
void UseWindowFontFamily(const QString& family);

// Paints a bold label whose face has no bold outlines (Wine's Tahoma) on a
// device finer than 96 dpi, and returns true; false leaves it to QLabel. Qt
// emboldens such a face by a fraction of a pixel, which is bold at 96 dpi but
// thin at 150 % and 200 %; a second pass one device pixel to the right keeps
// the strokes bold there.
bool PaintHeavierBold(QLabel* label, QPaintEvent* event);
