// A bounded broadcast from the engine to many subscribers across threads. A send
// never waits: it keeps at most `capacity` items, and a subscriber that falls
// further behind loses the oldest and is told how many it missed. An item is
// released as soon as every subscriber that has to read it has passed it.
//
// Items travel three ways: for everyone (send), for one route only (send_to: a
// device's connection subscribes under its client id and alone receives them, in
// its own mailbox), and as the latest value (set_latest: one slot, overwritten,
// never lagging; a subscriber that reads slowly sees only the newest). A
// subscriber without a route sees everything, routed items included. Order holds
// across the three: a subscriber reads items in the order they were sent, a
// latest value that was overwritten meanwhile skipped.
//
// A subscriber sees only items sent after it subscribed; once every sender is
// gone it drains what is kept and then sees the end. A subscriber may wait on a
// bell it shares with its other wake-ups (one wait instead of a race of two) and
// may leave the latest value out (a device's connection has no use for it, and
// would otherwise be woken for nothing at every new one).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "rt/doorbell.hpp"
#include "rt/sender.hpp"

namespace hw::rt {

template <class T>
class Broadcast {
  struct Entry {
    std::uint64_t seq = 0;
    bool routed = false;  // for one route (in the ring for the subscribers that see everything)
    std::shared_ptr<const T> item;  // none once every subscriber that has to read it has
    std::size_t remaining = 0;  // subscribers that still have to pass it
  };
  struct Subscriber {
    Subscriber(std::shared_ptr<Doorbell> b, std::optional<std::string> r, bool l)
        : bell(std::move(b)), route(std::move(r)), latest(l) {}
    std::shared_ptr<Doorbell> bell;
    // Guarded by State::m.
    std::optional<std::string> route;  // none: sees every item
    bool latest;                       // reads the latest value
    std::uint64_t ring_pos = 0;        // absolute index of the next ring entry
    std::uint64_t all_pos = 0;         // items for everyone before ring_pos
    std::uint64_t latest_seen = 0;     // seq of the latest value it has had
    // Its routed items. A list: a deque takes half a kilobyte while empty, and most of a
    // hall's subscribers hold nothing most of the time.
    std::list<Entry> mailbox;
    std::uint64_t mailbox_missed = 0;
  };
  struct State {
    State(const boost::asio::any_io_executor& e, std::size_t cap) : ex(e), capacity(cap) {}
    boost::asio::any_io_executor ex;
    std::mutex m;
    std::deque<Entry> ring;
    std::uint64_t ring_base = 0;  // absolute index of ring.front()
    // Items for everyone before ring.front() and in all: a routed subscriber that falls
    // behind the ring has missed only those, not the routed items kept for others.
    std::uint64_t all_base = 0;
    std::uint64_t all_total = 0;
    std::uint64_t next_seq = 1;
    std::size_t capacity;
    std::size_t senders = 0;
    std::shared_ptr<const T> latest;
    std::uint64_t latest_seq = 0;
    std::vector<std::shared_ptr<Subscriber>> subscribers;
    std::size_t see_all = 0;  // subscribers without a route
    std::size_t latest_readers = 0;  // subscribers that read the latest value
    std::unordered_map<std::string, std::vector<std::shared_ptr<Subscriber>>> routes;

    static bool counts(const Subscriber& s, const Entry& e) { return !e.routed || !s.route; }

    void pop_front() {
      if (!ring.front().routed) ++all_base;
      ring.pop_front();
      ++ring_base;
    }
    void release_front() {
      while (!ring.empty() && ring.front().remaining == 0) pop_front();
    }
    // The last subscriber that had to read `e` has passed it. The entry's place stays
    // while an older one is still owed (a phone that stopped reading), but its item
    // goes now: otherwise that one phone kept every later item of every device.
    void passed(Entry& e) {
      e.item.reset();
      release_front();
    }
    void push_ring(Entry e) {
      if (!e.routed) ++all_total;
      ring.push_back(std::move(e));
      if (ring.size() > capacity) pop_front();
    }
    // The last sender is gone: every subscriber reads what is left and sees the end.
    void senders_gone() {
      std::vector<std::shared_ptr<Subscriber>> wake;
      {
        std::lock_guard lock(m);
        wake = subscribers;
      }
      for (const auto& sub : wake) sub->bell->ring();
    }
  };

 public:
  // One receive: an item, a report of missed items, or the end.
  struct Received {
    std::shared_ptr<const T> item;
    std::uint64_t missed = 0;
    bool closed = false;
  };

  class Receiver;

  class Sender : public SenderHandle<State> {
    using Base = SenderHandle<State>;
    using Base::s_;

