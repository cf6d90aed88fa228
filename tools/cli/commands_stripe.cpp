// orvpw stripe write / stripe read: a magnetic stripe on a card fed for the purpose.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "orvpw.h"
#include "tools/cli/cli.h"

namespace orvpw::cli {
namespace {

// Set while a stripe command left its card in the printer (--keep): the next one uses it.
bool g_cardKept = false;

// Feeds a card unless one was kept, runs the stripe operation, then ejects the card unless
// --keep is given (also after a failed operation, whose status is the one reported).
int OnCard(Context& context, const Arguments& args, Result& result, const char* doing,
           const std::function<int()>& operation) {
    // A card kept by an earlier --keep in this process is used instead of feeding one. A feed
    // failure returns -1 before the operation runs.
    if (!g_cardKept) {
        context.Progress("Feeding a card...");
        if (Card_Insert() != 0) return -1;
    }
    context.Progress(doing);
    const int outcome = operation();
    if (outcome != 0) KeepFailure(result);
    const bool keep = args.Has("--keep");
    // The flag is updated after every operation, failed or not. Without --keep it clears even when
    // the eject then fails.
    g_cardKept = keep;
    bool ejected = false;
    if (!keep) {
        context.Progress("Ejecting the card...");
        ejected = Card_Eject(0) == 0;
        // A successful operation whose eject fails still returns -1, so the user learns the card
        // is inside.
        if (!ejected && outcome == 0) {
            result.reason = "the card stays in the printer: 'orvpw card eject' takes it out";
            return -1;
        }
    }
    // With --keep, ejected stays false, so a failed operation reports that the card is still in
    // the printer.
    if (outcome != 0)
        result.reason = ejected ? "the card was ejected"
                                : "the card stays in the printer: 'orvpw card eject' takes it out";
    return outcome;
}

// Any value other than "lo" gives 2. The OneOf check limits the option to hi or lo.
int Coercivity(const Arguments& args) { return args.Get("--coercivity", "hi") == "lo" ? 1 : 2; }

// What each track may hold: its longest text and its characters.
struct TrackRule {
    size_t longest;
    unsigned char low, high;  // character range
    const char* characters;   // in words
};
// Index 0 is track 1. TracksProblem reads these rules by the same index that RunStripeWrite uses
// for its track options.
constexpr TrackRule kTracks[3] = {
    {76, 0x20, 0x5F, "space to '_' (20h-5Fh) except '?': digits, capital letters and punctuation"},
    {37, '0', '>', "'0' to '>' (digits and : ; < = >)"},
    {104, '0', '>', "'0' to '>' (digits and : ; < = >)"},
};

// The tracks given, checked character by character before a card is fed.
std::string TracksProblem(const Arguments& args) {
    bool any = false;
    for (int index = 0; index < 3; ++index) {
        const std::string option = "--track" + std::to_string(index + 1);
        if (!args.Has(option)) continue;
        any = true;
        const std::string text = args.Get(option);
        const TrackRule& rule = kTracks[index];
        // Length is checked before characters, so an overlong track reports only its length.
        if (text.size() > rule.longest)
            return option + " holds at most " + std::to_string(rule.longest) + " characters, not " +
                   std::to_string(text.size());
        // Example: --track2 "12A" fails at 'A', which lies above '>', at position 3 counted from
        // 1. A tab would show as "byte 09h".
        for (size_t at = 0; at < text.size(); ++at) {
            const unsigned char c = static_cast<unsigned char>(text[at]);
            // '?' lies inside track 1's range, so it is excluded separately.
            if (c >= rule.low && c <= rule.high && !(index == 0 && c == '?')) continue;
            char shown[16];
            if (c >= 0x20 && c < 0x7F) std::snprintf(shown, sizeof shown, "'%c'", c);
            else std::snprintf(shown, sizeof shown, "byte %02Xh", c);
            return option + ": " + shown + " at position " + std::to_string(at + 1) + " cannot be written; track " +
                   std::to_string(index + 1) + " takes " + rule.characters;
        }
    }
    // Fails when none of the three track options is given.
    return any ? std::string() : "give at least one of --track1, --track2, --track3";
}

// Encryption is switched before any card is fed, so a failed switch returns -1 with no card moved.
int RunStripeWrite(Context& context, const Arguments& args, Result& result) {
    const int coercivity = Coercivity(args);
    const std::string encrypt = args.Get("--encrypt");  // tdes or aes, checked on the command line
    const char* tracks[3] = {nullptr, nullptr, nullptr};
    // These strings own the texts whose c_str pointers go into tracks. They stay alive until the
    // lambda runs inside OnCard.
    std::string texts[3];
    std::string written;
    for (int index = 0; index < 3; ++index) {
        const std::string option = "--track" + std::to_string(index + 1);
        if (!args.Has(option)) continue;
        texts[index] = args.Get(option);
        tracks[index] = texts[index].c_str();
        // Lists the given track numbers: "1,3" for --track1 and --track3.
        written += (written.empty() ? "" : ",") + std::to_string(index + 1);
    }
    if (encrypt == "tdes") {
        context.Progress("Switching the printer to triple-DES encryption...");
        if (SetEncryption(1, nullptr) != 0) return -1;
    } else if (encrypt == "aes") {
        context.Progress("Switching the printer to AES encryption...");
        int aesWord = 0;
        if (SetEncryptionAES(1, &aesWord, nullptr) != 0) return -1;
    }
    // Empty texts leave their tracks out; selecting all three keeps one write for any subset.
    for (int index = 0; index < 3; ++index)
        if (!tracks[index]) tracks[index] = "";
    // The lambda captures by reference and runs inside OnCard after the card is fed.
    const int outcome = OnCard(context, args, result, "Writing the stripe...", [&] {
        return MS_WriteEx(4, tracks[0], tracks[1], tracks[2], coercivity);
    });
    // On failure the result carries no track details, only what OnCard set.
    if (outcome != 0) return outcome;
    result.Add("tracks", written);
    result.Add("coercivity", std::string(coercivity == 2 ? "hi" : "lo"));
    if (!encrypt.empty()) result.Add("encryption", encrypt);
    result.Add("card", std::string(args.Has("--keep") ? "kept" : "ejected"));
    return 0;
}

int RunStripeRead(Context& context, const Arguments& args, Result& result) {
    // Zero-filled so that each buffer is a terminated string before the read.
    char tracks[3][ORVPW_TRACK_TEXT_SIZE] = {};
    const int outcome = OnCard(context, args, result, "Reading the stripe...",
                               [&] { return MS_Read(4, tracks[0], tracks[1], tracks[2]); });
    if (outcome != 0) return outcome;
    for (int index = 0; index < 3; ++index) result.Add("track" + std::to_string(index + 1), tracks[index]);
    result.Add("card", std::string(args.Has("--keep") ? "kept" : "ejected"));
    return 0;
}

}  // namespace

std::vector<Command> StripeCommands() {
    // This one option is shared by both commands, so stripe read and stripe write describe --keep
    // the same way.
    const Option keep{"--keep", "", "leave the card in the printer for the next command"};
    Command write;
    write.words = {"stripe", "write"};
    write.help = "write magnetic-stripe tracks on a card fed for it (ejected unless --keep)";
    write.run = RunStripeWrite;
    write.options = {{"--track1", "TEXT", "track 1 (up to 76 characters 20h-5Fh except '?')"},
                     {"--track2", "TEXT", "track 2 (up to 37 characters '0'-'>')"},
                     {"--track3", "TEXT", "track 3 (up to 104 characters '0'-'>')"},
                     Option{"--coercivity", "hi|lo", "coercivity (hi: 2, the default; lo: 1)"}.Checked(
                         OneOf({"hi", "lo"})),
                     Option{"--encrypt", "tdes|aes", "switch the printer to this data encryption first"}.Checked(
                         OneOf({"tdes", "aes"})),
                     keep};
    // Runs as the command's check, before RunStripeWrite, so a bad track never gets as far as
    // feeding a card.
    write.check = TracksProblem;
    Command read;
    read.words = {"stripe", "read"};
    read.help = "read tracks 1-3 of a card fed for it (ejected unless --keep)";
    read.run = RunStripeRead;
    read.options = {keep};
    return {write, read};
}

}  // namespace orvpw::cli
