// Contactless card exports: the RF_ family (both command-set generations, through the RF
// module packets), the N_RF_ family (newer printers that run the reader themselves; older
// ones fall back to the RF_ operations) and Get_ModuleInfo.
#include <algorithm>
#include <cstring>

#include "cards/rf_serial_readers.h"
#include "cards/chip_bytes.h"
#include "cards/rf_reader.h"
#include "core/caller_buffer.h"
#include "core/export_frame.h"
#include "core/format.h"
#include "core/lum_alias.h"
#include "core/printer_services.h"
#include "core/status_request.h"
#include "diag/log.h"

using orvpw::core::FitsByte;

namespace {

// Timeout in microseconds (4 s) for every exchange with newer printers that run the reader
// themselves.
constexpr int kNewerUs = 4000000;
// The status KD_RF_CardInsert returns when no card arrived in time; RF_CardInsert remaps it to the
// library's input-timeout status.
constexpr int kCardInsertTimeout = 4;

// The RF_ exports accept devices 1 through 8. Device 8 powers on only MIFARE and FeliCa, and
// device 4 never takes the MIFARE block route (IsMifareAccess).
bool ValidDevice(int nDev) { return nDev >= 1 && nDev <= 8; }
// Card types 0 through 9 pass; any other value is a parameter error before the module is asked.
bool ValidCardType(int cardType) { return cardType >= 0 && cardType <= 9; }

// 'A' or 'B' for the key selector of the exports, 0 for anything else.
int KeyType(int nKey) {
    // Lowercase selectors fold to uppercase, so 'a' and 'A' pick the same key. Anything else, such
    // as 0 or 'C', yields 0, which every caller treats as a parameter error.
    if (nKey == 'A' || nKey == 'a') return 'A';
    if (nKey == 'B' || nKey == 'b') return 'B';
    return 0;
}

// MIFARE inputs carry no length of their own: a length the caller did give must cover them.
bool CoversFixedInput(int givenLength, int needed) { return givenLength <= 0 || givenLength >= needed; }

// ---- Power on ----

int PowerOnChecked(CKDCtrl& ctrl, const char* exportName, int nDev, int cardType, KD_RfPowerOnResult* result) {
    // The card-type check runs before the device check, so device 8 with card type 12 reports a
    // parameter error, not "not supported".
    if (!ValidCardType(cardType)) {
        KD_Log1("[E]%s - NG, Unknown Card Type", exportName);
        return KD_ParameterError(ctrl);
    }
    // Here an in-range card type that device 8 cannot power on gets function-not-supported rather
    // than a parameter error.
    if (nDev == 8 && cardType != KD_RF_MIFARE && cardType != KD_RF_FELICA) {
        KD_Log1("[E]%s - NG, Not Support", exportName);
        return ctrl.SetStatus(ERR_KD_FUNCTION_NOT_SUPPORTED);
    }
    return KD_RF_PowerOn(ctrl, nDev, cardType, result);
}

// The outputs of one power-on export; the `wants` flags say which ones it has, and every
// one it has must be given.
struct PowerOnOutputs {
    int* rxLength = nullptr;
    unsigned char* rx = nullptr;
    bool wantsCardType = false;
    int* cardType = nullptr;
    bool wantsAts = false;
    int* atsLength = nullptr;
    unsigned char* ats = nullptr;
    bool wantsSak = false;
    unsigned char* sak = nullptr;

