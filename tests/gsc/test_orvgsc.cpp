// The memory-card library's operations on a simulated card whose lines the escapes drive
// (as the reader's escape would), and the shared object's entry points on handles without
// a reader.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

#include "gsc/gsc_card.h"
#include "orvgsc.h"
#include "sim/memory_card_model.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The reader side: 85h drives the lines state by state and answers the samples; the mode
// escape answers nothing; a failing carrier answers its PC/SC code.
struct Reader {
    explicit Reader(int type) : card(type) {}
    orvpw::cards::LineExchange Exchange() {
        return [this](const Bytes& escape, Bytes* reply) {
            reply->clear();
            if (failWith != 0) return static_cast<int>(failWith);
            if (!escape.empty() && escape[0] == 0x85)
                for (size_t i = 1; i < escape.size(); ++i) reply->push_back(card.Drive(escape[i]));
            if (escape.size() == 3 && escape[0] == 0x81 && escape[2] == 0x08) card.PowerOff();
            return 0;
        };
    }
    orvpw::sim::MemoryCard card;
    uint32_t failWith = 0;
};

TEST(OrvgscCard, PowerUpWriteReadBothTypes) {
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        Reader reader(type);
        const auto exchange = reader.Exchange();
        Bytes atr(33);
        unsigned long atrLength = atr.size();
        ASSERT_EQ(orvpw::gsc::PowerUp(exchange, atr.data(), &atrLength), ORVGSC_SUCCESS);
        EXPECT_EQ(Bytes(atr.begin(), atr.begin() + static_cast<long>(atrLength)), reader.card.atr);

        // Writes need the verification code first (the cards' default: all FFh).
        const Bytes code(type == 1 ? 3 : 2, 0xFF);
        ASSERT_EQ(orvpw::gsc::Verify(exchange, type, code.size(), code.data()), ORVGSC_SUCCESS);
        const Bytes data = {0x11, 0x22, 0x33};
        EXPECT_EQ(orvpw::gsc::Write(exchange, 1, type, 0x40, data.data(), data.size()), ORVGSC_SUCCESS);
        EXPECT_EQ(reader.card.memory[0x40], 0x11);
        Bytes out(16);
        unsigned long outLength = out.size();
        ASSERT_EQ(orvpw::gsc::Read(exchange, 1, type, 0x40, 3, out.data(), &outLength), ORVGSC_SUCCESS);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(outLength)), data);
        // A fixed-size area gives no more than asked for.
        outLength = out.size();
        ASSERT_EQ(orvpw::gsc::Read(exchange, 3, type, 0, 1, out.data(), &outLength), ORVGSC_SUCCESS);
        EXPECT_EQ(outLength, 1u);
        EXPECT_EQ(orvpw::gsc::PowerDown(exchange), ORVGSC_SUCCESS);
    }
}

TEST(OrvgscCard, VerifyJudgesTheCounter) {
    Reader reader(1);
    reader.card.code = {0x12, 0x34, 0x56};
    const auto exchange = reader.Exchange();
    Bytes atr(4);
    unsigned long atrLength = atr.size();
    ASSERT_EQ(orvpw::gsc::PowerUp(exchange, atr.data(), &atrLength), ORVGSC_SUCCESS);
    const Bytes wrong = {0, 0, 0};
    const Bytes right = {0x12, 0x34, 0x56};
    EXPECT_EQ(orvpw::gsc::Verify(exchange, 1, 3, wrong.data()), ORVGSC_WRONG_PASSWORD);
    EXPECT_EQ(reader.card.Counter(), 0x03);
    EXPECT_EQ(orvpw::gsc::Verify(exchange, 1, 3, right.data()), ORVGSC_SUCCESS);
    EXPECT_EQ(reader.card.Counter(), 0x07);
    reader.card.SetCounter(0);
    const int writes = reader.card.writes_taken;
    EXPECT_EQ(orvpw::gsc::Verify(exchange, 1, 3, right.data()), ORVGSC_NO_ACCESS);
    EXPECT_EQ(reader.card.writes_taken, writes);  // nothing written to a locked card
}

