/*
 * Magnetic-stripe encoding and reading through the printer, over three paths. The classic
 * KD_MS_Encoding and KD_MS_Decoding pick areas by a code and pass text through the single work
 * area from KD_Stripe. The job path loads areas one at a time with KD_SetEncodingData, then starts
 * the write with KD_MS_EncodeStart or KD_MS_EncodeOption. The KDN_ functions take a mask and the
 * caller's buffers directly. Every load goes through LoadArea, enciphered under the mode
 * KD_CheckEncryption reports just before, and every track read comes back through ReadTrackAnswer
 * in clear. m_NewKDCL chooses mask bits or area numbers as selectors and adds byte-range checks.
 */
#include "cards/magnetic_stripe.h"

#include <algorithm>
#include <cstring>

#include "api/crypto/block_cipher.h"
#include "api/crypto/crypt_data.h"
#include "api/crypto/secret_bytes.h"
#include "api/secret_exchange.h"
#include "core/controller.h"
#include "core/export_frame.h"
#include "core/printer_services.h"
#include "diag/log.h"

using orvpw::core::kSeconds;
using orvpw::api::crypto::SecretBytes;

namespace {

constexpr int kLoadUs = 2 * kSeconds;
constexpr int kLongUs = 24 * kSeconds;
constexpr int kCoercivityUs = 5 * kSeconds;
// Selector of the read-all command when MS_Decoding reads tracks 1 to 3 together.
constexpr int kAllTracksSelector = 7;
// Lowest m_bFwVersion for which KD_SetEncodingData accepts the JIS area; kEncodeOptionFirstFw
// gates KD_MS_EncodeOption in the same way.
constexpr int kJisFirstFw = 120;
constexpr int kEncodeOptionFirstFw = 134;
// Leaves room for the terminating NUL that KD_MS_Encoding writes after copied text.
constexpr int kTextMax = KD_TRACK_BUFFER_SIZE - 1;

// One area's data for a write: where its bytes are and how many.
struct AreaInput {
    const uint8_t* data = nullptr;
    int length = 0;
};

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// Track data as it goes to the printer under the encryption mode: triple-DES nibble text, AES
// bytes, or as it is. `sent` is sized for the largest of them.
int EncipherArea(CKDCtrl& ctrl, int mode, const uint8_t* data, int length, SecretBytes& sent, int* sentLength) {
    // The capacity handed on is sent's whole size, as set by EncipheredSize.
    return KD_EncipherForMode(ctrl, mode, data, length, sent.data(), static_cast<int>(sent.size()), sentLength);
}

// The largest of the triple-DES output, the AES output and the plain length, so one buffer serves
// whichever mode KD_CheckEncryption reports.
size_t EncipheredSize(int length) {
    return static_cast<size_t>(std::max({KD_CryptOutputSize(KD_CRYPT_TDES_ENCRYPT, length),
                                         KD_CryptOutputSize(KD_CRYPT_AES_ENCRYPT, length), length}));
}

// Command 99 with track data enciphered under `mode` (with no data, nothing to encipher).
int LoadArea(CKDCtrl& ctrl, int mode, int selector, bool questionMark, const uint8_t* data, int length,
             int timeoutUs) {
    // Enciphering happens only for a nonzero length, and a failure returns before anything is
    // sent. With length 0 the command still goes out with no data and sentLength 0, which
    // KDN_MS_Write relies on for a zero mask.
    SecretBytes sent(EncipheredSize(length));
    int sentLength = 0;
    if (length > 0) {
        const int status = EncipherArea(ctrl, mode, data, length, sent, &sentLength);
        if (status != 0) return status;
    }
    return KD_ExchangeSecret(ctrl,
                             KD_SecretCommand{.id = KD_Cmd::StripeLoadArea, .p1 = selector, .data = sent.data(),
                                              .dataLength = sentLength, .questionMark = questionMark},
                             timeoutUs, 0);
}

// A read command whose answer carries track data: the answer in clear into `clear` (its
// length into *clearLength), deciphered under `mode`. A failure to decipher is a failure.
int ReadTrackAnswer(CKDCtrl& ctrl, int mode, KD_Cmd id, int selector, bool questionMark, SecretBytes& clear,
                    int* clearLength, const char* failureLine) {
    *clearLength = 0;
    // A failed exchange is logged with the caller's format line; otherwise the answer is taken in
    // clear under mode into clear, whose size bounds it. clearLength is zeroed first, so any
    // failure leaves it 0.
    int status = KD_ExchangeSecret(ctrl, KD_SecretCommand{.id = id, .p1 = selector, .questionMark = questionMark},
                                   kLongUs, 1);
    if (status != 0) {
        KD_Log1(failureLine, status);
        return status;
    }
    status = KD_TakeClearAnswer(ctrl, mode, clear.data(), static_cast<int>(clear.size()), clearLength);
    if (status != 0) KD_Log1("Track data not taken in clear, status %d", status);
    return status;
}

// Room for any answer in clear.
constexpr size_t kClearAnswerSize = CKDDevice::kResponseBufferSize;

// Decodes area `index` of a clear answer into the work area's buffer.
void DecodeIntoWorkArea(const SecretBytes& clear, int clearLength, int index) {
    // KD_DecodeTrackData gets the area's number, index + 1, and writes the text and its decoded
    // length into the shared work area.
    KD_StripeWorkArea& work = KD_Stripe();
    KD_DecodeTrackData(clear.data(), clearLength, index + 1, work.m_szTrack[index], KD_TRACK_BUFFER_SIZE,
                       &work.decodedLength[index]);
}

// A zero status passes. Otherwise the log tells a length refusal from a data refusal, naming the
// offending position and byte only for the JIS area, and the status is recorded with SetStatus and
// returned.
int CheckText(CKDCtrl& ctrl, int index, const AreaInput& input) {
    const KD_AreaRule& rule = KD_Area(index);
    int bad = 0;
    const int status = KD_CheckAreaText(index, input.data, input.length, &bad);
    if (status == 0) return ERR_KD_OK;
    if (status == rule.invalidLength) {
        KD_Log1("CKDCtrl::MS_Encoding - ERR_KD_INVALID_LENGTH, TRACK%d", rule.number);
    } else if (index == KD_AREA_JIS) {
        KD_Log1("CKDCtrl::MS_Encoding - ERR_KD_INVALID_DATA, TRACK%d, index = %d (%02Xh)", rule.number, bad,
                input.data[bad]);
    } else {
        KD_Log1("CKDCtrl::MS_Encoding - ERR_KD_INVALID_DATA, TRACK%d", rule.number);
    }
    return ctrl.SetStatus(status);
}

// The loading and writing of the selected areas (classic path).
int MS_Encoding(CKDCtrl& ctrl, const AreaInput inputs[KD_STRIPE_AREAS]) {
    // Enabled areas are checked and loaded one by one in index order. The first failure returns at
    // once and leaves earlier areas loaded; the write starts with the collected mask only after
    // every load succeeded.
    int mode = 0;
    int status = KD_CheckEncryption(ctrl, &mode);
    if (status != 0) return status;
    KD_StripeWorkArea& work = KD_Stripe();
    int mask = 0;
    for (int index = 0; index < KD_STRIPE_AREAS; ++index) {
        if (!work.enabled[index]) continue;
        const KD_AreaRule& rule = KD_Area(index);
        const AreaInput& input = inputs[index];
        mask |= rule.maskBit;
        KD_Log2("m_szTrack%d = [%s], len = [%d], nTrack = [%d], nTrackLen = [%d]", rule.number,
                KD_LogSecret(input.data, static_cast<size_t>(input.length)).c_str(), input.length, mask,
                input.length);
        status = CheckText(ctrl, index, input);
        if (status != 0) return status;
        // AES and other modes always name the area by its mask bit; without encryption or with
        // triple-DES, the older form names it by its number. Only triple-DES loads set
        // questionMark.
        int selector = rule.maskBit;
        if (mode == KD_ENCRYPTION_NONE || mode == KD_ENCRYPTION_TDES)
            selector = ctrl.m_NewKDCL ? rule.maskBit : rule.number;
        status = LoadArea(ctrl, mode, selector, mode == KD_ENCRYPTION_TDES, input.data, input.length, kLoadUs);
        if (status != 0) {
            KD_Log1("CKDCtrl::MS_Encoding - Fail KD_PortWriteRead, LastStatus = [%d], TRACK%d", status, rule.number);
            return status;
        }
    }
    if (mask == 0) return ctrl.SetStatus(ERR_KD_OK);
    return ctrl.KD_Exchange({.id = KD_Cmd::StripeWriteStart, .timeoutUs = kLongUs, .p1 = mask});
}

// Reading the selected areas (classic path) into the work area.
int MS_Decoding(CKDCtrl& ctrl) {
    // When tracks 1 to 3 are all enabled, one read-all answers for them and only the JIS area may
    // follow as its own read. Otherwise every enabled area is read separately into the same clear
    // buffer, so code 6 costs two reads and code 3 costs one.
    static constexpr const char* kFailure = "CKDCtrl::MS_Decoding - Fail KD_PortWriteRead, LastStatus = [%d]";
    int mode = 0;
    int status = KD_CheckEncryption(ctrl, &mode);
    if (status != 0) return status;
    KD_StripeWorkArea& work = KD_Stripe();
    const bool tdes = mode == KD_ENCRYPTION_TDES;
    SecretBytes clear(kClearAnswerSize);
    int clearLength = 0;
    int firstSingle = 0;
    if (work.enabled[0] && work.enabled[1] && work.enabled[2]) {
        status = ReadTrackAnswer(ctrl, mode, KD_Cmd::StripeReadAll, kAllTracksSelector, tdes, clear, &clearLength, kFailure);
        if (status != 0) return status;
        for (int index = 0; index < 3; ++index) DecodeIntoWorkArea(clear, clearLength, index);
        firstSingle = KD_AREA_JIS;
    }
    for (int index = firstSingle; index < KD_STRIPE_AREAS; ++index) {
        if (!work.enabled[index]) continue;
        const KD_AreaRule& rule = KD_Area(index);
        status = ReadTrackAnswer(ctrl, mode, KD_Cmd::StripeReadArea, ctrl.m_NewKDCL ? rule.maskBit : rule.number, tdes, clear,
                                 &clearLength, kFailure);
        if (status != 0) return status;
        DecodeIntoWorkArea(clear, clearLength, index);
    }
    return ctrl.SetStatus(ERR_KD_OK);
}

}  // namespace