    // True only when both rx pointers are set and every output whose wants flag is on is set as
    // well. Outputs without a flag are never looked at, so RF_PowerOnEx needs just pRxLen and pRx.
    bool Complete() const {
        return rxLength && rx && (!wantsCardType || cardType) && (!wantsAts || (atsLength && ats)) &&
               (!wantsSak || sak);
    }
};

int PowerOnExport(const char* exportName, const char* operation, int nDev, int cardType,
                  const PowerOnOutputs& out) {
    return KD_FullFrame(
        exportName, KD_Format("nDev = [%d], CardType = [%d]", nDev, cardType), operation,
        [=](CKDCtrl& ctrl) {
            // Validation runs inside the frame callback because KD_ParameterError needs the
            // controller.
            if (!ValidDevice(nDev) || !out.Complete()) return KD_ParameterError(ctrl);
            *out.rxLength = 0;
            if (out.wantsAts) *out.atsLength = 0;
            KD_RfPowerOnResult result;
            int status = PowerOnChecked(ctrl, exportName, nDev, cardType, &result);
            // The serial reader's MIFARE power-on of this variant takes a third step.
            if (status == 0 && out.wantsAts && nDev == kRfSerialDevice && cardType == KD_RF_MIFARE)
                status = KD_RF_SerialCommand(ctrl, orvpw::cards::serial_frame::kSelectLevel, nullptr, 0, &result.ats);
            if (status != 0) return status;
            // The card data is copied before the ATS, so a failed ATS copy returns after rx has
            // already been written.
            status = KD_CopyAnswer(ctrl, result.rx, out.rx, kRfCardDataSize, out.rxLength);
            if (status != 0) return status;
            if (out.wantsCardType) *out.cardType = result.cardType;
            if (out.wantsAts) {
                KD_Log2("ATS data");
                status = KD_CopyAnswer(ctrl, result.ats, out.ats, kRfCardDataSize, out.atsLength);
                if (status != 0) return status;
            }
            if (out.wantsSak) *out.sak = result.sak;
            return ctrl.SetStatus(ERR_KD_OK);
        });
}

// ---- MIFARE and APDU operations ----

bool IsMifareAccess(int nDev, int cardType) { return cardType == KD_RF_MIFARE && nDev != 4; }

// What RF_Read and RF_Write carry: for MIFARE a key and (writing) the block's 16 bytes, for
// other card types an APDU.
struct CardAccess {
    const char* exportName;  // "RF_Read" or "RF_Write"
    bool write = false;
    int nDev = 0, cardType = 0, block = 0;
    // The caller's nInLen: for MIFARE it may be zero or less (not given), for an APDU it must be
    // at least 1.
    int inLength = 0;
    const unsigned char* input = nullptr;  // key (MIFARE read), block data (MIFARE write) or APDU
    int nKey = 0;
    const unsigned char* key = nullptr;    // the key of a MIFARE access
};

// RF_Read and RF_Write both end here. The mifare flag picks between a key plus a block read or
// write, and a single APDU. Either answer is copied to rx, capped at kRfResponseSize.
int CardAccessOperation(CKDCtrl& ctrl, const CardAccess& access, int* rxLength, unsigned char* rx) {
    const bool mifare = IsMifareAccess(access.nDev, access.cardType);
    if (!ValidDevice(access.nDev) || !ValidCardType(access.cardType) || access.input == nullptr ||
        rxLength == nullptr || rx == nullptr)
        return KD_ParameterError(ctrl);
    // RF_Read passes its one buffer as both input and key. So a given length must cover the key
    // size when reading and the 16-byte block when writing.
    if (mifare && (!FitsByte(access.block) || KeyType(access.nKey) == 0 || access.key == nullptr ||
                   !CoversFixedInput(access.inLength, access.write ? kRfBlockSize : kRfKeySize)))
        return KD_ParameterError(ctrl);
    if (!mifare && access.inLength < 1) return KD_ParameterError(ctrl);
    *rxLength = 0;
    // Every module call below uses KD_RF_nDevCheck's result, never the raw nDev.
    const int device = KD_RF_nDevCheck(ctrl, access.nDev);
    ChipBytes answer;
    int status;
    if (mifare) {
        // Authentication uses the block being accessed; a failed key stops before any read or
        // write reaches the card.
        status = KD_RF_SetKey(ctrl, KeyType(access.nKey), access.key, device, access.block);
        if (status == 0)
            status = access.write ? KD_RF_WriteBlock(ctrl, device, access.block, access.input)
                                  : KD_RF_ReadBlock(ctrl, device, access.block, &answer);
    } else {
        // Only APDUs are dumped; MIFARE inputs, which can be the key itself, stay out of the log.
        KD_LogDump(access.input, access.inLength, DUMP_AP_DLL);
        status = KD_RF_Apdu(ctrl, access.input, access.inLength, device, access.cardType, &answer);
    }
    // The answer size is logged whether or not the operation succeeded.
    KD_Log1("   %s - Response = [%d]", access.exportName, static_cast<int>(answer.size()));
    if (status == 0) status = KD_CopyAnswer(ctrl, answer, rx, kRfResponseSize, rxLength);
    return status;
}

// Authenticates on the source block with the given key, then runs the increment or decrement from
// source to target. The value pointer has no length and is passed on as given.
int ValueOperation(CKDCtrl& ctrl, bool increment, int nDev, int source, int target, const unsigned char* value,
                   int nKey, const unsigned char* key) {
    if (!ValidDevice(nDev) || !FitsByte(source) || !FitsByte(target) || value == nullptr || key == nullptr ||
        KeyType(nKey) == 0)
        return KD_ParameterError(ctrl);
    const int device = KD_RF_nDevCheck(ctrl, nDev);
    const int status = KD_RF_SetKey(ctrl, KeyType(nKey), key, device, source);
    if (status != 0) return status;
    return KD_RF_ValueBlock(ctrl, device, increment, source, target, value);
}

std::string ValueArguments(int nDev, int source, int target, int nKey) {
    // Only printable ASCII from 0x21 to 0x7E is shown as the character. So nKey 'A' logs as A,
    // while 0 or 0x141 logs as '?'.
    return KD_Format("nDev = [%d], nSourceBlock = [%d], nTargetBlock = [%d], nKey = [%c]", nDev, source, target,
                     nKey > 0x20 && nKey < 0x7F ? nKey : '?');
}

// ---- Newer printers that run the reader themselves ----

int NewerExchangeForData(CKDCtrl& ctrl, KD_Cmd id, int p1, int p2, int p3, const uint8_t* data, int length,
                         ChipBytes* answer) {
    // Sends one command with up to three parameters and optional data, then takes the printer's
    // answer. The answer is assigned even when TakeAnswer fails, so callers use it only after
    // checking the status.
    int status = ctrl.KD_Exchange({.id = id, .timeoutUs = kNewerUs, .flag = 1, .p1 = p1, .p2 = p2, .p3 = p3,
                                   .data = data, .length = length});
    if (status != 0) return status;
    orvpw::core::Answer received;
    status = orvpw::core::TakeAnswer(ctrl, &received);
    answer->assign(received.data, received.data + received.length);
    return status;
}

int NewerValue(CKDCtrl& ctrl, KD_Cmd id, int nAntenna, int source, int target, const unsigned char* value) {
    // The six data bytes are the source block, the target block and the first four value bytes, so
    // value must hold at least four. The block casts truncate, which is why NewerValueExport
    // checks FitsByte first.
    const uint8_t data[] = {static_cast<uint8_t>(source), static_cast<uint8_t>(target), value[0], value[1],
                            value[2], value[3]};
    return ctrl.KD_Exchange({.id = id, .timeoutUs = kNewerUs, .p1 = nAntenna, .data = data,
                             .length = sizeof data});
}

int NewerValueExport(const char* exportName, bool increment, int nAntenna, int source, int target,
                     const unsigned char* value) {
    return KD_FullFrame(
        exportName,
        KD_Format("nAntenna = [%d], nSourceBlock = [%d], nTargetBlock = [%d]", nAntenna, source, target), nullptr,
        [=](CKDCtrl& ctrl) {
            if (!FitsByte(nAntenna) || !FitsByte(source) || !FitsByte(target) || value == nullptr)
                return KD_ParameterError(ctrl);
            // Newer printers get the increment or decrement command directly, with nAntenna as its
            // parameter. Older ones go to KD_RF_ValueBlock, and unlike RF_Increment no key is set
            // here first.
            if (ctrl.m_NewKDCL)
                return NewerValue(ctrl, increment ? KD_Cmd::RfIncrement : KD_Cmd::RfDecrement, nAntenna, source,
                                  target, value);
            return KD_RF_ValueBlock(ctrl, KD_RF_nDevCheck(ctrl, nAntenna), increment, source, target, value);
        });
}

}  // namespace

