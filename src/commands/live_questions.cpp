// The running session's question flow: opening, closing and revealing questions and
// blocks, deadlines, stations, the session's switches, grading and answer curation.
// Each is one request to the engine; the page learns the outcome, the engine tells
// everybody else.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/live.hpp"
#include "commands/table.hpp"

namespace hw::commands {

using namespace live_cmd;

namespace {

using Ok = EngineMsg::Ok;
using Done = EngineMsg::Done;
using I = std::int64_t;
using S = std::string;

// The reply type in each message decides the helper: requests with an `Ok` reply can be refused by
// the engine and go through ask_outcome or ask_outcome_by, those with a `Done` reply are only
// confirmed.
void add_flow(Table& t) {
  // The names in braces belong to the lambda's parameters by position, here "timerS" to `timer_s`.
  // A new parameter needs its name at the same place in the list.
  t.add(async("session_open_question", {"mgr", "sqId", "timerS"},
              [](SessionManager& mgr, I sq_id, std::optional<std::uint64_t> timer_s) -> Task<Result<void>> {
                // The page sends a span and the engine gets a point in time: 30 becomes the moment
                // 30 seconds after the engine was found. Without a span the question opens with no
                // deadline.
                auto r = co_await ask_outcome_by(mgr, timer_s, [&](auto deadline, Ok reply) {
                  // The lambda refers to `sq_id` in this coroutine's frame, so the request has to
                  // be awaited here and not handed on to run later.
                  return EngineMsg::OpenQuestion{sq_id, deadline, std::move(reply)};
                });
                co_return r;
              }));
  t.add(async("session_reveal", {"mgr", "sqId"}, [](SessionManager& mgr, I sq_id) -> Task<Result<void>> {
    auto r = co_await ask_outcome(mgr, [&](Ok reply) { return EngineMsg::Reveal{sq_id, std::move(reply)}; });
    co_return r;
  }));
  t.add(async("session_set_deadline", {"mgr", "timerS"},
              [](SessionManager& mgr, std::optional<std::uint64_t> timer_s) -> Task<Result<void>> {
                // The same steps as ask_outcome_by, written out because that helper expects an
                // outcome and SetDeadline is only confirmed.
                auto engine = mgr.engine();
                if (!engine) co_return fail(engine.error());
                // Without `timer_s` the message is still sent, with an empty deadline.
                const auto deadline = deadline_in(timer_s);
                auto r = co_await live::ask_engine_with<std::monostate>(std::move(*engine), [&](Done reply) {
                  return EngineMsg::SetDeadline{deadline, std::move(reply)};
                });
                // The confirmation carries no value, so only an error has to be passed on.
                if (!r) co_return fail(r.error());
                co_return Result<void>{};
              }));
  t.add(async("session_tempo_set", {"mgr", "enabled"}, [](SessionManager& mgr, bool enabled) -> Task<Result<void>> {
    auto r = co_await ask_done(mgr, [&](Done reply) { return EngineMsg::TempoSet{enabled, std::move(reply)}; });
    co_return r;
  }));
  t.add(async("session_close_question", {"mgr", "sqId"}, [](SessionManager& mgr, I sq_id) -> Task<Result<void>> {
    auto r = co_await ask_outcome(mgr, [&](Ok reply) { return EngineMsg::CloseQuestion{sq_id, std::move(reply)}; });
    co_return r;
  }));
  t.add(async("session_close_unit", {"mgr", "complexId"}, [](SessionManager& mgr, I id) -> Task<Result<void>> {
    // Closes by the unit's id, which the page calls "complexId"; the other close command takes the
    // id of a single question.
    auto r = co_await ask_outcome(mgr, [&](Ok reply) { return EngineMsg::CloseUnit{id, std::move(reply)}; });
    co_return r;
  }));
  t.add(async("session_send_solution", {"mgr", "sqId"}, [](SessionManager& mgr, I sq_id) -> Task<Result<void>> {
    auto r = co_await ask_outcome(mgr, [&](Ok reply) { return EngineMsg::SendSolution{sq_id, std::move(reply)}; });
    co_return r;
  }));
  t.add(async("session_exclude_question", {"mgr", "sqId", "excluded"},
              [](SessionManager& mgr, I sq_id, bool excluded) -> Task<Result<void>> {
                // One command for both directions: `excluded` is the state wanted, so sending it
                // twice asks for the same thing.
                auto r = co_await ask_outcome(
                    mgr, [&](Ok reply) { return EngineMsg::ExcludeQuestion{sq_id, excluded, std::move(reply)}; });
                co_return r;
              }));
  t.add(async("session_open_stations", {"mgr", "assignments", "timerS"},
              [](SessionManager& mgr, std::vector<std::pair<I, std::uint64_t>> pairs,
                 std::optional<std::uint64_t> timer_s) -> Task<Result<void>> {
                // Only the number type of the group changes here. Order and duplicates stay as
                // they came, and an empty list is passed on too; judging the pairs is left to the
                // engine, which can refuse.
                std::vector<std::pair<I, std::size_t>> assignments;
                for (const auto& [unit, group] : pairs) assignments.emplace_back(unit, static_cast<std::size_t>(group));
                auto r = co_await ask_outcome_by(mgr, timer_s, [&](auto deadline, Ok reply) {
                  // `assignments` is moved into the message, so this lambda can fill only one
                  // message.
                  return EngineMsg::OpenStations{std::move(assignments), deadline, std::move(reply)};
                });
                co_return r;
              }));
  t.add(async("session_close_stations", {"mgr"}, [](SessionManager& mgr) -> Task<Result<void>> {
    auto r = co_await ask_outcome(mgr, [](Ok reply) { return EngineMsg::CloseStations{std::move(reply)}; });
    co_return r;
  }));
}

// The set commands send the state wanted, not a toggle, so a repeated click or two open pages
// cannot flip a switch back by accident.
void add_switches(Table& t) {
  t.add(async("session_set_deadline_lock", {"mgr", "lock"}, [](SessionManager& mgr, bool lock) -> Task<Result<void>> {
    auto r = co_await ask_done(mgr, [&](Done reply) { return EngineMsg::SetDeadlineLock{lock, std::move(reply)}; });
    co_return r;
  }));
  t.add(async("session_set_join_closed", {"mgr", "closed"}, [](SessionManager& mgr, bool closed) -> Task<Result<void>> {
    auto r = co_await ask_done(mgr, [&](Done reply) { return EngineMsg::SetJoinClosed{closed, std::move(reply)}; });
    co_return r;
  }));
  t.add(async("session_set_beamer_only", {"mgr", "on"}, [](SessionManager& mgr, bool on) -> Task<Result<void>> {
    auto r = co_await ask_done(mgr, [&](Done reply) { return EngineMsg::SetBeamerOnly{on, std::move(reply)}; });
    // A failed request returns here, so the session's own copy of the switch keeps its old value.
    if (!r) co_return r;
    // The running session holds a copy of this switch next to the engine's, and it has to be
    // updated whenever the engine confirmed a change.
    mgr.touch([&](live::RunningSession& s) { s.beamer_only = on; });
    co_return Result<void>{};
  }));
  t.add(async("session_set_review", {"mgr", "on"}, [](SessionManager& mgr, bool on) -> Task<Result<void>> {
    auto r = co_await ask_done(mgr, [&](Done reply) { return EngineMsg::SetReview{on, std::move(reply)}; });
    co_return r;
  }));
  // Asked for whenever a cockpit page shows itself; answers null whatever happens.
  t.add(async("session_request_state", {"mgr"}, [](SessionManager& mgr) -> Task<void> {
    // This message is built without a reply, so it goes through tell_engine and not through one of
    // the ask helpers. The result is dropped, so a page that asks while no session runs sees no
    // error.
    EngineMsg m{EngineMsg::RequestState{}};
    auto r = co_await live::tell_engine(mgr, std::move(m));
    (void)r;
  }));
}

void add_grading(Table& t) {
  t.add(async("session_grade_answer", {"mgr", "sqId", "clientId", "grade", "comment"},
              [](SessionManager& mgr, I sq_id, S client_id, std::optional<I> grade,
                 std::optional<S> comment) -> Task<Result<void>> {
                // The session is checked before the grade, so without a session even a negative
                // grade gets the session's error.
                auto engine = mgr.engine();
                if (!engine) co_return fail(engine.error());
                // A negative grade never reaches the engine's unsigned field as a large one.
                if (grade && *grade < 0)
                  co_return fail(AppError::invalid(std::string(session::to_text(session::SessionError::AnswerInvalid))));
                // An absent grade stays absent and does not become 0. A grade of 0 passes the
                // check above, and no upper limit is checked here.
                std::optional<std::uint64_t> g;
                if (grade) g = static_cast<std::uint64_t>(*grade);
                // Uses the engine found above; ask_outcome would look it up a second time.
                auto r = co_await live::ask_engine_with<Outcome>(std::move(*engine), [&](Ok reply) {
                  // A missing comment is sent as an empty text, so the engine cannot tell the two
                  // apart.
                  return EngineMsg::GradeAnswer{sq_id, std::move(client_id), g, comment.value_or(""), std::move(reply)};
                });
                // Folds two kinds of failure into one result: the exchange itself failing, and the
                // engine refusing the grade.
                co_return live::outcome(std::move(r));
              }));
  t.add(async("session_idea_group_add", {"mgr", "sqId", "name"},
              [](SessionManager& mgr, I sq_id, S name) -> Task<Result<void>> {
                // Names an idea group of the question as a whole, so no client id is sent;
                // session_idea_group is the command that takes one.
                auto r = co_await ask_outcome(
                    mgr, [&](Ok reply) { return EngineMsg::IdeaGroupAdd{sq_id, std::move(name), std::move(reply)}; });
                co_return r;
              }));
  t.add(async("session_idea_group_remove", {"mgr", "sqId", "name"},
              [](SessionManager& mgr, I sq_id, S name) -> Task<Result<void>> {
                auto r = co_await ask_outcome(
                    mgr, [&](Ok reply) { return EngineMsg::IdeaGroupRemove{sq_id, std::move(name), std::move(reply)}; });
                co_return r;
              }));
  t.add(async("session_idea_group_rename", {"mgr", "sqId", "old", "new"},
              [](SessionManager& mgr, I sq_id, S old_name, S new_name) -> Task<Result<void>> {
                auto r = co_await ask_outcome(mgr, [&](Ok reply) {
                  // Old name first, then new. Both are strings, so a swap would compile and ask
                  // for the opposite renaming.
                  return EngineMsg::IdeaGroupRename{sq_id, std::move(old_name), std::move(new_name), std::move(reply)};
                });
                co_return r;
              }));
}

// These commands go through ask_outcome, so a refusal by the engine comes back as the command's
// error. Nothing is checked or stored on this side.
void add_curation(Table& t) {
  t.add(async("session_exclude_answer", {"mgr", "sqId", "clientId", "excluded"},
              [](SessionManager& mgr, I sq_id, S client_id, bool excluded) -> Task<Result<void>> {
                auto r = co_await ask_outcome(mgr, [&](Ok reply) {
                  // Question id and client id together name the answer; the flag is the state
                  // wanted, as in session_exclude_question.
                  return EngineMsg::ExcludeAnswer{sq_id, std::move(client_id), excluded, std::move(reply)};
                });
                co_return r;
              }));
  t.add(async("session_cluster_answer", {"mgr", "sqId", "clientId", "name"},
              [](SessionManager& mgr, I sq_id, S client_id, S name) -> Task<Result<void>> {
                auto r = co_await ask_outcome(mgr, [&](Ok reply) {
                  // Client id and cluster name are both strings, so their order here has to follow
                  // the message's fields.
                  return EngineMsg::ClusterAnswer{sq_id, std::move(client_id), std::move(name), std::move(reply)};
                });
                co_return r;
              }));
  t.add(async("session_cluster_rename", {"mgr", "sqId", "old", "new"},
              [](SessionManager& mgr, I sq_id, S old_name, S new_name) -> Task<Result<void>> {
                auto r = co_await ask_outcome(mgr, [&](Ok reply) {
                  return EngineMsg::ClusterRename{sq_id, std::move(old_name), std::move(new_name), std::move(reply)};
                });
                co_return r;
              }));
  t.add(async("session_idea_group", {"mgr", "sqId", "clientId", "idx", "name"},
              [](SessionManager& mgr, I sq_id, S client_id, std::uint64_t idx, S name) -> Task<Result<void>> {
                auto r = co_await ask_outcome(mgr, [&](Ok reply) {
                  // Question and client are not enough here, so `idx` is sent as well. It is only
                  // converted, not checked against a range.
                  return EngineMsg::IdeaGroup{sq_id, std::move(client_id), static_cast<std::size_t>(idx),
                                              std::move(name), std::move(reply)};
                });
                co_return r;
              }));
  t.add(async("session_wordcloud_hide", {"mgr", "sqId", "key", "hidden"},
              [](SessionManager& mgr, I sq_id, S key, bool hidden) -> Task<Result<void>> {
                auto r = co_await ask_outcome(mgr, [&](Ok reply) {
                  // `hidden` set to false asks for the word to be shown again, so no second
                  // command is needed.
                  return EngineMsg::WordcloudHide{sq_id, std::move(key), hidden, std::move(reply)};
                });
                co_return r;
              }));
}

}  // namespace

void add_live_question_commands(Table& t) {
  add_flow(t);
  add_switches(t);
  add_grading(t);
  add_curation(t);
}

}  // namespace hw::commands