// ---- Work area -------------------------------------------------------------------------------

KD_StripeWorkArea::~KD_StripeWorkArea() { orvpw::api::crypto::Wipe(m_szTrack, sizeof m_szTrack); }

// One work area per process, shared by every caller and built on first use; its destructor wipes
// the text buffers.
KD_StripeWorkArea& KD_Stripe() {
    static KD_StripeWorkArea work;
    return work;
}

// Flags and decoded lengths are cleared first, but the text buffers keep their old content. Codes
// 1 to 3 pick one track, 4 tracks 1 to 3, 5 the JIS area and 6 all areas. Any other code leaves
// nothing enabled, which the callers report as ERR_KD_MS_TRACK_NUMBER.
void KD_MS_SelectTracks(int code) {
    KD_StripeWorkArea& work = KD_Stripe();
    for (int index = 0; index < KD_STRIPE_AREAS; ++index) {
        work.enabled[index] = 0;
        work.decodedLength[index] = 0;
    }
    switch (code) {
    case 1:
    case 2:
    case 3:
        work.enabled[code - 1] = 1;
        break;
    case 4:
        work.enabled[0] = work.enabled[1] = work.enabled[2] = 1;
        break;
    case 5:
        work.enabled[KD_AREA_JIS] = 1;
        break;
    case 6:
        for (int& flag : work.enabled) flag = 1;
        break;
    default:
        break;
    }
}

