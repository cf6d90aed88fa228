// The CUPS pieces without a scheduler: queue options into the job record, the backend's
// report of a failed card, and the filter's stream for PNG and raster input.
#include <gtest/gtest.h>

#include <cups/raster.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cups/backend_status.h"
#include "tools/cups/card_image.h"
#include "tools/cups/job_options.h"
#include "tools/cups/utf16.h"

namespace orvpw::test {
namespace {

namespace rec = driver::rec;
using cups::CardJob;
using cups::OptionMap;

// Reads the whole file byte for byte. A file that cannot be opened gives an empty string, so a
// missing filter output shows up as an empty stream rather than an exception.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The queue defaults come from the PPD whose path the build passes in ORVPW_CUPS_PPD. Every case
// below is laid over those defaults, so an option absent from a case takes the PPD's value (YMCKO
// ribbon, CR80 page).
TEST(CupsJobOptions, QueueDefaultsAndJobOptionsMakeTheCard) {
    const OptionMap ppd = cups::PpdDefaults(ReadText(ORVPW_CUPS_PPD));
    ASSERT_EQ(ppd.at("Ribbon"), "YMCKO");
    ASSERT_EQ(ppd.at("PageSize"), "CR80");
    // Expected results for one option map: the numeric codes that ReadCardJob stores for ribbon,
    // duplex and the two overlays, plus the tumble and command-set flags.
    struct Case {
        OptionMap options;
        int ribbon, duplex;
        bool tumble;
        int front_overlay, back_overlay;
        bool newer;
    } cases[] = {
        {{}, 1, 0, false, 1, 1, true},
        {{{"Ribbon", "YMCKOK"}, {"Duplex", "DuplexNoTumble"}}, 4, 1, false, 1, 1, true},
        // The IPP sides attribute wins over the PPD's Duplex.
        {{{"sides", "two-sided-short-edge"}, {"TwoSidedPanels", "FrontColour"}, {"Duplex", "None"}}, 1, 3, true, 1, 1,
         true},
        {{{"Duplex", "DuplexTumble"}, {"TwoSidedPanels", "FrontColourOverlay"}}, 1, 2, true, 1, 1, true},
        {{{"sides", "one-sided"}, {"Duplex", "DuplexNoTumble"}}, 1, 0, false, 1, 1, true},
        {{{"Ribbon", "K"}, {"FrontOverlay", "ChipClear"}, {"BackOverlay", "None"}, {"CommandSet", "Older"}}, 2, 0,
         false, 6, 2, false},
        {{{"Ribbon", "HalfYMCKO"}, {"FrontOverlay", "StripeClear"}}, 5, 0, false, 8, 1, true},
        {{{"Ribbon", "KO"}}, 3, 0, false, 1, 1, true},
    };
    for (const Case& c : cases) {
        // Each case asks for one copy. SCOPED_TRACE tags any failure with the ribbon code the job
        // ended up with, so a failing row can be found.
        const CardJob job = cups::ReadCardJob(ppd, c.options, 1);
        SCOPED_TRACE(job.ribbon);
        EXPECT_EQ(job.error, "");
        EXPECT_EQ(job.ribbon, c.ribbon);
        EXPECT_EQ(job.duplex, c.duplex);
        EXPECT_EQ(job.tumble, c.tumble);
        EXPECT_EQ(job.overlay[0], c.front_overlay);
        EXPECT_EQ(job.overlay[1], c.back_overlay);
        EXPECT_EQ(job.newer_commands, c.newer);
    }
    // A queue default set with lpadmin -o is overridden by the job's own option.
    EXPECT_EQ(cups::ReadCardJob({{"Ribbon", "K"}}, {{"Ribbon", "KO"}}, 1).ribbon, 3);
    // Copies are clamped to the range 1 to 999: a request for 0 becomes 1, and a request for 5000
    // becomes 999.
    EXPECT_EQ(cups::ReadCardJob(ppd, {}, 0).copies, 1);
    EXPECT_EQ(cups::ReadCardJob(ppd, {}, 5000).copies, 999);
}

// With no queue defaults, each single option is checked on whether ReadCardJob leaves error empty.
// The stripe limits sit on the edges: track 1 takes 76 characters but not 77, track 2 takes 37
// digits but not 38 and no letters, and track 3 takes 104 but not 105.
TEST(CupsJobOptions, BadValuesAndStripeTextsAreRefused) {
    struct Case {
        OptionMap options;
        bool accepted;
    } cases[] = {
        {{{"Ribbon", "Rainbow"}}, false},
        {{{"Duplex", "Sideways"}}, false},
        {{{"Duplex", "DuplexNoTumble"}, {"TwoSidedPanels", "Some"}}, false},
        {{{"FrontOverlay", "Glitter"}}, false},
        {{{"orvpw-stripe-track1", "HELLO WORLD"}}, true},
        {{{"orvpw-stripe-track1", "WHO?"}}, false},  // '?' is the end sentinel
        {{{"orvpw-stripe-track1", "lower"}}, false},
        {{{"orvpw-stripe-track1", std::string(76, 'A')}}, true},
        {{{"orvpw-stripe-track1", std::string(77, 'A')}}, false},
        {{{"orvpw-stripe-track2", std::string(37, '5')}}, true},
        {{{"orvpw-stripe-track2", std::string(38, '5')}}, false},
        {{{"orvpw-stripe-track2", "12A4"}}, false},
        {{{"orvpw-stripe-track3", std::string(104, '0')}}, true},
        {{{"orvpw-stripe-track3", std::string(105, '0')}}, false},
    };
    for (const Case& c : cases) {
        const CardJob job = cups::ReadCardJob({}, c.options, 1);
        // On failure the message names the case's first option and its value.
        EXPECT_EQ(job.error.empty(), c.accepted) << c.options.begin()->first << "=" << c.options.begin()->second;
    }
}

TEST(CupsJobOptions, RecordCarriesTheSettingsOfEachPage) {
    // Three copies, a YMCKOK ribbon, duplex with tumble, no back overlay, composite black and the
    // panel display switch. The record built from this job for page 2 must carry each of these
    // settings.
    CardJob job = cups::ReadCardJob({}, {{"Ribbon", "YMCKOK"}, {"Duplex", "DuplexTumble"}, {"BackOverlay", "None"},
                                         {"BlackText", "Composite"}, {"PanelDisplay", "True"}, {"StreamPanels", "True"}},
                                    3);
    const driver::JobRecord record = cups::MakeRecord(job, 2, "card");
    EXPECT_EQ(record.Get(rec::kSignature), static_cast<int32_t>(driver::kRecordSignature));
    EXPECT_EQ(record.Get(rec::kPageNumber), 2);
    EXPECT_EQ(record.Get(rec::kCopies), 3);
    EXPECT_EQ(record.Get(rec::kRibbonType), 4);
    EXPECT_EQ(record.Get(rec::kDuplex), 1);
    EXPECT_EQ(record.Get(rec::kLcdDisplay), 1);
    EXPECT_EQ(record.Get(rec::kRibbonPass), 1);
    // Side(true, ...) holds the back face. BackOverlay=None gives the back varnish code 2, which
    // is the same code the first test expects in job.overlay[1]. The tumble shows up only as the
    // back face's 180-degree turn.
    EXPECT_EQ(record.Side(false, rec::kVarnish), 1);
    EXPECT_EQ(record.Side(true, rec::kVarnish), 2);
    EXPECT_EQ(record.Side(true, rec::kRotate180), 1);
    EXPECT_EQ(record.Side(false, rec::kRotate180), 0);
    EXPECT_EQ(record.Side(false, rec::kBlackPanel), 1);
    EXPECT_EQ(record.Get(rec::kBrightness), 50);
    // The queue name is stored as two-byte characters with the low byte first: 'c' sits at offset
    // 0, and 'a', the second character, at offset 2.
    EXPECT_EQ(record.Data()[rec::kPrinterName], 'c');
    EXPECT_EQ(record.Data()[rec::kPrinterName + 2], 'a');
    // A long queue name keeps its terminating zero inside the 32 characters.
    const driver::JobRecord long_name = cups::MakeRecord(job, 1, std::string(80, 'q'));
    // The 80-character name is cut so that character 31, at bytes 62 and 63, is the terminating
    // zero; 32 characters of two bytes each fill 64 bytes. No port was given, so the port name
    // starts with zero.
    EXPECT_EQ(long_name.Data()[rec::kPrinterName + 62], 0);
    EXPECT_EQ(long_name.Data()[rec::kPortName], 0);
}

// StatusFromChars turns the printer's two status characters into a number. Digit pairs read as
// decimal ('3','6' gives 36), the '9' pairs shown map to 1001, 1004 and 1005, and 0xFF bytes give
// -1. ReportFor then picks the CUPS reason keyword and the backend exit code for that number.
TEST(CupsBackend, FailedCardsReportTheReasonAndExitCode) {
    struct Case {
        char st0, st1;
        int status;
        const char* reason;
        cups::BackendExit exit;
    } cases[] = {
        {'3', '6', 36, "media-empty-error", cups::kBackendStop},    // ribbon finished
        {'1', '0', 10, "other-error", cups::kBackendStop},          // cover open
        {'3', '8', 38, "other-error", cups::kBackendStop},          // RF-tag ribbon
        {'4', '2', 42, "other-error", cups::kBackendStop},          // incorrect ribbon
        {'0', '4', 4, "connecting-to-device-error", cups::kBackendRetry},
        {'9', '0', 1001, "connecting-to-device-error", cups::kBackendRetry},
        {'9', '3', 1004, "connecting-to-device-error", cups::kBackendRetry},
        {'9', '?', 1005, "connecting-to-device-error", cups::kBackendRetry},
        {'1', '2', 12, "other-error", cups::kBackendFailed},        // card jam
        {'7', '1', 71, "other-error", cups::kBackendFailed},
        {static_cast<char>(0xFF), static_cast<char>(0xFF), -1, "other-error", cups::kBackendFailed},
    };
    for (const Case& c : cases) {
        // The status is checked first, then the report is built from that same status, so a wrong
        // mapping and a wrong parse fail on different lines.
        const int status = cups::StatusFromChars(c.st0, c.st1);
        EXPECT_EQ(status, c.status);
        const cups::FailureReport report = cups::ReportFor(status);
        EXPECT_STREQ(report.reason, c.reason) << status;
        EXPECT_EQ(report.exit, c.exit) << status;
    }
}

TEST(CupsBackend, UrisAndQueueFolders) {
    // PortNameOfUri keeps a URI only when its scheme is orvpw and something follows the colon. Any
    // other scheme, or a bare "orvpw:", gives an empty name.
    EXPECT_EQ(cups::PortNameOfUri("orvpw://10.0.0.5:9200"), "orvpw://10.0.0.5:9200");
    EXPECT_EQ(cups::PortNameOfUri("orvpw:/dev/ttyUSB0"), "orvpw:/dev/ttyUSB0");
    EXPECT_EQ(cups::PortNameOfUri("ipp://10.0.0.5/ipp"), "");
    EXPECT_EQ(cups::PortNameOfUri("orvpw:"), "");
    // QueueFolderName turns each '/' into '_'. A bare ".." gets a leading '_', and an empty name
    // becomes "_", so the result is always one plain folder name.
    EXPECT_EQ(cups::QueueFolderName("card-1"), "card-1");
    EXPECT_EQ(cups::QueueFolderName("../../etc"), ".._.._etc");  // never leaves the spool folder
    EXPECT_EQ(cups::QueueFolderName(".."), "_..");
    EXPECT_EQ(cups::QueueFolderName(""), "_");
    // ToUtf16 turns the four-byte emoji into a surrogate pair. The cut-off sequence "\xC3" at the
    // end becomes U+FFFD.
    EXPECT_EQ(cups::ToUtf16("Kart\xC3\xA9 \xF0\x9F\x98\x80"), u"Kart\u00E9 \U0001F600");
    EXPECT_EQ(cups::ToUtf16("a\xC3"), u"a\uFFFD");
}

TEST(CupsCardImage, PagesFitTheCardAndBlackGoesToTheResinPanel) {
    // A portrait page is turned; its top-left corner ends at the card's top right.
    cups::RgbImage portrait(200, 400);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) portrait.Row(y)[x * 3 + 1] = 0;  // magenta corner
    const cups::RgbImage card = cups::FitToCard(portrait);
    ASSERT_EQ(card.width, cups::kCardWidth);
    ASSERT_EQ(card.height, cups::kCardHeight);
    const uint8_t* top_right = card.Row(20) + (cups::kCardWidth / 2 + 300) * 3;
    EXPECT_EQ(top_right[1], 255);  // a wrong turn would put it elsewhere; check the corner
    // A 643 x 1013 portrait page already has the card's shape once turned, so the fill value
    // reaches pixel (0, 0) with no margin.
    const cups::RgbImage turned = cups::FitToCard(cups::RgbImage(643, 1013, 128));
    EXPECT_EQ(turned.Row(0)[0], 128);  // a card-shaped portrait page fills the card

