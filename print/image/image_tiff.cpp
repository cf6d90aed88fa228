// TIFF decoding and encoding through libtiff, in memory (files are read first). Any TIFF
// that libtiff's RGBA interface reads is accepted (first directory only); a picture with
// alpha is put on white. Errors and warnings go to the picture's error text, never stderr.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tiffio.h>

#include "print/image/cx_image.h"

namespace {

// The caller's bytes seen as a read-only file by libtiff's client callbacks; position may pass
// size.
struct MemoryStream {
    const uint8_t* data;
    toff_t size;
    toff_t position;
    std::string* error;
};

// Copies at most what is left: with size 100, position 90 and count 20, 10 bytes are copied and
// position becomes 100; at or past the end it returns 0.
tmsize_t StreamRead(thandle_t handle, void* buffer, tmsize_t count) {
    auto* stream = static_cast<MemoryStream*>(handle);
    if (count <= 0 || stream->position >= stream->size) return 0;
    const toff_t left = stream->size - stream->position;
    const toff_t n = static_cast<toff_t>(count) < left ? static_cast<toff_t>(count) : left;
    std::memcpy(buffer, stream->data + stream->position, static_cast<size_t>(n));
    stream->position += n;
    return static_cast<tmsize_t>(n);
}

// Writes report 0 bytes; the decoder's stream is never written.
tmsize_t StreamWrite(thandle_t, void*, tmsize_t) { return 0; }

toff_t StreamSeek(thandle_t handle, toff_t offset, int whence) {
    auto* stream = static_cast<MemoryStream*>(handle);
    toff_t base = 0;
    // Any other whence counts as SEEK_SET, from 0.
    if (whence == SEEK_CUR) base = stream->position;
    else if (whence == SEEK_END) base = stream->size;
    // Offsets are unsigned; a seek past the end is allowed and reads nothing.
    stream->position = base + offset;
    return stream->position;
}

// Nothing to release; the bytes belong to the caller.
int StreamClose(thandle_t) { return 0; }
toff_t StreamSize(thandle_t handle) { return static_cast<MemoryStream*>(handle)->size; }
// Returning 0 reports no mapping, so libtiff reads everything through StreamRead.
int StreamMap(thandle_t, void**, toff_t*) { return 0; }
void StreamUnmap(thandle_t, void*, toff_t) {}

// Keeps only the first error, cut to 255 characters, with the module name in front when one is
// given; returning 1 marks the message handled, so libtiff passes it on to no other handler.
int OnTiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* error = static_cast<std::string*>(user);
    if (error->empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        *error = std::string("TIFF: ") + (module ? module : "") + (module ? ": " : "") + text;
    }
    return 1;
}

// Warnings are discarded.
int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

bool CxImage::DecodeTiff(const uint8_t* data, size_t size) {
    std::string error;
    // error gathers the first libtiff error for the whole decode.
    MemoryStream stream{data, static_cast<toff_t>(size), 0, &error};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return Fail("TIFF: out of memory");
    // Handlers set on the options belong to this open only, so its messages reach only this error
    // string.
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, nullptr);
    // One allocation may hold a 4-byte RGBA word for each allowed pixel plus 4096 bytes of slack;
    // libtiff refuses larger ones.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxPixels) * 4 + 4096);
    // "rm": read, never memory-map.
    TIFF* tif = TIFFClientOpenExt("memory", "rm", &stream, StreamRead, StreamWrite, StreamSeek,
                                  StreamClose, StreamSize, StreamMap, StreamUnmap, options);
    // libtiff keeps what it needs at open, so the options can go right away.
    TIFFOpenOptionsFree(options);
    if (tif == nullptr) return Fail(error.empty() ? "TIFF: not a TIFF file" : error.c_str());
    uint32_t width = 0;
    uint32_t height = 0;
    // Either value stays 0 when its tag is absent.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    if (!CxImageSizeAllowed(width, height)) {
        TIFFClose(tif);
        return Fail("TIFF: image size outside the allowed range");
    }
    // Left uninitialised: libtiff writes every pixel of a read that succeeds, and a file that
    // announces a large picture but holds no data fails before the pages are touched.
    const std::unique_ptr<uint32_t[]> raster =
        std::make_unique_for_overwrite<uint32_t[]>(static_cast<size_t>(width) * height);
    // BOTLEFT puts the bottom line first in the raster, matching GetBits(0); the final 1 stops at
    // the first error instead of leaving gaps.
    const int ok = TIFFReadRGBAImageOriented(tif, width, height, raster.get(),
                                             ORIENTATION_BOTLEFT, 1);
    TIFFClose(tif);
    // A read that returns success still fails when an error was reported on the way.
    if (!ok || !error.empty()) return Fail(error.empty() ? "TIFF: decode failed" : error.c_str());
    // The picture is created only once the raster is complete.
    if (!Create(static_cast<int>(width), static_cast<int>(height), 24))
        return Fail("TIFF: out of memory");
    for (uint32_t row = 0; row < height; ++row) {
        const uint32_t* src = raster.get() + static_cast<size_t>(row) * width;
        uint8_t* dst = GetBits(static_cast<int>(row));
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = src[x];
            // Each raster word packs R, G, B and A; the TIFFGet macros take them apart.
            const uint32_t a = TIFFGetA(p);
            // Unassociated alpha over white.
            auto over = [a](uint32_t c) { return static_cast<uint8_t>((c * a + 255 * (255 - a)) / 255); };
            // Stored B, G, R as in the picture's rows; a = 255 keeps a channel, a = 0 makes it
            // white, and c = 0 at a = 128 gives (0 + 255 * 127) / 255 = 127.
            dst[3 * x] = over(TIFFGetB(p));
            dst[3 * x + 1] = over(TIFFGetG(p));
            dst[3 * x + 2] = over(TIFFGetR(p));
        }
    }
    return true;
}

