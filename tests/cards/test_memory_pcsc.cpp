// Memory cards on the PC/SC route: the IC_GSC exports through a private pcscd (direct
// connection to the printer's reader) into a fake memory-card library that records every
// call; the library's result codes as statuses, the retry, and the library's absence.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "api/control_fixture.h"
#include "cards/contact_reader.h"
#include "cards/memory_library.h"
#include "cards/pcsc_manager.h"
#include "cards/pcsc_route.h"
#include "orvpw.h"
#include "support/hex_text.h"
#include "support/pcsc_stack.h"

namespace {

using orvpw::test::control::Newer;
using Bytes = std::vector<uint8_t>;

std::string ProcessStackFolder() {
    static orvpw::test::TempFolder folder;
    return folder.Path();
}

// The fake library's controls, reached through a handle of our own (it keeps the library
// and its records loaded while the route loads and unloads it).
struct FakeControls {
    explicit FakeControls(const char* path) : handle(::dlopen(path, RTLD_NOW)) {
        if (handle == nullptr) return;
        reset = reinterpret_cast<void (*)()>(::dlsym(handle, "FakeGsc_Reset"));
        setResult = reinterpret_cast<void (*)(const char*, long)>(::dlsym(handle, "FakeGsc_SetResult"));
        setAtrLength = reinterpret_cast<void (*)(unsigned long)>(::dlsym(handle, "FakeGsc_SetAtrLength"));
        setReadExtra = reinterpret_cast<void (*)(long)>(::dlsym(handle, "FakeGsc_SetReadExtra"));
        calls = reinterpret_cast<const char* (*)()>(::dlsym(handle, "FakeGsc_Calls"));
        clearCalls = reinterpret_cast<void (*)()>(::dlsym(handle, "FakeGsc_ClearCalls"));
        reset();
    }
    ~FakeControls() {
        if (handle != nullptr) ::dlclose(handle);
    }
    std::string Calls() const { return calls(); }

    void* handle;
    void (*reset)() = nullptr;
    void (*setResult)(const char*, long) = nullptr;
    void (*setAtrLength)(unsigned long) = nullptr;
    void (*setReadExtra)(long) = nullptr;
    const char* (*calls)() = nullptr;
    void (*clearCalls)() = nullptr;
};

class MemoryPcscTest : public orvpw::test::control::ControlTest {
protected:
    void SetUp() override {
        ORVPW_REQUIRE_PCSC_STACK();
        KD_Contact() = KD_ContactState{};
        KD_SCardMgr().Forget();
        // Retry and settle waits of 10 ms keep the failing and retrying paths below fast.
        KD_SCardMgr().waits.connectRetryMs = 10;
        KD_SCardRouteWaitsNow() = {.reopenMs = 10, .contactSettleMs = 10};
        // With the fake as the only candidate, every power-up in these tests loads the library
        // that records the calls.
        KD_MemoryLibraryCandidates() = {FAKE_GSC};
        stack_ = std::make_unique<orvpw::test::PcscStack>(ProcessStackFolder());
        stack_->AddReader("LUMORA Smart Card Reader");
        std::string error;
        ASSERT_TRUE(stack_->Start(&error)) << error;
        // Board type '1' is the only printer state set; the first test checks that the printer
        // then carries nothing but the board-type query.
        Connect(Newer, 407, [](orvpw::sim::PrinterState& s) { s.contact.board_type = '1'; });
        // The controls are opened after the printer connects; each new FakeControls resets the
        // fake, so no result or record outlives a test.
        fake_ = std::make_unique<FakeControls>(FAKE_GSC);
        ASSERT_NE(fake_->handle, nullptr) << ::dlerror();
    }
    // Powering down first lets the route close the card and release the library while the daemon
    // still runs; the stack then stops, and our own handle goes last.
    void TearDown() override {
        IC_GSCPowerDown(0);
        if (stack_) stack_->Stop();
        fake_.reset();
        ControlTest::TearDown();
    }
    // Powers a card up and forgets the calls so far.
    void PowerUp() {
        Bytes atr(64);
        uint32_t length = 0;
        // Card type 1 powers up as GSCPowerUp(32); the retries later replay exactly this call.
        ASSERT_EQ(IC_GSCPowerUp(0, 1, 0, atr.data(), &length), 0) << Log();
        fake_->clearCalls();
    }

