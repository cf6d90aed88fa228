// The contact-card exports, table by table: arguments -> the commands and reader frames on
// the wire (both command sets, both reader kinds) -> status and outputs.
#include <cstring>

#include "contact_fixture.h"

namespace orvpw::test::contact {
namespace {

// A state setup that only sets the board-type byte. The rows use '0' for GemCore Serial, '1' for a
// POS Pro IC board, '2' for a POS Pro SAM board and '3' for both boards POS Pro.
std::function<void(PrinterState&)> Boards(uint8_t type) {
    return [type](PrinterState& s) { s.contact.board_type = type; };
}
// Marks the socket powered, which exchanges need: the "card not powered" rows, which have no such
// setup, expect 129.
std::function<void(PrinterState&)> Powered(uint8_t type = '0', int socket = 0) {
    return [type, socket](PrinterState& s) {
        s.contact.board_type = type;
        // sockets is indexed by size_t, hence the cast of the int socket.
        s.contact.sockets[static_cast<size_t>(socket)].powered = true;
    };
}

// SELECT of 3F00 with Lc 2 and no Le, 7 bytes. The simulated card answers 61 09 because its FCI is
// waiting for GET RESPONSE.
const Bytes kSelectMf = Hex("00 A4 00 00 02 3F 00");

TEST_F(ContactTest, BoardSimSamAndContacts) {
    // ic and sam start at 9, so a row expecting 0 proves that the export wrote the value rather
    // than leaving it alone.
    unsigned char type = 0, ic = 9, sam = 9, samCheck = 0;
    int sim = -1;
    // Each row gives a name, a command set, a number, the call, the commands expected on the wire
    // in order, the status, an optional check and an optional state setup. Rows with an empty
    // command list expect a refusal before anything is sent: 20 for an old number, 21 for a null
    // pointer.
    const std::vector<Case> cases = {
        {"board type", Newer, 407, [&] { return CheckBoardType(&type); }, {"&GBT"}, 0,
         [&] { EXPECT_EQ(type, '2'); }, Boards('2')},
        {"board type", Older, 215, [&] { return LUM_CheckBoardType(&type); }, {"U"}, 0,
         [&] { EXPECT_EQ(type, '0'); }},
        {"board type below 1.09", Older, 108, [&] { return CheckBoardType(&type); }, {}, 20},
        {"board type with a null pointer", Newer, 407, [&] { return CheckBoardType(nullptr); }, {}, 21},
        {"both boards POS Pro", Newer, 407, [&] { return CheckBoardTypeEx(&ic, &sam); }, {"&GBT"}, 0,
         [&] { EXPECT_EQ(ic, 1); EXPECT_EQ(sam, 1); }, Boards('3')},
        {"IC board POS Pro", Older, 215, [&] { return CheckBoardTypeEx(&ic, &sam); }, {"U"}, 0,
         [&] { EXPECT_EQ(ic, 1); EXPECT_EQ(sam, 0); }, Boards('1')},
        {"board type Ex below 1.18", Older, 117, [&] { return CheckBoardTypeEx(&ic, &sam); }, {}, 20},
        {"SIM", Newer, 407, [&] { return CheckSIM(3, &sim); }, {"&CSI"}, 0, [&] { EXPECT_EQ(sim, 7); },
         [](PrinterState& s) { s.contact.sim_check = 7; }},
        {"SIM as decimal text", Older, 215, [&] { return LUM_CheckSIM(0, &sim); }, {"CSI"}, 0,
         [&] { EXPECT_EQ(sim, 12); }, [](PrinterState& s) { s.contact.sim_check = 12; }},
        {"SIM below 1.08", Older, 107, [&] { return CheckSIM(0, &sim); }, {}, 20},
        {"SAM", Newer, 407, [&] { return CheckSAM(&samCheck); }, {"&CSA"}, 0,
         [&] { EXPECT_EQ(samCheck, 0x5A); }, [](PrinterState& s) { s.contact.sam_check = 0x5A; }},
        {"SAM", Older, 215, [&] { return LUM_CheckSAM(&samCheck); }, {"CSA"}, 0},
        {"contacts on", Newer, 407, [] { return IC_ContactOn(); }, {"&IMC"}, 0,
         [this] { EXPECT_EQ(State().contact.contact_on, 1); }},
        {"contacts on", Older, 215, [] { return LUM_IC_ContactOn(); }, {"MS"}, 0},
        {"eject", Newer, 407, [] { return IC_Eject(5); }, {"!REH"}, 0},
        {"eject", Older, 215, [] { return LUM_IC_Eject(0); }, {"MO"}, 0},
    };
    RunContactTable(cases);
}

TEST_F(ContactTest, PowerOnAndOff) {
    // 99 matches no expected length, so a row that checks the length sees what the export wrote.
    // "Socket 6 has no power control" expects 0.
    uint32_t length = 99;
    unsigned char atr[ORVPW_IC_ATR_SIZE] = {};
    const Bytes t1Atr = orvpw::sim::DefaultT1Atr();
    // The check reads atr and length by reference after the call has filled them, but it copies
    // expected: temporaries such as DefaultSamAtr(1) are gone by the time the check runs.
    auto atrIs = [&](const Bytes& expected) {
        return [&, expected] {
            EXPECT_EQ(HexOf(atr, length), HexOf(expected));
        };
    };
    // The reader refuses one frame. The rows using it expect &GBT and the same reader frame a
    // second time, and then success.
    auto refuseOnce = [](PrinterState& s) { s.contact.refuse_frames = 1; };
    auto noCard = [](PrinterState& s) { s.contact.sockets[0].card_present = false; };
    // Socket mapping as the rows show it. Socket 1 and the SAM-board sockets on GemCore need a
    // slot-select frame (1F 02 slot) before the auxiliary power-up (1A 13): socket 3 selects slot
    // 1 and socket 8 selects slot 6. Socket 2 is the main socket and needs no select. A POS Pro
    // SAM board puts the slot in the power-up frame instead. Sockets 6 and 7 get no frame, and 9
    // is refused. Without a card, the export sends &IMC and tries once more, ending with 148 on
    // GemCore and 157 on POS Pro.
    const std::vector<Case> cases = {
        {"station, GemCore Serial", Newer, 407, [&] { return IC_PowerOn(0, &length, atr); },
         {"&GBT", Isc(Newer, kPowerUpGem)}, 0, atrIs(t1Atr)},
        {"station, GemCore Serial", Older, 215, [&] { return LUM_IC_PowerOn(0, &length, atr); },
         {"U", Isc(Older, kPowerUpGem)}, 0, atrIs(t1Atr)},
        {"station, POS Pro", Newer, 407, [&] { return IC_PowerOn(0, &length, atr); },
         {"&GBT", Isc(Newer, PowerUpPos(0))}, 0, atrIs(t1Atr), Boards('1')},
        {"second IC socket selects slot 1", Older, 215, [&] { return IC_PowerOn(1, &length, atr); },
         {"U", Isc(Older, GemFrame(0x1F, {0x02, 0x01})), Isc(Older, GemFrame(0x1A, {0x13}))}, 0,
         atrIs(orvpw::sim::DefaultSamAtr(1))},
        {"SAM 2 on a GemCore SAM board: slot select 1, auxiliary power up", Newer, 407,
         [&] { return IC_PowerOn(3, &length, atr); },
         {"&GBT", Sam(Newer, GemFrame(0x1F, {0x02, 0x01})), Sam(Newer, GemFrame(0x1A, {0x13}))}, 0,
         atrIs(orvpw::sim::DefaultSamAtr(3))},
        {"SAM 2 on a POS Pro SAM board: slot byte 2, no slot select", Newer, 407,
         [&] { return IC_PowerOn(3, &length, atr); }, {"&GBT", Sam(Newer, PowerUpPos(2))}, 0,
         atrIs(orvpw::sim::DefaultSamAtr(3)), Boards('2')},
        {"SAM 1 is the SAM board's main socket", Older, 215, [&] { return IC_PowerOn(2, &length, atr); },
         {"U", Sam(Older, kPowerUpGem)}, 0, atrIs(orvpw::sim::DefaultSamAtr(2))},
        {"SAM board socket 8: slot 6", Newer, 407, [&] { return IC_PowerOn(8, &length, atr); },
         {"&GBT", Sam(Newer, GemFrame(0x1F, {0x02, 0x06})), Sam(Newer, GemFrame(0x1A, {0x13}))}, 0},
        {"socket 6 has no power control", Newer, 407, [&] { return IC_PowerOn(6, &length, atr); }, {"&GBT"}, 0,
         [&] { EXPECT_EQ(length, 0u); }},
        {"socket 7 on a POS Pro SAM board neither", Older, 215, [&] { return IC_PowerOn(7, &length, atr); },
         {"U"}, 0, {}, Boards('2')},
        {"socket outside 0..8", Newer, 407, [&] { return IC_PowerOn(9, &length, atr); }, {}, 21},
        {"null ATR buffer", Newer, 407, [&] { return IC_PowerOn(0, &length, nullptr); }, {}, 21},
        {"printer without the board type: GemCore Serial", Older, 215, [&] { return IC_PowerOn(0, &length, atr); },
         {"U", Isc(Older, kPowerUpGem)}, 0, atrIs(t1Atr),
         [](PrinterState& s) { s.contact.board_type_known = false; }},
        {"reader refuses (121): one retry", Newer, 407, [&] { return IC_PowerOn(0, &length, atr); },
         {"&GBT", Isc(Newer, kPowerUpGem), "&GBT", Isc(Newer, kPowerUpGem)}, 0, atrIs(t1Atr), refuseOnce},
        {"no card (148): contacts on, one retry", Newer, 407, [&] { return IC_PowerOn(0, &length, atr); },
         {"&GBT", Isc(Newer, kPowerUpGem), "&IMC", "&GBT", Isc(Newer, kPowerUpGem)}, 148,
         [&] { EXPECT_EQ(length, 0u); }, noCard},
        {"no card on POS Pro: mute (157)", Newer, 407, [&] { return IC_PowerOn(0, &length, atr); },
         {"&GBT", Isc(Newer, PowerUpPos(0)), "&IMC", "&GBT", Isc(Newer, PowerUpPos(0))}, 157, {},
         [](PrinterState& s) { s.contact.board_type = '1'; s.contact.sockets[0].card_present = false; }},
        {"power off, GemCore Serial", Newer, 407, [] { return IC_PowerOff(0); }, {"&GBT", Isc(Newer, kPowerDownGem)},
         0, [this] { EXPECT_FALSE(State().contact.sockets[0].powered); }, Powered()},
        {"power off, POS Pro", Older, 215, [] { return LUM_IC_PowerOff(0); }, {"U", Isc(Older, PowerDownPos(0))}, 0,
         {}, Powered('1')},
        {"power off retries once on 121", Newer, 407, [] { return IC_PowerOff(0); },
         {"&GBT", Isc(Newer, kPowerDownGem), "&GBT", Isc(Newer, kPowerDownGem)}, 0, {}, refuseOnce},
        {"power off of socket 6", Newer, 407, [] { return IC_PowerOff(6); }, {"&GBT"}, 0},
    };
    RunContactTable(cases);
}

TEST_F(ContactTest, ApduExchange) {
    uint32_t length = 0;
    std::vector<unsigned char> rx(ORVPW_IC_RESPONSE_SIZE);
    // The check compares the first length bytes of rx, both written by the call, with the expected
    // hex.
    auto answerIs = [&](const std::string& hex) {
        return [&, hex] { EXPECT_EQ(HexOf(rx.data(), length), HexOf(Hex(hex))); };
    };
    // SELECT with a trailing Le 00, 8 bytes. The first row expects it on the wire as kSelectMf,
    // with Le dropped.
    const Bytes select8 = Hex("00 A4 00 00 02 3F 00 00");
    // A 5-byte header with Lc FF, plus 255 data bytes, makes 260 bytes. On GemCore Serial, 254
    // bytes go in one frame and the remaining 6 go first behind FF FF FF FF 06, since 254 + 6 =
    // 260.
    const Bytes apdu260 = Cat(Hex("00 D6 00 00 FF"), Bytes(255, 0xA5));
    // SELECT of file 5001 is run on the simulated card directly, so the UPDATE BINARY row is
    // answered 90 00 with no SELECT on the wire.
    auto selectedCounting = [](PrinterState& s) {
        s.contact.sockets[0].powered = true;
        s.contact.sockets[0].card.Process(Hex("00 A4 08 0C 04 50 00 50 01"));
    };
    // APDU checks happen before anything is sent: 4 bytes fail with 20, and Lc 5 with only 2 data
    // bytes after the header fails with 21. IC_Input repeats the exchange after a broken answer
    // (5) and stops after three refused frames with 121, while IC_Output sends once. Sockets 6 and
    // 7 go out as printer commands, not reader frames, and their answers are passed on unchanged.
    const std::vector<Case> cases = {
        {"trailing Le dropped: 8 bytes go out as 7", Newer, 407,
         [&] { return IC_Input(0, 8, select8.data(), &length, rx.data()); },
         {"&GBT", Isc(Newer, ExchangeGem(kSelectMf))}, 0, answerIs("61 09"), Powered()},
        {"IC_Output on POS Pro", Older, 215, [&] { return LUM_IC_Output(0, 7, kSelectMf.data(), &length, rx.data()); },
         {"U", Isc(Older, ExchangePos(0, kSelectMf))}, 0, answerIs("61 09"), Powered('1')},
        {"5 bytes go out as they are", Newer, 407,
         [&] { return IC_Input(0, 5, Hex("00 C0 00 00 09").data(), &length, rx.data()); },
         {"&GBT", Isc(Newer, ExchangeGem(Hex("00 C0 00 00 09")))}, 0, answerIs("69 85"), Powered()},
        {"4 bytes: command length error", Newer, 407,
         [&] { return IC_Input(0, 4, kSelectMf.data(), &length, rx.data()); }, {"&GBT"}, 20, {}, Powered()},
        {"Lc beyond the APDU: refused, nothing read past it", Newer, 407,
         [&] { return IC_Input(0, 7, Hex("00 A4 00 00 05 3F 00").data(), &length, rx.data()); }, {"&GBT"}, 21,
         {}, Powered()},
        {"SAM 3 uses the auxiliary exchange to the slot its power-up selected", Older, 215,
         [&] { return IC_Output(4, 7, kSelectMf.data(), &length, rx.data()); },
         {"U", Sam(Older, ExchangeGem(kSelectMf, false))}, 0, answerIs("61 09"),
         [](PrinterState& s) { s.contact.sockets[4].powered = true; s.contact.gemcore_slot[1] = 2; }},
        {"socket 6 takes the APDU as it is and answers as it is", Newer, 407,
         [&] { return IC_Output(6, 7, kSelectMf.data(), &length, rx.data()); },
         {"&GBT", Wire(Newer, "&PS1", "&PSAM ", kSelectMf)}, 0, answerIs("02 00 61 09 68")},
        {"socket 6", Older, 215, [&] { return IC_Output(6, 7, kSelectMf.data(), &length, rx.data()); },
         {"U", Wire(Older, "&PS1", "&PSAM ", kSelectMf)}, 0, answerIs("02 00 61 09 68")},
        {"socket 7 on a POS Pro SAM board", Newer, 407,
         [&] { return IC_Output(7, 7, kSelectMf.data(), &length, rx.data()); },
         {"&GBT", Wire(Newer, "&PS2", "&psam ", kSelectMf)}, 0, answerIs("02 00 61 09 68"), Boards('2')},
        {"Lc 255 on GemCore Serial: the last 6 bytes go first", Newer, 407,
         [&] { return IC_Input(0, 260, apdu260.data(), &length, rx.data()); },
         {"&GBT", Isc(Newer, ExchangeGem(Cat(Hex("FF FF FF FF 06"), Bytes(6, 0xA5)))),
          Isc(Newer, ExchangeGem(Bytes(apdu260.begin(), apdu260.begin() + 254)))},
         0, answerIs("90 00"),
         selectedCounting,
         },
        {"card missing", Newer, 407, [&] { return IC_Input(0, 7, kSelectMf.data(), &length, rx.data()); },
         {"&GBT", Isc(Newer, ExchangeGem(kSelectMf))}, 148, [&] { EXPECT_EQ(length, 0u); },
         [](PrinterState& s) { s.contact.sockets[0].card_present = false; }},
        {"card not powered", Newer, 407, [&] { return IC_Input(0, 7, kSelectMf.data(), &length, rx.data()); },
         {"&GBT", Isc(Newer, ExchangeGem(kSelectMf))}, 129},
        {"a broken answer (5) is retried by IC_Input", Newer, 407,
         [&] { return IC_Input(0, 7, kSelectMf.data(), &length, rx.data()); },
         {"&GBT", Isc(Newer, ExchangeGem(kSelectMf)), Isc(Newer, ExchangeGem(kSelectMf))}, 0, answerIs("61 09"),
         [](PrinterState& s) { s.contact.sockets[0].powered = true; s.contact.cut_answers = 1; }},
        {"but not by IC_Output", Newer, 407, [&] { return IC_Output(0, 7, kSelectMf.data(), &length, rx.data()); },
         {"&GBT", Isc(Newer, ExchangeGem(kSelectMf))}, 5, {},
         [](PrinterState& s) { s.contact.sockets[0].powered = true; s.contact.cut_answers = 1; }},
        {"IC_Input gives up after three tries", Newer, 407,
         [&] { return IC_Input(0, 7, kSelectMf.data(), &length, rx.data()); },
         {"&GBT", Isc(Newer, ExchangeGem(kSelectMf)), Isc(Newer, ExchangeGem(kSelectMf)),
          Isc(Newer, ExchangeGem(kSelectMf))},
         121, {}, [](PrinterState& s) { s.contact.sockets[0].powered = true; s.contact.refuse_frames = 5; }},
        {"null transmit buffer with a length", Newer, 407, [&] { return IC_Input(0, 7, nullptr, &length, rx.data()); },
         {}, 21},
    };
    RunContactTable(cases);
}

// The reader answers of both kinds, as the printer passes them on.
TEST_F(ContactTest, ReaderAnswerDecoding) {
    uint32_t length = 0;
    std::vector<unsigned char> rx(ORVPW_IC_RESPONSE_SIZE);
    // Makes a script step that answers the next reader frame of that command set with the given
    // bytes. The bytes are copied, because the row that supplies them goes away after the loop.
    auto answer = [](Generation g, Bytes bytes) {
        return [g, bytes](SimPrinter& sim) { sim.Script(ScriptedAction::On(IscMatch(g)).Data(bytes)); };
    };
    // Every row makes the same IC_Output call. IC_Output does not repeat after a broken answer, so
    // each row expects exactly one reader frame.
    auto call = [&] { return IC_Output(0, 7, kSelectMf.data(), &length, rx.data()); };
    auto lengthIs = [&](uint32_t expected) { return [&, expected] { EXPECT_EQ(length, expected); }; };
    // The reader frame every newer-set row expects after &GBT.
    const std::string sentGem = Isc(Newer, ExchangeGem(kSelectMf));
    // answer holds the raw bytes the simulator returns; status and length are the expected status
    // and output length.
    struct Row {
        const char* name;
        Bytes answer;
        int status;
        uint32_t length;
    };
    // GemCore answers: E4 and E7 with data succeed, while any reader error (F7) drops the data and
    // leaves length 0. The hex-character rows fail with 5 when the text is short, when LN is 0 or
    // larger than the characters received, or when it holds non-hex characters. POS Pro answers
    // start with 03. After 06 80, the next four bytes are the data length, least significant first
    // ("02 00 00 00" is 2). A shorter data part fails with 5, and the names give the meaning of
    // the bytes that follow. Unknown forms are copied as received.
    const std::vector<Row> rows = {
        {"E4 with data: success, data kept", GemAnswer(0xE4, {0x61, 0x09}), 0, 2},
        {"E4 without data: 142", GemAnswer(0xE4), 142, 0},
        {"E7 with the card's status word", GemAnswer(0xE7, {0x6A, 0x82}), 0, 2},
        {"1B without data: 130", GemAnswer(0x1B), 130, 0},
        {"A2: card malfunction", GemAnswer(0xA2), 134, 0},
        {"an undefined reader status: 159", GemAnswer(0x77), 159, 0},
        {"a reader error discards data", GemAnswer(0xF7, {0x90, 0x00}), 146, 0},
        {"fewer than 8 characters", Hex("36 30 30 31 30 30"), 5, 0},
        {"LN 0", Bytes{'6', '0', '0', '0', '0', '0', '6', '0', 0x03}, 5, 0},
        {"LN above the characters received", Bytes{'6', '0', '0', '5', '0', '0', '6', '5', 0x03}, 5, 0},
        {"not hex digits", Bytes{'6', '0', '0', '2', '0', '0', 'Z', 'Z', '6', '2', 0x03}, 5, 0},
        {"POS Pro refusal of exactly 3 bytes: 121", Hex("03 15 00"), 121, 0},
        {"POS Pro, 2 bytes", Hex("03 06"), 5, 0},
        {"POS Pro, CCID header cut", Hex("03 06 80 02 00 00"), 5, 0},
        {"POS Pro, data shorter than dwLength", Cat(Hex("03 06 80 05 00 00 00 00 00 00 00 00"), Hex("90 00")), 5, 0},
        {"POS Pro, dwLength beyond 4 GB", Hex("03 06 80 FF FF FF FF 00 00 00 00 00 90 00"), 5, 0},
        {"POS Pro, failed: bError FE -> 157", Hex("03 06 80 00 00 00 00 00 00 41 FE 00 00"), 157, 0},
        {"POS Pro, failed: bError 00 -> 121", Hex("03 06 80 00 00 00 00 00 00 40 00 00 00"), 121, 0},
        {"POS Pro, time extension status: 159", Hex("03 06 80 00 00 00 00 00 00 80 01 00 00"), 159, 0},
        {"POS Pro, data", Hex("03 06 80 02 00 00 00 00 00 00 00 00 90 00 00"), 0, 2},
        {"anything else is copied as it is", Hex("41 42 43"), 0, 3},
    };
    // Each row becomes a newer-set case on a powered socket 0, with the same wire commands. Only
    // the scripted answer and the expectations differ.
    std::vector<Case> cases;
    for (const Row& row : rows)
        cases.push_back({row.name, Newer, 407, call, {"&GBT", sentGem}, row.status, lengthIs(row.length), Powered(),
                         answer(Newer, row.answer)});
    // Older form: the same decoding inside the data block.
    cases.push_back({"older: E4 with data", Older, 215, call, {"U", Isc(Older, ExchangeGem(kSelectMf))}, 0,
                     lengthIs(2), Powered(), answer(Older, GemAnswer(0xE4, {0x61, 0x09}))});
    // An empty reader answer in the older form counts as broken (5), with nothing copied.
    cases.push_back({"older: empty answer", Older, 215, call, {"U", Isc(Older, ExchangeGem(kSelectMf))}, 5,
                     lengthIs(0), Powered(), answer(Older, {})});
    RunContactTable(cases);
}

// A broken reader answer makes the next export purge first (nothing to see on the network
// but the purge line in the log).
TEST_F(ContactTest, BrokenAnswerPurgesBeforeTheNextExport) {
    // A POS Pro board with socket 0 already powered, so the exchange goes straight to the reader.
    Connect(Newer, 407, Powered('1'));
    // 03 15 00 is the 3-byte POS Pro refusal, which the decoding table maps to 121.
    sim_->Script(ScriptedAction::On("ISC").Data(Hex("03 15 00")));
    uint32_t length = 0;
    std::vector<unsigned char> rx(ORVPW_IC_RESPONSE_SIZE);
    EXPECT_EQ(IC_Output(0, 7, kSelectMf.data(), &length, rx.data()), -1);
    EXPECT_EQ(Status(), 121);
    // The broken answer leaves a purge owed. The next export purges first, succeeds, and clears
    // the flag.
    EXPECT_EQ(KDCtrl().m_PurgeNeeded.load(), 1);
    EXPECT_EQ(IC_Output(0, 7, kSelectMf.data(), &length, rx.data()), 0);
    // The purge shows only in the log, not among the commands on the wire.
    EXPECT_NE(Log().find("CP_PurgeDevice, iStatus = [0]"), std::string::npos);
    EXPECT_EQ(KDCtrl().m_PurgeNeeded.load(), 0);
}

TEST_F(ContactTest, NewerFirmwareCommands) {
    // The N_ exports take int lengths, unlike the uint32_t of IC_PowerOn and IC_Input.
    int length = 0;
    std::vector<unsigned char> rx(ORVPW_IC_RESPONSE_SIZE);
    // The newer set sends its own printer commands, with the socket as two hex digits and the APDU
    // in hex after it. The older set sends the same reader frames as the IC_ exports. A socket
    // above 255 is refused before sending in the newer set, and the older set refuses anything
    // outside 0..8.
    const std::vector<Case> cases = {
        {"select socket", Newer, 407, [] { return N_IC_ChangeSlot(1); }, {"&ICS 01"}, 0},
        {"power on: the ATR", Newer, 407, [&] { return N_IC_PowerOn(0, &length, rx.data()); }, {"&IPO 00"}, 0,
         [&] { EXPECT_EQ(HexOf(rx.data(), static_cast<size_t>(length)), HexOf(orvpw::sim::DefaultT1Atr())); }},
        {"data", Newer, 407, [&] { return N_IC_Data(0, 7, kSelectMf.data(), &length, rx.data()); },
         {"&ISA 00 00 A4 00 00 02 3F 00"}, 0,
         [&] { EXPECT_EQ(HexOf(rx.data(), static_cast<size_t>(length)), "61 09"); }, Powered()},
        {"power off", Newer, 407, [] { return N_IC_PowerOff(0); }, {"&IPF 00"}, 0},
        {"the printer's status word is the status", Newer, 407, [&] { return N_IC_PowerOn(2, &length, rx.data()); },
         {"&IPO 02"}, 148, [&] { EXPECT_EQ(length, 0); },
         [](PrinterState& s) { s.contact.sockets[2].card_present = false; }},
        {"data to an unpowered card", Newer, 407, [&] { return N_IC_Data(0, 7, kSelectMf.data(), &length, rx.data()); },
         {"&ISA 00 00 A4 00 00 02 3F 00"}, 129},
        {"a socket that does not fit a byte", Newer, 407, [] { return N_IC_ChangeSlot(256); }, {}, 21},
        {"older set: the reader frames", Older, 215, [&] { return N_IC_PowerOn(0, &length, rx.data()); },
         {"U", Isc(Older, kPowerUpGem)}, 0},
        {"older set: slot select frame", Older, 215, [] { return N_IC_ChangeSlot(1); },
         {"U", Isc(Older, GemFrame(0x1F, {0x02, 0x01}))}, 0},
        {"older set: data", Older, 215, [&] { return N_IC_Data(0, 7, kSelectMf.data(), &length, rx.data()); },
         {"U", Isc(Older, ExchangeGem(kSelectMf))}, 0, {}, Powered()},
        {"older set: power off", Older, 215, [] { return N_IC_PowerOff(0); }, {"U", Isc(Older, kPowerDownGem)}, 0},
        {"older set: the reader frames know sockets 0 to 8 only", Older, 215, [] { return N_IC_ChangeSlot(9); }, {},
         21},
    };
    RunContactTable(cases);
}

// IC_PowerOnEx: power down, the mode switch, power up, and for a T=1 card in mode 1 the
// reader's T=1 parameters.
TEST_F(ContactTest, EmvModePowerOn) {
    uint32_t length = 0;
    unsigned char atr[ORVPW_IC_ATR_SIZE] = {};
    // TA1 absent -> 11, direct convention -> 10, TC1 00, TB3 45, clock stop 0, TA3 FE, NAD 0.
    const Bytes parameters = Hex("11 10 00 45 00 FE 00");
    // The factory copies mode so that each row keeps its own value, while length and atr stay
    // shared by reference.
    auto call = [&](int mode) { return [&, mode] { return IC_PowerOnEx(0, &length, atr, mode); }; };
    // Mode 1 powers down, sends the mode switch, reads the board type again and powers up. On POS
    // Pro, a T=1 parameters frame (61) follows. Modes 2 and 7 send switch bytes 12h and 02h. Mode
    // 0 only powers up.
    const std::vector<Case> cases = {
        {"mode 1, POS Pro", Newer, 407, call(1),
         {"&GBT", Isc(Newer, PowerDownPos(0)), EmvSwitch(Newer, 0x01), "&GBT", Isc(Newer, PowerUpPos(0)),
          Isc(Newer, PosFrame(0x61, 0, {1, 0, 0}, parameters))},
         0,
         [&, this] {
             // The whole default T=1 ATR came back.
             EXPECT_EQ(length, orvpw::sim::DefaultT1Atr().size());
             EXPECT_EQ(State().contact.emv_mode, 0x01);
             EXPECT_EQ(HexOf(State().contact.last_parameters), HexOf(parameters));
             // An IFSD negotiation is owed. The APDU tests see it done before the first APDU,
             // after which it reads 0.
             EXPECT_EQ(KD_Contact().ifsPending, 1);
             EXPECT_EQ(KD_Contact().iccT1, 1);
             EXPECT_NE(Log().find("IC_PowerOnEx - ModeChange"), std::string::npos);
         },
         Boards('1')},
        {"mode 1, older set: the same 25-byte switch", Older, 215, call(1),
         {"U", Isc(Older, PowerDownPos(0)), EmvSwitch(Older, 0x01), "U", Isc(Older, PowerUpPos(0)),
          Isc(Older, PosFrame(0x61, 0, {1, 0, 0}, parameters))},
         0, {}, Boards('1')},
        {"mode 1, GemCore Serial: no parameters frame", Newer, 407, call(1),
         {"&GBT", Isc(Newer, kPowerDownGem), EmvSwitch(Newer, 0x01), "&GBT", Isc(Newer, kPowerUpGem)}, 0,
         [this] { EXPECT_EQ(State().contact.emv_mode, 0x01); }},
        {"mode 2: byte 12h, LRC 61h", Newer, 407, call(2),
         {"&GBT", Isc(Newer, kPowerDownGem), EmvSwitch(Newer, 0x12), "&GBT", Isc(Newer, kPowerUpGem)}, 0},
        {"mode 7: byte 02h, LRC 71h", Newer, 407, call(7),
         {"&GBT", Isc(Newer, kPowerDownGem), EmvSwitch(Newer, 0x02), "&GBT", Isc(Newer, kPowerUpGem)}, 0,
         [] { EXPECT_EQ(KD_Contact().atr.emvMode, 7); }},
        {"mode 0: no power down, no switch", Newer, 407, call(0), {"&GBT", Isc(Newer, kPowerUpGem)}, 0,
         [this] {
             // The mode-change log line appears even for mode 0, which sends no switch.
             EXPECT_NE(Log().find("IC_PowerOnEx - ModeChange"), std::string::npos);
             EXPECT_EQ(KD_Contact().atr.emvMode, 0);
         }},
        {"a failed first attempt: the retry is plain and nothing is pending", Newer, 407, call(1),
         {"&GBT", Isc(Newer, kPowerDownGem), EmvSwitch(Newer, 0x01), "&GBT", Isc(Newer, kPowerUpGem), "&GBT",
          Isc(Newer, kPowerUpGem)},
         0, [] { EXPECT_EQ(KD_Contact().ifsPending, 0); },
         {},
         [](SimPrinter& sim) {
             // The power-down answers normally; the first power-up is refused once.
             sim.Script(ScriptedAction::On("ISC"));
             // The scripted answers apply to the ISC frames in order. The third, refused one
             // stands for the first power-up, and the plain retry that follows leaves no IFSD
             // negotiation pending.
             sim.Script(ScriptedAction::On("ISC"));
             sim.Script(ScriptedAction::On("ISC").Execute(false).Data(GemAnswer(0x01)));
         }},
    };
    RunContactTable(cases);
}

}  // namespace
}  // namespace orvpw::test::contact

