/*
 * Builds the RF module loader's frames and runs a firmware download on a background task while the
 * caller goes on. Start stores the file name under m_FileLock, along with the device, and resets
 * progress, then runs DownloadThreadProc on m_Task. That procedure reads the whole file and sends
 * the start frame, unless SendStart already had it accepted. It then sends the enquiry, waits
 * m_AfterEnquiryMs and sends the header record and the data records. Each of the thread's frames
 * goes through m_Task.Exchange as the data of the RfSend command, with the device as p1. Progress
 * and the result sit in atomics that other threads read while the download runs.
 */
#include "api/rf_module_download.h"

#include <algorithm>

#include "core/printer_services.h"
#include "diag/log.h"
#include "platform/files.h"

namespace orvpw::api::rf_module {

namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kEnq = 0x05;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kRecordMark = 'p';
constexpr char kHeaderKind = '0';
constexpr char kDataKind = '1';
constexpr char kLastKind = '2';
// Each frame exchange (start, enquiry or record) gets this time-out on its own.
constexpr int kFrameTimeoutUs = 4 * orvpw::core::kSeconds;
constexpr int kAnswerType = 1;
// Larger than any module's flash: a bigger file is not an RF module firmware.
constexpr int64_t kMaxImageBytes = 16 * 1024 * 1024;

// XOR of the bytes in [from, to); an empty range gives 0.
uint8_t Xor(Bytes::const_iterator from, Bytes::const_iterator to) {
    uint8_t value = 0;
    for (auto it = from; it != to; ++it) value ^= *it;
    return value;
}

}  // namespace

Bytes StartFrame() {
    // The BCC covers the bytes after STX: 0x43 ^ 0x44 ^ 0x30 ^ 0x03 = 0x34, making a 7-byte frame.
    Bytes frame{kStx, 'C', 'D', '0', kEtx};
    frame.push_back(Xor(frame.begin() + 1, frame.end()));
    frame.push_back(kCr);
    return frame;
}

Bytes EnquiryFrame() { return {kEnq, kCr}; }

Bytes RecordFrame(char kind, const uint8_t* data, int length) {
    // The envelope also counts the mark, kind and ETX, and the second count is one less: with 253
    // data bytes, 256 goes out as 0x01 0x00 and 255 as the single byte, the largest it can hold.
    const int withEnvelope = length + 3;
    Bytes frame;
    // STX, two envelope bytes, the count byte, mark, kind, ETX and BCC add 8 bytes to the data, so
    // one reservation holds the whole frame.
    frame.reserve(static_cast<size_t>(length) + 8);
    for (uint8_t byte : {kStx, static_cast<uint8_t>(withEnvelope >> 8),
                         static_cast<uint8_t>(withEnvelope), static_cast<uint8_t>(length + 2),
                         kRecordMark, static_cast<uint8_t>(kind)})
        frame.push_back(byte);
    for (int i = 0; i < length; ++i) frame.push_back(data[i]);
    frame.push_back(kEtx);
    // The BCC starts at index 3, the one-byte count, so STX and the two envelope bytes are left
    // out of it.
    frame.push_back(Xor(frame.begin() + 3, frame.end()));
    return frame;
}

Bytes HeaderRecordData(const std::string& image) {
    // The min keeps an image shorter than 8 bytes from being read past its end; the sum below
    // still covers every byte.
    Bytes data(image.begin(), image.begin() + std::min<size_t>(image.size(), kHeaderBytes));
    uint16_t sum = 0;
    // The sum wraps at 16 bits: the bytes 0xFF and 0xFF give 0x01FE, appended as 0x01 then 0xFE.
    for (char byte : image) sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(byte));
    data.push_back(static_cast<uint8_t>(sum >> 8));
    data.push_back(static_cast<uint8_t>(sum));
    return data;
}

CKDRfModuleDownload::CKDRfModuleDownload() {
    // The controller must outlive the thread: constructed first, it is destroyed last.
    KDCtrl();
}

bool CKDRfModuleDownload::Start(CKDCtrl& ctrl, int rfDevice, const std::string& file, bool startTaken) {
    // While a download runs, nothing is changed, so its file, device and progress stay as they
    // are.
    if (m_Task.Running()) return false;
    {
        std::lock_guard<std::mutex> guard(m_FileLock);
        // The name is set under the lock because FileName can be called from another thread while
        // the worker reads it.
        m_File = file;
    }
    m_Device = rfDevice;
    m_Done = 0;
    m_Total = 0;
    m_Result = 0;
    // Setting m_Reported makes this download the one DownloadStatus reports, starting from zero
    // progress.
    m_Reported = true;
    m_StartTaken = startTaken;
    // ctrl is captured by reference and must outlive the thread.
    return m_Task.Start([this, &ctrl] { DownloadThreadProc(ctrl); });
}

std::string CKDRfModuleDownload::FileName() const {
    std::lock_guard<std::mutex> guard(m_FileLock);
    return m_File;
}

int CKDRfModuleDownload::Exchange(CKDCtrl& ctrl, int device, const Bytes& frame, Bytes* answer) {
    int status = ctrl.KD_Exchange({.id = KD_Cmd::RfSend, .answerType = kAnswerType,
                                   .timeoutUs = kFrameTimeoutUs, .flag = 1, .p1 = device,
                                   .data = frame.data(), .length = static_cast<int>(frame.size())});
    // Without an answer buffer the reply is not taken; with one, it is copied from the data
    // TakeAnswer gives.
    if (status != 0 || answer == nullptr) return status;
    orvpw::core::Answer data;
    status = orvpw::core::TakeAnswer(ctrl, &data);
    answer->assign(data.data, data.data + data.length);
    return status;
}

