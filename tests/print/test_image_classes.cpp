// The exported image and file classes (orvpw_image.h), linked against libORVPW.so as an
// application links them: every member, real files, broken files and memory blocks whose
// contents claim more bytes than they hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "orvpw_image.h"
#include "support/test_support.h"

namespace {

// Folder holding the fixture files, fixed at compile time by the ORVPW_PRINT_FIXTURES macro.
const std::string kFixtures = ORVPW_PRINT_FIXTURES;

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // If the file cannot be opened, the stream has nothing to read and the result is empty, so a
    // missing fixture first shows up in a size check or a failed decode.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ---- File classes ------------------------------------------------------------------------

// The same stream behaviour through the base class, for a C stream and for memory.
void CheckStream(CxFile& file) {
    // The literal holds 11 bytes, but only the first 10 are ever written (5 items of 2), so the
    // terminator never reaches the stream.
    const char text[] = "0123456789";
    EXPECT_EQ(file.Size(), 0);
    // Write counts items, not bytes, while Tell and Size count bytes: 5 items of 2 leave the
    // position at 10.
    EXPECT_EQ(file.Write(text, 2, 5), 5u);
    EXPECT_EQ(file.Tell(), 10);
    EXPECT_EQ(file.Size(), 10);
    ASSERT_TRUE(file.Seek(0, SEEK_SET));
    // Zeroed so that the string comparisons below see defined bytes.
    char got[16] = {};
    // Whole items only: 10 bytes hold three items of 3.
    EXPECT_EQ(file.Read(got, 3, 4), 3u);
    EXPECT_EQ(std::string(got, 9), "012345678");
    // Position 7 is the size 10 minus 3.
    EXPECT_TRUE(file.Seek(-3, SEEK_END));
    EXPECT_EQ(file.Tell(), 7);
    // With items of 1 byte, a request for 16 from position 7 returns only the 3 bytes that remain.
    EXPECT_EQ(file.Read(got, 1, sizeof got), 3u);
    EXPECT_EQ(std::string(got, 3), "789");
    // At the end a read returns 0 and is not an error.
    EXPECT_EQ(file.Read(got, 1, 1), 0u);
    // From the end at 10, two back gives 8.
    EXPECT_TRUE(file.Seek(-2, SEEK_CUR));
    EXPECT_EQ(file.Tell(), 8);
    // Before the start: refused, position kept. Unknown origin: refused.
    EXPECT_FALSE(file.Seek(-1, SEEK_SET));
    // 7 is none of the three origins.
    EXPECT_FALSE(file.Seek(0, 7));
    EXPECT_EQ(file.Tell(), 8);
    // A null buffer transfers nothing, for reads and for writes.
    EXPECT_EQ(file.Read(nullptr, 1, 1), 0u);
    EXPECT_EQ(file.Write(nullptr, 1, 1), 0u);
    EXPECT_TRUE(file.Close());
    // Only the first Close succeeds; after it Tell and Size report -1 and writes and seeks are
    // refused.
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(file.Tell(), -1);
    EXPECT_EQ(file.Size(), -1);
    EXPECT_EQ(file.Write(text, 1, 1), 0u);
    EXPECT_FALSE(file.Seek(0, SEEK_SET));
}

// The same checks run on a stream file and on a memory file, then deletion through a base pointer
// is checked.
TEST(ImageFileClasses, StreamsBehaveAlikeThroughTheBaseClass) {
    orvpw::test::TempFolder folder;
    {
        SCOPED_TRACE("CxIOFile");
        CxIOFile file;
        // An unopened stream file reports -1 like a closed one.
        EXPECT_EQ(file.Tell(), -1);
        // "w+b" creates or truncates the file for reading and writing, so CheckStream starts from
        // an empty stream as it requires.
        ASSERT_TRUE(file.Open(folder.File("stream.bin").c_str(), "w+b"));
        CheckStream(file);
    }
    {
        SCOPED_TRACE("CxMemFile");
        CxMemFile file;
        // A memory file needs no Open: it starts empty and growable.
        CheckStream(file);
    }
    // Deleted through the base: the virtual destructor closes the owned stream.
    std::unique_ptr<CxFile> owned = std::make_unique<CxIOFile>();
    // Open is called through the derived type because the base does not declare it.
    ASSERT_TRUE(static_cast<CxIOFile*>(owned.get())->Open(folder.File("owned.bin").c_str(), "wb"));
    EXPECT_EQ(owned->Write("abc", 1, 3), 3u);
    owned.reset();
    // The bytes are on disk after the reset, so the destructor run through the base pointer closed
    // and flushed the stream.
    EXPECT_EQ(orvpw::test::ReadFile(folder.File("owned.bin")), "abc");
}

TEST(ImageFileClasses, IoFileOpensOwnsAndLeavesAGivenStreamOpen) {
    orvpw::test::TempFolder folder;
    CxIOFile file;
    // Fails because the folder "missing" does not exist.
    EXPECT_FALSE(file.Open(folder.File("missing/none.bin").c_str(), "rb"));
    EXPECT_FALSE(file.Open(nullptr, "rb"));
    EXPECT_FALSE(file.Open(folder.File("x").c_str(), nullptr));
    // None of the failed opens left a stream attached, so there is nothing to close.
    EXPECT_FALSE(file.Close());

    // The test opens this stream itself and hands it over without giving up ownership.
    FILE* stream = std::fopen(folder.File("given.bin").c_str(), "w+b");
    ASSERT_NE(stream, nullptr);
    {
        CxIOFile given(stream);
        EXPECT_EQ(given.Write("xyz", 1, 3), 3u);
        EXPECT_EQ(given.Size(), 3);
        EXPECT_EQ(given.Tell(), 3);  // Size keeps the position
        EXPECT_TRUE(given.Close());  // detaches only
    }
    // Still open: the caller closes it.
    EXPECT_EQ(std::fputs("!", stream), 1);
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(orvpw::test::ReadFile(folder.File("given.bin")), "xyz!");
}

TEST(ImageFileClasses, MemFileStaysInsideACallersBlockAndGrowsItsOwn) {
    // Eight bytes with no terminator; the view must stay inside them.
    uint8_t block[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    {
        // The view wraps the caller's block: GetBuffer returns the same address and Size is the
        // block length.
        CxMemFile view(block, sizeof block);
        EXPECT_EQ(view.Size(), 8);
        EXPECT_EQ(view.GetBuffer(), block);
        ASSERT_TRUE(view.Seek(5, SEEK_SET));
        // Three bytes left: one whole item of 2, nothing beyond the block.
        EXPECT_EQ(view.Write("XYZW", 2, 2), 1u);
        // Position 7 leaves room for one byte.
        EXPECT_EQ(view.Write("Q", 1, 1), 1u);
        // Position 8 is the end of the block, and a fixed block does not grow.
        EXPECT_EQ(view.Write("R", 1, 1), 0u);
        EXPECT_EQ(view.Size(), 8);
        ASSERT_TRUE(view.Seek(100, SEEK_SET));  // allowed; reads and writes nothing
        uint8_t byte = 0;
        EXPECT_EQ(view.Read(&byte, 1, 1), 0u);
        EXPECT_EQ(view.Write("S", 1, 1), 0u);
    }
    // The destructor left the caller's block alone.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 8), "abcdeXYQ");

    // An owned memory file has no buffer until the first write.
    CxMemFile own;
    EXPECT_EQ(own.GetBuffer(), nullptr);
    // Seeking past the end is allowed for an owned buffer; the write then fills the gap.
    ASSERT_TRUE(own.Seek(3, SEEK_SET));
    EXPECT_EQ(own.Write("z", 1, 1), 1u);  // the gap is zero-filled
    ASSERT_EQ(own.Size(), 4);
    EXPECT_EQ(std::memcmp(own.GetBuffer(), "\0\0\0z", 4), 0);
    std::vector<uint8_t> big(100000, 0x5A);
    // The owned buffer grows to hold all 100000 bytes after the 4 already there.
    EXPECT_EQ(own.Write(big.data(), 1, big.size()), big.size());
    EXPECT_EQ(own.Size(), 100004);
    EXPECT_EQ(own.GetBuffer()[100003], 0x5A);
    EXPECT_TRUE(own.Close());
    // Close releases the owned buffer.
    EXPECT_EQ(own.GetBuffer(), nullptr);
}

// ---- Pictures ----------------------------------------------------------------------------

TEST(ImageClasses, CreateGeometryPaletteAndPixels) {
    CxImage image;
    EXPECT_EQ(image.GetWidth(), 0u);
    EXPECT_EQ(image.GetBits(0), nullptr);
    EXPECT_EQ(image.GetPixelColor(0, 0), 0u);

    // Refused geometries: depths 2, 16 and 32, a zero side, and very large sizes; each case leaves
    // the image empty.
    struct Refused {
        uint32_t width, height, bpp;
    } refused[] = {{10, 10, 2}, {10, 10, 16}, {10, 10, 32}, {0, 10, 24}, {10, 0, 8},
                   {20000, 10, 24}, {10000, 10000, 24}, {0x80000000u, 1, 24}};
    for (const Refused& r : refused) {
        SCOPED_TRACE(testing::Message() << r.width << " x " << r.height << " x " << r.bpp);
        EXPECT_FALSE(image.Create(r.width, r.height, r.bpp));
        EXPECT_EQ(image.GetWidth(), 0u);
    }

    ASSERT_TRUE(image.Create(5, 3, 24));
    EXPECT_EQ(image.GetWidth(), 5u);
    EXPECT_EQ(image.GetHeight(), 3u);
    EXPECT_EQ(image.GetBpp(), 24u);
    // Traced: 5 pixels of 3 bytes are 15 bytes, rounded up to a multiple of 4.
    EXPECT_EQ(image.GetEffWidth(), 16u);  // 15 bytes padded to 16
    ASSERT_NE(image.GetBits(2), nullptr);
    // Rows run from 0 to height minus 1; row 3 is past the end.
    EXPECT_EQ(image.GetBits(3), nullptr);
    // Consecutive rows are one effective width apart.
    EXPECT_EQ(image.GetBits(1) - image.GetBits(0), 16);
    EXPECT_TRUE(image.SetPixelColor(4, 2, 0x123456));
    EXPECT_EQ(image.GetPixelColor(4, 2), 0x123456u);
    const uint8_t* row = image.GetBits(2);
    // Pixel 4 starts at byte 4 × 3 = 12, with blue first: 0x56 at 12, 0x34 at 13, 0x12 at 14.
    EXPECT_EQ(row[12], 0x56);  // B, G, R
    EXPECT_EQ(row[14], 0x12);
    // One step outside each edge: each write is refused and each read returns 0.
    for (auto [x, y] : {std::pair{-1, 0}, {5, 0}, {0, -1}, {0, 3}}) {
        EXPECT_FALSE(image.SetPixelColor(x, y, 1));
        EXPECT_EQ(image.GetPixelColor(x, y), 0u);
    }
    // No palette at 24 bpp.
    EXPECT_EQ(image.GetPaletteColor(0), 0u);
    EXPECT_FALSE(image.SetPaletteColor(0, 0xFF0000));

    CxImage mono;
    ASSERT_TRUE(mono.Create(9, 2, 1));
    // 9 pixels at 1 bit need 2 bytes, padded to 4.
    EXPECT_EQ(mono.GetEffWidth(), 4u);
    // A new 1-bit picture has a two-entry palette of black and white; index 2 is out of range.
    EXPECT_EQ(mono.GetPaletteColor(0), 0x000000u);
    EXPECT_EQ(mono.GetPaletteColor(1), 0xFFFFFFu);
    EXPECT_EQ(mono.GetPaletteColor(2), 0u);
    EXPECT_FALSE(mono.SetPaletteColor(2, 0x00FF00));
    ASSERT_TRUE(mono.SetPaletteColor(1, 0xFF0000));
    EXPECT_EQ(mono.GetPaletteColor(1), 0xFF0000u);
    // A colour becomes the nearest palette entry.
    EXPECT_TRUE(mono.SetPixelColor(8, 1, 0xF01010));
    EXPECT_EQ(mono.GetPixelColor(8, 1), 0xFF0000u);
    // Pixel 8 is the first bit of the second byte, and the highest bit comes first, giving 0x80.
    EXPECT_EQ(mono.GetBits(1)[1], 0x80);
}

TEST(ImageClasses, DepthRotationMirrorAndCrop) {
    // 3 x 2: top row red, green, blue; bottom row black, white, gray.
    CxImage image;
    ASSERT_TRUE(image.Create(3, 2, 24));
    const uint32_t top[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    const uint32_t bottom[3] = {0x000000, 0xFFFFFF, 0x808080};
    for (int x = 0; x < 3; ++x) {
        // Row 0 is the bottom row here, so y 1 is the top row.
        image.SetPixelColor(x, 1, top[x]);
        image.SetPixelColor(x, 0, bottom[x]);
    }
    ASSERT_TRUE(image.Rotate(90));  // clockwise: the bottom-left corner goes to the top-left
    EXPECT_EQ(image.GetWidth(), 2u);
    EXPECT_EQ(image.GetHeight(), 3u);
    // Traced: the new top row is the old left column read upwards, black then red; the new
    // bottom-right pixel is the old top-right blue.
    EXPECT_EQ(image.GetPixelColor(0, 2), 0x000000u);  // top-left
    EXPECT_EQ(image.GetPixelColor(1, 2), 0xFF0000u);  // top-right
    EXPECT_EQ(image.GetPixelColor(1, 0), 0x0000FFu);
    // Rotating 270 after 90 restores the original layout, so the top-left pixel is red again.
    ASSERT_TRUE(image.Rotate(270));
    EXPECT_EQ(image.GetPixelColor(0, 1), 0xFF0000u);
    ASSERT_TRUE(image.Rotate(180));
    // A half turn puts the reversed bottom row on top: gray, white, black; red ends at the bottom
    // right.
    EXPECT_EQ(image.GetPixelColor(0, 1), 0x808080u);
    EXPECT_EQ(image.GetPixelColor(2, 0), 0xFF0000u);
    // Only 90, 180 and 270 are accepted.
    for (int angle : {0, 45, -90, 360}) EXPECT_FALSE(image.Rotate(angle)) << angle;
    // Back to the original, then mirrored left to right: the top row reads blue, green, red.
    ASSERT_TRUE(image.Rotate(180));
    ASSERT_TRUE(image.Mirror());
    EXPECT_EQ(image.GetPixelColor(0, 1), 0x0000FFu);
    EXPECT_EQ(image.GetPixelColor(2, 0), 0x000000u);
    // Crop to the top-right 2 x 1 (after the mirror: green, red), cut to the picture.
    ASSERT_TRUE(image.Crop(1, -5, 9, 1));
    EXPECT_EQ(image.GetWidth(), 2u);
    EXPECT_EQ(image.GetHeight(), 1u);
    EXPECT_EQ(image.GetPixelColor(0, 0), 0x00FF00u);
    EXPECT_EQ(image.GetPixelColor(1, 0), 0xFF0000u);
    // Column 5 lies beyond the 2-pixel width, so nothing remains after clipping and the call
    // fails.
    EXPECT_FALSE(image.Crop(5, 0, 9, 1));  // nothing left

    CxImage gray;
    ASSERT_TRUE(gray.Create(2, 1, 24));
    gray.SetPixelColor(0, 0, 0xFFFFFF);
    gray.SetPixelColor(1, 0, 0x404040);
    // Only some target depths are accepted; 2 and 32 are refused here, while 8 and 1 work below.
    EXPECT_FALSE(gray.DecreaseBpp(2));
    EXPECT_FALSE(gray.DecreaseBpp(32));
    ASSERT_TRUE(gray.DecreaseBpp(8));
    EXPECT_EQ(gray.GetBpp(), 8u);
    // At 8 bpp each pixel is one byte; the 0x404040 pixel is stored as 0x40.
    EXPECT_EQ(gray.GetBits(0)[1], 0x40);
    // At 1 bpp white stays white and the dark gray becomes black.
    ASSERT_TRUE(gray.DecreaseBpp(1));
    EXPECT_EQ(gray.GetPixelColor(0, 0), 0xFFFFFFu);
    EXPECT_EQ(gray.GetPixelColor(1, 0), 0x000000u);
    // From 1 bpp, 8 is refused and 24 accepted.
    EXPECT_FALSE(gray.IncreaseBpp(8));
    ASSERT_TRUE(gray.IncreaseBpp(24));
    EXPECT_EQ(gray.GetBpp(), 24u);
    EXPECT_EQ(gray.GetPixelColor(0, 0), 0xFFFFFFu);

    // Every transform refuses an image that was never created.
    CxImage empty;
    EXPECT_FALSE(empty.Rotate(90));
    EXPECT_FALSE(empty.Mirror());
    EXPECT_FALSE(empty.Crop(0, 0, 1, 1));
    EXPECT_FALSE(empty.IncreaseBpp(24));
    EXPECT_FALSE(empty.DecreaseBpp(8));
}

// ---- Codecs ------------------------------------------------------------------------------

// The fixture picture (fixtures/make_fixtures.py): 64 x 48, a black square at (4, 4) from
// the top-left corner, red rising to the right.
void ExpectFixturePicture(const CxImage& image, int tolerance) {
    // A failed ASSERT returns from this helper only, and the calling test continues.
    ASSERT_EQ(image.GetWidth(), 64u);
    ASSERT_EQ(image.GetHeight(), 48u);
    // Each of the three 8-bit channels must lie within the tolerance.
    auto near = [tolerance](uint32_t got, uint32_t want) {
        for (int shift : {0, 8, 16}) {
            const int a = static_cast<int>((got >> shift) & 0xFF);
            const int b = static_cast<int>((want >> shift) & 0xFF);
            if (std::abs(a - b) > tolerance) return false;
        }
        return true;
    };
    EXPECT_TRUE(near(image.GetPixelColor(6, 47 - 6), 0x000000)) << std::hex << image.GetPixelColor(6, 41);
    // (40, 30) from the top: red 160, green 150, blue 0.
    EXPECT_TRUE(near(image.GetPixelColor(40, 47 - 30), 0xA09600)) << std::hex << image.GetPixelColor(40, 17);
}

// Each fixture is read three ways (by name, from a memory block and through a stream file); JPEG
// is lossy, hence its tolerance of 12.
TEST(ImageClasses, LoadDecodeAndTheCodecClassesReadTheFixtures) {
    const struct {
        const char* file;
        uint32_t type;
        int tolerance;
    } cases[] = {{"picture24.bmp", CX_TYPE_BMP, 0}, {"picture.png", CX_TYPE_PNG, 0},
                 {"picture.tif", CX_TYPE_TIF, 0},   {"picture.jpg", CX_TYPE_JPG, 12},
                 {"picture_progressive.jpg", CX_TYPE_JPG, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = kFixtures + "/" + c.file;
        CxImage loaded;
        ASSERT_TRUE(loaded.Load(path.c_str(), c.type));
        ExpectFixturePicture(loaded, c.tolerance);

        const std::vector<uint8_t> bytes = ReadBytes(path);
        CxImage fromMemory;
        ASSERT_TRUE(fromMemory.Decode(bytes.data(), bytes.size(), c.type));
        ExpectFixturePicture(fromMemory, c.tolerance);

        CxIOFile file;
        ASSERT_TRUE(file.Open(path.c_str(), "rb"));
        CxImage fromFile;
        ASSERT_TRUE(fromFile.Decode(&file, c.type));
        ExpectFixturePicture(fromFile, c.tolerance);
    }
    // The codec classes decode without a type argument and can be checked as CxImage.
    CxIOFile jpeg;
    ASSERT_TRUE(jpeg.Open((kFixtures + "/picture.jpg").c_str(), "rb"));
    CxImageJPG jpg;
    ASSERT_TRUE(jpg.Decode(&jpeg));
    ExpectFixturePicture(jpg, 12);
    CxIOFile tiff;
    ASSERT_TRUE(tiff.Open((kFixtures + "/picture.tif").c_str(), "rb"));
    CxImageTIF tif;
    ASSERT_TRUE(tif.Decode(&tiff));
    ExpectFixturePicture(tif, 0);
    // The wrong decoder for the bytes: refused, picture emptied.
    ASSERT_TRUE(jpeg.Seek(0, SEEK_SET));
    EXPECT_FALSE(tif.Decode(&jpeg));
    EXPECT_EQ(tif.GetWidth(), 0u);
}

// One source picture is encoded to memory and saved to a file for each writable type, and each
// result is read back.
TEST(ImageClasses, EncodeAndSaveRoundTripThroughMemoryAndFiles) {
    orvpw::test::TempFolder folder;
    CxImage source;
    ASSERT_TRUE(source.Load((kFixtures + "/picture24.bmp").c_str(), CX_TYPE_BMP));
    const struct {
        uint32_t type;
        int tolerance;
    } cases[] = {{CX_TYPE_BMP, 0}, {CX_TYPE_JPG, 12}, {CX_TYPE_TIF, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        CxMemFile memory;
        ASSERT_TRUE(source.Encode(&memory, c.type));
        ASSERT_GT(memory.Size(), 0);
        CxImage back;
        // Decoding from the buffer address needs no rewind of the memory file.
        ASSERT_TRUE(back.Decode(memory.GetBuffer(), static_cast<size_t>(memory.Size()), c.type));
        ExpectFixturePicture(back, c.tolerance);

        // The file name carries only the type number; the type is always given explicitly, so no
        // extension is needed.
        const std::string path = folder.File("saved." + std::to_string(c.type));
        ASSERT_TRUE(source.Save(path.c_str(), c.type));
        CxImage loaded;
        ASSERT_TRUE(loaded.Load(path.c_str(), c.type));
        ExpectFixturePicture(loaded, c.tolerance);
    }
    // The codec classes write their own format; a palette picture goes out as 24 bpp.
    CxImage palette;
    ASSERT_TRUE(palette.Load((kFixtures + "/picture8.bmp").c_str(), CX_TYPE_BMP));
    ASSERT_EQ(palette.GetBpp(), 8u);
    CxImageJPG jpg;
    // A one-byte block is refused even with an explicit type.
    EXPECT_FALSE(jpg.Decode(reinterpret_cast<const uint8_t*>("x"), 1, CX_TYPE_BMP));
    CxMemFile jpegBytes;
    ASSERT_TRUE(palette.Encode(&jpegBytes, CX_TYPE_JPG));
    // Encoding left the position at the end, so the stream is rewound before decoding.
    ASSERT_TRUE(jpegBytes.Seek(0, SEEK_SET));
    ASSERT_TRUE(jpg.Decode(&jpegBytes));
    // The 8-bit palette picture comes back at 24 bpp through JPEG.
    EXPECT_EQ(jpg.GetBpp(), 24u);
    CxMemFile again;
    ASSERT_TRUE(jpg.Encode(&again));
    // The bytes a JPEG stream starts with.
    EXPECT_EQ(std::memcmp(again.GetBuffer(), "\xFF\xD8\xFF", 3), 0);
    CxImageTIF tif;
    ASSERT_TRUE(tif.Load((kFixtures + "/picture.tif").c_str(), CX_TYPE_TIF));
    CxMemFile tiffBytes;
    ASSERT_TRUE(tif.Encode(&tiffBytes));
    // The little-endian TIFF header.
    EXPECT_EQ(std::memcmp(tiffBytes.GetBuffer(), "II*\0", 4), 0);

    // No encoder for PNG and GIF, nothing to encode when empty, no stream, no name.
    CxMemFile unused;
    EXPECT_FALSE(source.Encode(&unused, CX_TYPE_PNG));
    EXPECT_FALSE(source.Encode(&unused, CX_TYPE_GIF));
    EXPECT_FALSE(source.Encode(nullptr, CX_TYPE_BMP));
    EXPECT_FALSE(source.Save(folder.File("x.png").c_str(), CX_TYPE_PNG));
    EXPECT_FALSE(source.Save(nullptr, CX_TYPE_BMP));
    // Saving fails because the target folder does not exist.
    EXPECT_FALSE(source.Save(folder.File("missing/x.bmp").c_str(), CX_TYPE_BMP));
    CxImage empty;
    EXPECT_FALSE(empty.Encode(&unused, CX_TYPE_BMP));
    // None of the failed encodes wrote anything into the memory file.
    EXPECT_EQ(unused.Size(), 0);
    // A full caller's block: the encode reports the short write.
    uint8_t small[100];
    // 100 bytes cannot hold a 64 × 48 picture at 24 bpp (9216 pixel bytes alone), and a caller's
    // block does not grow.
    CxMemFile tooSmall(small, sizeof small);
    EXPECT_FALSE(source.Encode(&tooSmall, CX_TYPE_BMP));
}

TEST(ImageClasses, BadFilesAndBlocksClaimingMoreThanTheyHoldAreRefused) {
    orvpw::test::TempFolder folder;
    CxImage image;
    EXPECT_FALSE(image.Load(folder.File("none.bmp").c_str(), CX_TYPE_BMP));
    EXPECT_FALSE(image.Load(nullptr, CX_TYPE_BMP));
    // An unknown type is refused even for a valid file.
    EXPECT_FALSE(image.Load((kFixtures + "/picture24.bmp").c_str(), CX_TYPE_UNKNOWN));
    EXPECT_FALSE(image.Decode(static_cast<const uint8_t*>(nullptr), 10, CX_TYPE_BMP));
    // The casts pick the overload for a null pointer.
    EXPECT_FALSE(image.Decode(static_cast<CxFile*>(nullptr), CX_TYPE_BMP));

    const struct {
        const char* file;
        uint32_t type;
    } fixtures[] = {{"picture24.bmp", CX_TYPE_BMP}, {"picture8.bmp", CX_TYPE_BMP},
                    {"picture.jpg", CX_TYPE_JPG},   {"picture.tif", CX_TYPE_TIF},
                    {"picture.png", CX_TYPE_PNG}};
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.file);
        const std::vector<uint8_t> whole = ReadBytes(kFixtures + "/" + f.file);
        // Over 200 bytes, so every cut below is shorter than the whole file.
        ASSERT_GT(whole.size(), 200u);
        // The headers announce the whole picture; the block holds a part of it. The copy
        // is exactly as long as stated so that a read past it is caught by the sanitizers.
        for (size_t keep : {size_t{10}, size_t{60}, whole.size() / 2, whole.size() - 20}) {
            SCOPED_TRACE(keep);
            // Keeps only the first keep bytes.
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(keep));
            EXPECT_FALSE(image.Decode(cut.data(), cut.size(), f.type));
            // A failed decode leaves the image empty.
            EXPECT_EQ(image.GetWidth(), 0u);
            CxMemFile view(cut.data(), cut.size());
            EXPECT_FALSE(image.Decode(&view, f.type));
            const std::string path = folder.File(std::string("cut_") + f.file);
            // The temporary stream is closed at the end of this statement, before Load opens the
            // file.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(cut.data()), static_cast<long>(cut.size()));
            EXPECT_FALSE(image.Load(path.c_str(), f.type));
        }
    }
    // A BMP whose header claims a picture of 16000 x 16000 in 100 bytes.
    std::vector<uint8_t> bmp = ReadBytes(kFixtures + "/picture24.bmp");
    bmp.resize(100);
    const uint32_t side = 16000;
    std::memcpy(&bmp[18], &side, 4);
    std::memcpy(&bmp[22], &side, 4);
    EXPECT_FALSE(image.Decode(bmp.data(), bmp.size(), CX_TYPE_BMP));
    // Garbage under every type.
    const std::vector<uint8_t> garbage(512, 0xA5);
    // 512 bytes of one repeated value must be refused under each listed type number.
    for (uint32_t type : {1u, 2u, 3u, 4u, 6u, 9u})
        EXPECT_FALSE(image.Decode(garbage.data(), garbage.size(), type)) << type;
}

}  // namespace
