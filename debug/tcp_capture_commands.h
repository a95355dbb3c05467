#pragma once
// The debug server's capture and audio commands: they pull recorded history out of the console
// model's and the core's recorders and format it. Only audio_samples changes anything (it drains the
// sound unit's output ring).

#include <string>

#include "debug/tcp_debug_server.h"

namespace corvex::debug {

void cmd_audio_samples(const TcpDebugServer::Context& context, const std::string& line, std::string& reply);
void cmd_audio_cap(const TcpDebugServer::Context& context, const std::string& line, std::string& reply);
void cmd_audio_state(const TcpDebugServer::Context& context, std::string& reply);
void cmd_audio_trace(const TcpDebugServer::Context& context, const std::string& line, std::string& reply);
void cmd_runtime_trace(const TcpDebugServer::Context& context, const std::string& line, std::string& reply);
void cmd_cyc_anchor(const std::string& line, std::string& reply);
void cmd_irq_cap(const std::string& line, std::string& reply);
void cmd_mmio_cap(const std::string& line, std::string& reply);

}  // namespace corvex::debug