// ---- Coercivity and the classic path ----------------------------------------------------------

int KD_SetCoercivity(CKDCtrl& ctrl, int coercivity) {
    // The byte-range check applies to the newer form only.
    if (ctrl.m_NewKDCL && !orvpw::core::FitsByte(coercivity)) return KD_ParameterError(ctrl);
    return ctrl.KD_Exchange({.id = KD_Cmd::StripeCoercivity, .timeoutUs = kCoercivityUs, .p1 = coercivity});
}

// A negative JIS length, or a positive one without data, is a parameter error before any area is
// selected.
int KD_MS_Encoding(CKDCtrl& ctrl, int code, const KD_StripeTexts& texts) {
    if (texts.jisLength < 0 || (texts.jisLength > 0 && texts.jis == nullptr))
        return KD_ParameterError(ctrl);
    KD_MS_SelectTracks(code);
    KD_StripeWorkArea& work = KD_Stripe();
    AreaInput inputs[KD_STRIPE_AREAS];
    for (int index = 0; index < KD_STRIPE_AREAS; ++index) {
        if (!work.enabled[index]) continue;
        const bool jis = index == KD_AREA_JIS;
        // Track texts are measured with strlen, and a null text yields -1; the JIS area uses the
        // given length.
        const char* text = jis ? nullptr : texts.track[index];
        const int length = jis ? texts.jisLength : (text ? static_cast<int>(std::strlen(text)) : -1);
        if (jis && length == 0) {
            work.enabled[index] = 0;  // JIS-II data comes with MS_WriteAll only
            continue;
        }
        if (length < 0) {  // no text: what the buffer still holds
            // The buffer's earlier text is reused up to kTextMax bytes, so a null track writes
            // again what the last encode or decode left there.
            inputs[index] = {Bytes(work.m_szTrack[index]), static_cast<int>(strnlen(work.m_szTrack[index], kTextMax))};
            continue;
        }
        // An empty string drops the area: with code 4 and an empty track 2, only tracks 1 and 3
        // are written.
        if (length == 0) {
            work.enabled[index] = 0;
            continue;
        }
        const uint8_t* data = jis ? texts.jis : Bytes(text);
        if (length > kTextMax) {
            inputs[index] = {data, length};  // refused by its length before any use
            continue;
        }
        // Text that fits is copied into the work buffer and NUL-terminated, and the input points
        // at that copy.
        std::memcpy(work.m_szTrack[index], data, static_cast<size_t>(length));
        work.m_szTrack[index][length] = '\0';
        inputs[index] = {Bytes(work.m_szTrack[index]), length};
    }
    // Refused when every area ended up disabled, for example code 5 with a JIS length of 0.
    if (std::none_of(std::begin(work.enabled), std::end(work.enabled), [](int flag) { return flag != 0; }))
        return ctrl.SetStatus(ERR_KD_MS_TRACK_NUMBER);
    return MS_Encoding(ctrl, inputs);
}

