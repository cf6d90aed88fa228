// The card scanner's exports: older command set only ('%' commands), on the scanner's own
// port. A scan writes or reads the parameter block, starts, polls the status until the image
// is ready, reads the raw frame over the link in synchronous bit mode and turns it into the
// requested files.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/caller_buffer.h"
#include "core/export_frame.h"
#include "core/format.h"
#include "core/printer_services.h"
#include "diag/log.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "print/image/cx_image.h"
#include "scanner/scan_image.h"
#include "scanner/scan_link.h"
#include "scanner/scan_request.h"

using namespace orvpw::scanner;

namespace {

constexpr int kAnswerType = 6;
// Command time limits in microseconds, passed as timeoutUs: from 3 s for a status query up to 60 s
// for calibration.
constexpr int kStatusUs = 3000000;
constexpr int kStartUs = 20000000;
constexpr int kCalibrationUs = 60000000;
constexpr int kGetUs = 5000000;
constexpr int kPutUs = 20000000;
constexpr int kShadingReadUs = 5000000;
constexpr int kShadingWriteUs = 20000000;
constexpr int kExtendedUs = 3000000;
// The status RunScan returns when no image was read or fewer bytes than the raw buffer's size
// arrived.
constexpr int kShortRawRead = 97;
// Upper bound on the bytes ReadData copies out and WriteData accepts.
constexpr size_t kDataSize = ORVPW_SCAN_DATA_SIZE;

// Scanner status characters.
constexpr char kImageReady = '_';
// '`' and '[' both count as done, but only '`' spares RunScan its stop command; '\\' and 'a' are
// errors and are returned as their byte values, 92 and 97.
constexpr char kScanFinished = '`';
constexpr char kFinished = '[';
constexpr char kErrorBackslash = '\\';
constexpr char kErrorA = 'a';

// The status of the last scan, for GetScanStatus.
int g_LastScanStatus = 0;

// The USB scanner interface's device: the one chosen by an open's name (USBSCAN02), else the
// first scanner. The scanners are listed when the last listing was of another class.
void ChooseUsbScanner(CKDCtrl& ctrl) {
    auto& usb = ctrl.m_UsbDevice;
    // Switching from another device class clears the chosen name, so a name chosen for that class
    // cannot pick the scanner.
    if (usb.m_DeviceType != KD_PORT_USC) {
        usb.SetDeviceType(KD_PORT_USC);
        usb.SetDeviceName(nullptr);
    }
    // The list is rebuilt only when it is empty or was made for another class, so repeated opens
    // reuse a scanner listing.
    if (usb.Count() == 0 || usb.ListedType() != KD_PORT_USC) usb.Enumerate();
}

// The scanner's ports (the FTDI scanner, 4, and the USB scanner interface, 64): a scanner
// answers none of a printer's identify commands, so its port is opened as it is. On another
// port type the printer's own check runs.
int ScanPortCheck(CKDCtrl& ctrl) {
    // A port that is already open is used as it is, with status 0 and no second open.
    if (ctrl.CP_IsOpen()) return ctrl.SetStatus(0);
    if (ctrl.m_PortType == KD_PORT_SCN || ctrl.m_PortType == KD_PORT_USC) {
        if (ctrl.m_PortType == KD_PORT_USC) ChooseUsbScanner(ctrl);
        const int status = ctrl.CP_OpenDevice();
        // The location id is read after every open attempt, whatever its status.
        ctrl.m_LocationId = ctrl.CP_LocationId();
        KD_Log1("[SCAN] KD_ScanPortCheck - CP_OpenDevice = %d", status);
        return ctrl.SetStatus(status);
    }
    return ctrl.KD_PortCheck(0);
}

// Port check and command-set check of every scanner operation.
int ScanReady(CKDCtrl& ctrl) {
    const int status = ScanPortCheck(ctrl);
    if (status != 0) return status;
    // The command set is checked only after the port check, so a port that fails to open reports
    // that error first.
    if (ctrl.m_NewKDCL) {
        KD_Log1("[SCAN] newer command set - Not Support");
        return ctrl.SetStatus(ERR_KD_COMMAND_ERROR);
    }
    return 0;
}

// Commands whose answer carries a data block after the ACK (status, parameters, shading);
// the others are complete at the ACK.
bool AnswersWithData(KD_Cmd id) {
    return id == KD_Cmd::ScanStatus || id == KD_Cmd::ScanGetParameters || id == KD_Cmd::ScanReadShading;
}

int Exchange(CKDCtrl& ctrl, KD_Cmd id, int timeoutUs, int p1 = 0, int p2 = 0, int p3 = 0,
             const uint8_t* data = nullptr, int length = 0) {
    // Every scanner exchange asks for answer type 6, and sets flag 1 only for the three commands
    // whose answer has a data block.
    return ctrl.KD_Exchange({.id = id, .answerType = kAnswerType, .timeoutUs = timeoutUs,
                             .flag = AnswersWithData(id) ? 1 : 0, .p1 = p1, .p2 = p2, .p3 = p3, .data = data,
                             .length = length});
}

// The scanner's status characters (command 216): st0 and st1, 0 when the answer lacks them.
int QueryStatus(CKDCtrl& ctrl, char* st0, char* st1) {
    *st0 = *st1 = 0;
    const int status = Exchange(ctrl, KD_Cmd::ScanStatus, kStatusUs);
    if (status != 0) return status;
    // An empty answer is a frame error; a one-byte answer leaves st1 at 0.
    if (ctrl.m_RspCount < 1) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    *st0 = static_cast<char>(ctrl.m_RspData[0]);
    if (ctrl.m_RspCount >= 2) *st1 = static_cast<char>(ctrl.m_RspData[1]);
    return 0;
}

// Command 223, written without waiting for an answer.
int SendStop(CKDCtrl& ctrl) {
    uint8_t command[16];
    // The stop is the initialize command, built into at most 16 bytes and written directly;
    // nothing is read back.
    const int length = ctrl.KD_MakeCommand({.id = KD_Cmd::ScanInitialize}, command, sizeof command);
    int written = 0;
    const int status = ctrl.CP_WriteDevice(command, length, &written);
    KD_Log2("[SCAN] KD_ScanStop - status = %d", status);
    return status;
}

// A copy of the answer's data into a caller buffer of kDataSize bytes.
int ReadData(CKDCtrl& ctrl, KD_Cmd id, int timeoutUs, int type, unsigned char* data, int* length) {
    if (data == nullptr || length == nullptr) return KD_ParameterError(ctrl);
    *length = 0;
    int status = ScanReady(ctrl);
    if (status != 0) return status;
    status = Exchange(ctrl, id, timeoutUs, type);
    if (status != 0) return status;
    orvpw::core::Answer answer;
    status = orvpw::core::TakeAnswer(ctrl, &answer);
    if (status != 0) return status;
    // Longer answers are cut to kDataSize, and *length reports the bytes copied, not the answer's
    // length.
    const size_t size = std::min(static_cast<size_t>(answer.length), kDataSize);
    std::memcpy(data, answer.data, size);
    *length = static_cast<int>(size);
    KD_LogDump(data, *length, DUMP_DLL_AP);
    return 0;
}

int WriteData(CKDCtrl& ctrl, KD_Cmd id, int timeoutUs, int type, const unsigned char* data, int length) {
    // The length is checked before logging or opening the port, so a bad size sends nothing.
    if (data == nullptr || length < 0 || static_cast<size_t>(length) > kDataSize) return KD_ParameterError(ctrl);
    KD_LogDump(data, length, DUMP_AP_DLL);
    const int status = ScanReady(ctrl);
    if (status != 0) return status;
    // The write-shading text carries the length (p2); put-parameters ignores it.
    return Exchange(ctrl, id, timeoutUs, type, length, 0, data, length);
}

// Polls the status every poll interval until the scanner says it is done (0), reports an
// error (its character) or the time limit passes (4).
int WaitUntilDone(CKDCtrl& ctrl) {
    // Milliseconds from the platform tick; the unsigned difference below stays right when the
    // counter wraps.
    const uint32_t start = orvpw::platform::TickCount();
    for (;;) {
        char st0 = 0, st1 = 0;
        const int status = QueryStatus(ctrl, &st0, &st1);
        if (status != 0) return status;
        if (st0 == kFinished || st0 == kScanFinished) return 0;
        // An error character becomes the status, e.g. 'a' gives 97.
        if (st0 == kErrorBackslash || st0 == kErrorA) return ctrl.SetStatus(static_cast<unsigned char>(st0));
        if (orvpw::platform::TickCount() - start >= Waits().limitMs) return ctrl.SetStatus(ERR_KD_USB_TIME_OUT);
        KD_PumpMessages(Waits().pollMs);
    }
}

// ---- The scan sequence -----------------------------------------------------------------------

// Step 1: the parameter block written from the request, or read into it.
int ExchangeParameters(CKDCtrl& ctrl, ORVPW_SCAN_INFO& info) {
    // Both sizes nonzero means the request's values are written to the scanner; otherwise the
    // scanner's own block is read into the request.
    if (info.scan_width != 0 && info.scan_height != 0) {
        ScanParameters p;
        p.resolution = info.resolution;
        p.bits = OutputBits(info);
        p.brightness = info.brightness;
        p.threshold = info.threshold;
        p.marginLeft = info.margin_left;
        p.marginTop = info.margin_top;
        p.scanWidth = info.scan_width;
        p.scanHeight = info.scan_height;
        std::array<uint8_t, kParameterBlockWrite> block{};
        // A request the block cannot encode is rejected before anything is sent.
        if (!EncodeParameterBlock(p, &block)) return KD_ParameterError(ctrl);
        KD_Log1("[SCAN] scanning size = %d x %d (wr)", info.scan_width, info.scan_height);
        // The image size is derived from the scan size only when the caller gave none, so a
        // caller's image size is kept.
        if (info.image_width == 0 || info.image_height == 0) {
            info.image_width = ImageSizeFromScanSize(info.scan_width);
            info.image_height = ImageSizeFromScanSize(info.scan_height);
        }
        return Exchange(ctrl, KD_Cmd::ScanPutParameters, kPutUs, kParameterType, 0, 0, block.data(),
                        static_cast<int>(block.size()));
    }
    int status = Exchange(ctrl, KD_Cmd::ScanGetParameters, kGetUs, kParameterType);
    if (status != 0) return status;
    // The response count is clamped at 0 before it becomes a size, so a negative count is read as
    // an empty block.
    ScanParameters p;
    // A short block, or one with codes outside the tables, would start a scan with stale
    // values: no scan.
    if (!DecodeParameterBlock(ctrl.m_RspData, static_cast<size_t>(std::max(ctrl.m_RspCount, 0)), &p)) {
        KD_Log1("[SCAN] parameter block not valid (%d bytes)", ctrl.m_RspCount);
        return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    }
    info.resolution = p.resolution;
    info.data_type2 = p.bits;
    info.brightness = p.brightness;
    info.threshold = p.threshold;
    info.margin_left = p.marginLeft;
    info.margin_top = p.marginTop;
    info.scan_width = p.scanWidth;
    info.scan_height = p.scanHeight;
    // After a read the image size always follows the block's scan size, replacing any the caller
    // gave.
    info.image_width = ImageSizeFromScanSize(p.scanWidth);
    info.image_height = ImageSizeFromScanSize(p.scanHeight);
    KD_Log1("[SCAN] scanning size = %d x %d (rd)", info.scan_width, info.scan_height);
    return 0;
}

// Steps 3 and 4: waits for the image, reads it, and the final status.
int RunScan(CKDCtrl& ctrl, std::vector<uint8_t>& raw, size_t* received) {
    *received = 0;
    // One poll loop covers the whole scan: it reads the image the first time '_' appears and keeps
    // polling until a finishing or error character or the time limit.
    const uint32_t start = orvpw::platform::TickCount();
    bool readDone = false;
    char last = 0;
    int status = 0;
    for (;;) {
        char st0 = 0, st1 = 0;
        status = QueryStatus(ctrl, &st0, &st1);
        if (status != 0) break;
        last = st0;
        // readDone keeps a later '_' from reading again into the same buffer.
        if (st0 == kImageReady && !readDone) {
            LinkToSynchronous(ctrl);
            const int readStatus = ReadRaw(ctrl, raw.data(), raw.size(), received);
            // The link goes back to asynchronous mode even when the read failed; a read error is
            // reported in preference to an error in switching back.
            const int back = LinkToAsynchronous(ctrl);
            readDone = true;
            if (readStatus != 0 || back != 0) {
                status = readStatus != 0 ? readStatus : back;
                break;
            }
            // Polls again at once, without the poll wait, to see the scanner's state after the
            // transfer.
            continue;
        }
        if (st0 == kScanFinished || st0 == kFinished || st0 == kErrorBackslash || st0 == kErrorA) break;
        const uint32_t elapsed = orvpw::platform::TickCount() - start;
        // The limit counts from the first poll, so the time the image read took is included.
        if (elapsed >= Waits().limitMs) {
            status = ERR_KD_USB_TIME_OUT;
            break;
        }
        KD_Log2("[SCAN] KD_ScanStart : Remain Time = [%d]", static_cast<int>(Waits().limitMs - elapsed));
        KD_PumpMessages(Waits().pollMs);
    }
    // The final status is chosen here only when the loop ended without an error; a transport error
    // or timeout from the loop is kept as it is.
    if (status == 0) {
        if (last == kErrorBackslash || last == kErrorA)
            status = static_cast<unsigned char>(last);  // an error, whatever arrived before it
        else if (!readDone || *received < raw.size())
            status = kShortRawRead;  // short stays short, whatever the scanner said after it
    }
    // The stop goes out on every failure and also after '[' with a full image, since only '`'
    // skips it.
    if (status != 0 || last != kScanFinished) SendStop(ctrl);
    return ctrl.SetStatus(status);
}

// The raw bytes of a side into the caller's optional buffer.
void CopyRawSide(const std::vector<uint8_t>& raw, size_t received, int side, unsigned char* out) {
    if (out == nullptr) return;
    // The front starts at byte 0 and the rear at line kRawRearLine; a side gets at most one side's
    // bytes and at most ORVPW_SCAN_RAW_SIDE_SIZE, the caller buffer's size.
    const size_t sideBytes = static_cast<size_t>(kRawSideLines) * kRawLineBytes;
    const size_t from = side == 0 ? 0 : static_cast<size_t>(kRawRearLine) * kRawLineBytes;
    // A read that ended before the rear's first byte leaves the rear buffer untouched.
    if (received <= from) return;
    const size_t count = std::min({received - from, sideBytes, static_cast<size_t>(ORVPW_SCAN_RAW_SIDE_SIZE)});
    std::memcpy(out, raw.data() + from, count);
}

int SaveRaw(CKDCtrl& ctrl, const ORVPW_SCAN_INFO& info, const std::vector<uint8_t>& raw, size_t received) {
    KD_Log1("[SCAN] ##### SCANNED IMAGE : SAVE .RAW #####");
    const std::string path = FileNameField(info.FrontFile);
    // All received bytes of both sides go to the front file name; an empty name or a failed write
    // is a file error.
    if (path.empty() ||
        !orvpw::platform::WriteWholeFileAtomic(path, std::string(reinterpret_cast<const char*>(raw.data()), received))) {
        KD_Log1("[SCAN] raw file not written [%s]", path.c_str());
        return ctrl.SetStatus(ERR_KD_FILE);
    }
    return 0;
}

int SavePictures(CKDCtrl& ctrl, ORVPW_SCAN_INFO& info, const std::vector<uint8_t>& raw, size_t received) {
    KD_Log1("[SCAN] ##### SCANNED IMAGE : SAVE .%s #####",
            info.ImageFormat == KD_IMAGE_TYPE_BMP   ? "BMP"
            : info.ImageFormat == KD_IMAGE_TYPE_JPG ? "JPG"
            : info.ImageFormat == KD_IMAGE_TYPE_PNG ? "PNG"
                                                    : "TIF");
    const int bits = OutputBits(info);
    for (int side = 0; side < 2; ++side) {
        // scan_side 2 saves both sides, 0 only the front and 1 only the rear.
        if (info.scan_side != 2 && info.scan_side != side) continue;
        KD_Log1("[SCAN] SRC wid=%d, hgt=%d, 1line=%d", kRawLineDots, kRawSideLines, kRawLineBytes);
        const SidePicture picture = SplitSide(raw.data(), received, side, info.image_width, info.image_height);
        KD_Log1("[SCAN] DST wid=%d, hgt=%d, 1line=%d", picture.width, picture.height, picture.width * 3);
        KD_Log1("[SCAN] ScanImageToBitmapEx - iRet = %d", picture.Empty() ? -1 : 0);
        const CardEdges edges = FindCard(picture);
        KD_Log1("[SCAN] Skew (%d,%d), (%f,%f)", static_cast<int>(edges.left), static_cast<int>(edges.top),
                edges.angle * 180 / 3.14159265358979, edges.width);
        KD_Log1("[SCAN] Right/Bottom: (%d,%d), (%d,%d)", static_cast<int>(edges.right),
                static_cast<int>(edges.bottom), static_cast<int>(edges.width), static_cast<int>(edges.height));
        int width = 0, height = 0;
        // A card type with a known size fixes the output size; otherwise the measured card size,
        // rounded, is used, or else the whole picture's size.
        CardSize(info.card_type, &width, &height);
        if (width == 0 || height == 0) {
            width = edges.width > 0 ? static_cast<int>(edges.width + 0.5) : picture.width;
            height = edges.height > 0 ? static_cast<int>(edges.height + 0.5) : picture.height;
        }
        // The picture is straightened to that size first, then resampled to the requested
        // resolution.
        const SidePicture card = Resample(Straighten(picture, edges, width, height), info.resolution);
        const std::string path = FileNameField(side == 0 ? info.FrontFile : info.Rear_File);
        std::string error;
        // The first failing side ends the call, so with both sides a rear failure comes after the
        // front file was written.
        if (path.empty() || !SaveSide(card, bits, info.ImageFormat, path, &error)) {
            KD_Log1("[SCAN] %s not saved [%s] %s", side == 0 ? "front" : "rear", path.c_str(), error.c_str());
            return ctrl.SetStatus(ERR_KD_FILE);
        }
        // With both sides saved, the rear's size is the one left in info.
        info.image_width = card.width;
        info.image_height = card.height;
    }
    return 0;
}

int ScanSequence(CKDCtrl& ctrl, ORVPW_SCAN_INFO* caller) {
    if (caller == nullptr) return KD_ParameterError(ctrl);
    ORVPW_SCAN_INFO info;
    // Works on a copy, so the caller's struct changes only through the write-back after the scan.
    std::memcpy(&info, caller, sizeof info);
    KD_Log1("[SCAN] scan_side = %d, data_type = %d, pre_proc = %d", info.scan_side, info.data_type, info.pre_proc);
    KD_Log1("%s", DescribeRequest(info).c_str());
    // Everything the scan sends is checked before anything is sent. Values the scanner's own
    // block will replace are checked after it is read.
    const bool readBlock = info.scan_width == 0 || info.scan_height == 0;
    ORVPW_SCAN_INFO checked = info;
    if (readBlock) {
        checked.resolution = 600;
        checked.brightness = 0;
        checked.threshold = checked.margin_left = checked.margin_top = 0;
        checked.data_type2 = 0;
    }
    if (CheckRequest(checked) != 0) return KD_ParameterError(ctrl);
    int status = ScanReady(ctrl);
    if (status != 0) return status;
    status = ExchangeParameters(ctrl, info);
    if (status != 0) return status;
    // Checked again with the values actually written or read.
    if (CheckRequest(info) != 0) return KD_ParameterError(ctrl);

    std::vector<uint8_t> raw(kRawBufferSize);
    KD_Log1("[SCAN] KD_ScanStartEx - p1 = [%d], p2 = [%d], p3 = [%d]", info.scan_side, info.data_type, info.pre_proc);
    // The start parameters go as digit characters: scan_side 2 is sent as '2'.
    status = Exchange(ctrl, KD_Cmd::ScanStart, kStartUs, '0' + info.scan_side, '0' + info.data_type,
                      '0' + info.pre_proc);
    if (status != 0) return status;
    size_t received = 0;
    status = RunScan(ctrl, raw, &received);
    // The raw size and parameters are written back even when the scan failed.
    caller->nRawSize = static_cast<int32_t>(received);
    caller->resolution = info.resolution;
    caller->data_type2 = info.data_type2;
    caller->brightness = info.brightness;
    caller->threshold = info.threshold;
    caller->margin_left = info.margin_left;
    caller->margin_top = info.margin_top;
    caller->scan_width = info.scan_width;
    caller->scan_height = info.scan_height;
    caller->image_width = info.image_width;
    caller->image_height = info.image_height;
    // A failed scan keeps its bytes only for a caller who asked for the raw data.
    if (status != 0) {
        // Only the raw format (8) keeps a failed scan's bytes; the scan's status is returned, not
        // SaveRaw's.
        if (info.ImageFormat == 8 && received > 0) {
            SaveRaw(ctrl, info, raw, received);
            CopyRawSide(raw, received, 0, caller->pRawFront);
            CopyRawSide(raw, received, 1, caller->pRawRear);
        }
        return ctrl.SetStatus(status);
    }
    CopyRawSide(raw, received, 0, caller->pRawFront);
    CopyRawSide(raw, received, 1, caller->pRawRear);
    // Format 0 writes no file; the raw copies above are still made.
    if (info.ImageFormat == 0) {
        KD_Log1("[SCAN] ##### SCANNED IMAGE : NOT SAVE #####");
        return 0;
    }
    if (info.ImageFormat == 8) return SaveRaw(ctrl, info, raw, received);
    status = SavePictures(ctrl, info, raw, received);
    // The size of the last saved side replaces the size written back earlier.
    caller->image_width = info.image_width;
    caller->image_height = info.image_height;
    return status;
}

int RecordScan(CKDCtrl& ctrl, int status) {
    // Stores the status for GetScanStatus before setting it on the controller.
    g_LastScanStatus = status;
    return ctrl.SetStatus(status);
}

}  // namespace

