/*
 * Simulates a smart card that answers command APDUs. Process splits the raw bytes into a Parsed
 * record covering the short and extended cases, rejects a bad length or a CLA above 0x0F, then
 * dispatches SELECT, READ BINARY, UPDATE BINARY or GET RESPONSE. The files form a flat vector of
 * ApduFile records linked by parent id, and the constructor makes sure the master file is among
 * them. SELECT sets current_df_ and current_ef_, which the binary commands rely on, while Deliver
 * cuts answers to the host's Ne and keeps the rest in waiting_ for GET RESPONSE. Every other
 * command clears waiting_, and Reset returns to the master file with nothing pending.
 */
#include "sim/apdu_card.h"

#include <algorithm>
#include <string_view>

namespace orvpw::sim {

namespace {

// Only these four instructions are handled; any other INS gets kSwInsNotSupported.
constexpr uint8_t kInsSelect = 0xA4;
constexpr uint8_t kInsReadBinary = 0xB0;
constexpr uint8_t kInsUpdateBinary = 0xD6;
constexpr uint8_t kInsGetResponse = 0xC0;

// Ne for an Le of 00 in a short APDU, and of 0000 in an extended one.
constexpr size_t kShortMaximum = 256;
constexpr size_t kExtendedMaximum = 65536;

// P2 of SELECT: what the answer holds.
constexpr uint8_t kAnswerFci = 0x00;
// Select takes these two bits from P2 with the mask 0x0C; any other P2 bit set is refused.
constexpr uint8_t kAnswerFcp = 0x04;
constexpr uint8_t kAnswerNothing = 0x0C;

enum FileKind { kAnyFile, kDedicatedFile, kElementaryFile };

// Status word high byte first: sw 0x1234 gives the bytes 12 34.
std::vector<uint8_t> StatusOnly(uint16_t sw) {
    return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)};
}

void AppendStatus(std::vector<uint8_t>& answer, uint16_t sw) {
    answer.push_back(static_cast<uint8_t>(sw >> 8));
    answer.push_back(static_cast<uint8_t>(sw));
}

// 61xx / 6Cxx: a count in SW2, 00 for 256 and more.
uint16_t CountStatus(uint8_t sw1, size_t count) {
    // For sw1 0x61 and 18 bytes this gives 0x6112; for 300 bytes it gives 0x6100.
    return static_cast<uint16_t>(sw1 << 8 | (count >= kShortMaximum ? 0 : count));
}

