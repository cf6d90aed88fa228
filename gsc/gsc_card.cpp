/*
 * Translates the memory-card library calls into operations on a MemoryCardBus driven through a
 * caller-supplied escape exchange, and maps bus outcomes to the library's numeric result codes.
 * Each entry point checks its arguments first, without touching the card, then builds a fresh
 * Session for that one call. The Session wraps the exchange so that the last nonzero carrier code
 * is remembered, which lets an exchangeFailed result be reported as the carrier's own error.
 * Output buffers are filled only on success, and their lengths are set to the byte count copied.
 */
#include "gsc/gsc_card.h"

#include <algorithm>
#include <vector>

namespace orvpw::gsc {
namespace {

constexpr long kSuccess = 0;
constexpr long kInvalidHandle = 1;
constexpr long kNoService = 2;
constexpr long kInvalidParameters = 3;
constexpr long kNoSmartCard = 5;
constexpr long kCardUnsupported = 6;
constexpr long kUnknownCard = 7;
constexpr long kInsufficientBuffer = 8;
constexpr long kProtocolNotSupported = 9;
constexpr long kWriteError = 10;
constexpr long kInvalidAddress = 11;
constexpr long kInvalidLength = 12;
constexpr long kNoAccess = 13;
constexpr long kWrongPassword = 14;
constexpr long kUnknownError = 15;
constexpr long kInvalidFirmwareAnswer = 16;

// Minimum ATR buffer PowerUp demands before it talks to the card; a longer answer is still checked
// against the caller's length afterward.
constexpr unsigned long kAtrBytes = 4;

bool KnownType(int cardType) { return cardType == 1 || cardType == 2; }

bool KnownArea(int area) { return area >= 1 && area <= 3; }

// Casts the library's area number straight to MemoryArea, so callers check it with KnownArea
// first.
cards::MemoryArea Area(int area) { return static_cast<cards::MemoryArea>(area); }

}  // namespace

long CarrierResult(uint32_t carrierCode) {
    switch (carrierCode) {
    case 0: return kSuccess;
    case 0x80100003:  // invalid handle
    // A bare 6 maps to invalid handle alongside the PC/SC code; any code not listed becomes
    // kUnknownError.
    case 6: return kInvalidHandle;
    case 0x8010001D:  // no service
    case 0x8010001E: return kNoService;
    case 0x8010000C:  // no smart card
    case 0x80100067:  // unpowered
    case 0x80100069:  // removed
    case 0x80100068: return kNoSmartCard;
    case 0x8010001F:  // unsupported feature: the driver refuses escapes
    case 0x80100022:
    case 0x8010000F: return kProtocolNotSupported;
    default: return kUnknownError;
    }
}

long BusResultCode(cards::BusResult result, uint32_t carrierCode) {
    switch (result) {
    case cards::BusResult::ok: return kSuccess;
    // Without a recorded carrier code the failure stays unknown rather than turning into success.
    case cards::BusResult::exchangeFailed: return carrierCode != 0 ? CarrierResult(carrierCode) : kUnknownError;
    case cards::BusResult::cardUnsupported: return kCardUnsupported;
    case cards::BusResult::invalidAddress: return kInvalidAddress;
    case cards::BusResult::invalidLength: return kInvalidLength;
    case cards::BusResult::writeError: return kWriteError;
    case cards::BusResult::wrongCode: return kWrongPassword;
    case cards::BusResult::locked: return kNoAccess;
    case cards::BusResult::unknownCard: return kUnknownCard;
    case cards::BusResult::badAnswer: return kInvalidFirmwareAnswer;
    }
    // Reached only for a BusResult value outside the listed cases.
    return kUnknownError;
}

namespace {

// The bus over the carrier, keeping the carrier's own code of a failed escape.
struct Session {
    explicit Session(const cards::LineExchange& exchange)
        : bus([this, &exchange](const std::vector<uint8_t>& escape, std::vector<uint8_t>* reply) {
              const int code = exchange(escape, reply);
              if (code != 0) carrierCode = static_cast<uint32_t>(code);
              return code;
          }) {}
    long Code(cards::BusResult result) const { return BusResultCode(result, carrierCode); }

    uint32_t carrierCode = 0;
    cards::MemoryCardBus bus;
};

}  // namespace

long PowerUp(const cards::LineExchange& exchange, uint8_t* atr, unsigned long* length) {
    if (atr == nullptr || length == nullptr) return kInvalidParameters;
    if (*length < kAtrBytes) return kInsufficientBuffer;
    Session session(exchange);
    std::vector<uint8_t> bytes;
    // The reset is the same on both buses.
    const cards::BusResult result = session.bus.PowerUp(1, &bytes);
    if (result != cards::BusResult::ok) return session.Code(result);
    if (bytes.size() > *length) return kInsufficientBuffer;
    std::copy(bytes.begin(), bytes.end(), atr);
    *length = static_cast<unsigned long>(bytes.size());
    return kSuccess;
}

long PowerDown(const cards::LineExchange& exchange) {
    Session session(exchange);
    return session.Code(session.bus.PowerDown());
}

long Write(const cards::LineExchange& exchange, int area, int cardType, unsigned long address, const uint8_t* data,
           unsigned long length) {
    if (!KnownType(cardType)) return kCardUnsupported;
    // The type is checked before the area; null data with zero length passes this test and is then
    // rejected as kInvalidLength.
    if (!KnownArea(area) || (data == nullptr && length != 0)) return kInvalidParameters;
    if (length == 0) return kInvalidLength;
    Session session(exchange);
    return session.Code(session.bus.Write(cardType, Area(area), static_cast<uint32_t>(address), data, length));
}

long Read(const cards::LineExchange& exchange, int area, int cardType, unsigned long address, unsigned long length,
          uint8_t* buffer, unsigned long* bufferLength) {
    if (!KnownType(cardType)) return kCardUnsupported;
    if (!KnownArea(area) || buffer == nullptr || bufferLength == nullptr) return kInvalidParameters;
    if (length == 0) return kInvalidLength;
    Session session(exchange);
    std::vector<uint8_t> bytes;
    const cards::BusResult result =
        session.bus.Read(cardType, Area(area), static_cast<uint32_t>(address), length, &bytes);
    if (result != cards::BusResult::ok) return session.Code(result);
    // Fixed-size areas give what they hold; never more than asked for.
    const unsigned long count = std::min<unsigned long>(bytes.size(), length);
    if (count > *bufferLength) return kInsufficientBuffer;
    std::copy(bytes.begin(), bytes.begin() + static_cast<long>(count), buffer);
    *bufferLength = count;
    return kSuccess;
}

long Verify(const cards::LineExchange& exchange, int cardType, unsigned long codeLength, const uint8_t* code) {
    if (!KnownType(cardType)) return kCardUnsupported;
    // codeLength is passed to the bus unchecked; only a null code is rejected here.
    if (code == nullptr) return kInvalidParameters;
    Session session(exchange);
    return session.Code(session.bus.Verify(cardType, code, codeLength));
}

}  // namespace orvpw::gsc
