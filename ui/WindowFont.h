#pragma once

#include <QFont>
#include <QString>

// The window's font: Tahoma at a pixel size, from the Wine fonts when they are
// installed, otherwise a replacement sans-serif face (the window then fits its
// captions to their places, CaptionFit.h).
QFont WindowFont(int pixelSize, bool bold = false);

// Picks the family instead of Tahoma before a window is built, as if the Wine
// fonts were missing (empty: back to the normal choice). For tests and the
// screenshot tool.
void UseWindowFontFamily(const QString& family);