    // Pixel 10 of row 10 (bytes 30 to 32) is set to 10, which counts as black; the grey fill of
    // 200 does not. SplitBlack moves that pixel to the black picture as 0 and whitens it on the
    // page. Pixel 11 (byte 33) stays white in the black picture.
    cups::RgbImage page(cups::kCardWidth, cups::kCardHeight, 200);
    page.Row(10)[30] = page.Row(10)[31] = page.Row(10)[32] = 10;
    cups::RgbImage black;
    ASSERT_TRUE(cups::SplitBlack(page, black));
    EXPECT_EQ(black.Row(10)[30], 0);
    EXPECT_EQ(black.Row(10)[33], 255);
    EXPECT_EQ(page.Row(10)[30], 255);
    cups::RgbImage white(10, 10);
    // A page with nothing black makes SplitBlack return false, which is how the filter knows it
    // can leave out the K panel.
    EXPECT_FALSE(cups::SplitBlack(white, black));
}

// The filter's output as its elements: "SOJ", "PDM:2515", "SCB:1953720", "&MST", ...
struct StreamElement {
    // The command name: three letters, or four for the binary commands that start with '&' or '!'.
    std::string name;
    // The payload, without its length field or its terminating byte.
    std::string data;
};

// Splits a filter stream into elements; each must start with ESC, and any other byte adds a "?"
// element and ends the parse. '&' and '!' commands with a blank in their name are the older text
// form, read up to CR. Other '&' and '!' commands carry a four-letter name, then a big-endian
// 32-bit length in bytes 5 to 8, then the payload and one more byte. The five picture and record
// commands give a decimal length before a comma, and all other commands run up to CR.
std::vector<StreamElement> Elements(const std::string& s) {
    std::vector<StreamElement> out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '\x1B') {
            out.push_back({"?", ""});
            return out;
        }
        if (s.compare(i + 1, 1, "&") == 0 || s.compare(i + 1, 1, "!") == 0) {
            // The older names are padded with a blank, as in "&C  ", so a blank in either of the
            // two places after the sign marks the text form.
            if (s.compare(i + 2, 1, " ") == 0 || s[i + 3] == ' ') {  // older text command
                const size_t cr = s.find('\r', i);
                out.push_back({s.substr(i + 1, 3), s.substr(i + 4, cr - i - 4)});
                i = cr + 1;
                continue;
            }
            // The four length bytes are cast to uint8_t before the shift, so a byte of 0x80 or
            // above is not sign-extended into the higher bits.
            const uint32_t length = (uint32_t(uint8_t(s[i + 5])) << 24) | (uint32_t(uint8_t(s[i + 6])) << 16) |
                                    (uint32_t(uint8_t(s[i + 7])) << 8) | uint8_t(s[i + 8]);
            out.push_back({s.substr(i + 1, 4), s.substr(i + 9, length)});
            // Skips the 9-byte head, the payload and one terminating byte after it.
            i += 9 + length + 1;
            continue;
        }
        const std::string name = s.substr(i + 1, 3);
        const size_t comma = s.find(',', i);
        const size_t cr = s.find('\r', i);
        if (name == "PDM" || name == "SCP" || name == "SCB" || name == "SKP" || name == "SKB") {
            // The decimal length lies between the separator at i + 4 and the comma; for example
            // "SCB" followed by a separator and "1953720," means 1953720 bytes of picture data.
            const size_t length = std::stoul(s.substr(i + 5, comma - i - 5));
            out.push_back({name, s.substr(comma + 1, length)});
            // The byte after the payload is a terminator and is skipped, like the CR of the text
            // commands.
            i = comma + 1 + length + 1;
        } else {
            out.push_back({name, s.substr(i + 5, cr - i - 5)});
            i = cr + 1;
        }
    }
    return out;
}

