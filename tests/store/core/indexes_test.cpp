// The indexes behind foreign keys: every child column is the leading column of an index,
// and the deletions that cascade through answers never scan that table.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "store/core/indexes.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"

namespace hw::testing {
namespace {

std::unique_ptr<store::Store> fresh() {
  auto s = store::Store::open_in_memory();
  if (!s) throw std::runtime_error(s.error().message);
  return std::move(*s);
}

// "table.column" for every single-column foreign key whose column leads no index.
store::DbResult<std::vector<std::string>> unindexed_child_columns(store::Connection& c) {
  auto rows = c.query<std::string, std::string>(
      "SELECT m.name, f.\"from\" FROM sqlite_master m, pragma_foreign_key_list(m.name) f\n"
      " WHERE m.type = 'table'\n"
      "   AND (SELECT count(*) FROM pragma_foreign_key_list(m.name) g WHERE g.id = f.id) = 1\n"
      "   AND NOT EXISTS (SELECT 1 FROM pragma_index_list(m.name) il, pragma_index_info(il.name) ii\n"
      "                    WHERE ii.seqno = 0 AND ii.name = f.\"from\")\n"
      " ORDER BY 1, 2");
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> out;
  for (auto& [t, col] : *rows) out.push_back(t + "." + col);
  return out;
}

// The plan lines of `sql` (explained with every parameter NULL).
store::DbResult<std::vector<std::string>> plan(store::Connection& c, const std::string& sql) {
  auto rows = c.query<std::int64_t, std::int64_t, std::int64_t, std::string>("EXPLAIN QUERY PLAN " + sql);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> out;
  for (auto& r : *rows) out.push_back(std::get<3>(r));
  return out;
}

TEST(Indexes, EveryForeignKeyChildColumnLeadsAnIndex) {
  auto s = fresh();
  auto missing = s->with_lock([](store::Connection& c) { return unindexed_child_columns(c); });
  ASSERT_TRUE(missing.has_value()) << missing.error().message;
  std::string list;
  for (const auto& m : *missing) list += m + "\n";
  EXPECT_TRUE(missing->empty()) << list;
}

// The topic tree reads its counts from one index over the question rows; a store opened
// on a file made before it has it too.
TEST(Indexes, AnOpenedStoreHasTheTopicCountIndex) {
  const auto dir = std::filesystem::temp_directory_path() / ("hw-indexes-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto file = dir / "hallwerk.db";
  const std::string columns =
      "SELECT group_concat(name, ',') FROM (SELECT ii.name FROM pragma_index_list('questions') il, "
      "pragma_index_info(il.name) ii WHERE il.name = 'hw_questions_topic_live' ORDER BY ii.seqno)";
  for (int round = 0; round < 2; ++round) {
    auto s = store::Store::open(file);
    ASSERT_TRUE(s.has_value()) << s.error().message;
    auto listed = (*s)->with_lock([&](store::Connection& c) -> store::DbResult<std::optional<std::string>> {
      auto r = c.query_value<std::optional<std::string>>(columns);
      if (!r) return std::unexpected(r.error());
      // Gone before the second open, as in a file an older build wrote.
      if (round == 0) {
        if (auto d = c.exec("DROP INDEX hw_questions_topic_live"); !d) return std::unexpected(d.error());
      }
      return r->value_or(std::nullopt);
    });
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    EXPECT_EQ(listed->value_or(""), "topic_id,archived,time_budget_s") << "open " << round;
  }
  std::filesystem::remove_all(dir);
}

TEST(Indexes, CreatingThemAgainChangesNothing) {
  auto s = fresh();
  auto count = [&] {
    auto n = s->with_lock(
        [](store::Connection& c) { return c.query_value<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type = 'index'"); });
    return n && *n ? **n : -1;
  };
  auto before = count();
  EXPECT_TRUE(s->with_lock([](store::Connection& c) { return store::ensure_indexes(c); }).has_value());
  EXPECT_EQ(count(), before);
}

// The plan of a DELETE shows the lookups in its direct child tables; the tables the
// cascade reaches from there are explained in turn, so that the whole chain is covered.
TEST(Indexes, CascadingDeletesNeverScanAnswers) {
  auto s = fresh();
  for (std::string start : {"sessions", "courses", "topics", "questions"}) {
    std::vector<std::string> todo{start};
    std::set<std::string> seen{start};
    while (!todo.empty()) {
      std::string table = todo.back();
      todo.pop_back();
      std::string sql = "DELETE FROM " + table + " WHERE rowid = ?1";
      auto lines = s->with_lock([&](store::Connection& c) { return plan(c, sql); });
      ASSERT_TRUE(lines.has_value()) << sql << ": " << lines.error().message;
      for (const auto& line : *lines) {
        EXPECT_FALSE(line.starts_with("SCAN answers")) << "deleting " << start << ", " << sql << ": " << line;
      }
      auto children = s->with_lock([&](store::Connection& c) {
        return c.query_column<std::string>(
            "SELECT DISTINCT m.name FROM sqlite_master m, pragma_foreign_key_list(m.name) f\n"
            " WHERE m.type = 'table' AND f.\"table\" = ?1 AND f.on_delete = 'CASCADE'",
            table);
      });
      ASSERT_TRUE(children.has_value());
      for (const auto& child : *children) {
        if (seen.insert(child).second) todo.push_back(child);
      }
    }
    // The chain from a session does reach the answers.
    if (start == "sessions") {
      EXPECT_TRUE(seen.contains("answers")) << start;
    }
  }
}

}  // namespace
}  // namespace hw::testing
