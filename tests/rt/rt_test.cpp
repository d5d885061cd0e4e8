#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "rt/broadcast.hpp"
#include "rt/doorbell.hpp"
#include "rt/io_threads.hpp"
#include "rt/oneshot.hpp"
#include "rt/queue.hpp"

namespace hw::rt {
namespace {

namespace asio = boost::asio;

TEST(QueueTest, BoundedTryAndClose) {
  asio::io_context io;
  auto [tx, rx] = Queue<int>::make(io.get_executor(), 2);
  EXPECT_EQ(tx.try_send(1), TrySend::sent);
  EXPECT_EQ(tx.try_send(2), TrySend::sent);
  EXPECT_EQ(tx.try_send(3), TrySend::full);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(tx.try_send(3), TrySend::sent);
  rx.close();
  EXPECT_EQ(tx.try_send(4), TrySend::closed);
}

TEST(QueueTest, ManyThreadsWaitForRoomAndTheReceiverSeesTheEnd) {
  asio::thread_pool pool(4);
  constexpr int kSenders = 8;
  constexpr int kEach = 500;
  auto [tx, rx] = Queue<int>::make(pool.get_executor(), 16);
  std::atomic<long> sum = 0;
  std::atomic<int> got = 0;
  std::atomic<bool> ended = false;
  asio::co_spawn(
      pool,
      [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        while (auto v = co_await rx.recv()) {
          sum += *v;
          ++got;
        }
        ended = true;
      },
      asio::detached);
  for (int s = 0; s < kSenders; ++s)
    asio::co_spawn(
        pool,
        [sender = tx, s]() mutable -> asio::awaitable<void> {
          for (int i = 0; i < kEach; ++i) co_await sender.send(s * kEach + i);
        },
        asio::detached);
  tx = {};  // the receiver ends once the spawned senders are done too
  pool.join();
  const long n = kSenders * kEach;
  EXPECT_EQ(got, n);
  EXPECT_EQ(sum, n * (n - 1) / 2);
  EXPECT_TRUE(ended);
}

TEST(BroadcastTest, SubscribersLagAndSeeTheEnd) {
  asio::io_context io;
  auto tx = Broadcast<int>::make(io.get_executor(), 3);
  EXPECT_EQ(tx.send(0), 0u) << "nobody subscribed: dropped";
  auto fast = tx.subscribe();
  auto slow = tx.subscribe();
  for (int i = 1; i <= 5; ++i) tx.send(i);
  EXPECT_EQ(fast.try_recv().missed, 2u);
  for (int want : {3, 4, 5}) EXPECT_EQ(*fast.try_recv().item, want);
  auto r = fast.try_recv();
  EXPECT_FALSE(r.item || r.missed || r.closed) << "nothing new, still open";
  auto late = tx.subscribe();
  tx.send(6);
  EXPECT_EQ(*late.try_recv().item, 6) << "a new subscriber sees only what comes after";
  tx = {};
  EXPECT_EQ(late.try_recv().closed, true);
  EXPECT_EQ(slow.try_recv().missed, 3u);
  for (int want : {4, 5, 6}) EXPECT_EQ(*slow.try_recv().item, want);
  EXPECT_TRUE(slow.try_recv().closed);
}

TEST(BroadcastTest, WaitingReceiverWakesAcrossThreads) {
  asio::thread_pool pool(2);
  auto tx = Broadcast<std::string>::make(pool.get_executor(), 8);
  std::vector<std::string> seen;
  auto rx = tx.subscribe();
  asio::co_spawn(
      pool,
      [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        for (;;) {
          auto r = co_await rx.recv();
          if (r.closed) break;
          if (r.item) seen.push_back(*r.item);
        }
      },
      asio::detached);
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 5; ++i) {
      tx.send(std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  producer.join();
  pool.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
}

TEST(BroadcastTest, AnItemIsReleasedOnceEveryReceiverHasPassedIt) {
  asio::io_context io;
  auto tx = Broadcast<std::string>::make(io.get_executor(), 8);
  auto a = tx.subscribe();
  auto b = tx.subscribe("dev-b");
  tx.send("for all");
  std::weak_ptr<const std::string> first = a.try_recv().item;
  ASSERT_FALSE(first.expired()) << "b has not read it yet";
  EXPECT_EQ(*b.try_recv().item, "for all");
  EXPECT_TRUE(first.expired());

  // A receiver that goes away no longer holds anything back.
  tx.send("second");
  std::weak_ptr<const std::string> second = b.try_recv().item;
  a = {};
  EXPECT_TRUE(second.expired());
}

// A phone that stops reading owes the oldest item for everyone; the items sent after it
// (every other device's, kept in the ring for the receiver of everything) must not wait
// with it: in a hall they were megabytes per question until the phone was dropped.
TEST(BroadcastTest, AReceiverThatStopsReadingKeepsOnlyWhatItOwes) {
  asio::io_context io;
  auto tx = Broadcast<std::string>::make(io.get_executor(), 64);
  auto all = tx.subscribe();
  auto stuck = tx.subscribe("dev-stuck");
  auto reader = tx.subscribe("dev-reader");
  tx.send("for all");
  std::vector<std::weak_ptr<const std::string>> later;
  for (int i = 0; i < 10; ++i) {
    tx.send_to("dev-reader", "mine " + std::to_string(i));
    tx.send_to("dev-stuck", "yours " + std::to_string(i));
  }
  while (auto r = all.try_recv().item) later.push_back(r);
  while (reader.try_recv().item) {
  }
  ASSERT_EQ(later.size(), 21u);
  EXPECT_FALSE(later[0].expired()) << "the stuck receiver has not read the first";
  int kept = 0;
  for (std::size_t i = 1; i < later.size(); ++i) kept += !later[i].expired();
  EXPECT_EQ(kept, 10) << "only the stuck receiver's own items may stay (its mailbox)";
  // Once it goes, nothing is kept.
  stuck = {};
  for (const auto& w : later) EXPECT_TRUE(w.expired());
}

TEST(BroadcastTest, RoutedItemsReachOnlyTheirReceiverAndInOrder) {
  asio::io_context io;
  auto tx = Broadcast<std::string>::make(io.get_executor(), 8);
  auto a = tx.subscribe("a");
  auto b = tx.subscribe("b");
  auto all = tx.subscribe();
  EXPECT_EQ(tx.send_to("a", "a1"), 2u) << "a and the receiver of everything";
  tx.send("x");
  tx.set_latest("s1");
  tx.send_to("b", "b1");
  tx.set_latest("s2");
  tx.send_to("a", "a2");
  EXPECT_EQ(tx.send_to("gone", "lost"), 1u);
  auto read = [](Broadcast<std::string>::Receiver& rx) {
    std::string out;
    while (auto item = rx.try_recv().item) out += *item + " ";
    return out;
  };
  EXPECT_EQ(read(a), "a1 x s2 a2 ") << "the overwritten latest value is skipped";
  EXPECT_EQ(read(b), "x b1 s2 ");
  EXPECT_EQ(read(all), "a1 x b1 s2 a2 lost ");
}

TEST(BroadcastTest, ARoutedReceiverThatFallsBehindIsToldWhatItMissed) {
  asio::io_context io;
  auto tx = Broadcast<int>::make(io.get_executor(), 2);
  auto a = tx.subscribe("a");
  for (int i = 0; i < 5; ++i) tx.send_to("a", i);
  tx.set_latest(99);
  EXPECT_EQ(a.try_recv().missed, 3u);
  EXPECT_EQ(*a.try_recv().item, 3);
  EXPECT_EQ(*a.try_recv().item, 4);
  EXPECT_EQ(*a.try_recv().item, 99) << "the latest value never lags";
}

// A device's connection waits on one bell for the broadcast and its own signals, and
// is not woken for the cockpit's snapshot (the latest value): 500 connections woke at
// every snapshot only to find nothing to send.
TEST(BroadcastTest, ASubscriberOnItsOwnBellWithoutTheLatestValue) {
  asio::io_context io;
  auto tx = Broadcast<std::string>::make(io.get_executor(), 8);
  auto bell = std::make_shared<Doorbell>(io.get_executor());
  auto device = tx.subscribe("a", bell, false);
  auto windows = tx.subscribe();
  int woken = 0;
  auto wait = [&]() -> asio::awaitable<void> {
    co_await bell->wait();
    ++woken;
  };
  asio::co_spawn(io, wait(), asio::detached);
  io.run_for(std::chrono::milliseconds(20));
  tx.set_latest("snapshot");
  io.restart();
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(woken, 0) << "the latest value rings nobody who left it out";
  EXPECT_FALSE(device.try_recv().item);
  tx.send_to("a", "ack");
  io.restart();
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(woken, 1) << "an item rings the shared bell";
  EXPECT_EQ(*device.try_recv().item, "ack");
  EXPECT_EQ(*windows.try_recv().item, "snapshot");
  EXPECT_EQ(*windows.try_recv().item, "ack");
}

// Items routed to others fill the ring for the receivers of everything; a device's
// receiver that skips them has missed nothing. Reporting them as missed made every
// idle connection ask for its state again, and the answers to that flooded the ring
// once more: under 500 phones no acknowledgement got through.
TEST(BroadcastTest, ItemsForOthersThatLeaveTheRingAreNoLossForARoutedReceiver) {
  asio::io_context io;
  auto tx = Broadcast<int>::make(io.get_executor(), 4);
  auto a = tx.subscribe("a");
  auto all = tx.subscribe();
  tx.send_to("a", 1);
  for (int i = 0; i < 10; ++i) tx.send_to("b", 100 + i);
  auto r = a.try_recv();
  EXPECT_EQ(r.missed, 0u);
  ASSERT_TRUE(r.item);
  EXPECT_EQ(*r.item, 1);
  EXPECT_FALSE(a.try_recv().item);
  EXPECT_EQ(all.try_recv().missed, 7u) << "the receiver of everything did lose them";

  // Items for everyone that leave the ring are still a loss, counted alone.
  tx.send(7);
  for (int i = 0; i < 3; ++i) tx.send_to("b", 200 + i);
  tx.send(8);
  tx.send(9);
  EXPECT_EQ(a.try_recv().missed, 1u);
  EXPECT_EQ(*a.try_recv().item, 8);
  EXPECT_EQ(*a.try_recv().item, 9);
}

// Rings that land just as the deadline passes, with the waiter on a pool of threads: the
// two ways out of wait_until complete on different threads unless it serialises them
// (ThreadSanitizer reported the race in `make tsan`). Every ring is seen or kept.
TEST(DoorbellTest, RingAndDeadlineMeetingOnAPoolOfThreads) {
  asio::thread_pool pool(4);
  Doorbell bell(pool.get_executor());
  constexpr int kRounds = 400;
  std::atomic<int> round{0}, woken{0}, timed_out{0};
  std::atomic<bool> done{false};
  asio::co_spawn(
      pool,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < kRounds; ++i) {
          round.store(i + 1);
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
          if (co_await bell.wait_until(deadline)) ++woken;
          else ++timed_out;
        }
        done.store(true);
      },
      asio::detached);
  std::thread ringer([&] {
    int last = 0;
    while (!done.load()) {
      if (const int r = round.load(); r != last) {
        last = r;
        std::this_thread::sleep_for(std::chrono::microseconds(r % 100));
        bell.ring();
      }
      std::this_thread::yield();
    }
  });
  ringer.join();
  pool.join();
  EXPECT_EQ(woken + timed_out, kRounds);
  EXPECT_GT(woken.load(), 0);
}

// A deadline that passes while a ring wins may leave its mark in the bell: a later wait
// must not take it for its own time running out, and a plain wait wakes from it as from
// a ring. The mark's timing is not forced; what is checked holds either way.
TEST(DoorbellTest, AnEarlierDeadlineNeverEndsALaterWaitEarly) {
  asio::io_context io;
  Doorbell bell(io.get_executor());
  using Clock = std::chrono::steady_clock;
  int early = 0, plain_waits = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 200; ++i) {
          // Rung, and the deadline already passed: both ways out are ready at once.
          bell.ring();
          co_await bell.wait_until(Clock::now() - std::chrono::milliseconds(1));
          const auto deadline = Clock::now() + std::chrono::milliseconds(2);
          while (co_await bell.wait_until(deadline)) {
          }
          if (Clock::now() < deadline) ++early;
          bell.ring();
          co_await bell.wait_until(Clock::now() - std::chrono::milliseconds(1));
          bell.ring();
          co_await bell.wait();
          ++plain_waits;
        }
      },
      asio::detached);
  io.run();
  EXPECT_EQ(early, 0);
  EXPECT_EQ(plain_waits, 200);
}