TEST(OrvgscCard, RefusalsAndCarrierFailures) {
    Reader reader(1);
    const auto exchange = reader.Exchange();
    const Bytes data = {1};
    Bytes out(4);
    unsigned long outLength = out.size();
    struct Row {
        const char* name;
        long result;
        long expected;
    };
    const std::vector<Row> rows = {
        {"card type 3", orvpw::gsc::Write(exchange, 1, 3, 0, data.data(), 1), ORVGSC_CARD_UNSUPPORTED},
        {"area 4", orvpw::gsc::Write(exchange, 4, 1, 0, data.data(), 1), ORVGSC_INVALID_PARAMETERS},
        {"nothing to write", orvpw::gsc::Write(exchange, 1, 1, 0, data.data(), 0), ORVGSC_INVALID_LENGTH},
        {"past the main memory", orvpw::gsc::Write(exchange, 1, 1, 255, Bytes(2, 0).data(), 2),
         ORVGSC_INVALID_ADDRESS},
        {"read into a small buffer", [&] {
             unsigned long small = 2;
             return orvpw::gsc::Read(exchange, 1, 1, 0, 4, out.data(), &small);
         }(), ORVGSC_INSUFFICIENT_BUFFER},
        {"no read buffer", orvpw::gsc::Read(exchange, 1, 1, 0, 4, nullptr, &outLength), ORVGSC_INVALID_PARAMETERS},
        {"a code of 2 bytes for type 1", orvpw::gsc::Verify(exchange, 1, 2, data.data()), ORVGSC_INVALID_LENGTH},
    };
    for (const Row& row : rows) EXPECT_EQ(row.result, row.expected) << row.name;

    // The card left the reader; the service has no such handle.
    Bytes atr(4);
    unsigned long atrLength = atr.size();
    reader.failWith = 0x80100069;
    EXPECT_EQ(orvpw::gsc::PowerUp(exchange, atr.data(), &atrLength), ORVGSC_NO_SMARTCARD);
    reader.failWith = 0x80100003;
    EXPECT_EQ(orvpw::gsc::PowerUp(exchange, atr.data(), &atrLength), ORVGSC_INVALID_HANDLE);
    reader.failWith = 0x8010001F;  // the driver refuses escapes
    EXPECT_EQ(orvpw::gsc::PowerUp(exchange, atr.data(), &atrLength), ORVGSC_PROTOCOL_NOT_SUPPORTED);
}

// The shared object as ORVPW loads it: every entry point, a null handle and a handle the
// service does not know (no daemon runs for this test).
TEST(OrvgscLibrary, EntryPointsOnHandlesWithoutAReader) {
    void* library = ::dlopen(ORVGSC_PATH, RTLD_NOW);
    ASSERT_NE(library, nullptr) << ::dlerror();
    for (const char* name : {"GCSInit", "GCSClose", "GSCPowerUp", "GSCPowerDown", "GSCWrite", "GSCWriteProtectionBits",
                             "GSCWriteSecurityMemory", "GSCRead", "GSCReadProtectionBits", "GSCReadSecurityMemory",
                             "GSCVerify", "GSCErase", "GSCRestore"})
        EXPECT_NE(::dlsym(library, name), nullptr) << name;
    auto init = reinterpret_cast<LONG (*)(SCARDHANDLE)>(::dlsym(library, "GCSInit"));
    auto powerUp = reinterpret_cast<LONG (*)(SCARDHANDLE, BYTE*, DWORD*)>(::dlsym(library, "GSCPowerUp"));
    auto erase = reinterpret_cast<LONG (*)(SCARDHANDLE, BYTE, BYTE, DWORD, DWORD)>(::dlsym(library, "GSCErase"));
    auto write = reinterpret_cast<LONG (*)(SCARDHANDLE, BYTE, BYTE, DWORD, const BYTE*, DWORD)>(
        ::dlsym(library, "GSCWrite"));
    EXPECT_EQ(init(0), ORVGSC_INVALID_HANDLE);
    EXPECT_EQ(init(12345), ORVGSC_SUCCESS);
    BYTE atr[33];
    DWORD atrLength = sizeof atr;
    const LONG result = powerUp(12345, atr, &atrLength);
    EXPECT_NE(result, ORVGSC_SUCCESS);
    EXPECT_EQ(atrLength, sizeof atr);
    EXPECT_EQ(erase(12345, 1, 0, 0, 1), ORVGSC_CARD_UNSUPPORTED);
    const BYTE data = 1;
    EXPECT_EQ(write(12345, 5, 0, 0, &data, 1), ORVGSC_CARD_UNSUPPORTED);
    ::dlclose(library);
}

}  // namespace
