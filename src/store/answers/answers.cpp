/*
 * Reads stored answers in two ways and counts what belongs to a session. each_answer builds one
 * joined query from a Scope, prepares a grader per question and passes each row to a visitor. Scan
 * reads a few raw columns without joins: create it, call the start that fits its query, then call
 * next until it answers false. id_bounds yields a range that can be given to a scan made by
 * Scan::ids.
 */
#include "store/answers/answers.hpp"

#include <sqlite3.h>

#include <unordered_map>

#include "json/json.hpp"
#include "json/lenient.hpp"
#include "store/core/rows.hpp"

namespace hw::store::answers {

// The outer optional is empty when no row matches, the inner one when the function yields NULL;
// both become an empty string. A question of another type matches no row. hw_cloze_body is not
// built into SQLite, so it has to be registered on the connection.
DbResult<std::string> cloze_body(Connection& conn, std::int64_t question_id) {
  HW_TRY(body, conn.query_value<std::optional<std::string>>(
                   "SELECT hw_cloze_body(body_md, i18n_json) FROM questions WHERE id = ?1 AND qtype = 'cloze'",
                   question_id));
  return body && *body ? std::move(**body) : std::string();
}

namespace {

// each_answer reads the columns by number, 0 to 21, so every scope must yield the same count in
// the same order. Where a column is not wanted, a constant holds its place: '' for the start time
// at 14, and NULL, NULL, 0 for 19 to 21. A new column belongs at the end, or the numbers there
// must change too.
std::string answer_query(const Scope& scope) {
  // The sessions are joined only where the scope or the order needs them.
  const bool sessions = scope.of == Scope::Of::question || scope.order == Scope::Order::session_start;
  std::string sql =
      "SELECT a.id, a.session_question_id, a.session_participant_id, sp.client_id, sp.display_label, a.payload_json, "
      "a.grade, a.grade_comment, a.cluster, a.time_taken_s, a.submitted_at, a.excluded_at IS NOT NULL, "
      "sq.question_id, sq.session_id, ";
  sql += sessions ? "s.started_at" : "''";
  sql += ", sq.sort_order, sq.round, q.qtype, q.options_json, ";
  sql += scope.export_columns ? "sp.participant_id, sq.shuffle, sq.excluded_at IS NOT NULL" : "NULL, NULL, 0";
  sql +=
      " FROM answers a JOIN session_questions sq ON sq.id = "
      "a.session_question_id JOIN questions q ON q.id = sq.question_id JOIN session_participants sp ON sp.id = "
      "a.session_participant_id ";
  if (sessions) sql += "JOIN sessions s ON s.id = sq.session_id ";
  // Each case opens the WHERE clause, which lets the filters below simply append their AND. The
  // question case uses `s`, which is joined because `sessions` is true for it.
  switch (scope.of) {
    case Scope::Of::asked_question: sql += "WHERE a.session_question_id = ?1 "; break;
    case Scope::Of::session: sql += "WHERE sq.session_id = ?1 "; break;
    case Scope::Of::question: sql += "WHERE sq.question_id = ?1 AND s.probe = 0 AND s.ended_at IS NOT NULL "; break;
  }
  // `counted` overrides `plenum`: it drops the plenum's answers and the excluded ones whatever
  // `plenum` says. Without it, excluded answers stay in, and the plenum's stay only when `plenum`
  // is set.
  if (scope.counted) sql += "AND sp.client_id <> 'plenum' AND a.excluded_at IS NULL ";
  if (!scope.counted && !scope.plenum) sql += "AND sp.client_id <> 'plenum' ";
  if (scope.counted && !scope.of_excluded_questions) sql += "AND sq.excluded_at IS NULL ";
  switch (scope.order) {
    case Scope::Order::stored: sql += "ORDER BY a.id"; break;
    case Scope::Order::asked: sql += "ORDER BY sq.sort_order, sq.id, a.id"; break;
    case Scope::Order::asked_participant: sql += "ORDER BY sq.sort_order, sq.id, a.session_participant_id"; break;
    case Scope::Order::participant_label: sql += "ORDER BY sp.display_label COLLATE HW_NAME, a.id"; break;
    case Scope::Order::session_start: sql += "ORDER BY s.started_at, s.id, sq.sort_order, sq.id, a.id"; break;
  }
  return sql;
}

// Under strict parsing, broken JSON gives no payload but no error either: the answer is still
// visited, with its raw text.
std::optional<nlohmann::json> parse_payload(Scope::Parse how, std::string_view text) {
  if (how == Scope::Parse::lenient) return ::hw::json::parse_lenient(text);
  auto v = ::hw::json::parse(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace

// The visitor runs inside the row loop. Its Answer is a local of that row and its Asked lives
// until this function returns, so anything needed longer must be copied.
DbResult<void> each_answer(Connection& conn, const Scope& scope,
                           const std::function<void(const Asked&, Answer&)>& visit) {
  HW_TRY(st, conn.prepare_cached(answer_query(scope)));
  st.bind(1, scope.id);
  // An asked question's grader is made at its first answer; the same question asked
  // again (in another session or round) shares it.
  std::unordered_map<std::int64_t, Grader> graders;
  std::unordered_map<std::int64_t, Asked> asked;
  // The row callback returns nothing, so a failed cloze lookup is parked here. Later rows are then
  // skipped, and the error is returned after the loop.
  std::optional<DbError> failed;
  // The asked question's columns are the same on each of its rows: read at its first.
  auto asked_of = [&](Row& r, std::int64_t sq) -> const Asked* {
    auto it = asked.find(sq);
    if (it != asked.end()) return &it->second;
    Asked a;
    a.session_question_id = sq;
    a.question_id = r.i(12);
    a.session_id = r.i(13);
    a.session_started_at = r.t(14);
    a.sort_order = r.i(15);
    a.round = r.i(16);
    a.qtype = r.t(17);
    a.shuffle = r.oi(20);
    a.excluded = r.b(21);
    if (!r.ok()) return nullptr;
    // Graders are keyed by question and `asked` by asked question: question 7 asked as 41 and 42
    // makes two Asked entries but one Grader. The scope's options hook therefore runs once per
    // question here, before the grader is built.
    auto g = graders.find(a.question_id);
    if (g == graders.end()) {
      const auto type = question::parse_type(a.qtype);
      nlohmann::json options = ::hw::json::parse_lenient_or(r.raw_text(18), nullptr);
      if (scope.options) options = scope.options(a.question_id, std::move(options));
      std::string cloze;
      // The text costs a further query, so it is fetched only for cloze questions that will be
      // graded.
      if (scope.grade && type == question::QuestionType::cloze) {
        auto body = cloze_body(conn, a.question_id);
        if (!body) {
          failed = std::move(body.error());
          return nullptr;
        }
        cloze = std::move(*body);
      }
      g = graders.emplace(a.question_id, Grader(type, std::move(options), std::move(cloze))).first;
    }
    a.grader = g->second;
    // The pointer stays valid while more entries are added, because an unordered_map does not move
    // its elements when it rehashes.
    return &asked.emplace(sq, std::move(a)).first->second;
  };
  const nlohmann::json none;
  HW_CHECK(each_row(st, [&](Row& r) {
    if (failed) return;
    Answer a;
    a.id = r.i(0);
    a.session_question_id = r.i(1);
    a.session_participant_id = r.i(2);
    a.client_id = r.raw_text(3);
    a.label = r.raw_text(4);
    // A payload that is NULL or not text leaves both payload fields unset; grading below then gets
    // a JSON null.
    if (st.type(5) == ColumnType::text) {
      a.payload_text = r.raw_text(5);
      a.payload = parse_payload(scope.parse, a.payload_text);
    }
    a.grade = r.oi(6);
    a.grade_comment = r.ot(7);
    a.cluster = r.ot(8);
    a.time_taken_s = r.get<std::optional<double>>(9);
    a.submitted_at = r.raw_text(10);
    a.excluded = r.b(11);
    a.participant_id = r.oi(19);
    if (!r.ok()) return;
    const Asked* q = asked_of(r, a.session_question_id);
    if (q == nullptr) return;
    if (scope.grade) a.automatic = q->grader.grade(a.payload ? *a.payload : none);
    visit(*q, a);
  }));
  if (failed) return std::unexpected(std::move(*failed));
  return {};
}

namespace {
constexpr std::string_view kRawColumns =
    "SELECT session_question_id, session_participant_id, time_taken_s, payload_json, grade FROM answers ";
}

DbResult<Scan> Scan::asked_question(Connection& conn) {
  HW_TRY(st, conn.prepare(std::string(kRawColumns) +
                          "WHERE session_question_id = ?1 AND excluded_at IS NULL ORDER BY id"));
  return Scan(std::move(st));
}

// Both forms use ?1 and ?2, so start(from, to) binds them alike. "?1 <= ?2" also keeps an empty
// range empty: with 1 and 0 the whole-table form yields no row.
DbResult<Scan> Scan::ids(Connection& conn, bool whole_table) {
  // One reader takes the whole table without comparing each row's id to a bound.
  HW_TRY(st, conn.prepare(std::string(kRawColumns) + (whole_table ? "WHERE ?1 <= ?2 AND excluded_at IS NULL"
                                                                   : "WHERE id BETWEEN ?1 AND ?2 AND excluded_at IS NULL")));
  return Scan(std::move(st));
}

// SQLite refuses to bind on a statement that has been stepped and not reset, so the reset comes
// first. It also lets one Scan be started again for the next question.
void Scan::start(std::int64_t session_question_id) {
  st_.reset();
  st_.bind(1, session_question_id);
}

void Scan::start(std::int64_t from, std::int64_t to) {
  st_.reset();
  st_.bind(1, from).bind(2, to);
}

DbResult<bool> Scan::next(RawAnswer& c) {
  HW_TRY(has, st_.step());
  if (!has) return false;
  // Each column's value is taken once and read through the value interface, which costs
  // less per call than the column one; safe because a scan's connection serves one thread.
  sqlite3_stmt* s = st_.get();
  sqlite3_value* sq = sqlite3_column_value(s, 0);
  sqlite3_value* sp = sqlite3_column_value(s, 1);
  sqlite3_value* time = sqlite3_column_value(s, 2);
  sqlite3_value* grade = sqlite3_column_value(s, 4);
  const int tt = sqlite3_value_type(time), tg = sqlite3_value_type(grade);
  // The caller may reuse one RawAnswer for all rows; without the resets, a NULL column would keep
  // the previous row's value.
  c.time_taken_s.reset();
  c.grade.reset();
  // The quick path takes only the exact types expected. A whole-number time is accepted too and
  // read as a double, so 3 becomes 3.0.
  if (sqlite3_value_type(sq) == SQLITE_INTEGER && sqlite3_value_type(sp) == SQLITE_INTEGER &&
      (tt == SQLITE_NULL || tt == SQLITE_FLOAT || tt == SQLITE_INTEGER) && (tg == SQLITE_NULL || tg == SQLITE_INTEGER)) {
    c.session_question_id = sqlite3_value_int64(sq);
    c.session_participant_id = sqlite3_value_int64(sp);
    if (tt != SQLITE_NULL) c.time_taken_s = sqlite3_value_double(time);
    if (tg != SQLITE_NULL) c.grade = sqlite3_value_int64(grade);
  } else {
    // Anything else goes through Row, which refuses what its type cannot take.
    Row r(st_);
    c.session_question_id = r.i(0);
    c.session_participant_id = r.i(1);
    c.time_taken_s = r.get<std::optional<double>>(2);
    c.grade = r.oi(4);
    if (!r.ok()) return std::unexpected(r.error());
  }
  c.payload_text = st_.text_view(3);
  return true;
}

DbResult<std::pair<std::int64_t, std::int64_t>> id_bounds(Connection& conn) {
  // Each bound is one step of the key's index (min and max together would scan the table).
  HW_TRY(bounds, conn.query<std::optional<std::int64_t>, std::optional<std::int64_t>>(
                     "SELECT (SELECT min(id) FROM answers), (SELECT max(id) FROM answers)"));
  // An empty table gives NULL for both bounds and so the pair 1, 0: a range whose end lies before
  // its start, in which a scan finds nothing and hi - lo + 1 is 0.
  const std::int64_t lo = bounds.empty() ? 1 : std::get<0>(bounds[0]).value_or(1);
  const std::int64_t hi = bounds.empty() ? 0 : std::get<1>(bounds[0]).value_or(0);
  return std::pair{lo, hi};
}

// The sum has a fixed 1 added: 30 answers, 5 participants and 4 asked questions give 40, and an id
// with no rows at all still gives 1.
DbResult<std::int64_t> session_rows(Connection& conn, std::int64_t session_id) {
  // The answers are counted through their participants: the same rows as through the
  // questions, on an index of one column, which takes half the time.
  HW_TRY(n, conn.query_value<std::int64_t>(
                "SELECT (SELECT count(*) FROM answers WHERE session_participant_id IN\n"
                "          (SELECT id FROM session_participants WHERE session_id = ?1))\n"
                "     + (SELECT count(*) FROM session_participants WHERE session_id = ?1)\n"
                "     + (SELECT count(*) FROM session_questions WHERE session_id = ?1) + 1",
                session_id));
  return n.value_or(0);
}

}  // namespace hw::store::answers
