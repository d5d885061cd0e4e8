#include "rt/doorbell.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace hw::rt {

struct Doorbell::Impl {
  explicit Impl(const boost::asio::any_io_executor& ex) : channel(ex, 1) {}
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

Doorbell::Doorbell(const boost::asio::any_io_executor& ex) : impl_(std::make_unique<Impl>(ex)) {}
Doorbell::~Doorbell() = default;

void Doorbell::ring() { impl_->channel.try_send(boost::system::error_code{}); }

boost::asio::awaitable<void> Doorbell::wait() {
  co_await impl_->channel.async_receive(boost::asio::use_awaitable);
}

boost::asio::awaitable<bool> Doorbell::wait_until(std::chrono::steady_clock::time_point deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  auto first = co_await (impl_->channel.async_receive(boost::asio::use_awaitable) ||
                         timer.async_wait(boost::asio::use_awaitable));
  co_return first.index() == 0;
}

}  // namespace hw::rt
