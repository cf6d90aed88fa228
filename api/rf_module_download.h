// Firmware download to the printer's RF reader module (RF devices 5 and 7), run by the
// thread procedure DownloadThreadProc while the caller goes on.
//
// The module's loader takes framed records, each carried to the module as the data of
// the printer's RF pass-through command (command 121: newer "&RSC" with the RF device
// byte, older "&RF "):
//   start     STX 'C' 'D' '0' ETX BCC CR        (BCC: XOR of 'C', 'D', '0', ETX); answer ACK
//   enquiry   ENQ CR
//   record    STX, length + 3 (16 bits, big-endian), length + 2 (one byte), 'p', kind,
//             the record data, ETX, BCC (XOR of the bytes from the length + 2 byte
//             through ETX). Kinds: '0' header (the first 8 file bytes and the 16-bit
//             big-endian sum of all file bytes), '1' data (253 bytes), '2' the last data
//             (the rest of the file, at most 253 bytes, possibly none).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "api/background_task.h"

namespace orvpw::api::rf_module {

using Bytes = std::vector<uint8_t>;

inline constexpr int kHeaderBytes = 8;       // file bytes in the header record
inline constexpr int kRecordBytes = 253;     // file bytes in a data record
inline constexpr int kModuleStatusEmptyFile = 82;

Bytes StartFrame();
Bytes EnquiryFrame();
Bytes RecordFrame(char kind, const uint8_t* data, int length);
// The header record's data: the first 8 bytes of the image and the 16-bit sum of all.
Bytes HeaderRecordData(const std::string& image);

class CKDRfModuleDownload {
public:
    CKDRfModuleDownload();

    // Starts DownloadThreadProc for `file` through RF device `rfDevice`; false while one
    // runs (the file name is then not taken). `startTaken`: the caller has had the start
    // frame accepted already (SendStart); the thread goes on from the enquiry.
    bool Start(CKDCtrl& ctrl, int rfDevice, const std::string& file, bool startTaken = false);
    // Sends the start frame on the caller's thread: 0 when the module acknowledged it, 9
    // when it refused, or the exchange's status.
    int SendStart(CKDCtrl& ctrl, int rfDevice);
    bool Running() const { return m_Task.Running(); }
    void Stop() { m_Task.Stop(); }

    // Whether DownloadStatus reports this download (the last one started) rather than the
    // printer's own.
    bool Reported() const { return m_Reported; }
    void ForgetProgress() { m_Reported = false; }
    // Progress of a download done on the caller's thread (the older module): `done` of
    // `total` bytes and its outcome, for DownloadStatus. Nothing while the worker runs.
    void ReportFinished(int done, int total, int result) {
        if (Running()) return;
        m_Done = done;
        m_Total = total;
        m_Result = result;
        m_Reported = true;
    }

    int BytesDone() const { return m_Done; }
    int BytesTotal() const { return m_Total; }
    // 0 after a download that went through; else the status that ended it (21 a file that
    // cannot be read, 82 a file shorter than its header, 9 the module refused the start,
    // or the failing exchange's status).
    int Result() const { return m_Result; }
    std::string FileName() const;

    uint32_t m_AfterEnquiryMs = 2000;  // the module's pause after the enquiry; tests shorten it

private:
    void DownloadThreadProc(CKDCtrl& ctrl);
    int SendFrame(CKDCtrl& ctrl, const Bytes& frame, Bytes* answer);
    static int Exchange(CKDCtrl& ctrl, int device, const Bytes& frame, Bytes* answer);
    int Download(CKDCtrl& ctrl, const std::string& image);
    int SendImage(CKDCtrl& ctrl, const std::string& image);

    mutable std::mutex m_FileLock;
    std::string m_File;
    int m_Device = 0;
    std::atomic<int> m_Done{0};
    std::atomic<int> m_Total{0};
    std::atomic<int> m_Result{0};
    std::atomic<bool> m_Reported{false};
    bool m_StartTaken = false;
    KD_BackgroundTask m_Task;  // last member: joined before the rest goes away
};

// The one RF module download of the process, stopped and joined at unload.
CKDRfModuleDownload& KD_RfModuleDownload();

}  // namespace orvpw::api::rf_module
