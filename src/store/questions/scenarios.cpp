// Scenarios: shared case texts of a topic, their versions and their references.
#include <array>

#include <nlohmann/json.hpp>

#include "json/access.hpp"
#include "json/lenient.hpp"
#include "question/sprachfassungen.hpp"
#include "store/core/rows.hpp"
#include "store/questions/detail.hpp"
#include "store/questions/questions.hpp"

namespace hw::store::questions {

using namespace detail;

namespace {

// Stores the case texts that questions and playlists refer to by scenario_id. Reads of whole rows
// share one column list, which map_scenario picks apart by position, so a column inserted in the
// middle shifts the later indexes. Writes that carry text first go through check_scenario, and
// what gets stored is the trimmed title it returns. A text replaced through new_scenario_version
// is kept as an archived row, and delete_scenario refuses to remove a row while a question or
// playlist still points at it.
constexpr std::string_view kColumns =
    "s.id, s.topic_id, s.title, s.body_md, s.archived, s.sort_order, s.created_at, s.updated_at, s.i18n_json, "
    "(SELECT count(*) FROM questions q WHERE q.scenario_id = s.id), "
    "(SELECT count(*) FROM playlists p WHERE p.scenario_id = s.id)";

// The English variant has a title that is not blank; unreadable text counts as none.
bool has_en_title(std::string_view i18n_json) {
  if (!json::may_have_key(i18n_json, "en")) return false;
  auto v = ::hw::json::parse_lenient_or(i18n_json, nullptr);
  if (!v.is_object()) return false;
  auto en = v.find("en");
  if (en == v.end() || !en->is_object()) return false;
  auto t = en->find("title");
  return t != en->end() && t->is_string() && !text::is_blank(t->get_ref<const std::string&>());
}

// Reads the columns strictly by their place in kColumns. has_en is no column but is worked out
// from i18n_json, so that field has to be filled first.
ScenarioRow map_scenario(Row& row) {
  ScenarioRow r;
  r.id = row.i(0);
  r.topic_id = row.i(1);
  r.title = row.t(2);
  r.body_md = row.t(3);
  r.archived = row.b(4);
  r.sort_order = row.i(5);
  r.created_at = row.ot(6);
  r.updated_at = row.ot(7);
  r.i18n_json = row.t(8);
  r.has_en = has_en_title(r.i18n_json);
  r.question_count = row.i(9);
  r.playlist_count = row.i(10);
  return r;
}

// Title trimmed and not empty, variants acceptable, in this order.
Result<std::string> check_scenario(std::string_view title, std::string_view i18n_json) {
  std::string t = trimmed(title);
  if (t.empty()) return fail(invalid_tr("Der Titel darf nicht leer sein", "The title must not be empty"));
  static constexpr std::array<std::string_view, 2> kFields = {"title", "body_md"};
  HW_CHECK(sprachfassungen::check_i18n_json(i18n_json, kFields));
  return t;
}

// Gives the position behind the last scenario of the topic, archived ones included: 0, 1, 5 gives
// 6, and gaps are not refilled. For a topic without scenarios MAX is NULL and COALESCE turns it
// into 0.
Result<std::int64_t> next_scenario_position(Connection& conn, std::int64_t topic_id) {
  HW_TRY(pos, conn.query_value<std::int64_t>(
                     "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM scenarios WHERE topic_id = ?1", topic_id));
  return pos.value_or(0);
}

}  // namespace

// Collects the scenarios of the topic, its whole subtree and its ancestors, but not of sibling
// topics. Subtopics are ranked by depth (the topic itself 0, a child 1) and ancestors from 1000
// upward (parent 1000, grandparent 1001), so the topic's own scenarios come first, then those
// below it, then those above it, nearest first. The recursion ends only if the topic tree has no
// cycles, a rule move_topic guards.
Result<std::vector<ScenarioRow>> scenario_list(Connection& conn, std::int64_t topic_id, bool include_archived) {
  HW_TRY(st, conn.prepare_cached(
                    "WITH RECURSIVE unter(id, rang) AS (SELECT ?1, 0 UNION ALL "
                    "SELECT t.id, u.rang + 1 FROM topics t JOIN unter u ON t.parent_id = u.id), "
                    "vorfahren(id, rang) AS (SELECT parent_id, 1000 FROM topics WHERE id = ?1 AND parent_id IS NOT NULL "
                    "UNION ALL SELECT t.parent_id, v.rang + 1 FROM topics t JOIN vorfahren v ON t.id = v.id "
                    "WHERE t.parent_id IS NOT NULL), "
                    "verwandt(id, rang) AS (SELECT id, rang FROM unter UNION SELECT id, rang FROM vorfahren) "
                    "SELECT " + std::string(kColumns) +
                    " FROM scenarios s JOIN verwandt w ON s.topic_id = w.id WHERE (s.archived = 0 OR ?2) "
                    "ORDER BY w.rang, s.sort_order, s.id"));
  st.bind(1, topic_id).bind(2, include_archived ? 1 : 0);
  std::vector<ScenarioRow> out;
  HW_CHECK(each_row(st, [&](Row& r) { out.push_back(map_scenario(r)); }));
  return out;
}

Result<ScenarioRow> get_scenario(Connection& conn, std::int64_t id) {
  HW_TRY(st, conn.prepare_cached("SELECT " + std::string(kColumns) + " FROM scenarios s WHERE s.id = ?1"));
  st.bind(1, id);
  HW_TRY(has, st.step());
  if (!has) return fail(AppError::not_found());
  Row row(st);
  ScenarioRow r = map_scenario(row);
  // map_scenario has no way to report a failed column read; the row remembers it, so it has to be
  // asked before the result is handed out.
  if (!row.ok()) return fail(row.error());
  return r;
}

Result<std::int64_t> insert_scenario(Connection& conn, std::int64_t topic_id, std::string_view title,
                                     std::string_view body_md, std::string_view i18n_json) {
  HW_TRY(t, check_scenario(title, i18n_json));
  HW_CHECK(topic_exists(conn, topic_id));
  HW_TRY(pos, next_scenario_position(conn, topic_id));
  HW_CHECK(conn.execute("INSERT INTO scenarios (topic_id, title, body_md, sort_order, i18n_json, created_at, "
                              "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, datetime('now'), datetime('now'))",
                              topic_id, t, body_md, pos, i18n_json));
  return conn.last_insert_rowid();
}

Result<void> update_scenario(Connection& conn, std::int64_t id, std::string_view title, std::string_view body_md,
                             std::string_view i18n_json) {
  HW_TRY(t, check_scenario(title, i18n_json));
  HW_TRY(ch, conn.execute("UPDATE scenarios SET title = ?2, body_md = ?3, i18n_json = ?4, "
                             "updated_at = datetime('now') WHERE id = ?1",
                             id, t, body_md, i18n_json));
  // SQLite counts a matched row as changed even when its values stay the same, so 0 means that the
  // id does not exist.
  if (ch == 0) return fail(AppError::not_found());
  return {};
}

Result<std::int64_t> new_scenario_version(Connection& conn, std::int64_t old_id, std::string_view title,
                                          std::string_view body_md, std::string_view i18n_json, bool move_refs) {
  HW_TRY(topic, conn.query_value<std::int64_t>("SELECT topic_id FROM scenarios WHERE id = ?1", old_id));
  if (!topic) return fail(AppError::not_found());
  // The new row goes to the end of the same topic and the old one is archived, not deleted. The
  // insert comes first because the references need the new id, and because a rejected title then
  // stops the work before the old row is touched. Without move_refs, questions and playlists keep
  // pointing at the archived text.
  return in_savepoint(conn, "hw_scenario_version", [&]() -> Result<std::int64_t> {
    HW_TRY(new_id, insert_scenario(conn, *topic, title, body_md, i18n_json));
    HW_CHECK(set_scenario_archived(conn, old_id, true));
    if (move_refs) {
      HW_CHECK(conn.execute("UPDATE questions SET scenario_id = ?2, updated_at = datetime('now') "
                                "WHERE scenario_id = ?1",
                                old_id, new_id));
      HW_CHECK(conn.execute("UPDATE playlists SET scenario_id = ?2, updated_at = datetime('now') "
                                "WHERE scenario_id = ?1",
                                old_id, new_id));
    }
    return new_id;
  });
}

// Places the scenario at the end of the target topic. Moving it to the topic it is already in puts
// it last there: with positions 0, 1, 2 the first one gets 3. Questions and playlists that use it
// are not changed.
Result<void> move_scenario(Connection& conn, std::int64_t id, std::int64_t topic_id) {
  HW_CHECK(topic_exists(conn, topic_id));
  HW_TRY(pos, next_scenario_position(conn, topic_id));
  HW_TRY(ch, conn.execute("UPDATE scenarios SET topic_id = ?2, sort_order = ?3, updated_at = datetime('now') "
                             "WHERE id = ?1",
                             id, topic_id, pos));
  if (ch == 0) return fail(AppError::not_found());
  return {};
}

Result<void> set_scenario_archived(Connection& conn, std::int64_t id, bool archived) {
  HW_TRY(ch, conn.execute("UPDATE scenarios SET archived = ?2, updated_at = datetime('now') WHERE id = ?1", id,
                             archived ? 1 : 0));
  if (ch == 0) return fail(AppError::not_found());
  return {};
}

// Archived questions count as well. An unknown id gives two zeros rather than an error, which is
// why delete_scenario still checks the number of deleted rows.
Result<ScenarioUsage> scenario_usage(Connection& conn, std::int64_t id) {
  HW_TRY(q, conn.query_value<std::int64_t>("SELECT count(*) FROM questions WHERE scenario_id = ?1", id));
  HW_TRY(p, conn.query_value<std::int64_t>("SELECT count(*) FROM playlists WHERE scenario_id = ?1", id));
  return ScenarioUsage{q.value_or(0), p.value_or(0)};
}

Result<void> delete_scenario(Connection& conn, std::int64_t id) {
  HW_TRY(u, scenario_usage(conn, id));
  if (u.questions >= 1 || u.playlists >= 1)
    return fail(invalid_tr("Das Szenario wird von Fragen oder Playlists verwendet und kann nur archiviert werden",
                        "The scenario is used by questions or playlists and can only be archived"));
  HW_TRY(ch, conn.execute("DELETE FROM scenarios WHERE id = ?1", id));
  if (ch == 0) return fail(AppError::not_found());
  return {};
}

}  // namespace hw::store::questions
