/*
 * Looks up the main window's widgets once, when constructed, and keeps them as typed pointers, so
 * that a test writes ui.EditPort instead of searching. Every lookup goes through Find, which
 * throws when a control is absent; a renamed widget therefore stops a test at its setup, not at a
 * null pointer later. The form has to be fully built beforehand and must outlive this object,
 * which owns none of the widgets.
 */
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <stdexcept>
#include <string>

// The window's controls, found by their object names as a user would name them.
struct Controls {
    // The members are const, so each must be set in this list: a new control needs a declaration
    // below and an entry here, with the object name spelled exactly as in the form. Members are
    // initialised in declaration order, so the first one missing in that order is the one
    // reported.
    explicit Controls(const QWidget& form)
        : PanelHeading(Find<QFrame>(form, "PanelHeading")),
          Label2(Find<QLabel>(form, "Label2")),
          Label8(Find<QLabel>(form, "Label8")),
          Label9(Find<QLabel>(form, "Label9")),
          LabelLink(Find<QLabel>(form, "LabelLink")),
          imgLogo(Find<QLabel>(form, "imgLogo")),
          PanelClient(Find<QFrame>(form, "PanelClient")),
          PanelMain(Find<QFrame>(form, "PanelMain")),
          MemoLog(Find<QPlainTextEdit>(form, "MemoLog")),
          Label1(Find<QLabel>(form, "Label1")),
          EditPort(Find<QLineEdit>(form, "EditPort")),
          ButtonConnectPort(Find<QPushButton>(form, "ButtonConnectPort")),
          ListBoxAdresses(Find<QListView>(form, "ListBoxAdresses")),
          RadioButton1(Find<QRadioButton>(form, "RadioButton1")),
          rbCRC16(Find<QRadioButton>(form, "rbCRC16")),
          rbCRC32(Find<QRadioButton>(form, "rbCRC32")),
          Label7(Find<QLabel>(form, "Label7")),
          Label6(Find<QLabel>(form, "Label6")),
          EditIpAddress(Find<QLineEdit>(form, "EditIpAddress")),
          cbBroadcast(Find<QCheckBox>(form, "cbBroadcast")),
          Label3(Find<QLabel>(form, "Label3")),
          EditMessageUdp(Find<QLineEdit>(form, "EditMessageUdp")),
          ButtonSendUdp(Find<QPushButton>(form, "ButtonSendUdp")),
          Label5(Find<QLabel>(form, "Label5")),
          EditMessageTcpIp(Find<QLineEdit>(form, "EditMessageTcpIp")),
          ButtonSendTcpIp(Find<QPushButton>(form, "ButtonSendTcpIp")),
          Label4(Find<QLabel>(form, "Label4")),
          EditWerknummer(Find<QLineEdit>(form, "EditWerknummer")),
          PanelDosamatrik(Find<QFrame>(form, "PanelDosamatrik")),
          RadioButtonRequest(Find<QRadioButton>(form, "RadioButtonRequest")),
          RadioButtonReady(Find<QRadioButton>(form, "RadioButtonReady")),
          EditOrdernumber(Find<QLineEdit>(form, "EditOrdernumber")),
          EditPosition(Find<QLineEdit>(form, "EditPosition")),
          EditMenge(Find<QLineEdit>(form, "EditMenge")),
          EditUsernumber(Find<QLineEdit>(form, "EditUsernumber")),
          ButtonDosamatrik(Find<QPushButton>(form, "ButtonDosamatrik")),
          Label10(Find<QLabel>(form, "Label10")),
          Label11(Find<QLabel>(form, "Label11")),
          Label12(Find<QLabel>(form, "Label12")),
          Label13(Find<QLabel>(form, "Label13")),
          Label14(Find<QLabel>(form, "Label14")),
          Button1(Find<QPushButton>(form, "Button1")) {}

    // Static, so a test can also fetch a widget that has no member here, as LogReading does with
    // "FindBar" and "EditFind".
    template <class W>
    static W* Find(const QWidget& form, const char* name) {
        // Searches the children at any depth and matches name and class together. A widget of the
        // right name but an unrelated class gives null as well, while a derived class is accepted:
        // a QLabel would satisfy a search for QFrame.
        W* widget = form.findChild<W*>(QLatin1String(name));
        if (!widget) throw std::logic_error(std::string("no control ") + name);
        return widget;
    }

    // The pointers are fixed, the widgets are not: tests click and type through them even where
    // the Controls object is const.
    QFrame* const PanelHeading;
    QLabel* const Label2;
    QLabel* const Label8;
    QLabel* const Label9;
    QLabel* const LabelLink;
    QLabel* const imgLogo;
    QFrame* const PanelClient;
    QFrame* const PanelMain;
    QPlainTextEdit* const MemoLog;
    QLabel* const Label1;
    QLineEdit* const EditPort;
    QPushButton* const ButtonConnectPort;
    QListView* const ListBoxAdresses;
    QRadioButton* const RadioButton1;
    QRadioButton* const rbCRC16;
    // Despite the name, this option's tooltip promises an 8-bit sum as 2 hex digits; the CRC
    // option is rbCRC16, with 4.
    QRadioButton* const rbCRC32;
    QLabel* const Label7;
    QLabel* const Label6;
    QLineEdit* const EditIpAddress;
    QCheckBox* const cbBroadcast;
    QLabel* const Label3;
    QLineEdit* const EditMessageUdp;
    // Disabled until the window is connected, like ButtonSendTcpIp and ButtonDosamatrik; meanwhile
    // the tooltips of all three start with "Connect first".
    QPushButton* const ButtonSendUdp;
    QLabel* const Label5;
    QLineEdit* const EditMessageTcpIp;
    QPushButton* const ButtonSendTcpIp;
    QLabel* const Label4;
    QLineEdit* const EditWerknummer;
    QFrame* const PanelDosamatrik;
    QRadioButton* const RadioButtonRequest;
    QRadioButton* const RadioButtonReady;
    QLineEdit* const EditOrdernumber;
    QLineEdit* const EditPosition;
    QLineEdit* const EditMenge;
    QLineEdit* const EditUsernumber;
    QPushButton* const ButtonDosamatrik;
    QLabel* const Label10;
    QLabel* const Label11;
    QLabel* const Label12;
    QLabel* const Label13;
    QLabel* const Label14;
    QPushButton* const Button1;
};
