// Production data exports against the simulated printer, both command sets.
#include <cstring>

#include "control_fixture.h"

namespace orvpw::test::control {
namespace {

// GetProduction reads each non-null buffer with its own command, in the order !GMF, !GDS, !GPS.
// SetProduction writes each non-null text as hex bytes and refuses all-null or overlong arguments
// with 21. The older set reads nothing and writes only the serial number, from 1.35 or on the kit
// firmware string the case accepts.
TEST_F(ControlTest, ProductionTextsTable) {
    char manufacturer[ORVPW_PRODUCTION_TEXT_SIZE];
    char description[ORVPW_PRODUCTION_TEXT_SIZE];
    char serial[ORVPW_PRODUCTION_TEXT_SIZE];
    std::memset(manufacturer, 'x', sizeof manufacturer);
    // As long as the whole buffer, leaving no room for a terminator, so the write is refused with
    // 21 and nothing is sent.
    const std::string tooLong(ORVPW_PRODUCTION_TEXT_SIZE, 'L');
    // Returns a setup that puts the given version string into the printer's older-firmware field,
    // for the two kit cases.
    const auto kit = [](const char* version) {
        return [version](PrinterState& s) { s.older_version = version; };
    };
    const std::vector<Case> cases = {
        {"read all three", Newer, 407, [&] { return GetProduction(manufacturer, description, serial); },
         {"!GMF", "!GDS", "!GPS"}, 0, [&] {
             // Only the manufacturer is set up; the description and serial come from the
             // simulator's defaults.
             EXPECT_STREQ(manufacturer, "ACME");
             EXPECT_STREQ(description, "Card printer (simulated)");
             EXPECT_STREQ(serial, "SIM0000001");
         }, [](PrinterState& s) { s.services.production.manufacturer = "ACME"; }},
        {"older set has no reads", Older, 215, [&] { return GetProduction(manufacturer, nullptr, nullptr); }, {}, 20,
         [&] { EXPECT_STREQ(manufacturer, ""); }},
        {"nothing asked", Newer, 407, [] { return GetProduction(nullptr, nullptr, nullptr); }, {}, 21},
        // A failed first read is not hidden by the reads after it.
        {"first failure is the result", Newer, 407, [&] { return GetProduction(manufacturer, nullptr, serial); },
         {"!GMF", "!GPS"}, 21, [&] {
             // The failed !GMF leaves the manufacturer empty, and its 21 is returned even though
             // the serial read after it succeeds.
             EXPECT_STREQ(manufacturer, "");
             EXPECT_STREQ(serial, "SIM0000001");
         }, {}, [](SimPrinter& sim) { sim.Script(ScriptedAction::On("GMF").StatusWord(0x8015)); }},
        {"long text is cut at the buffer", Newer, 407, [&] { return GetProduction(manufacturer, nullptr, nullptr); },
         {"!GMF"}, 0, [&] { EXPECT_EQ(std::strlen(manufacturer), size_t(ORVPW_PRODUCTION_TEXT_SIZE - 1)); },
         [](PrinterState& s) { s.services.production.manufacturer = std::string(400, 'M'); }},
        {"write two texts", Newer, 407, [] { return SetProduction("A", "B", nullptr); }, {"!SMF 41", "!SDS 42"}, 0, [this] {
             // Each non-null text goes out as its own command carrying its bytes in hex; the null
             // serial sends nothing.
             EXPECT_EQ(State().services.production.manufacturer, "A");
             EXPECT_EQ(State().services.production.description, "B");
         }},
        {"write the serial number", Newer, 407, [] { return SetProduction(nullptr, nullptr, "123"); },
         {"!SPS 31 32 33"}, 0, [this] { EXPECT_EQ(State().serial_number, "123"); }},
        {"older serial number", Older, 215, [] { return SetProduction(nullptr, nullptr, "123"); }, {"SN 123"}, 0,
         [this] { EXPECT_EQ(State().serial_number, "123"); }},
        // The older set has no manufacturer or description command: not written, not success.
        {"older texts are not written", Older, 215, [] { return SetProduction("A", "B", nullptr); }, {}, 20},
        {"older serial below 1.35", Older, 130, [] { return SetProduction(nullptr, nullptr, "123"); }, {}, 20},
        {"kit firmware takes the serial", Older, 134, [] { return SetProduction(nullptr, nullptr, "9"); }, {"SN 9"}, 0,
         [this] { EXPECT_NE(Log().find("   KIT FW - 20120612134 (Support SN, SG)"), std::string::npos); },
         kit("20120612134")},
        {"earlier kit firmware does not", Older, 134, [] { return SetProduction(nullptr, nullptr, "9"); }, {}, 20, {},
         kit("20120611134")},
        {"text longer than the limit", Newer, 407, [&] { return SetProduction("A", tooLong.c_str(), nullptr); }, {}, 21},
        {"nothing to write", Newer, 407, [] { return SetProduction(nullptr, nullptr, nullptr); }, {}, 21},
        {"serial number read", Newer, 407, [&] { return GetProductSerialNo(serial); }, {"!GPS"}, 0,
         [&] { EXPECT_STREQ(serial, "SIM0000001"); }},
        {"older serial read does nothing", Older, 215, [&] { return GetProductSerialNo(serial); }, {}, 20,
         [&] { EXPECT_STREQ(serial, ""); }},
        {"serial number write", Newer, 407, [] { return SetProductSerialNo("77"); }, {"!SPS 37 37"}, 0},
        {"older serial write does nothing", Older, 215, [] { return SetProductSerialNo("77"); }, {}, 20},
    };
    RunTable(cases);
}

TEST_F(ControlTest, MacAddressTable) {
    unsigned char mac[ORVPW_MAC_ADDRESS_SIZE];
    const unsigned char written[ORVPW_MAC_ADDRESS_SIZE] = {1, 2, 3, 4, 5, 6};
    // The newer set uses !GMA and !SMA, LUM_GetMACAddress sends !MAC, and the older write appears
    // as +MAC with each byte shown as \xNN. Writes need 1.20, and a null address gets 21.
    const std::vector<Case> cases = {
        {"read", Newer, 407, [&] { return GetMACAddress(mac); }, {"!GMA"}, 0,
         [&] { EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), Bytes({0x02, 0x5B, 0xC7, 0, 0, 1})); }},
        {"read through the twin", Older, 215, [&] { return LUM_GetMACAddress(mac); }, {"!MAC"}, 0,
         [&] { EXPECT_EQ(mac[1], 0x5B); }},
        {"firmware below 1.20", Older, 119, [&] { return GetMACAddress(mac); }, {}, 20},
        // A short answer: what came is copied, the rest stays 0, and the call fails.
        {"short answer", Newer, 407, [&] { return GetMACAddress(mac); }, {"!GMA"}, 5, [&] {
             // The log prints all six bytes and, in brackets, how many actually came from the
             // printer.
             EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), Bytes({0x02, 0x5B, 0xC7, 0, 0, 0}));
             EXPECT_NE(Log().find("Get MAC Address = 02 5B C7 00 00 00 (3)"), std::string::npos);
         }, [](PrinterState& s) { s.services.production.mac_answer_bytes = 3; }},
        {"write", Newer, 407, [&] { return SetMACAddress(written); }, {"!SMA 01 02 03 04 05 06"}, 0,
         [this] { EXPECT_EQ(State().services.production.mac[5], 6); }},
        {"older write", Older, 215, [&] { return SetMACAddress(written); }, {"+MAC \\x01\\x02\\x03\\x04\\x05\\x06"}, 0},
        {"write below 1.20", Newer, 119, [&] { return SetMACAddress(written); }, {}, 20},
        {"no address", Newer, 407, [] { return SetMACAddress(nullptr); }, {}, 21},
    };
    RunTable(cases);
}

}  // namespace
}  // namespace orvpw::test::control
