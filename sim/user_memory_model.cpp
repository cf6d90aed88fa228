// User memory areas and the logo store of the simulated printer, optionally kept in files.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "sim/display_memory_model.h"
#include "sim/printer_state.h"

namespace orvpw::sim {
namespace {

// The one refusal code every failed command below returns.
constexpr int kParameterNotValid = 21;
// Limits shared by OLogoStore and DecodeLogos, so a file never yields a logo the store command
// would refuse.
constexpr int kLogoMaxWidth = 752;
constexpr int kLogoMaxHeight = 640;
constexpr char kLogoFile[] = "logos.bin";

// The type goes in as two hex digits; for example, type 0x11 gives "user-memory-11.bin".
std::string AreaFileName(int type) {
    char name[32];
    std::snprintf(name, sizeof name, "user-memory-%02X.bin", type);
    return name;
}

// A missing or unreadable file yields an empty vector, which LoadKept treats as nothing kept.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes a ".tmp" sibling and renames it over the target, so the old file is replaced only after a
// complete write. Directory and rename errors are ignored.
void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) return;
    }
    std::filesystem::rename(temporary, path, ignored);
}

// logos.bin: per logo its number (4 bytes), name (4), width and height (2 each), rows.
void PutNumber(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    // Big-endian: PutNumber(out, 640, 2) appends 0x02, 0x80.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// std::map yields logos in ascending number order. The name is written as stored, and DecodeLogos
// reads four bytes, which matches the names OLogoStore takes.
std::vector<uint8_t> EncodeLogos(const std::map<int, SimLogo>& logos) {
    std::vector<uint8_t> out;
    for (const auto& [number, logo] : logos) {
        PutNumber(out, static_cast<uint32_t>(number), 4);
        out.insert(out.end(), logo.name.begin(), logo.name.end());
        PutNumber(out, static_cast<uint32_t>(logo.width), 2);
        PutNumber(out, static_cast<uint32_t>(logo.height), 2);
        out.insert(out.end(), logo.rows.begin(), logo.rows.end());
    }
    return out;
}

// Each record has a 12-byte header followed by ceil(width/8)*height row bytes; for example,
// 752x640 needs 94*640 = 60160 bytes. Decoding stops at the first record that is oversized or cut
// short and keeps the logos before it. A repeated number keeps the later logo.
std::map<int, SimLogo> DecodeLogos(const std::vector<uint8_t>& bytes) {
    std::map<int, SimLogo> logos;
    size_t at = 0;
    auto number = [&](int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 8 | bytes[at++];
        return value;
    };
    while (at + 12 <= bytes.size()) {
        const int id = static_cast<int>(number(4));
        SimLogo logo;
        logo.name.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4);
        at += 4;
        logo.width = static_cast<int>(number(2));
        logo.height = static_cast<int>(number(2));
        const size_t size = static_cast<size_t>((logo.width + 7) / 8) * logo.height;
        if (logo.width > kLogoMaxWidth || logo.height > kLogoMaxHeight || at + size > bytes.size()) break;
        logo.rows.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + size));
        at += size;
        logos[id] = std::move(logo);
    }
    return logos;
}

// Reads the memory areas and logos kept in the state folder, once.
void LoadKept(DisplayMemoryState& state) {
    // state_loaded is set first, so the files are read at most once per state, even if they turn
    // out to be missing.
    if (state.state_loaded || state.state_folder.empty()) return;
    state.state_loaded = true;
    const std::filesystem::path folder(state.state_folder);
    for (int type : {0x00, 0x01, 0x11, 0x12}) {
        std::vector<uint8_t> bytes = ReadFileBytes(folder / AreaFileName(type));
        // A file whose size differs from the area's size is ignored, so Area later erases that
        // area.
        if (bytes.size() == static_cast<size_t>(SimUserMemorySize(type))) state.user_memory[type] = std::move(bytes);
    }
    // Replaces the logo map with the file content, which is empty when the file is absent.
    state.logos = DecodeLogos(ReadFileBytes(folder / kLogoFile));
}

void KeepArea(const DisplayMemoryState& state, int type) {
    // at() requires the area to exist; every caller obtained it through Area first.
    if (!state.state_folder.empty())
        WriteFileBytes(std::filesystem::path(state.state_folder) / AreaFileName(type), state.user_memory.at(type));
}

void KeepLogos(const DisplayMemoryState& state) {
    if (!state.state_folder.empty())
        WriteFileBytes(std::filesystem::path(state.state_folder) / kLogoFile, EncodeLogos(state.logos));
}

