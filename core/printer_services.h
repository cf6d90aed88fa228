// Printer services below the exports, for the control exports, the print path and the card
// readers: exchange time-outs, answer access, firmware gates, configuration items, the card
// turn and the card feed of the print path.
#pragma once
#include <cstdint>
#include <string>

#include "core/controller.h"
#include "core/status_codes.h"
#include "orvpw.h"

namespace orvpw::core {

// Time-outs of printer exchanges, in microseconds.
inline constexpr int kSeconds = 1000000;

// The data of the last answer, taken by the rule of KD_GetResponse (newer form: a nonzero
// status word is the status; older form: an empty answer is a bad frame, 5).
struct Answer {
    const uint8_t* data = nullptr;
    int length = 0;
    uint8_t operator[](int index) const { return data[index]; }
};
int TakeAnswer(CKDCtrl& ctrl, Answer* answer);

// A time-out of `seconds` in microseconds, computed in 64 bits and clamped to 0..INT_MAX
// (about 35 minutes), so a large caller value cannot overflow.
int SecondsToTimeoutUs(long long seconds);

// Exchange with the data-block flag, then take the answer. Returns the status.
int ExchangeForData(CKDCtrl& ctrl, Answer* answer, KD_Cmd id, int timeoutUs, int p1 = 0, int p2 = 0);

// The status of a firmware gate that refuses: an earlier non-zero status stays, else 20.
int FirmwareRefusal(CKDCtrl& ctrl);

// True when the value travels unchanged in a one-byte field of a newer-form command.
inline bool FitsByte(int value) { return value >= 0 && value <= 0xFF; }

// Big-endian value of `count` bytes (at most 4) from `data`.
uint32_t BigEndian(const uint8_t* data, int count);

// Decimal text of an older-form answer (not NUL-terminated in the buffer) as an integer.
int AnswerNumber(const Answer& answer, int from = 0);

// Newer form: writes configuration item `item` (command 26, value as 4 bytes big-endian).
int WriteItemNewer(CKDCtrl& ctrl, int item, int value);
// Reads configuration item `item` with command 25 in either form: newer, the value bytes
// after a matching item byte (0 when the item byte differs); older, the decimal text.
int ReadItem(CKDCtrl& ctrl, int item, int* value);

// Option and type words of the printer's option information (newer form only).
int ReadOptionInformation(CKDCtrl& ctrl, int* option, int* type);

// True when the printer has no eject timer (from the option and type words).
bool HasNoEjectTimer(const CKDCtrl& ctrl, int option, int type);

// Configuration items the item table treats specially.
inline constexpr int kItemPrintStartX = 25;
inline constexpr int kItemPrintEndX = 26;
inline constexpr int kItemPrintStartY = 27;
inline constexpr int kItemRibbonMaker = 38;

// FW 4.00 to 4.08 keep the X items exchanged and the Y start mirrored.
bool MirroredOffsets(const CKDCtrl& ctrl);
// True when the firmware is below the lowest one that may read (and in the older form
// write) the item.
bool BelowItemFirmware(const CKDCtrl& ctrl, int item);
// The X start and end items exchanged; other items unchanged.
int SwapXItems(int item);
// Hands an item value the caller now knows to the higher layers (KD_OnItem): written = set
// by the caller, else read from the printer.
void RememberItem(CKDCtrl& ctrl, int item, int value, bool written);

// Time-outs of the card motions.
inline constexpr int kInsertUs = 22 * kSeconds;
inline constexpr int kEjectUs = 32 * kSeconds;

// Reads a sensor: newer form the first answer byte, older form the answer text as a number
// (firstByteInBoth: the older form gives a byte too).
int ReadSensor(CKDCtrl& ctrl, KD_Cmd id, int* value, bool firstByteInBoth);
// The card position (command CheckFeeder), logged.
int ReadFeeder(CKDCtrl& ctrl, int* feeder);

}  // namespace orvpw::core

// What the higher layers do with an item value the caller now knows: written = set by the
// caller, else read from the printer. Registered when the library loads (null: nothing).
struct KD_ItemHooks {
    void (*itemKnown)(CKDCtrl& ctrl, int item, int value, bool written) = nullptr;
};
KD_ItemHooks& KD_OnItem();

// The generic item read and write with the firmware gates and per-generation forms of the
// item table (GetParametersEx / SetParametersEx without the export frame).
int KD_GetParametersEx(CKDCtrl& ctrl, int item, int* value);
int KD_SetParametersEx(CKDCtrl& ctrl, int item, int value);

// The card turn (command 11): after a changer time-out the error is cleared and the turn
// tried once more; when the clear fails, the first status stays. Returns the status.
int KD_TurnCard(CKDCtrl& ctrl);

// The card feed of the print path: with checkFeeder the card position is read first; at
// positions 2 to 4 a card is ready and nothing is fed, at 9 the card in the way is ejected.
// Then a card is inserted (command 6 with useStartInsert, else command 4). Returns the status.
int KD_FeedCardForPrint(CKDCtrl& ctrl, bool checkFeeder, bool useStartInsert);
