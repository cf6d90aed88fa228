/*
 * Implements the smart-card layer on top of the PC/SC library. Each function turns the opaque
 * Handle numbers back into the library's context or card handles, calls the matching SCard
 * function and returns its LONG result as a 32-bit Result. A context from EstablishContext is
 * needed by ListReaders, Connect and GetStatusChange. A card handle from Connect is needed by
 * Transmit, Control, GetAttrib and Disconnect. Outputs that need a buffer are first sized to the
 * caller's maximum, then cut to the length the library reported, or emptied on failure.
 */
#include "platform/smart_card.h"

#include <PCSC/reader.h>
#include <PCSC/winscard.h>

#include <algorithm>
#include <cstring>

namespace orvpw::platform::scard {
namespace {

// Keeps the low 32 bits of the library's LONG code, so codes such as 0x80100002 compare equal to
// the k constants whether LONG is 32 or 64 bits wide.
Result Code(LONG result) { return static_cast<Result>(static_cast<uint32_t>(result)); }

// Any protocol other than T=1, kProtocolNone included, gets the T=0 header.
const SCARD_IO_REQUEST* Header(uint32_t protocol) {
    return protocol == kProtocolT1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
}

}  // namespace

Result EstablishContext(Handle* context) {
    SCARDCONTEXT made = 0;
    // On failure the caller's handle becomes 0, the header's "none", so a failed call never leaves
    // an old number behind.
    const LONG result = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &made);
    *context = result == SCARD_S_SUCCESS ? static_cast<Handle>(made) : 0;
    return Code(result);
}

Result ReleaseContext(Handle context) { return Code(SCardReleaseContext(static_cast<SCARDCONTEXT>(context))); }

Result ListReaders(Handle context, std::vector<std::string>* names) {
    names->clear();
    LPSTR list = nullptr;
    // SCARD_AUTOALLOCATE makes the library allocate the list and store its address in `list`.
    // `size` receives the list's length, which bounds the loop below, and the memory must go back
    // through SCardFreeMemory.
    DWORD size = SCARD_AUTOALLOCATE;
    const LONG result =
        SCardListReaders(static_cast<SCARDCONTEXT>(context), nullptr, reinterpret_cast<LPSTR>(&list), &size);
    // On failure `names` stays empty, because it was cleared first.
    if (result != SCARD_S_SUCCESS) return Code(result);
    // A multi-string: names each ended by a zero, the list by an empty name.
    for (const char* name = list; name && *name && name < list + size; name += std::strlen(name) + 1)
        names->emplace_back(name);
    SCardFreeMemory(static_cast<SCARDCONTEXT>(context), list);
    return kSuccess;
}

Result Connect(Handle context, const std::string& reader, uint32_t shareMode, uint32_t preferredProtocols,
               Handle* card, uint32_t* activeProtocol) {
    SCARDHANDLE made = 0;
    DWORD protocol = 0;
    // `activeProtocol` is written even on failure, with whatever the library left in `protocol` (0
    // if it wrote nothing).
    const LONG result = SCardConnect(static_cast<SCARDCONTEXT>(context), reader.c_str(), shareMode,
                                     preferredProtocols, &made, &protocol);
    *card = result == SCARD_S_SUCCESS ? static_cast<Handle>(made) : 0;
    *activeProtocol = static_cast<uint32_t>(protocol);
    return Code(result);
}

Result Disconnect(Handle card, uint32_t disposition) {
    return Code(SCardDisconnect(static_cast<SCARDHANDLE>(card), disposition));
}

Result GetStatusChange(Handle context, const std::string& reader, uint32_t known, uint32_t timeoutMs,
                       ReaderState* state) {
    // Zero-initialised, so the fields not set here, the ATR length among them, start at 0.
    SCARD_READERSTATE query{};
    query.szReader = reader.c_str();
    query.dwCurrentState = known;
    // Only this one reader is queried. Its event state and ATR are copied out below even when the
    // call fails or times out.
    const LONG result = SCardGetStatusChange(static_cast<SCARDCONTEXT>(context), timeoutMs, &query, 1);
    state->eventState = static_cast<uint32_t>(query.dwEventState);
    // cbAtr is clamped, so the copy stays within ReaderState's bound of kMaxAtr bytes.
    const size_t atrLength = std::min<size_t>(query.cbAtr, kMaxAtr);
    state->atr.assign(query.rgbAtr, query.rgbAtr + atrLength);
    return Code(result);
}

Result Transmit(Handle card, uint32_t protocol, const uint8_t* apdu, size_t length, size_t maxAnswer,
                std::vector<uint8_t>* answer) {
    // The answer is sized to maxAnswer so the library has room to write. `received` carries that
    // capacity in and the byte count out.
    answer->assign(maxAnswer, 0);
    DWORD received = static_cast<DWORD>(maxAnswer);
    const LONG result = SCardTransmit(static_cast<SCARDHANDLE>(card), Header(protocol), apdu,
                                      static_cast<DWORD>(length), nullptr, answer->data(), &received);
    // With maxAnswer 258 and a card that answers only its 2 status bytes, the vector ends at 2
    // bytes. On any failure it ends empty.
    answer->resize(result == SCARD_S_SUCCESS ? std::min<size_t>(received, maxAnswer) : 0);
    return Code(result);
}

Result Control(Handle card, uint32_t code, const uint8_t* data, size_t length, size_t maxAnswer,
               std::vector<uint8_t>* answer) {
    answer->assign(maxAnswer, 0);
    // SCardControl takes the capacity as its own argument, so `received` starts at 0 and only
    // reports the count.
    DWORD received = 0;
    const LONG result = SCardControl(static_cast<SCARDHANDLE>(card), code, data, static_cast<DWORD>(length),
                                     answer->data(), static_cast<DWORD>(maxAnswer), &received);
    answer->resize(result == SCARD_S_SUCCESS ? std::min<size_t>(received, maxAnswer) : 0);
    return Code(result);
}

// Checks at compile time that the header's attribute number equals the library's.
static_assert(kAttrChannelId == SCARD_ATTR_CHANNEL_ID);

Result GetAttrib(Handle card, uint32_t attribute, size_t maxLength, std::vector<uint8_t>* value) {
    value->assign(maxLength, 0);
    DWORD length = static_cast<DWORD>(maxLength);
    const LONG result = SCardGetAttrib(static_cast<SCARDHANDLE>(card), attribute, value->data(), &length);
    // As in Transmit, `length` carries the capacity in and the attribute's length out. A failure,
    // such as kInsufficientBuffer for a too-small maxLength, leaves `value` empty.
    value->resize(result == SCARD_S_SUCCESS ? std::min<size_t>(length, maxLength) : 0);
    return Code(result);
}

uint32_t ControlCode(uint32_t function) { return static_cast<uint32_t>(SCARD_CTL_CODE(function)); }

// The library's C string is copied into the returned std::string.
std::string ErrorText(Result code) { return pcsc_stringify_error(static_cast<LONG>(code)); }

}  // namespace orvpw::platform::scard
