#pragma once
// The host-service step: once after every frame the session handles, every 512 guest steps without
// one, and in every hold round. It pumps the window's input and carries out what the record asks.

namespace corvex {

struct Session;

// Pumps the window once and acts on the record: the console keys go into KEYINPUT; closing the
// window, Escape without a settings menu, or a stop signal sets the quit latch. Does nothing without
// an open window.
void host_service_step(Session& s);

}  // namespace corvex
