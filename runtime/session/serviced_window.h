#pragma once
// The window as the session's host services (the host-service step and view sizing) use it: the
// session's HostWindow, or a stand-in that a test scripts. Each operation means what the HostWindow
// operation of the same name means (host/host_window.h).

#include <cstdint>

#include "host/host_pump_result.h"
#include "host/host_window.h"

namespace corvex {

class ServicedWindow {
  public:
    virtual ~ServicedWindow() = default;
    virtual bool is_open() const = 0;
    virtual HostPumpResult pump() = 0;
    virtual bool wait_for_foreground() = 0;
    virtual bool drawable_size(int* w, int* h) const = 0;
    virtual float px_per_mm() const = 0;
    virtual bool set_surface_size(int w, int h) = 0;
    virtual void set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) = 0;
    virtual void set_resize_driven_view(bool on) = 0;
    virtual void set_presentation_anchor_top(bool on) = 0;
};

// The session's own window.
class HostWindowService final : public ServicedWindow {
  public:
    explicit HostWindowService(HostWindow& window) : window_(window) {}
    bool is_open() const override { return window_.is_open(); }
    HostPumpResult pump() override { return window_.pump(); }
    bool wait_for_foreground() override { return window_.wait_for_foreground(); }
    bool drawable_size(int* w, int* h) const override { return window_.drawable_size(w, h); }
    float px_per_mm() const override { return window_.px_per_mm(); }
    bool set_surface_size(int w, int h) override { return window_.set_surface_size(w, h); }
    void set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) override {
        window_.set_view_margins(left, right, top, bottom);
    }
    void set_resize_driven_view(bool on) override { window_.set_resize_driven_view(on); }
    void set_presentation_anchor_top(bool on) override { window_.set_presentation_anchor_top(on); }

  private:
    HostWindow& window_;
};

}  // namespace corvex