// The length is a single byte, written before the value is copied.
void AppendTlv(std::vector<uint8_t>& out, uint8_t tag, const std::vector<uint8_t>& value) {
    out.push_back(tag);
    out.push_back(static_cast<uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

// The four cases of ISO/IEC 7816-3, short and extended.
struct ApduCard::Parsed {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    const uint8_t* data = nullptr;
    size_t lc = 0;
    bool has_le = false;
    // Set only when Le was present and zero; with no Le at all, has_le is false instead.
    bool le_maximum = false;  // Le 00 (short) or 0000 (extended): as many as there are
    bool extended = false;
    // Meaningful only when has_le is set: 1..256 for a short Le and 1..65536 for an extended one.
    size_t ne = 0;            // bytes the host accepts
    bool valid = false;
};

std::vector<ApduFile> DefaultApduFiles() {
    std::vector<ApduFile> files;
    files.push_back({kMasterFileId, kMasterFileId, true, {}, {}, false});

    // These bytes are padded with 0xFF to 16 bytes and then stored as the data of file 0x2F00
    // under the master file.
    std::vector<uint8_t> dir = {0x61, 0x0B, 0x4F, 0x07};
    const std::vector<uint8_t>& name = DefaultApplicationName();
    dir.insert(dir.end(), name.begin(), name.end());
    dir.push_back(0x50);
    dir.push_back(0x00);
    dir.resize(16, 0xFF);
    files.push_back({0x2F00, kMasterFileId, false, {}, dir, true});
    files.push_back({0x0001, kMasterFileId, false, {}, std::vector<uint8_t>(32, 0x00), false});
    // The DF carries the application name, so SELECT by name (P1 04) can find it.
    files.push_back({0x5000, kMasterFileId, true, name, {}, false});

    // Each byte holds its offset modulo 256, so a read shows where it started: offset 300 holds
    // 0x2C. At 400 bytes the file is also longer than one short answer.
    std::vector<uint8_t> counting(400);
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
    files.push_back({0x5001, 0x5000, false, {}, counting, false});
    constexpr std::string_view kLabel = "ORVPW SIMULATED CARD";
    files.push_back({0x5002, 0x5000, false, {}, {kLabel.begin(), kLabel.end()}, true});
    return files;
}

ApduCard::ApduCard() : ApduCard(DefaultApduFiles()) {}

ApduCard::ApduCard(std::vector<ApduFile> files) : files_(std::move(files)) {
    // Inserted at the front so a lookup by id always finds a master file.
    if (!Find(kMasterFileId)) files_.insert(files_.begin(), {kMasterFileId, kMasterFileId, true, {}, {}, false});
}

// current_ef_ 0 means no EF is selected, and READ and UPDATE BINARY then answer kSwNoCurrentEf.
void ApduCard::Reset() {
    current_df_ = kMasterFileId;
    current_ef_ = 0;
    waiting_.clear();
}

// Linear search that returns the first file with the id.
const ApduFile* ApduCard::Find(uint16_t id) const {
    for (const ApduFile& file : files_)
        if (file.id == id) return &file;
    return nullptr;
}

ApduFile* ApduCard::Find(uint16_t id) {
    for (ApduFile& file : files_)
        if (file.id == id) return &file;
    return nullptr;
}

// An id already present is replaced rather than added a second time.
void ApduCard::AddFile(ApduFile file) {
    if (ApduFile* existing = Find(file.id)) {
        *existing = std::move(file);
        return;
    }
    files_.push_back(std::move(file));
}

// The master file is never a child, even though its parent is its own id. kind lets a caller ask
// for a DF or an EF only.
const ApduFile* ApduCard::FindChild(uint16_t parent, uint16_t id, int kind) const {
    const ApduFile* file = Find(id);
    if (!file || file->id == kMasterFileId || file->parent != parent) return nullptr;
    if (kind == kDedicatedFile && !file->dedicated) return nullptr;
    if (kind == kElementaryFile && file->dedicated) return nullptr;
    return file;
}

std::vector<uint8_t> ApduCard::Process(const uint8_t* apdu, size_t length) {
    // Counted before any check, so malformed commands are counted as well.
    ++commands;
    Parsed command;
    if (apdu == nullptr || length < 4) return StatusOnly(kSwWrongLength);
    command.cla = apdu[0];
    command.ins = apdu[1];
    command.p1 = apdu[2];
    command.p2 = apdu[3];
    if (length == 4) {
        command.valid = true;
    } else if (length == 5) {
        command.has_le = true;
        command.le_maximum = apdu[4] == 0;
        command.ne = apdu[4] == 0 ? kShortMaximum : apdu[4];
        command.valid = true;
    } else if (apdu[4] != 0) {
        command.lc = apdu[4];
        command.data = apdu + 5;
        if (length == 5 + command.lc) {
            command.valid = true;
        } else if (length == 6 + command.lc) {
            const uint8_t le = apdu[length - 1];
            command.has_le = true;
            command.le_maximum = le == 0;
            command.ne = le == 0 ? kShortMaximum : le;
            command.valid = true;
        }
    } else if (length >= 7) {
        command.extended = true;
        const size_t field = static_cast<size_t>(apdu[5]) << 8 | apdu[6];
        if (length == 7) {
            command.has_le = true;
            command.le_maximum = field == 0;
            command.ne = field == 0 ? kExtendedMaximum : field;
            command.valid = true;
        } else if (field != 0) {
            command.lc = field;
            command.data = apdu + 7;
            if (length == 7 + command.lc) {
                command.valid = true;
            } else if (length == 9 + command.lc) {
                const size_t le = static_cast<size_t>(apdu[length - 2]) << 8 | apdu[length - 1];
                command.has_le = true;
                command.le_maximum = le == 0;
                command.ne = le == 0 ? kExtendedMaximum : le;
                command.valid = true;
            }
        }
    }
    // Any other arrangement, such as 6 bytes with byte 4 equal to 00, is refused.
    if (!command.valid) return StatusOnly(kSwWrongLength);
    if (command.cla > 0x0F) return StatusOnly(kSwClaNotSupported);
    // GET RESPONSE is dispatched before waiting_ is cleared because it consumes that data; every
    // other command drops it.
    if (command.ins == kInsGetResponse) return GetResponse(command);
    waiting_.clear();
    switch (command.ins) {
    case kInsSelect: return Select(command);
    case kInsReadBinary: return ReadBinary(command);
    case kInsUpdateBinary: return UpdateBinary(command);
    default: return StatusOnly(kSwInsNotSupported);
    }
}

// The descriptor byte is 0x38 for a DF and 0x01 for an EF. Named DFs add tag 84, and EFs add their
// size as two bytes, so a 400-byte EF gets 80 02 01 90.
std::vector<uint8_t> ApduCard::ControlInformation(const ApduFile& file) const {
    std::vector<uint8_t> body;
    AppendTlv(body, 0x82, {static_cast<uint8_t>(file.dedicated ? 0x38 : 0x01)});
    AppendTlv(body, 0x83, {static_cast<uint8_t>(file.id >> 8), static_cast<uint8_t>(file.id)});
    if (file.dedicated && !file.name.empty()) AppendTlv(body, 0x84, file.name);
    if (!file.dedicated) {
        const size_t size = file.data.size();
        AppendTlv(body, 0x80, {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
    }
    return body;
}

// P2 00 wraps the answer in tag 6F, P2 04 in tag 62, and P2 0C returns the status alone.
std::vector<uint8_t> ApduCard::Select(const Parsed& command) {
    const uint8_t answer = command.p2 & 0x0C;
    if ((command.p2 & 0xF3) != 0 || (answer != kAnswerFci && answer != kAnswerFcp && answer != kAnswerNothing))
        return StatusOnly(kSwWrongP1P2);
    // Callers check Lc before reading, so the offsets stay inside the data.
    auto id_at = [&command](size_t offset) {
        return static_cast<uint16_t>(command.data[offset] << 8 | command.data[offset + 1]);
    };

    const ApduFile* target = nullptr;
    switch (command.p1) {
    case 0x00: {
        // With no data, P1 00 selects the master file. Two bytes may name the master file, the
        // current DF, a child of the current DF, its parent, or a file beside it under the same
        // parent.
        if (command.lc == 0) {
            target = Find(kMasterFileId);
            break;
        }
        if (command.lc != 2) return StatusOnly(kSwWrongData);
        const uint16_t id = id_at(0);
        const ApduFile* current = Find(current_df_);
        if (id == kMasterFileId || id == current_df_) {
            target = Find(id);
        } else if ((target = FindChild(current_df_, id, kAnyFile)) == nullptr && current) {
            // The parent DF, or a file beside the current DF.
            if (id == current->parent) target = Find(id);
            else target = FindChild(current->parent, id, kAnyFile);
        }
        break;
    }
    // P1 01 accepts only a child DF and P1 02 only a child EF, both under the current DF.
    case 0x01:
    case 0x02:
        if (command.lc != 2) return StatusOnly(kSwWrongData);
        target = FindChild(current_df_, id_at(0), command.p1 == 0x01 ? kDedicatedFile : kElementaryFile);
        break;
    case 0x03:
        if (command.lc != 0) return StatusOnly(kSwWrongData);
        // The master file is its own parent, so asking for the parent from there selects the
        // master file again.
        if (const ApduFile* current = Find(current_df_)) target = Find(current->parent);
        break;
    // The data is compared as a prefix of each DF's name, and the first DF in vector order that
    // matches wins.
    case 0x04:
        if (command.lc == 0 || command.lc > 16) return StatusOnly(kSwWrongData);
        for (const ApduFile& file : files_) {
            if (file.dedicated && file.name.size() >= command.lc &&
                std::equal(command.data, command.data + command.lc, file.name.begin())) {
                target = &file;
                break;
            }
        }
        break;
    case 0x08:
    case 0x09: {
        // A path of ids starts from the master file for P1 08 or from the current DF for P1 09.
        // Every step but the last must be a DF, so a path 5000 5001 from the master file ends on
        // EF 5001.
        if (command.lc == 0 || command.lc % 2 != 0) return StatusOnly(kSwWrongData);
        uint16_t walk = command.p1 == 0x08 ? kMasterFileId : current_df_;
        for (size_t offset = 0; offset < command.lc; offset += 2) {
            const ApduFile* step = FindChild(walk, id_at(offset), kAnyFile);
            if (!step || (offset + 2 < command.lc && !step->dedicated)) {
                target = nullptr;
                break;
            }
            target = step;
            walk = step->id;
        }
        break;
    }
    default:
        return StatusOnly(kSwWrongP1P2);
    }
    // The selection state changes only after a target is found, so a failed SELECT keeps the
    // current files.
    if (!target) return StatusOnly(kSwFileNotFound);

    if (target->dedicated) {
        current_df_ = target->id;
        current_ef_ = 0;
    } else {
        // Selecting an EF also makes its parent the current DF.
        current_df_ = target->parent;
        current_ef_ = target->id;
    }
    if (answer == kAnswerNothing) return StatusOnly(kSwSuccess);
    std::vector<uint8_t> information;
    AppendTlv(information, answer == kAnswerFci ? 0x6F : 0x62, ControlInformation(*target));
    return Deliver(std::move(information), command);
}

std::vector<uint8_t> ApduCard::Deliver(std::vector<uint8_t> data, const Parsed& command) {
    if (data.empty()) return StatusOnly(kSwSuccess);
    // With no Le (case 1 or 3) the whole answer waits: 20 bytes of control information give
    // 0x6114.
    if (!command.has_le) {
        // No room for data in this exchange: it waits for GET RESPONSE.
        const size_t count = data.size();
        waiting_ = std::move(data);
        return StatusOnly(CountStatus(0x61, count));
    }
    // Only for a short, nonzero Le that asks for more than there is. Le 0x20 with 12 bytes gives
    // 0x6C0C and keeps nothing in waiting_.
    if (data.size() < command.ne && !command.le_maximum && !command.extended && wrong_length_hint)
        return StatusOnly(CountStatus(0x6C, data.size()));
    // The first Ne bytes go out and the rest waits: 300 bytes with Ne 256 send 256 and end with
    // 0x612C.
    if (data.size() > command.ne) {
        waiting_.assign(data.begin() + static_cast<std::ptrdiff_t>(command.ne), data.end());
        data.resize(command.ne);
        AppendStatus(data, CountStatus(0x61, waiting_.size()));
        return data;
    }
    AppendStatus(data, kSwSuccess);
    return data;
}

std::vector<uint8_t> ApduCard::GetResponse(const Parsed& command) {
    if (command.p1 != 0 || command.p2 != 0) return StatusOnly(kSwWrongP1P2);
    if (command.lc != 0) return StatusOnly(kSwWrongLength);
    if (waiting_.empty()) return StatusOnly(kSwNoResponseWaiting);
    Parsed asking = command;
    // Without Le, GET RESPONSE acts as if it asked for up to 256 bytes.
    if (!asking.has_le) {  // GET RESPONSE without Le: as much as one short answer holds
        asking.has_le = true;
        asking.le_maximum = true;
        asking.ne = kShortMaximum;
    }
    std::vector<uint8_t> data = std::move(waiting_);
    waiting_.clear();
    // data is copied into Deliver, so it is still whole here. If Deliver answered 6Cxx, the data
    // is put back so the host can ask again with the right Le.
    std::vector<uint8_t> answer = Deliver(data, asking);
    if (answer.size() == 2 && answer[0] == 0x6C) waiting_ = std::move(data);  // still waiting
    return answer;
}

std::vector<uint8_t> ApduCard::ReadBinary(const Parsed& command) {
    if (command.lc != 0) return StatusOnly(kSwWrongLength);
    // P1 bit 8 is refused, so the offset is 15 bits taken from P1 and P2.
    if (command.p1 & 0x80) return StatusOnly(kSwWrongP1P2);  // short EF identifiers: not kept
    const ApduFile* file = current_ef_ ? Find(current_ef_) : nullptr;
    if (!file) return StatusOnly(kSwNoCurrentEf);
    const size_t offset = static_cast<size_t>(command.p1) << 8 | command.p2;
    // An offset equal to the file size passes this check and ends in kSwEndOfFile below.
    if (offset > file->data.size()) return StatusOnly(kSwOffsetOutside);
    const size_t available = file->data.size() - offset;
    // With no Le or Le 00, a shorter answer is still a success: from offset 300 of 400 bytes,
    // asked 256, 100 bytes come back with kSwSuccess.
    const bool as_many_as_there_are = !command.has_le || command.le_maximum;
    const size_t asked = command.has_le ? command.ne : kShortMaximum;
    // From offset 390 of 400 bytes with Le 0x14, 10 bytes are left, so the answer is 0x6C0A when
    // wrong_length_hint is set.
    if (!as_many_as_there_are && asked > available && available > 0 && !command.extended &&
        wrong_length_hint)
        return StatusOnly(CountStatus(0x6C, available));
    const size_t count = std::min(asked, available);
    const auto from = file->data.begin() + static_cast<std::ptrdiff_t>(offset);
    std::vector<uint8_t> answer(from, from + static_cast<std::ptrdiff_t>(count));
    // With the hint off, the same read returns the 10 bytes followed by kSwEndOfFile.
    AppendStatus(answer, count < asked && !as_many_as_there_are ? kSwEndOfFile : kSwSuccess);
    // Nothing left to read: only the status is returned.
    if (count == 0) return StatusOnly(kSwEndOfFile);
    return answer;
}

std::vector<uint8_t> ApduCard::UpdateBinary(const Parsed& command) {
    if (command.p1 & 0x80) return StatusOnly(kSwWrongP1P2);
    ApduFile* file = current_ef_ ? Find(current_ef_) : nullptr;
    if (!file) return StatusOnly(kSwNoCurrentEf);
    if (file->read_only) return StatusOnly(kSwNotAllowed);
    // Writes must carry data and stay within the file's current size, so the file never grows.
    if (command.lc == 0) return StatusOnly(kSwWrongLength);
    const size_t offset = static_cast<size_t>(command.p1) << 8 | command.p2;
    // Comparing Lc with size minus offset, after checking offset against the size, cannot wrap. In
    // the 32-byte file 0x0001, 3 bytes at offset 30 exceed the 2 left and are refused.
    if (offset > file->data.size() || command.lc > file->data.size() - offset)
        return StatusOnly(kSwOffsetOutside);
    std::copy(command.data, command.data + command.lc,
              file->data.begin() + static_cast<std::ptrdiff_t>(offset));
    return StatusOnly(kSwSuccess);
}

}  // namespace orvpw::sim
