// Applying an exchange document: one transaction, new rows only (a baton package reuses
// topics, scenarios and questions it finds by uid), the document's uids taken over where
// they are free.
#include <algorithm>
#include <array>
#include <deque>
#include <future>
#include <map>
#include <set>

#include "i18n.hpp"
#include "json/json.hpp"
#include "question/freigabe.hpp"
#include "question/sprachfassungen.hpp"
#include "store/core/lift.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/text_limits.hpp"
#include "store/courses/courses.hpp"
#include "store/questions/questions.hpp"
#include "store/transfer/transfer.hpp"
#include "text/text.hpp"
#include "util/fortschritt.hpp"

namespace hw::store::transfer {

namespace {

// Tables whose rows carry a uid; the only names that reach the SQL text.
enum class UidTable { topics, scenarios, questions, playlists };
std::string_view table_name(UidTable t) {
  switch (t) {
    case UidTable::topics: return "topics";
    case UidTable::scenarios: return "scenarios";
    case UidTable::questions: return "questions";
    case UidTable::playlists: return "playlists";
  }
  return "topics";
}

using KeyMap = std::map<std::string, std::int64_t, std::less<>>;

// New questions after the first, written several to a statement: SQLite builds the
// temporary index of the table's CHECK (qtype IN (...)) once per run of a statement,
// which per row cost four times the row's own insert. Each gets the id after the one
// before (the import is the only writer, deletes nothing, and the id triggers are set
// aside once its first question is in), so keys refer to a row before it is written.
class QuestionBatch {
 public:
  struct Row {
    std::int64_t id = 0;
    questions::QuestionInput in;
    std::int64_t position = 0;
    std::optional<std::string> uid;
    bool archived = false;
    std::string note;
    // The row's search index texts (title, body), when given here.
    std::optional<std::pair<std::string, std::string>> index;
  };
  static constexpr std::size_t kRows = 64;

  bool holds_uid(std::string_view uid) const { return uids_.contains(uid); }
  Result<void> add(Connection& conn, Row row) {
    if (row.uid) uids_.insert(*row.uid);
    rows_.push_back(std::move(row));
    if (rows_.size() >= kRows) return flush(conn);
    return {};
  }
  Result<void> flush(Connection& conn) {
    if (rows_.empty()) return {};
    constexpr std::size_t kBound = 17;  // the values bound per row
    std::string sql =
        "INSERT INTO questions (id, topic_id, qtype, title, body_md, options_json, solution_md, difficulty, tags, "
        "sort_order, source, time_budget_s, scenario_id, i18n_json, uid, archived, note, created_at, updated_at) VALUES ";
    // Plain "?" placeholders, numbered in order: SQLite looks each "?NNN" up among those
    // before it.
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      sql += r ? ",(" : "(";
      for (std::size_t c = 0; c < kBound; ++c) sql += "?,";
      sql += "datetime('now'),datetime('now'))";
    }
    HW_TRY(st, rows_.size() == kRows ? conn.prepare_cached(sql) : conn.prepare(sql));
    int at = 0;
    auto put = [&](const auto& value) { st.bind(++at, value); };
    for (const Row& row : rows_) {
      const auto& in = row.in;
      put(row.id), put(in.topic_id), put(in.qtype), put(text::trim(in.title)), put(in.body_md), put(in.options_json);
      put(in.solution_md), put(in.difficulty), put(in.tags), put(row.position), put(in.source), put(in.time_budget_s);
      put(in.scenario_id), put(in.i18n_json), put(row.uid), put(std::int64_t{row.archived}), put(row.note);
    }
    HW_CHECK(st.run());
    HW_CHECK(write_index(conn));
    rows_.clear();
    uids_.clear();
    return {};
  }
  // One question's entry in the search index.
  static Result<void> index_one(Connection& conn, std::int64_t id, const std::pair<std::string, std::string>& texts,
                                std::string_view tags) {
    HW_CHECK(conn.execute("INSERT INTO questions_fts (rowid, title, body_md, tags) VALUES (?1, ?2, ?3, ?4)", id,
                          texts.first, texts.second, tags));
    return {};
  }

 private:
  Result<void> write_index(Connection& conn) {
    std::size_t n = 0;
    while (n < rows_.size() && rows_[n].index) ++n;
    if (n == 0) return {};
    std::string sql = "INSERT INTO questions_fts (rowid, title, body_md, tags) VALUES ";
    for (std::size_t r = 0; r < n; ++r) sql += r ? ",(?,?,?,?)" : "(?,?,?,?)";
    HW_TRY(st, n == kRows ? conn.prepare_cached(sql) : conn.prepare(sql));
    int at = 0;
    auto put = [&](const auto& value) { st.bind(++at, value); };
    for (std::size_t r = 0; r < n; ++r)
      put(rows_[r].id), put(rows_[r].index->first), put(rows_[r].index->second), put(rows_[r].in.tags);
    HW_CHECK(st.run());
    return {};
  }

