// The merge's view of the schema: which tables take part and how they are built, the
// order that puts parents first (cycles included), the own-content count, and the row
// search that decides whether `main` already has a row.
#include <algorithm>
#include <functional>

#include "../../support/store_fixture.hpp"
#include "store/zusammenfuehren/zusammenfuehren.hpp"

namespace hw::test {
namespace {

namespace zf = store::zusammenfuehren;
using store::Connection;

// A table by its references: "col>parent" (nullable) or "col!>parent" (NOT NULL).
zf::TabellenAufbau table(std::string name, std::vector<std::string> refs) {
  zf::TabellenAufbau t;
  t.name = std::move(name);
  t.hat_id = true;
  for (const auto& r : refs) {
    // The marker "!>" contains '>' too, so one search for '>' finds the split in both forms. In
    // "b_id!>b" it stands at 5 and the name ends one earlier, at 4; in "b_id>b" it stands at 4.
    // Both give column "b_id" and parent "b".
    const bool required = r.find("!>") != std::string::npos;
    const auto at = r.find('>');
    const std::string col = r.substr(0, required ? at - 1 : at), parent = r.substr(at + 1);
    t.spalten.push_back(col);
    if (required) t.pflicht.insert(col);
    t.fremd.emplace_back(col, parent);
  }
  return t;
}

TEST(TableOrder, ParentsComeFirstAndCyclesBreakAtTheLeastNeededReference) {
  struct Case {
    const char* name;
    std::vector<zf::TabellenAufbau> tables;  // in name order, as table_list gives them
    std::vector<std::string> order;
  };
  // Ties fall back to name order, so each case must break that order for a reason. sample_sets
  // carries no reference here, yet has to move behind topics. With x.y_id required and y.x_id
  // nullable, y can be filled first and its reference left open, hence y, x; with both nullable
  // neither is cheaper to cut and x wins by name.
  const std::vector<Case> cases = {
      {"independent tables by name", {table("a", {}), table("b", {})}, {"a", "b"}},
      {"a child sorting first still follows its parent",
       {table("a", {"b_id!>b"}), table("b", {})},
       {"b", "a"}},
      {"references to tables outside the list do not hold a table back",
       {table("a", {"x_id!>papierkorb"}), table("b", {})},
       {"a", "b"}},
      {"a self-reference does not hold a table back",
       {table("a", {"b_id>b"}), table("b", {"parent_id>b"})},
       {"b", "a"}},
      {"sample marks follow the three tables they name without declaring it",
       {table("courses", {}), table("playlists", {}), table("sample_sets", {}), table("topics", {})},
       {"courses", "playlists", "topics", "sample_sets"}},
      {"of two tables referring to each other the nullable reference is cut",
       {table("x", {"y_id!>y"}), table("y", {"x_id>x"})},
       {"y", "x"}},
      {"on a full tie the first name goes first",
       {table("x", {"y_id>y"}), table("y", {"x_id>x"})},
       {"x", "y"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // The order comes back as positions in the given vector, so the names are looked up there
    // before comparing.
    for (auto pos : zf::table_order(c.tables)) got.push_back(c.tables[pos].name);
    EXPECT_EQ(got, c.order) << c.name;
  }
}

// Runs the merge's schema functions against a real store, each call made through the fixture's
// locked connection.
class MergeSchema : public StoreFixture {
 protected:
  // A failed listing is reported without ending the test; the empty list then makes each later
  // get() report its table as missing.
  std::vector<zf::TabellenAufbau> tables() {
    auto r = locked([](Connection& c) { return zf::table_list(c); });
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::vector<zf::TabellenAufbau>{};
  }
  // The result refers into `all`, so the caller has to keep that vector in a variable for as long
  // as it uses the table.
  const zf::TabellenAufbau& get(const std::vector<zf::TabellenAufbau>& all, std::string_view name) {
    for (const auto& t : all) {
      if (t.name == name) return t;
    }
    // Static, so that the reference returned after a failed lookup stays valid; ADD_FAILURE lets
    // the test run on.
    static zf::TabellenAufbau none;
    ADD_FAILURE() << "no table " << name;
    return none;
  }
};

TEST_F(MergeSchema, TheListHoldsTheSharedTablesAsTheSchemaDeclaresThem) {
  const auto all = tables();
  std::vector<std::string> names;
  for (const auto& t : all) names.push_back(t.name);
  // The name order matters beyond looks: table_order settles ties by position in this list.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* kept_out : {"hw_ids", "hw_run_scores", "papierkorb", "einstellungen", "sample_stand",
                               "staffelstab", "staffelstab_verlauf", "questions_fts", "questions_fts_data"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), kept_out), names.end()) << kept_out;
  }
  const auto& topics = get(all, "topics");
  EXPECT_TRUE(topics.hat_id);
  // The id is told by hat_id alone and is no entry of spalten, so cell vectors and masks built
  // along spalten have no place for it.
  EXPECT_EQ(std::count(topics.spalten.begin(), topics.spalten.end(), "id"), 0);
  // Fatal, unlike the checks around it, because the next line dereferences the pointer.
  ASSERT_NE(topics.parent_of("parent_id"), nullptr);
  EXPECT_EQ(*topics.parent_of("parent_id"), "topics");
  EXPECT_TRUE(topics.pflicht.contains("name"));
  EXPECT_FALSE(topics.pflicht.contains("parent_id"));
  // Tables keyed otherwise keep no id: the file reference, a composite key.
  EXPECT_FALSE(get(all, "uploads").hat_id);
  EXPECT_FALSE(get(all, "sample_sets").hat_id);
  EXPECT_EQ(*get(all, "answers").parent_of("session_question_id"), "session_questions");

