// Comparing a baton package with the local tree and taking it over. One walk serves both:
// a check classifies only, a take-over classifies by the same rules and writes.
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/lenient.hpp"
#include "question/freigabe.hpp"
#include "question/sprachfassungen.hpp"
#include "question/wertung.hpp"
#include "store/core/lift.hpp"
#include "store/core/pending.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"
#include "store/papierkorb/papierkorb.hpp"
#include "store/playlists/playlists.hpp"
#include "store/questions/questions.hpp"
#include "store/staffelstab/staffelstab.hpp"
#include "store/transfer/transfer.hpp"
#include "text/text.hpp"

namespace hw::store::staffelstab {

namespace {

using transfer::Bundle;
using transfer::PlaylistX;
using transfer::QuestionX;
using transfer::ScenarioX;
using transfer::TopicX;
using I = std::int64_t;
using OI = std::optional<std::int64_t>;

// A topics row as read by topic_by_uid. The two times are "" where the column is NULL; "" sorts
// before any other text, so such a row never counts as changed or created after a hand-over.
struct TopicRow {
  I id;
  OI parent_id;
  std::string name, i18n_json;
  bool archived;
  std::string updated_at, created_at;
};
// The topic is not optional here, unlike a question's. That is why walk_scenarios needs
// fallback_topic for a scenario whose package topic does not exist locally.
struct ScenarioRow {
  I id, topic_id;
  std::string title, body_md, i18n_json;
  bool archived;
  std::string updated_at, created_at;
};
// Carries the columns that walk_questions compares with the package. Note and sort order are left
// out because a difference in them does not make a question changed.
struct QuestionRow {
  I id;
  OI topic_id;
  std::string qtype, title, body_md, options_json, solution_md;
  OI difficulty;
  std::string tags;
  OI time_budget_s, scenario_id;
  std::string i18n_json;
  bool archived;
  std::string updated_at, created_at;
};
// A playlists row, either a main playlist (no parent) or a node below one. The playlist's items
// are not part of it; walk_playlist_node reads and compares them separately.
struct NodeRow {
  I id;
  OI parent_id;
  std::string name, kind;
  std::optional<std::string> preamble_md;
  OI scenario_id;
  bool skipped;
  I pool_n;
  std::string i18n_json;
  bool archived;
  std::string updated_at, created_at;
};

// No row is an empty optional, not an error: the walk reads it as "new here". The lookup covers
// the whole table, so an item that was moved out of the shared tree is still found.
Result<std::optional<TopicRow>> topic_by_uid(Connection& c, std::string_view uid) {
  HW_TRY(rows, c.query<I, OI, std::string, std::string, I, std::string, std::string>(
                   "SELECT id, parent_id, name, i18n_json, archived, coalesce(updated_at, ''), coalesce(created_at, '') "
                   "FROM topics WHERE uid = ?1",
                   uid));
  if (rows.empty()) return std::optional<TopicRow>();
  auto& [id, p, n, i, a, u, cr] = rows.front();
  return std::optional(TopicRow{id, p, n, i, a != 0, u, cr});
}
Result<std::optional<ScenarioRow>> scenario_by_uid(Connection& c, std::string_view uid) {
  HW_TRY(rows, c.query<I, I, std::string, std::string, std::string, I, std::string, std::string>(
                   "SELECT id, topic_id, title, body_md, i18n_json, archived, coalesce(updated_at, ''), "
                   "coalesce(created_at, '') FROM scenarios WHERE uid = ?1",
                   uid));
  if (rows.empty()) return std::optional<ScenarioRow>();
  auto& [id, t, ti, b, i, a, u, cr] = rows.front();
  return std::optional(ScenarioRow{id, t, ti, b, i, a != 0, u, cr});
}
Result<std::optional<QuestionRow>> question_by_uid(Connection& c, std::string_view uid) {
  HW_TRY(rows, c.query<I, OI, std::string, std::string, std::string, std::string, std::string, OI, std::string, OI, OI,
                       std::string, I, std::string, std::string>(
                   "SELECT id, topic_id, qtype, title, body_md, options_json, solution_md, difficulty, tags, "
                   "time_budget_s, scenario_id, i18n_json, archived, coalesce(updated_at, ''), "
                   "coalesce(created_at, '') FROM questions WHERE uid = ?1",
                   uid));
  if (rows.empty()) return std::optional<QuestionRow>();
  auto& [id, t, q, ti, b, o, s, d, tg, tb, sc, i, a, u, cr] = rows.front();
  return std::optional(QuestionRow{id, t, q, ti, b, o, s, d, tg, tb, sc, i, a != 0, u, cr});
}
Result<std::optional<NodeRow>> playlist_by_uid(Connection& c, std::string_view uid) {
  HW_TRY(rows, c.query<I, OI, std::string, std::string, std::optional<std::string>, OI, I, I, std::string, I,
                       std::string, std::string>(
                   "SELECT id, parent_id, name, kind, preamble_md, scenario_id, skipped, pool_n, i18n_json, archived, "
                   "coalesce(updated_at, ''), coalesce(created_at, '') FROM playlists WHERE uid = ?1",
                   uid));
  if (rows.empty()) return std::optional<NodeRow>();
  auto& [id, p, n, k, pre, sc, sk, pool, i, a, u, cr] = rows.front();
  return std::optional(NodeRow{id, p, n, k, pre, sc, sk != 0, pool, i, a != 0, u, cr});
}

// The result starts with `id` itself. UNION drops ids that were already found, so the recursion
// ends even if parent links form a loop.
Result<std::vector<I>> playlist_subtree(Connection& c, I id) {
  HW_TRY(ids, c.query_column<I>(
                  "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION "
                  "SELECT p.id FROM playlists p JOIN sub s ON p.parent_id = s.id) SELECT id FROM sub",
                  id));
  return ids;
}

// Joins ids for an IN list, since one bound parameter stands for one value: {3, 7, 12} becomes
// "3,7,12". Both subtree functions return at least the root, so the list is not empty where it is
// used.
std::string id_list(const std::vector<I>& ids) {
  std::string out;
  for (I id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

// A missing uid and a malformed one are treated alike: the item cannot be matched, counts as new,
// and is inserted without the package's uid.
bool valid(const std::optional<std::string>& uid) { return uid && transfer::is_valid_uid(*uid); }

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// Equal as canonical JSON values: key order and 1 against 1.0 make no difference.
bool same_json(std::string_view a, std::string_view b) {
  // A text the lenient parser returns nothing for is compared as null, so two such texts are equal
  // to each other and to a stored "null".
  auto parse = [](std::string_view t) {
    const auto v = ::hw::json::parse_lenient(t);
    return v ? wertung::canonical_value(*v) : nlohmann::json();
  };
  return parse(a) == parse(b);
}

// One line without spaces, non-ASCII characters left unescaped. Invalid UTF-8 is replaced rather
// than thrown as an exception, which would bypass the Result error path.
std::string compact(const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// The question types walk_questions accepts; one question of another type refuses the whole
// package. The array size must match the number of names: a larger size would add empty names, and
// an empty type would then pass.
constexpr std::array<std::string_view, 19> kTypes{"open",   "mc_single", "mc_multi", "numeric",   "estimate",
                                                  "order",  "matching",  "poll",     "poll_multi", "info",
                                                  "cloze",  "hotspot",   "scale",    "wordcloud", "ranking",
                                                  "budget", "ideas",     "grid",     "formula"};

// The state of one walk. compare_package fills the maps with the local tree as it stands before
// the walk; the walk marks in the `seen_` sets what it meets in the package, and the removal steps
// afterwards treat the difference as missing. Connection, package and decisions are held by
// reference and must outlive the object.
struct Vergleich {
  Connection& conn;
  const Bundle& package;
  const Entscheidungen& decisions;
  // False for a check: the same classification runs, but no statement that writes is reached.
  bool apply = false;
  std::string art{};
  // Local id of the shared root. The walk updates its content but leaves its parent and position
  // alone, and the removal steps skip it.
  I root = 0;
  Uebernahme preview{};
  // When the baton went to the partner, set only while the baton row names "andere" as holder. It
  // separates local edits made since then from the state the partner already had.
  std::optional<std::string> handover{};
  std::string partner{};
  std::optional<std::string> file_name{};
  // For a topic package the first three maps are filled, for a playlist package only `nodes`. An
  // item outside these maps is not a candidate for removal.
  std::map<std::string, TopicRow> topics{};
  std::map<std::string, ScenarioRow> scenarios{};
  std::map<std::string, QuestionRow> questions{};
  std::map<std::string, NodeRow> nodes{};
  std::set<std::string> seen_topics{}, seen_scenarios{}, seen_questions{}, seen_nodes{};
  // From a package key to the local row id. The value -1 stands for an item without a local row: a
  // new one during a check, or an archived question that was passed over. It must not be written
  // as an id.
  std::map<std::string, I> scenario_keys{}, question_keys{};
  // Name of the package topic last found missing in a playlist package; fallback_topic uses it for
  // the topic it creates.
  std::string missing_topic_name{};
  OI fallback_topic{};
  // Counted in a take-over only, at the points where something is written. `preview` is counted in
  // both modes.
  UebernahmeErgebnis result{};
};

// A text comparison, which works because datetime('now') texts sort in time order. It is strict:
// with a hand-over at 10:00:00, an edit stamped 10:00:00 is not later, one stamped 10:00:01 is.
// Without a hand-over time nothing counts as changed.
bool changed_after(const Vergleich& v, const std::string& time) { return v.handover && time > *v.handover; }

// Listed before the decision is looked up, so the item appears in the preview whichever answer
// applies.
void note_local_conflict(Vergleich& v, const std::string& uid, std::string art, const std::string& titel,
                         std::string lage) {
  v.preview.lokal.push_back({uid, std::move(art), titel, std::move(lage)});
}

// An explicit answer wins, and an answer other than "behalten" lets the package through. The
// callers ask only after changed_after was true, hence with a hand-over time set, so there an edit
// without an answer gives way to the package.
bool keep_local(const Vergleich& v, const std::string& uid) {
  if (auto it = v.decisions.lokal.find(uid); it != v.decisions.lokal.end()) return it->second == "behalten";
  return !v.handover;
}

// Decides about a local item that the package does not contain. With a hand-over at 10:00, an item
// created at 9:00 was there when the baton left, so its absence means removal and false is
// returned. One created at 11:00 is a local addition: it is noted and stays unless the answer is
// "eingehend". Without a hand-over time each missing item counts as an addition. Because of the
// note, call it once per item, after the `seen_` test.
bool keep_local_addition(Vergleich& v, const std::string& uid, std::string art, const std::string& titel,
                         const std::string& created_at) {
  if (v.handover && !(created_at > *v.handover)) return false;
  note_local_conflict(v, uid, std::move(art), titel, "neu");
  if (auto it = v.decisions.lokal.find(uid); it != v.decisions.lokal.end()) return it->second != "eingehend";
  return true;
}

// The table name is concatenated because SQL cannot bind names, so pass literals only. The row's
// updated_at is stamped too, and a missing row is `not_found`, which ends the take-over.
Result<void> set_archived(Connection& c, std::string_view table, I id, bool archived) {
  HW_TRY(n, c.execute("UPDATE " + std::string(table) + " SET archived = ?2, updated_at = datetime('now') WHERE id = ?1",
                      id, I{archived}));
  if (n == 0) return fail(AppError::not_found());
  return {};
}

// kind 0 topic, 1 question, 2 playlist node.
Result<void> merge_note(Vergleich& v, int kind, I id, std::string_view note) {
  // An empty package note does not erase a local one.
  const std::string incoming = trimmed(note);
  if (incoming.empty()) return {};
  static constexpr std::array<const char*, 3> tables{"topics", "questions", "playlists"};
  HW_TRY(stored, v.conn.query_value<std::string>(
                     std::string("SELECT coalesce(note, '') FROM ") + tables[kind] + " WHERE id = ?1", id));
  const std::string local = trimmed(stored.value_or(""));
  // The text is already part of the local note, for example from an earlier take-over, so it is
  // not appended a second time.
  if (local.find(incoming) != std::string::npos) return {};
  std::string merged;
  // If the partner extended the local note, the longer text replaces it: "A" and "A B" give "A B".
  // Unrelated notes are both kept: "X" and "Y" give "X", then a line naming the partner, then "Y".
  if (local.empty() || incoming.find(local) != std::string::npos)
    merged = incoming;
  else
    merged = local + "\n\n— " + std::string(i18n::tr("von", "from")) + " " + trimmed(v.partner) + ":\n" + incoming;
  if (kind == 2) return playlists::set_note(v.conn, id, merged);
  return questions::set_note(v.conn, kind == 0, id, merged);
}

// Creates the topic on first need and reuses it for the rest of the walk. If topics "A" and "B"
// are both missing and a scenario of "A" comes first, the scenarios of "B" land in "A" as well. It
// inserts a row, so it may be called in a take-over only.
Result<I> fallback_topic(Vergleich& v) {
  if (!v.fallback_topic) {
    HW_TRY(id, questions::insert_topic(v.conn, std::nullopt, v.missing_topic_name));
    v.fallback_topic = id;
  }
  return *v.fallback_topic;
}

// Must run before walk_questions for the same topic, because it fills `scenario_keys`, through
// which questions and playlist nodes find their scenario. A `topic` of -1 means that there is no
// local topic row, either because a check met a new topic or because a playlist package names one
// that does not exist here.
Result<void> walk_scenarios(Vergleich& v, const std::vector<ScenarioX>& list, I topic) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ScenarioX& s = list[i];
    const std::string i18n = transfer::i18n_json_text(s.i18n);
    std::optional<ScenarioRow> local;
    if (valid(s.uid)) {
      HW_TRY(row, scenario_by_uid(v.conn, *s.uid));
      local = std::move(row);
    }
    if (!local) {
      ++v.preview.neu;
      I id = -1;
      if (v.apply) {
        // Negative here only for a playlist package: in the walk of a topic package the missing
        // topic has just been inserted and has an id.
        I home = topic;
        if (home < 0) {
          HW_TRY(f, fallback_topic(v));
          home = f;
        }
        HW_TRY(nid, questions::insert_scenario(v.conn, home, s.title, s.body_md, i18n));
        id = nid;
        HW_CHECK(v.conn.execute("UPDATE scenarios SET sort_order = ?2, archived = ?3 WHERE id = ?1", id, I(i),
                                I{s.archived}));
        // Takes over the package's uid, so that the next package finds this row instead of
        // inserting the scenario again.
        if (valid(s.uid)) HW_CHECK(v.conn.execute("UPDATE scenarios SET uid = ?2 WHERE id = ?1", id, *s.uid));
        ++v.result.neu;
      }
      v.scenario_keys[s.key] = id;
      continue;
    }
    v.seen_scenarios.insert(*s.uid);
    // A scenario that is known here but lies outside the shared tree has its content updated and
    // stays in its own topic. For a playlist package `scenarios` is empty, so that holds for each
    // scenario it brings.
    const bool in_tree = v.scenarios.contains(*s.uid);
    // The topic takes part in the comparison only for a scenario inside the tree whose package
    // topic has a local id; otherwise a different topic is no difference.
    const bool same = text::trim(local->title) == text::trim(s.title) && local->body_md == s.body_md &&
                      same_json(local->i18n_json, i18n) && local->archived == s.archived &&
                      (!(in_tree && topic >= 0) || local->topic_id == topic);
    bool keep = false;
    if (same) {
      ++v.preview.gleich;
    } else {
      // Asked only when the contents differ: a local edit that arrived at the same text as the
      // package is no conflict.
      if (changed_after(v, local->updated_at)) {
        note_local_conflict(v, *s.uid, "scenario", local->title, "geaendert");
        keep = keep_local(v, *s.uid);
      }
      if (keep) {
        ++v.preview.gleich;
      } else {
        ++v.preview.geaendert;
        if (v.apply) {
          HW_CHECK(questions::update_scenario(v.conn, local->id, s.title, s.body_md, i18n));
          // Outside the tree only the archived flag is written beside the content; topic and
          // position belong to the other branch.
          if (!in_tree) {
            HW_CHECK(set_archived(v.conn, "scenarios", local->id, s.archived));
          } else {
            HW_CHECK(v.conn.execute("UPDATE scenarios SET topic_id = ?2, archived = ?3, sort_order = ?4 WHERE id = ?1",
                                    local->id, topic >= 0 ? topic : local->topic_id, I{s.archived}, I(i)));
          }
          ++v.result.geaendert;
        }
      }
    }
    // Registered for kept and unchanged scenarios too, otherwise questions that name this key
    // would be refused.
    v.scenario_keys[s.key] = local->id;
  }
  return {};
}

// Translates a package question into the store's input form. Topic and scenario are passed in as
// local ids, since the package knows them only by nesting and key. Uid, archived flag, note and
// position are not part of it; walk_questions writes them separately.
questions::QuestionInput question_record(const Vergleich& v, const QuestionX& q, OI topic, OI scenario) {
  questions::QuestionInput in;
  in.topic_id = topic;
  in.scenario_id = scenario;
  in.qtype = q.qtype;
  in.title = q.title;
  in.body_md = q.body_md;
  in.options_json = compact(q.options_json);
  in.solution_md = q.solution_md;
  in.difficulty = q.difficulty;
  in.tags = q.tags;
  in.time_budget_s = q.time_budget_s;
  in.i18n_json = transfer::i18n_json_text(q.i18n);
  in.source = v.file_name;
  return in;
}

// Classifies each question of one package topic in this order: unknown here, same, local edit,
// past sessions affected. A negative `topic` means no local topic: a new question is then stored
// without one and a known question stays where it is.
Result<void> walk_questions(Vergleich& v, const std::vector<QuestionX>& list, I topic) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const QuestionX& q = list[i];
    // Type and content are checked in both modes and before the question's own writes. A refusal
    // ends the walk, and take_over then returns before its commit.
    if (std::ranges::find(kTypes, q.qtype) == kTypes.end())
      return fail(invalid_tr("Unbekannter Fragetyp", "Unknown question type", "„" + q.qtype + "“ (" + q.title + ")"));
    if (auto refusal = freigabe::check_question(q.qtype, q.options_json))
      return fail(AppError::invalid(*refusal + " (" + q.title + ")"));
    OI scenario;
    if (q.scenario) {
      auto it = v.scenario_keys.find(*q.scenario);
      if (it == v.scenario_keys.end())
        return fail(invalid_tr("Szenario-Schlüssel ist in der Datei nicht definiert",
                               "Scenario key is not defined in the file", "„" + *q.scenario + "“ (" + q.title + ")"));
      scenario = it->second;
    }
    // Turns the placeholder -1 into "no scenario", so that it cannot reach the scenario_id column.
    const OI written_scenario = scenario && *scenario >= 0 ? scenario : OI();
    std::optional<QuestionRow> local;
    if (valid(q.uid)) {
      HW_TRY(row, question_by_uid(v.conn, *q.uid));
      local = std::move(row);
    }
    if (!local) {
      I id = -1;
      // A topic package does not bring in an archived question that is unknown here; its key still
      // resolves, to -1. A playlist package inserts it, archived, because a playlist item may name
      // its key.
      const bool skip = v.art == "topic" && q.archived;
      if (!skip) {
        ++v.preview.neu;
        if (v.apply) {
          HW_TRY(nid, questions::insert_question(v.conn, question_record(v, q, topic >= 0 ? OI(topic) : OI(),
                                                                          written_scenario)));
          id = nid;
          if (valid(q.uid)) HW_CHECK(v.conn.execute("UPDATE questions SET uid = ?2 WHERE id = ?1", id, *q.uid));
          if (q.archived) HW_CHECK(set_archived(v.conn, "questions", id, true));
          HW_CHECK(merge_note(v, 1, id, q.note));
          HW_CHECK(v.conn.execute("UPDATE questions SET sort_order = ?2 WHERE id = ?1", id, I(i)));
          ++v.result.neu;
        }
      }
      // Only questions with a key can be named by playlist items.
      if (q.key) v.question_keys[*q.key] = id;
      continue;
    }
    // Marked before any decision, so that a question that is kept or left out is not taken for
    // missing afterwards.
    v.seen_questions.insert(*q.uid);
    // With no local topic to compare against, the question's present topic is the expected one,
    // and it cannot count as moved.
    const OI expected = topic >= 0 ? OI(topic) : local->topic_id;
    const bool moved = local->topic_id != expected;
    const std::string options = compact(q.options_json);
    const std::string i18n = transfer::i18n_json_text(q.i18n);
    // A scenario of -1 is new and has no id during a check, so it cannot be compared and counts as
    // equal. Otherwise both sides have none or both have the same id.
    const bool same_scenario =
        (scenario && *scenario == -1) || (!local->scenario_id && !scenario) || (local->scenario_id == scenario);
    const bool same = local->qtype == q.qtype && text::trim(local->title) == text::trim(q.title) &&
                      local->body_md == q.body_md && same_json(local->options_json, options) &&
                      local->solution_md == q.solution_md && local->difficulty == q.difficulty &&
                      local->tags == q.tags && local->time_budget_s == q.time_budget_s && same_scenario &&
                      same_json(local->i18n_json, i18n) && local->archived == q.archived;
    // A differing note or position does not count as a change, but a take-over still merges the
    // one and writes the other.
    if (same && !moved) {
      ++v.preview.gleich;
      if (v.apply) {
        HW_CHECK(merge_note(v, 1, local->id, q.note));
        if (topic != -1) HW_CHECK(v.conn.execute("UPDATE questions SET sort_order = ?2 WHERE id = ?1", local->id, I(i)));
      }
      if (q.key) v.question_keys[*q.key] = local->id;
      continue;
    }
    // For a question, keeping does not block the package's version: it makes the take-over save
    // the local version as a separate question first.
    bool keep = false;
    if (changed_after(v, local->updated_at)) {
      note_local_conflict(v, *q.uid, "question", local->title, "geaendert");
      keep = keep_local(v, *q.uid);
    }
    std::string decision = "uebernehmen";
    HW_TRY(usage, questions::question_usage(v.conn, local->id));
    // Concerns a question that was already used in a session and whose type, options, text or
    // translations no longer match the package's, as match_fingerabdruck judges. Overwriting it
    // would put a different question behind the recorded answers, so the lecturer decides; without
    // an answer a copy is made.
    if (usage.sessions >= 1 &&
        !wertung::match_fingerabdruck({local->qtype, local->options_json, local->body_md, local->i18n_json},
                                      {q.qtype, options, q.body_md, i18n})) {
      v.preview.wertung.push_back({*q.uid, local->title, usage.sessions});
      auto it = v.decisions.wertung.find(*q.uid);
      decision = it == v.decisions.wertung.end() ? "kopie" : it->second;
    }
    // The local question stays entirely as it is, note and position included. Its key still
    // resolves, so playlist items in the package can use it.
    if (decision == "auslassen") {
      ++v.preview.gleich;
      if (v.apply) ++v.result.ausgelassen;
      if (q.key) v.question_keys[*q.key] = local->id;
      continue;
    }
    // A question that was both moved and edited is counted once, as moved.
    ++(moved ? v.preview.verschoben : v.preview.geaendert);
    I write_id = local->id;
    if (v.apply) {
      const auto record = question_record(v, q, topic >= 0 ? OI(topic) : local->topic_id, written_scenario);
      // Saves the edited local version as a new row before update_question overwrites the
      // original. The uid is not among the copied columns, since it must stay with the row that
      // receives the package's content. With "kopie" this is not needed, because the old row
      // survives there anyway.
      if (keep && decision != "kopie") {
        HW_CHECK(v.conn.execute(
            "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, solution_md, difficulty, tags, "
            "archived, sort_order, source, time_budget_s, scenario_id, i18n_json, note, hinweise_ok, created_at, "
            "updated_at) SELECT topic_id, qtype, title, body_md, options_json, solution_md, difficulty, tags, "
            "archived, sort_order, source, time_budget_s, scenario_id, i18n_json, note, hinweise_ok, "
            "datetime('now'), datetime('now') FROM questions WHERE id = ?1",
            local->id));
        ++v.result.kopien;
      }
      // The old row keeps its id, and with it what still refers to that id, but gets a random uid
      // of 32 hex digits. It must give up its uid before the new row takes it, so that two rows do
      // not share it. The new row carries the package's uid and is the one later packages will
      // match.
      if (decision == "kopie") {
        HW_CHECK(v.conn.execute("UPDATE questions SET uid = lower(hex(randomblob(16))) WHERE id = ?1", local->id));
        HW_TRY(nid, questions::insert_question(v.conn, record));
        write_id = nid;
        HW_CHECK(v.conn.execute("UPDATE questions SET uid = ?2 WHERE id = ?1", write_id, *q.uid));
        // Playlists follow the new version. Only these references are redirected; others stay on
        // the old row.
        HW_CHECK(v.conn.execute("UPDATE playlist_items SET question_id = ?2 WHERE question_id = ?1", local->id,
                                write_id));
        ++v.result.kopien;
      } else {
        HW_CHECK(questions::update_question(v.conn, local->id, record));
      }
      // insert_question and update_question are not given the archived flag, so it is set on the
      // row that now carries the package's content.
      HW_CHECK(set_archived(v.conn, "questions", write_id, q.archived));
      HW_CHECK(merge_note(v, 1, write_id, q.note));
      if (topic != -1) HW_CHECK(v.conn.execute("UPDATE questions SET sort_order = ?2 WHERE id = ?1", write_id, I(i)));
      ++v.result.geaendert;
    }
    // After "kopie" this is the new row, to which the playlist items were switched above. The item
    // comparison in walk_playlist_node therefore still finds them equal.
    if (q.key) v.question_keys[*q.key] = write_id;
  }
  return {};
}

// Walks the package's topics from the top down, so that a new parent has its id before its
// children are handled. For a topic package it inserts, updates and moves topics. For a playlist
// package the topics serve only to place scenarios and questions: an existing topic gets at most a
// merged note, and names and parents stay local.
Result<void> walk_topics(Vergleich& v, const std::vector<TopicX>& list, OI parent, bool playlist_package) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const TopicX& t = list[i];
    std::optional<TopicRow> local;
    if (valid(t.uid)) {
      HW_TRY(row, topic_by_uid(v.conn, *t.uid));
      local = std::move(row);
    }
    if (playlist_package) {
      if (!local) {
        // Must be set before walk_scenarios, which may create the fallback topic under this name.
        // Questions do not need that topic; they are stored without one.
        v.missing_topic_name = t.name;
        HW_CHECK(walk_scenarios(v, t.scenarios, -1));
        HW_CHECK(walk_questions(v, t.questions, -1));
        continue;
      }
      v.seen_topics.insert(*t.uid);
      ++v.preview.gleich;
      if (v.apply) HW_CHECK(merge_note(v, 0, local->id, t.note));
      HW_CHECK(walk_scenarios(v, t.scenarios, local->id));
      HW_CHECK(walk_questions(v, t.questions, local->id));
      HW_CHECK(walk_topics(v, t.children, local->id, true));
      continue;
    }
    const std::string i18n = transfer::i18n_json_text(t.i18n);
    if (!local) {
      ++v.preview.neu;
      // Stays -1 in a check and is passed down as the parent, so that known topics below a new one
      // are recognised as moved.
      I id = -1;
      if (v.apply) {
        HW_TRY(nid, questions::insert_topic(v.conn, parent && *parent >= 0 ? parent : OI(), t.name));
        id = nid;
        HW_CHECK(v.conn.execute("UPDATE topics SET sort_order = ?2, i18n_json = ?3, archived = ?4 WHERE id = ?1", id,
                                I(i), i18n, I{t.archived}));
        if (valid(t.uid)) HW_CHECK(v.conn.execute("UPDATE topics SET uid = ?2 WHERE id = ?1", id, *t.uid));
        ++v.result.neu;
        HW_CHECK(merge_note(v, 0, id, t.note));
      }
      HW_CHECK(walk_scenarios(v, t.scenarios, id));
      HW_CHECK(walk_questions(v, t.questions, id));
      HW_CHECK(walk_topics(v, t.children, id, false));
      continue;
    }
    v.seen_topics.insert(*t.uid);
    // Where the shared branch hangs is a local matter: the root does not count as moved, and its
    // parent and position are not written.
    const bool is_root = local->id == v.root;
    const bool moved = !is_root && (parent != local->parent_id || (parent && *parent < 0));
    // Hanging a topic below one of its own descendants would cut the branch off in a loop. If 8
    // lies below 5 in the database and the package puts 5 below 8, topic_subtree(5) gives {5, 8},
    // which contains the new parent, and the package is refused.
    if (moved && parent && *parent >= 0) {
      HW_TRY(sub, topic_subtree(v.conn, local->id));
      if (std::ranges::find(sub, *parent) != sub.end())
        return fail(AppError::invalid(std::string(i18n::tr("Das Thema", "The topic")) + " „" + local->name + "“ " +
                                      std::string(i18n::tr("liegt hier über dem Ast, unter den es gehört — bitte "
                                                           "zuerst zurückverschieben",
                                                           "sits above the branch it belongs to here — please move it "
                                                           "back first"))));
    }
    const bool same = text::trim(local->name) == text::trim(t.name) && same_json(local->i18n_json, i18n) &&
                      local->archived == t.archived;
    // Kept apart from the counting because position and note are written for unchanged and kept
    // topics as well.
    bool write = false;
    if (same && !moved) {
      ++v.preview.gleich;
    } else {
      bool keep = false;
      if (changed_after(v, local->updated_at)) {
        note_local_conflict(v, *t.uid, "topic", local->name, "geaendert");
        keep = keep_local(v, *t.uid);
      }
      // Keeping covers name, translations, archived flag and parent together; the topic stays
      // where it hangs locally.
      if (keep) {
        ++v.preview.gleich;
      } else {
        ++(moved ? v.preview.verschoben : v.preview.geaendert);
        write = true;
      }
    }
    if (v.apply) {
      if (write) {
        if (is_root) {
          HW_CHECK(v.conn.execute(
              "UPDATE topics SET name = ?2, i18n_json = ?3, archived = ?4, updated_at = datetime('now') WHERE id = ?1",
              local->id, trimmed(t.name), i18n, I{t.archived}));
        } else {
          HW_CHECK(v.conn.execute(
              "UPDATE topics SET name = ?2, i18n_json = ?3, archived = ?4, parent_id = ?5, "
              "updated_at = datetime('now') WHERE id = ?1",
              local->id, trimmed(t.name), i18n, I{t.archived}, parent));
        }
        ++v.result.geaendert;
      }
      // Leaves updated_at alone, so that a mere change of order does not later look like an edit.
      if (!is_root) HW_CHECK(v.conn.execute("UPDATE topics SET sort_order = ?2 WHERE id = ?1", local->id, I(i)));
      HW_CHECK(merge_note(v, 0, local->id, t.note));
    }
    // The content below is walked even if the topic itself was kept. Scenarios come first, since
    // the questions refer to their keys.
    HW_CHECK(walk_scenarios(v, t.scenarios, local->id));
    HW_CHECK(walk_questions(v, t.questions, local->id));
    HW_CHECK(walk_topics(v, t.children, local->id, false));
  }
  return {};
}

