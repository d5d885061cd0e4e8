// Small builders for session states that the snapshot tests share.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "session/state/state.hpp"

namespace hw::session::testing {

inline LiveQuestion question(std::int64_t id, std::string qtype, QuestionStatus st,
                             std::optional<std::int64_t> unit = std::nullopt, std::int64_t round = 1) {
  LiveQuestion q;
  q.sq_id = id;
  q.question_id = 100 + id;
  q.qtype = std::move(qtype);
  q.title = "Q" + std::to_string(id);
  q.status = st;
  q.complex_id = unit;
  q.round = round;
  if (q.qtype == "mc_single" || q.qtype == "poll")
    q.options = nlohmann::json::parse(R"({"choices":[{"id":"A"},{"id":"B"}],"correct":["A"]})");
  else
    q.options = nlohmann::json::object();
  return q;
}

inline LiveParticipant& join(SessionState& s, const std::string& id, const std::string& label,
                             bool connected = true) {
  auto& p = s.participants[id];
  p.client_id = id;
  p.label = label;
  p.connected = connected;
  return p;
}

}  // namespace hw::session::testing
