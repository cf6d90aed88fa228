// The receive side of the host's T=1 engine: the input is a script of card replies (each a
// length byte and that many bytes, the last cut where the input ends); the engine must end
// within its bounds, with an answer only on success and never longer than allowed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cards/t1_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    orvpw::cards::t1::T1Engine::Limits limits;
    limits.maxInformationField = 1 + data[0] % 254;
    limits.maxAnswer = 1 + static_cast<size_t>(data[1]) * 16;
    limits.maxWithoutProgress = 8;
    const uint8_t ifsc = data[2];
    size_t offset = 3;
    int exchanges = 0;
    orvpw::cards::t1::T1Engine engine(
        [&](const uint8_t* block, size_t length, ChipBytes* reply) {
            // Every block the host sends is well formed and fits the reader frame.
            if (orvpw::cards::t1::CheckBlock(block, length) != orvpw::cards::t1::kBlockGood) std::abort();
            if (length > limits.maxInformationField + 4) std::abort();
            ++exchanges;
            if (offset >= size) return 157;  // the card is mute once the script ends
            const size_t count = data[offset++];
            const size_t available = size - offset < count ? size - offset : count;
            reply->assign(data + offset, data + offset + available);
            offset += available;
            return 0;
        },
        limits);
    engine.Reset(ifsc);
    if (engine.NegotiateIfsd() > 254) std::abort();
    std::vector<uint8_t> apdu(300, 0xA5);
    ChipBytes answer;
    const int status = engine.Transmit(apdu.data(), apdu.size(), &answer);
    if (status != 0 && !answer.empty()) std::abort();
    if (answer.size() > limits.maxAnswer) std::abort();
    // Each reply is judged once; a script of n bytes cannot hold more than n replies, so the
    // bound on the exchanges shows the engine does not loop by itself.
    if (exchanges > static_cast<int>(size) + 64 * 3) std::abort();
    return 0;
}
