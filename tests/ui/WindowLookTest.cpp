// How the window lays out and draws its texts: the log's wrapping, fonts,
// captions, baselines and placement. Controls are reached by their object names.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextBlock>
#include <QTextLayout>

#include <memory>
#include <vector>

#include "ui/MainWindow.h"
#include "ui/Placement.h"
#include "ui/WindowFont.h"

namespace {

class WindowLook : public ::testing::Test {
  protected:
    void SetUp() override {
        form.ErrorDialog = [](const QString&, const QString&) {};
        form.OpenUrl = [](const QUrl&) { return true; };
        form.show();
        QApplication::processEvents();
    }
    MainWindow form;
};

// Where the lines of the log's last paragraph start, as laid out on screen.
QList<int> LastParagraphLineStarts(QPlainTextEdit* log) {
    QApplication::processEvents();
    const QTextBlock block = log->document()->lastBlock();
    const QTextLayout* layout = block.layout();
    QList<int> starts;
    for (int i = 0; i < layout->lineCount(); ++i) starts << layout->lineAt(i).textStart();
    return starts;
}

// Words wrap at blanks; a word longer than the line breaks at the box's edge,
// short and very long ones alike, and ordinary words keep wrapping at blanks
// until the log holds such a very long word.
TEST_F(WindowLook, LogWrapsAtBlanksAndBreaksOverlongWordsAtTheEdge) {
    auto* log = form.findChild<QPlainTextEdit*>(QStringLiteral("MemoLog"));
    ASSERT_NE(log, nullptr);
    // Drawn in the window's font.
    EXPECT_EQ(log->document()->defaultFont().families(), log->font().families());
    EXPECT_EQ(log->document()->defaultFont().pixelSize(), log->font().pixelSize());

    QString words;
    for (int i = 0; i < 60; ++i) words += QStringLiteral("word%1 ").arg(i);
    form.AddToLog(words);
    const QString logged = log->document()->lastBlock().text();
    const QList<int> starts = LastParagraphLineStarts(log);
    ASSERT_GT(starts.size(), 1);
    for (int start : starts.mid(1))
        EXPECT_EQ(logged.at(start - 1), QLatin1Char(' ')) << logged.mid(start, 10).toStdString();

    for (qsizetype length : {qsizetype(300), qsizetype(100000)}) {
        form.AddToLog(QString(length, QLatin1Char('w')));
        EXPECT_GT(LastParagraphLineStarts(log).size(), length / 200) << length;
    }

    // Cleared, the log wraps at blanks again.
    log->clear();
    form.AddToLog(words);
    const QString again = log->document()->lastBlock().text();
    for (int start : LastParagraphLineStarts(log).mid(1))
        EXPECT_EQ(again.at(start - 1), QLatin1Char(' '));
}

// ---- Fonts and captions -------------------------------------------------------

// The window built with Tahoma (the Wine fonts, as installed) or with one of
// the faces that desktops without them fall back to.
class WindowFace : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        const QString family = QLatin1String(GetParam());
        if (family != QLatin1String("Tahoma")) {
            if (QFontInfo(QFont(family)).family() != family)
                GTEST_SKIP() << GetParam() << " is not installed";
            UseWindowFontFamily(family);
        }
        form = std::make_unique<MainWindow>();
        form->ErrorDialog = [](const QString&, const QString&) {};
        form->show();
        QApplication::processEvents();
    }
    void TearDown() override { UseWindowFontFamily(QString()); }

    template <class T = QWidget>
    T* Child(const char* name) {
        T* child = form->findChild<T*>(QLatin1String(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QRect InForm(const QWidget* w, QRect r) const {
        return r.translated(w->mapTo(form.get(), QPoint()));
    }

    std::unique_ptr<MainWindow> form;
};

// Darkness of a control's text as the window draws it, at the screen's scale:
// how much each pixel is darker than the background.
long Ink(QWidget* w) {
    const QImage image = w->grab().toImage();
    const int background = qGray(image.pixel(0, 0));
    long ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += qMax(0, background - qGray(image.pixel(x, y)));
    return ink;
}

// The same label drawn in its font without bold.
long InkWithoutBold(QLabel* label) {
    const QFont bold = label->font();
    QFont regular = bold;
    regular.setBold(false);
    label->setFont(regular);
    const long ink = Ink(label);
    label->setFont(bold);
    return ink;
}

// Bold strokes are clearly heavier than regular ones. Run once more at 200 %
// (QT_SCALE_FACTOR=2, test ui_bold_scaled), where a face emboldened by Qt
// grows thin.
TEST_P(WindowFace, BoldCaptionsAreDrawnWithBolderStrokes) {
    for (const char* name : {"Label1", "Label4", "Label2"}) {
        auto* label = Child<QLabel>(name);
        ASSERT_TRUE(label->font().bold()) << name;
        EXPECT_GT(Ink(label), InkWithoutBold(label) * 13 / 10) << name;
    }
    // The link while the pointer is on it.
    auto* link = Child<QLabel>("LabelLink");
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(link, &enter);
    EXPECT_GT(Ink(link), InkWithoutBold(link) * 13 / 10);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
}

// Every caption shows whole inside its control, and no text runs into another
// control's text or frame.
TEST_P(WindowFace, CaptionsFitAndNothingOverlaps) {
    struct Box {
        QString name;
        QRect rect;  // form coordinates
    };
    std::vector<Box> boxes;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        // The controls on the panels, not the panels nor the parts of a control.
        const QString name = w->objectName();
        if (!w->isVisible() || name.startsWith(QLatin1String("Panel")) ||
            !w->parentWidget()->objectName().startsWith(QLatin1String("Panel")) ||
            name == QLatin1String("MemoLog"))
            continue;
        const QFontMetrics metrics = w->fontMetrics();
        // The control lies within its parent.
        EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry())) << name.toStdString();
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
            const int width = metrics.horizontalAdvance(label->text());
            const QRect area = label->contentsRect();
            QRect text(area.left(), area.top(), width, metrics.height());
            if (label->alignment() & Qt::AlignRight) text.moveRight(area.right());
            EXPECT_TRUE(area.contains(text))
                << name.toStdString() << ": text " << width << "x" << metrics.height() << " in "
                << area.width() << "x" << area.height();
            boxes.push_back({name, InForm(w, text)});
        } else if (auto* button = qobject_cast<QAbstractButton*>(w);
                   button && (qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w))) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            const QRect contents = button->style()->subElementRect(
                qobject_cast<QRadioButton*>(w) ? QStyle::SE_RadioButtonContents
                                               : QStyle::SE_CheckBoxContents,
                &option, button);
            const int width = metrics.horizontalAdvance(button->text());
            EXPECT_LE(width, contents.width()) << name.toStdString();
            EXPECT_LE(metrics.height(), button->height()) << name.toStdString();
            boxes.push_back({name, InForm(w, QRect(contents.left(),
                                                   contents.center().y() - metrics.height() / 2,
                                                   width, metrics.height()))});
        } else if (!qobject_cast<QLabel*>(w)) {
            boxes.push_back({name, InForm(w, w->rect())});
        }
    }
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j)
            EXPECT_FALSE(boxes[i].rect.intersects(boxes[j].rect))
                << boxes[i].name.toStdString() << " and " << boxes[j].name.toStdString();
}

