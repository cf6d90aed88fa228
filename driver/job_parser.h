// The spooled job parser: a byte-driven state machine that survives any split of the
// stream into writes. It frames printer commands (older text form, newer length-framed
// form), job commands (SOJ, SOP, EOP, EOJ, SLD), blocks (PDM, SCP, SCB, SKP, SKB) and
// magnetic-stripe commands, and hands each complete element to a sink. Every length read
// from the stream is checked against the collection buffer; nothing is written past it and
// a malformed element is dropped, never forwarded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvpw::driver {

inline constexpr size_t kCollectBufferSize = 2746368;  // kdcl_data

// Parser states (kdcl_step values).
enum ParserStep : int {
    kStepIdle = 0,
    kStepHead = 1,
    kStepGS = 2, kStepGT = 3, kStepGH = 4, kStepGV = 5,
    kStepGData = 7,
    kStepGLine = 8, kStepGELine = 9, kStepVGLine = 10,
    kStepZ = 11, kStepEZ = 12, kStepVZ = 13,
    kStepNewerBody = 15,
    kStepJobCommand = 16,
    kStepError = 17,
    kStepFresh = 18, kStepFresh2 = 19,
    kStepErrorIgnore = 20,
    kStepBlockHead = 21,
    kStepPDM = 22, kStepSCP = 23, kStepSCB = 24, kStepSKP = 25, kStepSKB = 26,
    kStepStripe = 27,
};

enum class BlockKind { PDM, SCP, SCB, SKP, SKB };
const char* BlockName(BlockKind kind);

// Receives the elements. A nonzero result fails the job: the parser stops (state 17).
class JobParserSink {
public:
    virtual ~JobParserSink() = default;
    // A complete printer command, ESC to CR (newer commands framed by their length field).
    virtual int Command(const uint8_t* bytes, size_t length) = 0;
    // SOJ, SOP, EOP, EOJ, SLD with the text between '=' and CR.
    virtual int JobCommand(const std::string& name, const std::string& parameter) = 0;
    // A complete block (its CR seen).
    virtual int Block(BlockKind kind, const uint8_t* data, size_t length) = 0;
    // A magnetic-stripe command, ESC to CR; `inPage` once a page has started.
    virtual int StripeCommand(const uint8_t* bytes, size_t length, bool inPage) = 0;
    // The older command "IPS" (panel skip on the current side).
    virtual int PanelSkip() { return 0; }
    // A command without a valid newer-set class: not sent. The result decides the job.
    virtual int InvalidCommand(const uint8_t* bytes, size_t length) {
        (void)bytes;
        (void)length;
        return 0;
    }
    // A dropped element, for the log.
    virtual void Dropped(const std::string& why) { (void)why; }
};

class JobParser {
public:
    // `newer`: the newer command set (framed commands); `capacity`: the collection buffer.
    JobParser(bool newer, JobParserSink& sink, size_t capacity = kCollectBufferSize);

    // Takes bytes; returns 0, or the status that failed the job (then Step() is 17 and
    // *consumed tells where it stopped).
    int Feed(const uint8_t* data, size_t length, size_t* consumed = nullptr);
    // Back to a fresh document (state 18).
    void Reset();

    int Step() const { return step_; }
    void SetStep(int step) { step_ = step; }
    size_t Position() const { return pos_; }
    uint64_t Expected() const { return size_; }
    int StripePhase() const { return msPhase_; }
    int PageNumber() const { return pageNumber_; }
    bool Newer() const { return newer_; }
    void SetNewer(bool newer) { newer_ = newer; }

private:
    int TakeByte(uint8_t byte);
    int HeadByte(uint8_t byte);
    int Complete();  // the command in buf_[0, pos_)
    int FinishJobCommand();
    int StartBlock();
    int FinishBlock();
    int GHeadParsed();
    void CountGData(uint8_t byte);
    void CountZData(uint8_t byte);
    bool Append(uint8_t byte);
    void Drop(const std::string& why);
    int Fail(int status);

    bool newer_;
    JobParserSink& sink_;
    std::vector<uint8_t> buf_;
    int step_ = kStepFresh;
    size_t pos_ = 0;
    uint64_t size_ = 0;  // bytes still expected
    int mode_ = 0;       // data mode of a G-command
    uint8_t prev_ = 0;
    uint32_t run_ = 0;   // run counter / sub-state of compressed data
    int zPhase_ = 0;     // 0 count byte, 1 literals, 2 run value
    BlockKind block_ = BlockKind::PDM;
    int msPhase_ = 0;
    int pageNumber_ = 0;
};

}  // namespace orvpw::driver
