// The magnetic-stripe encoder: the controller's work area and the operations behind the
// stripe exports and the driver's job path. Every operation runs inside an export frame and
// returns a status (also stored as the last status). Track data is secret: it is never
// logged (lines carry lengths) and the exchanges that carry it run under a log secret scope.
#pragma once
#include <cstdint>

#include "cards/track_data.h"

class CKDCtrl;

// The work area every classic write and read reuses. The texts stay between operations: a
// write whose text argument is null encodes what the area's buffer still holds.
struct KD_StripeWorkArea {
    KD_StripeWorkArea() = default;
    ~KD_StripeWorkArea();
    KD_StripeWorkArea(const KD_StripeWorkArea&) = delete;
    KD_StripeWorkArea& operator=(const KD_StripeWorkArea&) = delete;

    int enabled[KD_STRIPE_AREAS] = {};
    int decodedLength[KD_STRIPE_AREAS] = {};
    char m_szTrack[KD_STRIPE_AREAS][KD_TRACK_BUFFER_SIZE] = {};
};
KD_StripeWorkArea& KD_Stripe();

// Coercivity (one byte, passed through): command 98.
int KD_SetCoercivity(CKDCtrl& ctrl, int coercivity);

// Track selection codes: 1, 2, 3 one track, 4 tracks 1-3, 5 JIS-II, 6 all four, else none.
// Clears every flag and decoded length first.
void KD_MS_SelectTracks(int code);

// The texts of one classic write. A null text keeps the area's buffer; an empty one leaves
// the area out; jis (jisLength bytes) is given by MS_WriteAll only.
struct KD_StripeTexts {
    const char* track[3] = {nullptr, nullptr, nullptr};
    const uint8_t* jis = nullptr;
    int jisLength = 0;
};
// Classic write: selects the areas, checks every text, loads each area (command 99) and starts
// the write (command 100). 60 when no area is left; the area's invalid-length or invalid-data
// status stops before command 100.
int KD_MS_Encoding(CKDCtrl& ctrl, int code, const KD_StripeTexts& texts);

// The decoded areas of a classic read, copied where the caller gave a buffer.
struct KD_StripeOutputs {
    char* track[3] = {nullptr, nullptr, nullptr};  // KD_TRACK_BUFFER_SIZE bytes each
    uint8_t* jis = nullptr;                         // KD_TRACK_BUFFER_SIZE bytes
    int* jisLength = nullptr;
};
// Classic read of the selected areas (one read-all when tracks 1-3 are all selected).
int KD_MS_Decoding(CKDCtrl& ctrl, int code, const KD_StripeOutputs& outputs);

// Job path: checks and loads one area (index 0..3) without starting the write. Length < 1 or
// no text: 0, nothing sent.
int KD_SetEncodingData(CKDCtrl& ctrl, int index, const char* text, int length);
// KD_SetEncodingData for tracks 1, 2, 3 (null texts skipped) while the status is a success.
int KD_MS_SendEncodeData(CKDCtrl& ctrl, const char* track1, const char* track2, const char* track3);
// Starts writing the loaded areas of `mask` (option > 0: the older set's command 101).
// mask <= 0: 24.
int KD_MS_EncodeStart(CKDCtrl& ctrl, int option, int mask);
// Coercivity, then the write of data already loaded (firmware 1.34 and later).
int KD_MS_EncodeOption(CKDCtrl& ctrl, int mask, int option, int coercivity);

// Newer path. Texts and JIS data of at most KD_TRACK_BUFFER_SIZE - 1 bytes (else 21).
struct KD_StripeData {
    const uint8_t* data[KD_STRIPE_AREAS] = {};
    int length[KD_STRIPE_AREAS] = {};
};
int KDN_MS_Write(CKDCtrl& ctrl, int mask, const KD_StripeData& areas);
// Command 99 with `selector` (the mask bit in both forms) and the data enciphered under the
// encryption mode `mode` of KD_CheckEncryption; no data: nothing to encipher.
int KDN_MS_SendTrack(CKDCtrl& ctrl, int mode, int selector, const uint8_t* data, int length);
// Starts the write of `mask` (command 100; mask <= 0: 24) and logs the printer's result.
int KDN_MS_EncodeStart(CKDCtrl& ctrl, int mask);
// Reads the areas of `mask` (bits 01h/10h track 1, 02h/20h track 2, 04h/40h track 3, 08h
// JIS-II) into the outputs, each of `size` bytes (null outputs are skipped).
int KDN_MS_Read(CKDCtrl& ctrl, int mask, char* const track[3], uint8_t* jis, int* jisLength, int size);
// Jitter measurement read (nWrite 0) or write (nWrite 1) of one track into data (at most
// `size` bytes); no data, or four leading zero bytes: 69.
int KDN_MS_JitterRead(CKDCtrl& ctrl, int nWrite, int nTrack, uint8_t* data, int size, int* length);
