// The control-export fixture for contactless exports: reader packets inside command 121 are
// shown in hex, and the tests spell expected packets with the helpers below.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "api/control_fixture.h"
#include "api/crypto/crypt_data.h"
#include "api/encryption.h"
#include "cards/rf_reader.h"
#include "sim/sim_cipher.h"
#include "support/hex_text.h"

namespace orvpw::test::rf {

using orvpw::test::control::Generation;
using orvpw::test::control::Newer;
using orvpw::test::control::Older;
using orvpw::sim::PrinterState;
using orvpw::sim::RfCardKind;
using orvpw::sim::ScriptedAction;
using orvpw::sim::SimPrinter;

using orvpw::test::Hex;
using orvpw::test::HexOf;

// The first `length` bytes of a caller buffer.
inline std::string BufferHex(const unsigned char* bytes, int length) {
    return HexOf(std::vector<uint8_t>(bytes, bytes + (length > 0 ? length : 0)));
}

// A module packet: STX, LEN, the command byte and data given, BCC, ETX.
inline std::string Packet(const std::string& commandAndData) {
    const std::vector<uint8_t> body = Hex(commandAndData);
    const size_t length = body.size() + 1;
    std::vector<uint8_t> packet{0x02, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    packet.insert(packet.end(), body.begin(), body.end());
    uint8_t bcc = 0;
    for (size_t i = 1; i < packet.size(); ++i) bcc ^= packet[i];
    packet.push_back(bcc);
    packet.push_back(0x03);
    return HexOf(packet);
}

// A module answer: STX, LEN, STATUS, data, BCC, ETX.
inline std::vector<uint8_t> ModuleAnswer(const std::string& statusAndData) { return Hex(Packet(statusAndData)); }

// A newer-module message with no message-specific bytes.
inline std::string Ccid(uint8_t type, uint8_t sequence, const std::string& data = "") {
    const std::vector<uint8_t> body = Hex(data);
    std::vector<uint8_t> message{0x02, type};
    for (int shift = 0; shift < 32; shift += 8) message.push_back(static_cast<uint8_t>(body.size() >> shift));
    message.insert(message.end(), {0x00, sequence, 0x00, 0x00, 0x00});
    message.insert(message.end(), body.begin(), body.end());
    message.push_back(0x03);
    uint8_t bcc = 0;
    for (size_t i = 1; i < message.size(); ++i) bcc ^= message[i];
    message.push_back(bcc);
    return HexOf(message);
}

// The nibble text of a frame enciphered under the printer's (factory) triple-DES key.
inline std::string Enciphered(const std::string& frame) {
    const std::vector<uint8_t> clear = Hex(frame);
    return HexOf(orvpw::sim::ToNibbles(orvpw::sim::TdesEncrypt(orvpw::sim::ProvisionedTdesKey(), clear)));
}

// Command 121 as the fixture shows it: "&RSC <device> <packet>" or "&RF <packet>".
inline std::string Rf(Generation generation, const std::string& packet, int device = 1) {
    if (generation == Older) return "&RF " + packet;
    char head[16];
    std::snprintf(head, sizeof head, "&RSC %02X ", device);
    return head + packet;
}

inline void CardInField(PrinterState& state) { state.card_inserted = true; }

// A MIFARE card in the field with the field on, as after a power-on.
inline void MifareReady(PrinterState& state) {
    state.card_inserted = true;
    state.rf.field_on = true;
}

inline void TypeBCardInField(PrinterState& state) {
    state.card_inserted = true;
    state.rf.card.kind = RfCardKind::type_b;
}

class RfTest : public orvpw::test::control::ControlTest {
protected:
    // Each case starts with a forgotten RF context (no card, sequence counter 0), as after
    // a power-off, and a printer known to encrypt nothing (encrypting cases start from the
    // library's state at load instead).
    void RunTable(const std::vector<Case>& cases, bool encryptionKnown = true) {
        std::vector<Case> fresh = cases;
        for (Case& c : fresh)
            c.call = [call = c.call, encryptionKnown] {
                KD_RF_Context().Clear(false);
                KD_ResetEncryption();
                if (encryptionKnown) KD_Encryption().mode = KD_ENCRYPTION_NONE;
                return call();
            };
        ControlTest::RunTable(fresh);
    }
    void TearDown() override {
        ControlTest::TearDown();
        KD_RF_Context().Clear(false);
        KD_ResetEncryption();
    }

    std::string RenderFrame(const std::vector<uint8_t>& raw) const override {
        for (const std::string older : {"\x1b&RF ", "\x1b?RF "}) {
            if (!sim_->Newer() && raw.size() > older.size() && std::equal(older.begin(), older.end(), raw.begin()))
                return older.substr(1) + HexOf(raw, older.size(), raw.size() - older.size() - 1);
        }
        return ControlTest::RenderFrame(raw);
    }
};

}  // namespace orvpw::test::rf
