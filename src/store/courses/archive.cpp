/*
 * Reads paused and recorded sessions out of the database for the lists, the detail, the review and
 * the question wall, and writes the marks on answers and asked questions. The functions in the
 * archive namespace work on a connection the caller already holds and fill row structs by column
 * index, so a SELECT list and the callback that reads it have to change together. SQL fragments at
 * the top are spliced into several statements, so the lists and the detail agree on who is a
 * person and which question was asked; they expect the aliases s and sq. The Store functions at
 * the end take the lock once and pass the connection down, and the detail swaps in translated
 * texts under that same lock.
 */
#include "store/courses/archive.hpp"

#include "i18n.hpp"
#include "json/json.hpp"
#include "store/answers/answers.hpp"
#include "store/core/rows.hpp"
#include "store/core/store.hpp"
#include "store/courses/courses.hpp"
#include "store/questions/loc.hpp"
#include "text/text.hpp"

namespace hw::store::archive {
namespace {

// Every node of a playlist tree with the main playlist above it.
constexpr std::string_view kRoots =
    "WITH RECURSIVE roots(id, root) AS ("
    "SELECT id, id FROM playlists WHERE parent_id IS NULL "
    "UNION ALL SELECT p.id, r.root FROM playlists p JOIN roots r ON p.parent_id = r.id) ";

// join_verified = 1 overrides whatever join_mode holds, so readers get one value and need not look
// at two columns.
constexpr std::string_view kJoinMode = "CASE WHEN s.join_verified = 1 THEN 'verified' ELSE s.join_mode END";

// Counts the participant rows of session s that stand for persons. Client ids 'plenum' and those
// beginning with 'group-' are left out: rows 'plenum', 'group-3' and 'course-p7' give 1.
constexpr std::string_view kPersons =
    "(SELECT count(*) FROM session_participants sp WHERE sp.session_id = s.id "
    "AND sp.client_id <> 'plenum' AND sp.client_id NOT LIKE 'group-%')";

// An answer row is enough to make a question asked, even when opened_at is NULL. The test does not
// look at the answer's excluded_at, so a question whose answers are all excluded still counts as
// asked.
constexpr std::string_view kAsked =
    "(sq.opened_at IS NOT NULL OR EXISTS (SELECT 1 FROM answers ax WHERE ax.session_question_id = sq.id))";

}  // namespace

// Works in two passes: one statement reads the sessions that are suspended and not ended, then a
// second one fills `pending` for each of them. The LEFT JOINs keep a session whose course or
// playlist row is gone; its playlist name then comes from the copy stored in the session.
Result<std::vector<SuspendedSessionRow>> suspended_sessions(Connection& conn) {
  // The sample flag needs two things: the course or the main playlist is a sample, and no
  // participant is outside the 'plenum', 'group-', 'demo-' and 'pl-' patterns. With a sample
  // course, a client 'demo-1-2' leaves the flag set, while one 'course-p7' clears it. The done
  // count takes a question as soon as it is closed or revealed, whichever came first.
  HW_TRY(st, conn.prepare_cached(
      std::string(kRoots) + "SELECT s.id, s.started_at, s.suspended_at, c.name, s.course_id, c.i18n_json, " +
      "s.playlist_id, rt.root, COALESCE(pl.name, s.playlist_name), COALESCE(pl.i18n_json, s.playlist_i18n_json), " +
      std::string(kJoinMode) + ", " + std::string(kPersons) +
      ", (SELECT count(*) FROM session_questions q WHERE q.session_id = s.id)"
      ", (SELECT count(*) FROM session_questions q WHERE q.session_id = s.id "
      "AND (q.closed_at IS NOT NULL OR q.revealed_at IS NOT NULL))"
      ", (COALESCE(c.is_sample, 0) = 1 OR COALESCE(rp.is_sample, 0) = 1) AND NOT EXISTS ("
      "SELECT 1 FROM session_participants sp WHERE sp.session_id = s.id AND sp.client_id <> 'plenum' "
      "AND sp.client_id NOT LIKE 'group-%' AND sp.client_id NOT GLOB 'demo-[0-9]*-[0-9]*' "
      "AND sp.client_id NOT GLOB 'pl-[0-9]*-[0-9]*') "
      "FROM sessions s LEFT JOIN courses c ON c.id = s.course_id LEFT JOIN playlists pl ON pl.id = s.playlist_id "
      "LEFT JOIN roots rt ON rt.id = s.playlist_id LEFT JOIN playlists rp ON rp.id = rt.root "
      "WHERE s.ended_at IS NULL AND s.suspended_at IS NOT NULL ORDER BY s.suspended_at DESC, s.id DESC"));
  std::vector<SuspendedSessionRow> out;
  HW_CHECK(each_row(st, [&](Row& row) {
    SuspendedSessionRow r;
    r.id = row.i(0);
    r.started_at = row.t(1);
    r.suspended_at = row.t(2);
    r.course_name = row.ot(3);
    r.course_id = row.oi(4);
    r.course_i18n_json = row.ot(5);
    r.playlist_id = row.oi(6);
    r.playlist_root_id = row.oi(7);
    r.playlist_name = row.ot(8);
    r.playlist_i18n_json = row.ot(9);
    r.join_mode = row.t(10);
    r.participant_count = row.i(11);
    r.question_count = row.i(12);
    r.done_count = row.i(13);
    r.is_sample = row.i(14) != 0;
    out.push_back(std::move(r));
  }));

  // One statement for the items, run once per paused session.
  HW_TRY(items, conn.prepare(
      "SELECT sq.playlist_item_id, MAX(sq.closed_at IS NULL AND sq.revealed_at IS NULL), "
      "(SELECT l.revealed_at IS NULL FROM session_questions l WHERE l.session_id = ?1 "
      "AND l.playlist_item_id = sq.playlist_item_id AND l.opened_at IS NOT NULL ORDER BY l.id DESC LIMIT 1) "
      "FROM session_questions sq JOIN questions q ON q.id = sq.question_id "
      "WHERE sq.session_id = ?1 AND sq.playlist_item_id IS NOT NULL AND sq.opened_at IS NOT NULL "
      "AND q.qtype <> 'info' GROUP BY sq.playlist_item_id ORDER BY MIN(sq.sort_order)"));
  for (auto& session : out) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // has to come before the bind. The one bound value serves both places where ?1 stands.
    items.reset();
    items.bind(1, session.id);
    // One row per playlist item, in the order the session ran them. Column 1 is 1 when at least
    // one opened run is neither closed nor revealed; column 2 looks at the run with the highest id
    // only. An item whose first run was closed and whose second was revealed gives 0 and 0 and
    // gets no entry.
    HW_CHECK(each_row(items, [&](Row& row) {
      // The last opening's revealed_at test is NULL when the item was never opened.
      if (row.i(1) != 0) {
        session.pending.push_back({row.i(0), "open"});
      } else if (row.oi(2).value_or(0) != 0) {
        // Column 1 has already ruled out a run that is still open, so an unrevealed last run here
        // must be a closed one. Swapping the two tests would report open runs as closed.
        session.pending.push_back({row.i(0), "closed"});
      }
    }));
  }
  return out;
}

