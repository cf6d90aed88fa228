// CQuilletDlg: Quillet's one dialog, a thin layer of widgets over CQuilletLogic. The
// controls keep the roles of the dialog's ids: 1000 device combo box, 1001 Refresh,
// 1032 Set, 1033 Get (hidden), 1029 status line, 2 Close; their object names are
// "device", "refresh", "set", "get", "status" and "close".
#pragma once
#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class CQuilletLogic;

// The About box: caption "Quillet 정보", text "Quillet, 버전 2.0.1.2", the icon, "확인".
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

class CQuilletDlg : public QDialog {
    Q_OBJECT
public:
    explicit CQuilletDlg(CQuilletLogic& logic, QWidget* parent = nullptr);
    // The application icon: a card with a chip and a stripe, drawn once.
    static QIcon AppIcon();
    // Opens the About box (the system-menu entry's command; here the help button).
    void ShowAbout();

private:
    void ShowDevices();

    CQuilletLogic& m_logic;
    QComboBox* m_device;
    QLabel* m_status;
};
