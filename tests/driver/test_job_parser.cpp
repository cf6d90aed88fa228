// The spooled job parser: every element kind, any split into writes, and hostile streams
// that must neither crash nor forward a malformed command.
#include <gtest/gtest.h>

#include <random>

#include "driver/job_parser.h"
#include "driver/page_plan.h"
#include "job_stream_fixture.h"

namespace orvpw::test {
namespace {

using driver::JobParser;
using driver::JobRecord;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Feeds the stream to a fresh parser in pieces of `chunk` bytes and returns the sink's event text;
// a 10-byte stream with chunk 4 goes in as 4, 4 and 2 bytes. Feeding stops at the first non-zero
// result, and `status` receives that result, or 0 when every piece was taken.
std::vector<std::string> Parse(bool newer, const std::vector<uint8_t>& stream, size_t chunk, int* status = nullptr,
                               size_t capacity = driver::kCollectBufferSize) {
    RecordingSink sink;
    JobParser parser(newer, sink, capacity);
    int result = 0;
    for (size_t at = 0; at < stream.size() && result == 0; at += chunk)
        result = parser.Feed(stream.data() + at, std::min(chunk, stream.size() - at));
    if (status) *status = result;
    return sink.events;
}

// A newer command is framed: ESC, 4 code bytes, a length that matches, CR.
bool WellFormedNewer(const std::vector<uint8_t>& c) {
    // Ten bytes is the smallest frame: ESC, four code bytes, four length bytes and CR. The length
    // is read big-endian from bytes 5 to 8 and must equal the parameter count, so
    // NewerCommand("!GVT", {0}) is 11 bytes with a length of 1.
    if (c.size() < 10 || c.front() != 0x1B || c.back() != 0x0D) return false;
    const uint32_t length = (uint32_t{c[5]} << 24) | (uint32_t{c[6]} << 16) | (uint32_t{c[7]} << 8) | c[8];
    return length == c.size() - 10;
}

// Parses once in a single write, then again in 1-, 7- and 4096-byte pieces, and expects the same
// event list each time, so no element may depend on where a write boundary falls.
TEST(JobParser, AWholeJobGivesTheSameElementsForAnySplit) {
    JobRecord record;
    record.Set(driver::rec::kDuplex, 1);
    PageSpec front;
    // These two stripe commands come out as "MSP 14" and "MSP 11": ten framing bytes plus four
    // parameters and plus one parameter.
    front.stripe = {NewerCommand("&MST", {2, '1', '2', '3'}), NewerCommand("&MWT", {2})};
    const std::vector<uint8_t> stream =
        BuildJob(record, {front, PageSpec{true, false, {}}}, {NewerCommand("!GVT", {0})});
    const std::vector<std::string> whole = Parse(true, stream, stream.size());
    const std::vector<std::string> expected = {
        "JOB SOJ=", "CMD !GVT", "JOB SOP=", "BLK PDM 2515", "BLK SCP 52", "BLK SCB 1954720", "BLK SKP 52",
        "BLK SKB 1954720", "MSP 14", "MSP 11", "JOB EOP=", "JOB SOP=", "BLK PDM 2515", "BLK SCP 52",
        "BLK SCB 1954720", "JOB EOP=", "JOB EOJ="};
    EXPECT_EQ(whole, expected);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(Parse(true, stream, chunk), expected);
    }
}

TEST(JobParser, ElementTable) {
    struct Case {
        const char* name;
        bool newer;
        std::vector<uint8_t> stream;
        std::vector<std::string> events;
    };
    std::vector<uint8_t> crInLength = NewerCommand("&MST", std::vector<uint8_t>(12, '5'));  // length 0000000Dh
    // The SOP element placed in front puts the stripe inside a page, so it is reported as MSP
    // rather than MS0. Its 22 bytes are the ten framing bytes plus the twelve parameters.
    crInLength.insert(crInLength.begin(), {0x1B, 'S', 'O', 'P', '=', 0x0D});
    std::vector<uint8_t> gHead = Bytes("\x1bGS 1 2 0 3 2         ");  // 22 bytes: 6 data bytes
    // The appended bytes start and end with CR, so a CR falls inside the data the head announces,
    // and the parser must still report just one command.
    gHead.insert(gHead.end(), {0x0D, 1, 2, 3, 4, 5, 0x0D});
    std::vector<uint8_t> badCr = NewerCommand("!GVT", {1, 2, 3, 4});
    // Overwriting the closing CR leaves a frame whose length field is right but whose end is
    // wrong.
    badCr.back() = 'X';
    const std::vector<Case> cases = {
        {"SLD digit", true, Bytes("\x1bSLD=3\r"), {"JOB SLD=3"}},
        {"SLD letter", true, Bytes("\x1bSLD=x\r"), {"JOB SLD=x"}},
        {"newer command without its CR is dropped", true, badCr, {"DROP --- NOT DETECT : CR"}},
        {"SCB of length 0", true, Bytes("\x1bSCB=0,\r"), {"DROP --> bug data - kdcl_pos = 6 (LENGTH)"}},
        {"block head cut by CR", true, Bytes("\x1bPDM=12\r"), {"DROP --> bug data - kdcl_pos = 7 (CR)"}},
        {"block without its CR", true, Bytes("\x1bSKP=2,abX"), {"DROP --- NOT DETECT : CR (SKP)"}},
        {"stripe before a page is sent at once", true, NewerCommand("&MEC", {1}), {"MS0 11"}},
        {"stripe with CR bytes in its length", true, crInLength, {"JOB SOP=", "MSP 22"}},
        {"newer command without a class", true, Bytes("\x1bXYZ\r"), {"INVALID"}},
        {"older command to CR", false, Bytes("\x1bMI 2\r"), {"CMD MI 2"}},
        {"older panel skip", false, Bytes("\x1bIPS\r"), {"IPS"}},
        {"older stripe inside a page", false, Bytes("\x1bSOP=\r\x1b&B 2 1234\r"), {"JOB SOP=", "MSP 11"}},
        {"older G head with data holding a CR", false, gHead, {"CMD GS 1"}},
    };
    // Every case runs as one write and then byte by byte, so each element must also be recognised
    // when it arrives one byte at a time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Parse(c.newer, c.stream, c.stream.size()), c.events);
        EXPECT_EQ(Parse(c.newer, c.stream, 1), c.events);
    }
}

