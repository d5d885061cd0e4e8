/*
 * Adds questions to a session that is already running and looks up what its playlist offers next.
 * An append checks and loads the questions first, then reserves a run of numbers from the session,
 * writes the database rows and finally hands the batch to the engine. Those numbers tie the stored
 * rows, the shared row map and the engine's message together. If the engine does not take the
 * batch, the rows and map entries are removed again.
 */
#include "live/append.hpp"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "live/exchange.hpp"
#include "live/prepare.hpp"
#include "live/session_store.hpp"
#include "question/mischen.hpp"
#include "store/core/ids.hpp"
#include "store/core/store.hpp"

namespace hw::live {

namespace {

AppError nothing_to_append() {
  return invalid_tr("Keine Fragen zum Nachlegen", "No questions to append");
}

AppError repeat_needs_one_block() {
  return invalid_tr("Wiederholen geht nur für genau einen Fragenblock",
                    "Repeating works for exactly one question block");
}

// The block's texts of run `n`: the title and every language variant's title carry
// the run's label ("Durchlauf" / "run", by the variant's language).
session::UnitTexts retitled(const session::UnitTexts& base, std::uint32_t n) {
  // Works on a clone, so `base` keeps its plain title and can still serve as the fallback below.
  session::UnitTexts t = session::clone_question_texts(base);
  const std::string suffix = " " + std::to_string(n);
  // With n = 2 a block titled "Wald" becomes "Wald · Durchlauf 2" or "Wald · run 2", by the
  // interface language; the variants below go by their own language key instead.
  t.title = base.title + " · " + std::string(i18n::tr("Durchlauf", "run")) + suffix;
  if (!t.i18n.is_object()) t.i18n = nlohmann::json::object();
  // An "en" entry is made even where the block has none, so the loop gives English a title with
  // its own run label.
  if (!t.i18n.contains("en")) t.i18n["en"] = nlohmann::json::object();
  for (auto it = t.i18n.begin(); it != t.i18n.end(); ++it) {
    if (!it.value().is_object()) continue;
    const auto& own = it.value().value("title", nlohmann::json());
    // A variant without a title of its own, or with one that is not a string, takes the base
    // title.
    const std::string title = own.is_string() ? own.get<std::string>() : base.title;
    it.value()["title"] = title + " · " + std::string(i18n::pick(it.key(), "Durchlauf", "run")) + suffix;
  }
  return t;
}

}  // namespace

boost::asio::awaitable<Result<std::vector<Appended>>> append_playlist_items(store::Store& store, SessionManager& mgr,
                                                                            AppendArgs args) {
  // The two lists are read in parallel, one playlist item per question, so unequal lengths are
  // refused like an empty request.
  if (args.question_ids.empty() || args.question_ids.size() != args.playlist_item_ids.size())
    co_return fail(nothing_to_append());

  // An item of a playlist deleted meanwhile names nothing any more: refused before a
  // number is taken or a row written.
  auto items = store.with_lock([&](store::Connection& c) -> Result<void> {
    for (std::int64_t item : args.playlist_item_ids)
      if (item > 0) HW_CHECK(store::require_row(c, "playlist_items", item));
    return {};
  });
  if (!items) co_return fail(items.error());

  // The questions with their blocks, as a prepared session would play them.
  PrepareArgs read;
  read.question_ids = args.question_ids;
  read.playlist_item_ids = args.playlist_item_ids;
  read.peer_instruction_ids = args.peer_instruction_ids;
  auto prepared = prepare_questions(store, read);
  if (!prepared) co_return fail(prepared.error());
  auto& questions = prepared->questions;
  auto& blocks = prepared->units;

  struct Taken {
    std::int64_t first;
    session::EngineSender engine;
    std::shared_ptr<SqRowMap> sq_rows;
    std::int64_t session_id;
  };
  const auto count = static_cast<std::int64_t>(questions.size());
  // Reads and advances the counter in one callback: with the next number at 8 and three questions,
  // this batch gets 8 to 10 and the session goes on at 11. The sender and the row map are copied
  // out so that no reference to the session is held across the wait below. Later failures do not
  // give the numbers back, so gaps can occur.
  auto taken = mgr.with([&](RunningSession& s) {
    Taken t{s.next_question_no, s.engine, s.sq_rows, s.session_id};
    s.next_question_no += count;
    return t;
  });
  if (!taken) co_return fail(no_running_session());

  if (args.repeat_run) {
    // A question outside any block also rules out a repeat, since all questions get the run's id
    // below.
    const bool one_block = blocks.size() == 1 && std::all_of(questions.begin(), questions.end(), [](const auto& q) {
                             return q.complex_id.has_value();
                           });
    if (!one_block) co_return fail(repeat_needs_one_block());
    // The negated first number serves as the run's block id: a batch starting at 12 gets -12.
    // Block and questions must carry the same id, or the questions would no longer belong to the
    // block.
    const std::int64_t run_id = -taken->first;
    blocks = {{run_id, retitled(blocks.front().second, *args.repeat_run)}};
    for (auto& q : questions) q.complex_id = run_id;
  }

  auto seed = session_shuffle_seed(store, taken->session_id);
  if (!seed) co_return fail(seed.error());
  for (std::int64_t k = 0; k < count; ++k) {
    auto& q = questions[static_cast<std::size_t>(k)];
    q.sq_id = taken->first + k;
    // The shuffle is given the session's seed and the question's id, not its new number, so a
    // repeated question is shuffled from the same inputs.
    mischen::shuffle_choices(q.options, question::name(q.qtype), *seed, q.question_id);
  }

  auto rows = session_append_questions(store, questions, taken->session_id, prepared->items);
  if (!rows) co_return fail(rows.error());
  // Rows come back in the order of the questions, so index k pairs each number with its row.
  for (std::size_t k = 0; k < rows->size(); ++k) taken->sq_rows->insert(questions[k].sq_id, (*rows)[k]);

  // Collected before the send, because the message moves `questions` away; the removal below needs
  // the numbers too.
  std::vector<Appended> out;
  for (const auto& q : questions) out.push_back({q.sq_id, q.complex_id});

  auto r = co_await ask_engine_with<std::expected<void, session::SessionError>>(
      taken->engine, [&](session::OutcomeReply::Reply reply) {
        return session::EngineMsg::AppendQuestions{std::move(questions), std::move(blocks), false, std::move(reply)};
      });
  // Folds an unreachable engine, a missing reply and a refusal into one error, so all three lead
  // to the same removal.
  if (auto done = outcome(std::move(r)); !done) {
    // The engine holds none of them: neither may the database.
    for (const auto& a : out) taken->sq_rows->erase(a.sq_id);
    // A failed removal is just reported; the caller still gets the engine's error, which is the
    // cause.
    report_failure("Angehängte Fragen nicht zurückgenommen", session_remove_questions(store, *rows));
    co_return fail(done.error());
  }
  co_return out;
}

Result<std::optional<store::playlists::NextPlaylistEntry>> next_playlist_entries(store::Store& store,
                                                                                  SessionManager& mgr) {
  auto id = mgr.running_session_id();
  // No running session is a success with an empty value, not an error.
  if (!id) return std::optional<store::playlists::NextPlaylistEntry>{};
  return store::session_next_playlist_entries(store, *id);
}

}  // namespace hw::live
