// The contact-card exports against the simulated printer: reader frames written out by hand
// (independently of the library's builders) and the commands that carry them, as the
// control fixture renders what the printer received.
#pragma once
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "api/control_fixture.h"
#include "api/crypto/crypt_data.h"
#include "api/encryption.h"
#include "cards/contact_reader.h"
#include "support/hex_text.h"

namespace orvpw::test::contact {

using orvpw::test::control::Generation;
using orvpw::test::control::Newer;
using orvpw::test::control::Older;
using orvpw::test::control::PrinterState;
using orvpw::test::control::ScriptedAction;
using orvpw::test::control::SimPrinter;
using Bytes = std::vector<uint8_t>;

using orvpw::test::Hex;
using orvpw::test::HexOf;

inline Bytes Cat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// GemCore Serial text frame: 60 LN CMD DATA LRC as hex digits, then 03.
inline Bytes GemFrame(uint8_t command, const Bytes& data = {}) {
    Bytes bytes = {0x60, static_cast<uint8_t>(data.size() + 1), command};
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint8_t lrc = 0;
    for (uint8_t b : bytes) lrc ^= b;
    bytes.push_back(lrc);
    Bytes text;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        text.push_back(static_cast<uint8_t>(two[0]));
        text.push_back(static_cast<uint8_t>(two[1]));
    }
    text.push_back(0x03);
    return text;
}
// A GemCore Serial answer: the same text form with the reader status after LN.
inline Bytes GemAnswer(uint8_t status, const Bytes& data = {}) { return GemFrame(status, data); }

// POS Pro frame: 03 06, the CCID message, LRC.
inline Bytes PosFrame(uint8_t type, uint8_t slot, std::array<uint8_t, 3> specific, const Bytes& data = {}) {
    Bytes frame = {0x03, 0x06, type};
    for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<uint8_t>(data.size() >> shift));
    frame.push_back(slot);
    frame.push_back(0);
    frame.insert(frame.end(), specific.begin(), specific.end());
    frame.insert(frame.end(), data.begin(), data.end());
    uint8_t lrc = 0;
    for (uint8_t b : frame) lrc ^= b;
    frame.push_back(lrc);
    return frame;
}

// A command as the fixture renders it: the newer code or older text around the payload.
inline std::string Wire(Generation generation, const std::string& newerCode, const std::string& olderText,
                        const Bytes& payload) {
    Bytes raw = {0x1B};
    if (generation == Newer) {
        raw.insert(raw.end(), newerCode.begin(), newerCode.end());
        for (int shift = 24; shift >= 0; shift -= 8) raw.push_back(static_cast<uint8_t>(payload.size() >> shift));
    } else {
        raw.insert(raw.end(), olderText.begin(), olderText.end());
    }
    raw.insert(raw.end(), payload.begin(), payload.end());
    raw.push_back(0x0D);
    return orvpw::test::control::Render(raw, generation == Newer);
}
inline std::string Isc(Generation g, const Bytes& frame) { return Wire(g, "&ISC", "&IC ", frame); }
inline std::string Sam(Generation g, const Bytes& frame) { return Wire(g, "&SAM", "&SAM ", frame); }
inline std::string BoardType(Generation g) { return g == Newer ? "&GBT" : "U"; }
// The EMV-mode switch: the same newer frame in both command sets.
inline std::string EmvSwitch(Generation g, uint8_t modeByte) {
    Bytes raw = Cat(Hex("1B 26 49 53 43 00 00 00 0F"), PosFrame(0x6B, 0, {0, 0, 0}, {0x1F, modeByte}));
    raw.push_back(0x0D);
    return orvpw::test::control::Render(raw, g == Newer);
}
inline std::string IscMatch(Generation g) { return g == Newer ? "ISC" : "&IC"; }

const Bytes kPowerUpGem = GemFrame(0x12, {0x13});
const Bytes kPowerDownGem = GemFrame(0x11);
inline Bytes PowerUpPos(uint8_t slot) { return PosFrame(0x62, slot, {1, 0, 0}); }
inline Bytes PowerDownPos(uint8_t slot) { return PosFrame(0x63, slot, {0, 0, 0}); }
inline Bytes ExchangeGem(const Bytes& apdu, bool main = true) { return GemFrame(main ? 0x15 : 0x1D, apdu); }
inline Bytes ExchangePos(uint8_t slot, const Bytes& apdu) { return PosFrame(0x6F, slot, {0, 0, 0}, apdu); }

class ContactTest : public orvpw::test::control::ControlTest {
protected:
    // Every case starts from a controller that knows nothing of the reader, and knows that
    // the printer does not encrypt (so no mode query shows among the commands).
    static void ForgetReader() {
        KD_ResetEncryption();
        KD_Encryption().mode = KD_ENCRYPTION_NONE;
        KD_Contact() = KD_ContactState{};
        KD_Contact().waits.emvSettleMs = 0;
        KD_Contact().waits.retryPauseMs = 0;
    }
    void SetUp() override { ForgetReader(); }

    void RunContactTable(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            ForgetReader();
            RunTable({c});
            if (HasFatalFailure()) return;
        }
    }

    // Powers the station card of a connected printer and forgets the frames sent.
    void PowerStation(PrinterState& state) { state.contact.sockets[0].powered = true; }
};

}  // namespace orvpw::test::contact
