#include "rt/doorbell.hpp"

#include <list>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rt/io_threads.hpp"

namespace hw::rt {

namespace {

namespace asio = boost::asio;

// A channel's traits with a list in place of a deque for the values past the
// first. A bell holds at most one ring, so the list stays empty; a deque would
// allocate half a kilobyte per bell at once, and a phone's connection has seven.
struct BellTraits : boost::asio::experimental::channel_traits<void(boost::system::error_code)> {
  template <class... Signatures>
  struct rebind {
    using other = BellTraits;
  };
  template <class Element>
  struct container {
    using type = std::list<Element>;
  };
};

// The executor a ring resumes its waiter on. A waiter of an IoThreads pool rung from a
// thread of that pool is resumed as that thread's continuation: it waits in the thread's
// own queue until the ringer's work returns and runs there, where a post woke the pool's
// other thread for it (a trickle's answer passes a few bells, each a wake-up of a
// sleeping thread). One at a time per thread: a ringer that rings many (a commit's
// acknowledgements, a message to every phone) keeps the first and wakes the other thread
// for the rest, so both still work through a burst. Rung from any other thread, a post.
class RingExecutor {
 public:
  // Made with a tag: a one-argument constructor from any_io_executor would make asking
  // whether this type copies ask whether it is an executor, while it is being defined.
  RingExecutor(std::in_place_t, const asio::any_io_executor& ex)
      : ex_(asio::require(ex, asio::execution::blocking.never)) {}

  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return asio::query(ex_, asio::execution::context);
  }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  RingExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <class F>
  void execute(F f) const {
    const IoThreadMark& me = io_thread_mark;
    if (me.continuing != nullptr && me.context == &query(asio::execution::context) &&
        !me.continuing->exchange(true, std::memory_order_relaxed)) {
      asio::prefer(ex_, asio::execution::relationship.continuation)
          .execute([f = std::move(f), continuing = me.continuing]() mutable {
            continuing->store(false, std::memory_order_relaxed);
            std::move(f)();
          });
      return;
    }
    ex_.execute(std::move(f));
  }

  bool operator==(const RingExecutor&) const noexcept = default;

 private:
  asio::any_io_executor ex_;
};

auto ring_token(const asio::any_io_executor& ex) {
  return asio::bind_executor(RingExecutor(std::in_place, ex), asio::as_tuple(asio::use_awaitable));
}

}  // namespace

struct Doorbell::Impl {
  explicit Impl(const boost::asio::any_io_executor& ex) : channel(ex, 1) {}
  boost::asio::experimental::basic_concurrent_channel<boost::asio::any_io_executor, BellTraits,
                                                      void(boost::system::error_code)>
      channel;
  // Takes a pending ring (or a deadline's mark, in `ec`) without waiting.
  bool take(boost::system::error_code& ec);
  // wait_until_kept's timer and the deadline it is armed for; the waiter's alone.
  std::optional<boost::asio::steady_timer> kept;
  std::optional<std::chrono::steady_clock::time_point> kept_for;
};

Doorbell::Doorbell(const boost::asio::any_io_executor& ex) : impl_(std::make_shared<Impl>(ex)) {}
Doorbell::~Doorbell() = default;

void Doorbell::ring() { impl_->channel.try_send(boost::system::error_code{}); }

bool Doorbell::Impl::take(boost::system::error_code& ec) {
  return channel.try_receive([&ec](const boost::system::error_code& e) { ec = e; });
}

boost::asio::awaitable<void> Doorbell::wait() {
  // A ring that is there already is taken at once: a receive would complete it
  // through a post and a resumption (a waiter often finds its own ring, left while
  // it was busy). A deadline's late mark (see wait_until) wakes this wait as any
  // ring would.
  if (boost::system::error_code ec; impl_->take(ec)) co_return;
  co_await impl_->channel.async_receive(ring_token(co_await asio::this_coro::executor));
}

boost::asio::awaitable<bool> Doorbell::wait_until(std::chrono::steady_clock::time_point deadline) {
  // The deadline rings the bell itself, with a mark of its own: one wait, no race of
  // two operations and no cancellation across threads. A mark left by an earlier
  // wait's timer (it fired while a ring won) is taken for a spurious wake-up while
  // this wait's deadline has not passed; callers re-check their condition anyway.
  if (boost::system::error_code ec; impl_->take(ec))
    co_return ec != asio::error::timed_out || std::chrono::steady_clock::now() < deadline;
  const auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, deadline);
  timer.async_wait([bell = std::weak_ptr<Impl>(impl_)](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto impl = bell.lock()) impl->channel.try_send(asio::error::timed_out);
  });
  auto [ec] = co_await impl_->channel.async_receive(ring_token(ex));
  timer.cancel();
  co_return ec != asio::error::timed_out || std::chrono::steady_clock::now() < deadline;
}

boost::asio::awaitable<bool> Doorbell::wait_until_kept(std::chrono::steady_clock::time_point deadline) {
  if (boost::system::error_code ec; impl_->take(ec))
    co_return ec != asio::error::timed_out || std::chrono::steady_clock::now() < deadline;
  // The timer fires only once its time has passed: armed for a deadline still ahead, it
  // has not rung yet, and a deadline behind has rung already (its mark perhaps taken).
  if (std::chrono::steady_clock::now() >= deadline) co_return false;
  Impl& b = *impl_;
  const auto ex = co_await asio::this_coro::executor;
  if (b.kept_for != deadline) {
    if (!b.kept) b.kept.emplace(ex);
    b.kept->expires_at(deadline);  // a wait armed for another time ends unrung
    b.kept->async_wait([bell = std::weak_ptr<Impl>(impl_)](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto impl = bell.lock()) impl->channel.try_send(asio::error::timed_out);
    });
    b.kept_for = deadline;
  }
  auto [ec] = co_await b.channel.async_receive(ring_token(ex));
  co_return ec != asio::error::timed_out || std::chrono::steady_clock::now() < deadline;
}

void Doorbell::disarm() {
  if (!impl_->kept) return;  // a bell that never kept a timer is not touched
  impl_->kept->cancel();
  impl_->kept_for.reset();
}

}  // namespace hw::rt
