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

#include "rt/doorbell.hpp"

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
  };

 public:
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

    explicit operator bool() const { return s_ != nullptr; }

    // Whether the receiver is gone, so that every send fails. Never waits.
    bool closed() const {
      if (!s_) return true;
      std::lock_guard lock(s_->m);
      return s_->receiver_gone;
    }

    // Never waits.
    TrySend try_send(T item) {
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

   private:
    void attach() {
      if (!s_) return;
      std::lock_guard lock(s_->m);
      ++s_->senders;
    }
    void detach() {
      if (!s_) return;
      bool last = false;
      {
        std::lock_guard lock(s_->m);
        last = --s_->senders == 0;
      }
      if (last) s_->has_items.ring();
      s_.reset();
    }
    std::shared_ptr<State> s_;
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
        if (!co_await s_->has_items.wait_until(deadline)) {
          if (auto item = try_recv()) co_return item;
          timed_out = true;
          co_return std::nullopt;
        }
      }
    }

    // Drops what is queued; later sends fail.
    void close() {
      if (!s_) return;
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
