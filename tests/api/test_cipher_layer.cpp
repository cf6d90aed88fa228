// The cipher layer: the block ciphers against NIST known answers, our framing (padding,
// nibble text) against its examples and against the openssl command, KD_CryptData's
// statuses, and KD_CheckEncryption against the simulated printer of both generations.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api/crypto/block_cipher.h"
#include "api/crypto/crypt_data.h"
#include "api/crypto/engines.h"
#include "api/crypto/framing.h"
#include "api/encryption.h"
#include "control_fixture.h"

namespace {

using namespace orvpw::api::crypto;
using orvpw::test::control::ControlTest;
using orvpw::test::control::Generation;
using orvpw::test::control::Newer;
using orvpw::test::control::Older;

// Reads two characters at a time as one hex byte. A trailing odd character is dropped, and a
// non-hex pair makes std::stoi throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Writes lowercase, two digits per byte, so results compare directly with the lowercase vectors in
// the tables. digits holds the two digits plus the terminator snprintf writes.
std::string ToHex(const uint8_t* data, size_t size) {
    std::string hex;
    char digits[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", data[i]);
        hex += digits;
    }
    return hex;
}
std::string ToHex(const std::vector<uint8_t>& bytes) { return ToHex(bytes.data(), bytes.size()); }

// ---- Known answers (NIST CAVP files TCBCvartext, TCBCvarkey, CBCGFSbox256, CBCVarKey256,
// CBCKeySbox256, and the CBC-AES256 example of SP 800-38A) --------------------------------

struct KnownAnswer {
    // All four texts are hex turned into bytes by FromHex; ciphertext is compared as lowercase
    // hex.
    const char* name;
    const char* key;
    const char* iv;
    const char* plaintext;
    const char* ciphertext;
};

// Each case is checked both ways: encryption must give the listed ciphertext, and decrypting that
// output under the same key and vector must give the plaintext back.
TEST(BlockCipher, TripleDesCbcKnownAnswers) {
    const KnownAnswer cases[] = {
        {"TCBCvartext 0", "010101010101010101010101010101010101010101010101", "0000000000000000",
         "8000000000000000", "95f8a5e5dd31d900"},
        {"TCBCvartext 1", "010101010101010101010101010101010101010101010101", "0000000000000000",
         "4000000000000000", "dd7f121ca5015619"},
        {"TCBCvartext 2", "010101010101010101010101010101010101010101010101", "0000000000000000",
         "2000000000000000", "2e8653104f3834ea"},
        {"TCBCvarkey 0", "800101010101010180010101010101018001010101010101", "0000000000000000",
         "0000000000000000", "95a8d72813daa94d"},
    };
    for (const KnownAnswer& c : cases) {
        SCOPED_TRACE(c.name);
        // The 48-digit keys give 24 bytes, a three-part triple-DES key; the vector and data are
        // single 8-byte blocks.
        const auto key = FromHex(c.key), iv = FromHex(c.iv), clear = FromHex(c.plaintext);
        std::vector<uint8_t> out(clear.size());
        ASSERT_TRUE(TdesCbc(Direction::encrypt, key.data(), iv.data(), clear.data(), clear.size(), out.data()));
        EXPECT_EQ(ToHex(out), c.ciphertext);
        std::vector<uint8_t> back(out.size());
        ASSERT_TRUE(TdesCbc(Direction::decrypt, key.data(), iv.data(), out.data(), out.size(), back.data()));
        EXPECT_EQ(back, clear);
    }
}

TEST(BlockCipher, Aes256CbcKnownAnswers) {
    // 64 hex digits make the 32-byte AES-256 key. zeroBlock serves as the vector and, in the key
    // rows, also as plaintext.
    const char* zeroKey = "0000000000000000000000000000000000000000000000000000000000000000";
    const char* zeroBlock = "00000000000000000000000000000000";
    const KnownAnswer cases[] = {
        {"CBCGFSbox256 0", zeroKey, zeroBlock, "014730f80ac625fe84f026c60bfd547d", "5c9d844ed46f9885085e5d6a4f94c7d7"},
        {"CBCGFSbox256 1", zeroKey, zeroBlock, "0b24af36193ce4665f2825d7b4749c98", "a9ff75bd7cf6613d3731c77c3b6d0c04"},
        {"CBCVarKey256 0", "8000000000000000000000000000000000000000000000000000000000000000", zeroBlock, zeroBlock,
         "e35a6dcb19b201a01ebcfa8aa22b5759"},
        {"CBCKeySbox256 0", "c47b0294dbbbee0fec4757f22ffeee3587ca4730c3d33b691df38bab076bc558", zeroBlock, zeroBlock,
         "46f2fb342d6f0ab477476fc501242c5f"},
        // Four chained blocks: the vector of each block is the previous ciphertext.
        {"SP 800-38A F.2.5", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "000102030405060708090a0b0c0d0e0f",
         "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
         "f69f2445df4f9b17ad2b417be66c3710",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461"
         "b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    // Same round trip as the triple-DES table; the four-block row also exercises chaining from one
    // block to the next.
    for (const KnownAnswer& c : cases) {
        SCOPED_TRACE(c.name);
        const auto key = FromHex(c.key), iv = FromHex(c.iv), clear = FromHex(c.plaintext);
        std::vector<uint8_t> out(clear.size());
        ASSERT_TRUE(Aes256Cbc(Direction::encrypt, key.data(), iv.data(), clear.data(), clear.size(), out.data()));
        EXPECT_EQ(ToHex(out), c.ciphertext);
        std::vector<uint8_t> back(out.size());
        ASSERT_TRUE(Aes256Cbc(Direction::decrypt, key.data(), iv.data(), out.data(), out.size(), back.data()));
        EXPECT_EQ(back, clear);
    }
}

// 15 bytes is not a whole 16-byte AES block and 12 is not a whole 8-byte DES block, so both are
// refused. Zero bytes counts as a whole number of blocks and succeeds.
TEST(BlockCipher, RefusesPartialBlocks) {
    uint8_t key[kAesKeySize] = {}, iv[kAesBlock] = {}, data[24] = {}, out[24];
    EXPECT_FALSE(Aes256Cbc(Direction::encrypt, key, iv, data, 15, out));
    EXPECT_FALSE(TdesCbc(Direction::decrypt, key, iv, data, 12, out));
    EXPECT_TRUE(TdesCbc(Direction::encrypt, key, iv, data, 0, out));
}

// ---- Framing ----------------------------------------------------------------------------

TEST(Framing, PaddingAlwaysAddsOneToABlock) {
    // n padding bytes, each equal to n, are added even when the length is already a multiple of
    // the block. For example, 8 on 8 becomes 16 with eight 0x08 bytes, 0 becomes 8, and 255 on 16
    // becomes 256 with a single 0x01.
    struct Row { size_t length, block, padded; };
    for (const Row& row : {Row{0, 8, 8}, Row{3, 8, 8}, Row{7, 8, 8}, Row{8, 8, 16}, Row{16, 8, 24},
                           Row{15, 16, 16}, Row{16, 16, 32}, Row{255, 16, 256}}) {
        SCOPED_TRACE(std::to_string(row.length) + "/" + std::to_string(row.block));
        // Filled with 0xAA so that a padding byte left unwritten shows up; AddPadding gets the
        // same buffer as source and destination.
        std::vector<uint8_t> data(row.padded, 0xAA);
        EXPECT_EQ(AddPadding(data.data(), row.length, row.block, data.data()), row.padded);
        const uint8_t pad = static_cast<uint8_t>(row.padded - row.length);
        for (size_t i = row.length; i < row.padded; ++i) EXPECT_EQ(data[i], pad);
        // 99 is never a valid answer here, so the check proves that PaddingLength wrote the clear
        // length.
        size_t clear = 99;
        ASSERT_TRUE(PaddingLength(data.data(), row.padded, row.block, &clear));
        EXPECT_EQ(clear, row.length);
    }
    // A last byte outside 1..block is not padding.
    uint8_t bad[8] = {1, 2, 3, 4, 5, 6, 7, 0};
    // A last byte of 0 is below the range and 9 is above an 8-byte block; the third call passes 7
    // bytes, which is not a whole block.
    size_t clear = 0;
    EXPECT_FALSE(PaddingLength(bad, 8, 8, &clear));
    bad[7] = 9;
    EXPECT_FALSE(PaddingLength(bad, 8, 8, &clear));
    EXPECT_FALSE(PaddingLength(bad, 7, 8, &clear));
}

// Each byte becomes two characters, high nibble first, each nibble added to '0'. So 0x4F gives '4'
// and '?', and 0xA5 gives ':' and '5'; only '0' through '?' are valid.
TEST(Framing, NibbleText) {
    const uint8_t bytes[] = {0x4F, 0x00, 0xA5, 0xFF, 0x3C};
    // Exactly twice the byte count with no terminator, hence the explicit length when building the
    // string.
    char text[10];
    ToNibbleText(bytes, sizeof bytes, text);
    EXPECT_EQ(std::string(text, 10), "4?00:5??3<");
    uint8_t back[5] = {};
    ASSERT_TRUE(FromNibbleText(text, 10, back));
    EXPECT_EQ(ToHex(back, 5), "4f00a5ff3c");
    EXPECT_FALSE(FromNibbleText("4?0", 3, back));   // odd length
    EXPECT_FALSE(FromNibbleText("4A", 2, back));    // 'A' is not a nibble character
    EXPECT_FALSE(FromNibbleText("/0", 2, back));
}

// ---- Our framing against the openssl command -------------------------------------------------

// Runs `openssl enc` (PKCS padding, the given key and vector) on the bytes and returns the
// hex of its output, or "" when the command is not there.
std::string OpensslEncrypt(const char* cipher, const std::vector<uint8_t>& key, const uint8_t* iv, size_t ivSize,
                           const std::vector<uint8_t>& clear, const std::string& folder) {
    // Both files live in the test's temporary folder. For empty input an empty file is still
    // written, so openssl has something to read.
    const std::string in = folder + "/clear.bin", out = folder + "/cipher.bin";
    {
        FILE* file = std::fopen(in.c_str(), "wb");
        if (!file) return "";
        if (!clear.empty()) std::fwrite(clear.data(), 1, clear.size(), file);
        std::fclose(file);
    }
    // -K and -iv take raw hex, so openssl uses exactly these bytes with no key derivation and
    // applies its default PKCS padding, the scheme checked by the padding test.
    const std::string command = std::string("openssl enc -e -") + cipher + " -K " + ToHex(key) + " -iv " +
                                ToHex(iv, ivSize) + " -in " + in + " -out " + out + " 2>/dev/null";
    // A nonzero exit, whether the command is missing or it failed, comes back as the empty string
    // the caller skips on.
    if (std::system(command.c_str()) != 0) return "";
    const std::string bytes = orvpw::test::ReadFile(out);
    return ToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Lengths 0, 5, 8, 23 and 37 cover empty input, a partial block, one exact 8-byte block and
// several blocks. With 16-byte AES blocks, 37 pads to 48.
TEST(Framing, MatchesTheOpensslCommand) {
    orvpw::test::TempFolder folder;
    // Three distinct 8-byte parts, so every triple-DES subkey takes part.
    const std::vector<uint8_t> tdesKey = FromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
    std::vector<uint8_t> aesKey(kAesKeySize);
    // CTDES and AesEncrypt take no vector. Matching openssl run with TdesIv and AesIv therefore
    // checks that these are the vectors the engines use internally.
    KeyEncryptionKey(aesKey.data());
    uint8_t tdesIv[kTdesBlock], aesIv[kAesBlock];
    TdesIv(tdesIv);
    AesIv(aesIv);
    for (size_t length : {size_t{0}, size_t{5}, size_t{8}, size_t{23}, size_t{37}}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> clear(length);
        // Digits '0' to '9' repeating, so every length has known content.
        for (size_t i = 0; i < length; ++i) clear[i] = static_cast<uint8_t>('0' + i % 10);

        const std::string tdesExpected = OpensslEncrypt("des-ede3-cbc", tdesKey, tdesIv, sizeof tdesIv, clear, folder.Path());
        // The test is skipped as soon as the triple-DES run yields nothing.
        if (tdesExpected.empty()) GTEST_SKIP() << "openssl command not available";
        CTDES tdes;
        ASSERT_TRUE(tdes.InstallCurrent(tdesKey.data(), tdesKey.size()));
        // PaddedLength gives room for the full padded output, and written then has to equal what
        // openssl produced.
        std::vector<uint8_t> out(PaddedLength(length, kTdesBlock));
        size_t written = 0;
        ASSERT_TRUE(tdes.Encrypt(clear.data(), length, out.data(), out.size(), &written));
        EXPECT_EQ(ToHex(out.data(), written), tdesExpected);

        const std::string aesExpected = OpensslEncrypt("aes-256-cbc", aesKey, aesIv, sizeof aesIv, clear, folder.Path());
        std::vector<uint8_t> aesOut(PaddedLength(length, kAesBlock));
        ASSERT_TRUE(AesEncrypt(aesKey.data(), clear.data(), length, aesOut.data(), aesOut.size(), &written));
        EXPECT_EQ(ToHex(aesOut.data(), written), aesExpected);
    }
}

// ---- Engines -------------------------------------------------------------------------------

TEST(Engines, TripleDesKeyHandling) {
    CTDES tdes;
    const uint8_t clear[5] = {'H', 'E', 'L', 'L', 'O'};
    uint8_t out[16];
    size_t written = 0;
    // No key installed: the current key may not be used, the default key may.
    EXPECT_FALSE(tdes.CurrentInstalled());
    EXPECT_FALSE(tdes.Encrypt(clear, sizeof clear, out, sizeof out, &written));
    // The default key works without installing anything. Five bytes pad to one 8-byte block, so
    // written is 8.
    tdes.SelectDefault();
    EXPECT_TRUE(tdes.Encrypt(clear, sizeof clear, out, sizeof out, &written));
    EXPECT_EQ(written, 8u);

    // 16-byte keys are used as K1 K2 K1; other lengths are refused.
    const auto k16 = FromHex("0123456789abcdef23456789abcdef01");
    // k24 is k16 followed by k16's first 8 bytes again, so taking a 16-byte key as K1 K2 K1 must
    // encrypt the first block the same way under both keys.
    const auto k24 = FromHex("0123456789abcdef23456789abcdef010123456789abcdef");
    // 8 and 20 bytes are neither of the two accepted lengths.
    EXPECT_FALSE(tdes.InstallCurrent(k24.data(), 8));
    EXPECT_FALSE(tdes.InstallCurrent(k24.data(), 20));
    ASSERT_TRUE(tdes.InstallCurrent(k16.data(), k16.size()));
    tdes.SelectCurrent();
    uint8_t out16[16], out24[16];
    ASSERT_TRUE(tdes.Encrypt(clear, sizeof clear, out16, sizeof out16, &written));
    // Reinstalling while the current key is selected takes effect for the next Encrypt without
    // another SelectCurrent.
    ASSERT_TRUE(tdes.InstallCurrent(k24.data(), k24.size()));
    ASSERT_TRUE(tdes.Encrypt(clear, sizeof clear, out24, sizeof out24, &written));
    // Compares only the first 8 bytes, the single padded block of the 5-byte clear.
    EXPECT_EQ(ToHex(out16, 8), ToHex(out24, 8));

    // Output too small, and a wrong key (bad padding) on the way back.
    EXPECT_FALSE(tdes.Encrypt(clear, sizeof clear, out, 7, &written));
    uint8_t back[16];
    tdes.SelectDefault();
    // Decrypting the k24 block under the default key either fails on its padding or yields
    // something other than the clear; the expectation accepts both outcomes.
    EXPECT_FALSE(tdes.Decrypt(out24, 8, back, sizeof back, &written) && written == sizeof clear &&
                 std::equal(clear, clear + sizeof clear, back));
    // Reset drops the installed key and also leaves the default selected above unusable.
    tdes.Reset();
    EXPECT_FALSE(tdes.CurrentInstalled());
    EXPECT_FALSE(tdes.ActiveUsable());
}

TEST(Engines, AesLimits) {
    uint8_t key[kAesKeySize];
    KeyEncryptionKey(key);
    // The buffers hold 272 bytes, so the 256-byte refusal comes from the length limit, not from a
    // short output.
    std::vector<uint8_t> clear(256, 'x'), out(272), back(272);
    size_t written = 0;
    EXPECT_FALSE(AesEncrypt(key, clear.data(), 256, out.data(), out.size(), &written));  // pads to 272
    // 255 bytes pad with one byte to 256, the longest cipher text accepted below.
    ASSERT_TRUE(AesEncrypt(key, clear.data(), 255, out.data(), out.size(), &written));
    EXPECT_EQ(written, 256u);
    ASSERT_TRUE(AesDecrypt(key, out.data(), 256, back.data(), back.size(), &written));
    EXPECT_EQ(written, 255u);
    // 255 bytes of cipher text is not a whole block.
    EXPECT_FALSE(AesDecrypt(key, out.data(), 255, back.data(), back.size(), &written));
    out[255] ^= 0x5A;  // the last block no longer ends in valid padding
    EXPECT_FALSE(AesDecrypt(key, out.data(), 256, back.data(), back.size(), &written));
}

// ---- KD_CryptData ---------------------------------------------------------------------------------

class CryptData : public ::testing::Test {
protected:
    // Resetting on both sides keeps keys installed by one test out of the next, because the
    // encryption state belongs to the library, not to the fixture.
    void SetUp() override { KD_ResetEncryption(); }
    void TearDown() override { KD_ResetEncryption(); }
    // The same shared controller every export uses; KD_CryptData records its status there.
    CKDCtrl& ctrl = KDCtrl();
};

TEST_F(CryptData, TripleDesRoundTripThroughNibbleText) {
    const auto key = FromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
    ASSERT_TRUE(KD_Encryption().tdes.InstallCurrent(key.data(), key.size()));
    KD_Encryption().tdes.SelectCurrent();
    // Two 8-byte password fields: 16 bytes padded to 24, 48 nibble characters.
    const uint8_t fields[16] = {'a', 'b', 'c', 0, 0, 0, 0, 0, 'd', 'e', 0, 0, 0, 0, 0, 0};
    uint8_t text[64];
    int length = 0;
    // The size is known before encrypting: 16 bytes pad to 24, and each byte becomes two nibble
    // characters, giving 48.
    ASSERT_EQ(KD_CryptOutputSize(KD_CRYPT_TDES_ENCRYPT, 16), 48);
    ASSERT_EQ(KD_CryptData(ctrl, fields, KD_CRYPT_TDES_ENCRYPT, 16, text, sizeof text, &length), 0);
    EXPECT_EQ(length, 48);
    for (int i = 0; i < length; ++i) EXPECT_TRUE(text[i] >= '0' && text[i] <= '?');
    uint8_t back[24];
    int backLength = 0;
    // Decryption takes the nibble text and returns the two fields without padding, 16 bytes.
    ASSERT_EQ(KD_CryptData(ctrl, text, KD_CRYPT_TDES_DECRYPT, length, back, sizeof back, &backLength), 0);
    EXPECT_EQ(ToHex(back, static_cast<size_t>(backLength)), ToHex(fields, 16));
}

TEST_F(CryptData, AesRoundTripUnderTheDataKey) {
    uint8_t dataKey[kAesKeySize];
    // i*7+1 for i below 32 stays below 256 and gives 32 distinct bytes.
    for (size_t i = 0; i < sizeof dataKey; ++i) dataKey[i] = static_cast<uint8_t>(i * 7 + 1);
    KD_Encryption().SetAesDataKey(dataKey);
    // The 34 characters pad to 48, three AES blocks.
    const std::string track = "B4111111111111111^HOLDER/CARD^2512";
    uint8_t cipher[64], back[64];
    int length = 0, backLength = 0;
    ASSERT_EQ(KD_CryptData(ctrl, reinterpret_cast<const uint8_t*>(track.data()), KD_CRYPT_AES_ENCRYPT,
                           static_cast<int>(track.size()), cipher, sizeof cipher, &length), 0);
    // AES output is raw bytes, so the length is the padded 48, not twice that as with triple-DES
    // nibble text.
    EXPECT_EQ(length, 48);
    ASSERT_EQ(KD_CryptData(ctrl, cipher, KD_CRYPT_AES_DECRYPT, length, back, sizeof back, &backLength), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), static_cast<size_t>(backLength)), track);
}

TEST_F(CryptData, FailuresWriteNothing) {
    // Only the first byte is 1 and the rest are zero. This AES key stays installed for all rows,
    // while the triple-DES engine is reset on every row.
    uint8_t dataKey[kAesKeySize] = {1};
    KD_Encryption().SetAesDataKey(dataKey);
    std::vector<uint8_t> big(300, '1'), out(700, 0xEE);
    // 'x' is outside the nibble range '0' to '?'.
    const uint8_t nibbleGarbage[16] = {'1', '2', 'x', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};
    // Valid nibble characters that no installed key produced.
    const uint8_t wrongKeyText[16] = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};
    struct Row {
        const char* name;
        std::function<void()> arrange;
        int mode;
        const uint8_t* data;
        int length;
        int outputSize;
        int status;
    };
    // For triple DES, 8 bytes pad to 16 and need 32 nibble characters; for AES, 16 bytes pad to 32
    // raw bytes. An output size of 31 is one short in both cases. A partial AES block reports
    // ERR_KD_TRIPLE_DES, the same status as the triple-DES failures.
    const Row rows[] = {
        {"no key installed: nothing goes out under the placeholder key", [] {}, KD_CRYPT_TDES_ENCRYPT, big.data(), 8, 700,
         ERR_KD_TRIPLE_DES},
        {"no key installed: decrypt", [] {}, KD_CRYPT_TDES_DECRYPT, wrongKeyText, 16, 700, ERR_KD_TRIPLE_DES},
        {"not nibble text", [] { KD_Encryption().tdes.SelectDefault(); }, KD_CRYPT_TDES_DECRYPT, nibbleGarbage, 16, 700,
         ERR_KD_TRIPLE_DES},
        {"odd nibble count", [] { KD_Encryption().tdes.SelectDefault(); }, KD_CRYPT_TDES_DECRYPT, wrongKeyText, 15, 700,
         ERR_KD_TRIPLE_DES},
        {"triple-DES output too small", [] { KD_Encryption().tdes.SelectDefault(); }, KD_CRYPT_TDES_ENCRYPT, big.data(), 8,
         31, ERR_KD_BUFFER},
        {"AES clear data over 255 bytes", [] {}, KD_CRYPT_AES_ENCRYPT, big.data(), 256, 700, ERR_KD_PARAMETER_ERROR},
        {"AES cipher data over 256 bytes", [] {}, KD_CRYPT_AES_DECRYPT, big.data(), 272, 700, ERR_KD_PARAMETER_ERROR},
        {"AES partial block", [] {}, KD_CRYPT_AES_DECRYPT, big.data(), 20, 700, ERR_KD_TRIPLE_DES},
        {"AES output too small", [] {}, KD_CRYPT_AES_ENCRYPT, big.data(), 16, 31, ERR_KD_BUFFER},
        {"unknown mode", [] {}, 5, big.data(), 8, 700, ERR_KD_PARAMETER_ERROR},
        {"negative length", [] {}, KD_CRYPT_AES_ENCRYPT, big.data(), -1, 700, ERR_KD_PARAMETER_ERROR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The triple-DES state starts empty on each row, so a default selected by an earlier row's
        // arrange cannot carry over.
        KD_Encryption().tdes.Reset();
        row.arrange();
        // Refilling with 0xEE and setting length to 77 lets the checks below prove that a failure
        // left every byte of out untouched, even past outputSize, and set length to 0.
        std::fill(out.begin(), out.end(), 0xEE);
        int length = 77;
        EXPECT_EQ(KD_CryptData(ctrl, row.data, row.mode, row.length, out.data(), row.outputSize, &length), row.status);
        // The return value and the controller's last status must agree.
        EXPECT_EQ(ctrl.LastStatus(), row.status);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), static_cast<long>(out.size()));
    }
}