// The parser here gets a 4096-byte buffer; any length it cannot hold must end the feed with status
// 70. A block of 4097 is the smallest such case, and the twenty-digit and all-0xFF lengths cover
// overflowing numbers.
TEST(JobParser, LengthsLargerThanTheBufferFailTheJob) {
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"block length", Bytes("\x1bSCB=99999999999999999999,")},
        {"block longer than the buffer", Bytes("\x1bSCB=4097,")},
        {"newer length field", {0x1B, '!', 'G', 'V', 'T', 0xFF, 0xFF, 0xFF, 0xFF}},
        {"stripe length field", {0x1B, '&', 'M', 'S', 'T', 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& [name, stream] : cases) {
        SCOPED_TRACE(name);
        int status = 0;
        Parse(true, stream, stream.size(), &status, 4096);
        EXPECT_EQ(status, 70);
    }
    int status = 0;
    // The older G head is fed one byte at a time, so its oversized width and height must be
    // refused part-way through the head.
    Parse(false, Bytes("\x1bGS 1 2 0 99999 99999 "), 1, &status, 4096);
    EXPECT_EQ(status, 70) << "G head sizes";
}

TEST(JobParser, RandomStreamsNeverForwardAMalformedNewerCommand) {
    // The fixed seed makes every round repeat from run to run.
    std::mt19937 random(1234);
    const std::vector<uint8_t> job = BuildJob(JobRecord(), {PageSpec{false, false, {NewerCommand("&MWT", {1})}}});
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> stream = job;
        for (int flips = 0; flips < 20; ++flips) {
            const size_t at = random() % stream.size();
            // About a quarter of the overwrites become ESC and about three sixteenths become CR,
            // so damaged framing shows up far more often than purely random bytes would produce.
            stream[at] = static_cast<uint8_t>(random() % 4 == 0 ? 0x1B : random() % 4 == 0 ? 0x0D : random());
        }
        RecordingSink sink;
        JobParser parser(true, sink, 8192);
        for (size_t at = 0; at < stream.size(); at += 1 + random() % 64)
            if (parser.Feed(stream.data() + at, std::min<size_t>(1 + random() % 64, stream.size() - at)) != 0) break;
        // Only forwarded commands and stripe data are checked; drops and invalid reports are
        // allowed, and so is a feed that ends with an error.
        for (const auto& command : sink.commands) EXPECT_TRUE(WellFormedNewer(command));
        for (const auto& command : sink.stripe) EXPECT_TRUE(WellFormedNewer(command));
    }
}

