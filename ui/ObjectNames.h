// The Qt objectName of every control, by the member that holds it.
#pragma once

// Tests and users' automation find the controls by these names, so they stay
// as they have always been, whatever the members are called.
namespace object_names {

// MainWindow, in the order the controls are made.
inline constexpr char mainWindow[] = "FormMain";
inline constexpr char headerPanel[] = "PanelHeading";
inline constexpr char companyLabel[] = "Label2";
inline constexpr char streetLabel[] = "Label8";
inline constexpr char cityLabel[] = "Label9";
inline constexpr char linkLabel[] = "LabelLink";
inline constexpr char logoImage[] = "imgLogo";
inline constexpr char clientPanel[] = "PanelClient";
inline constexpr char controlsPanel[] = "PanelMain";
inline constexpr char logEdit[] = "MemoLog";
inline constexpr char portLabel[] = "Label1";
inline constexpr char portEdit[] = "EditPort";
inline constexpr char connectButton[] = "ButtonConnectPort";
inline constexpr char peerListView[] = "ListBoxAdresses";
inline constexpr char noCheckRadio[] = "RadioButton1";
inline constexpr char crc16Radio[] = "rbCRC16";
inline constexpr char sum8Radio[] = "rbCRC32";
inline constexpr char otherCheckRadio[] = "rbCheckOther";
inline constexpr char otherCheckCombo[] = "ComboCheckOther";
inline constexpr char receiverLabel[] = "Label7";
inline constexpr char addressLabel[] = "Label6";
inline constexpr char addressEdit[] = "EditIpAddress";
inline constexpr char broadcastCheck[] = "cbBroadcast";
inline constexpr char udpLabel[] = "Label3";
inline constexpr char udpMessageEdit[] = "EditMessageUdp";
inline constexpr char sendUdpButton[] = "ButtonSendUdp";
inline constexpr char tcpLabel[] = "Label5";
inline constexpr char tcpMessageEdit[] = "EditMessageTcpIp";
inline constexpr char sendTcpButton[] = "ButtonSendTcpIp";
inline constexpr char orderLabel[] = "Label4";
inline constexpr char worksNumberEdit[] = "EditWerknummer";
inline constexpr char orderKindPanel[] = "PanelDosamatrik";
inline constexpr char requestRadio[] = "RadioButtonRequest";
inline constexpr char readyRadio[] = "RadioButtonReady";
inline constexpr char orderNumberEdit[] = "EditOrdernumber";
inline constexpr char positionEdit[] = "EditPosition";
inline constexpr char quantityEdit[] = "EditMenge";
inline constexpr char operatorNumberEdit[] = "EditUsernumber";
inline constexpr char sendOrderButton[] = "ButtonDosamatrik";
inline constexpr char worksNumberCaption[] = "Label10";
inline constexpr char orderNumberCaption[] = "Label11";
inline constexpr char positionCaption[] = "Label12";
inline constexpr char quantityCaption[] = "Label13";
inline constexpr char operatorNumberCaption[] = "Label14";
inline constexpr char clearLogButton[] = "Button1";
// Added later: hidden until there is something to say.
inline constexpr char sendStatusLabel[] = "LabelSendStatus";
// Automatic replies, in the header: the dialog's link and the caption shown while replying.
inline constexpr char repliesLink[] = "LabelReplies";
inline constexpr char replyingLabel[] = "LabelReplying";
// The open TCP connections' panel, in the header beside the replies.
inline constexpr char connectionsLink[] = "LabelConnections";
// The multicast groups joined, beside the broadcast box while there are any.
inline constexpr char groupsLabel[] = "LabelGroups";

// Added later: the parts of the controls panel that hold its rows' controls.
inline constexpr char listenPanel[] = "PanelListen";
inline constexpr char udpRow[] = "PanelUdp";
inline constexpr char tcpRow[] = "PanelTcpIp";
inline constexpr char telegramRow[] = "PanelTelegram";

// Added later: the menu bar above the client area, the area itself, and the
// header's line of what is on (log file, kept connection).
inline constexpr char menuBar[] = "MenuBar";
inline constexpr char clientArea[] = "ClientArea";
inline constexpr char stateLabel[] = "LabelState";

// FindBar, over the log.
inline constexpr char findBar[] = "FindBar";
inline constexpr char findEdit[] = "EditFind";
inline constexpr char previousButton[] = "ButtonFindPrevious";
inline constexpr char nextButton[] = "ButtonFindNext";
inline constexpr char matchCaseCheck[] = "cbFindMatchCase";
inline constexpr char statusLabel[] = "LabelFindStatus";
inline constexpr char closeButton[] = "ButtonFindClose";

// LogPresenter, over the log.
inline constexpr char pausedNotice[] = "LabelLogPaused";

}  // namespace object_names