// Must run after the complete walk, since an item missing from its old place may turn up in a
// later topic. Questions go first, then scenarios, then topics, so that what contained them may be
// empty by the time its turn comes.
Result<void> remove_missing_topics(Vergleich& v) {
  for (const auto& [uid, q] : v.questions) {
    // The order of the two tests matters: keep_local_addition notes a conflict, which must not
    // happen for a question the package contains.
    if (v.seen_questions.contains(uid) || keep_local_addition(v, uid, "question", q.title, q.created_at)) continue;
    ++v.preview.entfernt;
    if (!v.apply) continue;
    HW_TRY(usage, questions::question_usage(v.conn, q.id));
    // A question that sessions or playlists refer to is archived instead of deleted, so that they
    // keep their row. Both outcomes count as removed.
    if (usage.sessions == 0 && usage.playlists == 0) {
      HW_CHECK(questions::delete_question(v.conn, q.id));
    } else {
      HW_CHECK(set_archived(v.conn, "questions", q.id, true));
    }
    ++v.result.entfernt;
  }
  for (const auto& [uid, s] : v.scenarios) {
    if (v.seen_scenarios.contains(uid) || keep_local_addition(v, uid, "scenario", s.title, s.created_at)) continue;
    ++v.preview.entfernt;
    if (!v.apply) continue;
    HW_TRY(usage, questions::scenario_usage(v.conn, s.id));
    // Questions removed above no longer count here unless they were only archived. A scenario
    // still in use is archived.
    if (usage.questions > 0 || usage.playlists > 0) {
      HW_CHECK(set_archived(v.conn, "scenarios", s.id, true));
    } else {
      HW_CHECK(questions::delete_scenario(v.conn, s.id));
    }
    ++v.result.entfernt;
  }
  // Deepest first, so a parent sees its children gone.
  std::map<I, const TopicRow*> by_id;
  // Points into `v.topics`, which does not change during the removal.
  for (const auto& [uid, t] : v.topics) by_id[t.id] = &t;
  std::vector<std::pair<int, std::string>> order;
  for (const auto& [uid, t] : v.topics) {
    if (v.seen_topics.contains(uid) || t.id == v.root) continue;
    int depth = 0;
    // Counts the steps up to the shared root: its child has depth 1, a grandchild 2. The count is
    // limited by the number of topics, so the loop ends even if parent links form a ring.
    for (OI p = t.parent_id; p && by_id.contains(*p) && depth <= static_cast<int>(by_id.size()); p = by_id[*p]->parent_id)
      ++depth;
    // Negated, so that the ascending sort puts the deepest first: depths 1, 3, 2 become -1, -3, -2
    // and are handled as -3, -2, -1.
    order.emplace_back(-depth, uid);
  }
  std::ranges::stable_sort(order, {}, &std::pair<int, std::string>::first);
  for (const auto& [d, uid] : order) {
    const TopicRow& t = v.topics.at(uid);
    if (keep_local_addition(v, uid, "topic", t.name, t.created_at)) continue;
    ++v.preview.entfernt;
    if (!v.apply) continue;
    // Counts the rows directly below the topic as they are now, including kept local additions and
    // items that were only archived. One of them is enough to have the topic archived rather than
    // deleted.
    HW_TRY(held, v.conn.query_value<I>(
                     "SELECT (SELECT count(*) FROM topics WHERE parent_id = ?1) + "
                     "(SELECT count(*) FROM questions WHERE topic_id = ?1) + "
                     "(SELECT count(*) FROM scenarios WHERE topic_id = ?1)",
                     t.id));
    HW_TRY(usage, questions::topic_usage(v.conn, t.id));
    const bool used = usage.subtopics + usage.questions + usage.scenarios + usage.playlist_refs + usage.session_refs +
                          usage.external_refs >
                      0;
    if (held.value_or(0) > 0 || used) {
      HW_CHECK(set_archived(v.conn, "topics", t.id, true));
    } else {
      HW_CHECK(questions::delete_topic(v.conn, t.id));
    }
    ++v.result.entfernt;
  }
  return {};
}

