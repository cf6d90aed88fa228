// Magnetic-stripe exports: classic write and read (MS_*), the job path's load-then-start
// (MS_SendEncodeData, MS_EncodeOption), the newer path (N_MS_*), raw bytes as hex text and
// the jitter read. Track texts never reach the log; entry lines carry the numeric arguments.
#include <cstring>
#include <string>

#include "api/crypto/crypt_data.h"
#include "api/crypto/secret_bytes.h"
#include "cards/magnetic_stripe.h"
#include "core/export_frame.h"
#include "core/format.h"
#include "core/lum_alias.h"
#include "core/printer_services.h"
#include "diag/log.h"

using orvpw::api::crypto::SecretBytes;

namespace {

// Used by MS_Write and reported by MS_GetCoercivity for any track.
constexpr int kDefaultCoercivity = 2;
constexpr int kBinaryHexMax = ORVPW_BINARY_TRACK_HEX_SIZE - 2;  // digits of whole bytes that fit

// Coercivity, then the classic write. failureStep names the encoding step on the exit line
// of a failure.
int WriteOperation(CKDCtrl& ctrl, int code, int coercivity, const KD_StripeTexts& texts, const char* failureStep) {
    // A negative JIS length, or a positive one with no data, is refused before any coercivity is
    // sent; a zero length with null data is allowed. Track texts are not checked here.
    if (texts.jisLength < 0 || (texts.jisLength > 0 && texts.jis == nullptr)) {
        KD_FrameStep(failureStep);
        return KD_ParameterError(ctrl);
    }
    // Coercivity goes first. When it fails, the exit line names KD_SetCoercivity and no encoding
    // is attempted.
    int status = KD_SetCoercivity(ctrl, coercivity);
    if (status != 0) {
        KD_FrameStep("KD_SetCoercivity");
        return status;
    }
    status = KD_MS_Encoding(ctrl, code, texts);
    if (status != 0) KD_FrameStep(failureStep);
    return status;
}

// The caller's buffers are filled by KD_MS_Decoding; only the step name for a failure is added
// here.
int ReadOperation(CKDCtrl& ctrl, int code, const KD_StripeOutputs& outputs) {
    const int status = KD_MS_Decoding(ctrl, code, outputs);
    if (status != 0) KD_FrameStep("KD_MSDecoding");
    return status;
}

// UTF-16 text as UTF-8, with '?' for an unpaired surrogate. Conversion stops once the text is
// longer than any track buffer takes: such a text is refused by its length anyway.
std::string Utf16ToUtf8(const char16_t* text) {
    std::string out;
    // A null text gives an empty string, which the write treats like any other empty text.
    if (text == nullptr) return out;
    // The loop stops at the terminator or once the output reaches the track buffer size. The last
    // character can run up to three bytes past that size, which is still over the limit.
    for (size_t i = 0; text[i] != 0 && out.size() < KD_TRACK_BUFFER_SIZE; ++i) {
        uint32_t code = text[i];
        // Reading text[i + 1] stays in bounds because text[i] is nonzero. Example: D83Dh DE00h
        // gives 10000h + (3Dh << 10) + 200h = 1F600h, and both units are consumed.
        if (code >= 0xD800 && code <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = '?';
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | code >> 18);
            out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

// Accepts both letter cases; -1 marks a non-hex character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int WriteBinaryOperation(CKDCtrl& ctrl, int p1, const int lengths[3], const char* const hex[3]) {
    // Every track is checked before anything is sent.
    for (int index = 0; index < 3; ++index) {
        // Only tracks selected in p1 with a positive digit count are checked and later sent; the
        // rest are skipped without looking at their pointers.
        if (!(p1 & KD_Area(index).maskBit) || lengths[index] <= 0) continue;
        // A null pointer, a count over kBinaryHexMax or any non-hex digit refuses the whole call
        // before anything is sent.
        if (hex[index] == nullptr || lengths[index] > kBinaryHexMax) return KD_ParameterError(ctrl);
        for (int i = 0; i < lengths[index]; ++i)
            if (HexDigit(hex[index][i]) < 0) return KD_ParameterError(ctrl);
    }
    int mode = 0;
    // The mode found here is used for every track send; if the check fails, the loop never runs
    // and its status is returned.
    int status = KD_CheckEncryption(ctrl, &mode);
    for (int index = 0; index < 3 && status == 0; ++index) {
        const int bit = KD_Area(index).maskBit;
        if (!(p1 & bit) || lengths[index] <= 0) continue;
        // An odd digit count sends the track's command without data.
        const int count = lengths[index] % 2 == 0 ? lengths[index] / 2 : 0;
        // One byte more than count, so the buffer holds at least one byte even when count is 0;
        // SecretBytes holds the track's raw bytes.
        SecretBytes bytes(static_cast<size_t>(count) + 1);
        for (int i = 0; i < count; ++i)
            bytes[static_cast<size_t>(i)] =
                static_cast<uint8_t>(HexDigit(hex[index][2 * i]) << 4 | HexDigit(hex[index][2 * i + 1]));
        // The area's mask bit moved up four places is the track selector for this command.
        status = KDN_MS_SendTrack(ctrl, mode, bit << 4, bytes.data(), count);
    }
    if (status != 0) return status;  // the first error stands
    // Sent only after every selected track has been accepted; p1's low three bits move to bits 4-6
    // (p1 = 5 gives 50h).
    return KDN_MS_EncodeStart(ctrl, (p1 & 0x07) << 4);
}

int ReadBinaryOperation(CKDCtrl& ctrl, int p1, int* const lengths[3], char* const hex[3]) {
    // Zeroed, so each local text ends with a terminator even if the read fills nothing.
    char texts[3][ORVPW_BINARY_TRACK_HEX_SIZE] = {};
    char* const outputs[3] = {texts[0], texts[1], texts[2]};
    // Caller outputs are cleared first, so any failure leaves zero lengths and empty texts; null
    // pointers are skipped.
    for (int index = 0; index < 3; ++index) {
        if (lengths[index]) *lengths[index] = 0;
        if (hex[index]) hex[index][0] = '\0';
    }
    // Reads into local buffers of the binary hex size, asking for no JIS data; p1's low bits are
    // moved to bits 4-6 as in the write.
    int status = KDN_MS_Read(ctrl, (p1 & 0x07) << 4, outputs, nullptr, nullptr, ORVPW_BINARY_TRACK_HEX_SIZE);
    int counts[3] = {};
    for (int index = 0; index < 3 && status == 0; ++index) {
        // Each character of the printer's text is one nibble (30h-3Fh): one hex digit.
        const int count = static_cast<int>(strnlen(texts[index], ORVPW_BINARY_TRACK_HEX_SIZE - 1));
        for (int i = 0; i < count; ++i) {
            // Example: byte 3Ah gives nibble 10, written back in place as 'A'. A byte outside
            // 30h-3Fh gives status 5, and the loop condition then stops at that track.
            const int nibble = static_cast<uint8_t>(texts[index][i]) - 0x30;
            if (nibble < 0 || nibble > 0x0F) {
                status = ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
                break;
            }
            texts[index][i] = "0123456789ABCDEF"[nibble];
        }
        counts[index] = count;
    }
    if (status == 0) {
        for (int index = 0; index < 3; ++index) {
            // Each copy includes the terminator (count + 1 bytes), so a caller buffer needs room
            // for up to ORVPW_BINARY_TRACK_HEX_SIZE bytes. Nothing is copied unless all three
            // tracks converted.
            if (hex[index]) std::memcpy(hex[index], texts[index], static_cast<size_t>(counts[index]) + 1);
            if (lengths[index]) *lengths[index] = counts[index];
        }
        KD_Log2("   KDN_MS_Read : Track1 len  = [%d], Track2 len  = [%d], Track3 len  = [%d]", counts[0], counts[1],
                counts[2]);
    }
    // The local texts are wiped on success and failure alike.
    orvpw::api::crypto::Wipe(texts, sizeof texts);
    return status;
}

}  // namespace

extern "C" {

ORVPW_API int MS_Write(int iTrack, const char* pTrack1, const char* pTrack2, const char* pTrack3) {
    // The lambda captures the text pointers by value and writes no JIS data at the fixed default
    // coercivity.
    return KD_FullFrame("MS_Write", KD_Format("iTrack = [%d]", iTrack), "KD_MS_Encoding", [=](CKDCtrl& ctrl) {
        return WriteOperation(ctrl, iTrack, kDefaultCoercivity, KD_StripeTexts{{pTrack1, pTrack2, pTrack3}},
                              "KD_MS_Encoding");
    });
}

ORVPW_API int MS_WriteEx(int iTrack, const char* pTrack1, const char* pTrack2, const char* pTrack3, int nCoercivity) {
    return KD_FullFrame("MS_WriteEx", KD_Format("iTrack = [%d], nCoercivity = [%d]", iTrack, nCoercivity),
                        "KD_MS_Encoding", [=](CKDCtrl& ctrl) {
                            return WriteOperation(ctrl, iTrack, nCoercivity,
                                                  KD_StripeTexts{{pTrack1, pTrack2, pTrack3}}, "KD_MS_Encoding");
                        });
}

ORVPW_API int MS_WriteExW(int iTrack, const char16_t* pTrack1, const char16_t* pTrack2, const char16_t* pTrack3,
                          int nCoercivity) {
    return KD_FullFrame("MS_WriteExW", KD_Format("iTrack = [%d], nCoercivity = [%d]", iTrack, nCoercivity),
                        "KD_MS_Encoding", [=](CKDCtrl& ctrl) {
                            // A null track stays null in `texts`; the others point into `narrow`,
                            // which must outlive WriteOperation.
                            const char16_t* wide[3] = {pTrack1, pTrack2, pTrack3};
                            std::string narrow[3];
                            KD_StripeTexts texts;
                            for (int index = 0; index < 3; ++index) {
                                if (wide[index] == nullptr) continue;
                                narrow[index] = Utf16ToUtf8(wide[index]);
                                texts.track[index] = narrow[index].c_str();
                            }
                            const int status = WriteOperation(ctrl, iTrack, nCoercivity, texts, "KD_MS_Encoding");
                            // The converted texts are wiped whatever the write returned.
                            for (std::string& text : narrow) orvpw::api::crypto::Wipe(text.data(), text.size());
                            return status;
                        });
}

ORVPW_API int MS_WriteAll(int iTrack, int nCoercivity, const char* pTrack1, const char* pTrack2, const char* pTrack3,
                          const unsigned char* pJisData, int nJisLen) {
    return KD_FullFrame(
        "MS_WriteAll",
        KD_Format("iTrack = [%d], nCoercivity = [%d], nJisLen = [%d]", iTrack, nCoercivity, nJisLen),
        "KD_MS_Encoding", [=](CKDCtrl& ctrl) {
            return WriteOperation(ctrl, iTrack, nCoercivity,
                                  KD_StripeTexts{{pTrack1, pTrack2, pTrack3}, pJisData, nJisLen}, "KD_MSEncoding");
        });
}

ORVPW_API int MS_Read(int iTrack, char* pTrack1, char* pTrack2, char* pTrack3) {
    return KD_FullFrame("MS_Read", KD_Format("iTrack = [%d]", iTrack), "KD_MS_Decoding", [=](CKDCtrl& ctrl) {
        return ReadOperation(ctrl, iTrack, KD_StripeOutputs{{pTrack1, pTrack2, pTrack3}});
    });
}

ORVPW_API int MS_ReadAll(int iTrack, char* pTrack1, char* pTrack2, char* pTrack3, unsigned char* pJisData,
                         int* pJisLen) {
    return KD_FullFrame("MS_ReadAll", KD_Format("iTrack = [%d]", iTrack), "KD_MS_Decoding", [=](CKDCtrl& ctrl) {
        return ReadOperation(ctrl, iTrack, KD_StripeOutputs{{pTrack1, pTrack2, pTrack3}, pJisData, pJisLen});
    });
}

ORVPW_API int MS_Coercivity(int p1) {
    // p1 is passed straight through as the coercivity value.
    return KD_FullFrame("MS_Coercivity", KD_Format("p1 = [%d]", p1), "KD_SetCoercivity",
                        [=](CKDCtrl& ctrl) { return KD_SetCoercivity(ctrl, p1); });
}

ORVPW_API int MS_GetCoercivity(int nTrack, int* pCoercivity) {
    return KD_FullFrame(
        "MS_GetCoercivity", KD_Format("nTrack = [%d]", nTrack), "KD_GetCoercivity",
        [=](CKDCtrl& ctrl) {
            // nTrack is not used and the printer is not asked: the default value is reported. The
            // second lambda builds the exit line's extra text.
            if (pCoercivity == nullptr) return KD_ParameterError(ctrl);
            *pCoercivity = kDefaultCoercivity;
            return ERR_KD_OK;
        },
        [](CKDCtrl& ctrl) {
            return KD_Format(" : LastStatus = [%d], Coercivity = [%d]", ctrl.LastStatus(), kDefaultCoercivity);
        });
}

ORVPW_API int MS_SendEncodeData(const char* pTrack1, const char* pTrack2, const char* pTrack3) {
    // The entry line is empty, so no track text is logged.
    return KD_FullFrame("MS_SendEncodeData", "", nullptr, [=](CKDCtrl& ctrl) {
        return KD_MS_SendEncodeData(ctrl, pTrack1, pTrack2, pTrack3);
    });
}

ORVPW_API int MS_EncodeOption(int nTrack, int nOption, int nCoercivity) {
    return KD_FullFrame("MS_EncodeOption",
                        KD_Format("nTrack = [%d], nOption = [%d], nCoercivity = [%d]", nTrack, nOption, nCoercivity),
                        nullptr, [=](CKDCtrl& ctrl) { return KD_MS_EncodeOption(ctrl, nTrack, nOption, nCoercivity); });
}

ORVPW_API int N_MS_Write(int p1, const char* pTrack1, const char* pTrack2, const char* pTrack3,
                         const unsigned char* pJisData, int nJis2) {
    return KD_FullFrame("N_MS_Write", KD_Format("p1 = [%d], nJis2 = [%d]", p1, nJis2), nullptr, [=](CKDCtrl& ctrl) {
        KD_StripeData areas;
        const char* texts[3] = {pTrack1, pTrack2, pTrack3};
        for (int index = 0; index < 3; ++index) {
            areas.data[index] = reinterpret_cast<const uint8_t*>(texts[index]);
            // A text is measured only as far as it could fit: a longer one is refused.
            areas.length[index] = texts[index] ? static_cast<int>(strnlen(texts[index], KD_TRACK_BUFFER_SIZE)) : 0;
        }
        areas.data[KD_AREA_JIS] = pJisData;
        // The JIS length counts only when data is given; with null data, nJis2 is ignored.
        areas.length[KD_AREA_JIS] = pJisData ? nJis2 : 0;
        return KDN_MS_Write(ctrl, p1, areas);
    });
}

ORVPW_API int N_MS_Read(int p1, char* pTrack1, char* pTrack2, char* pTrack3, unsigned char* pJisData, int* pJisLen) {
    return KD_FullFrame("N_MS_Read", KD_Format("p1 = [%d]", p1), nullptr, [=](CKDCtrl& ctrl) {
        char* const tracks[3] = {pTrack1, pTrack2, pTrack3};
        // Each caller buffer is taken to hold KD_TRACK_BUFFER_SIZE bytes.
        return KDN_MS_Read(ctrl, p1, tracks, pJisData, pJisLen, KD_TRACK_BUFFER_SIZE);
    });
}

ORVPW_API int N_MS_JitterRead(int nWrite, int nTrack, unsigned char* pData, int* pLen) {
    return KD_FullFrame("N_MS_JitterRead", KD_Format("nWrite = [%d], nTrack = [%d]", nWrite, nTrack), nullptr,
                        [=](CKDCtrl& ctrl) {
                            if (pData == nullptr || pLen == nullptr) return KD_ParameterError(ctrl);
                            // pData is taken to hold ORVPW_JITTER_DATA_SIZE bytes; the length read
                            // comes back through pLen.
                            return KDN_MS_JitterRead(ctrl, nWrite, nTrack, pData, ORVPW_JITTER_DATA_SIZE, pLen);
                        });
}

ORVPW_API int WriteBinaryToMS(int p1, int nLen1, const char* pHex1, int nLen2, const char* pHex2, int nLen3,
                              const char* pHex3) {
    return KD_FullFrame(
        "WriteBinaryToMS",
        KD_Format("p1 = [%d], nLen1 = [%d], nLen2 = [%d], nLen3 = [%d]", p1, nLen1, nLen2, nLen3), "KDN_MS_Write",
        [=](CKDCtrl& ctrl) {
            const int lengths[3] = {nLen1, nLen2, nLen3};
            const char* const hex[3] = {pHex1, pHex2, pHex3};
            return WriteBinaryOperation(ctrl, p1, lengths, hex);
        });
}

ORVPW_API int ReadBinaryFromMS(int p1, int* pLen1, char* pHex1, int* pLen2, char* pHex2, int* pLen3, char* pHex3) {
    return KD_FullFrame("ReadBinaryFromMS", KD_Format("p1 = [%d]", p1), "KDN_MS_Read", [=](CKDCtrl& ctrl) {
        int* const lengths[3] = {pLen1, pLen2, pLen3};
        char* const hex[3] = {pHex1, pHex2, pHex3};
        return ReadBinaryOperation(ctrl, p1, lengths, hex);
    });
}

ORVPW_API int InputMSReady(void) {
    return KD_FullFrame("InputMSReady", "", "KDN_InputMSReady", [](CKDCtrl& ctrl) {
        // One input-ready command with a 3 s timeout; its status is the call's result.
        return ctrl.KD_Exchange({.id = KD_Cmd::InputReady, .timeoutUs = 3 * orvpw::core::kSeconds});
    });
}

}  // extern "C"

ORVPW_LUM_ALIAS(MS_Write);
ORVPW_LUM_ALIAS(MS_WriteEx);
ORVPW_LUM_ALIAS(MS_Read);