// The area of a type, erased (00h) at its first use; null for an unknown type.
std::vector<uint8_t>* Area(DisplayMemoryState& state, int type) {
    // SimUserMemorySize returns 0 for an unknown type, and that is what makes this return null.
    const int size = SimUserMemorySize(type);
    if (size == 0) return nullptr;
    LoadKept(state);
    std::vector<uint8_t>& area = state.user_memory[type];
    // A new map entry, or a kept area of the wrong size, becomes zeros of the full size; for
    // example, type 0x11 becomes 4096 zero bytes.
    if (area.size() != static_cast<size_t>(size)) area.assign(static_cast<size_t>(size), 0);
    return &area;
}

bool Inside(const std::vector<uint8_t>& area, int64_t offset, int64_t length) {
    // int64_t keeps offset+length from overflowing for 32-bit values from ParamWord. In a 128-byte
    // area, offset 120 with length 8 passes, while length 9 or length 0 fails.
    return offset >= 0 && length >= 1 && offset + length <= static_cast<int64_t>(area.size());
}

Reply Init(PrinterState& state, int type) {
    std::vector<uint8_t>* area = Area(state.display_memory, type);
    if (area == nullptr) return Reply::Refused(kParameterNotValid);
    // Clears the area and then writes it to the state folder.
    std::fill(area->begin(), area->end(), 0);
    KeepArea(state.display_memory, type);
    return Reply::Done();
}

Reply Read(PrinterState& state, int type, int64_t offset, int64_t length) {
    std::vector<uint8_t>* area = Area(state.display_memory, type);
    if (area == nullptr || !Inside(*area, offset, length)) return Reply::Refused(kParameterNotValid);
    return Reply::WithData(std::vector<uint8_t>(area->begin() + offset, area->begin() + offset + length));
}

Reply Write(PrinterState& state, int type, int64_t offset, int64_t length, const std::vector<uint8_t>& data) {
    std::vector<uint8_t>* area = Area(state.display_memory, type);
    if (area == nullptr || !Inside(*area, offset, length) || static_cast<int64_t>(data.size()) != length)
        return Reply::Refused(kParameterNotValid);
    // The data length must equal the declared length exactly before anything is copied.
    std::copy(data.begin(), data.end(), area->begin() + offset);
    KeepArea(state.display_memory, type);
    return Reply::Done();
}

uint32_t ParamWord(const Command& command, size_t from) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | (from + i < command.params.size() ? command.params[from + i] : 0);
    return value;
}

// The area type of an older memory command from its keyword's tail ("&KRE" -> 1).
int OlderAreaType(const std::string& keyword, size_t stem) {
    // stem is the length of the fixed prefix; an unknown tail gives -1, which Area rejects.
    const std::string tail = keyword.substr(stem);
    if (tail.empty()) return 0x00;
    if (tail == "E") return 0x01;
    if (tail == "EE") return 0x12;
    if (tail == "ee") return 0x11;
    return -1;
}

// Everything up to the first space, or the whole text when there is none.
std::string Keyword(const Command& command) { return command.text.substr(0, command.text.find(' ')); }

}  // namespace

int SimUserMemorySize(int type) {
    // The sizes Area gives each type; 0 marks a type no command may use.
    switch (type) {
    case 0x00: return 128;
    case 0x01: return 512000;
    case 0x11: return 4096;
    case 0x12: return 65536;
    default: return 0;
    }
}

// ---- Newer form ----

Reply NUserMemoryInit(PrinterState& state, const Command& command) {
    // params[0] is the area type.
    if (command.params.empty()) return Reply::Refused(kParameterNotValid);
    return Init(state, command.params[0]);
}

Reply NUserMemoryRead(PrinterState& state, const Command& command) {
    // Nine bytes are needed: the type, a 4-byte offset and a 4-byte length.
    if (command.params.size() < 9) return Reply::Refused(kParameterNotValid);
    return Read(state, command.params[0], ParamWord(command, 1), ParamWord(command, 5));
}

Reply NUserMemoryWrite(PrinterState& state, const Command& command) {
    if (command.params.size() < 9) return Reply::Refused(kParameterNotValid);
    // The bytes after the first nine are the data, and Write checks their count against the
    // length.
    return Write(state, command.params[0], ParamWord(command, 1), ParamWord(command, 5),
                 std::vector<uint8_t>(command.params.begin() + 9, command.params.end()));
}

// ---- Older form ----

Reply OUserMemoryInit(PrinterState& state, const Command& command) {
    // 3 is the length of "&Kr", so "&KrEE" has tail "EE" and means type 0x12.
    return Init(state, OlderAreaType(Keyword(command), 3));  // "&Kr", "&KrE", ...
}

Reply OUserMemoryRead(PrinterState& state, const Command& command) {
    const std::vector<int> numbers = OlderNumbers(command.text);
    if (numbers.size() < 2) return Reply::Refused(kParameterNotValid);
    // The first two numbers are the offset and the length.
    return Read(state, OlderAreaType(Keyword(command), 3), numbers[0], numbers[1]);
}