std::string Names(const std::vector<StreamElement>& elements) {
    std::string names;
    // Joins the names with single blanks and no trailing blank, so they can be compared against
    // the expected strings as a whole.
    for (const StreamElement& e : elements) names += (names.empty() ? "" : " ") + e.name;
    return names;
}

class CupsFilter : public ::testing::Test {
protected:
    // The folder name holds the run's random seed and the test's name, so tests and repeated runs
    // do not share files. TearDown removes the folder with all it holds.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("orvpw-filter-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Runs the filter; returns its exit code, the stream in `out`, its messages in `err`.
    int Run(const std::string& content_type, const std::string& input, int copies, const std::string& options,
            std::string& out, std::string& err) {
        // Calls the filter the way CUPS does: the content type, PPD and queue name go in through
        // the environment, and the arguments are job id 7, user, title, copies, options and file.
        // Standard output and standard error go into files in the test folder.
        const std::string command = "CONTENT_TYPE=" + content_type + " PPD=" + ORVPW_CUPS_PPD +
                                    " PRINTER=card '" + ORVPW_CUPS_FILTER + "' 7 user title " +
                                    std::to_string(copies) + " '" + options + "' '" + input + "' >'" +
                                    (dir_ / "out").string() + "' 2>'" + (dir_ / "err").string() + "'";
        const int status = std::system(command.c_str());
        out = ReadText((dir_ / "out").string());
        err = ReadText((dir_ / "err").string());
        // std::system returns a wait status; WEXITSTATUS takes the filter's own exit code out of
        // it.
        return WEXITSTATUS(status);
    }

