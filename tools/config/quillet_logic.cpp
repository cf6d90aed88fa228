/*
 * Runs the dialog's printer actions against the library binder, with no widgets involved. Refresh
 * rebuilds the device list, and it runs again whenever a watched folder changes. Query, Set and
 * SetWithReset each open the printer named by DeviceText(), send byte commands through Exchange,
 * then close it. Exchange and the library calls leave their outcome in m_failure and
 * m_unexpectedAnswer, which Failure turns into status text, so Failure runs before CloseIfOpen.
 * The dialog learns of changes only through the DevicesChanged and StatusChanged signals.
 */
#include "tools/config/quillet_logic.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <vector>

#include "orvpw.h"  // buffer sizes only: the library is reached through the binder

namespace {

// ListDevices takes these as its mode. With kListCount it stores the printer count through its
// first argument and writes no name. With kListName it fills in the name of the entry whose index
// is passed in.
constexpr uint32_t kListCount = 0x80000000u;  // count the printers
constexpr uint32_t kListName = 1;              // the name of printer *index
constexpr uint32_t kOpenFlags = 1;
constexpr int kReplyTimeOutSeconds = 5;
constexpr int kDeviceNameBytes = 128;
constexpr char kAck = 0x06;

// Each int is cut to its low eight bits, so the command lists can mix characters and byte values.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int value : values) bytes.append(static_cast<char>(value));
    return bytes;
}

}  // namespace

CQuilletLogic::RecordDate CQuilletLogic::BuiltInDate() {
    return RecordDate{QUILLET_RECORD_YEAR, QUILLET_RECORD_MONTH, QUILLET_RECORD_DAY};
}

QByteArray CQuilletLogic::QueryCommand() {
    return Bytes({0x1B, '!', 'G', 'F', 'T', 0x00, 0x00, 0x00, 0x01, 0x00, 0x0D});
}

// Firmware 400 and below gets the 12-byte form; 401 or any higher number gets the 13-byte form.
QByteArray CQuilletLogic::ModeCommand(int version) {
    if (version <= 400) return Bytes({0x1B, '!', 'E', 'F', 'M', 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x0D});
    return Bytes({0x1B, '!', 'E', 'F', 'M', 0x00, 0x00, 0x00, 0x03, 0x02, 0x0B, 0x00, 0x0D});
}

// The year goes high byte first: a year of 513 (0x0201) gives 0x02 then 0x01. Month and day keep
// only their low byte.
QByteArray CQuilletLogic::RecordCommand(RecordDate date) {
    return Bytes({0x1B, '!', 'S', 'F', 'T', 0x00, 0x00, 0x00, 0x05, 0x00, (date.year >> 8) & 0xFF,
                  date.year & 0xFF, date.month & 0xFF, date.day & 0xFF, 0x0D});
}

// Only indices 5 to 7 are read: "ABCDE123" gives 123, "ABCDE12x" gives -1, and a 7-byte text gives
// -1.
int CQuilletLogic::VersionFromInfo(const QByteArray& info) {
    if (info.size() < 8) return -1;
    int version = 0;
    for (int i = 5; i < 8; ++i) {
        const char c = info[i];
        if (c < '0' || c > '9') return -1;
        version = version * 10 + (c - '0');
    }
    return version;
}

// A change in any watched folder rebuilds the list, which emits DevicesChanged.
CQuilletLogic::CQuilletLogic(CKD5000DLL& library, QObject* parent) : QObject(parent), m_library(library) {
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { Refresh(); });
}

// Replaces the watched set instead of adding to it, so calling this twice leaves only the second
// list watched.
void CQuilletLogic::WatchDeviceFolders(const QStringList& folders) {
    if (!m_watcher.directories().isEmpty()) m_watcher.removePaths(m_watcher.directories());
    for (const QString& folder : folders) m_watcher.addPath(folder);
}

void CQuilletLogic::Start() {
    Refresh();
    // The query is only sent when the library reported at least one printer.
    if (m_deviceCount != 0) Query();
}

// Names are prepended, so the list comes out in reverse library order. An entry whose name call
// fails is skipped. For example, with a count of 3 where entry 1 fails, the list is [name2, name0]
// while DeviceCount() still says 3.
void CQuilletLogic::Refresh() {
    m_devices.clear();
    uint32_t count = 0;
    m_library.ListDevices(&count, nullptr, kListCount);
    for (uint32_t index = 0; index < count; ++index) {
        char name[ORVPW_DEVICE_TEXT_SIZE] = {};
        uint32_t entry = index;
        if (m_library.ListDevices(&entry, name, kListName) == 0)
            m_devices.prepend(QString::fromLocal8Bit(name, static_cast<int>(qstrnlen(name, sizeof name))));
    }
    m_selected = count != 0 && !m_devices.isEmpty() ? 0 : -1;
    // The selection and the combo text both fall back to "none" when no name could be read.
    m_deviceText = m_selected == 0 ? m_devices.front() : QString();
    m_deviceCount = static_cast<int>(count);
    emit DevicesChanged();
}

// qstrncpy stops at 127 bytes plus the terminator, so a longer name is cut before the library sees
// it.
bool CQuilletLogic::OpenSelected() {
    char name[kDeviceNameBytes] = {};
    const QByteArray text = m_deviceText.toLocal8Bit();
    qstrncpy(name, text.constData(), sizeof name);
    m_failure = m_library.OpenDeviceEx(name, kOpenFlags);
    return m_failure == 0;
}

