// The window's header band: the company's lines, its web address and logo, the dialogs' links.
#include "ui/widgets/HeaderBand.h"

#include <QLabel>
#include <QPixmap>

#include <algorithm>

#include "ui/LinkLabel.h"
#include "ui/MainWindowGeometry.h"
#include "ui/ObjectNames.h"
#include "ui/WindowFont.h"
#include "ui/widgets/ControlParts.h"

using ui_parts::Make;

// Lays out a white band in fixed pixel coordinates: right-aligned text lines at the left, dialog
// links and status captions in the middle, a logo that follows the right edge. The constructor
// builds the widgets and turns link clicks into the band's own signals, but the dialog links and
// the replying caption get their places only in FinishFonts, which has to run once the font is
// settled. LayOut places the rest, there and again on each resize. The state lines are kept whole
// in stateLines_, so that PlaceState can cut them afresh for whatever width is left beside the
// logo.
HeaderBand::HeaderBand(QWidget* parent)
    : QFrame(parent),
      company_(Make<QLabel>(this, object_names::companyLabel)),
      street_(Make<QLabel>(this, object_names::streetLabel)),
      city_(Make<QLabel>(this, object_names::cityLabel)),
      link_(Make<QLabel>(this, object_names::linkLabel)),
      logo_(Make<QLabel>(this, object_names::logoImage)) {
    setObjectName(QLatin1String(object_names::headerPanel));
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(ui_layout::kPanelBevel);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setFocusPolicy(Qt::NoFocus);

    company_->setFont(WindowFont(13, true));
    company_->installEventFilter(new ui_parts::HeavierBold(this));
    company_->setText(QStringLiteral("Kalvorant GmbH"));
    street_->setText(QStringLiteral("Am Messpunkt 7"));
    city_->setText(QStringLiteral("99999 Musterstadt"));
    link_->setText(QStringLiteral("www.kalvorant.example"));
    for (QLabel* label : {company_, street_, city_, link_})
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    logo_->setPixmap(QPixmap(QStringLiteral(":/kalvorant/logo.png")));
    logo_->setFixedSize(300, 64);
    // Reaches only the labels that exist by now; replying_ and state_ are made further down and
    // therefore set their own text format.
    ui_parts::PlainTextLabels(this);

    ui_parts::Speak({{link_, "Web address", "Opens the company's web site in the browser"}});
    linkWatch_ = new LinkLabel(link_);
    connect(linkWatch_, &LinkLabel::Clicked, this, &HeaderBand::LinkClicked);
    // Bold text is wider, so a font change under the pointer would shift the right edge unless the
    // line is placed again. The 186 and 80 must stay the same as in LayOut, or the link would jump
    // on hover.
    connect(linkWatch_, &LinkLabel::FontChanged, this, [this] { PlaceLine(link_, 186, 80); });

    // Hand pointer, bold and underlined under the pointer, as the web address.
    repliesLink_ = MakeDialogLink(
        this, object_names::repliesLink, QStringLiteral("Replies..."),
        QStringLiteral("Automatic replies: answer received messages that match a rule"),
        &repliesWatch_);
    replying_ = Make<QLabel>(this, object_names::replyingLabel);
    replying_->setTextFormat(Qt::PlainText);
    QPalette red = replying_->palette();
    red.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x00));
    replying_->setPalette(red);
    replying_->hide();
    state_ = Make<QLabel>(this, object_names::stateLabel);
    state_->setTextFormat(Qt::PlainText);
    state_->hide();
    connectionsLink_ = MakeDialogLink(
        this, object_names::connectionsLink, QStringLiteral("Connections..."),
        QStringLiteral("TCP connections open now, in and out: pick one for the TCP row, or "
                       "close it"),
        &connectionsWatch_);
    connect(repliesWatch_, &LinkLabel::Clicked, this, &HeaderBand::RepliesClicked);
    connect(connectionsWatch_, &LinkLabel::Clicked, this, &HeaderBand::ConnectionsClicked);
}

// The body runs before QWidget deletes the child labels, so the links can still be reset here.
HeaderBand::~HeaderBand() {
    // Closed under the pointer: the hand goes with the band.
    for (LinkLabel* watch : {linkWatch_, repliesWatch_, connectionsWatch_})
        if (watch->Hovered()) watch->SetHovered(false);
}

