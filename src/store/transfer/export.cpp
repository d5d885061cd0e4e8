// Building exchange documents from the question bank, the playlists and the courses.
// Each query is read completely before the records below it are built, so at most one
// statement per level of a recursion is open.
#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>

#include "i18n.hpp"
#include "json/json.hpp"
#include "store/core/sqlite.hpp"
#include "store/transfer/transfer.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"

namespace hw::store::transfer {

namespace {

// Folds three outcomes of a single-value query into one Result: a database error is wrapped in
// AppError, an absent row becomes not_found, and anything else is the value. With T itself an
// optional, a row holding NULL succeeds with an empty optional, so callers can tell "no row" from
// "NULL".
template <class T>
Result<T> one(DbResult<std::optional<T>> r) {
  if (!r) return fail(AppError(std::move(r.error())));
  if (!*r) return fail(AppError::not_found());
  return std::move(**r);
}

// Reads the whole result set and hands out its first row, or not_found when there is none. The
// callers select by id, so a second row is not expected and would be dropped silently.
template <class... Ts, class... Args>
Result<std::tuple<Ts...>> one_row(Connection& conn, std::string_view sql, const Args&... args) {
  HW_TRY(rows, conn.query<Ts...>(sql, args...));
  if (rows.empty()) return fail(AppError::not_found());
  return std::move(rows.front());
}

}  // namespace

// Fills in just the header fields. Callers add source_path and the record lists afterwards. The
// time comes from SQLite, whose 'now' is UTC, which is what the literal Z in the format relies on.
Result<Bundle> new_bundle(Connection& conn) {
  HW_TRY(now, one<std::string>(conn.query_value<std::string>("SELECT strftime('%Y-%m-%dT%H:%M:%SZ','now')")));
  Bundle b;
  b.format = std::string(kFormat);
  b.version = kVersion;
  b.exported_at = std::move(now);
  b.app_version = std::string(kAppVersion);
  return b;
}

// Looks a scenario up and, on first sight, gives it the next number: with two keys in the map a
// new scenario becomes "s3". The number comes from the map's size, so entries must never be
// removed during an export, or a key would be handed out twice. The order of first calls therefore
// fixes the numbering.
std::string key_for_id(ScenarioKeys& keys, std::int64_t scenario_id) {
  if (auto it = keys.find(scenario_id); it != keys.end()) return it->second;
  std::string key = "s" + util::decimal(static_cast<std::int64_t>(keys.size() + 1));
  keys.emplace(scenario_id, key);
  return key;
}

// Returns the keys in the order they were handed out, by comparing the number behind the first
// letter. A plain text comparison would put "s10" before "s2"; here 2 sorts before 10.
std::vector<std::pair<std::int64_t, std::string>> sorted_keys(const ScenarioKeys& keys) {
  std::vector<std::pair<std::int64_t, std::string>> out(keys.begin(), keys.end());
  auto number = [](const std::string& key) {
    // Keys that carry no clean number get the largest value and so go last; the stable sort keeps
    // them in the order the map gave them.
    std::uint64_t n = std::numeric_limits<std::uint64_t>::max();
    if (key.size() < 2) return n;
    std::uint64_t v = 0;
    const char* b = key.data() + 1;
    const char* e = key.data() + key.size();
    auto [p, ec] = std::from_chars(b, e, v);
    // Both checks are needed: from_chars stops at the first non-digit without an error, so "s12x"
    // would otherwise pass as 12.
    return ec == std::errc() && p == e ? v : n;
  };
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return number(a.second) < number(b.second); });
  return out;
}

// Takes the key from the caller instead of assigning one, so the record carries the key the
// questions already refer to. A scenario id without a row ends in not_found.
Result<ScenarioX> scenario_record(Connection& conn, std::int64_t scenario_id, std::string key) {
  HW_TRY(row, (one_row<std::string, std::string, std::int64_t, std::string, std::optional<std::string>>(
                  conn, "SELECT title, body_md, archived, i18n_json, uid FROM scenarios WHERE id = ?1", scenario_id)));
  auto& [title, body, archived, i18n, uid] = row;
  return ScenarioX{std::move(key), std::move(uid), std::move(title), std::move(body), i18n_json_value(i18n), archived != 0};
}