    std::unique_ptr<orvpw::test::PcscStack> stack_;
    std::unique_ptr<FakeControls> fake_;
};

TEST_F(MemoryPcscTest, EveryEntryPointWithItsArguments) {
    Bytes atr(64);
    uint32_t atrLength = 0;
    // Card type 2 becomes GSCPowerUp(1024), after GCSInit opens the card; the 7 is carried into
    // later calls as the library's second argument.
    ASSERT_EQ(IC_GSCPowerUp(0, 2, 7, atr.data(), &atrLength), 0) << Log();
    EXPECT_EQ(orvpw::test::HexOf(Bytes(atr.begin(), atr.begin() + atrLength)), "A2 A3 A4 A5");
    EXPECT_EQ(fake_->Calls(), "GCSInit(card)\nGSCPowerUp(1024)\n");
    EXPECT_TRUE(KD_SCardMgr().Connected());

    fake_->clearCalls();
    const Bytes data = {0xAA, 0xBB};
    const Bytes code = {0x12, 0x34, 0x56};
    Bytes out(64);
    uint32_t outLength = 0;
    // The export's second argument picks the area: 1 main memory, 2 protection bits, 3 security
    // memory, as the recorded entry points show. Address 0x123 appears as 291.
    EXPECT_EQ(IC_GSCWrite(0, 1, 2, 7, 0x123, 2, data.data()), 0);
    EXPECT_EQ(IC_GSCWrite(0, 2, 2, 7, 0x10, 2, data.data()), 0);
    EXPECT_EQ(IC_GSCWrite(0, 3, 2, 7, 1, 2, data.data()), 0);
    // The fake answers bytes counting up from the address, so 0x20 with length 3 gives 20 21 22.
    // Every read records 1024 as its last field, not the 64-byte buffer.
    EXPECT_EQ(IC_GSCRead(0, 1, 2, 7, 0x20, 3, out.data(), &outLength), 0);
    EXPECT_EQ(orvpw::test::HexOf(Bytes(out.begin(), out.begin() + outLength)), "20 21 22");
    EXPECT_EQ(IC_GSCRead(0, 2, 2, 7, 0, 4, out.data(), &outLength), 0);
    EXPECT_EQ(IC_GSCRead(0, 3, 2, 7, 0, 3, out.data(), &outLength), 0);
    EXPECT_EQ(IC_GSCVerify(0, 2, 3, code.data()), 0);
    EXPECT_EQ(IC_GSCErase(0, 2, 7, 8, 16), 0);
    EXPECT_EQ(IC_GSCRestore(0, 2, 7), 0);
    EXPECT_EQ(fake_->Calls(),
              "GSCWrite(2, 7, 291, AA BB, 2)\n"
              "GSCWriteProtectionBits(2, 7, 16, AA BB, 2)\n"
              "GSCWriteSecurityMemory(2, 7, 1, AA BB, 2)\n"
              "GSCRead(2, 7, 32, 3, 1024)\n"
              "GSCReadProtectionBits(2, 7, 0, 4, 1024)\n"
              "GSCReadSecurityMemory(2, 7, 0, 3, 1024)\n"
              "GSCVerify(2, 3, 12 34 56)\n"
              "GSCErase(2, 7, 8, 16)\n"
              "GSCRestore(2, 7)\n")
        << Log();

    fake_->clearCalls();
    // Power-down calls GSCPowerDown and then GCSClose, and the manager drops its connection.
    EXPECT_EQ(IC_GSCPowerDown(0), 0);
    EXPECT_EQ(fake_->Calls(), "GSCPowerDown()\nGCSClose(card)\n");
    EXPECT_FALSE(KD_SCardMgr().Connected());
    // The printer carried nothing but the board type.
    EXPECT_EQ(Sent(), std::vector<std::string>({"&GBT"}));
}

// Each failing code sets a status. For most codes the route re-opens the card (GCSInit,
// GSCPowerUp(32)) and writes once more. The set result persists, so the replay fails too and the
// export still returns -1. Example: code 10 gives status 173 and four calls. Codes 13 and 14 are
// not retried, and the unlisted 42 gives 159.
TEST_F(MemoryPcscTest, ResultCodesBecomeStatusesAndFailuresRetryOnce) {
    struct Row {
        long code;
        int status;
        bool retried;
    };
    const std::vector<Row> rows = {
        {1, 160, true},  {2, 175, true},  {3, 161, true},  {4, 166, true},  {5, 171, true},  {6, 169, true},
        {7, 167, true},  {8, 170, true},  {9, 165, true},  {10, 173, true}, {11, 163, true}, {12, 162, true},
        {13, 172, false}, {14, 174, false}, {15, 168, true}, {16, 176, true}, {17, 164, true}, {42, 159, true},
    };
    PowerUp();
    const Bytes data = {0x01};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        fake_->clearCalls();
        fake_->setResult("GSCWrite", row.code);
        EXPECT_EQ(IC_GSCWrite(0, 1, 1, 0, 0x40, 1, data.data()), -1);
        EXPECT_EQ(Status(), row.status);
        const std::string once = "GSCWrite(1, 0, 64, 01, 1)\n";
        // A retried row expects the write, then the re-open, then the same write again, in that
        // order.
        EXPECT_EQ(fake_->Calls(), row.retried ? once + "GCSInit(card)\nGSCPowerUp(32)\n" + once : once);
    }
}

