// orvpw-rastertoorv: the CUPS filter of the card printer queue. It reads CUPS raster (or a
// PNG or JPEG file directly) and writes the spooled card job stream that the orvpw backend
// hands to the library: per page the job record built from the queue's options, the
// colour picture, the black-text picture for the resin panel and the stripe commands.
//
// Usage (as CUPS runs it): orvpw-rastertoorv job user title copies options [file]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <cups/cups.h>
#include <cups/raster.h>

#include "driver/job_stream.h"
#include "tools/cups/card_image.h"
#include "tools/cups/job_options.h"

namespace {

using orvpw::cups::CardJob;
using orvpw::cups::RgbImage;
using orvpw::driver::JobStreamWriter;

// The three inputs the filter takes; anything not known as PNG or JPEG goes to the raster reader,
// and main reports an error if cupsRasterOpen refuses it.
enum class Input { kRaster, kPng, kJpeg };

// The input's kind: CUPS names it; without a name the first bytes of a file tell.
Input InputKind(std::FILE* file, bool seekable) {
    // When CUPS sets CONTENT_TYPE, the type alone decides and the bytes are never sniffed; every
    // type except the two image types is read as CUPS raster.
    const char* type = std::getenv("CONTENT_TYPE");
    if (type != nullptr) {
        if (std::strcmp(type, "image/png") == 0) return Input::kPng;
        if (std::strcmp(type, "image/jpeg") == 0) return Input::kJpeg;
        return Input::kRaster;
    }
    // Standard input cannot be rewound after sniffing, so without a type it is always read as
    // raster.
    if (!seekable) return Input::kRaster;
    unsigned char head[4] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    // Rewinding puts the decoder or raster reader back at the first byte; a file shorter than four
    // bytes still gets here and is read as raster.
    std::rewind(file);
    // These are the first four bytes of the PNG signature, or the JPEG start-of-image marker in
    // the first two bytes.
    if (got >= 4 && head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G') return Input::kPng;
    if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) return Input::kJpeg;
    return Input::kRaster;
}

// One CUPS raster page as RGB; false with `error` for a format the filter does not take.
bool RasterPageToRgb(cups_raster_t* raster, const cups_page_header2_t& header, RgbImage& page, std::string& error) {
    const unsigned width = header.cupsWidth;
    const unsigned height = header.cupsHeight;
    // The 20000 limit keeps the RgbImage buffer under 20000 x 20000 x 3 bytes and keeps the casts
    // to int below in range.
    if (width == 0 || height == 0 || width > 20000 || height > 20000) {
        error = "raster page size out of range";
        return false;
    }
    // Only one byte per sample is taken, with the samples of a pixel side by side, so a pixel's
    // channels start at x * channels in each line.
    if (header.cupsBitsPerColor != 8 || header.cupsColorOrder != CUPS_ORDER_CHUNKED) {
        error = "raster pages must have 8 bits per colour, chunky";
        return false;
    }
    int channels = 0;
    switch (header.cupsColorSpace) {
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_SRGB:
        case CUPS_CSPACE_ADOBERGB:
            channels = 3;
            break;
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_SW:
        case CUPS_CSPACE_K:
            channels = 1;
            break;
        case CUPS_CSPACE_CMYK:
            channels = 4;
            break;
        default:
            error = "raster colour space " + std::to_string(header.cupsColorSpace) + " not supported";
            return false;
    }
    // Padding after the pixels is allowed and ignored; a line shorter than width * channels would
    // let the per-pixel reads run past the buffer.
    if (header.cupsBytesPerLine < width * static_cast<unsigned>(channels)) {
        error = "raster line shorter than its pixels";
        return false;
    }
    page = RgbImage(static_cast<int>(width), static_cast<int>(height));
    std::vector<unsigned char> line(header.cupsBytesPerLine);
    for (unsigned y = 0; y < height; ++y) {
        // Each row reads exactly cupsBytesPerLine bytes; a short count drops the page with an
        // error, and that error also stops main's header loop.
        if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) {
            error = "raster data ends inside a page";
            return false;
        }
        uint8_t* out = page.Row(static_cast<int>(y));
        for (unsigned x = 0; x < width; ++x, out += 3) {
            const unsigned char* in = line.data() + static_cast<size_t>(x) * static_cast<size_t>(channels);
            if (channels == 3) {
                out[0] = in[0], out[1] = in[1], out[2] = in[2];
            } else if (channels == 1) {
                // In the K space 0 means no ink, so the value is inverted: K 0 gives white 255 and
                // K 255 gives 0; W and SW are already light values and are copied across.
                const uint8_t v = header.cupsColorSpace == CUPS_CSPACE_K ? static_cast<uint8_t>(255 - in[0]) : in[0];
                out[0] = out[1] = out[2] = v;
            } else {
                // CMYK becomes RGB by taking each ink plus black away from 255, clamped at 0: C 50
                // with K 50 gives R 155, while C 100 with K 200 gives -45, so R is 0.
                const int k = in[3];
                for (int c = 0; c < 3; ++c) {
                    const int v = 255 - in[c] - k;
                    out[c] = static_cast<uint8_t>(v < 0 ? 0 : v);
                }
            }
        }
    }
    return true;
}

