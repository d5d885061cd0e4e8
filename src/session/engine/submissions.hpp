// The answer submissions of a session's devices by submit id, and whether each is
// stored. Shared by the engine and the tickets its answer records carry to the store
// writer, which settles them on its own thread: a device's answer is acknowledged
// from there, once the transaction that holds it has committed, never before.
// Every member is safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/engine/engine.hpp"

namespace hw::session {

// The refusal of an answer that could not be stored (German only, as every answer
// refusal); the participants' app knows it by this text.
inline constexpr std::string_view kAnswerNotStored = "Die Antwort konnte nicht gespeichert werden";

class Submissions : public std::enable_shared_from_this<Submissions> {
 public:
  // `out` carries the acknowledgements.
  explicit Submissions(EngineOutSender out) : out_(std::move(out)) {}

  enum class Seen { unknown, pending, stored };
  // Taking the keys as the maps hold them: the look-up copies nothing (once per answer).
  Seen seen(const std::string& client_id, const std::string& submit_id) const;

  // What the live answers held before the submission and what it put there, so that a
  // write that fails can be taken back out of the tallies, and what else its record
  // held, so that the engine can write it again.
  struct Undo {
    std::string answerer;
    std::int64_t sq_id = 0;
    nlohmann::json put;
    std::optional<nlohmann::json> before;
    std::optional<double> time_taken_s;
    std::optional<std::string> submitted_by;
  };
  // Marks the submission pending and gives the ticket for its record. Settled true,
  // the submission counts as stored and the device gets `answer_ack` (a ticket of a
  // write made `again` is also reported by take_stored_again()); settled false, it is
  // forgotten and reported by take_failed(). A ticket dropped unsettled (its record
  // never reached the database) forgets the submission without a report.
  std::shared_ptr<WriteDone> ticket(std::string client_id, std::string submit_id, std::optional<Undo> undo = {},
                                    bool again = false);

  struct Failed {
    std::string client_id;
    std::string submit_id;
    bool again = false;  // the failed write was one made again by the engine
    std::optional<Undo> undo;
  };
  // The submissions whose write failed since the last call, oldest first.
  std::vector<Failed> take_failed();
  // The submissions written again that were stored since the last call, oldest first.
  std::vector<Failed> take_stored_again();
  // Whether either list has something.
  bool has_failed() const;
  // Tickets handed out and not yet settled or dropped.
  std::size_t unsettled() const;

 private:
  class Ticket;
  void settled(std::string client_id, std::string submit_id, bool stored, bool report, bool again,
               std::optional<Undo>& undo);

  mutable std::mutex m_;
  // Per device: submit id -> stored (false while its write is pending).
  std::unordered_map<std::string, std::unordered_map<std::string, bool>> by_device_;
  std::vector<Failed> failed_;
  std::vector<Failed> stored_again_;
  std::size_t unsettled_ = 0;
  EngineOutSender out_;
};

// Takes a failed submission's answer out of the live answers (see Undo); a later answer
// of the same record stays. True when it took the answer out.
bool take_back(SessionState& state, const Submissions::Undo& u);

// The answers whose write failed, kept by the engine (on its thread alone) and written
// again until they are stored or their question is no longer open. One per answerer
// and question: a newer submission of the same answer takes the place of an older
// one, whose later write would otherwise overwrite it.
struct Rewrites {
  struct Entry {
    std::string client_id;  // the device that sent it
    std::string submit_id;
    Submissions::Undo answer;
    std::chrono::steady_clock::time_point due;
    std::uint64_t stored_drains = 0;  // WriteCounts::stored_drains when its write last failed
    bool in_flight = false;           // its write is with the store writer
  };
  std::map<std::pair<std::string, std::int64_t>, Entry> waiting;
  // Answers given up because their question closed before they could be stored.
  std::uint64_t lost = 0;
  // Per device, the submit ids given up: a resend of one is refused as not stored.
  std::unordered_map<std::string, std::unordered_set<std::string>> not_kept;
};

}  // namespace hw::session
