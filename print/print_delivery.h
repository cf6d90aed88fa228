// Delivery of finished print-data command buffers: to the printer through the exchange
// engine, or, while a job is being spooled, into the spool file; and the optional dump of
// print data into the data folder's Temp/.
#pragma once
#include <cstdint>
#include <string>

class CKDCtrl;

// Time-outs of print commands, in microseconds.
inline constexpr int kPrintDataTimeoutUs = 13000000;
inline constexpr int kPrintClearTimeoutUs = 3000000;

// Network printers (port types 8 and 128) take colour blocks as "$NCB" in place of "$TCB"
// from firmware 229 on; the data makers mark the blocks and the delivery judges refusals
// by this one rule.
inline constexpr int kNetworkBlockFirstFirmware = 229;
bool KD_TakesNetworkBlocks(int firmware, int portType);

// Sends `size` bytes holding `commandCount` commands for panel `panelIndex`, or appends
// them to the spool file while spooling. Returns the status (also stored): 0, the exchange's
// status, 1004 for a spool write that stopped short (the spool count then holds the bytes
// that were written), 22 when a newer network printer that takes network colour blocks refuses one with 9 or 22 (the caller retries the page).
int Send2PrintFunctionEx(CKDCtrl& ctrl, const uint8_t* buffer, int size, int panelIndex,
                         int commandCount);

// Starts spooling into `path` (appending; 0600) with the spool count at 0. False when the
// file cannot be opened (nothing changes then).
bool KD_BeginSpooling(CKDCtrl& ctrl, const std::string& path);
// Ends spooling and closes the file; returns the bytes written to it.
long long KD_EndSpooling(CKDCtrl& ctrl);

// Appends a sent buffer to the print-data dump when raw logging is on ("LOG_RAW"): newer
// command set "<index>.raw" (a TCB command first deletes the file), older "orvsp012.tmp"
// for the colour indices 0..2, else "orvsp<index>.tmp". Files are 0600 in Temp/.
void KD_DumpPrintData(CKDCtrl& ctrl, const uint8_t* buffer, int size, int colourIndex);
// The dump file of a colour index for the controller's command set.
std::string KD_PrintDataDumpPath(const CKDCtrl& ctrl, int colourIndex);
