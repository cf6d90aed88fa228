// Feeds arbitrary printer answers to the dispenser protocol: the answer reader alone, then
// the engine with the input cut into the answers of its two attempts.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/dispenser_protocol.h"
#include "core/status_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    uint8_t result[orvpw::api::dispenser::kResultSize] = {};
    orvpw::api::dispenser::ReadAnswer(data, static_cast<int>(size), result);

    // First byte: where the first answer ends; the rest: the two answers.
    const size_t cut = size == 0 ? 0 : 1 + data[0] % size;
    const std::vector<uint8_t> answers[2] = {{data + (size ? 1 : 0), data + cut},
                                             {data + cut, data + size}};
    int attempt = 0;
    orvpw::api::dispenser::Link link;
    link.exchange = [&](const orvpw::api::dispenser::Bytes&, orvpw::api::dispenser::Bytes* answer) {
        if (attempt >= 2) __builtin_trap();  // never more than two attempts
        *answer = answers[attempt++];
        return 0;
    };
    link.discardInput = [] {};
    const int status = orvpw::api::dispenser::RunFramed(link, orvpw::api::dispenser::RelayFrame(orvpw::api::dispenser::CommandBytes(0x31)), result);
    if (status != ERR_KD_OK && status != ERR_KD_NACK && status != ERR_KD_RESPONSE_FRAME) __builtin_trap();
    return 0;
}
