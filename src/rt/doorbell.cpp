#include "rt/doorbell.hpp"

#include <list>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace hw::rt {

namespace {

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

}  // namespace

struct Doorbell::Impl {
  explicit Impl(const boost::asio::any_io_executor& ex) : channel(ex, 1) {}
  boost::asio::experimental::basic_concurrent_channel<boost::asio::any_io_executor, BellTraits,
                                                      void(boost::system::error_code)>
      channel;
};

Doorbell::Doorbell(const boost::asio::any_io_executor& ex) : impl_(std::make_unique<Impl>(ex)) {}
Doorbell::~Doorbell() = default;

void Doorbell::ring() { impl_->channel.try_send(boost::system::error_code{}); }

boost::asio::awaitable<void> Doorbell::wait() {
  co_await impl_->channel.async_receive(boost::asio::use_awaitable);
}

boost::asio::awaitable<bool> Doorbell::wait_until(std::chrono::steady_clock::time_point deadline) {
  // The race of ring and timer runs on a strand of its own: on a pool of threads the
  // timer's branch would otherwise cancel the ring's branch while that one completes
  // on another thread, and Asio's cancellation slots are not thread-safe.
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  auto race = [](Impl& impl, std::chrono::steady_clock::time_point until) -> boost::asio::awaitable<bool> {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, until);
    // The loser's cancellation comes back as an error code, not as a thrown
    // exception: the engine waits here between requests, hundreds of times a second.
    constexpr auto no_throw = boost::asio::as_tuple(boost::asio::use_awaitable);
    auto first = co_await (impl.channel.async_receive(no_throw) || timer.async_wait(no_throw));
    co_return first.index() == 0;
  };
  auto op = race(*impl_, deadline);  // named: g++ 12 mishandles a temporary inside co_await
  co_return co_await boost::asio::co_spawn(strand, std::move(op), boost::asio::use_awaitable);
}

}  // namespace hw::rt