void CQuilletLogic::CloseIfOpen() {
    // The DeviceOpen check lets every path call this even after a failed open.
    if (m_library.DeviceOpen()) m_library.CloseDevice(0);
}

// A send error takes precedence over a receive error in m_failure. The answer is still copied out
// when the call fails.
bool CQuilletLogic::Exchange(const QByteArray& command, QByteArray* answer) {
    const int sent = m_library.DeviceDirectSend2(reinterpret_cast<const unsigned char*>(command.constData()),
                                                 static_cast<int>(command.size()), kReplyTimeOutSeconds, 0);
    // The library writes up to ORVPW_ANSWER_SIZE bytes.
    std::vector<unsigned char> buffer(ORVPW_ANSWER_SIZE, 0);
    int length = 0;
    const int got = m_library.DeviceDirectGet2(buffer.data(), &length);
    // A length the library reports outside the buffer is treated as an empty answer.
    if (length < 0 || length > ORVPW_ANSWER_SIZE) length = 0;
    const QByteArray received(reinterpret_cast<const char*>(buffer.data()), length);
    if (answer != nullptr) *answer = received;
    m_failure = sent != 0 ? sent : got;
    m_unexpectedAnswer.clear();
    if (m_failure != 0) return false;
    // Only the first byte is checked for the acknowledgement. A wrong answer is kept as the hex of
    // at most 16 bytes, or "(none)" when empty.
    if (received.isEmpty() || received[0] != kAck) {
        m_unexpectedAnswer = received.isEmpty() ? QByteArray("(none)") : received.left(16).toHex(' ').toUpper();
        return false;
    }
    return true;
}

void CQuilletLogic::Query() {
    // CloseIfOpen runs whether or not the open succeeded.
    if (OpenSelected()) {
        // The answer is not shown.
        Exchange(QueryCommand(), nullptr);
    }
    CloseIfOpen();
}

// Causes are checked in order: an unexpected answer, a missing library, a missing export, then the
// library's status text, falling back to the bare result number. The stored answer is cleared so
// it cannot colour the next failure.
QString CQuilletLogic::Failure(const QString& step) {
    QString why;
    if (!m_unexpectedAnswer.isEmpty()) {
        why = QStringLiteral("the printer answered ") + QString::fromLatin1(m_unexpectedAnswer);
    } else if (m_failure == CKD5000DLL::kNoLibrary) {
        why = QStringLiteral("no printer library loaded");
    } else if (m_failure == CKD5000DLL::kNoSuchExport) {
        why = QStringLiteral("the library has no %1").arg(QString::fromLatin1(m_library.MissingExport()));
    } else {
        char text[ORVPW_STATUS_MESSAGE_SIZE] = {};
        if (m_library.Get_StatusMessage(0, 0, text) == 0)
            why = QString::fromUtf8(text, static_cast<int>(qstrnlen(text, sizeof text))).trimmed();
        if (why.isEmpty()) why = QStringLiteral("result %1").arg(m_failure);
    }
    m_unexpectedAnswer.clear();
    return step + QStringLiteral(": ") + why;
}

// Leaves the printer open on every path; the caller closes it after the status has been shown.
bool CQuilletLogic::WriteRecord() {
    if (!OpenSelected()) {
        ShowStatus(Failure(QStringLiteral("Open failed")));
        return false;
    }
    char info[200] = {};
    m_failure = m_library.Get_PrinterInfo(info);
    if (m_failure != 0) {
        ShowStatus(Failure(QStringLiteral("Printer information failed")));
        return false;
    }
    const QByteArray infoText(info, static_cast<int>(qstrnlen(info, sizeof info)));
    const int version = VersionFromInfo(infoText);
    if (version < 0) {
        ShowStatus(QStringLiteral("Firmware version not readable: \"%1\"").arg(QString::fromLatin1(infoText)));
        return false;
    }
    if (!Exchange(ModeCommand(version), nullptr)) {
        ShowStatus(Failure(QStringLiteral("Mode command not acknowledged")));
        return false;
    }
    if (!Exchange(RecordCommand(BuiltInDate()), nullptr)) {
        ShowStatus(Failure(QStringLiteral("Record command not acknowledged")));
        return false;
    }
    return true;
}

void CQuilletLogic::Set() {
    // The old status is cleared first, so a failure shows only the new text.
    ShowStatus(QString());
    if (WriteRecord()) ShowStatus(QStringLiteral("Complete."));
    CloseIfOpen();
}

void CQuilletLogic::SetWithReset() {
    ShowStatus(QString());
    if (!WriteRecord()) {
        // The reset would only restart the printer without the new setting.
        CloseIfOpen();
        return;
    }
    ShowStatus(QStringLiteral("Waiting for reset device."));
    m_failure = m_library.ResetDevice();
    if (m_failure != 0) {
        ShowStatus(Failure(QStringLiteral("Reset failed")));
        CloseIfOpen();
        return;
    }
    CloseIfOpen();
    QElapsedTimer waited;
    waited.start();
    // The UI keeps running during the wait: each pass handles events for up to 50 ms, then sleeps
    // 10 ms, until ResetWaitMs() has passed. The list is then re-read and the waiting text
    // cleared.
    while (waited.elapsed() < m_resetWaitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    Refresh();
    ShowStatus(QString());
}

void CQuilletLogic::ShowStatus(const QString& text) {
    m_status = text;
    emit StatusChanged(text);
}
