// Barcode images: every listed symbology drawn by our barcode library decodes back to its
// data with zxing-cpp, with and without the text under the bars; the options; the record's
// version and field bounds; a missing library or entry point (7); a drawing error (70).
#include <gtest/gtest.h>

// Defined before the ZXing include so that the header sees it.
#define ZX_USE_UTF8 1  // text() as UTF-8
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/controller.h"
#include "orvpw.h"
#include "print/barcode_image.h"
#include "platform/module.h"
#include "print/image/cx_image.h"
#include "support/sim_controller.h"
#include "support/test_support.h"

namespace req = orvpw::print::barcode::request;

namespace {

// A request record as an application fills it.
struct RequestRecord {
    // The record starts all zeros, so every field the constructor and View leave alone reads as
    // zero. Copied text is terminated by the zeros after it, as long as it is shorter than its
    // field.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(req::kSize, 0);
    // The version gets the value the export expects, the type goes in as one byte, and width and
    // height go in as two-byte fields through Put.
    RequestRecord(int type, int width, int height, const std::string& text) {
        orvpw::print::barcode::Put(bytes.data(), req::kVersion, 2, req::kVersionValue);
        bytes[req::kType] = static_cast<uint8_t>(type);
        orvpw::print::barcode::Put(bytes.data(), req::kWidth, 2, static_cast<uint16_t>(width));
        orvpw::print::barcode::Put(bytes.data(), req::kHeight, 2, static_cast<uint16_t>(height));
        // Only the characters are copied; the zero fill supplies the terminator.
        std::memcpy(bytes.data() + req::kText, text.data(), text.size());
    }
    // Returns *this so that a test can chain RequestRecord(...).View(v).data() in one expression.
    RequestRecord& View(int code, const std::string& face = "DejaVu Sans") {
        // The view code is stored in a two-byte field, so only its low 16 bits reach the record.
        orvpw::print::barcode::Put(bytes.data(), req::kViewCode, 2, static_cast<uint32_t>(code));
        std::memcpy(bytes.data() + req::kFaceName, face.data(), face.size());
        return *this;
    }
    const void* data() const { return bytes.data(); }
};

// What zxing-cpp reads in a picture, "" when nothing.
std::string Decode(const CxImage& image, bool addOn = false) {
    // A picture that failed to load gives "", so a comparison with expected text fails instead of
    // decoding garbage.
    if (!image.IsValid()) return "";
    // Decode works on a copy, so the caller's image is left as it was by the flips and the depth
    // change.
    CxImage picture = image;
    // IncreaseBpp(24) makes the pixels three bytes each, which is the layout ImageFormat::BGR
    // below expects.
    picture.IncreaseBpp(24);
    picture.Rotate180();  // rows top first: bottom-up rows read backwards, then mirrored
    picture.Mirror();
    // The effective width is passed as the row stride because rows can be padded past width * 3
    // bytes.
    ZXing::ImageView view(picture.GetBits(0), picture.GetWidth(), picture.GetHeight(), ZXing::ImageFormat::BGR,
                          picture.GetEffWidth());
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    // Require means a read without the supplement is not accepted, so an EAN-13 with an add-on
    // decodes as "digits supplement".
    if (addOn) hints.setEanAddOnSymbol(ZXing::EanAddOnSymbol::Require);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    return result.isValid() ? result.text() : "";
}

// Pixels that are not background in rows [first, last) counted from the top.
int InkInRows(const CxImage& image, int first, int last) {
    int count = 0;
    for (int y = first; y < last; ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            const CxRgbQuad c = image.GetPixelColor(x, image.GetHeight() - 1 - y);
            count += c.red != 255 || c.green != 255 || c.blue != 255;
        }
    return count;
}

// SetUp points the loader at the test build's barcode library. TearDown puts back
// kBarcodeLibraryFile, so a test that changes the name (MissingLibraryOrEntryPointIsSeven) does
// not change the next test.
class BarcodeImage : public ::testing::Test {
protected:
    void SetUp() override { KD_BarcodeLibraryName() = ORVPW_TBARCODE_LIBRARY; }
    void TearDown() override { KD_BarcodeLibraryName() = kBarcodeLibraryFile; }
    // Paths are inside a per-test temporary folder held by folder_.
    std::string File(const std::string& name) const { return folder_.File(name); }
    CxImage Load(const std::string& file) const {
        CxImage image;
        image.Load(file, KD_IMAGE_TYPE_BMP);
        return image;
    }
    // The exports return -1 on failure, and the reason is read back here from the controller.
    int LastStatus() const { return KDCtrl().LastStatus(); }

