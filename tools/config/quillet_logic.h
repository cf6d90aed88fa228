// CQuilletLogic: what Quillet's dialog does, without widgets. The dialog (CQuilletDlg) shows
// Devices(), Selected() and Status() and hands the combo box's text and the buttons to it;
// tests drive it directly.
//
// Each query and Set opens the chosen printer, speaks to it with raw commands and closes it
// again, so other programs can use the printer while the dialog is open.
#pragma once
#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

#include "tools/config/kd5000_dll.h"

class CQuilletLogic : public QObject {
    Q_OBJECT
public:
    // The date the record command writes: fixed when the tool is built.
    struct RecordDate {
        int year;
        int month;
        int day;
    };
    static RecordDate BuiltInDate();

    // The commands, byte for byte.
    static QByteArray QueryCommand();                    // !GFT, parameter 00
    static QByteArray ModeCommand(int version);          // !EFM: 12 bytes up to 400, else 13
    static QByteArray RecordCommand(RecordDate date);    // !SFT, 0, year (BE16), month, day
    // The firmware number from the information text: characters 6 to 8 as a decimal
    // number; -1 when the text is shorter or they are not all digits.
    static int VersionFromInfo(const QByteArray& info);

    explicit CQuilletLogic(CKD5000DLL& library, QObject* parent = nullptr);

    // Dialog start: refresh, then the read-back query when a printer was listed.
    void Start();
    // Lists the printers into Devices(): the last one listed first, entry 0 selected.
    void Refresh();
    // Opens the selected printer, sends the read-back query, fetches its answer, closes.
    void Query();
    // Writes the record; Status() says "Complete." or which step failed and why.
    void Set();
    // Set, then resets the printer and keeps the event loop running for ResetWaitMs()
    // before the list is refreshed.
    void SetWithReset();

    const QStringList& Devices() const { return m_devices; }
    int Selected() const { return m_selected; }
    int DeviceCount() const { return m_deviceCount; }
    // The combo box's text: the selected entry, or what the user typed.
    const QString& DeviceText() const { return m_deviceText; }
    void SetDeviceText(const QString& text) { m_deviceText = text; }
    const QString& Status() const { return m_status; }

    int ResetWaitMs() const { return m_resetWaitMs; }
    void SetResetWaitMs(int ms) { m_resetWaitMs = ms; }
    // Folders whose entries come and go with devices (/dev by default): a change refreshes
    // the list, as a plug or unplug does.
    void WatchDeviceFolders(const QStringList& folders);

signals:
    void DevicesChanged();
    void StatusChanged(const QString& status);

private:
    void ShowStatus(const QString& text);
    // Opens the device of DeviceText(); true when the library opened it.
    bool OpenSelected();
    void CloseIfOpen();
    // The record steps after the open; false with the failure shown.
    bool WriteRecord();
    // One raw command and its answer; true when the answer is the lone acknowledgement.
    bool Exchange(const QByteArray& command, QByteArray* answer);
    // "<step>: <why>" for a failed step: the printer's answer when it was not the
    // acknowledgement, else the failed call's result or the library's status text (read
    // before the printer is closed).
    QString Failure(const QString& step);

    CKD5000DLL& m_library;
    QStringList m_devices;
    int m_selected = -1;
    int m_deviceCount = 0;
    QString m_deviceText;
    QString m_status;
    int m_resetWaitMs = 10000;
    int m_failure = 0;               // result of the call that failed last
    QByteArray m_unexpectedAnswer;   // an answer that was not the acknowledgement (hex)
    QFileSystemWatcher m_watcher;
};
