// The printer's other contactless readers, host side: the UHF reader (RF device 6, RCP
// frames), the serial MIFARE/FeliCa reader (RF device 8) and the ISO/IEC 15693 pass-through
// of the RF module. Their frames travel in printer command 121 through KD_RF_SendRecvCommand
// (encrypted there under triple DES).
//
// Every operation returns a status (also stored as the controller's last status).
#pragma once
#include <cstdint>

#include "cards/chip_bytes.h"
#include "cards/rf_serial_frames.h"

class CKDCtrl;

inline constexpr int kRfUhfDevice = 6;
inline constexpr int kRfSerialDevice = 8;

// What the controller keeps about the RCP exchange running: the code the answer should
// carry and whether the caller's frame goes out as it is.
struct KD_RcpState {
    uint8_t expectedCode = 0;
    bool direct = false;
};
KD_RcpState& KD_RF_Rcp();

// One RCP exchange. `frame` goes out in command 121 with device byte 6 (35 s). Direct: the
// answer comes back as it is; otherwise the payloads of its frames (see orvpw::cards::rcp_frame::ReadAnswer;
// an error answer fails with 81 and is left whole in `answer`).
int KD_RF_RCP_Exchange(CKDCtrl& ctrl, const ChipBytes& frame, bool direct, ChipBytes* answer);

// One serial-reader exchange: the answer frame as the reader sent it, checked to be whole
// (status 5 otherwise). `secret`: the frame carries a key (logged by length only).
int KD_RF_SerialExchange(CKDCtrl& ctrl, const ChipBytes& frame, ChipBytes* answer, bool secret = false);

// A serial-reader command whose answer data the library uses: the reader's nonzero status
// byte is 81, its data goes to `data`.
int KD_RF_SerialCommand(CKDCtrl& ctrl, uint8_t cmd, const uint8_t* data, int length, ChipBytes* answerData,
                        bool secret = false);

// Part of the RF operations on the serial reader (device 8): power on (card type 0: idle
// request and anticollision, the card's identifier; 9: FeliCa power on), power off, MIFARE
// key, block and value operations.
int KD_RF_SerialPowerOn(CKDCtrl& ctrl, int cardType, ChipBytes* rx);
int KD_RF_SerialPowerOff(CKDCtrl& ctrl);
int KD_RF_SerialAuthenticate(CKDCtrl& ctrl, int keyType, const uint8_t key[6], int block);
int KD_RF_SerialReadBlock(CKDCtrl& ctrl, int block, ChipBytes* data);
int KD_RF_SerialWriteBlock(CKDCtrl& ctrl, int block, const uint8_t data[16]);
int KD_RF_SerialValueBlock(CKDCtrl& ctrl, bool increment, int sourceBlock, int targetBlock,
                           const uint8_t value[4]);

// Largest ISO/IEC 15693 request: the module packet's LEN holds the request and 2.
inline constexpr int kRf15693MaxRequest = 0xFFFF - 2;
// One ISO/IEC 15693 request (flags, command code, parameters) through the RF module
// (CMD 84h, 4 s); the module's answer data into `answer`. Refuses (21, nothing sent) a
// request that is null, shorter than flags and command, or longer than kRf15693MaxRequest.
int KD_RF_15693Command(CKDCtrl& ctrl, int device, const uint8_t* request, int length, ChipBytes* answer);
