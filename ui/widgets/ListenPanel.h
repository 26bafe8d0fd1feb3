// The listen and target part of the window: port, Connect, the peers heard, check choice, target.
#pragma once

#include <QStringList>
#include <QWidget>

#include <vector>

#include "compose/CheckSuffix.h"
#include "engine/Sender.h"
#include "ui/CaptionFit.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QRadioButton;
class PeerListModel;

// The top rows of the controls panel. The peer list spans the port and
// address rows, the check choice stands beside it, so they are one part.
class ListenPanel : public QWidget {
    Q_OBJECT

  public:
    ListenPanel(PeerListModel* peers, QWidget* parent);

    // What a send goes to, and the check value it carries, as shown now.
    engine::SendTarget Target() const;
    compose::CheckChoice CheckChoice() const;
    // Hex but for the fourth choice's algorithms in le or be.
    compose::CheckForm CheckForm() const;
    QString PortText() const;
    void SetPortText(const QString& text);
    // Listening: Connect says Disconnect and the port stays as it is.
    void SetListening(bool listening);
    // The multicast groups joined ("239.1.2.3 on eth0"); shown only while there are any.
    void ShowGroups(const QStringList& groups);
    QString GroupsText() const;
    // The list shows the peers as they are now, nothing selected, scrolled to the top.
    void ShowPeers();
    // The picked peer becomes the target.
    void TakePickedPeer();
    void FocusConnect();
    void FocusHost();

    // Fitted with the window's captions; FinishCaptions sizes them once fitted.
    std::vector<Caption> Captions() const;
    void FinishCaptions();
    // Its controls in tab order.
    QList<QWidget*> TabOrder() const;

  signals:
    void ConnectClicked();
    // The broadcast box changed, also from code.
    void BroadcastToggled();
    void CheckChanged();
    void PeerPicked();

  private:
    void SetTexts();
    void SetUpChecks();
    void Speak();

    PeerListModel* const peers_;
    QLabel* const portLabel_;
    QLineEdit* const portEdit_;
    QPushButton* const connectButton_;
    QListView* const peerList_;
    QRadioButton* const noCheck_;
    QRadioButton* const crc16_;
    QRadioButton* const sum8_;
    // The rest of the catalogue, and the forms: one more choice below the three.
    QRadioButton* const otherCheck_;
    QComboBox* const otherCheckCombo_;
    QLabel* const receiverLabel_;
    QLabel* const addressLabel_;
    QLineEdit* const addressEdit_;
    QCheckBox* const broadcast_;
    QLabel* const groups_;
};
