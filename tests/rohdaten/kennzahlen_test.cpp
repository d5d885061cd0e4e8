// The key-figure tables: table names, cell texts, rounding, and the balance per
// participant and session from the export.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "rohdaten/kennzahlen.hpp"

namespace hw::rohdaten::test {
namespace {

using V = std::vector<std::string>;

// Checks the key-figure tables in two ways. Plain tests build statistics rows or export tables by
// hand and look at names, rounding and empty cells. Tests on the Semester data run the same
// functions through the database and compare them with expected lines or with the statistics they
// are built from. Cells are mostly compared as text, with an extra look at the variant where the
// kind of cell matters.
TEST(Kennzahlen, TableNames) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The underscore form is accepted and turned into the hyphen form. Upper case is refused, and so
  // is a stray underscore at the end.
  const std::vector<Case> cases{{"fragen-kennzahlen", "fragen-kennzahlen"},
                                {"fragen_kennzahlen", "fragen-kennzahlen"},
                                {"themen", "themen"},
                                {"bilanz", "bilanz"},
                                {"themen_", std::nullopt},
                                {"Bilanz", std::nullopt},
                                {"Themen", std::nullopt},
                                {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(kennzahlen::parse_table_name(c.in), c.out) << c.in;
}

TEST(Kennzahlen, CellTexts) {
  // One cell of each kind, plus two doubles that could print badly: 2.0 has to lose its decimals
  // and 1234567.25 must not get an exponent.
  const ExportRow row{std::string("x"), std::int64_t{-12}, 0.5, 2.0, Empty{}, 1234567.25};
  EXPECT_EQ((V{kennzahlen::cell_text(row, 0), kennzahlen::cell_text(row, 1), kennzahlen::cell_text(row, 2), kennzahlen::cell_text(row, 3), kennzahlen::cell_text(row, 4),
               kennzahlen::cell_text(row, 5)}),
            (V{"x", "-12", "0.5", "2", "", "1234567.25"}));
}

TEST(Kennzahlen, QuestionsAndTopicsRounded) {
  stats::QuestionStatsRow a;
  a.question_id = 7;
  a.title = "Frage";
  a.qtype = "mc_single";
  a.topic_id = 3;
  a.topic_name = "Thema";
  a.uses = 2;
  a.n = 40;
  a.p = 0.66666;
  a.disc = 0.3333;
  a.last_used = "2025-03-04 09:41:07";
  a.dead_options = 1;
  // Only id, title and type are set, so this row shows what a question without topic, use or
  // figures looks like.
  stats::QuestionStatsRow b;
  b.question_id = 8;
  b.title = "Ohne";
  b.qtype = "open";
  store::stats::PeerInstructionRow peer;
  peer.question_id = 7;
  peer.p1 = 0.4449;
  peer.p2 = 0.8;
  // The peer row is matched by question id: its p1 and p2 land in the row of question 7, and
  // question 8 gets empty cells.
  auto t = kennzahlen::fragen_kennzahlen({a, b}, {peer});
  ASSERT_EQ(t.columns.size(), 13u);
  ASSERT_EQ(t.rows.size(), 2u);
  V first, second;
  // The comma joins both push_back calls into one loop body, so the two rows are filled in step.
  for (std::size_t i = 0; i < 13; ++i) first.push_back(kennzahlen::cell_text(t.rows[0], i)), second.push_back(kennzahlen::cell_text(t.rows[1], i));
  // Three decimals: 0.66666 gives 0.667, 0.3333 gives 0.333 and 0.4449 gives 0.445.
  EXPECT_EQ(first, (V{"7", "Frage", "mc_single", "3", "Thema", "2", "40", "0.667", "0.333", "1", "0.445", "0.8",
                      "2025-03-04 09:41:07"}));
  // Counts that are missing show 0, whereas figures that can't be computed stay empty.
  EXPECT_EQ(second, (V{"8", "Ohne", "open", "", "", "0", "0", "", "", "0", "", "", ""}));
  // cell_text gives "" for an empty text as well, so the kind is checked on its own.
  EXPECT_TRUE(std::holds_alternative<Empty>(t.rows[1][3]));

  store::stats::StatsTopicRow physik, none;
  physik.topic_id = 1;
  physik.name = "Physik";
  physik.n = 10;
  physik.score_pct = 66.66;
  physik.played_questions = 1;
  physik.total_questions = 3;
  none.name = "Ohne Thema";
  none.n = 2;
  auto th = kennzahlen::themen({physik, none});
  ASSERT_EQ(th.columns.size(), 8u);
  // Percentages have one decimal: 66.66 gives 66.7, and 1 played question of 3 gives 33.3 in the
  // last column.
  EXPECT_EQ(kennzahlen::cell_text(th.rows[0], 4), "66.7");
  EXPECT_EQ(kennzahlen::cell_text(th.rows[0], 7), "33.3");
  EXPECT_TRUE(std::holds_alternative<Empty>(th.rows[1][0]));
  EXPECT_TRUE(std::holds_alternative<Empty>(th.rows[1][4]));
  // Without a total there is nothing to divide by, so the share is empty and not 0.
  EXPECT_TRUE(std::holds_alternative<Empty>(th.rows[1][7]));
  // Halves are rounded away from zero: 0.0005 becomes 0.5 thousandths, then 1, and -0.25 becomes
  // -2.5 tenths, then -3.
  EXPECT_EQ(kennzahlen::round_to(0.0005, 3), 0.001);
  EXPECT_EQ(kennzahlen::round_to(-0.25, 1), -0.3);
}

using Bilanz = Semester;

TEST_F(Bilanz, OneRowPerParticipantAndSession) {
  auto t = locked([&](store::Connection& c) { return kennzahlen::bilanz(c, all(), false, identity, {}); });
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->name, "bilanz");
  EXPECT_EQ(t->columns, (V{"session_id", "session_start_utc", "kurs_id", "kurs", "teilnehmer_id", "teilnehmer",
                           "richtig", "gewertet", "quote_pct"}));
  // In session 1 Anna has the right choice, 3.2 within 3 ± 0.5 and a grade of 100, so 3 of 3. The
  // guest chose b, gave 7 and got 99, which is not full marks, so 0 of 3. The poll isn't counted.
  // P1 is the id of the participant; S2 and S6 are ids of session participants without one.
  V rows;
  for (const auto& r : t->rows) {
    std::string line;
    for (std::size_t i = 0; i < r.size(); ++i) line += (i ? "|" : "") + kennzahlen::cell_text(r, i);
    rows.push_back(line);
  }
  // Anna in both sessions; the group has no balance; 0 of 3 is 0.
  EXPECT_EQ(rows, (V{"1|2025-03-04 09:41:07|1|Kurs A|P1|Anna|3|3|100",
                     "1|2025-03-04 09:41:07|1|Kurs A|S2|Gast|0|3|0",
                     "2|2025-03-11 09:00:00|1|Kurs A|P1|Anna|1|1|100",
                     "2|2025-03-11 09:00:00|1|Kurs A|S6|Gast 2|0|1|0"}));
  // The joined lines hide the kind of a cell; the session id must still be an integer.
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(t->rows[0][0]));