// ---- KD_CheckEncryption on the simulated printer ---------------------------------------------------

class CheckEncryption : public ControlTest {
protected:
    // Only resets here; the rows connect through RunTable or in the test body.
    void SetUp() override { KD_ResetEncryption(); }
    // Disconnects first, then clears any key the printer's answers installed in the library.
    void TearDown() override {
        ControlTest::TearDown();
        KD_ResetEncryption();
    }
    // The mode KD_CheckEncryption reports, from a fresh state.
    static std::function<int()> Check(int* mode) {
        // Resetting inside the call means a mode cached by an earlier row cannot answer for this
        // one.
        return [mode] {
            KD_ResetEncryption();
            return KD_CheckEncryption(KDCtrl(), mode);
        };
    }
};

TEST_F(CheckEncryption, ReadsTheModeOnce) {
    // Static so that the check lambdas, which capture nothing, can still read it.
    static int mode = -9;
    const auto printerMode = [](int m) { return [m](orvpw::sim::PrinterState& s) { s.security.mode = m; }; };
    const auto aesOnWithoutKey = [](orvpw::sim::PrinterState& s) { s.security.mode = 2; };
    // On 3.50 the AES query "AMK" goes out with parameter bytes 31 30. In triple-DES mode its
    // answer replaces the mode with 0, and with AES on, a second query with 32 30 follows. Older
    // printers are asked with "PDE 2" and then "PDE 3".
    RunTable({
        {"newer 4.07, no encryption", Newer, 407, Check(&mode), {"!GTM"}, 0, [] { EXPECT_EQ(mode, 0); },
         printerMode(0)},
        {"newer 4.07, triple DES: the key is read and installed", Newer, 407, Check(&mode), {"!GTM", "!GTK"}, 0,
         [] {
             EXPECT_EQ(mode, 1);
             EXPECT_TRUE(KD_Encryption().tdes.CurrentInstalled());
         },
         printerMode(1)},
        {"newer 4.07 reports AES itself", Newer, 407, Check(&mode), {"!GTM"}, 0, [] { EXPECT_EQ(mode, 2); },
         aesOnWithoutKey},
        {"newer 3.50 in triple DES: the AES query replaces the mode", Newer, 350, Check(&mode),
         {"!GTM", "!GTK", "!AMK 31 30"}, 0, [] { EXPECT_EQ(mode, 0); }, printerMode(1)},
        {"newer 3.50 with AES on fetches the data key", Newer, 350, Check(&mode), {"!GTM", "!AMK 31 30", "!AMK 32 30"},
         0, [] { EXPECT_EQ(mode, 2); }, aesOnWithoutKey},
        {"newer below 3.10: no encryption, nothing asked", Newer, 309, Check(&mode), {}, 0,
         [] { EXPECT_EQ(mode, 0); }, printerMode(1)},
        {"older 2.15 in triple DES", Older, 215, Check(&mode), {"PDE 2", "PDE 3"}, 0,
         [] {
             EXPECT_EQ(mode, 1);
             EXPECT_EQ(KD_Encryption().mode, 1);
         },
         printerMode(1)},
        {"older below 1.28: no encryption", Older, 127, Check(&mode), {}, 0, [] { EXPECT_EQ(mode, 0); },
         printerMode(1)},
    });
}