// One timer serves every wait for the same time: a wait ended by a ring leaves it armed,
// and the next wait for that time ends when it passes, neither early nor never. Another
// time, earlier or later, re-arms it; after disarm() nothing holds the context.
TEST(DoorbellTest, AKeptDeadlineServesEveryWaitForItsTime) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  asio::io_context io;
  Doorbell bell(io.get_executor());
  struct Wait {
    const char* what;
    bool rang;
    Clock::time_point returned;
  };
  std::vector<Wait> waits;
  Clock::time_point first{}, second{}, far_off{}, near{};
  auto ring_at = [&](Clock::time_point t) -> asio::awaitable<void> {
    asio::steady_timer timer(io, t);
    co_await timer.async_wait(asio::use_awaitable);
    bell.ring();
  };
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto wait = [&](const char* what, Clock::time_point deadline) -> asio::awaitable<void> {
          const bool rang = co_await bell.wait_until_kept(deadline);
          waits.push_back({what, rang, Clock::now()});
        };
        first = Clock::now() + milliseconds(60);
        bell.ring();
        co_await wait("a ring that was there", first);
        asio::co_spawn(io, ring_at(Clock::now() + milliseconds(5)), asio::detached);
        co_await wait("a ring while waiting", first);
        co_await wait("the time passing", first);
        co_await wait("the same time, passed", first);
        second = Clock::now() + milliseconds(20);
        co_await wait("a later time", second);
        far_off = Clock::now() + std::chrono::seconds(5);
        asio::co_spawn(io, ring_at(Clock::now() + milliseconds(5)), asio::detached);
        co_await wait("armed far off", far_off);
        near = Clock::now() + milliseconds(20);
        co_await wait("an earlier time", near);
        asio::co_spawn(io, ring_at(Clock::now() + milliseconds(5)), asio::detached);
        co_await wait("armed far off again", far_off);
        bell.disarm();
      },
      asio::detached);
  const auto started = Clock::now();
  io.run();
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(2)) << "the disarmed timer held the context";
  ASSERT_EQ(waits.size(), 8u);
  const std::vector<std::pair<bool, Clock::time_point>> want = {
      {true, {}}, {true, {}}, {false, first}, {false, first}, {false, second}, {true, {}}, {false, near}, {true, {}}};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    SCOPED_TRACE(waits[i].what);
    EXPECT_EQ(waits[i].rang, want[i].first);
    if (!want[i].first) {
      EXPECT_GE(waits[i].returned, want[i].second);
      EXPECT_LT(waits[i].returned, want[i].second + milliseconds(500));
    } else {
      EXPECT_LT(waits[i].returned, started + std::chrono::seconds(1));
    }
  }
}

