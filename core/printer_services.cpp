/*
 * Sends printer commands through the controller and decodes their answers, and it builds the card
 * turn and the print-path card feed on top of that. ExchangeForData sends a command with the data
 * flag, then TakeAnswer exposes the controller's response buffer in place as an Answer. ReadItem,
 * ReadOptionInformation and ReadSensor decode that buffer either as big-endian bytes when
 * m_NewKDCL is set, or as decimal text otherwise. An Answer points into ctrl.m_RspData, so a later
 * exchange on the same controller can change what it shows.
 */
#include "core/printer_services.h"

#include <algorithm>
#include <limits>

#include "core/status_request.h"
#include "diag/log.h"
#include "platform/module.h"

namespace orvpw::core {

namespace {
}  // namespace

int TakeAnswer(CKDCtrl& ctrl, Answer* answer) {
    // The status comes from the shared answer rule; the data is read in place.
    int status = KD_GetResponse(ctrl, nullptr, 0, nullptr);
    answer->data = ctrl.m_RspData;
    // The clamp keeps the length inside the buffer even when the count is negative or too large.
    answer->length = std::clamp(ctrl.m_RspCount, 0, CKDDevice::kResponseBufferSize);
    return status;
}

int SecondsToTimeoutUs(long long seconds) {
    // kMaxSeconds is 2147483647 / 1000000 = 2147, so 2148 seconds returns INT_MAX instead of
    // overflowing.
    constexpr long long kMaxSeconds = std::numeric_limits<int>::max() / kSeconds;
    if (seconds <= 0) return 0;
    if (seconds > kMaxSeconds) return std::numeric_limits<int>::max();
    return static_cast<int>(seconds * kSeconds);
}

int ExchangeForData(CKDCtrl& ctrl, Answer* answer, KD_Cmd id, int timeoutUs, int p1, int p2) {
    int status = ctrl.KD_Exchange({.id = id, .timeoutUs = timeoutUs, .flag = 1, .p1 = p1, .p2 = p2});
    // On a failed exchange the answer is left as the caller made it.
    if (status != 0) return status;
    return TakeAnswer(ctrl, answer);
}

int FirmwareRefusal(CKDCtrl& ctrl) {
    const int last = ctrl.LastStatus();
    // An earlier nonzero status is set again unchanged; only a zero one becomes 20.
    return ctrl.SetStatus(last != 0 ? last : ERR_KD_COMMAND_ERROR);
}

uint32_t BigEndian(const uint8_t* data, int count) {
    uint32_t value = 0;
    // Bytes past the fourth are ignored; for example 01h 02h with count 2 gives 0102h = 258.
    for (int i = 0; i < count && i < 4; ++i) value = (value << 8) | data[i];
    return value;
}

int AnswerNumber(const Answer& answer, int from) {
    // Optional sign, then decimal digits, as atoi reads them; the answer is not terminated.
    int i = from;
    bool negative = false;
    while (i < answer.length && answer.data[i] == ' ') ++i;
    if (i < answer.length && (answer.data[i] == '-' || answer.data[i] == '+')) {
        negative = answer.data[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < answer.length && answer.data[i] >= '0' && answer.data[i] <= '9'; ++i) {
        value = value * 10 + (answer.data[i] - '0');
        // Clamping each step stops the 64-bit value from growing, so "-99999999999" gives
        // -2147483647.
        if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
    }
    return static_cast<int>(negative ? -value : value);
}

int WriteItemNewer(CKDCtrl& ctrl, int item, int value) {
    // This is sent without the data flag, and p2 carries the value.
    return ctrl.KD_Exchange({.id = KD_Cmd::SetConfigValue, .timeoutUs = 3 * kSeconds, .p1 = item, .p2 = value});
}

int ReadItem(CKDCtrl& ctrl, int item, int* value) {
    *value = 0;
    Answer answer;
    int status = ExchangeForData(ctrl, &answer, KD_Cmd::GetConfigValue, 3 * kSeconds, item);
    if (status != 0) return status;
    if (ctrl.m_NewKDCL) {
        if (answer.length < 1) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
        // A differing item byte is still a success, with the value left at 0.
        if (answer[0] != static_cast<uint8_t>(item)) return ERR_KD_OK;
        if (answer.length < 2) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
        *value = static_cast<int>(BigEndian(answer.data + 1, answer.length - 1));
    } else {
        *value = AnswerNumber(answer);
    }
    return ERR_KD_OK;
}

int ReadOptionInformation(CKDCtrl& ctrl, int* option, int* type) {
    *option = 0;
    *type = 0;
    Answer answer;
    int status = ExchangeForData(ctrl, &answer, KD_Cmd::GetOptionInfo, 3 * kSeconds);
    if (status != 0) return status;
    // Four bytes are needed for two 16-bit big-endian words.
    if (answer.length < 4) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
    const int first = static_cast<int>(BigEndian(answer.data, 2));
    const int second = static_cast<int>(BigEndian(answer.data + 2, 2));
    const int fw = ctrl.m_bFwVersion;
    // FW 4.00 to 4.04 swap the word order; for answer 00 01 00 80, FW 300 gives option 1 and type
    // 80h, while FW 402 gives type 1 and option 80h.
    if (fw >= 400 && fw <= 404) {
        *type = first;
        *option = second;
        KD_Log2("Get Option = %04Xh (Low) (%d) ", *option, fw);
        KD_Log2("Get Type   = %04Xh (High)", *type);
    } else {
        *option = first;
        *type = second;
        KD_Log2("Get Option = %04Xh (High)", *option);
        KD_Log2("Get Type   = %04Xh (Low)", *type);
    }
    return ERR_KD_OK;
}

bool HasNoEjectTimer(const CKDCtrl& ctrl, int option, int type) {
    // Below FW 400 only bit 80h of the option word counts; from FW 400 the low two bits of the
    // type word count.
    if (ctrl.m_bFwVersion < 400) return (option & 0x80) != 0;
    return (type & 0x03) != 0;
}

int ReadSensor(CKDCtrl& ctrl, KD_Cmd id, int* value, bool firstByteInBoth) {
    *value = 0;
    Answer answer;
    int status = ExchangeForData(ctrl, &answer, id, 3 * kSeconds);
    if (status != 0) return status;
    // firstByteInBoth makes the older form read a raw byte too, instead of text.
    if (ctrl.m_NewKDCL || firstByteInBoth) {
        if (answer.length < 1) return ctrl.SetStatus(ERR_KD_RESPONSE_FRAME);
        *value = answer[0];
    } else {
        *value = AnswerNumber(answer);
    }
    return ERR_KD_OK;
}

int ReadFeeder(CKDCtrl& ctrl, int* feeder) {
    int status = ReadSensor(ctrl, KD_Cmd::CheckFeeder, feeder, false);
    if (status != 0) {
        KD_Log1("[E]KD_CheckFeeder - NG, KD_CheckFeeder : KD_GetLastStatusCd = [%d]", status);
        return status;
    }
    KD_Log2("Get Feeder = %d", *feeder);
    return ERR_KD_OK;
}

}  // namespace orvpw::core

namespace {
constexpr int kCardFlipUs = 10 * orvpw::core::kSeconds;
}  // namespace

int KD_TurnCard(CKDCtrl& ctrl) {
    int status = ctrl.KD_Exchange({.id = KD_Cmd::CardFlip, .timeoutUs = kCardFlipUs});
    // Only the two changer time-outs are retried, and only once.
    if (status == ERR_KD_CHANGER_RESPONSE_TIMEOUT || status == ERR_KD_CHANGER_SEND_TIMEOUT) {
        const int firstStatus = status;
        // When the clear fails, the first time-out is set again, not the clear's status.
        if (KD_DeviceErrorClear(ctrl) != 0) return ctrl.SetStatus(firstStatus);
        status = ctrl.KD_Exchange({.id = KD_Cmd::CardFlip, .timeoutUs = kCardFlipUs});
    }
    return status;
}

int KD_FeedCardForPrint(CKDCtrl& ctrl, bool checkFeeder, bool useStartInsert) {
    if (checkFeeder) {
        int feeder = 0;
        int status = orvpw::core::ReadFeeder(ctrl, &feeder);
        if (status != 0) return status;
        if (feeder == 2 || feeder == 3 || feeder == 4) {
            // A card is ready at the print position (the back of a card is printed on the
            // card whose front was just printed): nothing to feed.
            KD_Log2("KD_FeedCardForPrint - card position %d, card ready", feeder);
            // No exchange is made here; the status already held is returned.
            return ctrl.LastStatus();
        }
        if (feeder == 9) {
            // A failed eject stops the feed before any insert.
            status = ctrl.KD_Exchange({.id = KD_Cmd::CardEject, .timeoutUs = orvpw::core::kEjectUs});
            if (status != 0) return status;
        }
    }
    // This insert is reached when checkFeeder is false or the position is anything other than 2,
    // 3, 4 or 9.
    return ctrl.KD_Exchange({.id = useStartInsert ? KD_Cmd::CardInsertStart : KD_Cmd::CardInsert,
                             .timeoutUs = orvpw::core::kInsertUs});
}
