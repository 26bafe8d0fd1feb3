#include "ui/WindowFont.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QStringList>

namespace {

QString& ChosenFamily() {
    static QString family;
    return family;
}

// Only the regular Wine Tahoma is added. Its bold file (tahomabd.ttf) carries
// bold advance widths but regular-weight outlines; only its embedded bitmaps
// (9 to 16 px) are bold, and antialiased text never uses them, so bold text
// would be drawn with regular strokes. Without the bold file Qt emboldens the
// regular outlines, which looks bold at every size and scale.
bool AddWineTahoma() {
    static const bool added = [] {
        const QString path = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
        return QFileInfo::exists(path) && QFontDatabase::addApplicationFont(path) >= 0;
    }();
    return added;
}

QStringList Families() {
    if (!ChosenFamily().isEmpty()) return {ChosenFamily()};
    AddWineTahoma();
    return {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")};
}

}  // namespace

QFont WindowFont(int pixelSize, bool bold) {
    QFont font;
    font.setFamilies(Families());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void UseWindowFontFamily(const QString& family) {
    ChosenFamily() = family;
}
