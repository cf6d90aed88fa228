// The spooled job parser.
#include "driver/job_parser.h"

#include <cstring>

#include "core/status_codes.h"
#include "diag/log.h"

namespace orvpw::driver {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCr = 0x0D;
// Counts the whole collected job command, including the ESC and the three name letters and '=', so
// the text after '=' can be at most 251 bytes.
constexpr size_t kJobCommandLimit = 256;  // SOJ=...<CR> and friends
// Counts the whole collected block head ("ESC PDM=" plus its digits), so the digits end at 32
// bytes in total.
constexpr size_t kBlockHeadLimit = 32;    // ESC PDM=<digits>,

// A second byte from this set marks a newer-set command whose bytes 5 to 8 hold a big-endian data
// length.
bool NewerClass(uint8_t c) { return c == '!' || c == '$' || c == '&' || c == '+'; }

bool Is(const std::vector<uint8_t>& buf, size_t at, const char* text) {
    const size_t n = std::strlen(text);
    return buf.size() >= at + n && std::memcmp(buf.data() + at, text, n) == 0;
}

// Numbers of a G-command head after its two letters, separated by blanks.
std::vector<uint64_t> Numbers(const uint8_t* text, size_t length) {
    std::vector<uint64_t> numbers;
    size_t i = 0;
    while (i < length) {
        while (i < length && text[i] == ' ') ++i;
        if (i >= length || text[i] < '0' || text[i] > '9') break;
        uint64_t value = 0;
        while (i < length && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + (text[i] - '0');
            // Capping each value at 0xFFFFFFFF keeps value * 10 + 9 inside 64 bits, and the
            // product of two such values also fits.
            if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;  // saturate: checked by the caller
            ++i;
        }
        numbers.push_back(value);
    }
    return numbers;
}

}  // namespace

const char* BlockName(BlockKind kind) {
    switch (kind) {
    case BlockKind::PDM: return "PDM";
    case BlockKind::SCP: return "SCP";
    case BlockKind::SCB: return "SCB";
    case BlockKind::SKP: return "SKP";
    case BlockKind::SKB: return "SKB";
    }
    return "?";
}

JobParser::JobParser(bool newer, JobParserSink& sink, size_t capacity) : newer_(newer), sink_(sink) {
    // At least 64 bytes, so the fixed heads (up to 26 bytes for a G head, 9 for a newer frame)
    // always fit.
    buf_.resize(capacity < 64 ? 64 : capacity);
}

// Only the per-document state is cleared; the newer flag, the sink and the last block kind stay.
void JobParser::Reset() {
    step_ = kStepFresh;
    pos_ = 0;
    size_ = 0;
    mode_ = 0;
    prev_ = 0;
    run_ = 0;
    zPhase_ = 0;
    msPhase_ = 0;
    pageNumber_ = 0;
}

// From here Feed refuses every byte with ERR_KD_BUFFER until Reset or SetStep changes the state.
int JobParser::Fail(int status) {
    step_ = kStepError;
    KD_Log2("--- kdcl_step = STEP_ERROR");
    return status;
}

// The partial element is discarded, and bytes are then skipped until the next ESC.
void JobParser::Drop(const std::string& why) {
    KD_Log2("%s", why.c_str());
    sink_.Dropped(why);
    step_ = kStepIdle;
    pos_ = 0;
    size_ = 0;
}

bool JobParser::Append(uint8_t byte) {
    if (pos_ >= buf_.size()) {
        KD_Log1("--- kdcl_pos : overflow (break)");
        return false;
    }
    buf_[pos_++] = byte;
    return true;
}

