// RF exports against the simulated printer: for each family the exact commands of both
// generations (RF module packets in command 121, newer-module messages, the newer
// printers' own reader commands), the status left and the outputs.
#include <algorithm>
#include <cstring>

#include "cards/rf_reader.h"
#include "rf_fixture.h"

namespace orvpw::test::rf {
namespace {

constexpr int kOlderFirmware = 215;   // older command set, RF module
constexpr int kModuleFirmware = 320;  // newer command set, RF module behind &RSC 01
constexpr int kNewerFirmware = 407;   // newer command set, newer module (device 5)

// The RF module generations: older printers and newer printers below firmware 4.00.
struct ModulePrinter {
    Generation generation;
    int firmware;
};
// Both walks this pair, so every case it adds runs once on each generation that has the RF module.
const ModulePrinter kModulePrinters[] = {{Older, kOlderFirmware}, {Newer, kModuleFirmware}};

// The exports under test write into these members. Each starts at -1, zero or empty, so a check
// can tell a value the call set from one it left alone.
class RfExports : public RfTest {
protected:
    // Adds the case for both module printers; `frames` gives the commands of a generation.
    void Both(std::vector<Case>& cases, const std::string& name, std::function<int()> call,
              std::function<std::vector<std::string>(Generation)> frames, int status,
              std::function<void()> check = {}, std::function<void(PrinterState&)> setup = CardInField,
              std::function<void(SimPrinter&, Generation)> script = {}) {
        // One Case per module printer. The frames are built for that printer's generation, and the
        // setup defaults to CardInField.
        for (const ModulePrinter& printer : kModulePrinters) {
            Case c{name, printer.generation, printer.firmware, call, frames(printer.generation), status, check, setup};
            // The script is wrapped so that it learns the generation. The printer is captured by
            // value because the loop variable does not outlive the loop.
            if (script) c.script = [script, printer](SimPrinter& sim) { script(sim, printer.generation); };
            cases.push_back(c);
        }
    }

