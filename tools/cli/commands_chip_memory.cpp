// "orvpw chip memory read|write|verify": a memory card in a contact socket. The card goes to
// the contact station (sockets 0 and 1), is powered up, verified first when --code is given,
// read or written, powered down and ejected. A failure leaves the card where it is, so the
// status shown is the failure's.
#include <string>
#include <vector>

#include "orvpw.h"
#include "sim/orvpw_sim.h"
#include "tools/cli/cli.h"

namespace orvpw::cli {
namespace {

// Bounds every ADDRESS (0 to 1023), LENGTH (1 to 1024) and write size (1 to 1024 bytes) checked on
// the command line below.
constexpr int kLargestCard = 1024;

// Only three words reach this, because IsArea gates the AREA argument, so the final fallback 3 is
// only ever "security".
int Area(const std::string& word) { return word == "main" ? 1 : word == "protection" ? 2 : 3; }
bool IsArea(const std::string& word) { return word == "main" || word == "protection" || word == "security"; }
// Accepts one digit from 0 to 8 other than 6, so Session's "[0] - '0'" always yields 0 to 8; "12"
// or "6" are refused.
bool IsMemorySocket(const std::string& text) {
    return text.size() == 1 && text[0] >= '0' && text[0] <= '8' && text[0] != '6';
}
bool IsCardType(const std::string& text) { return text == "1" || text == "2"; }

// For a SAM socket (2 to 8) no card was moved, so a failure just returns -1 without a progress
// line or reason.
int Stop(Context& context, Result& result, bool station) {
    if (!station) return -1;
    context.Progress("The card stays in the printer ('orvpw card eject' takes it out).");
    result.reason = "the card stays at the contact station: 'orvpw card eject' takes it out";
    return -1;
}

// Power up, the optional verification, the operation, power down and eject.
int Session(Context& context, const Arguments& args, Result& result,
            const std::function<int(int socket, unsigned char type)>& operation) {
    // One checked character, so "3" gives socket 3; the default "0" is the card station.
    const int socket = args.Get("--socket", "0")[0] - '0';  // checked on the command line
    // IsCardType allows only "1" or "2", so type is the number 1 or 2, not the character.
    const unsigned char type = static_cast<unsigned char>(args.Get("--type", "1")[0] - '0');
    const bool station = socket == 0 || socket == 1;
    result.Add("socket", std::to_string(socket));
    result.Add("type", std::to_string(type));
    // The simulated printer holds processor cards until it is given a memory card.
    if (context.simPrinter != nullptr) context.simPrinter->InsertMemoryCard(socket, type);

    // Only sockets 0 and 1 need the card moved; SAM sockets already hold their chip.
    if (station) {
        context.Progress("Moving a card to the contact station...");
        // The || short-circuits, so the contacts are not closed when the card could not be
        // inserted.
        if (Card_Insert() != 0 || IC_ContactOn() != 0) return Stop(context, result, station);
    }
    unsigned char atr[ORVPW_IC_ATR_SIZE];
    uint32_t atrLength = 0;
    if (IC_GSCPowerUp(socket, type, 0, atr, &atrLength) != 0) return Stop(context, result, station);
    result.Add("atr", HexText(atr, atrLength, " "));
    if (args.Has("--code")) {
        std::vector<unsigned char> code;
        ParseHexText(args.Get("--code"), &code);  // checked on the command line
        if (IC_GSCVerify(socket, type, static_cast<uint32_t>(code.size()), code.data()) != 0)
            return Stop(context, result, station);
        result.Add("verified", "yes");
    }
    // A failed operation stops before power-down, leaving the chip powered as well as the card in
    // place.
    if (operation(socket, type) != 0) return Stop(context, result, station);
    // A power-down failure returns -1 without Stop, so no reason is set even at the station.
    if (IC_GSCPowerDown(socket) != 0) return -1;
    // --keep only matters at the station; SAM sockets are never ejected.
    if (station && !args.Has("--keep")) {
        context.Progress("Ejecting the card...");
        // The command's status is Card_Eject's status.
        return Card_Eject(0);
    }
    return 0;
}

// texts[0] is AREA, numbers[0] ADDRESS and numbers[1] LENGTH, in the order the read command
// declares them.
int RunRead(Context& context, const Arguments& args, Result& result) {
    const int area = Area(args.texts[0]);
    const auto address = static_cast<uint32_t>(args.numbers[0]);
    const auto length = static_cast<uint32_t>(args.numbers[1]);
    // The lambda captures by reference and runs inside Session after power-up and any --code
    // verification.
    return Session(context, args, result, [&](int socket, unsigned char type) {
        // The buffer holds the requested length, but only the `got` bytes the card returned are
        // shown: asking for 16 and getting 8 shows 8.
        std::vector<unsigned char> data(length);
        uint32_t got = 0;
        if (IC_GSCRead(socket, area, type, 0, address, length, data.data(), &got) != 0) return -1;
        result.Add("data", HexText(data.data(), got, " "));
        return 0;
    });
}

// texts[0] is AREA and texts[1] the HEX bytes; numbers[0] is ADDRESS.
int RunWrite(Context& context, const Arguments& args, Result& result) {
    const int area = Area(args.texts[0]);
    const auto address = static_cast<uint32_t>(args.numbers[0]);
    std::vector<unsigned char> data;
    ParseHexText(args.texts[1], &data);  // checked on the command line
    return Session(context, args, result, [&](int socket, unsigned char type) {
        if (IC_GSCWrite(socket, area, type, 0, address, static_cast<uint32_t>(data.size()), data.data()) != 0)
            return -1;
        // Recorded only after IC_GSCWrite succeeds, as the count of bytes sent.
        result.Add("written", std::to_string(data.size()));
        return 0;
    });
}

// The code is 2 to 6 bytes; this command is built without --code, so the code is presented only
// once.
int RunVerify(Context& context, const Arguments& args, Result& result) {
    std::vector<unsigned char> code;
    ParseHexText(args.texts[0], &code);  // checked on the command line
    return Session(context, args, result, [&](int socket, unsigned char type) {
        if (IC_GSCVerify(socket, type, static_cast<uint32_t>(code.size()), code.data()) != 0) return -1;
        result.Add("verified", "yes");
        return 0;
    });
}

std::vector<Option> SessionOptions(bool withCode) {
    std::vector<Option> options = {
        {"--type", "N", "card type: 1 (256 bytes, 3-byte code) or 2 (1024 bytes, 2-byte code); default 1",
         IsCardType, "1 or 2"},
        {"--socket", "N", "socket 0 to 8 but 6 (0: the card station, 2 to 8: SAM sockets; default 0)",
         IsMemorySocket, "a socket from 0 to 8 other than 6"},
        {"--keep", "", "leave the card in the printer afterwards"},
    };
    // verify passes false, so only read and write offer --code.
    if (withCode)
        options.push_back(Option{"--code", "HEX", "present this verification code first", IsHexText,
                                 "pairs of hex digits"});
    return options;
}

}  // namespace

std::vector<Command> ChipMemoryCommands() {
    // One AREA argument is copied into both read and write.
    const Argument area("AREA", Argument::Kind::text, IsArea, "main, protection or security");
    Command read;
    read.words = {"chip", "memory", "read"};
    read.arguments = {area, Argument("ADDRESS").Checked(IntegerIn(0, kLargestCard - 1)),
                      Argument("LENGTH").Checked(IntegerIn(1, kLargestCard))};
    read.help = "read a memory card's main memory, protection bits or security memory";
    read.run = RunRead;
    read.options = SessionOptions(true);

    Command write;
    write.words = {"chip", "memory", "write"};
    write.arguments = {area, Argument("ADDRESS").Checked(IntegerIn(0, kLargestCard - 1)),
                       Argument("HEX", Argument::Kind::text).Checked(HexBytes(1, kLargestCard, "the bytes to write"))};
    write.help = "write bytes to a memory card (a byte the card does not take fails the command)";
    write.run = RunWrite;
    write.options = SessionOptions(true);

    Command verify;
    verify.words = {"chip", "memory", "verify"};
    verify.arguments = {Argument("CODE", Argument::Kind::text).Checked(HexBytes(2, 6, "a verification code"))};
    verify.help = "present a memory card's verification code (a wrong one costs an attempt)";
    verify.run = RunVerify;
    verify.options = SessionOptions(false);
    return {read, write, verify};
}

}  // namespace orvpw::cli