// Builds one question and, as a side effect, registers its scenario in keys, so the caller can
// find out afterwards which scenarios the document still has to contain. The question's own key
// stays unset here; the playlist export fills it in later.
Result<QuestionX> question_record(Connection& conn, std::int64_t question_id, ScenarioKeys& keys) {
  HW_TRY(row, (one_row<std::string, std::string, std::string, std::string, std::string, std::optional<std::int64_t>,
                       std::string, std::optional<std::int64_t>, std::optional<std::int64_t>, std::int64_t, std::string,
                       std::string, std::optional<std::string>>(
                  conn,
                  "SELECT qtype, title, body_md, options_json, solution_md, difficulty, tags, time_budget_s, "
                  "scenario_id, archived, i18n_json, note, uid FROM questions WHERE id = ?1",
                  question_id)));
  auto& [qtype, title, body, options, solution, difficulty, tags, budget, scenario_id, archived, i18n, note, uid] = row;
  QuestionX q;
  q.i18n = i18n_json_value(i18n);
  // Stored options must parse, because they are embedded in the document as JSON and not as text.
  // One bad question fails the whole export, and the message names its id so that it can be found.
  auto parsed = json::parse(options);
  if (!parsed)
    return fail(AppError::invalid(std::string(i18n::tr("Antwortoptionen der Frage sind kein gültiges JSON",
                                                       "Question options are not valid JSON")) +
                                  " (id " + util::decimal(question_id) + "): " + parsed.error().text()));
  q.options_json = std::move(*parsed);
  // A question without a scenario leaves the field empty and uses up no key number.
  if (scenario_id) q.scenario = key_for_id(keys, *scenario_id);
  q.qtype = std::move(qtype);
  q.uid = std::move(uid);
  q.title = std::move(title);
  q.body_md = std::move(body);
  q.solution_md = std::move(solution);
  q.difficulty = difficulty;
  q.tags = std::move(tags);
  q.time_budget_s = budget;
  q.archived = archived != 0;
  q.note = std::move(note);
  return q;
}

namespace {

// A topic's own columns without its lists, so that the nested export, the streamed one and the
// playlist one can share a single read.
struct TopicRow {
  std::string name;
  bool archived = false;
  nlohmann::json i18n;
  std::string note;
  std::optional<std::string> uid;
};

Result<TopicRow> read_topic(Connection& conn, std::int64_t id) {
  HW_TRY(row, (one_row<std::string, std::int64_t, std::string, std::string, std::optional<std::string>>(
                  conn, "SELECT name, archived, i18n_json, note, uid FROM topics WHERE id = ?1", id)));
  auto& [name, archived, i18n, note, uid] = row;
  return TopicRow{std::move(name), archived != 0, i18n_json_value(i18n), std::move(note), std::move(uid)};
}

// Leaves scenarios, questions and children empty; each caller fills or writes them by its own
// rules.
TopicX topic_from(TopicRow row) {
  TopicX t;
  t.name = std::move(row.name);
  t.uid = std::move(row.uid);
  t.i18n = std::move(row.i18n);
  t.archived = row.archived;
  t.note = std::move(row.note);
  return t;
}

}  // namespace

// Builds a topic and everything below it in memory by recursion. Keys are handed out in a fixed
// order: the topic's scenarios, then those its questions use, then the children's.
// number_scenarios repeats this order, so a change here has to be made there too.
Result<TopicX> topic_record(Connection& conn, std::int64_t topic_id, ScenarioKeys& keys,
                            std::set<std::int64_t>& placed) {
  HW_TRY(row, read_topic(conn, topic_id));
  TopicX t = topic_from(std::move(row));
  HW_TRY(scenarios, (conn.query<std::int64_t, std::string, std::string, std::int64_t, std::string,
                                std::optional<std::string>>(
                        "SELECT id, title, body_md, archived, i18n_json, uid FROM scenarios WHERE topic_id = ?1 "
                        "ORDER BY sort_order, id",
                        topic_id)));
  for (auto& [id, title, body, archived, i18n, uid] : scenarios) {
    // Records that this scenario has its full record in the tree. export_topic later compares the
    // set with keys to find scenarios that are referred to but have no record yet.
    placed.insert(id);
    t.scenarios.push_back(ScenarioX{key_for_id(keys, id), std::move(uid), std::move(title), std::move(body),
                                    i18n_json_value(i18n), archived != 0});
  }
  HW_TRY(questions,
         conn.query_column<std::int64_t>("SELECT id FROM questions WHERE topic_id = ?1 ORDER BY sort_order, id", topic_id));
  for (auto qid : questions) {
    // May register a scenario that lives in a topic not yet visited, or outside the subtree. If
    // the walk reaches its home later, key_for_id returns the same key, so the reference still
    // matches.
    HW_TRY(q, question_record(conn, qid, keys));
    t.questions.push_back(std::move(q));
  }
  HW_TRY(children,
         conn.query_column<std::int64_t>("SELECT id FROM topics WHERE parent_id = ?1 ORDER BY sort_order, id", topic_id));
  for (auto cid : children) {
    HW_TRY(c, topic_record(conn, cid, keys, placed));
    t.children.push_back(std::move(c));
  }
  return t;
}

