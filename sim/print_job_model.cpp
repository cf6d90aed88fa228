#include "sim/print_job_model.h"

#include <algorithm>
#include <cstdlib>

#include "sim/print_data_model.h"
#include "sim/printer_state.h"

namespace orvpw::sim {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kCommandNotValid = 20;
constexpr int kJobPrinting = 1;
constexpr int kJobFailed = 255;
constexpr int kSimErrorInUse = 203;  // "printer already in use": a job is still printing
constexpr uint8_t kBackSide = 0x80;
constexpr uint8_t kSkipPanels = 32;      // $PCP p2: the panels are skipped, not printed
constexpr int kAllPanels = 0x7F;
constexpr int kHoldOverlay = '4';        // $PCP p2: duplex mode 2, the overlay after the back
constexpr int kLastFirmwareWithoutSides = 130;  // newer printers up to 1.30 print on the facing side
constexpr int kStreamWaits = 3;          // $PDS asked while waiting before a panel is passed over
constexpr int kNothingToPrint = 255;     // $PDS of a two-pass job with no panel left

// Panels in the order a ribbon carries them, with their panel bits.
struct PanelSlot {
    int bit;
    CardPanel panel;
};
constexpr PanelSlot kPanelOrder[] = {
    {0x01, CardPanel::yellow}, {0x02, CardPanel::magenta}, {0x04, CardPanel::cyan},
    {0x08, CardPanel::black},  {0x10, CardPanel::overlay}, {0x20, CardPanel::mono},
    {0x40, CardPanel::mono},
};

const char* SideName(int side) { return side ? "back" : "front"; }

uint8_t Param(const Command& command, size_t index) {
    return index < command.params.size() ? command.params[index] : 0;
}

// Print-interval value of one print line (a card column of `rows` dots), as the host
// rates it: from firmware 1.39, by the share and darkness of its inked dots; before, by
// classes of dots above 10.
int PrintIntervalValue(const uint8_t* column, size_t stride, int rows, bool from139) {
    int on = 0;
    int dense = 0;
    int sum = 0;
    for (int r = 0; r < rows; ++r) {
        const int v = column[static_cast<size_t>(r) * stride];
        if (from139 ? v != 0 : v > 10) {
            ++on;
            sum += v;
        }
        dense += v > 128;
    }
    if (!from139) {
        if (on <= 100) return 0;
        if (on <= 200) return 1;
        if (on <= 300) return 2;
        if (on <= 400) return 3;
        return dense > 400 ? 5 : 4;
    }
    if (on <= 10) return 0;
    const int a = (2560 - 10 * (sum / on)) / 256;
    if (on <= 240) return 20 - a;
    if (on <= 360) return 30 - a;
    if (on <= 480) return 40 - a;
    return 50 - a;
}

// The newer printers' line spacing. Dense print lines stretch the card as they print, so
// the host leaves out one print line each time their running print-interval value passes
// the limit (2500 from firmware 1.39, else 400), and the printer moves the card on by that
// line's pitch. The printer does not learn which line was left out; this model rates each
// line it receives as the host does and takes the gap to lie just before the line that
// would pass the limit (neighbouring lines rate alike), filling it with that line. So the
// card keeps the picture's length, as a printer's mechanics keep it. Where a dense line
// was left out just before light ones, the guess comes those light lines late, and the
// lines between sit one column off: the data cannot tell that case from the one where the
// next dense line was left out. Only the colour panels are spaced this way.
void RespacePrintLines(std::vector<uint8_t>& card, int firmware) {
    const bool from139 = firmware >= 139;
    const int limit = from139 ? 2500 : 400;
    // From firmware 4.00 the print lines run backwards along the card.
    const bool backwards = firmware >= 400;
    std::vector<uint8_t> spaced(card.size(), 0);
    auto column = [&](int printLine) { return backwards ? kCardColumns - 1 - printLine : printLine; };
    auto copyColumn = [&](int from, int to) {
        for (int r = 0; r < kCardRows; ++r)
            spaced[static_cast<size_t>(r) * kCardColumns + to] = card[static_cast<size_t>(r) * kCardColumns + from];
    };
    int sum = 0;
    int out = 0;
    for (int in = 0; in < kCardColumns && out < kCardColumns; ++in) {
        const int from = column(in);
        const int value = PrintIntervalValue(card.data() + from, kCardColumns, kCardRows, from139);
        if (sum + value > limit) {
            copyColumn(from, column(out));
            if (++out >= kCardColumns) break;
            sum = value;
        } else {
            sum += value;
        }
        copyColumn(from, column(out++));
    }
    card.swap(spaced);
}

// The decoded print data the printer holds for a panel; null when it holds none.
const DecodedPlane* HeldPlane(const PrinterState& state, int panelBit, int bufferSide, int* panelIndex) {
    int panel = 0;
    while (panel < kPanelCount && (1 << panel) != panelBit) ++panel;
    if (panel >= kPanelCount) return nullptr;
    const DecodedPlane& decoded = state.print_data.planes[bufferSide & 1][panel];
    if (!decoded.valid || decoded.card.size() != static_cast<size_t>(kCardColumns) * kCardRows) return nullptr;
    *panelIndex = panel;
    return &decoded;
}

bool HoldsPanel(const PrinterState& state, int panelBit, int bufferSide) {
    int panel = 0;
    return HeldPlane(state, panelBit, bufferSide, &panel) != nullptr;
}

// The printer's decoded print data of a panel as a card-oriented plane (kCardWidth x
// kCardHeight); false when the printer holds no data for it.
bool TakePanelPlane(const PrinterState& state, int panelBit, int bufferSide, std::vector<uint8_t>& plane) {
    plane.clear();
    int panel = 0;
    const DecodedPlane* held = HeldPlane(state, panelBit, bufferSide, &panel);
    if (held == nullptr) return false;
    const DecodedPlane& decoded = *held;
    std::vector<uint8_t> card = decoded.card;
    // Newer-set colour lines were spaced by the host (K and 1-bit panels are sent whole).
    const bool newer = decoded.command == "$TCB" || decoded.command == "$NCB";
    if (newer && !decoded.one_bit && panel <= kPanelC)
        RespacePrintLines(card, FirmwareNumber(state, true));
    // The decoded plane spans the head's 1024 print lines; the card is 1013 columns long.
    plane.resize(static_cast<size_t>(kCardWidth) * kCardHeight);
    for (int row = 0; row < kCardHeight; ++row)
        std::copy_n(card.begin() + static_cast<std::ptrdiff_t>(row) * kCardColumns, kCardWidth,
                    plane.begin() + static_cast<std::ptrdiff_t>(row) * kCardWidth);
    return true;
}

// Starts a ribbon panel set on a side when none is in use there: one print of the ribbon.
void UseRibbon(PrinterState& state, int side) {
    PrintJobState& job = state.print_job;
    ++job.ribbon_panels_used;
    if (job.set_open[side]) return;
    job.set_open[side] = true;
    if (state.ribbon_remaining > 0) --state.ribbon_remaining;
}

// Raises the fault of the job's `panel`-th print when it is due. Returns the fault raised
// (none when the print goes on).
PrintFault::Kind RaiseFaultAt(PrinterState& state, int panel) {
    PrintJobState& job = state.print_job;
    if (job.fault.kind == PrintFault::Kind::none || job.fault.kind == PrintFault::Kind::drop_data ||
        job.fault.kind == PrintFault::Kind::drop_end || job.fault.kind == PrintFault::Kind::drop_poll ||
        job.fault.at_panel != panel)
        return PrintFault::Kind::none;
    const PrintFault::Kind kind = job.fault.kind;
    if (!job.fault.persistent) job.fault.kind = PrintFault::Kind::none;
    switch (kind) {
    case PrintFault::Kind::card_jam:
        state.error_number = kSimErrorCardJam;
        break;
    case PrintFault::Kind::ribbon_out:
        state.ribbon_loaded = false;
        state.ribbon_remaining = 0;
        state.error_number = kSimErrorNoRibbon;
        break;
    case PrintFault::Kind::cover_open:
        state.cover_open = true;
        break;
    default:
        break;
    }
    return kind;
}

// The card for a newer-set print: fed from the hopper when none is in the printer, turned
// when the other side faces the head. Returns the printer error that stops it (0: ready).
int BringCardFor(PrinterState& state, int side) {
    if (!state.card_inserted) {
        if (state.hopper_cards <= 0) return kSimErrorNoCard;
        --state.hopper_cards;
        ++state.inserts;
        state.card_inserted = true;
        state.card_flipped = false;
        CardFed(state);
    }
    state.card_place = CardPlace::print;
    if (state.card_flipped != (side == 1)) {
        state.card_flipped = side == 1;
        ++state.flips;
        CardTurned(state);
    }
    return 0;
}

// Prints one panel from buffer side `bufferSide` on the side of the card facing the head.
// Returns the fault raised at this print (none: printed).
PrintFault::Kind PrintOnePanel(PrinterState& state, const PanelSlot& slot, int bufferSide) {
    PrintJobState& job = state.print_job;
    const int cardSide = state.card_flipped ? 1 : 0;
    ++job.panels_in_job;
    const PrintFault::Kind fault = RaiseFaultAt(state, job.panels_in_job);
    // A dropped connection does not stop the printer: the panel is printed.
    if (fault == PrintFault::Kind::card_jam || fault == PrintFault::Kind::ribbon_out ||
        fault == PrintFault::Kind::cover_open || fault == PrintFault::Kind::stuck)
        return fault;
    std::vector<uint8_t> plane;
    int panelIndex = 0;
    if (const DecodedPlane* held = HeldPlane(state, slot.bit, bufferSide, &panelIndex)) {
        // The card picture shows the inks as this printer's ribbon and firmware print them.
        const bool newer = held->command == "$TCB" || held->command == "$NCB";
        job.card.look = job.soft_proof ? InkLook{state.ribbon_maker, FirmwareNumber(state, newer)} : InkLook{};
    }
    if (TakePanelPlane(state, slot.bit, bufferSide, plane)) job.card.Lay(cardSide, slot.panel, plane);
    UseRibbon(state, cardSide);
    ++job.panels_printed;
    job.last_side = cardSide;
    job.printed.push_back(std::string(SideName(cardSide)) + " " + CardPanelName(slot.panel));
    // Panels print one after the other, each taking its time: this one is done then.
    job.busy_until = std::max(job.busy_until, SteadyClock::now()) + std::chrono::milliseconds(job.ms_per_panel);
    job.printed_at.push_back(job.busy_until);
    return fault;
}

// The panels a ribbon type ($SPT) carries; every panel before a print type is set.
int RibbonPanels(int printType) {
    switch (printType) {
    case 0: case 128: return 0x1F;
    case 1: return 0x30;
    case 2: return 0x3F;
    case 4: case 6: case 11: case 12: case 14: case 15: return 0x20;
    case 5: return 0x07;
    case 8: return 0x40;
    default: return kAllPanels;
    }
}

// A job fails with the printer's error (0 when it reports none).
void FailJob(PrinterState& state, int error) {
    state.print_job.state = kJobFailed;
    state.print_job.error_number = error;
}

// The card of an ended print goes out once its panels are printed; the printer then makes
// the job's further copies on fresh cards.
// `now`: a new print is coming, the printer finishes the card first.
void SendCardOutWhenDone(PrinterState& state, bool now = false) {
    PrintJobState& job = state.print_job;
    if (!job.card_out_pending || (!now && SteadyClock::now() < job.busy_until)) return;
    if (!job.stream_queue.empty()) return;  // a two-pass card still waits for panels
    job.card_out_pending = false;
    if (!state.card_inserted) return;
    const CardPicture picture = job.card;
    const std::vector<std::string> printed = job.printed;
    state.card_inserted = false;
    state.card_place = CardPlace::none;
    ++state.ejects;
    CardLeft(state);
    for (int copy = 2; copy <= job.copies && state.hopper_cards > 0; ++copy) {
        --state.hopper_cards;
        ++state.inserts;
        job.card = picture;
        UseRibbon(state, 0);
        CardLeft(state);
    }
    job.printed = printed;
}

int PanelSlotIndex(int bit) {
    for (int index = 0; index < kPanelCount; ++index)
        if (kPanelOrder[index].bit == bit) return index;
    return 0;
}

// A two-pass job prints its queued panels whose data it holds, one at a time: a panel
// prints once the one before it is done. A panel whose data has not come is passed over
// when data for a later panel is held; otherwise the printer waits.
void AdvanceStream(PrinterState& state) {
    PrintJobState& job = state.print_job;
    while (!job.stream_queue.empty() && job.state != kJobFailed && !job.stuck) {
        if (SteadyClock::now() < job.busy_until) return;  // still printing the last one
        job.stream_printing = -1;
        const PrintJobState::QueuedPanel head = job.stream_queue.front();
        if (!HoldsPanel(state, head.bit, head.side)) {
            bool later = false;
            for (size_t i = 1; i < job.stream_queue.size() && !later; ++i)
                later = HoldsPanel(state, job.stream_queue[i].bit, job.stream_queue[i].side);
            if (!later) return;  // waiting for its data
            job.stream_queue.erase(job.stream_queue.begin());
            ++job.passed_over;
            continue;
        }
        job.stream_queue.erase(job.stream_queue.begin());
        job.stream_waits = 0;
        if (const int error = BringCardFor(state, head.side); error != 0) {
            FailJob(state, error);
            break;
        }
        const PanelSlot& slot = kPanelOrder[PanelSlotIndex(head.bit)];
        if (job.print_type == 2 && slot.bit == 0x20 && head.side == 0) BringCardFor(state, 1);
        const PrintFault::Kind fault = PrintOnePanel(state, slot, head.side);
        ++job.streamed_panels;
        job.stream_printing = PanelSlotIndex(head.bit) + 6 * head.side;
        if (fault == PrintFault::Kind::stuck) {
            job.stuck = true;
        } else if (fault == PrintFault::Kind::job_error) {
            FailJob(state, 0);
        } else if (fault != PrintFault::Kind::none && fault != PrintFault::Kind::drop_connection) {
            FailJob(state, CurrentError(state));
        }
    }
    if (job.state == kJobFailed) job.stream_queue.clear();
}

// The panels of one $PCP: returns the reply.
Reply PrintPanelsNewer(PrinterState& state, int p1, int p2) {
    PrintJobState& job = state.print_job;
    SendCardOutWhenDone(state, true);
    if (const int error = CurrentError(state); error != 0) return Reply::Refused(error);
    if (!state.ribbon_loaded || state.ribbon_remaining <= 0) return Reply::Refused(kSimErrorNoRibbon);
    // The print buffers the panels come from (the back bit).
    const int side = (p1 & kBackSide) ? 1 : 0;
    // The side of the card they go on. Up to firmware 1.30 a host's back side does not count
    // for the image prints, so it turns the card itself and prints the back without the back
    // bit: a print without it goes on the side facing the head (the back of a turned card).
    // A back bit, where a host sends one, still brings the back to the head.
    int cardSide = side;
    if (side == 0 && state.card_inserted && FirmwareNumber(state, true) <= kLastFirmwareWithoutSides)
        cardSide = state.card_flipped ? 1 : 0;
    // "Every panel" means every panel of the ribbon the job prints with.
    const int panels = (p1 & kAllPanels) == 0 ? RibbonPanels(job.print_type) : (p1 & kAllPanels);
    // A two-pass print brings the card for each panel as it prints.
    if (!job.two_pass || p2 == kSkipPanels)
        if (const int error = BringCardFor(state, cardSide); error != 0) return Reply::Refused(error);
    job.last_print_panels = p1;
    job.last_print_option = p2;
    if (p2 == kSkipPanels) {
        for (const PanelSlot& slot : kPanelOrder)
            if ((panels & slot.bit) && slot.bit <= 0x04) {
                UseRibbon(state, cardSide);
                ++job.panels_skipped;
            }
        return Reply::Done();
    }
    bool dropped = false;
    // The after-print code: the front's overlay may wait for the back (duplex mode 2).
    const bool holdOverlay = p2 == kHoldOverlay && cardSide == 0;
    if (p2 == kHoldOverlay) job.overlay_waits = cardSide == 0;
    job.eject_at_end = p2 == 0 || p2 == 64 || (cardSide == 1 && (p2 == 2 || p2 == 4));
    if (job.two_pass) {
        // The panels print as their data comes.
        for (const PanelSlot& slot : kPanelOrder)
            if ((panels & slot.bit) && !(holdOverlay && slot.bit == 0x10)) job.stream_queue.push_back({side, slot.bit});
        job.stream_waits = 0;
        if (job.state != kJobFailed) job.state = kJobPrinting;
        AdvanceStream(state);
        return Reply::Done();
    }
    for (const PanelSlot& slot : kPanelOrder) {
        if (!(panels & slot.bit)) continue;
        if (holdOverlay && slot.bit == 0x10) continue;
        // "Every panel" prints the panels the printer holds data for.
        if ((p1 & kAllPanels) == 0 && !HoldsPanel(state, slot.bit, side)) continue;
        // A YMCKO-K ribbon puts the resin black of the front buffers on the other side of
        // the card; the back buffers' resin black stays on the back.
        if (job.print_type == 2 && slot.bit == 0x20 && side == 0) BringCardFor(state, 1 - cardSide);
        const PrintFault::Kind fault = PrintOnePanel(state, slot, side);
        // The host is gone, the job it gave goes on.
        if (fault == PrintFault::Kind::drop_connection) {
            dropped = true;
            continue;
        }
        if (fault == PrintFault::Kind::stuck) {
            job.stuck = true;
            break;
        }
        if (fault != PrintFault::Kind::none && fault != PrintFault::Kind::job_error) {
            FailJob(state, CurrentError(state));
            break;
        }
        if (fault == PrintFault::Kind::job_error) FailJob(state, 0);
    }
    if (job.state != kJobFailed && cardSide == 1 && p2 == 4 && job.overlay_waits) {
        // The card turns back for the front's overlay.
        job.overlay_waits = false;
        if (HoldsPanel(state, 0x10, 0)) {
            BringCardFor(state, 0);
            PrintOnePanel(state, kPanelOrder[4], 0);
        }
    }
    if (job.state != kJobFailed) job.state = kJobPrinting;
    return dropped ? DroppedConnection() : Reply::Done();
}

// Takes the fault `kind` when it is due at the `count`-th event of its kind.
bool TakeFault(PrinterState& state, PrintFault::Kind kind, int count) {
    PrintFault& fault = state.print_job.fault;
    if (fault.kind != kind || (count != 0 && fault.at_panel != count)) return false;
    if (!fault.persistent) fault.kind = PrintFault::Kind::none;
    return true;
}

}  // namespace

