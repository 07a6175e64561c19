// The state of a run (the seed and its tick, the send sinks, the I/O
// service) lives in its context: a second context starts fresh, and the
// seed is read as one value from any thread.
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>

#include "core/packets/out_packet.h"
#include "engine/objects/context.h"
#include "network/io_service.h"

namespace {

TEST(RunStateTest, ASecondContextStartsWithFreshSeedSinksAndIoService) {
  std::thread::id firstIoThread;
  std::weak_ptr<OutPacket::LinkState> firstState;
  int firstSends = 0;
  OutPacket::SinkRegistration outlivesItsRun;
  {
    engine::Context first;
    OutPacket::SetClock([] { return 1'000'000'000'000; });
    OutPacket::UpdateSeed(777);
    outlivesItsRun = OutPacket::SetGameServerSink([&](OutPacket&&) { ++firstSends; });
    auto cssLink = OutPacket::SetConnectServerSink([](OutPacket&&) {});
    ASSERT_TRUE(OutPacket::SendSimple(1));
    std::thread([] { EXPECT_TRUE(OutPacket::SendSimple(1)) << "another thread reaches the run's sink"; }).join();
    IoService& io = IoService::Shared();
    std::promise<std::thread::id> onIo;
    asio::post(io.Context(), [&] { onIo.set_value(std::this_thread::get_id()); });
    firstIoThread = onIo.get_future().get();
    firstState = OutPacket::LinkHandle();
  }
  EXPECT_TRUE(firstState.expired()) << "the link state ends with its run";
  EXPECT_FALSE(outlivesItsRun.Active());
  outlivesItsRun.Reset();  // harmless once the run is gone

  engine::Context second;
  EXPECT_EQ(OutPacket::Seed(), 0);
  EXPECT_EQ(OutPacket::SeedTick(), 0);
  EXPECT_FALSE(OutPacket::SendSimple(1)) << "no sink carried over";
  EXPECT_FALSE(OutPacket::SendSimpleCSS(1));
  EXPECT_EQ(firstSends, 2);
  EXPECT_LT(OutPacket::CurrentTick(), 1'000'000'000'000) << "the real clock again";

  IoService& io = IoService::Current();
  EXPECT_FALSE(io.Running()) << "the first run's I/O thread was stopped with it";
  IoService::Shared();
  std::promise<std::thread::id> onIo;
  asio::post(io.Context(), [&] { onIo.set_value(std::this_thread::get_id()); });
  const std::thread::id secondIoThread = onIo.get_future().get();
  EXPECT_NE(secondIoThread, std::thread::id{});
  EXPECT_NE(secondIoThread, std::this_thread::get_id());
}

TEST(RunStateTest, AReaderOnAnotherThreadSeesTheSeedAndItsTickChangeTogether) {
  engine::Context context;
  std::int64_t now = 0;
  OutPacket::SetClock([&now] { return now; });
  // Every seed written is 7 * its tick + 3.
  OutPacket::UpdateSeed(3);
  static constexpr std::int64_t WRITES = 20'000;
  static constexpr std::int64_t LAST = 7 * WRITES + 3;

  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::atomic<std::int64_t> mismatches{0};
  std::atomic<std::int64_t> changes{0};
  std::thread reader([handle = OutPacket::LinkHandle(), &started, &done, &mismatches, &changes] {
    std::int64_t last = -1;
    for (;;) {
      const bool finished = done.load();
      const OutPacket::SeedReading r = handle->SeedAndTick();
      if (r.seed != 7 * r.tick + 3) mismatches.fetch_add(1);
      if (r.seed != last) changes.fetch_add(1);
      last = r.seed;
      started.store(true);
      if (finished) break;  // this reading came after the last write
    }
    EXPECT_EQ(last, LAST);
  });
  // The reader has seen the first pair before the writes begin, so it sees
  // at least that one and the last.
  while (!started.load()) std::this_thread::yield();
  for (std::int64_t i = 1; i <= WRITES; ++i) {
    now = i;
    OutPacket::UpdateSeed(7 * i + 3);
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GE(changes.load(), 2);
  EXPECT_EQ(OutPacket::SynchronisedTick(), LAST);
}

}  // namespace
