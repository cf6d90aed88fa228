// Password, lock and encryption exports against the simulated printer in both generations:
// the commands on the wire (passwords enciphered under triple DES), the printer's state
// afterwards and the statuses of bad arguments and refusals.
#include <cstring>

#include "api/crypto/crypt_data.h"
#include "platform/accounts.h"
#include "security_fixture.h"

namespace orvpw::test::control {
namespace {

// ChangePassword is steered by its first argument: 0x1235 enters a password, 0 sends an old and a
// new one, 0x1234 sends a single field, 0x8878 and 0x8879 query the password, and any other code
// gets 21 before a command goes out. Older firmware below 1.28 gets 20.
TEST_F(SecurityTest, ChangePasswordTable) {
    // Static so that the capture-free query lambdas can reach it. All cases share it, so each case
    // that checks it first fills or clears it in its own action.
    static char answer[ORVPW_PASSWORD_ANSWER_SIZE];
    // Each entry reads as name, command set, firmware number, action, expected wire commands and
    // final status. It is then followed, where given, by a check, a printer-state setup and a
    // simulator script, in that order.
    const std::vector<Case> cases = {
        {"enter a three-character password: three characters and five zero bytes", Newer, 407,
         Fresh([] { return ChangePassword(0x1235, const_cast<char*>("abc"), nullptr); }),
         {"!GTM", NewerWith("!SBP", Field("abc"))}, 0,
         [this] {
             // The entered flag is checked on both sides, the simulated printer and the library,
             // because the library uses its own copy to refuse a second entry, as the next case
             // shows.
             EXPECT_TRUE(State().security.password_entered);
             EXPECT_TRUE(KD_PasswordEntered());
         },
         Printer(0, "abc")},
        {"enter twice before a query", Newer, 407, Fresh([] {
             // The first entry succeeds and sets the flag. The second sends nothing and ends with
             // 20, so the expected list holds only the first call's !GTM and !SBP.
             ChangePassword(0x1235, const_cast<char*>("abc"), nullptr);
             return ChangePassword(0x1235, const_cast<char*>("abc"), nullptr);
         }),
         {"!GTM", NewerWith("!SBP", Field("abc"))}, 20, {}, Printer(0, "abc")},
        {"enter", Older, 215, Fresh([] { return ChangePassword(0x1235, const_cast<char*>("abc"), nullptr); }),
         {"PDE 2", OlderWith("!SBP ", Field("abc"))}, 0, {}, Printer(0, "abc")},
        {"a wrong password is the printer's 45", Newer, 407,
         Fresh([] { return ChangePassword(0x1235, const_cast<char*>("abd"), nullptr); }),
         {"!GTM", NewerWith("!SBP", Field("abd"))}, 45, [] { EXPECT_FALSE(KD_PasswordEntered()); },
         Printer(0, "abc")},
        {"change under triple DES: 16 bytes go as 48 nibble characters", Newer, 407,
         Fresh([] { return ChangePassword(0, const_cast<char*>("old"), const_cast<char*>("new")); }),
         {"!GTM", "!GTK", NewerWith("!CUP", Enciphered(Concat(Field("old"), Field("new"))))}, 0,
         [this] { EXPECT_EQ(State().security.password, orvpw::sim::PasswordField("new")); }, Printer(1, "old")},
        {"change", Older, 215, Fresh([] { return ChangePassword(0, const_cast<char*>("old"), const_cast<char*>("new")); }),
         {"PDE 2", "PDE 3", OlderWith("PUC ", Enciphered(Concat(Field("old"), Field("new"))))}, 0,
         [this] { EXPECT_EQ(State().security.password, orvpw::sim::PasswordField("new")); }, Printer(1, "old")},
        {"a password is cut to 8 characters", Newer, 407,
         Fresh([] { return ChangePassword(0x1234, const_cast<char*>("0123456789"), nullptr); }),
         {"!GTM", NewerWith("!IUP", Field("01234567"))}, 0,
         [this] { EXPECT_EQ(State().security.password, orvpw::sim::PasswordField("01234567")); }, Printer(0)},
        {"null passwords are zero fields", Older, 215, Fresh([] { return ChangePassword(0x1234, nullptr, nullptr); }),
         {"PDE 2", OlderWith("PUR ", Field(""))}, 0, {}, Printer(0, "x")},
        {"query 8878h decrypts the answer", Newer, 407,
         Fresh([] {
             // The 'Z' filler exposes any byte the call leaves untouched. The check needs the
             // 8-byte field "secret" with its two zero bytes and a zero written at index 8.
             std::memset(answer, 'Z', sizeof answer);
             // With the printer in mode 1, the library reads the key with !GTK between !GTM and
             // the query !GIP 01. The mode-0 query case further down goes straight from !GTM to
             // !GIP 01.
             return ChangePassword(0x8878, answer, nullptr);
         }),
         {"!GTM", "!GTK", "!GIP 01"}, 0,
         [] {
             EXPECT_EQ(std::memcmp(answer, "secret\0\0", 8), 0);
             EXPECT_EQ(answer[8], '\0');
         },
         [](PrinterState& s) {
             // The entered flag is set directly in the printer state rather than by an entry call,
             // so the expected commands hold only the query.
             Printer(1, "secret")(s);
             s.security.password_entered = true;
         }},
        {"query 8879h into the second buffer (also the second field)", Older, 215,
         Fresh([] {
             std::memset(answer, 0, sizeof answer);
             // 0x8879 answers into the second argument. On the older set it sends PWS with two
             // empty password fields separated by one space byte.
             return ChangePassword(0x8879, nullptr, answer);
         }),
         {"PDE 2", OlderWith("PWS ", Concat(Concat(Field(""), WireBytes{' '}), Field("")))}, 0,
         [] { EXPECT_STREQ(answer, "pw"); }, Printer(0, "pw")},
        {"query answer longer than the buffer", Newer, 407, Fresh([] { return ChangePassword(0x8878, answer, nullptr); }),
         {"!GTM", "!GIP 01"}, 5, {},
         [](PrinterState& s) { s.security.password_entered = true; },
         [](SimPrinter& sim) { sim.Script(ScriptedAction::On("GIP").Data(WireBytes(ORVPW_PASSWORD_ANSWER_SIZE, 'x'))); }},
        {"query without its buffer", Newer, 407, Fresh([] { return ChangePassword(0x8878, nullptr, answer); }), {}, 21},
        {"unknown type", Newer, 407, Fresh([] { return ChangePassword(0x9999, nullptr, nullptr); }), {}, 21},
        {"firmware below 1.28", Older, 127, Fresh([] { return ChangePassword(0x1234, const_cast<char*>("a"), nullptr); }),
         {}, 20},
    };
    RunTable(cases);
}

TEST_F(SecurityTest, PasswordEnteredFlag) {
    // The newer set at 4.07 starts with mode 0 and the password "abc", so entries go as plain
    // fields.
    Connect(Newer, 407, Printer(0, "abc"));
    KD_ResetEncryption();
    char pw[] = "abc";
    ASSERT_EQ(ChangePassword(0x1235, pw, nullptr), 0);
    // While the flag is on, a repeated entry returns -1 and leaves 20 as the last status.
    EXPECT_EQ(ChangePassword(0x1235, pw, nullptr), -1);
    EXPECT_EQ(Status(), 20);
    // The second query keeps the flag on the newer set; the end of the entry clears it.
    char out[ORVPW_PASSWORD_ANSWER_SIZE];
    // A query with 0x8879 succeeds but does not clear the flag, so the entry right after it is
    // still refused.
    ASSERT_EQ(ChangePassword(0x8879, nullptr, out), 0);
    EXPECT_EQ(ChangePassword(0x1235, pw, nullptr), -1);
    // 0x8877 ends the entry: the printer's flag goes off, and the same password can then be
    // entered again with result 0.
    ASSERT_EQ(ChangePassword(0x8877, nullptr, nullptr), 0);
    EXPECT_FALSE(State().security.password_entered);
    EXPECT_EQ(ChangePassword(0x1235, pw, nullptr), 0);
}

// LockPrinter type 1 locks and type 0 unlocks with a password. On the newer set the password goes
// enciphered when the printer is in mode 1 and as a plain field in mode 0. Type 2 is refused with
// 21, and firmware below 1.28 with 20.
TEST_F(SecurityTest, LockTable) {
    const std::vector<Case> cases = {
        {"lock; other commands then get 43", Newer, 407, Fresh([] {
             // The lock's own result is checked inside the action, so the case's status is that of
             // the Card_Insert after it: a locked printer answers !RIP with 43.
             EXPECT_EQ(LockPrinter(1, nullptr), 0);
             return Card_Insert();
         }),
         {"!LOP", "!RIP"}, 43, [this] { EXPECT_TRUE(State().security.locked); }, Printer(0, "key")},
        {"lock", Older, 215, Fresh([] { return LockPrinter(1, const_cast<char*>("ignored")); }), {"PLS"}, 0,
         [this] { EXPECT_TRUE(State().security.locked); }},
        {"unlock under triple DES", Newer, 407, Fresh([] {
             // Under mode 1 the unlock needs !GTM and !GTK before !UOP. The Card_Insert that
             // follows then succeeds, which shows the lock is gone.
             EXPECT_EQ(LockPrinter(0, const_cast<char*>("key")), 0);
             return Card_Insert();
         }),
         {"!GTM", "!GTK", NewerWith("!UOP", Enciphered(Field("key"))), "!RIP"}, 0,
         [this] { EXPECT_FALSE(State().security.locked); }, Printer(1, "key", true)},
        {"unlock", Older, 215, Fresh([] { return LockPrinter(0, const_cast<char*>("key")); }),
         {"PDE 2", OlderWith("PUS ", Field("key"))}, 0, [this] { EXPECT_FALSE(State().security.locked); },
         Printer(0, "key", true)},
        {"unlock with a wrong password", Newer, 407, Fresh([] { return LockPrinter(0, const_cast<char*>("kex")); }),
         {"!GTM", NewerWith("!UOP", Field("kex"))}, 45, [this] { EXPECT_TRUE(State().security.locked); },
         Printer(0, "key", true)},
        {"unknown type", Newer, 407, Fresh([] { return LockPrinter(2, nullptr); }), {}, 21},
        {"firmware below 1.28", Newer, 127, Fresh([] { return LockPrinter(1, nullptr); }), {}, 20},
        {"terminal lock", Newer, 407, [] { return N_RequestTerminalLock(); }, {"!RTL"}, 0,
         [this] { EXPECT_TRUE(State().security.terminal_locked); }},
        {"terminal release", Newer, 407, [] { return N_ReleaseTerminalLock(); }, {"!RTU"}, 0, {},
         [](PrinterState& s) { s.security.terminal_locked = true; }},
        {"terminal lock on the older set", Older, 215, [] { return N_RequestTerminalLock(); }, {}, 0,
         [this] { EXPECT_NE(Log().find("N_RequestTerminalLock - Not Support"), std::string::npos); }},
    };
    RunTable(cases);
}

// SetEncryption types 1 and 0 switch the mode, 2 reads it, 3 reads the key, 4 installs the
// caller's key and 5 installs the provisioned key. Types 3 and 4 need a key buffer. Newer firmware
// needs 3.10, older needs 1.28, and type 5 has no older form.
TEST_F(SecurityTest, SetEncryptionTable) {
    // Static and shared across cases: types 2 and 3 write into it, and type 4 reads the key to
    // install from it.
    static uint8_t key[ORVPW_ENCRYPTION_KEY_SIZE];
    // 24 distinct bytes, the length of a triple DES key, so a truncated or reordered copy on the
    // printer fails the comparison.
    static const WireBytes newKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    const auto give = [] { std::copy(newKey.begin(), newKey.end(), key); };
    // The key the simulator is provisioned with. The type 3 read and the type 5 install are both
    // compared with it.
    const auto factoryKey = [] {
        const auto k = orvpw::sim::ProvisionedTdesKey();
        return WireBytes(k.begin(), k.end());
    };
    // Takes a fresh snapshot of the simulated printer and returns its key as WireBytes, so it
    // compares directly with newKey.
    const auto printerKey = [this] {
        const PrinterState state = State();
        return WireBytes(state.security.tdes_key.begin(), state.security.tdes_key.end());
    };
    const std::vector<Case> cases = {
        {"switch on", Newer, 407, Fresh([] { return SetEncryption(1, nullptr); }), {"!STM 01"}, 0,
         [this] {
             // Switching on must update both the printer's mode and the mode the library caches.
             EXPECT_EQ(State().security.mode, 1);
             EXPECT_EQ(KD_Encryption().mode, 1);
         }},
        {"switch off", Older, 215, Fresh([] { return SetEncryption(0, nullptr); }), {"PDE 0"}, 0,
         [this] { EXPECT_EQ(State().security.mode, 0); }, Printer(1)},
        {"older switch on reads the key again", Older, 215, Fresh([] { return SetEncryption(1, nullptr); }),
         {"PDE 1", "PDE 3"}, 0, [] { EXPECT_TRUE(KD_Encryption().tdes.CurrentInstalled()); }},
        {"a failed switch leaves the mode unknown", Newer, 407, Fresh([] { return SetEncryption(1, nullptr); }),
         {"!STM 01"}, 16, [] { EXPECT_EQ(KD_Encryption().mode, KD_ENCRYPTION_UNKNOWN); }, {},
         [](SimPrinter& sim) { sim.Script(ScriptedAction::On("STM").StatusWord(0x8010)); }},
        {"read the mode", Newer, 407, Fresh([] { return SetEncryption(2, key); }), {"!GTM"}, 0,
         [] {
             // On the newer set the mode comes back as two bytes, 0 then 1 for mode 1. The
             // older-set read further down puts the mode in key[0].
             EXPECT_EQ(key[0], 0);
             EXPECT_EQ(key[1], 1);
             EXPECT_EQ(KD_Encryption().mode, 1);
         },
         Printer(1)},
        {"a two-byte mode answer cut short", Newer, 407, Fresh([] { return SetEncryption(2, key); }), {"!GTM"}, 5,
         {}, {}, [](SimPrinter& sim) { sim.Script(ScriptedAction::On("GTM").Data({1})); }},
        {"read the mode", Older, 215, Fresh([] { return SetEncryption(2, key); }), {"PDE 2", "PDE 3"}, 0,
         [] { EXPECT_EQ(key[0], 1); }, Printer(1)},
        {"read the key under triple DES", Newer, 407, Fresh([] {
             // The type 2 read first tells the library that the printer runs mode 1. Together the
             // two calls send only !GTM and !GTK, and the key read returns the provisioned key.
             KD_SetEncryption(KDCtrl(), 2, key);
             return SetEncryption(3, key);
         }),
         {"!GTM", "!GTK"}, 0, [=] { EXPECT_EQ(WireBytes(key, key + 24), factoryKey()); }, Printer(1)},
        {"install a key", Newer, 407, Fresh([=] {
             // In mode 1 the new key goes out enciphered and is then read back with !GTK, which
             // leaves the library holding it as its current key.
             give();
             return SetEncryption(4, key);
         }),
         {"!GTM", NewerWith("!STK", Enciphered(newKey)), "!GTK"}, 0,
         [=] {
             EXPECT_EQ(printerKey(), newKey);
             EXPECT_TRUE(KD_Encryption().tdes.CurrentInstalled());
         },
         Printer(1)},
        {"install a key without encryption goes raw", Newer, 407, Fresh([=] {
             // With the printer in mode 0 the same install sends the 24 bytes raw, yet the !GTK
             // read-back still follows.
             give();
             return SetEncryption(4, key);
         }),
         {"!GTM", NewerWith("!STK", newKey), "!GTK"}, 0, [=] { EXPECT_EQ(printerKey(), newKey); }, Printer(0)},
        {"install a key", Older, 215, Fresh([=] {
             // The older set sends PDE 2 and then PDS with the enciphered key, with no read-back
             // afterwards.
             give();
             return SetEncryption(4, key);
         }),
         {"PDE 2", OlderWith("PDS ", Enciphered(newKey))}, 0, [=] { EXPECT_EQ(printerKey(), newKey); }, Printer(1)},
        {"install the default key", Newer, 407, Fresh([] { return SetEncryption(5, nullptr); }), {"!GTM", NewerWith("!STK", factoryKey()), "!GTK"}, 0,
         [=] { EXPECT_EQ(printerKey(), factoryKey()); },
         [](PrinterState& s) {
             // The printer starts in mode 0 with every key byte 0x42. The check then proves that
             // type 5 replaced the key with the provisioned one, sent raw.
             Printer(0)(s);
             s.security.tdes_key.fill(0x42);
         }},
        {"default key has no older form", Older, 215, Fresh([] { return SetEncryption(5, nullptr); }), {}, 21},
        {"unknown type", Newer, 407, Fresh([] { return SetEncryption(6, key); }), {}, 21},
        {"key buffer missing", Newer, 407, Fresh([] { return SetEncryption(3, nullptr); }), {}, 21},
        {"newer firmware below 3.10", Newer, 309, Fresh([] { return SetEncryption(1, nullptr); }), {}, 20,
         [] { EXPECT_EQ(KD_Encryption().mode, 0); }},
        {"older firmware below 1.28", Older, 127, Fresh([] { return SetEncryption(2, key); }), {}, 20},
    };
    RunTable(cases);
}

// Both exports talk through !AMK with two bytes. 31 addresses the mode and 32 the wrapped data
// key. The second byte is 30 to read, 31 to switch on or write, and 32 to switch off. Type 5
// returns 98 and logs "Not yet", and types above 5 get 21.
TEST_F(SecurityTest, AesTable) {
    static int result = -1;
    static uint8_t data[ORVPW_AES_KEY_DATA_SIZE];
    static WireBytes dataKey(32);
    // The bytes run upward from 0xC0 so that every byte differs and a shifted read-back is caught.
    for (size_t i = 0; i < dataKey.size(); ++i) dataKey[i] = static_cast<uint8_t>(0xC0 + i);
    dataKey[0] = 0x00;  // a key whose first byte is zero is a key like any other
    // Mode 2 on the printer is the AES mode: the "AES on" case expects exactly this value on both
    // sides.
    const auto aesOn = [](PrinterState& s) { s.security.mode = 2; };
    const std::vector<Case> cases = {
        {"query", Newer, 407, Fresh([] { return ConfigureAES(1, 0, &result, data); }), {"!AMK 31 30"}, 0,
         [] { EXPECT_EQ(result, 1); }, aesOn},
        {"raw read of the wrapped key, none held", Newer, 407, Fresh([] {
             // The 0x55 filler shows the call overwrote all 48 bytes with zeros when the printer
             // holds no wrapped key.
             std::memset(data, 0x55, sizeof data);
             return ConfigureAES(2, 0, &result, data);
         }),
         {"!AMK 32 30"}, 0, [] { EXPECT_EQ(WireBytes(data, data + 48), WireBytes(48, 0)); }, aesOn},
        {"wrapped key answer cut short", Newer, 407, Fresh([] { return ConfigureAES(2, 0, &result, data); }),
         {"!AMK 32 30"}, 5, {}, aesOn, [](SimPrinter& sim) { sim.Script(ScriptedAction::On("AMK").Data(WireBytes(47, 1))); }},
        {"no older form", Older, 215, Fresh([] { return ConfigureAES(1, 0, &result, data); }), {}, 20},
        {"AES on", Newer, 407, Fresh([] { return SetEncryptionAES(1, &result, nullptr); }), {"!AMK 31 31"}, 0,
         [this] {
             EXPECT_EQ(State().security.mode, 2);
             EXPECT_EQ(KD_Encryption().mode, 2);
         }},
        {"install a data key and read it back", Newer, 407, Fresh([] {
             std::copy(dataKey.begin(), dataKey.end(), data);
             // The install first queries the mode, then sends the data key wrapped under the
             // provisioned key-encryption key. The reset and the cleared buffer force the type 3
             // read to fetch and unwrap the key from the printer rather than return a copy.
             EXPECT_EQ(SetEncryptionAES(4, &result, data), 0);
             KD_ResetEncryption();
             std::memset(data, 0, sizeof data);
             return SetEncryptionAES(3, &result, data);
         }),
         {"!AMK 31 30",
          NewerWith("!AMK 32 31", orvpw::sim::AesEncrypt(orvpw::sim::ProvisionedKeyEncryptionKey(), dataKey)),
          "!AMK 32 30"},
         0,
         [this] {
             EXPECT_EQ(WireBytes(data, data + 32), dataKey);
             // The printer stores 48 bytes for the 32-byte data key.
             EXPECT_EQ(State().security.wrapped_aes_key.size(), 48u);
             EXPECT_TRUE(KD_Encryption().aesDataKeySet);
         },
         aesOn},
        {"installing a data key with AES off sends nothing more", Newer, 407, Fresh([] {
             std::copy(dataKey.begin(), dataKey.end(), data);
             // Without the aesOn setup, the mode query is the only command: the call returns 0,
             // result reads 0 and nothing is installed.
             return SetEncryptionAES(4, &result, data);
         }),
         {"!AMK 31 30"}, 0, [] { EXPECT_EQ(result, 0); }},
        {"reading a data key the printer does not hold", Newer, 407, Fresh([] { return SetEncryptionAES(3, &result, data); }),
         {"!AMK 32 30"}, 44, [] { EXPECT_FALSE(KD_Encryption().aesDataKeySet); }, aesOn},
        {"AES off forgets the data key", Newer, 407, Fresh([] {
             // A data key is placed in the library first so the check can show that switching AES
             // off drops it and sets the mode to 0.
             KD_Encryption().SetAesDataKey(dataKey.data());
             return SetEncryptionAES(0, &result, nullptr);
         }),
         {"!AMK 31 32"}, 0,
         [] {
             EXPECT_FALSE(KD_Encryption().aesDataKeySet);
             EXPECT_EQ(KD_Encryption().mode, 0);
         },
         aesOn},
        {"a failed query leaves the mode unknown", Newer, 407, Fresh([] { return SetEncryptionAES(2, &result, nullptr); }),
         {"!AMK 31 30"}, 16, [] { EXPECT_EQ(KD_Encryption().mode, KD_ENCRYPTION_UNKNOWN); }, {},
         [](SimPrinter& sim) { sim.Script(ScriptedAction::On("AMK").StatusWord(0x8010)); }},
        {"type 5 is not supported", Newer, 407, Fresh([] { return SetEncryptionAES(5, &result, data); }), {}, 98,
         [this] { EXPECT_NE(Log().find("Not yet"), std::string::npos); }},
        {"unknown type", Newer, 407, Fresh([] { return SetEncryptionAES(6, &result, data); }), {}, 21},
        {"data key buffer missing", Newer, 407, Fresh([] { return SetEncryptionAES(3, &result, nullptr); }), {}, 21},
    };
    RunTable(cases);
}

// The output of a shell command, trimmed.
std::string CommandOutput(const char* command) {
    std::string text;
    // When popen fails, the text stays empty, and the caller takes an empty uid to mean id is
    // unavailable.
    if (FILE* pipe = popen(command, "r")) {
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe)) text += chunk;
        pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The expected answer comes from id: uid 0 or membership of lpadmin makes an administrator.
// KD_CheckLoginAccount reports that as 0 and anything else as 1.
TEST(LoginAccount, AdministratorIsRootOrLpadmin) {
    const std::string uid = CommandOutput("id -u");
    // Padding both ends with spaces lets the search for " lpadmin " match a whole group name, even
    // when it is listed first or last.
    const std::string groups = " " + CommandOutput("id -Gn") + " ";
    if (uid.empty()) GTEST_SKIP() << "id not available";
    const bool administrator = uid == "0" || groups.find(" lpadmin ") != std::string::npos;
    EXPECT_EQ(orvpw::platform::UserIsPrinterAdministrator(), administrator);
    EXPECT_EQ(KD_CheckLoginAccount(), administrator ? 0 : 1);
    // With a group name that no user belongs to, only root still counts as an administrator.
    EXPECT_EQ(orvpw::platform::UserIsPrinterAdministrator("no-such-group-orvpw"), uid == "0");
}

}  // namespace
}  // namespace orvpw::test::control