// Climbs from the topic to its root and then reverses: for C under B under A it collects C, B, A
// and returns A, B, C. The topic itself is included, and a missing row on the way fails with
// not_found.
Result<std::vector<std::string>> topic_path_names(Connection& conn, std::int64_t topic_id) {
  std::vector<std::string> names;
  std::optional<std::int64_t> at = topic_id;
  // The tree has no cycles; the bound only keeps a damaged file from looping for ever.
  for (int guard = 0; at && guard < 100000; ++guard) {
    HW_TRY(row, (one_row<std::string, std::optional<std::int64_t>>(
                    conn, "SELECT name, parent_id FROM topics WHERE id = ?1", *at)));
    names.push_back(std::move(std::get<0>(row)));
    at = std::get<1>(row);
  }
  std::reverse(names.begin(), names.end());
  return names;
}

Result<Bundle> export_topic(Connection& conn, std::int64_t topic_id) {
  ScenarioKeys keys;
  std::set<std::int64_t> placed;
  HW_TRY(t, topic_record(conn, topic_id, keys, placed));
  // This has to wait until the recursion is complete, since a question high in the tree may use a
  // scenario owned by a child topic. What is left over belongs to topics outside the subtree and
  // is added to the exported root, in key order. If the subtree owns s1 and s3 and a question
  // borrows s2, just s2 is added.
  for (auto& [id, key] : sorted_keys(keys)) {
    if (placed.count(id)) continue;
    HW_TRY(s, scenario_record(conn, id, key));
    t.scenarios.push_back(std::move(s));
  }
  HW_TRY(path, topic_path_names(conn, topic_id));
  HW_TRY(b, new_bundle(conn));
  b.source_path = std::move(path);
  b.topics.push_back(std::move(t));
  return b;
}

// Shares one key map across all roots, so that key numbers stay unique in the whole document. No
// step for borrowed scenarios follows, because the walk starts at every root instead of one
// subtree.
Result<Bundle> export_all_topics(Connection& conn) {
  ScenarioKeys keys;
  std::set<std::int64_t> placed;
  HW_TRY(roots, conn.query_column<std::int64_t>("SELECT id FROM topics WHERE parent_id IS NULL ORDER BY sort_order, id"));
  if (roots.empty()) return fail(invalid_tr("Es gibt keine Themen", "There are no topics"));
  std::vector<TopicX> topics;
  for (auto id : roots) {
    HW_TRY(t, topic_record(conn, id, keys, placed));
    topics.push_back(std::move(t));
  }
  HW_TRY(b, new_bundle(conn));
  b.topics = std::move(topics);
  return b;
}

// Exports the questions as a flat list in the order given, without topics around them. The
// scenarios they use go into the bundle's own list, once each even if several questions share one.
Result<Bundle> export_questions(Connection& conn, const std::vector<std::int64_t>& question_ids) {
  if (question_ids.empty()) return fail(invalid_tr("Keine Fragen ausgewählt", "No questions selected"));
  ScenarioKeys keys;
  HW_TRY(b, new_bundle(conn));
  for (auto id : question_ids) {
    HW_TRY(q, question_record(conn, id, keys));
    b.questions.push_back(std::move(q));
  }
  for (auto& [id, key] : sorted_keys(keys)) {
    HW_TRY(s, scenario_record(conn, id, key));
    b.scenarios.push_back(std::move(s));
  }
  // The source path follows the first question alone, even when the others come from different
  // topics.
  HW_TRY(topic, conn.query_value<std::optional<std::int64_t>>("SELECT topic_id FROM questions WHERE id = ?1",
                                                              question_ids.front()));
  // Two levels of optional: the outer one is empty without a row, the inner one when topic_id is
  // NULL. In both cases the bundle simply has no source path.
  if (topic && *topic) {
    HW_TRY(path, topic_path_names(conn, **topic));
    b.source_path = std::move(path);
  }
  return b;
}

// --- Topic trees written as they are read ---------------------------------------------

