// Job streams for the driver-path tests: a card picture and a job of pages built with the
// stream writer, and a sink that records what the parser hands on.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/job_parser.h"
#include "driver/job_stream.h"

namespace orvpw::test {

inline constexpr int kCardWidth = 1013;
inline constexpr int kCardHeight = 643;

// A colour picture: red left half, blue right half, a black bar at the top.
inline std::vector<uint8_t> CardPicture(int width = kCardWidth, int height = kCardHeight) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            const bool bar = y < height / 8;
            p[0] = bar ? 0 : x < width / 2 ? 255 : 0;
            p[1] = bar ? 0 : 0;
            p[2] = bar ? 0 : x < width / 2 ? 0 : 255;
        }
    return rgb;
}

// A text plane: white with a black block in the middle.
inline std::vector<uint8_t> TextPicture(int width = kCardWidth, int height = kCardHeight) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3, 255);
    for (int y = height / 3; y < 2 * height / 3; ++y)
        for (int x = width / 3; x < 2 * width / 3; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = p[1] = p[2] = 0;
        }
    return rgb;
}

struct PageSpec {
    bool colour = true;
    bool k = true;
    std::vector<std::vector<uint8_t>> stripe;  // printer commands inside the page
};

// SOJ, per page SOP PDM [SCP SCB] [SKP SKB] [stripe] EOP, EOJ.
inline std::vector<uint8_t> BuildJob(const driver::JobRecord& base, const std::vector<PageSpec>& pages,
                                     const std::vector<std::vector<uint8_t>>& beforePages = {}) {
    driver::JobStreamBuffer out;
    driver::JobStreamWriter& w = out.Writer();
    const std::vector<uint8_t> colour = CardPicture();
    const std::vector<uint8_t> text = TextPicture();
    w.StartJob();
    for (const auto& command : beforePages) w.Raw(command.data(), command.size());
    int number = 0;
    for (const PageSpec& page : pages) {
        driver::JobRecord record = base;
        record.Set(driver::rec::kPageNumber, ++number);
        w.StartPage();
        w.Record(record);
        if (page.colour) w.ColourPage(kCardWidth, kCardHeight, colour.data(), kCardWidth * 3);
        if (page.k) w.KPage(kCardWidth, kCardHeight, text.data(), kCardWidth * 3);
        for (const auto& command : page.stripe) w.Raw(command.data(), command.size());
        w.EndPage();
    }
    w.EndJob();
    return out.Bytes();
}

inline std::vector<uint8_t> NewerCommand(const char code[4], const std::vector<uint8_t>& parameters) {
    driver::JobStreamBuffer out;
    out.Writer().NewerCommand(code, parameters);
    return out.Bytes();
}

// Records every element the parser hands on, as text ("CMD !GVT 0", "JOB SOJ=", ...).
class RecordingSink : public driver::JobParserSink {
public:
    int Command(const uint8_t* bytes, size_t length) override {
        commands.emplace_back(bytes, bytes + length);
        events.push_back("CMD " + std::string(reinterpret_cast<const char*>(bytes) + 1, std::min<size_t>(length - 1, 4)));
        return failCommands;
    }
    int JobCommand(const std::string& name, const std::string& parameter) override {
        events.push_back("JOB " + name + "=" + parameter);
        return 0;
    }
    int Block(driver::BlockKind kind, const uint8_t* data, size_t length) override {
        events.push_back(std::string("BLK ") + driver::BlockName(kind) + " " + std::to_string(length));
        blocks.emplace_back(data, data + length);
        return 0;
    }
    int StripeCommand(const uint8_t* bytes, size_t length, bool inPage) override {
        stripe.emplace_back(bytes, bytes + length);
        events.push_back(std::string(inPage ? "MSP " : "MS0 ") + std::to_string(length));
        return 0;
    }
    int PanelSkip() override {
        events.push_back("IPS");
        return 0;
    }
    int InvalidCommand(const uint8_t*, size_t) override {
        events.push_back("INVALID");
        return 0;
    }
    void Dropped(const std::string& why) override { events.push_back("DROP " + why); }

    std::vector<std::string> events;
    std::vector<std::vector<uint8_t>> commands, blocks, stripe;
    int failCommands = 0;
};

}  // namespace orvpw::test
