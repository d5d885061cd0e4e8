/*
 * Tests the archive functions against a test store: lists of finished and paused sessions, one
 * session's detail, review payloads, wall questions, and the marks set on answers. Each test seeds
 * rows through the inherited helpers or plain SQL, calls a function with store(), and then checks
 * the result or reads the table back. The Archive fixture adds playlist seeding, and AnswerMarks
 * builds on it with a single answer already in place. Where a test must tell a kept timestamp from
 * a rewritten one, it first sets the column to a date in 2000.
 */
#include <string>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "store/courses/archive.hpp"

namespace hw::store::archive {
namespace {

class Archive : public testing::StoreTest {
 protected:
  std::string id(std::int64_t v) { return std::to_string(v); }
  // The parent decides the kind: without one the row is a 'root', with one a 'section'. The name
  // goes into the SQL text as it is, so it must not contain a single quote.
  std::int64_t add_playlist(std::optional<std::int64_t> parent, const std::string& name, int sample = 0) {
    return insert("INSERT INTO playlists (parent_id, kind, name, is_sample) VALUES (" +
                  (parent ? id(*parent) : "NULL") + ", '" + (parent ? "section" : "root") + "', '" + name + "', " +
                  std::to_string(sample) + ")");
  }
  std::int64_t add_item(std::int64_t playlist, std::int64_t question) {
    return insert("INSERT INTO playlist_items (playlist_id, question_id) VALUES (" + id(playlist) + ", " +
                  id(question) + ")");
  }
};

TEST_F(Archive, ListCountsAskedQuestionsPersonsAndAnswers) {
  auto c = add_course("K");
  auto s = add_session(c, "ended", "2026-01-01 10:00:00");
  auto q = add_question();
  auto asked = add_session_question(s, q, 0);
  // Not asked, but it gets an answer below, and that alone is enough for it to count as a question
  // of the session.
  auto answered_only = add_session_question(s, q, 1, false);
  auto excluded = add_session_question(s, q, 2);
  for (int i = 3; i < 30; ++i) add_session_question(s, q, i, false);  // prepared, never asked
  auto p1 = add_session_person(s, "dev-1");
  auto plenum = add_session_person(s, "plenum");
  auto group = add_session_person(s, "group-r1-g1");
  add_answer(asked, p1);
  add_answer(asked, plenum);
  add_answer(asked, group);
  add_answer(answered_only, p1);
  add_answer(excluded, p1);
  // Excluding this single answer later must lower the answer count without removing the question,
  // which still has the answer from p1.
  auto dropped = add_answer(answered_only, plenum);
  exec("UPDATE session_questions SET excluded_at = datetime('now') WHERE id = " + id(excluded));
  exec("UPDATE answers SET excluded_at = datetime('now') WHERE id = " + id(dropped));
  exec("UPDATE sessions SET join_verified = 1 WHERE id = " + id(s));

  // A paused session without a course: it carries a suspension time but no end time, and being
  // newer it is expected ahead of the first one.
  auto other = add_session(std::nullopt, "paused", "2026-02-01 10:00:00");
  add_session(c, "ended", "2026-03-01 10:00:00", 1);  // rehearsal: never listed

  auto all = archive_sessions(store(), std::nullopt);
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, other);
  EXPECT_FALSE((*all)[0].course_id);
  EXPECT_TRUE((*all)[0].suspended_at);
  EXPECT_FALSE((*all)[0].ended_at);
  EXPECT_EQ((*all)[0].question_count, 0);
  const auto& row = (*all)[1];
  EXPECT_EQ(row.course_name, "K");
  EXPECT_EQ(row.join_mode, "verified");
  EXPECT_EQ(row.join_code, "123456");
  // Two questions remain: the asked one and the one that only has an answer. The excluded one and
  // the 27 prepared ones drop out. Of six answers four count: three on the asked question and one
  // on the other. One was excluded itself, and one belongs to the excluded question. The plenum
  // and the group are not counted as participants, which leaves p1.
  EXPECT_EQ(row.question_count, 2);
  EXPECT_EQ(row.participant_count, 1);
  EXPECT_EQ(row.answer_count, 4);
  // The course filter leaves one row, since the paused session has no course and the rehearsal
  // stays hidden even when its own course is asked for.
  EXPECT_EQ(archive_sessions(store(), c)->size(), 1u);

