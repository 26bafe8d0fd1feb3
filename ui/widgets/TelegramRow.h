// The telegram row of the window: the Dosamatrik order telegram's fields and its Send button.
#pragma once

#include <QWidget>

#include <vector>

#include "compose/OrderTelegram.h"
#include "ui/CaptionFit.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The order telegram's row: works number, request or ready, order number,
// position, quantity and operator, each with its small grey caption below;
// Send keeps its distance from the window's right edge.
class TelegramRow : public QWidget {
    Q_OBJECT

  public:
    explicit TelegramRow(QWidget* parent);

    // The telegram's fields as the row shows them now.
    compose::OrderFields Fields() const;
    void SetSendEnabled(bool enabled);

    // Fitted with the window's captions; FinishCaptions fits the small ones
    // and sizes them all once fitted.
    std::vector<Caption> Captions() const;
    void FinishCaptions();
    QList<QWidget*> TabOrder() const;

  signals:
    void SendRequested();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void SetTexts();
    void SetUpKind();
    std::vector<Caption> SmallCaptions() const;

    QLabel* const orderLabel_;
    QLineEdit* const worksNumber_;
    QFrame* const kindPanel_;
    QRadioButton* const request_;
    QRadioButton* const ready_;
    QLineEdit* const orderNumber_;
    QLineEdit* const position_;
    QLineEdit* const quantity_;
    QLineEdit* const operatorNumber_;
    QPushButton* const send_;
    QLabel* const worksNumberCaption_;
    QLabel* const orderNumberCaption_;
    QLabel* const positionCaption_;
    QLabel* const quantityCaption_;
    QLabel* const operatorNumberCaption_;
};
