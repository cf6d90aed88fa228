// "orvpw chip contact apdu HEX...": moves a card to the contact station, powers its chip,
// sends each APDU and shows every response with its status word, then powers the chip down
// and ejects the card. A 61xx answer is followed by GET RESPONSE and a 6Cxx answer by the
// same command with the Le the card asked for, each shown as an exchange of its own.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvpw.h"
#include "tools/cli/cli.h"

namespace orvpw::cli {
namespace {

// Follow-ups (GET RESPONSE, a corrected Le) one APDU may cause: a card cannot keep the
// tool asking for ever.
constexpr int kMaxFollowUps = 16;
// CLA INS P1 P2 at least; an extended APDU at most (7 + 65535 data + 2 Le bytes).
constexpr size_t kLongestApdu = 65544;

struct Exchange {
    Result& result;
    int socket;
    int count = 0;

    // Sends one APDU and records it; false when the export failed.
    bool Send(const std::vector<unsigned char>& apdu, unsigned char* sw1, unsigned char* sw2) {
        std::vector<unsigned char> response(ORVPW_IC_RESPONSE_SIZE);
        uint32_t length = 0;
        const std::string number = std::to_string(++count);
        result.Add("apdu" + number, HexText(apdu.data(), apdu.size(), " "));
        if (IC_Input(socket, static_cast<uint32_t>(apdu.size()), apdu.data(), &length, response.data()) != 0)
            return false;
        *sw1 = length >= 2 ? response[length - 2] : 0;
        *sw2 = length >= 2 ? response[length - 1] : 0;
        result.Add("response" + number, HexText(response.data(), static_cast<size_t>(length >= 2 ? length - 2 : length), " "));
        char sw[8];
        std::snprintf(sw, sizeof sw, "%02X%02X", *sw1, *sw2);
        result.Add("sw" + number, sw);
        return true;
    }

    bool SendWithFollowUps(std::vector<unsigned char> apdu) {
        unsigned char sw1 = 0, sw2 = 0;
        if (!Send(apdu, &sw1, &sw2)) return false;
        for (int followUp = 0; followUp < kMaxFollowUps; ++followUp) {
            if (sw1 == 0x61) {
                apdu = {0x00, 0xC0, 0x00, 0x00, sw2};  // GET RESPONSE
            } else if (sw1 == 0x6C && apdu.size() >= 5) {
                apdu.resize(5);  // the same header with the Le the card gave
                apdu[4] = sw2;
            } else {
                break;
            }
            if (!Send(apdu, &sw1, &sw2)) return false;
        }
        return true;
    }
};

bool IsSocket(const std::string& text) { return text.size() == 1 && text[0] >= '0' && text[0] <= '8'; }

int RunContactApdu(Context& context, const Arguments& args, Result& result) {
    std::vector<std::vector<unsigned char>> apdus(args.texts.size());
    for (size_t i = 0; i < args.texts.size(); ++i) ParseHexText(args.texts[i], &apdus[i]);  // checked already
    const int socket = args.Get("--socket", "0")[0] - '0';
    const bool station = socket == 0 || socket == 1;  // the card itself, not a SAM
    const bool keep = args.Has("--keep");
    result.Add("socket", std::to_string(socket));
    // Sockets 0 and 1 of a printer whose reader the PC sees: the library's route choice.
    const std::string route = args.Get("--route", "auto");
    ::setenv("ORVPW_PCSC_ROUTE", route.c_str(), 1);
    if (station && args.Has("--route")) result.Add("route", route);

    if (station) {
        context.Progress("Moving a card to the contact station...");
        if (Card_Insert() != 0 || IC_ContactOn() != 0) return -1;
    }
    unsigned char atr[ORVPW_IC_ATR_SIZE];
    uint32_t atrLength = 0;
    const int powered = args.Has("--emv") ? IC_PowerOnEx(socket, &atrLength, atr, 1)
                                          : IC_PowerOn(socket, &atrLength, atr);
    if (powered != 0) {
        if (station) result.reason = "the chip did not power on; the card stays at the contact station: "
                                     "'orvpw card eject' takes it out";
        return -1;
    }
    result.Add("atr", HexText(atr, static_cast<size_t>(atrLength), " "));

    Exchange exchange{result, socket};
    for (const auto& apdu : apdus)
        if (!exchange.SendWithFollowUps(apdu)) {
            if (station) result.reason = "the card stays at the contact station: 'orvpw card eject' takes it out";
            return -1;
        }

    if (IC_PowerOff(socket) != 0) return -1;
    if (station && !keep) {
        context.Progress("Ejecting the card...");
        if (Card_Eject(0) != 0) return -1;
    }
    return 0;
}

}  // namespace

std::vector<Command> ChipContactCommands() {
    Command apdu;
    apdu.words = {"chip", "contact", "apdu"};
    apdu.arguments = {Argument("HEX", Argument::Kind::rest).Checked(HexBytes(4, kLongestApdu, "an APDU"))};
    apdu.help = "send APDUs to the contact chip (ATR and each response with its status word)";
    apdu.run = RunContactApdu;
    apdu.options = {
        {"--socket", "N", "socket 0 to 8 (0: the card station, 2 to 8: SAMs; default 0)", IsSocket,
         "a socket from 0 to 8"},
        {"--emv", "", "EMV mode 1: the library runs T=1 with the card"},
        {"--keep", "", "leave the card in the printer afterwards"},
        {"--route", "ROUTE",
         "sockets 0 and 1: printer (the printer's own reader frames), pcsc (the printer's PC/SC reader, "
         "see 'orvpw readers') or auto (the PC/SC reader when the PC sees it; default)",
         [](const std::string& value) { return value == "printer" || value == "pcsc" || value == "auto"; },
         "printer, pcsc or auto"},
    };
    return {apdu};
}

}  // namespace orvpw::cli