// After a successful read, each enabled track is copied with one byte beyond its decoded length,
// so the caller's buffer needs decodedLength + 1 bytes. The JIS area is copied without that byte,
// and its length is given separately. Null outputs are skipped, and the decoded text stays in the
// shared work area.
int KD_MS_Decoding(CKDCtrl& ctrl, int code, const KD_StripeOutputs& outputs) {
    KD_MS_SelectTracks(code);
    KD_StripeWorkArea& work = KD_Stripe();
    if (std::none_of(std::begin(work.enabled), std::end(work.enabled), [](int flag) { return flag != 0; }))
        return ctrl.SetStatus(ERR_KD_MS_TRACK_NUMBER);
    const int status = MS_Decoding(ctrl);
    if (status != 0) return status;
    for (int index = 0; index < 3; ++index) {
        if (work.enabled[index] && outputs.track[index])
            std::memcpy(outputs.track[index], work.m_szTrack[index], static_cast<size_t>(work.decodedLength[index]) + 1);
    }
    if (work.enabled[KD_AREA_JIS]) {
        const int length = work.decodedLength[KD_AREA_JIS];
        if (outputs.jis) std::memcpy(outputs.jis, work.m_szTrack[KD_AREA_JIS], static_cast<size_t>(length));
        if (outputs.jisLength) *outputs.jisLength = length;
    }
    return ctrl.SetStatus(ERR_KD_OK);
}

