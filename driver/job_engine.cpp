// The job and page engine of the driver path.
#include "driver/job_engine.h"

#include <algorithm>
#include <cstring>

#include "core/command_set.h"
#include "core/controller.h"
#include "core/printer_services.h"
#include "core/status_codes.h"
#include "diag/log.h"
#include "diag/settings.h"
#include "driver/prompts.h"
#include "orvpw.h"
#include "platform/files.h"
#include "platform/module.h"
#include "print/print_data.h"
#include "print/print_job.h"
#include "core/status_request.h"
#include "platform/profile_file.h"
#include "print/print_state.h"

namespace orvpw::driver {
namespace {

constexpr int kStripeUs = 24000000;
constexpr int kFirstCommandExtraUs = 30000000;
constexpr int kMaxPageTries = 99;
constexpr int kMaxSide = 8192;
constexpr int kIncorrectRibbon = 42;
constexpr int kTagRibbonError = 38;   // the RF tag names another ribbon
constexpr int kMaxStartTries = 5;
constexpr int kNetworkCommandError = 22;
constexpr int kFirstNetworkRepeatFirmware = 229;

int32_t Le32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                                (uint32_t{p[3]} << 24));
}

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// A name of 32 UTF-16 characters in the job record, for the log: ASCII kept, others '?'.
std::string RecordName(const JobRecord& record, size_t offset) {
    std::string name;
    for (size_t i = 0; i < 32; ++i) {
        const uint8_t* p = record.Data() + offset + 2 * i;
        const unsigned c = p[0] | (p[1] << 8);
        if (c == 0) break;
        name += c < 0x20 || c > 0x7E ? '?' : static_cast<char>(c);
    }
    return name;
}

bool IsSuccess(int status) { return status == 0 || status == 35 || status == 181 || status == 233 || status == 1000; }

// A printer that does not answer (time-out, lost connection, no device).
bool Unreachable(int status) { return status == ERR_KD_USB_TIME_OUT || KD_IsTransportError(status); }

// Time-out of a forwarded command by its text.
int CommandTimeoutUs(const uint8_t* bytes, size_t length) {
    auto is = [&](const char* text) {
        const size_t n = std::strlen(text);
        return length >= n + 1 && std::memcmp(bytes + 1, text, n) == 0;
    };
    if (is("IS") || is("I ") || is("IE") || is("IV")) return 13000000;
    if (is("MI")) return 22000000;
    if (is("MO")) return 32000000;
    if (is("&E ")) return 24000000;
    if (is("IPS") || is("&MW")) return 13000000;
    return 3000000;
}

}  // namespace

JobEngine::JobEngine(CKDCtrl& ctrl, int jobId, const std::atomic<int>& cancel)
    : ctrl_(ctrl), jobId_(jobId), cancel_(cancel) {}

JobEngine::~JobEngine() = default;

bool JobEngine::Newer() const { return ctrl_.m_NewKDCL != 0; }

std::string JobEngine::PageFile(int page, bool colour) const {
    return orvpw::platform::JoinPath(orvpw::platform::TempFolder(),
                          "orvprt_" + std::to_string(page) + (colour ? "_c.bmp" : "_k.bmp"));
}

void JobEngine::RemovePageFiles() {
    if (ctrl_.m_bLogRaw) return;  // the dump keeps them
    for (const std::string& file : files_) orvpw::platform::DeleteFile(file);
    files_.clear();
}

int JobEngine::Command(const uint8_t* bytes, size_t length) {
    if (Cancelled()) return 0;
    int timeoutUs = CommandTimeoutUs(bytes, length);
    if (firstCommand_) {
        timeoutUs += kFirstCommandExtraUs;
        firstCommand_ = false;
    }
    int flag = 0;
    if (!Newer()) {
        int olderUs = timeoutUs;
        flag = KDCL_OLD_Response(bytes, static_cast<int>(length), &olderUs);
        timeoutUs = std::max(timeoutUs, olderUs);
    }
    const int status = ctrl_.KD_PortWriteRead(bytes, static_cast<int>(length), 0, timeoutUs, flag);
    if (status == 0 || status == 20 || status == 35) return 0;
    if (status > 1000) KD_Log1("--- kdcl_pos = %zu => 0 (usb error)", length);
    return status;
}