  // The real schema in order: every declared parent before its children.
  std::vector<std::string> placed;
  for (auto pos : zf::table_order(all)) {
    const auto& t = all[pos];
    for (const auto& [col, parent] : t.fremd) {
      // A table cannot precede itself, and a parent kept out of the list never gets a place, so
      // neither can be demanded here.
      if (parent == t.name || std::find(names.begin(), names.end(), parent) == names.end()) continue;
      // Only NOT NULL references are held to the order; a nullable one may be the reference cut to
      // break a cycle.
      if (t.pflicht.contains(col)) {
        EXPECT_NE(std::find(placed.begin(), placed.end(), parent), placed.end()) << t.name << "." << col;
      }
    }
    // Recorded after its own checks, so a parent counts only if it came strictly earlier.
    placed.push_back(t.name);
  }
}

TEST_F(MergeSchema, OwnContentLeavesSampleMaterialOut) {
  struct Case {
    const char* name;
    const char* sql;
    std::int64_t count;
  };
  // In the second case the child topic and the child playlist do not set is_sample themselves;
  // they are left out because they hang below sample rows. The third has one own row in each of
  // the three tables, which gives 3.
  const std::vector<Case> cases = {
      {"empty", "", 0},
      {"sample material only",
       "INSERT INTO topics (id, name, is_sample) VALUES (1, 'Beispiel', 1);"
       "INSERT INTO topics (parent_id, name) VALUES (1, 'vom Nutzer darunter');"
       "INSERT INTO courses (name, semester, created_at, is_sample) VALUES ('B', 'WS', '2026-01-01', 1);"
       "INSERT INTO playlists (id, kind, name, is_sample) VALUES (1, 'root', 'B', 1);"
       "INSERT INTO playlists (parent_id, kind, name) VALUES (1, 'section', 'darunter');",
       0},
      {"an own topic, course and top-level playlist",
       "INSERT INTO topics (name) VALUES ('Eigen');"
       "INSERT INTO courses (name, semester, created_at) VALUES ('E', 'WS', '2026-01-01');"
       "INSERT INTO playlists (kind, name) VALUES ('root', 'E');",
       3},
  };
  for (const auto& c : cases) {
    // The cases share one database, so each starts by removing the rows of the one before.
    exec("DELETE FROM playlists; DELETE FROM courses; DELETE FROM topics;");
    exec(c.sql);
    auto n = locked([](Connection& conn) { return zf::own_content_count(conn); });
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, c.count) << c.name;
  }
}

