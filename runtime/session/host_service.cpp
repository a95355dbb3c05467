#include "runtime/session/host_service.h"

#include "host/host_pump_result.h"
#include "runtime/session/session.h"

namespace corvex {

void host_service_step(Session& s) {
    if (!s.window.is_open()) return;
    const HostPumpResult input = s.window.pump();
    s.bus->io.set_keyinput(input.keyinput);
    // The pump also reports the stop signals (SIGTERM, SIGINT, SIGHUP) as a quit.
    if (input.quit) s.quit = true;
}

}  // namespace corvex
