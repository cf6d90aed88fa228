// Colour management: nothing changes with the switch off or any piece missing; with the
// shipped profiles a colour converts as lcms2's own transicc says; the profile checks of
// SetPrinterProfile; the default profiles named for every ribbon maker and firmware exist.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/controller.h"
#include "core/printer_services.h"
#include "orvpw.h"
#include "platform/files.h"
#include "print/canvas.h"
#include "print/color_management.h"
#include "print/image/cx_image.h"
#include "print/print_state.h"
#include "support/sim_controller.h"
#include "support/test_support.h"

namespace {

struct Rgb {
    int r, g, b;
};

const std::string kFolder = ORVPW_PROFILE_FOLDER;
const std::string kMonitor = kFolder + "/ORVMNTR01.ICC";
const std::string kPrinter = kFolder + "/ORV_DNP_140701.icm";

// One row of pixels.
CxImage Row(const std::vector<Rgb>& colours) {
    // Create makes a single row of colours.size() pixels at 24 bits. EXPECT_TRUE is used rather
    // than ASSERT_TRUE because gtest's ASSERT macros only work in functions that return void.
    CxImage image;
    EXPECT_TRUE(image.Create(static_cast<int>(colours.size()), 1, 24));
    // CxRgbQuad takes its fields as blue, green, red, reserved, so each Rgb is swapped into that
    // order here. Channel values are narrowed to uint8_t.
    for (size_t i = 0; i < colours.size(); ++i)
        image.SetPixelColor(static_cast<int>(i), 0,
                            CxRgbQuad{static_cast<uint8_t>(colours[i].b), static_cast<uint8_t>(colours[i].g),
                                      static_cast<uint8_t>(colours[i].r), 0});
    return image;
}

// transicc's answer for one colour (0..255 per channel, as it prints them).
std::vector<double> Transicc(const std::string& monitor, const std::string& printer, int intent, bool bpc, Rgb c) {
    // The shell pipeline echoes "r g b" into transicc, passing the intent after -t and adding -b
    // only when bpc is true. stderr is discarded, so only numbers reach the pipe.
    const std::string command = "echo '" + std::to_string(c.r) + " " + std::to_string(c.g) + " " +
                                std::to_string(c.b) + "' | transicc -n -t" + std::to_string(intent) +
                                (bpc ? " -b" : "") + " -i'" + monitor + "' -o'" + printer + "' 2>/dev/null";
    // If popen fails or transicc prints fewer than three numbers, fewer than three values come
    // back. Callers catch this with their check that the size is 3.
    std::vector<double> values;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        double v = 0;
        while (values.size() < 3 && std::fscanf(pipe, "%lf", &v) == 1) values.push_back(v);
        ::pclose(pipe);
    }
    return values;
}

class ColorManagement : public ::testing::Test {
protected:
    // Every test starts from the same baseline: the test CMS library, a freshly reset print state,
    // and the shipped profile pair with bpc 0, rgb 0 and intent 0.
    // SetPrinterProfileChecksBothFiles relies on this when it expects cmsIntent to still be 0.
    void SetUp() override {
        KD_CmsLibraryName() = ORVPW_CMS_LIBRARY;
        KD_ResetPrint();
        ASSERT_EQ(SetPrinterProfile(0, 0, 0, kMonitor.c_str(), kPrinter.c_str()), 0);
    }
    // The library name is global state, so it is put back to kCmsLibraryFile for any test that
    // runs later.
    void TearDown() override { KD_CmsLibraryName() = kCmsLibraryFile; }
    CKDCtrl& ctrl = KDCtrl();
    orvpw::test::TempFolder folder_;
};

// The eight colours include white, black, a grey, primaries and mixes. Their count is also the
// width of the large-picture test.
const std::vector<Rgb> kColours = {{200, 100, 50}, {128, 128, 128}, {0, 0, 255}, {255, 255, 0},
                                   {30, 160, 90}, {255, 255, 255}, {0, 0, 0}, {250, 10, 10}};

