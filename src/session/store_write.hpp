// What the engine hands the session's store writer. The engine never touches the
// database; each record here becomes one write on the store writer's side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace hw::session {

struct StoreWrite {
  // A device was admitted: its session participant row is inserted unless one
  // exists for the client id. `participant_id` means something only when picked.
  struct Joined {
    bool picked = false;
    std::int64_t participant_id = 0;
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

  std::variant<Joined, Rebound> item;
};

}  // namespace hw::session
