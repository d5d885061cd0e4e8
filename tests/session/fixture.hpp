// Small builders for session states that the snapshot tests share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "../support/live_question.hpp"
#include "session/state/state.hpp"

namespace hw::session::testing {

// The two ids differ by 100, so id 3 has question_id 103 and the title "Q3".
inline LiveQuestion question(std::int64_t id, std::string_view qtype, QuestionStatus st,
                             std::optional<std::int64_t> unit = std::nullopt, std::int64_t round = 1) {
  const question::QuestionType type = test::type_named(qtype);
  // Just these two types get choices, A and B with A correct. Others, mc_multi included, start
  // with an empty object that the caller fills if needed.
  const bool choices = type == question::QuestionType::mc_single || type == question::QuestionType::poll;
  return test::live_question(
      id, {.type = type,
           .status = st,
           .unit = unit,
           .question_id = 100 + id,
           .round = round,
           .options = choices ? nlohmann::json::parse(R"({"choices":[{"id":"A"},{"id":"B"}],"correct":["A"]})")
                              : nlohmann::json::object(),
           .title = "Q" + std::to_string(id)});
}

inline LiveParticipant& join(SessionState& s, const std::string& id, const std::string& label,
                             bool connected = true) {
  // Adds the participant or reuses the entry: a second call with the same id replaces label and
  // connection but keeps the answers. The returned reference lets callers set more fields.
  auto& p = s.participants[id];
  p.client_id = id;
  p.label = label;
  p.connected = connected;
  return p;
}

}  // namespace hw::session::testing