TEST_F(ColorManagement, ConvertsAsTransiccSays) {
    struct Case { int intent; int bpc; };
    // Each case pairs an intent with a black-point flag. The one case with bpc set uses intent 1.
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{1, 1}, Case{3, 0}}) {
        ASSERT_EQ(SetPrinterProfile(c.bpc, 0, c.intent, kMonitor.c_str(), kPrinter.c_str()), 0);
        CxImage image = Row(kColours);
        ASSERT_EQ(KD_MakeCMS(ctrl, c.bpc, 0, image), 0);
        for (size_t i = 0; i < kColours.size(); ++i) {
            // The reference gets -b only when bpc is set and the intent is 1. The converted pixel
            // must then match transicc within 1 on each channel.
            const std::vector<double> expected = Transicc(kMonitor, kPrinter, c.intent, c.bpc && c.intent == 1, kColours[i]);
            ASSERT_EQ(expected.size(), 3u) << "transicc (liblcms2-utils) did not answer";
            const CxRgbQuad got = image.GetPixelColor(static_cast<int>(i), 0);
            // The channels are read in R, G, B order to line up with transicc's output.
            const int channels[3] = {got.red, got.green, got.blue};
            for (int k = 0; k < 3; ++k)
                EXPECT_LE(std::fabs(channels[k] - expected[static_cast<size_t>(k)]), 1.0)
                    << "intent " << c.intent << " bpc " << c.bpc << " colour " << i << " channel " << k;
        }
    }
    // The conversion does change colours: the printer profile is not the monitor's.
    CxImage image = Row({{128, 128, 128}});
    // After the loop the settings are those of the last case, intent 3 with bpc 0. Grey 128 must
    // not come back unchanged in green.
    KD_MakeCMS(ctrl, 0, 0, image);
    EXPECT_NE(image.GetPixelColor(0, 0).green, 128);
}

// Every row of a card-sized picture is converted exactly once, as a lone row of the same
// colours converts.
TEST_F(ColorManagement, EveryRowOfALargePictureConvertsOnce) {
    // This reference row is converted with the SetUp settings, the same ones the card is converted
    // with below.
    CxImage expected = Row(kColours);
    ASSERT_EQ(KD_MakeCMS(ctrl, 0, 0, expected), 0);
    const int width = static_cast<int>(kColours.size());
    CxImage card;
    // The picture is 643 rows tall, with one column per colour in kColours.
    ASSERT_TRUE(card.Create(width, 643, 24));
    for (int y = 0; y < card.GetHeight(); ++y)
        for (int x = 0; x < width; ++x) {
            // Each row is shifted by one, so every colour appears in every column somewhere. For
            // example, row 1 column 0 holds kColours[1] and row 7 column 1 holds kColours[0].
            const Rgb& c = kColours[static_cast<size_t>((x + y) % width)];
            card.SetPixelColor(x, y, CxRgbQuad{static_cast<uint8_t>(c.b), static_cast<uint8_t>(c.g),
                                               static_cast<uint8_t>(c.r), 0});
        }
    ASSERT_EQ(KD_MakeCMS(ctrl, 0, 0, card), 0);
    for (int y = 0; y < card.GetHeight(); ++y)
        for (int x = 0; x < width; ++x) {
            // The pixel is compared with the reference pixel of the same source colour. ASSERT
            // stops at the first mismatch instead of reporting thousands.
            const CxRgbQuad want = expected.GetPixelColor((x + y) % width, 0);
            const CxRgbQuad got = card.GetPixelColor(x, y);
            ASSERT_TRUE(got.red == want.red && got.green == want.green && got.blue == want.blue)
                << "row " << y << " column " << x;
        }
}

// A card-sized picture with every level of every channel.
CxImage CardPicture() {
    CxImage card;
    // The picture is 1013 x 643 pixels at 24 bits.
    EXPECT_TRUE(card.Create(1013, 643, 24));
    for (int y = 0; y < card.GetHeight(); ++y) {
        // GetBits gives the raw row, three bytes per pixel, which the next lines fill directly.
        uint8_t* px = card.GetBits(y);
        for (int x = 0; x < card.GetWidth(); ++x) {
            // The three bytes follow fixed formulas, so the picture is the same on every run and
            // its digest can be compared. For the middle byte, x = 1012 gives 255 and x = 506
            // gives 127.
            px[3 * x] = static_cast<uint8_t>((x * 7 + y) & 0xFF);
            px[3 * x + 1] = static_cast<uint8_t>(x * 255 / 1012);
            px[3 * x + 2] = static_cast<uint8_t>((y * 3 + x / 4) & 0xFF);
        }
    }
    return card;
}

// SHA-256 (hex) of the picture's rows.
std::string PictureDigest(const CxImage& image) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (int y = 0; y < image.GetHeight(); ++y)
        EVP_DigestUpdate(ctx, const_cast<CxImage&>(image).GetBits(y), static_cast<size_t>(image.GetWidth()) * 3);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx, md, &size);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    char two[3];
    // Each digest byte becomes two lowercase hex digits, giving 64 characters for SHA-256.
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