// Has no condition on ended_at, so a session that is running or paused is listed too, with
// ended_at empty. The question count takes asked questions that are not excluded, and the answer
// count likewise passes over excluded questions.
Result<std::vector<ArchiveSessionRow>> list_sessions(Connection& conn, std::optional<std::int64_t> course_id) {
  // The inner COALESCE picks the digest's n or else counts the answers that are not excluded; the
  // outer one turns the NULL that sum gives over no rows into 0. A question with digest n = 30 and
  // one without a digest but with 4 such answers make 34.
  HW_TRY(st, conn.prepare_cached(
      std::string(kRoots) + "SELECT s.id, s.course_id, c.name, COALESCE(pl.name, s.playlist_name), " +
      "COALESCE(pl.i18n_json, s.playlist_i18n_json), rt.root, " + std::string(kJoinMode) +
      ", s.join_code, s.started_at, s.ended_at, s.suspended_at"
      ", (SELECT count(*) FROM session_questions sq WHERE sq.session_id = s.id AND sq.excluded_at IS NULL AND " +
      std::string(kAsked) + "), " + std::string(kPersons) +
      // An asked question's count is its statistics digest's where it has one: counting
      // through the answers' index reads every answer's row for its excluded_at.
      ", (SELECT COALESCE(sum(COALESCE((SELECT d.n FROM hw_stats_digest d WHERE d.sq_id = sq.id), "
      "(SELECT count(*) FROM answers a WHERE a.session_question_id = sq.id AND a.excluded_at IS NULL))), 0) "
      "FROM session_questions sq WHERE sq.session_id = s.id AND sq.excluded_at IS NULL) "
      "FROM sessions s LEFT JOIN courses c ON c.id = s.course_id LEFT JOIN playlists pl ON pl.id = s.playlist_id "
      "LEFT JOIN roots rt ON rt.id = s.playlist_id "
      "WHERE s.probe = 0 AND (?1 IS NULL OR s.course_id = ?1) ORDER BY s.started_at DESC, s.id DESC"));
  // An absent course id is bound as NULL, which makes `?1 IS NULL` true and lets the sessions of
  // all courses through.
  st.bind(1, course_id);
  std::vector<ArchiveSessionRow> out;
  HW_CHECK(each_row(st, [&](Row& row) {
    ArchiveSessionRow r;
    r.id = row.i(0);
    r.course_id = row.oi(1);
    r.course_name = row.ot(2);
    r.playlist_name = row.ot(3);
    r.playlist_i18n_json = row.ot(4);
    r.playlist_root_id = row.oi(5);
    r.join_mode = row.t(6);
    r.join_code = row.t(7);
    r.started_at = row.t(8);
    r.ended_at = row.ot(9);
    r.suspended_at = row.ot(10);
    r.question_count = row.i(11);
    r.participant_count = row.i(12);
    r.answer_count = row.i(13);
    out.push_back(std::move(r));
  }));
  return out;
}

