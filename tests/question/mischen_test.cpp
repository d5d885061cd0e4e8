/*
 * Checks the shuffling of answer choices, which must give one session and question the same order
 * each time. A seed is derived from the id and start time of the session row; two numbers, which
 * stand for session and question, then yield a permutation that shuffle_choices applies to the
 * choices. The steps are tested one by one, with an in-memory SQLite database behind the seed.
 */
#include "question/mischen.hpp"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace hw::test {
using nlohmann::json;

namespace {

// The in-memory database lives as long as this connection. Sessions 1 and 2 share a start time, so
// only the id can tell them apart; 7 and 8 have an empty and a NULL start time.
struct Db {
  Db() {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS sessions (id INTEGER PRIMARY KEY, started_at TEXT);"
                 "INSERT INTO sessions VALUES (1, '2026-03-01 10:15:00'), (2, '2026-03-01 10:15:00'),"
                 " (7, ''), (8, NULL);",
                 nullptr, nullptr, nullptr);
  }
  ~Db() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

json options(bool shuffle, int n) {
  json o = {{"shuffle", shuffle}, {"choices", json::array()}};
  for (int i = 0; i < n; ++i) o["choices"].push_back({{"id", std::string(1, static_cast<char>('a' + i))}});
  return o;
}

std::vector<std::string> ids(const json& o) {
  std::vector<std::string> out;
  for (const auto& c : o["choices"]) out.push_back(c["id"]);
  return out;
}

}  // namespace

TEST(Mischen, PermutationExamples) {
  struct Case { std::size_t n; std::uint64_t a, b; std::vector<std::size_t> want; };
  // An entry names the old index that moves to that place: in the first row the third element
  // comes first. Lengths 0 and 1 have only one possible order.
  const Case cases[] = {
      {5, 0, 0, {2, 3, 1, 4, 0}},
      {5, 1, 0, {4, 1, 3, 0, 2}},
      {5, 0, 1, {0, 2, 3, 4, 1}},
      {0, 9, 9, {}},
      {1, 9, 9, {0}},
  };
  for (const auto& c : cases) EXPECT_EQ(mischen::permutation(c.n, c.a, c.b), c.want) << c.n << " " << c.a << " " << c.b;

  auto p = mischen::permutation(40, 0xDEADBEEFULL, 17);
  // Sorting must give back 0 to 39, which shows that no index is lost or repeated.
  std::sort(p.begin(), p.end());
  for (std::size_t i = 0; i < p.size(); ++i) EXPECT_EQ(p[i], i);
}

TEST(Mischen, SessionSeedFromTheRow) {
  Db d;
  auto s1 = mischen::session_seed(d.db, 1);
  auto s2 = mischen::session_seed(d.db, 2);
  ASSERT_TRUE(s1.has_value());
  ASSERT_TRUE(s2.has_value());
  EXPECT_EQ(*s1, mischen::seed_from(1, "2026-03-01 10:15:00"));
  EXPECT_NE(*s1, *s2);  // same start time, other session
  EXPECT_EQ(mischen::session_seed(d.db, 7), 7u);  // empty started_at: the id itself
  EXPECT_EQ(mischen::session_seed(d.db, 8), 8u);

  // FNV-1a steps by hand for a one-byte text.
  EXPECT_EQ(mischen::seed_from(3, "A"), (3ULL ^ 0x41ULL) * 0x100000001b3ULL);
  // An empty text takes no step, so the id stays as it is; -1 becomes all one bits as an unsigned
  // number.
  EXPECT_EQ(mischen::seed_from(-1, ""), ~0ULL);

  auto missing = mischen::session_seed(d.db, 99);
  ASSERT_FALSE(missing.has_value());
  // SQLite ends a query without a row with this code, so an unknown session comes back as an error
  // and not as a seed.
  EXPECT_EQ(missing.error().code, SQLITE_DONE);
}

TEST(Mischen, SessionSeedPassesOnDatabaseErrors) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  auto r = mischen::session_seed(db, 1);  // no sessions table
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, SQLITE_ERROR);
  EXPECT_NE(r.error().message.find("sessions"), std::string::npos);
  sqlite3_close(db);
}

TEST(Mischen, ShuffleChoicesOnlyWhereAsked) {
  const auto p = mischen::permutation(5, 42, 7);
  json o = options(true, 5);
  mischen::shuffle_choices(o, "mc_single", 42, 7);
  std::vector<std::string> want;
  for (auto k : p) want.push_back(std::string(1, static_cast<char>('a' + k)));
  EXPECT_EQ(ids(o), want);
  EXPECT_EQ(o["shuffle"], true);

  // Stable for the same session and question; another session or question differs.
  json again = options(true, 5);
  mischen::shuffle_choices(again, "mc_single", 42, 7);
  EXPECT_EQ(again, o);
  // Eight choices allow 40320 orders against 120 for five, so two different inputs rarely meet in
  // the same one.
  json other = options(true, 8), other2 = options(true, 8), other3 = options(true, 8);
  mischen::shuffle_choices(other, "poll", 42, 7);
  mischen::shuffle_choices(other2, "poll", 43, 7);
  mischen::shuffle_choices(other3, "poll", 42, 8);
  EXPECT_NE(ids(other), ids(other2));
  EXPECT_NE(ids(other), ids(other3));

  for (const char* t : {"mc_multi", "poll", "poll_multi"}) {
    json x = options(true, 5);
    mischen::shuffle_choices(x, t, 42, 7);
    EXPECT_EQ(ids(x), want) << t;
  }

  const std::vector<std::string> plain = {"a", "b", "c", "d", "e"};
  struct Keep { const char* what; json opts; const char* qtype; };
  json text_true = options(true, 5);
  text_true["shuffle"] = "true";
  json missing = options(true, 5);
  missing.erase("shuffle");
  // Only the boolean true shuffles, and the types order and ranking keep their list even then.
  const Keep keeps[] = {
      {"shuffle false", options(false, 5), "mc_single"},
      {"shuffle missing", missing, "mc_single"},
      {"shuffle as text", text_true, "mc_single"},
      {"order type", options(true, 5), "order"},
      {"ranking type", options(true, 5), "ranking"},
  };
  for (const auto& k : keeps) {
    json x = k.opts;
    mischen::shuffle_choices(x, k.qtype, 42, 7);
    EXPECT_EQ(ids(x), plain) << k.what;
  }
  // With fewer than two choices, or choices that are no list, nothing changes.
  json single = options(true, 1), none = options(true, 0), odd = {{"shuffle", true}, {"choices", "abc"}};
  mischen::shuffle_choices(single, "mc_single", 1, 1);
  mischen::shuffle_choices(none, "mc_single", 1, 1);
  mischen::shuffle_choices(odd, "mc_single", 1, 1);
  EXPECT_EQ(ids(single), std::vector<std::string>{"a"});
  EXPECT_TRUE(none["choices"].empty());
  EXPECT_EQ(odd["choices"], "abc");
}

}  // namespace hw::test
