// The platform layer: file modes, copies, the event loop and the message pump.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace {

// Gives the low nine permission bits, or -1 when stat fails. A missing path therefore never
// matches an expected mode.
int ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// MakeDirectories creates each missing level with mode 0700 and succeeds again on an existing
// folder. AppendToFile creates the file with mode 0600 and then appends.
TEST(PlatformFiles, CreatedFoldersAndFilesArePrivate) {
    orvpw::test::TempFolder folder;
    const std::string nested = folder.File("a/b/c");
    ASSERT_TRUE(orvpw::platform::MakeDirectories(nested));
    EXPECT_TRUE(orvpw::platform::MakeDirectories(nested));  // an existing folder counts as success
    EXPECT_EQ(ModeOf(folder.File("a")), 0700);
    EXPECT_EQ(ModeOf(nested), 0700);

    const std::string file = nested + "/log.txt";
    ASSERT_TRUE(orvpw::platform::AppendToFile(file, "ab", 2));
    ASSERT_TRUE(orvpw::platform::AppendToFile(file, "cd", 2));
    EXPECT_EQ(ModeOf(file), 0600);
    EXPECT_EQ(orvpw::test::ReadFile(file), "abcd");
    EXPECT_EQ(orvpw::platform::FileSize(file), 4);
    // FileSize reports -1 for a missing file, so size 0 still means an empty file.
    EXPECT_EQ(orvpw::platform::FileSize(file + ".missing"), -1);
}

// A second copy onto an existing file fails and leaves its contents. A missing source fails
// without creating the destination.
TEST(PlatformFiles, CopyRefusesAnExistingDestination) {
    orvpw::test::TempFolder folder;
    const std::string from = folder.File("from");
    const std::string to = folder.File("to");
    ASSERT_TRUE(orvpw::platform::AppendToFile(from, "data", 4));
    EXPECT_TRUE(orvpw::platform::CopyFileNoOverwrite(from, to));
    EXPECT_FALSE(orvpw::platform::CopyFileNoOverwrite(from, to));
    EXPECT_EQ(orvpw::test::ReadFile(to), "data");
    EXPECT_FALSE(orvpw::platform::CopyFileNoOverwrite(folder.File("none"), folder.File("x")));
    EXPECT_FALSE(orvpw::platform::FileExists(folder.File("x")));
}

TEST(PlatformFiles, AtomicWriteReplacesTheWholeFile) {
    orvpw::test::TempFolder folder;
    const std::string file = folder.File("settings.ini");
    ASSERT_TRUE(orvpw::platform::WriteWholeFileAtomic(file, "first version, longer"));
    ASSERT_TRUE(orvpw::platform::WriteWholeFileAtomic(file, "second"));
    std::string contents;
    ASSERT_TRUE(orvpw::platform::ReadWholeFile(file, contents));
    EXPECT_EQ(contents, "second");
    // A single directory entry shows no temporary file survives the replacement.
    EXPECT_EQ(orvpw::platform::ListDirectory(folder.Path()).size(), 1u);  // no temporary file left
}

// Timers and posted callbacks run only on the claiming thread and only while it pumps. Another
// thread's post is queued until then, and its own pump runs nothing.
TEST(PlatformEventLoop, TimersAndPostedEventsRunOnTheOwnerWhileItPumps) {
    ASSERT_TRUE(orvpw::platform::EventLoopClaim());
    std::atomic<int> ticks{0};
    std::atomic<int> posted{0};
    std::thread::id ranOn;
    int timer = orvpw::platform::EventLoopAddTimer(20, [&] {
        ++ticks;
        ranOn = std::this_thread::get_id();
    });
    std::thread other([&] {
        EXPECT_FALSE(orvpw::platform::EventLoopOwnedByCaller());
        orvpw::platform::EventLoopPost([&] { ++posted; });
        KD_PumpMessages(100);  // another thread's wait runs nothing of the loop
    });
    other.join();
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(posted, 0);

    const uint32_t start = orvpw::platform::TickCount();
    // 150 ms of pumping spans about seven 20 ms periods; the test asks only for 3 to allow for
    // slack.
    KD_PumpMessages(150);
    EXPECT_GE(orvpw::platform::TickCount() - start, 150u);
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    orvpw::platform::EventLoopRemoveTimer(timer);
    // Releasing the loop lets later tests claim it again.
    orvpw::platform::EventLoopRelease();
}

}  // namespace
