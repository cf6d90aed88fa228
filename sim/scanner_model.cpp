/*
 * Renders the scanner's raw frame from card pictures and simulates the scanner's command and data
 * link. Write parses host bytes under the mutex, applies in-stream bit-mode switches and passes
 * every other command to Handle, which queues ACK/NAK answers and moves the scan state. A start
 * command has StartFrame render on a worker. Status polls through StatusAnswer reach the ready
 * state only once TakeFrame holds the result. Read then either drains the answer queue or, in
 * synchronous mode, streams the frame up to frame_limit_.
 */
#include "sim/scanner_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sim/answer_frames.h"

namespace orvpw::sim {
namespace {

constexpr uint8_t kBacking = 10;  // the dark backing behind the card
// Handle refuses malformed commands with this NAK number. Commands it does not know get 20
// instead.
constexpr int kRefused = 21;

// The default parameter block of type '1': 600 dpi, colour, brightness index 4, threshold
// 240, no margins, scan size 430 x 270 (the card's 2031 x 1275 dots at 600 dpi).
std::vector<uint8_t> DefaultParameters() { return {0, 0, 0, 240, 0, 0, 0x01, 0xAE, 0x01, 0x0E, 0, 0}; }

// Default shading: one gain byte per dot and colour of a frame line.
std::vector<uint8_t> DefaultShading() {
    // There is one gain byte per colour of each dot, giving 2048 × 3 = 6144 bytes. The gains cycle
    // between 80h and 9Fh; for example, byte 5 gets 80h + (35 % 32) = 83h.
    std::vector<uint8_t> data(kScanFrameDots * 3);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x80 + (i * 7) % 32);
    return data;
}

void RenderSide(const std::vector<uint8_t>& card, int width, int height, const ScanPlacement& placement,
                bool gray, uint8_t* frame) {
    // The renderer works backwards. Each dot in the side's 1333 frame lines is turned back into
    // card coordinates and sampled from the picture, and dots that land off the card stay at the
    // backing value.
    const double angle = placement.skew_degrees * M_PI / 180.0;
    const double c = std::cos(angle), s = std::sin(angle);
    // These factors map card dots to picture pixels, so a picture of any size fills the 2022 ×
    // 1275 card. For example, a picture 1011 pixels wide gives sx = 0.5.
    const double sx = static_cast<double>(width) / kScanCardDots;
    const double sy = static_cast<double>(height) / kScanCardLines;
    for (int y = 0; y < kScanSideLines; ++y) {
        uint8_t* line = frame + static_cast<size_t>(y) * kScanFrameDots * 3;
        for (int x = 0; x < kScanFrameDots; ++x) {
            // Frame dot centre in card coordinates (turned back by the skew).
            const double dx = x + 0.5 - placement.offset_x, dy = y + 0.5 - placement.offset_y;
            // This is the inverse rotation. With zero skew, u equals dx, so with the default
            // offset of 11, frame dot 11 lands at card dot 0.5, the centre of the first card dot.
            const double u = dx * c + dy * s, v = -dx * s + dy * c;
            uint8_t* dot = line + static_cast<size_t>(x) * 3;
            if (u < 0 || v < 0 || u >= kScanCardDots || v >= kScanCardLines) {
                dot[0] = dot[1] = dot[2] = kBacking;
                continue;
            }
            // Bilinear in the card picture.
            const double px = u * sx - 0.5, py = v * sy - 0.5;
            const int x0 = static_cast<int>(std::floor(px)), y0 = static_cast<int>(std::floor(py));
            const double fx = px - x0, fy = py - y0;
            double rgb[3] = {0, 0, 0};
            for (int j = 0; j < 2; ++j) {
                for (int i = 0; i < 2; ++i) {
                    const int cx = std::clamp(x0 + i, 0, width - 1), cy = std::clamp(y0 + j, 0, height - 1);
                    // The four weights always sum to 1, so a flat area keeps its value.
                    const double w = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
                    const uint8_t* from = &card[(static_cast<size_t>(cy) * width + cx) * 3];
                    for (int ch = 0; ch < 3; ++ch) rgb[ch] += w * from[ch];
                }
            }
            for (int ch = 0; ch < 3; ++ch) dot[ch] = static_cast<uint8_t>(std::clamp(std::lround(rgb[ch]), 0L, 255L));
            if (gray) {
                // The weights add up to 1024, so the shift by 10 gives a weighted average. White
                // stays 255.
                const uint8_t l = static_cast<uint8_t>((306 * dot[0] + 601 * dot[1] + 117 * dot[2]) >> 10);
                dot[0] = dot[1] = dot[2] = l;
            }
        }
    }
}

}  // namespace

