/*
 * Runs a simulated printer as a TCP server on its own thread and answers each parsed command with
 * bytes built from the shared printer state, the test script and any custom handlers. Run waits on
 * the endpoint, feeds received bytes to the parser and passes each command through Process, which
 * picks a script entry, executes, encodes and hands the answer to Deliver. Every byte received or
 * sent is logged as a Frame that tests read or wait for. Test threads talk to the server thread
 * through the fields behind `lock` and a few atomic flags, and must call Start before any traffic
 * and Stop before destruction.
 */
#include "sim/sim_printer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "sim/answer_frames.h"
#include "sim/pty_serial.h"
#include "sim/tcp_endpoint.h"

namespace orvpw::sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIdleWaitMs = 100;
constexpr int kRelistenRetryMs = 50;

// An empty match takes any command. In the newer form a three-character match is compared with the
// mnemonic and any other length with the full name. In the older form the text must equal the
// match when `exact` is set, and otherwise only start with it, so "&B" takes "&B 1 ...".
bool Matches(const ScriptedAction& action, const Command& command) {
    if (action.match.empty()) return true;
    if (command.form == CommandForm::newer) {
        if (action.match.size() == 3) return command.mnemonic == action.match;
        return command.Name() == action.match;
    }
    if (action.exact) return command.text == action.match;
    return command.text.compare(0, action.match.size(), action.match) == 0;
}

// Caps the shown name at 40 characters and writes every byte outside 20h..7Eh as \xHH. For
// example, a 0x1B byte becomes "\x1B", and a 50-character name is cut to 40 with "..." added.
std::string PrintableCommand(const std::string& name) {
    constexpr size_t kShown = 40;
    std::string shown;
    for (size_t i = 0; i < name.size() && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    if (name.size() > kShown) shown += "...";
    return shown;
}

}  // namespace

// Entry point of the builder chain; the other setters return *this so calls can be chained.
ScriptedAction ScriptedAction::On(std::string match) {
    ScriptedAction action;
    action.match = std::move(match);
    return action;
}

// GarbageBefore and GarbageInstead share one buffer and placement, so the later call wins.
ScriptedAction& ScriptedAction::GarbageBefore(std::vector<uint8_t> bytes) {
    garbage = std::move(bytes);
    garbage_placement = GarbagePlacement::before;
    return *this;
}

ScriptedAction& ScriptedAction::GarbageInstead(std::vector<uint8_t> bytes) {
    garbage = std::move(bytes);
    garbage_placement = GarbagePlacement::instead;
    return *this;
}

// Deliver sends the payload in these chunk sizes with `gap_ms` between chunks; bytes left after
// the last size go out in one piece.
ScriptedAction& ScriptedAction::Split(std::vector<size_t> sizes, uint32_t gap_ms) {
    split = std::move(sizes);
    split_gap_ms = gap_ms;
    return *this;
}

// Uppercase byte pairs joined by single spaces, e.g. {0x1B, 0x0A} gives "1B 0A".
std::string HexText(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) text += ' ';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// The time is microseconds since Start, printed as seconds and six digits, so 1234567 becomes "
// 1.234567". A malformed frame shows "(malformed)" in place of its name.
std::string Frame::FormatLine() const {
    char head[64];
    std::snprintf(head, sizeof head, "%4lld.%06lld %s ", static_cast<long long>(time.count() / 1000000),
                  static_cast<long long>(time.count() % 1000000), direction == Direction::received ? "RX" : "TX");
    std::string line = head;
    line += malformed ? "(malformed)" : PrintableCommand(command);
    line += ' ';
    line += std::to_string(bytes.size());
    line += ": ";
    line += HexText(bytes);
    return line;
}

// Fields are grouped by the thread that may touch them. `port`, `started_at`, `thread`, `serial`
// and `discovery` are set by Start and Stop.
struct SimPrinter::Impl {
    explicit Impl(SimConfig configuration)
        : config(std::move(configuration)),
          parser(config.newer ? CommandForm::newer : CommandForm::older, config.max_command_bytes),
          state(config.initial_state) {}

    // ---- fixed after construction ----
    const SimConfig config;

    // ---- server thread only ----
    TcpEndpoint endpoint;
    CommandParser parser;
    Clock::time_point relisten_at{};
    Clock::time_point last_bytes_at{};
    uint64_t connection_generation = 0;

    // ---- shared, under `lock` ----
    mutable std::mutex lock;
    mutable std::condition_variable frames_changed;
    PrinterState state;
    std::deque<ScriptedAction> script;
    std::deque<Frame> frames;
    std::unordered_map<std::string, CommandHandler> handlers;
    FrameObserver observer;
    std::string last_error;

