// The memory-card library's operations on card types 1 and 2, over any carrier of the
// reader's line escapes (one bus engine with the printer's POS Pro route). The entry points
// of libORVGSC.so put the PC/SC card handle's escapes under these; tests put a simulated
// card there. Results are the library's result codes (include/orvgsc.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "cards/memory_card_bus.h"

namespace orvpw::gsc {

// A carrier whose escapes fail reports its own code through `carrierCode` (0 when it did
// not fail); CarrierResult turns a PC/SC code into a result code.
long CarrierResult(uint32_t carrierCode);

long PowerUp(const cards::LineExchange& exchange, uint8_t* atr, unsigned long* length);
long PowerDown(const cards::LineExchange& exchange);
// area: 1 main memory, 2 protection bits, 3 security memory.
long Write(const cards::LineExchange& exchange, int area, int cardType, unsigned long address, const uint8_t* data,
           unsigned long length);
long Read(const cards::LineExchange& exchange, int area, int cardType, unsigned long address, unsigned long length,
          uint8_t* buffer, unsigned long* bufferLength);
long Verify(const cards::LineExchange& exchange, int cardType, unsigned long codeLength, const uint8_t* code);

// The result code of a bus result (exchangeFailed: the carrier's code).
long BusResultCode(cards::BusResult result, uint32_t carrierCode);

}  // namespace orvpw::gsc
