/*
 * Tracks, per device and submit id, whether an answer's write is pending or stored, and passes the
 * outcome of each write to the engine and the device. ticket() enters the id as pending and hands
 * out a Ticket; its settle() or its destructor ends in settled(), which updates the map, queues a
 * report where one is due and sends the acknowledgement for a stored answer. take_failed() and
 * take_stored_again() empty the queues. One mutex guards the map, both queues and the counter, and
 * it is released before the acknowledgement goes out.
 */
#include "session/engine/submissions.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>

#include "log.hpp"

namespace hw::session {

// Owns a reference to its book, so the book outlives the tickets still with the writer. done_ lets
// just the first of settle() and the destructor through; a second pass would lower unsettled_
// twice.
class Submissions::Ticket final : public WriteDone {
 public:
  Ticket(std::shared_ptr<Submissions> book, std::string client_id, std::string submit_id, std::optional<Undo> undo,
         bool again)
      : book_(std::move(book)),
        client_id_(std::move(client_id)),
        submit_id_(std::move(submit_id)),
        undo_(std::move(undo)),
        again_(again) {}
  // A ticket is settled once: its strings go on into the acknowledgement.
  ~Ticket() override {
    // Report is false here: the id leaves the map, so seen() answers unknown again, but nothing
    // enters failed_.
    if (!done_.exchange(true)) book_->settled(std::move(client_id_), std::move(submit_id_), false, false, again_, undo_);
  }
  void settle(bool stored) noexcept override {
    if (!done_.exchange(true)) book_->settled(std::move(client_id_), std::move(submit_id_), stored, true, again_, undo_);
  }

 private:
  std::shared_ptr<Submissions> book_;
  std::string client_id_;
  std::string submit_id_;
  std::optional<Undo> undo_;
  bool again_;
  std::atomic<bool> done_{false};
};

Submissions::Seen Submissions::seen(const std::string& client_id, const std::string& submit_id) const {
  std::lock_guard lock(m_);
  auto dev = by_device_.find(client_id);
  if (dev == by_device_.end()) return Seen::unknown;
  auto it = dev->second.find(submit_id);
  if (it == dev->second.end()) return Seen::unknown;
  return it->second ? Seen::stored : Seen::pending;
}

std::shared_ptr<WriteDone> Submissions::ticket(std::string client_id, std::string submit_id,
                                               std::optional<Undo> undo, bool again) {
  {
    std::lock_guard lock(m_);
    // Assigns instead of inserting, so an id already in the map goes back to pending when its
    // answer is written again.
    by_device_[client_id][submit_id] = false;
    ++unsettled_;
  }
  // shared_from_this() needs the book to be held by a shared_ptr; otherwise it throws
  // std::bad_weak_ptr.
  return std::make_shared<Ticket>(shared_from_this(), std::move(client_id), std::move(submit_id), std::move(undo), again);
}

// Runs after the commit, where the writer settles (the session's pool): the
// acknowledgement leaves from here, without a round through the engine.
void Submissions::settled(std::string client_id, std::string submit_id, bool stored, bool report, bool again,
                          std::optional<Undo>& undo) {
  try {
    {
      std::lock_guard lock(m_);
      --unsettled_;
      auto dev = by_device_.find(client_id);
      if (stored) {
        if (dev != by_device_.end()) dev->second[submit_id] = true;
        // The engine counts a rewritten answer into the live results again.
        if (again) stored_again_.push_back({client_id, submit_id, true, std::move(undo)});
      } else {
        if (dev != by_device_.end()) {
          dev->second.erase(submit_id);
          // Without this, a device whose last submission failed would leave an empty inner map
          // behind.
          if (dev->second.empty()) by_device_.erase(dev);
        }
        if (report) failed_.push_back({client_id, submit_id, again, std::move(undo)});
      }
    }
    // The strings may be moved from only now, as the map and the reports above still needed them.
    if (stored)
      out_.send_to_own(EngineOut{EngineOut::ToClient{std::move(client_id), ServerMsg::AnswerAck{std::move(submit_id)}}},
                       EngineOut::device_route);
  } catch (const std::exception& e) {
    // Out of memory at most: the device resends what it was not told.
    log_line("Session engine: settling an answer failed: {}", e.what());
  }
}

std::vector<Submissions::Failed> Submissions::take_failed() {
  std::lock_guard lock(m_);
  // Swapping under the lock puts a failure that arrives meanwhile into either this batch or the
  // next, not both.
  return std::exchange(failed_, {});
}

std::vector<Submissions::Failed> Submissions::take_stored_again() {
  std::lock_guard lock(m_);
  return std::exchange(stored_again_, {});
}

bool Submissions::has_failed() const {
  std::lock_guard lock(m_);
  return !failed_.empty() || !stored_again_.empty();
}

std::size_t Submissions::unsettled() const {
  std::lock_guard lock(m_);
  return unsettled_;
}

}  // namespace hw::session