ORVPW_API int ScanStart(int p1, int p2, int p3) {
    return KD_OpenFrame("ScanStart", KD_Format("p1 = [%d], p2 = [%d], p3 = [%d]", p1, p2, p3), "KD_ScanStartEx",
                        [=](CKDCtrl& ctrl) {
                            // A fixed request: both scan sizes are nonzero, so the scanner's block
                            // is written, not read.
                            ORVPW_SCAN_INFO info{};
                            info.scan_side = p1;
                            info.data_type = p2;
                            info.data_type2 = p2;
                            info.pre_proc = p3;
                            info.resolution = 600;
                            info.brightness = 4;
                            info.threshold = 240;
                            info.scan_width = 540;
                            info.scan_height = 860;
                            info.image_width = 2031;
                            info.image_height = 1275;
                            // The files are JPEG files by their names: saved as JPEG.
                            info.ImageFormat = KD_IMAGE_TYPE_JPG;
                            std::strcpy(info.FrontFile, "scan_front.jpg");
                            std::strcpy(info.Rear_File, "scan_rear.jpg");
                            return RecordScan(ctrl, ScanSequence(ctrl, &info));
                        });
}

ORVPW_API int ScanStartEx(void* lpScanInfo) {
    return KD_OpenFrame("ScanStartEx", KD_Format("lpScanInfo = [%p]", lpScanInfo), "KD_ScanStartEx",
                        [=](CKDCtrl& ctrl) {
                            // A null lpScanInfo is rejected in ScanSequence.
                            return RecordScan(ctrl, ScanSequence(ctrl, static_cast<ORVPW_SCAN_INFO*>(lpScanInfo)));
                        });
}

