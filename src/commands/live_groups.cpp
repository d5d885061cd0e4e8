// Group work in the running session: planning new groups over several rounds or from a
// saved arrangement of the course, the end of the group phase, rounds of the plan, moves
// between groups (engine, plan copy and stored membership in step), free grouping, the
// course's saved group sets and the plan in force, and guests put on the course's list.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/forms.hpp"
#include "commands/live.hpp"
#include "commands/table.hpp"
#include "i18n.hpp"
#include "live/group_plan.hpp"
#include "live/session_store.hpp"
#include "store/core/store.hpp"
#include "store/courses/courses.hpp"
#include "store/courses/group_sets.hpp"

namespace hw::commands {

using namespace live_cmd;

namespace {

using I = std::int64_t;
using S = std::string;
using OS = std::optional<std::string>;
using OU = std::optional<std::uint32_t>;

// A plan as live/group_plan's groups_plan_json writes it: per round its groups' names and
// member labels.
struct GroupsPlanShape {
  // Three records nest here: the plan lists rounds, a round lists groups, a group lists member
  // labels. The value is built in live::groups_plan_json and only described here, so a key changed
  // there has to change here too.
  static json::Type describe(json::Schema& s) {
    using json::key;
    struct Group {
      static json::Type describe(json::Schema& s) {
        return json::shape_record(s, "PlannedGroup",
                                  {key<std::vector<std::string>>("members"), key<std::string>("name")});
      }
    };
    struct Round {
      static json::Type describe(json::Schema& s) {
        return json::shape_record(s, "PlannedRound", {key<json::ListOf<Group>>("groups"), key<std::size_t>("round")});
      }
    };
    return json::shape_record(s, "GroupsPlan",
                              {key<double>("coverage"), key<std::size_t>("participants"),
                               key<json::ListOf<Round>>("rounds"), key<std::size_t>("rounds_total")});
  }
};
using Plan = json::Shaped<GroupsPlanShape>;

// The answer when a round is asked for and the session has no plan, or one without rounds.
AppError plan_first() {
  return invalid_tr("Zuerst Gruppen planen", "Plan groups first");
}
// The answer when the engine replies to a move with an empty result.
AppError group_not_found() {
  return invalid_tr("Gruppe nicht gefunden", "Group not found");
}
// Used when a session is running but has no course; a missing session gets its own error.
AppError no_course_for_guest() {
  return invalid_tr("Diese Session hat keinen Kurs, in den ein Gast passen würde",
                    "This session has no course a guest could be added to");
}

void add_planning(Table& t) {
  t.add(async("session_groups_plan", {"mgr", "nGroups", "groupSize", "rounds", "scope"},
              [](SessionManager& mgr, OU n_groups, OU group_size, OU rounds,
                 OS scope) -> Task<Result<Plan>> {
                // The fields are filled by position. The three counts have the same type, so
                // swapping two of them would still compile and plan the wrong groups.
                live::GroupsPlanArgs a{n_groups, group_size, rounds, std::move(scope)};
                auto r = co_await live::session_groups_plan(mgr, std::move(a));
                co_return shaped<GroupsPlanShape>(std::move(r));
              }));

  t.add(async("session_groups_from_set", {"mgr", "setId", "scope"},
              [](SessionManager& mgr, std::int64_t set_id, OS scope) -> Task<Result<Plan>> {
                auto r = co_await live::session_groups_from_set(mgr, set_id, std::move(scope));
                co_return shaped<GroupsPlanShape>(std::move(r));
              }));

  t.add(async("session_groups_end", {"mgr"}, [](SessionManager& mgr) -> Task<Result<void>> {
    auto r = co_await live::session_groups_end(mgr);
    co_return r;
  }));
}

void add_rounds(Table& t) {
  // Works in three steps: copy what is needed out of the session, let the engine start the round,
  // then note the saved group set as used. Nothing is written to the store unless the engine
  // confirmed the round.
  t.add(async("session_groups_round", {"store", "mgr", "round", "taskAssignments"},
              [](store::Store& store, SessionManager& mgr, std::uint32_t round,
                 std::optional<std::vector<std::pair<I, std::uint32_t>>> tasks) -> Task<Result<void>> {
                // Carries copies out of mgr.with, so that the code after the co_await holds no
                // reference into the running session. While `has_plan` is false the other fields
                // are unset and must not be used.
                struct Taken {
                  bool has_plan = false;
                  session::GroupArrangement round;
                  session::EngineSender engine;
                  std::optional<I> group_set_id;
                };
                auto taken = mgr.with([&](live::RunningSession& s) {
                  Taken t;
                  // A plan without rounds cannot start one: it counts as no plan.
                  if (!s.groups_plan || live::plan_rounds(*s.groups_plan) == 0) return t;
                  t.has_plan = true;
                  // Without assignments plan_round gets an empty list, so it need not know about
                  // the optional.
                  t.round = live::plan_round(*s.groups_plan, round, tasks.value_or(decltype(tasks)::value_type{}));
                  t.engine = s.engine;
                  t.group_set_id = s.group_set_id;
                  return t;
                });
                // Two different refusals: an empty `taken` means that no session runs, `has_plan`
                // false means that one runs without a usable plan.
                if (!taken) co_return fail(live::no_running_session());
                if (!taken->has_plan) co_return fail(plan_first());
                // Read before the lambda below moves `taken->round` away, because the number is
                // needed again for the mark on the group set. It comes from the arrangement, not
                // from the `round` argument.
                const auto r = static_cast<std::uint32_t>(taken->round.round);
                auto done = co_await live::ask_engine_with<std::monostate>(
                    std::move(taken->engine), [&](EngineMsg::Done reply) {
                      return EngineMsg::GroupsRound{std::move(taken->round), std::move(reply)};
                    });
                if (!done) co_return fail(done.error());
                const auto session_id = mgr.running_session_id();
                // Rehearsals do not count as use of a group set. If no session is running any more
                // at this point, `rehearsal` is false and the set is still marked.
                const bool rehearsal = session_id && live::session_is_probe(store, *session_id);
                if (taken->group_set_id && !rehearsal) {
                  // The round has already started, so a failed mark is only reported and the
                  // command still answers with success.
                  report_failure("Gruppensatz nicht als benutzt vermerkt",
                                 store::course_group_set_mark_used(store, *taken->group_set_id, r));
                }
                co_return Result<void>{};
              }));
  // Moves a member in three places, in this order: the engine, the plan copy in the session, the
  // store. The engine decides; if it refuses, the other two stay untouched.
  t.add(async("session_move_member", {"store", "mgr", "clientId", "label", "slot"},
              [](store::Store& store, SessionManager& mgr, OS client_id, S label, OS slot) -> Task<Result<void>> {
                // Engine and id are read in one step, so both belong to the same session. The
                // store write at the end uses this id, even if another session were running by
                // then.
                auto taken = mgr.with([](live::RunningSession& s) { return std::make_pair(s.engine, s.session_id); });
                if (!taken) co_return fail(live::no_running_session());
                const I session_id = taken->second;
                // The reply has two layers, which is why it is dereferenced twice below: an error
                // when the exchange failed, and an empty optional when the engine did not find the
                // group.
                auto moved = co_await live::ask_engine_with<std::optional<session::SessionState::MoveResult>>(
                    std::move(taken->first), [&](auto reply) {
                      // `label` and `client_id` are not moved into the message, because the plan
                      // copy and the store need them after the reply.
                      return EngineMsg::MoveMember{label, client_id, slot, std::move(reply)};
                    });
                if (!moved) co_return fail(moved.error());
                if (!*moved) co_return fail(group_not_found());
                const auto& m = **moved;
                std::optional<std::size_t> target;
                // The target counts only if the member landed in a slot. With `moved_into_slot`
                // true and target 2, the plan copy and the store both get position 2; with false,
                // both get an empty position.
                if (m.moved_into_slot) target = m.target;
                // The plan copy follows the engine's move before anything else can read it.
                mgr.touch([&](live::RunningSession& s) {
                  // Uses the round and member id from the engine's reply, so the plan copy changes
                  // in the round the engine changed. A session without a plan skips this step.
                  if (s.groups_plan) live::plan_move(*s.groups_plan, m.round, m.member_id, label, target);
                });
                // Without a client id there is no one to store a membership for, so the move ends
                // with the engine and the plan copy.
                if (!client_id) co_return Result<void>{};
                std::optional<I> position;
                if (target) position = static_cast<I>(*target);
                // The store comes last, so its error reaches the caller when the engine and the
                // plan copy have already moved.
                co_return live::session_move_member(store, session_id, *client_id, m.round, position);
              }));
  t.add(async("session_free_grouping", {"mgr", "on"}, [](SessionManager& mgr, bool on) -> Task<Result<void>> {
    auto r = co_await ask_done(mgr, [&](EngineMsg::Done reply) { return EngineMsg::FreeGrouping{on, std::move(reply)}; });
    co_return r;
  }));
  // Unlike session_move_member this only asks the engine: neither the plan copy nor the store is
  // written here. An absent letter is passed on as absent.
  t.add(async("session_move_to_group", {"mgr", "clientId", "letter"},
              [](SessionManager& mgr, S client_id, OS letter) -> Task<Result<void>> {
                auto r = co_await ask_done(mgr, [&](EngineMsg::Done reply) {
                  return EngineMsg::MoveToGroup{std::move(client_id), std::move(letter), std::move(reply)};
                });
                co_return r;
              }));
}

void add_sets_and_guests(Table& t) {
  t.add(async("session_group_sets", {"store", "mgr"},
              [](store::Store& store, SessionManager& mgr) -> Task<Result<std::vector<store::group_sets::GroupSetRow>>> {
                auto course = mgr.with([](live::RunningSession& s) { return s.course_id; });
                // `course` is an optional within an optional: the outer one is empty without a
                // session, the inner one without a course. Both give an empty list here, while
                // session_guest_to_course refuses both.
                if (!course || !*course) co_return std::vector<store::group_sets::GroupSetRow>{};
                co_return store::course_group_sets(store, **course);
              }));
  t.add(async("session_groups_plan_current", {"mgr"},
              [](SessionManager& mgr) -> Task<json::Shaped<json::OrNull<GroupsPlanShape>>> {
    // The return type has to be spelled out, because the two returns have different types and
    // could not be deduced.
    auto plan = mgr.with([](live::RunningSession& s) -> nlohmann::json {
      if (!s.groups_plan) return nullptr;
      return live::groups_plan_json(*s.groups_plan);
    });
    // A default-made json value is null, so a missing session and a session without a plan give
    // the same answer.
    co_return json::Shaped<json::OrNull<GroupsPlanShape>>{plan.value_or(nlohmann::json())};
  }));
  t.add(async("session_guest_to_course", {"store", "mgr", "clientId", "name"},
              [](store::Store& store, SessionManager& mgr, S client_id, S name) -> Task<Result<I>> {
                auto course = mgr.with([](live::RunningSession& s) { return s.course_id; });
                if (!course) co_return fail(live::no_running_session());
                if (!*course) co_return fail(no_course_for_guest());
                // The store goes first: if it refuses, the engine is never told about a guest who
                // is not on the list.
                auto id = store::session_guest_to_course(store, **course, name);
                if (!id) co_return fail(id.error());
                // The guest is on the list now; the mark in the cockpit follows when it can.
                auto told = co_await ask_done(mgr, [&](EngineMsg::Done reply) {
                  return EngineMsg::GuestToCourse{std::move(client_id), false, std::move(reply)};
                });
                (void)told;
                // The answer is the store's id whatever the engine replied, because the guest is
                // already stored.
                co_return *id;
              }));
}

}  // namespace

void add_live_group_commands(Table& t) {
  add_planning(t);
  add_rounds(t);
  add_sets_and_guests(t);
}

}  // namespace hw::commands