// The part of a playlist item that is compared with the package. `question` is none for an item
// without a question and for a package key that does not resolve.
struct ItemEntry {
  OI question;
  bool peer;
  I priority;
  bool operator==(const ItemEntry&) const = default;
};

// Accepts 1 to 3; a missing value, 0 or 7 becomes 2. Comparing and writing both go through it, so
// an item stored as 2 equals one without a priority.
I priority_of(const std::optional<I>& p) { return p && *p >= 1 && *p <= 3 ? *p : 2; }

// Declared ahead because nodes and their items call each other in turn.
Result<void> walk_playlist_node(Vergleich& v, const PlaylistX& node, OI parent, I position);

// Brings a node's items and child nodes into the package's order. Both share one numbering, since
// a child can stand between two items. A `node_id` of -1 is a new node during a check: it has no
// local items to compare.
Result<void> walk_playlist_items(Vergleich& v, const PlaylistX& node, I node_id) {
  const std::size_t n_items = node.items.size();
  std::vector<std::pair<std::size_t, std::size_t>> children;  // (key, package index)
  for (std::size_t c = 0; c < node.children.size(); ++c) {
    const auto& a = node.children[c].after_items;
    // The key is the number of items that stand before the child. A missing number, or one larger
    // than the item count, puts the child at the end.
    children.emplace_back(a && *a <= n_items ? static_cast<std::size_t>(*a) : n_items, c);
  }
  // Stable, so that children standing after the same item keep their package order.
  std::ranges::stable_sort(children, {}, &std::pair<std::size_t, std::size_t>::first);

  std::vector<std::tuple<I, I>> local;
  std::vector<bool> claimed;
  if (v.apply && node_id >= 0) {
    HW_TRY(rows, v.conn.query<I, I>(
                     "SELECT id, question_id FROM playlist_items WHERE playlist_id = ?1 ORDER BY sort_order, id",
                     node_id));
    local = std::move(rows);
    claimed.assign(local.size(), false);
  }
  for (std::size_t i = 0; i < n_items; ++i) {
    const auto& item = node.items[i];
    auto key = v.question_keys.find(item.question);
    // Refused in a check as well, so a package with such a gap does not get as far as a preview.
    if (key == v.question_keys.end())
      return fail(invalid_tr("Fragen-Schlüssel ist in der Datei nicht definiert",
                             "Question key is not defined in the file", "„" + item.question + "“ (" + node.name + ")"));
    if (!v.apply) continue;
    // The item's index plus the children placed before it. With three items and children after 1
    // and after 3, the items get 0, 2 and 3 and the children 1 and 4.
    const I sort = static_cast<I>(i) + std::ranges::count_if(children, [&](const auto& c) { return c.first <= i; });
    const I prio = priority_of(item.priority);
    bool done = false;
    // Each local row is claimed at most once, so a question that appears twice in the package is
    // matched with two rows. Reusing a row keeps its id, to which session_questions may refer.
    for (std::size_t l = 0; l < local.size() && !done; ++l) {
      if (claimed[l] || std::get<1>(local[l]) != key->second) continue;
      claimed[l] = done = true;
      HW_CHECK(v.conn.execute("UPDATE playlist_items SET sort_order = ?2, peer_instruction = ?3, priority = ?4 WHERE id = ?1",
                              std::get<0>(local[l]), sort, I{item.peer_instruction}, prio));
    }
    if (!done)
      HW_CHECK(v.conn.execute(
          "INSERT INTO playlist_items (playlist_id, question_id, sort_order, peer_instruction, priority) "
          "VALUES (?1, ?2, ?3, ?4, ?5)",
          node_id, key->second, sort, I{item.peer_instruction}, prio));
  }
  for (std::size_t l = 0; l < local.size(); ++l) {
    if (claimed[l]) continue;
    // Detaches recorded session questions before the item they came from is deleted, so that they
    // do not refer to a missing row.
    HW_CHECK(v.conn.execute("UPDATE session_questions SET playlist_item_id = NULL WHERE playlist_item_id = ?1",
                            std::get<0>(local[l])));
    HW_TRY(n, v.conn.execute("DELETE FROM playlist_items WHERE id = ?1", std::get<0>(local[l])));
    if (n == 0) return fail(AppError::not_found());
  }
  for (std::size_t c = 0; c < children.size(); ++c) {
    // The child's key plus the number of children before it, which fills the gaps left by the item
    // positions above.
    const I sort = static_cast<I>(children[c].first + c);
    HW_CHECK(walk_playlist_node(v, node.children[children[c].second], node_id >= 0 ? OI(node_id) : OI(), sort));
  }
  return {};
}