int JobParser::Feed(const uint8_t* data, size_t length, size_t* consumed) {
    if (consumed) *consumed = 0;
    KD_Log3("KD_ParseKDCLNew - cbBuf = %zu, kdcl_step = %d, kdcl_pos = %zu, kdcl_size = %llu", length, step_, pos_,
            static_cast<unsigned long long>(size_));
    // Both error states reject the whole write.
    if (step_ == kStepError || step_ == kStepErrorIgnore) return ERR_KD_BUFFER;
    if (data == nullptr && length > 0) return ERR_KD_PARAMETER_ERROR;
    size_t i = 0;
    while (i < length) {
        // Bulk bytes of a block or a newer body: copied straight in, all but the last
        // expected byte (the CR is checked one byte at a time).
        if ((step_ >= kStepPDM && step_ <= kStepSKB) || step_ == kStepNewerBody) {
            // size_ counts the data plus the closing CR, so the bulk copy stops one byte short and
            // TakeByte sees that last byte. Example: a block of 100 bytes has size_ 101; 100 bytes
            // are copied and the CR is then checked alone.
            if (size_ > 1) {
                const uint64_t want = size_ - 1;
                size_t take = length - i;
                if (take > want) take = static_cast<size_t>(want);
                // If this cap ever cuts the copy short, the next TakeByte finds the buffer full
                // and the job fails.
                if (take > buf_.size() - pos_) take = buf_.size() - pos_;  // checked when the size was set
                std::memcpy(buf_.data() + pos_, data + i, take);
                pos_ += take;
                size_ -= take;
                i += take;
                // The state is kept, so the next Feed continues the same element wherever the
                // stream was split.
                if (i >= length) break;
            }
        }
        const int status = TakeByte(data[i]);
        ++i;
        if (status != 0) {
            // The count includes the byte that failed.
            if (consumed) *consumed = i;
            return Fail(status);
        }
    }
    if (consumed) *consumed = length;
    return 0;
}

int JobParser::TakeByte(uint8_t byte) {
    switch (step_) {
    case kStepIdle:
    case kStepFresh:
    case kStepFresh2:
        // Outside an element every byte but ESC is ignored; an ESC starts a fresh head with an
        // empty buffer.
        if (byte == kEsc) {
            step_ = kStepHead;
            pos_ = 0;
            size_ = 0;
            Append(byte);
        }
        return 0;
    case kStepHead:
        return HeadByte(byte);
    case kStepGS:
    case kStepGT:
    case kStepGH:
    case kStepGV: {
        if (!Append(byte)) return ERR_KD_BUFFER;
        if (byte == kCr) {
            Drop("--> bug data - G head (CR)");
            return 0;
        }
        // The GS head is 22 bytes from the ESC, the other G heads 26; a CR before that length
        // drops the head.
        const size_t headSize = step_ == kStepGS ? 22 : 26;
        if (pos_ >= headSize) return GHeadParsed();
        return 0;
    }
    case kStepGData:
        if (!Append(byte)) return ERR_KD_BUFFER;
        CountGData(byte);
        // The state goes back to the head state rather than to idle, so the bytes up to the
        // closing CR join the same command, which Complete then sends whole.
        if (size_ == 0) step_ = kStepHead;
        return 0;
    case kStepGLine:
    case kStepGELine:
    case kStepVGLine: {
        if (!Append(byte)) return ERR_KD_BUFFER;
        if (byte != kCr) return 0;
        // The numbers start after ESC and the two letters and stop before the CR. Example:
        // numbers[3] = 100 and numbers[4] = 16 declare 100 * 2 = 200 bytes.
        const std::vector<uint64_t> numbers = Numbers(buf_.data() + 3, pos_ - 4);
        if (numbers.size() >= 6) {
            const uint64_t length = numbers[3] * (numbers[4] / 8);
            mode_ = static_cast<int>(numbers[2]);
            // A declared length larger than the buffer fails the job; a line with fewer than six
            // numbers is sent as it stands.
            if (length > buf_.size()) return ERR_KD_BUFFER;
            size_ = length;
            KD_Log3("--- kdcl_size = %llu", static_cast<unsigned long long>(size_));
            KD_Log3("--- kdcl_mode = %d", mode_);
        }
        return Complete();
    }
    case kStepZ:
    case kStepEZ:
    case kStepVZ:
        if (!Append(byte)) return ERR_KD_BUFFER;
        if (size_ == 0) {
            // No data announced: the command ends at its CR.
            if (byte == kCr) return Complete();
            return 0;
        }
        CountZData(byte);
        if (size_ == 0) step_ = kStepHead;
        return 0;
    case kStepNewerBody:
        if (!Append(byte)) return ERR_KD_BUFFER;
        // size_ was set to the data length plus one, so the last counted byte must be the CR.
        if (--size_ > 0) return 0;
        if (byte != kCr) {
            Drop("--- NOT DETECT : CR");
            return 0;
        }
        return Complete();
    case kStepJobCommand:
        if (byte == kCr) return FinishJobCommand();
        // The CR is never stored, so the parameter ends where the collection ends.
        if (pos_ >= kJobCommandLimit || !Append(byte)) {
            Drop("--> bug data - job command too long");
            return 0;
        }
        return 0;
    case kStepBlockHead:
        if (byte == kCr) {
            Drop("--> bug data - kdcl_pos = " + std::to_string(pos_) + " (CR)");
            return 0;
        }
        if (byte == ',') return StartBlock();
        // Only decimal digits may stand between '=' and ',', within kBlockHeadLimit bytes.
        if (byte < '0' || byte > '9' || pos_ >= kBlockHeadLimit || !Append(byte)) {
            Drop("--> bug data - kdcl_pos = " + std::to_string(pos_) + " (LENGTH)");
            return 0;
        }
        return 0;
    case kStepPDM:
    case kStepSCP:
    case kStepSCB:
    case kStepSKP:
    case kStepSKB:
        if (size_ > 1) {
            if (!Append(byte)) return ERR_KD_BUFFER;
            --size_;
            return 0;
        }
        if (byte != kCr) {
            Drop(std::string("--- NOT DETECT : CR (") + BlockName(block_) + ")");
            // Drop has set the idle state, so this byte is taken again, and an ESC here opens the
            // next element at once.
            return TakeByte(byte);  // an ESC here starts the next element
        }
        return FinishBlock();
    case kStepStripe:
        if (!Append(byte)) return ERR_KD_BUFFER;
        if (newer_ && pos_ >= 2 && NewerClass(buf_[1])) {
            // Framed by the length field: a CR inside the length or the data is data.
            if (pos_ == 9) {
                const uint64_t length = (uint64_t{buf_[5]} << 24) | (uint64_t{buf_[6]} << 16) |
                                        (uint64_t{buf_[7]} << 8) | buf_[8];
                // Example: length bytes 00 00 01 00 give 256 bytes of data, and size_ 257 counts
                // the data and the CR.
                if (length + 10 > buf_.size()) return ERR_KD_BUFFER;
                size_ = length + 1;
                return 0;
            }
            if (pos_ < 9) return 0;
            if (--size_ > 0) return 0;
            if (byte != kCr) {
                Drop("--- NOT DETECT : CR");
                return 0;
            }
        } else if (byte != kCr) {
            // Older stripe commands, and stripe commands without a newer class, end at their first
            // CR.
            return 0;
        }
        {
            // The phase is 2 or more only after SOP, so stripe data sent before the first page is
            // marked as outside a page.
            const bool inPage = msPhase_ >= 2;
            if (inPage) msPhase_ = 3;
            KD_Log2("    MS COMMAND LENGTH = %zu (%c%c%c%c)", pos_, buf_[1], buf_[2], buf_[3], pos_ > 4 ? buf_[4] : ' ');
            const size_t length = pos_;
            step_ = kStepIdle;
            pos_ = 0;
            return sink_.StripeCommand(buf_.data(), length, inPage);
        }
    default:
        return 0;
    }
}