namespace {

// Scenario keys in the order topic_record hands them out (a topic's scenarios, then its
// questions' ones, then its children), so that the scenarios a subtree borrows from
// outside are known before its root's list is written.
Result<void> number_scenarios(Connection& conn, std::int64_t topic_id, ScenarioKeys& keys,
                              std::set<std::int64_t>& placed) {
  // Must use the same ordering as the scenario query in topic_record and write_topic, because the
  // order of rows decides the numbers.
  HW_TRY(own, conn.query_column<std::int64_t>("SELECT id FROM scenarios WHERE topic_id = ?1 ORDER BY sort_order, id",
                                              topic_id));
  for (auto id : own) {
    placed.insert(id);
    key_for_id(keys, id);
  }
  HW_TRY(used, conn.query_column<std::optional<std::int64_t>>(
                   "SELECT scenario_id FROM questions WHERE topic_id = ?1 ORDER BY sort_order, id", topic_id));
  // Questions without a scenario are skipped, as in question_record, so that no number is used up
  // for them.
  for (const auto& id : used)
    if (id) key_for_id(keys, *id);
  HW_TRY(children,
         conn.query_column<std::int64_t>("SELECT id FROM topics WHERE parent_id = ?1 ORDER BY sort_order, id", topic_id));
  for (auto cid : children) HW_CHECK(number_scenarios(conn, cid, keys, placed));
  return {};
}

// State that one streamed export carries through its recursion. The connection, writer and key map
// are references to objects of write_topics; the counters and the media set are owned here and
// read once the walk is done.
struct TopicWriting {
  Connection& conn;
  DocumentWriter& w;
  ScenarioKeys& keys;
  // When false, notes are emptied before they are counted or written, so the count matches what
  // the document holds.
  bool notes = false;
  WrittenTopics out;
  // A set, so a medium used by several records is listed once.
  std::set<std::string> media;
};

// Notes made up of nothing but blank text do not count as notes.
bool counts_note(std::string_view note) { return !text::is_blank(note); }

// Writes one topic straight to the writer and recurses into its children, so the tree is never
// held in memory as a whole. borrowed holds scenarios from outside the subtree, which are listed
// after the topic's own. Every open_list needs its close_list, and close_record ends the topic
// after its last list.
Result<void> write_topic(TopicWriting& tw, std::int64_t topic_id, std::vector<ScenarioX> borrowed) {
  HW_TRY(row, read_topic(tw.conn, topic_id));
  TopicX head = topic_from(std::move(row));
  // Has to come before both the note count and open_topic, which writes the head.
  if (!tw.notes) head.note.clear();
  HW_TRY(scenarios, (tw.conn.query<std::int64_t, std::string, std::string, std::int64_t, std::string,
                                   std::optional<std::string>>(
                        "SELECT id, title, body_md, archived, i18n_json, uid FROM scenarios WHERE topic_id = ?1 "
                        "ORDER BY sort_order, id",
                        topic_id)));
  std::vector<ScenarioX> list;
  // The keys were all assigned by number_scenarios beforehand, so key_for_id is a plain lookup
  // here.
  for (auto& [id, title, body, archived, i18n, uid] : scenarios)
    list.push_back(ScenarioX{key_for_id(tw.keys, id), std::move(uid), std::move(title), std::move(body),
                             i18n_json_value(i18n), archived != 0});
  for (auto& s : borrowed) list.push_back(std::move(s));
  HW_TRY(questions, tw.conn.query_column<std::int64_t>(
                        "SELECT id FROM questions WHERE topic_id = ?1 ORDER BY sort_order, id", topic_id));
  HW_TRY(children, tw.conn.query_column<std::int64_t>(
                       "SELECT id FROM topics WHERE parent_id = ?1 ORDER BY sort_order, id", topic_id));
  ++tw.out.topics;
  if (counts_note(head.note)) ++tw.out.notes;
  tw.w.open_topic(head);
  // Empty lists are not opened at all, so the document has no empty "scenarios", "questions" or
  // "children" entry.
  if (!list.empty()) {
    tw.w.open_list("scenarios");
    for (const auto& sc : list) {
      scan_media(sc, tw.media);
      tw.w.scenario(sc);
    }
    tw.w.close_list();
    // Borrowed scenarios are included in this count.
    tw.out.scenarios += list.size();
  }
  if (!questions.empty()) {
    tw.w.open_list("questions");
    for (auto qid : questions) {
      HW_TRY(q, question_record(tw.conn, qid, tw.keys));
      if (!tw.notes) q.note.clear();
      if (counts_note(q.note)) ++tw.out.notes;
      scan_media(q, tw.media);
      tw.w.question(q);
    }
    tw.w.close_list();
    tw.out.questions += questions.size();
  }
  if (!children.empty()) {
    tw.w.open_list("children");
    // Children never receive borrowed scenarios; those belong to the exported root alone.
    for (auto cid : children) HW_CHECK(write_topic(tw, cid, {}));
    tw.w.close_list();
  }
  tw.w.close_record();
  return {};
}

}  // namespace