// ---- Job path: load, then start ---------------------------------------------------------------

int KD_SetEncodingData(CKDCtrl& ctrl, int index, const char* text, int length) {
    // A null text or a length below 1 loads nothing and reports success.
    if (length < 1 || text == nullptr) return ctrl.SetStatus(ERR_KD_OK);
    if (index < 0 || index >= KD_STRIPE_AREAS) return KD_ParameterError(ctrl);
    // The JIS area needs an m_bFwVersion of at least kJisFirstFw.
    if (index == KD_AREA_JIS && ctrl.m_bFwVersion < kJisFirstFw) return orvpw::core::FirmwareRefusal(ctrl);
    const KD_AreaRule& rule = KD_Area(index);
    int bad = 0;
    int status = KD_CheckAreaText(index, Bytes(text), length, &bad);
    if (status != 0) {
        // Only a data refusal for an area after the first logs the offending byte.
        if (status == rule.invalidData && index > 0)
            KD_Log1("KD_SetEncodingData - ERR_KD_INVALID_DATA_TRACK%d, DATA[%d] = %Xh", rule.number, bad,
                    static_cast<uint8_t>(text[bad]));
        return ctrl.SetStatus(status);
    }
    int mode = 0;
    status = KD_CheckEncryption(ctrl, &mode);
    if (status != 0) return status;
    // The newer form names the area by its mask bit whether or not the data is enciphered,
    // as every other load of an area does.
    if (!ctrl.m_NewKDCL && mode != KD_ENCRYPTION_TDES) mode = KD_ENCRYPTION_NONE;
    const int selector = ctrl.m_NewKDCL ? rule.maskBit : rule.number;
    return LoadArea(ctrl, mode, selector, mode == KD_ENCRYPTION_TDES, Bytes(text), length, kLoadUs);
}

// Tracks 1 to 3 go in order. Null texts are skipped, empty ones load nothing, and the first status
// that is not success-like stops the rest.
int KD_MS_SendEncodeData(CKDCtrl& ctrl, const char* track1, const char* track2, const char* track3) {
    const char* texts[3] = {track1, track2, track3};
    int status = ctrl.SetStatus(ERR_KD_OK);
    for (int index = 0; index < 3 && KD_IsSuccessLike(status); ++index) {
        if (texts[index] == nullptr) continue;
        status = KD_SetEncodingData(ctrl, index, texts[index], static_cast<int>(std::strlen(texts[index])));
    }
    return status;
}

// A mask of 0 or below is an encoder error. Only the older form with a positive option and no JIS
// bit in the mask uses the write command with an option. Every other case starts a plain write,
// and the newer form first requires the mask to fit a byte.
int KD_MS_EncodeStart(CKDCtrl& ctrl, int option, int mask) {
    if (mask <= 0) return ctrl.SetStatus(ERR_KD_MS_ENCODER);
    if (!ctrl.m_NewKDCL && option > 0 && (mask & KD_Area(KD_AREA_JIS).maskBit) == 0)
        return ctrl.KD_Exchange({.id = KD_Cmd::StripeWriteOption, .timeoutUs = kLongUs, .p1 = mask,
                                 .p2 = option});
    if (ctrl.m_NewKDCL && !orvpw::core::FitsByte(mask)) return KD_ParameterError(ctrl);
    return ctrl.KD_Exchange({.id = KD_Cmd::StripeWriteStart, .timeoutUs = kLongUs, .p1 = mask});
}