bool ParsePrintFault(const std::string& text, PrintFault::Kind& kind) {
    static const std::pair<const char*, PrintFault::Kind> kNames[] = {
        {"jam", PrintFault::Kind::card_jam},        {"ribbon-out", PrintFault::Kind::ribbon_out},
        {"cover-open", PrintFault::Kind::cover_open}, {"drop", PrintFault::Kind::drop_connection},
        {"job-error", PrintFault::Kind::job_error}, {"stuck", PrintFault::Kind::stuck},
        {"drop-data", PrintFault::Kind::drop_data}, {"drop-end", PrintFault::Kind::drop_end},
        {"drop-poll", PrintFault::Kind::drop_poll},
    };
    for (const auto& [name, value] : kNames)
        if (text == name) {
            kind = value;
            return true;
        }
    return false;
}

void StreamDataArrived(PrinterState& state) {
    state.print_job.stream_waits = 0;
    AdvanceStream(state);
}

bool DropsPrintData(PrinterState& state) {
    return TakeFault(state, PrintFault::Kind::drop_data, ++state.print_job.data_in_job);
}

Reply DroppedConnection() {
    Reply reply;
    reply.kind = Reply::Kind::silent;
    reply.drop = true;
    return reply;
}

void CardFed(PrinterState& state) {
    PrintJobState& job = state.print_job;
    job.card.Clear();
    job.printed.clear();
    job.printed_at.clear();
    // Older printers have no job: a card's panel prints count from its feed.
    if (!job.job_open) job.panels_in_job = 0;
    job.set_open[0] = job.set_open[1] = false;
}