// Handles one node and, through walk_playlist_items, what is below it. No `parent` means the main
// playlist. The scenario and question keys must have been filled by walk_topics before.
Result<void> walk_playlist_node(Vergleich& v, const PlaylistX& node, OI parent, I position) {
  std::optional<NodeRow> local;
  if (valid(node.uid)) {
    HW_TRY(row, playlist_by_uid(v.conn, *node.uid));
    local = std::move(row);
  }
  const std::string i18n = transfer::i18n_json_text(node.i18n);
  static constexpr std::array<std::string_view, 2> allowed{"name", "preamble_md"};
  // Translations may cover only these two fields; others refuse the package in both modes.
  HW_CHECK(sprachfassungen::check_i18n_json(i18n, allowed));
  OI scenario;
  if (node.scenario) {
    auto it = v.scenario_keys.find(*node.scenario);
    if (it == v.scenario_keys.end())
      return fail(invalid_tr("Szenario-Schlüssel ist in der Datei nicht definiert",
                             "Scenario key is not defined in the file",
                             "„" + *node.scenario + "“ (" + node.name + ")"));
    scenario = it->second;
  }
  // The position in the tree decides first; below a main playlist, a kind other than "complex" is
  // stored as "section".
  const std::string kind = !parent ? "root" : node.kind == "complex" ? "complex" : "section";
  // Limited before both comparing and writing, so a package value of 900 equals a stored 500 and
  // is not reported as changed again.
  const I pool = std::clamp<I>(node.pool_n, 0, 500);
  if (!local) {
    ++v.preview.neu;
    if (!v.apply) return walk_playlist_items(v, node, -1);
    I sort = position;
    if (!parent) {
      // A node without a parent goes before the existing main playlists: with 0 as the smallest
      // position it gets -1, and in an empty table 0.
      HW_TRY(top, v.conn.query_value<I>("SELECT COALESCE(MIN(sort_order) - 1, 0) FROM playlists WHERE parent_id IS NULL"));
      sort = top.value_or(0);
    }
    // Only a main playlist takes the package's archived flag. An invalid uid is stored as none.
    HW_CHECK(v.conn.execute(
        "INSERT INTO playlists (parent_id, kind, name, preamble_md, scenario_id, skipped, sort_order, i18n_json, "
        "archived, created_at, updated_at, pool_n, note, uid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
        "datetime('now'), datetime('now'), ?10, ?11, ?12)",
        parent, kind, trimmed(node.name), node.preamble_md, scenario && *scenario >= 0 ? scenario : OI(),
        I{node.skipped}, sort, i18n, I{!parent && node.archived}, pool, trimmed(node.note),
        valid(node.uid) ? node.uid : std::optional<std::string>()));
    // Must be read before the next insert on this connection, since the items and children below
    // insert rows too.
    HW_TRY(nid, v.conn.query_value<I>("SELECT last_insert_rowid()"));
    ++v.result.neu;
    return walk_playlist_items(v, node, nid.value_or(-1));
  }
  v.seen_nodes.insert(*node.uid);
  const bool is_root = local->id == v.root;
  const bool moved = !is_root && local->parent_id != parent;
  // The same protection as for topics: a node cannot be put below a node of its own subtree.
  if (moved && parent && *parent >= 0) {
    HW_TRY(sub, playlist_subtree(v.conn, local->id));
    if (std::ranges::find(sub, *parent) != sub.end())
      return fail(AppError::invalid(std::string(i18n::tr("Der Abschnitt", "The section")) + " „" + local->name + "“ " +
                                    std::string(i18n::tr("liegt hier über dem Teil, unter den er gehört — bitte zuerst "
                                                         "zurückverschieben",
                                                         "sits above the part it belongs to here — please move it "
                                                         "back first"))));
  }
  // As for questions, -1 is a scenario that is new and still without an id during a check, so it
  // counts as equal.
  const bool same_scenario = local->scenario_id ? (scenario && (*scenario == *local->scenario_id || *scenario == -1))
                                                : (!scenario || *scenario == -1);
  // The last condition follows what the update below writes: the archived flag for the shared
  // root, the kind for nodes beneath it.
  const bool fields = text::trim(local->name) == text::trim(node.name) &&
                      local->preamble_md.value_or("") == node.preamble_md.value_or("") &&
                      same_json(local->i18n_json, i18n) && same_scenario && local->skipped == node.skipped &&
                      local->pool_n == pool && (is_root ? local->archived == node.archived : local->kind == kind);
  const bool changed = !fields || moved;

  std::vector<ItemEntry> have, want;
  {
    HW_TRY(rows, v.conn.query<OI, I, I>(
                     "SELECT question_id, peer_instruction, priority FROM playlist_items WHERE playlist_id = ?1 "
                     "ORDER BY sort_order, id",
                     local->id));
    for (auto& [q, p, pr] : rows) have.push_back({q, p != 0, pr});
    for (const auto& item : node.items) {
      auto it = v.question_keys.find(item.question);
      // An unknown key becomes none here and is refused afterwards in walk_playlist_items.
      want.push_back({it == v.question_keys.end() ? OI() : OI(it->second), item.peer_instruction,
                      priority_of(item.priority)});
    }
  }
  // Compares length, order, question, peer flag and priority, so swapping two items is already a
  // difference.
  const bool items_same = have == want;

  bool keep = false;
  // The decision concerns the node's own fields. Its items follow the package in either case.
  if (changed && changed_after(v, local->updated_at)) {
    note_local_conflict(v, *node.uid, "node", local->name, "geaendert");
    keep = keep_local(v, *node.uid);
  }
  if (changed && !keep) {
    ++(moved ? v.preview.verschoben : v.preview.geaendert);
    if (v.apply) {
      // A scenario of -1 leaves the stored one, while none clears it: NULL = -1 is not true in
      // SQL, so ELSE writes NULL. The other CASE expressions keep the archived flag of sections,
      // the kind of main playlists and the parent of the shared root.
      HW_CHECK(v.conn.execute(
          "UPDATE playlists SET name = ?2, preamble_md = ?3, i18n_json = ?4, "
          "scenario_id = CASE WHEN ?5 = -1 THEN scenario_id ELSE ?5 END, skipped = ?6, pool_n = ?7, "
          "archived = CASE WHEN parent_id IS NULL THEN ?8 ELSE archived END, "
          "kind = CASE WHEN parent_id IS NOT NULL THEN ?9 ELSE kind END, "
          "parent_id = CASE WHEN ?10 THEN parent_id ELSE ?11 END, updated_at = datetime('now') WHERE id = ?1",
          local->id, trimmed(node.name), node.preamble_md, i18n, scenario, I{node.skipped}, pool, I{node.archived},
          kind, I{is_root}, parent));
      ++v.result.geaendert;
    }
  } else if (items_same) {
    ++v.preview.gleich;
  } else {
    // Reached when only the items differ, or when the node's fields were kept and its items
    // differ.
    ++v.preview.geaendert;
    if (v.apply) ++v.result.geaendert;
  }
  if (v.apply) {
    if (!is_root) HW_CHECK(v.conn.execute("UPDATE playlists SET sort_order = ?2 WHERE id = ?1", local->id, position));
    HW_CHECK(merge_note(v, 2, local->id, node.note));
  }
  return walk_playlist_items(v, node, local->id);
}

