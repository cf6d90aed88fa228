// RF module packets and newer-module messages: exact bytes built, and the answer readers
// on well-formed, short and lying answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/rf_frames.h"
#include "support/hex_text.h"

namespace {

using orvpw::test::Hex;
using orvpw::test::HexOf;

// Builds RF module packets, newer-module messages and pseudo-APDUs from fixed inputs and compares
// them with hex text byte for byte. It then feeds the answer readers tables of well-formed,
// truncated and inconsistent answers and checks the status each returns. Each row runs under a
// trace naming it. Answer data is read back only through the answer's data pointer and length, so
// on every failure row the reader has to leave a length that yields no bytes.
TEST(RfFrames, ModulePackets) {
    struct Row {
        uint8_t cmd;
        std::string data;
        std::string packet;
    } rows[] = {
        {0x34, "01", "02 00 03 34 01 36 03"},
        {0x10, "", "02 00 02 10 12 03"},
        {0x20, "01 64", "02 00 04 20 01 64 41 03"},
        {0x31, "E0 80", "02 00 04 31 E0 80 55 03"},
        {0x41, "05 00 08", "02 00 05 41 05 00 08 49 03"},
    };
    for (const Row& row : rows) {
        const std::vector<uint8_t> data = Hex(row.data);
        ChipBytes packet;
        // A packet is STX, a two-byte LEN counting command, data and BCC, then the command, the
        // data, a BCC that XORs LEN through the data, and ETX: for 34h with 01, LEN is 3 and BCC
        // is 00^03^34^01 = 36h.
        orvpw::cards::rf_frame::MakeModulePacket(row.cmd, data.data(), static_cast<int>(data.size()), &packet);
        // The command is streamed in hex so a failing row names itself.
        EXPECT_EQ(HexOf(packet), row.packet) << std::hex << int(row.cmd);
    }
}

TEST(RfFrames, ModuleAnswers) {
    struct Row {
        const char* name;
        std::string bytes;
        int status;
        std::string data;
    } rows[] = {
        {"success with data", "02 00 04 00 AB CD 00 03", 0, "AB CD"},
        {"success without data", "02 00 02 00 02 03", 0, ""},
        {"operating error", "02 00 02 01 03 03", 81, ""},
        {"length error", "02 00 02 02 00 03", 82, ""},
        {"BCC error", "02 00 02 03 01 03", 83, ""},
        {"time-out", "02 00 02 04 06 03", 84, ""},
        {"card overlap", "02 00 02 80 82 03", 88, ""},
        {"old module firmware", "02 00 02 FF FD 03", 89, ""},
        {"an undocumented STATUS counts as success", "02 00 03 07 99 9E 03", 0, "99"},
        {"LEN beyond the bytes received", "02 00 09 00 AB CD 00 03", 5, ""},
        {"LEN below 2 (a data length of -1)", "02 00 01 00 00 03", 5, ""},
        {"no STX", "03 00 02 00 02 03", 5, ""},
        {"too short", "02 00 02 00", 5, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> bytes = Hex(row.bytes);
        orvpw::cards::rf_frame::ModuleAnswer answer;
        // STATUS 01h to 04h map to 81 to 84, 80h to 88 and FFh to 89. Any other STATUS is success
        // with its data, and a malformed frame gives 5. The data length is LEN minus 2, so a LEN
        // of 1 is refused rather than read as -1 bytes.
        EXPECT_EQ(orvpw::cards::rf_frame::ReadModuleAnswer(bytes.data(), static_cast<int>(bytes.size()), &answer), row.status);
        EXPECT_EQ(HexOf(std::vector<uint8_t>(answer.data, answer.data + answer.length)), row.data);
    }
}

TEST(RfFrames, NewerModuleMessages) {
    ChipBytes message;
    const uint8_t none[3] = {0, 0, 0};
    const uint8_t escape = 0x02;
    // A message is STX, the type, dwLength little-endian, the slot, the sequence, the three caller
    // bytes, the data, ETX, then a checksum XORing type through ETX: 6B^01^07^02^03 = 6Ch.
    orvpw::cards::rf_frame::MakeCcidMessage(0x6B, 7, none, &escape, 1, &message);
    EXPECT_EQ(HexOf(message), "02 6B 01 00 00 00 00 07 00 00 00 02 03 6C");
    // With no data, dwLength is 0 and the checksum is 62^03 = 60h.
    orvpw::cards::rf_frame::MakeCcidMessage(0x62, 1, none, nullptr, 0, &message);
    EXPECT_EQ(HexOf(message), "02 62 00 00 00 00 00 01 00 00 00 03 60");

    struct Row {
        const char* name;
        std::string bytes;
        int status;
        std::string data;
        bool failed;
    } rows[] = {
        {"data block", "02 80 02 00 00 00 00 01 00 00 00 90 00 03 12", 0, "90 00", false},
        {"failed command", "02 80 00 00 00 00 00 01 42 FE 00 03 3E", 0, "", true},
        {"dwLength with its top bit: no data", "02 80 00 00 00 80 00 01 00 00 00", 0, "", false},
        {"dwLength beyond the bytes received", "02 80 09 00 00 00 00 01 00 00 00 90 00 03 12", 5, "", false},
        {"dwLength that wraps an int", "02 80 FF FF FF 7F 00 01 00 00 00 90 00", 5, "", false},
        {"shorter than the header", "02 80 00 00 00 00 00 01 00", 5, "", false},
        {"no STX", "80 00 00 00 00 00 01 00 00 00 00", 5, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> bytes = Hex(row.bytes);
        orvpw::cards::rf_frame::CcidAnswer answer;
        // The reader needs STX plus a ten-byte header. A dwLength larger than what follows, or one
        // whose sum with the header would overflow an int, gives 5.
        EXPECT_EQ(orvpw::cards::rf_frame::ReadCcidAnswer(bytes.data(), static_cast<int>(bytes.size()), &answer), row.status);
        EXPECT_EQ(HexOf(std::vector<uint8_t>(answer.data, answer.data + answer.length)), row.data);
        // Only answers that parsed are asked whether the command failed. The failing row carries
        // 42h and FEh in the bytes after the sequence number, where the data-block row has zeros.
        if (row.status == 0) {
            EXPECT_EQ(orvpw::cards::rf_frame::CcidCommandFailed(answer), row.failed);
        }
    }
}

TEST(RfFrames, PseudoApdus) {
    ChipBytes apdu;
    const uint8_t key[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    // The six key bytes follow FF 82 00 01 and the length 06.
    orvpw::cards::rf_frame::MakeLoadKeyApdu(key, &apdu);
    EXPECT_EQ(HexOf(apdu), "FF 82 00 01 06 A0 A1 A2 A3 A4 A5");
    // The authenticate data is 01, block 00 09, key type 61h for true, and key number 01.
    orvpw::cards::rf_frame::MakeAuthenticateApdu(9, true, &apdu);
    EXPECT_EQ(HexOf(apdu), "FF 86 00 00 05 01 00 09 61 01");
    // Asks for 10h = 16 bytes of block 4.
    orvpw::cards::rf_frame::MakeReadBlockApdu(4, &apdu);
    EXPECT_EQ(HexOf(apdu), "FF B0 00 04 10");
    const uint8_t select[] = {0x00, 0xA4, 0x04, 0x00};
    // The card APDU follows FF 44 00 00 and its length.
    orvpw::cards::rf_frame::MakePassThroughApdu(select, 4, &apdu);
    EXPECT_EQ(HexOf(apdu), "FF 44 00 00 04 00 A4 04 00");
    const uint8_t ok[] = {0x01, 0x90, 0x00}, refused[] = {0x63, 0x00};
    // Acceptance is judged on the trailing status word: 90 00 ends the three-byte answer, 63 00 is
    // a refusal, and one byte is too short to hold a status word.
    EXPECT_TRUE(orvpw::cards::rf_frame::ReaderAccepted(ok, 3));
    EXPECT_FALSE(orvpw::cards::rf_frame::ReaderAccepted(refused, 2));
    EXPECT_FALSE(orvpw::cards::rf_frame::ReaderAccepted(ok, 1));
}

}  // namespace