  // Pseudonyms form the pairs; the options round the start.
  auto anon = locked([&](store::Connection& c) { return kennzahlen::bilanz(c, all(), true, identity, {false, 5, Rundung::tag}); });
  ASSERT_TRUE(anon);
  // The minimum group size is switched off, so all four rows stay although no group reaches 5.
  ASSERT_EQ(anon->rows.size(), 4u);
  // Pseudonyms are numbered across sessions: the guest of the second session is T3, not T2 again.
  EXPECT_EQ(kennzahlen::cell_text(anon->rows[2], 4), "T1");
  EXPECT_EQ(kennzahlen::cell_text(anon->rows[3], 4), "T3");
  EXPECT_EQ(kennzahlen::cell_text(anon->rows[0], 1), "2025-03-04");

  auto missing = locked([&](store::Connection& c) { return kennzahlen::bilanz(c, session(99), false, identity, {}); });
  ASSERT_FALSE(missing);
  // An unknown session is an error, not a table without rows.
  EXPECT_EQ(missing.error().code(), ErrorCode::not_found);
}

TEST(Kennzahlen, QuotesAndTheMissingColumnGuard) {
  ExportTable a{"Antworten",
                {"session_id", "session_start_utc", "kurs_id", "kurs", "teilnehmer_id", "teilnehmer", "bilanz_richtig",
                 "bilanz_gewertet"},
                {}};
  // The rows follow the column order above: who is the participant id, r the right answers and g
  // the counted ones.
  auto add = [&](std::int64_t session, std::string who, ExportCell r, ExportCell g) {
    a.rows.push_back({session, std::string("t"), Empty{}, Empty{}, std::move(who), std::string("x"), r, g});
  };
  using I = std::int64_t;
  // The first row of a pair decides: 2 of 3 gives 66.7, and the 0 in the next row is neither added
  // nor taken over.
  add(1, "A", I{2}, I{3});
  add(1, "A", I{0}, I{3});  // a later answer row of the same pair
  // 0 of 0 keeps its row but has an empty quote. The pair G, with no balance at all, gets no row,
  // which leaves three.
  add(1, "B", I{0}, I{0});
  add(1, "C", I{1}, I{8});
  add(1, "G", Empty{}, Empty{});
  auto t = kennzahlen::bilanz_of({a});
  ASSERT_TRUE(t);
  ASSERT_EQ(t->rows.size(), 3u);
  EXPECT_EQ(kennzahlen::cell_text(t->rows[0], 8), "66.7");
  EXPECT_TRUE(std::holds_alternative<Empty>(t->rows[1][8]));
  EXPECT_EQ(kennzahlen::cell_text(t->rows[2], 8), "12.5");
  EXPECT_TRUE(std::holds_alternative<Empty>(t->rows[0][2]));  // copies keep their kind

  // Columns are found by name. With bilanz_gewertet renamed, the call has to fail and not read
  // whatever stands in that place.
  a.columns[7] = "gewertet";
  auto broken = kennzahlen::bilanz_of({a});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "Spalten der Bilanz fehlen im Export");
}

}  // namespace
}  // namespace hw::rohdaten::test

