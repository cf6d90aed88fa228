// Memory-card answers: the GemCore Serial status word judge, and the line engine fed with
// reader replies cut from the input (any size, any samples). Never a read past the bytes
// given; reads give no more than the area holds; a success only with a whole answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cards/memory_card_bus.h"
#include "cards/memory_cards.h"

using orvpw::cards::BusResult;
using orvpw::cards::MemoryArea;
using orvpw::cards::MemoryCardBus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> answer(data, data + size);
    size_t dataLength = 0;
    const int status = orvpw::cards::MemoryAnswerStatus(answer.data(), answer.size(), true, &dataLength);
    if (dataLength > answer.size() || (status != 0 && dataLength != 0)) std::abort();

    // Each exchange takes a reply length (two bytes) and that many bytes from the input.
    size_t at = 0;
    MemoryCardBus bus([&](const std::vector<uint8_t>&, std::vector<uint8_t>* reply) {
        if (at + 2 > size) return 4;
        const size_t length = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        const size_t taken = length < size - at ? length : size - at;
        reply->assign(data + at, data + at + taken);
        at += taken;
        return 0;
    });
    std::vector<uint8_t> out;
    if (bus.PowerUp(1 + (size & 1), &out) == BusResult::ok && out.size() != 4) std::abort();
    if (bus.Read(1, MemoryArea::main, 200, 56, &out) == BusResult::ok && out.size() != 56) std::abort();
    if (bus.Read(2, MemoryArea::protection, 700, 1, &out) == BusResult::ok && out.size() != 32) std::abort();
    if (bus.Read(2, MemoryArea::security, 0, 3, &out) == BusResult::ok && out.size() != 3) std::abort();
    const uint8_t code[3] = {1, 2, 3};
    bus.Verify(1, code, 3);
    bus.Write(2, MemoryArea::protection, 1000, code, 2);
    return 0;
}