void CardTurned(PrinterState& state) {
    PrintJobState& job = state.print_job;
    job.set_open[0] = job.set_open[1] = false;
}

void CardLeft(PrinterState& state) {
    PrintJobState& job = state.print_job;
    const bool printed = job.card.sides[0].Any() || job.card.sides[1].Any();
    if (printed) {
        ++job.cards_finished;
        job.last_card = job.card;
        if (!job.output_folder.empty()) {
            std::string error;
            if (!WriteCardPictures(job.card, job.output_folder, "card-" + std::to_string(job.cards_finished),
                                   &job.written_files, &error))
                job.last_write_error = error;
        }
    }
    job.card.Clear();
    job.set_open[0] = job.set_open[1] = false;
    job.data_in_job = 0;
}

// ---- Newer set ----

Reply JobStartOfPrinting(PrinterState& state, const Command& command) {
    if (const int error = CurrentError(state); error != 0) return Reply::Refused(error);
    PrintJobState& job = state.print_job;
    SendCardOutWhenDone(state);
    job.job_open = true;
    job.rewrite_option = Param(command, 0);
    job.two_pass = job.rewrite_option == 1;
    job.state = 0;
    job.error_number = 0;
    job.panels_in_job = 0;
    job.data_in_job = 0;
    job.polls_in_job = 0;
    job.stuck = false;
    ++job.jobs_started;
    return PrintDataStart(state, command);
}

