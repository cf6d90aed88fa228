// Helpers for tests of the encrypting paths: rows that start from a freshly loaded
// library's encryption state, printers in a given mode, and the commands as Render() shows
// them with their data bytes (enciphered the way the printer expects).
#pragma once
#include <cstdio>
#include <functional>
#include <string>

#include "api/encryption.h"
#include "control_fixture.h"
#include "sim/sim_cipher.h"

namespace orvpw::test::control {

using WireBytes = orvpw::sim::Bytes;

// The call of a table row, from the encryption state the library has at load.
inline std::function<int()> Fresh(std::function<int()> call) {
    return [call] {
        KD_ResetEncryption();
        return call();
    };
}

// A printer in encryption mode `mode` (0, 1 triple DES, 2 AES) with a password.
inline std::function<void(PrinterState&)> Printer(int mode, const std::string& password = "", bool locked = false) {
    return [=](PrinterState& s) {
        s.security.mode = mode;
        s.security.password = orvpw::sim::PasswordField(password);
        s.security.locked = locked;
    };
}

// "!CUP 31 32 ..." of a newer command with these data bytes after its code.
inline std::string NewerWith(const std::string& code, const WireBytes& data) {
    std::string text = code;
    char hex[4];
    for (uint8_t b : data) {
        std::snprintf(hex, sizeof hex, " %02X", b);
        text += hex;
    }
    return text;
}
// An older command: its text followed by these data bytes.
inline std::string OlderWith(const std::string& text, const WireBytes& data) {
    std::vector<uint8_t> raw{0x1B};
    raw.insert(raw.end(), text.begin(), text.end());
    raw.insert(raw.end(), data.begin(), data.end());
    raw.push_back(0x0D);
    return Render(raw, false);
}
inline WireBytes TextBytes(const std::string& text) { return WireBytes(text.begin(), text.end()); }
inline WireBytes Field(const std::string& password) {
    const auto field = orvpw::sim::PasswordField(password);
    return WireBytes(field.begin(), field.end());
}
inline WireBytes Concat(WireBytes a, const WireBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The nibble text a printer holding the factory triple-DES key expects for clear data.
inline WireBytes Enciphered(const WireBytes& clear) {
    return orvpw::sim::ToNibbles(orvpw::sim::TdesEncrypt(orvpw::sim::ProvisionedTdesKey(), clear));
}
// AES bytes under the key-encryption key (a printer holding no data key).
inline WireBytes AesEnciphered(const WireBytes& clear) {
    return orvpw::sim::AesEncrypt(orvpw::sim::ProvisionedKeyEncryptionKey(), clear);
}

class SecurityTest : public ControlTest {
protected:
    void TearDown() override {
        ControlTest::TearDown();
        KD_ResetEncryption();
    }
};

}  // namespace orvpw::test::control