int JobParser::HeadByte(uint8_t byte) {
    if (!Append(byte)) return ERR_KD_BUFFER;
    const bool newerFrame = newer_ && pos_ >= 2 && NewerClass(buf_[1]);
    // An "XXX=" head at five bytes is a block or a job command, unless its class byte makes it a
    // length-framed newer command.
    if (pos_ == 5 && buf_[4] == '=' && !newerFrame) {
        if (Is(buf_, 1, "PDM") || Is(buf_, 1, "SCP") || Is(buf_, 1, "SCB") || Is(buf_, 1, "SKP") ||
            Is(buf_, 1, "SKB")) {
            block_ = Is(buf_, 1, "PDM")   ? BlockKind::PDM
                     : Is(buf_, 1, "SCP") ? BlockKind::SCP
                     : Is(buf_, 1, "SCB") ? BlockKind::SCB
                     : Is(buf_, 1, "SKP") ? BlockKind::SKP
                                          : BlockKind::SKB;
            step_ = kStepBlockHead;
        } else {
            step_ = kStepJobCommand;
        }
        return 0;
    }
    // The older set recognises heads by length: "Z" at two bytes, two-letter heads at three,
    // stripe heads with a blank at four.
    if (!newer_) {
        if (pos_ == 2 && buf_[1] == 'Z') {
            step_ = kStepZ;
            return 0;
        }
        if (pos_ == 3) {
            static const struct {
                const char* head;
                int step;
            } kHeads[] = {{"GH", kStepGH}, {"GS", kStepGS}, {"GT", kStepGT}, {"GV", kStepGV},  {"G ", kStepGLine},
                          {"GE", kStepGELine}, {"vG", kStepVGLine}, {"EZ", kStepEZ}, {"vZ", kStepVZ}};
            for (const auto& h : kHeads)
                if (Is(buf_, 1, h.head)) {
                    step_ = h.step;
                    return 0;
                }
        }
        if (pos_ == 4) {
            for (const char* ms : {"&C ", "&B ", "&E ", "?C ", "?B ", "?E "})
                if (Is(buf_, 1, ms)) {
                    step_ = kStepStripe;
                    return 0;
                }
        }
    }
    if (pos_ == 5) {
        for (const char* ms : {"!RIP", "&MEC", "&MST", "&MWT"})
            if (Is(buf_, 1, ms)) {
                KD_Log2("--- CMD:MS check kdcl_step %d %c%c%c%c ", step_, buf_[1], buf_[2], buf_[3], buf_[4]);
                // &MWT inside a page sets the phase back to 2, from any later phase.
                if (Is(buf_, 1, "&MWT") && msPhase_ >= 2) msPhase_ = 2;
                step_ = kStepStripe;
                return 0;
            }
    }
    if (newerFrame) {
        if (pos_ < 9) return 0;  // a CR inside the length field is part of it
        const uint64_t length = (uint64_t{buf_[5]} << 24) | (uint64_t{buf_[6]} << 16) | (uint64_t{buf_[7]} << 8) |
                                buf_[8];
        // The 9 head bytes and the CR add 10 to the data length. Example: length 100 needs 110
        // bytes of buffer.
        if (length + 10 > buf_.size()) {
            KD_Log1("--- CMD: New %c%c%c%c, length = %llu: larger than the buffer", buf_[1], buf_[2], buf_[3],
                    buf_[4], static_cast<unsigned long long>(length));
            return ERR_KD_BUFFER;
        }
        size_ = length + 1;
        step_ = kStepNewerBody;
        KD_Log3("--- CMD: New %c%c%c%c, length = %llu", buf_[1], buf_[2], buf_[3], buf_[4],
                static_cast<unsigned long long>(length));
        return 0;
    }
    if (byte == kCr) return Complete();
    return 0;
}

