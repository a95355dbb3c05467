#include "runtime/session/host_service.h"

#include "host/host_pump_result.h"
#include "platform/stop_signal.h"
#include "runtime/session/session.h"

namespace corvex {

void host_service_step(Session& s) {
    if (!s.window.is_open()) return;
    const HostPumpResult input = s.window.pump();
    if (input.quit || platform::stop_requested()) s.quit = true;
}

}  // namespace corvex