ORVPW_API int ScanStatus(char* st0, char* st1) {
    // Shared, so the second lambda, which builds the log text, sees the characters the first one
    // read.
    auto status0 = std::make_shared<char>(0);
    auto status1 = std::make_shared<char>(0);
    return KD_OpenFrame(
        "ScanStatus", "", "KD_ScanStatus",
        [=](CKDCtrl& ctrl) {
            if (st0 == nullptr || st1 == nullptr) return KD_ParameterError(ctrl);
            *st0 = *st1 = 0;
            int status = ScanReady(ctrl);
            if (status != 0) return status;
            status = QueryStatus(ctrl, status0.get(), status1.get());
            *st0 = *status0;
            *st1 = *status1;
            return status;
        },
        [=](CKDCtrl& ctrl) {
            return KD_Format(" : KD_GetLastStatusCd = [%d], st0 = [%02Xh], st1 = [%02Xh]", ctrl.LastStatus(),
                             static_cast<unsigned char>(*status0), static_cast<unsigned char>(*status1));
        });
}

ORVPW_API int GetScanStatus(void) {
    // Reads the recorded status without using the port; it is 0 until a scan has run.
    return KD_PlainFrame("GetScanStatus", [] {
        KD_Log1("[S]GetScanStatus = [%d]", g_LastScanStatus);
        return g_LastScanStatus;
    });
}