int JobParser::GHeadParsed() {
    // Unlike the G line, the numbers here run to the end of the fixed head.
    const std::vector<uint64_t> p = Numbers(buf_.data() + 3, pos_ - 3);
    uint64_t length = 0;
    size_t needed = 0;
    switch (step_) {
    case kStepGS:
    case kStepGT:
        needed = 5;
        if (p.size() >= needed) length = p[3] * p[4];
        break;
    case kStepGH:
        needed = 6;
        if (p.size() >= needed) length = p[4] * p[5];
        break;
    default:  // GV
        needed = 6;
        // Example: p[4] = 2 and p[5] = 10 give 2 * (10 + 18) + 1 = 57 bytes of data.
        if (p.size() >= needed) length = p[4] * (p[5] + 18) + 1;
        break;
    }
    if (p.size() < needed || length == 0) {
        Drop("--> bug data - G head");
        return 0;
    }
    // The data must fit in the buffer space left after the head, because it is appended behind it.
    if (length > buf_.size() - pos_) {
        KD_Log1("--- kdcl_size = %llu: larger than the buffer", static_cast<unsigned long long>(length));
        return ERR_KD_BUFFER;
    }
    mode_ = static_cast<int>(p[2]);
    size_ = length;
    KD_Log3("--- kdcl_pos = %zu", pos_);
    KD_Log3("--- kdcl_size = %llu", static_cast<unsigned long long>(size_));
    KD_Log3("--- kdcl_mode = %d", mode_);
    run_ = 0;
    step_ = kStepGData;
    return 0;
}

void JobParser::CountGData(uint8_t byte) {
    uint64_t count = 1;
    // In a nonzero mode a byte with the high bit set announces a run, and the byte after it counts
    // low-seven-bits times. Example: 0x85 then 0xFF count 5; in mode 0 every byte counts one.
    if (mode_ != 0) {
        if (run_ != 0) {
            count = run_;  // the value byte of a run
            run_ = 0;
        } else if (byte & 0x80) {
            run_ = byte & 0x7F;
            count = 0;
        }
    }
    // A run longer than what remains ends the data instead of wrapping size_ below zero.
    size_ = count >= size_ ? 0 : size_ - count;
}