  auto detail = archive_session_detail(store(), s, std::nullopt);
  ASSERT_TRUE(detail) << detail.error().message();
  EXPECT_EQ(detail->participant_count, 1);
  // The id list is wider than the count: it includes the plenum and the group, although
  // participant_count is 1.
  EXPECT_EQ(detail->participant_ids, (std::vector<std::int64_t>{p1, plenum, group}));
  // Unlike the list's count, the detail keeps the excluded question and flags it, so there are
  // three entries. The prepared ones are still left out.
  ASSERT_EQ(detail->questions.size(), 3u);
  EXPECT_EQ(detail->questions[0].answer_count, 3);
  EXPECT_EQ(detail->questions[1].session_question_id, answered_only);
  EXPECT_EQ(detail->questions[1].answer_count, 1);
  EXPECT_EQ(detail->questions[1].excluded_answers, 1);
  EXPECT_TRUE(detail->questions[2].excluded);
  EXPECT_EQ(detail->questions[2].answer_count, 1);
  EXPECT_EQ(archive_session_detail(store(), 999, std::nullopt).error().code(), ErrorCode::not_found);
}

// A live playlist node wins over the copy saved in the session, so 'Block' is shown and not 'alt'.
// The saved name and translations are used once playlist_id is NULL, and then there is no root id
// either. The root is found by climbing the parents: Block, Teil, Haupt.
TEST_F(Archive, PlaylistNamesComeFromTheNodeOrTheSessionsCopy) {
  auto root = add_playlist(std::nullopt, "Haupt");
  auto section = add_playlist(root, "Teil");
  auto deep = add_playlist(section, "Block");
  auto s = add_session(std::nullopt);
  auto gone = add_session(std::nullopt);
  exec("UPDATE sessions SET playlist_id = " + id(deep) + ", playlist_name = 'alt' WHERE id = " + id(s));
  exec("UPDATE sessions SET playlist_id = NULL, playlist_name = 'Gesichert', playlist_i18n_json = '{\"en\":{}}' "
       "WHERE id = " + id(gone));
  auto list = *archive_sessions(store(), std::nullopt);
  // The result is dereferenced directly, so sid must be the id of a listed session.
  auto find = [&](std::int64_t sid) { return *std::find_if(list.begin(), list.end(), [&](auto& r) { return r.id == sid; }); };
  EXPECT_EQ(find(s).playlist_name, "Block");
  EXPECT_EQ(find(s).playlist_i18n_json, "{}");
  EXPECT_EQ(find(s).playlist_root_id, root);
  EXPECT_EQ(find(gone).playlist_name, "Gesichert");
  EXPECT_EQ(find(gone).playlist_i18n_json, "{\"en\":{}}");
  EXPECT_FALSE(find(gone).playlist_root_id);
}

TEST_F(Archive, DetailShowsQuestionsInTheChosenLanguage) {
  auto s = add_session(std::nullopt);
  auto en = add_question("open", "Frage", R"({"en":{"title":"Question","body_md":"Body"}})");
  auto blank = add_question("open", "Zweite", R"({"en":{"title":"  "}})");
  auto cloze = add_question("cloze", "Lücke", R"({"en":{"title":"Gap","body_md":"x"}})");
  add_session_question(s, en, 0);
  add_session_question(s, blank, 1);
  add_session_question(s, cloze, 2);
  // The language code is given with spaces and in capitals to show that it is trimmed and matched
  // without regard to case.
  auto d = archive_session_detail(store(), s, std::string(" EN "));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->questions[0].title, "Question");
  EXPECT_EQ(d->questions[0].body_md, "Body");
  // A translated title of only spaces counts as missing, so the original title is shown.
  EXPECT_EQ(d->questions[1].title, "Zweite");
  EXPECT_EQ(d->questions[2].title, "Gap");
  // A cloze question takes the translated title but keeps its original body, so the "x" from the
  // translation must not appear.
  EXPECT_EQ(d->questions[2].body_md, "Text");
  EXPECT_EQ(archive_session_detail(store(), s, std::nullopt)->questions[0].title, "Frage");
}

