// The ribbon: the ribbon check and count, the ribbon sensor and its calibration, the ribbon
// type and maker (kept as configuration items 24 and 38) and the ribbon's RF tag.
#include "sim/ribbon_model.h"

#include <string>

#include "sim/items_model.h"
#include "sim/printer_state.h"

namespace orvpw::sim {

namespace {

// This NAK number is used when a parameter count, write code or check byte is rejected.
constexpr int kParameterNotValid = 21;

// Ribbon code character of a newer ribbon type number (the loaded ribbon's identity).
uint8_t RibbonCode(int type) {
    // Any type not listed, for example 3, 5 or 7, maps to '0'. A raw type of 128, stored through
    // "+RIB", maps to '3'.
    switch (type) {
    case 0: return '1';
    case 1: return '4';
    case 2: return '2';
    case 4: return '5';
    case 6: return '6';
    case 11: return ';';
    case 12: return '<';
    case 14: return '>';
    case 15: return '?';
    case 128: return '3';
    default: return '0';
    }
}

// The ribbon check: no ribbon 36; near its end the check still answers, with 35.
Reply RibbonCheck(PrinterState& state, bool newer) {
    if (!state.ribbon_loaded) return Reply::Refused(kSimErrorNoRibbon);
    // Item 24 supplies the first code character in both forms. The newer form adds a second
    // character taken from the RF tag's ribbon type.
    const uint8_t code = RibbonCode(ItemValue(state, 24));
    Reply reply = newer ? Reply::WithData({code, RibbonCode(state.rf_tag_ribbon_type)})
                        : Reply::WithData({code});
    // Equality already counts as near the end. With 50 left and a threshold of 50, the data still
    // goes out, but the status word carries error 35. The older form additionally sets its NAK
    // number.
    if (state.ribbon_remaining <= state.ribbon_near_end_at) {
        reply.status_word = ErrorStatusWord(kSimErrorRibbonNearEnd);
        if (!newer) reply.nak_number = kSimErrorRibbonNearEnd;
    }
    return reply;
}

Reply RibbonSync(PrinterState& state, int value) {
    // A pending printer error is reported before a missing ribbon. The sync count and the last
    // value change only when both checks pass.
    if (int error = CurrentError(state); error != 0) return Reply::Refused(error);
    if (!state.ribbon_loaded) return Reply::Refused(kSimErrorNoRibbon);
    ++state.ribbon_syncs;
    state.last_sync_value = value;
    return Reply::Done();
}

Reply RibbonCount(PrinterState& state, const Command&) {
    if (!state.ribbon_loaded) return Reply::Refused(kSimErrorNoRibbon);
    std::vector<uint8_t> data;
    // Only the low 16 bits of the remaining count are sent, high byte first.
    PushBigEndian16(data, static_cast<uint16_t>(state.ribbon_remaining));
    return Reply::WithData(std::move(data));
}

Reply NCheckRibbon(PrinterState& s, const Command&) { return RibbonCheck(s, true); }

// Without a parameter, -1 is recorded, the same value the older SYNC records.
Reply NRibbonSync(PrinterState& s, const Command& c) { return RibbonSync(s, c.params.empty() ? -1 : c.params[0]); }

Reply NRibbonSensor(PrinterState& s, const Command&) {
    std::vector<uint8_t> data;
    // Both sensor readings are sent, each as two bytes high first, giving four bytes in total.
    PushBigEndian16(data, s.ribbon_sensor[0]);
    PushBigEndian16(data, s.ribbon_sensor[1]);
    return Reply::WithData(std::move(data));
}

Reply NSetRibbonType(PrinterState& s, const Command& c) {
    // Exactly two parameters are required. The first is only recorded, and the second becomes
    // configuration item 24 through StoreItemReply, whose reply is passed on.
    if (c.params.size() != 2) return Reply::Refused(kParameterNotValid);
    s.last_ribbon_type_p1 = c.params[0];
    return StoreItemReply(s, 24, c.params[1]);
}

Reply NSetRibbonMaker(PrinterState& s, const Command& c) {
    // A missing parameter stores maker 0.
    return StoreItemReply(s, 38, c.params.empty() ? 0 : c.params[0]);
}

Reply NGetRfTag(PrinterState& s, const Command&) {
    if (!s.ribbon_loaded) return Reply::Refused(kSimErrorNoRibbon);
    // The answer is one validity byte followed by the stored tag bytes.
    std::vector<uint8_t> data{s.rf_tag_valid};
    data.insert(data.end(), s.rf_tag.begin(), s.rf_tag.end());
    return Reply::WithData(std::move(data));
}

Reply NSetRfTag(PrinterState& s, const Command& c) {
    // Write code (2 bytes), 8 tag bytes, check byte = XOR of the ten ^ 2Ah.
    if (c.params.size() != 11) return Reply::Refused(kParameterNotValid);
    const uint16_t code = static_cast<uint16_t>(ParamBigEndian(c, 0, 2));
    uint8_t check = 0;
    // The check covers the two code bytes and the eight tag bytes. With code bytes 5Ch 93h and all
    // tag bytes zero, the XOR is CFh, and CFh ^ 2Ah gives E5h as the required check byte.
    for (size_t i = 0; i < 10; ++i) check ^= c.params[i];
    // Only these two write codes are accepted. Bad parameters are refused with 21 before the
    // ribbon is checked, so a malformed write answers 21 even with no ribbon loaded.
    if ((code != 0x5C93 && code != 0x61D4) || (check ^ 0x2A) != c.params[10])
        return Reply::Refused(kParameterNotValid);
    if (!s.ribbon_loaded) return Reply::Refused(kSimErrorNoRibbon);
    // Only parameters 2 to 9 are stored. The validity byte is left as it was.
    std::copy(c.params.begin() + 2, c.params.begin() + 10, s.rf_tag.begin());
    return Reply::Done();
}

Reply NGetTagRibbonType(PrinterState& s, const Command&) { return Reply::WithData({s.rf_tag_ribbon_type}); }

Reply NSetTagRibbonType(PrinterState& s, const Command& c) {
    // A missing parameter sets type 0. No ribbon is needed.
    s.rf_tag_ribbon_type = c.params.empty() ? 0 : c.params[0];
    return Reply::Done();
}

Reply NCalibrateSensor(PrinterState& s, const Command&) {
    if (!s.ribbon_loaded) return Reply::Refused(kSimErrorNoRibbon);
    // Calibration only counts the call. The sensor readings stay unchanged.
    ++s.sensor_calibrations;
    return Reply::Done();
}

// The position is sent as one byte, so values above 255 lose their high bits.
Reply NGetSensorPos(PrinterState& s, const Command&) { return Reply::WithData({static_cast<uint8_t>(s.sensor_position)}); }

Reply NSetSensorPos(PrinterState& s, const Command& c) {
    s.sensor_position = c.params.empty() ? 0 : c.params[0];
    return Reply::Done();
}

Reply NewerRibbonMaker(PrinterState& state, const Command&) { return Reply::WithData({state.ribbon_maker}); }

Reply OCheckRibbon(PrinterState& s, const Command&) { return RibbonCheck(s, false); }

Reply ORibbonSync(PrinterState& s, const Command&) { return RibbonSync(s, -1); }

Reply ORibbonInfo(PrinterState& s, const Command&) {
    if (!s.ribbon_loaded) return Reply::Refused(kSimErrorNoRibbon);
    // The text is the item-24 code character, a space and the decimal count. For example, type 0
    // with 120 left gives "1 120".
    std::string text(1, static_cast<char>(RibbonCode(ItemValue(s, 24))));
    text += ' ';
    text += std::to_string(s.ribbon_remaining);
    return TextReply(text);
}

// Only the first of the two sensor readings is sent, as decimal text.
Reply ORibbonSensor(PrinterState& s, const Command&) { return TextReply(std::to_string(s.ribbon_sensor[0])); }

Reply ORibbonType(PrinterState& s, const Command& c) {
    // "+RIB n", or "+RIB " and one raw byte for types of 128 and above.
    const std::string value = c.text.size() > 5 ? c.text.substr(5) : std::string();
    int type = 0;
    // A single byte from 80h upward is taken as the type itself. Anything else goes through atoi,
    // so "+RIB 4" stores 4 and non-numeric text stores 0.
    if (value.size() == 1 && static_cast<uint8_t>(value[0]) >= 0x80)
        type = static_cast<uint8_t>(value[0]);
    else
        type = std::atoi(value.c_str());
    return StoreItemReply(s, 24, type);
}

Reply OSensorPosSet(PrinterState& s, const Command& c) {
    s.sensor_position = OlderNumber(c.text, 0);
    return Reply::Done();
}

Reply OCalibrateSensor(PrinterState& s, const Command& c) { return NCalibrateSensor(s, c); }

Reply OSensorAdcSet(PrinterState& s, const Command& c) {
    s.ribbon_sensor_adc = OlderNumber(c.text, 0);
    return Reply::Done();
}

Reply OSensorAdcGet(PrinterState& s, const Command&) { return TextReply(std::to_string(s.ribbon_sensor_adc)); }

Reply OGetRfTag(PrinterState& s, const Command&) {
    if (!s.ribbon_loaded) return Reply::Refused(kSimErrorNoRibbon);
    // Unlike the newer form, only the validity byte is sent, without the tag bytes.
    return Reply::WithData({s.rf_tag_valid});
}

Reply OSetRfTag(PrinterState& s, const Command& c) {
    // The older form takes the eight tag bytes as they are, with no write code or check byte.
    if (c.params.size() != 8) return Reply::Refused(kParameterNotValid);
    if (!s.ribbon_loaded) return Reply::Refused(kSimErrorNoRibbon);
    std::copy(c.params.begin(), c.params.end(), s.rf_tag.begin());
    return Reply::Done();
}

}  // namespace

const SimCommandTable& RibbonCommands() {
    // The table is built once, on the first call. Rows with a '!' keyword in the first column
    // serve the newer command form, while rows with an empty first column are matched by their
    // older keyword. "SRS" shares the newer calibration handler.
    static const SimCommandTable table = {
        {"!CRS", {}, NCheckRibbon},
        {"!CRC", {}, RibbonCount},
        {"!RRS", {}, NRibbonSync},
        {"!GRS", {}, NRibbonSensor},
        {"!SRT", {}, NSetRibbonType},
        {"!SRM", {}, NSetRibbonMaker},
        {"!ARR", {}, NGetRfTag},
        {"!ASR", {}, NSetRfTag},
        {"!GRR", {}, NGetTagRibbonType},
        {"!SRR", {}, NSetTagRibbonType},
        {"!SRS", {}, NCalibrateSensor},
        {"!GSC", {}, NGetSensorPos},
        {"!SSC", {}, NSetSensorPos},
        {"!LRM", {}, NewerRibbonMaker},
        {"", {"CR"}, OCheckRibbon},
        {"", {"SYNC"}, ORibbonSync},
        {"", {"RTI"}, ORibbonInfo},
        {"", {"&RIB"}, ORibbonSensor},
        {"", {"+RIB"}, ORibbonType},
        {"", {"+MRS"}, OSensorPosSet},
        {"", {"SRS"}, OCalibrateSensor},
        {"", {"SRC"}, OSensorAdcSet},
        {"", {"SGR"}, OSensorAdcGet},
        {"", {"&RFtag"}, OGetRfTag},
        {"", {"&RFTAG"}, OSetRfTag},
    };
    return table;
}

}  // namespace orvpw::sim