int JobEngine::InvalidCommand(const uint8_t*, size_t) {
    // Not sent; the user decides (headless: the job ends).
    return Prompted(ERR_KD_COMMAND_ERROR) == kDecisionCancel ? ERR_KD_COMMAND_ERROR : 0;
}

int JobEngine::PanelSkip() {
    if (Cancelled()) return 0;
    const int status = KD_PanelSkip(ctrl_, KD_Print().m_PrintBuffers.m_PrintSide);
    return IsSuccess(status) || status == 20 ? 0 : status;
}

int JobEngine::JobCommand(const std::string& name, const std::string& parameter) {
    if (name == "SOJ") {
        KD_Log2("[CPL.INI] iPageNumber = %d", pageNumber_);
        pageNumber_ = 0;
        firstCommand_ = true;
        KD_Log2("[CPL.SOJ] iPageNumber = %d", pageNumber_);
        return 0;
    }
    if (name == "EOP") return PrintPage();
    if (name == "SLD") {
        lcdDisplay_ = parameter.size() >= 1 && parameter[0] >= '1' && parameter[0] <= '9' ? parameter[0] - '0' : 0;
        KD_Log2("Set LcdDisplay = %d ", lcdDisplay_);
        return 0;
    }
    return 0;  // SOP, EOJ (the end of the job runs at the end of the document), others
}

int JobEngine::Block(BlockKind kind, const uint8_t* data, size_t length) {
    switch (kind) {
    case BlockKind::PDM: {
        if (length > kJobRecordSize) {
            KD_Log1("--- PDM block of %zu bytes: larger than the job record", length);
            return ERR_KD_BUFFER;
        }
        // The fields the first page fixes for the whole job.
        constexpr size_t kJobFields[] = {rec::kRibbonType, rec::kModelType, rec::kEjectTime, rec::kRibbonInfo};
        int32_t kept[std::size(kJobFields)] = {};
        for (size_t i = 0; i < std::size(kJobFields); ++i) kept[i] = record_.Get(kJobFields[i]);
        JobRecord fresh;
        std::memset(fresh.Data(), 0, kJobRecordSize);
        std::memcpy(fresh.Data(), data, length);
        record_ = fresh;
        haveRecord_ = true;
        ++pageNumber_;
        // A front page starts its own stripe commands; a back page keeps its front's, which
        // further copies of the card encode again.
        if (record_.Get(rec::kDuplex) == 0 || pageNumber_ % 2 == 1) stripe_.clear(), stripeBytes_ = 0;
        orvpw::platform::DeleteFile(PageFile(pageNumber_, true));
        orvpw::platform::DeleteFile(PageFile(pageNumber_, false));
        KD_Log2("--- dwSignature = %Xh, dwVersion = %Xh", static_cast<unsigned>(record_.Get(rec::kSignature)),
                static_cast<unsigned>(record_.Get(rec::kVersion)));
        KD_Log2("--- pPrinterName = %s, pPortName = %s", RecordName(record_, rec::kPrinterName).c_str(),
                RecordName(record_, rec::kPortName).c_str());
        KD_Log2("--- iCopies = %d, iOrientation = %d, iCardSize = %d", record_.Get(rec::kCopies),
                record_.Get(rec::kOrientation), record_.Get(rec::kCardSize));
        KD_Log2("--- iRibbonType = %d, iRibbonPass = %d, iRibbonInfo = %d", record_.Get(rec::kRibbonType),
                record_.Get(rec::kRibbonPass), record_.Get(rec::kRibbonInfo));
        KD_Log2("--- iDriverType = %d, iModelType = %d, iKdclType = %d", record_.Get(rec::kDriverType),
                record_.Get(rec::kModelType), record_.Get(rec::kKdclType));
        KD_Log2("--- iCardEjectTime = %d, iBrightness = %d, iContrast = %d", record_.Get(rec::kEjectTime),
                record_.Get(rec::kBrightness), record_.Get(rec::kContrast));
        KD_Log2("---  pdev->iBarcode = %d", record_.Get(rec::kBarcode));
        if (!started_) {
            started_ = true;
            const int status = StartJobWithRetries();
            if (status != 0) return status;
        } else {
            for (size_t i = 0; i < std::size(kJobFields); ++i) record_.Set(kJobFields[i], kept[i]);
        }
        return 0;
    }
    case BlockKind::SCP:
    case BlockKind::SKP: {
        const int index = kind == BlockKind::SCP ? 0 : 1;
        KD_Log2("--- KD_SetBitmapInfoHeader - SURFOBJ structure");
        if (length < kSurfaceHeaderSize) {
            haveSurface_[index] = false;
            return 0;  // a malformed header: its page bits are refused
        }
        std::memcpy(surface_[index], data, kSurfaceHeaderSize);
        haveSurface_[index] = true;
        const uint8_t* s = surface_[index];
        KD_Log2("--- cx = %d, cy = %d, cjBits = %d, lDelta = %d", Le32(s + 16), Le32(s + 20), Le32(s + 24),
                Le32(s + 36));
        return 0;
    }
    case BlockKind::SCB:
        return WriteBitmap(true, data, length);
    case BlockKind::SKB:
        return WriteBitmap(false, data, length);
    }
    return 0;
}