    orvpw::test::TempFolder folder_;
};

// type is the byte written at req::kType. decoded differs from data only where the symbology adds
// to it, as EAN-13 adds the check digit.
struct Symbology {
    const char* name;
    int type;
    const char* data;
    const char* decoded;
};
const Symbology kSymbologies[] = {
    {"Code 128", 20, "ORVPW-128/card", "ORVPW-128/card"},
    {"Code 39", 8, "CARD 39", "CARD 39"},
    {"EAN-13", 13, "590123412345", "5901234123457"},  // the check digit is added
    {"QR Code", 58, "https://example.invalid/card?id=42", "https://example.invalid/card?id=42"},
    {"PDF417", 55, "PDF417 on a plastic card", "PDF417 on a plastic card"},
    {"Data Matrix", 71, "DM 2024-0001", "DM 2024-0001"},
};

TEST_F(BarcodeImage, EverySymbologyDecodesWithAndWithoutTextUnderTheBars) {
    // Each picture is named after its type and view, so the bare and captioned files can be
    // reloaded after the loop.
    for (const Symbology& s : kSymbologies) {
        for (int view : {0, 1, 14}) {
            const std::string file = File(std::string("b") + std::to_string(s.type) + "_" + std::to_string(view) + ".bmp");
            // ASSERT ends the test at the first export failure, and the message carries the status
            // it left.
            ASSERT_EQ(Image_BarcodeFile(0, file.c_str(), RequestRecord(s.type, 600, 300, s.data).View(view).data()), 0)
                << s.name << " view " << view << " status " << LastStatus();
            const CxImage image = Load(file);
            EXPECT_EQ(image.GetWidth(), 600) << s.name;
            EXPECT_EQ(image.GetHeight(), 300) << s.name;
            // The same decoded text for views 0, 1 and 14 shows that the text under the bars does
            // not get in the way of reading.
            EXPECT_EQ(Decode(image), s.decoded) << s.name << " view " << view;
        }
        // The text changes the picture (it decoded the same above).
        const CxImage bare = Load(File("b" + std::to_string(s.type) + "_0.bmp"));
        const CxImage captioned = Load(File("b" + std::to_string(s.type) + "_14.bmp"));
        // Comparing the encoded BMP bytes shows that view 14 drew something that view 0 did not.
        EXPECT_NE(bare.EncodeBmp(), captioned.EncodeBmp()) << s.name;
    }
}

TEST_F(BarcodeImage, TextUnderTheBarsShowsTheCheckDigitWithViewCodeOne) {
    // EAN-13 at 10 points: view code 1 shows the 13 digits with the check digit, view code
    // 10 the 12 digits as given. The bars are the same, so the extra digit is extra ink.
    const std::string checked = File("ean1.bmp");
    const std::string given = File("ean10.bmp");
    ASSERT_EQ(Image_BarcodeFile(0, checked.c_str(), RequestRecord(13, 400, 200, "590123412345").View(1).data()), 0);
    ASSERT_EQ(Image_BarcodeFile(0, given.c_str(), RequestRecord(13, 400, 200, "590123412345").View(10).data()), 0);
    const CxImage a = Load(checked);
    const CxImage b = Load(given);
    EXPECT_EQ(Decode(a), "5901234123457");
    EXPECT_EQ(Decode(b), "5901234123457");
    // Both pictures decode the same, so the extra ink counted over all 200 rows is the thirteenth
    // digit.
    EXPECT_GT(InkInRows(a, 0, 200), InkInRows(b, 0, 200));
}

TEST_F(BarcodeImage, OptionsReachTheSymbol) {
    const unsigned char none[6] = {0, 0, 0, 0, 0, 0};
    const std::string f = File("opt.bmp");
    // Returns the decoded text on success and "status N" on failure, so both outcomes compare as
    // one string. Decode is asked for an add-on only when options[3] is 1, and a null options
    // pointer never reaches that test.
    auto ex = [&](int type, const unsigned char* options, const char* text, const char* supplement = "") {
        const int result = Image_BarcodeFileEx(0, f.c_str(), type, options, 500, 250, "DejaVu Sans", text, 0, supplement);
        return result == 0 ? Decode(Load(f), options && options[3] == 1) : "status " + std::to_string(LastStatus());
    };
    EXPECT_EQ(ex(20, none, "plain"), "plain");
    EXPECT_EQ(ex(20, nullptr, "no options"), "no options");
    const unsigned char hex[6] = {1, 0, 0, 0, 0, 0};
    EXPECT_EQ(ex(20, hex, "48 65 6C6C 6F"), "Hello");
    // "4G" passes the argument checks but fails in the library, hence 70 rather than 21.
    EXPECT_EQ(ex(20, hex, "4G"), "status 70");  // not hexadecimal
    const unsigned char check[6] = {0, 0, 1, 0, 0, 0};
    EXPECT_EQ(ex(8, check, "CARD"), "CARDJ");  // mod-43 check character of "CARD": (12 + 10 + 27 + 13) % 43 = 19
    const unsigned char addOn[6] = {0, 0, 0, 1, 0, 0};
    EXPECT_EQ(ex(13, addOn, "590123412345", "12"), "5901234123457 12");
    const unsigned char bearer[6] = {0, 0, 0, 0, 1, 0};
    // The bearer bars must not keep the symbol from decoding.
    EXPECT_EQ(ex(3, bearer, "12345678"), "12345678");  // interleaved 2 of 5 between bearer bars
    const unsigned char level[6] = {0, 4, 0, 0, 0, 0};
    EXPECT_EQ(ex(58, level, "level H"), "level H");
}

// Status 21 marks a refusal before the library is called; 70 marks a refusal by the library
// itself.
TEST_F(BarcodeImage, RecordBoundsAndVersion) {
    struct Case {
        const char* name;
        std::function<void(RequestRecord&)> change;
        int status;
    };
    const Case cases[] = {
        {"version 0100h", [](RequestRecord& r) { orvpw::print::barcode::Put(r.bytes.data(), req::kVersion, 2, 0x0100); }, 21},
        {"data fills its field without a terminator",
         [](RequestRecord& r) { std::memset(r.bytes.data() + req::kText, 'A', req::kTextField); }, 21},
        {"supplement without a terminator",
         [](RequestRecord& r) {
             r.bytes[req::kSupplement] = 1;
             std::memset(r.bytes.data() + req::kSupplementText, '1', req::kSupplementField);
         },
         21},
        {"unterminated supplement that is switched off",
         [](RequestRecord& r) { std::memset(r.bytes.data() + req::kSupplementText, '1', req::kSupplementField); }, 0},
        {"face name filling its field", [](RequestRecord& r) { std::memset(r.bytes.data() + req::kFaceName, 'F', req::kFaceNameField); }, 0},
        {"width 0", [](RequestRecord& r) { orvpw::print::barcode::Put(r.bytes.data(), req::kWidth, 2, 0); }, 21},
        {"negative height", [](RequestRecord& r) { orvpw::print::barcode::Put(r.bytes.data(), req::kHeight, 2, 0xFFF0); }, 21},
        {"area beyond the picture caps",
         [](RequestRecord& r) {
             orvpw::print::barcode::Put(r.bytes.data(), req::kWidth, 2, 30000);
             orvpw::print::barcode::Put(r.bytes.data(), req::kHeight, 2, 30000);
         },
         21},
        {"area too small", [](RequestRecord& r) { orvpw::print::barcode::Put(r.bytes.data(), req::kWidth, 2, 20); }, 70},
        {"letters for EAN-13", [](RequestRecord& r) { r.bytes[req::kType] = 13; }, 70},
        {"no such symbology", [](RequestRecord& r) { r.bytes[req::kType] = 250; }, 70},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh valid record, so only its own change can cause the status.
        RequestRecord record(20, 400, 100, "FIELDS");
        c.change(record);
        const std::string file = File("bounds.bmp");
        // A status of 0 expects a return of 0; every other status expects -1.
        EXPECT_EQ(Image_BarcodeFile(0, file.c_str(), record.data()), c.status == 0 ? 0 : -1) << c.name;
        EXPECT_EQ(LastStatus(), c.status) << c.name;
    }
    // Texts longer than the library record's fields are refused, not cut.
    const std::string longest(orvpw::print::barcode::library::kTextField - 1, '7');
    const std::string tooLong(orvpw::print::barcode::library::kTextField, '7');
    const std::string f = File("long.bmp");
    EXPECT_EQ(Image_BarcodeFileEx(0, f.c_str(), 20, nullptr, 400, 100, "", tooLong.c_str(), 0, ""), -1);
    EXPECT_EQ(LastStatus(), 21);
    EXPECT_EQ(Image_BarcodeFileEx(0, f.c_str(), 58, nullptr, 400, 100, "", longest.c_str(), 0, ""), -1);
    EXPECT_EQ(LastStatus(), 70);  // reached the library, which cannot fit it into one QR symbol
    const unsigned char addOn[6] = {0, 0, 0, 1, 0, 0};
    // A supplement the full length of its library field is refused just as the text is.
    const std::string longSupplement(orvpw::print::barcode::library::kSupplementField, '1');
    EXPECT_EQ(Image_BarcodeFileEx(0, f.c_str(), 13, addOn, 400, 100, "", "590123412345", 0, longSupplement.c_str()), -1);
    EXPECT_EQ(LastStatus(), 21);
    // Arguments that contradict the export.
    EXPECT_EQ(Image_BarcodeFile(1, f.c_str(), RequestRecord(20, 400, 100, "x").data()), -1);
    EXPECT_EQ(LastStatus(), 21);
    EXPECT_EQ(Image_BarcodeFile(0, nullptr, RequestRecord(20, 400, 100, "x").data()), -1);
    EXPECT_EQ(Image_BarcodeFile(0, f.c_str(), nullptr), -1);
    EXPECT_EQ(LastStatus(), 21);
    EXPECT_EQ(Image_BarcodeFileEx(0, f.c_str(), 20, nullptr, 400, 100, "", nullptr, 0, ""), -1);
    EXPECT_EQ(LastStatus(), 21);
    // A file the library cannot write.
    EXPECT_EQ(Image_BarcodeFile(0, File("no/such/dir.bmp").c_str(), RequestRecord(20, 400, 100, "x").data()), -1);
    EXPECT_EQ(LastStatus(), 70);
}

TEST_F(BarcodeImage, BitmapBufferTakesAPackedDib) {
    // The 64 bytes past ORVPW_BARCODE_DIB_SIZE act as guards: they must still hold 0xEE after
    // every call.
    std::vector<uint8_t> buffer(ORVPW_BARCODE_DIB_SIZE + 64, 0xEE);
    ASSERT_EQ(Image_BarcodeHBitmap(1, buffer.data(), RequestRecord(71, 300, 300, "DIB out").data()), 0);
    CxImage image;
    ASSERT_TRUE(image.DecodePackedDib(buffer.data(), ORVPW_BARCODE_DIB_SIZE));
    EXPECT_EQ(image.GetWidth(), 300);
    EXPECT_EQ(Decode(image), "DIB out");
    for (size_t i = ORVPW_BARCODE_DIB_SIZE; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE);

    // Larger than the buffer: status 70 and the buffer untouched.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    // A 2000 x 2000 picture does not fit, and the check at 365 shows that nothing at all was
    // written.
    EXPECT_EQ(Image_BarcodeHBitmap(1, buffer.data(), RequestRecord(20, 2000, 2000, "big").data()), -1);
    EXPECT_EQ(LastStatus(), 70);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xEE), static_cast<long>(buffer.size()));
    EXPECT_EQ(Image_BarcodeHBitmap(0, buffer.data(), RequestRecord(20, 200, 100, "x").data()), -1);
    EXPECT_EQ(LastStatus(), 21);
    EXPECT_EQ(Image_BarcodeHBitmap(1, nullptr, RequestRecord(20, 200, 100, "x").data()), -1);
    EXPECT_EQ(LastStatus(), 21);
    // No temporary file stays behind.
    EXPECT_TRUE(std::filesystem::is_empty(orvpw::platform::TempFolder()) ||
                std::none_of(std::filesystem::directory_iterator(orvpw::platform::TempFolder()), {},
                             [](const auto& e) { return e.path().filename().string().rfind("barcode", 0) == 0; }));
}

