// Draws the Kalvorant logo (300 x 64) and the program icon (16 ... 256 px).
// Usage: kalvorant-make-art <output folder>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// Paints two kinds of picture with one shared mark and writes them as PNG files. main calls Logo
// once and Icon for each size; both prepare a blank image and let DrawMark paint the tile in a box
// they choose. DrawMark takes its measures from that box, so the mark scales with it.
const QColor kBlue(0x0B, 0x4F, 0x9C);
const QColor kCyan(0x19, 0xA7, 0xD8);

// A rounded tile with a "K" and two radio waves leaving its upper right corner.
void DrawMark(QPainter& p, const QRectF& box) {
    // The width alone sets the scale, so callers pass a square box.
    const qreal s = box.width();
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, kCyan);
    fill.setColorAt(1, kBlue);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, s * 0.18, s * 0.18);

    const qreal stroke = qMax<qreal>(1.5, s * 0.13);
    QPen white(Qt::white, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(white);
    p.setBrush(Qt::NoBrush);
    const qreal left = box.left() + s * 0.28;
    const qreal top = box.top() + s * 0.22;
    const qreal bottom = box.bottom() - s * 0.22;
    const qreal mid = (top + bottom) / 2;
    p.drawLine(QPointF(left, top), QPointF(left, bottom));
    p.drawLine(QPointF(left + s * 0.04, mid), QPointF(box.left() + s * 0.66, bottom));
    p.drawLine(QPointF(left + s * 0.04, mid), QPointF(box.left() + s * 0.58, box.top() + s * 0.44));

    // The waves need a box of at least 24 pixels: the 16 pixel icon has a box of 15 and goes
    // without, the 32 pixel one has 30 and gets radii of 4.8 and 8.4.
    if (s >= 24) {
        QPen wave(Qt::white, qMax<qreal>(1.0, s * 0.06), Qt::SolidLine, Qt::RoundCap);
        p.setPen(wave);
        const QPointF origin(box.left() + s * 0.60, box.top() + s * 0.40);
        for (qreal r : {s * 0.16, s * 0.28}) {
            QRectF arc(origin.x() - r, origin.y() - r, 2 * r, 2 * r);
            // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock:
            // this runs from 10 to 80 degrees.
            p.drawArc(arc, 10 * 16, 70 * 16);
        }
    }
}

QImage Icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it must be filled before painting.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal margin = size >= 32 ? size / 32.0 : 0.5;
    DrawMark(p, QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
    return image;
}

QImage Logo() {
    QImage image(300, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    DrawMark(p, QRectF(4, 4, 56, 56));

    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(30);
    name.setBold(true);
    name.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    p.setFont(name);
    p.setPen(kBlue);
    p.drawText(QRectF(72, 2, 228, 38), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("KALVORANT"));

    QFont tag(QStringLiteral("DejaVu Sans"));
    tag.setPixelSize(12);
    p.setFont(tag);
    p.setPen(QColor(0x55, 0x5F, 0x6B));
    p.drawText(QRectF(74, 40, 226, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Industrial network devices"));
    p.setPen(QPen(kCyan, 2));
    // Two pixels wide around y 39, the line covers 38 to 40 and ends where the tagline's box
    // begins.
    p.drawLine(QPointF(74, 39), QPointF(292, 39));
    return image;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Must be set before the application object, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool ok = Logo().save(folder + QStringLiteral("/logo.png"));
    // save stands before "&& ok", so a failed file does not keep the later ones from being
    // written.
    for (int size : {16, 32, 48, 128, 256})
        ok = Icon(size).save(folder + QStringLiteral("/icon-%1.png").arg(size)) && ok;
    return ok ? 0 : 1;
}
