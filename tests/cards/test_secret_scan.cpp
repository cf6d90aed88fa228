// No secret reaches the log: a whole password, lock, key and stripe scenario runs in both
// generations and all three encryption modes with the log at its most detailed level, every
// dump at its largest and the raw byte dumps on; then every log line, dump row and dump file
// is searched for the passwords, the keys and the track texts, as text, as hex (plain and
// spaced the way dump rows show bytes) and as nibble text, in pieces short enough to catch a
// secret split across dump rows.
#include <cstring>

#include "security_fixture.h"

namespace orvpw::test::control {
namespace {

const std::string kPassword1 = "Pw#Sq7x!";
const std::string kPassword2 = "N3wQz9k$";
const std::string kTrack1 = "QZX7 SECRET HOLDER^WRIGHTSON/KAMILLA^29";
const std::string kTrack2 = "5987361425=2915837246";
const std::string kTrack3 = "7316842957=3819462735";
const std::string kJis = "JISQWVKHPLMZRTYB";
const WireBytes kTdesKey = {0x9C, 0x31, 0xE7, 0x58, 0xA2, 0x6D, 0xF4, 0x1B, 0x83, 0x5E, 0xC9, 0x27,
                            0x7A, 0xD5, 0x40, 0xBE, 0x16, 0x8F, 0x63, 0xDA, 0x2C, 0xB7, 0x05, 0x94};
const WireBytes kAesKey = {0x4E, 0xA9, 0x13, 0xC6, 0x7F, 0x22, 0xD8, 0x85, 0x3B, 0xE0, 0x59, 0x96, 0x0C, 0xB1,
                           0x6A, 0xF7, 0x28, 0xCD, 0x74, 0x1F, 0xAE, 0x43, 0x98, 0x3D, 0xE2, 0x57, 0x8C, 0x11,
                           0xBA, 0x65, 0xF0, 0x2B};
const std::string kBinaryHex = "C0FFEE15DEADBEEF2718";

std::string Hex(const WireBytes& bytes, const char* separator) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        if (i > 0) text += separator;
        text += digits;
    }
    return text;
}

// Every form a leak could take, in pieces: text pieces of 8 characters, hex of 6 bytes
// (plain and spaced, upper and lower case) and nibble text of 6 bytes.
std::vector<std::string> Pieces(const WireBytes& secret, bool asText) {
    std::vector<std::string> pieces;
    const size_t textPiece = std::min<size_t>(8, secret.size());
    const size_t bytePiece = std::min<size_t>(6, secret.size());
    for (size_t at = 0; asText && at + textPiece <= secret.size(); ++at)
        pieces.emplace_back(secret.begin() + static_cast<long>(at), secret.begin() + static_cast<long>(at + textPiece));
    for (size_t at = 0; at + bytePiece <= secret.size(); ++at) {
        const WireBytes piece(secret.begin() + static_cast<long>(at), secret.begin() + static_cast<long>(at + bytePiece));
        for (const char* separator : {"", " "}) {
            std::string hex = Hex(piece, separator);
            pieces.push_back(hex);
            for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            pieces.push_back(hex);
        }
        const WireBytes nibbles = orvpw::sim::ToNibbles(piece);
        pieces.emplace_back(nibbles.begin(), nibbles.end());
    }
    return pieces;
}

struct Secret {
    std::string name;
    WireBytes bytes;
    bool text;
};

std::vector<Secret> Secrets() {
    const auto key = [](auto provisioned) { return WireBytes(provisioned.begin(), provisioned.end()); };
    WireBytes binary;
    for (size_t i = 0; i < kBinaryHex.size(); i += 2)
        binary.push_back(static_cast<uint8_t>(std::stoi(kBinaryHex.substr(i, 2), nullptr, 16)));
    return {
        {"password 1", TextBytes(kPassword1), true},
        {"password 2", TextBytes(kPassword2), true},
        {"track 1", TextBytes(kTrack1), true},
        {"track 2", TextBytes(kTrack2), true},
        {"track 3", TextBytes(kTrack3), true},
        {"JIS-II", TextBytes(kJis), true},
        {"raw track bytes", binary, false},
        {"raw track hex text", TextBytes(kBinaryHex), true},
        {"triple-DES key", kTdesKey, false},
        {"AES data key", kAesKey, false},
        {"default triple-DES key", key(orvpw::sim::ProvisionedTdesKey()), false},
        {"key-encryption key", key(orvpw::sim::ProvisionedKeyEncryptionKey()), false},
    };
}