std::vector<uint8_t> RenderScanFrame(const std::vector<uint8_t>* front, const std::vector<uint8_t>* rear,
                                     int width, int height, const ScanPlacement& placement, bool gray) {
    // Every byte starts as backing, so a side that is null or too small for width × height stays
    // dark.
    std::vector<uint8_t> frame(kScanFrameBytes, kBacking);
    const size_t need = static_cast<size_t>(width) * height * 3;
    if (front && width > 0 && height > 0 && front->size() >= need)
        RenderSide(*front, width, height, placement, gray, frame.data());
    if (rear && width > 0 && height > 0 && rear->size() >= need)
        RenderSide(*rear, width, height, placement, gray,
                   frame.data() + static_cast<size_t>(kScanRearLine) * kScanFrameDots * 3);
    return frame;
}

std::vector<uint8_t> TestCardRgb(int side) {
    // Colour bars over gray ramps, a grid, and a white border: the card's edges stay bright.
    constexpr int kBorder = 12;
    // The buffer starts white, and the 12-pixel border is never drawn over.
    std::vector<uint8_t> rgb(static_cast<size_t>(kCardWidth) * kCardHeight * 3, 255);
    static const uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                       {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {70, 70, 70}};
    for (int y = kBorder; y < kCardHeight - kBorder; ++y) {
        for (int x = kBorder; x < kCardWidth - kBorder; ++x) {
            uint8_t* dot = &rgb[(static_cast<size_t>(y) * kCardWidth + x) * 3];
            // Grid lines are 2 pixels wide every 100 pixels and are drawn black over everything
            // inside the border.
            const bool grid = x % 100 < 2 || y % 100 < 2;
            // Eight equal-width bars span the card. The rear indexes from the right, so its bars
            // run in reverse order.
            const uint8_t* bar = bars[(side == 0 ? x : kCardWidth - 1 - x) * 8 / kCardWidth];
            const uint8_t ramp = static_cast<uint8_t>(x * 255 / (kCardWidth - 1));
            for (int ch = 0; ch < 3; ++ch)
                dot[ch] = grid ? 0 : (y < kCardHeight / 2 ? bar[ch] : (y < kCardHeight * 3 / 4 ? ramp : 255 - ramp));
        }
    }
    return rgb;
}

SimScanner::SimScanner() {
    // Only type '1' exists at first. %G and %R for any other type are refused until %P or %W
    // stores it.
    parameters['1'] = DefaultParameters();
    shading['1'] = DefaultShading();
}

void SimScanner::SetCardSource(std::function<CardPicture()> source) {
    std::lock_guard lock(mutex);
    card_source_ = std::move(source);
}