Reply JobSetPrintType(PrinterState& state, const Command& command) {
    if (command.params.size() != 4) return Reply::Refused(21);
    if (!state.ribbon_loaded) return Reply::Refused(kSimErrorNoRibbon);
    state.print_job.print_type = command.params[0];
    state.print_job.copies = std::max(1, (command.params[1] << 8) | command.params[2]);
    return Reply::Done();
}

Reply JobClearBuffers(PrinterState& state, const Command& command) {
    ++state.print_job.buffer_clears;
    return PrintDataClear(state, command);
}

Reply JobPrintPanels(PrinterState& state, const Command& command) {
    return PrintPanelsNewer(state, Param(command, 0), Param(command, 1));
}

Reply JobEndOfPrint(PrinterState& state, const Command&) {
    PrintJobState& job = state.print_job;
    job.job_number = job.job_number % 255 + 1;
    job.job_open = false;
    // A two-pass card may not be in yet: its first panel's data has not come.
    if (job.eject_at_end && (state.card_inserted || !job.stream_queue.empty()) && job.state != kJobFailed) {
        job.eject_at_end = false;
        job.card_out_pending = true;  // once the panels are printed
        SendCardOutWhenDone(state);
    }
    if (TakeFault(state, PrintFault::Kind::drop_end, 0)) return DroppedConnection();
    return Reply::WithData({static_cast<uint8_t>(std::min(job.panels_in_job, 255)), static_cast<uint8_t>(job.job_number)});
}

