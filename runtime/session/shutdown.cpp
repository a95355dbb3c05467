// Shutdown: hooks cleared, developer dumps, the observe server stopped and the window closed, the
// battery save flushed, session diagnostics, final picture dumps, summary lines and end-of-run
// reports, in that order.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "gba/mmio_capture.h"
#include "runtime/cpu_state.h"
#include "runtime/guest_time.h"
#include "runtime/interrupts.h"
#include "runtime/memory_bridge.h"
#include "runtime/overlay_loader.h"
#include "runtime/self_heal_report.h"
#include "runtime/session/battery_save.h"
#include "runtime/session/image_writers.h"
#include "runtime/session/session.h"
#include "runtime/session/session_diagnostics.h"
#include "runtime/session/tcp_modes.h"
#include "runtime/session/text.h"
#include "runtime/trace_ring.h"
#include "runtime/translated_code_api.h"

namespace corvex {

namespace {

// Takes a finished session apart and turns the outcome into the process status. Both entry points
// clear the hooks, flush the battery save, let the overlay loader finish, write the reports and
// only then shut the runtime down, since the reports still read session and runtime state.
// shut_down also deals with the menu, the window, picture dumps and summary lines;
// shut_down_tcp_debugger does without them. A failed save or dump does not stop the later steps:
// it is remembered and only changes the returned status.
const char* env_text(const char* name) {
    return std::getenv(name);
}

size_t count_nonzero(const uint8_t* data, size_t size) {
    return static_cast<size_t>(std::count_if(data, data + size, [](uint8_t b) { return b != 0; }));
}

// False when a requested dump was not written: the run then ends with status 1.
bool write_final_dumps(Session& s) {
    const Args& a = s.args;
    // With no picture requested there is nothing to render, and that counts as success.
    if (a.dump_bmp.empty() && a.dump_png.empty()) return true;
    const uint32_t width = view_width(s);
    const uint32_t height = view_height(s);
    // Three bytes per pixel: a 240 by 160 view takes 115200 bytes. Widening the width first makes
    // the whole product a size_t calculation.
    std::vector<uint8_t> frame(size_t{width} * height * 3, 0);
    fill_frame(s, frame.data());
    bool written = true;
    // The two formats are independent: a failed BMP is reported and the PNG is still tried.
    if (!a.dump_bmp.empty() && !write_bmp(a.dump_bmp, frame.data(), width, height)) {
        std::fprintf(stderr, "[corvex:runtime] failed to write %s\n", clip_echo(a.dump_bmp).c_str());
        written = false;
    }
    if (!a.dump_png.empty() && !write_png(a.dump_png, frame.data(), width, height)) {
        std::fprintf(stderr, "[corvex:runtime] failed to write %s\n", clip_echo(a.dump_png).c_str());
        written = false;
    }
    return written;
}

// The first two reports are written on every run, to the path from the environment or else to one
// derived from the game code. The logs and the IWRAM dump are written only when their variable is
// set.
void write_end_of_run_reports(Session& s) {
    const char* proposal = env_text("CORVEX_MISS_FRAG");
    // The temporary string behind c_str() lives until the end of the full expression, so the
    // pointer is valid for the duration of the call but must not be stored in a variable first.
    self_heal_write_report(proposal != nullptr ? proposal
                                               : self_heal_default_proposal_path(s.header.game_code).c_str());
    const char* coverage = env_text("CORVEX_COVERAGE_JSON");
    self_heal_write_coverage_json(
        coverage != nullptr ? coverage : self_heal_default_coverage_path(s.header.game_code).c_str());
    if (const char* path = env_text("CORVEX_FP_SAVE")) {
        std::printf("fp_ring_saved path=\"%s\" records=%u\n", path, runtime_fp_save_file(path));
    }
    if (const char* path = env_text("CORVEX_IRQ_LOG")) {
        std::printf("irq_log_saved path=\"%s\" records=%u\n", path, runtime_irq_log_save_file(path));
    }
    if (const char* path = env_text("CORVEX_SWI_LOG")) {
        std::printf("swi_log_saved path=\"%s\" records=%u\n", path, runtime_swi_log_save_file(path));
    }
    if (const char* path = env_text("CORVEX_IWRAM_DUMP")) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(s.bus->iwram.data()),
                  static_cast<std::streamsize>(s.bus->iwram.size()));
        // A file that failed to open makes the write do nothing and leaves the stream in a failed
        // state, so this one test covers both cases.
        if (!out) {
            std::fprintf(stderr, "[corvex:runtime] could not write IWRAM dump \"%s\"\n", path);
        } else {
            std::printf("iwram_dump_saved path=\"%s\" bytes=32768\n", path);
        }
    }
}

