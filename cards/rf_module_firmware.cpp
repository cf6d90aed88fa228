/*
 * Downloads RF module firmware. RF_Download runs inside KD_FullFrame and picks a path from the
 * printer firmware version. Newer modules get a start frame and then a background transfer through
 * the shared download object. Older modules get the whole file read into memory and passed to
 * KD_RF_Download. That function runs a fixed sequence: main mode, main version, loader mode, boot
 * version, erase, chunked write, read-back verify, and finally a return to the main program. Every
 * pause between steps comes from one shared KD_RfFirmwareWaits instance.
 */
#include "cards/rf_module_firmware.h"

#include <algorithm>

#include "api/rf_module_download.h"
#include "cards/rf_frames.h"
#include "cards/rf_reader.h"
#include "core/export_frame.h"
#include "core/format.h"
#include "core/status_codes.h"
#include "diag/log.h"
#include "orvpw.h"
#include "platform/event_loop.h"
#include "platform/files.h"

namespace {

constexpr uint8_t kCmdVersion = 0x10;
constexpr uint8_t kCmdSwitchMode = 0xF0;
constexpr uint8_t kCmdMode = 0xF1;
constexpr uint8_t kCmdBootVersion = 0xF2;
constexpr uint8_t kCmdErase = 0xF3;
constexpr uint8_t kCmdWrite = 0xF4;
constexpr uint8_t kCmdVerify = 0xF5;
// These are the values the kCmdMode answer reports for the main program and the loader.
constexpr uint8_t kMainMode = 0xF0;
constexpr uint8_t kBootMode = 0xF1;
constexpr int kModuleDevice = 1;
constexpr int kNewerModuleDevice = 5;
constexpr int kModuleUs = 4000000;
// Compared with ctrl.m_bFwVersion to choose the newer-module download path.
constexpr int kFirstNewerModuleFirmware = 400;

// One module command; `moduleStatus` gets the module's STATUS as it came.
int Send(CKDCtrl& ctrl, uint8_t cmd, const ChipBytes& data, ChipBytes* answer, uint8_t* moduleStatus = nullptr) {
    ChipBytes packet;
    orvpw::cards::rf_frame::MakeModulePacket(cmd, data.data(), static_cast<int>(data.size()), &packet);
    uint8_t status = 0;
    const int result = KD_RF_SendRecvCommand(ctrl, kModuleDevice, packet, kModuleUs, answer, false, &status);
    if (moduleStatus != nullptr) {
        // Newer printers hand a STATUS that is not an error over as the first answer byte.
        if (ctrl.m_NewKDCL) status = answer->empty() ? 0 : (*answer)[0];
        *moduleStatus = status;
    }
    return result;
}

std::string Text(const ChipBytes& answer) {
    // The version text stops at the first zero byte, or at the end of the answer if there is none.
    return std::string(answer.begin(), std::find(answer.begin(), answer.end(), uint8_t{0}));
}

// Brings the module into main program (wantBoot false) or loader.
int CheckMode(CKDCtrl& ctrl, bool wantBoot) {
    const int want = wantBoot ? 1 : 0;
    KD_Log1("   [RF] Get Status - Check Mode = [%d - 0:Main, 1:Boot]", want);
    KD_Log1("   [RF] Change Mode");
    ChipBytes answer;
    uint8_t mode = 0;
    int status = Send(ctrl, kCmdMode, {}, &answer, &mode);
    if (status != 0) return status;
    KD_Log1("   [KD_RF_CheckMod (%d)] Mode 0x%02xh ", want, mode);
    // A zero mode means the module reported no mode at all, which gets its own status.
    if (mode == 0) return ctrl.SetStatus(kRfStatusNoMode);
    // A switch is sent only from the opposite mode. Example: wantBoot with mode F0h switches; mode
    // F1h, or any other nonzero value, counts as already there.
    const bool change = wantBoot ? mode == kMainMode : mode == kBootMode;
    if (!change) return ERR_KD_OK;
    KD_Log1(wantBoot ? "   [RF] Main Mode -> Boot Mode" : "   [RF] Boot Mode -> Main Mode");
    status = Send(ctrl, kCmdSwitchMode, {}, &answer);
    if (status != 0) return status;
    // The wait lets the module restart in its new mode before the next command.
    KD_PumpMessages(KD_RF_FirmwareWaits().afterModeChange);
    return ERR_KD_OK;
}

int MainVersion(CKDCtrl& ctrl) {
    KD_Log1("   [RF] Get Main Version");
    ChipBytes answer;
    const int status = Send(ctrl, kCmdVersion, {}, &answer);
    if (status == 0) KD_Log1("   [RF] Main Version = [%s]", Text(answer).c_str());
    return status;
}

// The offset travels as two big-endian bytes. Example: 300 becomes 01 2C.
ChipBytes OffsetBytes(int offset) { return {static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)}; }

