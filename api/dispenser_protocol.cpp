/*
 * Builds the dispenser's enquiry, command and relay frames, and runs framed or raw exchanges over
 * a caller-supplied Link with at most two attempts. RelayFrame wraps dispenser bytes in the
 * printer's relay command. RunFramed sends the frame through link.exchange, classifies the answer
 * with ReadAnswer and picks what the second attempt sends. RunRaw repeats only after a newer-set
 * refusal.
 */
#include "api/dispenser_protocol.h"

#include <cstring>

#include "core/status_codes.h"
#include "diag/log.h"

namespace orvpw::api::dispenser {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCr = 0x0D;
constexpr char kRelayCode[] = "!DP ";
constexpr int kAttempts = 2;
constexpr int kShortTimeoutUs = 3000000;
constexpr int kMotionTimeoutUs = 32000000;

uint8_t Xor(const uint8_t* bytes, int count) {
    uint8_t value = 0;
    for (int i = 0; i < count; ++i) value ^= bytes[i];
    return value;
}

}  // namespace

Bytes EnquiryBytes() { return {kEnq, kEnq, kEnq}; }

Bytes CommandBytes(uint8_t command) {
    const uint8_t body[3] = {kStx, command, kEtx};
    // BCC covers STX, command and ETX: for command 70h it is 02h ^ 70h ^ 03h = 71h.
    return {kStx, command, kEtx, Xor(body, 3)};
}

Bytes RelayFrame(const Bytes& dispenserBytes) {
    const size_t codeLength = std::strlen(kRelayCode);
    // ESC, the four code characters, the dispenser bytes and CR: 9 bytes for the enquiry.
    Bytes frame(1 + codeLength + dispenserBytes.size() + 1);
    frame[0] = kEsc;
    std::memcpy(frame.data() + 1, kRelayCode, codeLength);
    if (!dispenserBytes.empty())
        std::memcpy(frame.data() + 1 + codeLength, dispenserBytes.data(), dispenserBytes.size());
    frame.back() = kCr;
    return frame;
}

Bytes AnswerAgainFrame() { return RelayFrame({kNak}); }

int CommandTimeoutUs(uint8_t command) {
    const bool dispense = command >= 0x70 && command <= 0x7F;
    const bool move = command >= 0x80 && command <= 0x8F;
    return dispense || move ? kMotionTimeoutUs : kShortTimeoutUs;
}

AnswerKind ReadAnswer(const uint8_t* answer, int length, uint8_t result[kResultSize]) {
    if (length == 1) {
        // A one-byte answer fills only result[0]; the other four result bytes keep what the caller
        // had.
        if (answer[0] != kEnq && answer[0] != kAck) return AnswerKind::refused;
        result[0] = answer[0];
        return AnswerKind::accepted;
    }
    // The length test comes first, so bytes 6 and 7 are only read from an 8-byte answer.
    if (length != kFrameAnswerSize || answer[0] != kStx || answer[6] != kEtx ||
        answer[7] != Xor(answer, 7))
        return AnswerKind::broken;
    std::memcpy(result, answer + 1, kResultSize);
    return AnswerKind::accepted;
}

int RunFramed(const Link& link, const Bytes& frame, uint8_t result[kResultSize]) {
    // A copy, because a broken answer replaces it with the answer-again request; a refusal puts
    // the original frame back.
    Bytes sending = frame;
    int status = ERR_KD_OK;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        Bytes answer;
        status = link.exchange(sending, &answer);
        // On the last attempt this ends the loop, and the command returns the NACK status.
        if (status == ERR_KD_NACK && link.newer) {
            sending = frame;
            continue;
        }
        if (status != ERR_KD_OK) return status;
        switch (ReadAnswer(answer.data(), static_cast<int>(answer.size()), result)) {
        case AnswerKind::accepted:
            return ERR_KD_OK;
        case AnswerKind::refused:
            KD_Log2("Dispenser refused - %02Xh (attempt %d)", answer[0], attempt);
            status = ERR_KD_NACK;
            sending = frame;
            break;
        case AnswerKind::broken:
            KD_Log2("Dispenser answer broken - %d bytes (attempt %d)",
                    static_cast<int>(answer.size()), attempt);
            // The status stays at ERR_KD_RESPONSE_FRAME, so two broken answers end with it.
            link.discardInput();
            status = ERR_KD_RESPONSE_FRAME;
            sending = AnswerAgainFrame();
            break;
        }
    }
    return status;
}

int RunRaw(const Link& link, const Bytes& frame, Bytes* answer) {
    int status = ERR_KD_OK;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // Cleared on each attempt, so a first answer does not stay in front of the second.
        answer->clear();
        status = link.exchange(frame, answer);
        if (status == ERR_KD_NACK && link.newer) continue;
        return status;
    }
    return status;
}

}  // namespace orvpw::api::dispenser