   public:
    using Base::Base;

    // For everyone. Never waits; returns the number of subscribers the item reached
    // (0: dropped).
    std::size_t send(T item) { return put(nullptr, std::make_shared<const T>(std::move(item))); }

    // For the subscribers of `route` (and those that see everything). Never waits;
    // returns the number of subscribers the item reached.
    std::size_t send_to(const std::string& route, T item) {
      if (route.empty()) return 0;
      return put(&route, std::make_shared<const T>(std::move(item)));
    }

    // As send_to(), the route being `route_of(item)`, read from the item once it is kept:
    // a route the item holds (a device's id) is not copied out of it first.
    template <class RouteOf>
    std::size_t send_to_own(T item, RouteOf route_of) {
      auto kept = std::make_shared<const T>(std::move(item));
      const std::string& route = route_of(*kept);
      if (route.empty()) return 0;
      return put(&route, std::move(kept));
    }

    // Replaces the latest value; every subscriber reads it once, when it has read
    // what was sent before it, unless a newer one replaced it by then.
    void set_latest(T item) {
      if (!s_) return;
      std::vector<std::shared_ptr<Subscriber>> wake;
      {
        std::lock_guard lock(s_->m);
        s_->latest = std::make_shared<const T>(std::move(item));
        s_->latest_seq = s_->next_seq++;
        for (const auto& sub : s_->subscribers)
          if (sub->latest) wake.push_back(sub);
      }
      for (const auto& sub : wake) sub->bell->ring();
    }

    // Whether an item for `route` sent now would reach a subscriber, and whether a
    // latest value would: a sender may skip building what nobody reads (a subscriber
    // sees only what is sent after it subscribed).
    bool reaches(const std::string& route) const {
      if (!s_) return false;
      std::lock_guard lock(s_->m);
      return s_->see_all > 0 || s_->routes.contains(route);
    }
    bool latest_read() const {
      if (!s_) return false;
      std::lock_guard lock(s_->m);
      return s_->latest_readers > 0;
    }

    // A subscriber of every item (route none) or of the items for all and for its route.
    Receiver subscribe(std::optional<std::string> route = std::nullopt) const {
      return subscribe(std::move(route), std::make_shared<Doorbell>(s_->ex), true);
    }

    // As above, ringing `bell` when something arrives (the subscriber may share it with
    // its other wake-ups; recv() waits on it too), and without the latest value unless
    // `latest`.
    Receiver subscribe(std::optional<std::string> route, std::shared_ptr<Doorbell> bell, bool latest) const {
      auto sub = std::make_shared<Subscriber>(std::move(bell), std::move(route), latest);
      std::lock_guard lock(s_->m);
      sub->ring_pos = s_->ring_base + s_->ring.size();
      sub->all_pos = s_->all_total;
      sub->latest_seen = s_->latest_seq;
      s_->subscribers.push_back(sub);
      if (sub->latest) ++s_->latest_readers;
      if (sub->route) {
        s_->routes[*sub->route].push_back(sub);
      } else {
        ++s_->see_all;
      }
      return Receiver(s_, std::move(sub));
    }

   private:
    // `route` none: for everyone.
    std::size_t put(const std::string* route, std::shared_ptr<const T> item) {
      if (!s_) return 0;
      // Most items wake one subscriber (a device's own) or a few: no allocation for them.
      boost::container::small_vector<std::shared_ptr<Subscriber>, 4> wake;
      {
        std::lock_guard lock(s_->m);
        State& st = *s_;
        Entry e{st.next_seq++, route != nullptr, std::move(item), 0};
        if (!e.routed) {
          if (st.subscribers.empty()) return 0;  // nobody listens: nothing is kept
          e.remaining = st.subscribers.size();
          wake.assign(st.subscribers.begin(), st.subscribers.end());
          st.push_ring(std::move(e));
        } else {
          auto it = st.routes.find(*route);
          if (it != st.routes.end()) {
            for (const auto& sub : it->second) {
              sub->mailbox.push_back(Entry{e.seq, false, e.item, 0});
              if (sub->mailbox.size() > st.capacity) {
                sub->mailbox.pop_front();
                ++sub->mailbox_missed;
              }
              wake.push_back(sub);
            }
          }
          if (st.see_all > 0) {
            e.remaining = st.see_all;
            for (const auto& sub : st.subscribers)
              if (!sub->route) wake.push_back(sub);
            st.push_ring(std::move(e));
          }
        }
      }
      for (const auto& sub : wake) sub->bell->ring();
      return wake.size();
    }
  };

