// Feeds arbitrary spooled job bytes to the job stream parser of both generations, split
// into writes at points taken from the input. Every forwarded newer command must be framed
// by its length field, and no element may be longer than the collection buffer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/job_parser.h"

namespace {

constexpr size_t kCapacity = 1 << 16;

class CheckingSink : public orvpw::driver::JobParserSink {
public:
    explicit CheckingSink(bool newer) : newer_(newer) {}
    int Command(const uint8_t* bytes, size_t length) override {
        Check(bytes, length);
        return 0;
    }
    int JobCommand(const std::string&, const std::string&) override { return 0; }
    int Block(orvpw::driver::BlockKind, const uint8_t*, size_t length) override {
        if (length == 0 || length > kCapacity) __builtin_trap();
        return 0;
    }
    int StripeCommand(const uint8_t* bytes, size_t length, bool) override {
        if (length < 2 || bytes[0] != 0x1B || bytes[length - 1] != 0x0D) __builtin_trap();
        if (newer_ && (bytes[1] == '!' || bytes[1] == '&')) Check(bytes, length);
        return 0;
    }

private:
    void Check(const uint8_t* c, size_t length) {
        if (length < 3 || length > kCapacity || c[0] != 0x1B || c[length - 1] != 0x0D) __builtin_trap();
        if (!newer_) return;
        if (length < 10) __builtin_trap();
        const uint32_t declared = (uint32_t{c[5]} << 24) | (uint32_t{c[6]} << 16) | (uint32_t{c[7]} << 8) | c[8];
        if (declared != length - 10) __builtin_trap();
    }
    bool newer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1 << 20)) return 0;
    const bool newer = data[0] & 1;
    const size_t chunk = 1 + data[1] % 97;
    CheckingSink sink(newer);
    orvpw::driver::JobParser parser(newer, sink, kCapacity);
    for (size_t at = 2; at < size; at += chunk) {
        const size_t n = chunk < size - at ? chunk : size - at;
        if (parser.Feed(data + at, n) != 0) break;
    }
    return 0;
}