// Runs after the walk, so nodes it moved elsewhere have already left the subtrees deleted here.
// The local nodes are first split into kept additions and candidates, because a candidate may
// contain a kept node that comes later in uid order.
Result<void> remove_missing_playlist_nodes(Vergleich& v) {
  std::vector<const NodeRow*> gone;
  std::set<I> kept;
  for (const auto& [uid, n] : v.nodes) {
    if (v.seen_nodes.contains(uid) || n.id == v.root) continue;
    if (keep_local_addition(v, uid, "node", n.name, n.created_at))
      kept.insert(n.id);
    else
      gone.push_back(&n);
  }
  for (const NodeRow* n : gone) {
    // A node goes with its subtree: one that holds a kept local addition stays, so the
    // addition is not lost with it.
    if (!kept.empty()) {
      HW_TRY(sub, playlist_subtree(v.conn, n->id));
      if (std::ranges::any_of(sub, [&](I id) { return kept.contains(id); })) continue;
    }
    // Needed in a take-over only: a check deletes nothing, so there the candidates are all still
    // present.
    if (v.apply) {
      HW_TRY(there, v.conn.query_value<I>("SELECT count(*) FROM playlists WHERE id = ?1", n->id));
      if (there.value_or(0) == 0) continue;  // went with an earlier candidate's subtree
    }
    ++v.preview.entfernt;
    if (!v.apply) continue;
    HW_CHECK(playlists::delete_subtree(v.conn, n->id));
    ++v.result.entfernt;
  }
  return {};
}

