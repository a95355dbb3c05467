#pragma once
// Who receives the composed picture. The picture unit composes a frame's visible lines only while at
// least one receiver is raised. Without one it still keeps line timing, VCOUNT, DISPSTAT, the display
// interrupts and DMA, the per-line register copies and the affine reference points exact, so a frame
// received later is drawn by the same code from the same per-line state. The choice is made as each
// frame begins (line 0): a receiver raised during a frame gets whole frames from the next one.
//
// A program that says nothing gets every frame composed (kFrameReceiverUnclaimed is raised at start);
// a session lowers it and raises the receivers it has. Guest thread only.

#include <cstdint>

namespace corvex {

enum FrameReceiver : uint32_t {
    kFrameReceiverUnclaimed = 1u << 0,    // nobody said: compose, as any program expects by default
    kFrameReceiverWindow = 1u << 1,       // the game window's presentation and its frame dumps
    kFrameReceiverFinalDump = 1u << 2,    // the session's final PNG and BMP dumps
    kFrameReceiverDebugServer = 1u << 3,  // the debug server's screenshot and capture commands
    kFrameReceiverRecorder = 1u << 4,     // a frame-phase or frame-dump recorder
};

void raise_frame_receiver(FrameReceiver receiver);
void lower_frame_receiver(FrameReceiver receiver);

// The raised receivers; 0 when no one receives frames.
uint32_t frame_receivers();

}  // namespace corvex
