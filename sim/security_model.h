// The simulated printer's password, lock and encryption model.
//
// Encryption mode: 0 none, 1 triple DES (set by !STM / "PDE n"), 2 AES (switched on by
// !AMK '1' '1', off by '1' '2'). Under mode 1 the host sends passwords, keys and track data as
// nibble text under the printer's triple-DES key (keys of !STK / "PDS " and !GTK / "PDE 3"
// under the provisioned default key instead); under mode 2 track data as AES bytes under the
// data key (the unwrapped !AMK key, or the key-encryption key while there is none). The
// printer answers the same way.
//
// Newer form                                   older form
//   !STM m       mode 0 or 1                     "PDE 0", "PDE 1"
//   !GTM         {key set, mode}                 "PDE 2"   mode digit
//   !GTK         the key (see above)             "PDE 3"
//   !STK data    installs a key                  "PDS " + data
//   !AMK '1''0'  {AES on, data key held}; '1''1' AES on; '1''2' AES off, data key dropped
//   !AMK '2''0'  the wrapped data key (48 bytes, zeros when none); '2''1' + 48 bytes: stores it
//   !IUP f       initial password                "PUR " + f
//   !CUP f1 f2   f1 must be the password (45)    "PUC " + f1 f2
//   !SBP f       enters the password (45)        "!SBP " + f
//   !GIP 0/1/2   0 ends the entry; 1 the password (entered only, else 45); 2 "1"/"0" locked
//                                                "PWS " f1 ' ' f2: the password, ends the entry
//   !LOP / !UOP f  lock / unlock (45 wrong, 72 not locked)   "PLS" / "PUS " + f
//   !RTL / !RTU  terminal lock / release
// A field is 8 bytes (the password text padded with zero bytes). While locked, every command
// outside these and the status, version and serial-number requests is refused with 43.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_cipher.h"
#include "sim/sim_command.h"

namespace orvpw::sim {

struct Command;
struct PrinterState;
struct Reply;

inline constexpr int kSimErrorLocked = 43;
inline constexpr int kSimErrorCipher = 44;
inline constexpr int kSimErrorPassword = 45;
inline constexpr int kSimErrorNotLocked = 72;

struct SecurityState {
    SecurityState();

    int mode = 0;                  // 0 none, 1 triple DES, 2 AES
    TdesKey tdes_key;              // the printer's key (factory: the provisioned default key)
    bool tdes_key_set = false;     // installed by the host since the factory
    Bytes wrapped_aes_key;         // 48 bytes from !AMK '2' '1'; empty: no data key
    std::array<uint8_t, 8> password{};  // factory: empty (8 zero bytes)
    bool password_entered = false;
    bool locked = false;
    bool terminal_locked = false;

    // Knob: !GTK / "PDE 3" are refused with this printer error number (0: answered).
    int key_read_error = 0;
};

// A password field from text, as a test writes it.
std::array<uint8_t, 8> PasswordField(const std::string& text);

// Host data as the printer's mode has it in clear; nothing when it does not decrypt.
std::optional<Bytes> DecryptHostData(const SecurityState& security, const Bytes& data);
// Printer data as the host receives it under the printer's mode.
Bytes EncryptForHost(const SecurityState& security, const Bytes& clear);

// False when the printer is locked and the command is not one a locked printer takes.
bool AllowedWhileLocked(const PrinterState& state, const Command& command);

// The commands this model answers (see above).
const SimCommandTable& SecurityCommands();

}  // namespace orvpw::sim