// A page's bits as a 24-bit BMP file (0600 in the 0700 Temp folder). The surface header
// decides the geometry; it must fit the block: |lDelta| >= 3 x cx and the block holds
// |lDelta| x cy bytes, else the page bitmap is refused (71).
int JobEngine::WriteBitmap(bool colour, const uint8_t* data, size_t length) {
    const int index = colour ? 0 : 1;
    const std::string file = PageFile(pageNumber_, colour);
    if (!haveSurface_[index]) {
        KD_Log1("KD_SetBitmapFile - no surface header");
        return ctrl_.SetStatus(ERR_KD_FILE);
    }
    const uint8_t* s = surface_[index];
    const int64_t cx = Le32(s + 16);
    const int64_t cy = Le32(s + 20);
    const int64_t delta = Le32(s + 36);
    const int64_t absDelta = delta < 0 ? -delta : delta;
    if (cx <= 0 || cy <= 0 || cx > kMaxSide || cy > kMaxSide || absDelta < 3 * cx ||
        static_cast<uint64_t>(absDelta) * static_cast<uint64_t>(cy) > length) {
        KD_Log1("KD_SetBitmapFile - surface %lldx%lld, lDelta %lld does not fit the %zu bytes of the page bits",
                static_cast<long long>(cx), static_cast<long long>(cy), static_cast<long long>(delta), length);
        return ctrl_.SetStatus(ERR_KD_FILE);
    }
    const size_t rowOut = (static_cast<size_t>(cx) * 3 + 3) & ~size_t{3};
    const size_t image = rowOut * static_cast<size_t>(cy);
    std::string bytes(54 + image, '\0');
    uint8_t* out = reinterpret_cast<uint8_t*>(bytes.data());
    out[0] = 'B';
    out[1] = 'M';
    PutLe32(out + 2, static_cast<uint32_t>(image + 54));
    PutLe32(out + 10, 54);
    PutLe32(out + 14, 40);
    PutLe32(out + 18, static_cast<uint32_t>(cx));
    PutLe32(out + 22, static_cast<uint32_t>(cy));
    PutLe16(out + 26, 1);
    PutLe16(out + 28, 24);
    PutLe32(out + 34, static_cast<uint32_t>(image));
    PutLe32(out + 38, 11811);
    PutLe32(out + 42, 11811);
    const bool swap = (static_cast<uint32_t>(record_.Get(rec::kFlags)) & kFlagBitmapOrder) == 0;
    for (int64_t row = 0; row < cy; ++row) {
        // The file is bottom-up: its first row is the picture's last. A top-down block
        // (lDelta > 0) is read from its end, a bottom-up one from its start.
        const int64_t source = delta > 0 ? cy - 1 - row : row;
        const uint8_t* in = data + static_cast<size_t>(source) * static_cast<size_t>(absDelta);
        uint8_t* line = out + 54 + static_cast<size_t>(row) * rowOut;
        std::memcpy(line, in, static_cast<size_t>(cx) * 3);
        if (swap)
            for (int64_t x = 0; x < cx; ++x) std::swap(line[x * 3], line[x * 3 + 2]);
    }
    if (!orvpw::platform::WriteWholeFileAtomic(file, bytes)) {
        KD_Log1("KD_SetBitmapFile - %s file open error", file.c_str());
        return ctrl_.SetStatus(ERR_KD_FILE);
    }
    if (std::find(files_.begin(), files_.end(), file) == files_.end()) files_.push_back(file);
    return 0;
}

