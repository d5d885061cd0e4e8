#include "rt/doorbell.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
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

}  // namespace hw::rt
