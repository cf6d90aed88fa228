// Contactless reader answers: the RF module's answer, the newer module's message, the
// activation answers (ATS, ATQB, ATTRIB) and the split of a card's 14443-4 block. The first
// byte picks the reader; the rest is the answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cards/iso14443_4.h"
#include "cards/rf_frames.h"

namespace {

// A pointer into the answer must stay inside it.
void CheckInside(const uint8_t* data, int size, const uint8_t* part, int length) {
    if (length < 0 || (length > 0 && (part < data || part + length > data + size))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t which = data[0];
    ++data;
    --size;
    const int length = static_cast<int>(size);
    switch (which % 6) {
    case 0: {
        orvpw::cards::rf_frame::ModuleAnswer answer;
        orvpw::cards::rf_frame::ReadModuleAnswer(data, length, &answer);
        CheckInside(data, length, answer.data, answer.length);
        break;
    }
    case 1: {
        orvpw::cards::rf_frame::CcidAnswer answer;
        orvpw::cards::rf_frame::ReadCcidAnswer(data, length, &answer);
        CheckInside(data, length, answer.data, answer.length);
        break;
    }
    case 2: {
        orvpw::cards::iso14443::Parameters parameters;
        orvpw::cards::iso14443::ReadAts(data, length, &parameters);
        if (parameters.fsc < 16 || parameters.fsc > 256) std::abort();
        break;
    }
    case 3: {
        orvpw::cards::iso14443::Parameters parameters;
        orvpw::cards::iso14443::ReadAtqb(data, length, &parameters);
        orvpw::cards::iso14443::ReadAttribAnswer(data, length, &parameters);
        break;
    }
    case 4: {
        const orvpw::cards::iso14443::ReceivedBlock block = orvpw::cards::iso14443::ParseBlock(data, length);
        if (block.wellFormed) CheckInside(data, length, block.inf, block.infLength);
        break;
    }
    default:
        orvpw::cards::rf_frame::ReaderAccepted(data, length);
        break;
    }
    return 0;
}
