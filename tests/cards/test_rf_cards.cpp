// APDUs to the simulated contactless cards: round trips through the block protocol (short
// and extended, both card types, both module printers, the newer module's pass-through),
// recovery from the card's misbehaviour, caller buffers and what reaches the log.
#include <cstring>

#include "rf_fixture.h"

namespace orvpw::test::rf {
namespace {

// kOlderFirmware and kModuleFirmware are the two printers that drive the RF module. kNewerFirmware
// is the printer whose own module is reached on device 3 in NewerModulePassThrough.
constexpr int kOlderFirmware = 215;
constexpr int kModuleFirmware = 320;
constexpr int kNewerFirmware = 407;
// The receive buffer is filled with this byte before each APDU, so a byte the library never wrote
// can be told from one it did.
constexpr uint8_t kGuard = 0xCC;

// What one APDU gave: the status the library left, and the answer as spaced hex. The hex is empty
// whenever the call failed.
struct Answer {
    int status;
    std::string data;
};

// Keeps the device and card type of the last power-on, so that Apdu addresses the same card. rx_
// is reused by every APDU.
class RfCards : public RfTest {
protected:

    // Connects and powers on a card of `cardType` on `device`.
    void PowerOn(Generation generation, int firmware, int cardType, int device = 2,
                 const std::function<void(PrinterState&)>& setup = {}) {
        // The card goes in before the connection. Card type 3 swaps in a type B card, and the
        // caller's setup runs last so it can override either choice.
        Connect(generation, firmware, [&](PrinterState& s) {
            s.card_inserted = true;
            if (cardType == 3) s.rf.card.kind = RfCardKind::type_b;
            if (setup) setup(s);
        });
        KD_RF_Context().Clear(false);
        int length = 0;
        unsigned char data[ORVPW_RF_CARD_DATA_SIZE];
        // ASSERT only leaves this helper, so callers test HasFatalFailure() after it. The status
        // and the log are printed when the power-on fails.
        ASSERT_EQ(RF_PowerOnEx(device, cardType, &length, data), 0) << Status() << "\n" << Log();
        device_ = device;
        cardType_ = cardType;
        // The power-on's frames are dropped, so Sent() afterwards holds only the frames of later
        // APDUs, which NewerModulePassThrough compares exactly.
        sim_->ClearFrames();
    }

    Answer Apdu(const std::string& command) {
        const std::vector<uint8_t> bytes = Hex(command);
        // Both outputs start from values the library must overwrite: the guard bytes, and a length
        // of -1. A failure must leave length 0 and the first byte still kGuard.
        std::fill(std::begin(rx_), std::end(rx_), kGuard);
        int length = -1;
        const int result = RF_Read(device_, cardType_, 0, static_cast<int>(bytes.size()), bytes.data(), 0, &length, rx_);
        // RF_Read returns 0 exactly when the status it leaves is 0, and -1 otherwise.
        EXPECT_EQ(result, Status() == 0 ? 0 : -1);
        if (result != 0) {
            EXPECT_EQ(length, 0);
            EXPECT_EQ(rx_[0], kGuard) << "nothing is written on failure";
        }
        // After a failure the length is 0, so data is empty and the status alone tells the
        // outcome.
        return {Status(), BufferHex(rx_, length)};
    }