int JobEngine::StripeCommand(const uint8_t* bytes, size_t length, bool inPage) {
    if (!inPage) return Command(bytes, length);  // before any page: sent at once
    const bool restart = length > 4 && (std::memcmp(bytes + 1, "!RIP", 4) == 0 || bytes[2] == 'C');
    if (restart) {
        stripe_.clear();
        stripeBytes_ = 0;
    }
    if (stripeBytes_ + length > kStripeBufferSize) {
        KD_Log1("    MS COMMAND LENGTH = %zu: more than the %zu bytes of stripe commands", stripeBytes_ + length,
                kStripeBufferSize);
        return ERR_KD_BUFFER;
    }
    stripe_.emplace_back(bytes, bytes + length);
    stripeBytes_ += length;
    return 0;
}

int JobEngine::Encode() {
    KD_Log2("KDCL_EncodingCheck - MS.send_data = %zu (%d, %d, %d, %d)", stripe_.size(),
            record_.Get(rec::kStripeTrack1), record_.Get(rec::kStripeTrack1 + 4), record_.Get(rec::kStripeTrack1 + 8),
            record_.Get(rec::kStripeTrack1 + 12));
    for (const std::vector<uint8_t>& command : stripe_) {
        if (Cancelled()) return 0;
        int timeoutUs = kStripeUs;
        const int flag = Newer() ? 0 : KDCL_OLD_Response(command.data(), static_cast<int>(command.size()), &timeoutUs);
        const int status = ctrl_.KD_PortWriteRead(command.data(), static_cast<int>(command.size()), 0,
                                                  std::max(timeoutUs, kStripeUs), flag);
        if (status != 0 && status != 35) return status;
    }
    if (!stripe_.empty() || !HasStripeData()) return 0;
    // No stripe commands came with the page: the record's tracks are written on the card
    // fed for printing.
    KD_Log2("KDCL_Encoding - MS.send_data = %d (%d, %d, %d, %d)", record_.Get(rec::kStripeSend),
            record_.Get(rec::kStripeTrack1), record_.Get(rec::kStripeTrack1 + 4), record_.Get(rec::kStripeTrack1 + 8),
            record_.Get(rec::kStripeTrack1 + 12));
    int status = KD_FeedCardForPrint(ctrl_, true, false);
    if (!IsSuccess(status)) return status;
    std::string tracks[3];
    for (int track = 1; track <= 3; ++track)
        if (record_.Get(rec::kStripeTrack1 + static_cast<size_t>(track - 1) * 4) != 0)
            tracks[track - 1] = record_.StripeText(track);
    status = MS_Write(4, tracks[0].c_str(), tracks[1].c_str(), tracks[2].c_str());
    return status == 0 ? 0 : ctrl_.LastStatus() != 0 ? ctrl_.LastStatus() : status;
}

// Stripe data of the page: collected stripe commands, or tracks the record carries with its
// send switch on.
bool JobEngine::HasStripeData() const {
    if (!stripe_.empty()) return true;
    if (record_.Get(rec::kStripeSend) == 0) return false;
    for (int track = 1; track <= 3; ++track)
        if (record_.Get(rec::kStripeTrack1 + static_cast<size_t>(track - 1) * 4) != 0 && !record_.StripeText(track).empty())
            return true;
    return false;
}

// The start of the job, tried again while the user answers Retry, at most 5 times in all.
// Status 20 (a step the printer does not take) counts as success here.
int JobEngine::StartJobWithRetries() {
    int status = StartOfJob();
    for (int tries = 1; !IsSuccess(status) && status != 20 && !Cancelled(); ++tries) {
        Display(22, status);
        if (tries >= kMaxStartTries) {
            KD_Log1("Retry %d count", kMaxStartTries);
            break;
        }
        if (Prompted(status) != kDecisionRetry) break;
        record_.Set(rec::kRetryCount, tries);
        KD_Log2("IDReCount %d", tries);
        status = StartOfJob();
    }
    KD_Log2("[CPL.SOJ] KDCL_StartJob - nInit = %d", status);
    if (Cancelled() || IsSuccess(status) || status == 20) return 0;
    return ctrl_.SetStatus(status);
}

