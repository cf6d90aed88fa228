/*
 * Delivers finished print-data command buffers to the printer through the controller's write-read
 * exchange, or appends them to a spool file while spooling is on. The spool file, flag and byte
 * count live in the shared print-data state: KD_BeginSpooling sets them, Send2PrintFunctionEx uses
 * them, and KD_EndSpooling clears them. Raw dumps go to one file per colour index.
 */
#include "print/print_delivery.h"

#include <cstring>
#include <string>

#include "core/controller.h"
#include "core/status_codes.h"
#include "diag/log.h"
#include "platform/files.h"
#include "platform/module.h"
#include "print/print_state.h"

namespace {

// Command names start at byte 1, so byte 0 is skipped; a buffer under 5 bytes cannot hold a name
// and never matches.
bool IsNetworkColourBlock(const uint8_t* buffer, int size) {
    return size >= 5 && std::memcmp(buffer + 1, "$NCB", 4) == 0;
}

bool IsDataTransfer(const uint8_t* buffer, int size) {
    return size >= 5 && (std::memcmp(buffer + 1, "$TCB", 4) == 0 || std::memcmp(buffer + 1, "$NCB", 4) == 0);
}

}  // namespace

// Both conditions are needed: firmware from kNetworkBlockFirstFirmware on and one of the two
// network port types.
bool KD_TakesNetworkBlocks(int firmware, int portType) {
    return firmware >= kNetworkBlockFirstFirmware && (portType == KD_PORT_NET || portType == KD_PORT_NE2);
}

int Send2PrintFunctionEx(CKDCtrl& ctrl, const uint8_t* buffer, int size, int panelIndex, int commandCount) {
    KD_PrintDataState& d = KD_Print().m_PrintBuffers.m_Data;
    KD_Log2("Send2PrintFunctionEx() - Panel = [%d], cbSize = %d, m_Spooling = %d, nCmdCount = %d", panelIndex,
            size, d.spooling, commandCount);
    if (buffer == nullptr || size <= 0) return ctrl.SetStatus(ERR_KD_BUFFER);
    if (d.spooling) {
        // A missing spool file counts as zero bytes written, so it reports the same device I/O
        // error as a short write.
        const size_t written = d.spoolFile ? d.spoolFile->Write(buffer, static_cast<size_t>(size)) : 0;
        // The count grows by the bytes actually written, even when the write stops short.
        d.spoolCount += static_cast<long long>(written);
        if (written < static_cast<size_t>(size)) {
            KD_Log1("***** DEVICE IO ERROR *****");
            return ctrl.SetStatus(ERR_DEV_IO_ERROR);
        }
        return ctrl.SetStatus(ERR_KD_OK);
    }
    // The exchange waits for one answer per command in the buffer.
    ctrl.m_ExpectedAnswers = commandCount;
    int status = ctrl.KD_PortWriteRead(buffer, size, 0, kPrintDataTimeoutUs, 0);
    if (KD_TakesNetworkBlocks(ctrl.m_bFwVersion, ctrl.m_PortType) && IsNetworkColourBlock(buffer, size)) {
        KD_Log2("[NET] NCB cmd check");
        // Either refusal of a network colour block becomes ERR_KD_CLEAR_NOT_NEEDED, so callers
        // check a single value.
        if (status == ERR_KD_NACK || status == ERR_KD_CLEAR_NOT_NEEDED) {
            KD_Log2("[NET] NCB retry check");
            KD_Log2("[NET] NCB Retry 22 error");
            status = ERR_KD_CLEAR_NOT_NEEDED;
        }
    }
    if (status == ERR_KD_OK) KD_Log2("Send2PrintFunctionEx - OK, LastStatus = [%d]", status);
    else KD_Log2("Send2PrintFunctionEx - NG, LastStatus = [%d]", status);
    return ctrl.SetStatus(status);
}

bool KD_BeginSpooling(CKDCtrl&, const std::string& path) {
    // The file is opened before any spooling state changes, so a failed open leaves the previous
    // state as it was.
    auto file = std::make_shared<orvpw::platform::AppendFile>();
    if (!file->Open(path)) {
        KD_Log1("Spool file open failed: %s", path.c_str());
        return false;
    }
    KD_PrintDataState& d = KD_Print().m_PrintBuffers.m_Data;
    d.spoolFile = std::move(file);
    d.spoolCount = 0;
    d.spooling = 1;
    return true;
}

long long KD_EndSpooling(CKDCtrl&) {
    KD_PrintDataState& d = KD_Print().m_PrintBuffers.m_Data;
    d.spooling = 0;
    if (d.spoolFile) d.spoolFile->Close();
    // With the flag at 0 and the file dropped, later sends go to the printer again.
    d.spoolFile.reset();
    return d.spoolCount;
}

std::string KD_PrintDataDumpPath(const CKDCtrl& ctrl, int colourIndex) {
    std::string name;
    // For example, on the newer set index 4 gives 4.raw; on the older set index 1 gives
    // orvsp012.tmp and index 4 gives orvsp4.tmp.
    if (ctrl.m_NewKDCL) name = std::to_string(colourIndex) + ".raw";
    else if (colourIndex >= 0 && colourIndex <= 2) name = "orvsp012.tmp";
    else name = "orvsp" + std::to_string(colourIndex) + ".tmp";
    return orvpw::platform::JoinPath(orvpw::platform::TempFolder(), name);
}

void KD_DumpPrintData(CKDCtrl& ctrl, const uint8_t* buffer, int size, int colourIndex) {
    if (!ctrl.m_bLogRaw || buffer == nullptr || size <= 0) return;
    const std::string path = KD_PrintDataDumpPath(ctrl, colourIndex);
    // A new panel's data transfer starts its dump afresh.
    if (ctrl.m_NewKDCL && IsDataTransfer(buffer, size)) orvpw::platform::DeleteFile(path);
    if (!orvpw::platform::AppendToFile(path, buffer, static_cast<size_t>(size))) KD_Log2("Dump failed: %s", path.c_str());
}