TEST_F(Archive, PausedSessionsWithPendingItemsAndSampleFlag) {
  EXPECT_TRUE(session_suspended_list(store())->empty());
  auto sample_course = insert("INSERT INTO courses (name, semester, created_at, is_sample) VALUES ('B', '', "
                              "datetime('now'), 1)");
  auto root = add_playlist(std::nullopt, "P");
  auto s = add_session(sample_course, "paused");
  exec("UPDATE sessions SET playlist_id = " + id(root) + " WHERE id = " + id(s));
  auto q = add_question();
  auto info = add_question("info");
  // Four items share one question, so the expected states can only be right if runs are grouped by
  // playlist item and not by question.
  auto twice = add_item(root, q), running = add_item(root, q), revealed = add_item(root, q);
  auto info_item = add_item(root, info), never = add_item(root, q);
  // twice: first run revealed, second closed but not revealed -> closed
  auto r1 = add_session_question(s, q, 5, true, twice);
  auto r2 = add_session_question(s, q, 6, true, twice);
  exec("UPDATE session_questions SET revealed_at = datetime('now') WHERE id = " + id(r1));
  exec("UPDATE session_questions SET closed_at = datetime('now') WHERE id = " + id(r2));
  add_session_question(s, q, 1, true, running);  // open, listed first by its sort order
  // revealed: the latest opened run was revealed, an earlier closed one never was
  auto v1 = add_session_question(s, q, 7, true, revealed);
  auto v2 = add_session_question(s, q, 8, true, revealed);
  exec("UPDATE session_questions SET closed_at = datetime('now') WHERE id = " + id(v1));
  exec("UPDATE session_questions SET revealed_at = datetime('now') WHERE id = " + id(v2));
  add_session_question(s, info, 2, true, info_item);
  add_session_question(s, q, 3, false, never);
  add_session_person(s, "demo-1-2");
  add_session_person(s, "pl-3-4");
  add_session_person(s, "plenum");
  // A paused rehearsal does belong in this list, unlike in the archive list. The ended session
  // added next does not.
  auto probe = add_session(std::nullopt, "paused", "2026-01-01 09:00:00", 1);
  add_session(std::nullopt, "ended");

  auto list = session_suspended_list(store());
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  // The two paused sessions may come in either order, so the row is picked by its id.
  const auto& row = (*list)[0].id == s ? (*list)[0] : (*list)[1];
  EXPECT_TRUE(std::any_of(list->begin(), list->end(), [&](auto& r) { return r.id == probe; }));
  // All seven session questions count, including the one not asked. Done are the four runs that
  // were closed or revealed: r1, r2, v1 and v2.
  EXPECT_EQ(row.question_count, 7);
  EXPECT_EQ(row.done_count, 4);
  EXPECT_EQ(row.participant_count, 2);
  EXPECT_TRUE(row.is_sample);
  EXPECT_EQ(row.playlist_root_id, root);
  EXPECT_EQ(row.join_mode, "named");
  // The running item has sort order 1 and so comes before the item run twice, at 5 and 6. The info
  // item is left out although it was opened, as are the item not asked and the one whose latest
  // run was revealed.
  EXPECT_EQ(row.pending, (std::vector<ItemState>{{running, "open"}, {twice, "closed"}}));

  // One participant with an ordinary device key is enough to clear the sample flag, even though
  // the course is still marked as a sample.
  add_session_person(s, "dev-real");
  list = session_suspended_list(store());
  EXPECT_FALSE(((*list)[0].id == s ? (*list)[0] : (*list)[1]).is_sample);
}

