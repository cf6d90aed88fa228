// The per-user registry store: a small key-value store that stands in for the current
// user's registry, so that a print-status monitor and the library can share a few values.
//
// Location: one file per key path under the store folder
//   $XDG_CONFIG_HOME/orvpw/registry   ($XDG_CONFIG_HOME unset or relative: ~/.config)
// where the key "Software\LUMORA" is the file "Software/LUMORA.reg".
//
// Format: UTF-8 text, one value per line, in the form of a registry export:
//   "PrtStatus"=dword:0000001e
// (name in double quotes, "=dword:", eight hexadecimal digits). Lines starting with ';',
// blank lines and lines of any other form are ignored; a name given twice keeps its last
// value. Writers replace the whole file atomically (a temporary file renamed over it, mode
// 0600, folders 0700) while holding an advisory lock on the key's folder, so a reader sees
// either the old or the new file, never a mix.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace orvpw::platform {

// Named 32-bit values of one key.
using RegistryValues = std::map<std::string, uint32_t>;

// The store folder (see above); empty when no home folder can be found.
std::string RegistryStoreFolder();

// The file of a key path ('\' or '/' between parts). Empty for a key that cannot be a file:
// no parts, an empty part, "." or "..", or a part holding a character outside printable
// ASCII.
std::string RegistryKeyFile(const std::string& key);

// Reads every value of a key. False when the key does not exist or cannot be read.
bool RegistryReadKey(const std::string& key, RegistryValues* values);

// Sets the given values of a key, creating the key when it does not exist and keeping its
// other values. False when the file cannot be written (nothing changes then).
bool RegistryWriteValues(const std::string& key, const RegistryValues& values);

// The text form of a key file.
RegistryValues ParseRegistryText(std::string_view text);
std::string FormatRegistryText(const std::string& key, const RegistryValues& values);

}  // namespace orvpw::platform