    int rxLength_ = -1;
    unsigned char rx_[ORVPW_RF_RESPONSE_SIZE] = {};
    int atsLength_ = -1;
    unsigned char ats_[ORVPW_RF_CARD_DATA_SIZE] = {};
    int cardType_ = -1;
    unsigned char sak_ = 0;
    int cardStatus_ = -1;
    char text_[ORVPW_RF_VERSION_SIZE] = {};
    // Hex of the first rxLength_ bytes of rx_, the answer the last call reported.
    std::string Rx() const { return BufferHex(rx_, rxLength_); }
};

// The three module packets every type A power-on on device 2 starts with. The second byte of the
// first packet is the device, as 20 01 64 shows for device 1.
std::vector<std::string> FieldAndRequestA(Generation g) {
    return {Rf(g, Packet("20 02 64")), Rf(g, Packet("61")), Rf(g, Packet("33"))};
}

// frames is taken by value, so the list is extended in a copy and the caller's list is left as it
// was.
std::vector<std::string> Plus(std::vector<std::string> frames, const std::vector<std::string>& more) {
    frames.insert(frames.end(), more.begin(), more.end());
    return frames;
}

TEST_F(RfExports, CardInsertAndCheck) {
    std::vector<Case> cases = {
        {"insert", Newer, kNewerFirmware, [] { return RF_CardInsert(); }, {"&RMP"}, 0,
         [this] { EXPECT_TRUE(State().card_inserted); }},
        {"insert", Older, kOlderFirmware, [] { return LUM_RF_CardInsert(); }, {"MCL"}, 0},
        {"insert with an empty hopper", Older, kOlderFirmware, [] { return RF_CardInsert(); }, {"MCL"}, 34, {},
         [](PrinterState& s) { s.hopper_cards = 0; }},
        {"check on the newer module", Newer, kNewerFirmware, [] { return RF_CardCheck(3, 0); },
         {Rf(Newer, Ccid(0x65, 0), 5)}, 0, {}, CardInField},
        {"no card for the newer module", Newer, kNewerFirmware, [] { return RF_CardCheck(3, 0); },
         {Rf(Newer, Ccid(0x65, 0), 5)}, 81},
        {"device out of range", Newer, kNewerFirmware, [] { return RF_CardCheck(9, 0); }, {}, 21},
        {"PC/SC reader without the smart-card service", Newer, kNewerFirmware, [] { return RF_CardCheck(4, 4); },
         {}, 124},
    };
    Both(cases, "check", [] { return LUM_RF_CardCheck(2, 0); },
         [](Generation g) { return std::vector<std::string>{Rf(g, Packet("34 02"))}; }, 0);
    // On device 1 the card is first moved in (MCL on older printers, &RMP on newer). The check
    // packet then carries 01 where device 2 gives 02.
    Both(cases, "device 1 first moves the card in", [] { return RF_CardCheck(1, 0); },
         [](Generation g) { return std::vector<std::string>{g == Older ? "MCL" : "&RMP", Rf(g, Packet("34 01"))}; }, 0);
    // The empty setup leaves no card, overriding the CardInField default. After the first check
    // fails, the field is switched off and the check is repeated before 81 is returned.
    Both(cases, "no card: field off and a second check", [] { return RF_CardCheck(2, 0); },
         [](Generation g) {
             return std::vector<std::string>{Rf(g, Packet("34 02")), Rf(g, Packet("20 02 00")), Rf(g, Packet("34 02"))};
         },
         81, {}, [](PrinterState&) {});
    // Older printers get FF from the module and newer ones status word 8059h. Either way the call
    // returns 0 after the single check packet.
    Both(cases, "a module without the check is taken as success", [] { return RF_CardCheck(2, 0); },
         [](Generation g) { return std::vector<std::string>{Rf(g, Packet("34 02"))}; }, 0, {}, CardInField,
         [](SimPrinter& sim, Generation g) {
             if (g == Older)
                 sim.Script(ScriptedAction::On("&RF").Execute(false).Data(ModuleAnswer("FF")));
             else
                 sim.Script(ScriptedAction::On("RSC").Execute(false).StatusWord(0x8059));
         });
    RunTable(cases);
}

TEST_F(RfExports, PowerOnAndOff) {
    std::vector<Case> cases;
    // Card type 0 sends the three opening packets, and Rx() holds the four UID bytes.
    Both(cases, "MIFARE: field on, configuration A, request A; the UID comes back",
         [this] { return RF_PowerOnEx(2, 0, &rxLength_, rx_); }, FieldAndRequestA, 0,
         [this] { EXPECT_EQ(Rx(), "04 A1 B2 C3"); });
    // Card type 2 adds 31 E0 80 after the request, and the ATS lands in ats_ with the status left
    // at 0.
    Both(cases, "ISO/IEC 14443-4 type A adds RATS",
         [this] { return RF_PowerOnEx2(2, 2, &rxLength_, rx_, &atsLength_, ats_); },
         [](Generation g) { return Plus(FieldAndRequestA(g), {Rf(g, Packet("31 E0 80"))}); }, 0,
         [this] {
             EXPECT_EQ(Rx(), "04 A1 B2 C3");
             EXPECT_EQ(BufferHex(ats_, atsLength_), "05 78 80 70 02");
             EXPECT_EQ(KDCtrl().LastStatus(), 0);
             // The ATS is parsed, and CID support is recorded in the engine's parameters.
             EXPECT_TRUE(KD_RF_Context().engine.parameters().cidSupported);
         });
    // Card type 8 chooses by the SAK: 28h sends no RATS, while 20h in the next case does.
    Both(cases, "type by SAK: 28h stays MIFARE", [this] { return RF_PowerOnEx_Mifare(2, 8, &rxLength_, rx_, &sak_); },
         FieldAndRequestA, 0, [this] { EXPECT_EQ(sak_, 0x28); });
    Both(cases, "type by SAK: 20h is ISO/IEC 14443-4 and gets RATS",
         [this] { return RF_PowerOnEx(2, 8, &rxLength_, rx_); },
         [](Generation g) { return Plus(FieldAndRequestA(g), {Rf(g, Packet("31 E0 80"))}); }, 0, {},
         [](PrinterState& s) {
             s.card_inserted = true;
             s.rf.card.sak = 0x20;
         });
    // The last type B packet carries the PUPI 11 22 33 44, which is also what comes back in Rx().
    // One ATTRIB leaves the card active.
    Both(cases, "type B: configuration B, request B, ATTRIB with the card's PUPI",
         [this] { return RF_PowerOnEx(2, 3, &rxLength_, rx_); },
         [](Generation g) {
             return std::vector<std::string>{Rf(g, Packet("20 02 64")), Rf(g, Packet("22 0B 03 0A 02")),
                                             Rf(g, Packet("41 05 00 08")),
                                             Rf(g, Packet("41 1D 11 22 33 44 00 06 01 00"))};
         },
         0,
         [this] {
             EXPECT_EQ(Rx(), "11 22 33 44");
             EXPECT_EQ(State().rf.attribs, 1);
             EXPECT_TRUE(State().rf.active);
         },
         TypeBCardInField);
    // With ATQA 44h all seven UID bytes come back. The next case puts a cascade tag in the card's
    // answer and expects the same seven.
    Both(cases, "a 7-byte UID announced by ATQA 44h", [this] { return RF_PowerOnEx(2, 0, &rxLength_, rx_); },
         FieldAndRequestA, 0, [this] { EXPECT_EQ(Rx(), "04 11 22 33 44 55 66"); },
         [](PrinterState& s) {
             s.card_inserted = true;
             s.rf.card.atqa = {0x00, 0x44};
             s.rf.card.uid = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
         });
    Both(cases, "a cascade tag before the UID is skipped", [this] { return RF_PowerOnEx(2, 0, &rxLength_, rx_); },
         FieldAndRequestA, 0, [this] { EXPECT_EQ(Rx(), "04 11 22 33 44 55 66"); },
         [](PrinterState& s) {
             s.card_inserted = true;
             s.rf.card.atqa = {0x00, 0x44};
             s.rf.card.uid = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
             s.rf.card.cascade_tag_in_answer = true;
         });
    // When fewer UID bytes arrive than the ATQA announces, the call ends in status 5 with a zero
    // length.
    Both(cases, "ATQA announcing a longer UID than arrived", [this] { return RF_PowerOnEx(2, 0, &rxLength_, rx_); },
         FieldAndRequestA, 5, [this] { EXPECT_EQ(rxLength_, 0); },
         [](PrinterState& s) {
             s.card_inserted = true;
             s.rf.card.atqa = {0x00, 0x84};  // 10 bytes announced, 4 present
         });
    // The empty setup leaves no card: status 81 after the same three packets.
    Both(cases, "no card", [this] { return RF_PowerOnEx(2, 0, &rxLength_, rx_); }, FieldAndRequestA, 81, {},
         [](PrinterState&) {});
    // RF_PowerOn on device 1 moves the card in and reports card type 0 through cardType_. Its
    // field packet names device 1.
    Both(cases, "device 1 moves the card in first", [this] { return RF_PowerOn(1, &cardType_, &rxLength_, rx_); },
         [](Generation g) {
             return std::vector<std::string>{g == Older ? "MCL" : "&RMP", Rf(g, Packet("20 01 64")), Rf(g, Packet("61")),
                                             Rf(g, Packet("33"))};
         },
         0, [this] { EXPECT_EQ(cardType_, 0); });
    // Both power-off forms send the same packet, 20 02 00, and leave the field off.
    Both(cases, "field off", [] { return RF_PowerOff(2); },
         [](Generation g) { return std::vector<std::string>{Rf(g, Packet("20 02 00"))}; }, 0,
         [this] { EXPECT_FALSE(State().rf.field_on); });
    Both(cases, "field off with a card type", [] { return RF_PowerOffEx(2, 0); },
         [](Generation g) { return std::vector<std::string>{Rf(g, Packet("20 02 00"))}; }, 0,
         [this] { EXPECT_FALSE(State().rf.field_on); });
    // Single-generation cases: the newer module on devices 1 and 3, then card types and devices
    // that are refused with no frame.
    cases.insert(cases.end(), {
        {"newer module: power on answers the ATR", Newer, kNewerFirmware,
         [this] { return RF_PowerOnEx(1, 2, &rxLength_, rx_); }, {"&RMP", Rf(Newer, Ccid(0x62, 1), 5)}, 0,
         [this] { EXPECT_EQ(Rx(), "3B 81 80 01 80 80"); }},
        {"newer module: no card", Newer, kNewerFirmware, [this] { return RF_PowerOnEx(3, 2, &rxLength_, rx_); },
         {Rf(Newer, Ccid(0x62, 1), 5)}, 81, {}, [](PrinterState&) {}},
        {"newer module: power off", Newer, kNewerFirmware, [] { return LUM_RF_PowerOff(3); },
         {Rf(Newer, Ccid(0x63, 0), 5)}, 0},
        {"unknown card type", Newer, kModuleFirmware, [this] { return RF_PowerOnEx(2, 10, &rxLength_, rx_); }, {}, 21},
        {"card type 4 is the PC/SC reader's", Newer, kModuleFirmware,
         [this] { return RF_PowerOnEx(2, 4, &rxLength_, rx_); }, {}, 98},
        {"the serial reader takes types 0 and 9 only", Newer, kModuleFirmware,
         [this] { return RF_PowerOnEx(8, 2, &rxLength_, rx_); }, {}, 98},
        {"FeliCa is not a module card type", Older, kOlderFirmware,
         [this] { return RF_PowerOnEx(2, 9, &rxLength_, rx_); }, {}, 98},
        {"outputs are required", Older, kOlderFirmware, [this] { return RF_PowerOnEx(2, 0, nullptr, rx_); }, {}, 21},
    });
    RunTable(cases);
}

TEST_F(RfExports, VersionsAndModuleInfo) {
    std::vector<Case> cases;
    // Module info for 'R' comes from the module's answer to packet 10.
    Both(cases, "module info from device 3", [this] { return Get_ModuleInfo('R', text_); },
         [](Generation g) { return std::vector<std::string>{Rf(g, Packet("10"))}; }, 0,
         [this] { EXPECT_STREQ(text_, "RFM-SIM 1.00"); });
    // When the module answers 01 (older) or status word 8051h (newer), the newer module is asked
    // next with message 6Bh, and its text is what the call returns.
    Both(cases, "device 3 fails: the newer module is asked", [this] { return LUM_Get_ModuleInfo('T', text_); },
         [](Generation g) { return std::vector<std::string>{Rf(g, Packet("10")), Rf(g, Ccid(0x6B, 0, "02"), 5)}; }, 0,
         [this] { EXPECT_STREQ(text_, "RFM-SIM 2.00"); }, CardInField,
         [](SimPrinter& sim, Generation g) {
             if (g == Older)
                 sim.Script(ScriptedAction::On("&RF").Execute(false).Data(ModuleAnswer("01")));
             else
                 sim.Script(ScriptedAction::On("RSC").Execute(false).StatusWord(0x8051));
         });
    // On firmware 407 the newer module is asked directly. 'X' and a null output end in 21 with no
    // frame.
    cases.insert(cases.end(), {
        {"module info from 4.00 on", Newer, kNewerFirmware, [this] { return Get_ModuleInfo('R', text_); },
         {Rf(Newer, Ccid(0x6B, 0, "02"), 5)}, 0, [this] { EXPECT_STREQ(text_, "RFM-SIM 2.00"); }},
        {"other module types", Newer, kNewerFirmware, [this] { return Get_ModuleInfo('X', text_); }, {}, 21},
        {"no output", Newer, kNewerFirmware, [] { return Get_ModuleInfo('R', nullptr); }, {}, 21},
        {"the printer's reader version", Newer, kNewerFirmware, [this] { return N_RF_GetVersion(text_); }, {"&RMV"}, 0,
         [this] { EXPECT_STREQ(text_, "RF 3.10"); }},
        {"older printers ask the module", Older, kOlderFirmware, [this] { return N_RF_GetVersion(text_); },
         {Rf(Older, Packet("10"))}, 0, [this] { EXPECT_STREQ(text_, "RFM-SIM 1.00"); }},
        {"a long version text is cut to the buffer", Newer, kNewerFirmware,
         [this] {
             // The buffer is filled with 'Z' first, so a missing terminator would show up as a
             // longer strlen.
             std::memset(text_, 'Z', sizeof text_);
             return N_RF_GetVersion(text_);
         },
         {"&RMV"}, 0,
         [this] {
             // The 400-character text is cut to the buffer size minus one, leaving room for the
             // terminator.
             EXPECT_EQ(std::strlen(text_), sizeof text_ - 1);
             EXPECT_EQ(text_[0], 'V');
         },
         [](PrinterState& s) { s.rf.printer_rf_version = std::string(400, 'V'); }},
    });
    RunTable(cases);
}

TEST_F(RfExports, NewerPrinterReaderCommands) {
    static const unsigned char kKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    static const unsigned char kSelectMf[] = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00};
    static const unsigned char kData[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static const unsigned char kOne[4] = {1, 0, 0, 0};
    // poweredOn marks the card active, so the APDU command goes out on its own.
    auto poweredOn = [](PrinterState& s) {
        s.card_inserted = true;
        s.rf.field_on = true;
        s.rf.active = true;
    };
    // keyed has key A loaded and sector 1 authenticated. The read, write, increment and decrement
    // cases on blocks 4 to 6 each send one command.
    auto keyed = [](PrinterState& s) {
        s.card_inserted = true;
        s.rf.field_on = true;
        s.rf.loaded_key_type = 'A';
        s.rf.loaded_key.fill(0xFF);
        s.rf.authenticated_sector = 1;
    };
    // The printer's reader commands carry the device and block numbers as hex. Power-on sends card
    // type, device, then 05. The key type is sent as its letter, 41h or 42h, and key B comes from
    // the fifth argument while the fourth is null. The write sends the 16 data bytes in full, and
    // block 4 ends with 16. kOne is 1 in four little-endian bytes: increment leaves 101 in block
    // 5, decrement 99 in block 6. Block 256 and a 4-byte write on the older printer fail with 21
    // and no frame.
    RunTable({
        {"check card", Newer, kNewerFirmware, [this] { return N_RF_CheckCard(1, &cardStatus_); }, {"&RCC 01"}, 0,
         [this] { EXPECT_EQ(cardStatus_, 1); }, CardInField},
        {"check card, older printer", Older, kOlderFirmware, [this] { return N_RF_CheckCard(2, &cardStatus_); },
         {Rf(Older, Packet("34 02"))}, 0, [this] { EXPECT_EQ(cardStatus_, 1); }, CardInField},
        {"power on", Newer, kNewerFirmware, [this] { return N_RF_PowerOn(1, 2, 5, &rxLength_, rx_); },
         {"&RPO 02 01 05"}, 0, [this] { EXPECT_EQ(Rx(), "04 A1 B2 C3"); }, CardInField},
        {"power on without a card", Newer, kNewerFirmware, [this] { return N_RF_PowerOn(1, 0, 5, &rxLength_, rx_); },
         {"&RPO 00 01 05"}, 81},
        {"APDU", Newer, kNewerFirmware,
         [this] { return N_RF_Data(1, 2, sizeof kSelectMf, kSelectMf, &rxLength_, rx_); },
         {"&RSA 02 01 00 A4 00 0C 02 3F 00"}, 0, [this] { EXPECT_EQ(Rx(), "90 00"); }, poweredOn},
        {"key", Newer, kNewerFirmware, [] { return N_RF_SetKey(1, 'A', 4, kKey, nullptr); },
         {"&RMK 41 04 FF FF FF FF FF FF"}, 0, [this] { EXPECT_EQ(State().rf.authenticated_sector, 1); }, MifareReady},
        {"key B is taken from the fifth argument", Newer, kNewerFirmware,
         [] { return N_RF_SetKey(1, 'B', 4, nullptr, kKey); }, {"&RMK 42 04 FF FF FF FF FF FF"}, 0, {}, MifareReady},
        {"read", Newer, kNewerFirmware, [this] { return N_RF_ReadData(1, 4, &rxLength_, rx_); }, {"&RMR 01 04"}, 0,
         [this] { EXPECT_EQ(rxLength_, 16); }, keyed},
        {"write", Newer, kNewerFirmware, [] { return N_RF_WriteData(1, 4, 16, kData); },
         {"&RMW 01 04 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"}, 0,
         [this] { EXPECT_EQ(State().rf.card.blocks[4][15], 16); }, keyed},
        {"increment", Newer, kNewerFirmware, [] { return N_RF_IncBlock(1, 5, 5, kOne); }, {"&RMI 01 05 05 01 00 00 00"},
         0, [this] { EXPECT_EQ(State().rf.card.blocks[5], orvpw::sim::MifareValueBlock(101, 5)); }, keyed},
        {"decrement", Newer, kNewerFirmware, [] { return N_RF_DecBlock(1, 5, 6, kOne); }, {"&RMD 01 05 06 01 00 00 00"},
         0, [this] { EXPECT_EQ(State().rf.card.blocks[6], orvpw::sim::MifareValueBlock(99, 5)); }, keyed},
        {"power off", Newer, kNewerFirmware, [] { return N_RF_PowerOff(1); }, {"&RPF 01 00"}, 0},
        {"a block beyond a byte", Newer, kNewerFirmware, [this] { return N_RF_ReadData(1, 256, &rxLength_, rx_); }, {},
         21},
        {"older printers write whole blocks only", Older, kOlderFirmware, [] { return N_RF_WriteData(2, 4, 4, kData); },
         {}, 21},
    });
}

TEST_F(RfExports, MifareBlocksWithTheKeyCache) {
    static const unsigned char kKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    static const unsigned char kData[16] = {0xA5};
    static const unsigned char kOne[4] = {1, 0, 0, 0};
    // The key A load packet for block 4. Key B uses 63 instead of 62, as the write case shows.
    const std::string load = "62 04 FF FF FF FF FF FF";
    std::vector<Case> cases;
    // Every case here runs on both module printers with MifareReady.
    auto mifare = [this, &cases](const std::string& name, std::function<int()> call,
                                 std::function<std::vector<std::string>(Generation)> frames, int status,
                                 std::function<void()> check = {}) {
        Both(cases, name, call, frames, status, check, MifareReady);
    };
    // Load, 64, then 65 with the block number: three packets for one read.
    mifare("read: load key, authenticate, read",
         [this] { return RF_Read(2, 0, 4, 6, kKey, 'A', &rxLength_, rx_); },
         [load](Generation g) {
             return std::vector<std::string>{Rf(g, Packet(load)), Rf(g, Packet("64")), Rf(g, Packet("65 04"))};
         },
         0, [this] { EXPECT_EQ(rxLength_, 16); });
    // Blocks 4 and 5 lie in one sector, so the second read adds only 65 05, and authentications
    // stays 1.
    mifare("a second block of the same sector with the same key authenticates once",
         [this] {
             RF_Read(2, 0, 4, 6, kKey, 'A', &rxLength_, rx_);
             return RF_Read(2, 0, 5, 6, kKey, 'A', &rxLength_, rx_);
         },
         [load](Generation g) {
             return std::vector<std::string>{Rf(g, Packet(load)), Rf(g, Packet("64")), Rf(g, Packet("65 04")),
                                             Rf(g, Packet("65 05"))};
         },
         0, [this] { EXPECT_EQ(State().rf.authentications, 1); });
    // With the card pulled, the read of block 5 fails. The next read loads the key for block 5 and
    // authenticates again, so the failure dropped the cached key.
    mifare("a failed read forgets the key",
         [this] {
             RF_Read(2, 0, 4, 6, kKey, 'A', &rxLength_, rx_);
             sim_->UpdateState([](PrinterState& s) { s.card_inserted = false; });
             EXPECT_EQ(RF_Read(2, 0, 5, 6, kKey, 'A', &rxLength_, rx_), -1);
             sim_->UpdateState([](PrinterState& s) { s.card_inserted = true; });
             return RF_Read(2, 0, 5, 6, kKey, 'A', &rxLength_, rx_);
         },
         [load](Generation g) {
             return std::vector<std::string>{Rf(g, Packet(load)), Rf(g, Packet("64")), Rf(g, Packet("65 04")),
                                             Rf(g, Packet("65 05")), Rf(g, Packet("62 05 FF FF FF FF FF FF")),
                                             Rf(g, Packet("64")), Rf(g, Packet("65 05"))};
         },
         0);
    // kData's first six bytes, A5 then zeros, serve as a wrong key. The authentication fails with
    // 81, and the cached sector stays -1.
    mifare("a wrong key fails and is not kept", [this] { return RF_Read(2, 0, 4, 6, kData, 'A', &rxLength_, rx_); },
         [](Generation g) {
             return std::vector<std::string>{Rf(g, Packet("62 04 A5 00 00 00 00 00")), Rf(g, Packet("64"))};
         },
         81, [] { EXPECT_EQ(KD_RF_Context().auth.sector, -1); });
    // Null outputs give 21, and no packet is sent.
    mifare("outputs are required", [] { return RF_Write(2, 0, 8, 16, kData, nullptr, nullptr, 'B', kKey); },
         [](Generation) { return std::vector<std::string>{}; }, 21);
    // Key B loads with 63. The write packet carries block 08 and the 16 data bytes: A5 and fifteen
    // zeros.
    mifare("write with key B",
         [this] { return RF_Write(2, 0, 8, 16, kData, &rxLength_, rx_, 'B', kKey); },
         [](Generation g) {
             return std::vector<std::string>{Rf(g, Packet("63 08 FF FF FF FF FF FF")), Rf(g, Packet("64")),
                                             Rf(g, Packet("66 08 A5 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"))};
         },
         0, [this] { EXPECT_EQ(State().rf.card.blocks[8][0], 0xA5); });
    // Increment reads block 5 and stores the result into block 6; decrement works in place on
    // block 5. kOne adds or takes 1, giving 101 and 99.
    mifare("increment block 5 into 6", [] { return RF_Increment(2, 5, 6, kOne, 'A', kKey); },
         [](Generation g) {
             return std::vector<std::string>{Rf(g, Packet("62 05 FF FF FF FF FF FF")), Rf(g, Packet("64")),
                                             Rf(g, Packet("69 05 06 01 00 00 00"))};
         },
         0, [this] { EXPECT_EQ(State().rf.card.blocks[6], orvpw::sim::MifareValueBlock(101, 5)); });
    mifare("decrement", [] { return LUM_RF_Decrement(2, 5, 5, kOne, 'A', kKey); },
         [](Generation g) {
             return std::vector<std::string>{Rf(g, Packet("62 05 FF FF FF FF FF FF")), Rf(g, Packet("64")),
                                             Rf(g, Packet("6A 05 05 01 00 00 00"))};
         },
         0, [this] { EXPECT_EQ(State().rf.card.blocks[5], orvpw::sim::MifareValueBlock(99, 5)); });
    // Restore and transfer send 6B 05 and 6D 06, and block 6 ends holding the value block of 100.
    mifare("restore and transfer",
         [] {
             if (RF_Authenticate(2, 5, 'A', kKey) != 0 || RF_Restore(2, 5) != 0) return -1;
             return RF_Transfer(2, 6);
         },
         [](Generation g) {
             return std::vector<std::string>{Rf(g, Packet("62 05 FF FF FF FF FF FF")), Rf(g, Packet("64")),
                                             Rf(g, Packet("6B 05")), Rf(g, Packet("6D 06"))};
         },
         0, [this] { EXPECT_EQ(State().rf.card.blocks[6], orvpw::sim::MifareValueBlock(100, 5)); });
    // RF_ReadSector sends only the restore packet 6B 05 after authenticating. rx_ then holds the
    // module's answer, the value block of 100.
    mifare("read sector: what the module answers to the restore packet",
         [this] {
             if (RF_Authenticate(2, 5, 'A', kKey) != 0) return -1;
             return RF_ReadSector(2, 5, rx_);
         },
         [](Generation g) {
             return std::vector<std::string>{Rf(g, Packet("62 05 FF FF FF FF FF FF")), Rf(g, Packet("64")),
                                             Rf(g, Packet("6B 05"))};
         },
         0, [this] {
             const auto block = orvpw::sim::MifareValueBlock(100, 5);
             EXPECT_TRUE(std::equal(block.begin(), block.end(), rx_));
         });
    // A key selector of 'C' is refused with 21 before any packet.
    mifare("a key selector other than A or B", [this] { return RF_Read(2, 0, 4, 6, kKey, 'C', &rxLength_, rx_); },
         [](Generation) { return std::vector<std::string>{}; }, 21);
    // On the newer module the key goes into a slot, then the authenticate and read messages
    // follow, and the second Ccid argument counts 0, 1, 2 across the call. The trailing 90 00 is
    // taken off, so rxLength_ is the 10h = 16 the read asks for. A refused authentication stops
    // before the read with 81, and an increment stops there with 98.
    cases.insert(cases.end(), {
        {"newer module: key slot, authenticate, read (the reader's 90 00 taken off)", Newer, kNewerFirmware,
         [this] { return RF_Read(1, 0, 4, 6, kKey, 'A', &rxLength_, rx_); },
         {Rf(Newer, Ccid(0x6F, 0, "FF 82 00 01 06 FF FF FF FF FF FF"), 5),
          Rf(Newer, Ccid(0x6F, 1, "FF 86 00 00 05 01 00 04 60 01"), 5), Rf(Newer, Ccid(0x6F, 2, "FF B0 00 04 10"), 5)},
         0, [this] { EXPECT_EQ(rxLength_, 16); }, MifareReady},
        {"newer module: a refused block is a failure", Newer, kNewerFirmware,
         [this] { return RF_Read(1, 0, 4, 6, kData, 'A', &rxLength_, rx_); },
         {Rf(Newer, Ccid(0x6F, 0, "FF 82 00 01 06 A5 00 00 00 00 00"), 5),
          Rf(Newer, Ccid(0x6F, 1, "FF 86 00 00 05 01 00 04 60 01"), 5)},
         81, [this] { EXPECT_EQ(rxLength_, 0); }, MifareReady},
        {"newer module has no value blocks", Newer, kNewerFirmware, [] { return RF_Increment(1, 5, 5, kOne, 'A', kKey); },
         {Rf(Newer, Ccid(0x6F, 0, "FF 82 00 01 06 FF FF FF FF FF FF"), 5),
          Rf(Newer, Ccid(0x6F, 1, "FF 86 00 00 05 01 00 05 60 01"), 5)},
         98, {}, MifareReady},
    });
    RunTable(cases);
}

TEST_F(RfExports, EncryptedReaderFrames) {
    // Both setups put a card in. Mode 1 is named tripleDes and mode 2 aes; only mode 1 enciphers
    // the reader frames below.
    auto tripleDes = [](PrinterState& s) {
        s.card_inserted = true;
        s.security.mode = 1;
    };
    auto aes = [](PrinterState& s) {
        s.card_inserted = true;
        s.security.mode = 2;
    };
    // Older printers read the mode and key with PDE 2 and PDE 3, then send "?RF " with the
    // enciphered packet. Newer ones use !GTM and !GTK and encipher the message after the device
    // byte. Under mode 2 only PDE 2 goes out, and the packet stays plain.
    RunTable(
        {
            {"older printer: mode and key read once, the packet as nibble text after \"?RF \"", Older, kOlderFirmware,
             [] {
                 // Two checks in a row, yet PDE 2 and PDE 3 appear once: the mode and key are read
                 // by the first call and kept for the second.
                 if (RF_CardCheck(2, 0) != 0) return -1;
                 return RF_CardCheck(2, 0);
             },
             {"PDE 2", "PDE 3", "?RF " + Enciphered(Packet("34 02")), "?RF " + Enciphered(Packet("34 02"))}, 0, {},
             tripleDes},
            {"newer printer: the packet after the device byte", Newer, kNewerFirmware, [] { return RF_CardCheck(3, 0); },
             {"!GTM", "!GTK", Rf(Newer, Enciphered(Ccid(0x65, 0)), 5)}, 0, {}, tripleDes},
            {"answers are decrypted: a whole power-on", Older, kOlderFirmware,
             [this] { return RF_PowerOnEx(2, 2, &rxLength_, rx_); },
             {"PDE 2", "PDE 3", "?RF " + Enciphered(Packet("20 02 64")), "?RF " + Enciphered(Packet("61")),
              "?RF " + Enciphered(Packet("33")), "?RF " + Enciphered(Packet("31 E0 80"))},
             0, [this] { EXPECT_EQ(Rx(), "04 A1 B2 C3"); }, tripleDes},
            {"AES leaves reader frames plain", Older, kOlderFirmware, [] { return RF_CardCheck(2, 0); },
             {"PDE 2", Rf(Older, Packet("34 02"))}, 0, {}, aes},
            {"a key that cannot be read sends nothing", Older, kOlderFirmware, [] { return RF_CardCheck(2, 0); },
             {"PDE 2", "PDE 3"}, 44, {},
             [tripleDes](PrinterState& s) {
                 // The key read fails with 44. The call leaves status 44, and no reader frame
                 // follows PDE 3.
                 tripleDes(s);
                 s.security.key_read_error = 44;
             }},
        },
        false);
}

}  // namespace
}  // namespace orvpw::test::rf