Reply OUserMemoryWrite(PrinterState& state, const Command& command) {
    const std::vector<int> numbers = OlderNumbers(command.text);
    if (numbers.size() < 2) return Reply::Refused(kParameterNotValid);
    // For the older form, the bytes to write come from command.params.
    return Write(state, OlderAreaType(Keyword(command), 3), numbers[0], numbers[1], command.params);
}

Reply OLogoGet(PrinterState& state, const Command& command) {
    // Loads kept logos first so a fresh state sees logos stored in an earlier run.
    LoadKept(state.display_memory);
    const std::vector<int> numbers = OlderNumbers(command.text);
    if (numbers.empty()) return Reply::Refused(kParameterNotValid);
    auto found = state.display_memory.logos.find(numbers[0]);
    if (found == state.display_memory.logos.end()) return Reply::Refused(kParameterNotValid);
    const SimLogo& logo = found->second;
    // For example, logo 3 named "ABCD" of 100x50 gives the text "3 ABCD 100 50".
    const std::string record = std::to_string(found->first) + " " + logo.name + " " + std::to_string(logo.width) +
                               " " + std::to_string(logo.height);
    return Reply::WithData(std::vector<uint8_t>(record.begin(), record.end()));
}

Reply OLogoLoad(PrinterState& state, const Command& command) {
    LoadKept(state.display_memory);
    const std::vector<int> numbers = OlderNumbers(command.text);
    if (numbers.size() < 3 || state.display_memory.logos.count(numbers[0]) == 0)
        return Reply::Refused(kParameterNotValid);
    // Only records which logo was loaded and where; the logo must already exist.
    state.display_memory.last_logo_loaded = numbers[0];
    state.display_memory.last_logo_x = numbers[1];
    state.display_memory.last_logo_y = numbers[2];
    return Reply::Done();
}

Reply OLogoStore(PrinterState& state, const Command& command) {
    // "DS number NAME width height " + rows; the name is exactly four characters.
    LoadKept(state.display_memory);
    const std::string& text = command.text;
    const size_t numberEnd = text.find(' ', 3);
    // The number ends at the first space after "DS ". Six more characters, the space and the
    // four-character name plus one more, must follow it.
    if (text.compare(0, 3, "DS ") != 0 || numberEnd == std::string::npos || numberEnd + 6 > text.size())
        return Reply::Refused(kParameterNotValid);
    SimLogo logo;
    logo.name = text.substr(numberEnd + 1, 4);
    // Width and height are read from the text right after the four-character name.
    const std::vector<int> size = OlderNumbers(text.substr(numberEnd + 5));
    if (size.size() < 2) return Reply::Refused(kParameterNotValid);
    logo.width = size[0];
    logo.height = size[1];
    // The data must hold exactly ceil(width/8) bytes per row; for example, width 16 and height 2
    // need 4 bytes.
    if (logo.width < 1 || logo.width > kLogoMaxWidth || logo.height < 1 || logo.height > kLogoMaxHeight ||
        command.params.size() != static_cast<size_t>((logo.width + 7) / 8) * logo.height)
        return Reply::Refused(kParameterNotValid);
    logo.rows = command.params;
    // Replaces any logo stored under the same number and then writes the whole logo file again.
    state.display_memory.logos[OlderNumber(text, 0)] = std::move(logo);
    KeepLogos(state.display_memory);
    return Reply::Done();
}

Reply OLogoDelete(PrinterState& state, const Command& command) {
    LoadKept(state.display_memory);
    const std::vector<int> numbers = OlderNumbers(command.text);
    // erase returns 0 for an absent number, which is refused like a missing argument.
    if (numbers.empty() || state.display_memory.logos.erase(numbers[0]) == 0)
        return Reply::Refused(kParameterNotValid);
    KeepLogos(state.display_memory);
    return Reply::Done();
}

const SimCommandTable& UserMemoryCommands() {
    // Built once on first use. The first three entries match the newer +UM keywords and the rest
    // match lists of older keywords.
    static const SimCommandTable table = {
        {"+UMC", {}, NUserMemoryInit},
        {"+UMR", {}, NUserMemoryRead},
        {"+UMW", {}, NUserMemoryWrite},
        {"", {"&Kr", "&KrE", "&KrEE", "&Kree"}, OUserMemoryInit},
        {"", {"&KR", "&KRE", "&KREE", "&KRee"}, OUserMemoryRead},
        {"", {"&KW", "&KWE", "&KWEE", "&KWee"}, OUserMemoryWrite},
        {"", {"DG"}, OLogoGet},
        {"", {"DL"}, OLogoLoad},
        {"", {"DS"}, OLogoStore},
        {"", {"DD"}, OLogoDelete},
    };
    return table;
}

}  // namespace orvpw::sim
