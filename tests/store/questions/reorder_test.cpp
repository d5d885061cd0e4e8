// Reordering choices: the rewrite of options and variants, refusals, and the backups.
#include <fstream>
#include <random>

#include "bank_fixture.hpp"

namespace hw::test {
namespace {

using store::questions::Umreihung;
namespace fs = std::filesystem;

// Checks how the choices of stored questions are put into a new order and how the database is
// backed up first. questions_reorder_choices rewrites options and language variants for a list of
// questions, all or nothing. questions_reorder_choices_body wraps it: it writes a copy of the
// database, runs the reordering and keeps only the newest copies. The last test covers the listing
// and sorting of those copies without a store. Tests create a question, reorder it and compare the
// stored JSON text exactly, so the order of keys matters as well.
class ReorderTest : public BankTest {
 protected:
  // GoogleTest's ASSERT macros return without a value and can't be used in a function that returns
  // one. A failure is therefore recorded with EXPECT, and the caller gets the id 0.
  std::int64_t choice_question(const std::string& i18n) {
    auto in = mc("Q", std::nullopt);
    in.i18n_json = i18n;
    auto r = store::question_create(*store_, in, std::nullopt);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : 0;
  }
  // The column name is pasted into the SQL, so it has to be a literal from the test. A NULL column
  // comes back as the text "NULL", which keeps comparisons simple.
  std::string col(const std::string& c, std::int64_t id) {
    return value<std::string>("SELECT " + c + " FROM questions WHERE id = " + std::to_string(id)).value_or("NULL");
  }
  // A directory iterator gives no fixed order, so the names are sorted before tests compare them
  // or use an index.
  std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ReorderTest, RewritesOptionsAndMatchingVariants) {
  // The German variant lists the same three ids as the question and must follow the new order. The
  // English one has only "a" and "b", doesn't match, and must stay as it is.
  auto q = choice_question(
      R"({"de":{"options_json":{"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"},{"id":"c","text_md":"C"}]}},)"
      R"("en":{"options_json":{"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}]}}})");
  auto same = choice_question("{}");
  // An old date on both rows shows afterwards which of them was really written.
  exec("UPDATE questions SET updated_at = '2000-01-01 00:00:00'");

  // The second question asks for the order it already has. It isn't counted, so the result is 1,
  // and its updated_at stays old.
  auto n = store::questions_reorder_choices(*store_, {Umreihung{q, {"c", "a", "b"}}, Umreihung{same, {"a", "b", "c"}}});
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, 1);
  // The correct answer is named by id and not by position, so it remains "a" although that choice
  // is now second.
  EXPECT_EQ(col("options_json", q),
            R"({"choices":[{"id":"c","text_md":"C"},{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":["a"]})");
  EXPECT_EQ(col("i18n_json", q),
            R"({"de":{"options_json":{"choices":[{"id":"c","text_md":"C"},{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}]}},)"
            R"("en":{"options_json":{"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}]}}})");
  EXPECT_NE(col("updated_at", q), "2000-01-01 00:00:00");
  EXPECT_EQ(col("updated_at", same), "2000-01-01 00:00:00");
}

