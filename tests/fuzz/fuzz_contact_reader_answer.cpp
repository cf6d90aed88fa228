// Contact reader answers of both kinds (GemCore Serial hex text, POS Pro CCID replies) and
// ATRs: never a read past the bytes given, data only with a success, the data no longer
// than the answer can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cards/contact_frames.h"
#include "cards/contact_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so AddressSanitizer sees any read past the answer.
    const std::vector<uint8_t> answer(data, data + size);
    const orvpw::cards::contact::ReaderAnswer decoded = orvpw::cards::contact::DecodeReaderAnswer(answer.data(), answer.size());
    if (decoded.status != 0 && !decoded.data.empty()) std::abort();
    if (decoded.data.size() > answer.size()) std::abort();
    if (decoded.format == orvpw::cards::contact::ReaderAnswer::Format::gemCoreSerial && decoded.data.size() > size / 2) std::abort();

    KD_AtrStore store;
    const size_t end = KD_ParseAtr(answer.data(), answer.size(), &store);
    if (end > answer.size()) std::abort();
    return 0;
}
