// JPEG decoding and encoding through libjpeg-turbo, from and to bytes in memory. The
// codec's fatal errors come back through longjmp into this file only; no C++ object with
// a destructor lives in the frame that calls setjmp. A truncated or corrupt stream is a
// failure (libjpeg would otherwise fill the rest with gray and print it).
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "print/image/cx_image.h"

namespace {

// Memory the decoder may use for one picture (coefficient buffers of progressive files);
// beyond it the decode fails instead of growing.
constexpr long kJpegMemoryLimit = 768L << 20;

// base comes first so cinfo->err, which points at it, can be cast back to the whole struct in the
// callbacks; jump is where OnJpegError returns to, message holds the formatted text, and
// dataWarning marks that a data warning was seen.
struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool dataWarning;
};

// Replaces libjpeg's default exit: the message is formatted first, then control jumps to the
// setjmp in the stream function, which reports it and destroys the codec.
void OnJpegError(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

// Trace messages (level 0 and up) are dropped, and only the first data warning's text is kept so
// later ones don't overwrite it.
void OnJpegMessage(j_common_ptr cinfo, int level) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    // Level -1 is a warning about the data; extraneous bytes between markers are harmless.
    if (level < 0 && cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA && !manager->dataWarning) {
        manager->dataWarning = true;
        (*cinfo->err->format_message)(cinfo, manager->message);
    }
}