    // ---- shared, atomic ----
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    std::atomic<bool> disconnect_requested{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> restarting{false};
    std::atomic<uint32_t> connections{0};
    uint16_t port = 0;
    Clock::time_point started_at{};
    std::thread thread;
    std::unique_ptr<PtySerialBridge> serial;
    std::unique_ptr<DiscoveryAnswerer> discovery;

    void Run();
    void HandleCommands(std::vector<Command>& commands);
    void Process(const Command& command);
    std::vector<uint8_t> Encode(const Reply& reply, const Command& command) const;
    void Deliver(const std::vector<uint8_t>& answer, const ScriptedAction* action, const std::string& name);
    bool SendLogged(const std::vector<uint8_t>& bytes, const std::string& name);
    bool SleepFor(uint32_t ms);
    void BeginRestart();
    void DropClient();
    void Record(Frame::Direction direction, const std::string& name, std::vector<uint8_t> bytes, bool malformed);
};

// The frame is copied into the log under the lock, and the log is trimmed from the front to
// `frame_log_limit`, with at least one frame kept. The observer is copied under the lock but
// called after the lock is released, so it may call SimPrinter methods that take the lock.
void SimPrinter::Impl::Record(Frame::Direction direction, const std::string& name, std::vector<uint8_t> bytes,
                              bool malformed) {
    Frame frame;
    frame.direction = direction;
    frame.time = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_at);
    frame.command = name;
    frame.bytes = std::move(bytes);
    frame.malformed = malformed;
    FrameObserver notify;
    {
        std::lock_guard<std::mutex> guard(lock);
        frames.push_back(frame);
        while (frames.size() > std::max<size_t>(config.frame_log_limit, 1)) frames.pop_front();
        notify = observer;
    }
    frames_changed.notify_all();
    if (notify) notify(frame);
}

// Resetting the parser keeps half a command from the old connection out of the next one. Bumping
// the generation makes HandleCommands drop the commands still queued from that batch.
void SimPrinter::Impl::DropClient() {
    endpoint.DropClient();
    parser.Reset();
    connected = false;
    ++connection_generation;
}

// Returns false as soon as Stop or Disconnect is requested, so scripted delays end promptly. It
// sleeps in slices of at most 100 ms, each rounded up by 1 ms so it does not wake just short of
// the deadline. For example, 250 ms is slept as 100, 100 and about 51.
bool SimPrinter::Impl::SleepFor(uint32_t ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (stop || disconnect_requested) return false;
        const auto now = Clock::now();
        if (now >= deadline) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        endpoint.Sleep(static_cast<int>(std::min<long long>(left, kIdleWaitMs)));
    }
}

// Empty bytes send nothing and only report whether a client is still there. A frame is logged only
// when the send succeeds, and a client lost during the send is dropped here.
bool SimPrinter::Impl::SendLogged(const std::vector<uint8_t>& bytes, const std::string& name) {
    if (bytes.empty()) return endpoint.HasClient();
    const bool sent = endpoint.Send(bytes.data(), bytes.size());
    if (sent) Record(Frame::Direction::sent, name, bytes, false);
    if (!endpoint.HasClient()) DropClient();
    return sent;
}

// Without a script entry the answer goes out whole. Otherwise the delay comes first and then the
// payload is built: garbage followed by the answer, garbage alone for "instead", or the answer
// alone. That payload is cut to `send_only` and `close_after`, and then split into chunks.
void SimPrinter::Impl::Deliver(const std::vector<uint8_t>& answer, const ScriptedAction* action,
                               const std::string& name) {
    if (action == nullptr) {
        SendLogged(answer, name);
        return;
    }
    if (action->silent) return;
    if (action->delay_ms > 0 && !SleepFor(action->delay_ms)) return;

    std::vector<uint8_t> payload;
    if (!action->garbage.empty()) payload = action->garbage;
    if (action->garbage.empty() || action->garbage_placement == ScriptedAction::GarbagePlacement::before)
        payload.insert(payload.end(), answer.begin(), answer.end());
    if (action->send_only && *action->send_only < payload.size()) payload.resize(*action->send_only);
    const bool close = action->close_after.has_value();
    if (close && *action->close_after < payload.size()) payload.resize(*action->close_after);

    // Chunks longer than what is left are shortened, and zero-size chunks are skipped. For a
    // 10-byte payload and split {3, 4}, the sends are 3 bytes, a gap, 4 bytes, a gap and the last
    // 3 bytes.
    size_t offset = 0;
    for (size_t chunk : action->split) {
        if (offset >= payload.size()) break;
        chunk = std::min(chunk, payload.size() - offset);
        if (chunk == 0) continue;
        if (!SendLogged({payload.begin() + static_cast<std::ptrdiff_t>(offset),
                         payload.begin() + static_cast<std::ptrdiff_t>(offset + chunk)}, name))
            return;
        offset += chunk;
        if (offset < payload.size() && !SleepFor(action->split_gap_ms)) return;
    }
    if (offset < payload.size() &&
        !SendLogged({payload.begin() + static_cast<std::ptrdiff_t>(offset), payload.end()}, name))
        return;
    // With close_after 0 nothing is sent and the client is simply dropped.
    if (close) DropClient();
}

