// The answer submissions of a session's devices by submit id, and whether each is
// stored. Shared by the engine and the tickets its answer records carry to the store
// writer, which settles them on its own thread: a device's answer is acknowledged
// from there, once the transaction that holds it has committed, never before.
// Every member is safe to call from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/engine/engine.hpp"

namespace hw::session {

class Submissions : public std::enable_shared_from_this<Submissions> {
 public:
  // `out` carries the acknowledgements.
  explicit Submissions(EngineOutSender out) : out_(std::move(out)) {}

  enum class Seen { unknown, pending, stored };
  // Taking the keys as the maps hold them: the look-up copies nothing (once per answer).
  Seen seen(const std::string& client_id, const std::string& submit_id) const;

  // Marks the submission pending and gives the ticket for its record. Settled true,
  // the submission counts as stored and the device gets `answer_ack`; settled false,
  // it is forgotten and reported by take_failed(). A ticket dropped unsettled (its
  // record never reached the database) forgets the submission without a report.
  // What the live answers held before the submission and what it put there, so that a
  // write that fails can be taken back out of the tallies.
  struct Undo {
    std::string answerer;
    std::int64_t sq_id = 0;
    nlohmann::json put;
    std::optional<nlohmann::json> before;
  };
  std::shared_ptr<WriteDone> ticket(std::string client_id, std::string submit_id, std::optional<Undo> undo = {});

  struct Failed {
    std::string client_id;
    std::string submit_id;
    bool first = true;  // the first failed write of this submission
    std::optional<Undo> undo;
  };
  // The submissions whose write failed since the last call, oldest first.
  std::vector<Failed> take_failed();
  bool has_failed() const;
  // Tickets handed out and not yet settled or dropped.
  std::size_t unsettled() const;

 private:
  class Ticket;
  void settled(std::string client_id, std::string submit_id, bool stored, bool report, std::optional<Undo>& undo);

  mutable std::mutex m_;
  // Per device: submit id -> stored (false while its write is pending).
  std::unordered_map<std::string, std::unordered_map<std::string, bool>> by_device_;
  // Per device: the submit ids whose write failed once; a second failure is not
  // reported as first, so a device is not asked to resend without end.
  std::unordered_map<std::string, std::vector<std::string>> failed_once_;
  std::vector<Failed> failed_;
  std::size_t unsettled_ = 0;
  EngineOutSender out_;
};

// Takes a failed submission's answer out of the live answers (see Undo); a later answer
// of the same record stays. True when it took the answer out.
bool take_back(SessionState& state, const Submissions::Undo& u);

}  // namespace hw::session