int CKDRfModuleDownload::SendFrame(CKDCtrl& ctrl, const Bytes& frame, Bytes* answer) {
    // Runs the exchange inside m_Task.Exchange, with the device that Start stored.
    return m_Task.Exchange(ctrl, [&](CKDCtrl& c) { return Exchange(c, m_Device, frame, answer); });
}

int CKDRfModuleDownload::SendStart(CKDCtrl& ctrl, int rfDevice) {
    Bytes answer;
    // Runs on the caller's thread, outside m_Task, with the device given here; a refusal is set as
    // ctrl's status, and an empty answer is logged as 00h.
    const int status = Exchange(ctrl, rfDevice, StartFrame(), &answer);
    if (status != 0) return status;
    if (answer.empty() || answer[0] != kAck) {
        KD_Log1("   Download start refused - %02Xh", answer.empty() ? 0 : answer[0]);
        return ctrl.SetStatus(ERR_KD_NACK);
    }
    return ERR_KD_OK;
}

int CKDRfModuleDownload::SendImage(CKDCtrl& ctrl, const std::string& image) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
    const int total = static_cast<int>(image.size());
    const Bytes header = HeaderRecordData(image);
    // header[8] and header[9] are the big-endian sum that HeaderRecordData appended.
    KD_Log1("   Downloading - Start [%d]", (header[kHeaderBytes] << 8) | header[kHeaderBytes + 1]);
    int status = SendFrame(ctrl, RecordFrame(kHeaderKind, header.data(), static_cast<int>(header.size())),
                           nullptr);
    if (status != 0) return status;
    // The header record carried the first 8 file bytes, so the data records start at offset 8.
    int done = kHeaderBytes;
    KD_Log1("[.]Downloading - %d [%d(%d) / %d]", kHeaderBytes, done, 0, total);
    m_Done = done;
    for (;;) {
        // Records take 253 bytes until at most 253 remain, which go in the '2' record. A 520-byte
        // file sends 253 bytes from 8, 253 from 261 and the last 6 from 514; an 8-byte file sends
        // an empty last record.
        const int size = std::min(kRecordBytes, total - done);
        const bool last = total - done <= kRecordBytes;
        if (last) KD_Log1("   Downloading - End");
        status = SendFrame(ctrl, RecordFrame(last ? kLastKind : kDataKind, bytes + done, size), nullptr);
        if (status != 0) return status;
        KD_Log1("[.]Downloading - %d [%d(%d) / %d]", size, done + size, done, total);
        done += size;
        // Updated only after a record's exchange returned 0, so readers see the bytes sent so far.
        m_Done = done;
        if (last) return 0;
    }
}

int CKDRfModuleDownload::Download(CKDCtrl& ctrl, const std::string& image) {
    Bytes answer;
    int status = ERR_KD_OK;
    // With m_StartTaken, the caller already had the start frame accepted through SendStart, so it
    // is not sent a second time.
    if (!m_StartTaken) {
        status = SendFrame(ctrl, StartFrame(), &answer);
        if (status != 0) return status;
        if (answer.empty() || answer[0] != kAck) {
            KD_Log1("   Download start refused - %02Xh", answer.empty() ? 0 : answer[0]);
            return ERR_KD_NACK;
        }
    }
    status = SendFrame(ctrl, EnquiryFrame(), &answer);
    if (status != 0) return status;
    // A false return from the wait ends the download with the USB time-out status before any
    // record goes out.
    if (!m_Task.Wait(m_AfterEnquiryMs)) return ERR_KD_USB_TIME_OUT;
    return SendImage(ctrl, image);
}

void CKDRfModuleDownload::DownloadThreadProc(CKDCtrl& ctrl) {
    // The port check and purge of an export, before anything else.
    int status = m_Task.Exchange(ctrl, [](CKDCtrl&) { return ERR_KD_OK; });
    if (status != 0) {
        m_Result = status;
        return;
    }
    const std::string file = FileName();
    KD_Log1("   DownloadThreadProc - Enter");
    KD_Log1("Download File = %s", file.c_str());
    std::string image;
    const int64_t size = orvpw::platform::FileSize(file);
    // A negative size from FileSize, a file over 16 MiB or a failed read all end with the
    // parameter error, and m_Total stays 0.
    if (size < 0 || size > kMaxImageBytes || !orvpw::platform::ReadWholeFile(file, image)) {
        KD_Log1("file open error - nFileSize = %d, nReturn = %d (exit)", 0, ERR_KD_PARAMETER_ERROR);
        m_Result = ERR_KD_PARAMETER_ERROR;
    } else if (image.size() < static_cast<size_t>(kHeaderBytes)) {
        // The header record takes 8 bytes: a shorter file cannot be a module firmware.
        KD_Log1("file open error - nFileSize = %d, nReturn = %d (exit)",
                static_cast<int>(image.size()), kModuleStatusEmptyFile);
        m_Result = kModuleStatusEmptyFile;
    } else {
        // m_Total is set before the first frame so progress can be shown against it.
        m_Total = static_cast<int>(image.size());
        // The result is stored once the whole download ends; until then m_Result stays 0, as Start
        // set it.
        m_Result = Download(ctrl, image);
    }
    KD_Log1("   DownloadThreadProc - Leave");
}

CKDRfModuleDownload& KD_RfModuleDownload() {
    // A function-local static, built on the first call; C++ makes that initialisation thread-safe.
    static CKDRfModuleDownload download;
    return download;
}

}  // namespace orvpw::api::rf_module