// Works in two passes: the first just numbers the scenarios, the second writes. That is needed
// because the root's scenario list is written before its questions are read. Checks for missing
// topics run before open_document, but a read that fails later returns with the document
// unfinished, so the caller must not use that output.
Result<WrittenTopics> write_topics(Connection& conn, std::optional<std::int64_t> topic_id, bool notes,
                                   DocumentWriter& w) {
  ScenarioKeys keys;
  std::set<std::int64_t> placed;
  std::vector<std::int64_t> roots;
  std::vector<ScenarioX> borrowed;
  HW_TRY(b, new_bundle(conn));
  if (topic_id) {
    HW_TRY(path, topic_path_names(conn, *topic_id));
    b.source_path = std::move(path);
    HW_CHECK(number_scenarios(conn, *topic_id, keys, placed));
    // The same leftover step as in export_topic, done ahead of the writing: keys that were
    // numbered but not placed are scenarios from outside the subtree.
    for (auto& [id, key] : sorted_keys(keys)) {
      if (placed.count(id)) continue;
      HW_TRY(sc, scenario_record(conn, id, key));
      borrowed.push_back(std::move(sc));
    }
    roots.push_back(*topic_id);
  } else {
    HW_TRY(all, conn.query_column<std::int64_t>("SELECT id FROM topics WHERE parent_id IS NULL ORDER BY sort_order, id"));
    if (all.empty()) return fail(invalid_tr("Es gibt keine Themen", "There are no topics"));
    roots = std::move(all);
    for (auto id : roots) HW_CHECK(number_scenarios(conn, id, keys, placed));
  }
  TopicWriting tw{conn, w, keys, notes, {}, {}};
  w.open_document(b);
  w.open_list("topics");
  // Just the first root can receive borrowed scenarios. They are collected solely for a
  // single-topic export, which has one root; in a full export the list is empty.
  for (std::size_t i = 0; i < roots.size(); ++i)
    HW_CHECK(write_topic(tw, roots[i], i == 0 ? std::move(borrowed) : std::vector<ScenarioX>{}));
  w.close_list();
  w.close_document(b);
  // The set hands the names over sorted and without duplicates.
  tw.out.media.assign(tw.media.begin(), tw.media.end());
  return std::move(tw.out);
}

// --- Playlists --------------------------------------------------------------------------

