/*
 * Votes are held one per client and nothing here purges them with age: recording overwrites or
 * erases an entry, while both views filter by age at read time with the same test, so a vote
 * leaves the participant's view and the cockpit's at the same moment.
 */
#include "session/tempo.hpp"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/state/state.hpp"

namespace hw::session::tempo {
namespace {

// A vote stamped after `now` has age 0, since the unsigned difference would otherwise wrap; at an
// age of exactly 300000 ms it stops counting.
bool counts(const TempoVote& v, std::uint64_t now) { return (now > v.at_ms ? now - v.at_ms : 0) < kWindowMs; }

}  // namespace

bool record_vote(TempoVotes& tempo, std::string_view client_id, std::string_view value, std::uint64_t now_ms) {
  if (!tempo.enabled) return false;
  if (value.empty()) return tempo.votes.erase(std::string(client_id)) > 0;
  if (value != "ok" && value != "fast" && value != "slow") return false;
  tempo.votes.insert_or_assign(std::string(client_id), TempoVote{std::string(value), now_ms});
  return true;
}

nlohmann::json participant_view(const TempoVotes& tempo, std::string_view client_id, std::uint64_t now_ms) {
  if (!tempo.enabled) return nullptr;
  std::string mine;
  if (auto it = tempo.votes.find(client_id); it != tempo.votes.end() && counts(it->second, now_ms))
    mine = it->second.value;
  return {{"enabled", true}, {"mine", mine}};
}

nlohmann::json cockpit_view(const TempoVotes& tempo, std::uint64_t now_ms) {
  std::vector<const TempoVote*> shown;
  for (const auto& [id, v] : tempo.votes)
    if (counts(v, now_ms)) shown.push_back(&v);
  // Stable, so votes of the same millisecond keep the map's order.
  std::stable_sort(shown.begin(), shown.end(), [](const TempoVote* a, const TempoVote* b) { return a->at_ms < b->at_ms; });
  nlohmann::json votes = nlohmann::json::array();
  for (const TempoVote* v : shown) votes.push_back({v->value, v->at_ms});
  return {{"enabled", tempo.enabled}, {"votes", std::move(votes)}, {"window_ms", kWindowMs}};
}

}  // namespace hw::session::tempo
