// Delivery of print data and the heat-table exports, against the simulated printer: the
// commands on the wire, spooling with a short write, the network colour-block refusal,
// print-data dumps, and print data made from an application's plane.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "api/control_fixture.h"
#include "orvpw.h"
#include "platform/module.h"
#include "print/heat_table.h"
#include "print/print_data.h"
#include "print/print_delivery.h"
#include "print/print_state.h"

namespace {

using namespace orvpw::test::control;

// Routes a raw byte range through HexParams, so an expected "$STT" command can be built straight
// from the table bytes.
std::string Hex(const uint8_t* data, size_t size) { return HexParams(std::vector<uint8_t>(data, data + size)); }

// Every test here works through one shared controller, so TearDown first resets the print state
// and switches raw logging back off. Only then does the base fixture run, so a test that turned on
// dumps or filled the print buffers leaves nothing behind for the next one.
class PrintDelivery : public ControlTest {
protected:
    void TearDown() override {
        KD_ResetPrint();
        KDCtrl().m_bLogRaw = 0;
        ControlTest::TearDown();
    }
};

TEST_F(PrintDelivery, HeatTableExports) {
    // Static, so the capture-less row lambdas below can reach it. The bytes are i × 7 cut to eight
    // bits, so entry 40 is 280 mod 256 = 24.
    static uint8_t table[280];
    for (int i = 0; i < 280; ++i) table[i] = static_cast<uint8_t>(i * 7);
    const orvpw::print::heat::OnTimeTable builtInC = orvpw::print::heat::BuiltInOnTimeTable(orvpw::print::heat::OnTimeDefaultSet::C);
    const orvpw::print::heat::OnTimeTable builtInA = orvpw::print::heat::BuiltInOnTimeTable(orvpw::print::heat::OnTimeDefaultSet::A);
    // The rows give, in order: a name, the printer kind, the firmware, the call, the commands
    // expected on the wire, the expected status, then an optional check and an optional setup of
    // the simulated printer. 278 bytes pass, while 279 bytes or null data give status 21. Tone
    // section 5 with no data sends the built-in set C table. In the ratio row, 5 becomes 10, 150
    // becomes 100, 50 stays, and 20 becomes 40.
    RunTable({
        {"a whole table", Newer, 300, [] { return N_SetOnTimeTable(0, table, 278); }, {"$STT" + Hex(table, 278)}, 0},
        {"a table longer than 278 bytes is refused", Newer, 300, [] { return N_SetOnTimeTable(0, table, 279); }, {}, 21},
        {"no data", Newer, 300, [] { return N_SetOnTimeTable(0, nullptr, 10); }, {}, 21},
        {"a tone section that has no table: the built-in one", Newer, 300,
         [] { return N_SetOnTimeTable(5, nullptr, 0); }, {"$STT" + Hex(builtInC.data(), builtInC.size())}, 0},
        {"older printers have no table", Older, 300, [] { return N_SetOnTimeTable(0, table, 278); }, {}, 20},
        {"ratio clamped", Older, 137, [] { return SetOntimeRatio(5, 150, 50, 20); }, {"+SMP 10 100 50 40"}, 0,
         [this] { EXPECT_EQ(State().print_data.ontime_ratio, (std::array<int, 4>{10, 100, 50, 40})); }},
        {"ratio below firmware 1.37", Older, 136, [] { return SetOntimeRatio(40, 30, 30, 100); }, {}, 20},
        {"start of printing in two passes", Newer, 300, [] { return N_StartOfPrinting(1); }, {"$SOP 01"}, 0,
         [] {
             EXPECT_EQ(KD_Print().m_PrintBuffers.m_RibbonPass, 3);
             EXPECT_EQ(KD_Print().m_PrintBuffers.m_Data.rewriteOption, 1);
         }},
        {"the printer asks for its heat table", Newer, 300, [] { return N_StartOfPrinting(0); },
         {"$SOP 00", "$STT" + Hex(builtInA.data(), builtInA.size())}, 0,
         [this] {
             // The setup row has the simulated printer answer '1' to the on-time query. So after
             // "$SOP 00", start of printing sends the built-in set A table, and the printer keeps
             // all 278 bytes of it.
             EXPECT_EQ(KD_Print().m_HeatTable.ontimeData, 1);
             EXPECT_EQ(KD_Print().m_PrintBuffers.m_RibbonPass, 1);
             EXPECT_EQ(State().heat_table.size(), 278u);
         },
         [](PrinterState& s) { s.print_data.ontime_answer = {'1'}; }},
        {"older printers start without a command", Older, 136, [] { return N_StartOfPrinting(0); }, {}, 0},
    });
}

// The switch is firmware 229 together with a network port. 228 gives false on every port, and
// KD_PORT_ALL is not counted as a network port.
TEST(NetworkColourBlocks, FromFirmware229OnNetworkPortsOnly) {
    for (int port : {KD_PORT_NET, KD_PORT_NE2, KD_PORT_USB, KD_PORT_COM, KD_PORT_US2, KD_PORT_ALL}) {
        const bool network = port == KD_PORT_NET || port == KD_PORT_NE2;
        SCOPED_TRACE(port);
        EXPECT_FALSE(KD_TakesNetworkBlocks(228, port));
        EXPECT_EQ(KD_TakesNetworkBlocks(229, port), network);
        EXPECT_EQ(KD_TakesNetworkBlocks(230, port), network);
    }
}

TEST_F(PrintDelivery, NetworkColourBlockRefusedWith22AsksForTheRetry) {
    for (int firmware : {300, 230, 229, 228}) {
        SCOPED_TRACE(firmware);
        // The printer is made to refuse network blocks before connecting, and each firmware gets a
        // fresh connection, undone by Disconnect at the end of the loop.
        Connect(Newer, firmware, [](PrinterState& s) { s.print_data.refuse_network_blocks = 1; });
        CKDCtrl& ctrl = KDCtrl();
        ctrl.m_NetDevice.m_NewerBoard = 1;
        // An all-zero plane with a single dot of 200 at row 300, column 10, so the conversion has
        // something to send and yields two commands.
        std::vector<uint8_t> plane(643 * 1024, 0);
        plane[300 * 643 + 10] = 200;
        std::vector<uint8_t> out(kPrintCommandBufferSize);
        int size = kPrintCommandBufferSize;
        const int count = KD_ConvertPrinterBuffer(ctrl, out.data(), &size, 0, 0x10060 | KD_OPTION_8BIT, 0, 0, 643, 600,
                                                  643, 1024, plane.data());
        ASSERT_EQ(count, 2);
        // Byte 2 follows ESC and '$'. So it shows which block was built: 'N' from firmware 229 on,
        // or the "$TCB" block's 'T' at 228.
        EXPECT_EQ(out[2], firmware > 228 ? 'N' : 'T');
        const int status = Send2PrintFunctionEx(ctrl, out.data(), size, 0, count);
        if (firmware > 228) {
            // The data block's refusal counts although its history command was answered cleanly.
            EXPECT_EQ(status, 22);
            EXPECT_NE(Log().find("[NET] NCB Retry 22 error"), std::string::npos);
        } else {
            EXPECT_EQ(status, 0);  // "$TCB" blocks are not refused by the knob
        }
        // The returned status and the controller's last status agree, so the refusal is also what
        // a later status query reports.
        EXPECT_EQ(Status(), status);
        Disconnect();
    }
}

TEST_F(PrintDelivery, SpoolingCountsWhatReachedTheFileAndAShortWriteIs1004) {
    CKDCtrl& ctrl = KDCtrl();
    const std::string path = folder_.File("job.spl");
    // The spool file lives in the test's own temp folder, and the first 100-byte send counts
    // fully.
    ASSERT_TRUE(KD_BeginSpooling(ctrl, path));
    const std::vector<uint8_t> buffer(100, 0x42);
    EXPECT_EQ(Send2PrintFunctionEx(ctrl, buffer.data(), 100, 0, 1), 0);
    EXPECT_EQ(KD_Print().m_PrintBuffers.m_Data.spoolCount, 100);

    // The file may grow by 50 bytes only: the write stops short.
    struct sigaction ignore{};
    struct sigaction previous{};
    ignore.sa_handler = SIG_IGN;
    // Going past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the write comes back short instead and the test keeps running.
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    // 100 bytes are already in the file, so a cap of 150 lets only 50 of the next 100 through.
    limited.rlim_cur = 150;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int status = Send2PrintFunctionEx(ctrl, buffer.data(), 100, 0, 1);
    // The limit and the handler are put back right after the one send, before any check, so later
    // writes and tests are not held to 150 bytes.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(status, 1004);
    EXPECT_EQ(ctrl.LastStatus(), 1004);
    // The count follows what reached the file (100 + 50), not what was handed over (200). Ending
    // the spool returns the same 150.
    EXPECT_EQ(KD_Print().m_PrintBuffers.m_Data.spoolCount, 150);
    EXPECT_EQ(KD_EndSpooling(ctrl), 150);
    EXPECT_EQ(std::filesystem::file_size(path), 150u);
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The spool file is created readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PrintDelivery, PrintDataDumpsGoToTempWithOwnerOnlyAccess) {
    Connect(Older, 136);
    CKDCtrl& ctrl = KDCtrl();
    // Raw logging turns on the dumping of print data.
    ctrl.m_bLogRaw = 1;
    const std::string older = KD_PrintDataDumpPath(ctrl, 1);
    EXPECT_EQ(std::filesystem::path(older).filename(), "orvsp012.tmp");
    EXPECT_EQ(std::filesystem::path(older).parent_path(), std::filesystem::path(orvpw::platform::TempFolder()));
    // The old dump file is removed first, so the file read below holds only what this conversion
    // wrote.
    std::filesystem::remove(older);
    std::vector<uint8_t> plane(643 * 1013, 0);
    // A vertical stroke of 90 in column 50, from row 100 to row 699.
    for (int l = 100; l < 700; ++l) plane[static_cast<size_t>(l) * 643 + 50] = 90;
    std::vector<uint8_t> out(kPrintCommandBufferSize);
    int size = kPrintCommandBufferSize;
    ASSERT_EQ(KD_ConvertPrinterBuffer(ctrl, out.data(), &size, 1 * 256, 0x16000, 0, 100, 643, 600, 643, 1013,
                                      plane.data()),
              1);
    // The GN data went at once and was dumped; the GU command is left in the buffer.
    const std::string dump = orvpw::test::ReadFile(older);
    EXPECT_EQ(dump.substr(0, 8), "\x1BGN 1 32");
    struct stat info{};
    ASSERT_EQ(stat(older.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Newer dumps are named by colour index and start afresh with each data transfer.
    ctrl.m_NewKDCL = 1;
    const std::string newer = KD_PrintDataDumpPath(ctrl, 4);
    EXPECT_EQ(std::filesystem::path(newer).filename(), "4.raw");
    const uint8_t transfer[] = {0x1B, '$', 'T', 'C', 'B', 0, 0, 0, 0, 0x0D};
    const uint8_t history[] = {0x1B, '$', 'C', 'D', 'T', 0, 0, 0, 0, 0x0D};
    KD_DumpPrintData(ctrl, transfer, 10, 4);
    KD_DumpPrintData(ctrl, history, 10, 4);
    KD_DumpPrintData(ctrl, transfer, 10, 4);
    // The three 10-byte writes end as a 10-byte file. So the second transfer command restarted the
    // file rather than following what came before.
    EXPECT_EQ(std::filesystem::file_size(newer), 10u);
    ctrl.m_NewKDCL = 0;
}

TEST_F(PrintDelivery, PrintDataOfAnApplicationsPlane) {
    Connect(Newer, 300);
    std::vector<uint8_t> plane(643 * 600, 0);
    // One dot of 180 per row along a diagonal, so every row has ink.
    for (int l = 0; l < 600; ++l) plane[static_cast<size_t>(l) * 643 + l % 643] = 180;
    EXPECT_EQ(MakePrintImageEx(plane.data(), 643, 600, 0x11), 2);  // M: data and history
    EXPECT_EQ(Status(), 0);
    EXPECT_TRUE(State().print_data.planes[0][1].valid);
    // A null plane or a panel the newer set lacks returns -1 with status 21.
    EXPECT_EQ(MakePrintImageEx(nullptr, 643, 600, 0x11), -1);
    EXPECT_EQ(Status(), 21);
    EXPECT_EQ(MakePrintImageEx(plane.data(), 643, 600, 0x17), -1);  // no panel 7 on the newer set
    EXPECT_EQ(Status(), 21);
    std::vector<uint8_t> white(643 * 600, 0);
    EXPECT_EQ(MakePrintImageEx(white.data(), 643, 600, 0x10), 0);  // white: nothing to send
    EXPECT_EQ(Status(), 0);
}

}  // namespace