// Reads the session's head, its asked questions and its participant ids with three statements.
// Excluded questions stay in the list with their flag set, so it can be longer than the question
// count list_sessions gives for the same session.
Result<ArchiveSessionDetail> session_detail(Connection& conn, std::int64_t session_id) {
  HW_TRY(st, conn.prepare_cached("SELECT s.id, s.course_id, c.name, " + std::string(kJoinMode) +
                                ", s.join_code, s.started_at, s.ended_at, " + std::string(kPersons) +
                                " FROM sessions s LEFT JOIN courses c ON c.id = s.course_id WHERE s.id = ?1"));
  st.bind(1, session_id);
  HW_TRY(found, first_row(st, [](Row& r) {
    ArchiveSessionDetail d;
    d.id = r.i(0);
    d.course_id = r.oi(1);
    d.course_name = r.ot(2);
    d.join_mode = r.t(3);
    d.join_code = r.t(4);
    d.started_at = r.t(5);
    d.ended_at = r.ot(6);
    d.participant_count = r.i(7);
    return d;
  }));
  // Without this stop an unknown id would come back as a session with no questions and no
  // participants.
  if (!found) return fail(AppError::not_found());
  ArchiveSessionDetail d = std::move(*found);

  // Counted and excluded answers come as two separate numbers, so their sum is the number of
  // answer rows. Ordering by sq.id after sort_order gives questions with an equal sort_order a
  // fixed order.
  HW_TRY(qs, conn.prepare_cached(
      "SELECT sq.id, sq.question_id, q.title, q.body_md, q.qtype, sq.sort_order, sq.round, sq.opened_at, "
      "sq.closed_at, sq.revealed_at, "
      "(SELECT count(*) FROM answers a WHERE a.session_question_id = sq.id AND a.excluded_at IS NULL), "
      "sq.excluded_at IS NOT NULL, "
      "(SELECT count(*) FROM answers a WHERE a.session_question_id = sq.id AND a.excluded_at IS NOT NULL) "
      "FROM session_questions sq JOIN questions q ON q.id = sq.question_id WHERE sq.session_id = ?1 AND " +
      std::string(kAsked) + " ORDER BY sq.sort_order, sq.id"));
  qs.bind(1, session_id);
  HW_CHECK(each_row(qs, [&](Row& row) {
    ArchiveQuestionRow q;
    q.session_question_id = row.i(0);
    q.question_id = row.i(1);
    q.title = row.t(2);
    q.body_md = row.t(3);
    q.qtype = row.t(4);
    q.sort_order = row.i(5);
    q.round = row.i(6);
    q.opened_at = row.ot(7);
    q.closed_at = row.ot(8);
    q.revealed_at = row.ot(9);
    q.answer_count = row.i(10);
    q.excluded = row.i(11) != 0;
    q.excluded_answers = row.i(12);
    d.questions.push_back(std::move(q));
  }));

  // Takes the participant rows without the filter of kPersons, so this list can hold more ids than
  // participant_count says.
  HW_TRY(ids, conn.query_column<std::int64_t>(
      "SELECT id FROM session_participants WHERE session_id = ?1 ORDER BY joined_at, id", session_id));
  d.participant_ids = std::move(ids);
  return d;
}