// A bell rung on a thread of its waiter's pool resumes the waiter on that thread once
// the ringer's work returns, and the pool's idle thread is not woken for it (it would
// have run the waiter while the ringer was still busy); a second bell rung by the same
// work does wake the other thread, so a ringer of many shares them out. Rung from a
// thread outside that pool, on another pool's thread as well, the waiter is woken at
// once. The same for waiters on strands, as a connection's tasks are.
TEST(DoorbellTest, ARingInsideThePoolContinuesOnTheRingersThread) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  enum class Ringer { same_pool, plain_thread, other_pool };
  enum class Resumed { after_on_the_ringers_thread, at_once_elsewhere };
  struct Case {
    const char* what;
    Ringer ringer;
    bool strand;
    std::vector<Resumed> want;  // per bell, rung in this order
  };
  using enum Resumed;
  const Case cases[] = {
      {"rung on the waiter's pool", Ringer::same_pool, false, {after_on_the_ringers_thread}},
      {"rung on the pool of a waiter on a strand", Ringer::same_pool, true, {after_on_the_ringers_thread}},
      {"two rung on the waiters' pool", Ringer::same_pool, true, {after_on_the_ringers_thread, at_once_elsewhere}},
      {"rung from a thread of no pool", Ringer::plain_thread, false, {at_once_elsewhere}},
      {"rung from another pool", Ringer::other_pool, false, {at_once_elsewhere}},
      {"rung from another pool, the waiter on a strand", Ringer::other_pool, true, {at_once_elsewhere}},
  };
  constexpr auto kBusy = milliseconds(60);  // the ringer's work after the rings
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IoThreads pool(2), other(1);
    struct Waiter {
      explicit Waiter(const asio::any_io_executor& e) : ex(e), bell(e) {}
      asio::any_io_executor ex;
      Doorbell bell;
      std::atomic<bool> waiting{false}, resumed{false};
      std::thread::id thread;
      Clock::time_point at{};
    };
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (std::size_t i = 0; i < c.want.size(); ++i)
      waiters.push_back(std::make_unique<Waiter>(
          c.strand ? asio::any_io_executor(asio::make_strand(pool.get_executor())) : pool.get_executor()));
    for (auto& w : waiters)
      asio::co_spawn(
          w->ex,
          [&w = *w]() -> asio::awaitable<void> {
            w.waiting = true;
            co_await w.bell.wait();
            w.thread = std::this_thread::get_id();
            w.at = Clock::now();
            w.resumed = true;
          },
          asio::detached);
    for (auto& w : waiters)
      while (!w->waiting) std::this_thread::sleep_for(milliseconds(1));
    std::this_thread::sleep_for(milliseconds(20));  // the waiters are parked in their bells by now
    std::thread::id ringer_thread;
    Clock::time_point ringer_done{};
    auto ring_and_work = [&] {
      ringer_thread = std::this_thread::get_id();
      for (auto& w : waiters) w->bell.ring();
      std::this_thread::sleep_for(kBusy);
      ringer_done = Clock::now();
    };
    if (c.ringer == Ringer::plain_thread)
      ring_and_work();
    else
      asio::post(c.ringer == Ringer::same_pool ? pool.get_executor() : other.get_executor(), ring_and_work);
    const auto limit = Clock::now() + std::chrono::seconds(5);
    for (auto& w : waiters)
      while (!w->resumed && Clock::now() < limit) std::this_thread::sleep_for(milliseconds(1));
    other.join();
    pool.join();
    for (std::size_t i = 0; i < waiters.size(); ++i) {
      SCOPED_TRACE("bell " + std::to_string(i + 1));
      const Waiter& w = *waiters[i];
      ASSERT_TRUE(w.resumed.load()) << "the waiter was never resumed";
      // Negative: resumed while the ringer was still at its work.
      const double after_ringer_ms = std::chrono::duration<double, std::milli>(w.at - ringer_done).count();
      if (c.want[i] == after_on_the_ringers_thread) {
        EXPECT_EQ(w.thread, ringer_thread);
        EXPECT_GE(after_ringer_ms, 0) << "another thread was woken for the waiter";
      } else {
        EXPECT_NE(w.thread, ringer_thread);
        EXPECT_LT(after_ringer_ms, 0) << "the waiter waited for the ringer's work";
      }
    }
  }
}

TEST(OneshotTest, ReplyOnceOrNone) {
  asio::io_context io;
  auto [reply, wait] = Oneshot<int>::make(io.get_executor());
  EXPECT_FALSE(wait.ready());
  reply.send(7);
  reply.send(8);
  EXPECT_TRUE(wait.ready());
  EXPECT_EQ(wait.take(), 7);

  std::optional<int> got = 1;
  auto [unanswered, waiting] = Oneshot<int>::make(io.get_executor());
  asio::co_spawn(io, [&, w = waiting]() mutable -> asio::awaitable<void> { got = co_await w.get(); }, asio::detached);
  io.poll();
  { auto gone = std::move(unanswered); }
  io.run();
  EXPECT_EQ(got, std::nullopt);
}

}  // namespace
}  // namespace hw::rt