Result<void> walk_body(Vergleich& v) {
  if (v.art == "topic") {
    HW_CHECK(walk_topics(v, v.package.topics, std::nullopt, false));
    return remove_missing_topics(v);
  }
  // The topics come first although a playlist is taken over, because they fill the scenario and
  // question keys that the playlist's nodes and items refer to.
  HW_CHECK(walk_topics(v, v.package.topics, std::nullopt, true));
  const PlaylistX* root = nullptr;
  for (const auto& p : v.package.playlists)
    if (p.uid && *p.uid == v.package.staffelstab->wurzel) {
      // Only the playlist named as root in the baton record is taken over; others in the package
      // are not walked.
      root = &p;
      break;
    }
  if (!root)
    return fail(invalid_tr("Das Paket enthält die genannte Playlist nicht", "The package does not contain the named playlist"));
  HW_CHECK(walk_playlist_node(v, *root, std::nullopt, 0));
  return remove_missing_playlist_nodes(v);
}

// In a take-over every write of the walk, the removals included, is recorded into one
// trash entry, so that a take-over that overwrote local work can be undone.
Result<void> walk_package(Vergleich& v) {
  // A check writes nothing and therefore needs no trash entry.
  if (!v.apply) return walk_body(v);
  const std::string title = std::string(i18n::tr("Übernahme", "Takeover")) + ": " + v.preview.name;
  return papierkorb::delete_with_snapshot(v.conn, "uebernahme", title, [&](Connection&) { return walk_body(v); });
}