ORVPW_API int ScanStop(int mode) {
    return KD_SettingFrame("ScanStop", KD_Format("mode = [%d]", mode), "KD_ScanStop",
                           [](CKDCtrl& ctrl) { return ctrl.LastStatus(); });
}

ORVPW_API int ScanInitialize(void) {
    return KD_OpenFrame("ScanInitialize", "", "KD_ScanInitialize", [](CKDCtrl& ctrl) {
        const int status = ScanReady(ctrl);
        if (status != 0) return status;
        // Sends the stop command without waiting for an answer.
        return ctrl.SetStatus(SendStop(ctrl));
    });
}

ORVPW_API int ScanGetParameters(int Type, unsigned char* data, int* length) {
    return KD_OpenFrame("ScanGetParameters", KD_Format("Type = [%c]", Type), "KD_ScanGetParameters",
                        [=](CKDCtrl& ctrl) {
                            // Type is passed as p1 and logged as a character.
                            return ReadData(ctrl, KD_Cmd::ScanGetParameters, kGetUs, Type, data, length);
                        });
}

ORVPW_API int ScanPutParameters(int Type, unsigned char* data, int Length) {
    return KD_OpenFrame("ScanPutParameters", KD_Format("Type = [%c], Length = [%d]", Type, Length),
                        "KD_ScanPutParameters", [=](CKDCtrl& ctrl) {
                            return WriteData(ctrl, KD_Cmd::ScanPutParameters, kPutUs, Type, data, Length);
                        });
}