    int device_ = 2;
    int cardType_ = 2;
    unsigned char rx_[ORVPW_RF_RESPONSE_SIZE];
};

const char* kSelectMf = "00 A4 00 00 02 3F 00";
const char* kSelectApplication = "00 A4 04 0C 07 F0 4F 52 56 50 57 01";

// Returns count bytes from `from` upward as hex, wrapping past FF through the uint8_t cast.
// Counting(0, 256) is 00 through FF.
std::string Counting(int from, int count) {
    std::vector<uint8_t> bytes;
    for (int i = from; i < from + count; ++i) bytes.push_back(static_cast<uint8_t>(i));
    return HexOf(bytes);
}

TEST_F(RfCards, ShortApdusOnBothCardTypesAndPrinters) {
    struct Printer {
        Generation generation;
        int firmware;
        int cardType;
    } printers[] = {{Older, kOlderFirmware, 2}, {Newer, kModuleFirmware, 2}, {Older, kOlderFirmware, 3},
                    {Newer, kModuleFirmware, 3}};
    // Each of the four printer and card-type pairs connects and powers on afresh, then runs the
    // same six APDUs.
    for (const Printer& p : printers) {
        SCOPED_TRACE("card type " + std::to_string(p.cardType) + (p.generation == Newer ? " newer" : " older"));
        PowerOn(p.generation, p.firmware, p.cardType);
        if (HasFatalFailure()) return;
        // The FCI waits for GET RESPONSE (61xx); a short Le above the file gets 6Cxx.
        Answer select = Apdu(kSelectMf);
        EXPECT_EQ(select.status, 0);
        ASSERT_EQ(select.data.substr(0, 2), "61");
        // select.data reads "61 xx". Characters 3 and 4 are that xx, which is sent back as the Le
        // of GET RESPONSE.
        Answer fci = Apdu("00 C0 00 00 " + select.data.substr(3, 2));
        // Only the trailing status word is checked: the last five characters of the hex.
        EXPECT_EQ(fci.data.substr(fci.data.size() - 5), "90 00");
        EXPECT_EQ(Apdu(kSelectApplication).data, "90 00");
        EXPECT_EQ(Apdu("00 A4 02 0C 02 50 02").data, "90 00");
        // Le 30h asks for more than the file holds. The card answers 6C 14, and the repeat with Le
        // 14h = 20 gets exactly the 20 characters of the text.
        EXPECT_EQ(Apdu("00 B0 00 00 30").data, "6C 14");
        EXPECT_EQ(Apdu("00 B0 00 00 14").data, HexOf(std::string("ORVPW SIMULATED CARD")) + " 90 00");
        // Six APDUs reached the card: select MF, GET RESPONSE, the two selects and both reads. So
        // the library issued no GET RESPONSE or corrected read of its own.
        EXPECT_EQ(State().rf.apdus.size(), 6u);
        Disconnect();
    }
}

TEST_F(RfCards, ExtendedApdusChainBothWays) {
    PowerOn(Older, kOlderFirmware, 2);
    ASSERT_EQ(Apdu(kSelectApplication).data, "90 00");
    ASSERT_EQ(Apdu("00 A4 02 0C 02 50 01").data, "90 00");
    // 400 bytes back: the card chains its answer (FSD 256).
    Answer read = Apdu("00 B0 00 00 00 01 90");
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.data, Counting(0, 256) + " " + Counting(0, 144) + " 90 00");
    // 300 bytes out: the reader chains 31-byte blocks, ten of them.
    sim_->UpdateState([](PrinterState& s) { s.rf.blocks_received.clear(); });
    // Lc 00 01 2C gives 300 data bytes. With the seven header bytes the APDU is 307 bytes, which
    // 31-byte blocks cover in ten: 9 × 31 = 279, then 28 more.
    std::string update = "00 D6 00 10 00 01 2C";
    for (int i = 0; i < 300; ++i) update += " A5";
    EXPECT_EQ(Apdu(update).data, "90 00");
    EXPECT_EQ(State().rf.blocks_received.size(), 10u);
    EXPECT_EQ(State().rf.blocks_received.front()[0], 0x1A) << "chained I-block with CID";
    // Reading four bytes at offset 10h shows that the chained data landed where the update put it.
    Answer back = Apdu("00 B0 00 10 04");
    EXPECT_EQ(back.data, "A5 A5 A5 A5 90 00");
}

TEST_F(RfCards, NewerModulePassThrough) {
    PowerOn(Newer, kNewerFirmware, 2, 3);
    Answer select = Apdu(kSelectApplication);
    EXPECT_EQ(select.data, "90 00");
    // The APDU goes in one module message to device 5, behind FF 44 00 00 and its length 0Ch = 12,
    // the byte count of kSelectApplication.
    EXPECT_EQ(Sent(), (std::vector<std::string>{Rf(Newer, Ccid(0x6F, 2, "FF 44 00 00 0C " + std::string(kSelectApplication)), 5)}));
    std::vector<uint8_t> tooLong(256, 0x00);
    int length = 0;
    // A 256-byte command on the same device is refused with -1 and status 21.
    EXPECT_EQ(RF_Read(3, 2, 0, 256, tooLong.data(), 0, &length, rx_), -1);
    EXPECT_EQ(Status(), 21);
}

// One APDU with the card misbehaving; the card must have executed the APDU once at most.
TEST_F(RfCards, RecoveryFromTheCardsMisbehaviour) {
    // executed is how many APDUs the simulated card carried out. It is 0 for the rows where the
    // card never runs the select.
    struct Row {
        const char* name;
        std::function<void(orvpw::sim::RfFaults&)> fault;
        int status;
        size_t executed;
    } rows[] = {
        {"a corrupted answer is asked for again", [](auto& f) { f.corrupt_answers = 1; }, 0, 1},
        {"a lost answer is asked for again, not executed twice", [](auto& f) { f.lose_answers = 2; }, 0, 1},
        {"a lost command is sent again", [](auto& f) { f.lose_commands = 1; }, 0, 1},
        {"waiting-time extensions", [](auto& f) { f.wtx_requests = 3; f.wtxm = 0x3F; }, 0, 1},
        {"a wrong block number", [](auto& f) { f.wrong_block_number = 1; }, 0, 1},
        {"a card that chains in small pieces", [](auto& f) { f.chain_size = 3; }, 0, 1},
        {"a card NAK", [](auto& f) { f.nak_commands = 1; }, 0, 1},
        {"corrupted answers beyond the retries", [](auto& f) { f.corrupt_answers = 10; }, 81, 1},
        {"a card that stops answering", [](auto& f) { f.stop_answering = true; }, 84, 0},
        {"a card that keeps extending its time", [](auto& f) { f.wtx_requests = 1000; }, 84, 1},
        {"a card that never ends its chain", [](auto& f) { f.endless_chain = true; }, 70, 1},
        {"an unknown block", [](auto& f) { f.unknown_block = true; }, 5, 0},
        {"a card that deselects itself", [](auto& f) { f.deselect = true; }, 5, 0},
    };
    // Each row gets a fresh connection and power-on, so a fault set by one row cannot reach the
    // next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PowerOn(Older, kOlderFirmware, 2);
        if (HasFatalFailure()) return;
        // The fault is set after the activation, so only the APDU meets it.
        sim_->UpdateState([&](PrinterState& s) { row.fault(s.rf.faults); });
        Answer answer = Apdu(kSelectApplication);
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(State().rf.apdus.size(), row.executed);
        if (row.status == 0) {
            EXPECT_EQ(answer.data, "90 00");
            // The block numbers are in step again: the next APDU goes through.
            sim_->UpdateState([](PrinterState& s) { s.rf.faults = {}; });
            EXPECT_EQ(Apdu("00 A4 02 0C 02 50 02").data, "90 00");
        }
        Disconnect();
    }
}

