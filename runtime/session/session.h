#pragma once
// The state of one session, shared by the files of the session driver: start-up (session_startup),
// the start state (start_state), the guest step (guest_step), the run modes (headless_mode, window_mode),
// the host-service step (host_service) and shutdown (shutdown). `run_game` owns it for the session;
// everything here runs on the session's guest thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gba/bios.h"
#include "gba/bus.h"
#include "gba/cart/rom_header.h"
#include "gba/hashed_image.h"
#include "gba/ppu/ppu.h"
#include "host/frame_pacer.h"
#include "host/host_window.h"
#include "runtime/dispatch.h"
#include "runtime/session/cli.h"
#include "runtime/session/developer_aids.h"
#include "runtime/session/frame_dumps.h"
#include "runtime/session/frame_phase.h"
#include "runtime/session/frame_sound.h"
#include "runtime/session/host_service.h"
#include "runtime/session/observe_handoff.h"
#include "runtime/session/run_options.h"
#include "runtime/session/save_config.h"
#include "runtime/session/save_state.h"
#include "runtime/session/serviced_window.h"
#include "runtime/session/settings_menu.h"
#include "runtime/session/tcp_modes.h"

namespace corvex {

inline constexpr uint32_t kFrameCycles = 280896;

// Everything a session owns; the core points into `bus` and `ppu` while it is wired.
struct Session {
    explicit Session(const RunOptions& o) : options(o) {}

    const RunOptions& options;
    Args args;
    std::string program;  // the first process argument, "" when there is none
    gba::ImagesRead already_read;  // handed over by `run_game`, taken by the resolver
    gba::GbaBios bios;
    std::vector<uint8_t> rom;
    gba::RomHeader header;
    std::string rom_sha1;
    SaveConfiguration save;
    std::unique_ptr<gba::GbaBus> bus;
    std::unique_ptr<gba::GbaPpu> ppu;
    bool core_wired = false;
    DeveloperAids aids;
    // The tables installed when the session started, and the part of them valid over its images.
    const DispatchTables* installed_tables = nullptr;
    DispatchTables session_tables;

    // Counters.
    uint64_t steps = 0;
    uint64_t halt_steps = 0;
    uint64_t cycles_elapsed = 0;  // cycles advanced while halted
    uint32_t last_step_cycles = 0;
    uint64_t sync_frames = 0;  // the picture unit's frame counter after the latest step
    int frames_presented = 0;

    // Run state.
    bool quit = false;
    bool paused = false;
    bool fast_forward = false;  // only every multiplier-th frame is drawn and paced; sound is dropped
    int fast_forward_multiplier = 4;  // 2..10
    uint64_t last_presented_frame = 0;
    uint64_t widescreen_frame = 0;  // the frame counter the widescreen sidecar last handled

    // The view (see view_sizing.h): whether it follows the window's size, whether it is then sized by
    // pixel density, and whether the game layer has been told about an extended view.
    bool resize_driven_view = false;
    bool density_view = false;
    bool extended_view_announced = false;

    // Window mode: the window (constructed closed in every session), the presentation buffer of the
    // view, and the pacer.
    HostWindow window;
    HostWindowService window_service{window};
    ServicedWindow* serviced_window = &window_service;  // what the host services use; tests replace it
    std::vector<uint8_t> frame;  // (240 + left + right) x (160 + top + bottom) x 3, RGB888
    std::optional<FramePacer> pacer;
    RuntimeUiContext menu;  // the settings menu and what it asks of the host-service step
    FrameSound sound;  // each frame's samples on their way to the window
    FrameDumps frame_dumps;
    FramePhaseRing frame_phase;
    // The observe server's requests, served by the host-service step, and the server itself (window
    // mode with --tcp-observe). The server goes first: its thread uses the hand-off and the machine.
    ObserveHandoff observe;
    std::unique_ptr<ObserveServer> observe_server;
    HostServiceState host;
};

// The step limit of the options: unlimited without --steps, else the count (0 for none or fewer).
uint64_t step_limit(const Args& a);

// Options, both images, the console and the core, up to the run mode. False after printing why.
bool start_session(Session& s, int argc, char** argv);

// The machine as the save-state container sees it.
debug::SnapshotContext snapshot_context(Session& s);

// --load-state, else the suspend state when the session resumes one. False when --load-state failed.
bool load_start_state(Session& s);

// One guest step: a dispatch from R15, or, while the CPU is halted, device time in event-sized chunks
// of at most one frame.
void guest_step(Session& s);

// Replay, else the autopilot, decides the keys after every step that returns to the loop.
// `start_frame`: the frame counter when the loop started.
void apply_step_input(Session& s, uint64_t start_frame);

// What `on_frame_start` is told about the current frame and view.
FrameStartInfo frame_start_info(const Session& s);

// The view's size in pixels: 240 + left + right by 160 + top + bottom margins.
uint32_t view_width(const Session& s);
uint32_t view_height(const Session& s);

// Writes the view's picture to `out` (view_width x view_height x 3 bytes): the frame the picture
// unit latched at VBlank, or a render of the current state when none is latched.
void fill_frame(const Session& s, uint8_t* out);

// Installs the VBlank-input frame step (touch_frame.cpp): every frame it drains the touch hub and,
// when the game has `on_input_frame` (and the menu is closed and no input replay is pending), hands it
// the frame's touches; its answer, else 0x3FF, becomes the synthesised keys, recorded in the hub.
// With `on_input_frame` it also sets the hub's claims and publishes the windowless presentation.
void install_touch_frame_hook(Session& s);

// The touch geometry of a session without a window: the view at 4x, 16 pixels per millimetre.
void publish_windowless_touch_presentation(const Session& s);

// Runs the session headless to its frame or step limit.
void run_headless(Session& s);

// Opens the window and plays until quit or a limit. False (the window said why) when it cannot open.
bool run_window(Session& s);

// Widescreen probes (widescreen.cpp). Start-up arms the provenance probe and, with CORVEX_WS_WIP on,
// the sidecar.
void arm_widescreen_probes();
// Presentation in place: on unless CORVEX_PRESENT_IN_PLACE starts with '0' or the sidecar is armed.
bool present_in_place_allowed();
// In the step loop, once per new frame: the sidecar's passive sync, or its active fill for a view
// wider than 240 pixels.
void widescreen_step(Session& s);
// At shutdown, before the final frame dumps: the last active fill of a widened view.
void widescreen_final_fill(const Session& s);
// At shutdown: the probe's and the sidecar's reports when their CORVEX_WS_*_DUMP paths are set.
void write_widescreen_reports();

// Takes the session down in order (dumps, battery save, reports, summary) and gives the exit status.
int shut_down(Session& s);

// TCP debugger mode's shorter order once the core thread has ended: battery save, diagnostics,
// reports, no dumps and no summary. 0 when `served` (the server ran) and the flush succeeded.
int shut_down_tcp_debugger(Session& s, bool served);

}  // namespace corvex