Reply JobStatus(PrinterState& state, const Command&) {
    PrintJobState& job = state.print_job;
    AdvanceStream(state);
    SendCardOutWhenDone(state);
    if (job.state == kJobPrinting && !job.stuck && job.stream_queue.empty() && SteadyClock::now() >= job.busy_until)
        job.state = 0;
    if (TakeFault(state, PrintFault::Kind::drop_poll, ++job.polls_in_job)) return DroppedConnection();
    const int remaining = std::max(0, state.ribbon_remaining);
    const bool inUse = job.in_use_polls > 0;
    if (inUse) --job.in_use_polls;
    const int jobState = inUse ? kJobPrinting : job.state;
    Reply reply = Reply::WithData({static_cast<uint8_t>(jobState), static_cast<uint8_t>(job.job_number),
                                   static_cast<uint8_t>(job.error_number),
                                   static_cast<uint8_t>(std::min(job.panels_in_job, 255)),
                                   static_cast<uint8_t>(jobState == kJobPrinting ? std::min(job.copies, 255) : 0),
                                   static_cast<uint8_t>(remaining >> 8),
                                   static_cast<uint8_t>(remaining), 0});
    if (inUse) reply.status_word = ErrorStatusWord(kSimErrorInUse);
    return reply;
}

Reply JobCancel(PrinterState& state, const Command&) {
    PrintJobState& job = state.print_job;
    if (job.state != 0 || job.job_open) ++job.cancelled_jobs;
    if (state.card_inserted && (job.state != 0 || job.job_open || job.panels_in_job > 0)) {
        // The cancelled job's card is rejected.
        state.card_inserted = false;
        state.card_place = CardPlace::none;
        ++state.rejects;
        CardLeft(state);
    }
    job.overlay_waits = false;
    job.eject_at_end = false;
    job.card_out_pending = false;
    job.stream_queue.clear();
    job.state = 0;
    job.error_number = 0;
    job.stuck = false;
    job.job_open = false;
    job.busy_until = SteadyClock::now();
    return Reply::Done();
}

