// The printer's other contactless readers against the simulated printer: the UHF reader's
// RCP frames (device 6), the serial MIFARE/FeliCa reader (device 8) through its own exports
// and the RF exports, ISO/IEC 15693 requests through the RF module, and the RF module's
// firmware download. Frames byte for byte, both command-set generations.
#include <cstring>
#include <fstream>

#include "cards/rf_module_firmware.h"
#include "cards/rf_serial_frames.h"
#include "api/rf_module_download.h"
#include "rf_fixture.h"

namespace orvpw::test::rf {
namespace {

// Drives the UHF reader's RCP frames, the serial MIFARE/FeliCa reader, ISO/IEC 15693 requests and
// the RF module firmware download through the exported calls against the simulated printer, with
// each case listing the frames it expects. Rcp and Serial build the expected bytes, and Both turns
// one case into one row per entry of kPrinters. RfReaders::RunTable resets the outputs before each
// call, so a failed call can be told apart from a stale answer. Setup lambdas bend the simulated
// printer's state (bad CRCs, short answers, refused chunks) before a case runs, and check lambdas
// read the outputs or the state afterwards. The newer-module download runs on a worker, so its
// tests wait for that worker or stop it.
constexpr int kOlderFirmware = 215;
constexpr int kModuleFirmware = 320;
// Used only by the encryption cases and the newer-module download tests; the plain tables run the
// newer printer at kModuleFirmware.
constexpr int kNewerFirmware = 407;

struct Printer {
    Generation generation;
    int firmware;
};
// Each Both call gives one case per row here: the older generation and the newer one.
const Printer kPrinters[] = {{Older, kOlderFirmware}, {Newer, kModuleFirmware}};

// Builds an RCP frame as the reader would send it. MakeFrame gives a command, then byte 1 is
// replaced by the type and the CRC is recomputed. Answers from the reader use type 1.
std::string Rcp(uint8_t code, const std::string& payload = "", uint8_t type = 0) {
    ChipBytes frame;
    const std::vector<uint8_t> bytes = Hex(payload);
    orvpw::cards::rcp_frame::MakeFrame(code, bytes.data(), static_cast<int>(bytes.size()), &frame);
    frame[1] = type;
    // The CRC covers everything after the BB preamble up to the end mark, so size minus 3 bytes,
    // and is stored high byte first. An eight-byte frame has five covered bytes, as in
    // CrcAndRequest.
    const uint16_t crc = orvpw::cards::rcp_frame::Crc16(frame.data() + 1, static_cast<int>(frame.size()) - 3);
    frame[frame.size() - 2] = static_cast<uint8_t>(crc >> 8);
    frame[frame.size() - 1] = static_cast<uint8_t>(crc);
    return HexOf(frame);
}

// The first hex byte is the command and the rest is its data, so the text must not be empty.
std::string Serial(const std::string& commandAndData) {
    const std::vector<uint8_t> body = Hex(commandAndData);
    ChipBytes frame;
    orvpw::cards::serial_frame::MakeFrame(body[0], body.data() + 1, static_cast<int>(body.size()) - 1, &frame);
    return HexOf(frame);
}

// ---- Frames on their own ------------------------------------------------------------

TEST(RcpFrames, CrcAndRequest) {
    const char digits[] = "123456789";
    // 0x29B1 is the usual CRC-16/CCITT-FALSE check value for the digits 1 to 9. It pins the
    // polynomial, the initial value and the bit order.
    EXPECT_EQ(orvpw::cards::rcp_frame::Crc16(reinterpret_cast<const uint8_t*>(digits), 9), 0x29B1);
    ChipBytes frame;
    // A request with no payload is BB, type 00, code 03, length 00 00, end mark 7E and the CRC.
    orvpw::cards::rcp_frame::MakeFrame(0x03, nullptr, 0, &frame);
    const uint8_t covered[] = {0x00, 0x03, 0x00, 0x00, 0x7E};
    const uint16_t crc = orvpw::cards::rcp_frame::Crc16(covered, 5);
    EXPECT_EQ(HexOf(frame), "BB 00 03 00 00 7E " + HexOf(std::vector<uint8_t>{static_cast<uint8_t>(crc >> 8),
                                                                             static_cast<uint8_t>(crc)}));
}

TEST(RcpFrames, AnswerWalk) {
    const std::string one = Rcp(0x22, "11 22", 1);
    const std::string two = Rcp(0x22, "33", 1);
    std::string badCrc = one;
    // Flipping the last hex digit between 0 and 1 changes only the CRC's low byte.
    badCrc.back() = badCrc.back() == '0' ? '1' : '0';
    std::vector<uint8_t> lying = Hex(one);
    lying[4] = 0x40;  // says 64 payload bytes
    struct Row {
        std::string name;
        std::vector<uint8_t> bytes;
        int status;
        std::string payload;
    } rows[] = {
        {"one frame", Hex(one), 0, "11 22"},
        {"two frames, payloads one after the other", Hex(one + " " + two), 0, "11 22 33"},
        {"a fourth frame is not taken", Hex(one + " " + two + " " + two + " " + two), 0, "11 22 33 33"},
        {"another code is only logged", Hex(Rcp(0x21, "44", 1)), 0, "44"},
        {"bad CRC", Hex(badCrc), 5, ""},
        {"length beyond the answer", lying, 5, ""},
        {"three bytes", Hex("BB 01 22"), 5, ""},
        {"no preamble", Hex("AA" + one.substr(2)), 5, ""},
        {"a good frame then rubbish", Hex(one + " 01 02"), 5, ""},
        {"empty", {}, 5, ""},
        {"error answer", Hex(Rcp(0xFF, "09 29 04", 1)), 81, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        orvpw::cards::rcp_frame::Answer answer;
        // Payloads of up to three frames are joined and a fourth frame is left unread. Bytes after
        // a frame that do not make another whole frame fail the answer. A frame with another code
        // is still taken, and an FFh error frame gives 81.
        EXPECT_EQ(orvpw::cards::rcp_frame::ReadAnswer(row.bytes.data(), static_cast<int>(row.bytes.size()), 0x22, &answer),
                  row.status);
        if (row.status == 0) {
            EXPECT_EQ(HexOf(answer.payload), row.payload);
        }
        if (row.status == 81) {
            // On an error answer the whole frame is kept so RF_RCP_ErrorMessage can decode it.
            EXPECT_EQ(HexOf(answer.errorFrame), HexOf(row.bytes));
        }
    }
}

TEST(RcpFrames, ErrorTexts) {
    struct Row {
        int code;
        const char* error;
        const char* command;
        const char* detail;
    } rows[] = {
        {0x09, "Failure to read the tag memory", "ETC..", "Reserved"},
        {0x29, "CRC error", "Read Type C Tag Data", "Reserved"},
        {0x04, "CRC error", "ETC..", "Memory locked"},
        {25, "Failure to reset Reader", "ETC..", "Reserved"},
        {237, "CRC error", "Request Fast Leakage Cal.", "Reserved"},
        {255, "CRC error", "Command Failure", "Reserved"},
        {179, "CRC error", "ETC..", "GPIO failure"},
        {172, "CRC error", "Antenna Check", "Reserved"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // The three texts are separate lookups of the same code, so one code names an error, a
        // command and a detail at once: 29h gives a CRC error text, the Type C read command and a
        // reserved detail.
        EXPECT_STREQ(orvpw::cards::rcp_frame::ErrorText(row.code), row.error);
        EXPECT_STREQ(orvpw::cards::rcp_frame::CommandText(row.code), row.command);
        EXPECT_STREQ(orvpw::cards::rcp_frame::DetailText(row.code), row.detail);
    }
    int named = 0;
    // Counts the codes 0 to 255 whose command text is anything other than "ETC..".
    for (int code = 0; code < 256; ++code) named += std::strcmp(orvpw::cards::rcp_frame::CommandText(code), "ETC..") != 0;
    EXPECT_EQ(named, 58);  // every row the reader's command list names
}

TEST(SerialFrames, FelicaAndAnswers) {
    const uint8_t idm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ChipBytes frame;
    orvpw::cards::serial_frame::MakeFelicaRead(idm, 2, &frame);
    uint8_t check = 0;
    for (size_t i = 1; i + 1 < frame.size(); ++i) check ^= frame[i];
    EXPECT_EQ(HexOf(frame), "02 00 0D 52 01 02 03 04 05 06 07 08 09 00 02 B0 " + orvpw::test::HexOfRange(&check, 1));
    orvpw::cards::serial_frame::MakeFelicaPolling(&frame);
    EXPECT_EQ(HexOf(frame), Serial("51 88 B4 00 00 B0"));

    struct Row {
        std::string name;
        std::string bytes;
        int status;
    } rows[] = {
        {"whole", "02 00 03 00 AA BB 12", 0},
        {"wrong check", "02 00 03 00 AA BB 13", 5},
        {"LEN beyond the bytes", "02 00 09 00 AA BB 12", 5},
        {"LEN 0", "02 00 00 00 00", 5},
        {"short", "02 00 01", 5},
        {"no STX", "03 00 03 00 AA BB 12", 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> bytes = Hex(row.bytes);
        orvpw::cards::serial_frame::Answer answer;
        EXPECT_EQ(orvpw::cards::serial_frame::ReadAnswer(bytes.data(), static_cast<int>(bytes.size()), &answer), row.status);
    }
}

// ---- Exports against the simulated printer ------------------------------------------

class RfReaders : public RfTest {
protected:
    // Adds the case once per printer in kPrinters, with frames built for that printer's
    // generation. Check and setup are shared by both.
    void Both(std::vector<Case>& cases, const std::string& name, std::function<int()> call,
              std::function<std::vector<std::string>(Generation)> frames, int status,
              std::function<void()> check = {}, std::function<void(PrinterState&)> setup = {}) {
        for (const Printer& printer : kPrinters)
            cases.push_back({name, printer.generation, printer.firmware, call, frames(printer.generation), status,
                             check, setup});
    }
    // Wraps each frame in the generation's envelope for the device: 6 for the UHF reader, 8 for
    // the serial reader.
    static std::function<std::vector<std::string>(Generation)> Frames(std::vector<std::string> frames, int device) {
        return [frames, device](Generation g) {
            std::vector<std::string> out;
            for (const std::string& frame : frames) out.push_back(Rf(g, frame, device));
            return out;
        };
    }
    // For cases that must fail before anything reaches the printer.
    static std::function<std::vector<std::string>(Generation)> Nothing() {
        return [](Generation) { return std::vector<std::string>{}; };
    }

    // -1 marks a length no call has written. Several failure cases expect it to stay -1.
    int length_ = -1;
    unsigned char answer_[ORVPW_RF_RESPONSE_SIZE] = {};
    // The error, command and detail texts that RF_RCP_ErrorMessage writes.
    char texts_[3][ORVPW_RF_RCP_TEXT_SIZE] = {};
    // Hex of the first length_ bytes of the answer buffer.
    std::string Answer() const { return BufferHex(answer_, length_); }

    // Each case starts with untouched outputs.
    void RunTable(const std::vector<Case>& cases, bool encryptionKnown = true) {
        // The table is copied so each call can be wrapped without touching the caller's cases.
        std::vector<Case> fresh = cases;
        for (Case& c : fresh)
            c.call = [this, call = c.call] {
                length_ = -1;
                // Zeroing the start of the buffer lets a check such as answer_[0] == 0 show that a
                // failed call copied nothing.
                std::memset(answer_, 0, 64);
                return call();
            };
        RfTest::RunTable(fresh, encryptionKnown);
    }
};

// EPC of the simulated reader's first tag. In the inventory answer each EPC follows its PC word,
// whose top five bits give the EPC length in words: 30h gives 6 words (12 bytes) and 20h gives 4
// words (8 bytes).
const std::string kEpc = "30 08 33 B2 DD D9 01 40 00 00 00 01";

TEST_F(RfReaders, RcpExchanges) {
    std::vector<Case> cases;
    // The second argument goes out as the one payload byte, and the answer is the reader's version
    // text.
    Both(cases, "reader check: the Type byte as payload", [this] { return RF_RCP_ReaderCheck(0x03, 0x00, answer_, &length_); },
         Frames({Rcp(0x03, "00")}, 6), 0, [this] { EXPECT_EQ(Answer(), HexOf(std::string("UHF-SIM 1.0"))); });
    // The setup adds a second tag. The reader answers in two frames, and both payloads land in the
    // buffer one after the other.
    Both(cases, "inventory of two tags: two answer frames, both payloads",
         [this] { return RF_RCP_SendRead(0x22, nullptr, 0, answer_, &length_); }, Frames({Rcp(0x22)}, 6), 0,
         [this] { EXPECT_EQ(Answer(), "30 00 " + kEpc + " 20 00 AA BB CC DD EE FF 00 11"); },
         [](PrinterState& s) {
             orvpw::sim::UhfTag second;
             second.epc = Hex("AA BB CC DD EE FF 00 11");
             s.rcp_reader.tags.push_back(second);
         });
    Both(cases, "a payload in three frames", [this] {
             const unsigned char read[] = {0, 0, 0, 0, 3, 0, 0, 0, 3};
             return RF_RCP_SendRead(0x29, read, sizeof read, answer_, &length_);
         },
         Frames({Rcp(0x29, "00 00 00 00 03 00 00 00 03")}, 6), 0,
         [this] { EXPECT_EQ(Answer(), "00 00 00 00 00 00"); }, [](PrinterState& s) { s.rcp_reader.split_frames = 3; });
    // The write puts CA FE into word 1. The read of two words from word 0 then gives 00 00 CA FE,
    // and answer_ holds only that last answer.
    Both(cases, "tag write then the words read back", [this] {
             const unsigned char write[] = {0, 0, 0, 0, 3, 0, 1, 0, 1, 0xCA, 0xFE};
             const unsigned char read[] = {0, 0, 0, 0, 3, 0, 0, 0, 2};
             if (RF_RCP_SendRead(0x46, write, sizeof write, answer_, &length_) != 0) return -1;
             return RF_RCP_SendRead(0x29, read, sizeof read, answer_, &length_);
         },
         Frames({Rcp(0x46, "00 00 00 00 03 00 01 00 01 CA FE"), Rcp(0x29, "00 00 00 00 03 00 00 00 02")}, 6), 0,
         [this] { EXPECT_EQ(Answer(), "00 00 CA FE"); });
    // Direct sends the caller's bytes unchanged and returns the reader's whole answer frame, type
    // 1 and CRC included, not just its payload.
    Both(cases, "direct: the caller's frame out, the answer as it came",
         [this] {
             const std::vector<uint8_t> frame = Hex(Rcp(0x03, "01"));
             return RF_RCP_SendRead_Direct(frame.data(), static_cast<int>(frame.size()), answer_, &length_);
         },
         Frames({Rcp(0x03, "01")}, 6), 0,
         [this] { EXPECT_EQ(Answer(), Rcp(0x03, HexOf(std::string("UHF-SIM 1.0")), 1)); });
    Both(cases, "error answer: failure, the whole error frame for RF_RCP_ErrorMessage",
         [this] {
             const unsigned char read[] = {0, 0, 0, 0, 3, 0, 0x20, 0, 1};
             // A success here fails the case by returning 0 where 81 is expected.
             if (RF_RCP_SendRead(0x29, read, sizeof read, answer_, &length_) == 0) return 0;
             // The read's status is saved and put back, so the 81 the table checks comes from
             // RF_RCP_SendRead and not from the message decoding.
             const int status = KDCtrl().LastStatus();
             if (RF_RCP_ErrorMessage(answer_, length_, texts_[0], texts_[1], texts_[2]) != 0) return 0;
             KDCtrl().SetStatus(status);
             return -1;
         },
         Frames({Rcp(0x29, "00 00 00 00 03 00 20 00 01")}, 6), 81, [this] {
             // Reading from word 20h makes the simulated reader answer error 09, command 29h,
             // detail 03.
             EXPECT_EQ(Answer(), Rcp(0xFF, "09 29 03", 1));
             EXPECT_STREQ(texts_[0], "Failure to read the tag memory");
             EXPECT_STREQ(texts_[1], "Read Type C Tag Data");
             EXPECT_STREQ(texts_[2], "Memory overrun");
         });
    // The bad CRC is caught before anything is copied, so length_ keeps the -1 that the wrapper
    // set.
    Both(cases, "bad CRC fails", [this] { return RF_RCP_ReaderCheck(0x03, 0, answer_, &length_); },
         Frames({Rcp(0x03, "00")}, 6), 5, [this] { EXPECT_EQ(length_, -1); },
         [](PrinterState& s) { s.rcp_reader.bad_crc = true; });
    Both(cases, "a length beyond the answer fails, nothing copied",
         [this] { return RF_RCP_ReaderCheck(0x03, 0, answer_, &length_); }, Frames({Rcp(0x03, "00")}, 6), 5,
         [this] {
             EXPECT_EQ(length_, -1);
             EXPECT_EQ(answer_[0], 0);
         },
         [](PrinterState& s) { s.rcp_reader.lying_length = true; });
    Both(cases, "a 3-byte answer fails", [this] { return RF_RCP_ReaderCheck(0x03, 0, answer_, &length_); },
         Frames({Rcp(0x03, "00")}, 6), 5, {}, [](PrinterState& s) { s.rcp_reader.short_answer = true; });
    Both(cases, "no preamble fails", [this] { return RF_RCP_ReaderCheck(0x03, 0, answer_, &length_); },
         Frames({Rcp(0x03, "00")}, 6), 5, {}, [](PrinterState& s) { s.rcp_reader.no_preamble = true; });
    // A code wider than a byte is refused with 21 before any frame is built.
    Both(cases, "code 146h refused, nothing sent", [this] { return RF_RCP_SendRead(0x146, nullptr, 0, answer_, &length_); },
         Nothing(), 21);
    Both(cases, "negative payload length refused", [this] {
             const unsigned char b = 0;
             return RF_RCP_SendRead(0x22, &b, -1, answer_, &length_);
         },
         Nothing(), 21);
    // 65536 does not fit the frame's two-byte length field.
    Both(cases, "65536-byte payload refused", [this] {
             static std::vector<unsigned char> big(65536);
             return RF_RCP_SendRead(0x22, big.data(), 65536, answer_, &length_);
         },
         Nothing(), 21);
    Both(cases, "null payload with a length refused", [this] { return RF_RCP_SendRead(0x22, nullptr, 4, answer_, &length_); },
         Nothing(), 21);
    // An empty direct frame is the command length error 20, not the parameter error 21.
    Both(cases, "direct with no frame: command length error", [this] { return RF_RCP_SendRead_Direct(nullptr, 0, answer_, &length_); },
         Nothing(), 20);
    // Both split calls fail without sending anything. The status checked is the one left after
    // RF_RCP_Read.
    Both(cases, "RF_RCP_Send and RF_RCP_Read send nothing", [this] {
             const unsigned char b = 0;
             if (RF_RCP_Send(0x22, &b, 1) != -1) return 0;
             return RF_RCP_Read(answer_, &length_);
         },
         Nothing(), 98);
    RunTable(cases);
}

TEST_F(RfReaders, RcpErrorMessage) {
    const std::vector<uint8_t> example = Hex(Rcp(0xFF, "09 29 04", 1));
    // The example is an error frame for code 09, command 29h, detail 04.
    EXPECT_EQ(RF_RCP_ErrorMessage(example.data(), static_cast<int>(example.size()), texts_[0], texts_[1], texts_[2]), 0);
    EXPECT_STREQ(texts_[0], "Failure to read the tag memory");
    EXPECT_STREQ(texts_[1], "Read Type C Tag Data");
    EXPECT_STREQ(texts_[2], "Memory locked");
    // Lengths 0, 5 and 7 are each refused with 5 and leave the first text empty, so a cut-off
    // frame gives no partial message.
    for (int length : {0, 5, 7}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(RF_RCP_ErrorMessage(example.data(), length, texts_[0], texts_[1], texts_[2]), -1);
        EXPECT_EQ(KDCtrl().LastStatus(), 5);
        EXPECT_STREQ(texts_[0], "");
    }
}

TEST_F(RfReaders, SerialReaderExports) {
    const unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const unsigned char data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const unsigned char idm[8] = {0x01, 0x2E, 0x4C, 0x11, 0x22, 0x33, 0x44, 0x55};
    // FeliCa cases need the simulated reader to hold a FeliCa card that is already powered.
    auto felica = [](PrinterState& s) {
        s.serial_reader.card = orvpw::sim::SerialCardKind::felica;
        s.serial_reader.powered = true;
    };
    std::vector<Case> cases;
    // A serial frame is STX, a two-byte LEN counting command and data, the command, the data, and
    // a check byte XORing LEN through the data. The answer left at the end is the whole answer
    // frame of the last read.
    Both(cases, "MIFARE: idle request, select, authenticate, write, read",
         [&] {
             if (RF_DUALi_SERIAL_Mifare_idle_Req(&length_, answer_) != 0) return -1;
             if (RF_DUALi_SERIAL_Mifare_Anti_Sel_Level(&length_, answer_) != 0) return -1;
             // Selector 0 authenticates block 4 with key A. The increment case shows 'B' going out
             // as selector 04.
             if (RF_DUALi_SERIAL_Mifare_AuthKey(0, key, 4, &length_, answer_) != 0) return -1;
             if (RF_DUALi_SERIAL_Mifare_Write(4, data, 0, &length_, answer_) != 0) return -1;
             return RF_DUALi_SERIAL_Mifare_Read(4, &length_, answer_);
         },
         Frames({Serial("21"), Serial("3D"), Serial("30 00 FF FF FF FF FF FF 04"),
                 Serial("28 04 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10"), Serial("27 04")},
                8),
         0, [this] { EXPECT_EQ(Answer(), HexOf(orvpw::sim::SerialReaderAnswer(0, Hex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10")))); });
    Both(cases, "FeliCa: polling, write and read of block 2",
         [&] {
             if (RF_DUALI_SERIAL_Polling_Felica(&length_, answer_) != 0) return -1;
             // 'S' writes block 2 with command 53h and 'R' reads it with 52h. Both frames carry
             // the IDm, 09 00, the block number and B0.
             if (RF_DUALI_SERIAL_RF_Read_Write_Felica('S', idm, 2, 0, data, &length_, answer_) != 0) return -1;
             return RF_DUALI_SERIAL_RF_Read_Write_Felica('R', idm, 2, 0, nullptr, &length_, answer_);
         },
         Frames({Serial("51 88 B4 00 00 B0"),
                 Serial("53 01 2E 4C 11 22 33 44 55 09 00 02 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 B0"),
                 Serial("52 01 2E 4C 11 22 33 44 55 09 00 02 B0")},
                8),
         0, [this] { EXPECT_EQ(Answer(), HexOf(orvpw::sim::SerialReaderAnswer(0, Hex("01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10")))); },
         felica);
    // The answer frame carries the reader's status 01, yet the call returns 0, so the caller sees
    // that byte as the reader sent it.
    Both(cases, "the reader's own status byte reaches the caller as it is",
         [&] { return RF_DUALi_SERIAL_Mifare_Read(4, &length_, answer_); }, Frames({Serial("27 04")}, 8), 0,
         [this] { EXPECT_EQ(Answer(), "02 00 01 01 00"); });
    // The block number is checked before any frame is built, and State() confirms that no write
    // reached the reader.
    Both(cases, "block 259 refused, no frame", [&] { return RF_DUALi_SERIAL_Mifare_Write(259, data, 0, &length_, answer_); },
         Nothing(), 21, [this] { EXPECT_EQ(State().serial_reader.writes, 0); });
    Both(cases, "FeliCa mode other than R and S refused",
         [&] { return RF_DUALI_SERIAL_RF_Read_Write_Felica('W', idm, 2, 0, data, &length_, answer_); }, Nothing(), 21);
    Both(cases, "FeliCa block 256 refused",
         [&] { return RF_DUALI_SERIAL_RF_Read_Write_Felica('S', idm, 256, 0, data, &length_, answer_); }, Nothing(), 21);
    Both(cases, "key selector other than 0 and 4 refused",
         [&] { return RF_DUALi_SERIAL_Mifare_AuthKey(1, key, 4, &length_, answer_); }, Nothing(), 21);
    // bad_check, overlong and short_answer each break one rule that ReadAnswer enforces in
    // FelicaAndAnswers, and each gives 5.
    Both(cases, "a wrong check byte fails, nothing copied", [&] { return RF_DUALi_SERIAL_Mifare_idle_Req(&length_, answer_); },
         Frames({Serial("21")}, 8), 5, [this] { EXPECT_EQ(length_, -1); },
         [](PrinterState& s) { s.serial_reader.bad_check = true; });
    Both(cases, "an overlong LEN fails", [&] { return RF_DUALi_SERIAL_Mifare_idle_Req(&length_, answer_); },
         Frames({Serial("21")}, 8), 5, {}, [](PrinterState& s) { s.serial_reader.overlong = true; });
    Both(cases, "a short answer fails", [&] { return RF_DUALi_SERIAL_Mifare_idle_Req(&length_, answer_); },
         Frames({Serial("21")}, 8), 5, {}, [](PrinterState& s) { s.serial_reader.short_answer = true; });
    RunTable(cases);
}

TEST_F(RfReaders, SerialReaderThroughRfExports) {
    const unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const unsigned char value[4] = {5, 0, 0, 0};
    std::vector<Case> cases;
    // On device 8 with card type 0, power on is the idle request and select, and the answer is the
    // four-byte UID.
    Both(cases, "power on MIFARE: idle request and select, the UID",
         [this] { return RF_PowerOnEx(8, 0, &length_, answer_); }, Frames({Serial("21"), Serial("3D")}, 8), 0,
         [this] { EXPECT_EQ(Answer(), "5A 11 22 33"); });
    // RF_PowerOnEx2 adds a 4Dh frame, and the answer buffer still holds the UID.
    Both(cases, "RF_PowerOnEx2 on MIFARE adds the third step",
         [this] {
             int atsLength = -1;
             unsigned char ats[ORVPW_RF_CARD_DATA_SIZE];
             return RF_PowerOnEx2(8, 0, &length_, answer_, &atsLength, ats);
         },
         Frames({Serial("21"), Serial("3D"), Serial("4D")}, 8), 0, [this] { EXPECT_EQ(Answer(), "5A 11 22 33"); });
    // Card type 9 powers on with the single frame 10h.
    Both(cases, "power on FeliCa: the power frame", [this] { return RF_PowerOnEx(8, 9, &length_, answer_); },
         Frames({Serial("10")}, 8), 0);
    Both(cases, "card check: FeliCa power on", [] { return RF_CardCheck(8, 9); }, Frames({Serial("10")}, 8), 0);
    Both(cases, "read a block: authenticate once, then read",
         [&] {
             if (RF_PowerOnEx(8, 0, &length_, answer_) != 0) return -1;
             // The first read authenticates for block 1 with key A (selector 00). The read of
             // block 2 sends no new authentication.
             if (RF_Read(8, 0, 1, 6, key, 'A', &length_, answer_) != 0) return -1;
             return RF_Read(8, 0, 2, 6, key, 'A', &length_, answer_);
         },
         Frames({Serial("21"), Serial("3D"), Serial("30 00 FF FF FF FF FF FF 01"), Serial("27 01"), Serial("27 02")}, 8),
         0);
    Both(cases, "increment with key B", [&] {
             if (RF_PowerOnEx(8, 0, &length_, answer_) != 0) return -1;
             // Key 'B' gives selector 04 in the authentication frame, then 2Bh carries block 5 and
             // the four value bytes.
             return RF_Increment(8, 5, 6, value, 'B', key);
         },
         Frames({Serial("21"), Serial("3D"), Serial("30 04 FF FF FF FF FF FF 05"), Serial("2B 05 05 00 00 00 06")}, 8), 0);
    Both(cases, "power off", [] { return RF_PowerOff(8); }, Frames({Serial("11")}, 8), 0);
    // Without a power on first, the simulated reader refuses the authentication and the read fails
    // with 81.
    Both(cases, "a refused read is 81", [&] { return RF_Read(8, 0, 1, 6, key, 'A', &length_, answer_); },
         Frames({Serial("30 00 FF FF FF FF FF FF 01")}, 8), 81);
    Both(cases, "other card types: not supported", [this] { return RF_PowerOnEx(8, 2, &length_, answer_); }, Nothing(), 98);
    // Device numbers are not cut to a byte: 264 (108h) and 257 (101h) are refused with 21 rather
    // than taken as 8 and 1.
    Both(cases, "device 264 is not 8", [] { return RF_PowerOff(264); }, Nothing(), 21);
    Both(cases, "device 257 is not 1", [] { return RF_CardCheck(257, 0); }, Nothing(), 21);
    RunTable(cases);
}

TEST_F(RfReaders, Iso15693) {
    // No RF card, but a 15693 tag, in the printer.
    auto tag = [](PrinterState& s) {
        s.card_inserted = true;
        s.rf.card.kind = RfCardKind::none;
        s.tag15693.present = true;
    };
    // Static, so the lambdas can use it without capturing it.
    static std::vector<unsigned char> huge(70000, 0x02);
    std::vector<Case> cases;
    // Card type 1 on device 2 sends packet 20h with 02 64, then 80h and 81h. The answer holds the
    // tag's UID after two leading bytes.
    Both(cases, "power on: configuration and inventory, the UID",
         [this] { return RF_PowerOnEx(2, 1, &length_, answer_); },
         [](Generation g) {
             return std::vector<std::string>{Rf(g, Packet("20 02 64")), Rf(g, Packet("80")), Rf(g, Packet("81"))};
         },
         0, [this] { EXPECT_EQ(Answer(), "00 00 E0 04 01 50 12 34 56 78"); }, tag);
    Both(cases, "read single block 1 and write block 2",
         [this] {
             if (RF_PowerOnEx(2, 1, &length_, answer_) != 0) return -1;
             // The caller's request (flags, command, block, data) goes to the module unchanged
             // after command 84h.
             const unsigned char write[] = {0x02, 0x21, 0x02, 0xDE, 0xAD, 0xBE, 0xEF};
             if (RF_Write(2, 1, 0, sizeof write, write, &length_, answer_, 'A', nullptr) != 0) return -1;
             const unsigned char read[] = {0x02, 0x20, 0x02};
             return RF_Read(2, 1, 0, sizeof read, read, 'A', &length_, answer_);
         },
         [](Generation g) {
             return std::vector<std::string>{Rf(g, Packet("20 02 64")), Rf(g, Packet("80")), Rf(g, Packet("81")),
                                             Rf(g, Packet("84 02 21 02 DE AD BE EF")), Rf(g, Packet("84 02 20 02"))};
         },
         0, [this] { EXPECT_EQ(Answer(), "00 DE AD BE EF"); }, tag);
    Both(cases, "70000 bytes refused, nothing sent",
         [this] { return RF_Read(2, 1, 0, 70000, huge.data(), 'A', &length_, answer_); }, Nothing(), 21, {}, tag);
    Both(cases, "negative length refused", [this] { return RF_Read(2, 1, 0, -2, huge.data(), 'A', &length_, answer_); },
         Nothing(), 21, {}, tag);
    Both(cases, "null request refused", [this] { return RF_Read(2, 1, 0, 3, nullptr, 'A', &length_, answer_); },
         Nothing(), 21, {}, tag);
    // A request needs more than one byte. A single byte is refused and nothing is sent.
    Both(cases, "one byte is not a request", [this] { return RF_Read(2, 1, 0, 1, huge.data(), 'A', &length_, answer_); },
         Nothing(), 21, {}, tag);
    RunTable(cases);
}

TEST_F(RfReaders, EncryptedFrames) {
    auto tripleDes = [](PrinterState& s) { s.security.mode = 1; };
    const unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // With security.mode 1, the older printer is first sent PDE 2 and PDE 3 and the newer one !GTM
    // and !GTK. Then come enciphered frames: "?RF " plus the text on the older generation, and the
    // usual device envelope on the newer one. The cases are written per printer because firmware
    // and framing differ.
    RunTable(
        {
            {"RCP on an older printer: \"?RF \" and the nibble text", Older, kOlderFirmware,
             [this] { return RF_RCP_ReaderCheck(0x03, 0, answer_, &length_); },
             {"PDE 2", "PDE 3", "?RF " + Enciphered(Rcp(0x03, "00"))}, 0,
             [this] { EXPECT_EQ(Answer(), HexOf(std::string("UHF-SIM 1.0"))); }, tripleDes},
            {"RCP on a newer printer: after the device byte", Newer, kNewerFirmware,
             [this] { return RF_RCP_ReaderCheck(0x03, 0, answer_, &length_); },
             {"!GTM", "!GTK", Rf(Newer, Enciphered(Rcp(0x03, "00")), 6)}, 0, {}, tripleDes},
            {"serial reader authentication", Newer, kNewerFirmware,
             [&] {
                 if (RF_DUALi_SERIAL_Mifare_idle_Req(&length_, answer_) != 0) return -1;
                 if (RF_DUALi_SERIAL_Mifare_Anti_Sel_Level(&length_, answer_) != 0) return -1;
                 return RF_DUALi_SERIAL_Mifare_AuthKey(0, key, 4, &length_, answer_);
             },
             {"!GTM", "!GTK", Rf(Newer, Enciphered(Serial("21")), 8), Rf(Newer, Enciphered(Serial("3D")), 8),
              Rf(Newer, Enciphered(Serial("30 00 FF FF FF FF FF FF 04")), 8)},
             0, {}, tripleDes},
            {"15693 request", Older, kOlderFirmware,
             [this] {
                 const unsigned char read[] = {0x02, 0x20, 0x00};
                 return RF_Read(2, 1, 0, sizeof read, read, 'A', &length_, answer_);
             },
             {"PDE 2", "PDE 3", "?RF " + Enciphered(Packet("84 02 20 00"))}, 0,
             [this] { EXPECT_EQ(Answer(), "00 31 35 36 39"); },
             [tripleDes](PrinterState& s) {
                 tripleDes(s);
                 s.card_inserted = true;
                 s.tag15693.present = true;
                 s.tag15693.configured = true;
             }},
            {"a key that cannot be read: the MIFARE key never goes out", Newer, kNewerFirmware,
             [&] { return RF_DUALi_SERIAL_Mifare_AuthKey(0, key, 4, &length_, answer_); }, {"!GTM", "!GTK"}, 44, {},
             [tripleDes](PrinterState& s) {
                 tripleDes(s);
                 // With key_read_error 44 the call stops with 44 after the two key frames, before
                 // any MIFARE frame.
                 s.security.key_read_error = 44;
             }},
        },
        false);
}

// ---- RF module firmware -------------------------------------------------------------

std::vector<uint8_t> Image(size_t size) {
    // Consecutive bytes differ by 7, so a corrupted byte, or a chunk sent at the wrong offset
    // within 256 bytes, shows up in the flash compare.
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

class RfFirmware : public RfReaders {
protected:
    void SetUp() override {
        // Zero waits keep the older-module download quick, and a 10 ms pause after the enquiry
        // keeps the newer-module worker short.
        KD_RF_FirmwareWaits() = KD_RfFirmwareWaits{0, 0, 0, 0, 0, 0};
        orvpw::api::rf_module::KD_RfModuleDownload().m_AfterEnquiryMs = 10;
    }
    void TearDown() override {
        // The worker is stopped first, so no download is still running when the waits and the
        // fixture are reset.
        orvpw::api::rf_module::KD_RfModuleDownload().Stop();
        KD_RF_FirmwareWaits() = KD_RfFirmwareWaits{};
        RfReaders::TearDown();
    }
    // Writes the bytes into the test folder and returns the path for RF_Download.
    std::string File(const std::vector<uint8_t>& bytes, const std::string& name = "rf.bin") {
        const std::string path = folder_.File(name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // The module commands of an older-module download of `size` bytes up to the erase.
    static std::vector<std::string> Preamble(Generation g) {
        return {Rf(g, Packet("F1")), Rf(g, Packet("10")), Rf(g, Packet("F1")), Rf(g, Packet("F0")),
                Rf(g, Packet("F1")), Rf(g, Packet("F2")), Rf(g, Packet("F3"))};
    }
};

TEST_F(RfFirmware, OlderModule) {
    const std::string file300 = File(Image(300));
    // 300 bytes split into 128 bytes at 0000h, 128 bytes at 0080h and the remaining 44 bytes at
    // 0100h.
    const std::string chunk0 = orvpw::test::HexOfRange(Image(300).data(), 128);
    const std::string chunk1 = orvpw::test::HexOfRange(Image(300).data() + 128, 128);
    const std::string chunk2 = orvpw::test::HexOfRange(Image(300).data() + 256, 44);
    const std::string empty = File({}, "empty.bin");
    const std::string big = File(Image(65537), "big.bin");
    const std::string exact = File(Image(65536), "exact.bin");
    std::vector<Case> cases;
    Both(cases, "300 bytes: chunks of 128, 128 and 44 at 0, 128, 256; verify; back to main",
         [&] { return RF_Download(file300.c_str()); },
         [&](Generation g) {
             std::vector<std::string> frames = Preamble(g);
             // Each chunk goes out as F4h, its offset high byte first, then its bytes. The verify
             // pass repeats each offset with F5h, and F0h then 10h follow.
             for (const std::string& f : {"F4 00 00 " + chunk0, "F4 00 80 " + chunk1, "F4 01 00 " + chunk2,
                                          std::string("F5 00 00"), std::string("F5 00 80"), std::string("F5 01 00"),
                                          std::string("F0"), std::string("10")})
                 frames.push_back(Rf(g, Packet(f)));
             return frames;
         },
         0, [this] {
             const orvpw::sim::RfBootloaderState loader = State().rf_bootloader;
             EXPECT_EQ(loader.flash, Image(300));
             EXPECT_FALSE(loader.in_loader);
             EXPECT_NE(Log().find("   [RF] Main Mode -> Boot Mode"), std::string::npos);
         });
    Both(cases, "a module already in its loader goes to main first",
         [&] { return RF_Download(file300.c_str()); },
         [&](Generation g) {
             // A module in its loader first gets F1h and F0h, then the preamble from its second
             // frame on.
             std::vector<std::string> frames = {Rf(g, Packet("F1")), Rf(g, Packet("F0"))};
             const std::vector<std::string> rest = Preamble(g);
             frames.insert(frames.end(), rest.begin() + 1, rest.end());
             for (const std::string& f : {"F4 00 00 " + chunk0, "F4 00 80 " + chunk1, "F4 01 00 " + chunk2,
                                          std::string("F5 00 00"), std::string("F5 00 80"), std::string("F5 01 00"),
                                          std::string("F0"), std::string("10")})
                 frames.push_back(Rf(g, Packet(f)));
             return frames;
         },
         0, [this] { EXPECT_NE(Log().find("   [RF] Boot Mode -> Main Mode"), std::string::npos); },
         [](PrinterState& s) { s.rf_bootloader.in_loader = true; });
    Both(cases, "a refused chunk fails with the module's status; no verify",
         [&] { return RF_Download(file300.c_str()); },
         [&](Generation g) {
             std::vector<std::string> frames = Preamble(g);
             // Refusing the chunk at 128 stops after F4 00 80. No verify is sent, the module still
             // gets F0h and 10h, and the call returns the module's 81.
             for (const std::string& f : {"F4 00 00 " + chunk0, "F4 00 80 " + chunk1, std::string("F0"),
                                          std::string("10")})
                 frames.push_back(Rf(g, Packet(f)));
             return frames;
         },
         81, {}, [](PrinterState& s) { s.rf_bootloader.refuse_chunk_at = 128; });
    Both(cases, "a verify mismatch fails", [&] { return RF_Download(file300.c_str()); },
         [&](Generation g) {
             std::vector<std::string> frames = Preamble(g);
             // Corrupting byte 200, inside the chunk at 0080h, makes the second verify fail. The
             // third verify is not sent and the status is 5.
             for (const std::string& f : {"F4 00 00 " + chunk0, "F4 00 80 " + chunk1, "F4 01 00 " + chunk2,
                                          std::string("F5 00 00"), std::string("F5 00 80"), std::string("F0"),
                                          std::string("10")})
                 frames.push_back(Rf(g, Packet(f)));
             return frames;
         },
         5, [this] { EXPECT_NE(Log().find("   [RF] Verify Error - "), std::string::npos); },
         [](PrinterState& s) { s.rf_bootloader.corrupt_at = 200; });
    // With no_mode the download ends with 87 after the first F1h.
    Both(cases, "no mode: 87", [&] { return RF_Download(file300.c_str()); },
         [](Generation g) { return std::vector<std::string>{Rf(g, Packet("F1"))}; }, 87, {},
         [](PrinterState& s) { s.rf_bootloader.no_mode = true; });
    Both(cases, "an empty file: 82, nothing sent", [&] { return RF_Download(empty.c_str()); }, Nothing(), 82);
    // 65537 bytes is one past 64 KiB and is refused before any frame.
    Both(cases, "a file beyond 64 KiB: refused before the erase", [&] { return RF_Download(big.c_str()); }, Nothing(), 21);
    Both(cases, "a missing file", [] { return RF_Download("/nonexistent/rf.bin"); }, Nothing(), 21);
    RunTable(cases);
    // 64 KiB exactly: the last chunk at offset FF80h.
    Connect(Older, kOlderFirmware);
    // 65536 = 512 chunks of 128 bytes, so the size limit is inclusive.
    EXPECT_EQ(RF_Download(exact.c_str()), 0) << Log();
    EXPECT_EQ(State().rf_bootloader.chunks.back(), std::make_pair(0xFF80, 128));
    EXPECT_EQ(State().rf_bootloader.flash, Image(65536));
}

TEST_F(RfFirmware, NewerModule) {
    const std::string file = File(Image(600));
    Connect(Newer, kNewerFirmware);
    int step = -1, percent = -1;
    // On the newer module RF_Download starts a worker and returns 0 at once. The result is read
    // from DownloadStatus after the worker ends.
    ASSERT_EQ(RF_Download(file.c_str()), 0) << Log();
    ASSERT_TRUE(orvpw::test::WaitFor([] { return !orvpw::api::rf_module::KD_RfModuleDownload().Running(); }, 10000));
    EXPECT_EQ(DownloadStatus(&step, &percent), 0);
    // step ends at the image's byte count, 600, and percent at 100.
    EXPECT_EQ(step, 600);
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(State().services.rf_loader.image, Image(600));
    EXPECT_TRUE(State().services.rf_loader.complete);
    const std::vector<std::string> sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "&RSC 05 02 43 44 30 03 34 0D");
    Disconnect();

    struct Row {
        std::string name;
        std::string file;
        bool refuseStart;
        int status;
        size_t frames;
    } rows[] = {
        {"missing file", "/nonexistent/rf.bin", false, 21, 0},
        {"empty file", File({}, "e.bin"), false, 82, 0},
        {"7 bytes", File(Image(7), "s.bin"), false, 82, 0},
        {"start refused", file, true, 9, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row connects afresh with its own setup, and SetStatus(0) makes the checked status
        // this call's own.
        Connect(Newer, kNewerFirmware, [&](PrinterState& s) { s.services.rf_loader.refuse_start = row.refuseStart; });
        KDCtrl().SetStatus(0);
        EXPECT_EQ(RF_Download(row.file.c_str()), -1);
        EXPECT_EQ(KDCtrl().LastStatus(), row.status);
        orvpw::test::WaitFor([] { return !orvpw::api::rf_module::KD_RfModuleDownload().Running(); }, 10000);
        // A missing or too-small file fails before any frame. A refused start stops after its one
        // frame, with status 9.
        EXPECT_EQ(Sent().size(), row.frames);
        Disconnect();
    }
}

TEST_F(RfFirmware, SecondCallAndUnloadMidDownload) {
    const std::string file = File(Image(20000));
    Connect(Newer, kNewerFirmware);
    // A 3 s pause after the enquiry keeps the worker busy while the second call and the stop
    // happen.
    orvpw::api::rf_module::KD_RfModuleDownload().m_AfterEnquiryMs = 3000;
    ASSERT_EQ(RF_Download(file.c_str()), 0) << Log();
    EXPECT_TRUE(orvpw::api::rf_module::KD_RfModuleDownload().Running());
    // A second download while one is running is refused with 3.
    EXPECT_EQ(RF_Download(file.c_str()), -1);
    EXPECT_EQ(KDCtrl().LastStatus(), 3);
    // The worker sends its enquiry after the start frame, then pauses: count from that pause,
    // not from a moment when the enquiry may still be on its way.
    EXPECT_TRUE(orvpw::test::WaitFor([this] { return Sent().size() >= 2; }, 5000));
    const size_t before = Sent().size();
    // What unload does: the worker is asked to stop and joined.
    orvpw::api::rf_module::KD_RfModuleDownload().Stop();
    EXPECT_FALSE(orvpw::api::rf_module::KD_RfModuleDownload().Running());
    // No frame follows the stop, and the image is left incomplete.
    EXPECT_EQ(Sent().size(), before);
    EXPECT_FALSE(State().services.rf_loader.complete);
}

}  // namespace
}  // namespace orvpw::test::rf