// The names of the secrets found in `text`, with the piece that gave each away.
std::vector<std::string> Leaks(const std::string& text) {
    std::vector<std::string> found;
    for (const Secret& secret : Secrets())
        for (const std::string& piece : Pieces(secret.bytes, secret.text))
            if (text.find(piece) != std::string::npos) {
                found.push_back(secret.name + " as \"" + piece + "\"");
                break;
            }
    return found;
}

class SecretScan : public SecurityTest {
protected:
    // Level 3, dumps of up to 1024 bytes of every type, raw TX and RX dumps, plain text.
    void LogEverything() {
        KD_LogState state = KD_GetLogState();
        state.level = 3;
        state.scramble = 0;
        state.commandDumpLimit = state.answerDumpLimit = kLogDumpMaxBytes;
        state.rawTx = state.rawRx = 1;
        state.txDumpFile = txFile_;
        state.rxDumpFile = rxFile_;
        KD_SetLogState(state);
    }

    void RunScenario(Generation generation, int firmware) {
        SCOPED_TRACE(generation == Newer ? "newer" : "older");
        KD_ResetEncryption();
        Connect(generation, firmware, [](PrinterState& s) {
            s.card_inserted = true;
            s.card_place = orvpw::sim::CardPlace::print;
        });
        LogEverything();
        const bool newer = generation == Newer;
        char answer[ORVPW_PASSWORD_ANSWER_SIZE];
        char tracks[3][ORVPW_TRACK_TEXT_SIZE];
        unsigned char jis[ORVPW_TRACK_TEXT_SIZE];
        int jisLength = 0;
        uint8_t key[ORVPW_ENCRYPTION_KEY_SIZE];
        std::string password = kPassword1, next = kPassword2;

        const auto passwordsAndLock = [&] {
            EXPECT_EQ(ChangePassword(0x1235, password.data(), nullptr), 0) << Log();
            EXPECT_EQ(ChangePassword(0x8878, answer, nullptr), 0);
            EXPECT_EQ(ChangePassword(0, password.data(), next.data()), 0);
            EXPECT_EQ(LockPrinter(1, nullptr), 0);
            EXPECT_EQ(LockPrinter(0, next.data()), 0);
            std::swap(password, next);
        };
        const auto stripe = [&] {
            EXPECT_EQ(MS_Write(4, kTrack1.c_str(), kTrack2.c_str(), kTrack3.c_str()), 0) << Log();
            EXPECT_EQ(MS_Read(4, tracks[0], tracks[1], tracks[2]), 0);
            EXPECT_EQ(std::string(tracks[0]), kTrack1);
            EXPECT_EQ(MS_WriteAll(5, 2, nullptr, nullptr, nullptr, reinterpret_cast<const unsigned char*>(kJis.data()),
                                  static_cast<int>(kJis.size())),
                      0);
            EXPECT_EQ(MS_ReadAll(6, tracks[0], tracks[1], tracks[2], jis, &jisLength), 0);
            EXPECT_EQ(jisLength, static_cast<int>(kJis.size()));
            EXPECT_EQ(N_MS_Write(3, kTrack1.c_str(), kTrack2.c_str(), nullptr, nullptr, 0), 0);
            EXPECT_EQ(N_MS_Read(3, tracks[0], tracks[1], tracks[2], nullptr, nullptr), 0);
            EXPECT_EQ(MS_SendEncodeData(nullptr, kTrack2.c_str(), nullptr), 0);
            EXPECT_EQ(WriteBinaryToMS(1, static_cast<int>(kBinaryHex.size()), kBinaryHex.c_str(), 0, nullptr, 0, nullptr), 0);
            int lengths[3] = {};
            char hex[3][ORVPW_BINARY_TRACK_HEX_SIZE];
            EXPECT_EQ(ReadBinaryFromMS(1, &lengths[0], hex[0], &lengths[1], hex[1], &lengths[2], hex[2]), 0);
            EXPECT_EQ(std::string(hex[0]), kBinaryHex);
            // A bad text is refused without its bytes in the log either.
            EXPECT_EQ(MS_Write(2, nullptr, (kTrack2 + "A").c_str(), nullptr), -1);
        };

        ChangePassword(0x1234, password.data(), nullptr);
        passwordsAndLock();
        stripe();

        // Triple DES with a key of our own.
        EXPECT_EQ(SetEncryption(1, nullptr), 0) << Log();
        std::copy(kTdesKey.begin(), kTdesKey.end(), key);
        EXPECT_EQ(SetEncryption(4, key), 0) << Log();
        EXPECT_EQ(SetEncryption(3, key), 0);
        passwordsAndLock();
        stripe();

        if (newer) {
            // AES with a data key of our own.
            int result = 0;
            uint8_t data[ORVPW_AES_KEY_DATA_SIZE] = {};
            EXPECT_EQ(SetEncryption(0, nullptr), 0);
            EXPECT_EQ(SetEncryptionAES(1, &result, nullptr), 0);
            std::copy(kAesKey.begin(), kAesKey.end(), data);
            EXPECT_EQ(SetEncryptionAES(4, &result, data), 0) << Log();
            EXPECT_EQ(ConfigureAES(2, 0, &result, data), 0);
            EXPECT_EQ(SetEncryptionAES(3, &result, data), 0);
            stripe();
        }
        Disconnect();
    }

