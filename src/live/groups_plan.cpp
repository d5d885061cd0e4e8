/*
 * Reads and edits the JSON plan of group rounds kept with the running session. The reading
 * functions go through rounds_of and member_of, which turn a wrong shape into empty values, so a
 * malformed group or member gives an empty group or blank texts. One path builds the engine's
 * arrangement of a round, one repeats a move in the stored plan, and one shapes the plan for the
 * dialog. Group positions count from 0 in the JSON, but from 1 in slots and names.
 */
#include "live/groups_plan.hpp"

#include <algorithm>

#include "i18n.hpp"
#include "live/group_plan.hpp"

namespace hw::live {

namespace {

const nlohmann::json& rounds_of(const nlohmann::json& plan) {
  // Static, because a reference is returned; otherwise the result points into the plan and must
  // not outlive it.
  static const nlohmann::json none = nlohmann::json::array();
  if (!plan.is_object()) return none;
  auto it = plan.find("rounds");
  return it != plan.end() && it->is_array() ? *it : none;
}

// A member is [key, label]; anything else reads as empty texts.
std::pair<std::string, std::string> member_of(const nlohmann::json& m) {
  if (!m.is_array() || m.size() != 2 || !m[0].is_string() || !m[1].is_string()) return {};
  return {m[0].get<std::string>(), m[1].get<std::string>()};
}

}  // namespace

std::size_t plan_rounds(const nlohmann::json& plan) { return rounds_of(plan).size(); }

session::GroupArrangement plan_round(const nlohmann::json& plan, std::uint32_t round,
                                     const std::vector<std::pair<std::int64_t, std::uint32_t>>& tasks) {
  const auto& rounds = rounds_of(plan);
  // Of 3 rounds, 0 gives the first and 7 the last. With no rounds r would be 0 and the index r - 1
  // would wrap, so callers must check plan_rounds first.
  const std::size_t r = std::min<std::size_t>(rounds.size(), std::max<std::uint32_t>(round, 1));
  session::GroupArrangement a;
  a.round = static_cast<std::int64_t>(r);
  a.rounds_total = static_cast<std::int64_t>(rounds.size());
  const auto& groups = rounds[r - 1];
  if (groups.is_array()) {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      session::LiveGroup lg;
      lg.slot = group_slot(r, g + 1);
      lg.name = group_name(g + 1);
      if (groups[g].is_array()) {
        for (const auto& m : groups[g]) {
          auto [key, label] = member_of(m);
          lg.member_ids.push_back(std::move(key));
          lg.member_labels.push_back(std::move(label));
        }
      }
      a.groups.push_back(std::move(lg));
    }
  }
  for (const auto& [sq_id, position] : tasks) {
    // Positions count from 0: in round 2, position 1 gets slot "group-r2-g2", and with 4 groups
    // position 4 is skipped.
    if (position >= a.groups.size()) continue;
    a.task_of.insert_or_assign(sq_id, std::vector<std::string>{a.groups[position].slot});
  }
  return a;
}

void plan_move(nlohmann::json& plan, std::int64_t round, std::string_view key, std::string_view label,
               std::optional<std::size_t> target) {
  if (!plan.is_object() || !plan.contains("rounds") || !plan["rounds"].is_array()) return;
  auto& rounds = plan["rounds"];
  const std::int64_t i = std::max<std::int64_t>(round, 1);
  // A round past the end is ignored, not clamped as in plan_round, so the move cannot alter a
  // different round.
  if (static_cast<std::uint64_t>(i) > rounds.size()) return;
  auto& groups = rounds[static_cast<std::size_t>(i - 1)];
  if (!groups.is_array()) return;
  for (auto& g : groups) {
    if (!g.is_array()) continue;
    nlohmann::json kept = nlohmann::json::array();
    for (auto& m : g) {
      auto [k, l] = member_of(m);
      // member_of returned copies, so the comparison stays valid when m is moved.
      if (l != label && k != key) kept.push_back(std::move(m));
    }
    g = std::move(kept);
  }
  // Joining after the removal lets a move within one group put the member at its end without a
  // duplicate.
  if (target && *target < groups.size() && groups[*target].is_array())
    groups[*target].push_back(nlohmann::json::array({std::string(key), std::string(label)}));
}

nlohmann::json groups_plan_json(const nlohmann::json& plan) {
  const auto& rounds = rounds_of(plan);
  std::size_t participants = 0;
  nlohmann::json out_rounds = nlohmann::json::array();
  for (std::size_t r = 0; r < rounds.size(); ++r) {
    nlohmann::json groups = nlohmann::json::array();
    if (rounds[r].is_array()) {
      for (std::size_t g = 0; g < rounds[r].size(); ++g) {
        nlohmann::json labels = nlohmann::json::array();
        if (rounds[r][g].is_array())
          for (const auto& m : rounds[r][g]) labels.push_back(member_of(m).second);
        // Counted in the first round only, since later rounds regroup people: 12 people over 3
        // rounds stay 12.
        if (r == 0) participants += labels.size();
        groups.push_back({{"name", group_name(g + 1)}, {"members", std::move(labels)}});
      }
    }
    out_rounds.push_back({{"round", r + 1}, {"groups", std::move(groups)}});
  }
  // value() throws on anything but an object, hence the check before it.
  const auto cov = plan.is_object() ? plan.value("coverage", nlohmann::json(0)) : nlohmann::json(0);
  return {{"participants", participants},
          {"rounds_total", rounds.size()},
          {"coverage", cov.is_number() ? cov : nlohmann::json(0)},
          {"rounds", std::move(out_rounds)}};
}

}  // namespace hw::live