TEST_F(Archive, ReviewPayloadsLeaveOutPlenumExcludedAndInvalid) {
  auto s = add_session(std::nullopt);
  auto q = add_question("open", "T");
  auto sq = add_session_question(s, q, 0);
  add_answer(sq, add_session_person(s, "dev-1"), "{\"text\":\"a\"}");
  add_answer(sq, add_session_person(s, "group-r1-g1"), "[1,2]");
  add_answer(sq, add_session_person(s, "plenum"), "{\"text\":\"p\"}");
  add_answer(sq, add_session_person(s, "dev-2"), "kein json");
  auto ex = add_answer(sq, add_session_person(s, "dev-3"), "{}");
  exec("UPDATE answers SET excluded_at = datetime('now') WHERE id = " + id(ex));
  auto r = archive_review_data(store(), sq);
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->qtype, "open");
  EXPECT_EQ((*r)->title, "T");
  EXPECT_EQ((*r)->options_json, "{}");
  // Of five answers two remain: the object from dev-1 and the array from the group. The plenum,
  // the text that is not JSON and the excluded answer are skipped without an error.
  ASSERT_EQ((*r)->answers.size(), 2u);
  EXPECT_TRUE(std::any_of((*r)->answers.begin(), (*r)->answers.end(), [](auto& v) { return v.is_array(); }));
  // An unknown id is a success holding an empty optional here, whereas archive_session_detail
  // reports not_found.
  auto none = archive_review_data(store(), 999);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(Archive, ReviewReportsADatabaseFailure) {
  auto s = add_session(std::nullopt);
  auto sq = add_session_question(s, add_question(), 0);
  add_answer(sq, add_session_person(s, "dev-1"));
  // A payload the database cannot read back fails the review instead of shortening it.
  exec("CREATE TEMP VIEW answers AS SELECT id, session_question_id, session_participant_id, "
       "CASE WHEN 1 THEN json_extract('x', '$') END AS payload_json, excluded_at FROM main.answers");
  auto r = archive_review_data(store(), sq);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::db);
}

TEST_F(Archive, QuestionWallEntries) {
  auto s = add_session(std::nullopt);
  // file is pasted in as an SQL expression, so callers pass either NULL or a literal with its own
  // quotes.
  auto row = [&](int no, const std::string& status, int votes, int down, const std::string& file) {
    exec("INSERT INTO session_qa (session_id, qa_no, text, status, created_at, votes, downvotes, file_json) VALUES (" +
         id(s) + ", " + std::to_string(no) + ", 't', '" + status + "', datetime('now'), " + std::to_string(votes) +
         ", " + std::to_string(down) + ", " + file + ")");
  };
  row(1, "hidden", 9, 0, "NULL");
  row(2, "answered", 1, 0, "'{\"ref\":\"x\"} '");
  row(3, "open", 1, 0, "'nicht json'");
  row(4, "open", 5, 1, "NULL");
  row(5, "pending", 0, 0, "NULL");
  auto qa = archive_session_qa(store(), s);
  ASSERT_TRUE(qa);
  std::vector<std::int64_t> order;
  for (auto& e : *qa) order.push_back(e.qa_no);
  // Status ranks before votes: the open entries come first, ordered by votes, then answered,
  // hidden and pending. That is why the hidden entry comes fourth despite its nine votes.
  EXPECT_EQ(order, (std::vector<std::int64_t>{4, 3, 2, 1, 5}));
  // File data that cannot be parsed becomes null and the entry stays in the list. A trailing space
  // after valid JSON does no harm.
  EXPECT_TRUE((*qa)[1].file.is_null());
  EXPECT_EQ((*qa)[2].file, nlohmann::json({{"ref", "x"}}));
  EXPECT_EQ((*qa)[0].reach, "all");
}

// The table holds exactly one answer, which is why the tests can update and read answers without a
// WHERE clause.
class AnswerMarks : public Archive {
 protected:
  std::int64_t sq = 0, sp = 0;
  void SetUp() override {
    // The base setup has to run first, since the seeding below needs its store.
    Archive::SetUp();
    auto s = add_session(std::nullopt);
    sq = add_session_question(s, add_question(), 0);
    sp = add_session_person(s, "dev-1");
    add_answer(sq, sp);
  }
  std::optional<std::string> col(const std::string& c) {
    return value<std::string>("SELECT " + c + " FROM answers");
  }
};

