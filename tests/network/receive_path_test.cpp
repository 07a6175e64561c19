// The receive path's main-thread side, fed by the test as the I/O thread
// would feed it: one post per read, the read's packets in order, and what
// stops or survives a batch.

#include "network/tcp_connection.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/packets/in_packet.h"
#include "core/packets/out_packet.h"
#include "network/packet_encode.h"
#include "tests/core/support/utilities_env.h"
#include "tests/network/support/frame_test_keys.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Encoded frames whose one-byte bodies are 0, 1, 2...
Bytes Frames(int count, std::uint16_t code = 79, std::size_t extra = 0) {
  PacketEncode encoder(TestFrameKeys());
  Bytes stream;
  for (int i = 0; i < count; ++i) {
    OutPacket packet(code, static_cast<std::int32_t>(1 + extra));
    packet.AddUInt8(static_cast<std::uint8_t>(i));
    for (std::size_t b = 0; b < extra; ++b) packet.AddUInt8(0xEE);
    encoder.Encode(packet);
    const auto frame = packet.AsSegment();
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  return stream;
}

class ReceivePathTest : public ::testing::Test {
 protected:
  ReceivePathTest()
      : receive(TestFrameKeys(),
                [this](engine::UniqueFunction<void()> action) {
                  posted.push_back(std::move(action));
                  return true;
                },
                [this](InPacket& p) {
                  seen.push_back(p.GetUInt8());
                  if (onPacket) onPacket(p);
                }) {
    receive.SetCurrent(1);
  }
  void RunPosted() {
    std::deque<engine::UniqueFunction<void()>> now;
    now.swap(posted);
    for (auto& action : now) action();
  }

  utilities_test::Env env;
  std::deque<engine::UniqueFunction<void()>> posted;
  std::vector<int> seen;
  std::function<void(InPacket&)> onPacket;
  ReceivePath receive;
};

TEST_F(ReceivePathTest, OneReadIsOnePostAndItsPacketsRunInOrder) {
  const Bytes stream = Frames(500);
  receive.Feed(1, stream);
  ASSERT_EQ(posted.size(), 1u) << "one post for the whole read";
  EXPECT_EQ(receive.QueuedBytes(), 500 * (1 + ReceivePath::PACKET_OVERHEAD_BYTES));
  RunPosted();
  ASSERT_EQ(seen.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i % 256);
  EXPECT_EQ(receive.QueuedBytes(), 0);

  // A frame cut by the read's end joins the batch of the read that ends it.
  seen.clear();
  const Bytes two = Frames(2, 79, 3000);
  receive.Feed(1, std::span(two).first(1000));
  EXPECT_TRUE(posted.empty()) << "nothing completed yet";
  receive.Feed(1, std::span(two).subspan(1000));
  ASSERT_EQ(posted.size(), 1u);
  RunPosted();
  EXPECT_EQ(seen, (std::vector<int>{0, 1}));
}

TEST_F(ReceivePathTest, AHandlerThatLeavesTheConnectionStopsTheRestOfItsBatch) {
  onPacket = [this](InPacket&) {
    if (seen.size() == 3) receive.SetCurrent(2);
  };
  receive.Feed(1, Frames(10));
  RunPosted();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(receive.QueuedBytes(), 0) << "the dropped packets give their bytes back";

  // A batch of a connection the link has left is dropped whole.
  seen.clear();
  receive.Feed(1, Frames(4));
  RunPosted();
  EXPECT_TRUE(seen.empty());
}

TEST_F(ReceivePathTest, AThrowingHandlerIsReportedAndTheNextPacketRuns) {
  onPacket = [this](InPacket&) {
    if (seen.size() == 2) throw std::runtime_error("handler failed");
  };
  receive.Feed(1, Frames(4));
  RunPosted();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
  const auto reports = utilities_test::QueuedReports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text, "std::runtime_error: handler failed");
}

// Handlers read the packet in place; one that keeps it keeps a body of its own.
TEST_F(ReceivePathTest, APacketKeptBeyondItsBatchOwnsItsBody) {
  std::vector<InPacket> moved;
  std::vector<InPacket> copied;
  onPacket = [&](InPacket& p) {
    EXPECT_TRUE(p.IsBorrowed());
    copied.push_back(p);
    moved.push_back(std::move(p));
  };
  receive.Feed(1, Frames(3, 79, 40));
  RunPosted();
  receive.Feed(1, Frames(3, 79, 40));  // may reuse the first batch's storage
  RunPosted();
  ASSERT_EQ(moved.size(), 6u);
  for (std::size_t i = 0; i < moved.size(); ++i) {
    for (InPacket* p : {&moved[i], &copied[i]}) {
      EXPECT_FALSE(p->IsBorrowed());
      ASSERT_EQ(p->BodySize(), 41);
      EXPECT_EQ(p->Body()[0], i % 3);
      EXPECT_EQ(p->Body()[40], 0xEE);
    }
  }
}

}  // namespace
