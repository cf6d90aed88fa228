// The export boundary. The frame when an operation throws: the exception becomes status 70
// and -1, the printer guard is given back and an outer frame's step name is what it was.
// Caller buffers: answers and texts never run past the buffer.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/caller_buffer.h"
#include "core/controller.h"
#include "core/export_frame.h"
#include "orvpw.h"
#include "support/sim_controller.h"
#include "support/test_support.h"

namespace {

// Each test logs everything into the fixture's own file and starts from status 0, so a status left
// by an earlier test cannot satisfy an expectation. TearDown passes nullptr so later tests stop
// writing into this folder.
class ExportFrameTest : public ::testing::Test, protected orvpw::test::FolderWithLog {
protected:
    void SetUp() override {
        orvpw::test::LogEverythingTo(logFile_);
        KDCtrl().SetStatus(0);
    }
    void TearDown() override { KD_SetLogPathFile(nullptr); }

    bool Has(const std::string& line) const { return Log().find(line) != std::string::npos; }
};

// Tries the printer guard from a new thread, which std::launch::async forces, and waits with
// get(). The answer shows whether a thread other than the one that ran the frame can take the
// guard. A successful try is released at once, so the check itself leaves the guard free.
bool FreeForAnotherThread() {
    return std::async(std::launch::async, [] {
               CKDCtrl& ctrl = KDCtrl();
               if (!ctrl.TryAcquirePrinter()) return false;
               ctrl.ReleasePrinter();
               return true;
           }).get();
}

// The frame turns the exception into a return of -1 and the ERR_KD_BUFFER status instead of
// letting it cross the export boundary, and it logs the what() text after the frame name.
TEST_F(ExportFrameTest, ThrowingOperationEndsWithStatus70AndFreesThePrinter) {
    const int result = KD_OpenFrame("ThrowOpen", "", nullptr, [](CKDCtrl&) -> int {
        throw std::runtime_error("boom");
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(KDCtrl().LastStatus(), ERR_KD_BUFFER);
    EXPECT_TRUE(Has("[E]ThrowOpen - exception: boom")) << Log();
    EXPECT_TRUE(FreeForAnotherThread());
}

// The inner frame throws an int, which has no message, so its log line ends at "exception".
// Although the inner frame set its own step before throwing, the outer line still names KD_Outer
// with status 0, and the outer frame returns its lambda's 0.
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
    // With status 5 set first, an operation returning 3 passes the 3 through and leaves the status
    // at 5. Only the throwing call, run with KD_FrameGuard::Printer, changes the status, and it
    // must still give the guard back.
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

// A busyLimitMs of 50 makes SetSharpening give up quickly while the holder keeps the guard.
// Waiting on held ensures the guard is taken before the first call, and done must be set before
// holder.get() or the join would wait forever.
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

// Traced against the 9 sentinels, capacity 4 for the 4-byte answer copies 1..4 and sets length 4.
// Capacity 3 refuses with ERR_KD_BUFFER, length 0 and no byte written. A null buffer gives
// ERR_KD_PARAMETER_ERROR and length 0, and a null length pointer gives the same status and leaves
// the local -1.
TEST_F(ExportFrameTest, AnswersIntoCallerBuffers) {
    const std::vector<uint8_t> answer = {1, 2, 3, 4};
    struct Case {
        const char* name;
        bool buffer;
        bool length;
        size_t capacity;
        int status;
        int copied;
    };
    const Case cases[] = {
        {"fits exactly", true, true, 4, 0, 4},
        {"larger than the buffer", true, true, 3, ERR_KD_BUFFER, 0},
        {"no buffer", false, true, 8, ERR_KD_PARAMETER_ERROR, 0},
        {"no length", true, false, 8, ERR_KD_PARAMETER_ERROR, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char out[6] = {9, 9, 9, 9, 9, 9};
        int length = -1;
        KDCtrl().SetStatus(0);
        const int status = KD_CopyAnswer(KDCtrl(), answer, c.buffer ? out : nullptr, c.capacity,
                                         c.length ? &length : nullptr);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(KDCtrl().LastStatus(), c.status);
        EXPECT_EQ(length, c.copied);
        // All six bytes are checked, so bytes 4 and 5 must keep 9 even when the copy succeeds.
        for (size_t i = 0; i < sizeof out; ++i)
            EXPECT_EQ(out[i], status == 0 && i < answer.size() ? answer[i] : 9) << i;
    }
}

// The capacity counts the terminator: 4 bytes hold "abc" plus NUL, and out[4] is never touched.
// Capacity 0 writes nothing, so out still holds the empty string from the call before, and the
// null-buffer call only has to return.
TEST(CallerText, CutToFitAndTerminated) {
    char out[5] = {'x', 'x', 'x', 'x', 'x'};
    KD_CopyText(out, 4, "abcdef");
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(out[4], 'x');
    KD_CopyText(out, 4, "");
    EXPECT_STREQ(out, "");
    KD_CopyText(out, 0, "abc");  // a buffer of no bytes is left alone
    EXPECT_STREQ(out, "");
    KD_CopyText(nullptr, 4, "abc");
}

}  // namespace
