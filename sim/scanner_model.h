// The simulated card scanner: an FTDI device of its own beside the printer. It takes the
// older-form '%' commands and the status request "S", keeps its parameter blocks and shading
// data per type, and after a start command offers one raw frame in synchronous bit mode: the
// card the printer last printed (or a test card) at 600 dpi on a dark backing, turned by a
// small skew and moved by a small offset, as a sheet feeder leaves it.
//
// Raw frame: kScanFrameLines lines of kScanFrameDots RGB dots; the front in the first
// kScanSideLines lines, the rear from line kScanRearLine. Gray and black-and-white scans
// (colour code 1, 2) carry R = G = B.
//
// Status answers (ACK + block {st0 st1}): '[' idle or finished, 'b' busy, '_' image data
// ready, '`' scan finished, '\' and 'a' errors. The frame is rendered on a worker from the
// start command on, and the scanner answers 'b' until it is there: a slow render (a
// sanitizer build) never holds up the answers. A scan of the same card as the last one
// takes the last frame again. A start is "%S side type pre" with side
// '0'..'2', type '1' or '8', pre '0' or '1' (else NAK 21).
#pragma once
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/card_picture.h"
#include "sim/command_parser.h"

namespace orvpw::sim {

inline constexpr int kScanFrameDots = 2048;
inline constexpr int kScanFrameLines = 2667;
inline constexpr int kScanSideLines = 1333;
inline constexpr int kScanRearLine = kScanFrameLines - kScanSideLines;
inline constexpr size_t kScanFrameBytes = static_cast<size_t>(kScanFrameDots) * 3 * kScanFrameLines;
// An ID-1 card at 600 dpi.
inline constexpr int kScanCardDots = 2022;
inline constexpr int kScanCardLines = 1275;

// Where the card lies on the scanner's glass: moved by (x, y) dots, turned clockwise.
struct ScanPlacement {
    double skew_degrees = 0.4;
    double offset_x = 11;
    double offset_y = 23;
};

// The raw frame of a card: `front` and `rear` are RGB pictures of a card side (rows from the
// top, any size, scaled onto the card), null for a side not scanned. `gray` gives R = G = B.
std::vector<uint8_t> RenderScanFrame(const std::vector<uint8_t>* front, const std::vector<uint8_t>* rear,
                                     int width, int height, const ScanPlacement& placement, bool gray);

// A colourful test card (kCardWidth x kCardHeight RGB) for a scan with nothing printed.
std::vector<uint8_t> TestCardRgb(int side);

class SimScanner {
public:
    struct Knobs {
        int busy_polls = 2;            // status answers 'b' before '_' after a start
        size_t short_by = 0;           // the frame sent this many bytes short, then '`'
        size_t stall_after = SIZE_MAX; // the frame stops after this many bytes and never goes on
        char error_char = 0;           // '\\' or 'a': answered in place of '_' after a start
        bool never_finishes = false;   // a start is answered 'b' for ever
        char finished_char = '`';      // the status after the frame ('`' or '[')
        char error_after_frame = 0;    // '\\' or 'a': the status after a whole frame
        // A link without bit modes (the network): the frame follows this long after the
        // image-ready answer has been read; -1 waits for synchronous bit mode.
        int frame_after_ready_ms = -1;
        int calibration_polls = 3;     // 'b' answers after a calibration command
        ScanPlacement placement;
    };

    SimScanner();

    // The card the scanner sees: the source gives the printer's last card (a side never
    // printed is seen as a test card).
    void SetCardSource(std::function<CardPicture()> source);

    // Host -> scanner bytes; the answers queue up for Read. A link that cannot carry the
    // bit mode beside the bytes sends it in the stream as ESC "~B" + two hex digits + CR.
    void Write(const uint8_t* data, size_t size);
    // Scanner -> host bytes: in synchronous bit mode the raw frame, otherwise the answers.
    size_t Read(uint8_t* out, size_t capacity);
    size_t Queued();
    // FT_SetBitMode: mode 40h is synchronous bit mode, 0 the ordinary link.
    void SetBitMode(uint8_t mask, uint8_t mode);
    void Reset();

    Knobs knobs;
    // What the host did, for tests.
    std::vector<std::string> commands;   // command texts in order ("%S 0 8 0", "S", ...)
    std::map<char, std::vector<uint8_t>> parameters;  // by type; type '1' is the 12-byte block
    std::map<char, std::vector<uint8_t>> shading;
    std::string last_calibration;        // "type location"
    size_t raw_bytes_sent = 0;
    int scans = 0;

    std::mutex mutex;  // held by Write/Read/SetBitMode; tests lock it to look

private:
    enum class State { idle, scanning, ready, sending, finished, error, calibrating };
    void Handle(const Command& command);
    void SetBitModeLocked(uint8_t mode);
    std::vector<uint8_t> StatusAnswer();
    // The inputs of a frame: equal inputs render the same frame.
    struct FrameInputs {
        std::vector<uint8_t> sides[2];  // RGB of the card sides, empty for a side not scanned
        bool gray = false;
        ScanPlacement placement;
        bool operator==(const FrameInputs& other) const;
    };
    // At a start: the frame of the card the scanner sees, from the last one or on the worker.
    void StartFrame();
    // The frame once it is rendered (true), or false while the worker is still at it.
    bool TakeFrame();

    CommandParser parser_{CommandForm::older};
    std::vector<uint8_t> answers_;
    std::function<CardPicture()> card_source_;
    State state_ = State::idle;
    int polls_ = 0;
    int side_ = 0;
    bool synchronous_ = false;
    std::vector<uint8_t> frame_;
    std::shared_ptr<const FrameInputs> rendering_inputs_;  // of the frame on the worker
    std::future<std::vector<uint8_t>> rendering_;
    FrameInputs last_inputs_;       // of last_frame_
    std::vector<uint8_t> last_frame_;
    size_t frame_limit_ = 0;  // bytes of the frame that will be sent
    size_t frame_sent_ = 0;
    std::chrono::steady_clock::time_point ready_since_{};
};

}  // namespace orvpw::sim