ORVPW_API int ScanCalibration(int Type, int Location) {
    return KD_OpenFrame("ScanCalibration", KD_Format("Type = [%c], Location = [%c]", Type, Location),
                        "KD_ScanCalibration", [=](CKDCtrl& ctrl) {
                            int status = ScanReady(ctrl);
                            if (status != 0) return status;
                            // The command has its own 60 s limit, then WaitUntilDone polls under
                            // the general wait limit.
                            status = Exchange(ctrl, KD_Cmd::ScanCalibrate, kCalibrationUs, Type, Location);
                            if (status != 0) return status;
                            return WaitUntilDone(ctrl);
                        });
}

ORVPW_API int ScanReadShading(int Type, unsigned char* data, int* length) {
    return KD_OpenFrame("ScanReadShading", KD_Format("Type = [%c]", Type), "KD_ScanReadShading",
                        [=](CKDCtrl& ctrl) {
                            return ReadData(ctrl, KD_Cmd::ScanReadShading, kShadingReadUs, Type, data, length);
                        });
}

ORVPW_API int ScanWriteShading(int Type, unsigned char* data, int Length) {
    return KD_OpenFrame("ScanWriteShading", KD_Format("Type = [%c], Length = [%d]", Type, Length),
                        "KD_ScanWriteShading", [=](CKDCtrl& ctrl) {
                            return WriteData(ctrl, KD_Cmd::ScanWriteShading, kShadingWriteUs, Type, data, Length);
                        });
}

ORVPW_API int ScanExtended(void) {
    return KD_OpenFrame("ScanExtended", "", "KD_ScanExtended", [](CKDCtrl& ctrl) {
        const int status = ScanReady(ctrl);
        if (status != 0) return status;
        return Exchange(ctrl, KD_Cmd::ScanExtended, kExtendedUs);
    });
}