Reply JobReprint(PrinterState& state, const Command&) {
    PrintJobState& job = state.print_job;
    if (const int error = CurrentError(state); error != 0) return Reply::Refused(error);
    if (job.state != kJobFailed) return Reply::Refused(kCommandNotValid);
    // The spoiled card goes out; the job runs again on a fresh one.
    if (state.card_inserted) {
        state.card_inserted = false;
        state.card_place = CardPlace::none;
        ++state.rejects;
        CardLeft(state);
    }
    ++job.reprints;
    job.state = 0;
    job.error_number = 0;
    job.panels_in_job = 0;
    return PrintPanelsNewer(state, job.last_print_panels, job.last_print_option);
}

Reply JobPrintDataStatus(PrinterState& state, const Command&) {
    PrintJobState& job = state.print_job;
    if (job.two_pass) {
        AdvanceStream(state);
        if (job.stream_printing < 0 && !job.stream_queue.empty() && ++job.stream_waits >= kStreamWaits) {
            // The host has nothing for the panel waited for: it is passed over.
            job.stream_queue.erase(job.stream_queue.begin());
            job.stream_waits = 0;
            ++job.passed_over;
            AdvanceStream(state);
        }
        int status = kNothingToPrint;
        if (SteadyClock::now() < job.busy_until && job.stream_printing >= 0) status = job.stream_printing;
        else if (!job.stream_queue.empty())
            status = PanelSlotIndex(job.stream_queue.front().bit) + 6 * job.stream_queue.front().side;
        return Reply::WithData({static_cast<uint8_t>(status)});
    }
    int held = 0;
    for (const PanelSlot& slot : kPanelOrder)
        if (HoldsPanel(state, slot.bit, 0)) held |= slot.bit;
    return Reply::WithData({static_cast<uint8_t>(held)});
}