TEST_F(RfCards, DeselectedCardNeedsANewActivation) {
    PowerOn(Older, kOlderFirmware, 2);
    sim_->UpdateState([](PrinterState& s) { s.rf.faults.deselect = true; });
    EXPECT_EQ(Apdu(kSelectApplication).status, 5);
    sim_->ClearFrames();
    // The second attempt fails the same way and sends not one frame. After the deselect, APDUs are
    // refused until the card is powered on again.
    EXPECT_EQ(Apdu(kSelectApplication).status, 5);
    EXPECT_TRUE(Sent().empty());
    int length = 0;
    unsigned char uid[ORVPW_RF_CARD_DATA_SIZE];
    // A new activation on the same device and card type puts the card back in use.
    ASSERT_EQ(RF_PowerOnEx(2, 2, &length, uid), 0);
    EXPECT_EQ(Apdu(kSelectApplication).data, "90 00");
}

TEST_F(RfCards, LyingReaderAnswersAreBadFrames) {
    struct Row {
        const char* name;
        Generation generation;
        int firmware;
        int device;
        std::vector<uint8_t> answer;
    } rows[] = {
        {"module LEN beyond the answer", Older, kOlderFirmware, 2, Hex("02 00 20 00 04 A1 B2 C3 28 00 03")},
        {"module LEN below 2", Older, kOlderFirmware, 2, Hex("02 00 01 00 00 03")},
        {"message dwLength beyond the answer", Newer, kNewerFirmware, 3,
         Hex("02 80 40 00 00 00 00 01 00 00 00 3B 80 80 01 00 03 00")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // CardInField starts each row with a card ready. The row's answer then replaces the reply
        // to every &RF (older) or RSC (newer) command.
        Connect(row.generation, row.firmware, CardInField);
        // Persistent keeps the bad answer for any repeat the library makes, so no retry can reach
        // a good frame.
        sim_->Script(ScriptedAction::On(row.generation == Older ? "&RF" : "RSC").Execute(false).Data(row.answer).Persistent());
        int length = -1;
        unsigned char data[ORVPW_RF_CARD_DATA_SIZE];
        // Card type 0 on the device of each generation. Every malformed frame must end in -1,
        // status 5 and a zero length.
        EXPECT_EQ(RF_PowerOnEx(row.device, 0, &length, data), -1);
        EXPECT_EQ(Status(), 5);
        EXPECT_EQ(length, 0);
        Disconnect();
    }
}

TEST_F(RfCards, CallerBuffersAreNeverOverrun) {
    // Card data above ORVPW_RF_CARD_DATA_SIZE: nothing copied, status 70.
    Connect(Newer, kNewerFirmware, CardInField);
    sim_->Script(ScriptedAction::On("RPO").Execute(false).Data(std::vector<uint8_t>(300, 0x11)));
    // 64 guard bytes past the size catch any copy that runs over. On failure not even the first
    // ORVPW_RF_CARD_DATA_SIZE bytes may change.
    std::vector<unsigned char> buffer(ORVPW_RF_CARD_DATA_SIZE + 64, kGuard);
    int length = -1;
    EXPECT_EQ(N_RF_PowerOn(1, 0, 0, &length, buffer.data()), -1);
    EXPECT_EQ(Status(), 70);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == kGuard; }));

    // Exactly the size fits and the guard behind it stays.
    sim_->Script(ScriptedAction::On("RPO").Execute(false).Data(std::vector<uint8_t>(ORVPW_RF_CARD_DATA_SIZE, 0x22)));
    EXPECT_EQ(N_RF_PowerOn(1, 0, 0, &length, buffer.data()), 0);
    // The whole answer is reported, and the bytes past it are still kGuard.
    EXPECT_EQ(length, ORVPW_RF_CARD_DATA_SIZE);
    EXPECT_TRUE(std::all_of(buffer.begin() + ORVPW_RF_CARD_DATA_SIZE, buffer.end(),
                            [](unsigned char b) { return b == kGuard; }));

    // A sector answer above ORVPW_RF_SECTOR_SIZE.
    Disconnect();
    Connect(Older, kOlderFirmware, MifareReady);
    std::vector<uint8_t> longSector = ModuleAnswer("00 " + HexOf(std::vector<uint8_t>(80, 0x33)));
    sim_->Script(ScriptedAction::On("&RF").Execute(false).Data(longSector));
    std::vector<unsigned char> sector(ORVPW_RF_SECTOR_SIZE + 16, kGuard);
    // The sector buffer has 16 spare guard bytes, and all of them, like the rest, must stay
    // untouched.
    EXPECT_EQ(RF_ReadSector(2, 1, sector.data()), -1);
    EXPECT_EQ(Status(), 70);
    EXPECT_TRUE(std::all_of(sector.begin(), sector.end(), [](unsigned char b) { return b == kGuard; }));
}

