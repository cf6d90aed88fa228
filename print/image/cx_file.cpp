// The exported file classes: a C stream (CxIOFile) and bytes in memory (CxMemFile), the
// byte streams the exported image classes decode from and encode to.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "orvpw_image.h"

namespace {

// Largest own buffer of a CxMemFile: twice the input cap of the decoders.
constexpr size_t kMaxMemFileBytes = size_t{512} << 20;

// base + offset as a position, false when it would be negative or overflow.
bool OffsetPosition(int64_t base, int64_t offset, int64_t& position) {
    // Only a positive offset can push the sum past the int64 limit, so that is checked before
    // adding. A negative offset can only make the sum negative, which the final test rejects. For
    // example, base 10 with offset -20 gives -10 and returns false.
    if (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) return false;
    position = base + offset;
    return position >= 0;
}

}  // namespace

CxFile::~CxFile() = default;

// ---- CxIOFile ------------------------------------------------------------------------------

CxIOFile::CxIOFile(FILE* stream) : m_stream(stream), m_owned(false) {}

// The destructor goes through this class's own Close. A stream handed to the constructor is left
// open; only a stream opened by Open is closed with fclose.
CxIOFile::~CxIOFile() { CxIOFile::Close(); }

bool CxIOFile::Open(const char* path, const char* mode) {
    // Any earlier stream is released first, so opening again never leaves an owned stream behind.
    Close();
    if (path == nullptr || mode == nullptr) return false;
    m_stream = std::fopen(path, mode);
    // Ownership is taken only when fopen succeeded, so a failed Open leaves nothing for Close to
    // fclose.
    m_owned = m_stream != nullptr;
    return m_stream != nullptr;
}

bool CxIOFile::Close() {
    if (m_stream == nullptr) return false;
    // A borrowed stream counts as closed without calling fclose. Close returns false only when
    // nothing was open or fclose failed.
    const bool ok = !m_owned || std::fclose(m_stream) == 0;
    m_stream = nullptr;
    m_owned = false;
    return ok;
}

size_t CxIOFile::Read(void* buffer, size_t size, size_t count) {
    if (m_stream == nullptr || buffer == nullptr || size == 0) return 0;
    return std::fread(buffer, size, count, m_stream);
}

size_t CxIOFile::Write(const void* buffer, size_t size, size_t count) {
    if (m_stream == nullptr || buffer == nullptr || size == 0) return 0;
    return std::fwrite(buffer, size, count, m_stream);
}

bool CxIOFile::Seek(int64_t offset, int origin) {
    if (m_stream == nullptr) return false;
    if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) return false;
    // fseeko takes an off_t, so positions beyond 2 GiB work where the platform's off_t is 64 bits
    // wide.
    return fseeko(m_stream, static_cast<off_t>(offset), origin) == 0;
}

int64_t CxIOFile::Tell() {
    if (m_stream == nullptr) return -1;
    return static_cast<int64_t>(ftello(m_stream));
}

int64_t CxIOFile::Size() {
    if (m_stream == nullptr) return -1;
    // Size seeks to the end to read the length, then seeks back to where it was, so the read
    // position is the same after the call.
    const off_t here = ftello(m_stream);
    if (here < 0 || fseeko(m_stream, 0, SEEK_END) != 0) return -1;
    const off_t end = ftello(m_stream);
    fseeko(m_stream, here, SEEK_SET);
    return static_cast<int64_t>(end);
}

// ---- CxMemFile -----------------------------------------------------------------------------

CxMemFile::CxMemFile(uint8_t* buffer, size_t size)
    : m_data(buffer),
      m_size(buffer != nullptr ? size : 0),
      m_capacity(buffer != nullptr ? size : 0),
      m_position(0),
      m_owned(buffer == nullptr),
      m_open(true) {}

CxMemFile::~CxMemFile() { CxMemFile::Close(); }

bool CxMemFile::Close() {
    if (!m_open) return false;
    // Only a buffer this object allocated is freed. A caller's block stays the caller's to
    // release.
    if (m_owned) std::free(m_data);
    m_data = nullptr;
    m_size = m_capacity = m_position = 0;
    m_open = false;
    return true;
}

size_t CxMemFile::Read(void* buffer, size_t size, size_t count) {
    // Reads stop at m_size and deliver whole items only. For example, with m_size 10, position 4
    // and item size 4, one item (4 bytes) is copied and the last 2 bytes stay unread.
    if (!m_open || buffer == nullptr || size == 0 || m_position >= m_size) return 0;
    const size_t items = std::min(count, (m_size - m_position) / size);
    std::memcpy(buffer, m_data + m_position, items * size);
    m_position += items * size;
    return items;
}

size_t CxMemFile::Write(const void* buffer, size_t size, size_t count) {
    if (!m_open || buffer == nullptr || size == 0 || count == 0) return 0;
    // An own buffer may grow up to kMaxMemFileBytes, while a caller's block can never grow past
    // its given size. A write that does not fit is cut to the whole items that fit.
    const size_t limit = m_owned ? kMaxMemFileBytes : m_capacity;
    if (m_position >= limit) return 0;
    const size_t items = std::min(count, (limit - m_position) / size);
    if (items == 0) return 0;
    const size_t end = m_position + items * size;
    if (end > m_capacity) {
        // Own buffer only (a caller's block is never passed): grow by half again.
        size_t capacity = std::max(end, m_capacity + m_capacity / 2);
        // New capacity is at least 4096 and at most the cap. For example, from capacity 0 with end
        // 100 it becomes 4096; from 8192 with end 8200 it becomes max(8200, 12288) = 12288.
        capacity = std::min(std::max<size_t>(capacity, 4096), kMaxMemFileBytes);
        auto* grown = static_cast<uint8_t*>(std::realloc(m_data, capacity));
        if (grown == nullptr) return 0;
        m_data = grown;
        m_capacity = capacity;
    }
    // After a seek past the end, the gap between the old size and the position is zero-filled, so
    // it later reads as zeros.
    if (m_position > m_size) std::memset(m_data + m_size, 0, m_position - m_size);
    std::memcpy(m_data + m_position, buffer, items * size);
    m_position = end;
    m_size = std::max(m_size, end);
    return items;
}

bool CxMemFile::Seek(int64_t offset, int origin) {
    if (!m_open) return false;
    int64_t base = 0;
    if (origin == SEEK_CUR) base = static_cast<int64_t>(m_position);
    else if (origin == SEEK_END) base = static_cast<int64_t>(m_size);
    else if (origin != SEEK_SET) return false;
    int64_t position = 0;
    // The position may go past m_size. Reads there return 0, and a later write fills the gap with
    // zeros.
    if (!OffsetPosition(base, offset, position)) return false;
    m_position = static_cast<size_t>(position);
    return true;
}

int64_t CxMemFile::Tell() { return m_open ? static_cast<int64_t>(m_position) : -1; }

int64_t CxMemFile::Size() { return m_open ? static_cast<int64_t>(m_size) : -1; }

// An empty file gives null even when a block is held.
uint8_t* CxMemFile::GetBuffer() const { return m_size != 0 ? m_data : nullptr; }
