/*
 * Adds questions to a session while it runs and stores answers given by the room as a whole. An
 * instant question passes through the bank, the session's rows and, if there is one, the playlist
 * before the engine gets it; each step needs the id or number from an earlier one, and a failure
 * returns at once. The live question number ties the paths together: the shared sq_rows map leads
 * from it to the stored row, and a plenum answer finds its row there without asking the engine.
 */
#include "live/instant.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/json.hpp"
#include "live/exchange.hpp"
#include "live/session_store.hpp"
#include "question/mischen.hpp"
#include "question/types.hpp"
#include "store/core/store.hpp"
#include "store/playlists/playlists.hpp"
#include "store/questions/questions.hpp"
#include "text/text.hpp"

namespace hw::live {

namespace {

// Builds the choices with ids from "a" on. Blank texts are dropped first, and the rest count only
// if at least two remain: "Yes", " ", "No" gives a = Yes and b = No, while "Yes" alone with a
// count of 3 gives the labels A, B, C. Either way there are 2 to 10 choices, so the ids stay
// within a to j.
nlohmann::json lettered_choices(const InstantArgs& args) {
  std::vector<std::string> texts;
  for (const auto& t : args.choice_texts.value_or(std::vector<std::string>{})) {
    std::string trimmed(text::trim(t));
    if (!trimmed.empty()) texts.push_back(std::move(trimmed));
  }
  const bool use_texts = texts.size() >= 2;
  const std::size_t n = use_texts ? std::min<std::size_t>(texts.size(), 10)
                                  : std::clamp<std::uint32_t>(args.choice_count.value_or(4), 2, 10);
  nlohmann::json choices = nlohmann::json::array();
  for (std::size_t k = 0; k < n; ++k) {
    const std::string id(1, static_cast<char>('a' + k));
    const std::string label = use_texts ? texts[k] : std::string(1, static_cast<char>('A' + k));
    choices.push_back({{"id", id}, {"text_md", label}});
  }
  return choices;
}

}  // namespace

Result<nlohmann::json> instant_options(const InstantArgs& args) {
  using question::QuestionType;
  const auto only_these = [] {
    return fail(invalid_tr("Sofortfragen: nur Abstimmung, Abstimmung+, Freitext, Schätzfrage, Wortwolke, Skala oder Ideenwand",
                           "Instant questions: poll, poll+, open text, estimate, word cloud, scale or idea wall only"));
  };
  const auto type = question::parse_type(args.qtype);
  if (!type) return only_these();
  nlohmann::json o = nlohmann::json::object();
  // There is no default branch, so a compiler can warn when a new question type is not handled
  // here.
  switch (*type) {
    case QuestionType::poll:
    case QuestionType::poll_multi:
      o["choices"] = lettered_choices(args);
      o["correct"] = nlohmann::json::array();
      break;
    case QuestionType::open:
      o["max_len"] = 2000;
      break;
    case QuestionType::wordcloud:
      o["max_len"] = 30;
      o["max_words"] = 3;
      break;
    case QuestionType::scale:
      o["label_max"] = "";
      o["label_min"] = "";
      o["max"] = 5;
      o["min"] = 1;
      break;
    // These two keep the empty object, which is a valid result and not a refusal.
    case QuestionType::estimate:
    case QuestionType::ideas:
      break;
    case QuestionType::mc_single:
    case QuestionType::mc_multi:
    case QuestionType::numeric:
    case QuestionType::order:
    case QuestionType::hotspot:
    case QuestionType::matching:
    case QuestionType::info:
    case QuestionType::cloze:
    case QuestionType::ranking:
    case QuestionType::budget:
    case QuestionType::grid:
    case QuestionType::formula: return only_these();
  }
  return o;
}

boost::asio::awaitable<Result<std::int64_t>> add_instant_question(SessionManager& mgr, InstantArgs args) {
  store::Store& store = mgr.store();
  // Checked before anything is written, so a refused type leaves no question in the bank.
  auto options = instant_options(args);
  if (!options) co_return fail(options.error());
  std::string title(text::trim(args.title.value_or("")));
  if (title.empty()) title = i18n::tr("Sofortfrage", "Instant question");

  store::questions::QuestionInput in;
  in.qtype = args.qtype;
  in.title = title;
  // nlohmann's objects keep their keys in order, so the dump is the stored form.
  in.options_json = json::dump(*options);
  in.tags = "sofort";
  in.i18n_json = "{}";
  auto question_id = store::instant_question_insert(store, in);
  if (!question_id) co_return fail(question_id.error());

  // Copies of what the later steps need, because the session may be taken from the manager while
  // this coroutine still works. The shared pointer keeps the question map alive in that case.
  struct Taken {
    session::EngineSender engine;
    std::int64_t session_id;
    std::optional<std::int64_t> playlist_id;
    std::shared_ptr<SqRowMap> sq_rows;
    std::int64_t no;
  };
  auto taken = mgr.with([](RunningSession& s) {
    // The post-increment hands out the current number and reserves it: with 7 stored, this
    // question gets 7 and the next one 8. A later failure does not give the number back, so gaps
    // can occur.
    return Taken{s.engine, s.session_id, s.playlist_id, s.sq_rows, s.next_question_no++};
  });
  if (!taken) co_return fail(no_running_session());

  auto row = session_add_question(store, taken->session_id, *question_id, taken->no);
  if (!row) co_return fail(row.error());
  // Entered before the engine learns of the question, since the store writer shares this map and
  // needs the row once answers arrive.
  taken->sq_rows->insert(taken->no, *row);

  if (taken->playlist_id) {
    const auto names = i18n::name_variants("Sofortfragen", "Instant questions");
    const std::string create_name(i18n::tr("Sofortfragen", "Instant questions"));
    auto item = store::instant_question_playlist_item(store, *taken->playlist_id, names, create_name, *question_id);
    if (!item) co_return fail(item.error());
    if (auto linked = session_question_link_item(store, *row, *item); !linked) co_return fail(linked.error());
  }

  session::LiveQuestion q;
  // The engine knows the question by its live number; the row id stays on the store's side, behind
  // sq_rows.
  q.sq_id = taken->no;
  q.question_id = *question_id;
  q.qtype = *question::parse_type(args.qtype);  // instant_options took only known types
  q.title = title;
  q.options = std::move(*options);
  auto seed = session_shuffle_seed(store, taken->session_id);
  if (!seed) co_return fail(seed.error());
  // The bank's text was dumped from the options earlier, so any reordering here touches only the
  // live copy.
  mischen::shuffle_choices(q.options, args.qtype, *seed, q.question_id);

  std::vector<session::LiveQuestion> list;
  list.push_back(std::move(q));
  // The lambda moves the list into the message, so it can supply the question only once. The local
  // variables it refers to stay alive in the coroutine's frame during the wait.
  auto r = co_await ask_engine_with<std::expected<void, session::SessionError>>(
      taken->engine, [&](session::OutcomeReply::Reply reply) {
        return session::EngineMsg::AppendQuestions{std::move(list), {}, true, std::move(reply)};
      });
  if (auto done = outcome(std::move(r)); !done) co_return fail(done.error());
  co_return taken->no;
}

Result<void> record_plenum_answer(SessionManager& mgr, std::int64_t sq_id, const nlohmann::json& payload) {
  auto taken = mgr.with([](RunningSession& s) { return std::make_pair(s.session_id, s.sq_rows); });
  if (!taken) return fail(no_running_session());
  // The map pointer can be null, which is answered like an unknown number.
  auto row = taken->second ? taken->second->find(sq_id) : std::nullopt;
  if (!row) return fail(invalid_tr("Unbekannte Frage", "Unknown question"));
  // Participant and answer are written under one hold of the store's lock. The fixed key "plenum"
  // makes the room a participant of the session, and if that upsert fails no answer is recorded.
  return mgr.store().with_lock([&](store::Connection& conn) -> Result<void> {
    HW_TRY(plenum, upsert_session_participant(conn, taken->first, "plenum", "Plenum", std::nullopt));
    return record_answer(conn, *row, plenum, payload, std::nullopt, std::nullopt);
  });
}

}  // namespace hw::live