    std::string txFile_ = folder_.File("tx.dmp");
    std::string rxFile_ = folder_.File("rx.dmp");
};

TEST_F(SecretScan, NothingSecretInLogsOrDumps) {
    std::string everything;
    for (auto [generation, firmware] : {std::pair{Newer, 407}, std::pair{Older, 215}}) {
        RunScenario(generation, firmware);
        everything += orvpw::test::ReadFile(logFile_) + orvpw::test::ReadFile(txFile_) + orvpw::test::ReadFile(rxFile_);
        // Connect() starts each log file afresh.
        std::remove(txFile_.c_str());
        std::remove(rxFile_.c_str());
    }
    // The capture worked: dump rows, secret placeholders and raw traffic are all there.
    EXPECT_NE(everything.find("DLL->FW"), std::string::npos);
    EXPECT_NE(everything.find("<secret, "), std::string::npos);
    EXPECT_NE(everything.find("GVT"), std::string::npos) << "raw dump file of the version requests";
    EXPECT_GT(everything.size(), 20000u);
    const std::vector<std::string> leaks = Leaks(everything);
    EXPECT_TRUE(leaks.empty()) << ::testing::PrintToString(leaks);
}

TEST_F(SecretScan, TheScanFindsWhatALeakWouldShow) {
    // A dump row shows 16 bytes and their text: a track split across rows is still found.
    const WireBytes track = TextBytes(kTrack1);
    orvpw::test::TempFolder folder;
    const std::string file = folder.File("leak.log");
    ASSERT_EQ(KD_SetLogPathFile(file.c_str()), 0);
    KD_LogState state = KD_GetLogState();
    state.level = 3;
    state.scramble = 0;
    state.commandDumpLimit = state.answerDumpLimit = kLogDumpMaxBytes;
    KD_SetLogState(state);
    KD_LogDump(track.data() + 3, 16, DUMP_DLL_FW);
    const WireBytes nibbles = orvpw::sim::ToNibbles(kTdesKey);
    KD_Log2("%s", std::string(nibbles.begin() + 10, nibbles.begin() + 30).c_str());
    KD_SetLogPathFile(nullptr);
    const std::vector<std::string> leaks = Leaks(orvpw::test::ReadFile(file));
    ASSERT_EQ(leaks.size(), 2u) << ::testing::PrintToString(leaks);
    EXPECT_EQ(leaks[0].rfind("track 1", 0), 0u);
    EXPECT_EQ(leaks[1].rfind("triple-DES key", 0), 0u);
}

}  // namespace
}  // namespace orvpw::test::control