// Coercivity is set first, and option 0 starts one plain write. Then bits 1, 2 and 4 each start a
// write with option 1, 2 or 3 in that order, stopping at the first status that is not
// success-like. Option 5 writes with option 1, then 3; bits above 4 are ignored.
int KD_MS_EncodeOption(CKDCtrl& ctrl, int mask, int option, int coercivity) {
    if (ctrl.m_bFwVersion < kEncodeOptionFirstFw) return orvpw::core::FirmwareRefusal(ctrl);
    int status = KD_SetCoercivity(ctrl, coercivity);
    if (KD_IsSuccessLike(status) && option == 0)
        status = mask <= 0 ? ctrl.SetStatus(ERR_KD_MS_ENCODER) : KD_MS_EncodeStart(ctrl, 0, mask);
    static constexpr int kOptionBits[3] = {1, 2, 4};
    for (int step = 0; step < 3 && KD_IsSuccessLike(status); ++step)
        if (option & kOptionBits[step]) status = KD_MS_EncodeStart(ctrl, step + 1, mask);
    return status;
}

// ---- Newer path ------------------------------------------------------------------------------------

int KDN_MS_EncodeStart(CKDCtrl& ctrl, int mask) {
    if (mask <= 0) return ctrl.SetStatus(ERR_KD_MS_ENCODER);
    // Only the newer form answers with result bytes; the older one with an ACK alone.
    const int status = ctrl.KD_Exchange({.id = KD_Cmd::StripeWriteStart, .timeoutUs = kLongUs,
                                         .flag = ctrl.m_NewKDCL ? 1 : 0, .p1 = mask});
    if (status != 0) return status;
    // After the exchange succeeds, the answer is only logged when it has four bytes or more
    // (track, status, big-endian two-byte error rate), and success is reported whatever TakeAnswer
    // returned.
    orvpw::core::Answer answer;
    const int taken = orvpw::core::TakeAnswer(ctrl, &answer);
    if (taken == 0 && answer.length >= 4) {
        KD_Log2("Track - %02Xh", answer[0]);
        KD_Log2("Status - %02Xh", answer[1]);
        KD_Log2("Error Rate - %04Xh", static_cast<int>(orvpw::core::BigEndian(answer.data + 2, 2)));
    }
    return ctrl.SetStatus(ERR_KD_OK);
}

// Loads on this path never set questionMark and wait the long time-out.
int KDN_MS_SendTrack(CKDCtrl& ctrl, int mode, int selector, const uint8_t* data, int length) {
    return LoadArea(ctrl, mode, selector, false, data, length, kLongUs);
}

// All four areas are validated before anything is sent, whether or not the mask selects them. Then
// areas with their mask bit set load in index order until a status is not success-like, and the
// write starts with the same mask. A mask of 0 sends one empty load with selector 0, after which
// KDN_MS_EncodeStart answers ERR_KD_MS_ENCODER.
int KDN_MS_Write(CKDCtrl& ctrl, int mask, const KD_StripeData& areas) {
    static constexpr const char* kLines[KD_STRIPE_AREAS] = {"# 1=%s", "# 2=%s", "# 3=%s", "JIS=%s"};
    for (int index = 0; index < KD_STRIPE_AREAS; ++index) {
        const int length = areas.length[index];
        KD_Log2(kLines[index], KD_LogSecret(areas.data[index], static_cast<size_t>(std::max(length, 0))).c_str());
        if (length < 0 || length > kTextMax || (length > 0 && areas.data[index] == nullptr))
            return KD_ParameterError(ctrl);
    }
    if (ctrl.m_NewKDCL && !orvpw::core::FitsByte(mask)) return KD_ParameterError(ctrl);
    int mode = 0;
    int status = KD_CheckEncryption(ctrl, &mode);
    if (status != 0) return status;
    if (mask == 0) status = KDN_MS_SendTrack(ctrl, mode, 0, nullptr, 0);
    for (int index = 0; index < KD_STRIPE_AREAS && KD_IsSuccessLike(status); ++index) {
        const int bit = KD_Area(index).maskBit;
        if (mask & bit) status = KDN_MS_SendTrack(ctrl, mode, bit, areas.data[index], areas.length[index]);
    }
    if (!KD_IsSuccessLike(status)) return status;
    return KDN_MS_EncodeStart(ctrl, mask);
}