void SimScanner::Write(const uint8_t* data, size_t size) {
    std::lock_guard lock(mutex);
    std::vector<Command> parsed;
    // The parser keeps incomplete bytes between calls. A command split over several writes is
    // handled once its last byte arrives.
    parser_.Feed(data, size, parsed);
    // The host sends a command whole and waits for its answer: nothing more belongs to it.
    if (parser_.AwaitingQuiet()) parser_.Flush(parsed);
    for (const Command& command : parsed) {
        // Malformed commands are dropped without any answer.
        if (command.malformed) continue;
        if (command.text.size() == 4 && command.text.rfind("~B", 0) == 0) {
            // The two hex digits give the mode: "~B40" selects synchronous mode and "~B00" the
            // ordinary link. Because the switch is applied in stream order, the commands before it
            // are handled first.
            const uint8_t mode = static_cast<uint8_t>(std::strtoul(command.text.substr(2).c_str(), nullptr, 16));
            SetBitModeLocked(mode);
            continue;
        }
        Handle(command);
    }
}

size_t SimScanner::Read(uint8_t* out, size_t capacity) {
    std::lock_guard lock(mutex);
    // Without bit modes the frame starts once the ready answer is read and a pause passed.
    if (!synchronous_ && state_ == State::ready && knobs.frame_after_ready_ms >= 0 && answers_.empty() &&
        std::chrono::steady_clock::now() - ready_since_ >= std::chrono::milliseconds(knobs.frame_after_ready_ms)) {
        state_ = State::sending;
        synchronous_ = true;
    }
    // The frame's end is detected here only on the timer path. With real bit modes, the host must
    // switch back to mode 0 to finish, and until it does, Read keeps returning 0.
    if (synchronous_ && knobs.frame_after_ready_ms >= 0 && state_ == State::sending && frame_sent_ >= frame_limit_) {
        state_ = State::finished;
        synchronous_ = false;
        frame_.clear();
        frame_.shrink_to_fit();
        return 0;
    }
    if (synchronous_) {
        // Synchronous mode set before the frame is ready delivers nothing. Queued answers also
        // wait until the link returns to ordinary mode.
        if (state_ != State::sending) return 0;
        const size_t count = std::min(capacity, frame_limit_ - frame_sent_);
        std::memcpy(out, frame_.data() + frame_sent_, count);
        frame_sent_ += count;
        raw_bytes_sent += count;
        return count;
    }
    const size_t count = std::min(capacity, answers_.size());
    std::copy_n(answers_.begin(), count, out);
    // Delivered answer bytes are removed, so a short read leaves the rest for the next call.
    answers_.erase(answers_.begin(), answers_.begin() + static_cast<long>(count));
    return count;
}

size_t SimScanner::Queued() {
    std::lock_guard lock(mutex);
    // This mirrors Read, reporting the frame bytes still to send or the queued answer bytes.
    if (synchronous_) return state_ == State::sending ? frame_limit_ - frame_sent_ : 0;
    return answers_.size();
}

void SimScanner::SetBitMode(uint8_t, uint8_t mode) {
    std::lock_guard lock(mutex);
    SetBitModeLocked(mode);
}

void SimScanner::SetBitModeLocked(uint8_t mode) {
    // Only mode 40h counts as synchronous. Every other value is treated as the ordinary link.
    const bool synchronous = mode == 0x40;
    // Entering synchronous mode starts the frame only from the ready state. In scanning or any
    // other state nothing is sent, and the state is left unchanged.
    if (synchronous && state_ == State::ready) state_ = State::sending;
    if (!synchronous && synchronous_ && state_ == State::sending) {
        // Back to the ordinary link: the frame is over, whole or not.
        state_ = State::finished;
        // The frame copy is released, while last_frame_ stays for a repeat scan.
        frame_.clear();
        frame_.shrink_to_fit();
    }
    synchronous_ = synchronous;
}

void SimScanner::Reset() {
    std::lock_guard lock(mutex);
    answers_.clear();
    parser_.Reset();
}

bool SimScanner::FrameInputs::operator==(const FrameInputs& other) const {
    // The full RGB contents of both sides are compared, so a different picture of the same size
    // still forces a new render.
    return sides[0] == other.sides[0] && sides[1] == other.sides[1] && gray == other.gray &&
           placement.skew_degrees == other.placement.skew_degrees && placement.offset_x == other.placement.offset_x &&
           placement.offset_y == other.placement.offset_y;
}

