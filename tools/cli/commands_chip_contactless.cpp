// orvpw chip contactless ...: APDUs to a contactless card and MIFARE block reads, with the
// card moved to the printer's RF station and out again.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "orvpw.h"
#include "tools/cli/cli.h"

namespace orvpw::cli {
namespace {

constexpr int kCardTypeA = 2;  // ISO/IEC 14443-4 type A
constexpr int kCardTypeB = 3;  // ISO/IEC 14443 type B
constexpr int kMifare = 0;
constexpr int kDefaultRfDevice = 1;
constexpr size_t kLongestApdu = 65544;  // an extended APDU; CLA INS P1 P2 at least

// The newer module (devices 5 and 7, which 1 to 3 become from firmware 4.00) answers a
// power-on with an ATR; the RF module with the card's UID.
bool AnswersWithAtr(int device) {
    if (device == 5 || device == 7) return true;
    if (device > 3) return false;
    char version[ORVPW_VERSION_TEXT_SIZE] = {};
    if (Get_PrinterInfoEx(version, nullptr, nullptr) != 0) return false;
    // The firmware number is the version text's last three digits (00000407, V1.0.215).
    const std::string text = version;
    if (text.size() < 3) return false;
    const std::string digits = text.substr(text.size() - 3);
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return std::stoi(digits) >= 400;
}

int RfDevice(const Arguments& args) {
    return static_cast<int>(args.Number("--rf-device", kDefaultRfDevice));  // 1 to 8, checked already
}

// Ends a session that went well: field off, the card out unless --keep.
int Finish(Context& context, const Arguments& args, int device) {
    if (RF_PowerOff(device) != 0) return -1;
    if (args.Has("--keep")) return 0;
    context.Progress("Ejecting the card...");
    return Card_Eject(0);
}

// A failure leaves the card where it is, so the status shown is the failure's.
int Stop(Context& context, Result& result) {
    context.Progress("The card stays in the printer ('orvpw card eject' takes it out).");
    result.reason = "the card stays at the contactless station: 'orvpw card eject' takes it out";
    return -1;
}

int RunApdus(Context& context, const Arguments& args, Result& result) {
    const int device = RfDevice(args);
    const std::string type = args.Get("--type", "a");  // a or b, checked on the command line
    const int cardType = (type == "b" || type == "B") ? kCardTypeB : kCardTypeA;
    std::vector<std::vector<unsigned char>> apdus;
    for (const std::string& text : args.texts) {
        apdus.emplace_back();
        ParseHexText(text, &apdus.back());  // checked with the command line
    }

    const bool atr = AnswersWithAtr(device);
    context.Progress("Moving a card to the contactless station...");
    if (RF_CardInsert() != 0) return Stop(context, result);
    std::vector<unsigned char> uid(ORVPW_RF_CARD_DATA_SIZE), ats(ORVPW_RF_CARD_DATA_SIZE);
    int uidLength = 0, atsLength = 0;
    if (RF_PowerOnEx2(device, cardType, &uidLength, uid.data(), &atsLength, ats.data()) != 0)
        return Stop(context, result);
    result.Add(atr ? "atr" : cardType == kCardTypeB ? "pupi" : "uid", HexText(uid.data(), static_cast<size_t>(uidLength)));
    if (atsLength > 0) result.Add("ats", HexText(ats.data(), static_cast<size_t>(atsLength)));

    std::vector<unsigned char> response(ORVPW_RF_RESPONSE_SIZE);
    for (size_t i = 0; i < apdus.size(); ++i) {
        context.Progress("Sending APDU " + std::to_string(i + 1) + " of " + std::to_string(apdus.size()) + "...");
        int length = 0;
        if (RF_Read(device, cardType, 0, static_cast<int>(apdus[i].size()), apdus[i].data(), 0, &length,
                    response.data()) != 0)
            return Stop(context, result);
        const std::string n = std::to_string(i + 1);
        const int data = length >= 2 ? length - 2 : 0;
        result.Add("response" + n, HexText(response.data(), static_cast<size_t>(data)));
        result.Add("sw" + n, HexText(response.data() + data, static_cast<size_t>(length - data)));
    }
    return Finish(context, args, device);
}

int RunRead(Context& context, const Arguments& args, Result& result) {
    const int device = RfDevice(args);
    const long long block = args.numbers[0];  // 0 to 255, checked on the command line
    std::vector<unsigned char> key;
    ParseHexText(args.Get("--key", "FFFFFFFFFFFF"), &key);  // 6 bytes, checked on the command line
    const int keyType = args.Has("--key-b") ? 'B' : 'A';

    const bool atr = AnswersWithAtr(device);
    context.Progress("Moving a card to the contactless station...");
    if (RF_CardInsert() != 0) return Stop(context, result);
    std::vector<unsigned char> uid(ORVPW_RF_CARD_DATA_SIZE);
    int uidLength = 0;
    unsigned char sak = 0;
    if (RF_PowerOnEx_Mifare(device, kMifare, &uidLength, uid.data(), &sak) != 0) return Stop(context, result);
    result.Add(atr ? "atr" : "uid", HexText(uid.data(), static_cast<size_t>(uidLength)));
    if (!atr) result.Add("sak", HexText(&sak, 1));
    std::vector<unsigned char> data(ORVPW_RF_RESPONSE_SIZE);
    int length = 0;
    context.Progress("Reading block " + std::to_string(block) + "...");
    if (RF_Read(device, kMifare, static_cast<int>(block), 6, key.data(), keyType, &length, data.data()) != 0)
        return Stop(context, result);
    result.Add("block", block);
    result.Add("data", HexText(data.data(), static_cast<size_t>(length)));
    return Finish(context, args, device);
}

const Option kRfDeviceOption =
    Option{"--rf-device", "N", "RF device 1-8 (1, 2, 3 the RF module, 5, 7 the newer one; default 1)"}.Checked(
        IntegerIn(1, 8));
const Option kKeepOption{"--keep", "", "leave the card in the printer afterwards"};

}  // namespace

std::vector<Command> ChipContactlessCommands() {
    Command apdu;
    apdu.words = {"chip", "contactless", "apdu"};
    apdu.arguments = {Argument("HEX", Argument::Kind::rest).Checked(HexBytes(4, kLongestApdu, "an APDU"))};
    apdu.help = "send APDUs (hex) to an ISO/IEC 14443-4 card at the RF station";
    apdu.run = RunApdus;
    apdu.options = {kRfDeviceOption,
                    Option{"--type", "a|b", "card type: ISO/IEC 14443-4 type A or B (default a)"}.Checked(
                        OneOf({"a", "b", "A", "B"})),
                    kKeepOption};

    Command read;
    read.words = {"chip", "contactless", "read"};
    read.arguments = {Argument("BLOCK").Checked(IntegerIn(0, 255))};
    read.help = "read a MIFARE Classic block at the RF station";
    read.run = RunRead;
    read.options = {kRfDeviceOption,
                    Option{"--key", "HEX", "6-byte key (default FFFFFFFFFFFF)"}.Checked(HexBytes(6, 6, "a key")),
                    {"--key-b", "", "authenticate with key B (default key A)"}, kKeepOption};
    return {apdu, read};
}

}  // namespace orvpw::cli