  std::vector<Row> rows_;
  std::set<std::string, std::less<>> uids_;
};

// The texts the search index's triggers give a question (its own title and body, each
// followed by every variant's), from its variants as read: the stored text is their
// dump, so the variants come in the same order. Only for variants that were checked
// (objects with text fields).
std::pair<std::string, std::string> index_texts(std::string_view title, std::string_view body,
                                                const nlohmann::json& i18n) {
  std::pair<std::string, std::string> out{std::string(title) + ' ', std::string(body) + ' '};
  if (!i18n.is_object()) return out;
  bool first = true;
  for (const auto& [lang, variant] : i18n.items()) {
    if (!first) {
      out.first += ' ';
      out.second += ' ';
    }
    first = false;
    if (!variant.is_object()) continue;
    for (auto [key, into] : {std::pair{"title", &out.first}, std::pair{"body_md", &out.second}}) {
      if (auto it = variant.find(key); it != variant.end() && it->is_string()) *into += it->get_ref<const std::string&>();
    }
  }
  return out;
}

struct ImportState {
  Connection& conn;
  KeyMap scenario_keys;
  KeyMap question_keys;
  // The next position in each topic a question was imported into: counted here, since
  // finding it reads the whole question table (the import is the only writer meanwhile).
  std::map<std::int64_t, std::int64_t> next_position;
  // The question table's id triggers, set aside after the first new question.
  std::optional<questions::TriggersAside> ids_aside;
  // Each topic created or reused, with its questions: records, or places in `text`.
  struct Applied {
    const TopicX* whole = nullptr;
    const TopicOutline* outline = nullptr;
    std::int64_t id = 0;
  };
  std::vector<Applied> applied_topics;
  std::optional<std::int64_t> target;
  std::optional<std::string> file_name;
  const Bundle& bundle;
  bool baton = false;
  TransferImportResult result;
  std::string_view text{};
  // The new questions after the first, not yet written; `last_id` the id of the last.
  QuestionBatch pending{};
  std::int64_t last_id = 0;
  // Whether a new row of the table lacks its German variant (questions, scenarios,
  // topics, playlists): the lift reads only the tables where one does.
  std::array<bool, 4> lacking{};
  // The new questions up to this id have their search index entries from here; from the
  // first one the lift may still change on, the index is built after the lift.
  std::int64_t indexed_through = 0;
};

// What the lift takes for a row without a German variant: none, or null.
bool lacks_german(const nlohmann::json& i18n) {
  if (!i18n.is_object()) return true;
  const auto de = i18n.find("de");
  return de == i18n.end() || de->is_null();
}
enum LiftedTable : std::size_t { kQuestions, kScenarios, kTopics, kPlaylists };

std::string with_key(std::string_view de, std::string_view en, std::string_view key) {
  return std::string(i18n::tr(de, en)) + ": \u201e" + std::string(key) + "\u201c";
}
std::string with_title(std::string text, std::string_view title) {
  return text + " (" + std::string(title) + ")";
}

Result<bool> uid_exists(ImportState& st, UidTable table, const std::optional<std::string>& uid, std::string_view key,
                        KeyMap& map) {
  if (!uid || !is_valid_uid(*uid)) return false;
  HW_TRY(id, st.conn.query_value<std::int64_t>(
                 "SELECT id FROM " + std::string(table_name(table)) + " WHERE uid = ?1", *uid));
  if (!id) return false;
  if (!key.empty()) map.insert_or_assign(std::string(key), *id);
  return true;
}

Result<void> claim_uid(ImportState& st, UidTable table, std::int64_t row_id, const std::optional<std::string>& uid) {
  if (!uid || !is_valid_uid(*uid)) return {};
  const std::string t(table_name(table));
  HW_TRY(taken, st.conn.query_value<std::int64_t>("SELECT count(*) FROM " + t + " WHERE uid = ?1", *uid));
  if (taken.value_or(0) != 0) return {};
  HW_CHECK(st.conn.execute("UPDATE " + t + " SET uid = ?2 WHERE id = ?1", row_id, *uid));
  return {};
}

Result<std::int64_t> create_import_root_topic(ImportState& st) {
  if (st.target) return *st.target;
  std::string name;
  if (!st.bundle.source_path.empty()) {
    name = st.bundle.source_path.back();
  } else if (st.file_name) {
    name = *st.file_name;
    auto strip = [&](std::string_view suffix) {
      while (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    };
    strip(".hwx");
    strip(".json");
  } else {
    name = "Import";
  }
  HW_TRY(id, questions::insert_topic(st.conn, std::nullopt, name));
  st.lacking[kTopics] = true;
  ++st.result.topics;
  st.result.first_topic_id = id;
  st.target = id;
  return id;
}

Result<void> set_archived(ImportState& st, UidTable table, std::int64_t id) {
  HW_CHECK(st.conn.execute(
      "UPDATE " + std::string(table_name(table)) + " SET archived = ?2, updated_at = datetime('now') WHERE id = ?1", id,
      std::int64_t{1}));
  return {};
}

Result<void> apply_scenario(ImportState& st, const ScenarioX& s, std::int64_t topic_id) {
  HW_CHECK(within_limit(s.title, kMaxNameBytes, "scenarios.title"));
  HW_CHECK(within_limit(s.body_md, kMaxTextBytes, "scenarios.body_md"));
  HW_TRY(id, questions::insert_scenario(st.conn, topic_id, s.title, s.body_md, i18n_json_text(s.i18n)));
  st.lacking[kScenarios] = st.lacking[kScenarios] || lacks_german(s.i18n);
  HW_CHECK(claim_uid(st, UidTable::scenarios, id, s.uid));
  if (s.archived) HW_CHECK(set_archived(st, UidTable::scenarios, id));
  if (!st.scenario_keys.emplace(s.key, id).second)
    return fail(AppError::invalid(with_key("Doppelter Szenario-Schlüssel in der Datei", "Duplicate scenario key in file", s.key)));
  ++st.result.scenarios;
  return {};
}

// What a question of the document gives without the database: read, checked and turned
// into its row's texts. The file import makes these several at once on other threads
// while the rows before them are written; the refusals are the same, met in the same
// order of checks.
struct PreparedQuestion {
  questions::QuestionInput in;  // all but topic_id and source
  // What the row takes of the record besides (its parsed values are let go where it was
  // read: freeing them took most of the rows' own time).
  std::optional<std::string> uid;
  bool archived = false;
  std::string note;  // trimmed
  bool note_blank = true;
  std::optional<std::string> key;
  bool lacking = false;
  // The search index texts, for a question that carries its German variant.
  std::optional<std::pair<std::string, std::string>> index;
};

Result<PreparedQuestion> prepare_question(const QuestionX& q, const KeyMap& scenario_keys) {
  if (!is_question_type(q.qtype))
    return fail(AppError::invalid(with_title(with_key("Unbekannter Fragetyp", "Unknown question type", q.qtype), q.title)));
  if (auto refusal = freigabe::check_question(q.qtype, q.options_json))
    return fail(AppError::invalid(with_title(*refusal, q.title)));
  PreparedQuestion p;
  if (q.scenario) {
    auto it = scenario_keys.find(*q.scenario);
    if (it == scenario_keys.end())
      return fail(AppError::invalid(with_title(with_key("Szenario-Schlüssel ist in der Datei nicht definiert",
                                                        "Scenario key is not defined in the file", *q.scenario),
                                               q.title)));
    p.in.scenario_id = it->second;
  }
  HW_CHECK(within_limit(q.title, kMaxNameBytes, "questions.title"));
  HW_CHECK(within_limit(q.body_md, kMaxTextBytes, "questions.body_md"));
  HW_CHECK(within_limit(q.solution_md, kMaxTextBytes, "questions.solution_md"));
  HW_CHECK(within_limit(q.note, kMaxTextBytes, "questions.note"));
  HW_CHECK(within_limit(q.tags, kMaxNameBytes, "questions.tags"));
  auto& in = p.in;
  in.qtype = q.qtype;
  in.title = q.title;
  in.body_md = q.body_md;
  in.options_json = json::dump(q.options_json);
  HW_CHECK(within_limit(in.options_json, kMaxTextBytes, "questions.options_json"));
  in.solution_md = q.solution_md;
  in.difficulty = q.difficulty;
  in.tags = q.tags;
  in.time_budget_s = q.time_budget_s;
  in.i18n_json = i18n_json_text(q.i18n);
  p.lacking = lacks_german(q.i18n);
  in.parsed_options = &q.options_json;
  in.parsed_i18n = &q.i18n;
  HW_CHECK(questions::validate_question_fields(in));
  in.parsed_options = nullptr;
  in.parsed_i18n = nullptr;
  if (!p.lacking) p.index = index_texts(text::trim(in.title), in.body_md, q.i18n);
  p.uid = q.uid;
  p.archived = q.archived;
  p.note = std::string(text::trim(q.note));
  p.note_blank = text::is_blank(q.note);
  p.key = q.key;
  return p;
}

// Whether the import may write into this topic: one that it made or found, or the target.
Result<void> topic_known(ImportState& st, std::int64_t topic_id) {
  if (st.next_position.contains(topic_id)) return {};
  return questions::topic_exists(st.conn, topic_id);
}

Result<void> apply_prepared(ImportState& st, PreparedQuestion&& p, std::int64_t topic_id) {
  const PreparedQuestion& q = p;
  questions::QuestionInput& in = p.in;
  in.topic_id = topic_id;
  in.source = st.file_name;
  const bool lacking = p.lacking;
  st.lacking[kQuestions] = st.lacking[kQuestions] || lacking;
  auto at = st.next_position.find(topic_id);
  if (at == st.next_position.end()) {
    HW_CHECK(topic_known(st, topic_id));
    HW_TRY(first, questions::next_question_sort_order(st.conn, topic_id));
    at = st.next_position.emplace(topic_id, first).first;
  }
  // The document's uid where it is free, written with the row rather than after it.
  std::optional<std::string_view> uid;
  if (q.uid && is_valid_uid(*q.uid) && !st.pending.holds_uid(*q.uid)) {
    HW_TRY(taken, st.conn.query_value<std::int64_t>("SELECT count(*) FROM questions WHERE uid = ?1", *q.uid));
    if (taken.value_or(0) == 0) uid = *q.uid;
  }
  std::int64_t id = 0;
  std::optional<std::pair<std::string, std::string>> index;
  // Indexed here while every new question before it was (none lacked its German variant).
  if (!lacking && (!st.ids_aside || st.last_id == st.indexed_through)) index = std::move(p.index);
  if (!st.ids_aside) {
    HW_TRY(first, questions::insert_question(st.conn, in, at->second, uid));
    id = first;
    if (index) HW_CHECK(QuestionBatch::index_one(st.conn, id, *index, in.tags));
    // After this first new question, every further one gets an id above the table's
    // high-water mark anyway (the import deletes no question): the triggers that keep
    // ids from being handed out twice would only give each insert a statement journal.
    HW_TRY(aside, questions::set_triggers_aside(st.conn, "questions", "hw\\_ids\\_questions\\_%"));
    st.ids_aside = std::move(aside);
    if (q.archived) HW_CHECK(set_archived(st, UidTable::questions, id));
    if (!q.note_blank) HW_CHECK(st.conn.execute("UPDATE questions SET note = ?2 WHERE id = ?1", id, q.note));
  } else {
    id = st.last_id + 1;
    HW_CHECK(st.pending.add(st.conn, {id, std::move(in), at->second, uid ? std::optional<std::string>(*uid) : std::nullopt,
                                      q.archived, q.note, index}));
  }
  if (index) st.indexed_through = id;
  st.last_id = id;
  ++at->second;
  if (q.key && !st.question_keys.emplace(*q.key, id).second)
    return fail(AppError::invalid(with_key("Doppelter Fragen-Schlüssel in der Datei", "Duplicate question key in file", *q.key)));
  ++st.result.questions;
  return {};
}

Result<void> apply_question(ImportState& st, const QuestionX& q, std::int64_t topic_id) {
  HW_TRY(p, prepare_question(q, st.scenario_keys));
  return apply_prepared(st, std::move(p), topic_id);
}

// The questions of an outline's topics in document order, read and checked ahead on other
// threads, a run at a time: reading and checking took most of a question's import, and
// the rows are written meanwhile. A run's refusal reaches the import only where the
// question stands, so the first refusal in the document is the one reported.
class PreparedAhead {
 public:
  static constexpr std::size_t kRun = 128;
  static constexpr std::size_t kAhead = 3;

  PreparedAhead(std::string_view text, const KeyMap& scenario_keys, std::vector<QuestionSpan> spans)
      : text_(text), keys_(scenario_keys), spans_(std::move(spans)) {
    while (runs_.size() < kAhead && started_ < spans_.size()) start();
  }
  // The next question in document order.
  Result<PreparedQuestion> next() {
    if (pos_ == current_.size()) {
      current_ = runs_.front().get();
      runs_.pop_front();
      pos_ = 0;
      if (started_ < spans_.size()) start();
    }
    return std::move(current_[pos_++]);
  }

 private:
  void start() {
    const std::size_t from = started_, to = std::min(spans_.size(), started_ + kRun);
    started_ = to;
    runs_.push_back(std::async(std::launch::async, [this, from, to] {
      std::vector<Result<PreparedQuestion>> out;
      out.reserve(to - from);
      for (std::size_t k = from; k < to; ++k) {
        auto q = read_question(text_, spans_[k]);
        if (!q) {
          out.emplace_back(std::unexpected(AppError::invalid(q.error().text())));
          continue;
        }
        out.push_back(prepare_question(*q, keys_));
      }
      return out;
    }));
  }

  std::string_view text_;
  const KeyMap& keys_;
  std::vector<QuestionSpan> spans_;
  std::size_t started_ = 0;
  std::deque<std::future<std::vector<Result<PreparedQuestion>>>> runs_;
  std::vector<Result<PreparedQuestion>> current_;
  std::size_t pos_ = 0;
};

const TopicX& head_of(const TopicX& t) { return t; }
const TopicX& head_of(const TopicOutline& t) { return t.head; }
void note_applied(ImportState& st, const TopicX& t, std::int64_t id) { st.applied_topics.push_back({&t, nullptr, id}); }
void note_applied(ImportState& st, const TopicOutline& t, std::int64_t id) {
  st.applied_topics.push_back({nullptr, &t, id});
}

template <class Node>
Result<void> apply_topics(ImportState& st, const std::vector<Node>& topics, std::optional<std::int64_t> parent) {
  static constexpr std::array<std::string_view, 1> kTopicFields = {"name"};
  // A baton package reuses the topics it finds by uid; the others are new, and the parent's
  // children move down once for all of them. Each new topic takes the place it would have
  // had had each been inserted first in turn (the last of the file first).
  std::vector<std::optional<std::int64_t>> reused(topics.size());
  std::int64_t fresh = 0;
  for (std::size_t k = 0; k < topics.size(); ++k) {
    const TopicX& t = head_of(topics[k]);
    if (st.baton && t.uid && is_valid_uid(*t.uid)) {
      HW_TRY(found, st.conn.query_value<std::int64_t>("SELECT id FROM topics WHERE uid = ?1", *t.uid));
      reused[k] = found;
    }
    if (!reused[k]) ++fresh;
  }
  HW_CHECK(questions::make_room_for_topics(st.conn, parent, fresh));
  for (std::size_t k = 0; k < topics.size(); ++k) {
    const auto& node = topics[k];
    const TopicX& t = head_of(node);
    std::optional<std::int64_t> found = reused[k];
    const std::int64_t place = found ? 0 : --fresh;
    if (!found && st.baton && t.uid && is_valid_uid(*t.uid)) {
      // A uid given twice in one package: the topic this import made for the first.
      HW_TRY(made, st.conn.query_value<std::int64_t>("SELECT id FROM topics WHERE uid = ?1", *t.uid));
      found = made;
    }
    if (found) {
      if (!st.result.first_topic_id) st.result.first_topic_id = *found;
      for (const auto& s : t.scenarios) {
        HW_TRY(known, uid_exists(st, UidTable::scenarios, s.uid, s.key, st.scenario_keys));
        if (!known) HW_CHECK(apply_scenario(st, s, *found));
      }
      note_applied(st, node, *found);
      HW_CHECK(apply_topics(st, node.children, *found));
      continue;
    }
    HW_CHECK(within_limit(t.name, kMaxNameBytes, "topics.name"));
    HW_CHECK(within_limit(t.note, kMaxTextBytes, "topics.note"));
    HW_TRY(id, questions::insert_topic_at(st.conn, parent, t.name, place));
    st.lacking[kTopics] = st.lacking[kTopics] || lacks_german(t.i18n);
    HW_CHECK(claim_uid(st, UidTable::topics, id, t.uid));
    if (!t.i18n.is_null()) {
      const std::string text = i18n_json_text(t.i18n);
      HW_CHECK(within_limit(text, kMaxTextBytes, "topics.i18n"));
      HW_CHECK(sprachfassungen::check_i18n_json(text, kTopicFields));
      HW_CHECK(st.conn.execute("UPDATE topics SET i18n_json = ?2 WHERE id = ?1", id, text));
    }
    if (t.archived) HW_CHECK(set_archived(st, UidTable::topics, id));
    if (!text::is_blank(t.note))
      HW_CHECK(st.conn.execute("UPDATE topics SET note = ?2 WHERE id = ?1", id, std::string(text::trim(t.note))));
    ++st.result.topics;
    if (!st.result.first_topic_id) st.result.first_topic_id = id;
    for (const auto& s : t.scenarios) HW_CHECK(apply_scenario(st, s, id));
    note_applied(st, node, id);
    HW_CHECK(apply_topics(st, node.children, id));
  }
  return {};
}

// --- Playlists and courses ----------------------------------------------------------------

Result<void> apply_playlist(ImportState& st, const PlaylistX& p, bool nested, std::optional<std::int64_t> parent,
                            std::int64_t sort_order) {
  static constexpr std::array<std::string_view, 2> kFields = {"name", "preamble_md"};
  const std::string name(text::trim(p.name));
  if (name.empty())
    return fail(invalid_tr("Der Playlist-Name darf nicht leer sein", "The playlist name must not be empty"));
  HW_CHECK(within_limit(name, kMaxNameBytes, "playlists.name"));
  HW_CHECK(within_limit(p.preamble_md.value_or(""), kMaxTextBytes, "playlists.preamble_md"));
  HW_CHECK(within_limit(p.note, kMaxTextBytes, "playlists.note"));
  const std::string kind = !nested ? "root" : (p.kind == "complex" ? "complex" : "section");
  std::optional<std::int64_t> scenario_id;
  if (p.scenario) {
    auto it = st.scenario_keys.find(*p.scenario);
    if (it == st.scenario_keys.end())
      return fail(AppError::invalid(with_title(with_key("Szenario-Schlüssel ist in der Datei nicht definiert",
                                                        "Scenario key is not defined in the file", *p.scenario),
                                               name)));
    scenario_id = it->second;
  }
  std::int64_t position = sort_order;
  if (!nested) {
    HW_TRY(top, st.conn.query_value<std::int64_t>(
                    "SELECT COALESCE(MIN(sort_order) - 1, 0) FROM playlists WHERE parent_id IS NULL"));
    position = top.value_or(0);
  }
  const std::string i18n = i18n_json_text(p.i18n);
  HW_CHECK(sprachfassungen::check_i18n_json(i18n, kFields));
  st.lacking[kPlaylists] = st.lacking[kPlaylists] || lacks_german(p.i18n);
  const std::int64_t pool = std::clamp<std::int64_t>(p.pool_n, 0, 500);
  HW_CHECK(st.conn.execute(
      "INSERT INTO playlists (parent_id, kind, name, preamble_md, scenario_id, skipped, sort_order, i18n_json, "
      "archived, created_at, updated_at, pool_n, note) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, datetime('now'), datetime('now'), ?10, ?11)",
      nested ? parent : std::nullopt, kind, name, p.preamble_md, scenario_id, std::int64_t{p.skipped}, position, i18n,
      std::int64_t{!nested && p.archived}, pool, std::string(text::trim(p.note))));
  const std::int64_t id = st.conn.last_insert_rowid();
  HW_CHECK(claim_uid(st, UidTable::playlists, id, p.uid));
  if (!nested) {
    ++st.result.playlists;
    if (!st.result.first_playlist_id) st.result.first_playlist_id = id;
  }
  const std::uint64_t n = p.items.size();
  std::vector<std::pair<std::uint64_t, const PlaylistX*>> children;
  for (const auto& c : p.children) children.emplace_back(std::min(c.after_items.value_or(n), n), &c);
  std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto& item = p.items[i];
    auto it = st.question_keys.find(item.question);
    if (it == st.question_keys.end())
      return fail(AppError::invalid(with_title(with_key("Fragen-Schlüssel ist in der Datei nicht definiert",
                                                        "Question key is not defined in the file", item.question),
                                               name)));
    const auto before = std::count_if(children.begin(), children.end(), [&](const auto& c) { return c.first <= i; });
    const std::int64_t priority = item.priority && *item.priority >= 1 && *item.priority <= 3 ? *item.priority : 2;
    HW_CHECK(st.conn.execute(
        "INSERT INTO playlist_items (playlist_id, question_id, sort_order, peer_instruction, priority) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        id, it->second, static_cast<std::int64_t>(i) + before, std::int64_t{item.peer_instruction}, priority));
    ++st.result.items;
  }
  for (std::size_t k = 0; k < children.size(); ++k)
    HW_CHECK(apply_playlist(st, *children[k].second, true, id, static_cast<std::int64_t>(children[k].first + k)));
  return {};
}

Result<void> apply_course(ImportState& st, const CourseX& c) {
  static constexpr std::array<std::string_view, 2> kFields = {"name", "description"};
  std::optional<std::string> purge;
  if (c.purge_after && !text::is_blank(*c.purge_after)) {
    std::string date(text::trim(*c.purge_after));
    HW_TRY(valid, courses::check_purge_date(st.conn, date));
    if (valid) purge = std::move(date);
  }
  const std::string i18n = i18n_json_text(c.i18n);
  HW_CHECK(sprachfassungen::check_i18n_json(i18n, kFields));
  HW_CHECK(within_limit(c.name, kMaxNameBytes, "courses.name"));
  HW_CHECK(within_limit(c.description, kMaxTextBytes, "courses.description"));
  HW_TRY(id, courses::insert_course(st.conn, c.name, c.semester, c.description, purge, i18n));
  if (c.archived) HW_CHECK(courses::set_course_archived(st.conn, id, true));
  ++st.result.courses;
  std::set<std::string> codes;
  for (const auto& p : c.participants) {
    HW_CHECK(within_limit(p.display_name, kMaxNameBytes, "participants.display_name"));
    HW_TRY(pid, courses::add_participant(st.conn, id, p.display_name, p.import_ref, p.email, p.note));
    if (!p.active) HW_CHECK(st.conn.execute("UPDATE participants SET active = 0 WHERE id = ?1", pid));
    if (p.short_code) {
      std::string code = courses::normalize_short_code(*p.short_code);
      if (courses::is_code_form(code) && codes.insert(code).second)
        HW_CHECK(st.conn.execute("UPDATE participants SET short_code = ?2 WHERE id = ?1", pid, code));
    }
    ++st.result.participants;
  }
  return {};
}

// --- Baton --------------------------------------------------------------------------------

// The partner's name: the sender's display name, else the partner of an existing baton row
// of the root unless that is the sender's own id.
Result<std::optional<std::string>> partner_of(Connection& conn, const StaffelstabX& s) {
  if (!text::is_blank(s.von_name)) return std::optional<std::string>(std::string(text::trim(s.von_name)));
  HW_TRY(known, conn.query_value<std::string>("SELECT partner FROM staffelstab WHERE wurzel_uid = ?1", s.wurzel));
  if (!known) return std::optional<std::string>();
  std::string p(text::trim(*known));
  if (p == s.von) return std::optional<std::string>();
  return std::optional<std::string>(std::move(p));
}

Result<void> apply_baton(ImportState& st, std::int64_t max_playlist) {
  const StaffelstabX& s = *st.bundle.staffelstab;
  std::vector<std::int64_t> candidates;
  UidTable table = UidTable::topics;
  if (s.art == "playlist") {
    table = UidTable::playlists;
    HW_TRY(roots, st.conn.query_column<std::int64_t>("SELECT id FROM playlists WHERE id > ?1 AND parent_id IS NULL",
                                                     max_playlist));
    candidates = std::move(roots);
  } else if (s.art == "topic") {
    for (const auto& applied : st.applied_topics) candidates.push_back(applied.id);
  }
  bool match = false;
  for (auto id : candidates) {
    HW_TRY(uid, st.conn.query_value<std::optional<std::string>>(
                    "SELECT uid FROM " + std::string(table_name(table)) + " WHERE id = ?1", id));
    if (uid && *uid && **uid == s.wurzel) {
      match = true;
      break;
    }
  }
  if (!match) return {};
  HW_TRY(partner, partner_of(st.conn, s));
  const std::string inhaber = s.stab ? "ich" : "andere";
  // The table keeps an empty text where no partner is known.
  HW_CHECK(st.conn.execute(
      "INSERT INTO staffelstab (wurzel_uid, art, inhaber, partner, seit, lauf, weitergegeben_am, stab_gewechselt) "
      "VALUES (?1, ?2, ?3, ?4, datetime('now'), ?5, CASE WHEN ?3 = 'andere' THEN datetime('now') END, ?6) "
      "ON CONFLICT (wurzel_uid) DO NOTHING",
      s.wurzel, s.art, inhaber, partner.value_or(""), s.lauf, std::int64_t{s.stab}));
  HW_CHECK(st.conn.execute(
      "INSERT INTO staffelstab_verlauf (wurzel_uid, zeit, ereignis, partner, lauf) "
      "VALUES (?1, datetime('now'), 'erstkontakt', ?2, ?3)",
      s.wurzel, partner.value_or(""), s.lauf));
  return {};
}

// The import of both forms: `b` is the document or an outline's head, `topics` its topics.
template <class Node>
Result<TransferImportResult> import_topics(Connection& conn, const Bundle& b, const std::vector<Node>& topics,
                                           std::string_view text, std::optional<std::int64_t> target_topic_id,
                                           const std::optional<std::string>& file_name, const FileSteps& files) {
  HW_TRY(tx, Transaction::begin(conn));
  // The search index and the fresh uids are written once for all new questions rather
  // than by triggers per question: a trigger that writes gives every insert a statement
  // journal. The import writes no indexed text of a question it did not create, and
  // reads no uid of a new question before the end (a random one could match a
  // document's uid only by chance). A refusal rolls the triggers back.
  HW_TRY(search_index, questions::set_search_index_aside(conn));
  HW_TRY(fresh_uids, questions::set_triggers_aside(conn, "questions", "questions\\_uid\\_neu"));
  HW_TRY(topics_before, conn.query_value<std::int64_t>("SELECT COALESCE(MAX(id), 0) FROM topics"));
  HW_TRY(scenarios_before, conn.query_value<std::int64_t>("SELECT COALESCE(MAX(id), 0) FROM scenarios"));
  ImportState st{conn, {}, {}, {}, {}, {}, target_topic_id, file_name, b, b.staffelstab.has_value(), {}, text};
  st.indexed_through = search_index.before;

  HW_CHECK(apply_topics(st, topics, target_topic_id));
  for (const auto& s : b.scenarios) {
    if (st.baton) {
      HW_TRY(known, uid_exists(st, UidTable::scenarios, s.uid, s.key, st.scenario_keys));
      if (known) continue;
    }
    HW_TRY(topic, create_import_root_topic(st));
    HW_CHECK(apply_scenario(st, s, topic));
  }
  auto skip_known = [&](const QuestionX& q) -> Result<bool> {
    if (!st.baton) return false;
    // A uid given twice in a package finds the question made for the first.
    HW_CHECK(st.pending.flush(conn));
    return uid_exists(st, UidTable::questions, q.uid, q.key.value_or(""), st.question_keys);
  };
  auto apply_one = [&](const QuestionX& q, std::int64_t topic_id) -> Result<void> {
    HW_TRY(known, skip_known(q));
    if (!known) HW_CHECK(apply_question(st, q, topic_id));
    return {};
  };
  // An outline's questions were checked when it was read; read again, ahead of their rows.
  std::optional<PreparedAhead> ahead;
  if (!st.baton) {
    std::vector<QuestionSpan> spans;
    for (const auto& applied : st.applied_topics)
      if (applied.outline) spans.insert(spans.end(), applied.outline->questions.begin(), applied.outline->questions.end());
    if (!spans.empty()) ahead.emplace(text, st.scenario_keys, std::move(spans));
  }
  for (const auto& applied : st.applied_topics) {
    if (!util::fortschritt::step(st.result.questions, 0)) return fail(util::fortschritt::cancelled());
    if (applied.whole) {
      for (const auto& q : applied.whole->questions) HW_CHECK(apply_one(q, applied.id));
      continue;
    }
    for (const auto& at : applied.outline->questions) {
      if (ahead) {
        HW_TRY(p, ahead->next());
        HW_CHECK(apply_prepared(st, std::move(p), applied.id));
        continue;
      }
      auto q = read_question(text, at);
      if (!q) return fail(AppError::invalid(q.error().text()));
      HW_CHECK(apply_one(*q, applied.id));
    }
  }
  for (const auto& q : b.questions) {
    HW_TRY(known, skip_known(q));
    if (known) continue;
    HW_TRY(topic, create_import_root_topic(st));
    HW_CHECK(apply_question(st, q, topic));
  }
  HW_CHECK(st.pending.flush(conn));
  HW_TRY(max_playlist, conn.query_value<std::int64_t>("SELECT COALESCE(MAX(id), 0) FROM playlists"));
  for (const auto& p : b.playlists) HW_CHECK(apply_playlist(st, p, false, std::nullopt, 0));
  for (const auto& c : b.courses) HW_CHECK(apply_course(st, c));
  if (st.baton) HW_CHECK(apply_baton(st, max_playlist.value_or(0)));
  if (!fresh_uids.sql.empty()) {
    // What the trigger gives a question inserted without one.
    HW_CHECK(conn.execute("UPDATE questions SET uid = lower(hex(randomblob(16))) WHERE id > ?1 AND uid IS NULL",
                          fresh_uids.before));
  }
  // The German variants of the new rows only, in this transaction (a failed lift takes
  // the import back), and before the new questions are indexed: the index gets their
  // final texts once, with no trigger run per lifted row.
  auto since = [&](LiftedTable t, std::int64_t before) { return st.lacking[t] ? before : lift::Since::kNone; };
  const lift::Since added{since(kQuestions, search_index.before), since(kScenarios, scenarios_before.value_or(0)),
                          since(kTopics, topics_before.value_or(0)), since(kPlaylists, max_playlist.value_or(0))};
  if (auto lifted = lift::add_german_variants(conn.get(), added); !lifted)
    return fail(AppError(std::move(lifted.error())));
  if (!search_index.sql.empty()) HW_CHECK(questions::index_questions_after(conn, st.indexed_through));
  HW_CHECK(questions::put_triggers_back(conn, search_index));
  HW_CHECK(questions::put_triggers_back(conn, fresh_uids));
  if (st.ids_aside) HW_CHECK(questions::put_triggers_back(conn, *st.ids_aside));
  // The import is on the disk once its log is synced: the copy of its pages into the
  // database (a second sync, after the images' and the log's) is left to a later commit.
  const CheckpointLater later(conn);
  HW_CHECK(commit_with_files(tx, files));
  return st.result;
}

}  // namespace

Result<TransferImportResult> import_bundle(Connection& conn, const Bundle& b, std::optional<std::int64_t> target_topic_id,
                                           const std::optional<std::string>& file_name) {
  HW_CHECK(check_bundle(b));
  return import_topics(conn, b, b.topics, {}, target_topic_id, file_name, {});
}

Result<void> commit_with_files(Transaction& tx, const FileSteps& files) {
  if (files.before_commit) {
    auto done = files.before_commit();
    if (!done) {
      if (files.undo) files.undo();
      return fail(done.error());
    }
  }
  if (auto committed = tx.commit(); !committed) {
    if (files.undo) files.undo();
    return fail(AppError(std::move(committed.error())));
  }
  return {};
}

Result<TransferImportResult> import_outline(Connection& conn, std::string_view text, const DocumentOutline& d,
                                            std::optional<std::int64_t> target_topic_id,
                                            const std::optional<std::string>& file_name, const FileSteps& files) {
  HW_CHECK(check_bundle(d));
  return import_topics(conn, d.head, d.topics, text, target_topic_id, file_name, files);
}

}  // namespace hw::store::transfer