int JobEngine::StartOfJob() {
    if (Cancelled()) return 0;
    KD_Log2("[CPL.SOJ] iPageNumber = %d, kdcl_PageNumber = %d", record_.Get(rec::kPageNumber), pageNumber_);
    KD_Log2("[CPL.SOJ] iRibbonType = %d, iRibbonInfo = %d", record_.Get(rec::kRibbonType),
            record_.Get(rec::kRibbonInfo));
    // A printer that cannot be reached fails the start; other refusals of the checks and
    // queries below leave the job to the steps that need the printer.
    if (Newer()) {
        const int status = CheckPrinterJob();
        if (Unreachable(status)) return status;
    }
    const std::string ini = KD_ToneFilePath();
    int status = RecordPrinterFacts(ini);
    if (status != 0) return status;
    status = CheckRibbon(ini);
    if (status != 0) return status;
    // The printer's eject time stands for the job's when the printer has one.
    record_.Set(rec::kEjectTime, printerEjectTime_ >= 0 ? printerEjectTime_ : 0);
    if (record_.Get(rec::kDriverType) != 4) {
        status = KD_DeviceErrorClear(ctrl_);
        if (Unreachable(status)) return status;
    }
    Display(0);
    if (!Newer()) {
        const int item23 = record_.Get(rec::kItem23);
        status = KD_SetParametersEx(ctrl_, 23, item23);
        KD_Log2("[CPL.SOJ] SetParameters(23, %d) = %d", item23, status);
        if (!IsSuccess(status) && status != 20) return status;
    }
    Image_SaveMode(1);
    return ctrl_.SetStatus(0);
}

// Newer set: a job the printer still holds (printing, or failed and waiting) is cancelled
// so that this job starts on a free printer.
int JobEngine::CheckPrinterJob() {
    int job[8] = {};
    const int status = KDN_PrintJobStatus(ctrl_, job);
    if (!IsSuccess(status)) {
        KD_Log2("PJS Check - iStatus = %d", status);
        return status;
    }
    const int state = static_cast<int8_t>(job[0]);  // 255 reads as -1: the job failed
    if (state == 0) return 0;
    KD_Log2("PJS Check - Not Ready Print (%d)", state);
    if (state == -1) KD_Log2("GetStatusCode - iStatus = [%d]", KD_Get_Status(ctrl_));
    const int cancelled = KDN_CancelPrintJob(ctrl_, job[1]);
    KD_Log2("KDN_CancelPrintJob - iStatus = [%d], nJobNo = [%d]", cancelled, job[1]);
    return cancelled;
}

// The printer's facts for the tools that read the data folder: section FW.INFO of
// orvprt.ini (0600). Queries the printer does not answer leave their value empty or 0;
// only an unreachable printer fails the start.
int JobEngine::RecordPrinterFacts(const std::string& ini) {
    const int saved = ctrl_.LastStatus();
    int failure = 0;
    auto note = [&failure](int status) {
        if (failure == 0 && Unreachable(status)) failure = status;
        return status;
    };
    auto put = [&ini](const char* key, const std::string& value) {
        orvpw::platform::ProfileWriteString(ini, "FW.INFO", key, value);
    };
    put("Version", std::to_string(ctrl_.m_bFwVersion.load()));
    char serial[ORVPW_PRODUCTION_TEXT_SIZE] = {};
    char description[ORVPW_PRODUCTION_TEXT_SIZE] = {};
    note(GetProduction(nullptr, nullptr, serial));
    if (failure == 0) note(GetProduction(nullptr, description, nullptr));
    put("Serial", serial);
    put("Description", description);
    int model = 0, oem = 0, eject = 0, insert = 0, offsetY = 0;
    if (failure == 0) note(GetModelNation(&model, &oem));
    KD_Log2("[CPL.SOJ] ModelType = %d, OemType = %d", model, oem);
    put("ModelType", std::to_string(model));
    put("OemType", std::to_string(oem));
    printerEjectTime_ = -1;
    if (failure == 0) {
        if (note(GetCardControlTime(&eject, &insert)) == 0 && eject >= 0) printerEjectTime_ = eject;
    }
    KD_Log2("[CPL.SOJ] EjectTime = %d, InsertTime = %d", eject, insert);
    put("EjectTime", std::to_string(eject));
    put("InsertTime", std::to_string(insert));
    KD_Log2("[CPL.SOJ] kdcl_FwVersion = %d", ctrl_.m_bFwVersion.load());
    if (failure == 0) note(KD_GetParametersEx(ctrl_, orvpw::core::kItemPrintStartY, &offsetY));
    KD_Log2("[CPL.SOJ] m_OffsetY = %d", offsetY);
    ctrl_.SetStatus(failure != 0 ? failure : saved);
    return failure;
}

