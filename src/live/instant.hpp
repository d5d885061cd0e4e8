// Questions the lecturer adds during a run: instant questions (new bank questions
// handed to the engine) and plenum answers (one answer for the whole room, stored
// beside the participants' answers without the engine).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "error.hpp"
#include "live/manager.hpp"

namespace hw::live {

struct InstantArgs {
  std::string qtype;
  std::optional<std::string> title;
  std::optional<std::uint32_t> choice_count;
  std::optional<std::vector<std::string>> choice_texts;
};

// The options an instant question of this type gets (stored as their compact text; the
// engine takes them as they are), or the refusal of a type outside the seven.
Result<nlohmann::json> instant_options(const InstantArgs& args);

// Writes the question, adds it to the running session (and its playlist) and hands it
// to the engine; the new live question number.
boost::asio::awaitable<Result<std::int64_t>> add_instant_question(SessionManager& mgr, InstantArgs args);

// Stores `payload` as the room's answer to the live question `sq_id`.
Result<void> record_plenum_answer(SessionManager& mgr, std::int64_t sq_id, const nlohmann::json& payload);

}  // namespace hw::live
