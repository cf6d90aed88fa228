// Firmware download against the simulated printer: the transfer and single steps, the
// worker with its progress polled from another thread, its failures, and the RF module
// download thread.
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "api/firmware_download.h"
#include "api/rf_module_download.h"
#include "control_fixture.h"

namespace orvpw::test::control {
namespace {

using Clock = std::chrono::steady_clock;

// Writes the bytes as a binary file in the test folder and returns its path; an empty vector gives
// an empty file, which the empty-file cases rely on.
std::string WriteBytes(const orvpw::test::TempFolder& folder, const std::string& name,
                       const std::vector<uint8_t>& bytes) {
    const std::string path = folder.File(name);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    // Each byte is i * 7 + 3 kept to eight bits: 0 gives 3, 36 gives 255, 37 gives 262 - 256 = 6,
    // so the image is not uniform and a shifted or dropped byte shows up in a comparison.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

size_t CountSent(const std::vector<std::string>& sent, const std::string& prefix) {
    size_t count = 0;
    // rfind from position 0 can only match at the start, so this counts commands that begin with
    // prefix; the bool adds 0 or 1.
    for (const std::string& s : sent) count += s.rfind(prefix, 0) == 0;
    return count;
}

class FirmwareTest : public ControlTest {
protected:
    // The download worker is one object shared by all tests, so a run left by an earlier test is
    // stopped, its progress cleared and its timing reset before the short poll and restart waits
    // are set.
    void SetUp() override {
        orvpw::api::firmware::CKDFirmwareDownload& worker = orvpw::api::firmware::KD_FirmwareDownload();
        worker.Stop();
        worker.ClearProgress();
        worker.m_Timing = {};
        worker.m_Timing.pollMs = 10;
        worker.m_Timing.restartWaitMs = 20;
    }
    void TearDown() override {
        // The worker is stopped before the base teardown runs, so its thread is no longer
        // exchanging with the printer at that point.
        orvpw::api::firmware::KD_FirmwareDownload().Stop();
        ControlTest::TearDown();
    }

    // result is what DownloadStatus returned; step and percent are the values it wrote out.
    struct Poll {
        int result;
        int step;
        int percent;
    };
    // Polls DownloadStatus from another thread until the worker reports its end (or 20 s).
    std::vector<Poll> PollToTheEnd() {
        std::vector<Poll> polls;
        // Polling from its own thread shows DownloadStatus works away from the thread that started
        // the download; the join before returning means nothing touches polls once it is handed
        // back.
        std::thread poller([&polls] {
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            while (Clock::now() < deadline) {
                Poll poll{};
                poll.result = DownloadStatus(&poll.step, &poll.percent);
                polls.push_back(poll);
                // Polling ends on a nonzero result, or when the reset step reports 100 %, the
                // worker's last state; otherwise it stops at the 20 s deadline.
                if (poll.result != 0 || (poll.step == orvpw::api::firmware::StepOf(KD_Cmd::FirmwareReset) && poll.percent == 100)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        poller.join();
        return polls;
    }

    // Initialised before each test body: a 3000-byte patterned image in the fixture's folder.
    std::string image_ = WriteBytes(folder_, "fw.bin", Pattern(3000));
};

TEST_F(FirmwareTest, TransferAndStepsTable) {
    const std::string small = WriteBytes(folder_, "small.bin", {0x01, 0x02, 0xFF});
    const std::string empty = WriteBytes(folder_, "empty.bin", {});
    const std::string missing = folder_.File("missing.bin");
    int step = -1, percent = -1;
    const std::vector<Case> cases = {
        {"checksum of a small file", Newer, 407, [&] { return DownloadFWFile(small.c_str()); }, {"!DFW 02 01 02 FF"}, 0, [&] {
             const std::string log = Log();
             EXPECT_NE(log.find("nFileSize=3 bytes"), std::string::npos);
             // 0x01 + 0x02 + 0xFF = 258, which kept to one byte is 2; this matches both this log
             // line and the 02 that leads the expected transfer command.
             EXPECT_NE(log.find("wChecksum=2h"), std::string::npos);
             EXPECT_NE(log.find("[S]DownloadFWFile = [" + small + "]"), std::string::npos);
             EXPECT_NE(log.find("[E]DownloadFWFile - OK, KD_DownloadFWFile : LastStatus = [0]"), std::string::npos);
             EXPECT_EQ(State().services.firmware.image, Bytes({1, 2, 0xFF}));
         }},
        {"older set", Older, 215, [&] { return DownloadFWFile(small.c_str()); }, {}, 20,
         [this] { EXPECT_NE(Log().find("KD_DownloadFWFile - Not Support"), std::string::npos); }},
        {"missing file", Newer, 407, [&] { return DownloadFWFile(missing.c_str()); }, {}, 21,
         [this] { EXPECT_NE(Log().find("File Open fail!!"), std::string::npos); }},
        {"empty file", Newer, 407, [&] { return DownloadFWFile(empty.c_str()); }, {}, 21},
        {"no file name", Newer, 407, [] { return DownloadFWFile(nullptr); }, {}, 21},
        {"erase before a transfer", Newer, 407, [] { return DownloadFWErase(); }, {"!DFE"}, 21},
        {"single steps in order", Newer, 407, [&] {
             DownloadFWFile(small.c_str());
             DownloadFWErase();
             // Three status requests take step 253 to 100 %, the same three per step that the
             // whole-download test counts.
             DownloadFWStatus(&step, &percent);
             DownloadFWStatus(&step, &percent);
             DownloadFWStatus(&step, &percent);
             return DownloadFWDataLoad();
         }, {"!DFW 02 01 02 FF", "!DFE", "!DFS", "!DFS", "!DFS", "!DFD"}, 0, [&] {
             EXPECT_EQ(step, 253);
             EXPECT_EQ(percent, 100);
             EXPECT_NE(Log().find("KD_DownloadFWStatus - pStep = [253], pStatus = [100]"), std::string::npos);
         }},
        {"verify before the load", Newer, 407, [] { return DownloadFWVerify(); }, {"!DFV"}, 21},
        {"reset type 1", Newer, 407, [] { return DownloadFWReset(1); }, {"!DFR 01"}, 0,
         [this] { EXPECT_EQ(State().services.firmware.last_reset_type, 1); }},
        {"reset type above a byte", Newer, 407, [] { return DownloadFWReset(256); }, {}, 21},
        {"whole download, older set", Older, 215, [&] { return DownloadFirmware(small.c_str()); }, {}, 20,
         [this] { EXPECT_NE(Log().find("KD_DownloadFirmware - Not Support"), std::string::npos); }},
    };
    RunTable(cases);
}

TEST_F(FirmwareTest, DownloadRunsToTheEndWhileAnotherThreadPolls) {
    Connect(Newer, 407);
    const auto start = Clock::now();
    // On failure the library log is printed with the message.
    ASSERT_EQ(DownloadFirmware(image_.c_str()), 0) << Log();
    // The export returns once the file is sent; the steps follow in the worker.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

    const std::vector<Poll> polls = PollToTheEnd();
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls.back().result, 0) << Log();
    EXPECT_EQ(polls.back().step, orvpw::api::firmware::StepOf(KD_Cmd::FirmwareReset));
    EXPECT_EQ(polls.back().percent, 100);
    // Every printer step was seen, each as it advanced (percentages never fall within a step).
    for (int step : {253, 254, 255}) {
        int last = -1;
        bool seen = false;
        for (const Poll& poll : polls) {
            if (poll.step != step) continue;
            seen = true;
            EXPECT_GE(poll.percent, last) << "step " << step;
            last = poll.percent;
        }
        EXPECT_TRUE(seen) << "step " << step;
    }

    const std::vector<std::string> sent = Sent();
    // At least eight commands are required before front and back are read; the first must be a
    // transfer and the last the worker's own reset, with type 00.
    ASSERT_GE(sent.size(), 8u);
    EXPECT_EQ(sent.front().substr(0, 4), "!DFW");
    EXPECT_EQ(sent.back(), "!DFR 00");
    EXPECT_EQ(CountSent(sent, "!DFE") + CountSent(sent, "!DFD") + CountSent(sent, "!DFV"), 3u);
    EXPECT_EQ(CountSent(sent, "!DFS"), 9u);  // three requests per step at 34 % each

    // The printer restarts and answers with the new version.
    char version[ORVPW_VERSION_TEXT_SIZE] = {};
    // The reset restarts the printer, so Get_PrinterInfo is retried until it answers; the
    // simulated printer then reports a version one above 00000407.
    EXPECT_TRUE(orvpw::test::WaitFor([&] { return Get_PrinterInfo(version) == 0; }, 10000)) << Log();
    EXPECT_STREQ(version, "00000408");
    EXPECT_EQ(State().services.firmware.updates, 1);
    // The worker may still be ending after the last poll, so Running is waited on rather than read
    // once.
    EXPECT_TRUE(orvpw::test::WaitFor([] { return !orvpw::api::firmware::KD_FirmwareDownload().Running(); }, 2000));
}

// A transfer that breaks half-way starts no step: the printer keeps its program.
TEST_F(FirmwareTest, BrokenTransferStartsNoStep) {
    Connect(Newer, 407, [](PrinterState& s) { s.services.firmware.fail_transfer_half_way = true; });
    // The broken transfer fails the export itself, and no worker is left running.
    EXPECT_EQ(DownloadFirmware(image_.c_str()), -1);
    EXPECT_NE(Status(), 0);
    EXPECT_FALSE(orvpw::api::firmware::KD_FirmwareDownload().Running());
    // An exchange after the failure: whatever was sent before it is in the record by now.
    char before[ORVPW_VERSION_TEXT_SIZE] = {};
    ASSERT_TRUE(orvpw::test::WaitFor([&] { return Get_PrinterInfo(before) == 0; }, 5000)) << Log();
    const std::vector<std::string> sent = Sent();
    EXPECT_GE(CountSent(sent, "!DFW"), 1u);
    EXPECT_EQ(CountSent(sent, "!DFE") + CountSent(sent, "!DFD") + CountSent(sent, "!DFV") + CountSent(sent, "!DFR"), 0u);
    int step = -1, percent = -1;
    // Progress is still step 0 at 0 %, because no step began.
    EXPECT_EQ(DownloadStatus(&step, &percent), 0);
    EXPECT_EQ(step, 0);
    EXPECT_EQ(percent, 0);
    // With the failure cleared, the printer is shown to be as it was: version still 00000407 and
    // no erase done.
    sim_->UpdateState([](PrinterState& s) { s.services.firmware.fail_transfer_half_way = false; });
    char version[ORVPW_VERSION_TEXT_SIZE] = {};
    EXPECT_TRUE(orvpw::test::WaitFor([&] { return Get_PrinterInfo(version) == 0; }, 5000));
    EXPECT_STREQ(version, "00000407");
    EXPECT_EQ(State().services.firmware.erases, 0);
}

// A printer that never completes a step: the worker gives up after the step limit with 4.
TEST_F(FirmwareTest, StalledStepEndsWithTimeout) {
    // A 200 ms limit makes the stall end the run quickly; stalling at step 254 freezes its percent
    // at 50, where the last poll stops.
    orvpw::api::firmware::KD_FirmwareDownload().m_Timing.stepLimitMs = 200;
    Connect(Newer, 407, [](PrinterState& s) { s.services.firmware.stall_step = 254; });
    ASSERT_EQ(DownloadFirmware(image_.c_str()), 0);
    const std::vector<Poll> polls = PollToTheEnd();
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls.back().result, -1);
    // Status 4 is what the worker's time-out leaves for the application, as the DownloadStatus log
    // line below confirms.
    EXPECT_EQ(Status(), 4);
    EXPECT_EQ(polls.back().step, 254);
    EXPECT_EQ(polls.back().percent, 50);
    EXPECT_TRUE(orvpw::test::WaitFor([] { return !orvpw::api::firmware::KD_FirmwareDownload().Running(); }, 2000));
    const std::vector<std::string> sent = Sent();
    // After the time-out, neither verify nor reset is sent.
    EXPECT_EQ(CountSent(sent, "!DFV") + CountSent(sent, "!DFR"), 0u);
    EXPECT_NE(Log().find("FWDataLoad Status Time-out"), std::string::npos);
    EXPECT_NE(Log().find("[E]DownloadStatus - NG, KD_DownloadStatus : LastStatus = [4]"), std::string::npos);
}

TEST_F(FirmwareTest, FailingStepIsReportedWithItsStatus) {
    Connect(Newer, 407);
    // Every verify is answered with this status word, so the run fails at step 255 and the
    // application's status becomes 36.
    sim_->Script(ScriptedAction::On("DFV").StatusWord(0x8024));
    ASSERT_EQ(DownloadFirmware(image_.c_str()), 0);
    const std::vector<Poll> polls = PollToTheEnd();
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls.back().result, -1);
    EXPECT_EQ(polls.back().step, 255);
    EXPECT_EQ(Status(), 36);
    EXPECT_NE(Log().find("FWVerify Error"), std::string::npos);
}

// The worker's exchanges interleave with the application's calls one exchange at a time and
// never change the status the application's own calls left.
TEST_F(FirmwareTest, WorkerLeavesTheCallersStatusAlone) {
    // At 5 % per poll each step takes twenty status requests, which gives the loop below time for
    // several rounds.
    Connect(Newer, 407, [](PrinterState& s) { s.services.firmware.percent_per_poll = 5; });
    ASSERT_EQ(DownloadFirmware(image_.c_str()), 0);
    int feeder = -1;
    int calls = 0;
    // Until the verify step: the reset that follows it takes the printer away for a while.
    while (orvpw::api::firmware::KD_FirmwareDownload().Progress().step < orvpw::api::firmware::StepOf(KD_Cmd::FirmwareVerify) && calls < 200) {
        EXPECT_EQ(CheckFeeder(&feeder), 0) << Log();
        // A null MAC address is refused with 21; the five reads after it must keep returning 21
        // while worker exchanges complete in between.
        EXPECT_EQ(SetMACAddress(nullptr), -1);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(Status(), 21);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ++calls;
    }
    // More than three rounds show that the application's calls really overlapped the worker.
    EXPECT_GT(calls, 3);
    EXPECT_TRUE(orvpw::test::WaitFor([] { return orvpw::api::firmware::KD_FirmwareDownload().Progress().finished; }, 10000));
    // Even after the worker has finished, the status is still the one the application's own call
    // left.
    EXPECT_EQ(Status(), 21);
    int step = -1, percent = -1;
    EXPECT_EQ(DownloadStatus(&step, &percent), 0);
    EXPECT_EQ(step, orvpw::api::firmware::StepOf(KD_Cmd::FirmwareReset));
}

TEST_F(FirmwareTest, SecondDownloadWhileRunningAndStopAtUnload) {
    // A one-minute step limit with a stall at 253 keeps the worker running for the rest of the
    // test.
    orvpw::api::firmware::KD_FirmwareDownload().m_Timing.stepLimitMs = 60000;
    Connect(Newer, 407, [](PrinterState& s) { s.services.firmware.stall_step = 253; });
    ASSERT_EQ(DownloadFirmware(image_.c_str()), 0);
    // A second download while one runs is refused with status 3, and the first worker keeps
    // running.
    EXPECT_EQ(DownloadFirmware(image_.c_str()), -1);
    EXPECT_EQ(Status(), 3);
    EXPECT_NE(Log().find("Set loader flag fail!!"), std::string::npos);
    ASSERT_TRUE(orvpw::api::firmware::KD_FirmwareDownload().Running());
    // What the library's unload does: the worker stops at its next wait and is joined.
    const auto start = Clock::now();
    orvpw::api::firmware::KD_FirmwareDownload().Stop();
    // The three-second bound shows Stop does not wait out the one-minute step limit.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(orvpw::api::firmware::KD_FirmwareDownload().Running());
}

// ---- RF module download ----------------------------------------------------------------

TEST(RfModuleFrames, StartEnquiryAndRecords) {
    EXPECT_EQ(orvpw::api::rf_module::StartFrame(), Bytes({0x02, 'C', 'D', '0', 0x03, 0x34, 0x0D}));
    EXPECT_EQ(orvpw::api::rf_module::EnquiryFrame(), Bytes({0x05, 0x0D}));
    const uint8_t data[3] = {0x10, 0x20, 0x30};
    // Length + 3 = 6, length + 2 = 5; BCC over 05 'p' '1' 10 20 30 03.
    EXPECT_EQ(orvpw::api::rf_module::RecordFrame('1', data, 3),
              Bytes({0x02, 0x00, 0x06, 0x05, 'p', '1', 0x10, 0x20, 0x30, 0x03, 0x05 ^ 'p' ^ '1' ^ 0x10 ^ 0x20 ^ 0x30 ^ 0x03}));
    // With 253 data bytes the length field 253 + 3 = 256 is written high byte first as 01 00, the
    // next byte is 253 + 2 = 255, and the frame is 253 + 8 = 261 bytes, the same eight bytes of
    // framing as the 11-byte three-byte record above.
    const std::vector<uint8_t> full = orvpw::api::rf_module::RecordFrame('2', Pattern(253).data(), 253);
    EXPECT_EQ(full.size(), 261u);
    EXPECT_EQ(full[1], 0x01);
    EXPECT_EQ(full[2], 0x00);
    EXPECT_EQ(full[3], 0xFF);
    // Nine input bytes give ten bytes of record data, the first eight unchanged.
    EXPECT_EQ(orvpw::api::rf_module::HeaderRecordData(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\xFF", 9)),
              Bytes({1, 2, 3, 4, 5, 6, 7, 8, 0x01, 0x23}));
}

class RfDownloadTest : public ControlTest {
protected:
    // Only the wait after the enquiry is shortened, to 10 ms, on the shared download object, so
    // runs end quickly.
    void SetUp() override { orvpw::api::rf_module::KD_RfModuleDownload().m_AfterEnquiryMs = 10; }
    void TearDown() override {
        // The download thread is stopped before the base teardown, so no run outlives the test.
        orvpw::api::rf_module::KD_RfModuleDownload().Stop();
        ControlTest::TearDown();
    }
    // Runs the download thread to its end (at most 10 s).
    int Run(const std::string& file) {
        orvpw::api::rf_module::CKDRfModuleDownload& download = orvpw::api::rf_module::KD_RfModuleDownload();
        EXPECT_TRUE(download.Start(KDCtrl(), 5, file));
        EXPECT_TRUE(orvpw::test::WaitFor([&] { return !download.Running(); }, 10000));
        // Result is the run's outcome: 0 on success, or a status such as 82, 9 or 21 in the
        // refusal table.
        return download.Result();
    }
};

TEST_F(RfDownloadTest, FileGoesOutInRecordsTable) {
    struct Row {
        Generation generation;
        size_t size;
        std::vector<char> kinds;
    };
    // Traced from the rows: after header record '0', data goes out in records of at most 253 bytes
    // and the last is '2'. So 253 + 40 gives '1' then '2', exactly 253 gives one '2', the header
    // alone still ends with '2', and 592 older bytes give '1', '1', '2'.
    const Row rows[] = {
        {Newer, 8 + 253 + 40, {'0', '1', '2'}},
        {Newer, 8 + 253, {'0', '2'}},
        {Newer, 8, {'0', '2'}},
        {Older, 600, {'0', '1', '1', '2'}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.size) + (row.generation == Newer ? " newer" : " older"));
        Connect(row.generation, row.generation == Newer ? 407 : 215);
        // Each command set carries loader frames under its own prefix, and that prefix is routed
        // to the simulated loader.
        sim_->SetHandler(row.generation == Newer ? "&RSC" : "&RF", orvpw::sim::RfLoaderFrame);
        const std::vector<uint8_t> image = Pattern(row.size);
        EXPECT_EQ(Run(WriteBytes(folder_, "rf.bin", image)), 0) << Log();
        const orvpw::sim::RfLoaderModel loader = State().services.rf_loader;
        EXPECT_EQ(loader.kinds, row.kinds);
        EXPECT_EQ(loader.image, image);
        EXPECT_TRUE(loader.complete);
        EXPECT_TRUE(loader.sum_matches);
        // Each run sends exactly one enquiry, and the loader rejects none of its records.
        EXPECT_EQ(loader.enquiries, 1);
        EXPECT_EQ(loader.bad_records, 0);
        EXPECT_EQ(orvpw::api::rf_module::KD_RfModuleDownload().BytesDone(), static_cast<int>(row.size));
        EXPECT_EQ(orvpw::api::rf_module::KD_RfModuleDownload().BytesTotal(), static_cast<int>(row.size));
        if (row.generation == Newer) {
            const std::vector<std::string> sent = Sent();
            ASSERT_FALSE(sent.empty());
            // After the leading field, the bytes are the start frame checked in the frame test.
            EXPECT_EQ(sent.front(), "&RSC 05 02 43 44 30 03 34 0D");
        }
        const std::string log = Log();
        EXPECT_NE(log.find("   DownloadThreadProc - Enter"), std::string::npos);
        EXPECT_NE(log.find("   Downloading - End"), std::string::npos);
        EXPECT_NE(log.find("   DownloadThreadProc - Leave"), std::string::npos);
        // Disconnecting ends each row, so the next row connects afresh with its own generation.
        Disconnect();
    }
}

TEST_F(RfDownloadTest, RefusalsTable) {
    struct Row {
        std::string name;
        std::vector<uint8_t> file;
        bool refuseStart;
        int result;
        size_t sent;
    };
    // Files under the eight-byte header fail with 82 before anything is sent; a refused start
    // fails with 9 after the single start frame.
    const Row rows[] = {
        {"empty file", {}, false, 82, 0},
        {"shorter than the header", {1, 2, 3, 4, 5, 6, 7}, false, 82, 0},
        {"start refused", Pattern(100), true, 9, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Connect(Newer, 407, [&](PrinterState& s) { s.services.rf_loader.refuse_start = row.refuseStart; });
        sim_->SetHandler("&RSC", orvpw::sim::RfLoaderFrame);
        EXPECT_EQ(Run(WriteBytes(folder_, "rf.bin", row.file)), row.result);
        EXPECT_EQ(Sent().size(), row.sent);
        EXPECT_NE(Log().find("   DownloadThreadProc - Leave"), std::string::npos);
        Disconnect();
    }
    Connect(Newer, 407);
    // A missing file gives 21, and the log records a file size of 0.
    EXPECT_EQ(Run(folder_.File("missing.bin")), 21);
    EXPECT_NE(Log().find("file open error - nFileSize = 0, nReturn = 21 (exit)"), std::string::npos);
}

}  // namespace
}  // namespace orvpw::test::control
