// The window's font, and bold that stays bold on scaled screens.
#include "ui/WindowFont.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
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

bool PaintHeavierBold(QLabel* label, QPaintEvent* event) {
    const QFont font = label->font();
    const qreal scale = label->devicePixelRatioF();
    if (!font.bold() || label->text().isEmpty() || scale <= 1) return false;
    // The face drawn: Qt names the regular face it emboldens.
    const QFontInfo face(font);
    if (QFontDatabase::weight(face.family(), face.styleName()) >= QFont::DemiBold) return false;
    QPainter painter(label);
    painter.setClipRegion(event->region());
    painter.setPen(label->palette().color(
        label->isEnabled() ? QPalette::Active : QPalette::Disabled, label->foregroundRole()));
    const QRectF area = label->contentsRect();
    const int flags = int(label->alignment()) | Qt::TextSingleLine;
    painter.drawText(area.translated(-1 / scale, 0), flags, label->text());
    painter.drawText(area, flags, label->text());
    return true;
}
