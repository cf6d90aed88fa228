/*
 * Implements the printer's security commands as handlers over the SecurityState held in
 * PrinterState. Commands that carry secrets pass their parameters through DecryptHostData, and
 * secret answers go back through EncryptForHost. The mode field selects no cipher, triple-DES text
 * or AES. The AES data key is unwrapped from the stored wrapped key under the provisioned
 * key-encryption key. AllowedWhileLocked gates commands once the lock is set, and SecurityCommands
 * maps newer and older command names to these handlers.
 */
#include "sim/security_model.h"

#include <algorithm>
#include <cstring>

#include "sim/command_parser.h"
#include "sim/printer_state.h"

namespace orvpw::sim {

namespace {

// Printer error number for missing, malformed or out-of-range parameters.
constexpr int kParameterNotValid = 21;
constexpr size_t kFieldSize = 8;
// Length that a wrapped AES data key must have in !AMK '2' '1'. It is also the length of the
// all-zero answer when no key is stored.
constexpr size_t kWrappedKeySize = 48;

using Field = std::array<uint8_t, kFieldSize>;

// The host's data of a command in clear, as a field of `count` fields.
std::optional<Bytes> ClearData(const PrinterState& state, const Command& command) {
    // Under mode 0 the parameters come back unchanged. A failed decryption yields nullopt, which
    // every caller turns into error 44.
    return DecryptHostData(state.security, command.params);
}

// Copies the index-th 8-byte field and fails when the data is too short; index 1 needs at least 16
// bytes. Bytes after the fields read are ignored.
bool TakeField(const Bytes& data, size_t index, Field& field) {
    if (data.size() < (index + 1) * kFieldSize) return false;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(index * kFieldSize), kFieldSize, field.begin());
    return true;
}

// Secret answers, such as the password and the lock state, go out under the current mode's cipher.
Reply Answer(const PrinterState& state, const Bytes& clear) {
    return Reply::WithData(EncryptForHost(state.security, clear));
}

// Under mode 1 the key is sent as triple-DES text under the provisioned default key, not under the
// printer's own key. Modes 0 and 2 send the raw key bytes.
Reply KeyAnswer(const SecurityState& security) {
    const Bytes key(security.tdes_key.begin(), security.tdes_key.end());
    if (security.mode == 1) return Reply::WithData(TdesToText(ProvisionedTdesKey(), key));
    return Reply::WithData(key);
}

// With no wrapped key, the key-encryption key itself serves as the data key. Otherwise the wrapped
// key must unwrap to exactly 32 bytes, or there is no key and AES traffic fails.
std::optional<AesKey> DataKey(const SecurityState& security) {
    if (security.wrapped_aes_key.empty()) return ProvisionedKeyEncryptionKey();
    std::optional<Bytes> clear = AesDecrypt(ProvisionedKeyEncryptionKey(), security.wrapped_aes_key);
    if (!clear || clear->size() != 32) return std::nullopt;
    AesKey key;
    std::copy(clear->begin(), clear->end(), key.begin());
    return key;
}

bool IsNewer(const Command& command) { return command.form == CommandForm::newer; }

}  // namespace

// The printer starts with the provisioned default triple-DES key. tdes_key_set stays false until
// !STK installs a key.
SecurityState::SecurityState() : tdes_key(ProvisionedTdesKey()) {}

// Longer text is cut to 8 bytes and shorter text is padded with zero bytes, so "abc" gives a b c
// followed by five zero bytes.
std::array<uint8_t, 8> PasswordField(const std::string& text) {
    Field field{};
    std::copy_n(text.begin(), std::min(text.size(), kFieldSize), field.begin());
    return field;
}

// Modes 1 and 2 decrypt; any other mode value passes the data through unchanged.
std::optional<Bytes> DecryptHostData(const SecurityState& security, const Bytes& data) {
    if (security.mode == 1) return TdesFromText(security.tdes_key, data);
    if (security.mode == 2) {
        std::optional<AesKey> key = DataKey(security);
        if (!key) return std::nullopt;
        return AesDecrypt(*key, data);
    }
    return data;
}

// When no AES data key can be derived, the host gets an empty answer rather than a refusal.
Bytes EncryptForHost(const SecurityState& security, const Bytes& clear) {
    if (security.mode == 1) return TdesToText(security.tdes_key, clear);
    if (security.mode == 2) {
        std::optional<AesKey> key = DataKey(security);
        return key ? AesEncrypt(*key, clear) : Bytes{};
    }
    return clear;
}