// The panel mask of a page by job ribbon, duplex mode and side, with both bitmaps present.
TEST(PagePlan, DuplexPanelPlans) {
    struct Case {
        int ribbon, duplex, page;
        int blackMode;  // iFront/iBack black-panel mode
        int mask;       // after the bitmaps
        char letterC, letterK;
    };
    // A mask is a set of panel bits: 0x1F is the five YMCKO panels, and 0x17 drops 0x08, the K
    // panel, when black is printed through the colour panels ('c' for both letters).
    const Case cases[] = {
        {1, 0, 1, 0, 0x1F, 'c', 'k'},  // YMCKO simplex, K panel from the K page
        {1, 0, 1, 1, 0x17, 'c', 'c'},  // black through the colour panels
        {1, 0, 1, 5, 0x1F, 'b', 'k'},  // black split
        {1, 1, 1, 0, 0x1F, 'c', 'k'},  {1, 1, 2, 0, 0x1F, 'c', 'k'},
        {1, 2, 1, 0, 0x17, 'c', 'c'},  {1, 2, 2, 0, 0x08, 'k', 'k'},
        {1, 3, 1, 0, 0x07, 'c', 'c'},  {1, 3, 2, 0, 0x18, 'k', 'k'},
        {4, 1, 1, 0, 0x1F, 'c', 'k'},  {4, 1, 2, 0, 0x20, 'm', 'm'},  // YMCKOK: back K by the mono panel
        {4, 0, 1, 0, 0x3F, 'c', 'k'},
        {2, 0, 1, 0, 0x20, 'm', 'm'},  {2, 1, 2, 0, 0x20, 'm', 'm'},  // mono
        {3, 0, 1, 0, 0x30, 'm', 'm'},                                  // KO
        {5, 0, 1, 0, 0x1F, 'c', 'k'},                                  // half panel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ribbon " << c.ribbon << " duplex " << c.duplex << " page " << c.page
                                        << " black " << c.blackMode);
        JobRecord record;
        record.Set(driver::rec::kRibbonType, c.ribbon);
        record.Set(driver::rec::kDuplex, c.duplex);
        record.SetSide(false, driver::rec::kBlackPanel, c.blackMode);
        record.SetSide(true, driver::rec::kBlackPanel, c.blackMode);
        const driver::PagePlan plan = driver::PlanPage(record, c.page);
        int varnish = 0;
        // The arguments after ribbon and duplex say that both the colour and K bitmaps are present
        // and that there is no stripe; `varnish` is only an output here.
        EXPECT_EQ(driver::SettleMask(plan, c.ribbon, c.duplex, true, true, false, &varnish), c.mask);
        EXPECT_EQ(plan.letterC, c.letterC);
        EXPECT_EQ(plan.letterK, c.letterK);
    }
}

TEST(PagePlan, MissingBitmapsAndOverlayOnlyPages) {
    JobRecord record;  // YMCKO simplex, K page mode
    const driver::PagePlan plan = driver::PlanPage(record, 1);
    int varnish = 0;
    // Without a K page, the K bit 0x08 is cleared from 0x1F, giving 0x17. Without a colour page,
    // only K and overlay (0x08 | 0x10 = 0x18) are left.
    EXPECT_EQ(driver::SettleMask(plan, 1, 0, true, false, false, &varnish), 0x17) << "missing K page";
    EXPECT_EQ(driver::SettleMask(plan, 1, 0, false, true, false, &varnish), 0x18) << "missing colour page";
    EXPECT_EQ(driver::SettleMask(plan, 1, 0, false, false, false, &varnish), 0) << "overlay only";
    // The overlay-only call before this one sets varnish to 2 while it returns an empty mask.
    EXPECT_EQ(varnish, 2);
    EXPECT_EQ(driver::SettleMask(plan, 1, 0, false, false, true, &varnish), 0) << "overlay only, stripe: encode";
}

TEST(PagePlan, DirectionFromOrientationAndRotation) {
    JobRecord record;
    record.Set(driver::rec::kDuplex, 1);
    // With no rotation and no orientation set, the front page's direction is '0'; rotating the
    // front by 180 gives '2', and setting the orientation then gives '1' on both sides.
    EXPECT_EQ(driver::PlanPage(record, 1).direction, '0');
    record.SetSide(false, driver::rec::kRotate180, 1);
    EXPECT_EQ(driver::PlanPage(record, 1).direction, '2');
    record.Set(driver::rec::kOrientation, 1);
    EXPECT_EQ(driver::PlanPage(record, 1).direction, '1');
    EXPECT_EQ(driver::PlanPage(record, 2).direction, '1') << "a turned back page inverts its flag";
}

}  // namespace
}  // namespace orvpw::test