// The bold captions left of the fields form a column with one right edge, as
// do the header's lines.
TEST_P(WindowFace, CaptionColumnsKeepTheirRightEdge) {
    for (const char* name : {"Label1", "Label6", "Label3", "Label5", "Label4"})
        EXPECT_EQ(Child(name)->geometry().right() + 1, 116) << name;
    for (const char* name : {"Label8", "Label9", "LabelLink"})
        EXPECT_EQ(Child(name)->geometry().right() + 1, 186) << name;
    EXPECT_EQ(Child("Label2")->geometry().right() + 1, 188);
}

// The lowest row of a region that several dark pixels reach: the baseline of
// a text without descenders (a lone slash does not count).
int LowestInkRow(const QImage& image, const QRect& region) {
    for (int y = region.bottom(); y >= region.top(); --y) {
        int dark = 0;
        for (int x = region.left(); x <= region.right(); ++x)
            if (qGray(image.pixel(x, y)) < 140) ++dark;
        if (dark >= 3) return y;
    }
    return -1;
}

TEST_P(WindowFace, CaptionTextStandsOnTheBaselineOfItsField) {
    const QImage image = form->grab().toImage();
    const qreal scale = image.devicePixelRatio();
    ASSERT_EQ(scale, 1.0);
    const std::pair<const char*, const char*> pairs[] = {{"Label1", "EditPort"},
                                                         {"Label6", "EditIpAddress"},
                                                         {"Label3", "EditMessageUdp"},
                                                         {"Label5", "EditMessageTcpIp"},
                                                         {"Label4", "EditWerknummer"}};
    for (const auto& [labelName, editName] : pairs) {
        QWidget* label = Child(labelName);
        QWidget* edit = Child(editName);
        const int labelBase = LowestInkRow(image, InForm(label, label->rect()));
        const int editBase = LowestInkRow(image, InForm(edit, edit->rect().adjusted(4, 4, -4, -4)));
        ASSERT_GE(labelBase, 0) << labelName;
        ASSERT_GE(editBase, 0) << editName;
        EXPECT_LE(std::abs(labelBase - editBase), 1)
            << labelName << " " << labelBase << " vs " << editName << " " << editBase;
    }
}

INSTANTIATE_TEST_SUITE_P(Faces, WindowFace,
                         ::testing::Values("Tahoma", "DejaVu Sans", "Liberation Sans", "Noto Sans"),
                         [](const auto& info) {
                             QString name = QLatin1String(info.param);
                             return name.remove(QLatin1Char(' ')).toStdString();
                         });

// ---- Placement ----------------------------------------------------------------

TEST(Placement, FrameIsCentredWithItsTitleBar) {
    const QRect area(0, 0, 1920, 1040);
    EXPECT_EQ(CentredFramePosition(area, QSize(735, 658), QMargins(1, 24, 1, 1)),
              QPoint((1920 - 737) / 2, (1040 - 683) / 2));
    EXPECT_EQ(CentredFramePosition(QRect(100, 30, 800, 700), QSize(735, 658), QMargins()),
              QPoint(132, 51));
}

TEST_F(WindowLook, WindowFrameIsCentredOnTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint offset = form.frameGeometry().center() - area.center();
    EXPECT_LE(offset.manhattanLength(), 1) << offset.x() << "," << offset.y();
}

}  // namespace