// Reads the uids selected by `sql` and then each full row through `read`, keyed by uid. Rows
// without a uid are left out, since they cannot be matched with a package; the removal steps do
// not consider them on their own.
template <class Row, class Read>
Result<void> fill(Connection& c, const std::string& sql, std::map<std::string, Row>& out, Read read) {
  HW_TRY(uids, c.query_column<std::optional<std::string>>(sql));
  for (const auto& uid : uids) {
    if (!uid) continue;
    HW_TRY(row, read(c, *uid));
    if (row) out.emplace(*uid, std::move(*row));
  }
  return {};
}

// Prepares the walk: checks the package, finds its local root, reads the local tree and works out
// the preview's header. It does not refuse an outdated package but marks it, so that a check can
// show it; take_over refuses it.
Result<std::unique_ptr<Vergleich>> compare_package(Connection& conn, const Bundle& bundle, const Entscheidungen& decisions,
                                                   bool apply, const std::optional<std::string>& file_name) {
  HW_CHECK(transfer::check_bundle(bundle));
  if (!bundle.staffelstab) return fail(invalid_tr("Das ist kein Staffelstab-Paket", "This is not a baton package"));
  HW_TRY(root, find_local_root(conn, bundle));
  if (!root)
    return fail(invalid_tr("Das Thema oder die Playlist dieses Pakets gibt es hier nicht — bitte gewöhnlich importieren",
                           "This package's topic or playlist does not exist here — please import it the usual way"));
  const auto& s = *bundle.staffelstab;
  auto v = std::unique_ptr<Vergleich>(new Vergleich{.conn = conn, .package = bundle, .decisions = decisions, .apply = apply, .art = root->art, .root = root->id});
  if (root->art == "topic") {
    HW_TRY(ids, topic_subtree(conn, root->id));
    const std::string list = id_list(ids);
    HW_CHECK(fill(conn, "SELECT uid FROM topics WHERE id IN (" + list + ")", v->topics, topic_by_uid));
    HW_CHECK(fill(conn, "SELECT uid FROM scenarios WHERE topic_id IN (" + list + ")", v->scenarios, scenario_by_uid));
    HW_CHECK(fill(conn, "SELECT uid FROM questions WHERE topic_id IN (" + list + ")", v->questions, question_by_uid));
  } else {
    // Only the playlist's nodes are read. Topics, scenarios and questions a playlist package does
    // not mention are therefore not removed.
    HW_TRY(ids, playlist_subtree(conn, root->id));
    HW_CHECK(fill(conn, "SELECT uid FROM playlists WHERE id IN (" + id_list(ids) + ")", v->nodes, playlist_by_uid));
  }
  HW_TRY(row, conn.query<std::string, std::optional<std::string>, I>(
                  "SELECT inhaber, weitergegeben_am, lauf FROM staffelstab WHERE wurzel_uid = ?1", s.wurzel));
  I row_lauf = 0;
  if (!row.empty()) {
    row_lauf = std::get<2>(row.front());
    // While the baton is here, the time stays unset, and local items missing from the package are
    // kept by default.
    if (std::get<0>(row.front()) == "andere") v->handover = std::get<1>(row.front());
  }
  HW_TRY(label, partner_label(conn, s));
  HW_TRY(highest, last_lauf(conn, s.wurzel));
  Uebernahme& p = v->preview;
  p.wurzel_uid = s.wurzel;
  p.art = root->art;
  p.lokal_id = root->id;
  p.name = root->name;
  p.von_name = std::move(label);
  p.gesendet = s.gesendet;
  p.lauf = s.lauf;
  p.stab = s.stab;
  // Compares with the highest run number from the baton row and the history: if that is 4, a
  // package with 4 or 3 is outdated and one with 5 is not.
  p.veraltet = s.lauf <= std::max(row_lauf, highest);
  p.vorgabe_behalten = !v->handover;
  // Unlike the label shown in the preview, this may be empty. It is the form written to the baton
  // row, the history and merged notes.
  HW_TRY(partner, partner_of(conn, s));
  v->partner = std::move(partner);
  v->file_name = file_name;
  return v;
}

}  // namespace