TEST_F(ReorderTest, RefusalsRollEverythingBack) {
  auto q = choice_question("{}");
  auto original = col("options_json", q);
  const std::string fit = "Frage " + std::to_string(q) + ": Kennungen passen nicht";
  // The order must name each stored id exactly once. With a, b and c stored, these fail through a
  // repeat, a gap, an unknown id and an extra one.
  for (const std::vector<std::string>& order : std::vector<std::vector<std::string>>{
           {"a", "a", "b"}, {"a", "b"}, {"a", "b", "x"}, {"a", "b", "c", "d"}}) {
    auto r = store::questions_reorder_choices(*store_, {Umreihung{q, order}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::invalid);
    EXPECT_EQ(r.error().message(), fit);
  }
  // Choices that share an id, or lack one, never fit.
  for (const char* opts : {R"({"choices":[{"id":"a"},{"id":"a"},{"id":"b"}]})", R"({"choices":[{"id":"a"},{"text_md":"x"}]})",
                           R"({"correct":[]})"}) {
    // The options are written by SQL so that the reordering itself meets the malformed list.
    ASSERT_TRUE(store_->with_lock([&](store::Connection& c) {
      return c.execute("UPDATE questions SET options_json = ?1 WHERE id = ?2", opts, q);
    }));
    // For the first list, {"a","b"} equals the set of distinct ids, yet it must be refused: two
    // choices with the id "a" can't be told apart.
    auto r = store::questions_reorder_choices(*store_, {Umreihung{q, {"a", "b"}}});
    ASSERT_FALSE(r) << opts;
    EXPECT_EQ(r.error().message(), fit) << opts;
  }
  // The valid options are put back, so that the batches below fail because of their second entry
  // and not because of this question.
  ASSERT_TRUE(store_->with_lock(
      [&](store::Connection& c) { return c.execute("UPDATE questions SET options_json = ?1 WHERE id = ?2", original, q); }));

  // A poll has choices with ids too, so here it's the question type that causes the refusal.
  auto poll = mc("Umfrage", std::nullopt);
  poll.qtype = "poll";
  poll.options_json = R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}]})";
  auto p = store::question_create(*store_, poll, std::nullopt);
  ASSERT_TRUE(p) << p.error().message();
  // The first entry is valid and comes before the poll. That its options still equal the original
  // proves that one refusal undoes the whole batch.
  auto r = store::questions_reorder_choices(*store_, {Umreihung{q, {"c", "b", "a"}}, Umreihung{*p, {"b", "a"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Frage " + std::to_string(*p) + ": keine Auswahlfrage");
  EXPECT_EQ(col("options_json", q), original);

  // An unknown question inside a batch is reported as db, unlike the not_found given by functions
  // for a single question.
  auto missing = store::questions_reorder_choices(*store_, {Umreihung{q, {"c", "b", "a"}}, Umreihung{999, {"a"}}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::db);
  EXPECT_EQ(col("options_json", q), original);
}

TEST_F(ReorderTest, UnreadableVariantsBecomeAnEmptyObject) {
  auto q = choice_question("{}");
  // The full-text trigger parses the variants and would stop the broken value from being stored.
  exec("DROP TRIGGER questions_fts_au");
  exec("UPDATE questions SET i18n_json = '{kaputt' WHERE id = " + std::to_string(q));
  auto n = store::questions_reorder_choices(*store_, {Umreihung{q, {"b", "c", "a"}}});
  ASSERT_TRUE(n) << n.error().message();
  // The reordering succeeds all the same, and the unreadable text is replaced by "{}".
  EXPECT_EQ(col("i18n_json", q), "{}");
}

TEST_F(ReorderTest, BackupsAreCopiesAndOnlyTheNewestThreeStay) {
  auto q = choice_question("{}");
  // With nothing to reorder no backup is made, and its path stays empty.
  auto empty = store::questions_reorder_choices_body(*store_, std::nullopt, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->geaendert, 0);
  EXPECT_EQ(empty->sicherung, "");

  // Five older backups are faked as empty files, since only their names count for the clean-up.
  // Together with the two real copies below that makes seven, of which three may stay.
  for (int i = 1; i <= 5; ++i) std::ofstream(dir_ / ("hallwerk.vor-umreihen-2020010" + std::to_string(i) + "-000000.db"));
  // These two names don't fit the backup pattern and must survive the clean-up.
  std::ofstream(dir_ / "hallwerk.vor-umreihen-20200101-000000.db.alt");
  std::ofstream(dir_ / "notizen.txt");

  // Without a data folder the copy goes beside the database.
  auto r1 = store::questions_reorder_choices_body(*store_, std::nullopt, {Umreihung{q, {"c", "b", "a"}}});
  ASSERT_TRUE(r1) << r1.error().message();
  EXPECT_EQ(r1->geaendert, 1);
  EXPECT_EQ(fs::path(r1->sicherung).parent_path(), dir_);
  // A second run within the same second gets a name of its own.
  auto r2 = store::questions_reorder_choices_body(*store_, std::nullopt, {Umreihung{q, {"a", "b", "c"}}});
  ASSERT_TRUE(r2) << r2.error().message();
  EXPECT_NE(r1->sicherung, r2->sicherung);

  auto names = names_in(dir_);
  std::vector<std::string> backups;
  for (const auto& n : names)
    if (n.starts_with("hallwerk.vor-umreihen-") && n.ends_with(".db")) backups.push_back(n);
  // What remains is the two copies just made and the youngest fake, dated 5 January 2020, which
  // sorts first.
  ASSERT_EQ(backups.size(), 3u) << testing::PrintToString(names);
  EXPECT_EQ(backups[0], "hallwerk.vor-umreihen-20200105-000000.db");
  // The copy holds the whole database, so only its owner may read or write it.
  for (const auto& copy : {r1->sicherung, r2->sicherung})
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << copy;
  EXPECT_TRUE(fs::exists(dir_ / "notizen.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "hallwerk.vor-umreihen-20200101-000000.db.alt"));

  // The first copy holds the order before the first run.
  auto copy = store::Store::open(r1->sicherung);
  ASSERT_TRUE(copy);
  auto old = (*copy)->with_lock([&](store::Connection& c) {
    return c.query_value<std::string>("SELECT options_json FROM questions WHERE id = ?1", q);
  });
  // Two layers are checked: the query has to succeed, and it has to have found a value.
  ASSERT_TRUE(old && *old);
  // After the first run "c" came first. Finding "a" in front shows that the copy was taken before
  // the rewrite.
  EXPECT_TRUE((**old).find(R"("choices":[{"id":"a")") != std::string::npos) << **old;

  // A failing reordering still leaves its backup.
  fs::path folder = dir_ / "ordner";
  fs::create_directories(folder);
  // The order names an unknown id and fails, but the copy is written first and so is found in the
  // given folder.
  auto bad = store::questions_reorder_choices_body(*store_, folder, {Umreihung{q, {"x"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(names_in(folder).size(), 1u);
  // A data folder that doesn't exist is refused as invalid.
  auto nowhere = store::questions_reorder_choices_body(*store_, dir_ / "fehlt", {Umreihung{q, {"c", "b", "a"}}});
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().code(), ErrorCode::invalid);
}

TEST(ReorderBackups, ListingAndOrder) {
  std::random_device rd;
  // Random digits in the name keep test runs at the same time out of each other's folder.
  auto dir = fs::temp_directory_path() / ("hw-umreihen-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(dir);
  // The numbers after the time tell apart copies from the same second and must be compared as
  // numbers: 2 comes before 10, where plain text order would put "-10" first. The name ending in
  // ".dbx" and the foreign one have to be left out.
  for (const char* n : {"hallwerk.vor-umreihen-20260101-000000.db", "hallwerk.vor-umreihen-20260101-000000-2.db",
                        "hallwerk.vor-umreihen-20260101-000000-10.db", "hallwerk.vor-umreihen-20251231-235959.db",
                        "hallwerk.vor-umreihen-20260101-000000.dbx", "anders.db"})
    std::ofstream(dir / n);
  // Listing and sorting are separate steps, so the expected order holds only after the second
  // call.
  auto list = store::questions::list_reorder_backups(dir);
  store::questions::sort_reorder_backups(list);
  std::vector<std::string> names;
  for (const auto& p : list) names.push_back(p.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"hallwerk.vor-umreihen-20251231-235959.db",
                                             "hallwerk.vor-umreihen-20260101-000000.db",
                                             "hallwerk.vor-umreihen-20260101-000000-2.db",
                                             "hallwerk.vor-umreihen-20260101-000000-10.db"}));
  // A missing folder gives an empty list and no error.
  EXPECT_TRUE(store::questions::list_reorder_backups(dir / "fehlt").empty());
  // The checks above are EXPECTs, which don't end the test, so the folder is removed even when one
  // of them fails.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace hw::test