  // One subscriber; move-only. Dropping it releases what only it still had to read.
  class Receiver {
   public:
    Receiver() = default;
    Receiver(std::shared_ptr<State> s, std::shared_ptr<Subscriber> sub) : s_(std::move(s)), sub_(std::move(sub)) {}
    Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)), sub_(std::move(o.sub_)) {}
    Receiver& operator=(Receiver&& o) noexcept {
      if (this != &o) {
        leave();
        s_ = std::move(o.s_);
        sub_ = std::move(o.sub_);
      }
      return *this;
    }
    ~Receiver() { leave(); }

    // Without waiting: an item, a lag report, the end, or nothing yet (all empty).
    Received try_recv() {
      Received r;
      if (!s_) {
        r.closed = true;
        return r;
      }
      std::lock_guard lock(s_->m);
      State& st = *s_;
      Subscriber& me = *sub_;
      std::uint64_t ring_missed = 0;
      if (me.ring_pos < st.ring_base) {
        ring_missed = me.route ? st.all_base - me.all_pos : st.ring_base - me.ring_pos;
        me.ring_pos = st.ring_base;
        me.all_pos = st.all_base;
      }
      if (ring_missed > 0 || me.mailbox_missed > 0) {
        r.missed = ring_missed + me.mailbox_missed;
        me.mailbox_missed = 0;
        return r;
      }
      // The next ring entry this subscriber reads; routed ones belong to others.
      while (me.route && me.ring_pos < st.ring_base + st.ring.size() &&
             st.ring[static_cast<std::size_t>(me.ring_pos - st.ring_base)].routed)
        ++me.ring_pos;
      constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
      Entry* ring_next =
          me.ring_pos < st.ring_base + st.ring.size() ? &st.ring[static_cast<std::size_t>(me.ring_pos - st.ring_base)] : nullptr;
      const std::uint64_t ring_seq = ring_next ? ring_next->seq : kNone;
      const std::uint64_t mail_seq = me.mailbox.empty() ? kNone : me.mailbox.front().seq;
      if (me.latest && st.latest && st.latest_seq > me.latest_seen && st.latest_seq < ring_seq &&
          st.latest_seq < mail_seq) {
        me.latest_seen = st.latest_seq;
        r.item = st.latest;
        return r;
      }
      if (mail_seq < ring_seq) {
        r.item = std::move(me.mailbox.front().item);
        me.mailbox.pop_front();
        return r;
      }
      if (ring_next) {
        r.item = ring_next->item;
        ++me.ring_pos;
        if (!ring_next->routed) ++me.all_pos;
        if (--ring_next->remaining == 0) st.passed(*ring_next);
        return r;
      }
      r.closed = st.senders == 0;
      return r;
    }

    boost::asio::awaitable<Received> recv() {
      for (;;) {
        Received r = try_recv();
        if (r.item || r.missed > 0 || r.closed) co_return r;
        co_await sub_->bell->wait();
      }
    }

    // As recv(), but gives up at `deadline`: then everything in the result is empty.
    // Made for a subscriber that waits for the same deadline again and again (the
    // windows' throttle): the bell's timer stays armed until that time or until the
    // subscriber leaves.
    boost::asio::awaitable<Received> recv_until(std::chrono::steady_clock::time_point deadline) {
      for (;;) {
        Received r = try_recv();
        if (r.item || r.missed > 0 || r.closed) co_return r;
        const bool rang = co_await sub_->bell->wait_until_kept(deadline);
        if (!rang) co_return try_recv();
      }
    }

   private:
    void leave() {
      if (!s_) return;
      {
        std::lock_guard lock(s_->m);
        State& st = *s_;
        Subscriber& me = *sub_;
        for (std::uint64_t i = std::max(me.ring_pos, st.ring_base); i < st.ring_base + st.ring.size(); ++i) {
          Entry& e = st.ring[static_cast<std::size_t>(i - st.ring_base)];
          if (State::counts(me, e) && --e.remaining == 0) e.item.reset();
        }
        std::erase(st.subscribers, sub_);
        if (me.latest) --st.latest_readers;
        if (me.route) {
          auto it = st.routes.find(*me.route);
          std::erase(it->second, sub_);
          if (it->second.empty()) st.routes.erase(it);
        } else {
          --st.see_all;
        }
        st.release_front();
      }
      sub_->bell->disarm();
      s_.reset();
      sub_.reset();
    }
    std::shared_ptr<State> s_;
    std::shared_ptr<Subscriber> sub_;
  };

  // The sender; subscribe receivers from it (or from its copies).
  static Sender make(const boost::asio::any_io_executor& ex, std::size_t capacity) {
    return Sender(std::make_shared<State>(ex, capacity));
  }
};

}  // namespace hw::rt