Reply JobLaminate(PrinterState&, const Command&) { return Reply::Refused(kCommandNotValid); }

// ---- Older set ----

Reply OlderPanelPrint(PrinterState& state, const Command& command) {
    const std::string keyword = command.text.substr(0, command.text.find(' '));
    const int n = OlderNumber(command.text, 0);
    PanelSlot slot{0x01, CardPanel::yellow};
    int bufferSide = 0;
    if (keyword == "IS") {
        slot = kPanelOrder[std::clamp(n % 10, 0, 3)];
        bufferSide = n >= 10 ? 1 : 0;
    } else if (keyword == "IV") {
        slot = kPanelOrder[4];
        bufferSide = (n >= 40 || (n >= 10 && n < 30)) ? 1 : 0;
    } else if (keyword == "I") {
        slot = kPanelOrder[5];
        bufferSide = (n >= 40 || (n >= 10 && n < 30)) ? 1 : 0;
    } else {  // "IE"
        slot = kPanelOrder[6];
        bufferSide = n >= 10 ? 1 : 0;
    }
    if (const int error = CurrentError(state); error != 0) return Reply::Refused(error);
    if (!state.card_inserted) return Reply::Refused(kSimErrorNoCard);
    if (!state.ribbon_loaded || state.ribbon_remaining <= 0) return Reply::Refused(kSimErrorNoRibbon);
    PrintJobState& job = state.print_job;
    const PrintFault::Kind fault = PrintOnePanel(state, slot, bufferSide);
    Reply reply;
    switch (fault) {
    case PrintFault::Kind::drop_connection:
        return DroppedConnection();  // the panel was printed
    case PrintFault::Kind::stuck:
        reply.kind = Reply::Kind::silent;
        return reply;
    case PrintFault::Kind::none:
    case PrintFault::Kind::job_error:  // the older set has no job status to report it in
        reply.delay_ms = job.ms_per_panel;
        return reply;
    default:
        return Reply::Refused(CurrentError(state));
    }
}