// The loaded ribbon (and its RF tag's ribbon when the job names a tagged ribbon) against
// the job's ribbon: 42 for a ribbon that does not fit, 38 for a tag that does not.
int JobEngine::CheckRibbon(const std::string& ini) {
    // The ribbon check answers both the ribbon and its tag (the older set reads the tag's
    // ribbon apart); printers without that check give the ribbon type.
    int code = 0, tag = 0, count = 0, infoCode = 0;
    const int checked = CheckRibbonEx(&code, &tag);
    if (Unreachable(checked)) return checked;
    bool known = checked == 0;
    if (!known) code = tag = 0;
    const int info = GetRibbonInfoEx(0, &infoCode, &count);
    if (Unreachable(info)) return info;
    if (info == 0 && !known) {
        code = infoCode;
        known = true;
    }
    if (!known) return 0;
    orvpw::platform::ProfileWriteString(ini, "FW.INFO", "Ribbon", std::to_string(code));
    orvpw::platform::ProfileWriteString(ini, "FW.INFO", "TagRibbon", std::to_string(tag));
    orvpw::platform::ProfileWriteString(ini, "FW.INFO", "TagCount", std::to_string(count));
    KD_Log2("[CPL.SOJ] Ribbon: %Xh (RFID: %Xh, %d)", static_cast<unsigned>(code), static_cast<unsigned>(tag), count);
    const int wanted = record_.Get(rec::kRibbonType) == 0 ? 1 : record_.Get(rec::kRibbonType);
    // Mono job ribbons print on any mono ribbon; the others need their own.
    auto fits = [wanted](int loaded) {
        return loaded == 0 || loaded == wanted || (IsMonoJobRibbon(wanted) && IsMonoJobRibbon(loaded));
    };
    const int loaded = JobRibbonOfCode(code);
    KD_Log2("[CPL.SOJ] iRibbonType = %d => %d (RIBBON)", wanted, loaded);
    if (!fits(loaded)) return ctrl_.SetStatus(kIncorrectRibbon);
    // The RF tag's ribbon counts when the job says its ribbon carries a tag.
    KD_Log2("[CPL.SOJ] iRibbonInfo = %d, TagRibbon = %Xh, TagCount = %d", record_.Get(rec::kRibbonInfo),
            static_cast<unsigned>(tag), count);
    if (record_.Get(rec::kRibbonInfo) != 0) {
        const int tagged = JobRibbonOfCode(tag);
        KD_Log2("[CPL.SOJ] iRibbonType = %d => %d (RFID RIBBON)", wanted, tagged);
        if (!fits(tagged)) return ctrl_.SetStatus(kTagRibbonError);
    }
    return 0;
}

