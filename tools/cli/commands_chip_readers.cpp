// orvpw chip uhf ... and orvpw chip felica ...: the printer's UHF reader (RCP frames, RF
// device 6) and its serial reader's FeliCa side (RF device 8), with the card moved to the
// printer's RF station and out again.
#include <cstdio>
#include <string>
#include <vector>

#include "orvpw.h"
#include "tools/cli/cli.h"

namespace orvpw::cli {
namespace {

constexpr int kUhfInventory = 0x22;
constexpr int kUhfRead = 0x29;
constexpr int kUhfWrite = 0x46;
constexpr int kSerialDevice = 8;
constexpr int kFelica = 9;
constexpr int kReaderError = 0xFF;
constexpr size_t kIdmSize = 8;
constexpr size_t kAnswerHead = 4;  // STX, length, the reader's status

// Used for argument checks that run before any card is moved, so a refusal leaves the printer
// untouched; it prints to stderr and sets no result reason.
int Refuse(const std::string& why) {
    std::fprintf(stderr, "orvpw: %s\n", why.c_str());
    return -1;
}

// Unlike the other chip commands, this Stop sets no result reason, only the progress line.
int Stop(Context& context) {
    context.Progress("The card stays in the printer ('orvpw card eject' takes it out).");
    return -1;
}

// No field power-off happens here; the FeliCa read powers off before calling this, and the UHF
// commands have no power-on.
int Done(Context& context, const Arguments& args) {
    if (args.Has("--keep")) return 0;
    context.Progress("Ejecting the card...");
    return Card_Eject(0);
}

// The UHF reader's error answer in words.
void ExplainReaderError(const std::vector<unsigned char>& answer, int length, Result& result) {
    // The RCP decoder fills these three texts.
    char error[ORVPW_RF_RCP_TEXT_SIZE], command[ORVPW_RF_RCP_TEXT_SIZE], detail[ORVPW_RF_RCP_TEXT_SIZE];
    // When the answer cannot be decoded, nothing is added and the command fails with only the
    // generic status.
    if (RF_RCP_ErrorMessage(answer.data(), length, error, command, detail) != 0) return;
    result.Add("reader_error", error);
    result.Add("reader_command", command);
    result.Add("reader_detail", detail);
    std::fprintf(stderr, "orvpw: the UHF reader answered: %s (%s: %s)\n", error, command, detail);
}

// One RCP request; the answer's payloads into `answer`.
int Rcp(int code, const std::vector<unsigned char>& payload, std::vector<unsigned char>* answer, int* length,
        Result& result) {
    // Reset on every call so bytes from an earlier answer never show through a shorter one.
    answer->assign(ORVPW_RF_RESPONSE_SIZE, 0);
    *length = 0;
    // On success *length is the payload length the callers then parse or print.
    if (RF_RCP_SendRead(code, payload.data(), static_cast<int>(payload.size()), answer->data(), length) == 0)
        return 0;
    // A reader error answer comes whole: code FFh.
    if (*length >= 8 && (*answer)[2] == kReaderError) ExplainReaderError(*answer, *length, result);
    return -1;
}

// Access password (4 bytes), bank, word address and word count of a tag memory access.
bool AccessHead(const Arguments& args, long long bank, long long word, long long words,
                std::vector<unsigned char>* payload) {
    std::vector<unsigned char> password;
    // The default "00000000" parses to four zero bytes; anything not exactly 4 bytes is refused.
    if (!ParseHexText(args.Get("--password", "00000000"), &password) || password.size() != 4) {
        Refuse("--password must be 4 bytes in hex");
        return false;
    }
    // For a write the word count comes from the data length, not the command line, so this is
    // where it is bounded.
    if (bank < 0 || bank > 3 || word < 0 || word > 0xFFFF || words < 1 || words > 0xFFFF) {
        Refuse("BANK must be 0 to 3, WORD 0 to 65535 and the word count 1 to 65535");
        return false;
    }
    *payload = password;
    payload->insert(payload->end(), {static_cast<unsigned char>(bank), static_cast<unsigned char>(word >> 8),
                                     static_cast<unsigned char>(word), static_cast<unsigned char>(words >> 8),
                                     static_cast<unsigned char>(words)});
    return true;
}

int Insert(Context& context) {
    context.Progress("Moving a card to the contactless station...");
    return RF_CardInsert();
}

// The card is moved before the inventory runs, and inventory sends an empty payload.
int RunInventory(Context& context, const Arguments& args, Result& result) {
    if (Insert(context) != 0) return Stop(context);
    std::vector<unsigned char> answer;
    int length = 0;
    if (Rcp(kUhfInventory, {}, &answer, &length, result) != 0) return Stop(context);
    // Each tag: PC (its top five bits: EPC words), then the EPC.
    int tags = 0;
    // The loop needs the 2-byte PC present before reading it: a PC byte of 0x30 gives 0x30 >> 3 =
    // 6 words, 12 EPC bytes, a 14-byte entry, and the next tag at offset 14.
    for (int at = 0; at + 2 <= length;) {
        const int epc = (answer[static_cast<size_t>(at)] >> 3) * 2;
        // A truncated last entry ends the list instead of reading past the answer.
        if (at + 2 + epc > length) break;
        result.Add("epc" + std::to_string(++tags), HexText(answer.data() + at + 2, static_cast<size_t>(epc)));
        at += 2 + epc;
    }
    result.Add("tags", tags);
    return Done(context, args);
}

int RunUhfRead(Context& context, const Arguments& args, Result& result) {
    std::vector<unsigned char> payload;
    // The access head is built before the card moves, so bad arguments never move a card.
    if (!AccessHead(args, args.numbers[0], args.numbers[1], args.numbers[2], &payload)) return -1;
    if (Insert(context) != 0) return Stop(context);
    std::vector<unsigned char> answer;
    int length = 0;
    if (Rcp(kUhfRead, payload, &answer, &length, result) != 0) return Stop(context);
    // The whole answer payload is shown as the tag's words.
    result.Add("data", HexText(answer.data(), static_cast<size_t>(length)));
    return Done(context, args);
}

int RunUhfWrite(Context& context, const Arguments& args, Result& result) {
    std::vector<unsigned char> data;
    ParseHexText(args.texts[0], &data);  // checked with the command line
    // Repeats WholeWords' check on the parsed bytes so the word count below is exact.
    if (data.empty() || data.size() % 2 != 0) return Refuse("HEX must be whole 2-byte words");
    std::vector<unsigned char> payload;
    // The word count is half the byte count: 4 bytes make 2 words.
    if (!AccessHead(args, args.numbers[0], args.numbers[1], static_cast<long long>(data.size() / 2), &payload))
        return -1;
    payload.insert(payload.end(), data.begin(), data.end());
    if (Insert(context) != 0) return Stop(context);
    std::vector<unsigned char> answer;
    int length = 0;
    if (Rcp(kUhfWrite, payload, &answer, &length, result) != 0) return Stop(context);
    // Counts bytes written, not words.
    result.Add("written", static_cast<long long>(data.size()));
    return Done(context, args);
}

int RunFelicaRead(Context& context, const Arguments& args, Result& result) {
    const long long block = args.numbers[0];
    if (block < 0 || block > 255) return Refuse("BLOCK must be 0 to 255");
    if (Insert(context) != 0) return Stop(context);
    std::vector<unsigned char> answer(ORVPW_RF_RESPONSE_SIZE);
    int length = 0;
    // The power-on answer shares the buffer; the polling overwrites both it and length.
    if (RF_PowerOnEx(kSerialDevice, kFelica, &length, answer.data()) != 0) return Stop(context);
    if (RF_DUALI_SERIAL_Polling_Felica(&length, answer.data()) != 0) return Stop(context);
    // A usable polling answer needs the 4-byte head, the 8-byte IDm and one trailing byte (13
    // bytes), with reader status 0 at answer[3].
    if (length < static_cast<int>(kAnswerHead + kIdmSize) + 1 || answer[3] != 0) {
        std::fprintf(stderr, "orvpw: no FeliCa card answered the polling\n");
        return Stop(context);
    }
    // The IDm is bytes 4 to 11, right after the head.
    const std::vector<unsigned char> idm(answer.begin() + kAnswerHead, answer.begin() + kAnswerHead + kIdmSize);
    result.Add("idm", HexText(idm.data(), idm.size()));
    context.Progress("Reading block " + std::to_string(block) + "...");
    if (RF_DUALI_SERIAL_RF_Read_Write_Felica('R', idm.data(), static_cast<int>(block), 0, nullptr, &length,
                                             answer.data()) != 0)
        return Stop(context);
    if (length < static_cast<int>(kAnswerHead) + 1 || answer[3] != 0) {
        std::fprintf(stderr, "orvpw: the card refused the read (reader status %02X)\n",
                     length > 3 ? answer[3] : 0);
        return Stop(context);
    }
    result.Add("block", block);
    // The data drops the 4-byte head and the trailing byte: a 21-byte answer shows 16 bytes.
    result.Add("data", HexText(answer.data() + kAnswerHead, static_cast<size_t>(length) - kAnswerHead - 1));
    // Reached only after a good read; every earlier failure goes through Stop and leaves the field
    // on.
    if (RF_PowerOffEx(kSerialDevice, kFelica) != 0) return -1;
    return Done(context, args);
}

const Option kKeepOption{"--keep", "", "leave the card in the printer afterwards"};
// Checked on the command line as 4 bytes; AccessHead checks the parsed bytes again.
const Option kPasswordOption =
    Option{"--password", "HEX", "the tag's 4-byte access password (default 00000000)"}.Checked(
        HexBytes(4, 4, "an access password"));

// Tag words to write: pairs of hex bytes.
std::string WholeWords(const std::string& name, const std::string& word) {
    // An empty string accepts the text; any other string is the message shown for the HEX
    // argument.
    std::vector<unsigned char> data;
    if (!ParseHexText(word, &data) || data.empty() || data.size() % 2 != 0)
        return name + " must be whole 2-byte words in hex, not '" + word + "'";
    return {};
}

}  // namespace

std::vector<Command> ChipReaderCommands() {
    Command inventory;
    inventory.words = {"chip", "uhf", "inventory"};
    inventory.help = "list the EPCs of the UHF tags the printer's UHF reader sees";
    inventory.run = RunInventory;
    // Inventory takes no arguments, only --keep.
    inventory.options = {kKeepOption};

    Command read;
    read.words = {"chip", "uhf", "read"};
    read.arguments = {Argument("BANK").Checked(IntegerIn(0, 3)), Argument("WORD").Checked(IntegerIn(0, 0xFFFF)),
                      Argument("COUNT").Checked(IntegerIn(1, 0xFFFF))};
    read.help = "read COUNT words at WORD of a UHF tag's memory BANK (0 reserved, 1 EPC, 2 TID, 3 user)";
    read.run = RunUhfRead;
    read.options = {kPasswordOption, kKeepOption};

    Command write;
    write.words = {"chip", "uhf", "write"};
    write.arguments = {Argument("BANK").Checked(IntegerIn(0, 3)), Argument("WORD").Checked(IntegerIn(0, 0xFFFF)),
                       Argument("HEX", Argument::Kind::text).Checked(WholeWords)};
    write.help = "write words (hex) at WORD of a UHF tag's memory BANK";
    write.run = RunUhfWrite;
    write.options = {kPasswordOption, kKeepOption};

    Command felica;
    felica.words = {"chip", "felica", "read"};
    felica.arguments = {Argument("BLOCK").Checked(IntegerIn(0, 255))};
    felica.help = "read a block of a FeliCa card through the printer's serial reader";
    felica.run = RunFelicaRead;
    felica.options = {kKeepOption};
    return {inventory, read, write, felica};
}

}  // namespace orvpw::cli
