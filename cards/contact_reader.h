// The printer's contact reader as the controller drives it: which reader kind serves each
// socket, power up (with the ATR analysis) and down, APDU exchange with the long-APDU
// extension, the decoding of reader answers into statuses, the newer-firmware commands in
// which the printer runs the reader itself, and the EMV mode with the host-side T=1.
//
// One set of state per process, touched only inside export frames (which hold the printer).
// Every operation returns a status and leaves it in the controller.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "cards/chip_bytes.h"
#include "cards/t1_engine.h"

class CKDCtrl;

// The ATR's interface bytes in ISO/IEC 7816-3 order (absent bytes 0), the IFSD and the EMV
// mode. Index 0..2 of ta/tb/tc/td are TA1..TA3 and so on.
struct KD_AtrStore {
    uint8_t ts = 0;
    uint8_t t0 = 0;
    uint8_t ta[3] = {};
    uint8_t tb[3] = {};
    uint8_t tc[3] = {};
    uint8_t td[3] = {};
    bool ta1Present = false;
    bool tb3Present = false;
    uint8_t ifsd = 0;
    int emvMode = 0;  // nMode of the last IC_PowerOnEx; only 1 runs T=1 on the host
};

struct KD_ContactState {
    KD_ContactState();  // the T=1 engine carries its blocks with EMV_SendBlock

    int icBoard = -1;   // kBoardUnknown, kBoardGemCoreSerial or kBoardPosPro
    int samBoard = -1;
    KD_AtrStore atr;
    int iccT1 = 0;                // the ATR announced T=1 (TD1 81h, TD2 31h)
    uint8_t ifsPending = 0;       // IFSD to negotiate before the next exchange
    uint8_t lastReaderStatus = 0; // GemCore status byte of the last answer
    bool newerIcReply = false;    // the coming answer is a newer-firmware IC reply
    // Reader kinds behind the sockets (0 = not known) as learnt for the printer open at
    // open generation gemCoreGeneration; another generation means another open.
    int gemCoreType = 0;
    uint32_t gemCoreGeneration = 0;
    orvpw::cards::t1::T1Engine t1;

    // Pauses (milliseconds); tests shorten them.
    struct Waits {
        uint32_t emvSettleMs = 1000;  // before the EMV-mode power-up
        uint32_t retryPauseMs = 100;  // after a failing IC_Input retry
    } waits;
};
KD_ContactState& KD_Contact();

// Largest answer an exchange collects (an extended-length response and its status word).
inline constexpr size_t kMaxChipResponse = 65538;

// Board type, SIM and SAM checks, contacts on (commands 106, 107, 114, 108).
int KD_CheckBoardType(CKDCtrl& ctrl, uint8_t* type);
int KD_CheckBoardTypeEx(CKDCtrl& ctrl, uint8_t* icBoard, uint8_t* samBoard);
int KD_CheckSIM(CKDCtrl& ctrl, int* result);
int KD_CheckSAM(CKDCtrl& ctrl, uint8_t* result);
int KD_IC_ContactOn(CKDCtrl& ctrl);

// Learns the reader kinds from the board type when they are not known (cno 0..8).
int KD_CheckGemCoreType(CKDCtrl& ctrl, int cno);
void KD_ClearGemCoreType(CKDCtrl& ctrl);

// Sends a reader frame in the socket's printer command and decodes the answer into `answer`.
int KD_IC_SendRecvCommand(CKDCtrl& ctrl, int cno, const ChipBytes& frame, ChipBytes* answer);
// Decodes the last printer answer: kind 2 a reader answer, 3 as it is, others the plain
// answer data; `encrypted`: the answer is nibble text under triple DES.
int KD_GetResultIc(CKDCtrl& ctrl, int kind, ChipBytes* answer, bool encrypted = false);

int KD_IC_ChangeSlot(CKDCtrl& ctrl, int cno);
// emvPowerUp: the power-up of IC_PowerOnEx, which sets the reader's T=1 parameters.
int KD_IC_PowerUp(CKDCtrl& ctrl, int cno, ChipBytes* atr, bool emvPowerUp = false);
int KD_IC_PowerDown(CKDCtrl& ctrl, int cno);
// The power-on of IC_PowerOn (no mode) or of IC_PowerOnEx with nMode = *emvMode.
int KD_IC_PowerOn(CKDCtrl& ctrl, int cno, ChipBytes* atr, std::optional<int> emvMode = std::nullopt);
int KD_IC_PowerOff(CKDCtrl& ctrl, int cno);
// IC_Input / IC_Output without the export frame: checks and cuts the APDU, then exchanges.
int KD_IC_Command(CKDCtrl& ctrl, int cno, const uint8_t* apdu, size_t length, ChipBytes* answer);
int KD_IC_ExchangeApdu(CKDCtrl& ctrl, int cno, const uint8_t* apdu, size_t length, ChipBytes* answer);
// GemCore Serial: while the reader reports more data (status 1Bh), asks for the rest and
// appends it; the request carries `expected` less the bytes received as one byte.
int KD_IC_FetchRest(CKDCtrl& ctrl, int cno, size_t expected, ChipBytes* answer);

// The APDU length that is sent: Lc + 5 (a trailing Le is dropped), 7 + Lc for an extended
// APDU, 5-byte commands as they are. 20 for fewer than 5 bytes, 21 when Lc announces more
// bytes than the APDU has.
int KD_IC_ApduLength(const uint8_t* apdu, size_t length, size_t* sent);

// Newer firmware: the printer runs the reader (commands 110 to 113); older command set:
// the reader frames above.
int KDN_IC_ChangeSlot(CKDCtrl& ctrl, int cno);
int KDN_IC_PowerOn(CKDCtrl& ctrl, int cno, ChipBytes* atr);
int KDN_IC_Data(CKDCtrl& ctrl, int cno, const uint8_t* apdu, size_t length, ChipBytes* answer);
int KDN_IC_PowerOff(CKDCtrl& ctrl, int cno);

// EMV mode (cards/emv_mode.cpp).
int KD_IC_EmvModeSwitch(CKDCtrl& ctrl, int nMode);
int IC_CommandEx(CKDCtrl& ctrl, int cno);
int EMV_SendBlock(CKDCtrl& ctrl, const uint8_t* block, size_t length, ChipBytes* reply);
// The T=1 parameter block of the reader's set-parameters message, from the ATR store.
void KD_T1Parameters(KD_AtrStore& atr, uint8_t (&parameters)[7]);
// Reads the ATR's interface bytes into the store, stopping at the ATR's end. Returns the
// index after the interface bytes.
size_t KD_ParseAtr(const uint8_t* atr, size_t length, KD_AtrStore* store);
