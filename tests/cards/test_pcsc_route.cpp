// Sockets 0 and 1 and RF device 4 through a real smart-card stack: a private pcscd with
// vpcd readers and scripted cards, the printer simulated behind a POS Pro IC board. The
// printer's frames show which route an operation took.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "api/control_fixture.h"
#include "cards/contact_reader.h"
#include "cards/pcsc_manager.h"
#include "cards/pcsc_route.h"
#include "orvpw.h"
#include "sim/apdu_card.h"
#include "support/hex_text.h"
#include "support/pcsc_stack.h"

namespace {

using orvpw::test::control::Newer;
using orvpw::test::Hex;
using orvpw::test::HexOf;
using orvpw::test::PcscStack;
using orvpw::test::VirtualCard;
using Bytes = std::vector<uint8_t>;

// A T=0 card and a T=1 card (TD1 81h, TD2 31h: T=1 only).
const Bytes kAtrT0 = Hex("3B 02 14 50");
const Bytes kAtrT1 = Hex("3B 81 81 31 FE 45 00 0A");
const Bytes kAtrOther = Hex("3B 02 14 51");

const Bytes kSelectMf = Hex("00 A4 00 00 02 3F 00");

// One process has one daemon at one socket path (the client reads the path once).
std::string ProcessStackFolder() {
    static orvpw::test::TempFolder folder;
    return folder.Path();
}

// The card's file system as the printer's simulated cards have it.
VirtualCard::Handler FileSystem(std::shared_ptr<orvpw::sim::ApduCard> card) {
    return [card](const Bytes& apdu) -> std::optional<Bytes> { return card->Process(apdu); };
}

class PcscRouteTest : public orvpw::test::control::ControlTest {
protected:
    void SetUp() override {
        ORVPW_REQUIRE_PCSC_STACK();
        KD_Contact() = KD_ContactState{};
        KD_SCardMgr().Forget();
        KD_SCardMgr().waits.connectRetryMs = 10;
        KD_SCardRouteWaitsNow() = {.reopenMs = 10, .contactSettleMs = 10};
        stack_ = std::make_unique<PcscStack>(ProcessStackFolder());
    }
    void TearDown() override {
        if (KD_SCardMgr().Connected()) KD_SCardMgr().KD_SCardClose(KDCtrl());
        cards_.clear();
        if (stack_) stack_->Stop();
        ControlTest::TearDown();
    }

    // Starts the daemon with the readers named, then the printer (POS Pro IC board).
    void StartAll(const std::vector<std::string>& readers) {
        for (const auto& name : readers) stack_->AddReader(name);
        std::string error;
        ASSERT_TRUE(stack_->Start(&error)) << error;
        Connect(Newer, 407, [](orvpw::sim::PrinterState& s) { s.contact.board_type = '1'; });
    }
    int Port(size_t reader) const { return stack_->Readers().at(reader).port; }
    std::string SlotName(size_t reader, int slot) const {
        return stack_->Readers().at(reader).friendlyName + (slot == 0 ? " 00 00" : " 00 01");
    }
    // Puts a card into reader `reader`, slot `slot`, and waits until the service shows it.
    VirtualCard& Insert(size_t reader, int slot, const Bytes& atr, VirtualCard::Handler handler) {
        cards_.push_back(std::make_unique<VirtualCard>(Port(reader) + slot, atr, std::move(handler)));
        EXPECT_TRUE(cards_.back()->Insert());
        EXPECT_TRUE(PcscStack::WaitCard(SlotName(reader, slot), true)) << SlotName(reader, slot);
        return *cards_.back();
    }
    bool PrinterCarriedFrames() const {
        const auto sent = Sent();
        return std::any_of(sent.begin(), sent.end(), [](const std::string& s) { return s.rfind("&ISC", 0) == 0; });
    }
    // IC_PowerOn: the ATR in hex, or "" on failure.
    std::string PowerOn(int cno) {
        uint32_t length = 0;
        Bytes atr(64);
        if (IC_PowerOn(cno, &length, atr.data()) != 0) return "";
        return HexOf(Bytes(atr.begin(), atr.begin() + std::min<size_t>(length, atr.size())));
    }
    // IC_Input: the answer in hex, or "" on failure (the length must then be 0).
    std::string Input(int cno, const Bytes& apdu) {
        uint32_t length = 0;
        Bytes rx(70000);
        if (IC_Input(cno, static_cast<uint32_t>(apdu.size()), apdu.data(), &length, rx.data()) != 0) {
            EXPECT_EQ(length, 0u);
            return "";
        }
        return HexOf(Bytes(rx.begin(), rx.begin() + std::min<size_t>(length, rx.size())));
    }

