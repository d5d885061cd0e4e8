// A bounded queue from many senders to one receiver, across threads. A sender
// may wait for room or try without waiting; the receiver waits for an item.
// When every sender is gone the receiver drains what is left and then sees
// the end; when the receiver is gone, items still queued are dropped and every
// send fails.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "rt/doorbell.hpp"
#include "rt/sender.hpp"

namespace hw::rt {

enum class TrySend { sent, full, closed };

template <class T>
class Queue {
  struct State {
    State(const boost::asio::any_io_executor& ex, std::size_t cap) : capacity(cap), has_items(ex), has_room(ex) {}
    std::mutex m;
    std::deque<T> items;
    std::size_t capacity;
    std::size_t senders = 0;
    bool receiver_gone = false;
    Doorbell has_items;
    Doorbell has_room;
    // The last sender is gone: the receiver drains what is left and sees the end.
    void senders_gone() { has_items.ring(); }
  };

 public:
  class Sender : public SenderHandle<State> {
    using Base = SenderHandle<State>;
    using Base::s_;

   public:
    using Base::Base;

    explicit operator bool() const { return s_ != nullptr; }

    // Never waits. An item that is not sent is dropped.
    TrySend try_send(T item) { return offer(item); }

    // As try_send(), but `item` is moved from only when it was sent: a sender that
    // must not lose it keeps it for a later send().
    TrySend offer(T& item) {
      if (!s_) return TrySend::closed;
      {
        std::lock_guard lock(s_->m);
        if (s_->receiver_gone) return TrySend::closed;
        if (s_->items.size() >= s_->capacity) return TrySend::full;
        s_->items.push_back(std::move(item));
      }
      s_->has_items.ring();
      return TrySend::sent;
    }

    // True once the receiver is gone (every later send fails); a sender without a
    // queue counts as closed.
    bool closed() const {
      if (!s_) return true;
      std::lock_guard lock(s_->m);
      return s_->receiver_gone;
    }

    // Waits for room; false when the receiver is gone.
    boost::asio::awaitable<bool> send(T item) {
      if (!s_) co_return false;
      for (;;) {
        bool sent = false;
        bool more_room = false;
        bool gone = false;
        {
          std::lock_guard lock(s_->m);
          gone = s_->receiver_gone;
          if (!gone && s_->items.size() < s_->capacity) {
            s_->items.push_back(std::move(item));
            sent = true;
            more_room = s_->items.size() < s_->capacity;
          }
        }
        if (gone) {
          s_->has_room.ring();  // pass the news on to the next waiting sender
          co_return false;
        }
        if (sent) {
          s_->has_items.ring();
          if (more_room) s_->has_room.ring();
          co_return true;
        }
        co_await s_->has_room.wait();
      }
    }

  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
      close();
      s_ = std::move(o.s_);
      return *this;
    }
    ~Receiver() { close(); }

    // An item, or none when the queue is empty right now.
    std::optional<T> try_recv() {
      if (!s_) return std::nullopt;
      std::optional<T> out;
      {
        std::lock_guard lock(s_->m);
        if (s_->items.empty()) return std::nullopt;
        out.emplace(std::move(s_->items.front()));
        s_->items.pop_front();
      }
      s_->has_room.ring();
      return out;
    }

    // Whether nothing is queued right now (a receiver without a queue has nothing).
    bool empty() const {
      if (!s_) return true;
      std::lock_guard lock(s_->m);
      return s_->items.empty();
    }

    // Moves up to `most` queued items to the end of `out` under one hold of the
    // lock, without waiting; the number moved.
    std::size_t try_recv_all(std::vector<T>& out, std::size_t most) {
      if (!s_) return 0;
      std::size_t n = 0;
      {
        std::lock_guard lock(s_->m);
        while (n < most && !s_->items.empty()) {
          out.push_back(std::move(s_->items.front()));
          s_->items.pop_front();
          ++n;
        }
      }
      if (n > 0) s_->has_room.ring();
      return n;
    }

    // The next item; none once every sender is gone and nothing is left.
    boost::asio::awaitable<std::optional<T>> recv() {
      if (!s_) co_return std::nullopt;
      for (;;) {
        if (auto item = try_recv()) co_return item;
        {
          std::lock_guard lock(s_->m);
          if (s_->items.empty() && s_->senders == 0) co_return std::nullopt;
        }
        co_await s_->has_items.wait();
      }
    }

    // As recv(), but gives up at `deadline`: then `timed_out` is set and nothing given.
    // Made for a receiver that waits for the same deadline again and again: its timer
    // stays armed until that time or until close().
    boost::asio::awaitable<std::optional<T>> recv_until(std::chrono::steady_clock::time_point deadline,
                                                        bool& timed_out) {
      timed_out = false;
      if (!s_) co_return std::nullopt;
      for (;;) {
        if (auto item = try_recv()) co_return item;
        {
          std::lock_guard lock(s_->m);
          if (s_->items.empty() && s_->senders == 0) co_return std::nullopt;
        }
        if (!co_await s_->has_items.wait_until_kept(deadline)) {
          if (auto item = try_recv()) co_return item;
          timed_out = true;
          co_return std::nullopt;
        }
      }
    }

    // Drops what is queued; later sends fail.
    void close() {
      if (!s_) return;
      s_->has_items.disarm();
      std::deque<T> dropped;
      {
        std::lock_guard lock(s_->m);
        s_->receiver_gone = true;
        dropped.swap(s_->items);
      }
      s_->has_room.ring();
      s_.reset();
    }

   private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make(const boost::asio::any_io_executor& ex, std::size_t capacity) {
    auto s = std::make_shared<State>(ex, capacity);
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace hw::rt