TEST_F(BarcodeImage, MissingLibraryOrEntryPointIsSeven) {
    const std::string log = File("barcode.log");
    // Everything is logged to a file so that the load and symbol messages can be checked after the
    // calls.
    orvpw::test::LogEverythingTo(log);
    std::vector<uint8_t> buffer(ORVPW_BARCODE_DIB_SIZE);
    const std::string f = File("missing.bmp");
    // One name cannot be loaded; the stub library loads but has none of the entry points. All
    // three exports report 7 for both.
    for (const char* library : {"libNoSuchBarcodeLibrary.so", ORVPW_STUB_LIBRARY}) {
        KD_BarcodeLibraryName() = library;
        EXPECT_EQ(Image_BarcodeFile(0, f.c_str(), RequestRecord(20, 400, 100, "x").data()), -1);
        EXPECT_EQ(LastStatus(), 7) << library;
        EXPECT_EQ(Image_BarcodeHBitmap(1, buffer.data(), RequestRecord(20, 400, 100, "x").data()), -1);
        EXPECT_EQ(LastStatus(), 7) << library;
        EXPECT_EQ(Image_BarcodeFileEx(0, f.c_str(), 20, nullptr, 400, 100, "", "x", 0, ""), -1);
        EXPECT_EQ(LastStatus(), 7) << library;
    }
    KD_SetLogPathFile(nullptr);
    const std::string text = orvpw::test::ReadFile(log);
    EXPECT_NE(text.find("[TBARCODE] LoadLibrary( libNoSuchBarcodeLibrary.so ) Failed"), std::string::npos);
    EXPECT_NE(text.find(std::string("[TBARCODE] LoadLibrary( ") + ORVPW_STUB_LIBRARY + " ) Success"), std::string::npos);
    EXPECT_NE(text.find("[TBARCODE] Barcode_Symbol Failed"), std::string::npos);
    EXPECT_NE(text.find("KD_Image_BarcodeFile - output_type = [0], barVer = [110h], pData = ["), std::string::npos);
    EXPECT_NE(text.find("KD_MakeBarcode - output_type = [0], pbar = ["), std::string::npos);
    // 100h is the version of the record handed to the library; the request record logged at 395
    // carries 110h.
    EXPECT_NE(text.find("barVer = [100h], barType = [20]"), std::string::npos);
    // barSize is the length of the text "x".
    EXPECT_NE(text.find("barSize = [1], barText = [x]"), std::string::npos);
    EXPECT_NE(text.find("rgbBack = [FFFFFFh], hBitmap = ["), std::string::npos);
    EXPECT_NE(text.find("[E]Image_BarcodeFile - NG, KD_Image_BarcodeFile : KD_GetLastStatusCd = [7]"),
              std::string::npos);
}