    std::unique_ptr<PcscStack> stack_;
    std::vector<std::unique_ptr<VirtualCard>> cards_;
};

TEST_F(PcscRouteTest, T0CardAnswersShortAndLongApdusThroughTheReader) {
    StartAll({"LUMORA Smart Card Reader"});
    auto fileSystem = std::make_shared<orvpw::sim::ApduCard>();
    VirtualCard& card = Insert(0, 0, kAtrT0, FileSystem(fileSystem));

    EXPECT_EQ(PowerOn(0), HexOf(kAtrT0)) << Log();
    EXPECT_NE(Log().find("dwPreferedProtocol = 1"), std::string::npos);

    Bytes update = Hex("00 D6 00 00 FF");  // 255 data bytes: the longest short APDU
    for (int i = 0; i < 255; ++i) update.push_back(static_cast<uint8_t>(0xFF - i));
    struct Row {
        const char* name;
        Bytes apdu;
        Bytes atCard;        // what the card received
        std::string answer;  // what the caller received
    };
    const std::vector<Row> rows = {
        {"select MF, trailing Le dropped", Hex("00 A4 00 00 02 3F 00 00"), kSelectMf, "61 09"},
        {"select the application by path", Hex("00 A4 08 0C 02 50 00"), Hex("00 A4 08 0C 02 50 00"), "90 00"},
        {"select 5001", Hex("00 A4 02 0C 02 50 01"), Hex("00 A4 02 0C 02 50 01"), "90 00"},
        {"read 4 bytes", Hex("00 B0 00 00 04"), Hex("00 B0 00 00 04"), "00 01 02 03 90 00"},
        {"update 255 bytes", update, update, "90 00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t before = card.Received().size();
        EXPECT_EQ(Input(0, row.apdu), row.answer) << Log();
        ASSERT_EQ(card.Received().size(), before + 1);
        EXPECT_EQ(HexOf(card.Received().back()), HexOf(row.atCard));
    }
    // Extended lengths: 300 bytes written, 400 read back in one answer.
    Bytes extended = Hex("00 D6 00 00 00 01 2C");
    for (int i = 0; i < 300; ++i) extended.push_back(static_cast<uint8_t>(i * 7));
    EXPECT_EQ(Input(0, extended), "90 00") << Log();
    EXPECT_EQ(card.Received().back().size(), extended.size());
    uint32_t length = 0;
    Bytes rx(70000);
    const Bytes readLong = Hex("00 B0 00 00 00 01 90");
    ASSERT_EQ(IC_Input(0, 7, readLong.data(), &length, rx.data()), 0) << Log();
    ASSERT_EQ(length, 402u);
    EXPECT_EQ(rx[299], static_cast<uint8_t>(299 * 7));
    EXPECT_EQ(rx[300], 300 % 256);
    // A 256-byte answer (Le 00) comes back whole with its status word.
    const Bytes readAll = Hex("00 B0 00 00 00");
    ASSERT_EQ(IC_Input(0, 5, readAll.data(), &length, rx.data()), 0) << Log();
    ASSERT_EQ(length, 258u);
    EXPECT_EQ(rx[1], 7);
    EXPECT_EQ(rx[255], static_cast<uint8_t>(255 * 7));
    EXPECT_EQ(HexOf(Bytes(rx.begin() + 256, rx.begin() + 258)), "90 00");

    EXPECT_EQ(IC_PowerOff(0), 0);
    EXPECT_FALSE(KD_SCardMgr().Connected());
    EXPECT_FALSE(PrinterCarriedFrames()) << ::testing::PrintToString(Sent());
}

TEST_F(PcscRouteTest, T1CardIsConnectedWithT1AndItsHeader) {
    StartAll({"LUMORA Smart Card Reader"});
    Insert(0, 0, kAtrT1, FileSystem(std::make_shared<orvpw::sim::ApduCard>()));
    EXPECT_EQ(PowerOn(0), HexOf(kAtrT1)) << Log();
    EXPECT_NE(Log().find("dwPreferedProtocol = 2"), std::string::npos) << Log();
    // The service refuses a transmit whose header is not the connected protocol's.
    EXPECT_EQ(Input(0, kSelectMf), "61 09") << Log();
    EXPECT_FALSE(PrinterCarriedFrames());
}

TEST_F(PcscRouteTest, EmptyReaderPressesTheContactsOnThenFailsPromptly) {
    StartAll({"LUMORA Smart Card Reader"});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(PowerOn(0), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // pcsc-lite's "no smart card" (8010000Ch) is a reader error for the caller.
    EXPECT_EQ(Status(), ERR_IC_READER_COMMAND_UNKNOWN) << Log();
    const auto sent = Sent();
    // Two contact-on passes in each of the export's two power-ons, and the export's own
    // contact-on between them.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "&IMC"), 5) << ::testing::PrintToString(sent);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "!SCB 08"), 4);
    EXPECT_FALSE(PrinterCarriedFrames());
    // An APDU with nothing connected fails without a stale answer.
    EXPECT_EQ(Input(0, kSelectMf), "");
}

TEST_F(PcscRouteTest, CardRemovedAndBack) {
    StartAll({"LUMORA Smart Card Reader"});
    auto fileSystem = std::make_shared<orvpw::sim::ApduCard>();
    VirtualCard& card = Insert(0, 0, kAtrT0, FileSystem(fileSystem));
    ASSERT_EQ(PowerOn(0), HexOf(kAtrT0)) << Log();
    EXPECT_EQ(Input(0, kSelectMf), "61 09");

    card.Remove();
    ASSERT_TRUE(PcscStack::WaitCard(SlotName(0, 0), false));
    EXPECT_EQ(Input(0, kSelectMf), "") << Log();
    EXPECT_NE(Status(), 0);

    ASSERT_TRUE(card.Insert());
    ASSERT_TRUE(PcscStack::WaitCard(SlotName(0, 0), true));
    EXPECT_EQ(PowerOn(0), HexOf(kAtrT0)) << Log();
    EXPECT_EQ(Input(0, kSelectMf), "61 09") << Log();
    EXPECT_FALSE(PrinterCarriedFrames());
}

TEST_F(PcscRouteTest, CardLeavingMidExchangeIsAFailureNotAnEmptyAnswer) {
    StartAll({"LUMORA Smart Card Reader"});
    Insert(0, 0, kAtrT0, [](const Bytes&) -> std::optional<Bytes> { return std::nullopt; });
    ASSERT_EQ(PowerOn(0), HexOf(kAtrT0)) << Log();
    EXPECT_EQ(Input(0, kSelectMf), "") << Log();
    EXPECT_NE(Log().find("has no status word"), std::string::npos) << Log();
    EXPECT_NE(Status(), 0);
}

TEST_F(PcscRouteTest, SocketOneIsTheReadersSecondSlotNeverTheStationCard) {
    StartAll({"LUMORA Smart Card Reader"});
    Insert(0, 0, kAtrT0, FileSystem(std::make_shared<orvpw::sim::ApduCard>()));
    Insert(0, 1, kAtrOther, FileSystem(std::make_shared<orvpw::sim::ApduCard>()));
    EXPECT_EQ(PowerOn(1), HexOf(kAtrOther)) << Log();
    EXPECT_EQ(Input(1, kSelectMf), "61 09");
    // Socket 0's exchange needs socket 0's card.
    EXPECT_EQ(Input(0, kSelectMf), "");
    EXPECT_EQ(PowerOn(0), HexOf(kAtrT0));
    EXPECT_FALSE(PrinterCarriedFrames());
}

TEST_F(PcscRouteTest, ReaderNamesAndTheSettingsOverride) {
    StartAll({"ACME Desk Reader", "gemplus GemPC Twin"});
    Insert(0, 0, kAtrOther, FileSystem(std::make_shared<orvpw::sim::ApduCard>()));
    Insert(1, 0, kAtrT0, FileSystem(std::make_shared<orvpw::sim::ApduCard>()));
    // The fragment matches in any letter case; the other reader is not the printer's.
    EXPECT_EQ(PowerOn(0), HexOf(kAtrT0)) << Log();
    EXPECT_NE(Log().find("ACME Desk Reader 00 00 (invalid)"), std::string::npos);
    IC_PowerOff(0);

    // [PCSC] ReaderName names the printer's reader ahead of the fragments.
    CKDCtrl& ctrl = KDCtrl();
    ctrl.m_SettingsPath = folder_.File("ORVPW.INI");
    std::ofstream(ctrl.m_SettingsPath) << "[PCSC]\nReaderName=acme desk\n";
    KD_SCardMgr().Forget();
    EXPECT_EQ(PowerOn(0), HexOf(kAtrOther)) << Log();
    EXPECT_FALSE(PrinterCarriedFrames());
}

TEST_F(PcscRouteTest, WithoutThePrintersReaderThePrinterCarriesTheFrames) {
    StartAll({"ACME Desk Reader"});
    Insert(0, 0, kAtrOther, FileSystem(std::make_shared<orvpw::sim::ApduCard>()));
    PowerOn(0);
    EXPECT_TRUE(PrinterCarriedFrames()) << ::testing::PrintToString(Sent()) << Log();
}

TEST_F(PcscRouteTest, APrinterOnUsbTakesOnlyTheReaderBelowItsHub) {
    StartAll({"LUMORA Smart Card Reader"});
    CKDCtrl& ctrl = KDCtrl();
    CSCardmgr& manager = KD_SCardMgr();
    // Alone on its transport (here the network) the printer's reader is the internal one.
    EXPECT_EQ(manager.KD_SCardSearch(ctrl, 1), 0) << Log();
    // On USB the reader must sit in the printer: a reader on no USB hub of the printer's
    // (the virtual reader has no USB channel, and no printer of ours is on this machine's
    // buses) is not taken, and the search says so.
    const int portType = ctrl.m_PortType;
    ctrl.m_PortType = KD_PORT_US2;
    manager.Forget();
    EXPECT_EQ(manager.KD_SCardSearch(ctrl, 1), ERR_DEV_NOT_FOUND);
    EXPECT_LT(manager.ReaderIndex(), 0);
    EXPECT_NE(Log().find("[PCSC] ORV_MySearchOrvDevice(), nDevsCount = "), std::string::npos);
    EXPECT_NE(Log().find("(mismatch)"), std::string::npos);
    // The service is asked for the reader's channel through a direct connection; the virtual
    // reader has none, and the reader stays usable.
    std::vector<uint8_t> channel = {1, 2, 3};
    EXPECT_FALSE(manager.channelReader(SlotName(0, 0), &channel));
    EXPECT_TRUE(channel.empty());
    ctrl.m_PortType = portType;
    manager.Forget();
    EXPECT_EQ(manager.KD_SCardSearch(ctrl, 1), 0);
    Insert(0, 0, kAtrT0, FileSystem(std::make_shared<orvpw::sim::ApduCard>()));
    EXPECT_EQ(PowerOn(0), HexOf(kAtrT0)) << Log();
    EXPECT_FALSE(PrinterCarriedFrames());
}

TEST_F(PcscRouteTest, NoDaemonAtAllThePrinterCarriesTheFramesPromptly) {
    // The client is pointed at the private socket, but no daemon listens there.
    ::setenv("PCSCLITE_CSOCK_NAME", stack_->SocketPath().c_str(), 1);
    Connect(Newer, 407, [](orvpw::sim::PrinterState& s) { s.contact.board_type = '1'; });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(PowerOn(0), HexOf(State().contact.sockets[0].atr)) << Log();
    EXPECT_EQ(Input(0, kSelectMf), "61 09") << Log();
    EXPECT_EQ(IC_PowerOff(0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_TRUE(PrinterCarriedFrames());
    EXPECT_NE(Log().find("[SCARD] No smart card reader"), std::string::npos);
}

TEST_F(PcscRouteTest, RfDeviceFourIsTheContactlessReaderOnTheService) {
    StartAll({"LUMORA Smart Card Reader", "DE-ABCM Contactless"});
    Insert(1, 0, kAtrT1, FileSystem(std::make_shared<orvpw::sim::ApduCard>()));
    int length = 0;
    Bytes rx(300);
    ASSERT_EQ(RF_PowerOnEx(4, 4, &length, rx.data()), 0) << Log();
    EXPECT_EQ(HexOf(Bytes(rx.begin(), rx.begin() + length)), HexOf(kAtrT1));
    ASSERT_EQ(RF_Read(4, 4, 0, static_cast<int>(kSelectMf.size()), kSelectMf.data(), 0, &length, rx.data()), 0)
        << Log();
    EXPECT_EQ(HexOf(Bytes(rx.begin(), rx.begin() + length)), "61 09");
    EXPECT_EQ(RF_PowerOff(4), 0);
    EXPECT_FALSE(KD_SCardMgr().Connected());
    // Another card type on device 4 is not served.
    EXPECT_EQ(RF_PowerOnEx(4, 2, &length, rx.data()), -1);
    EXPECT_EQ(Status(), ERR_KD_FUNCTION_NOT_SUPPORTED);
    EXPECT_TRUE(Sent().empty()) << ::testing::PrintToString(Sent());
}

}  // namespace

// Reader names: the internal fragments in any letter case, the slot field.
TEST(PcscReaderNames, FragmentsAndSlots) {
    struct Row {
        const char* name;
        bool internal;
        const char* base;
        const char* slot;
    };
    const std::vector<Row> rows = {
        {"GemCore POS Pro Smart Card Reader 00 00", true, "GemCore POS Pro Smart Card Reader 00 ", "00"},
        {"GEMPLUS GemPC Twin 01 01", true, "GEMPLUS GemPC Twin 01 ", "01"},
        {"Gemalto PC Twin Reader (645D9A42) 00 00", true, "Gemalto PC Twin Reader (645D9A42) 00 ", "00"},
        {"lumora smart card reader [CCID Interface] 02 01", true, "lumora smart card reader [CCID Interface] 02 ",
         "01"},
        {"BRAKMOOR Smart Card Reader", true, "BRAKMOOR Smart Card Reader", "00"},
        {"GemPosPro Smart Card 00 00", true, "GemPosPro Smart Card 00 ", "00"},
        {"ACME Desk Reader 00 00", false, "ACME Desk Reader 00 ", "00"},
        {"DE-ABCM Contactless 00 00", false, "DE-ABCM Contactless 00 ", "00"},
        {"Reader 0G 00", false, "Reader 0G 00", "00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(KD_SCardIsInternalName(row.name), row.internal);
        EXPECT_EQ(KD_SCardBaseName(row.name), row.base);
        EXPECT_EQ(KD_SCardSlot(row.name), row.slot);
    }
}

// The service's codes as the caller's statuses, and the log text.
TEST(PcscReaderNames, CodesToStatuses) {
    const std::vector<std::pair<uint32_t, int>> rows = {
        {0, 0},           {5, 124},           {0x80100002, 124}, {0x8010000C, 124}, {0x8010001D, 124},
        {6, 129},         {0x80100067, 129},  {0x80100004, 130}, {0x80100011, 130}, {0x80100008, 125},
        {0x8010000F, 133}, {0x80100069, 146}, {0x80100066, 134}, {0x8010002E, 134}, {0x80100018, 134},
    };
    for (const auto& [code, status] : rows) EXPECT_EQ(KD_SCardStatus(code), status) << std::hex << code;
    EXPECT_EQ(KD_SCardText(0), "Return = 00000000h : OK");
    EXPECT_EQ(KD_SCardText(0x8010000C).rfind("Return = 8010000Ch : ", 0), 0u);
    EXPECT_GT(KD_SCardText(0x8010000C).size(), std::string("Return = 8010000Ch : ").size());
}

namespace {

// The route choice of the tool's --route: printer keeps the reader out, pcsc never falls
// back to the printer.
TEST_F(PcscRouteTest, RouteChoiceForcesOneCarrier) {
    StartAll({"LUMORA Smart Card Reader"});
    Insert(0, 0, kAtrT0, FileSystem(std::make_shared<orvpw::sim::ApduCard>()));
    ::setenv("ORVPW_PCSC_ROUTE", "printer", 1);
    EXPECT_EQ(PowerOn(0), HexOf(State().contact.sockets[0].atr)) << Log();
    EXPECT_TRUE(PrinterCarriedFrames());
    IC_PowerOff(0);

    ::setenv("ORVPW_PCSC_ROUTE", "pcsc", 1);
    EXPECT_EQ(PowerOn(0), HexOf(kAtrT0)) << Log();
    IC_PowerOff(0);
    stack_->Stop();
    KD_SCardMgr().Forget();
    sim_->ClearFrames();
    EXPECT_EQ(PowerOn(0), "");
    EXPECT_EQ(Status(), ERR_DEV_NOT_FOUND);
    EXPECT_FALSE(PrinterCarriedFrames());
    ::unsetenv("ORVPW_PCSC_ROUTE");
}

// orvpw readers: every reader with its role.
TEST_F(PcscRouteTest, ToolListsTheReadersAndThePrintersOwn) {
    StartAll({"ACME Desk Reader", "LUMORA Smart Card Reader", "DE-ABCM Contactless"});
    const std::string command = std::string(ORVPW_TOOL) + " readers 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    EXPECT_EQ(::pclose(pipe), 0) << output;
    for (const char* line : {"ACME Desk Reader 00 00 (other)", "LUMORA Smart Card Reader 00 00 (printer, socket 0)",
                             "LUMORA Smart Card Reader 00 01 (printer, socket 1)",
                             "DE-ABCM Contactless 00 00 (RF device 4)"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
}

}  // namespace
