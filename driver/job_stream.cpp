// The spooled job stream writer.
#include "driver/job_stream.h"

#include <cstring>

namespace orvpw::driver {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCr = 0x0D;

// Writes the value least significant byte first into the four bytes at `at`.
void Put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// StartJob, for instance, sends six bytes: ESC, 'S', 'O', 'J', '=', CR. A non-empty parameter goes
// unchanged between '=' and CR.
void JobStreamWriter::JobCommand(const char name[3], const std::string& parameter) {
    std::vector<uint8_t> bytes{kEsc, static_cast<uint8_t>(name[0]), static_cast<uint8_t>(name[1]),
                               static_cast<uint8_t>(name[2]), '='};
    bytes.insert(bytes.end(), parameter.begin(), parameter.end());
    bytes.push_back(kCr);
    sink_(bytes.data(), bytes.size());
}

void JobStreamWriter::DisplaySwitch(int digit) {
    // Digit 7 sends "SLD=7"; 0, negatives or 12 all send "SLD=0".
    JobCommand("SLD", digit >= 1 && digit <= 9 ? std::string(1, static_cast<char>('0' + digit)) : "0");
}

void JobStreamWriter::Block(const char name[3], const uint8_t* data, size_t length) {
    // Record sends ESC "PDM=2515,", then the 2515 record bytes, then CR. A zero length still emits
    // the header and the CR, and only the data call is skipped.
    const std::string head = std::string("\x1B") + std::string(name, 3) + "=" + std::to_string(length) + ",";
    sink_(reinterpret_cast<const uint8_t*>(head.data()), head.size());
    if (length > 0) sink_(data, length);
    const uint8_t cr = kCr;
    sink_(&cr, 1);
}

void JobStreamWriter::Record(const JobRecord& record) { Block("PDM", record.Data(), JobRecord::Size()); }

void JobStreamWriter::Page(bool colour, int width, int height, const uint8_t* pixels, size_t stride) {
    // Invalid sizes, no pixels, or a stride below three bytes per pixel return without writing, so
    // no block of the page appears.
    if (width <= 0 || height <= 0 || pixels == nullptr || stride < static_cast<size_t>(width) * 3) return;
    // Rows round up to a multiple of four bytes: width 1013 gives 3039 bytes, padded to 3040.
    const size_t row = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    uint8_t surface[kSurfaceHeaderSize] = {};
    Put32(surface + 16, static_cast<uint32_t>(width));
    Put32(surface + 20, static_cast<uint32_t>(height));
    // Bytes 24 to 27 carry row times height, the same count that the SCB/SKB header below
    // announces.
    Put32(surface + 24, static_cast<uint32_t>(row * static_cast<size_t>(height)));
    Put32(surface + 36, static_cast<uint32_t>(row));
    Put32(surface + 44, 4);  // 24 bits per pixel
    Block(colour ? "SCP" : "SKP", surface, sizeof surface);

    const size_t total = row * static_cast<size_t>(height);
    // The bits block is written here rather than through Block, so rows go out one at a time
    // without a full-picture buffer. The announced length equals height padded rows.
    const std::string head = std::string(colour ? "\x1BSCB=" : "\x1BSKB=") + std::to_string(total) + ",";
    sink_(reinterpret_cast<const uint8_t*>(head.data()), head.size());
    // The line is zeroed once and each row overwrites only its first width*3 bytes, so the padding
    // stays zero on every row; pixel bytes are copied unchanged, in the caller's channel order.
    std::vector<uint8_t> line(row, 0);
    for (int y = 0; y < height; ++y) {
        std::memcpy(line.data(), pixels + static_cast<size_t>(y) * stride, static_cast<size_t>(width) * 3);
        sink_(line.data(), line.size());
    }
    const uint8_t cr = kCr;
    sink_(&cr, 1);
}

void JobStreamWriter::NewerCommand(const char code[4], const std::vector<uint8_t>& parameters) {
    std::vector<uint8_t> bytes{kEsc};
    bytes.insert(bytes.end(), code, code + 4);
    const uint32_t length = static_cast<uint32_t>(parameters.size());
    // The length is big-endian, unlike the record's fields; for example, three parameters give 00
    // 00 00 03.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(length >> shift));
    bytes.insert(bytes.end(), parameters.begin(), parameters.end());
    bytes.push_back(kCr);
    sink_(bytes.data(), bytes.size());
}

void JobStreamWriter::OlderCommand(const std::string& text) {
    std::vector<uint8_t> bytes{kEsc};
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(kCr);
    sink_(bytes.data(), bytes.size());
}

void JobStreamWriter::NewerStripeTrack(int track, const std::string& data) {
    // The first parameter byte is the track as a bit: track 1 gives 0x01, track 2 gives 0x02 and
    // track 3 gives 0x04.
    std::vector<uint8_t> parameters{static_cast<uint8_t>(1 << ((track - 1) & 3))};
    parameters.insert(parameters.end(), data.begin(), data.end());
    NewerCommand("&MST", parameters);
}

}  // namespace orvpw::driver