Reply OlderPanelSkip(PrinterState& state, const Command&) {
    if (const int error = CurrentError(state); error != 0) return Reply::Refused(error);
    if (!state.card_inserted) return Reply::Refused(kSimErrorNoCard);
    const int side = state.card_flipped ? 1 : 0;
    for (int panel = 0; panel < 3; ++panel) {
        UseRibbon(state, side);
        ++state.print_job.panels_skipped;
    }
    return Reply::Done();
}

Reply OlderSaveMode(PrinterState& state, const Command& command) {
    state.print_job.save_mode = OlderNumber(command.text, 0);
    return Reply::Done();
}

Reply OlderClearBuffers(PrinterState& state, const Command& command) {
    ++state.print_job.buffer_clears;
    if (command.text.rfind("$F", 0) == 0 && command.text.rfind("$FP", 0) != 0) {
        // "$F" ("$F 1" the back) clears the Y, M, C and K buffers together.
        const int side = OlderNumber(command.text, 0) == 1 ? 1 : 0;
        for (int panel = kPanelY; panel <= kPanelK; ++panel) state.print_data.planes[side][panel] = DecodedPlane{};
        return Reply::Done();
    }
    return PrintDataOlderClear(state, command);
}


const SimCommandTable& PrintJobCommands() {
    static const SimCommandTable table = {
        {"$SOP", {}, JobStartOfPrinting},
        {"$SPT", {}, JobSetPrintType},
        {"$CCB", {}, JobClearBuffers},
        {"$PCP", {}, JobPrintPanels},
        {"$EOP", {}, JobEndOfPrint},
        {"$PJS", {}, JobStatus},
        {"$CPJ", {}, JobCancel},
        {"$RPE", {}, JobReprint},
        {"$PDS", {}, JobPrintDataStatus},
        {"$POL", {}, JobLaminate},
        {"", {"IS", "IV", "I", "IE"}, OlderPanelPrint},
        {"", {"IPS"}, OlderPanelSkip},
        {"", {"$FO"}, OlderSaveMode},
        {"", {"$F", "$FP", "vF", "F", "FE"}, OlderClearBuffers},
    };
    return table;
}

}  // namespace orvpw::sim