TEST_F(AnswerMarks, ClusterNames) {
  struct Case {
    std::string name;
    std::optional<std::string> stored;  // nullopt: refused
  } cases[] = {
      {std::string(60, 'x'), std::string(60, 'x')},
      {std::string(61, 'x'), std::nullopt},
      {"  " + std::string(20, 'a') + "     " + std::string(20, 'b') + "      " + std::string(13, 'c') + "  ",
       std::string(20, 'a') + " " + std::string(20, 'b') + " " + std::string(13, 'c')},
      {[] { std::string u; for (int i = 0; i < 60; ++i) u += "\xC3\xA4"; return u; }(),
       [] { std::string u; for (int i = 0; i < 60; ++i) u += "\xC3\xA4"; return u; }()},
      {" \t\n ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A known value beforehand shows that a refused name leaves the old one untouched.
    exec("UPDATE answers SET cluster = 'vorher'");
    auto r = archive_cluster_answer(store(), sq, sp, c.name);
    if (!c.stored) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "Ein Gruppenname hat höchstens 60 Zeichen");
      EXPECT_EQ(col("cluster"), "vorher");
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(col("cluster"), c.stored);
  }
  EXPECT_EQ(archive_cluster_answer(store(), sq, sp + 1, "x").error().code(), ErrorCode::not_found);
}

TEST_F(AnswerMarks, Grades) {
  // These lie just outside the range; both ends, 0 and 100, are accepted below.
  for (std::int64_t bad : {101, -1}) {
    auto r = archive_grade_answer(store(), sq, sp, bad, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Die Wertung liegt zwischen 0 und 100 %");
  }
  ASSERT_TRUE(archive_grade_answer(store(), sq, sp, 0, std::string(" gut ")));
  EXPECT_EQ(col("grade"), "0");
  EXPECT_EQ(col("grade_comment"), "gut");
  EXPECT_TRUE(col("graded_at"));
  // Backdating shows that grading again renews the time, even with the same comment.
  exec("UPDATE answers SET graded_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(archive_grade_answer(store(), sq, sp, 100, std::string("gut")));
  EXPECT_NE(col("graded_at"), "2000-01-01 00:00:00");
  // With neither a grade nor a comment the answer counts as ungraded, so the time is cleared. The
  // blank comment is stored as an empty string, not NULL.
  ASSERT_TRUE(archive_grade_answer(store(), sq, sp, std::nullopt, std::string("   ")));
  EXPECT_FALSE(col("grade"));
  EXPECT_EQ(col("grade_comment"), "");
  EXPECT_FALSE(col("graded_at"));
  // A comment alone is enough to set the time.
  ASSERT_TRUE(archive_grade_answer(store(), sq, sp, std::nullopt, std::string("nur Text")));
  EXPECT_TRUE(col("graded_at"));
  EXPECT_EQ(archive_grade_answer(store(), sq + 1, sp, 5, std::nullopt).error().code(), ErrorCode::not_found);
}

TEST_F(AnswerMarks, ExclusionKeepsTheFirstTime) {
  ASSERT_TRUE(archive_exclude_answer(store(), sq, sp, true));
  exec("UPDATE answers SET excluded_at = '2000-01-01 00:00:00'");
  // Excluding twice must keep the first time. Only lifting the exclusion and setting it again
  // gives a new one.
  ASSERT_TRUE(archive_exclude_answer(store(), sq, sp, true));
  EXPECT_EQ(col("excluded_at"), "2000-01-01 00:00:00");
  ASSERT_TRUE(archive_exclude_answer(store(), sq, sp, false));
  EXPECT_FALSE(col("excluded_at"));
  ASSERT_TRUE(archive_exclude_answer(store(), sq, sp, true));
  EXPECT_NE(col("excluded_at"), "2000-01-01 00:00:00");
  EXPECT_EQ(archive_exclude_answer(store(), sq, sp + 3, true).error().code(), ErrorCode::not_found);

  // Questions have the same switch, stored in their own table, so the answer's mark cannot stand
  // in for it.
  ASSERT_TRUE(archive_exclude_question(store(), sq, true));
  EXPECT_TRUE(value<std::string>("SELECT excluded_at FROM session_questions"));
  ASSERT_TRUE(archive_exclude_question(store(), sq, false));
  EXPECT_FALSE(value<std::string>("SELECT excluded_at FROM session_questions"));
  EXPECT_EQ(archive_exclude_question(store(), sq + 9, true).error().code(), ErrorCode::not_found);
}

}  // namespace
}  // namespace hw::store::archive
