// What the cockpit reads about single questions (review, confidence, preview, the
// review of a past session), the random pick, and topping the session up from its
// playlist.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/live.hpp"
#include "commands/table.hpp"
#include "json/json.hpp"
#include "json/lenient.hpp"
#include "live/events.hpp"
#include "live/append.hpp"
#include "live/prepare.hpp"
#include "session/review.hpp"
#include "store/courses/archive.hpp"
#include "store/core/store.hpp"
#include "store/questions/questions.hpp"

namespace hw::json {

// The strings given to put are the keys in the answer, independent of the C++ member names beside
// them. Renaming a member means changing only the pointer, while changing a string changes what
// the caller receives.
HW_JSON_RECORD(session::ConfidenceShare, "ConfidenceShare", put("level", &T::level), put("n", &T::n), put("p", &T::p));

HW_JSON_RECORD(live::Appended, "Appended", put("sq_id", &T::sq_id), put("complex_id", &T::complex_id));

HW_JSON_RECORD(store::playlists::NextPlaylistEntry, "NextPlaylistEntry", put("node_id", &T::node_id),
               put("node_name", &T::node_name), put("question_ids", &T::question_ids), put("item_ids", &T::item_ids),
               put("pi_question_ids", &T::pi_question_ids));

}  // namespace hw::json

namespace hw::commands {




using namespace live_cmd;

namespace {

using I = std::int64_t;
using hw::json::parse_lenient_or;

// Two of these commands ask the engine through the session manager and two read the store
// directly. The store pair converts the stored type and parses the stored JSON itself before
// handing both to a builder in session.
void add_question_views(Table& t) {
  using Review = json::Shaped<json::OrNull<session::ReviewShape>>;
  t.add(async("session_review_data", {"mgr", "sqId"}, [](SessionManager& mgr, I sq_id) -> Task<Result<Review>> {
    // The builder receives the reply handle and moves it into the message, and the coroutine then
    // waits for the answer. Capturing by reference works because sq_id lives in the coroutine
    // frame across the co_await.
    auto r = co_await live::ask_engine<std::optional<nlohmann::json>>(
        mgr, [&](auto reply) { return EngineMsg::ReviewData{sq_id, std::move(reply)}; });
    // There are two kinds of nothing here: a failed request ends as an error, while an answered
    // but empty optional becomes JSON null and counts as success. OrNull in the Review type admits
    // that null.
    if (!r) co_return fail(r.error());
    co_return Review{r->value_or(nlohmann::json())};
  }));
  t.add(async("session_confidence", {"mgr", "sqId"},
              [](SessionManager& mgr, I sq_id) -> Task<Result<std::vector<session::ConfidenceShare>>> {
                auto r = co_await live::ask_engine<std::vector<session::ConfidenceShare>>(
                    mgr, [&](auto reply) { return EngineMsg::Confidence{sq_id, std::move(reply)}; });
                co_return r;
              }));
  t.add(async("question_preview_data", {"store", "questionId"},
              [](store::Store& store, I id) -> Task<Result<json::Shaped<session::PreviewShape>>> {
                auto q = store::question_get(store, id);
                if (!q) co_return fail(q.error());
                // The stored type is converted before any text is touched, so a type that does not
                // convert ends the command with its error and no preview is built.
                auto type = live::stored_type(q->qtype);
                if (!type) co_return fail(type.error());
                // A row may come without texts. Default texts then stand in, so the preview is
                // still built instead of reading an empty optional.
                const auto texts = q->texts.value_or(store::questions::QuestionTexts{});
                nlohmann::json variants = parse_lenient_or(texts.i18n_json, nullptr);
                // Only a non-empty object counts as variants. A stored {} or [1] therefore reaches
                // the preview as null, exactly like a missing text, and the builder has one form
                // of "no variants" to handle.
                if (!variants.is_object() || variants.empty()) variants = nullptr;
                co_return json::Shaped<session::PreviewShape>{session::question_preview(
                    *type, q->title, texts.body_md, parse_lenient_or(texts.options_json, nullptr),
                    texts.solution_md, variants)};
              }));
  t.add(async("archive_review_data", {"store", "sessionQuestionId"},
              [](store::Store& store, I id) -> Task<Result<Review>> {
                // The result is layered: the first check handles a failed read, the second an id
                // without review data, which answers null as session_review_data does. Only after
                // both may **src be read.
                auto src = store::archive_review_data(store, id);
                if (!src) co_return fail(src.error());
                if (!*src) co_return Review{nlohmann::json()};
                const auto& s = **src;
                auto type = live::stored_type(s.qtype);
                if (!type) co_return fail(type.error());
                // s refers into src, which stays alive in the coroutine frame until the answer is
                // built, so the texts need no copy here.
                co_return Review{session::archive_review_data(*type, s.title, s.body_md,
                                                              parse_lenient_or(s.options_json, nullptr),
                                                              s.solution_md, s.answers)};
              }));
}

void add_pick(Table& t) {
  t.add(async("session_pick", {"app", "mgr", "onlyAnsweredActive"},
              [](live::EventSink& app, SessionManager& mgr, bool only_answered) -> Task<Result<std::optional<std::string>>> {
                auto r = co_await live::ask_engine<std::optional<std::string>>(
                    mgr, [&](auto reply) { return EngineMsg::Pick{only_answered, std::move(reply)}; });
                if (!r) co_return fail(r.error());
                // The event goes out only when a pick was made; an empty pick is still a
                // successful answer, but silent. It must be sent before the return below, which
                // moves the string out of r.
                if (*r) app.emit("session://picked", json::to_text(live::PickedEvent{**r}));
                co_return std::move(*r);
              }));
}

void add_playlist_top_up(Table& t) {
  t.add(async("session_append_playlist_items",
              {"store", "mgr", "questionIds", "playlistItemIds", "peerInstructionIds", "repeatRun"},
              [](store::Store& store, SessionManager& mgr, std::vector<I> question_ids, std::vector<I> item_ids,
                 std::optional<std::vector<I>> peer,
                 std::optional<std::uint32_t> repeat_run) -> Task<Result<std::vector<live::Appended>>> {
                // A missing peer list becomes an empty one, so the append code sees a single form.
                // repeat_run stays optional, which keeps "not given" apart from 0.
                live::AppendArgs a{std::move(question_ids), std::move(item_ids),
                                   peer.value_or(std::vector<I>{}), repeat_run};
                auto r = co_await live::append_playlist_items(store, mgr, std::move(a));
                co_return r;
              }));
  t.add(async("session_next_playlist_entries", {"store", "mgr"},
              [](store::Store& store, SessionManager& mgr)
                  -> Task<Result<std::optional<store::playlists::NextPlaylistEntry>>> {
                // There is no co_await here: the call yields its result directly, so this command
                // runs through without suspending.
                co_return live::next_playlist_entries(store, mgr);
              }));
}

}  // namespace

void add_live_review_commands(Table& t) {
  add_question_views(t);
  add_pick(t);
  add_playlist_top_up(t);
}

}  // namespace hw::commands