// KD_BuildBarcodeRecord turns a request into the fixed 24288-byte record passed to the library.
TEST_F(BarcodeImage, LibraryRecordLayout) {
    KD_BarcodeRequest request;
    request.type = 58;
    request.width = 321;
    request.height = 123;
    request.text = "DATA";
    request.useHex = true;
    request.errorLevel = 3;
    request.checkDigit = 2;
    request.tallBearer = true;
    request.supplement = true;
    request.supplementText = "05";
    request.viewCode = 1;
    request.faceName = "Face";
    std::vector<uint8_t> r;
    ASSERT_EQ(KD_BuildBarcodeRecord(request, "/tmp/out.bmp", r), 0);
    ASSERT_EQ(r.size(), 24288u);
    // at reads a field of the given byte count through Get; text reads a zero-terminated string at
    // an offset.
    auto at = [&](size_t offset, size_t bytes) { return orvpw::print::barcode::Get(r.data(), offset, bytes); };
    auto text = [&](size_t offset) { return std::string(reinterpret_cast<const char*>(r.data() + offset)); };
    EXPECT_EQ(at(0, 2), 0x0100u);
    const uint32_t bytes[] = {58, 0, 1, 3, 2, 0, 1, 1, 1, 1, 1};  // offsets 2..12
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(r[2 + i], bytes[i]) << "offset " << 2 + i;
    EXPECT_EQ(at(16, 4), 0u);
    EXPECT_EQ(at(20, 4), 0u);
    EXPECT_EQ(at(24, 4), 321u);
    EXPECT_EQ(at(28, 4), 123u);
    // The text length: "DATA" is 4.
    EXPECT_EQ(at(32, 2), 4u);
    EXPECT_EQ(text(36), "DATA");
    EXPECT_EQ(text(21880), "05");
    // The output file name is carried inside the record.
    EXPECT_EQ(text(21924), "/tmp/out.bmp");
    EXPECT_EQ(at(24008, 4), 0u);
    EXPECT_EQ(at(24012, 4), 0u);
    // The background colour is white, the same value logged as rgbBack.
    EXPECT_EQ(at(24016, 4), 0xFFFFFFu);
    EXPECT_EQ(at(24020, 2), 10u);
    EXPECT_EQ(text(24024), "Face");
    EXPECT_EQ(at(24284, 4), 0u);

    request.viewCode = 18;  // a font size: no checksum, no auto-fit
    request.supplement = false;
    ASSERT_EQ(KD_BuildBarcodeRecord(request, "f", r), 0);
    EXPECT_EQ(r[10], 18);
    EXPECT_EQ(r[11], 0);
    EXPECT_EQ(r[12], 0);
    EXPECT_EQ(at(24020, 2), 18u);
    EXPECT_EQ(text(21880), "");  // the supplement text only travels with the supplement on
}

// Image_Barcode logs its arguments and returns 0 when the last status is 0 and -1 otherwise, and
// it does not change that status.
TEST(ImageBarcode, LogsItsArgumentsAndReportsTheLastStatus) {
    orvpw::test::TempFolder folder;
    const std::string log = folder.File("b.log");
    orvpw::test::LogEverythingTo(log);
    // A writable array, because the export takes a non-const char pointer.
    char text[] = "abc";
    KDCtrl().SetStatus(0);
    EXPECT_EQ(Image_Barcode(1, 2, 3, 4, 5, 6, 7, 8, 9, text), 0);
    KDCtrl().SetStatus(21);
    EXPECT_EQ(Image_Barcode(0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(KDCtrl().LastStatus(), 21);
    KD_SetLogPathFile(nullptr);
    EXPECT_NE(orvpw::test::ReadFile(log).find("[S]Image_Barcode - nType = [1], 2, 3, 4, 5, 6, 7, 8, 9, abc"),
              std::string::npos);
}

}  // namespace
