/*
 * Keeps the raised receivers as one bit mask, so raising or lowering the same receiver twice has
 * no further effect.
 */
#include "runtime/frame_receivers.h"

namespace corvex {

namespace {

uint32_t g_frame_receivers = kFrameReceiverUnclaimed;

}  // namespace

void raise_frame_receiver(FrameReceiver receiver) {
    g_frame_receivers |= receiver;
}

void lower_frame_receiver(FrameReceiver receiver) {
    g_frame_receivers &= ~static_cast<uint32_t>(receiver);
}

uint32_t frame_receivers() {
    return g_frame_receivers;
}

}  // namespace corvex
