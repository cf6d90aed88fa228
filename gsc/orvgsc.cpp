// The entry points of libORVGSC.so: each drives the card's lines with the reader escapes of
// the PC/SC card handle (SCardControl, CCID escape) and runs the operation of gsc_card.
#include <PCSC/reader.h>

#include <vector>

#include "gsc/gsc_card.h"
#include "orvgsc.h"

namespace {

// The CCID escape control code that every exchange with the card's lines is sent through.
constexpr DWORD kEscape = SCARD_CTL_CODE(1);
// The reply buffer's size and the limit given to SCardControl, so one escape never yields more
// than 1024 bytes.
constexpr DWORD kMaxReply = 1024;

// One escape through the card handle; 0 or the PC/SC code.
orvpw::cards::LineExchange Escapes(SCARDHANDLE card) {
    return [card](const std::vector<uint8_t>& escape, std::vector<uint8_t>* reply) {
        // The reply is grown to its full capacity before the call so SCardControl has kMaxReply
        // bytes to write into; it is cut back to the bytes received afterwards.
        reply->assign(kMaxReply, 0);
        DWORD received = 0;
        const LONG result = SCardControl(card, kEscape, escape.data(), static_cast<DWORD>(escape.size()),
                                         reply->data(), kMaxReply, &received);
        if (result != SCARD_S_SUCCESS) {
            reply->clear();
            // The PC/SC code passes through uint32_t so its bit pattern survives into the int: a
            // code with the top bit set comes out as a negative int rather than being clamped.
            return static_cast<int>(static_cast<uint32_t>(result));
        }
        // Bounds the reply even if the driver reports more bytes than the buffer holds.
        reply->resize(received < kMaxReply ? received : kMaxReply);
        return 0;
    };
}

// Only a zero handle is refused; any other value is taken as is, without asking PC/SC.
bool Handle(SCARDHANDLE card) { return card != 0; }

// Entry points never let an exception out.
template <typename Call>
LONG Guarded(SCARDHANDLE card, Call call) {
    // The handle is checked before the exchange is built, so a zero handle never reaches
    // SCardControl.
    if (!Handle(card)) return ORVGSC_INVALID_HANDLE;
    try {
        return static_cast<LONG>(call(Escapes(card)));
    } catch (...) {
        // Any exception, from gsc_card or from allocating a reply, becomes ORVGSC_UNKNOWN_ERROR,
        // so none crosses the C boundary.
        return ORVGSC_UNKNOWN_ERROR;
    }
}

}  // namespace

extern "C" {

// Init and Close keep no session state and send nothing; both only check the handle.
ORVGSC_API LONG GCSInit(SCARDHANDLE hCard) { return Handle(hCard) ? ORVGSC_SUCCESS : ORVGSC_INVALID_HANDLE; }

ORVGSC_API LONG GCSClose(SCARDHANDLE hCard) { return Handle(hCard) ? ORVGSC_SUCCESS : ORVGSC_INVALID_HANDLE; }

ORVGSC_API LONG GSCPowerUp(SCARDHANDLE hCard, BYTE* atr, DWORD* len) {
    return Guarded(hCard, [&](const auto& exchange) {
        // This check runs inside Guarded, so a zero handle reports ORVGSC_INVALID_HANDLE even when
        // len is also null.
        if (len == nullptr) return static_cast<long>(ORVGSC_INVALID_PARAMETERS);
        unsigned long size = *len;
        const long result = orvpw::gsc::PowerUp(exchange, atr, &size);
        // *len is written back only on success, so after a failure the caller's buffer size stays
        // as passed.
        if (result == ORVGSC_SUCCESS) *len = static_cast<DWORD>(size);
        return result;
    });
}

ORVGSC_API LONG GSCPowerDown(SCARDHANDLE hCard) {
    return Guarded(hCard, [](const auto& exchange) { return orvpw::gsc::PowerDown(exchange); });
}

namespace {
// Area numbers: 1 main memory, 2 protection bits, 3 security memory, as the wrappers below pass
// them.
LONG WriteArea(SCARDHANDLE card, int area, BYTE type, DWORD addr, const BYTE* data, DWORD len) {
    return Guarded(card, [&](const auto& exchange) { return orvpw::gsc::Write(exchange, area, type, addr, data, len); });
}
LONG ReadArea(SCARDHANDLE card, int area, BYTE type, DWORD addr, DWORD len, BYTE* buf, DWORD* bufLen) {
    return Guarded(card, [&](const auto& exchange) {
        if (bufLen == nullptr) return static_cast<long>(ORVGSC_INVALID_PARAMETERS);
        unsigned long size = *bufLen;
        const long result = orvpw::gsc::Read(exchange, area, type, addr, len, buf, &size);
        // As in GSCPowerUp, *bufLen changes only on success, keeping its size on entry otherwise.
        if (result == ORVGSC_SUCCESS) *bufLen = static_cast<DWORD>(size);
        return result;
    });
}
}  // namespace

// The unnamed BYTE is the sub-type; it is dropped and never reaches gsc_card.
ORVGSC_API LONG GSCWrite(SCARDHANDLE hCard, BYTE type, BYTE, DWORD addr, const BYTE* data, DWORD len) {
    return WriteArea(hCard, 1, type, addr, data, len);
}
ORVGSC_API LONG GSCWriteProtectionBits(SCARDHANDLE hCard, BYTE type, BYTE, DWORD addr, const BYTE* data, DWORD len) {
    return WriteArea(hCard, 2, type, addr, data, len);
}
ORVGSC_API LONG GSCWriteSecurityMemory(SCARDHANDLE hCard, BYTE type, BYTE, DWORD addr, const BYTE* data, DWORD len) {
    return WriteArea(hCard, 3, type, addr, data, len);
}
ORVGSC_API LONG GSCRead(SCARDHANDLE hCard, BYTE type, BYTE, DWORD addr, DWORD len, BYTE* buf, DWORD* bufLen) {
    return ReadArea(hCard, 1, type, addr, len, buf, bufLen);
}
ORVGSC_API LONG GSCReadProtectionBits(SCARDHANDLE hCard, BYTE type, BYTE, DWORD addr, DWORD len, BYTE* buf,
                                      DWORD* bufLen) {
    return ReadArea(hCard, 2, type, addr, len, buf, bufLen);
}
ORVGSC_API LONG GSCReadSecurityMemory(SCARDHANDLE hCard, BYTE type, BYTE, DWORD addr, DWORD len, BYTE* buf,
                                      DWORD* bufLen) {
    return ReadArea(hCard, 3, type, addr, len, buf, bufLen);
}
ORVGSC_API LONG GSCVerify(SCARDHANDLE hCard, BYTE type, DWORD codeLen, const BYTE* code) {
    return Guarded(hCard, [&](const auto& exchange) { return orvpw::gsc::Verify(exchange, type, codeLen, code); });
}
ORVGSC_API LONG GSCErase(SCARDHANDLE hCard, BYTE, BYTE, DWORD, DWORD) {
    // A zero handle is still reported first; otherwise the answer is ORVGSC_CARD_UNSUPPORTED
    // whatever the arguments.
    return Handle(hCard) ? ORVGSC_CARD_UNSUPPORTED : ORVGSC_INVALID_HANDLE;
}
ORVGSC_API LONG GSCRestore(SCARDHANDLE hCard, BYTE, BYTE) {
    return Handle(hCard) ? ORVGSC_CARD_UNSUPPORTED : ORVGSC_INVALID_HANDLE;
}

}  // extern "C"