// The 188 and 186 are the right edges LayOut passes to PlaceLine; change them in both places
// together.
std::vector<Caption> HeaderBand::Captions() const {
    return {
        {company_, 4, 188, true},
        {street_, 4, 186, true},
        {city_, 4, 186, true},
        {link_, 4, 186, true, true},
    };
}

void HeaderBand::FinishFonts() {
    repliesLink_->adjustSize();
    repliesLink_->move(214, 80);
    connectionsLink_->adjustSize();
    // Reads the width adjustSize has just set, so the order matters: a replies link 60 pixels wide
    // puts this one at 214 + 60 + 18 = 292.
    connectionsLink_->move(repliesLink_->x() + repliesLink_->width() + 18, repliesLink_->y());
    // pixelSize() is -1 for a font set in points, so the band's font has to be one set in pixels.
    replying_->setFont(WindowFont(font().pixelSize(), true));
    replying_->move(214, 58);
    state_->setFont(WindowFont(font().pixelSize()));
    // Comes last because PlaceState measures its text with the font state_ was given just above.
    LayOut();
}

QList<QWidget*> HeaderBand::TabOrder() const {
    return {link_, repliesLink_, connectionsLink_};
}

QUrl HeaderBand::Url() const {
    return linkWatch_->Url();
}

void HeaderBand::ShowReplying(bool on, int rules) {
    // The text is renewed even when on is false; only the visibility depends on on. Zero rules
    // reads "0 rules".
    replying_->setText(rules == 1 ? QStringLiteral("Replying: 1 rule")
                                  : QStringLiteral("Replying: %1 rules").arg(rules));
    replying_->adjustSize();
    replying_->setVisible(on);
}

void HeaderBand::ShowState(const QStringList& lines) {
    // An unchanged list skips the rebuild. A first call with an empty list also ends here, and the
    // label stays hidden as the constructor left it.
    if (lines == stateLines_) return;
    stateLines_ = lines;
    state_->setToolTip(lines.join(QLatin1Char('\n')));
    state_->setAccessibleName(QStringLiteral("State"));
    state_->setAccessibleDescription(lines.join(QStringLiteral("; ")));
    PlaceState();
}

// From below the company's line to above the replying caption, up to the logo.
void HeaderBand::PlaceState() {
    const int left = 214;
    // Ends 8 pixels before the logo: with the logo at 500 the width is 500 - 8 - 214 = 278. A logo
    // at 200 would give -22, which becomes 0.
    const int width = std::max(0, logo_->x() - 8 - left);
    const QFontMetrics metrics = state_->fontMetrics();
    QStringList shown;
    // Cut from the stored lines and not from the label's text, so a wider window brings back what
    // a narrow one had dropped.
    for (const QString& line : stateLines_)
        shown << metrics.elidedText(line, Qt::ElideMiddle, width);
    state_->setText(shown.join(QLatin1Char('\n')));
    state_->setGeometry(left, 14, width, 58 - 14);
    state_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    state_->setVisible(!stateLines_.isEmpty());
}

void HeaderBand::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    LayOut();
}

void HeaderBand::LayOut() {
    // Moves the logo by as much as the window differs from kClientWidth: 100 pixels wider puts it
    // 100 further right. It has to precede PlaceState, which takes its width from the logo's x.
    logo_->move(ui_layout::kLogoLeft + width() - ui_layout::kClientWidth, 18);
    PlaceLine(company_, 188, 14);
    PlaceLine(street_, 186, 36);
    PlaceLine(city_, 186, 58);
    PlaceLine(link_, 186, 80);
    PlaceState();
}

// The lines size themselves to their text and keep their right edge.
void HeaderBand::PlaceLine(QLabel* label, int rightEdge, int top) {
    const QFontMetrics metrics = label->fontMetrics();
    const int width = metrics.horizontalAdvance(label->text()) + 1;
    // The left side gives way and the right edge stays: an advance of 120 makes the width 121, and
    // with a right edge of 186 the label starts at 65. The height is never below 16.
    label->setGeometry(rightEdge - width, top, width, qMax(16, metrics.height()));
}
