/*
 * Builds commands that carry secret data into an owned SecretBytes buffer, or assembles the raw
 * ESC-text-data-CR form by hand, then sends each through one helper that holds a log secret scope
 * for the write-read. Each buffer is a local, so it lives only for the one call, while the answer
 * stays in the controller until KD_WipeAnswer clears its data.
 */
#include "api/secret_exchange.h"

#include <cstring>

#include "api/crypto/secret_bytes.h"
#include "core/controller.h"
#include "diag/log.h"

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCr = 0x0D;
// Header, parameters and CR of either form, beside the data.
constexpr int kCommandOverhead = 512;

int ExchangeBuilt(CKDCtrl& ctrl, const uint8_t* command, int length, int timeoutUs, int flag) {
    // The scope lasts for the whole write-read, so any logging the exchange does runs inside it.
    KD_LogSecretScope secret;
    return ctrl.KD_PortWriteRead(command, length, 0, timeoutUs, flag);
}

}  // namespace

int KD_MakeSecretCommand(CKDCtrl& ctrl, const KD_SecretCommand& command, orvpw::api::crypto::SecretBytes* built) {
    // A negative length counts as zero, so the buffer is never smaller than the 512-byte overhead;
    // -5 gives 512 bytes.
    const int dataLength = command.dataLength > 0 ? command.dataLength : 0;
    built->assign(static_cast<size_t>(dataLength) + kCommandOverhead, 0);
    const int length = ctrl.KD_MakeCommand({.id = command.id, .p1 = command.p1, .p2 = command.p2,
                                            .data = command.data, .length = command.dataLength},
                                           built->data(), static_cast<int>(built->size()));
    // Only the older generation, with a command of at least two bytes and '&' after ESC, gets the
    // '?'.
    if (command.questionMark && !ctrl.m_NewKDCL && length > 1 && (*built)[1] == '&') (*built)[1] = '?';
    return length;
}

int KD_ExchangeSecret(CKDCtrl& ctrl, const KD_SecretCommand& command, int timeoutUs, int flag) {
    orvpw::api::crypto::SecretBytes built;
    const int length = KD_MakeSecretCommand(ctrl, command, &built);
    return ExchangeBuilt(ctrl, built.data(), length, timeoutUs, flag);
}

int KD_ExchangeSecretText(CKDCtrl& ctrl, const char* text, const uint8_t* data, int dataLength,
                          int timeoutUs, int flag) {
    const size_t textLength = std::strlen(text);
    // Null data or a length of 0 or less adds no bytes; "AB" with 3 data bytes gives 1 + 2 + 3 + 1
    // = 7 bytes.
    const size_t count = dataLength > 0 && data != nullptr ? static_cast<size_t>(dataLength) : 0;
    orvpw::api::crypto::SecretBytes built(textLength + count + 2);
    built[0] = kEsc;
    std::memcpy(built.data() + 1, text, textLength);
    if (count > 0) std::memcpy(built.data() + 1 + textLength, data, count);
    built[built.size() - 1] = kCr;
    return ExchangeBuilt(ctrl, built.data(), static_cast<int>(built.size()), timeoutUs, flag);
}

void KD_WipeAnswer(CKDCtrl& ctrl) {
    // The whole answer buffer is overwritten, not just the part the last answer filled.
    orvpw::api::crypto::Wipe(ctrl.m_RspData, sizeof ctrl.m_RspData);
}
