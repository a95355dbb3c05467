#pragma once
// The local TCP debug server: a tool connects to 127.0.0.1, sends one request per line and gets one
// JSON reply line per request. The server knows nothing of the session; everything it reads or
// drives goes through the Context the session fills. One client is served at a time; others wait in
// the backlog.
//
// Framing: a request is the bytes before a line feed, less one carriage return before it. Bytes are
// received in chunks of 4,096; when more than 262,144 bytes are still pending without a line feed
// after every complete line was served, the client gets the "line too long" reply and is closed.
// A line that a web browser would send (an HTTP request line or a Host, Origin or User-Agent header)
// closes the connection without running anything: a web page may post to 127.0.0.1, the protocol
// never needs such a line.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "armv4t/cpu_state.h"
#include "platform/tcp_listener.h"
#include "runtime/trace_ring.h"
#include "runtime/translated_code_api.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace corvex::debug {

inline constexpr size_t kTcpReceiveChunk = 4096;
inline constexpr size_t kTcpMaxPendingBytes = 0x40000;

class TcpDebugServer {
  public:
    // Pointers into the console and the core, the session's counters and its callbacks. A command
    // whose pointer or callback is missing answers with an error. Nothing here is owned.
    struct Context {
        armv4t::CPUState* interp_cpu = nullptr;
        ArmCpuState* cpu = nullptr;
        gba::GbaBus* bus = nullptr;
        gba::GbaPpu* ppu = nullptr;
        std::function<bool()> step;
        // The text put into `error` (when it returns false) becomes the reply's error: the guest
        // did not run.
        std::function<bool(std::string& error)> step_inst;
        std::function<bool(const std::string& path, std::string& error)> savestate_save;
        std::function<bool(const std::string& path, std::string& error)> savestate_load;
        // Records written; a text put into `error` refuses the request with it.
        std::function<uint32_t(const std::string& path, std::string& error)> fp_save;
        std::function<uint32_t(RuntimeTraceEntry* out, uint32_t capacity)> runtime_trace;
        const uint64_t* irq_entries = nullptr;
        const uint64_t* swi_entries = nullptr;
        const uint64_t* halt_steps = nullptr;
        const uint64_t* vblank_irqs_raised = nullptr;
        const uint64_t* steps = nullptr;
        const uint64_t* cycles_elapsed = nullptr;
        const uint32_t* last_step_cycles = nullptr;
        const uint64_t* sync_frames = nullptr;
        std::function<std::string()> misses_query;
        std::function<void()> continue_run;
        std::function<void()> pause;
        std::function<std::string()> run_status;
        std::function<bool(const std::string& line, std::string& reply)> pre_dispatch;
    };

    TcpDebugServer() = default;
    // Neither stops the server nor closes sockets: the owner calls `stop` and waits for `run` first.
    ~TcpDebugServer() = default;
    TcpDebugServer(const TcpDebugServer&) = delete;
    TcpDebugServer& operator=(const TcpDebugServer&) = delete;

    // Listens on 127.0.0.1:`port` (its low 16 bits) and serves until a quit command or `stop`; true
    // then. False, after one line on standard error, when it cannot listen.
    bool run(int port, const Context& context);

    // Ends `run` from any thread, at any time (also before it listens), any number of times.
    void stop();

  private:
    // True when the session ended with the quit command.
    bool serve_client(platform::SocketHandle client, const Context& context);

    std::atomic<bool> stop_requested_{false};
    std::atomic<platform::SocketHandle> listen_socket_{platform::kInvalidSocket};
    std::atomic<platform::SocketHandle> client_socket_{platform::kInvalidSocket};
};

// Collects received bytes and hands out complete lines.
class TcpLineFramer {
  public:
    void append(const char* data, size_t size) { pending_.append(data, size); }
    // The next complete line (one CR before its LF dropped) into `line`; false when none is complete.
    bool next_line(std::string& line);
    // True when the bytes still waiting for a line feed are more than the limit.
    bool too_long() const { return pending_.size() - consumed_ > kTcpMaxPendingBytes; }

  private:
    std::string pending_;
    size_t consumed_ = 0;  // bytes at the front already handed out
    size_t scanned_ = 0;   // bytes known to hold no line feed
};

// The reply to an over-long line (without its line feed).
inline constexpr const char* kLineTooLongReply = "{\"ok\":false,\"error\":\"line too long\"}";

// True for a line a web browser sends: an HTTP request line or a Host, Origin or User-Agent header.
bool is_web_request_line(const std::string& line);

// One request line to its reply (without the line feed): pre-dispatch first, then the built-in
// commands. `quit` is set by the quit command. Callable without a socket.
void serve_line(const TcpDebugServer::Context& context, const std::string& line, std::string& reply,
                bool& quit);

// The built-in commands, in the order a line is matched against them: the first whose quoted name
// the line holds decides (`Ping` also for the bare line "ping"; `Frame` only without "\"emu_";
// `Step` also for step_to_vblank, `Continue` also for resume).
enum class TcpCommand {
    Ping, RunFrames, Frame, StepInst, Step, Continue, Pause, RunStatus,
    ReadOam, ReadPal, ReadVram, ReadIwram, ReadEwram, ReadIo, MatrixState, M4aDump, M4aDetect, SetKeyinput,
    SetBreakPc, Symbol, PpuState, Screenshot, AudioSamples, AudioCap, AudioState, AudioTrace, RuntimeTrace,
    CycAnchor, IrqCap, MmioCap, StateHash, Registers, Counters, Misses, SavestateSave, FpSave, SavestateLoad, Quit,
    Unknown,
};

// The built-in command the line asks for.
TcpCommand match_command(const std::string& line);

// The built-in commands alone.
void dispatch(const TcpDebugServer::Context& context, const std::string& line, std::string& reply, bool& quit);

}  // namespace corvex::debug