    // Writes the image to in.png in the test folder, replacing any earlier one. The row stride of
    // 0 lets libpng work it out from the width. EXPECT_TRUE is used because ASSERT macros cannot
    // be used in a function that returns a value.
    std::string WritePng(const cups::RgbImage& image) {
        const std::string path = (dir_ / "in.png").string();
        png_image png;
        std::memset(&png, 0, sizeof png);
        png.version = PNG_IMAGE_VERSION;
        png.width = static_cast<png_uint_32>(image.width);
        png.height = static_cast<png_uint_32>(image.height);
        png.format = PNG_FORMAT_RGB;
        EXPECT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr));
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(CupsFilter, PngBecomesOneCardWithResinBlackAndStripe) {
    // Zeroing the red byte of the white card picture gives a cyan block at x < 500, y < 300. The
    // black bar covers rows 400 to 449, pixels 100 to 699.
    cups::RgbImage picture(cups::kCardWidth, cups::kCardHeight);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 500; ++x) picture.Row(y)[x * 3] = 0;  // cyan block
    for (int y = 400; y < 450; ++y) std::memset(picture.Row(y) + 100 * 3, 0, 600 * 3);  // black bar
    const std::string input = WritePng(picture);

    struct Case {
        std::string options;
        std::string names;
    } cases[] = {
        {"orvpw-stripe-track1=\"CARD HOLDER\" orvpw-stripe-track2=0123456789",
         "SOJ SOP PDM SCP SCB SKP SKB !RIP &MEC &MST &MST &MWT EOP EOJ"},
        {"CommandSet=Older orvpw-stripe-track3=555", "SOJ SOP PDM SCP SCB SKP SKB &C  &B  &E  EOP EOJ"},
        // No resin black: the bar stays in the colour picture; mono ribbons have no K panel.
        {"BlackText=Composite", "SOJ SOP PDM SCP SCB EOP EOJ"},
        {"Ribbon=K PanelDisplay=True", "SOJ SLD SOP PDM SCP SCB EOP EOJ"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        // Every run asks for 2 copies, so the record below must show 2 whatever the options are.
        ASSERT_EQ(Run("image/png", input, 2, c.options, out, err), 0) << err;
        const std::vector<StreamElement> elements = Elements(out);
        EXPECT_EQ(Names(elements), c.names) << c.options;
        ASSERT_GE(elements.size(), 5u);
        // The job record is the PDM element: third in the stream, or fourth when an SLD element
        // comes before SOP.
        const StreamElement& record = elements[elements[1].name == "SLD" ? 3 : 2];
        ASSERT_EQ(record.data.size(), driver::kJobRecordSize);
        driver::JobRecord parsed;
        std::memcpy(parsed.Data(), record.data.data(), record.data.size());
        EXPECT_EQ(parsed.Get(rec::kCopies), 2);
        EXPECT_EQ(parsed.Get(rec::kPageNumber), 1);
        for (const StreamElement& e : elements) {
            // Rows of 1013 pixels padded to 3040 bytes, 643 rows.
            if (e.name == "SCB" || e.name == "SKB") {
                // 1013 pixels of 3 bytes is 3039 bytes, padded to 3040 per row. With 643 rows that
                // is 1953720 bytes for each colour or black picture.
                EXPECT_EQ(e.data.size(), 3040u * 643u);
            }
        }
        // Where SKB is present, elements[4] is the colour picture (SCB) and elements[6] the black
        // one (SKB). The offsets pick the first byte of pixel 300 on row 420, inside the bar, and
        // of pixel 100 on row 100, inside the cyan block.
        if (c.names.find("SKB") != std::string::npos) {
            const std::string& k = elements[6].data;
            EXPECT_EQ(uint8_t(k[420 * 3040 + 300 * 3]), 0);    // the bar is black on the K picture
            EXPECT_EQ(uint8_t(k[100 * 3040 + 100 * 3]), 255);  // the cyan block is not
            const std::string& colour = elements[4].data;
            EXPECT_EQ(uint8_t(colour[420 * 3040 + 300 * 3]), 255);  // and left the colour picture
            EXPECT_EQ(uint8_t(colour[100 * 3040 + 100 * 3]), 0);
        }
    }
    std::string out, err;
    // Indices 7 to 11 below are the five stripe elements after SKB, in the order of the first
    // case's name list.
    Run("image/png", input, 1, "orvpw-stripe-track1=\"CARD HOLDER\" orvpw-stripe-track2=0123456789", out, err);
    const std::vector<StreamElement> elements = Elements(out);
    EXPECT_EQ(elements[7].data, "");                                          // feed the card
    EXPECT_EQ(elements[8].data, std::string("\x02", 1));                    // coercivity
    EXPECT_EQ(elements[9].data, std::string("\x01") + "CARD HOLDER");       // track 1
    EXPECT_EQ(elements[10].data, std::string("\x02") + "0123456789");       // track 2
    EXPECT_EQ(elements[11].data, std::string("\x03", 1));                   // write tracks 1 and 2
}