namespace {

// The working tables of one playlist export, shared by all its trees.
struct PlaylistWork {
  ScenarioKeys keys;
  std::vector<std::int64_t> questions;  // in order of first use; position + 1 is the key number
  // Holds no value for a question without a topic. Filled for every listed question before
  // topic_tree reads it.
  std::map<std::int64_t, std::optional<std::int64_t>> question_topic;
  // The topics of the exported questions together with all their ancestors, which is what lets
  // topic_tree reach each one from its root.
  std::set<std::int64_t> topic_set;
  std::map<std::int64_t, std::optional<std::int64_t>> scenario_home;  // none: loose
};

// Turns a position into a key: in the list {40, 17} the question 17 gets "q2". The id must already
// be in the list, since a missing one would yield the number after the last.
std::string question_key(const std::vector<std::int64_t>& list, std::int64_t id) {
  auto it = std::find(list.begin(), list.end(), id);
  return "q" + util::decimal(static_cast<std::int64_t>(it - list.begin()) + 1);
}

// Builds a playlist and its child playlists. On the way it collects the questions and scenarios
// used into the shared work tables; their records are built later by export_playlists.
Result<PlaylistX> playlist_node(Connection& conn, std::int64_t id, PlaylistWork& w) {
  HW_TRY(row, (one_row<std::string, std::string, std::optional<std::string>, std::optional<std::int64_t>, std::int64_t,
                       std::string, std::int64_t, std::int64_t, std::string, std::optional<std::string>>(
                  conn,
                  "SELECT name, kind, preamble_md, scenario_id, skipped, i18n_json, archived, pool_n, note, uid "
                  "FROM playlists WHERE id = ?1",
                  id)));
  auto& [name, kind, preamble, scenario_id, skipped, i18n, archived, pool_n, note, uid] = row;
  PlaylistX p;
  p.name = std::move(name);
  p.uid = std::move(uid);
  p.kind = std::move(kind);
  p.preamble_md = std::move(preamble);
  p.i18n = i18n_json_value(i18n);
  p.skipped = skipped != 0;
  p.pool_n = pool_n;
  p.archived = archived != 0;
  p.note = std::move(note);

  HW_TRY(items, (conn.query<std::int64_t, std::int64_t, std::int64_t, std::int64_t>(
                    "SELECT question_id, peer_instruction, priority, sort_order FROM playlist_items "
                    "WHERE playlist_id = ?1 ORDER BY sort_order, id",
                    id)));
  std::vector<std::int64_t> item_orders;
  for (auto& [qid, peer, priority, order] : items) {
    item_orders.push_back(order);
    // Must precede question_key, which relies on the entry. A question used in several playlists
    // keeps its first position, and with it one key.
    if (std::find(w.questions.begin(), w.questions.end(), qid) == w.questions.end()) w.questions.push_back(qid);
    PlaylistItemX item;
    item.question = question_key(w.questions, qid);
    item.peer_instruction = peer != 0;
    // Priority 2 is not copied, which leaves the field of PlaylistItemX at its initial state.
    if (priority != 2) item.priority = priority;
    p.items.push_back(std::move(item));
  }
  HW_TRY(children, (conn.query<std::int64_t, std::int64_t>(
                       "SELECT id, sort_order FROM playlists WHERE parent_id = ?1 ORDER BY sort_order, id", id)));
  for (auto& [cid, corder] : children) {
    HW_TRY(c, playlist_node(conn, cid, w));
    // Items and children share one sort order but are stored in separate lists, so a child's place
    // is kept as the number of items before it. With items at 10, 20 and 40, a child at 20 gets 2,
    // since an equal order counts the item as earlier.
    const auto k = static_cast<std::uint64_t>(
        std::count_if(item_orders.begin(), item_orders.end(), [&](std::int64_t o) { return o <= corder; }));
    // Left unset when the child comes after every item: a child at 50 in that example counts 3 of
    // 3. A playlist without items leaves it unset as well.
    if (k < item_orders.size()) c.after_items = k;
    p.children.push_back(std::move(c));
  }
  // Looked up after the children: within a tree a child's scenario gets its key first.
  if (scenario_id) p.scenario = key_for_id(w.keys, *scenario_id);
  return p;
}

// Rebuilds a topic with just the exported questions, unlike topic_record, which takes everything.
// It relies on topic_set, question_topic and scenario_home being complete.
Result<TopicX> topic_tree(Connection& conn, std::int64_t topic_id, PlaylistWork& w) {
  HW_TRY(row, read_topic(conn, topic_id));
  TopicX t = topic_from(std::move(row));
  for (const auto& [sid, home] : w.scenario_home) {
    // An empty home never equals a topic id, so loose scenarios are passed over here and end up in
    // the catch-all topic.
    if (home != topic_id) continue;
    HW_TRY(s, scenario_record(conn, sid, key_for_id(w.keys, sid)));
    t.scenarios.push_back(std::move(s));
  }
  // Goes through the questions in order of first use instead of the topic's sort order; the index
  // gives the same "q" number that the playlist items refer to.
  for (std::size_t i = 0; i < w.questions.size(); ++i) {
    if (w.question_topic[w.questions[i]] != topic_id) continue;
    HW_TRY(q, question_record(conn, w.questions[i], w.keys));
    q.key = "q" + util::decimal(static_cast<std::int64_t>(i) + 1);
    t.questions.push_back(std::move(q));
  }
  HW_TRY(children,
         conn.query_column<std::int64_t>("SELECT id FROM topics WHERE parent_id = ?1 ORDER BY sort_order, id", topic_id));
  for (auto cid : children) {
    // Leaves out branches that hold no exported question.
    if (!w.topic_set.count(cid)) continue;
    HW_TRY(c, topic_tree(conn, cid, w));
    t.children.push_back(std::move(c));
  }
  return t;
}

}  // namespace