// Whole cards keep their exact converted bytes (digests of the conversion as first made),
// however often and in whatever order the settings change.
TEST_F(ColorManagement, CardsKeepTheirExactBytes) {
    // Each case is a printer profile file, the bpc, rgb and intent settings, and the digest the
    // card must hash to. Two pairs of rows share a digest.
    struct Case {
        const char* printer;
        int bpc, rgb, intent;
        const char* digest;
    } cases[] = {
        {"ORV_DNP_140701.icm", 0, 0, 0, "1b8da1ccffe82c0d7e2459daa80228f8bdd66e3479953ff96eeea5028e966af8"},
        {"ORV_DNP_140701.icm", 1, 0, 1, "1b8da1ccffe82c0d7e2459daa80228f8bdd66e3479953ff96eeea5028e966af8"},
        {"ORV_DNP_140701.icm", 0, 1, 1, "ff503c2cd6d99a718e67fe3997f9d89d5f94524fbb21971208db085c26495e1a"},
        {"ORV_ITW_140701.ICM", 0, 0, 0, "7344c72281fdcd0c16fb4bcfa2b2a13179d3e1c769a3fc4c6dcb07555a72ee31"},
        {"ORV_ITW_140701.ICM", 1, 0, 1, "7344c72281fdcd0c16fb4bcfa2b2a13179d3e1c769a3fc4c6dcb07555a72ee31"},
        {"ORVPRTR01.ICM", 0, 1, 3, "409ff8a67f4337817e68b351afcc06bb3376fac4da46946a98801b94e9ea0661"},
    };
    // The cases run twice, so in the second round each setting follows a different predecessor.
    // For example, the first DNP case then follows the ORVPRTR01 intent-3 case. Any state kept
    // between conversions would change a digest.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.printer) + " " + std::to_string(c.bpc) + " " + std::to_string(c.rgb) + " " +
                         std::to_string(c.intent));
            const std::string printer = kFolder + "/" + c.printer;
            ASSERT_EQ(SetPrinterProfile(c.bpc, c.rgb, c.intent, kMonitor.c_str(), printer.c_str()), 0);
            CxImage card = CardPicture();
            ASSERT_EQ(KD_MakeCMS(ctrl, c.bpc, c.rgb, card), 0);
            EXPECT_EQ(PictureDigest(card), c.digest);
        }
}

// A profile file replaced under the same name converts with its new contents.
TEST_F(ColorManagement, AReplacedProfileFileIsReadAgain) {
    // A scratch profile path in the temp folder is rewritten below under the same name.
    const std::string printer = folder_.File("printer.icm");
    const std::string other = kFolder + "/ORVPRTR01.ICM";
    // The lambda installs the given profile with bpc 0, rgb 0 and intent 0, converts a fresh card,
    // and returns its digest.
    const auto convert = [&](const std::string& profile) {
        EXPECT_EQ(SetPrinterProfile(0, 0, 0, kMonitor.c_str(), profile.c_str()), 0);
        CxImage card = CardPicture();
        EXPECT_EQ(KD_MakeCMS(ctrl, 0, 0, card), 0);
        return PictureDigest(card);
    };
    // A byte copy of the shipped printer profile must convert exactly as the original does.
    orvpw::platform::WriteWholeFileAtomic(printer, orvpw::test::ReadFile(kPrinter));
    EXPECT_EQ(convert(printer), convert(kPrinter));
    // The same path now holds ORVPRTR01's bytes. Its result must match that profile and differ
    // from the first, which fails if a conversion keyed only on the file name is reused.
    orvpw::platform::WriteWholeFileAtomic(printer, orvpw::test::ReadFile(other));
    const std::string replaced = convert(printer);
    EXPECT_EQ(replaced, convert(other));
    EXPECT_NE(replaced, convert(kPrinter));
}

TEST_F(ColorManagement, RgbOrderReadsTheBytesTheOtherWayRound) {
    // rgb is 1 and intent is 1.
    ASSERT_EQ(SetPrinterProfile(0, 1, 1, kMonitor.c_str(), kPrinter.c_str()), 0);
    CxImage image = Row({{200, 100, 50}});
    KD_MakeCMS(ctrl, 0, 1, image);
    // Stored as B, G, R = 50, 100, 200 and read as R, G, B.
    const std::vector<double> expected = Transicc(kMonitor, kPrinter, 1, false, {50, 100, 200});
    ASSERT_EQ(expected.size(), 3u);
    const CxRgbQuad got = image.GetPixelColor(0, 0);
    // The converted values come back in reverse: transicc's first value lands in blue and its
    // third in red.
    EXPECT_LE(std::fabs(got.blue - expected[0]), 1.0);
    EXPECT_LE(std::fabs(got.green - expected[1]), 1.0);
    EXPECT_LE(std::fabs(got.red - expected[2]), 1.0);
}

