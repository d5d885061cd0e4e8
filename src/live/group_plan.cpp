/*
 * Splits a session's people into groups over one or more rounds, stores the result and keeps it
 * with the running session. session_groups_plan forms a new plan and session_groups_from_set
 * reuses a stored one; both gather candidates from the engine's roster and the course list, sort
 * them, and hand over to session_groups_save. Until then a plan holds positions in the sorted
 * list, so the list must keep its order from forming to saving. The kept value holds keys and
 * labels instead, and plan_round, plan_move and the second groups_plan_json work on it without the
 * database.
 */
#include "live/group_plan.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "i18n.hpp"
#include "live/exchange.hpp"
#include "live/session_store.hpp"
#include "rt/blocking.hpp"
#include "session/group_formation.hpp"
#include "store/core/functions.hpp"
#include "store/core/store.hpp"
#include "store/courses/courses.hpp"
#include "store/courses/group_sets.hpp"
#include "util/decimal.hpp"

namespace hw::live {

using nlohmann::json;
template <class T>
using Task = boost::asio::awaitable<T>;

namespace {

AppError no_course() { return invalid_tr("Der Session ist kein Kurs zugeordnet", "No course is assigned to this session"); }

// The id of a "course-p<digits>" key.
std::optional<std::int64_t> course_participant_key(std::string_view key) {
  constexpr std::string_view prefix = "course-p";
  if (!key.starts_with(prefix)) return std::nullopt;
  key.remove_prefix(prefix.size());
  if (key.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto r = std::from_chars(key.data(), key.data() + key.size(), v);
  // "course-p12x" stops the parse before the end and a number beyond 64 bits sets the error code;
  // both count as no course key instead of naming a wrong person. The placeholder keys
  // "course-seat-7" already fail at the prefix.
  if (r.ec != std::errc() || r.ptr != key.data() + key.size()) return std::nullopt;
  return v;
}

std::vector<std::string> keys_of(std::span<const GroupMember> candidates) {
  std::vector<std::string> out;
  out.reserve(candidates.size());
  for (const auto& c : candidates) out.push_back(c.key);
  return out;
}

// What the commands need of the running session, copied under its lock.
struct SessionView {
  session::EngineSender engine;
  std::int64_t session_id = 0;
  std::optional<std::int64_t> course_id;
  bool anonymous = false;
  session::StoreWriteSender writer;
};

// Copying the fields out lets the coroutines suspend without holding the manager's lock. The copy
// can be outdated by the time a plan is saved, which is why session_groups_save compares the
// session id again.
Result<SessionView> view_of(SessionManager& mgr) {
  auto v = mgr.with([](RunningSession& s) {
    return SessionView{s.engine, s.session_id, s.course_id, s.join_mode == "anonymous", s.store_writer};
  });
  if (!v) return fail(no_running_session());
  return std::move(*v);
}

}  // namespace

// Asks the engine for its roster first, since each scope needs it, then picks one of three ways:
// connected devices, an anonymous course with numbered seats, or a course list matched to devices
// by name. The result is unsorted; callers run order_candidates on it.
Task<Result<std::vector<GroupMember>>> group_candidates(std::optional<std::string> scope,
                                                        std::optional<std::int64_t> course_id, bool anonymous,
                                                        store::Store& store, session::EngineSender engine) {
  using Roster = std::vector<session::RosterMember>;
  auto roster = co_await ask_engine_with<Roster>(engine, [](rt::Oneshot<Roster>::Reply reply) {
    return session::EngineMsg::Roster{std::move(reply)};
  });
  if (!roster) co_return fail(roster.error());

  std::vector<GroupMember> out;
  // A missing scope and any text other than "course" mean the devices connected right now. The
  // course branches below take roster entries whether connected or not.
  if (!scope || *scope != "course") {
    for (const auto& e : *roster)
      if (e.connected) out.push_back({e.client_id, e.label});
    co_return out;
  }
  if (!course_id) co_return fail(no_course());

  const std::int64_t course = *course_id;
  auto people = co_await rt::run_blocking([&store, course] { return store::participant_list(store, course); });
  if (!people) co_return fail(people.error());

  if (anonymous) {
    const auto active = static_cast<std::size_t>(
        std::count_if(people->begin(), people->end(), [](const auto& p) { return p.active; }));
    auto next = co_await ask_engine_with<std::uint32_t>(engine, [](rt::Oneshot<std::uint32_t>::Reply reply) {
      return session::EngineMsg::NextGuestNumber{std::move(reply)};
    });
    if (!next) co_return fail(next.error());
    for (const auto& e : *roster) out.push_back({e.client_id, e.label});
    // Fills up to the number of active course members with seats nobody has taken yet. With 12
    // active, 9 on the roster and next number 10, the seats are 10, 11 and 12. The first condition
    // keeps the unsigned subtraction from wrapping when more devices joined than the course has
    // active members.
    for (std::size_t k = 0; active > roster->size() && k < active - roster->size(); ++k) {
      const auto n = static_cast<std::uint32_t>(*next + k);
      out.push_back({"course-seat-" + util::decimal(std::int64_t{n}), session::default_label(n)});
    }
    co_return out;
  }

  std::unordered_map<std::string, std::string> by_label;
  by_label.reserve(roster->size());
  // If two devices carry the same label, the later roster entry replaces the earlier one, so a
  // course member of that name gets the later device's key.
  for (const auto& e : *roster) by_label[e.label] = e.client_id;
  std::unordered_set<std::string> labels;
  for (const auto& p : *people) {
    // Inactive people are skipped before their name is recorded in labels, so one who has joined
    // anyway can still come in through the guest loop below, under the device's key.
    if (!p.active) continue;
    auto it = by_label.find(p.display_name);
    // Someone who has joined goes by the device's client id, so the session's rows can be found by
    // it. Someone who has not gets "course-p" and the participant id, which course_participant_key
    // reads back later.
    out.push_back({it != by_label.end() ? it->second : "course-p" + util::decimal(p.id), p.display_name});
    labels.insert(p.display_name);
  }
  // Guests: joined devices whose name is no course participant's.
  for (const auto& e : *roster)
    if (!labels.contains(e.label)) out.push_back({e.client_id, e.label});
  co_return out;
}

void order_candidates(std::vector<GroupMember>& candidates) {
  // The order the pages show names in: Teilnehmer 2 before Teilnehmer 10.
  std::stable_sort(candidates.begin(), candidates.end(), [](const GroupMember& a, const GroupMember& b) {
    // Equal names keep the order in which they were gathered, because the sort is stable. Plans
    // refer to people by position, so sorting has to come before a plan is formed, not after.
    return store::compare_names(a.label, b.label) < 0;
  });
}

Result<PairSet> former_group_pairs(store::Store& store, std::optional<std::int64_t> course_id, std::int64_t session_id,
                                   std::span<const GroupMember> candidates) {
  // The keys go in candidate order. form_groups receives a head count and this history but no
  // keys, so the two have to agree on that order.
  const auto keys = keys_of(candidates);
  HW_TRY(pairs, store::course_group_history(store, course_id, session_id, keys));
  return pairs;
}

// The share of possible pairs that share a group at least once, from 0 to 1. With four people and
// one round of {0,1} and {2,3}, 2 of the 6 pairs meet, giving about 0.33. A pair that meets again
// in a later round counts once. Below two people there are no pairs, and the early return avoids
// dividing by zero.
double pair_coverage(std::size_t n, const IndexPlan& plan) {
  if (n < 2) return 0;
  std::unordered_set<std::uint64_t> met;
  for (const auto& round : plan)
    for (const auto& group : round)
      for (std::size_t a = 0; a < group.size(); ++a)
        for (std::size_t b = a + 1; b < group.size(); ++b) {
          if (group[a] == group[b]) continue;
          const auto lo = std::min(group[a], group[b]), hi = std::max(group[a], group[b]);
          // With the smaller position first, a pair gets the same number whichever way round it
          // appears: for n = 4, positions 3 and 1 give 1 * 4 + 3 = 7. The numbers are unique as
          // long as each position is below n.
          met.insert(static_cast<std::uint64_t>(lo) * n + hi);
        }
  return static_cast<double>(met.size()) / (static_cast<double>(n) * static_cast<double>(n - 1) / 2.0);
}

std::string group_name(std::size_t n) {
  return std::string(i18n::tr("Gruppe", "Group")) + " " + util::decimal(static_cast<std::int64_t>(n));
}

// Round and group both count from 1, so the third group of round two is "group-r2-g3". The round
// has to be part of it because group_name starts again at 1 in each round.
std::string group_slot(std::size_t round, std::size_t n) {
  return "group-r" + util::decimal(static_cast<std::int64_t>(round)) + "-g" + util::decimal(static_cast<std::int64_t>(n));
}

// Members appear by label alone; their keys are left out. The participant count comes from the
// caller, whereas the overload for the kept value counts the labels of round one.
json groups_plan_json(const session::GroupsPlan& plan, std::size_t participants) {
  json rounds = json::array();
  for (std::size_t r = 0; r < plan.rounds.size(); ++r) {
    json groups = json::array();
    for (std::size_t g = 0; g < plan.rounds[r].size(); ++g) {
      json members = json::array();
      for (const auto& m : plan.rounds[r][g]) members.push_back(m.second);
      groups.push_back(json{{"members", std::move(members)}, {"name", group_name(g + 1)}});
    }
    rounds.push_back(json{{"groups", std::move(groups)}, {"round", r + 1}});
  }
  return json{{"coverage", plan.coverage},
              {"participants", participants},
              {"rounds", std::move(rounds)},
              {"rounds_total", plan.rounds.size()}};
}

// Slots and names come from the same helpers that session_groups_save uses for its rows, so a
// group built here carries the client id stored for it. Ids and labels are parallel lists: entry i
// of both is the same person.
std::vector<session::LiveGroup> round_groups(std::size_t round,
                                             const std::vector<std::vector<session::GroupsPlan::Member>>& groups) {
  std::vector<session::LiveGroup> out;
  out.reserve(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    session::LiveGroup lg;
    lg.slot = group_slot(round, g + 1);
    lg.name = group_name(g + 1);
    for (const auto& [key, label] : groups[g]) {
      lg.member_ids.push_back(key);
      lg.member_labels.push_back(label);
    }
    out.push_back(std::move(lg));
  }
  return out;
}

Result<std::vector<std::optional<std::int64_t>>> resolve_member_participants(store::Store& store,
                                                                             std::int64_t session_id,
                                                                             std::span<const GroupMember> candidates) {
  // One lock spans the whole loop, and the result has exactly one entry per candidate in the same
  // order, so callers can index it with plan positions. A "course-p" key is answered from its text
  // without a query.
  return store.with_lock([&](store::Connection& conn) -> Result<std::vector<std::optional<std::int64_t>>> {
    std::vector<std::optional<std::int64_t>> out;
    out.reserve(candidates.size());
    for (const auto& c : candidates) {
      if (auto id = course_participant_key(c.key)) {
        out.push_back(id);
        continue;
      }
      HW_TRY(row, conn.query_value<std::optional<std::int64_t>>(
                      "SELECT participant_id FROM session_participants WHERE session_id = ?1 AND client_id = ?2",
                      session_id, c.key));
      // Two cases end up empty here: no row for this device in the session, and a row whose
      // participant_id is NULL, such as a guest who is not on the course list.
      out.push_back(row ? *row : std::nullopt);
    }
    return out;
  });
}

// The order matters: rows first, then the notices to the writer, then the plan in the running
// session. An error in the savepoint returns before the writer or the session has heard of groups
// that were not stored.
Result<json> session_groups_save(store::Store& store, SessionManager& mgr, session::StoreWriteSender writer,
                                 std::int64_t session_id, std::span<const GroupMember> candidates,
                                 const IndexPlan& plan, double coverage, std::optional<std::int64_t> group_set_id) {
  std::vector<session::StoreWrite::Joined> pseudo;
  // One savepoint: the session's groups are replaced whole or not at all.
  HW_CHECK(store.with_lock([&](store::Connection& conn) -> Result<void> {
    return store::in_savepoint(conn, "hw_groups_save", [&]() -> Result<void> {
      // Tasks pointing at the old groups would hold their rows in place.
      HW_CHECK(conn.execute(
          "UPDATE session_questions SET group_id = NULL "
          "WHERE group_id IN (SELECT id FROM session_groups WHERE session_id = ?1)",
          session_id));
      HW_CHECK(conn.execute("DELETE FROM session_groups WHERE session_id = ?1", session_id));
      // Row ids already looked up, by candidate key. A person turns up again in each round, so 30
      // people over 4 rounds need 30 queries instead of 120. Misses are remembered as well, as an
      // empty value.
      std::unordered_map<std::string, std::optional<std::int64_t>> rows;
      for (std::size_t r = 0; r < plan.size(); ++r) {
        for (std::size_t g = 0; g < plan[r].size(); ++g) {
          const std::string slot = group_slot(r + 1, g + 1);
          const std::string name = group_name(g + 1);
          // A group is itself a participant of the session, with its slot as client id. That row
          // must exist first because group_sp_id refers to it.
          HW_TRY(sp, upsert_session_participant(conn, session_id, slot, name, std::nullopt));
          HW_CHECK(conn.execute("INSERT INTO session_groups (session_id, round, name, group_sp_id) VALUES (?1, ?2, ?3, ?4)",
                                session_id, static_cast<std::int64_t>(r + 1), name, sp));
          // Must be read before the member inserts below, since each of them may change the
          // connection's last row id.
          const std::int64_t group_id = conn.last_insert_rowid();
          pseudo.push_back(session::StoreWrite::Joined{std::nullopt, slot, name, std::nullopt});
          for (std::size_t pos : plan[r][g]) {
            if (pos >= candidates.size()) continue;
            const std::string& key = candidates[pos].key;
            auto known = rows.find(key);
            if (known == rows.end()) {
              HW_TRY(row, conn.query_value<std::int64_t>(
                              "SELECT id FROM session_participants WHERE session_id = ?1 AND client_id = ?2",
                              session_id, key));
              known = rows.emplace(key, row).first;
            }
            if (!known->second) continue;  // not joined: no row to link
            HW_CHECK(conn.execute(
                "INSERT OR IGNORE INTO session_group_members (group_id, session_participant_id) VALUES (?1, ?2)",
                group_id, *known->second));
          }
        }
      }
      return Result<void>{};
    });
  }));
  for (auto& j : pseudo) {
    // Copied before the move, as the failure report still needs it. A failed send is reported but
    // does not fail the command: the rows are already in place.
    const std::string slot = j.client_id;
    session::StoreWrite record{std::move(j)};
    // The rows are written already; the writer learns the group's slot here, and an answer
    // whose slot it does not know yet creates the row itself. A full queue is still told.
    if (writer.try_send(std::move(record)) != rt::TrySend::sent) {
      report_failure("Gruppe dem Schreiber nicht gemeldet", AppError::io(slot));
    }
  }

  session::GroupsPlan kept;
  kept.coverage = coverage;
  for (const auto& round : plan) {
    auto& groups = kept.rounds.emplace_back();
    for (const auto& group : round) {
      auto& members = groups.emplace_back();
      for (std::size_t pos : group)
        if (pos < candidates.size()) members.emplace_back(candidates[pos].key, candidates[pos].label);
    }
  }
  json value = session::groups_plan_value(kept);
  mgr.touch([&](RunningSession& s) {
    // The session may have ended or been replaced by another while the blocking work ran; its plan
    // must not be put into a different session.
    if (s.session_id != session_id) return;
    s.groups_plan = value;
    s.group_set_id = group_set_id;
  });
  return groups_plan_json(kept, candidates.size());
}

std::size_t group_count(std::size_t n, const GroupsPlanArgs& args) {
  // A group count takes precedence over a group size, and 0 counts as not given. Asking for 8
  // groups with 5 people yields 5, so no group has to start empty.
  if (args.n_groups && *args.n_groups != 0) return std::min<std::size_t>(*args.n_groups, n);
  // Rounds up so that no group exceeds the wanted size: 10 people in groups of 4 give (10 + 3) / 4
  // = 3 groups.
  if (args.group_size && *args.group_size != 0) return std::max<std::size_t>(1, (n + *args.group_size - 1) / *args.group_size);
  return 2;
}

std::size_t round_count(const GroupsPlanArgs& args) {
  // No value and 0 both give one round; 50 gives 20.
  return args.rounds ? std::clamp<std::size_t>(*args.rounds, 1, 20) : 1;
}

Task<Result<json>> session_groups_plan(SessionManager& mgr, GroupsPlanArgs args) {
  auto view = view_of(mgr);
  if (!view) co_return fail(view.error());
  store::Store& store = mgr.store();
  auto gathered = co_await group_candidates(args.scope, view->course_id, view->anonymous, store, view->engine);
  if (!gathered) co_return fail(gathered.error());
  std::vector<GroupMember> candidates = std::move(*gathered);
  order_candidates(candidates);
  const std::size_t n = candidates.size();
  if (n < 2) co_return fail(invalid_tr("Zu wenige Teilnehmer für Gruppen", "Not enough participants for groups"));

  const std::size_t g = group_count(n, args);
  const std::size_t rounds = round_count(args);

  const std::int64_t session_id = view->session_id;
  const auto course = view->course_id;
  // A stored set refers to course participants by id. Anonymous sessions have numbered seats
  // instead of names, so there would be nobody to refer to.
  const bool save_set = course && !view->anonymous;
  auto work = [&]() -> Result<json> {
    HW_TRY(history, former_group_pairs(store, course, session_id, candidates));
    auto formed = session::groups::form_groups(n, g, rounds, static_cast<std::uint64_t>(session_id), history);
    IndexPlan plan(formed.rounds.begin(), formed.rounds.end());
    std::optional<std::int64_t> set_id;
    if (save_set) {
      HW_TRY(ids, resolve_member_participants(store, session_id, candidates));
      store::group_sets::Rounds stored;
      for (const auto& round : plan) {
        auto& groups = stored.emplace_back();
        for (const auto& group : round) {
          auto& members = groups.emplace_back();
          // People without a course participant id, such as guests, are left out of the stored set
          // but stay in this session's groups. A group can therefore be smaller in the set, or
          // even empty.
          for (std::size_t pos : group)
            if (ids[pos]) members.push_back(*ids[pos]);
        }
      }
      HW_CHECK(store::delete_unused_session_group_sets(store, session_id));
      HW_TRY(id, store::course_group_set_insert(store, *course, session_id, stored));
      set_id = id;
    }
    return session_groups_save(store, mgr, view->writer, session_id, candidates, plan, formed.coverage, set_id);
  };
  // The work refers to this coroutine's locals by reference, so it has to finish before the
  // coroutine resumes and they go out of scope.
  auto r = co_await rt::run_blocking(work);
  co_return r;
}

Task<Result<json>> session_groups_from_set(SessionManager& mgr, std::int64_t set_id, std::optional<std::string> scope) {
  auto view = view_of(mgr);
  if (!view) co_return fail(view.error());
  if (view->anonymous)
    co_return fail(invalid_tr("Zusammenstellungen gelten nur beim Beitritt über die Kursliste",
                              "Group sets apply only when joining from the course list"));
  store::Store& store = mgr.store();
  auto loaded = co_await rt::run_blocking([&store, set_id] { return store::course_group_set_rounds(store, set_id); });
  if (!loaded) co_return fail(loaded.error());
  if (!view->course_id || *view->course_id != loaded->course_id)
    co_return fail(invalid_tr("Die Zusammenstellung gehört zu einem anderen Kurs", "This group set belongs to another course"));

  auto gathered = co_await group_candidates(scope, view->course_id, false, store, view->engine);
  if (!gathered) co_return fail(gathered.error());
  std::vector<GroupMember> candidates = std::move(*gathered);
  order_candidates(candidates);
  const std::int64_t session_id = view->session_id;
  auto work = [&]() -> Result<json> {
    HW_TRY(ids, resolve_member_participants(store, session_id, candidates));
    IndexPlan plan;
    // The set holds participant ids; ids tells which position each has among today's candidates.
    // The result is an ordinary plan of positions, which session_groups_save can take like a newly
    // formed one.
    for (const auto& round : loaded->rounds) plan.push_back(store::group_sets::assign_round(round, ids));
    // Computed anew against today's candidates, so people who are in no group of the set lower the
    // value.
    const double coverage = pair_coverage(candidates.size(), plan);
    return session_groups_save(store, mgr, view->writer, session_id, candidates, plan, coverage, set_id);
  };
  auto r = co_await rt::run_blocking(work);
  co_return r;
}

Task<Result<void>> session_groups_end(SessionManager& mgr) {
  auto engine = mgr.engine();
  if (!engine) co_return fail(engine.error());
  auto r = co_await ask_engine_with<std::monostate>(std::move(*engine), [](session::DoneReply::Reply reply) {
    // An empty arrangement is what tells the engine that the group round is over. The kept plan
    // and the stored rows are not touched here.
    return session::EngineMsg::GroupsRound{std::nullopt, std::move(reply)};
  });
  if (!r) co_return fail(r.error());
  co_return Result<void>{};
}

// ---- The plan the running session keeps ----

namespace {

const nlohmann::json& rounds_of(const nlohmann::json& plan) {
  // Static because a reference is returned; a local array would be gone on return. Otherwise the
  // reference points into the plan, which must outlive its use.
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
  // Brings the round into range: with 3 rounds, 0 becomes 1 and 7 becomes 3. The plan needs at
  // least one round, which callers can check with plan_rounds, since r - 1 is used as an index
  // below.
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
      // A malformed group still yields an empty one, so the groups after it keep their numbers and
      // slots.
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
    // Task positions count from 0 while slots count from 1: position 2 in round one goes to
    // "group-r1-g3". A position past the last group leaves the task unassigned, and a question
    // listed twice keeps its last position.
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
  // Unlike plan_round, a round past the end is ignored here instead of being brought into range,
  // so an edit cannot land in another round.
  if (static_cast<std::uint64_t>(i) > rounds.size()) return;
  auto& groups = rounds[static_cast<std::size_t>(i - 1)];
  if (!groups.is_array()) return;
  for (auto& g : groups) {
    if (!g.is_array()) continue;
    nlohmann::json kept = nlohmann::json::array();
    for (auto& m : g) {
      auto [k, l] = member_of(m);
      // Either match removes the member, because someone planned as "course-p12" may since have
      // joined with a client id but the same label. An emptied group stays as an empty array, so
      // the slots of the others do not shift.
      if (l != label && k != key) kept.push_back(std::move(m));
    }
    g = std::move(kept);
  }
  // Runs after the removal, so a move within the same group leaves one entry, now at the end.
  // Without a target, or with one past the last group, the person is in no group of this round.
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
        // Round one alone is counted; adding up the rounds would count people once per round.
        // Someone taken out of round one by plan_move is no longer included.
        if (r == 0) participants += labels.size();
        groups.push_back({{"name", group_name(g + 1)}, {"members", std::move(labels)}});
      }
    }
    out_rounds.push_back({{"round", r + 1}, {"groups", std::move(groups)}});
  }
  // value() throws on anything but an object, hence the check first. A coverage that is missing or
  // not a number is shown as 0.
  const auto cov = plan.is_object() ? plan.value("coverage", nlohmann::json(0)) : nlohmann::json(0);
  return {{"participants", participants},
          {"rounds_total", rounds.size()},
          {"coverage", cov.is_number() ? cov : nlohmann::json(0)},
          {"rounds", std::move(out_rounds)}};
}

}  // namespace hw::live