// A newer-form unknown command is answered with mnemonic "XXX" and the configured status word. An
// older-form unknown command gets the configured NAK, or silence when `older_unknown_silent` is
// set. An older-form answer with a nonzero NAK number becomes a NAK instead of an ACK.
std::vector<uint8_t> SimPrinter::Impl::Encode(const Reply& reply, const Command& command) const {
    if (command.form == CommandForm::newer) {
        switch (reply.kind) {
        case Reply::Kind::silent: return {};
        case Reply::Kind::unknown: return NewerAnswer(command.class_char, "XXX", config.unknown_status_word, {});
        case Reply::Kind::answer: return NewerAnswer(command.class_char, command.mnemonic, reply.status_word, reply.data);
        }
        return {};
    }
    switch (reply.kind) {
    case Reply::Kind::silent: return {};
    case Reply::Kind::unknown:
        if (config.older_unknown_silent) return {};
        return OlderNak(config.unknown_nak_number);
    case Reply::Kind::answer:
        if (reply.nak_number != 0) return OlderNak(reply.nak_number);
        return OlderAck(reply.with_block, reply.data);
    }
    return {};
}

void SimPrinter::Impl::Process(const Command& command) {
    // A malformed command is logged with an empty name and gets no answer.
    const std::string name = command.malformed ? std::string() : command.Name();
    Record(Frame::Direction::received, name, command.raw, command.malformed);
    if (command.malformed) return;

    ScriptedAction action;
    bool scripted = false;
    std::vector<uint8_t> answer;
    bool restart = false;
    uint32_t work_ms = 0;
    bool drop = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        // The first matching entry wins. An entry that is not persistent is used once and then
        // removed.
        for (auto it = script.begin(); it != script.end(); ++it) {
            if (!Matches(*it, command)) continue;
            action = *it;
            scripted = true;
            if (!it->persistent) script.erase(it);
            break;
        }
        // A scripted refusal, meaning a nonzero status word or NAK, skips executing the command
        // unless `execute` says otherwise, so the refused command leaves the state unchanged.
        const bool refuses = scripted && ((action.status_word && *action.status_word != 0) ||
                                          (action.nak_number && *action.nak_number != 0));
        const bool execute = scripted ? action.execute.value_or(!refuses) : true;
        Reply reply;
        if (execute) {
            // Handlers are keyed by the full newer name or by the older text up to its first
            // space, so "&B 1 x" uses key "&B". Handlers and ExecuteCommand run with the lock
            // held, so they must not call SimPrinter methods that take it.
            const std::string key = command.form == CommandForm::newer
                                        ? command.Name()
                                        : command.text.substr(0, command.text.find(' '));
            auto handler = handlers.find(key);
            reply = handler != handlers.end() ? handler->second(state, command) : ExecuteCommand(state, command);
        }
        if (scripted) {
            // A scripted answer makes the printer "know" the command.
            if ((action.status_word || action.nak_number || action.data) && reply.kind != Reply::Kind::answer)
                reply.kind = Reply::Kind::answer;
            if (action.status_word) reply.status_word = *action.status_word;
            if (action.nak_number) reply.nak_number = *action.nak_number;
            if (action.data) {
                reply.data = *action.data;
                reply.with_block = true;
            }
        }
        answer = Encode(reply, command);
        // A raw answer replaces the encoded bytes completely, including any NAK or status.
        if (scripted && action.raw_answer) answer = *action.raw_answer;
        restart = reply.restart;
        work_ms = reply.delay_ms;
        drop = reply.drop;
        // The restart changes the state at once, but BeginRestart waits until the answer has been
        // delivered.
        if (restart) ApplyRestart(state);
    }
    // A drop closes the connection without any answer.
    if (drop) {
        DropClient();
        return;
    }
    if (work_ms > 0 && !SleepFor(work_ms)) return;
    Deliver(answer, scripted ? &action : nullptr, name);
    if (restart) BeginRestart();
}

