// One frame of the launcher's Home page (events, drawing, rendering, presenting) in a real window and
// OpenGL context, with vertical sync off so the frame's own cost is measured. Needs a display
// (scripts/measure_launcher.sh starts a private Xvfb).
#include <SDL.h>
#include <SDL_opengl.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "game/launcher/launcher_window.h"

namespace {

void BM_LauncherHomeFrame(benchmark::State& state) {
    kwy::LauncherSession session;
    // Beside the product, so the fonts and the Home picture load as they do for users.
    kwy::open_launcher_session(session, KWY_PRODUCT);
    session.page = kwy::LauncherPage::Home;
    kwy::LauncherWindow window;
    if (kwy::open_launcher_window(session, &window) != 0) {
        state.SkipWithError("no window (is DISPLAY set?)");
        return;
    }
    SDL_GL_SetSwapInterval(0);
    for (auto _ : state) {
        kwy::run_launcher_frame(window, session);
        glFinish();
    }
    kwy::close_launcher_window(window, session);
}
BENCHMARK(BM_LauncherHomeFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