Result<std::optional<LocalRoot>> find_local_root(Connection& conn, const Bundle& bundle) {
  if (!bundle.staffelstab) return std::optional<LocalRoot>();
  const auto& s = *bundle.staffelstab;
  // The kind must be tested here, because root_by_uid treats anything other than "topic" as a
  // playlist.
  if (!transfer::is_valid_uid(s.wurzel) || (s.art != "topic" && s.art != "playlist")) return std::optional<LocalRoot>();
  HW_TRY(root, root_by_uid(conn, s.art, s.wurzel));
  if (!root) return std::optional<LocalRoot>();
  return std::optional(LocalRoot{s.art, root->first, std::move(root->second)});
}

Result<Uebernahme> check_package(Connection& conn, const Bundle& bundle) {
  // Never committed: the lift and anything else stay out of the database.
  HW_TRY(tx, Transaction::begin(conn));
  // take_over does the same before comparing, so both look at the local texts in the same form.
  HW_CHECK(lift::add_german_variants(conn));
  const Entscheidungen none;
  HW_TRY(v, compare_package(conn, bundle, none, false, std::nullopt));
  HW_CHECK(walk_package(*v));
  // Taken out before the rollback; it consists of plain values and does not depend on the
  // transaction.
  Uebernahme out = std::move(v->preview);
  HW_CHECK(tx.rollback());
  return out;
}

Result<UebernahmeErgebnis> take_over(Connection& conn, const Bundle& bundle, const Entscheidungen& decisions,
                                     const std::optional<std::string>& file_name) {
  // Asked before the transaction begins, so a refusal leaves nothing to undo.
  HW_CHECK(refuse_while_import_pending(conn));
  HW_TRY(tx, Transaction::begin(conn));
  HW_CHECK(lift::add_german_variants(conn));
  HW_TRY(v, compare_package(conn, bundle, decisions, true, file_name));
  // Only compare_package knows the highest run number, so the refusal comes after it but before
  // the walk writes anything.
  if (v->preview.veraltet)
    return fail(invalid_tr("Dieses Paket ist nicht neuer als das zuletzt übernommene — es wurde nicht übernommen",
                           "This package is not newer than the last one taken over — it was not taken over"));
  HW_CHECK(walk_package(*v));
  const auto& s = *bundle.staffelstab;
  // One text for `seit` and `weitergegeben_am`, so the two cannot differ by a second.
  HW_TRY(seit, db_now(conn));
  if (s.stab) {
    // The baton is now held here. Clearing weitergegeben_am removes the hand-over time, so later
    // comparisons do not measure local edits against an old one. The run number does not go down:
    // max(7, 5) stays 7.
    HW_CHECK(conn.execute(
        "INSERT INTO staffelstab (wurzel_uid, art, inhaber, partner, seit, lauf, weitergegeben_am, stab_gewechselt) "
        "VALUES (?1, ?2, 'ich', ?3, ?4, ?5, NULL, 1) "
        "ON CONFLICT(wurzel_uid) DO UPDATE SET inhaber = 'ich', partner = excluded.partner, seit = excluded.seit, "
        "lauf = max(lauf, excluded.lauf), weitergegeben_am = NULL, stab_gewechselt = 1",
        s.wurzel, s.art, v->partner, seit, s.lauf));
  } else {
    // A read copy does not change the holder of an existing row, nor its hand-over time. Without a
    // row, the partner is entered as holder with the present moment as hand-over time, against
    // which the next package will measure local edits.
    HW_CHECK(conn.execute(
        "INSERT INTO staffelstab (wurzel_uid, art, inhaber, partner, seit, lauf, weitergegeben_am) "
        "VALUES (?1, ?2, 'andere', ?3, ?4, ?5, ?4) "
        "ON CONFLICT(wurzel_uid) DO UPDATE SET partner = excluded.partner, lauf = max(lauf, excluded.lauf)",
        s.wurzel, s.art, v->partner, seit, s.lauf));
  }
  // The history keeps the run number even after the baton row is gone, and last_lauf reads it, so
  // the same package is still recognised as outdated.
  HW_CHECK(record_event(conn, s.wurzel, s.stab ? "uebernommen" : "lesefassung_erhalten", v->partner, s.lauf));
  // A second time, because the walk may have written texts that the lift before the comparison
  // could not see.
  HW_CHECK(lift::add_german_variants(conn));
  HW_CHECK(tx.commit());
  UebernahmeErgebnis out = v->result;
  out.lokal_id = v->root;
  out.art = s.art;
  return out;
}

}  // namespace hw::store::staffelstab

namespace hw::store {

// Looks for the root first, so that a package without a local counterpart gives none instead of
// the error compare_package would return. Both steps run in one hold of the lock, so the root
// cannot disappear between them through another store operation.
Result<std::optional<staffelstab::Uebernahme>> staffelstab_pruefen(Store& store, const transfer::Bundle& bundle) {
  return store.with_lock([&](Connection& c) -> Result<std::optional<staffelstab::Uebernahme>> {
    HW_TRY(root, staffelstab::find_local_root(c, bundle));
    if (!root) return std::optional<staffelstab::Uebernahme>();
    HW_TRY(p, staffelstab::check_package(c, bundle));
    return std::optional(std::move(p));
  });
}

// The whole take-over runs in one hold of the lock, from the pending-import test to the commit.
Result<staffelstab::UebernahmeErgebnis> staffelstab_uebernehmen(Store& store, const transfer::Bundle& bundle,
                                                                const staffelstab::Entscheidungen& decisions,
                                                                const std::optional<std::string>& file_name) {
  return store.with_lock([&](Connection& c) { return staffelstab::take_over(c, bundle, decisions, file_name); });
}

}  // namespace hw::store
