// The commands of the running live session: preparing, ending and pausing it, what the
// cockpit reads of it, and the requests that go to its engine.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/async.hpp"
#include "commands/live.hpp"
#include "commands/table.hpp"
#include "live/exchange.hpp"
#include "live/instant.hpp"
#include "live/join_code.hpp"
#include "live/manager.hpp"
#include "live/prepare.hpp"
#include "live/session_store.hpp"
#include "question/freigabe.hpp"
#include "question/sprachfassungen.hpp"
#include "session/protocol_types.hpp"
#include "store/core/store.hpp"

namespace hw::commands {

namespace {

using live::EventSink;
using namespace live_cmd;

// The running session as the cockpit's header shows it (live/control), or null.
struct CurrentSessionShape {
  // Only describes the object; live::current_session_json writes it as text. The optional types
  // mark values that can be null, for instance the course, the playlist and the hall's address and
  // QR code.
  static json::Type describe(json::Schema& s) {
    using json::key;
    using OI = std::optional<std::int64_t>;
    using OS = std::optional<std::string>;
    return json::shape_record(
        s, "CurrentSession",
        {key<bool>("beamer_only"), key<std::string>("code"), key<OI>("course_id"), key<std::string>("join_mode"),
         key<std::string>("join_url"), key<bool>("pause_talk"), key<bool>("paused"), key<OI>("playlist_id"),
         key<bool>("probe"), key<std::string>("qr_svg"), key<std::string>("question_lang"), key<bool>("relay"),
         key<bool>("relay_connected"), key<OS>("saal_qr_svg"), key<OS>("saal_url"), key<std::int64_t>("session_id")});
  }
};

}  // namespace


// Three kinds of handler meet here. Some call a live function directly, some read the manager, and
// the others send the engine a message that carries a reply object and wait for the answer.
// Argument names and lambda parameters must keep the same order.
void add_session_commands(Table& t) {
  t.add(async("session_prepare",
              {"events", "app", "window", "mgr", "courseId", "joinMode", "questionIds", "peerInstructionIds", "relayUrl", "saal",
               "beamerOnly", "playlistId", "playlistItemIds", "allowEmpty", "allowGuests", "questionLang", "probe",
               "allowReview", "followupDays"},
              [](EventSink& sink, App& app, CallingWindow window, SessionManager& mgr,
                 std::optional<std::int64_t> course_id, std::string join_mode,
                 std::vector<std::int64_t> question_ids, std::optional<std::vector<std::int64_t>> peer,
                 std::optional<std::string> relay_url, std::optional<bool> saal, std::optional<bool> beamer_only,
                 std::optional<std::int64_t> playlist_id, std::optional<std::vector<std::int64_t>> items,
                 std::optional<bool> allow_empty, std::optional<bool> allow_guests,
                 std::optional<std::string> question_lang, std::optional<bool> probe,
                 std::optional<bool> allow_review, std::optional<std::uint32_t> followup_days) -> Task<Result<live::JoinInfo>> {
                // The many optional arguments are gathered in one struct, field by field, so that
                // no position can be mixed up on the way to prepare_session. An argument left out
                // gets its default here, mostly false, an empty list or 0.
                live::PrepareArgs a;
                a.course_id = course_id;
                a.join_mode = std::move(join_mode);
                a.question_ids = std::move(question_ids);
                a.peer_instruction_ids = peer.value_or(std::vector<std::int64_t>{});
                a.relay_url = std::move(relay_url);
                a.saal = saal.value_or(false);
                a.beamer_only = beamer_only.value_or(false);
                a.playlist_id = playlist_id;
                a.playlist_item_ids = std::move(items);
                a.allow_empty = allow_empty.value_or(false);
                // Passed on as an optional without a default, unlike its neighbours, so
                // prepare_session can still tell "not given" from false.
                a.allow_guests = allow_guests;
                a.question_lang = std::move(question_lang);
                a.probe = probe.value_or(false);
                a.allow_review = allow_review.value_or(false);
                a.followup_days = followup_days.value_or(0);
                // A running session is refused before the second window is asked.
                if (mgr.is_running()) co_return fail(live::already_running_error());
                // Asked with the label of the calling window, and before prepare_session, so a
                // refusal leaves no half-prepared session behind.
                if (auto guard = app.second_window_guard(window.label); !guard) co_return fail(guard.error());
                auto info = live::prepare_session(mgr, sink, a);
                if (!info) co_return fail(info.error());
                // Reached only after a successful preparation, so the app is never told of a
                // session that failed to start.
                app.session_started();
                co_return std::move(*info);
              }));

  // The answer is already JSON text, so ShapedText only attaches the type to it. OrNull covers the
  // case without a session.
  t.add(sync("session_current", {"mgr"},
             [](SessionManager& mgr) {
               return json::ShapedText<json::OrNull<CurrentSessionShape>>{live::current_session_json(mgr)};
             }));

  t.add(async("session_add_instant_question", {"mgr", "qtype", "title", "choiceCount", "choiceTexts"},
              [](SessionManager& mgr, std::string qtype, std::optional<std::string> title,
                 std::optional<std::uint32_t> count,
                 std::optional<std::vector<std::string>> texts) -> Task<Result<std::int64_t>> {
                // Filled by position: type, title, number of choices, choice texts. A change to
                // the order in InstantArgs has to be followed here.
                live::InstantArgs a{std::move(qtype), std::move(title), count, std::move(texts)};
                auto r = co_await live::add_instant_question(mgr, std::move(a));
                co_return r;
              }));

  // The payload stays raw JSON at this layer, and its meaning is left to record_plenum_answer.
  t.add(sync("session_record_plenum_answer", {"mgr", "sqId", "payload"},
             [](SessionManager& mgr, std::int64_t sq_id, nlohmann::json payload) {
               return live::record_plenum_answer(mgr, sq_id, payload);
             }));

  t.add(async("session_podium", {"mgr", "show", "names"},
              [](SessionManager& mgr, bool show,
                 std::optional<bool> names) -> Task<Result<json::Shaped<json::OrNull<session::PodiumShape>>>> {
                // The callback receives the reply object and builds the message around it; the
                // engine answers through that object, and the coroutine goes on with the result.
                auto r = co_await live::ask_engine<nlohmann::json>(mgr, [&](auto reply) {
                  // Names are shown unless the caller says otherwise: leaving out the argument
                  // counts as true.
                  return EngineMsg::Podium{show, names.value_or(true), std::move(reply)};
                });
                co_return shaped<json::OrNull<session::PodiumShape>>(std::move(r));
              }));

  t.add(async("session_idea_group_by_keys", {"mgr", "sqId", "keys", "name"},
              [](SessionManager& mgr, std::int64_t sq_id, std::vector<std::string> keys,
                 std::string name) -> Task<Result<void>> {
                // Capturing by reference works because the parameters live in the coroutine until
                // it ends, also across the wait. The callback moves keys and name away, so it can
                // build the message only once.
                auto r = co_await ask_outcome(mgr, [&](session::OutcomeReply::Reply reply) {
                  return EngineMsg::IdeaGroupByKeys{sq_id, std::move(keys), std::move(name), std::move(reply)};
                });
                co_return r;
              }));

  // Changes the language in three places, in this order: the engine, the running session in
  // memory, and the store. A failure stops the chain, and the steps done before it are not undone.
  t.add(async("session_set_question_lang", {"mgr", "store", "lang"},
              [](SessionManager& mgr, store::Store& store, std::string lang) -> Task<Result<void>> {
                // Normalized once at the start, so all three places get the same spelling of the
                // code.
                const std::string code = sprachfassungen::normalize_lang(lang);
                auto r = co_await ask_done(mgr, [&](session::DoneReply::Reply reply) {
                  return EngineMsg::SetQuestionLang{code, std::move(reply)};
                });
                // If the engine refuses, memory and store keep the old language.
                if (!r) co_return r;
                // Sets the language and reads the session id in one visit, so both belong to the
                // same session.
                auto id = mgr.with([&](live::RunningSession& s) {
                  s.question_lang = code;
                  return s.session_id;
                });
                // The session can end while the engine's answer is awaited. Then there is no id,
                // and nothing is written to the store.
                if (!id) co_return fail(AppError::not_found());
                // Done outside the visit above, with only the id carried over, so the manager
                // isn't held during the database write.
                auto stored = live::session_set_question_lang(store, *id, code);
                co_return stored;
              }));

  // The message carries nothing but the reply object, so the lambda needs no captures.
  t.add(async("session_dismiss_discussion", {"mgr"}, [](SessionManager& mgr) -> Task<Result<void>> {
    auto r = co_await ask_done(mgr, [](session::DoneReply::Reply reply) {
      return EngineMsg::DismissDiscussion{std::move(reply)};
    });
    co_return r;
  }));

  // Uses ask_outcome where dismissing a discussion uses ask_done: the message takes an outcome
  // reply, and the helper must match the reply type of the message.
  t.add(async("session_remove_participant", {"mgr", "clientId"},
              [](SessionManager& mgr, std::string client_id) -> Task<Result<void>> {
                auto r = co_await ask_outcome(mgr, [&](session::OutcomeReply::Reply reply) {
                  return EngineMsg::RemoveParticipant{std::move(client_id), std::move(reply)};
                });
                co_return r;
              }));

  t.add(async("session_qa_attach", {"mgr", "allowed"}, [](SessionManager& mgr, bool allowed) -> Task<Result<void>> {
    // This check comes before the engine is asked. When it returns a text, that text becomes the
    // error and the running session is not touched.
    if (auto refused = freigabe::check_qa_wall()) co_return fail(AppError::invalid(*refused));
    auto r = co_await ask_done(mgr, [&](session::DoneReply::Reply reply) {
      return EngineMsg::QaAttach{allowed, std::move(reply)};
    });
    co_return r;
  }));

  // The caller gives the timer as a number of seconds or leaves it out. ask_outcome_by takes that
  // value and hands the callback a deadline, which goes into the message in its place.
  t.add(async("session_open_unit", {"mgr", "complexId", "timerS"},
              [](SessionManager& mgr, std::int64_t complex_id,
                 std::optional<std::uint64_t> timer_s) -> Task<Result<void>> {
                auto r = co_await ask_outcome_by(mgr, timer_s, [&](auto deadline, EngineMsg::Ok reply) {
                  return EngineMsg::OpenUnit{complex_id, deadline, std::move(reply)};
                });
                co_return r;
              }));

  // The name "app" is bound to the event sink here, not to App as in session_prepare, where the
  // sink is called "events". The sink is passed on so that end_session can report through it.
  t.add(async("session_end", {"app", "mgr"}, [](EventSink& app, SessionManager& mgr) -> Task<Result<void>> {
    auto r = co_await live::end_session(mgr, app);
    co_return r;
  }));

  // One command pauses and resumes: paused carries the wanted state, and talk is passed on
  // unchanged beside it. As with ending, the sink goes along for the events.
  t.add(async("session_pause", {"app", "mgr", "paused", "talk"},
              [](EventSink& app, SessionManager& mgr, bool paused, bool talk) -> Task<Result<void>> {
                auto r = co_await live::pause_session(mgr, app, paused, talk);
                co_return r;
              }));
}

}  // namespace hw::commands