void SimScanner::StartFrame() {
    // Without a source, an empty picture is used. Any side with nothing on it is then replaced by
    // the test card.
    const CardPicture card = card_source_ ? card_source_() : CardPicture{};
    auto inputs = std::make_shared<FrameInputs>();
    for (int side = 0; side < 2; ++side) {
        // side_ 0 renders only the front, 1 only the rear, and 2 both. A skipped side stays empty
        // and renders as backing.
        if ((side == 0 && side_ == 1) || (side == 1 && side_ == 0)) continue;
        inputs->sides[side] = card.sides[side].Any() ? card.Rgb(side) : TestCardRgb(side);
    }
    const std::vector<uint8_t>& block = parameters['1'];
    // Byte 1 of the type-'1' block, the colour code, picks grey for any non-zero value. The
    // default block's 0 means colour.
    inputs->gray = block.size() > 1 && block[1] != 0;
    inputs->placement = knobs.placement;
    // A render still running for an abandoned scan ends first (the future waits for it).
    rendering_ = {};
    rendering_inputs_ = inputs;
    // On a repeat, rendering_ is left empty, so TakeFrame reuses last_frame_ without waiting.
    if (!last_frame_.empty() && *inputs == last_inputs_) return;  // the last frame serves
    // The lambda holds the shared inputs, so later starts can replace rendering_inputs_ while this
    // render is still reading them.
    rendering_ = std::async(std::launch::async, [inputs] {
        const std::vector<uint8_t>* front = inputs->sides[0].empty() ? nullptr : &inputs->sides[0];
        const std::vector<uint8_t>* rear = inputs->sides[1].empty() ? nullptr : &inputs->sides[1];
        return RenderScanFrame(front, rear, kCardWidth, kCardHeight, inputs->placement, inputs->gray);
    });
}

