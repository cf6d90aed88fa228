// The receive side of the ISO/IEC 14443-4 engine: every block the card sends comes from the
// fuzzer's bytes (a length byte, then that many bytes; a length of FFh stands for a lost
// block). The exchange must end within the engine's caps, with the answer inside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cards/iso14443_4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    orvpw::cards::iso14443::Parameters parameters;
    parameters.cidSupported = (data[0] & 1) != 0;
    parameters.nadSupported = (data[0] & 2) != 0;
    parameters.fsc = orvpw::cards::iso14443::FrameSizeFromIndex(data[0] >> 4);
    const int apduLength = 1 + data[1] % 80;
    size_t at = 2;

    orvpw::cards::iso14443::Limits limits;
    limits.maxAnswerBytes = 1024;
    limits.maxBlocks = 256;
    orvpw::cards::iso14443::Engine engine(limits);
    engine.Activate(parameters);

    int exchanges = 0;
    auto card = [&](const uint8_t*, int length, ChipBytes* reply) {
        if (length < 1) std::abort();
        ++exchanges;
        if (at >= size) return 4;  // the card has nothing more to say: the line went quiet
        const uint8_t count = data[at++];
        if (count == 0xFF) return 84;
        const size_t n = count < size - at ? count : size - at;
        reply->assign(data + at, data + at + n);
        at += n;
        return 0;
    };
    auto lost = [](int status) { return status == 84; };
    uint8_t apdu[80] = {0x00, 0xA4, 0x04, 0x00};
    ChipBytes answer;
    for (int round = 0; round < 3 && engine.state() != orvpw::cards::iso14443::Engine::State::Dead; ++round) {
        engine.Transceive(card, lost, apdu, apduLength, &answer);
        if (answer.size() > limits.maxAnswerBytes) std::abort();
    }
    if (exchanges > 3 * (limits.maxBlocks + 1)) std::abort();
    return 0;
}
