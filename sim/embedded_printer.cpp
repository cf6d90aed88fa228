// EmbeddedPrinter: the public face of SimPrinter for programs that embed the simulator.
#include <utility>

#include "sim/orvpw_sim.h"
#include "sim/scanner_model.h"
#include "sim/scanner_server.h"
#include "sim/sim_printer.h"

namespace orvpw::sim {

// Member order matters here: scannerServer is built from a reference to scanner, and members are
// built in declaration order, so scanner must stay above scannerServer. StartScanner fills
// scannerError and LastError reads it.
struct EmbeddedPrinter::Impl {
    explicit Impl(SimConfig config) : printer(std::move(config)) {}
    SimPrinter printer;
    SimScanner scanner;
    ScannerServer scannerServer{scanner};
    std::string scannerError;
};

// What the scanner sees: the card in the printer when anything is printed on it, else the
// last printed card that left it.
static CardPicture ScannedCard(const SimPrinter& printer) {
    // A side counts as printed when Any() reports something on it. When both sides of the card in
    // the printer are blank, the scanner is shown the last card that left instead.
    const PrinterState state = printer.State();
    const CardPicture& current = state.print_job.card;
    return current.sides[0].Any() || current.sides[1].Any() ? current : state.print_job.last_card;
}

namespace {

// Only address, port and newer come from the options; every other SimConfig field keeps its
// default.
SimConfig ConfigOf(const EmbeddedPrinter::Options& options) {
    SimConfig config;
    config.address = options.address;
    config.port = options.port;
    config.newer = options.newer;
    // A program shows its user the card: as the printer's inks look on it.
    config.initial_state.print_job.soft_proof = true;
    return config;
}

}  // namespace

// The lambda holds a raw pointer to the printer inside impl_, which lives exactly as long as this
// object. The scanner calls it each time it needs a picture, so it always sees the current state.
EmbeddedPrinter::EmbeddedPrinter(Options options) : impl_(std::make_unique<Impl>(ConfigOf(options))) {
    SimPrinter* printer = &impl_->printer;
    impl_->scanner.SetCardSource([printer] { return ScannedCard(*printer); });
}

// Stopping here brings the scanner server and the printer down before Impl's members are
// destroyed.
EmbeddedPrinter::~EmbeddedPrinter() { Stop(); }

bool EmbeddedPrinter::Start() { return impl_->printer.Start(); }

// The scanner server stops first. The observer is cleared next, so no host callback runs while the
// printer shuts down. The printer stops last.
void EmbeddedPrinter::Stop() {
    impl_->scannerServer.Stop();
    impl_->printer.SetFrameObserver({});
    impl_->printer.Stop();
}

// A scanner error wins over a printer error. Because StartScanner clears it at every start, the
// printer's error is reported only while the last scanner start succeeded or none was tried.
std::string EmbeddedPrinter::LastError() const {
    return impl_->scannerError.empty() ? impl_->printer.LastError() : impl_->scannerError;
}

bool EmbeddedPrinter::StartScanner(const std::string& address, uint16_t port) {
    impl_->scannerError.clear();
    // This knob is set again on every start, before the server begins answering.
    impl_->scanner.knobs.frame_after_ready_ms = 100;
    return impl_->scannerServer.Start(address, port, &impl_->scannerError);
}

uint16_t EmbeddedPrinter::ScannerPort() const { return impl_->scannerServer.Port(); }

uint16_t EmbeddedPrinter::Port() const { return impl_->printer.Port(); }

void EmbeddedPrinter::SetCardFolder(const std::string& folder) {
    // Each setter changes one field under UpdateState, so the change lands between commands rather
    // than in the middle of one.
    impl_->printer.UpdateState([&](PrinterState& state) { state.print_job.output_folder = folder; });
}

void EmbeddedPrinter::SetPanelMilliseconds(uint32_t ms) {
    impl_->printer.UpdateState([&](PrinterState& state) { state.print_job.ms_per_panel = ms; });
}

// When ParsePrintFault does not know kind, this returns false and leaves the state untouched.
// atPanel and persistent are stored as given.
bool EmbeddedPrinter::SetPrintFault(const std::string& kind, int atPanel, bool persistent) {
    PrintFault fault;
    if (!ParsePrintFault(kind, fault.kind)) return false;
    fault.at_panel = atPanel;
    fault.persistent = persistent;
    impl_->printer.UpdateState([&](PrinterState& state) { state.print_job.fault = fault; });
    return true;
}

bool EmbeddedPrinter::InsertMemoryCard(int socket, int type) {
    // Sockets 0 to 8 are the nine sockets, and only types 1 and 2 are accepted. Anything else
    // returns false without touching the state. A valid call replaces any memory card already in
    // that socket.
    if (socket < 0 || socket > 8 || (type != 1 && type != 2)) return false;
    impl_->printer.UpdateState([&](PrinterState& state) {
        state.contact.sockets[static_cast<size_t>(socket)].memory = MemoryCard(type);
    });
    return true;
}

void EmbeddedPrinter::Raise(Fault fault) {
    // simFault starts at card_jam, so a Fault value outside the four cases raises a card jam.
    SimFault simFault = SimFault::card_jam;
    switch (fault) {
    case Fault::card_jam: simFault = SimFault::card_jam; break;
    case Fault::no_card: simFault = SimFault::no_card; break;
    case Fault::no_ribbon: simFault = SimFault::no_ribbon; break;
    case Fault::cover_open: simFault = SimFault::cover_open; break;
    }
    impl_->printer.UpdateState([&](PrinterState& state) { sim::Raise(state, simFault); });
}

// The read-outs copy only their fields: the whole state holds the decoded planes.
EmbeddedPrinter::Progress EmbeddedPrinter::JobProgress() const {
    Progress progress;
    impl_->printer.UpdateState([&](PrinterState& state) {
        // The panels whose print has ended by now, as a person watching the printer sees them.
        const auto now = std::chrono::steady_clock::now();
        const PrintJobState& job = state.print_job;
        for (size_t i = 0; i < job.printed.size(); ++i)
            if (i >= job.printed_at.size() || job.printed_at[i] <= now) progress.printed.push_back(job.printed[i]);
        progress.jobState = state.print_job.state;
        progress.jobNumber = state.print_job.job_number;
    });
    return progress;
}

EmbeddedPrinter::CardFiles EmbeddedPrinter::WrittenCards() const {
    CardFiles files;
    impl_->printer.UpdateState([&](PrinterState& state) {
        files.written = state.print_job.written_files;
        files.error = state.print_job.last_write_error;
    });
    return files;
}

bool EmbeddedPrinter::WritePanelPng(const std::string& path, std::string* error) const {
    // Only the panel lines are copied into a fresh DisplayMemoryState; its other fields keep their
    // defaults.
    DisplayMemoryState panel;
    impl_->printer.UpdateState([&](PrinterState& state) { panel.lines = state.display_memory.lines; });
    return sim::WritePanelPng(panel, path, kSimPanelPngScale, error);
}

void EmbeddedPrinter::OnAnswer(std::function<void()> observer) {
    // An empty function removes the observer. Otherwise the observer runs for each frame whose
    // direction is sent and never for received frames.
    if (!observer) {
        impl_->printer.SetFrameObserver({});
        return;
    }
    impl_->printer.SetFrameObserver([observer = std::move(observer)](const Frame& frame) {
        if (frame.direction == Frame::Direction::sent) observer();
    });
}

}  // namespace orvpw::sim