// An older command is named by its text up to the first space, so "PUS xxxxxxxx" matches "PUS"; a
// newer command is named by Name(). Only names in these two lists pass while the printer is
// locked.
bool AllowedWhileLocked(const PrinterState& state, const Command& command) {
    if (!state.security.locked) return true;
    static const char* const kNewer[] = {"!CSS", "!GVT", "!GPS", "!RCE", "!LOP", "!UOP", "!SBP", "!GIP",
                                         "!CUP", "!IUP", "!GTM", "!GTK", "!AMK", "!RTL", "!RTU"};
    static const char* const kOlder[] = {"S", "V", "SG", ".", "PLS", "PUS", "!SBP", "PWS", "PUC", "PUR", "PDE"};
    const std::string name = IsNewer(command) ? command.Name() : command.text.substr(0, command.text.find(' '));
    if (IsNewer(command)) return std::find(std::begin(kNewer), std::end(kNewer), name) != std::end(kNewer);
    return std::find(std::begin(kOlder), std::end(kOlder), name) != std::end(kOlder);
}

Reply SecSetMode(PrinterState& state, const Command& command) {
    // The first raw byte must be 0 or 1, with exactly one parameter byte; AES mode is switched
    // through !AMK instead.
    if (command.params.size() != 1 || command.params[0] > 1) return Reply::Refused(kParameterNotValid);
    state.security.mode = command.params[0];
    return Reply::Done();
}

// Declared ahead because the "PDE 3" branch of SecOlderMode delegates to it.
Reply SecGetKey(PrinterState& state, const Command& command);

Reply SecOlderMode(PrinterState& state, const Command& command) {
    const std::string& text = command.text;
    // The type is the fifth character of a five-character text, so "PDE 2" gives 2. Any other
    // length yields -1 and a refusal.
    const int type = text.size() == 5 ? text[4] - '0' : -1;
    switch (type) {
    case 0:
    case 1:
        state.security.mode = type;
        return Reply::Done();
    case 2:
        // The mode goes back as one ASCII digit, which is '2' under AES.
        return Reply::WithData({static_cast<uint8_t>('0' + state.security.mode)});
    case 3:
        return SecGetKey(state, command);
    default:
        return Reply::Refused(kParameterNotValid);
    }
}

Reply SecGetMode(PrinterState& state, const Command&) {
    // Answers two raw bytes: 1 if the host installed a key since the factory, then the mode
    // number.
    return Reply::WithData({static_cast<uint8_t>(state.security.tdes_key_set ? 1 : 0),
                            static_cast<uint8_t>(state.security.mode)});
}

Reply SecGetKey(PrinterState& state, const Command&) {
    // A non-zero key_read_error knob refuses the read with that number instead of answering.
    if (state.security.key_read_error != 0) return Reply::Refused(state.security.key_read_error);
    return KeyAnswer(state.security);
}

Reply SecSetKey(PrinterState& state, const Command& command) {
    // Under mode 1 the new key arrives as text under the provisioned key, not under the current
    // key; otherwise the parameters are the raw key. Either way, the result must match the key
    // length exactly.
    Bytes key = command.params;
    if (state.security.mode == 1) {
        std::optional<Bytes> clear = TdesFromText(ProvisionedTdesKey(), command.params);
        if (!clear) return Reply::Refused(kSimErrorCipher);
        key = *clear;
    }
    if (key.size() != state.security.tdes_key.size()) return Reply::Refused(kParameterNotValid);
    std::copy(key.begin(), key.end(), state.security.tdes_key.begin());
    state.security.tdes_key_set = true;
    return Reply::Done();
}

Reply SecAesKeys(PrinterState& state, const Command& command) {
    const Bytes& p = command.params;
    // The parameters start with two ASCII selector bytes. '1' followed by '0', '1' or '2' queries,
    // enables or disables AES. '2' followed by '0' or '1' reads or stores the wrapped key.
    if (p.size() < 2) return Reply::Refused(kParameterNotValid);
    SecurityState& security = state.security;
    if (p[0] == '1') {
        switch (p[1]) {
        case '0':
            return Reply::WithData({static_cast<uint8_t>(security.mode == 2 ? 1 : 0),
                                    static_cast<uint8_t>(security.wrapped_aes_key.empty() ? 0 : 1)});
        case '1':
            security.mode = 2;
            return Reply::Done();
        case '2':
            security.mode = 0;
            // Turning AES off also discards the data key, so a later '1' '1' falls back to the
            // key-encryption key as the data key.
            security.wrapped_aes_key.clear();
            return Reply::Done();
        default:
            return Reply::Refused(kParameterNotValid);
        }
    }
    if (p[0] == '2' && p[1] == '0') {
        // With no key stored, the host still receives 48 bytes, all zero.
        if (security.wrapped_aes_key.empty()) return Reply::WithData(Bytes(kWrappedKeySize, 0));
        return Reply::WithData(security.wrapped_aes_key);
    }
    if (p[0] == '2' && p[1] == '1') {
        Bytes wrapped(p.begin() + 2, p.end());
        std::optional<Bytes> key = AesDecrypt(ProvisionedKeyEncryptionKey(), wrapped);
        // The wrapped key is stored only when it is 48 bytes long and unwraps to 32 bytes.
        // Otherwise the answer is 44 and the previous key stays.
        if (wrapped.size() != kWrappedKeySize || !key || key->size() != 32) return Reply::Refused(kSimErrorCipher);
        security.wrapped_aes_key = wrapped;
        return Reply::Done();
    }
    return Reply::Refused(kParameterNotValid);
}

