#pragma once
// Frame dumps of a window session (CORVEX_FRAMEDUMP_DIR, _START, _COUNT): PNG files of the frames
// the session loop handles itself, "<dir>/f_<frame:06>.png". The folder is not created; a write that
// fails is silent and still counts.

#include <cstdint>
#include <string>

namespace corvex {

class FrameDumps {
  public:
    // Dumps are on when CORVEX_FRAMEDUMP_DIR is set at all. START: unsigned, base from the text
    // (0x hexadecimal, leading 0 octal), 0 when unparsable; COUNT: signed, 200 when unset, 0 when
    // unparsable.
    void read_settings();

    // Writes the frame when dumps are on, `frame` is at least the start and fewer than the count were
    // dumped. True when this dump reached the count: the session then ends.
    bool dump(uint64_t frame, const uint8_t* rgb, uint32_t width, uint32_t height);

  private:
    bool on_ = false;
    std::string dir_;
    uint64_t start_ = 0;
    int64_t count_ = 200;
    int64_t dumped_ = 0;
};

}  // namespace corvex
