/*
 * Checks how a failure becomes text and then a report packet with code 13. Logger describes the
 * exception, adds the caller's data string and hands the packet to the network link, whose send
 * queue the tests read directly. Before the handshake that queue keeps one report, the first. A
 * report from another thread gets there only after a frame has run on the main thread with a
 * dispatcher present. The same reporting can be installed as the engine's error sink.
 */
#include "core/report/logger.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/objects/game_object.h"
#include "network/network_dispatcher.h"
#include "network/network_manager_css.h"
#include "tests/core/support/utilities_env.h"

namespace {

using utilities_test::Env;
using utilities_test::QueuedReports;

class LoggerTest : public ::testing::Test {
 protected:
  Env env;
};

TEST_F(LoggerTest, OneReportPutsExactlyOnePacket13WithTextAndData) {
  Logger::LogException(std::runtime_error("disk full"), true, "patch_v_3.zip");
  // An ASSERT, because the lines below index the first report.
  ASSERT_EQ(NetworkManagerCSS::QueuedCodes(), (std::vector<std::uint16_t>{13}));
  const auto reports = QueuedReports();
  EXPECT_EQ(reports[0].text, "std::runtime_error: disk full");
  EXPECT_EQ(reports[0].data, "patch_v_3.zip");
  // Nothing but the two strings.
  const utilities_test::Report read = utilities_test::ReadReport(NetworkManagerCSS::SendQueue().front());
  InPacket body = utilities_test::BodyOf(NetworkManagerCSS::SendQueue().front());
  body.GetString();
  body.GetString();
  // With both strings taken off, nothing may be left, so an extra field added to the packet would
  // fail here.
  EXPECT_TRUE(body.IsEmpty());
  EXPECT_EQ(read.text, reports[0].text);
}

// Passes an exception, a plain text and an exception pointer, since each overload has to respect
// the false flag.
TEST_F(LoggerTest, NothingHappensWithoutSending) {
  Logger::LogException(std::runtime_error("quiet"), false, "data");
  Logger::LogException("quiet text", false);
  Logger::LogException(std::make_exception_ptr(std::logic_error("x")), false);
  EXPECT_TRUE(NetworkManagerCSS::SendQueue().empty());
}

TEST_F(LoggerTest, TextReportsGoUnchangedAndEmptyDataIsOneZeroByte) {
  Logger::LogException("custom failure text");
  const OutPacket& packet = NetworkManagerCSS::SendQueue().front();
  EXPECT_EQ(packet.Code(), 13);
  const auto frame = packet.AsSegment();
  // Drops the frame header, so that only the two encoded strings are compared.
  const std::string body(frame.begin() + OutPacket::FRAME_HEADER_SIZE, frame.end());
  // The text has 19 characters; one zero byte ends it and another stands for the empty data, which
  // makes 21. The length is given because a string built from the bare literal would stop at the
  // first zero.
  EXPECT_EQ(body, std::string("custom failure text\0\0", 21));
}

TEST_F(LoggerTest, ASecondReportBeforeTheHandshakeIsDropped) {
  Logger::LogException("first");
  Logger::LogException("second");
  ASSERT_EQ(QueuedReports().size(), 1u);
  EXPECT_EQ(QueuedReports()[0].text, "first");
}

TEST(LoggerDescribe, NamesTheTypeAndNestedCauses) {
  try {
    try {
      throw std::out_of_range("index 7");
    } catch (...) {
      // Attaches the out_of_range being handled to the new error. Describe then follows the chain
      // from the outer error to its cause.
      std::throw_with_nested(std::runtime_error("table load failed"));
    }
  } catch (const std::exception& e) {
    EXPECT_EQ(Logger::Describe(e), "std::runtime_error: table load failed ---> std::out_of_range: index 7");
  }
  // An int carries no message to read, and a null pointer has no exception to rethrow, so each
  // gets a fixed text.
  EXPECT_EQ(Logger::Describe(std::make_exception_ptr(42)), "unknown exception");
  EXPECT_EQ(Logger::Describe(std::exception_ptr()), "no exception");
}

TEST(LoggerDescribe, JsonErrorsAtAnyDepthGiveKindAndPositionNeverTheTextRead) {
  const std::string text = R"({"password":"hunter2)";
  try {
    try {
      (void)nlohmann::json::parse(text);
    } catch (...) {
      std::throw_with_nested(std::runtime_error("login reply"));
    }
  } catch (const std::exception& e) {
    const std::string described = Logger::Describe(e);
    EXPECT_NE(described.find("---> nlohmann::"), std::string::npos) << described;
    // The text is 20 bytes long and breaks off inside a string, so the error lies at byte 21, just
    // past the end.
    EXPECT_NE(described.find("parse_error: JSON parse error 101 at byte 21"), std::string::npos) << described;
    // The library's own message quotes the last text it read, which here would include the
    // password. Describe therefore has to give only the kind, number and position.
    EXPECT_EQ(described.find("hunter"), std::string::npos) << described;
  }
  try {
    (void)nlohmann::json::parse(R"({"pin": ["hunter2"]})").at("pin").get<std::string>();
  } catch (const std::exception& e) {
    EXPECT_EQ(Logger::Describe(e).find("hunter"), std::string::npos);
    // The member is an array where a string was asked for, which is a type error and has no byte
    // position.
    EXPECT_NE(Logger::Describe(e).find("JSON type error 302"), std::string::npos) << Logger::Describe(e);
  }
}

TEST_F(LoggerTest, AReportFromAWorkerThreadIsSentFromTheMainThread) {
  NetworkManagerCSS::SendQueue();  // the link's state exists: other threads are routed to this run
  // As in the program: the link's route to the main thread runs in the dispatcher.
  engine::GameObject::Create("Dispatcher")->AddComponent<NetworkDispatcher>();
  std::thread worker([] { Logger::LogException(std::runtime_error("send failed"), true, "worker"); });
  // Joining first makes sure the report has been made, so an empty queue below means it was handed
  // over and not that the worker was slow.
  worker.join();
  EXPECT_TRUE(NetworkManagerCSS::SendQueue().empty()) << "nothing is encoded or queued on the worker";
  // This frame lets the dispatcher run the waiting work on the main thread, where the packet is
  // built and queued.
  env.engine.pump.Frame();
  const auto reports = QueuedReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "std::runtime_error: send failed");
  EXPECT_EQ(reports[0].data, "worker");
}

// Throws from a frame callback, where no test code stands between the error and the engine.
class Thrower : public engine::Component {
 protected:
  void Update() override { throw std::logic_error("bad state"); }
};

TEST_F(LoggerTest, AsTheEngineErrorSinkReportsWhereItHappened) {
  env.engine.context.SetErrorSink(&Logger::ReportEngineError);
  engine::GameObject::Create("Boss")->AddComponent<Thrower>();
  env.engine.pump.Frame();
  const auto reports = QueuedReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "std::logic_error: bad state");
  // The sink passes the place of the error as the report's data, and that text includes the
  // object's name.
  EXPECT_NE(reports[0].data.find("Boss"), std::string::npos) << reports[0].data;
  // Removes the sink before the fixture is taken down, so that later engine errors do not go to
  // Logger.
  env.engine.context.SetErrorSink(nullptr);
}

}  // namespace