TEST_F(ColorManagement, AnyMissingPieceLeavesThePictureAsItWas) {
    const std::string log = folder_.File("cms.log");
    // Logging goes to cms.log so the failure lines can be checked after the loop.
    orvpw::test::LogEverythingTo(log);
    const CxImage original = Row(kColours);
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // Each case breaks one piece: the switch, the library, its entry points, either profile, or
    // the intent.
    const Case cases[] = {
        {"switch off", [&] { KD_Print().m_PrintBuffers.m_ColorAdjust.type = 0; }},
        {"no library", [&] { KD_CmsLibraryName() = "libNoSuchColourLibrary.so"; }},
        {"library without the entry points", [&] { KD_CmsLibraryName() = ORVPW_STUB_LIBRARY; }},
        {"monitor profile gone", [&] { KD_Print().m_PrintSettings.monitorProfile = folder_.File("gone.icc"); }},
        {"printer profile not a profile",
         [&] {
             orvpw::platform::WriteWholeFileAtomic(folder_.File("junk.icm"), "not a profile");
             KD_Print().m_PrintSettings.printerProfile = folder_.File("junk.icm");
         }},
        {"intent the engine refuses", [&] { KD_Print().m_PrintSettings.cmsIntent = 99; }},
    };
    for (const Case& c : cases) {
        // SetUp is called again before each case, so only that case's one piece is missing.
        SetUp();
        c.arrange();
        CxImage image = original;
        // KD_MakeCMS still returns 0 when it skips the conversion.
        EXPECT_EQ(KD_MakeCMS(ctrl, 0, 0, image), 0) << c.name;
        // The BMP encodings are compared, so every pixel byte must be unchanged.
        EXPECT_EQ(image.EncodeBmp(), original.EncodeBmp()) << c.name;
    }
    // Logging to the file is ended before the log is read.
    KD_SetLogPathFile(nullptr);
    const std::string text = orvpw::test::ReadFile(log);
    for (const char* line : {"[CMS] KD_MakeCMS - BPC = [0], RGB = [0]", "[CMS] CMS flag is off.",
                             "[CMS] LoadLibrary( libNoSuchColourLibrary.so ) Failed", "[CMS] OpenProfile Failed",
                             "[CMS] CloseProfile Failed", "[CMS] CreateConvert Failed", "[CMS] ExeConvert Failed",
                             "[CMS] DeleteConvert Failed", "[CMS] BPCSet Failed"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Both the failing open, with the missing path, and the successful opens must be logged.
    EXPECT_NE(text.find("[CMS] OpenProfile Failed  - File = [" + folder_.File("gone.icc") + "]"), std::string::npos);
    EXPECT_NE(text.find("[CMS] OpenProfile Success - File = [" + kPrinter + "]"), std::string::npos);
    EXPECT_NE(text.find("[CMS] LoadLibrary( " + std::string(ORVPW_CMS_LIBRARY) + " ) Success"), std::string::npos);
}

TEST_F(ColorManagement, TransferConvertsBeforeTheRibbonGamma) {
    const CxImage picture = Row({{200, 100, 50}});
    // Transfer 0x07 converts the picture.
    ASSERT_EQ(KD_TransferData(ctrl, 0x07, 0, 0, picture), 0);
    const uint8_t* managed = KD_Print().m_PrintBuffers.ColorBuffer.GetBits(0);
    CxImage expected = picture;
    KD_MakeCMS(ctrl, 0, 0, expected);
    const CxRgbQuad e = expected.GetPixelColor(0, 0);
    // The colour buffer holds 255 minus each converted value. Byte 0 is compared with blue and
    // byte 2 with red.
    EXPECT_EQ(managed[0], 255 - e.blue);
    EXPECT_EQ(managed[1], 255 - e.green);
    EXPECT_EQ(managed[2], 255 - e.red);
    // A mono transfer is not colour-managed.
    ASSERT_EQ(KD_TransferData(ctrl, 0x20, 0, 0, picture), 0);
    // The mono byte is 255 minus a weighted sum of the unconverted picture, with weights adding to
    // 1024. Here (306*200 + 601*100 + 117*50) / 1024 = 127150 / 1024 = 124, so the byte is 131.
    EXPECT_EQ(KD_Print().m_PrintBuffers.MonoBuffer.GetBits(0)[0], 255 - (306 * 200 + 601 * 100 + 117 * 50) / 1024);
    // Maker 1: the ribbon gamma follows the conversion.
    KD_Print().m_RibbonMaker = 1;
    ASSERT_EQ(KD_TransferData(ctrl, 0x07, 0, 0, picture), 0);
    // Gamma 1.42 is applied to the already converted row, so the expected red byte reflects
    // conversion first and gamma second.
    expected.Gamma(1.42f);
    EXPECT_EQ(KD_Print().m_PrintBuffers.ColorBuffer.GetBits(0)[2], 255 - expected.GetPixelColor(0, 0).red);
}

TEST_F(ColorManagement, SetPrinterProfileChecksBothFiles) {
    const std::string log = folder_.File("profile.log");
    orvpw::test::LogEverythingTo(log);
    const std::string missing = folder_.File("missing.icm");
    // A 300-character path is refused with status 21, as the null paths are.
    const std::string tooLong(300, 'p');
    struct Case {
        const char* monitor;
        const char* printer;
        int status;
    };
    const Case cases[] = {
        {missing.c_str(), kPrinter.c_str(), 70},
        {kMonitor.c_str(), missing.c_str(), 70},
        {nullptr, kPrinter.c_str(), 21},
        {kMonitor.c_str(), nullptr, 21},
        {tooLong.c_str(), kPrinter.c_str(), 21},
    };
    for (const Case& c : cases) {
        // Every bad case returns -1 and leaves its code in LastStatus: 70 for a missing file and
        // 21 for a null or too-long path.
        EXPECT_EQ(SetPrinterProfile(1, 1, 1, c.monitor, c.printer), -1);
        EXPECT_EQ(ctrl.LastStatus(), c.status);
        // Nothing changed.
        EXPECT_EQ(KD_Print().m_PrintSettings.monitorProfile, kMonitor);
        EXPECT_EQ(KD_Print().m_PrintSettings.printerProfile, kPrinter);
        EXPECT_EQ(KD_Print().m_PrintSettings.cmsIntent, 0);
    }
    // The two paths are swapped here and still accepted. The values 1, 2 and 3 are stored as
    // given.
    ASSERT_EQ(SetPrinterProfile(1, 2, 3, kPrinter.c_str(), kMonitor.c_str()), 0);
    EXPECT_EQ(KD_Print().m_PrintSettings.monitorProfile, kPrinter);
    EXPECT_EQ(KD_Print().m_PrintSettings.cmsBlackPoint, 1);
    EXPECT_EQ(KD_Print().m_PrintSettings.cmsRgb, 2);
    EXPECT_EQ(KD_Print().m_PrintSettings.cmsIntent, 3);
    KD_SetLogPathFile(nullptr);
    const std::string text = orvpw::test::ReadFile(log);
    // Each missing file is logged under its role, and the overall status 70 is logged as an error
    // line.
    EXPECT_NE(text.find("[CMS] Monitor Profile Error!!! - [" + missing + "]"), std::string::npos);
    EXPECT_NE(text.find("[CMS] Printer Profile Error!!! - [" + missing + "]"), std::string::npos);
    EXPECT_NE(text.find("[E]SetPrinterProfile - NG, KD_SetPrinterProfile : KD_GetLastStatusCd = [70]"),
              std::string::npos);
}

TEST(DefaultProfiles, EveryProfileTheDefaultsNameIsShipped) {
    CKDCtrl& ctrl = KDCtrl();
    // The firmware values include neighbouring pairs such as 299/300, 308/309 and 398/399.
    const int firmware[] = {100, 250, 299, 300, 305, 308, 309, 398, 399, 500};
    // Four makers times ten firmware values gives 40 selections to check.
    for (int maker = 0; maker <= 3; ++maker)
        for (int fw : firmware) {
            KD_Print().m_RibbonMaker = maker;
            ctrl.m_bFwVersion = fw;
            KD_SelectColorProfiles(ctrl);
            for (const std::string& path : {KD_Print().m_PrintSettings.monitorProfile,
                                            KD_Print().m_PrintSettings.printerProfile}) {
                // Only the text after the last '/' is kept, or the whole path if there is none,
                // since npos + 1 wraps to 0. That name is then looked for in kFolder.
                const std::string name = path.substr(path.rfind('/') + 1);
                EXPECT_TRUE(orvpw::platform::FileExists(kFolder + "/" + name)) << name << " (maker " << maker << ", fw " << fw << ")";
            }
        }
    // The controller and print state are shared, so the firmware value and the maker are reset for
    // later tests.
    ctrl.m_bFwVersion = -1;
    KD_Print().m_RibbonMaker = 0;
}

}  // namespace