// Reads the question first and its answers second. A missing question is an empty optional inside
// a successful result, so callers have to tell three outcomes apart: error, none and data.
Result<std::optional<ArchiveReviewSource>> review_answers(Connection& conn, std::int64_t session_question_id) {
  HW_TRY(st, conn.prepare_cached(
      "SELECT q.qtype, q.title, q.body_md, q.options_json, q.solution_md FROM session_questions sq "
      "JOIN questions q ON q.id = sq.question_id WHERE sq.id = ?1"));
  st.bind(1, session_question_id);
  HW_TRY(has, st.step());
  if (!has) return std::optional<ArchiveReviewSource>();
  ArchiveReviewSource src;
  // The pointers stand in the order of the SELECT's columns, so column i lands in field i. A new
  // column needs a pointer here and a higher bound in the loop below.
  std::string* fields[] = {&src.qtype, &src.title, &src.body_md, &src.options_json, &src.solution_md};
  for (int i = 0; i < 5; ++i) {
    HW_TRY(t, st.read<std::string>(i));
    *fields[i] = std::move(t);
  }
  // The statement was stepped to its row but not to its end. Resetting it closes that read before
  // the answers are fetched.
  st.reset();

  // A payload that is no text or no JSON is left out; a failing database is reported,
  // so that a shortened list never passes for the whole one. The review reads the
  // answers themselves, not their grades.
  const answers::Scope scope{.of = answers::Scope::Of::asked_question,
                             .id = session_question_id,
                             .of_excluded_questions = true,
                             .parse = answers::Scope::Parse::strict,
                             .grade = false};
  HW_CHECK(answers::each_answer(conn, scope, [&](const answers::Asked&, answers::Answer& a) {
    if (a.payload) src.answers.push_back(std::move(*a.payload));
  }));
  return std::optional<ArchiveReviewSource>(std::move(src));
}