// Runs in phases that build on each other: playlists collect questions, questions give topics and
// scenarios, and scenarios then get a home topic. Topic trees are built after that, and whatever
// has no topic goes into one extra topic at the end. Moving a phase forward would make it read
// incomplete tables.
Result<Bundle> export_playlists(Connection& conn, const std::vector<std::int64_t>& ids) {
  PlaylistWork w;
  std::vector<PlaylistX> trees;
  for (auto id : ids) {
    HW_TRY(p, playlist_node(conn, id, w));
    trees.push_back(std::move(p));
  }
  std::vector<std::int64_t> loose_questions;
  for (auto qid : w.questions) {
    HW_TRY(topic, one<std::optional<std::int64_t>>(
                      conn.query_value<std::optional<std::int64_t>>("SELECT topic_id FROM questions WHERE id = ?1", qid)));
    w.question_topic[qid] = topic;
    if (!topic) {
      loose_questions.push_back(qid);
      continue;
    }
    std::optional<std::int64_t> at = topic;
    // Adds the topic and its ancestors, stopping at the first one already in the set, whose
    // ancestors were added with it. With C under B under A and D under A, a question in C adds C,
    // B and A; one in D then adds D and stops at A. The same check ends a loop of parents.
    while (at && w.topic_set.insert(*at).second) {
      HW_TRY(parent, one<std::optional<std::int64_t>>(
                         conn.query_value<std::optional<std::int64_t>>("SELECT parent_id FROM topics WHERE id = ?1", *at)));
      at = parent;
    }
  }
  // Registers the scenarios of all questions before homes are assigned. question_record would
  // otherwise hand out keys later for scenarios that have no home and so no record. Scenarios
  // attached to playlists already have the lower numbers.
  for (auto qid : w.questions) {
    HW_TRY(sid, conn.query_value<std::optional<std::int64_t>>("SELECT scenario_id FROM questions WHERE id = ?1", qid));
    if (sid && *sid) key_for_id(w.keys, **sid);
  }
  for (const auto& [sid, key] : w.keys) {
    HW_TRY(own, one<std::int64_t>(conn.query_value<std::int64_t>("SELECT topic_id FROM scenarios WHERE id = ?1", sid)));
    std::optional<std::int64_t> home;
    // The scenario stays in its own topic if that one is exported. Otherwise it moves to the topic
    // of the first question using it, so the document need not include a foreign topic. It is
    // loose if that question has no topic, or if just a playlist uses it.
    if (w.topic_set.count(own)) {
      home = own;
    } else {
      for (auto qid : w.questions) {
        auto used = conn.query_value<std::optional<std::int64_t>>("SELECT scenario_id FROM questions WHERE id = ?1", qid);
        if (!used || !*used || **used != sid) continue;  // a failed read passes this question over
        home = w.question_topic[qid];
        break;
      }
    }
    w.scenario_home[sid] = home;
  }
  std::vector<TopicX> topics;
  HW_TRY(roots, conn.query_column<std::int64_t>("SELECT id FROM topics WHERE parent_id IS NULL ORDER BY sort_order, id"));
  for (auto rid : roots) {
    if (!w.topic_set.count(rid)) continue;
    HW_TRY(t, topic_tree(conn, rid, w));
    topics.push_back(std::move(t));
  }
  std::vector<std::int64_t> loose_scenarios;
  for (const auto& [sid, home] : w.scenario_home)
    if (!home) loose_scenarios.push_back(sid);
  // Items and playlists refer to these records by key, so they need a place in the document even
  // without a topic. The extra topic takes the name of the first playlist.
  if (!loose_questions.empty() || !loose_scenarios.empty()) {
    TopicX catch_all;
    catch_all.name = trees.empty() ? std::string() : trees.front().name;
    for (auto sid : loose_scenarios) {
      HW_TRY(s, scenario_record(conn, sid, key_for_id(w.keys, sid)));
      catch_all.scenarios.push_back(std::move(s));
    }
    for (auto qid : loose_questions) {
      HW_TRY(q, question_record(conn, qid, w.keys));
      q.key = question_key(w.questions, qid);
      catch_all.questions.push_back(std::move(q));
    }
    topics.push_back(std::move(catch_all));
  }
  HW_TRY(b, new_bundle(conn));
  if (!trees.empty()) b.source_path = {trees.front().name};
  b.topics = std::move(topics);
  b.playlists = std::move(trees);
  return b;
}

// Passes on top-level playlists alone; nested ones follow through the recursion in playlist_node.
// Passing them too would export them twice.
Result<Bundle> export_all_playlists(Connection& conn) {
  HW_TRY(ids, conn.query_column<std::int64_t>("SELECT id FROM playlists WHERE parent_id IS NULL ORDER BY sort_order, id"));
  if (ids.empty()) return fail(invalid_tr("Es gibt keine Playlists", "There are no playlists"));
  return export_playlists(conn, ids);
}

// --- Courses ----------------------------------------------------------------------------

namespace {

// Reads a course with its participants, inactive ones included and marked by their flag. HW_NAME
// is not one of SQLite's built-in collations, so it must be registered on the connection or the
// query fails.
Result<CourseX> course(Connection& conn, std::int64_t id) {
  HW_TRY(row, (one_row<std::string, std::string, std::string, std::optional<std::string>, std::int64_t, std::string>(
                  conn, "SELECT name, semester, description, purge_after, archived, i18n_json FROM courses WHERE id = ?1",
                  id)));
  auto& [name, semester, description, purge, archived, i18n] = row;
  CourseX c;
  c.name = std::move(name);
  c.i18n = i18n_json_value(i18n);
  c.semester = std::move(semester);
  c.description = std::move(description);
  c.purge_after = std::move(purge);
  c.archived = archived != 0;
  HW_TRY(people, (conn.query<std::string, std::optional<std::string>, std::optional<std::string>,
                             std::optional<std::string>, std::int64_t, std::optional<std::string>>(
                     "SELECT display_name, import_ref, email, note, active, short_code FROM participants "
                     "WHERE course_id = ?1 ORDER BY display_name COLLATE HW_NAME",
                     id)));
  for (auto& [display, ref, email, note, active, code] : people)
    c.participants.push_back(
        ParticipantX{std::move(display), std::move(ref), std::move(email), std::move(note), active != 0, std::move(code)});
  return c;
}

}  // namespace