// The I/O writes the capture ring still holds, oldest first, as CSV.
void write_mmio_dump() {
    const char* path = env_text("CORVEX_MMIO_DUMP");
    // An empty value counts as unset here.
    if (path == nullptr || path[0] == '\0') return;
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) return;
    std::fprintf(out, "idx,cycle,pc,addr,value,size\n");
    // Both ends are read once before the loop, so the range to export is fixed. The total is an
    // exclusive end.
    const uint64_t oldest = gba::gba_mmio_cap_oldest();
    const uint64_t total = gba::gba_mmio_cap_total();
    // Read in batches to bound the memory used: 2500 held entries need reads of 1024, 1024 and 452
    // when each read is filled.
    std::vector<gba::MmioCapEntry> entries(1024);
    for (uint64_t at = oldest; at < total;) {
        uint64_t first = at;
        const uint64_t count = gba::gba_mmio_cap_query(at, entries.size(), entries.data(), first);
        // An empty answer ends the loop; without this test the position would not advance and the
        // loop would never finish.
        if (count == 0) break;
        for (uint64_t i = 0; i < count; ++i) {
            const gba::MmioCapEntry& e = entries[i];
            std::fprintf(out, "%llu,%llu,0x%08x,0x%08x,0x%x,%u\n", static_cast<unsigned long long>(first + i),
                         static_cast<unsigned long long>(e.cycles), e.pc, e.address, e.value, e.size);
        }
        // Counted from first and not from at, so the next read continues after the last row
        // printed and agrees with the idx column.
        at = first + count;
    }
    std::fclose(out);
    std::fprintf(stderr, "[mmio-dump] wrote %llu..%llu -> %s\n", static_cast<unsigned long long>(oldest),
                 static_cast<unsigned long long>(total), path);
}

}  // namespace

int shut_down(Session& s) {
    // The hooks go first so that no frame or service callback reaches a session that is being
    // dismantled.
    runtime_set_frame_present_hook(nullptr);
    runtime_set_host_service_hook(nullptr);
    // Compiles still queued finish first, so the reports count them.
    overlay_loader_shutdown();
    s.frame_phase.write_csv();
    write_mmio_dump();
    // The user sees the window go before the battery save is written.
    destroy_settings_menu(s);
    stop_observe_server(s);
    s.window.close();
    // The result is kept for the status at the end; returning here would skip the diagnostics and
    // reports.
    const bool saved = flush_battery_save(s.bus->save, s.save.type, s.args.save_path, s.args.quiet);
    // A termination's suspend state stays resumable; any other marker belongs to a session that
    // came back from the background.
    if (!s.host.suspend_written) remove_suspend_marker(s.args.rom_path);
    write_session_diagnostics(s.options, "exit", s.ppu->frame_count);
    // Comes before the picture dumps, which render the frame after it.
    widescreen_final_fill(s);
    const bool dumped = write_final_dumps(s);

    const gba::GbaBus& bus = *s.bus;
    // Printed while the bus, the picture unit and the CPU registers are still in place, before
    // runtime_shutdown.
    std::printf(
        "\nfinal_pc=0x%08x unmapped=%zu io_unhandled=%zu steps=%llu cycles=%llu ppu_vcount=%u "
        "ppu_frames=%llu frames_presented=%d\n",
        g_cpu.R[15], static_cast<size_t>(bus.unmapped_count), static_cast<size_t>(bus.io.io_unhandled),
        static_cast<unsigned long long>(s.steps), static_cast<unsigned long long>(s.cycles_elapsed),
        static_cast<unsigned>(s.ppu->vcount), static_cast<unsigned long long>(s.ppu->frame_count),
        s.frames_presented);
    // Counts nonzero bytes against the full size of each memory; 98304 is the 96 KiB of video
    // memory.
    std::printf("pal_nonzero=%zu/1024 vram_nonzero=%zu/98304 oam_nonzero=%zu/1024\n",
                count_nonzero(bus.palette.data(), bus.palette.size()),
                count_nonzero(bus.vram.data(), bus.vram.size()),
                count_nonzero(bus.oam.data(), bus.oam.size()));
    // Pushes the summary out before the reports start, so it is not left in the buffer should one
    // of them end the process.
    std::fflush(stdout);
    write_widescreen_reports();
    write_end_of_run_reports(s);
    runtime_shutdown();
    s.core_wired = false;
    // Status 0 needs both the battery save and the requested pictures; the end-of-run reports do
    // not affect it.
    return saved && dumped ? 0 : 1;
}

// The save is flushed even when serving failed, but the status is 0 only if both went well. The
// overlay loader is stopped before the reports here too, so that they count its last compiles.
int shut_down_tcp_debugger(Session& s, bool served) {
    runtime_set_frame_present_hook(nullptr);
    runtime_set_host_service_hook(nullptr);
    const bool saved = flush_battery_save(s.bus->save, s.save.type, s.args.save_path, s.args.quiet);
    write_session_diagnostics(s.options, "exit", s.ppu->frame_count);
    overlay_loader_shutdown();
    write_end_of_run_reports(s);
    runtime_shutdown();
    s.core_wired = false;
    return served && saved ? 0 : 1;
}

}  // namespace corvex