// SQL does the sorting, so rows are kept as they arrive. Within one status an entry with 2 votes
// and 0 downvotes comes before one with 5 and 4, because 2 is more than 1; equal differences go by
// qa_no.
Result<std::vector<ArchiveQaRow>> session_qa(Connection& conn, std::int64_t session_id) {
  HW_TRY(st, conn.prepare_cached(
      "SELECT qa_no, author_label, text, votes, status, created_at, reach, group_name, file_json, downvotes, tag "
      "FROM session_qa WHERE session_id = ?1 "
      "ORDER BY CASE status WHEN 'open' THEN 0 WHEN 'answered' THEN 1 ELSE 2 END, votes - downvotes DESC, qa_no"));
  st.bind(1, session_id);
  std::vector<ArchiveQaRow> out;
  HW_CHECK(each_row(st, [&](Row& row) {
    ArchiveQaRow r;
    r.qa_no = row.i(0);
    r.author_label = row.t(1);
    r.text = row.t(2);
    r.votes = row.i(3);
    r.status = row.t(4);
    r.created_at = row.t(5);
    r.reach = row.t(6);
    r.group_name = row.ot(7);
    // A file record that does not read is left out.
    if (st.type(8) == ColumnType::text) {
      if (auto v = json::parse(st.text_view(8))) r.file = std::move(*v);
    }
    r.downvotes = row.i(9);
    r.tag = row.t(10);
    out.push_back(std::move(r));
  }));
  return out;
}

// The limit is tested on the collapsed text, which is also the text that is stored, and it counts
// characters, not bytes: 60 umlauts pass although they take 120 bytes in UTF-8. An empty name
// passes and is written as an empty group.
Result<void> set_answer_cluster(Connection& conn, std::int64_t session_question_id,
                                std::int64_t session_participant_id, std::string_view name) {
  auto collapsed = text::collapse_white_space(name);
  if (text::char_count(collapsed) > kMaxClusterChars) {
    return fail(AppError::invalid(std::string(
        i18n::tr("Ein Gruppenname hat höchstens 60 Zeichen", "A group name has at most 60 characters"))));
  }
  HW_TRY(r, conn.execute(
      "UPDATE answers SET cluster = ?3 WHERE session_question_id = ?1 AND session_participant_id = ?2",
      session_question_id, session_participant_id, collapsed));
  // SQLite counts a matched row as changed even when the value stays the same. Zero therefore
  // means that this participant has no answer to this question, not that the name was already set.
  if (r == 0) return fail(AppError::not_found());
  return {};
}

// Writes grade and comment together, so a caller that changes one has to pass the other as well. 0
// and 100 are both valid; an absent grade skips the range test and is stored as NULL.
Result<void> grade_answer(Connection& conn, std::int64_t session_question_id, std::int64_t session_participant_id,
                          std::optional<std::int64_t> grade, std::string_view comment) {
  if (grade && (*grade < 0 || *grade > 100)) {
    return fail(AppError::invalid(
        std::string(i18n::tr("Die Wertung liegt zwischen 0 und 100 %", "The grade is between 0 and 100%"))));
  }
  // The comment is bound trimmed, so one of blanks alone equals ''. No grade and a blank comment
  // clear graded_at; no grade with a real comment still sets it to the current time.
  HW_TRY(r, conn.execute(
      "UPDATE answers SET grade = ?3, grade_comment = ?4, "
      "graded_at = CASE WHEN ?3 IS NULL AND ?4 = '' THEN NULL ELSE datetime('now') END "
      "WHERE session_question_id = ?1 AND session_participant_id = ?2",
      session_question_id, session_participant_id, grade, text::trim(comment)));
  if (r == 0) return fail(AppError::not_found());
  return {};
}

// The CASE has no ELSE, so `excluded` = false yields NULL and takes the answer back in. Excluding
// it a second time keeps the first time stamp through COALESCE.
Result<void> exclude_answer(Connection& conn, std::int64_t session_question_id, std::int64_t session_participant_id,
                            bool excluded) {
  HW_TRY(r, conn.execute(
      "UPDATE answers SET excluded_at = CASE WHEN ?3 THEN COALESCE(excluded_at, datetime('now')) END "
      "WHERE session_question_id = ?1 AND session_participant_id = ?2",
      session_question_id, session_participant_id, excluded));
  if (r == 0) return fail(AppError::not_found());
  return {};
}