void JobParser::CountZData(uint8_t byte) {
    uint64_t count = 1;
    if (mode_ == 12) {
        // In mode 12 a single '[' is not counted and the following byte is taken as data, so "[["
        // stands for one counted '['.
        if (byte == '[' && prev_ != '[') {
            prev_ = byte;
            return;  // an escape, not counted
        }
        prev_ = byte == '[' ? 0 : byte;
        if (zPhase_ == 1) {
            count = 1;
            if (--run_ == 0) zPhase_ = 0;
        } else if (zPhase_ == 2) {
            count = run_;
            zPhase_ = 0;
        } else if (byte < 0x80) {
            count = 0;
            run_ = byte;
            zPhase_ = byte > 0 ? 1 : 0;
        } else {
            count = 0;
            run_ = byte & 0x7F;
            zPhase_ = 2;
        }
    }
    size_ = count >= size_ ? 0 : size_ - count;
}

int JobParser::Complete() {
    const size_t length = pos_;
    step_ = kStepIdle;
    pos_ = 0;
    // Fragments shorter than three bytes, such as ESC CR, are discarded silently.
    if (length < 3) return 0;
    KD_Log3("bSend is TRUE, kdcl_pos = %zu = %c%c%c%c", length, buf_[1], buf_[2], length > 3 ? buf_[3] : ' ',
            length > 4 ? buf_[4] : ' ');
    // Only the exact five bytes ESC "IPS" CR in the older set become a panel skip.
    if (!newer_ && length == 5 && Is(buf_, 1, "IPS")) return sink_.PanelSkip();
    // In the newer set a command without a class byte goes to InvalidCommand instead of Command.
    if (newer_ && !NewerClass(buf_[1])) {
        KD_Log1("NO KD COMMAND");
        return sink_.InvalidCommand(buf_.data(), length);
    }
    return sink_.Command(buf_.data(), length);
}

int JobParser::FinishJobCommand() {
    const std::string name(reinterpret_cast<const char*>(buf_.data()) + 1, 3);
    const std::string parameter(reinterpret_cast<const char*>(buf_.data()) + 5, pos_ > 5 ? pos_ - 5 : 0);
    step_ = kStepIdle;
    pos_ = 0;
    if (name == "SOJ") {
        // The stripe phase moves through SOJ 1, SOP 2, EOP 8 (only after SOP) and EOJ 9 (only
        // after a page has begun); blocks and stripe commands set 3 to 5 in between.
        pageNumber_ = 0;
        msPhase_ = 1;
    } else if (name == "SOP") {
        msPhase_ = 2;
    } else if (name == "EOP") {
        if (msPhase_ > 1) msPhase_ = 8;
    } else if (name == "EOJ") {
        if (msPhase_ > 2) msPhase_ = 9;
    }
    return sink_.JobCommand(name, parameter);
}

int JobParser::StartBlock() {
    uint64_t length = 0;
    for (size_t i = 5; i < pos_; ++i) {
        length = length * 10 + (buf_[i] - '0');
        // Each digit is checked against the buffer size, so even 27 digits cannot overflow.
        // Example: "ESC PDM=1200," yields 1200 and size_ 1201.
        if (length > buf_.size()) {
            KD_Log1("--- CMD: %s, length larger than the buffer", BlockName(block_));
            return ERR_KD_BUFFER;
        }
    }
    KD_Log2("--- CMD: %s, kdcl_pos = %zu, kdcl_size = %llu", BlockName(block_), pos_,
            static_cast<unsigned long long>(length));
    if (pos_ == 5 || length == 0) {
        Drop("--> bug data - kdcl_pos = " + std::to_string(pos_) + " (LENGTH)");
        return 0;
    }
    // Block data is collected from the start of the buffer, so the sink never sees the head.
    pos_ = 0;
    size_ = length + 1;
    // This relies on kStepPDM to kStepSKB having the same order as BlockKind.
    step_ = kStepPDM + static_cast<int>(block_);
    return 0;
}

int JobParser::FinishBlock() {
    const size_t length = pos_;
    const BlockKind kind = block_;
    step_ = kStepIdle;
    pos_ = 0;
    size_ = 0;
    switch (kind) {
    case BlockKind::PDM:
        msPhase_ = 3;
        // Each PDM block counts one page; SOJ sets the count back to zero.
        ++pageNumber_;
        break;
    case BlockKind::SCB: msPhase_ = 4; break;
    case BlockKind::SKB: msPhase_ = 5; break;
    default: break;
    }
    return sink_.Block(kind, buf_.data(), length);
}

}  // namespace orvpw::driver