int WriteChunks(CKDCtrl& ctrl, const std::string& image) {
    const int total = static_cast<int>(image.size());
    for (int offset = 0; offset < total; offset += kRfFirmwareChunk) {
        // Only the last chunk can be shorter. An image of two and a half chunks sends two full
        // chunks and then a half one.
        const int size = std::min(kRfFirmwareChunk, total - offset);
        ChipBytes data = OffsetBytes(offset);
        data.insert(data.end(), image.begin() + offset, image.begin() + offset + size);
        ChipBytes answer;
        const int status = Send(ctrl, kCmdWrite, data, &answer);
        // The wait comes after every chunk, including a failed one, before the result is logged
        // and returned.
        KD_PumpMessages(KD_RF_FirmwareWaits().afterChunk);
        KD_Log1("   [RF] Downloading ... %d / %d, nReturn = %d", offset + size, total, status);
        if (status != 0) return status;
    }
    return ERR_KD_OK;
}

int Verify(CKDCtrl& ctrl, const std::string& image) {
    const int total = static_cast<int>(image.size());
    for (int offset = 0; offset < total; offset += kRfFirmwareChunk) {
        const int size = std::min(kRfFirmwareChunk, total - offset);
        ChipBytes answer;
        // Only the offset is sent. The module answers with the stored bytes, which are compared
        // against the image chunk.
        const int status = Send(ctrl, kCmdVerify, OffsetBytes(offset), &answer);
        KD_Log1("   [RF] Verify ... %d / %d, nReturn = %d", offset + size, total, status);
        if (status != 0) return status;
        for (int i = 0; i < size; ++i) {
            const uint8_t expected = static_cast<uint8_t>(image[static_cast<size_t>(offset + i)]);
            // A short answer yields -1, which matches no byte, so missing bytes count as a
            // mismatch.
            const int got = i < static_cast<int>(answer.size()) ? answer[static_cast<size_t>(i)] : -1;
            if (got != expected) {
                KD_Log1("   [RF] Verify Error - %02X : %02X (offset = %d)", expected, got & 0xFF, offset + i);
                return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
            }
        }
    }
    return ERR_KD_OK;
}

// The newer module: DownloadThreadProc, once the file is known to be one and the module
// has taken the start frame.
int NewerModuleDownload(CKDCtrl& ctrl, const std::string& file) {
    orvpw::api::rf_module::CKDRfModuleDownload& download = orvpw::api::rf_module::KD_RfModuleDownload();
    // Only one background download may run at a time.
    if (download.Running()) {
        KD_Log1("RF_Download - a download is running");
        return ctrl.SetStatus(ERR_KD_WORKING);
    }
    // A negative size means the file could not be sized.
    const int64_t size = orvpw::platform::FileSize(file);
    if (size < 0) {
        KD_Log1("file open error - nFileSize = %d, nReturn = %d (exit)", 0, ERR_KD_PARAMETER_ERROR);
        return KD_ParameterError(ctrl);
    }
    if (size < orvpw::api::rf_module::kHeaderBytes) {
        KD_Log1("file open error - nFileSize = %d, nReturn = %d (exit)", static_cast<int>(size),
                orvpw::api::rf_module::kModuleStatusEmptyFile);
        return ctrl.SetStatus(orvpw::api::rf_module::kModuleStatusEmptyFile);
    }
    // The module takes the start on this call, so a refusal reaches the caller.
    const int status = download.SendStart(ctrl, kNewerModuleDevice);
    if (status != 0) return status;
    // Start is called only after the module has accepted the start frame. If it refuses, the
    // result is ERR_KD_WORKING.
    if (!download.Start(ctrl, kNewerModuleDevice, file, true)) return ctrl.SetStatus(ERR_KD_WORKING);
    return ERR_KD_OK;
}

}  // namespace