// The listener is closed and the client dropped. Run reopens the listener once `restart_refuse_ms`
// has passed.
void SimPrinter::Impl::BeginRestart() {
    // Listener first: once the host sees the close, connection attempts are refused.
    restarting = true;
    endpoint.CloseListener();
    DropClient();
    relisten_at = Clock::now() + std::chrono::milliseconds(config.restart_refuse_ms);
}

// Snapshotting the generation stops the batch as soon as a command drops the connection, because
// DropClient bumps the generation. The vector is cleared so Run can reuse it.
void SimPrinter::Impl::HandleCommands(std::vector<Command>& commands) {
    const uint64_t generation = connection_generation;
    for (const Command& command : commands) {
        // Commands behind one that dropped the connection were never seen by the printer.
        if (stop || generation != connection_generation) break;
        Process(command);
    }
    commands.clear();
}

void SimPrinter::Impl::Run() {
    std::vector<uint8_t> bytes;
    std::vector<Command> commands;
    while (!stop) {
        // The exchange consumes the request, so a single Disconnect call drops a client only once.
        if (disconnect_requested.exchange(false)) DropClient();
        auto now = Clock::now();
        // Reopens the listener after a restart. When that fails, the error is stored and another
        // try is made 50 ms later.
        if (!endpoint.Listening() && now >= relisten_at) {
            std::string error;
            if (endpoint.Relisten(error)) {
                restarting = false;
            } else {
                relisten_at = now + std::chrono::milliseconds(kRelistenRetryMs);
                std::lock_guard<std::mutex> guard(lock);
                last_error = error;
            }
        }

        int timeout_ms = kIdleWaitMs;
        // The older form can end a command only by silence. After `older_data_quiet_ms` with no
        // new bytes, the parser's pending input is flushed as commands. Until then the wait
        // timeout is set to end just after the quiet period.
        if (parser.AwaitingQuiet()) {
            const auto quiet_end = last_bytes_at + std::chrono::milliseconds(config.older_data_quiet_ms);
            if (now >= quiet_end) {
                parser.Flush(commands);
                HandleCommands(commands);
                continue;
            }
            timeout_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(quiet_end - now).count()) + 1;
        }
        // While the listener is closed, the wait is shortened to the time left until relisten, but
        // never below 1 ms.
        if (!endpoint.Listening()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(relisten_at - now).count() + 1;
            timeout_ms = static_cast<int>(std::clamp<long long>(left, 1, timeout_ms));
        }

        bytes.clear();
        switch (endpoint.Wait(timeout_ms, bytes)) {
        // A new connection starts with an empty parser and a new generation, and it is counted.
        case TcpEndpoint::WaitResult::connected:
            parser.Reset();
            ++connection_generation;
            ++connections;
            connected = true;
            break;
        case TcpEndpoint::WaitResult::client_closed:
            DropClient();
            break;
        case TcpEndpoint::WaitResult::data:
            last_bytes_at = Clock::now();
            parser.Feed(bytes.data(), bytes.size(), commands);
            HandleCommands(commands);
            break;
        case TcpEndpoint::WaitResult::timeout:
        case TcpEndpoint::WaitResult::woken:
            break;
        }
    }
    // Tears down the client and listener when the loop ends, then clears `running` so Start can
    // run again.
    DropClient();
    endpoint.CloseListener();
    running = false;
}