// Outputs are emptied first, so a failure leaves them empty. One read-all command carries the mask
// as its selector, and size bounds each track buffer and the JIS data.
int KDN_MS_Read(CKDCtrl& ctrl, int mask, char* const track[3], uint8_t* jis, int* jisLength, int size) {
    for (int index = 0; index < 3; ++index)
        if (track[index]) track[index][0] = '\0';
    if (jis) jis[0] = 0;
    if (jisLength) *jisLength = 0;
    if (ctrl.m_NewKDCL && !orvpw::core::FitsByte(mask)) return KD_ParameterError(ctrl);
    int mode = 0;
    int status = KD_CheckEncryption(ctrl, &mode);
    if (status != 0) return status;
    if (mode == KD_ENCRYPTION_TDES) KD_Log2("MS CheckEncryption");
    if (mode == KD_ENCRYPTION_AES) KD_Log2("MS CheckEncryption AES");
    SecretBytes clear(kClearAnswerSize);
    int clearLength = 0;
    status = ReadTrackAnswer(ctrl, mode, KD_Cmd::StripeReadAll, mask, false, clear, &clearLength,
                             "KDN_MS_Read - Fail KD_PortWriteRead, LastStatus = [%d]");
    if (status != 0) return status;
    int decoded = 0;
    for (int index = 0; index < 3; ++index) {
        const int bit = KD_Area(index).maskBit;
        // A track is decoded when the mask has its bit or that bit shifted left by 4: for mask bit
        // 01h, either 01h or 10h.
        if ((mask & (bit | bit << 4)) && track[index])
            KD_DecodeTrackData(clear.data(), clearLength, index + 1, track[index], size, &decoded);
    }
    if (mask & KD_Area(KD_AREA_JIS).maskBit) {
        // JIS data is decoded into a temporary and copied without a terminator, and its length is
        // reported separately.
        SecretBytes text(static_cast<size_t>(size));
        KD_DecodeTrackData(clear.data(), clearLength, KD_AREA_JIS + 1, reinterpret_cast<char*>(text.data()), size,
                           &decoded);
        if (jis) std::memcpy(jis, text.data(), static_cast<size_t>(decoded));
        if (jisLength) *jisLength = decoded;
    }
    return ctrl.SetStatus(ERR_KD_OK);
}

// data and length are written before any check, so both must be valid. nWrite 0 chooses the
// read-jitter command, and any other value the write one.
int KDN_MS_JitterRead(CKDCtrl& ctrl, int nWrite, int nTrack, uint8_t* data, int size, int* length) {
    data[0] = 0;
    *length = 0;
    int trackByte = nTrack;
    // The newer form accepts nTrack 0 to KD_STRIPE_AREAS and sends 0 for 0, or the mask bit of
    // area nTrack - 1; the older form sends nTrack as it is.
    if (ctrl.m_NewKDCL) {
        if (nTrack < 0 || nTrack > KD_STRIPE_AREAS) return KD_ParameterError(ctrl);
        trackByte = nTrack == 0 ? 0 : KD_Area(nTrack - 1).maskBit;
    }
    int status = ctrl.KD_Exchange({.id = nWrite == 0 ? KD_Cmd::StripeReadJitter : KD_Cmd::StripeWriteJitter,
                                   .timeoutUs = kLongUs, .flag = 1, .p1 = trackByte});
    if (status != 0) return status;
    orvpw::core::Answer answer;
    status = orvpw::core::TakeAnswer(ctrl, &answer);
    if (status != 0) return status;
    // An empty answer, or one whose first bytes (up to four) are all zero, counts as no track
    // data.
    const int lead = std::min(answer.length, 4);
    if (answer.length == 0 || std::all_of(answer.data, answer.data + lead, [](uint8_t b) { return b == 0; }))
        return ctrl.SetStatus(ERR_KD_MS_TRACK_DATA);
    *length = std::min(answer.length, size);
    // The copy is cut to size: a 10-byte answer with size 6 copies 6 bytes and reports 6.
    std::memcpy(data, answer.data, static_cast<size_t>(*length));
    return ctrl.SetStatus(ERR_KD_OK);
}