bool SimScanner::TakeFrame() {
    if (rendering_.valid()) {
        // This check never blocks. While the worker is busy, the status poll answers 'b' and the
        // caller tries again on the next poll.
        if (rendering_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        last_frame_ = rendering_.get();
        // The inputs are recorded only when a render finishes, so the repeat check always compares
        // against the frame actually held.
        last_inputs_ = *rendering_inputs_;
    }
    rendering_inputs_.reset();
    frame_ = last_frame_;
    // For example, a full frame of 16,386,048 bytes with short_by 1000 allows 16,385,048 bytes,
    // and stall_after 4096 would cap it at 4096. A short_by larger than the frame gives 0.
    frame_limit_ = std::min(frame_.size() - std::min(knobs.short_by, frame_.size()), knobs.stall_after);
    frame_sent_ = 0;
    return true;
}

std::vector<uint8_t> SimScanner::StatusAnswer() {
    char st0 = '[';
    switch (state_) {
        case State::idle: st0 = '['; break;
        case State::calibrating:
            // Each status poll uses up one calibration poll. With the default of 3, the polls
            // answer 'b' three times and then go idle with '['.
            if (polls_ > 0) {
                --polls_;
                st0 = 'b';
            } else {
                state_ = State::idle;
                st0 = '[';
            }
            break;
        case State::scanning:
            // With busy_polls 2, the first two polls after a start answer 'b'. Only the third can
            // reach '_', and only if an error character is not set and the frame is ready.
            if (knobs.never_finishes || polls_ > 0) {
                if (polls_ > 0) --polls_;
                st0 = 'b';
            } else if (knobs.error_char != 0) {
                state_ = State::error;
                // The error state persists, so every later poll repeats this character until a new
                // start or %I.
                st0 = knobs.error_char;
            } else if (!TakeFrame()) {
                st0 = 'b';  // still scanning: the frame is not rendered yet
            } else {
                state_ = State::ready;
                ready_since_ = std::chrono::steady_clock::now();
                st0 = '_';
            }
            break;
        case State::ready: st0 = '_'; break;
        case State::sending: st0 = 'b'; break;
        case State::finished: st0 = knobs.error_after_frame ? knobs.error_after_frame : knobs.finished_char; break;
        case State::error: st0 = knobs.error_char ? knobs.error_char : '\\'; break;
    }
    // The second status byte is always '0'.
    return OlderAck(true, {static_cast<uint8_t>(st0), '0'});
}

void SimScanner::Handle(const Command& command) {
    const std::string& text = command.text;
    commands.push_back(text);
    auto append = [this](const std::vector<uint8_t>& bytes) { answers_.insert(answers_.end(), bytes.begin(), bytes.end()); };
    // "%X c ..." -> the type character after the keyword.
    auto typeChar = [&text]() -> char { return text.size() >= 4 ? text[3] : 0; };
    if (text == "S") {
        append(StatusAnswer());
    } else if (text.rfind("%S ", 0) == 0) {
        // The start must be exactly eight characters, with single characters at positions 3, 5 and
        // 7. For example, "%S 2 1 1" scans both sides, while "%S 3 8 0" gets NAK 21.
        const bool ok = text.size() == 8 && text[3] >= '0' && text[3] <= '2' && (text[5] == '1' || text[5] == '8') &&
                        (text[7] == '0' || text[7] == '1');
        if (!ok) {
            append(OlderNak(kRefused));
            return;
        }
        side_ = text[3] - '0';
        state_ = State::scanning;
        polls_ = knobs.busy_polls;
        // StartFrame reads the type-'1' block at this moment, so a %P before the start decides
        // grey or colour. The ACK is queued after the render has been launched.
        StartFrame();
        ++scans;
        append(OlderAck(false, {}));
    } else if (text.rfind("%C ", 0) == 0) {
        last_calibration = text.substr(3);
        state_ = State::calibrating;
        polls_ = knobs.calibration_polls;
        append(OlderAck(false, {}));
    } else if (text.rfind("%G ", 0) == 0) {
        const auto found = parameters.find(typeChar());
        if (found == parameters.end()) {
            append(OlderNak(kRefused));
            return;
        }
        append(OlderAck(true, found->second));
    } else if (text.rfind("%P ", 0) == 0) {
        std::vector<uint8_t>& stored = parameters[typeChar()];
        if (typeChar() == '1') {
            // The written 10 bytes replace the block's first 10; the 2 the scanner adds stay.
            if (command.params.size() != 10) {
                append(OlderNak(kRefused));
                return;
            }
            // Bytes 10 and 11 keep their stored values. A shorter block is zero-filled before the
            // ten written bytes replace its start.
            stored.resize(12);
            std::copy(command.params.begin(), command.params.end(), stored.begin());
        } else {
            // Any type other than '1' is replaced whole by the bytes received, whatever their
            // number.
            stored = command.params;
        }
        append(OlderAck(false, {}));
    } else if (text.rfind("%R ", 0) == 0) {
        const auto found = shading.find(typeChar());
        append(found == shading.end() ? OlderNak(kRefused) : OlderAck(true, found->second));
    } else if (text.rfind("%W ", 0) == 0) {
        const int declared = OlderNumber(text, 1, -1);
        // The byte count that the command text declares must match the data bytes actually
        // received. Otherwise the shading is kept unchanged and NAK 21 is queued.
        if (declared != static_cast<int>(command.params.size())) {
            append(OlderNak(kRefused));
            return;
        }
        shading[typeChar()] = command.params;
        append(OlderAck(false, {}));
    } else if (text == "%I") {
        // Stop / initialise: no answer.
        state_ = State::idle;
        // This drops only the current frame copy. The bit mode stays as it was, and the last
        // rendered frame remains for a repeat scan.
        frame_.clear();
    } else if (text == "%E") {
        append(OlderAck(false, {}));
    } else {
        append(OlderNak(20));
    }
}

}  // namespace orvpw::sim