TEST_F(CheckEncryption, CachesOnlyDefiniteAnswers) {
    int mode = -9;
    Connect(Newer, 407, [](orvpw::sim::PrinterState& s) { s.security.mode = 1; });
    ASSERT_EQ(KD_CheckEncryption(KDCtrl(), &mode), 0);
    ASSERT_EQ(mode, 1);
    // Cleared so that Sent() shows only the second call.
    sim_->ClearFrames();
    ASSERT_EQ(KD_CheckEncryption(KDCtrl(), &mode), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_TRUE(Sent().empty()) << "a cached mode asks nothing";

    // A failed mode read: this call goes on without encryption, the next one asks again.
    KD_ResetEncryption();
    // The refusal applies to this GTM only, since the later call reads mode 1.
    sim_->Script(orvpw::sim::ScriptedAction::On("GTM").StatusWord(0x8010));
    ASSERT_EQ(KD_CheckEncryption(KDCtrl(), &mode), 0);
    EXPECT_EQ(mode, 0);
    // A failed read is not cached: the mode stays unknown while the call itself reports success
    // with status 0.
    EXPECT_EQ(KD_Encryption().mode, KD_ENCRYPTION_UNKNOWN);
    EXPECT_EQ(Status(), 0);
    sim_->ClearFrames();
    ASSERT_EQ(KD_CheckEncryption(KDCtrl(), &mode), 0);
    EXPECT_EQ(mode, 1);
    // The second call asks again and reads and installs the key.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"!GTM", "!GTK"}));
}

TEST_F(CheckEncryption, AFailedKeyReadIsAFailure) {
    // Each generation gets its own connection; the Disconnect at the end of the loop body lets the
    // next pass reconnect.
    for (Generation generation : {Newer, Older}) {
        SCOPED_TRACE(generation == Newer ? "newer" : "older");
        KD_ResetEncryption();
        Connect(generation, generation == Newer ? 407 : 215, [](orvpw::sim::PrinterState& s) {
            s.security.mode = 1;
            // The printer reports mode 1 but refuses the key read with error 16.
            s.security.key_read_error = 16;
        });
        int mode = -9;
        // The printer's error becomes both the return value and the status.
        EXPECT_EQ(KD_CheckEncryption(KDCtrl(), &mode), 16);
        EXPECT_EQ(Status(), 16);
        EXPECT_EQ(mode, 0);
        EXPECT_FALSE(KD_Encryption().tdes.CurrentInstalled());
        EXPECT_EQ(KD_Encryption().mode, KD_ENCRYPTION_UNKNOWN) << "asked again next time";
        uint8_t out[32];
        int length = 0;
        // With no key installed, the triple-DES path refuses to encrypt.
        EXPECT_EQ(KD_CryptData(KDCtrl(), reinterpret_cast<const uint8_t*>("1234"), KD_CRYPT_TDES_ENCRYPT, 4, out,
                               sizeof out, &length),
                  ERR_KD_TRIPLE_DES);
        Disconnect();
    }
}

TEST_F(CheckEncryption, InstalledKeyMatchesThePrinters) {
    // The key installed from the printer encrypts what the printer decrypts.
    Connect(Newer, 407, [](orvpw::sim::PrinterState& s) {
        s.security.mode = 1;
        // A patterned key, so a successful round trip with the printer depends on the key read
        // from it.
        for (size_t i = 0; i < s.security.tdes_key.size(); ++i) s.security.tdes_key[i] = static_cast<uint8_t>(0x11 * (i % 7) + i);
    });
    int mode = 0;
    ASSERT_EQ(KD_CheckEncryption(KDCtrl(), &mode), 0);
    ASSERT_EQ(mode, 1);
    // 21 characters pad to 24 bytes, which is 48 nibble characters and fits the 64-byte buffer.
    const std::string clear = "4111111111111111=2512";
    uint8_t text[64];
    int length = 0;
    ASSERT_EQ(KD_CryptData(KDCtrl(), reinterpret_cast<const uint8_t*>(clear.data()), KD_CRYPT_TDES_ENCRYPT,
                           static_cast<int>(clear.size()), text, sizeof text, &length), 0);
    const std::optional<orvpw::sim::Bytes> back =
        orvpw::sim::DecryptHostData(State().security, orvpw::sim::Bytes(text, text + length));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::string(back->begin(), back->end()), clear);
}

}  // namespace