// Sets the password from the first field without checking the old one. A decryption failure gives
// 44, and fewer than 8 clear bytes give 21.
Reply SecInitPassword(PrinterState& state, const Command& command) {
    std::optional<Bytes> clear = ClearData(state, command);
    if (!clear) return Reply::Refused(kSimErrorCipher);
    if (!TakeField(*clear, 0, state.security.password)) return Reply::Refused(kParameterNotValid);
    return Reply::Done();
}

Reply SecChangePassword(PrinterState& state, const Command& command) {
    std::optional<Bytes> clear = ClearData(state, command);
    if (!clear) return Reply::Refused(kSimErrorCipher);
    Field old_field{}, new_field{};
    // Two fields are needed, old then new. The old one must equal the current password byte for
    // byte, zero padding included.
    if (!TakeField(*clear, 0, old_field) || !TakeField(*clear, 1, new_field)) return Reply::Refused(kParameterNotValid);
    if (old_field != state.security.password) return Reply::Refused(kSimErrorPassword);
    state.security.password = new_field;
    return Reply::Done();
}

Reply SecEnterPassword(PrinterState& state, const Command& command) {
    std::optional<Bytes> clear = ClearData(state, command);
    if (!clear) return Reply::Refused(kSimErrorCipher);
    Field field{};
    if (!TakeField(*clear, 0, field)) return Reply::Refused(kParameterNotValid);
    if (field != state.security.password) return Reply::Refused(kSimErrorPassword);
    // password_entered is what !GIP 1 requires, and that query clears it again.
    state.security.password_entered = true;
    return Reply::Done();
}

Reply SecPasswordQuery(PrinterState& state, const Command& command) {
    SecurityState& security = state.security;
    const Bytes password(security.password.begin(), security.password.end());
    // The older form always answers the password and ends the entry. The newer form takes its type
    // from the first raw parameter byte.
    if (!IsNewer(command)) {
        security.password_entered = false;
        return Answer(state, password);
    }
    const int type = command.params.empty() ? -1 : command.params[0];
    switch (type) {
    case 0:
        security.password_entered = false;
        return Reply::Done();
    case 1:
        if (!security.password_entered) return Reply::Refused(kSimErrorPassword);
        security.password_entered = false;
        return Answer(state, password);
    case 2: {
        // The lock state is an 8-byte field holding '1' or '0' followed by seven zero bytes,
        // encrypted like the password.
        Bytes lock_state(kFieldSize, 0);
        lock_state[0] = security.locked ? '1' : '0';
        return Answer(state, lock_state);
    }
    default:
        return Reply::Refused(kParameterNotValid);
    }
}

Reply SecLock(PrinterState& state, const Command&) {
    // Locking takes no password and may be repeated.
    state.security.locked = true;
    return Reply::Done();
}

Reply SecUnlock(PrinterState& state, const Command& command) {
    std::optional<Bytes> clear = ClearData(state, command);
    if (!clear) return Reply::Refused(kSimErrorCipher);
    Field field{};
    if (!TakeField(*clear, 0, field)) return Reply::Refused(kParameterNotValid);
    // The field is checked before the lock state: a short field gives 21 even when unlocked, an
    // unlocked printer gives 72, and only then is the password compared.
    if (!state.security.locked) return Reply::Refused(kSimErrorNotLocked);
    if (field != state.security.password) return Reply::Refused(kSimErrorPassword);
    state.security.locked = false;
    return Reply::Done();
}

Reply SecTerminalLock(PrinterState& state, const Command&) {
    // Terminal lock and release only set or clear their flag, with no password and no parameter
    // check.
    state.security.terminal_locked = true;
    return Reply::Done();
}

Reply SecTerminalRelease(PrinterState& state, const Command&) {
    state.security.terminal_locked = false;
    return Reply::Done();
}

const SimCommandTable& SecurityCommands() {
    // Each entry gives the newer name, the older aliases and the handler. The entry with an empty
    // newer name serves only the older "PDE" form, whose handler branches on the digit.
    static const SimCommandTable table = {
        {"!STM", {}, SecSetMode},
        {"!GTM", {}, SecGetMode},
        {"!GTK", {}, SecGetKey},
        {"!STK", {"PDS"}, SecSetKey},
        {"!AMK", {}, SecAesKeys},
        {"!IUP", {"PUR"}, SecInitPassword},
        {"!CUP", {"PUC"}, SecChangePassword},
        {"!SBP", {"!SBP"}, SecEnterPassword},
        {"!GIP", {"PWS"}, SecPasswordQuery},
        {"!LOP", {"PLS"}, SecLock},
        {"!UOP", {"PUS"}, SecUnlock},
        {"!RTL", {}, SecTerminalLock},
        {"!RTU", {}, SecTerminalRelease},
        {"", {"PDE"}, SecOlderMode},
    };
    return table;
}

}  // namespace orvpw::sim
