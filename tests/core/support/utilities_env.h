#pragma once
// What the utility and error-reporting tests share: a fresh engine on a
// manual clock with an application (in a scratch data folder) and input
// attached, the engine log captured, and readers for the packets waiting in
// the connect-server queue.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "engine/objects/context.h"
#include "engine/platform/application.h"
#include "engine/platform/input.h"
#include "network/network_manager_css.h"
#include "testing/frame_pump.h"
#include "tests/engine/support/scratch_folder.h"

namespace utilities_test {

// The body of a packet built by OutPacket (after the frame header).
inline InPacket BodyOf(const OutPacket& packet) {
  auto frame = packet.AsSegment();
  return InPacket(packet.Code(), frame.subspan(OutPacket::FRAME_HEADER_SIZE));
}

// An exception report as it waits in the queue: its two strings.
struct Report {
  std::string text;
  std::string data;
};

inline Report ReadReport(const OutPacket& packet) {
  InPacket body = BodyOf(packet);
  Report r;
  r.text = body.GetString();
  r.data = body.GetString();
  return r;
}

// The exception reports (packet 13) now waiting for the connect server.
inline std::vector<Report> QueuedReports() {
  std::vector<Report> out;
  for (const OutPacket& p : NetworkManagerCSS::SendQueue()) {
    if (p.Code() == 13) out.push_back(ReadReport(p));
  }
  return out;
}

// The context's own application (in the scratch folder) and input, as the
// program wires them.
struct Env {
  testkit::TestEngine engine;
  testsupport::ScratchFolder folder;
  engine::Application& app;
  engine::Input& input;
  std::vector<std::string> log;

  Env() : app(Install(engine.context, folder.Path() / "data")), input(engine.context.GetInput()) {
    app.SetDebugLogEnabled(true);
    app.SetDebugLogSink([this](std::string_view message) { log.emplace_back(message); });
  }

 private:
  static engine::Application& Install(engine::Context& context, const std::filesystem::path& dataFolder) {
    context.InstallApplication(std::make_unique<engine::Application>(dataFolder));
    return context.App();
  }
};

}  // namespace utilities_test