TEST_F(RfCards, KeysNeverReachTheLog) {
    // The key under test is put into block 7, the trailer of the sector that holds block 4, as its
    // first six bytes (key A). Reading block 4 with it then succeeds.
    static const unsigned char kKey[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    auto secretKey = [](PrinterState& s) {
        MifareReady(s);
        std::copy(std::begin(kKey), std::end(kKey), s.rf.card.blocks[7].begin());
    };
    // The older printer drives the RF module on device 2; the newer printer uses its own module on
    // device 3.
    for (auto [generation, firmware, device] : {std::tuple{Older, kOlderFirmware, 2}, std::tuple{Newer, kNewerFirmware, 3}}) {
        Connect(generation, firmware, secretKey);
        int length = 0;
        unsigned char block[ORVPW_RF_RESPONSE_SIZE];
        // The read sends the key to the printer, and the log is printed if the read fails.
        EXPECT_EQ(RF_Read(device, 0, 4, 6, kKey, 'A', &length, block), 0) << Log();
        EXPECT_EQ(length, 16);
        // Setting the key, with the same bytes passed as both key arguments, is a second path that
        // carries it.
        EXPECT_EQ(N_RF_SetKey(device, 'A', 4, kKey, kKey), 0);
        const std::string log = Log();
        // The key bytes must not appear as spaced hex anywhere in the log. The <secret marker
        // shows that the log recorded something in their place.
        EXPECT_EQ(log.find("A0 A1 A2 A3 A4 A5"), std::string::npos) << log;
        EXPECT_NE(log.find("<secret"), std::string::npos);
        Disconnect();
    }
}

}  // namespace
}  // namespace orvpw::test::rf
