// A bounded broadcast from the engine to many subscribers across threads. A send
// never waits: it keeps the newest `capacity` items, and a subscriber that falls
// further behind loses the oldest and is told how many it missed. A subscriber
// sees only items sent after it subscribed; once every sender is gone it drains
// what is kept and then sees the end.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "rt/doorbell.hpp"

namespace hw::rt {

template <class T>
class Broadcast {
  struct Subscriber {
    explicit Subscriber(const boost::asio::any_io_executor& ex) : bell(ex) {}
    Doorbell bell;
  };
  struct State {
    State(const boost::asio::any_io_executor& e, std::size_t cap) : ex(e), capacity(cap) {}
    boost::asio::any_io_executor ex;
    std::mutex m;
    std::deque<T> kept;
    std::uint64_t first = 0;  // sequence number of kept.front()
    std::size_t capacity;
    std::size_t senders = 0;
    std::vector<std::weak_ptr<Subscriber>> subscribers;
  };

 public:
  // One receive: an item, a report of missed items, or the end.
  struct Received {
    std::optional<T> item;
    std::uint64_t missed = 0;
    bool closed = false;
  };

  class Receiver;

  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { attach(); }
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(s_, o.s_);
      return *this;
    }
    ~Sender() { detach(); }

    // Never waits; returns the number of subscribers the item reached (0: dropped).
    std::size_t send(T item) {
      if (!s_) return 0;
      std::vector<std::shared_ptr<Subscriber>> wake;
      {
        std::lock_guard lock(s_->m);
        std::erase_if(s_->subscribers, [](const auto& w) { return w.expired(); });
        if (s_->subscribers.empty()) {
          // Nobody listens: nothing is kept, as if it had been received.
          s_->first += s_->kept.size() + 1;
          s_->kept.clear();
          return 0;
        }
        s_->kept.push_back(std::move(item));
        if (s_->kept.size() > s_->capacity) {
          s_->kept.pop_front();
          ++s_->first;
        }
        for (const auto& w : s_->subscribers)
          if (auto sub = w.lock()) wake.push_back(std::move(sub));
      }
      for (const auto& sub : wake) sub->bell.ring();
      return wake.size();
    }

    Receiver subscribe() const {
      auto sub = std::make_shared<Subscriber>(s_->ex);
      std::lock_guard lock(s_->m);
      s_->subscribers.push_back(sub);
      return Receiver(s_, std::move(sub), s_->first + s_->kept.size());
    }

   private:
    void attach() {
      if (!s_) return;
      std::lock_guard lock(s_->m);
      ++s_->senders;
    }
    void detach() {
      if (!s_) return;
      std::vector<std::shared_ptr<Subscriber>> wake;
      {
        std::lock_guard lock(s_->m);
        if (--s_->senders == 0)
          for (const auto& w : s_->subscribers)
            if (auto sub = w.lock()) wake.push_back(std::move(sub));
      }
      for (const auto& sub : wake) sub->bell.ring();
      s_.reset();
    }
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(std::shared_ptr<State> s, std::shared_ptr<Subscriber> sub, std::uint64_t pos)
        : s_(std::move(s)), sub_(std::move(sub)), pos_(pos) {}

    // Without waiting: an item, a lag report, the end, or nothing yet (all empty).
    Received try_recv() {
      Received r;
      if (!s_) {
        r.closed = true;
        return r;
      }
      std::lock_guard lock(s_->m);
      if (pos_ < s_->first) {
        r.missed = s_->first - pos_;
        pos_ = s_->first;
        return r;
      }
      const std::uint64_t end = s_->first + s_->kept.size();
      if (pos_ < end) {
        r.item = s_->kept[static_cast<std::size_t>(pos_ - s_->first)];
        ++pos_;
        return r;
      }
      r.closed = s_->senders == 0;
      return r;
    }

    boost::asio::awaitable<Received> recv() {
      for (;;) {
        Received r = try_recv();
        if (r.item || r.missed > 0 || r.closed) co_return r;
        co_await sub_->bell.wait();
      }
    }

   private:
    std::shared_ptr<State> s_;
    std::shared_ptr<Subscriber> sub_;
    std::uint64_t pos_ = 0;
  };

  // The sender; subscribe receivers from it (or from its copies).
  static Sender make(const boost::asio::any_io_executor& ex, std::size_t capacity) {
    return Sender(std::make_shared<State>(ex, capacity));
  }
};

}  // namespace hw::rt