SimPrinter::SimPrinter(SimConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

// Stop joins the server thread before Impl is destroyed, since that thread uses a raw Impl
// pointer.
SimPrinter::~SimPrinter() { Stop(); }

// Returns true if the server is already running. A finished thread is joined before a new one is
// started. The bound port is recorded before the thread starts, because the serial bridge and
// discovery board are given that port. If either helper fails, everything is stopped and the
// helper's error is kept.
bool SimPrinter::Start() {
    if (impl_->running) return true;
    if (impl_->thread.joinable()) impl_->thread.join();
    std::string error;
    if (!impl_->endpoint.Listen(impl_->config.address, impl_->config.port, error)) {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->last_error = error;
        return false;
    }
    impl_->port = impl_->endpoint.BoundPort();
    impl_->started_at = Clock::now();
    impl_->stop = false;
    impl_->restarting = false;
    impl_->running = true;
    impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
    if (impl_->config.serial_pty) {
        impl_->serial = std::make_unique<PtySerialBridge>(impl_->config.address, impl_->port);
        if (!impl_->serial->Start()) {
            std::string error = impl_->serial->LastError();
            Stop();
            std::lock_guard<std::mutex> guard(impl_->lock);
            impl_->last_error = error;
            return false;
        }
    }
    if (impl_->config.discovery) {
        DiscoveryConfig discovery;
        discovery.address = impl_->config.address;
        discovery.port = impl_->config.discovery_port;
        discovery.restart_ms = impl_->config.configuration_restart_ms;
        // The discovery board advertises `discovery_tcp_port` when it is nonzero, and the bound
        // port otherwise.
        DiscoveryBoard board = DiscoveryBoard::ForPrinter(
            impl_->config.address,
            impl_->config.discovery_tcp_port ? impl_->config.discovery_tcp_port : impl_->port, 0);
        board.mac = impl_->config.mac;
        discovery.boards.push_back(board);
        impl_->discovery = std::make_unique<DiscoveryAnswerer>(discovery);
        if (!impl_->discovery->Start()) {
            std::string error = impl_->discovery->LastError();
            Stop();
            std::lock_guard<std::mutex> guard(impl_->lock);
            impl_->last_error = error;
            return false;
        }
    }
    return true;
}

// Helpers are stopped first. Then the stop flag is set and the endpoint is woken so Run's wait
// returns, and the thread is joined. Calling Stop again does nothing extra because the thread is
// no longer joinable.
void SimPrinter::Stop() {
    if (impl_->discovery) impl_->discovery->Stop();
    if (impl_->serial) impl_->serial->Stop();
    impl_->stop = true;
    impl_->endpoint.Wake();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_->running = false;
}

bool SimPrinter::Running() const { return impl_->running; }
uint16_t SimPrinter::Port() const { return impl_->port; }
const std::string& SimPrinter::Address() const { return impl_->config.address; }
bool SimPrinter::Newer() const { return impl_->config.newer; }

std::string SimPrinter::LastError() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->last_error;
}

void SimPrinter::Script(ScriptedAction action) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->script.push_back(std::move(action));
}

void SimPrinter::ClearScript() {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->script.clear();
}

size_t SimPrinter::ScriptSize() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->script.size();
}

std::vector<Frame> SimPrinter::ReceivedFrames() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    std::vector<Frame> received;
    for (const Frame& frame : impl_->frames)
        if (frame.direction == Frame::Direction::received) received.push_back(frame);
    return received;
}

std::vector<Frame> SimPrinter::Frames() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return {impl_->frames.begin(), impl_->frames.end()};
}

void SimPrinter::ClearFrames() {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->frames.clear();
}

// Counts only received frames still in the log, so trimming or ClearFrames can keep the count
// below `count`. Record wakes this wait each time it logs a frame.
bool SimPrinter::WaitForReceived(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(impl_->lock);
    return impl_->frames_changed.wait_for(guard, timeout, [&] {
        size_t received = 0;
        for (const Frame& frame : impl_->frames)
            if (frame.direction == Frame::Direction::received) ++received;
        return received >= count;
    });
}

PrinterState SimPrinter::State() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->state;
}

// The change runs with the lock held, so it must not call back into SimPrinter.
void SimPrinter::UpdateState(const std::function<void(PrinterState&)>& change) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    if (change) change(impl_->state);
}

// An empty handler removes the key, which brings back the built-in ExecuteCommand.
void SimPrinter::SetHandler(const std::string& key, CommandHandler handler) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    if (handler)
        impl_->handlers[key] = std::move(handler);
    else
        impl_->handlers.erase(key);
}

void SimPrinter::SetFrameObserver(FrameObserver observer) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->observer = std::move(observer);
}

// Only requests the drop. The server thread carries it out, and any SleepFor in progress returns
// early.
void SimPrinter::Disconnect() {
    impl_->disconnect_requested = true;
    impl_->endpoint.Wake();
}

bool SimPrinter::Connected() const { return impl_->connected; }
uint32_t SimPrinter::Connections() const { return impl_->connections; }
bool SimPrinter::Restarting() const { return impl_->restarting; }

// Empty when no serial bridge was started.
std::string SimPrinter::SerialPath() const { return impl_->serial ? impl_->serial->SlavePath() : std::string(); }

void SimPrinter::UnplugSerial() {
    if (impl_->serial) impl_->serial->Unplug();
}

DiscoveryAnswerer* SimPrinter::Discovery() { return impl_->discovery.get(); }

// Zero when discovery is off.
uint16_t SimPrinter::DiscoveryPort() const { return impl_->discovery ? impl_->discovery->Port() : 0; }

}  // namespace orvpw::sim
