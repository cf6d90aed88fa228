// Writes the spooled job stream that the port-monitor entry points take: job and page
// boundaries, the job record, page surfaces and bits, printer commands (stripe encoding,
// for instance) between them.
//
//   JobStreamWriter w([&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
//   w.StartJob();
//   w.StartPage(); w.Record(record); w.ColourPage(1013, 643, rgb, 1013 * 3); w.EndPage();
//   w.EndJob();
//
// Pages are 24-bit pictures, rows top-down, each pixel R G B (unless the record's flag
// word has kFlagBitmapOrder, then B G R). Rows are padded to 4 bytes in the stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/job_record.h"

namespace orvpw::driver {

class JobStreamWriter {
public:
    using Sink = std::function<void(const uint8_t* data, size_t length)>;
    explicit JobStreamWriter(Sink sink) : sink_(std::move(sink)) {}

    void StartJob() { JobCommand("SOJ", ""); }
    void StartPage() { JobCommand("SOP", ""); }
    void EndPage() { JobCommand("EOP", ""); }
    void EndJob() { JobCommand("EOJ", ""); }
    // LCD display switch: digit 1..9 (anything else reads as 0).
    void DisplaySwitch(int digit);
    // The job record of the page that follows (its page number counts pages from 1:
    // odd = front, even = back of a duplex job).
    void Record(const JobRecord& record);
    // The page's colour picture (SCP + SCB) and its black/text picture (SKP + SKB).
    // `stride` is the bytes from one row to the next in `pixels` (at least 3 x width).
    void ColourPage(int width, int height, const uint8_t* pixels, size_t stride) {
        Page(true, width, height, pixels, stride);
    }
    void KPage(int width, int height, const uint8_t* pixels, size_t stride) {
        Page(false, width, height, pixels, stride);
    }
    // A printer command of the newer set: ESC, class and 3 letters ("&MST"), big-endian
    // length, parameters, CR.
    void NewerCommand(const char code[4], const std::vector<uint8_t>& parameters);
    // A printer command of the older set: ESC, text, CR.
    void OlderCommand(const std::string& text);
    // Bytes as they are.
    void Raw(const uint8_t* data, size_t length) { sink_(data, length); }

    // The newer set's stripe write of one track (1..3; data as given).
    void NewerStripeTrack(int track, const std::string& data);

    // A block command: ESC, 3 letters, '=', decimal length, ',', bytes, CR.
    void Block(const char name[3], const uint8_t* data, size_t length);

private:
    void JobCommand(const char name[3], const std::string& parameter);
    void Page(bool colour, int width, int height, const uint8_t* pixels, size_t stride);

    Sink sink_;
};

// The whole stream in memory.
class JobStreamBuffer {
public:
    JobStreamBuffer() : writer_([this](const uint8_t* p, size_t n) { bytes_.insert(bytes_.end(), p, p + n); }) {}
    JobStreamWriter& Writer() { return writer_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    JobStreamWriter writer_;
};

}  // namespace orvpw::driver
