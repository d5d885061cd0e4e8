// The topic tree: listing, creating, renaming, moving, duplicating, usage and deletion.
#include <algorithm>
#include <array>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "question/sprachfassungen.hpp"
#include "json/json.hpp"
#include "json/lenient.hpp"
#include "store/core/pending.hpp"
#include "store/core/rows.hpp"
#include "store/questions/detail.hpp"
#include "store/questions/questions.hpp"

namespace hw::store::questions {

using namespace detail;

namespace {

// Maintains the tree of topics, held as rows that name their parent in parent_id (NULL at the top
// level) and their place among siblings in sort_order. topics_tree reads it together with question
// figures; the methods that change it touch single rows or renumber siblings. A topic made by
// insert_topic or duplicate_topic takes position 0 after its siblings have been shifted up.
// Deletion goes through topic_usage, which counts what still depends on the subtree, and
// delete_topic refuses while playlists, sessions or outside questions do.
AppError empty_name() { return invalid_tr("Der Themenname darf nicht leer sein", "The topic name must not be empty"); }

}  // namespace

// Finding the row is not enough: require_published has the last word, so callers can be refused
// for a topic that is in the table.
Result<void> topic_exists(Connection& conn, std::int64_t id) {
  HW_TRY(found, conn.query_value<std::int64_t>("SELECT 1 FROM topics WHERE id = ?1", id));
  if (!found) return fail(AppError::not_found());
  return require_published(conn, "topics", id);
}

// Returns a flat list, not nested nodes: the rows are ordered by sort_order alone, so children of
// different parents are mixed and the reader has to group them by parent_id. Archived topics are
// included with their flag, while archived questions and scenarios are left out.
Result<std::vector<TopicNode>> topics_tree(Connection& conn) {
  std::unordered_map<std::int64_t, std::vector<ScenarioTitle>> by_topic;
  {
    HW_TRY(st, conn.prepare_cached(
                      "SELECT s.topic_id, s.title, EXISTS(SELECT 1 FROM questions q "
                      "WHERE q.scenario_id = s.id AND q.archived = 0 AND " + outside_pending("questions", "q.id") + "), s.i18n_json "
                      "FROM scenarios s WHERE s.archived = 0 AND " + outside_pending("scenarios", "s.id") +
                      " ORDER BY s.topic_id, s.sort_order, s.id"));
    HW_CHECK(each_row(st, [&](Row& r) {
      const auto topic = r.i(0);
      // Column order and field order differ here: the flag, true when a live question uses the
      // scenario, is column 2 but the last field, and the variants are column 3.
      ScenarioTitle title{r.t(1), r.t(3), r.b(2)};
      if (r.ok()) by_topic[topic].push_back(std::move(title));
    }));
  }
  HW_TRY(st, conn.prepare_cached(
                    // One pass over the live questions for all three figures, from the
                    // index that holds them: three look-ups per topic read every question
                    // row three times.
                    "SELECT t.id, t.parent_id, t.name, t.sort_order, COALESCE(n.questions, 0), n.time_sum, "
                    "COALESCE(n.untimed, 0), t.archived, t.is_sample, t.created_at, t.updated_at, t.i18n_json, t.note "
                    "FROM topics t LEFT JOIN (SELECT topic_id, count(*) AS questions, sum(time_budget_s) AS time_sum, "
                    "count(*) - count(time_budget_s) AS untimed FROM questions WHERE archived = 0 AND " +
                    outside_pending("questions", "id") + " GROUP BY topic_id) n "
                    "ON n.topic_id = t.id WHERE " + outside_pending("topics", "t.id") + " ORDER BY t.sort_order"));
  std::vector<TopicNode> out;
  HW_CHECK(each_row(st, [&](Row& r) {
    TopicNode n;
    n.id = r.i(0);
    n.parent_id = r.oi(1);
    n.name = r.t(2);
    n.sort_order = r.i(3);
    n.question_count = r.i(4);
    // Stays empty when no live question has a time budget, since SUM over nothing but NULL is
    // NULL. Budgets of 60, none and 90 give a count of 3, a sum of 150 and 1 untimed.
    n.time_sum_s = r.oi(5);
    n.untimed_count = r.i(6);
    n.archived = r.b(7);
    n.is_sample = r.b(8);
    n.created_at = r.ot(9);
    n.updated_at = r.ot(10);
    n.i18n_json = r.t(11);
    n.note = r.t(12);
    if (auto it = by_topic.find(n.id); it != by_topic.end()) n.scenarios = std::move(it->second);
    out.push_back(std::move(n));
  }));
  return out;
}

// Shifts the siblings up by count so that the first places become free: 0, 1, 2 with count 2
// become 2, 3, 4. IS instead of = is needed for the top level, where parent_id is NULL and = would
// match no row.
Result<void> make_room_for_topics(Connection& conn, std::optional<std::int64_t> parent_id, std::int64_t count) {
  if (count <= 0) return {};
  HW_CHECK(conn.execute("UPDATE topics SET sort_order = sort_order + ?2 WHERE parent_id IS ?1", parent_id, count));
  return {};
}

// Uses the position as given and moves no sibling, so the caller makes room first, as insert_topic
// does; otherwise two topics can share a place.
Result<std::int64_t> insert_topic_at(Connection& conn, std::optional<std::int64_t> parent_id, std::string_view name,
                                     std::int64_t sort_order) {
  std::string n = trimmed(name);
  if (n.empty()) return fail(empty_name());
  if (parent_id) HW_CHECK(topic_exists(conn, *parent_id));
  HW_CHECK(conn.execute("INSERT INTO topics (parent_id, name, sort_order, created_at, updated_at) "
                        "VALUES (?1, ?2, ?3, datetime('now'), datetime('now'))",
                        parent_id, n, sort_order));
  return conn.last_insert_rowid();
}

Result<std::int64_t> insert_topic(Connection& conn, std::optional<std::int64_t> parent_id, std::string_view name) {
  std::string n = trimmed(name);
  if (n.empty()) return fail(empty_name());
  if (parent_id) HW_CHECK(topic_exists(conn, *parent_id));
  return in_savepoint(conn, "hw_topic_new", [&]() -> Result<std::int64_t> {
    HW_CHECK(make_room_for_topics(conn, parent_id, 1));
    return insert_topic_at(conn, parent_id, n, 0);
  });
}

Result<void> rename_topic(Connection& conn, std::int64_t id, std::string_view name) {
  std::string n = trimmed(name);
  if (n.empty()) return fail(empty_name());
  HW_TRY(ch, conn.execute("UPDATE topics SET name = ?2, updated_at = datetime('now') WHERE id = ?1", id, n));
  if (ch == 0) return fail(AppError::not_found());
  return {};
}

Result<void> set_topic_variants(Connection& conn, std::int64_t id, std::string_view i18n_json) {
  static constexpr std::array<std::string_view, 1> kFields = {"name"};
  HW_CHECK(sprachfassungen::check_i18n_json(i18n_json, kFields));
  HW_CHECK(conn.execute("UPDATE topics SET i18n_json = ?2 WHERE id = ?1", id, i18n_json));
  return {};
}

// Only this row gets the flag; subtopics and questions keep their own.
Result<void> set_topic_archived(Connection& conn, std::int64_t id, bool archived) {
  HW_TRY(ch, conn.execute("UPDATE topics SET archived = ?2, updated_at = datetime('now') WHERE id = ?1", id,
                             archived ? 1 : 0));
  if (ch == 0) return fail(AppError::not_found());
  return {};
}

Result<void> move_topic(Connection& conn, std::int64_t id, std::optional<std::int64_t> parent_id,
                        std::int64_t position) {
  HW_CHECK(topic_exists(conn, id));
  if (parent_id) {
    HW_CHECK(topic_exists(conn, *parent_id));
    std::optional<std::int64_t> cur = parent_id;
    // Climbs from the target to the root; meeting the moved topic on the way means the target lies
    // in its own subtree. The first step already covers a topic moved into itself. With a below b
    // below c, moving c under a visits a, b, c and is refused.
    while (cur) {
      if (*cur == id)
        return fail(invalid_tr("Ein Thema kann nicht in sein eigenes Unterthema verschoben werden",
                            "A topic cannot be moved into its own subtopic"));
      HW_TRY(up, conn.query_value<std::optional<std::int64_t>>("SELECT parent_id FROM topics WHERE id = ?1", *cur));
      // An absent row and a NULL parent both end the climb: value_or folds the two nested
      // optionals into one.
      cur = up.value_or(std::nullopt);
    }
  }
  HW_TRY(children, conn.query_column<std::int64_t>(
                          "SELECT id FROM topics WHERE parent_id IS ?1 AND id != ?2 ORDER BY sort_order", parent_id, id));
  auto count = static_cast<std::int64_t>(children.size());
  // The position counts among the other siblings, since the query leaves out the topic itself.
  // Negative values mean the front, too large ones the end. With siblings 5, 7, 9, moving 5 to
  // position 1 leaves 7, 9 and gives 7, 5, 9.
  std::int64_t at = std::clamp<std::int64_t>(position, 0, count);
  children.insert(children.begin() + at, id);
  return in_savepoint(conn, "hw_topic_move", [&]() -> Result<void> {
    HW_CHECK(conn.execute("UPDATE topics SET parent_id = ?2, updated_at = datetime('now') WHERE id = ?1", id,
                               parent_id));
    // Renumbering the full list from 0 removes gaps and equal numbers. Siblings under a former
    // parent keep theirs; a gap there does not disturb the order.
    for (std::size_t i = 0; i < children.size(); ++i) {
      HW_CHECK(conn.execute("UPDATE topics SET sort_order = ?2 WHERE id = ?1", (children)[i],
                                 static_cast<std::int64_t>(i)));
    }
    return {};
  });
}

// Copies one topic with its questions, then calls itself for each child. It opens no savepoint, so
// the caller must provide one. The target parent must not be the source or lie below it: the new
// row would then turn up among the children still to be copied, and the recursion would not end.
// Scenarios are not copied; copied questions keep the original scenario_id, so a copy can count as
// an external reference when the source topic is to be deleted.
Result<std::int64_t> copy_topic_tree(Connection& conn, std::int64_t source_id, std::optional<std::int64_t> parent_id,
                                     std::string_view name, bool archived) {
  HW_TRY(pos, conn.query_value<std::int64_t>(
                     "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM topics WHERE parent_id IS ?1", parent_id));
  HW_CHECK(conn.execute("INSERT INTO topics (parent_id, name, sort_order, archived, created_at, updated_at, "
                              "note, i18n_json) VALUES (?1, ?2, ?3, ?4, datetime('now'), datetime('now'), "
                              "(SELECT note FROM topics WHERE id = ?5), (SELECT i18n_json FROM topics WHERE id = ?5))",
                              parent_id, name, pos.value_or(0), archived ? 1 : 0, source_id));
  // Taken before the questions are inserted, because their rows replace the last id.
  std::int64_t new_id = conn.last_insert_rowid();
  HW_CHECK(conn.execute(
                    "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, solution_md, difficulty, "
                    "tags, sort_order, source, scenario_id, i18n_json, archived, time_budget_s, note, hinweise_ok, "
                    "created_at, updated_at) "
                    "SELECT ?2, qtype, title, body_md, options_json, solution_md, difficulty, tags, sort_order, "
                    "source, scenario_id, i18n_json, archived, time_budget_s, note, hinweise_ok, "
                    "datetime('now'), datetime('now') FROM questions WHERE topic_id = ?1",
                    source_id, new_id));
  HW_TRY(children, conn.query<std::int64_t, std::string, std::int64_t>(
                          "SELECT id, name, archived FROM topics WHERE parent_id = ?1 ORDER BY sort_order", source_id));
  for (const auto& [cid, cname, carch] : children) {
    HW_CHECK(copy_topic_tree(conn, cid, new_id, cname, carch != 0));
  }
  return new_id;
}

Result<std::int64_t> duplicate_topic(Connection& conn, std::int64_t id, std::optional<std::string_view> new_name) {
  HW_CHECK(topic_exists(conn, id));
  HW_TRY(src, conn.query<std::optional<std::int64_t>, std::string, std::int64_t>(
                     "SELECT parent_id, name, archived FROM topics WHERE id = ?1", id));
  if (src.empty()) return fail(AppError::not_found());
  const std::optional<std::int64_t> parent = std::get<0>(src.front());
  const std::string name = std::get<1>(src.front());
  const std::int64_t archived = std::get<2>(src.front());
  std::string suffix(i18n::tr("(Kopie)", "(copy)"));
  std::string copy_name = new_name ? trimmed(*new_name) : std::string();
  // A blank name counts as none. The flag is kept because only a generated name also changes the
  // language variants further down; a chosen name leaves them as copied.
  bool generated = copy_name.empty();
  if (generated) copy_name = name + " " + suffix;

  // A copy cut off half-way would be a stray partial tree: the whole copy is one step.
  return in_savepoint(conn, "hw_topic_copy", [&]() -> Result<std::int64_t> {
    // The copy is first appended and then set to 0. Siblings at 0 and 1 move to 1 and 2, the copy
    // is inserted at 3 and then takes the freed 0.
    HW_CHECK(conn.execute("UPDATE topics SET sort_order = sort_order + 1 WHERE parent_id IS ?1", parent));
    HW_TRY(copied, copy_topic_tree(conn, id, parent, copy_name, archived != 0));
    std::int64_t new_id = copied;
    HW_CHECK(conn.execute("UPDATE topics SET sort_order = 0 WHERE id = ?1", new_id));
    if (generated) {
      HW_TRY(raw, conn.query_value<std::string>("SELECT i18n_json FROM topics WHERE id = ?1", new_id));
      auto v = json::parse_lenient_or(raw.value_or(""), nullptr);
      if (v.is_object()) {
        for (auto& [lang, variant] : v.items()) {
          if (!variant.is_object()) continue;
          auto it = variant.find("name");
          if (it == variant.end() || !it->is_string()) continue;
          *it = it->get<std::string>() + (lang == "de" ? " (Kopie)" : " (copy)");
        }
        HW_CHECK(conn.execute("UPDATE topics SET i18n_json = ?1 WHERE id = ?2",
                                   json::dump(v), new_id));
      }
    }
    return new_id;
  });
}

// The topic itself comes first, and each parent before its children, because the recursion reaches
// a child only through its parent. delete_topic relies on that order.
Result<std::vector<std::int64_t>> subtree_ids(Connection& conn, std::int64_t id) {
  HW_CHECK(topic_exists(conn, id));
  HW_TRY(ids, conn.query_column<std::int64_t>(
                     "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
                     "SELECT t.id FROM topics t JOIN sub s ON t.parent_id = s.id) SELECT id FROM sub",
                     id));
  return ids;
}

Result<TopicUsage> topic_usage(Connection& conn, std::int64_t id) {
  HW_TRY(ids, subtree_ids(conn, id));
  const std::string l = id_list(ids);
  const std::string qids = "(SELECT id FROM questions WHERE topic_id IN (" + l + "))";
  const std::string sids = "(SELECT id FROM scenarios WHERE topic_id IN (" + l + "))";
  TopicUsage u;
  // The list contains the topic itself, hence minus one.
  u.subtopics = static_cast<std::int64_t>(ids.size()) - 1;

  auto count = [&](const std::string& sql) -> Result<std::int64_t> {
    HW_TRY(st, conn.prepare(sql));
    HW_TRY(has, st.step());
    return has ? st.int64(0) : 0;
  };
  auto get = [&](std::int64_t& into, const std::string& sql) -> Result<void> {
    HW_TRY(r, count(sql));
    into = r;
    return {};
  };
  HW_CHECK(get(u.questions, "SELECT count(*) FROM questions WHERE topic_id IN (" + l + ")"));
  HW_CHECK(get(u.scenarios, "SELECT count(*) FROM scenarios WHERE topic_id IN (" + l + ")"));
  HW_CHECK(get(u.playlist_refs, "SELECT (SELECT count(*) FROM playlist_items WHERE question_id IN " + qids +
                                  ") + (SELECT count(*) FROM playlists WHERE topic_id IN (" + l +
                                  ") OR scenario_id IN " + sids + ")"));
  HW_CHECK(get(u.session_refs, "SELECT count(*) FROM session_questions WHERE question_id IN " + qids));
  // Counts questions outside the subtree that use one of its scenarios. NULL needs its own test,
  // since NULL NOT IN (...) is not true and would drop questions without a topic.
  HW_CHECK(get(u.external_refs, "SELECT count(*) FROM questions WHERE scenario_id IN " + sids +
                                  " AND (topic_id IS NULL OR topic_id NOT IN (" + l + "))"));
  {
    // Names the top-level playlists, not the nested ones that hold the reference: hoch climbs from
    // each user to its parents, and only rows without a parent are kept. UNION drops repeats, so a
    // shared ancestor is followed once. HW_NAME is not built into SQLite; the connection must have
    // it registered or the statement fails.
    HW_TRY(st, conn.prepare(
        "WITH RECURSIVE nutzer(id) AS (SELECT playlist_id FROM playlist_items WHERE question_id IN " + qids +
        " UNION SELECT id FROM playlists WHERE topic_id IN (" + l + ") OR scenario_id IN " + sids +
        "), hoch(id, parent_id) AS (SELECT p.id, p.parent_id FROM playlists p JOIN nutzer n ON p.id = n.id "
        "UNION SELECT p.id, p.parent_id FROM playlists p JOIN hoch h ON p.id = h.parent_id) "
        "SELECT DISTINCT p.name FROM hoch h JOIN playlists p ON p.id = h.id WHERE h.parent_id IS NULL "
        "ORDER BY p.name COLLATE HW_NAME"));
    HW_CHECK(each_row(st, [&](Row& r) { u.playlist_names.push_back(r.t(0)); }));
  }
  HW_TRY(sessions, session_list(conn, qids));
  u.session_list = std::move(sessions);
  return u;
}

// Questions and scenarios inside the subtree do not block the deletion; references from playlists,
// sessions and outside questions do. The usage returned was measured before the delete, so it
// tells what was removed.
Result<TopicUsage> delete_topic(Connection& conn, std::int64_t id) {
  HW_TRY(usage, topic_usage(conn, id));
  if (usage.playlist_refs + usage.session_refs + usage.external_refs > 0)
    return fail(invalid_tr("Das Thema wird noch verwendet (Playlists oder Auswertungen) — stattdessen archivieren",
                        "The topic is still in use (playlists or results) — archive it instead"));
  HW_TRY(ids, subtree_ids(conn, id));
  const std::string l = id_list(ids);
  HW_CHECK(in_savepoint(conn, "hw_topic_delete", [&]() -> Result<void> {
    // Questions go before the scenarios they may point at.
    HW_CHECK(conn.exec("DELETE FROM questions WHERE topic_id IN (" + l + ")"));
    HW_CHECK(conn.exec("DELETE FROM scenarios WHERE topic_id IN (" + l + ")"));
    // Walks the list backwards so that children go before their parents and no topic is left
    // pointing at a deleted one.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
      HW_CHECK(conn.execute("DELETE FROM topics WHERE id = ?1", *it));
      HW_CHECK(conn.execute("DELETE FROM sample_sets WHERE entity = 'topic' AND entity_id = ?1", *it));
    }
    return {};
  }));
  return usage;
}

}  // namespace hw::store::questions
