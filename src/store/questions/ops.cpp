// The store operations of the question bank: one use of the store lock each.
#include <algorithm>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "question/mischen.hpp"

#include "json/json.hpp"
#include "json/lenient.hpp"
#include "question/wertung.hpp"
#include "store/core/pending.hpp"
#include "store/core/store.hpp"
#include "store/papierkorb/papierkorb.hpp"
#include "store/questions/detail.hpp"
#include "store/questions/muster.hpp"
#include "store/questions/questions.hpp"
#include "store/questions/vorlagen.hpp"

namespace hw::store {

namespace q = questions;

namespace {

// Deletes into the trash as one step: an entry that cannot be stored takes the deletion
// back with it, so nothing is ever deleted without its way back.
template <class F>
auto into_trash(Connection& c, std::string_view art, std::string_view title_sql, std::int64_t id, F&& deletion)
    -> std::invoke_result_t<F&, Connection&> {
  // The title is read while the row still exists; once the deletion has run, `title_sql` would
  // find nothing. That query takes the id as its ?1.
  std::string title = papierkorb::fetch_title(c, title_sql, id);
  // `deletion` runs inside delete_with_snapshot on the connection it is handed, and its own result
  // is what the caller gets back: a TopicUsage for a topic, nothing for a question or scenario. A
  // refusal by the deletion, such as a question still in use, travels the same way.
  return in_savepoint(c, "hw_in_papierkorb",
                      [&] { return papierkorb::delete_with_snapshot(c, art, title, deletion); });
}

}  // namespace

// ---- topics -------------------------------------------------------------------------

Result<std::vector<q::TopicNode>> topics_tree(Store& store) {
  return store.with_lock([](Connection& c) { return q::topics_tree(c); });
}

Result<std::int64_t> topic_create(Store& store, std::optional<std::int64_t> parent_id, std::string_view name,
                                  std::optional<std::string_view> i18n_json) {
  return store.with_lock([&](Connection& c) {
    // Refused variants leave no topic behind.
    return in_savepoint(c, "hw_topic_create", [&]() -> Result<std::int64_t> {
      auto id = q::insert_topic(c, parent_id, name);
      // Two cases leave here: a failed insert passes on its error, and a topic without variants is
      // finished. Below this line `*id` may be dereferenced.
      if (!id || !i18n_json) return id;
      // An error returned from this lambda is what makes in_savepoint undo the insert, so the
      // result must not be dropped or merely logged.
      HW_CHECK(q::set_topic_variants(c, *id, *i18n_json));
      return id;
    });
  });
}

Result<void> topic_rename(Store& store, std::int64_t id, std::string_view name,
                          std::optional<std::string_view> i18n_json) {
  return store.with_lock([&](Connection& c) {
    // The name and its variants change together or not at all; otherwise a refused variant text
    // would leave the new base name beside the old translations.
    return in_savepoint(c, "hw_topic_rename", [&]() -> Result<void> {
      HW_CHECK(q::rename_topic(c, id, name));
      // Absent variants mean "leave the stored ones alone", not "clear them".
      if (!i18n_json) return {};
      return q::set_topic_variants(c, id, *i18n_json);
    });
  });
}

Result<void> topic_archive(Store& store, std::int64_t id, bool archived) {
  return store.with_lock([&](Connection& c) { return q::set_topic_archived(c, id, archived); });
}

Result<void> topic_note_set(Store& store, std::int64_t id, std::string_view note) {
  // The flag picks the table in set_note: true writes to topics, false to questions. Swapping it
  // would put the note on whichever row of the other table has the same id.
  return store.with_lock([&](Connection& c) { return q::set_note(c, true, id, note); });
}

Result<void> topic_move(Store& store, std::int64_t id, std::optional<std::int64_t> parent_id, std::int64_t position) {
  return store.with_lock([&](Connection& c) -> Result<void> {
    // The check and the move share one use of the lock, so no other user of the store can change
    // the answer between them.
    HW_CHECK(refuse_for_import_target(c, id, false));
    return q::move_topic(c, id, parent_id, position);
  });
}

Result<std::int64_t> topic_duplicate(Store& store, std::int64_t id, std::optional<std::string_view> new_name) {
  return store.with_lock([&](Connection& c) { return q::duplicate_topic(c, id, new_name); });
}

Result<q::TopicUsage> topic_usage(Store& store, std::int64_t id) {
  return store.with_lock([&](Connection& c) { return q::topic_usage(c, id); });
}

Result<q::TopicUsage> topic_delete_deep(Store& store, std::int64_t id) {
  return store.with_lock([&](Connection& c) -> Result<q::TopicUsage> {
    // This refusal comes before into_trash, so a topic that may not go never gets as far as the
    // snapshot.
    HW_CHECK(refuse_for_import_target(c, id, true));
    // The caller receives the usage that delete_topic returns, passed through the trash step
    // unchanged.
    return into_trash(c, "topic", "SELECT name FROM topics WHERE id = ?1", id,
                      [&](Connection& conn) { return q::delete_topic(conn, id); });
  });
}

Result<std::vector<std::int64_t>> vorlage_abschluss_ticket(Store& store, std::string_view lang) {
  return store.with_lock([&](Connection& c) { return vorlagen::exit_ticket(c, lang); });
}

// ---- scenarios ----------------------------------------------------------------------

Result<std::vector<q::ScenarioRow>> scenario_list(Store& store, std::int64_t topic_id, bool include_archived) {
  return store.with_lock([&](Connection& c) { return q::scenario_list(c, topic_id, include_archived); });
}

Result<q::ScenarioRow> scenario_get(Store& store, std::int64_t id) {
  return store.with_lock([&](Connection& c) { return q::get_scenario(c, id); });
}

Result<std::int64_t> scenario_create(Store& store, std::int64_t topic_id, std::string_view title,
                                     std::string_view body_md, std::string_view i18n_json) {
  return store.with_lock([&](Connection& c) { return q::insert_scenario(c, topic_id, title, body_md, i18n_json); });
}

Result<void> scenario_update(Store& store, std::int64_t id, std::string_view title, std::string_view body_md,
                             std::string_view i18n_json) {
  return store.with_lock([&](Connection& c) { return q::update_scenario(c, id, title, body_md, i18n_json); });
}

Result<std::int64_t> scenario_new_version(Store& store, std::int64_t id, std::string_view title,
                                          std::string_view body_md, std::string_view i18n_json, bool move_refs) {
  return store.with_lock(
      [&](Connection& c) { return q::new_scenario_version(c, id, title, body_md, i18n_json, move_refs); });
}

Result<void> scenario_move(Store& store, std::int64_t id, std::int64_t topic_id) {
  return store.with_lock([&](Connection& c) { return q::move_scenario(c, id, topic_id); });
}

Result<void> scenario_archive(Store& store, std::int64_t id, bool archived) {
  return store.with_lock([&](Connection& c) { return q::set_scenario_archived(c, id, archived); });
}

Result<q::ScenarioUsage> scenario_usage(Store& store, std::int64_t id) {
  return store.with_lock([&](Connection& c) { return q::scenario_usage(c, id); });
}

Result<void> scenario_delete(Store& store, std::int64_t id) {
  return store.with_lock([&](Connection& c) {
    // The same path as for topics and questions: the title is fetched, then snapshot and deletion
    // run in one savepoint, so a refused or failed deletion leaves no entry in the trash.
    return into_trash(c, "scenario", "SELECT title FROM scenarios WHERE id = ?1", id,
                      [&](Connection& conn) { return q::delete_scenario(conn, id); });
  });
}

// ---- questions ----------------------------------------------------------------------

Result<q::QuestionRow> question_get(Store& store, std::int64_t id) {
  return store.with_lock([&](Connection& c) { return q::get_question(c, id); });
}

// Reads the question and, while a session is running, returns its options in that session's
// shuffled order. The lock is taken once for the row and again for the seed; `running_session_id`
// is called in between, when this function holds no lock.
Result<q::QuestionRow> question_get_live(Store& store, std::int64_t id,
                                         const std::function<std::optional<std::int64_t>()>& running_session_id) {
  auto row = question_get(store, id);
  // A failed read is passed on as it is. Without texts there are no options to shuffle, and
  // calling an empty std::function would throw.
  if (!row || !row->texts || !running_session_id) return row;
  const std::optional<std::int64_t> session = running_session_id();
  if (!session) return row;
  // A seed that cannot be read is an error for the caller; falling back to the stored order would
  // show choices in a different order from the rest of the session.
  HW_TRY(seed, store.with_lock([&](Connection& c) { return mischen::session_seed(c.get(), *session); }));
  // Unreadable options are no error here: the row goes out with the text exactly as stored.
  auto options = ::hw::json::parse_lenient(row->texts->options_json);
  if (!options) return row;
  // The question id goes in beside the session's seed, so the order depends on both and not on
  // when or how often the question is fetched.
  mischen::shuffle_choices(*options, row->qtype, seed, row->id);
  // Only the returned copy carries the shuffled order; the database keeps the stored one. Writing
  // this row back through question_update would make the shuffle permanent.
  row->texts->options_json = json::dump(*options);
  return row;
}

Result<std::int64_t> question_create(Store& store, const q::QuestionInput& input,
                                     std::optional<std::string_view> note) {
  return store.with_lock([&](Connection& c) {
    // A failing note takes the new question with it.
    return in_savepoint(c, "hw_question_create", [&]() -> Result<std::int64_t> {
      auto id = q::insert_question(c, input);
      // A blank note counts as no note, so the question keeps the note column's default. A failed
      // insert also leaves here with its error, before `*id` is used.
      if (!id || !note || text::is_blank(*note)) return id;
      HW_CHECK(q::set_note(c, false, *id, *note));
      return id;
    });
  });
}

Result<void> question_update(Store& store, std::int64_t id, const q::QuestionInput& input) {
  return store.with_lock([&](Connection& c) { return q::update_question(c, id, input); });
}

Result<void> question_archive(Store& store, std::int64_t id, bool archived) {
  return store.with_lock([&](Connection& c) { return q::set_question_archived(c, id, archived); });
}

Result<void> question_note_set(Store& store, std::int64_t id, std::string_view note) {
  return store.with_lock([&](Connection& c) { return q::set_note(c, false, id, note); });
}

Result<void> question_hinweise_ok_set(Store& store, std::int64_t id, const std::vector<std::string>& arten) {
  return store.with_lock([&](Connection& c) { return q::set_hinweise_ok(c, id, arten); });
}

Result<void> question_time_budget_set(Store& store, std::int64_t id, std::optional<std::int64_t> seconds) {
  return store.with_lock([&](Connection& c) { return q::set_time_budget(c, id, seconds); });
}

Result<q::QuestionUsage> question_usage(Store& store, std::int64_t id) {
  return store.with_lock([&](Connection& c) { return q::question_usage(c, id); });
}

Result<void> question_delete(Store& store, std::int64_t id) {
  return store.with_lock([&](Connection& c) {
    return into_trash(c, "question", "SELECT title FROM questions WHERE id = ?1", id,
                      [&](Connection& conn) { return q::delete_question(conn, id); });
  });
}

Result<std::vector<q::QuestionRow>> question_search(Store& store, const q::QuestionFilter& filter) {
  return store.with_lock([&](Connection& c) { return q::search_questions(c, filter); });
}

Result<void> question_swap_order(Store& store, std::int64_t a, std::int64_t b) {
  return store.with_lock([&](Connection& c) { return q::swap_order(c, a, b); });
}

Result<std::int64_t> questions_set_scenario(Store& store, const std::vector<std::int64_t>& ids,
                                            std::optional<std::int64_t> scenario_id) {
  return store.with_lock([&](Connection& c) { return q::set_scenario(c, ids, scenario_id); });
}

Result<std::vector<q::QuestionPrintRow>> questions_print_data(Store& store, const std::vector<std::int64_t>& ids,
                                                              std::optional<std::string_view> lang) {
  return store.with_lock([&](Connection& c) { return q::print_rows(c, ids, lang); });
}

Result<q::QuestionMerk> question_merk(Store& store, std::int64_t id, std::optional<std::int64_t> playlist_item_id) {
  return store.with_lock([&](Connection& c) { return q::question_merk(c, id, playlist_item_id); });
}

Result<bool> question_wertung_gleich(Store& store, std::int64_t id, const q::QuestionInput& input) {
  return store.with_lock([&](Connection& c) -> Result<bool> {
    HW_TRY(row, q::get_question(c, id));
    // get_question fills `texts` for a row it finds and reports an unknown id as an error, so the
    // dereference needs no check of its own.
    wertung::QuestionTexts stored{row.qtype, row.texts->options_json, row.texts->body_md, row.texts->i18n_json};
    // Just these four fields enter the comparison. A changed title, solution, difficulty or time
    // budget therefore cannot alter the answer.
    wertung::QuestionTexts edited{input.qtype, input.options_json, input.body_md, input.i18n_json};
    return wertung::match_fingerabdruck(stored, edited);
  });
}

Result<std::vector<muster::PatternQuestion>> stats_pattern_questions(Store& store, std::optional<std::int64_t> topic_id,
                                                                     std::optional<std::int64_t> playlist_id) {
  return store.with_lock([&](Connection& c) { return muster::pattern_questions(c, topic_id, playlist_id); });
}

Result<std::int64_t> instant_question_insert(Store& store, const q::QuestionInput& input) {
  return store.with_lock([&](Connection& c) { return q::insert_question(c, input); });
}

Result<std::int64_t> questions_reorder_choices(Store& store, const std::vector<q::Umreihung>& changes) {
  return store.with_lock([&](Connection& c) { return q::reorder_choices(c, changes); });
}

Result<q::UmreihenErgebnis> questions_reorder_choices_body(Store& store,
                                                           const std::optional<std::filesystem::path>& folder,
                                                           const std::vector<q::Umreihung>& changes) {
  // Without changes no copy is written and no older one is removed; the default result carries no
  // new backup.
  if (changes.empty()) return q::UmreihenErgebnis{};
  // The copy is taken on the locked connection with VACUUM INTO, never as a file copy
  // of a live WAL database.
  HW_TRY(backup, store.with_lock([&](Connection& c) { return q::write_reorder_backup(c, folder); }));

  // The older copies are looked up in the folder the new one was really written to, which also
  // works when `folder` is absent.
  auto kept = q::list_reorder_backups(backup.parent_path());
  q::sort_reorder_backups(kept);
  if (kept.size() > 3) {
    // Removes from the front until three are left, so the sort above decides which ones survive.
    // With five files, i = 0 and 1 pass (3 < 5, 4 < 5) and i = 2 stops (5 < 5 is false). Adding 3
    // on the left avoids a subtraction from the unsigned size.
    for (std::size_t i = 0; i + 3 < kept.size(); ++i) {
      std::error_code ec;
      std::filesystem::remove(kept[i], ec);  // a file that cannot go stays, without a word
    }
  }

  // Reached only when the copy exists, because a failed backup has already returned its error. If
  // the reordering itself fails, the copy stays on disk.
  HW_TRY(n, questions_reorder_choices(store, changes));
  return q::UmreihenErgebnis{n, backup.string()};
}

}  // namespace hw::store