namespace hw::rohdaten::test {
namespace {

// Compares the table with the statistics query row by row, which also requires both to have the
// same order.
TEST_F(Bilanz, QuestionAndTopicTablesFromTheStatistics) {
  auto q = locked([&](store::Connection& c) { return kennzahlen::fragen_kennzahlen(c, {}); });
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->name, "fragen-kennzahlen");
  auto stats = locked([&](store::Connection& c) { return store::stats::questions(c, {}); });
  ASSERT_TRUE(stats);
  ASSERT_EQ(q->rows.size(), stats->rows.size());
  for (std::size_t i = 0; i < q->rows.size(); ++i) {
    const auto& s = stats->rows[i];
    EXPECT_EQ(std::get<std::int64_t>(q->rows[i][0]), s.question_id);
    EXPECT_EQ(std::get<std::int64_t>(q->rows[i][6]), s.n);
    // p is optional: a value is rounded to three decimals, a missing one has to become an empty
    // cell and not 0.
    if (s.p)
      EXPECT_EQ(std::get<double>(q->rows[i][7]), kennzahlen::round_to(*s.p, 3));
    else
      EXPECT_TRUE(std::holds_alternative<Empty>(q->rows[i][7]));
  }
  // Looked up by id, so the check doesn't depend on where the statistics place question 1.
  auto first = std::find_if(q->rows.begin(), q->rows.end(),
                            [](const ExportRow& r) { return std::get<std::int64_t>(r[0]) == 1; });
  ASSERT_NE(first, q->rows.end());
  // The question's own topic is shown, not its root "Physik".
  EXPECT_EQ(kennzahlen::cell_text(*first, 4), "Kinematik");
  EXPECT_EQ(kennzahlen::cell_text(*first, 6), "4");  // two sessions, the plenum left out

  auto t = locked([&](store::Connection& c) { return kennzahlen::themen(c, {}); });
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->name, "themen");
  EXPECT_EQ(t->columns.size(), 8u);
  EXPECT_FALSE(t->rows.empty());
}

}  // namespace
}  // namespace hw::rohdaten::test
