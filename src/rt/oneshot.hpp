// A one-time reply from the engine to one requester, across threads. The
// sending half never waits; when it is dropped unanswered the requester sees
// none. A reply to a requester that is gone is dropped.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "rt/doorbell.hpp"

namespace hw::rt {

template <class T>
class Oneshot {
  struct State {
    explicit State(const boost::asio::any_io_executor& ex) : bell(ex) {}
    std::mutex m;
    std::optional<T> value;
    bool done = false;  // a value arrived or the sender is gone
    Doorbell bell;
  };

 public:
  class Reply {
   public:
    Reply() = default;
    explicit Reply(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&& o) noexcept {
      finish();
      s_ = std::move(o.s_);
      return *this;
    }
    ~Reply() { finish(); }

    // Only the first call counts.
    void send(T value) {
      if (!s_) return;
      {
        std::lock_guard lock(s_->m);
        if (s_->done) return;
        s_->value.emplace(std::move(value));
        s_->done = true;
      }
      s_->bell.ring();
      s_.reset();
    }

   private:
    void finish() {
      if (!s_) return;
      {
        std::lock_guard lock(s_->m);
        s_->done = true;
      }
      s_->bell.ring();
      s_.reset();
    }
    std::shared_ptr<State> s_;
  };

  class Wait {
   public:
    Wait() = default;
    explicit Wait(std::shared_ptr<State> s) : s_(std::move(s)) {}

    // Whether the reply arrived or the sender is gone.
    bool ready() const {
      std::lock_guard lock(s_->m);
      return s_->done;
    }
    // The reply once it is there; none before, or when the sender went unanswered.
    std::optional<T> take() {
      std::lock_guard lock(s_->m);
      return std::exchange(s_->value, std::nullopt);
    }
    // Completes once ready(); the reply stays for take(), out of the waiter's frame.
    boost::asio::awaitable<void> until_ready() {
      while (!ready()) co_await s_->bell.wait();
    }
    boost::asio::awaitable<std::optional<T>> get() {
      while (!ready()) co_await s_->bell.wait();
      co_return take();
    }

   private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Reply, Wait> make(const boost::asio::any_io_executor& ex) {
    auto s = std::make_shared<State>(ex);
    return {Reply(s), Wait(s)};
  }
};

}  // namespace hw::rt