// Writes the job stream page by page.
class CardJobWriter {
public:
    // The lambda captures nothing, so it reports a short write through the static write_failed_,
    // which every CardJobWriter shares; job_ is only a reference, so the CardJob must outlive the
    // writer.
    CardJobWriter(const CardJob& job, std::string printer)
        : job_(job), printer_(std::move(printer)), writer_([](const uint8_t* data, size_t length) {
              if (length > 0 && std::fwrite(data, 1, length, stdout) != length) write_failed_ = true;
          }) {}

    // Called once, before any page; when asked for, the display switch follows the job start at
    // once.
    void Start() {
        writer_.StartJob();
        if (job_.display) writer_.DisplaySwitch(1);
    }

    void Page(const RgbImage& page) {
        // The count goes up before the record is built, so the first page is number 1 and odd
        // numbers are fronts.
        ++pages_;
        RgbImage card = orvpw::cups::FitToCard(page);
        RgbImage black;
        // SplitBlack whitens the pixels it moves, so it must run before the colour picture is
        // written; with no K panel or with composite black, the && skips it and every pixel stays
        // in the colour picture.
        const bool has_black = job_.HasKPanel() && job_.resin_black && orvpw::cups::SplitBlack(card, black);
        writer_.StartPage();
        // For each page the order is: record, colour picture, optional K picture, stripe commands,
        // then the page end.
        writer_.Record(orvpw::cups::MakeRecord(job_, pages_, printer_));
        writer_.ColourPage(card.width, card.height, card.pixels.data(), static_cast<size_t>(card.width) * 3);
        if (has_black) writer_.KPage(black.width, black.height, black.pixels.data(), static_cast<size_t>(black.width) * 3);
        // Every card carries the stripe; it is encoded with the card's front.
        const bool front = job_.duplex == 0 || pages_ % 2 == 1;
        if (front && job_.HasStripe()) Stripe();
        writer_.EndPage();
        // PAGE: on standard error is the CUPS page-accounting message, one per card side together
        // with the copies.
        std::fprintf(stderr, "PAGE: %d %d\n", pages_, job_.copies);
    }

    // False when the output could not be written.
    bool Finish() {
        // The stream is ended and flushed before stdout's error flag is read, so a failure in the
        // last buffered bytes is caught as well.
        writer_.EndJob();
        std::fflush(stdout);
        return !write_failed_ && !std::ferror(stdout);
    }
    int Pages() const { return pages_; }

private:
    // The stripe commands of the printer's command set: (newer set: feed the card,)
    // coercivity, the tracks, the write.
    void Stripe() {
        // Each written track sets its bit: track 1 as 1, track 2 as 2, track 3 as 4. Tracks 1 and
        // 3 give mask 5, which both command sets pass to the write.
        int mask = 0;
        if (job_.newer_commands) {
            writer_.NewerCommand("!RIP", {});
            writer_.NewerCommand("&MEC", {2});
            for (int track = 0; track < 3; ++track) {
                if (job_.tracks[track].empty()) continue;
                writer_.NewerStripeTrack(track + 1, job_.tracks[track]);
                mask |= 1 << track;
            }
            writer_.NewerCommand("&MWT", {static_cast<uint8_t>(mask)});
        } else {
            writer_.OlderCommand("&C 2");
            for (int track = 0; track < 3; ++track) {
                if (job_.tracks[track].empty()) continue;
                // The older set names the track by the same bit value, so track 3 is sent as "&B 4
                // text".
                writer_.OlderCommand("&B " + std::to_string(1 << track) + " " + job_.tracks[track]);
                mask |= 1 << track;
            }
            writer_.OlderCommand("&E " + std::to_string(mask));
        }
    }