extern "C" {

ORVPW_API int RF_CardInsert(void) {
    return KD_FullFrame("RF_CardInsert", "", nullptr, [](CKDCtrl& ctrl) {
        const int status = KD_RF_CardInsert(ctrl);
        // Only the timeout code is remapped; any other status passes through unchanged.
        return status == kCardInsertTimeout ? ctrl.SetStatus(ERR_KD_CARD_INPUT_TIMEOUT) : status;
    });
}

ORVPW_API int RF_CardCheck(int nDev, int CardType) {
    return KD_FullFrame("RF_CardCheck", KD_Format("nDev = [%d], CardType = [%d]", nDev, CardType), nullptr,
                        [=](CKDCtrl& ctrl) {
                            if (!ValidDevice(nDev) || !ValidCardType(CardType)) return KD_ParameterError(ctrl);
                            // KD_RF_CardCheck takes the card type before the device, the reverse
                            // of the export's order. This export passes true as the last argument
                            // where N_RF_CheckCard passes false.
                            return KD_RF_CardCheck(ctrl, CardType, nDev, true);
                        });
}

ORVPW_API int RF_PowerOn(int nDev, int* pCardType, int* pRxLen, unsigned char* pRx) {
    PowerOnOutputs out;
    out.rxLength = pRxLen;
    out.rx = pRx;
    out.wantsCardType = true;
    out.cardType = pCardType;
    // Always powers on as MIFARE and reports the type the result carries through pCardType.
    return PowerOnExport("RF_PowerOn", "KD_RF_PowerOn", nDev, KD_RF_MIFARE, out);
}

ORVPW_API int RF_PowerOnEx(int nDev, int CardType, int* pRxLen, unsigned char* pRx) {
    PowerOnOutputs out;
    out.rxLength = pRxLen;
    out.rx = pRx;
    return PowerOnExport("RF_PowerOnEx", "KD_RF_PowerOn", nDev, CardType, out);
}

ORVPW_API int RF_PowerOnEx2(int nDev, int CardType, int* pRxLen, unsigned char* pRx, int* pAtsLen,
                            unsigned char* pAts) {
    PowerOnOutputs out;
    out.rxLength = pRxLen;
    out.rx = pRx;
    // With the serial reader and MIFARE, the ATS copied out is the answer of the extra
    // select-level step.
    out.wantsAts = true;
    out.atsLength = pAtsLen;
    out.ats = pAts;
    return PowerOnExport("RF_PowerOnEx2", "KD_RF_PowerOn", nDev, CardType, out);
}

ORVPW_API int RF_PowerOnEx_Mifare(int nDev, int CardType, int* pRxLen, unsigned char* pRx, unsigned char* pSak) {
    PowerOnOutputs out;
    out.rxLength = pRxLen;
    out.rx = pRx;
    out.wantsSak = true;
    out.sak = pSak;
    return PowerOnExport("RF_PowerOnEx_Mifare", "KD_RF_PowerOn_Mifare", nDev, CardType, out);
}

ORVPW_API int RF_PowerOff(int nDev) {
    return KD_FullFrame("RF_PowerOff", KD_Format("nDev = [%d]", nDev), "KD_RF_PowerOff", [=](CKDCtrl& ctrl) {
        if (!ValidDevice(nDev)) return KD_ParameterError(ctrl);
        return KD_RF_PowerOff(ctrl, KD_RF_nDevCheck(ctrl, nDev));
    });
}

ORVPW_API int RF_PowerOffEx(int nDev, int CardType) {
    return KD_FullFrame("RF_PowerOffEx", KD_Format("nDev = [%d], CardType = [%d]", nDev, CardType),
                        "KD_RF_PowerOff", [=](CKDCtrl& ctrl) {
                            if (!ValidDevice(nDev) || !ValidCardType(CardType)) return KD_ParameterError(ctrl);
                            // The same power-off as RF_PowerOff, with CardType also range-checked.
                            return KD_RF_PowerOff(ctrl, KD_RF_nDevCheck(ctrl, nDev));
                        });
}

ORVPW_API int RF_Read(int nDev, int nCardType, int nBlock, int nInLen, const unsigned char* pKeyOrApdu, int nKey,
                      int* pRxLen, unsigned char* pRx) {
    // The operation name is chosen before the frame runs, using the same IsMifareAccess test the
    // operation itself makes.
    const char* operation = IsMifareAccess(nDev, nCardType) ? "KD_RF_ReadBlock" : "KD_RF_Apdu";
    return KD_FullFrame(
        "RF_Read",
        KD_Format("nDev = [%d], nCardType = [%d], nBlock = [%d], nInLen = [%d]", nDev, nCardType, nBlock, nInLen),
        operation, [=](CKDCtrl& ctrl) {
            // pKeyOrApdu fills both input and key: for a MIFARE read the key is the input,
            // otherwise the input is the APDU and the key goes unused.
            const CardAccess read{"RF_Read", false, nDev, nCardType, nBlock, nInLen, pKeyOrApdu, nKey, pKeyOrApdu};
            return CardAccessOperation(ctrl, read, pRxLen, pRx);
        });
}

ORVPW_API int RF_Write(int nDev, int nCardType, int nBlock, int nInLen, const unsigned char* pDataOrApdu,
                       int* pRxLen, unsigned char* pRx, int nKey, const unsigned char* pKey) {
    const char* operation = IsMifareAccess(nDev, nCardType) ? "KD_RF_WriteBlock" : "KD_RF_Apdu";
    return KD_FullFrame(
        "RF_Write",
        KD_Format("nDev = [%d], nCardType = [%d], nBlock = [%d], nInLen = [%d]", nDev, nCardType, nBlock, nInLen),
        operation, [=](CKDCtrl& ctrl) {
            // The key has its own argument here, so the input is the 16-byte block for MIFARE or
            // the APDU otherwise.
            const CardAccess write{"RF_Write", true, nDev, nCardType, nBlock, nInLen, pDataOrApdu, nKey, pKey};
            return CardAccessOperation(ctrl, write, pRxLen, pRx);
        });
}

ORVPW_API int RF_Increment(int nDev, int nSourceBlock, int nTargetBlock, const unsigned char* pValue, int nKey,
                           const unsigned char* pKey) {
    return KD_FullFrame("RF_Increment", ValueArguments(nDev, nSourceBlock, nTargetBlock, nKey), "KD_RF_IncBlock",
                        [=](CKDCtrl& ctrl) {
                            return ValueOperation(ctrl, true, nDev, nSourceBlock, nTargetBlock, pValue, nKey, pKey);
                        });
}

ORVPW_API int RF_Decrement(int nDev, int nSourceBlock, int nTargetBlock, const unsigned char* pValue, int nKey,
                           const unsigned char* pKey) {
    return KD_FullFrame("RF_Decrement", ValueArguments(nDev, nSourceBlock, nTargetBlock, nKey), "KD_RF_DecBlock",
                        [=](CKDCtrl& ctrl) {
                            return ValueOperation(ctrl, false, nDev, nSourceBlock, nTargetBlock, pValue, nKey, pKey);
                        });
}

ORVPW_API int RF_Authenticate(int nDev, int nBlock, int nKey, const unsigned char* pKey) {
    return KD_FullFrame("RF_Authenticate", KD_Format("nDev = [%d], nBlock = [%d]", nDev, nBlock), "KD_RF_SetKey",
                        [=](CKDCtrl& ctrl) {
                            if (!ValidDevice(nDev) || !FitsByte(nBlock) || pKey == nullptr || KeyType(nKey) == 0)
                                return KD_ParameterError(ctrl);
                            // The selector is folded to 'A' or 'B' before it reaches the module,
                            // so 'b' works like 'B'.
                            return KD_RF_SetKey(ctrl, KeyType(nKey), pKey, KD_RF_nDevCheck(ctrl, nDev), nBlock);
                        });
}

ORVPW_API int RF_Restore(int nDev, int nBlock) {
    return KD_FullFrame("RF_Restore", KD_Format("nDev = [%d], nBlock = [%d]", nDev, nBlock), nullptr,
                        [=](CKDCtrl& ctrl) {
                            if (!ValidDevice(nDev) || !FitsByte(nBlock)) return KD_ParameterError(ctrl);
                            return KD_RF_Restore(ctrl, KD_RF_nDevCheck(ctrl, nDev), nBlock);
                        });
}

ORVPW_API int RF_Transfer(int nDev, int nBlock) {
    return KD_FullFrame("RF_Transfer", KD_Format("nDev = [%d], nBlock = [%d]", nDev, nBlock), nullptr,
                        [=](CKDCtrl& ctrl) {
                            if (!ValidDevice(nDev) || !FitsByte(nBlock)) return KD_ParameterError(ctrl);
                            return KD_RF_Transfer(ctrl, KD_RF_nDevCheck(ctrl, nDev), nBlock);
                        });
}

ORVPW_API int RF_ReadSector(int nDev, int nSector, unsigned char* pData) {
    return KD_FullFrame("RF_ReadSector", KD_Format("nDev = [%d], nSector = [%d]", nDev, nSector), nullptr,
                        [=](CKDCtrl& ctrl) {
                            if (!ValidDevice(nDev) || !FitsByte(nSector) || pData == nullptr) return KD_ParameterError(ctrl);
                            ChipBytes data;
                            int status = KD_RF_ReadSector(ctrl, KD_RF_nDevCheck(ctrl, nDev), nSector, &data);
                            int length = 0;
                            // pData must hold kRfSectorSize bytes; the copied length is dropped
                            // because the export has no length output.
                            if (status == 0) status = KD_CopyAnswer(ctrl, data, pData, kRfSectorSize, &length);
                            return status;
                        });
}

// ---- N_RF_ ----

ORVPW_API int N_RF_GetVersion(char* pVersion) {
    return KD_FullFrame("N_RF_GetVersion", "", nullptr, [=](CKDCtrl& ctrl) {
        if (pVersion == nullptr) return KD_ParameterError(ctrl);
        // The text starts empty, so a failed query returns an empty string rather than the
        // buffer's old contents.
        pVersion[0] = '\0';
        std::string version;
        const int status = KD_RF_GetVersion(ctrl, true, &version);
        if (status == 0) KD_CopyText(pVersion, kRfVersionSize, version);
        return status;
    });
}

ORVPW_API int N_RF_CheckCard(int nAntenna, int* pStatus) {
    return KD_FullFrame("N_RF_CheckCard", KD_Format("nAntenna = [%d]", nAntenna), nullptr, [=](CKDCtrl& ctrl) {
        if (pStatus == nullptr || !FitsByte(nAntenna)) return KD_ParameterError(ctrl);
        *pStatus = 0;
        // On older printers a successful MIFARE check counts as a card present (*pStatus 1); any
        // failure leaves 0 and returns the status.
        if (!ctrl.m_NewKDCL) {
            const int status = KD_RF_CardCheck(ctrl, KD_RF_MIFARE, nAntenna, false);
            if (status == 0) *pStatus = 1;
            return status;
        }
        ChipBytes answer;
        const int status = NewerExchangeForData(ctrl, KD_Cmd::RfCheckCard, nAntenna, 0, 0, nullptr, 0, &answer);
        if (status != 0) return status;
        // An empty answer is a response-frame error; otherwise the first answer byte is passed to
        // the caller as the card status.
        if (answer.empty()) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
        *pStatus = answer[0];
        KD_Log2("RF Card Status = %d", *pStatus);
        return ctrl.SetStatus(ERR_KD_OK);
    });
}

ORVPW_API int N_RF_PowerOn(int nAntenna, int nCardType, int nOnTime, int* pRxLen, unsigned char* pRx) {
    return KD_FullFrame(
        "N_RF_PowerOn", KD_Format("nAntenna = [%d], nCardType = [%d], nOnTime = [%d]", nAntenna, nCardType, nOnTime),
        nullptr, [=](CKDCtrl& ctrl) {
            // nOnTime travels as the third command parameter and must fit a byte. The older route
            // does not use it.
            if (pRxLen == nullptr || pRx == nullptr || !FitsByte(nAntenna) || !FitsByte(nCardType) ||
                !FitsByte(nOnTime))
                return KD_ParameterError(ctrl);
            *pRxLen = 0;
            if (!ctrl.m_NewKDCL) {
                KD_RfPowerOnResult result;
                const int status = KD_RF_PowerOn(ctrl, nAntenna, nCardType, &result);
                if (status != 0) return status;
                return KD_CopyAnswer(ctrl, result.rx, pRx, kRfCardDataSize, pRxLen);
            }
            ChipBytes answer;
            // The parameters go card type, antenna, on-time, which swaps the export's first two.
            const int status = NewerExchangeForData(ctrl, KD_Cmd::RfPowerOn, nCardType, nAntenna, nOnTime, nullptr, 0,
                                                    &answer);
            if (status != 0) return status;
            KD_Log2("RF Data = %d bytes", static_cast<int>(answer.size()));
            return KD_CopyAnswer(ctrl, answer, pRx, kRfCardDataSize, pRxLen);
        });
}

ORVPW_API int N_RF_Data(int nAntenna, int nCardType, int nTxSize, const unsigned char* pTxData, int* pRxLen,
                        unsigned char* pRx) {
    return KD_FullFrame(
        "N_RF_Data", KD_Format("nAntenna = [%d], nCardType = [%d], nTxSize = [%d]", nAntenna, nCardType, nTxSize),
        nullptr, [=](CKDCtrl& ctrl) {
            if (pTxData == nullptr || nTxSize < 1 || pRxLen == nullptr || pRx == nullptr || !FitsByte(nAntenna) ||
                !FitsByte(nCardType))
                return KD_ParameterError(ctrl);
            *pRxLen = 0;
            ChipBytes answer;
            int status;
            // Older printers send the data as an APDU through the RF module; newer ones send card
            // type, then antenna, then the data.
            if (!ctrl.m_NewKDCL)
                status = KD_RF_Apdu(ctrl, pTxData, nTxSize, KD_RF_nDevCheck(ctrl, nAntenna), nCardType, &answer);
            else
                status = NewerExchangeForData(ctrl, KD_Cmd::RfData, nCardType, nAntenna, 0, pTxData, nTxSize, &answer);
            if (status == 0) status = KD_CopyAnswer(ctrl, answer, pRx, kRfResponseSize, pRxLen);
            return status;
        });
}

ORVPW_API int N_RF_SetKey(int nAntenna, int nKey, int nBlock, const unsigned char* pKeyA,
                          const unsigned char* pKeyB) {
    return KD_FullFrame(
        "N_RF_SetKey", KD_Format("nAntenna = [%d], nKey = [%d], nBlock = [%d]", nAntenna, nKey, nBlock), nullptr,
        [=](CKDCtrl& ctrl) {
            // Only exactly 'A' picks pKeyA. Any other nKey, lowercase 'a' included, picks pKeyB
            // and, on older printers, key type 'B'.
            const unsigned char* key = nKey == 'A' ? pKeyA : pKeyB;
            if (key == nullptr || !FitsByte(nKey) || !FitsByte(nBlock) || !FitsByte(nAntenna)) return KD_ParameterError(ctrl);
            if (!ctrl.m_NewKDCL)
                return KD_RF_SetKey(ctrl, nKey == 'A' ? 'A' : 'B', key, KD_RF_nDevCheck(ctrl, nAntenna), nBlock);
            // The secret scope stays open until the exchange that carries the key bytes has
            // returned.
            KD_LogSecretScope secret;
            // kRfKeySize bytes are read from the chosen key, so the caller's buffer must hold that
            // many.
            return ctrl.KD_Exchange({.id = KD_Cmd::RfSetKey, .timeoutUs = kNewerUs, .p1 = nKey, .p2 = nBlock,
                                     .data = key, .length = kRfKeySize});
        });
}

ORVPW_API int N_RF_ReadData(int nAntenna, int nBlock, int* pRxLen, unsigned char* pRx) {
    return KD_FullFrame("N_RF_ReadData", KD_Format("nAntenna = [%d], nBlock = [%d]", nAntenna, nBlock), nullptr,
                        [=](CKDCtrl& ctrl) {
                            if (pRxLen == nullptr || pRx == nullptr || !FitsByte(nAntenna) || !FitsByte(nBlock))
                                return KD_ParameterError(ctrl);
                            *pRxLen = 0;
                            ChipBytes answer;
                            int status;
                            if (!ctrl.m_NewKDCL)
                                status = KD_RF_ReadBlock(ctrl, KD_RF_nDevCheck(ctrl, nAntenna), nBlock, &answer);
                            else
                                status = NewerExchangeForData(ctrl, KD_Cmd::RfRead, nAntenna, nBlock, 0, nullptr, 0,
                                                              &answer);
                            if (status == 0) status = KD_CopyAnswer(ctrl, answer, pRx, kRfResponseSize, pRxLen);
                            return status;
                        });
}

ORVPW_API int N_RF_WriteData(int nAntenna, int nBlock, int nLength, const unsigned char* pData) {
    return KD_FullFrame(
        "N_RF_WriteData", KD_Format("nAntenna = [%d], nBlock = [%d], nLength = [%d]", nAntenna, nBlock, nLength),
        nullptr, [=](CKDCtrl& ctrl) {
            if (pData == nullptr || nLength < 1 || !FitsByte(nAntenna) || !FitsByte(nBlock)) return KD_ParameterError(ctrl);
            // Older printers write through the RF module one block at a time; newer ones take any
            // length of at least 1 as given.
            if (!ctrl.m_NewKDCL) {
                // The module writes whole 16-byte blocks.
                if (nLength != kRfBlockSize) return KD_ParameterError(ctrl);
                return KD_RF_WriteBlock(ctrl, KD_RF_nDevCheck(ctrl, nAntenna), nBlock, pData);
            }
            return ctrl.KD_Exchange({.id = KD_Cmd::RfWrite, .timeoutUs = kNewerUs, .p1 = nAntenna,
                                     .p2 = nBlock, .data = pData, .length = nLength});
        });
}

ORVPW_API int N_RF_IncBlock(int nAntenna, int nSourceBlock, int nTargetBlock, const unsigned char* pValue) {
    return NewerValueExport("N_RF_IncBlock", true, nAntenna, nSourceBlock, nTargetBlock, pValue);
}

ORVPW_API int N_RF_DecBlock(int nAntenna, int nSourceBlock, int nTargetBlock, const unsigned char* pValue) {
    return NewerValueExport("N_RF_DecBlock", false, nAntenna, nSourceBlock, nTargetBlock, pValue);
}

ORVPW_API int N_RF_PowerOff(int nAntenna) {
    return KD_FullFrame("N_RF_PowerOff", KD_Format("nAntenna = [%d]", nAntenna), nullptr, [=](CKDCtrl& ctrl) {
        if (!FitsByte(nAntenna)) return KD_ParameterError(ctrl);
        // Older printers power off through the module device that KD_RF_nDevCheck gives for
        // nAntenna; newer ones get the antenna alone.
        if (!ctrl.m_NewKDCL) return KD_RF_PowerOff(ctrl, KD_RF_nDevCheck(ctrl, nAntenna));
        return ctrl.KD_Exchange({.id = KD_Cmd::RfPowerOff, .timeoutUs = kNewerUs, .p1 = nAntenna});
    });
}

ORVPW_API int Get_ModuleInfo(int ModuleType, char* pInfo) {
    return KD_FullFrame("Get_ModuleInfo",
                        KD_Format("ModuleType = [%c]", ModuleType > 0x20 && ModuleType < 0x7F ? ModuleType : '?'),
                        "KD_RF_GetVersion", [=](CKDCtrl& ctrl) {
                            // ModuleType must be 'R' or 'T', but neither value is passed on: both
                            // read the same version through KD_RF_GetVersion with false.
                            if (pInfo == nullptr || (ModuleType != 'R' && ModuleType != 'T')) return KD_ParameterError(ctrl);
                            pInfo[0] = '\0';
                            std::string version;
                            const int status = KD_RF_GetVersion(ctrl, false, &version);
                            if (status == 0) KD_CopyText(pInfo, kRfVersionSize, version);
                            return status;
                        });
}

}  // extern "C"

// ORVPW_LUM_ALIAS is applied to ten exports. RF_PowerOnEx2, RF_PowerOnEx_Mifare, RF_PowerOffEx,
// RF_Authenticate, RF_Restore, RF_Transfer, RF_ReadSector and every N_RF_ export are not among
// them.
ORVPW_LUM_ALIAS(RF_CardInsert);
ORVPW_LUM_ALIAS(RF_CardCheck);
ORVPW_LUM_ALIAS(RF_PowerOn);
ORVPW_LUM_ALIAS(RF_PowerOnEx);
ORVPW_LUM_ALIAS(RF_PowerOff);
ORVPW_LUM_ALIAS(RF_Read);
ORVPW_LUM_ALIAS(RF_Write);
ORVPW_LUM_ALIAS(RF_Increment);
ORVPW_LUM_ALIAS(RF_Decrement);
ORVPW_LUM_ALIAS(Get_ModuleInfo);
