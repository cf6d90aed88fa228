/*
 * ORVPW image classes: the library's image container and its file classes for C++
 * applications (the same decoders the print pipeline uses).
 *
 *   CxIOFile in;  in.Open("card.jpg", "rb");
 *   CxImageJPG picture;
 *   if (picture.Decode(&in)) picture.Save("card.bmp", CX_TYPE_BMP);
 *
 * Pictures are device-independent bitmaps: rows bottom-up (row 0 is the last line), each
 * padded to 4 bytes; 24 bpp pixels in B, G, R order; 1, 4 and 8 bpp pixels index a palette.
 * Colours are 0x00RRGGBB. Decoding refuses pictures over 16384 dots a side or 50 million
 * pixels and inputs over 256 MB.
 *
 * Every public member below is exported, and nothing else of the classes: their type
 * information and base-object constructors stay inside the library, so they are used as
 * they are, not derived from, and not given to dynamic_cast or typeid (a program built
 * with UBSan needs -fno-sanitize=vptr for its files that use them). No exception leaves
 * a member: a failure is a false, zero or null result.
 */
#ifndef ORVPW_IMAGE_H
#define ORVPW_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "orvpw.h"

/* File type codes: the codes of ImageFileType (bmp 1, jpg 3, tif 6) and two more. */
enum CxFileType : uint32_t {
    CX_TYPE_UNKNOWN = 0,
    CX_TYPE_BMP = 1,
    CX_TYPE_GIF = 2,  // decode only
    CX_TYPE_JPG = 3,
    CX_TYPE_PNG = 4,  // decode only
    CX_TYPE_TIF = 6,
};

/* A byte stream that the image classes read from and write to. Seek origins are those of
   fseek (SEEK_SET, SEEK_CUR, SEEK_END). */
class CxFile {
public:
    ORVPW_API virtual ~CxFile();
    // Ends use of the stream; true when it was open.
    virtual bool Close() = 0;
    // Reads up to count items of size bytes; returns the number of whole items read.
    virtual size_t Read(void* buffer, size_t size, size_t count) = 0;
    // Writes count items of size bytes; returns the number of whole items written.
    virtual size_t Write(const void* buffer, size_t size, size_t count) = 0;
    // False when the new position would lie before the start (the position is kept).
    virtual bool Seek(int64_t offset, int origin) = 0;
    // Current position, -1 when closed.
    virtual int64_t Tell() = 0;
    // Bytes in the stream, -1 when closed.
    virtual int64_t Size() = 0;

protected:
    CxFile() = default;
    CxFile(const CxFile&) = delete;
    CxFile& operator=(const CxFile&) = delete;
};

/* A C stream. Given to the constructor it is used but not closed (Close only detaches it);
   opened with Open it belongs to the object and is closed by Close or the destructor. */
class CxIOFile : public CxFile {
public:
    ORVPW_API explicit CxIOFile(FILE* stream = nullptr);
    ORVPW_API ~CxIOFile() override;
    // fopen(path, mode) after closing any earlier stream; false when it fails.
    ORVPW_API bool Open(const char* path, const char* mode);
    ORVPW_API bool Close() override;
    ORVPW_API size_t Read(void* buffer, size_t size, size_t count) override;
    ORVPW_API size_t Write(const void* buffer, size_t size, size_t count) override;
    ORVPW_API bool Seek(int64_t offset, int origin) override;
    ORVPW_API int64_t Tell() override;
    ORVPW_API int64_t Size() override;

private:
    FILE* m_stream;
    bool m_owned;
};

/* Bytes in memory. Over a caller's block (buffer, size) the stream reads and writes inside
   those size bytes only and never frees them; without a block it keeps its own buffer,
   which grows as it is written and is freed by Close or the destructor. Seeking past the
   end is allowed; a write there fills the gap with zeros (own buffer only). */
class CxMemFile : public CxFile {
public:
    ORVPW_API explicit CxMemFile(uint8_t* buffer = nullptr, size_t size = 0);
    ORVPW_API ~CxMemFile() override;
    ORVPW_API bool Close() override;
    ORVPW_API size_t Read(void* buffer, size_t size, size_t count) override;
    ORVPW_API size_t Write(const void* buffer, size_t size, size_t count) override;
    ORVPW_API bool Seek(int64_t offset, int origin) override;
    ORVPW_API int64_t Tell() override;
    ORVPW_API int64_t Size() override;
    // The bytes of the stream (Size() of them); owned by the object. Null when empty.
    ORVPW_API uint8_t* GetBuffer() const;

private:
    uint8_t* m_data;
    size_t m_size;      // bytes held
    size_t m_capacity;  // bytes available at m_data
    size_t m_position;
    bool m_owned;
    bool m_open;
};