Result<Bundle> course_record(Connection& conn, std::int64_t course_id) {
  HW_TRY(c, course(conn, course_id));
  HW_TRY(b, new_bundle(conn));
  b.courses.push_back(std::move(c));
  return b;
}

// Unlike topics and playlists, courses share no keys, so each record is built on its own and an
// empty table is reported as an error.
Result<Bundle> export_all_courses(Connection& conn) {
  HW_TRY(ids, conn.query_column<std::int64_t>("SELECT id FROM courses ORDER BY name COLLATE HW_NAME, id"));
  if (ids.empty()) return fail(invalid_tr("Es gibt keine Kurse", "There are no courses"));
  HW_TRY(b, new_bundle(conn));
  for (auto id : ids) {
    HW_TRY(c, course(conn, id));
    b.courses.push_back(std::move(c));
  }
  return b;
}

// --- Note count -------------------------------------------------------------------------

Result<std::int64_t> note_count(Connection& conn, std::string_view what, std::optional<std::int64_t> topic_id,
                                const std::optional<std::vector<std::int64_t>>& question_ids,
                                std::optional<std::int64_t> playlist_id) {
  // Expects a preceding WITH clause that defines ast(id) as the topics in question, and adds up
  // the non-blank notes of those topics and of their questions.
  static constexpr std::string_view kTopicCount =
      " SELECT (SELECT count(*) FROM topics WHERE id IN (SELECT id FROM ast) AND trim(note) <> '')"
      " + (SELECT count(*) FROM questions WHERE topic_id IN (SELECT id FROM ast) AND trim(note) <> '')";
  // Begins with a comma because it continues a WITH clause that has defined wurzeln(id), the
  // starting playlists. It mirrors export_playlists: knoten is the playlists with their
  // descendants, fragen their questions without duplicates, themen the topics of those questions
  // with all ancestors. A question used in three playlists thus counts its note once. UNION drops
  // repeated rows, which also ends the recursion if parents form a loop.
  static constexpr std::string_view kPlaylistCount =
      ", knoten(id) AS (SELECT id FROM wurzeln UNION SELECT p.id FROM playlists p JOIN knoten k ON p.parent_id = k.id)"
      ", fragen(id) AS (SELECT DISTINCT question_id FROM playlist_items WHERE playlist_id IN (SELECT id FROM knoten))"
      ", themen(id) AS (SELECT topic_id FROM questions WHERE id IN (SELECT id FROM fragen) AND topic_id IS NOT NULL"
      "   UNION SELECT t.parent_id FROM topics t JOIN themen th ON t.id = th.id WHERE t.parent_id IS NOT NULL)"
      " SELECT (SELECT count(*) FROM playlists WHERE id IN (SELECT id FROM knoten) AND trim(note) <> '')"
      " + (SELECT count(*) FROM questions WHERE id IN (SELECT id FROM fragen) AND trim(note) <> '')"
      " + (SELECT count(*) FROM topics WHERE id IN (SELECT id FROM themen) AND trim(note) <> '')";
  auto single = [&](std::string sql, auto... args) -> Result<std::int64_t> {
    HW_TRY(n, one<std::int64_t>(conn.query_value<std::int64_t>(sql, args...)));
    return n;
  };
  // Each kind is taken only together with its matching argument; "topic" without an id falls
  // through to the error at the end. An id that does not exist gives 0, not not_found.
  if (what == "topic" && topic_id)
    return single("WITH RECURSIVE ast(id) AS (SELECT ?1 UNION SELECT t.id FROM topics t JOIN ast a ON t.parent_id = a.id)" +
                      std::string(kTopicCount),
                  *topic_id);
  if (what == "all_topics") return single("WITH ast(id) AS (SELECT id FROM topics)" + std::string(kTopicCount));
  if (what == "questions" && question_ids) {
    std::int64_t n = 0;
    for (auto id : *question_ids) {
      // The comparison yields 1 or 0, so the values can be summed directly. A question that no
      // longer exists adds 0.
      HW_TRY(v, conn.query_value<std::int64_t>("SELECT trim(note) <> '' FROM questions WHERE id = ?1", id));
      n += v.value_or(0);
    }
    return n;
  }
  if (what == "playlist" && playlist_id)
    return single("WITH RECURSIVE wurzeln(id) AS (SELECT ?1)" + std::string(kPlaylistCount), *playlist_id);
  if (what == "all_playlists")
    return single("WITH RECURSIVE wurzeln(id) AS (SELECT id FROM playlists WHERE parent_id IS NULL)" +
                  std::string(kPlaylistCount));
  // Reached for an unknown kind as well as for a known one whose argument is absent.
  return fail(AppError::invalid("transfer_export_note_count: " + std::string(what)));
}

}  // namespace hw::store::transfer
