// The PC's smart-card service (the PC/SC interface): context, reader list, connect, status
// change, transmit, reader escapes, disconnect. A thin layer: results are the service's own
// 32-bit codes (0 success), handles are opaque numbers, nothing is kept here.
//
// Every call may block on the service's daemon: a connect or transmit for as long as the
// card takes, a status wait for at most the time-out given. Without the daemon the calls
// fail at once with kNoService.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace orvpw::platform::scard {

using Result = uint32_t;
using Handle = int64_t;  // 0: none

// Codes the callers branch on.
inline constexpr Result kSuccess = 0;
inline constexpr Result kCancelled = 0x80100002;
inline constexpr Result kInvalidHandle = 0x80100003;
inline constexpr Result kInsufficientBuffer = 0x80100008;
inline constexpr Result kUnknownReader = 0x80100009;
inline constexpr Result kTimeout = 0x8010000A;
inline constexpr Result kSharingViolation = 0x8010000B;
inline constexpr Result kNoSmartCard = 0x8010000C;
inline constexpr Result kProtocolMismatch = 0x8010000F;
inline constexpr Result kNotTransacted = 0x80100016;
inline constexpr Result kReaderUnavailable = 0x80100017;
inline constexpr Result kNoService = 0x8010001D;
inline constexpr Result kNoReadersAvailable = 0x8010002E;
inline constexpr Result kUnresponsiveCard = 0x80100066;
inline constexpr Result kUnpoweredCard = 0x80100067;
inline constexpr Result kResetCard = 0x80100068;
inline constexpr Result kRemovedCard = 0x80100069;

// Share modes, protocols, dispositions and reader states with the interface's values.
inline constexpr uint32_t kShareShared = 2;
inline constexpr uint32_t kShareDirect = 3;
inline constexpr uint32_t kProtocolNone = 0;
inline constexpr uint32_t kProtocolT0 = 1;
inline constexpr uint32_t kProtocolT1 = 2;
inline constexpr uint32_t kLeaveCard = 0;
inline constexpr uint32_t kUnpowerCard = 2;
inline constexpr uint32_t kStatePresent = 0x20;
inline constexpr uint32_t kStateInUse = 0x100;

inline constexpr size_t kMaxAtr = 33;

Result EstablishContext(Handle* context);
Result ReleaseContext(Handle context);
// Every reader name, in the service's order.
Result ListReaders(Handle context, std::vector<std::string>* names);
Result Connect(Handle context, const std::string& reader, uint32_t shareMode, uint32_t preferredProtocols,
               Handle* card, uint32_t* activeProtocol);
Result Disconnect(Handle card, uint32_t disposition);

struct ReaderState {
    uint32_t eventState = 0;
    std::vector<uint8_t> atr;  // at most kMaxAtr bytes
};
// Waits up to timeoutMs for the reader's state to differ from `known` (0: report at once).
Result GetStatusChange(Handle context, const std::string& reader, uint32_t known, uint32_t timeoutMs,
                       ReaderState* state);

// One APDU with the header of `protocol` (T=0 or T=1, the protocol the connect returned).
// The answer holds what the card sent, at most `maxAnswer` bytes.
Result Transmit(Handle card, uint32_t protocol, const uint8_t* apdu, size_t length, size_t maxAnswer,
                std::vector<uint8_t>* answer);
// A reader escape (SCardControl) with the control code of the CCID escape.
Result Control(Handle card, uint32_t code, const uint8_t* data, size_t length, size_t maxAnswer,
               std::vector<uint8_t>* answer);
// A reader attribute (SCardGetAttrib) of at most maxLength bytes.
Result GetAttrib(Handle card, uint32_t attribute, size_t maxLength, std::vector<uint8_t>* value);
// The attribute that names the reader's channel: 0x0020BBDD for a USB reader on bus BB at
// address DD.
inline constexpr uint32_t kAttrChannelId = 0x00020110;

// The control code of reader escape `function` (the CCID escape is function 1).
uint32_t ControlCode(uint32_t function);

// The service's own description of a code.
std::string ErrorText(Result code);

}  // namespace orvpw::platform::scard