    const CardJob& job_;
    std::string printer_;
    static inline bool write_failed_ = false;
    JobStreamWriter writer_;
    int pages_ = 0;
};

// The option values are copied into the map before the CUPS array is freed.
orvpw::cups::OptionMap ParseOptions(const char* text) {
    orvpw::cups::OptionMap map;
    cups_option_t* options = nullptr;
    const int count = cupsParseOptions(text, 0, &options);
    for (int i = 0; i < count; ++i) map[options[i].name] = options[i].value;
    cupsFreeOptions(count, options);
    return map;
}

// With no PPD variable the text is empty, so PpdDefaults finds no defaults and every setting takes
// its fallback in ReadCardJob.
std::string ReadFile(const char* path) {
    if (path == nullptr) return {};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    // CUPS passes five arguments and an optional file; without the file the input is standard
    // input.
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return 1;
    }
    std::FILE* input = stdin;
    if (argc == 7) {
        input = std::fopen(argv[6], "rb");
        if (input == nullptr) {
            std::fprintf(stderr, "ERROR: cannot open %s\n", argv[6]);
            return 1;
        }
    }
    // A bad option ends the filter before anything is written to standard output.
    const CardJob job = orvpw::cups::ReadCardJob(orvpw::cups::PpdDefaults(ReadFile(std::getenv("PPD"))),
                                                 ParseOptions(argv[5]), std::atoi(argv[4]));
    if (!job.error.empty()) {
        std::fprintf(stderr, "ERROR: %s\n", job.error.c_str());
        return 1;
    }
    const char* printer = std::getenv("PRINTER");
    // When PRINTER is unset, the record gets an empty queue name.
    CardJobWriter out(job, printer != nullptr ? printer : "");
    out.Start();

    std::string error;
    // Only a named file counts as seekable, so only a named file may be sniffed and rewound by
    // InputKind.
    const Input kind = InputKind(input, argc == 7);
    switch (kind) {
        case Input::kPng:
        case Input::kJpeg: {
            RgbImage page;
            const bool png = kind == Input::kPng;
            // An image input is always exactly one card side; if decoding fails, error is set and
            // no page is written.
            if (!(png ? orvpw::cups::ReadPng(input, page, error) : orvpw::cups::ReadJpeg(input, page, error))) break;
            out.Page(page);
            break;
        }
        case Input::kRaster: {
            cups_raster_t* raster = cupsRasterOpen(fileno(input), CUPS_RASTER_READ);
            if (raster == nullptr) {
                error = "input is not CUPS raster";
                break;
            }
            cups_page_header2_t header;
            // The loop stops after the last header, or at the first page that fails, because a
            // failure fills error.
            while (error.empty() && cupsRasterReadHeader2(raster, &header)) {
                RgbImage page;
                if (RasterPageToRgb(raster, header, page, error)) out.Page(page);
            }
            cupsRasterClose(raster);
            break;
        }
    }
    if (input != stdin) std::fclose(input);
    // An input that reads without error but has no page, such as raster with no headers, is still
    // an error.
    if (error.empty() && out.Pages() == 0) error = "the document has no pages";
    if (!error.empty()) {
        std::fprintf(stderr, "ERROR: %s\n", error.c_str());
        return 1;
    }
    if (!out.Finish()) {
        std::fprintf(stderr, "ERROR: writing the card job failed\n");
        return 1;
    }
    std::fprintf(stderr, "INFO: %d card side%s ready\n", out.Pages(), out.Pages() == 1 ? "" : "s");
    return 0;
}