KD_RfFirmwareWaits& KD_RF_FirmwareWaits() {
    // Callers share and may adjust this single function-local instance through the returned
    // reference.
    static KD_RfFirmwareWaits waits;
    return waits;
}

int KD_RF_Download(CKDCtrl& ctrl, const std::string& image) {
    // An empty image fails before any module traffic.
    if (image.empty()) {
        KD_Log1("   [RF] File size error (%d)", 0);
        return ctrl.SetStatus(ERR_KD_RF_LENGTH);
    }
    if (image.size() > static_cast<size_t>(kRfFirmwareMaxSize)) {
        // A chunk offset beyond 16 bits would write over the start of the program.
        KD_Log1("   [RF] File size error (%d)", static_cast<int>(image.size()));
        return KD_ParameterError(ctrl);
    }
    // The module must run its main program to answer the version query.
    int status = CheckMode(ctrl, false);
    if (status != 0) return status;
    status = MainVersion(ctrl);
    if (status != 0) return status;
    // The second pass reads the mode again. It switches once more only if the module still reports
    // the main program after the first switch.
    for (int i = 0; i < 2; ++i) {
        status = CheckMode(ctrl, true);
        if (status != 0) return status;
    }
    KD_Log1("   [RF] Get Boot Version");
    ChipBytes answer;
    status = Send(ctrl, kCmdBootVersion, {}, &answer);
    if (status != 0) return status;
    KD_Log1("   [RF] Boot Version = [%s]", Text(answer).c_str());
    KD_PumpMessages(KD_RF_FirmwareWaits().afterBootVersion);
    KD_Log1("   [RF] Download Data Eraser");
    // Erasing comes before any chunk write, and the afterErase wait follows it.
    status = Send(ctrl, kCmdErase, {}, &answer);
    if (status != 0) return status;
    KD_PumpMessages(KD_RF_FirmwareWaits().afterErase);

    status = WriteChunks(ctrl, image);
    // Verification runs only after every chunk has been written without error.
    if (status == 0) status = Verify(ctrl, image);

    // Back to the main program whatever happened; its failure counts only after a good
    // transfer.
    KD_PumpMessages(KD_RF_FirmwareWaits().beforeMain);
    int main = Send(ctrl, kCmdSwitchMode, {}, &answer);
    if (main == 0) {
        KD_PumpMessages(KD_RF_FirmwareWaits().afterMain);
        // Reading the main version confirms the module answers in its main program. Its failure
        // becomes the result only when the transfer succeeded.
        main = MainVersion(ctrl);
    }
    return ctrl.SetStatus(status != 0 ? status : main);
}

extern "C" {

ORVPW_API int RF_Download(const char* pFile) {
    return KD_FullFrame("RF_Download", KD_Format(" = [%s]", pFile ? pFile : "(null)"), "KD_RF_Download",
                        [pFile](CKDCtrl& ctrl) {
        if (pFile == nullptr) return KD_ParameterError(ctrl);
        // The module the printer carries decides, as for its version.
        if (ctrl.m_bFwVersion >= kFirstNewerModuleFirmware) return NewerModuleDownload(ctrl, pFile);
        const int64_t size = orvpw::platform::FileSize(pFile);
        std::string image;
        // The size is checked before reading, so an oversized file is never loaded into memory.
        if (size < 0 || size > kRfFirmwareMaxSize || !orvpw::platform::ReadWholeFile(pFile, image)) {
            KD_Log1("   [RF] File open error");
            return KD_ParameterError(ctrl);
        }
        const int status = KD_RF_Download(ctrl, image);
        const int total = static_cast<int>(image.size());
        // The image size is reported as transferred only on success; otherwise 0 is reported. The
        // total and the status are always reported.
        orvpw::api::rf_module::KD_RfModuleDownload().ReportFinished(status == 0 ? total : 0, total, status);
        return status;
    });
}

}  // extern "C"