TEST_F(CupsFilter, RasterPagesOfADuplexJobAlternateFrontAndBack) {
    const std::string input = (dir_ / "in.ras").string();
    {
        FILE* file = std::fopen(input.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        cups_raster_t* raster = cupsRasterOpen(fileno(file), CUPS_RASTER_WRITE_COMPRESSED);
        // Three portrait pages of one even grey each, with values 60, 120 and 180 from 60 * page +
        // 60.
        for (int page = 0; page < 3; ++page) {
            cups_page_header2_t header;
            std::memset(&header, 0, sizeof header);
            header.cupsWidth = 643;  // portrait pages, turned by the filter
            header.cupsHeight = 1013;
            header.cupsBitsPerColor = 8;
            header.cupsBitsPerPixel = 24;
            header.cupsBytesPerLine = 643 * 3;
            header.cupsColorOrder = CUPS_ORDER_CHUNKED;
            header.cupsColorSpace = CUPS_CSPACE_RGB;
            header.HWResolution[0] = header.HWResolution[1] = 300;
            ASSERT_TRUE(cupsRasterWriteHeader2(raster, &header));
            std::vector<unsigned char> line(643 * 3, static_cast<unsigned char>(60 * page + 60));
            for (int y = 0; y < 1013; ++y) cupsRasterWritePixels(raster, line.data(), static_cast<unsigned>(line.size()));
        }
        cupsRasterClose(raster);
        std::fclose(file);
    }
    std::string out, err;
    // A long-edge duplex job with a track 2 stripe. The expected stream gives the stripe commands
    // to pages 1 and 3 only; page 2 is a back face and carries no stripe or K panel.
    ASSERT_EQ(Run("application/vnd.cups-raster", input, 1, "sides=two-sided-long-edge orvpw-stripe-track2=42", out,
                  err),
              0)
        << err;
    const std::vector<StreamElement> elements = Elements(out);
    EXPECT_EQ(Names(elements),
              "SOJ SOP PDM SCP SCB !RIP &MEC &MST &MWT EOP SOP PDM SCP SCB EOP SOP PDM SCP SCB !RIP &MEC &MST &MWT EOP EOJ");
    int page = 0;
    // Each PDM record must number its page from 1 upwards and mark the job as duplex.
    for (const StreamElement& e : elements) {
        if (e.name != "PDM") continue;
        driver::JobRecord parsed;
        std::memcpy(parsed.Data(), e.data.data(), driver::kJobRecordSize);
        EXPECT_EQ(parsed.Get(rec::kPageNumber), ++page);
        EXPECT_EQ(parsed.Get(rec::kDuplex), 1);
    }
    // The filter reports each page to CUPS on standard error as "PAGE: number copies"; page 3 with
    // 1 copy must appear.
    EXPECT_NE(err.find("PAGE: 3 1"), std::string::npos);
}

TEST_F(CupsFilter, BadInputOrOptionsFailTheJobWithAMessage) {
    const std::string garbage = (dir_ / "garbage").string();
    // The temporary stream writes the text and closes the file before the statement ends.
    std::ofstream(garbage) << "not a picture at all";
    const std::string good = WritePng(cups::RgbImage(100, 60, 90));
    struct Case {
        std::string type, input, options, message;
    } cases[] = {
        {"image/png", garbage, "", "ERROR: not a readable PNG"},
        {"image/jpeg", garbage, "", "ERROR: JPEG data damaged"},
        {"application/vnd.cups-raster", garbage, "", "ERROR: input is not CUPS raster"},
        {"image/png", good, "orvpw-stripe-track2=ABC", "ERROR: stripe track 2 text not valid"},
        {"image/png", good, "Ribbon=Rainbow", "ERROR: unknown ribbon 'Rainbow'"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        // Bad input, an unknown content type's damaged data, and options refused by ReadCardJob
        // all end with exit code 1 and an ERROR: line.
        EXPECT_EQ(Run(c.type, c.input, 1, c.options, out, err), 1) << c.message;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(out.find("EOJ"), std::string::npos) << c.message;  // never a job that reads complete
    }
}

// The backend run as CUPS runs it, without a scheduler.
class CupsBackendRun : public CupsFilter {
protected:
    // Runs the backend for job 7 on `uri` with `input`; exit code, messages in `err`.
    int RunBackend(const std::string& uri, const std::string& input, std::string& err) {
        // Calls the backend the way CUPS does, with the device URI and queue name in the
        // environment and the job file as the sixth argument. ORVPW_HOME is set to a folder inside
        // the test folder, so anything the backend keeps stays in the test folder.
        const std::string command = "DEVICE_URI='" + uri + "' PRINTER=card ORVPW_LOOPBACK_ONLY=1 ORVPW_HOME='" +
                                    (dir_ / "home").string() + "' '" + ORVPW_CUPS_BACKEND + "' 7 user title 1 '' '" +
                                    input + "' 2>'" + (dir_ / "err").string() + "'";
        const int status = std::system(command.c_str());
        err = ReadText((dir_ / "err").string());
        return WEXITSTATUS(status);
    }
};

// The job is bigger than one 64 KiB read, so the copy in the file port must join several reads in
// the right order.
TEST_F(CupsBackendRun, FilePortKeepsTheJobAndUnreachablePrintersRetryLater) {
    const std::string input = (dir_ / "job").string();
    std::string stream = "\x1BSOJ=\r";
    stream += std::string(200000, 'x');  // more than one 64 KiB read
    std::ofstream(input, std::ios::binary) << stream;
    std::string err;
    ASSERT_EQ(RunBackend("orvpw:/file", input, err), 0) << err;
    // The file port keeps job 7 as Temp/orvprt7.tmp under ORVPW_HOME, readable and writable by the
    // owner only.
    const std::filesystem::path kept = dir_ / "home" / "Temp" / "orvprt7.tmp";
    EXPECT_EQ(ReadText(kept.string()), stream);
    EXPECT_EQ(std::filesystem::status(kept).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Nothing listens on this port: the device cannot be reached, CUPS retries the job later.
    EXPECT_EQ(RunBackend("orvpw://127.0.0.1:1", input, err), cups::kBackendRetry) << err;
    EXPECT_NE(err.find("STATE: +connecting-to-device-error"), std::string::npos) << err;
    EXPECT_NE(err.find("\nERROR: "), std::string::npos) << err;

    // A URI that is not orvpw fails the job outright instead of being retried.
    EXPECT_EQ(RunBackend("ipp://127.0.0.1/printers/x", input, err), cups::kBackendFailed);
    EXPECT_NE(err.find("ERROR: no orvpw device URI"), std::string::npos) << err;
}

}  // namespace
}  // namespace orvpw::test