// ---- Encoding ----------------------------------------------------------------------------

namespace {

// A writable stream over out: writes past the end extend the vector, and reads see what was
// written.
struct GrowingStream {
    std::vector<uint8_t>* out;
    toff_t position;
};

// Reads back bytes already written, with the same clamping as StreamRead.
tmsize_t GrowRead(thandle_t handle, void* buffer, tmsize_t count) {
    auto* stream = static_cast<GrowingStream*>(handle);
    const toff_t size = stream->out->size();
    if (count <= 0 || stream->position >= size) return 0;
    const toff_t n = std::min<toff_t>(static_cast<toff_t>(count), size - stream->position);
    std::memcpy(buffer, stream->out->data() + stream->position, static_cast<size_t>(n));
    stream->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t GrowWrite(thandle_t handle, void* buffer, tmsize_t count) {
    auto* stream = static_cast<GrowingStream*>(handle);
    if (count <= 0) return 0;
    const toff_t end = stream->position + static_cast<toff_t>(count);
    // A write that would end beyond twice kMaxInputBytes reports 0 bytes and writes nothing.
    if (end > CxImage::kMaxInputBytes * 2) return 0;
    // Growing zero-fills any gap a seek past the end left.
    if (end > stream->out->size()) stream->out->resize(static_cast<size_t>(end));
    std::memcpy(stream->out->data() + stream->position, buffer, static_cast<size_t>(count));
    stream->position = end;
    return count;
}

toff_t GrowSeek(thandle_t handle, toff_t offset, int whence) {
    auto* stream = static_cast<GrowingStream*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR) base = stream->position;
    else if (whence == SEEK_END) base = stream->out->size();
    // May land past the end; the next write fills the gap with zeros.
    stream->position = base + offset;
    return stream->position;
}

toff_t GrowSize(thandle_t handle) { return static_cast<GrowingStream*>(handle)->out->size(); }

}  // namespace

bool orvpw::img::EncodeTiff(const CxImage& image, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    // Cleared so that any error text seen after the writes comes from libtiff.
    error.clear();
    if (!image.IsValid()) return error = "TIFF: no picture", false;
    CxImage wide;
    const CxImage* source = &image;
    if (image.GetBpp() != 24) {
        // Pictures of other depths are copied and widened, so the caller's picture is never
        // changed.
        wide = image;
        if (!wide.IncreaseBpp(24)) return error = "TIFF: out of memory", false;
        source = &wide;
    }
    GrowingStream stream{&out, 0};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return error = "TIFF: out of memory", false;
    // Write errors land in error through the same handler as decoding.
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, nullptr);
    // "w" creates a new file; StreamClose, StreamMap and StreamUnmap from the decoder serve here
    // too, so the output is never mapped.
    TIFF* tif = TIFFClientOpenExt("memory", "w", &stream, GrowRead, GrowWrite, GrowSeek, StreamClose,
                                  GrowSize, StreamMap, StreamUnmap, options);
    TIFFOpenOptionsFree(options);
    if (tif == nullptr) {
        if (error.empty()) error = "TIFF: cannot write";
        return false;
    }
    const uint32_t width = static_cast<uint32_t>(source->GetWidth());
    const uint32_t height = static_cast<uint32_t>(source->GetHeight());
    // Uncompressed 8-bit RGB with interleaved samples, top row first, 64 rows per strip, 300 dots
    // per inch.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    // One scanline in TIFF order, R, G, B, refilled for each row.
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    bool ok = true;
    for (uint32_t y = 0; y < height && ok; ++y) {
        // TIFF row y is the picture's row height - 1 - y, since the picture stores its bottom line
        // first.
        const uint8_t* bgr = source->GetBits(static_cast<int>(height - 1 - y));
        for (uint32_t x = 0; x < width; ++x) {
            // Swaps B, G, R into R, G, B: a pixel stored 10, 20, 30 is written 30, 20, 10.
            row[3 * x] = bgr[3 * x + 2];
            row[3 * x + 1] = bgr[3 * x + 1];
            row[3 * x + 2] = bgr[3 * x];
        }
        // A failed scanline ends the loop, and TIFFClose still runs.
        ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    // Closing writes the last strip and the directory, so out is complete only after it; errors
    // raised there are caught by the check below.
    TIFFClose(tif);
    if (!ok || !error.empty()) {
        // Partial output is never handed back.
        out.clear();
        if (error.empty()) error = "TIFF: write failed";
        return false;
    }
    return true;
}