TEST_F(MemoryPcscTest, ARejectedOrLockedVerifyCostsOneAttemptAndIsNeverReplayed) {
    PowerUp();
    const Bytes code = {1, 2, 3};
    // Verify results 14 and 13 map to 174 and 172. The expected calls show a single GSCVerify, so
    // a failed code is never presented twice.
    for (const auto& [result, status] : std::vector<std::pair<long, int>>{{14, 174}, {13, 172}}) {
        fake_->clearCalls();
        fake_->setResult("GSCVerify", result);
        EXPECT_EQ(IC_GSCVerify(0, 1, 3, code.data()), -1);
        EXPECT_EQ(Status(), status);
        EXPECT_EQ(fake_->Calls(), "GSCVerify(1, 3, 01 02 03)\n");
    }
    // An accepted code followed by a failed write: the write cleared the record.
    fake_->setResult("GSCVerify", 0);
    ASSERT_EQ(IC_GSCVerify(0, 1, 3, code.data()), 0);
    fake_->clearCalls();
    fake_->setResult("GSCWrite", 10);
    const Bytes data = {9};
    EXPECT_EQ(IC_GSCWrite(0, 1, 1, 0, 5, 1, data.data()), -1);
    // The retry after the accepted verify re-opens and rewrites without replaying GSCVerify.
    EXPECT_EQ(fake_->Calls(), "GSCWrite(1, 0, 5, 09, 1)\nGCSInit(card)\nGSCPowerUp(32)\nGSCWrite(1, 0, 5, 09, 1)\n");
    // A code longer than the route keeps is refused, not cut.
    fake_->clearCalls();
    const Bytes longCode(61, 0x55);
    EXPECT_EQ(IC_GSCVerify(0, 1, 61, longCode.data()), -1);
    // Status 21 with no recorded call: the 61-byte code is refused before the library is reached.
    EXPECT_EQ(Status(), 21);
    EXPECT_EQ(fake_->Calls(), "");
}

TEST_F(MemoryPcscTest, LengthsTheLibraryAnswersAreBounded) {
    PowerUp();
    // The fake now answers 16 bytes beyond what was asked, so a 4-byte read gets more than it
    // requested.
    fake_->setReadExtra(16);
    Bytes out(64, 0xEE);
    uint32_t outLength = 7;
    EXPECT_EQ(IC_GSCRead(0, 1, 1, 0, 0, 4, out.data(), &outLength), -1);
    EXPECT_EQ(Status(), 170);
    // Besides -1 and status 170, the length is set to 0 from its preset 7, and out[0] keeps 0xEE:
    // none of the oversized answer reaches the caller.
    EXPECT_EQ(outLength, 0u);
    EXPECT_EQ(out[0], 0xEE);

    // Powering down first makes the next power-up open the card anew, under the 40-byte ATR
    // setting.
    IC_GSCPowerDown(0);
    fake_->setAtrLength(40);
    Bytes atr(64);
    uint32_t atrLength = 0;
    EXPECT_EQ(IC_GSCPowerUp(0, 1, 0, atr.data(), &atrLength), -1);
    EXPECT_EQ(Status(), 170) << Log();
    EXPECT_EQ(atrLength, 0u);
}

TEST_F(MemoryPcscTest, NoCallThroughALibraryAPowerDownUnloaded) {
    PowerUp();
    ASSERT_EQ(IC_GSCPowerDown(0), 0);
    fake_->clearCalls();
    Bytes out(16);
    uint32_t outLength = 0;
    EXPECT_EQ(IC_GSCRead(0, 1, 1, 0, 0, 4, out.data(), &outLength), -1);
    // After power-down the read fails without any call, since the library was released with the
    // card.
    EXPECT_EQ(fake_->Calls(), "");
    EXPECT_NE(Status(), 0);
}

TEST_F(MemoryPcscTest, MissingLibraryAndMissingEntryPoint) {
    // Neither candidate can be loaded, so power-up fails with status 170 and the log records the
    // load failure.
    KD_MemoryLibraryCandidates() = {"/nonexistent/libGSC.so", "libORVGSC-nowhere.so"};
    Bytes atr(64);
    uint32_t atrLength = 0;
    EXPECT_EQ(IC_GSCPowerUp(0, 1, 0, atr.data(), &atrLength), -1);
    EXPECT_EQ(Status(), 170);
    EXPECT_NE(Log().find("file cound not be found"), std::string::npos);

    // Our own handle on the partial library keeps its records reachable, and resets it, before the
    // route loads it.
    FakeControls partial(FAKE_GSC_PARTIAL);
    ASSERT_NE(partial.handle, nullptr);
    KD_MemoryLibraryCandidates() = {FAKE_GSC_PARTIAL};
    ASSERT_EQ(IC_GSCPowerUp(0, 1, 0, atr.data(), &atrLength), 0) << Log();
    partial.clearCalls();
    const Bytes code = {1, 2, 3};
    // This library lacks GSCVerify: power-up succeeds, but verify returns -1 with status 159.
    // Nothing is called, and the log names the missing entry point.
    EXPECT_EQ(IC_GSCVerify(0, 1, 3, code.data()), -1);
    EXPECT_EQ(Status(), 159);
    EXPECT_EQ(partial.Calls(), "");
    EXPECT_NE(Log().find("entry point GSCVerify not found"), std::string::npos);
    IC_GSCPowerDown(0);
}

}  // namespace
