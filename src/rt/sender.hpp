// The sending half of a channel, shared by the queue and the broadcast: every copy counts
// as one sender on the channel's state, and when the last one goes the state's
// `senders_gone()` wakes whoever waits for the end (called outside the state's lock).
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace hw::rt {

template <class State>
class SenderHandle {
 public:
  SenderHandle() = default;
  explicit SenderHandle(std::shared_ptr<State> s) : s_(std::move(s)) { attach(); }
  SenderHandle(const SenderHandle& o) : s_(o.s_) { attach(); }
  SenderHandle(SenderHandle&& o) noexcept : s_(std::move(o.s_)) {}
  SenderHandle& operator=(SenderHandle o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~SenderHandle() { detach(); }

 protected:
  std::shared_ptr<State> s_;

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
    if (last) s_->senders_gone();
    s_.reset();
  }
};

}  // namespace hw::rt
