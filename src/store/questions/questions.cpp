// Questions: the input records, validation, insert/update/read, usage and deletion,
// and the question's context (notes, planned time, acknowledged hints).
#include "store/questions/questions.hpp"

#include <sqlite3.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "json/access.hpp"
#include "json/lenient.hpp"
#include "question/cloze.hpp"
#include "question/options.hpp"
#include "question/sprachfassungen.hpp"
#include "question/types.hpp"
#include "store/core/rows.hpp"
#include "store/questions/detail.hpp"
#include "util/decimal.hpp"

namespace hw::store::questions {

using namespace detail;

// ---- input records ------------------------------------------------------------------

const json::Record<QuestionInput>& json_record(json::tag<QuestionInput>) {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for any reader. Each entry ties a JSON key to a member; title, qtype and options_json are the
  // ones marked as required.
  static const json::Record<QuestionInput> r{
      "QuestionInput",
      {json::field("topic_id", &QuestionInput::topic_id, json::in_array),
       json::field("qtype", &QuestionInput::qtype, json::required),
       json::field("title", &QuestionInput::title, json::required), json::field("body_md", &QuestionInput::body_md),
       json::field("options_json", &QuestionInput::options_json, json::required),
       json::field("solution_md", &QuestionInput::solution_md),
       json::field("difficulty", &QuestionInput::difficulty, json::in_array), json::field("tags", &QuestionInput::tags),
       json::field("source", &QuestionInput::source), json::field("time_budget_s", &QuestionInput::time_budget_s),
       json::field("scenario_id", &QuestionInput::scenario_id), json::field("i18n_json", &QuestionInput::i18n_json)},
      json::Unknown::skip,
      json::Form::object_or_array};
  return r;
}

const json::Record<QuestionFilter>& json_record(json::tag<QuestionFilter>) {
  static const json::Record<QuestionFilter> r{
      "QuestionFilter",
      {json::field("query", &QuestionFilter::query), json::field("topic_id", &QuestionFilter::topic_id, json::in_array),
       json::field("topic_recursive", &QuestionFilter::topic_recursive), json::field("qtype", &QuestionFilter::qtype),
       json::field("include_archived", &QuestionFilter::include_archived)},
      json::Unknown::skip,
      json::Form::object_or_array};
  return r;
}

const json::Record<Umreihung>& json_record(json::tag<Umreihung>) {
  // Both keys are required: an id without an order, or an order without an id, describes no change
  // that could be carried out.
  static const json::Record<Umreihung> r{
      "Umreihung",
      {json::field("id", &Umreihung::id, json::required),
       json::field("reihenfolge", &Umreihung::reihenfolge, json::required)},
      json::Unknown::skip,
      json::Form::object_or_array};
  return r;
}

json::Parsed<QuestionInput> QuestionInput::deserialize(std::string_view text) { return json::read<QuestionInput>(text); }
json::Parsed<QuestionFilter> QuestionFilter::deserialize(std::string_view text) {
  return json::read<QuestionFilter>(text);
}
json::Parsed<Umreihung> Umreihung::deserialize(std::string_view text) { return json::read<Umreihung>(text); }
json::Parsed<std::vector<Umreihung>> Umreihung::deserialize_list(std::string_view text) {
  return json::read<std::vector<Umreihung>>(text);
}

// ---- rows ---------------------------------------------------------------------------

namespace {

// The English title of a titles object is a string that is not blank.
bool has_en(std::string_view titles_json) {
  if (!json::may_have_key(titles_json, "en")) return false;  // most questions have none: no parse per row
  // Unreadable text becomes null, which the object test below turns into "no English title"
  // instead of an error.
  auto v = ::hw::json::parse_lenient_or(titles_json, nullptr);
  if (!v.is_object()) return false;
  auto en = v.find("en");
  // is_string has to come before get_ref, which throws on a value of another type. For example
  // {"en": "Lenses"} gives true, while {"en": "  "}, {"en": 5} and {} give false.
  return en != v.end() && en->is_string() && !text::is_blank(en->get_ref<const std::string&>());
}

// The first 15 columns of a question query and the columns `sort_order` and `note`.
QuestionRow map_row(Row& st) {
  // Columns 0 to 14 are read by position and must stay in the order question_columns_sql writes
  // them. `texts` is left empty here; get_question fills it from its additional columns.
  QuestionRow r;
  r.id = st.i(0);
  r.topic_id = st.oi(1);
  r.qtype = st.t(2);
  r.title = st.t(3);
  r.difficulty = st.oi(4);
  r.tags = st.t(5);
  r.created_at = st.t(6);
  r.updated_at = st.t(7);
  r.archived = st.oi(8).value_or(0) != 0;
  r.source = st.ot(9);
  r.time_budget_s = st.oi(10);
  r.scenario_id = st.oi(11);
  r.scenario_title = st.ot(12);
  r.titles_json = st.t(13);
  r.scenario_titles_json = st.ot(14).value_or("{}");
  // Derived from the titles just read at column 13, so it must follow that assignment.
  r.has_en = has_en(r.titles_json);
  // From column 15 on the name decides, so a query may omit sort_order or note, or add columns of
  // its own. Missing ones leave the record's defaults; unknown names, such as the body_md that
  // get_question appends, are passed over.
  for (int c = 15; c < st.column_count(); ++c) {
    auto name = st.column_name(c);
    if (name == "sort_order") r.sort_order = st.i(c);
    else if (name == "note") r.note = st.t(c);
  }
  return r;
}

}  // namespace

// The columns map_row reads, for the question alias `q` and scenario alias `s`.
std::string question_columns_sql(std::string_view q, std::string_view s) {
  // Owned copies are needed because a string_view cannot be joined with + to a string literal.
  std::string Q(q), S(s);
  // The list has 17 columns, 0 to 16, with sort_order at 15 and note at 16. A column added or
  // removed here shifts the positions that map_row reads and also those get_question reads from 17
  // on.
  return Q + ".id, " + Q + ".topic_id, " + Q + ".qtype, " + Q + ".title, " + Q + ".difficulty, " + Q + ".tags, " + Q +
         ".created_at, " + Q + ".updated_at, " + Q + ".archived, " + Q + ".source, " + Q + ".time_budget_s, " + Q +
         ".scenario_id, " + S + ".title, " + titles_sql(Q + ".i18n_json") + ", " + titles_sql(S + ".i18n_json") +
         ", " + Q + ".sort_order AS sort_order, " + Q + ".note AS note";
}

// Gives queries outside this file the same row mapping; they must select the columns of
// question_columns_sql first.
QuestionRow map_question_row(Row& row) { return map_row(row); }

// `question_set` is SQL text placed inside IN (...): a list of ids or a subselect. It becomes part
// of the statement, so a caller must build it from numbers or fixed SQL, as question_usage does
// with the decimal form of an id.
Result<std::vector<SessionLabel>> session_list(Connection& conn, std::string_view question_set) {
  // The label takes the playlist's current name, else the name stored with the session, else the
  // course name, else "Session". After the dot comes the local start time cut to 16 characters,
  // that is YYYY-MM-DD HH:MM without the seconds. The newest session comes first, and the id
  // settles equal start times.
  HW_TRY(st, conn.prepare(
      "SELECT s.id, COALESCE((SELECT name FROM playlists WHERE id = s.playlist_id), s.playlist_name, "
      "(SELECT name FROM courses WHERE id = s.course_id), 'Session') || ' · ' || "
      "substr(datetime(s.started_at, 'localtime'), 1, 16) FROM sessions s "
      "WHERE s.id IN (SELECT session_id FROM session_questions WHERE question_id IN (" +
      std::string(question_set) + ")) ORDER BY s.started_at DESC, s.id DESC"));
  // Nothing is bound to this statement, and SQLite reads an unbound parameter as NULL. A set
  // holding one would quietly match no session, so it is refused instead.
  if (sqlite3_bind_parameter_count(st.get()) > 0)
    return fail(AppError::db(SQLITE_MISUSE, "session list: the question set must not hold parameters"));
  std::vector<SessionLabel> out;
  // A start time datetime() cannot read leaves the label empty.
  HW_CHECK(each_row(st, [&](Row& r) { out.push_back({r.i(0), r.ot(1).value_or("")}); }));
  return out;
}

// ---- validation and writing ---------------------------------------------------------

namespace {

Result<void> validate_scalars(const QuestionInput& in) {
  if (text::is_blank(in.title)) return fail(invalid_tr("Der Titel darf nicht leer sein", "The title must not be empty"));
  // Absent is allowed and means no difficulty; a given value must lie in 1 to 5, both ends
  // included.
  if (in.difficulty && (*in.difficulty < 1 || *in.difficulty > 5))
    return fail(invalid_tr("Schwierigkeit muss 1–5 sein", "Difficulty must be 1–5"));
  if (in.time_budget_s && *in.time_budget_s <= 0)
    return fail(invalid_tr("Die Bearbeitungszeit muss größer als 0 Sekunden sein",
                        "The time budget must be greater than 0 seconds"));
  return {};
}

Result<void> validate_texts(const QuestionInput& in) {
  // The options are checked first because the variants further down are checked against them.
  HW_CHECK(options::validate(in.qtype, in.options_json));
  // Only a cloze question keeps its gaps in the body, so other types may carry any body text.
  if (question::is(in.qtype, question::QuestionType::cloze)) HW_CHECK(cloze::validate(in.body_md));
  // Values the caller has parsed already are used only when both are there; with one missing, both
  // texts are handed over instead. The parsed values must match options_json and i18n_json, since
  // those texts are what gets stored.
  if (in.parsed_options != nullptr && in.parsed_i18n != nullptr)
    HW_CHECK(sprachfassungen::validate_variant_values(in.qtype, in.body_md, *in.parsed_options, *in.parsed_i18n));
  else
    HW_CHECK(sprachfassungen::validate_variants(in.qtype, in.body_md, in.options_json, in.i18n_json));
  return {};
}

}  // namespace

Result<void> validate_question(Connection& conn, const QuestionInput& in) {
  // The checks that need no query run first, so a blank title is reported even when the topic is
  // unknown as well.
  HW_CHECK(validate_scalars(in));
  if (in.topic_id) HW_CHECK(topic_exists(conn, *in.topic_id));
  if (in.scenario_id) {
    // Counting tells an unknown scenario apart from a failed query: zero rows give not_found,
    // while an SQL error is passed on by HW_TRY.
    HW_TRY(n, conn.query_value<std::int64_t>("SELECT count(*) FROM scenarios WHERE id = ?1", *in.scenario_id));
    if (n.value_or(0) <= 0) return fail(AppError::not_found());
  }
  return validate_texts(in);
}

// The same checks without a connection. Whether the topic and the scenario exist stays untested,
// so a caller that goes on to write must establish that itself; insert_question and
// update_question use validate_question.
Result<void> validate_question_fields(const QuestionInput& in) {
  HW_CHECK(validate_scalars(in));
  return validate_texts(in);
}

Result<std::int64_t> next_question_sort_order(Connection& conn, std::optional<std::int64_t> topic_id) {
  // IS, unlike =, also matches NULL, so the questions without a topic form a group with an order
  // of their own. Stored positions 0, 1 and 4 give 5, as gaps are not filled; an empty group gives
  // 0.
  HW_TRY(pos, conn.query_value<std::int64_t>(
                     "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM questions WHERE topic_id IS ?1", topic_id));
  return pos.value_or(0);
}

Result<std::int64_t> insert_question(Connection& conn, const QuestionInput& in) {
  HW_TRY(pos, next_question_sort_order(conn, in.topic_id));
  // The other overload takes a position and an optional uid for callers that bring their own; here
  // the question goes to the end of its topic.
  return insert_question(conn, in, pos);
}

Result<std::int64_t> insert_question(Connection& conn, const QuestionInput& in, std::int64_t pos,
                                     std::optional<std::string_view> uid) {
  // Runs before the statement is prepared, so refused input writes nothing, whichever overload was
  // called.
  HW_CHECK(validate_question(conn, in));
  HW_TRY(st, conn.prepare_cached(
                    "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, solution_md, difficulty, "
                    "tags, sort_order, source, time_budget_s, scenario_id, i18n_json, created_at, updated_at, uid) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, datetime('now'), datetime('now'), "
                    "?14)"));
  // The values are bound by place: their order must follow ?1 to ?14 in the statement, with `pos`
  // ninth and `uid` last. The title is stored trimmed, the other texts as given.
  st.bind_all(in.topic_id, in.qtype, trimmed(in.title), in.body_md, in.options_json, in.solution_md, in.difficulty,
               in.tags, pos, in.source, in.time_budget_s, in.scenario_id, in.i18n_json, uid);
  HW_CHECK(st.run());
  // Holds the new id only until the next insert on this connection, so it is read straight after
  // the run.
  return conn.last_insert_rowid();
}

Result<void> update_question(Connection& conn, std::int64_t id, const QuestionInput& in) {
  HW_CHECK(validate_question(conn, in));
  // The topic may be NULL, so the query returns rows of optionals: no row means an unknown
  // question, a row with an empty value a question without topic.
  HW_TRY(stored, conn.query<std::optional<std::int64_t>>("SELECT topic_id FROM questions WHERE id = ?1", id));
  if (stored.empty()) return fail(AppError::not_found());
  const std::optional<std::int64_t> old_topic = std::get<0>(stored.front());
  return in_savepoint(conn, "hw_question_update", [&]() -> Result<void> {
    // A question that changes its topic goes to the end of the new one; otherwise its old position
    // could fall in the middle of the questions there. The position is worked out while the row
    // still has its old topic, so the question does not count itself. Within the same topic the
    // position stays.
    if (old_topic != in.topic_id) {
      HW_TRY(pos, next_question_sort_order(conn, in.topic_id));
      HW_CHECK(conn.execute("UPDATE questions SET sort_order = ?2 WHERE id = ?1", id, pos));
    }
    // `source` is not among the columns, so a value given in the input is ignored on update. The
    // uid, the note and hinweise_ok also keep what is stored.
    HW_TRY(st, conn.prepare_cached(
                      "UPDATE questions SET topic_id = ?2, qtype = ?3, title = ?4, body_md = ?5, options_json = ?6, "
                      "solution_md = ?7, difficulty = ?8, tags = ?9, time_budget_s = ?10, scenario_id = ?11, "
                      "i18n_json = ?12, updated_at = datetime('now') WHERE id = ?1"));
    st.bind_all(id, in.topic_id, in.qtype, trimmed(in.title), in.body_md, in.options_json, in.solution_md,
                 in.difficulty, in.tags, in.time_budget_s, in.scenario_id, in.i18n_json);
    HW_CHECK(st.run());
    // Returning the error from inside the savepoint also takes back the position written above.
    if (conn.changes() == 0) return fail(AppError::not_found());
    return {};
  });
}

Result<QuestionRow> get_question(Connection& conn, std::int64_t id) {
  // The five texts follow the 17 shared columns, which puts them at 17 to 21, where the mapping
  // below reads them. The left join keeps a question without a scenario.
  HW_TRY(st, conn.prepare_cached("SELECT " + question_columns_sql("q", "s") +
                                    ", q.body_md, q.options_json, q.solution_md, q.i18n_json, "
                                    "q.hinweise_ok AS hinweise_ok FROM questions q "
                                    "LEFT JOIN scenarios s ON s.id = q.scenario_id WHERE q.id = ?1"));
  st.bind(1, id);
  HW_TRY(row, first_row(st, [](Row& c) {
    QuestionRow r = map_row(c);
    QuestionTexts t;
    t.body_md = c.t(17);
    t.options_json = c.t(18);
    t.solution_md = c.t(19);
    t.i18n_json = c.t(20);
    t.hinweise_ok = c.t(21);
    r.texts = std::move(t);
    return r;
  }));
  if (!row) return fail(AppError::not_found());
  return std::move(*row);
}

Result<void> set_question_archived(Connection& conn, std::int64_t id, bool archived) {
  HW_TRY(ch, conn.execute("UPDATE questions SET archived = ?2, updated_at = datetime('now') WHERE id = ?1", id,
                             archived ? 1 : 0));
  // SQLite counts the rows the WHERE clause matched, even if their value stays the same. Archiving
  // an archived question therefore succeeds, and zero means that the id is unknown.
  if (ch == 0) return fail(AppError::not_found());
  return {};
}

Result<std::int64_t> set_scenario(Connection& conn, const std::vector<std::int64_t>& ids,
                                  std::optional<std::int64_t> scenario_id) {
  // An absent scenario needs no check: it detaches the questions from theirs.
  if (scenario_id) {
    HW_TRY(n, conn.query_value<std::int64_t>("SELECT count(*) FROM scenarios WHERE id = ?1", *scenario_id));
    if (n.value_or(0) <= 0) return fail(AppError::not_found());
  }
  return in_savepoint(conn, "hw_question_scenario", [&]() -> Result<std::int64_t> {
    std::int64_t changed = 0;
    for (auto id : ids) {
      HW_TRY(ch, conn.execute("UPDATE questions SET scenario_id = ?1, updated_at = datetime('now') WHERE id = ?2",
                                 scenario_id, id));
      // Unknown ids add 0 and are no error, while an id listed twice counts twice: {4, 4, 99}
      // without a question 99 returns 2.
      changed += ch;
    }
    return changed;
  });
}

Result<void> swap_order(Connection& conn, std::int64_t a, std::int64_t b) {
  using Pos = std::tuple<std::optional<std::int64_t>, std::int64_t>;
  auto read = [&](std::int64_t id) -> Result<Pos> {
    HW_TRY(rows, conn.query<std::optional<std::int64_t>, std::int64_t>(
        "SELECT topic_id, sort_order FROM questions WHERE id = ?1", id));
    if (rows.empty()) return fail(AppError::not_found());
    return rows.front();
  };
  HW_TRY(pa, read(a));
  HW_TRY(pb, read(b));
  // Two questions without a topic compare as equal and may be swapped. Positions mean something
  // only within one topic, so a swap across topics is refused.
  if (std::get<0>(pa) != std::get<0>(pb))
    return fail(invalid_tr("Die Fragen liegen nicht im selben Thema", "The questions are not in the same topic"));
  // Both positions were read before the first write, so the second update still has the old
  // position of `a`. The savepoint keeps a failure in between from leaving both questions at the
  // same place.
  return in_savepoint(conn, "hw_question_swap", [&]() -> Result<void> {
    HW_CHECK(conn.execute("UPDATE questions SET sort_order = ?2 WHERE id = ?1", a, std::get<1>(pb)));
    HW_CHECK(conn.execute("UPDATE questions SET sort_order = ?2 WHERE id = ?1", b, std::get<1>(pa)));
    return {};
  });
}

Result<QuestionUsage> question_usage(Connection& conn, std::int64_t id) {
  QuestionUsage u;
  // DISTINCT counts sessions, not rows: a question asked twice in one session counts once. The
  // playlists below are counted the same way.
  HW_TRY(s, conn.query_value<std::int64_t>(
                   "SELECT COUNT(DISTINCT session_id) FROM session_questions WHERE question_id = ?1", id));
  HW_TRY(p, conn.query_value<std::int64_t>(
                   "SELECT COUNT(DISTINCT playlist_id) FROM playlist_items WHERE question_id = ?1", id));
  u.sessions = s.value_or(0);
  u.playlists = p.value_or(0);
  // The id goes in as decimal text because session_list accepts no parameters.
  HW_TRY(sessions, session_list(conn, util::decimal(id)));
  u.session_list = std::move(sessions);
  // Climbs from each playlist node holding the question to its root and lists the root names.
  // UNION drops rows already seen, so a root reached from two of its nodes appears once. Different
  // roots of the same name are merged and counted, for example "Mechanics (2×)". HW_NAME is a
  // collation the connection must have registered.
  HW_TRY(names, conn.query_column<std::string>(
                       "WITH RECURSIVE hoch(id, parent_id) AS ("
                       "SELECT p.id, p.parent_id FROM playlists p "
                       "WHERE p.id IN (SELECT playlist_id FROM playlist_items WHERE question_id = ?1) "
                       "UNION SELECT p.id, p.parent_id FROM playlists p JOIN hoch h ON p.id = h.parent_id) "
                       "SELECT p.name || CASE WHEN count(*) > 1 THEN ' (' || count(*) || '×)' ELSE '' END "
                       "FROM hoch h JOIN playlists p ON p.id = h.id WHERE h.parent_id IS NULL "
                       "GROUP BY p.name ORDER BY p.name COLLATE HW_NAME",
                       id));
  u.playlist_names = std::move(names);
  return u;
}

Result<void> delete_question(Connection& conn, std::int64_t id) {
  HW_TRY(u, question_usage(conn, id));
  // One use of either kind is enough to refuse. The counts come from the same connection just
  // before the DELETE, so the caller should hold the lock across both, as question_delete does.
  if (u.sessions + u.playlists > 0)
    return fail(invalid_tr("Die Frage wird in Sessions oder Playlists verwendet und kann nur archiviert werden",
                        "The question is used in sessions or playlists and can only be archived"));
  HW_TRY(ch, conn.execute("DELETE FROM questions WHERE id = ?1", id));
  if (ch == 0) return fail(AppError::not_found());
  return {};
}

// ---- context ------------------------------------------------------------------------

Result<QuestionMerk> question_merk(Connection& conn, std::int64_t id, std::optional<std::int64_t> playlist_item_id) {
  QuestionMerk m;
  {
    HW_TRY(st, conn.prepare_cached("SELECT q.time_budget_s, q.note, t.id, t.name, t.i18n_json, t.note "
                                      "FROM questions q LEFT JOIN topics t ON t.id = q.topic_id WHERE q.id = ?1"));
    st.bind(1, id);
    // The callback writes straight into `m`; its true only marks that a row was found. The topic
    // id comes from the joined topic, not from the question, so it is present exactly when the
    // topic row is.
    HW_TRY(found, first_row(st, [&](Row& r) {
      m.time_budget_s = r.oi(0);
      m.note = r.t(1);
      m.topic_id = r.oi(2);
      m.topic_name = r.ot(3);
      m.topic_i18n_json = r.ot(4);
      m.topic_note = r.ot(5);
      return true;
    }));
    if (!found) return fail(AppError::not_found());
  }
  if (m.topic_id) {
    // Climbs from the question's topic, at tiefe 0, to the root. Descending order puts the root
    // first: for Physics > Optics > Lenses the depths are 2, 1, 0 and the path reads from left to
    // right.
    HW_TRY(path, conn.query<std::string, std::string>(
                        "WITH RECURSIVE kette(id, parent_id, name, i18n_json, tiefe) AS ("
                        "SELECT id, parent_id, name, i18n_json, 0 FROM topics WHERE id = ?1 UNION ALL "
                        "SELECT t.id, t.parent_id, t.name, t.i18n_json, k.tiefe + 1 "
                        "FROM topics t JOIN kette k ON t.id = k.parent_id) "
                        "SELECT name, i18n_json FROM kette ORDER BY tiefe DESC",
                        *m.topic_id));
    for (auto& [name, i18n] : path) m.topic_path.emplace_back(std::move(name), std::move(i18n));
  }
  if (playlist_item_id) {
    // The item must belong to this question; otherwise the chain has no start and no nodes are
    // added. The nodes come nearest first, the reverse of topic_path, and the climb stops after
    // tiefe 64, which also ends a cycle among the parents.
    HW_TRY(nodes, conn.query<std::int64_t, std::string, std::string, std::string, std::string>(
                         "WITH RECURSIVE kette(id, parent_id, kind, name, i18n_json, note, tiefe) AS ("
                         "SELECT p.id, p.parent_id, p.kind, p.name, p.i18n_json, p.note, 0 "
                         "FROM playlist_items i JOIN playlists p ON p.id = i.playlist_id "
                         "WHERE i.id = ?1 AND i.question_id = ?2 UNION ALL "
                         "SELECT p.id, p.parent_id, p.kind, p.name, p.i18n_json, p.note, k.tiefe + 1 "
                         "FROM playlists p JOIN kette k ON p.id = k.parent_id WHERE k.tiefe < 64) "
                         "SELECT id, kind, name, i18n_json, note FROM kette ORDER BY tiefe",
                         *playlist_item_id, id));
    for (auto& [nid, kind, name, i18n, note] : nodes)
      m.targets.push_back({"node", nid, std::move(kind), std::move(name), std::move(i18n), std::move(note), 0});
  }
  // The topics are appended after the playlist nodes, again nearest first. This is a second climb
  // because topic_path carries neither ids nor notes.
  if (m.topic_id) {
    HW_TRY(topics, conn.query<std::int64_t, std::string, std::string, std::string>(
                          "WITH RECURSIVE kette(id, parent_id, name, i18n_json, note, tiefe) AS ("
                          "SELECT id, parent_id, name, i18n_json, note, 0 FROM topics WHERE id = ?1 UNION ALL "
                          "SELECT t.id, t.parent_id, t.name, t.i18n_json, t.note, k.tiefe + 1 "
                          "FROM topics t JOIN kette k ON t.id = k.parent_id) "
                          "SELECT id, name, i18n_json, note FROM kette ORDER BY tiefe",
                          *m.topic_id));
    for (auto& [tid, name, i18n, note] : topics)
      m.targets.push_back({"topic", tid, "topic", std::move(name), std::move(i18n), std::move(note), 0});
  }
  return m;
}

Result<void> set_note(Connection& conn, bool topic, std::int64_t id, std::string_view note) {
  // A note of nothing but blanks becomes the empty text, which is how a note is cleared.
  std::string n = trimmed(note);
  HW_TRY(ch, topic ? conn.execute("UPDATE topics SET note = ?2 WHERE id = ?1", id, n)
                  : conn.execute("UPDATE questions SET note = ?2 WHERE id = ?1", id, n));
  if (ch == 0) return fail(AppError::not_found());
  return {};
}

Result<void> set_time_budget(Connection& conn, std::int64_t id, std::optional<std::int64_t> seconds) {
  // 86400 is 24 × 60 × 60, and both ends are allowed. An absent value passes and removes the
  // planned time.
  if (seconds && (*seconds < 1 || *seconds > 86400))
    return fail(invalid_tr("Die Planzeit muss zwischen 1 Sekunde und 24 Stunden liegen",
                        "The planned time must be between 1 second and 24 hours"));
  HW_TRY(ch, conn.execute("UPDATE questions SET time_budget_s = ?2, updated_at = datetime('now') WHERE id = ?1",
                             id, seconds));
  if (ch == 0) return fail(AppError::not_found());
  return {};
}

Result<void> set_hinweise_ok(Connection& conn, std::int64_t id, const std::vector<std::string>& kinds) {
  // The limit applies to the list as given, before duplicates are dropped.
  if (kinds.size() > 50) return fail(AppError::invalid("hinweise_ok"));
  for (const auto& k : kinds) {
    // Together with the character test below this keeps each kind to 1 to 40 characters of a-z and
    // "_", which lets the array be written by hand further down.
    if (k.empty() || k.size() > 40) return fail(AppError::invalid("hinweise_ok"));
    for (char c : k)
      if (!((c >= 'a' && c <= 'z') || c == '_')) return fail(AppError::invalid("hinweise_ok"));
  }
  // std::unique drops only neighbours that are equal, so the copy is sorted first. {"b_x", "a",
  // "b_x"} becomes ["a","b_x"], and the same set gives the same text in whatever order it arrives.
  std::vector<std::string> sorted = kinds;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::string arr = "[";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i) arr += ',';
    arr += '"' + sorted[i] + '"';  // only a-z and "_": nothing to escape
  }
  arr += ']';
  // Replaces the whole stored list; an empty one is written as [] and withdraws all earlier
  // entries. updated_at stays as it is, as it does for a note.
  HW_TRY(ch, conn.execute("UPDATE questions SET hinweise_ok = ?2 WHERE id = ?1", id, arr));
  if (ch == 0) return fail(AppError::not_found());
  return {};
}

}  // namespace hw::store::questions