// Returns 0 on success, else fills `why`. Keeps only C objects in its frame.
int DecodeJpegStream(CxImage& image, const uint8_t* data, size_t size, char* why, size_t whySize) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager errors;
    // Zeroed so dataWarning starts false and message is terminated before any callback writes it.
    std::memset(&errors, 0, sizeof errors);
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnJpegError;
    errors.base.emit_message = OnJpegMessage;
    // Nonzero when OnJpegError jumps back; destroying cinfo is then the only cleanup, since every
    // codec allocation, the CMYK row included, belongs to it.
    if (setjmp(errors.jump)) {
        std::snprintf(why, whySize, "JPEG: %s", errors.message);
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    jpeg_create_decompress(&cinfo);
    // Caps the codec's own memory at 768 MiB (768 << 20 bytes).
    cinfo.mem->max_memory_to_use = kJpegMemoryLimit;
    // The decoder reads the caller's bytes in place; they must stay alive until this function
    // returns.
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        std::snprintf(why, whySize, "JPEG: no image");
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    // Checked right after the header, so a huge declared picture is refused before any pixel
    // memory is made.
    if (!CxImageSizeAllowed(cinfo.image_width, cinfo.image_height)) {
        std::snprintf(why, whySize, "JPEG: image size outside the allowed range");
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    // Adobe YCCK also comes out as CMYK and is converted below; every other colour space is
    // decoded by libjpeg straight into B, G, R rows.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    // output_width and output_height are fixed by libjpeg only once decompression starts.
    jpeg_start_decompress(&cinfo);
    const int width = static_cast<int>(cinfo.output_width);
    const int height = static_cast<int>(cinfo.output_height);
    // The picture is always 24 bpp, CMYK input included.
    if (!image.Create(width, height, 24)) {
        std::snprintf(why, whySize, "JPEG: out of memory");
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    // CMYK rows need a wider buffer; one row of width x 4 at most.
    JSAMPLE* cmykRow = nullptr;
    // From the image pool, released with cinfo on every path, the longjmp included.
    if (cmyk) {
        cmykRow = static_cast<JSAMPLE*>((*cinfo.mem->alloc_large)(
            reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, static_cast<size_t>(width) * 4));
    }
    // Adobe-marked CMYK is stored inverted (255 means no ink), the form the formula below expects;
    // other CMYK is flipped into it first.
    const bool inverted = cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        const int line = static_cast<int>(cinfo.output_scanline);
        // Scanline 0 is the top of the JPEG but goes to the picture's last row, since row 0 is its
        // bottom line; with height 3, scanlines 0, 1, 2 go to rows 2, 1, 0.
        uint8_t* dst = image.GetBits(height - 1 - line);
        if (!cmyk) {
            JSAMPROW rows[1] = {dst};
            // Non-CMYK scanlines land directly in the picture's row as B, G, R.
            jpeg_read_scanlines(&cinfo, rows, 1);
            continue;
        }
        JSAMPROW rows[1] = {cmykRow};
        jpeg_read_scanlines(&cinfo, rows, 1);
        for (int x = 0; x < width; ++x) {
            int c = cmykRow[4 * x];
            int m = cmykRow[4 * x + 1];
            int y = cmykRow[4 * x + 2];
            int k = cmykRow[4 * x + 3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            // Each channel is scaled by the black value: inverted c = 255, m = 128, y = 0, k = 255
            // give red 255, green 128, blue 0, while k = 0 gives black whatever the inks.
            dst[3 * x] = static_cast<uint8_t>(y * k / 255);
            dst[3 * x + 1] = static_cast<uint8_t>(m * k / 255);
            dst[3 * x + 2] = static_cast<uint8_t>(c * k / 255);
        }
    }
    // A data warning during the scanlines, such as a truncated stream, fails the decode instead of
    // keeping the gray-filled rest.
    if (errors.dataWarning) {
        std::snprintf(why, whySize, "JPEG: %s", errors.message);
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    // Finishing reads on to the end marker and can raise warnings of its own, which the second
    // check catches after the codec is gone.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (errors.dataWarning) {
        std::snprintf(why, whySize, "JPEG: %s", errors.message);
        return 1;
    }
    return 0;
}

}  // namespace

bool CxImage::DecodeJpeg(const uint8_t* data, size_t size) {
    // Room for the libjpeg message plus the prefix added by the stream function.
    char why[JMSG_LENGTH_MAX + 16] = {};
    if (DecodeJpegStream(*this, data, size, why, sizeof why) != 0) return Fail(why);
    return true;
}

// ---- Encoding ----------------------------------------------------------------------------

namespace {

// base must stay first: libjpeg holds a pointer to it in cinfo->dest, and the callbacks cast that
// back to the whole struct.
struct JpegDestination {
    jpeg_destination_mgr base;
    std::vector<uint8_t>* out;
    uint8_t chunk[16384];
};

// Called by jpeg_start_compress; hands libjpeg the whole 16 KiB chunk.
void DestinationInit(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
    dest->base.next_output_byte = dest->chunk;
    dest->base.free_in_buffer = sizeof dest->chunk;
}

// Called only when the chunk is full, so all of it is appended; TRUE tells libjpeg the buffer is
// free again.
boolean DestinationFlush(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
    dest->out->insert(dest->out->end(), dest->chunk, dest->chunk + sizeof dest->chunk);
    dest->base.next_output_byte = dest->chunk;
    dest->base.free_in_buffer = sizeof dest->chunk;
    return TRUE;
}

// Called by jpeg_finish_compress; appends only the used part, e.g. 16384 - 16000 free leaves 384
// bytes.
void DestinationTerm(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
    dest->out->insert(dest->out->end(), dest->chunk,
                      dest->chunk + (sizeof dest->chunk - dest->base.free_in_buffer));
}

// Returns 0 on success, else fills `why`. Keeps only C objects in its frame; `rows` are
// the 24-bit rows from the top.
int EncodeJpegStream(const uint8_t* const* rows, int width, int height, int quality,
                     JpegDestination* dest, char* why, size_t whySize) {
    jpeg_compress_struct cinfo;
    JpegErrorManager errors;
    std::memset(&errors, 0, sizeof errors);
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnJpegError;
    errors.base.emit_message = OnJpegMessage;
    // Same error path as decoding; out may then hold partial bytes, which EncodeJpeg clears.
    if (setjmp(errors.jump)) {
        std::snprintf(why, whySize, "JPEG: %s", errors.message);
        jpeg_destroy_compress(&cinfo);
        return 1;
    }
    jpeg_create_compress(&cinfo);
    dest->base.init_destination = DestinationInit;
    dest->base.empty_output_buffer = DestinationFlush;
    dest->base.term_destination = DestinationTerm;
    cinfo.dest = &dest->base;
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    // Three bytes per pixel in B, G, R order, the picture's own row layout.
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantisation tables to baseline 8-bit values.
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.density_unit = 1;  // dots per inch
    // 300 dots per inch in both directions.
    cinfo.X_density = 300;
    cinfo.Y_density = 300;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // rows is ordered from the top, matching next_scanline.
        JSAMPROW row[1] = {const_cast<JSAMPLE*>(rows[cinfo.next_scanline])};
        jpeg_write_scanlines(&cinfo, row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

}  // namespace

bool orvpw::img::EncodeJpeg(const CxImage& image, int quality, std::vector<uint8_t>& out,
                            std::string& error) {
    out.clear();
    if (!image.IsValid()) return error = "JPEG: no picture", false;
    CxImage wide;
    const CxImage* source = &image;
    if (image.GetBpp() != 24) {
        // Pictures of other depths are copied and widened, so the caller's picture is never
        // changed.
        wide = image;
        if (!wide.IncreaseBpp(24)) return error = "JPEG: out of memory", false;
        source = &wide;
    }
    std::vector<const uint8_t*> rows(static_cast<size_t>(source->GetHeight()));
    // rows[0] is the picture's last row, its top line; with height 3, rows get picture rows 2, 1,
    // 0.
    for (int y = 0; y < source->GetHeight(); ++y) rows[y] = source->GetBits(source->GetHeight() - 1 - y);
    // Heap-allocated and owned in this frame, so no destructor lives in the frame that calls
    // setjmp and the 16 KiB chunk stays off the stack.
    auto dest = std::make_unique<JpegDestination>();
    dest->out = &out;
    char why[JMSG_LENGTH_MAX + 16] = {};
    // Clamped to 1..100: 0 becomes 1, 150 becomes 100.
    const int q = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
    if (EncodeJpegStream(rows.data(), source->GetWidth(), source->GetHeight(), q, dest.get(), why,
                         sizeof why) != 0) {
        out.clear();
        return error = why, false;
    }
    return true;
}