namespace orvpw::test::contact {
namespace {

// The ATR's interface bytes are read only as far as the ATR goes: each cut copy of an ATR
// announcing TA1..TD3 parses to its own length (a copy of exactly that size, so reading on
// would be seen by the address sanitizer) and keeps only the bytes it holds.
TEST(AtrParse, StopsAtTheEndOfTheAtr) {
    // TS, T0 (TA1 TB1 TC1 TD1, 2 history bytes), TA1, TB1, TC1, TD1 (TD2 follows: T=1),
    // TD2 (TA3 TB3 follow), TA3 = IFSC 254, TB3, history bytes.
    const Bytes full = Hex("3B F2 96 00 00 81 31 FE 45 80 31");
    // Every prefix from the empty ATR to the full 11 bytes.
    for (size_t length = 0; length <= full.size(); ++length) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(length));
        KD_AtrStore store;
        // The return value is the offset where the interface bytes end.
        const size_t end = KD_ParseAtr(cut.data(), cut.size(), &store);
        // TS, T0, TA1, TB1, TC1, TD1, TD2, TA3 and TB3 make 9 bytes, so the full ATR gives 9 and a
        // 5-byte prefix gives 5.
        EXPECT_EQ(end, std::min<size_t>(length, 9));  // the two history bytes are not interface bytes
        // TB3 is at index 8, so it counts only from length 9. TA3 (FE) is at index 7, so it counts
        // only from length 8, and is 0 below that.
        EXPECT_EQ(store.tb3Present, length >= 9);
        EXPECT_EQ(store.ta[2], length >= 8 ? 0xFE : 0x00);
    }
}

}  // namespace
}  // namespace orvpw::test::contact