int JobEngine::PrintPage() {
    if (Cancelled()) return 0;
    if (!haveRecord_) {
        KD_Log1("[CPL.XXX] KD_PrinterDriver(4) - NO DATA");
        return ctrl_.SetStatus(ERR_KD_FILE);
    }
    const int duplex = record_.Get(rec::kDuplex);
    const int copies = std::clamp(record_.Get(rec::kCopies), 1, 999);
    const bool back = duplex != 0 && pageNumber_ % 2 == 0;
    printedPage_ = 0;
    networkRepeated_ = false;
    for (int tries = 1;; ++tries) {
        bool printEnded = false;
        // The older set prints a simplex page's copies in the builder; a duplex job prints
        // one copy per page run and repeats both sides per copy below.
        int status = PrintPageRun(pageNumber_, duplex == 0 ? copies : 1, "A", &printEnded);
        // Duplex copies: each further copy prints the front page again and then the back.
        const int page = pageNumber_;
        for (int copy = 2; back && copy <= copies && IsSuccess(status) && !Cancelled(); ++copy) {
            printedPage_ = 0;
            bool ended = false;
            status = PrintPageRun(page - 1, 1, "D-F", &ended);
            if (IsSuccess(status) && !Cancelled()) {
                printedPage_ = 0;
                status = PrintPageRun(page, 1, "D-B", &ended);
            }
            printEnded = printEnded || ended;
        }
        pageNumber_ = page;
        // A print already under way is never repeated (it would give a second card); the
        // wait's time-out (22) is no network fault.
        const bool repeatable = !printEnded;
        if (IsSuccess(status) && !Cancelled() && Newer() && printEnded)
            status = WaitForPrinterJob(Newer() && duplex == 0 ? copies : 1);
        if (Cancelled()) {
            // The card being printed is not waited for: the printer job is cancelled or
            // the card ejected.
            CancelOnPrinter();
            return 0;
        }
        if (IsSuccess(status)) {
            Display(0);
            ++pagesPrinted_;
            return 0;
        }
        if (repeatable && NetworkRepeat(status, back)) continue;
        Display(22, status);
        CancelOnPrinter();
        if (tries >= kMaxPageTries || Prompted(status) != kDecisionRetry) return Finish(status);
        KD_Log2(duplex == 0 ? "[CPL.EOP] Simplex IDRETRY (iStatus %d)" : "[CPL.EOP] Duplex IDRETRY (iStatus %d)", status);
        KD_Log2("[CPL.EOP] IDRETRY == iStatus");
        KD_DeviceErrorClear(ctrl_);
        // The user may have changed the ribbon before answering Retry.
        int loaded = 0, tagged = 0;
        KD_Log2("[CPL] KD_CheckRibbon %d (%d)", CheckRibbonEx(&loaded, &tagged) == 0 ? 0 : ctrl_.LastStatus(), loaded);
    }
}

// One run of the page builder for `page`: stripe, start of the page, bitmaps, print.
int JobEngine::PrintPageRun(int page, int copies, const char* tag, bool* printEnded) {
    if (Cancelled()) return 0;
    const PagePlan plan = PlanPage(record_, page);
    PageRun run;
    run.page = page;
    run.plan = plan;
    run.ribbon = record_.Get(rec::kRibbonType);
    run.duplex = record_.Get(rec::kDuplex);
    const int pass = RibbonPass();
    KD_Print().m_PrintBuffers.m_RibbonPass = pass;
    KD_Log2("m_RibbonPass = %d, iRibbonPass = %d, iDuplex = %d", pass, record_.Get(rec::kRibbonPass), run.duplex);
    int status = 0;
    if (Newer()) {
        // Start of printing 1 asks the printer for a two-pass print.
        const int option = pass == 3 ? 1 : 0;
        status = KD_StartOfPrinting(ctrl_, option);
        if (status == 22) {
            KD_Log2("====22 ==== retry 1 over");
            status = KD_StartOfPrinting(ctrl_, option);
        }
        if (!IsSuccess(status)) return status;
    }
    KD_Log2("=====================================");
    KD_Log2("Printing ... [%d / %d], [%d / %d] (%s)", page, pageNumber_, 1, record_.Get(rec::kCopies), tag);
    KD_Log2("=====================================");
    // Only simplex pages and the fronts of duplex jobs carry the stripe.
    run.haveStripe = !plan.back && HasStripeData();
    if (run.haveStripe) {
        Display(19);
        status = Encode();
        if (!IsSuccess(status) || Cancelled()) return status;
    }
    status = StartPage(plan);
    if (!IsSuccess(status) || Cancelled()) return status;
    status = BuildPage(run);
    if (!IsSuccess(status) || Cancelled()) return status;
    // Newer set: a YMCKOK front waits for its back page, which prints both sides. The older
    // set prints a front as it comes; an empty one must leave the card unturned for its back.
    const bool ymckokFront = Newer() && run.ribbon == kJobYMCKOK && run.duplex == 1 && !plan.back;
    if (run.mask == 0 && !ymckokFront && !(Newer() && frontPending_)) {
        KD_Log2("nPrintPanel = %Xh (return)", run.mask);
        // A page that only encodes: its card goes out.
        if (run.haveStripe) status = Card_Eject(0) == 0 ? 0 : ctrl_.LastStatus();
        return status;
    }
    if (Newer()) {
        status = PrintNewer(run);
        *printEnded = run.printEnded;
        return status;
    }
    Display(1);
    status = KD_FeedCardForPrint(ctrl_, true, false);
    if (!IsSuccess(status)) return status;
    KD_Log2("KDCL_PrintPage m_PDSmode %d", 0);
    status = PrintOlder(run, copies);
    if (IsSuccess(status)) frontPending_ = run.duplex != 0 && !plan.back;
    return status;
}

