// What the engine hands the session's store writer, in the order it produced
// them. The engine never touches the database; each record here becomes one
// write on the store writer's side.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "session/qa.hpp"

namespace hw::session {

// Told whether a record reached the database: true once the transaction that holds
// it has committed, false when it was not written. The engine acknowledges an
// answer only then. Called at most once, on the store writer's thread.
class WriteDone {
 public:
  virtual ~WriteDone() = default;
  virtual void settle(bool stored) noexcept = 0;
};

struct StoreWrite {
  // A device was admitted: its session participant row is found or inserted
  // and gets the short code. `participant_id` is the linked course participant.
  struct Joined {
    std::optional<std::int64_t> participant_id;
    std::string client_id;
    std::string label;
    std::optional<std::string> code;  // absent when the record has none
    bool operator==(const Joined&) const = default;
  };
  // A participant record moved to another device: its row follows.
  struct Rebound {
    std::string old_client_id;
    std::string new_client_id;
    bool operator==(const Rebound&) const = default;
  };
  struct Answer {
    std::optional<double> time_taken_s;
    std::string client_id;  // the device, or the group's slot when it answered for its group
    std::optional<std::string> submitted_by;
    nlohmann::json payload;
    std::int64_t sq_id = 0;
    std::string label;  // the answerer's label, for a row whose Joined record was lost
    std::shared_ptr<WriteDone> done = {};  // none: nobody waits for this answer
  };
  struct AnswerExcluded {
    std::string client_id;
    std::int64_t sq_id = 0;
    bool excluded = false;
  };
  struct AnswerGraded {
    std::optional<std::uint32_t> grade;
    std::string client_id;
    std::string comment;
    std::int64_t sq_id = 0;
  };
  struct AnswerCluster {
    std::string client_id;
    std::string cluster;
    std::int64_t sq_id = 0;
  };
  struct QuestionExcluded {
    std::int64_t sq_id = 0;
    bool excluded = false;
  };
  struct QuestionStamp {
    std::string stamp;  // "open", "closed" or "revealed"
    std::int64_t sq_id = 0;
  };
  struct QaPosted {
    QaItem item;
  };
  struct Suspended {
    nlohmann::json state;
  };
  struct Ended {};

  std::variant<Joined, Rebound, Answer, AnswerExcluded, AnswerGraded, AnswerCluster, QuestionExcluded, QuestionStamp,
               QaPosted, Suspended, Ended>
      item;
};

}  // namespace hw::session