TEST_F(MergeSchema, TheRowSearchComparesStorageAndLeavesUseOutForSampleRows) {
  // Rows 1, 2 and 6 look alike, as do samples 4 and 5, so the answer depends on uid, bound, claims
  // and offset. The ids are fixed because the cases name them.
  exec("INSERT INTO topics (id, parent_id, name, is_sample, archived) VALUES"
       " (1, NULL, 'Gleich', 0, 0), (2, NULL, 'Gleich', 0, 0), (3, 1, 'Kind', 0, 0),"
       " (4, NULL, 'Beispiel', 1, 0), (5, NULL, 'Beispiel', 1, 0), (6, NULL, 'Gleich', 0, 0)");
  const auto all = tables();
  const auto& t = get(all, "topics");
  // The values of row `id` as the copy would hand them over.
  auto values_of = [&](std::int64_t id) {
    std::vector<zf::Zelle> v;
    auto r = locked([&](Connection& c) -> store::DbResult<void> {
      std::string sql = "SELECT ";
      // Selected in the order of spalten, so that cell i belongs to column i, as the mask and the
      // search expect.
      for (std::size_t i = 0; i < t.spalten.size(); ++i) sql += (i ? ", \"" : "\"") + t.spalten[i] + "\"";
      HW_TRY(st, c.prepare(sql + " FROM topics WHERE id = " + std::to_string(id)));
      HW_TRY(has, st.step());
      for (std::size_t i = 0; has && i < t.spalten.size(); ++i) v.push_back(zf::read_cell(st, static_cast<int>(i)));
      return {};
    });
    EXPECT_TRUE(r);
    return v;
  };
  // Position of a column in the cell vector; the name must exist, since an unknown one yields the
  // size, one past the last cell.
  auto col = [&](std::string_view name) {
    return static_cast<std::size_t>(std::find(t.spalten.begin(), t.spalten.end(), name) - t.spalten.begin());
  };
  // Highest topic id that counts as already present: rows 1 to 5 can be found, row 6 cannot.
  const std::unordered_map<std::string, std::int64_t> bound = {{"topics", 5}};
  const std::unordered_set<std::int64_t> main_samples = {4, 5};

  struct Case {
    const char* name;
    std::int64_t like;                                    // the row whose values are searched
    std::function<void(std::vector<zf::Zelle>&)> change;  // applied to them first
    bool sample;
    // Ids already paired with another row. Samples 4 and 5 both match, so claiming 4 leaves 5.
    std::unordered_set<std::int64_t> claimed;
    // Old id plus offset names the preferred match: 10 - 5 = 5 is taken although the equal row 4
    // is lower.
    std::optional<std::int64_t> old_id, offset;
    std::optional<std::int64_t> found;
    const char* not_compared = "";  // a column whose flag is cleared, "*" for all
  };
  const auto none = [](std::vector<zf::Zelle>&) {};
  // The NULL case changes only parent_id of row 3, so finding row 3 would mean that NULL had
  // matched its parent 1.
  const std::vector<Case> cases = {
      {"equal to two rows: the lower", 2, none, false, {}, {}, {}, 1, "uid"},
      {"nothing compared: the lowest id", 3, none, false, {}, {}, {}, 1, "*"},
      {"a NULL matches only NULL", 3, [&](auto& v) { v[col("parent_id")] = zf::Zelle{}; }, false, {}, {}, {}, {}},
      {"rows above the bound are never found", 6, none, false, {}, {}, {}, {}},
      {"another uid is another row", 1, [&](auto& v) { v[col("uid")] = zf::Zelle{store::ColumnType::text, 0, 0, "x"}; },
       false, {}, {}, {}, {}},
      {"a sample row is compared without uid and use",
       4,
       [&](auto& v) {
         v[col("uid")] = zf::Zelle{store::ColumnType::text, 0, 0, "x"};
         v[col("archived")] = zf::Zelle::integer(1);
       },
       true, {}, {}, {}, 4},
      {"a claimed sample row is not offered twice", 4, [&](auto& v) { v[col("uid")] = zf::Zelle{}; }, true, {4}, {}, {},
       5},
      {"the offset of the last pairing is followed", 4, [&](auto& v) { v[col("uid")] = zf::Zelle{}; }, true, {}, 10,
       -5, 5},
  };
  for (const auto& c : cases) {
    auto v = values_of(c.like);
    c.change(v);
    // One flag per column, 1 for compared. With all cleared even the values of row 3 fit every
    // row, and the lowest id, 1, is found.
    zf::Mask mask(v.size(), 1);
    for (std::size_t i = 0; i < mask.size(); ++i) {
      if (std::string_view(c.not_compared) == "*" || t.spalten[i] == c.not_compared) mask[i] = 0;
    }
    auto found = locked([&](Connection& conn) -> Result<std::optional<std::int64_t>> {
      // A new cache for each case, so that nothing kept under one mask or claim set reaches the
      // next search.
      zf::MatchCache cache;
      return zf::find_existing_row(
          conn, cache, zf::Suche{t, v, mask, c.old_id, c.sample, bound, &main_samples, c.claimed, c.offset});
    });
    // This checks only that the search ran; finding no row is a success holding an empty optional,
    // compared below.
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, c.found) << c.name;
  }
}

}  // namespace
}  // namespace hw::test
