// The printer's contactless readers, host side: RF device numbers, the RF context the
// controller keeps between calls, the exchange of module packets through printer command
// 121, and the reader operations the RF exports are made of (card check, power on with card
// activation, power off, version, MIFARE keys and blocks, APDUs).
//
// RF devices (nDev): 1-3 the older RF module (module packets), 5 and 7 the newer module
// (CCID messages); with firmware 4.00 and later 1 and 3 become 5 and 2 becomes 7. Device 4
// (a reader on PC/SC) is not driven yet: its operations end with status 98. Device 6 (the UHF
// reader) takes RCP frames and device 8 (the serial MIFARE/FeliCa reader) its own frames
// (cards/rf_serial_readers.h).
//
// Every operation returns a status (also stored as the controller's last status).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cards/chip_bytes.h"

#include "cards/iso14443_4.h"
#include "core/controller.h"

// Card types (CardType / nCardType of the exports).
enum KD_RfCardType : int {
    KD_RF_DETECT = -1,        // internal callers: card check, then type A, B, 15693
    KD_RF_MIFARE = 0,         // MIFARE Classic (ISO/IEC 14443 type A)
    KD_RF_ISO15693 = 1,
    KD_RF_ISO14443_4A = 2,    // ISO/IEC 14443-4 type A (RATS)
    KD_RF_ISO14443_B = 3,     // ISO/IEC 14443 type B (ATTRIB)
    KD_RF_DUALI = 4,          // device 4 only
    KD_RF_TYPE_A_BY_SAK = 8,  // type A, MIFARE or 14443-4 by the card's SAK
    KD_RF_FELICA = 9,         // device 8 only
};

// The MIFARE key last authenticated with; sector -1 = none.
struct KD_RfAuthCache {
    int device = -1;
    int keyType = 0;  // 'A' or 'B'
    int sector = -1;
    uint8_t key[6] = {};
};

// What the controller keeps about the contactless card between calls. Cleared by every card
// check and power-off (the card type and device survive a power-on's clearing).
struct KD_RfContext {
    int cardType = 0;
    int device = 0;                 // after KD_RF_nDevCheck
    uint8_t sequence = 0;           // newer-module message counter
    KD_RfAuthCache auth;
    orvpw::cards::iso14443::Engine engine;        // protocol parameters and block number
    void Clear(bool keepCardAndDevice);
};
KD_RfContext& KD_RF_Context();

// What a power-on found.
struct KD_RfPowerOnResult {
    int cardType = 0;               // the type activated (type 8 becomes 0 or 2)
    ChipBytes rx;        // UID (type A), PUPI (type B), inventory, or ATR (5, 7)
    ChipBytes ats;       // after RATS
    uint8_t sak = 0;
    bool sakKnown = false;
};

// Sizes of the caller buffers of the RF exports (see orvpw.h).
inline constexpr int kRfCardDataSize = 256;
inline constexpr int kRfResponseSize = 65538;
inline constexpr int kRfVersionSize = 256;
inline constexpr int kRfSectorSize = 64;
inline constexpr int kRfBlockSize = 16;
inline constexpr int kRfKeySize = 6;
inline constexpr int kRfValueSize = 4;

// Maps a device number for the firmware (1, 3 -> 5 and 2 -> 7 from 4.00), keeps it as the
// current device and returns it.
int KD_RF_nDevCheck(CKDCtrl& ctrl, int nDev);

// Sends a module packet (or newer-module message) to `device` inside command 121 and reads
// the reader's answer data into `answer`: the module data of devices 1-3 (their STATUS
// mapped), the message data of devices 5 and 7, the answer as it is for device 8. Returns
// the status; 20 for an empty packet. `secret`: the packet carries a key (logged by length).
// `moduleStatus`: the older module's STATUS byte as it came (devices 1-3, older set).
int KD_RF_SendRecvCommand(CKDCtrl& ctrl, int device, const ChipBytes& packet,
                          int timeoutUs, ChipBytes* answer, bool secret = false,
                          uint8_t* moduleStatus = nullptr);

int KD_RF_CardInsert(CKDCtrl& ctrl);
int KD_RF_CardCheck(CKDCtrl& ctrl, int cardType, int nDev, bool insert);
int KD_RF_PowerOn(CKDCtrl& ctrl, int nDev, int cardType, KD_RfPowerOnResult* result);
int KD_RF_PowerOff(CKDCtrl& ctrl, int nDev);
// The reader's version text: the printer's (command 118) when askPrinter and the newer set
// are used, otherwise the module's own (device 3, then 5; device 5 from firmware 4.00).
int KD_RF_GetVersion(CKDCtrl& ctrl, bool askPrinter, std::string* version);

// MIFARE Classic. keyType 'A' or 'B'. The key is loaded and authenticated only when it
// differs from the last one used for the sector; any failure forgets it.
int KD_RF_SetKey(CKDCtrl& ctrl, int keyType, const uint8_t key[6], int nDev, int block);
int KD_RF_ReadBlock(CKDCtrl& ctrl, int nDev, int block, ChipBytes* data);
int KD_RF_WriteBlock(CKDCtrl& ctrl, int nDev, int block, const uint8_t data[16]);
int KD_RF_ValueBlock(CKDCtrl& ctrl, int nDev, bool increment, int sourceBlock, int targetBlock,
                     const uint8_t value[4]);
int KD_RF_Restore(CKDCtrl& ctrl, int nDev, int block);
int KD_RF_Transfer(CKDCtrl& ctrl, int nDev, int block);
int KD_RF_ReadSector(CKDCtrl& ctrl, int nDev, int sector, ChipBytes* data);

// One APDU to the card (device 1-3: ISO/IEC 14443-4 blocks for card types 2 and 3; 5 and 7:
// the reader's pass-through). An exchange that completes without answer bytes gives 5.
int KD_RF_Apdu(CKDCtrl& ctrl, const uint8_t* apdu, int length, int nDev, int cardType,
               ChipBytes* answer);

// Statuses that mean "the card's block did not arrive intact": the block engine asks again.
bool KD_RF_BlockLost(int status);
