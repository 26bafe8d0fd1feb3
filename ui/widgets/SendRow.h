// A send row of the window: caption, message field and Send button, for UDP or TCP.
#pragma once

#include <QWidget>

#include <vector>

#include "ui/CaptionFit.h"

class QLabel;
class QLineEdit;
class QPushButton;

// One row of the controls panel: the message stretches with the window, the
// Send button keeps its distance from the right edge. Enter in the field
// sends, even while the button is disabled (not yet listening).
class SendRow : public QWidget {
    Q_OBJECT

  public:
    enum class Kind { Udp, Tcp };
    SendRow(Kind kind, QWidget* parent);

    QString Text() const;
    void SetSendEnabled(bool enabled);

    // Fitted with the window's captions; FinishCaptions sizes them once fitted.
    std::vector<Caption> Captions() const;
    void FinishCaptions();
    QList<QWidget*> TabOrder() const;

  signals:
    void SendRequested();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QLabel* const label_;
    QLineEdit* const message_;
    QPushButton* const send_;
};