// Marks the question alone and leaves the excluded_at of its answers as it is. Taking the question
// back in therefore restores the earlier state, single excluded answers included.
Result<void> exclude_question(Connection& conn, std::int64_t session_question_id, bool excluded) {
  HW_TRY(r, conn.execute(
      "UPDATE session_questions SET excluded_at = CASE WHEN ?2 THEN COALESCE(excluded_at, datetime('now')) END "
      "WHERE id = ?1",
      session_question_id, excluded));
  if (r == 0) return fail(AppError::not_found());
  return {};
}

namespace {

// Titles and bodies in `lang` where the question's variant has a non-blank text.
void localize_questions(Connection& conn, const std::optional<std::string>& lang,
                        std::vector<ArchiveQuestionRow>& questions) {
  // The language is passed as a view into the caller's string, which outlives this object. Titles
  // and bodies are handed over by reference below and replaced in place.
  loc::Loc l(conn, lang ? std::optional<std::string_view>(*lang) : std::nullopt);
  for (auto& q : questions) {
    l.question_title(q.question_id, q.title);
    l.question_body(q.question_id, q.qtype, q.body_md);
  }
}

}  // namespace
}  // namespace hw::store::archive

namespace hw::store {

using namespace archive;

Result<std::vector<SuspendedSessionRow>> session_suspended_list(Store& store) {
  return store.with_lock([](Connection& c) { return suspended_sessions(c); });
}

Result<std::vector<ArchiveSessionRow>> archive_sessions(Store& store, std::optional<std::int64_t> course_id) {
  return store.with_lock([&](Connection& c) { return list_sessions(c, course_id); });
}

Result<ArchiveSessionDetail> archive_session_detail(Store& store, std::int64_t id,
                                                    const std::optional<std::string>& lang) {
  return store.with_lock([&](Connection& c) -> Result<ArchiveSessionDetail> {
    HW_TRY(d, session_detail(c, id));
    localize_questions(c, lang, d.questions);
    return d;
  });
}

Result<std::optional<ArchiveReviewSource>> archive_review_data(Store& store, std::int64_t session_question_id) {
  return store.with_lock([&](Connection& c) { return review_answers(c, session_question_id); });
}

Result<std::vector<ArchiveQaRow>> archive_session_qa(Store& store, std::int64_t session_id) {
  return store.with_lock([&](Connection& c) { return session_qa(c, session_id); });
}

Result<void> archive_grade_answer(Store& store, std::int64_t session_question_id, std::int64_t session_participant_id,
                                  std::optional<std::int64_t> grade, const std::optional<std::string>& comment) {
  return store.with_lock([&](Connection& c) {
    // An absent comment turns into an empty one, so a call with a grade alone erases a comment
    // stored before.
    return grade_answer(c, session_question_id, session_participant_id, grade, comment.value_or(""));
  });
}

Result<void> archive_cluster_answer(Store& store, std::int64_t session_question_id,
                                    std::int64_t session_participant_id, const std::string& name) {
  return store.with_lock(
      [&](Connection& c) { return set_answer_cluster(c, session_question_id, session_participant_id, name); });
}

Result<void> archive_exclude_answer(Store& store, std::int64_t session_question_id,
                                    std::int64_t session_participant_id, bool excluded) {
  return store.with_lock(
      [&](Connection& c) { return exclude_answer(c, session_question_id, session_participant_id, excluded); });
}

Result<void> archive_exclude_question(Store& store, std::int64_t session_question_id, bool excluded) {
  return store.with_lock([&](Connection& c) { return exclude_question(c, session_question_id, excluded); });
}

}  // namespace hw::store