class CxImageData;

/* One picture. Encoding writes BMP, JPEG (quality 90) and TIFF (uncompressed RGB);
   decoding reads BMP, GIF, JPEG, PNG and TIFF. */
class CxImage {
public:
    ORVPW_API CxImage();
    ORVPW_API virtual ~CxImage();
    CxImage(const CxImage&) = delete;
    CxImage& operator=(const CxImage&) = delete;

    // A picture of width x height dots at bpp 1, 4, 8 or 24, every byte 0; 1/4/8 bpp get a
    // gray palette (index 0 black). False (and empty) for other depths or sizes.
    ORVPW_API bool Create(uint32_t width, uint32_t height, uint32_t bpp);
    // The file decoded as `type`. On failure the picture is empty.
    ORVPW_API bool Load(const char* fileName, uint32_t type);
    // The picture encoded as `type` into the file (replaced as a whole).
    ORVPW_API bool Save(const char* fileName, uint32_t type);
    // size bytes at buffer decoded as `type`; only those bytes are read.
    ORVPW_API bool Decode(const uint8_t* buffer, size_t size, uint32_t type);
    // The rest of the stream (from its position) decoded as `type`.
    ORVPW_API bool Decode(CxFile* file, uint32_t type);
    // The picture encoded as `type` and written to the stream at its position.
    ORVPW_API bool Encode(CxFile* file, uint32_t type);

    // 0 when empty.
    ORVPW_API uint32_t GetWidth() const;
    ORVPW_API uint32_t GetHeight() const;
    ORVPW_API uint32_t GetBpp() const;
    // Padded row size in bytes.
    ORVPW_API uint32_t GetEffWidth() const;
    // Row `row` counted from the bottom, GetEffWidth() bytes; null outside the picture.
    ORVPW_API uint8_t* GetBits(uint32_t row = 0);

    // Palette entry (1/4/8 bpp); 0 outside the palette.
    ORVPW_API uint32_t GetPaletteColor(uint8_t index) const;
    // False for 24 bpp pictures and indexes outside the palette.
    ORVPW_API bool SetPaletteColor(uint8_t index, uint32_t color);
    // Colour at (x, y), y counted from the bottom row; 0 outside the picture.
    ORVPW_API uint32_t GetPixelColor(int32_t x, int32_t y) const;
    // Palette pictures take the nearest palette entry. False outside the picture.
    ORVPW_API bool SetPixelColor(int32_t x, int32_t y, uint32_t color);

    // Palette picture to 24 bpp (bpp must be 24; a 24 bpp picture is left as it is).
    ORVPW_API bool IncreaseBpp(uint32_t bpp);
    // To 8 (gray), 4 (16 grays) or 1 bpp (threshold 128).
    ORVPW_API bool DecreaseBpp(uint32_t bpp);
    // Clockwise by 90, 180 or 270 degrees; false for other angles.
    ORVPW_API bool Rotate(int32_t degrees);
    // Horizontal flip.
    ORVPW_API bool Mirror();
    // Keeps [left, right) x [top, bottom), top counted from the top edge, cut to the picture.
    ORVPW_API bool Crop(int32_t left, int32_t top, int32_t right, int32_t bottom);

protected:
    CxImageData* m_data;
};

/* JPEG pictures. */
class CxImageJPG : public CxImage {
public:
    ORVPW_API CxImageJPG();
    ORVPW_API ~CxImageJPG() override;
    using CxImage::Decode;
    using CxImage::Encode;
    ORVPW_API bool Decode(CxFile* file);
    ORVPW_API bool Encode(CxFile* file);
};

/* TIFF pictures (the first picture of the file). */
class CxImageTIF : public CxImage {
public:
    ORVPW_API CxImageTIF();
    ORVPW_API ~CxImageTIF() override;
    using CxImage::Decode;
    using CxImage::Encode;
    ORVPW_API bool Decode(CxFile* file);
    ORVPW_API bool Encode(CxFile* file);
};

#endif /* ORVPW_IMAGE_H */
