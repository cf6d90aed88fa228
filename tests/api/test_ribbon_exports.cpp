// Ribbon exports against the simulated printer in both generations.
#include <cstring>

#include "control_fixture.h"
#include "core/printer_services.h"
#include "print/print_state.h"

namespace orvpw::test::control {
namespace {

// The size test comes first so the subtraction in compare cannot wrap. An empty tail always
// matches.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Each Case lists, in order: its name, the generation, the firmware number (the case names read
// 115 as 1.15), the call, the commands the printer should receive, the expected status, and
// optional parts. The optional parts are a check run after the call, a PrinterState setup and a
// SimPrinter script. Trailing parts may be left out or given as {}.
TEST_F(ControlTest, RibbonCheckAndCountTable) {
    // The outputs start at -1 so a check shows the export really wrote them, including the 0 it
    // writes on a short answer or an unsupported path.
    int ribbon = -1;
    int tag = -1;
    int count = -1;
    // The state change is the same for both generations, but the results differ. The newer check
    // still reports '1', while the older one reports 0. Both keep status 0, so a near-empty ribbon
    // is never an error.
    auto nearEnd = [](PrinterState& s) { s.ribbon_remaining = 5; };
    // The table covers several rules. Below 1.16 on the older set, nothing is sent, the output is
    // zeroed and the status is 20. On the older set, CheckRibbonEx adds an "RTI 0" query for the
    // tag. A one-byte scripted answer gives status 5 and a zeroed count. The count has no older
    // command, so it fails with 20.
    const std::vector<Case> cases = {
        {"check", Newer, 407, [&] { return CheckRibbon(&ribbon); }, {"!CRS"}, 0, [&] { EXPECT_EQ(ribbon, '1'); }},
        {"check", Older, 215, [&] { return LUM_CheckRibbon(&ribbon); }, {"CR"}, 0, [&] { EXPECT_EQ(ribbon, '1'); }},
        {"check below 1.16", Older, 115, [&] { return CheckRibbon(&ribbon); }, {}, 20, [&] { EXPECT_EQ(ribbon, 0); }},
        {"near end is no failure", Newer, 407, [&] { return CheckRibbon(&ribbon); }, {"!CRS"}, 0,
         [&] { EXPECT_EQ(ribbon, '1'); }, nearEnd},
        {"near end is no failure", Older, 215, [&] { return CheckRibbon(&ribbon); }, {"CR"}, 0,
         [&] { EXPECT_EQ(ribbon, 0); }, nearEnd},
        {"check with tag ribbon", Newer, 407, [&] { return CheckRibbonEx(&ribbon, &tag); }, {"!CRS"}, 0,
         [&] { EXPECT_EQ(ribbon, '1'); EXPECT_EQ(tag, '2'); }, [](PrinterState& s) { s.rf_tag_ribbon_type = 2; }},
        {"check with tag ribbon", Older, 215, [&] { return CheckRibbonEx(&ribbon, &tag); }, {"CR", "RTI 0"}, 0,
         [&] { EXPECT_EQ(ribbon, '1'); EXPECT_EQ(tag, '1'); }},
        {"short answer", Newer, 407, [&] { return CheckRibbonEx(&ribbon, &tag); }, {"!CRS"}, 5, {}, {},
         [](SimPrinter& sim) { sim.Script(ScriptedAction::On("CRS").Data({0x31})); }},
        {"count", Newer, 407, [&] { return CheckRibbonCount(&count); }, {"!CRC"}, 0, [&] { EXPECT_EQ(count, 250); }},
        {"count below 1.20", Newer, 119, [&] { return CheckRibbonCount(&count); }, {}, 20},
        {"count has no older form", Older, 215, [&] { return CheckRibbonCount(&count); }, {}, 20},
        {"count from a one-byte answer", Newer, 407, [&] { return CheckRibbonCount(&count); }, {"!CRC"}, 5,
         [&] { EXPECT_EQ(count, 0); }, {}, [](SimPrinter& sim) { sim.Script(ScriptedAction::On("CRC").Data({1})); }},
    };
    // All the cases share ribbon, tag and count by reference, so each check reads whatever its own
    // call last wrote.
    RunTable(cases);
}

// Sync, sync option, sensor, calibration and ADC exports. The newer sync sends its value as two
// hex digits ("!RRS 03"), while the older "SYNC" carries none.
TEST_F(ControlTest, RibbonSyncAndSensorTable) {
    // a and b serve as the first and second outputs of every sensor case in this table.
    int a = -1;
    int b = -1;
    // When the first sensor value is zero, the LUM_ form falls back to the second value, 640. The
    // older text answer fills only a, leaving b at 0. On the older set, the ADC write first
    // queries item 40 with "!V 40". At firmware 130 with items[40] set to 10, it stops after that
    // query with status 20. With the default item it goes on to send "SRC 100". The newer ADC
    // write ignores its value and sends a bare "!SRS".
    const std::vector<Case> cases = {
        {"sync", Newer, 407, [] { return SetRibbonSync(); }, {"!RRS 00"}, 0, [this] { EXPECT_EQ(State().ribbon_syncs, 1); }},
        {"sync", Older, 215, [] { return LUM_SetRibbonSync(); }, {"SYNC"}, 0},
        {"sync below 1.20", Older, 119, [] { return SetRibbonSync(); }, {}, 20},
        {"sync with value", Newer, 407, [] { return SetRibbonSyncEx(3); }, {"!RRS 03"}, 0,
         [this] { EXPECT_EQ(State().last_sync_value, 3); }},
        {"older sync carries no value", Older, 215, [] { return SetRibbonSyncEx(3); }, {"SYNC"}, 0},
        {"sync option", Newer, 407, [] { return SetRibbonSyncOption(1); }, {"!SCV 21 00 00 00 01"}, 0},
        {"sync option", Older, 120, [] { return LUM_SetRibbonSyncOption(1); }, {"+RS 1"}, 0},
        {"sync option below 1.20", Older, 119, [] { return SetRibbonSyncOption(1); }, {}, 20},
        {"sensor", Newer, 407, [&] { return GetRibbonSensor(&a); }, {"!GRS"}, 0, [&] { EXPECT_EQ(a, 512); }},
        {"sensor falls back to the second value", Newer, 407, [&] { return LUM_GetRibbonSensor(&a); }, {"!GRS"}, 0,
         [&] { EXPECT_EQ(a, 640); }, [](PrinterState& s) { s.ribbon_sensor[0] = 0; }},
        {"both sensors", Newer, 407, [&] { return GetRibbonSensorEx(&a, &b); }, {"!GRS"}, 0,
         [&] { EXPECT_EQ(a, 512); EXPECT_EQ(b, 640); }},
        {"sensor as text", Older, 215, [&] { return GetRibbonSensorEx(&a, &b); }, {"&RIB"}, 0,
         [&] { EXPECT_EQ(a, 512); EXPECT_EQ(b, 0); }},
        {"sensor below 1.17", Older, 116, [&] { return GetRibbonSensor(&a); }, {}, 20},
        {"short sensor answer", Newer, 407, [&] { return GetRibbonSensorEx(&a, &b); }, {"!GRS"}, 5,
         [&] { EXPECT_EQ(a, 0); EXPECT_EQ(b, 0); }, {},
         [](SimPrinter& sim) { sim.Script(ScriptedAction::On("GRS").Data({0, 1})); }},
        {"calibrate", Newer, 407, [] { return SetRibbonSensor(); }, {"!SRS"}, 0},
        {"calibrate", Older, 136, [] { return SetRibbonSensor(); }, {"SRS"}, 0},
        {"calibrate below 1.36", Older, 135, [] { return SetRibbonSensor(); }, {}, 20},
        {"ADC write carries no value", Newer, 407, [] { return SetRibbonSensorADC(100); }, {"!SRS"}, 0},
        {"ADC write", Older, 215, [] { return SetRibbonSensorADC(100); }, {"!V 40", "SRC 100"}, 0,
         [this] { EXPECT_EQ(State().ribbon_sensor_adc, 100); }},
        {"ADC write on old firmware with item 40", Older, 130, [] { return SetRibbonSensorADC(100); },
         {"!V 40", "SRC 100"}, 0},
        {"ADC write on old firmware without item 40", Older, 130, [] { return SetRibbonSensorADC(100); },
         {"!V 40"}, 20, {}, [](PrinterState& s) { s.items[40] = 10; }},
        {"ADC read", Older, 215, [&] { return GetRibbonSensorADC(&a); }, {"!V 40", "SGR"}, 0, [&] { EXPECT_EQ(a, 120); }},
        {"ADC read has no newer form", Newer, 407, [&] { return GetRibbonSensorADC(&a); }, {}, 20},
    };
    // Each case's outputs are whatever the previous case left, so a check that expects 0 proves
    // the export wrote that 0.
    RunTable(cases);
}

TEST_F(ControlTest, RibbonInformationTable) {
    int code = -1;
    int count = -1;
    // The long-text case expects a length of ORVPW_RIBBON_INFO_SIZE - 1 with a matching strlen, so
    // the export keeps one byte for the terminator.
    char info[ORVPW_RIBBON_INFO_SIZE];
    int length = -1;
    // Every GetRibbonInfoEx case makes the same call with first argument 0 and differs only in
    // setup, script or generation.
    auto infoEx = [&] { return GetRibbonInfoEx(0, &code, &count); };
    // The checks are built after code and count exist. c and n are copied into the returned lambda
    // because it runs after codeCount has returned, while code and count are read by reference at
    // check time.
    auto codeCount = [&](int c, int n) {
        return [&, c, n] {
            EXPECT_EQ(code, c);
            EXPECT_EQ(count, n);
        };
    };
    // The text is 300 characters, and the expectation is a length of ORVPW_RIBBON_INFO_SIZE - 1.
    // The case therefore relies on the text being longer than the buffer.
    const std::string longText(300, 'x');
    // On the newer set, the code comes from items[24]. The value 11 gives ';', 128 gives '3' and 9
    // gives 0. "!CRC" is sent only when option_word allows it. A CRC refused with 0x8026 still
    // ends with status 0 and a count of 0. A GCV answer of one byte stops the sequence with status
    // 41. On the older set, an "RTI 0" answer of "Z 12" keeps the count, 12, but zeroes the code.
    // An answer holding only 0x06 gives 41. A null text buffer fails with 21 before anything is
    // sent.
    const std::vector<Case> cases = {
        {"info", Newer, 407, infoEx, {"!GCV 18", "!GOI", "!CRC"}, 0, codeCount('1', 250)},
        {"type 11 is ';'", Newer, 407, infoEx, {"!GCV 18", "!GOI", "!CRC"}, 0, codeCount(';', 250),
         [](PrinterState& s) { s.items[24] = 11; }},
        {"type 128 is '3'", Newer, 407, infoEx, {"!GCV 18", "!GOI", "!CRC"}, 0, codeCount('3', 250),
         [](PrinterState& s) { s.items[24] = 128; }},
        {"unknown type", Newer, 407, infoEx, {"!GCV 18", "!GOI", "!CRC"}, 0, codeCount(0, 250),
         [](PrinterState& s) { s.items[24] = 9; }},
        {"no count without the tag option", Newer, 407, infoEx, {"!GCV 18", "!GOI"}, 0, codeCount('1', 0),
         [](PrinterState& s) { s.option_word = 0; }},
        {"failed count is ignored", Newer, 407, infoEx, {"!GCV 18", "!GOI", "!CRC"}, 0, codeCount('1', 0), {},
         [](SimPrinter& sim) { sim.Script(ScriptedAction::On("CRC").StatusWord(0x8026)); }},
        {"bad answer is the tag module's time-out", Newer, 407, infoEx, {"!GCV 18"}, 41, codeCount(0, 0), {},
         [](SimPrinter& sim) { sim.Script(ScriptedAction::On("GCV").Data({24})); }},
        {"info", Older, 215, infoEx, {"RTI 0"}, 0, codeCount('1', 250)},
        {"code outside the accepted characters", Older, 215, infoEx, {"RTI 0"}, 0, codeCount(0, 12), {},
         [](SimPrinter& sim) { sim.Script(ScriptedAction::On("RTI").DataText("Z 12")); }},
        {"empty older answer", Older, 215, infoEx, {"RTI 0"}, 41, codeCount(0, 0), {},
         [](SimPrinter& sim) { sim.Script(ScriptedAction::On("RTI").RawAnswer(Bytes({0x06}))); }},
        {"info below 1.24", Older, 123, infoEx, {}, 20},
        {"text", Older, 215, [&] { return LUM_GetRibbonInfo(1, info, &length); }, {"RTI 1"}, 0,
         [&] { EXPECT_STREQ(info, "1 250"); EXPECT_EQ(length, 5); }},
        {"long text is cut to the buffer", Older, 215, [&] { return GetRibbonInfo(1, info, &length); }, {"RTI 1"}, 0,
         [&] { EXPECT_EQ(length, ORVPW_RIBBON_INFO_SIZE - 1); EXPECT_EQ(std::strlen(info), size_t(length)); }, {},
         [longText](SimPrinter& sim) { sim.Script(ScriptedAction::On("RTI").DataText(longText)); }},
        {"text has no newer form", Newer, 407, [&] { return GetRibbonInfo(1, info, &length); }, {}, 20},
        {"null text buffer", Older, 215, [&] { return GetRibbonInfo(1, nullptr, &length); }, {}, 21},
    };
    // RunTable reports each case under its name, so the repeated names ("info", "check") stay
    // apart by generation.
    RunTable(cases);
}

TEST_F(ControlTest, RibbonTypeTable) {
    // The half-panel window is read back from the print settings, not from the printer. In the two
    // half-panel cases, start 10 gives 118 and start 50 gives 590; both match start × 11.8. Width
    // 35 gives length 400 on both halves. A full panel gives 0, 0, 400 and 1013, whatever start
    // and width were passed.
    auto window = [](int start0, int start1, int length0, int length1) {
        return [=] {
            const auto& state = KD_Print().m_PrintSettings;
            EXPECT_EQ(state.halfStart[0], start0);
            EXPECT_EQ(state.halfStart[1], start1);
            EXPECT_EQ(state.halfLength[0], length0);
            EXPECT_EQ(state.halfLength[1], length1);
        };
    };
    // This check reads only the stored ribbonType, which can differ from the number sent. Type 8
    // is stored as 8 but sent as 4 on the older set.
    auto type = [](int expected) { return [=] { EXPECT_EQ(KD_Print().m_PrintSettings.ribbonType, expected); }; };
    // Type 3 is sent as 128, which appears as "00 80" on the newer set and as a raw 0x80 byte
    // after "+RIB" on the older set. Only a half start of 50 or less with width 35 is accepted;
    // anything else is refused with 21 before sending. The firmware limits are: type 6 from 2.27,
    // type 14 from 2.34 and type 12 from 1.50. A refused SRT (0x8015) returns 21 and leaves
    // ribbonType unchanged.
    const std::vector<Case> cases = {
        {"half panel", Newer, 407, [] { return SetRibbonType(128, 10, 35); }, {"!SRT 00 80"}, 0,
         window(118, 118, 400, 400)},
        {"half panel", Older, 215, [] { return LUM_SetRibbonType(128, 50, 35); }, {"+RIB \\x80"}, 0,
         window(590, 590, 400, 400)},
        {"half start above 50", Newer, 407, [] { return SetRibbonType(128, 60, 35); }, {}, 21},
        {"half width other than 35", Newer, 407, [] { return SetRibbonType(128, 10, 30); }, {}, 21},
        {"full panel", Older, 215, [] { return SetRibbonType(0, 10, 30); }, {"+RIB 0"}, 0, window(0, 0, 400, 1013)},
        {"3 means 128", Newer, 407, [] { return SetRibbonTypeEx(0, 3); }, {"!SRT 00 80"}, 0, type(128)},
        {"3 means 128", Older, 215, [] { return SetRibbonTypeEx(0, 3); }, {"+RIB \\x80"}, 0,
         [this] { EXPECT_EQ(State().items.at(24), 128); }},
        {"8 travels as 4", Older, 215, [] { return SetRibbonTypeEx(0, 8); }, {"+RIB 4"}, 0, type(8)},
        {"p1 travels in the newer form", Newer, 407, [] { return SetRibbonTypeEx(2, 1); }, {"!SRT 02 01"}, 0,
         [this] { EXPECT_EQ(State().last_ribbon_type_p1, 2); }},
        {"type 6 from 2.27", Newer, 227, [] { return SetRibbonTypeEx(0, 6); }, {"!SRT 00 06"}, 0},
        {"type 6 below 2.27", Newer, 226, [] { return SetRibbonTypeEx(0, 6); }, {}, 20},
        {"type 14 below 2.34", Newer, 233, [] { return SetRibbonTypeEx(0, 14); }, {}, 20},
        {"type 12 below 1.50", Older, 149, [] { return SetRibbonTypeEx(0, 12); }, {}, 20},
        {"unknown older type", Older, 215, [] { return SetRibbonTypeEx(0, 9); }, {}, 21},
        {"refused type keeps the old one", Newer, 407, [] { return SetRibbonTypeEx(0, 5); }, {"!SRT 00 05"}, 21,
         type(0), {}, [](SimPrinter& sim) { sim.Script(ScriptedAction::On("SRT").StatusWord(0x8015)); }},
    };
    // Each case gets its own RunTable call so the stored ribbonType can be reset first. The
    // refused-type case expects to find 0, which would fail if an earlier case had left its own
    // type in KD_Print().
    for (const Case& c : cases) {
        KD_Print().m_PrintSettings.ribbonType = 0;
        RunTable({c});
    }
}

// RF tag reads and writes, tag ribbon type, and ribbon maker, which also chooses the colour
// profiles.
TEST_F(ControlTest, RfTagAndMakerTable) {
    int valid = -1;
    unsigned char tag[ORVPW_RF_TAG_SIZE];
    int value = -1;
    const unsigned char written[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The expected checksum is the XOR of both code bytes, every data byte and 0x2A. Here 0x5C ^
    // 0x93 is 0xCF, XOR of 1 to 8 is 0x08, and 0xCF ^ 0x08 ^ 0x2A is 0xED, so checkHex becomes
    // "ED".
    uint8_t check = 0x5C ^ 0x93;
    for (unsigned char b : written) check ^= b;
    check ^= 0x2A;
    // The buffer holds two hex digits plus the terminator. The byte is printed as unsigned, so it
    // never needs more.
    char checkHex[4];
    std::snprintf(checkHex, sizeof checkHex, "%02X", check);
    // Only the code 0x5C93 is accepted for a newer write; 0x1234 fails with 20 and sends nothing.
    // The older write ignores the code and sends the eight bytes raw after "&RFTAG". A three-byte
    // ARR answer gives status 5 and zeroes valid.
    const std::vector<Case> cases = {
        {"read", Newer, 407, [&] { return GetRfTag(&valid, tag); }, {"!ARR"}, 0, [&] {
             EXPECT_EQ(valid, 1);
             EXPECT_EQ(tag[0], 0x10);
             EXPECT_EQ(tag[8], 0x90);
         }},
        {"read valid byte only", Older, 118, [&] { return GetRfTag(&valid, tag); }, {"&RFtag"}, 0, [&] {
             EXPECT_EQ(valid, 1);
             // Firmware 1.18 on the older set answers with the valid flag only, so the tag bytes
             // come back zeroed.
             EXPECT_EQ(tag[0], 0);
         }},
        {"read below 1.18", Older, 117, [&] { return GetRfTag(&valid, tag); }, {}, 20},
        {"short read", Newer, 407, [&] { return GetRfTag(&valid, tag); }, {"!ARR"}, 5, [&] { EXPECT_EQ(valid, 0); }, {},
         [](SimPrinter& sim) { sim.Script(ScriptedAction::On("ARR").Data({1, 2, 3})); }},
        {"write", Newer, 407, [&] { return SetRfTag(0x5C93, written); },
         {std::string("!ASR 5C 93 01 02 03 04 05 06 07 08 ") + checkHex}, 0,
         [this] { EXPECT_EQ(State().rf_tag[7], 8); }},
        {"write code not valid", Newer, 407, [&] { return SetRfTag(0x1234, written); }, {}, 20},
        {"write", Older, 118, [&] { return SetRfTag(0, written); },
         {"&RFTAG \\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08"}, 0},
        {"write below 1.18", Older, 117, [&] { return SetRfTag(0, written); }, {}, 20},
        {"tag ribbon type", Newer, 407, [&] { return GetRFTagRibbonType(&value); }, {"!GRR"}, 0,
         [&] { EXPECT_EQ(value, 4); }, [](PrinterState& s) { s.rf_tag_ribbon_type = 4; }},
        {"set tag ribbon type", Newer, 407, [] { return SetRFTagRibbonType(5); }, {"!SRR 05"}, 0},
        {"tag ribbon type has no older form", Older, 215, [&] { return GetRFTagRibbonType(&value); }, {}, 20},
        {"maker", Newer, 407, [&] { return N_GetRibbonMaker(&value); }, {"!LRM"}, 0, [&] {
             EXPECT_EQ(value, 2);
             EXPECT_EQ(KD_Print().m_RibbonMaker, 2);
             // Maker 2 stores the maker on the controller and selects a printer profile by its
             // file name.
             EXPECT_TRUE(EndsWith(KD_Print().m_PrintSettings.printerProfile, "/vesta_ITWo_160405.ICM"));
         }, [](PrinterState& s) { s.ribbon_maker = 2; }},
        {"set maker selects profiles even when refused", Newer, 320, [] { return N_SetRibbonMaker(1); },
         {"!SRM 01"}, 21, [] {
             // The SRM is refused (0x8015 gives status 21), but the profiles are still switched to
             // the ones for maker 1.
             EXPECT_TRUE(EndsWith(KD_Print().m_PrintSettings.printerProfile, "/ORV_DNP_140701.icm"));
             EXPECT_TRUE(EndsWith(KD_Print().m_PrintSettings.monitorProfile, "/ORVMNTR01.ICC"));
         }, {}, [](SimPrinter& sim) { sim.Script(ScriptedAction::On("SRM").StatusWord(0x8015)); }},
        {"set maker", Older, 215, [] { return N_SetRibbonMaker(0); }, {"+RMS 0"}, 0,
         [this] { EXPECT_EQ(State().ribbon_maker, 0); }},
    };
    // The older maker write ("+RMS 0") is checked against the simulated printer's stored maker,
    // not the controller's.
    RunTable(cases);
}

}  // namespace
}  // namespace orvpw::test::control
