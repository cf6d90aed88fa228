// The export frame when an operation throws: the exception becomes status 70 and -1, the
// printer guard is given back and an outer frame's step name is what it was.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

#include "core/controller.h"
#include "core/export_frame.h"
#include "orvpw.h"
#include "support/sim_controller.h"
#include "support/test_support.h"

namespace {

class ExportFrameTest : public ::testing::Test, protected testsupport::FolderWithLog {
protected:
    void SetUp() override {
        testsupport::LogEverythingTo(logFile_);
        KDCtrl().SetStatus(0);
    }
    void TearDown() override { KD_SetLogPathFile(nullptr); }

    bool Has(const std::string& line) const { return Log().find(line) != std::string::npos; }
};

bool FreeForAnotherThread() {
    return std::async(std::launch::async, [] {
               CKDCtrl& ctrl = KDCtrl();
               if (!ctrl.TryAcquirePrinter()) return false;
               ctrl.ReleasePrinter();
               return true;
           }).get();
}

TEST_F(ExportFrameTest, ThrowingOperationEndsWithStatus70AndFreesThePrinter) {
    const int result = KD_OpenFrame("ThrowOpen", "", nullptr, [](CKDCtrl&) -> int {
        throw std::runtime_error("boom");
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(KDCtrl().LastStatus(), ERR_KD_BUFFER);
    EXPECT_TRUE(Has("[E]ThrowOpen - exception: boom")) << Log();
    EXPECT_TRUE(FreeForAnotherThread());
}

TEST_F(ExportFrameTest, InnerFrameThatThrowsLeavesTheOuterStepName) {
    const int result = KD_SettingFrame("Outer", "", nullptr, [](CKDCtrl&) {
        KD_SettingFrame("Inner", "", nullptr, [](CKDCtrl&) -> int {
            KD_FrameStep("KD_InnerStep");
            throw 1;
        });
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(Has("[E]Inner - exception")) << Log();
    EXPECT_TRUE(Has("[E]Outer - OK, KD_Outer : KD_GetLastStatusCd = [0]")) << Log();
}

TEST_F(ExportFrameTest, PlainFrameKeepsTheOperationsResultAndCatchesItsExceptions) {
    KDCtrl().SetStatus(5);
    EXPECT_EQ(KD_PlainFrame("Plain", [] { return 3; }), 3);
    EXPECT_EQ(KDCtrl().LastStatus(), 5);

    EXPECT_EQ(KD_PlainFrame("Plain", []() -> int { throw std::runtime_error("lost"); },
                            KD_FrameGuard::Printer),
              -1);
    EXPECT_EQ(KDCtrl().LastStatus(), ERR_KD_BUFFER);
    EXPECT_TRUE(Has("[E]Plain - exception: lost")) << Log();
    EXPECT_TRUE(FreeForAnotherThread());
}

TEST_F(ExportFrameTest, PrintSettingWritesWaitForThePrinterGuard) {
    CKDCtrl& ctrl = KDCtrl();
    const uint32_t busyLimit = ctrl.m_Waits.busyLimitMs;
    ctrl.m_Waits.busyLimitMs = 50;
    std::promise<void> held, done;
    auto holder = std::async(std::launch::async, [&] {
        const bool got = ctrl.TryAcquirePrinter();
        held.set_value();
        done.get_future().wait();
        if (got) ctrl.ReleasePrinter();
    });
    held.get_future().wait();
    EXPECT_EQ(SetSharpening(3), -1);
    EXPECT_EQ(ctrl.LastStatus(), ERR_KD_USB_TIME_OUT);
    done.set_value();
    holder.get();
    ctrl.m_Waits.busyLimitMs = busyLimit;
    EXPECT_EQ(SetSharpening(3), 0);
}

}  // namespace