int JobEngine::EndOfJob() {
    if (Cancelled()) {
        if (frontPending_) CancelOnPrinter();  // the turned card of a front page goes out
        return 0;
    }
    if (!frontPending_) return 0;
    const int ribbon = record_.Get(rec::kRibbonType);
    int status = 0;
    if (Newer()) {
        if (ribbon == kJobYMCKOK && record_.Get(rec::kDuplex) == 1) {
            // The front waits for its back page: the page after it runs without bitmaps.
            ++pageNumber_;
            orvpw::platform::DeleteFile(PageFile(pageNumber_, true));
            orvpw::platform::DeleteFile(PageFile(pageNumber_, false));
            return PrintPage();
        }
        KD_Log2("[CPL.EOP] nType 5");
        const int code = record_.Get(rec::kLaminating) != 0 ? 64 : 0;
        KD_Log2("cCopies - %d, p1 %d eject %d", record_.Get(rec::kCopies), 0, code);
        status = PrintPending(code);
        if (IsSuccess(status)) status = EndOfPrint(1);
        if (IsSuccess(status) && !Cancelled()) status = WaitForPrinterJob(1);
        if (Cancelled()) {
            CancelOnPrinter();
            return 0;
        }
    } else {
        frontPending_ = false;
        status = MoveCardOlder(0);
    }
    frontPending_ = false;
    if (!IsSuccess(status)) CancelOnPrinter();
    return IsSuccess(status) ? 0 : Finish(status);
}

// Newer printers on the network (firmware 229 and later) refuse a command that arrived
// damaged with 22: the page is sent again, once, before anyone is asked.
bool JobEngine::NetworkRepeat(int status, bool back) {
    const bool network = ctrl_.m_PortType == KD_PORT_NET || ctrl_.m_PortType == KD_PORT_NE2;
    if (status != kNetworkCommandError || !Newer() || ctrl_.m_bFwVersion < kFirstNetworkRepeatFirmware || !network ||
        networkRepeated_ || Cancelled())
        return false;
    networkRepeated_ = true;
    KD_Log2(back ? "====22 ==== retry back" : "====22 ==== retry front");
    KD_Log2("[CPL.NET] 22 Retry");
    return true;
}

int JobEngine::EjectAfterError() {
    if (Newer()) return 0;
    const int saved = ctrl_.LastStatus();
    const int status = MoveCardOlder(0);
    ctrl_.SetStatus(saved);
    return status;
}

void JobEngine::CloseJob() {
    KD_Log2("[CPL.EOJ] iPageNumber = %d = %d", record_.Get(rec::kPageNumber), pageNumber_);
    if (!ctrl_.CP_IsOpen()) {
        KD_Log2("[CPL.EOJ] Device NOT opened");
        return;
    }
    if (Newer()) return;
    const int saved = ctrl_.LastStatus();
    // A printer in error refuses to move the card: the error is cleared first.
    KD_DeviceErrorClear(ctrl_);
    MoveCardOlder(0);
    // The display goes back to the printer when the job took it.
    Display(23);
    ctrl_.SetStatus(saved);
}

// The record's picture settings: brightness, contrast and colour balance (50 = neutral),
// sharpening; mono pages print without them.
void JobEngine::ApplyPictureSettings(const PagePlan& plan) {
    const bool mono = plan.letterC == 'm' || plan.letterC == 'e';
    auto percent = [this](size_t field) { return static_cast<unsigned>(std::clamp(record_.Get(field), 1, 100)); };
    if (mono) {
        SetAdjustBC(50, 50);
        SetSharpening(0);
        return;
    }
    SetAdjustBC(percent(rec::kBrightness), percent(rec::kContrast));
    SetRGB(percent(rec::kRed), percent(rec::kGreen), percent(rec::kBlue));
    SetSharpening(static_cast<unsigned>(std::clamp(record_.Get(rec::kSharpness), 0, 10)));
}

int JobEngine::Prompted(int status) { return RetryOrCancel(ctrl_, status); }

int JobEngine::Finish(int status) { return ctrl_.SetStatus(status); }

}  // namespace orvpw::driver
