// The web address in the header band: a label that opens its address when clicked.
#pragma once

#include <QObject>
#include <QUrl>

class QLabel;
class QString;
class QWidget;

// Watches the label that shows the web address (without its scheme). Under
// the pointer the pointer is a hand and the text bold and underlined; a click
// of the left button asks for the address to be opened.
class LinkLabel : public QObject {
    Q_OBJECT

  public:
    // Watches label, which owns it.
    explicit LinkLabel(QLabel* label);

    QUrl Url() const;
    bool Hovered() const;
    // The pointer and the label's font as the pointer enters (true) or leaves.
    void SetHovered(bool hovered);

  signals:
    // The text took a bolder or plainer font and with it another width.
    void FontChanged();
    // A click of the left button on the label; the end of a double-click is none.
    void Clicked();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QLabel* const label_;
    bool doubleClick_ = false;
};

// A link of the header band to a dialog: blue plain text, reached by Tab,
// the pointer and font of a link under the pointer (its watch, returned
// through watch), sized to its text.
QLabel* MakeDialogLink(QWidget* parent, const char* objectName, const QString& text,
                       const QString& toolTip, LinkLabel** watch);
