// Two copies of one database, edited at random on both sides (topics, questions, courses,
// playlists, sessions, runs, answers): merging B into A keeps every record of A as it was,
// brings every record of B exactly once, and merging B again changes nothing. The
// program's own objects stay as every open makes them, and the run totals stay true to
// the merged answers. Seeded, so a failing case can be replayed by its number.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <set>

#include "merge_fixture.hpp"
#include "../../support/sanitized.hpp"
#include "store/core/rows.hpp"
#include "store/playlists/playlists.hpp"

namespace hw::test {
namespace {

using store::Connection;
using store::Store;

namespace zf = store::zusammenfuehren;

// A record by its identity (its uid, where the table has one) and its content: every other
// column, each reference replaced by the content of the row it points at, so that a row
// reads the same in every file whatever ids it got there.
struct Record {
  std::string uid;
  std::string content;
  auto operator<=>(const Record&) const = default;
  friend std::ostream& operator<<(std::ostream& o, const Record& r) { return o << "\n  " << r.uid << " " << r.content; }
};
struct Side {
  std::map<std::string, std::vector<Record>> tables;  // every taking-part table
  // An answer's place (its run and its participant, by content), by the answer's content.
  std::map<std::string, std::string> answer_slot;
};

Side read_side(Store& s) {
  Side out;
  auto r = s.with_lock([&](Connection& c) -> Result<void> {
    HW_TRY(tables, zf::table_list(c));
    struct Rows {
      const zf::TabellenAufbau* t = nullptr;
      std::vector<std::pair<std::int64_t, std::vector<std::string>>> rows;  // id (0 without one), quoted values
      std::map<std::int64_t, std::size_t> by_id;
    };
    std::map<std::string, Rows> all;
    for (const auto& t : tables) {
      Rows& rows = all[t.name];
      rows.t = &t;
      std::string sql = t.hat_id ? "SELECT id" : "SELECT 0";
      for (const auto& col : t.spalten) sql += ", quote(" + store::quote_identifier(col) + ")";
      HW_TRY(st, c.prepare(sql + " FROM " + store::quote_identifier(t.name)));
      HW_CHECK(store::each_row(st, [&](store::Row& row) {
        std::vector<std::string> values;
        for (int i = 1; i < row.column_count(); ++i) values.emplace_back(row.raw_text(i));
        rows.by_id[row.i(0)] = rows.rows.size();
        rows.rows.emplace_back(row.i(0), std::move(values));
      }));
    }
    std::map<std::pair<std::string, std::int64_t>, std::string> memo;
    std::function<std::string(const Rows&, const std::vector<std::string>&, int)> render;
    auto content_of = [&](const std::string& table, const std::string& value, int depth) -> std::string {
      auto rows = all.find(table);
      if (rows == all.end() || value == "NULL" || depth > 30) return value;
      const std::int64_t id = std::stoll(value);
      if (table == "questions" || table == "scenarios") {
        // A row that names a question the merge copied anew (one edited on a side) is
        // matched leaving that name out: such references count by the question's uid.
        const auto& cols = rows->second.t->spalten;
        const auto uid_at = static_cast<std::size_t>(std::find(cols.begin(), cols.end(), "uid") - cols.begin());
        auto at = rows->second.by_id.find(id);
        return at == rows->second.by_id.end() ? "<missing " + value + ">"
                                               : "<" + table + " " + rows->second.rows[at->second].second[uid_at] + ">";
      }
      if (auto m = memo.find({table, id}); m != memo.end()) return m->second;
      auto at = rows->second.by_id.find(id);
      std::string text = at == rows->second.by_id.end()
                             ? "<missing " + value + ">"
                             : "{" + render(rows->second, rows->second.rows[at->second].second, depth + 1) + "}";
      memo[{table, id}] = text;
      return text;
    };
    render = [&](const Rows& rows, const std::vector<std::string>& values, int depth) {
      std::string text;
      for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string& col = rows.t->spalten[i];
        if (col == "uid") continue;
        const std::string* parent = rows.t->parent_of(col);
        text += col + "=" + (parent ? content_of(*parent, values[i], depth) : values[i]) + ";";
      }
      return text;
    };
    for (const auto& [name, rows] : all) {
      const auto& cols = rows.t->spalten;
      const auto uid_at = std::find(cols.begin(), cols.end(), "uid");
      auto& records = out.tables[name];
      for (const auto& [id, values] : rows.rows) {
        Record rec{uid_at == cols.end() ? "" : values[static_cast<std::size_t>(uid_at - cols.begin())],
                   render(rows, values, 0)};
        if (name == "answers") {
          std::string slot;
          for (std::size_t i = 0; i < cols.size(); ++i) {
            if (cols[i] == "session_question_id" || cols[i] == "session_participant_id")
              slot += content_of(*rows.t->parent_of(cols[i]), values[i], 0);
          }
          out.answer_slot[rec.content] = slot;
        }
        records.push_back(std::move(rec));
      }
    }
    return {};
  });
  EXPECT_TRUE(r) << r.error().message();
  return out;
}

// Random edits of one side; every name it writes is its own, so two sides never write
// the same content by chance.
void edit(Store& s, std::mt19937& rng, const std::string& side) {
  const int n = std::uniform_int_distribution<int>(0, 10)(rng);
  auto r = s.with_lock([&](Connection& c) -> store::DbResult<void> {
    for (int k = 0; k < n; ++k) {
      auto ids = [&](const char* sql) { return c.query_column<std::int64_t>(sql).value_or(std::vector<std::int64_t>{}); };
      const auto topics = ids("SELECT id FROM topics ORDER BY id");
      const auto questions = ids("SELECT id FROM questions ORDER BY id");
      const auto courses = ids("SELECT id FROM courses ORDER BY id");
      const auto playlists = ids("SELECT id FROM playlists ORDER BY id");
      const auto roots = ids("SELECT id FROM playlists WHERE parent_id IS NULL ORDER BY id");
      const auto sessions = ids("SELECT id FROM sessions ORDER BY id");
      const auto runs = ids("SELECT id FROM session_questions ORDER BY id");
      const auto answers = ids("SELECT id FROM answers ORDER BY id");
      auto pick = [&](const std::vector<std::int64_t>& v) {
        return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
      };
      // One of the list, or NULL now and then.
      auto maybe = [&](const std::vector<std::int64_t>& v) {
        return v.empty() || rng() % 3 == 0 ? std::optional<std::int64_t>() : std::optional<std::int64_t>(pick(v));
      };
      const std::string name = side + std::to_string(k);
      const std::int64_t order = (side == "A" ? 100 : 200) + k;  // never equal across the sides
      switch (std::uniform_int_distribution<int>(0, 15)(rng)) {
        case 0:
          if (rng() % 3 == 0) {
            HW_CHECK(c.execute("INSERT INTO topics (parent_id, name) VALUES (NULL, ?1)", name));
          } else {
            HW_CHECK(c.execute("INSERT INTO topics (parent_id, name) VALUES (?1, ?2)", pick(topics), name));
          }
          break;
        case 1:
          HW_CHECK(c.execute("INSERT INTO questions (topic_id, qtype, title, body_md, created_at, updated_at)"
                             " VALUES (?1, 'open', ?2, 'Text', '2026-05-01', '2026-05-01')",
                             pick(topics), name));
          break;
        case 2: HW_CHECK(c.execute("UPDATE topics SET name = ?1 WHERE id = ?2", name, pick(topics))); break;
        case 3:
          if (!questions.empty()) HW_CHECK(c.execute("UPDATE questions SET title = ?1 WHERE id = ?2", name, pick(questions)));
          break;
        case 4:
          if (!questions.empty())
            HW_CHECK(c.execute("DELETE FROM questions WHERE id = ?1"
                               " AND NOT EXISTS (SELECT 1 FROM session_questions WHERE question_id = ?1)"
                               " AND NOT EXISTS (SELECT 1 FROM playlist_items WHERE question_id = ?1)",
                               pick(questions)));
          break;
        case 5:
          if (!questions.empty())
            HW_CHECK(c.execute("UPDATE questions SET topic_id = ?1 WHERE id = ?2", pick(topics), pick(questions)));
          break;
        case 6:
          HW_CHECK(c.execute("INSERT INTO courses (name, semester, created_at) VALUES (?1, 'WS', '2026-05-01')", name));
          break;
        case 7: HW_CHECK(c.execute("UPDATE courses SET name = ?1 WHERE id = ?2", name, pick(courses))); break;
        case 8:
          if (rng() % 3 == 0) {
            HW_CHECK(c.execute("INSERT INTO playlists (parent_id, kind, name, course_id) VALUES (NULL, 'root', ?1, ?2)",
                               name, maybe(courses)));
          } else {
            HW_CHECK(c.execute("INSERT INTO playlists (parent_id, kind, name) VALUES (?1, 'section', ?2)",
                               pick(playlists), name));
          }
          break;
        case 9: HW_CHECK(c.execute("UPDATE playlists SET name = ?1 WHERE id = ?2", name, pick(playlists))); break;
        case 10:
          HW_CHECK(c.execute("INSERT INTO sessions (course_id, join_mode, join_code, started_at, ended_at, playlist_id)"
                             " VALUES (?1, 'named', ?2, '2026-05-02 10:00:00', '2026-05-02 11:00:00', ?3)",
                             maybe(courses), name, maybe(roots)));
          break;
        case 11:  // a run of a question from a playlist item
          if (!sessions.empty() && !questions.empty()) {
            const auto q = pick(questions);
            HW_CHECK(c.execute("INSERT INTO playlist_items (playlist_id, question_id, sort_order) VALUES (?1, ?2, ?3)",
                               pick(playlists), q, order));
            HW_CHECK(c.execute("INSERT INTO session_questions (session_id, question_id, sort_order, playlist_item_id)"
                               " VALUES (?1, ?2, ?3, last_insert_rowid())",
                               pick(sessions), q, order));
          }
          break;
        case 12:  // a new participant answers a run
          if (!runs.empty()) {
            const auto run = pick(runs);
            HW_CHECK(c.execute("INSERT INTO session_participants (session_id, display_label, client_id, joined_at)"
                               " SELECT session_id, ?2, ?2, '2026-05-02 10:01:00' FROM session_questions WHERE id = ?1",
                               run, name));
            HW_CHECK(c.execute("INSERT INTO answers (session_question_id, session_participant_id, payload_json,"
                               " submitted_at, grade) VALUES (?1, last_insert_rowid(), ?2, '2026-05-02 10:02:00', ?3)",
                               run, "\"" + name + "\"", static_cast<std::int64_t>(rng() % 101)));
          }
          break;
        case 13:
          if (!answers.empty())
            HW_CHECK(c.execute("UPDATE answers SET payload_json = ?1, grade = ?2 WHERE id = ?3", "\"" + name + "\"",
                               static_cast<std::int64_t>(rng() % 101), pick(answers)));
          break;
        case 14:
          if (!answers.empty()) HW_CHECK(c.execute("DELETE FROM answers WHERE id = ?1", pick(answers)));
          break;
        case 15:
          if (!sessions.empty()) HW_CHECK(c.execute("DELETE FROM sessions WHERE id = ?1", pick(sessions)));
          break;
      }
    }
    return {};
  });
  ASSERT_TRUE(r) << r.error().message;
}

std::size_t count_of(const std::vector<Record>& v, const std::string& content) {
  return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [&](const Record& r) { return r.content == content; }));
}

// Every record of A as it was, every one of B once; B's answers whose place A fills with
// another answer are the conflicts the merge skips. Returns the number of those.
std::uint64_t check_union(const Side& a, const Side& b, const Side& m) {
  std::set<std::string> slots_a;
  for (const auto& [content, slot] : a.answer_slot) slots_a.insert(slot);
  std::uint64_t conflicts = 0;
  for (const auto& [table, merged_rows] : m.tables) {
    const auto& in_a = a.tables.at(table);
    const auto& in_b = b.tables.at(table);
    const std::set<Record> merged(merged_rows.begin(), merged_rows.end());
    std::set<std::string> uids_a, contents;
    for (const auto& r : in_a) {
      EXPECT_TRUE(merged.contains(r)) << table << " of A lost or changed: " << r.content;
      if (!r.uid.empty()) uids_a.insert(r.uid);
      contents.insert(r.content);
    }
    for (const auto& r : in_b) {
      if (table == "answers" && !contents.contains(r.content) && slots_a.contains(b.answer_slot.at(r.content))) {
        EXPECT_EQ(count_of(merged_rows, r.content), 0u) << "answer of B beside A's in its place: " << r.content;
        ++conflicts;
        continue;
      }
      EXPECT_EQ(count_of(merged_rows, r.content), 1u) << table << " of B not there exactly once: " << r.content;
      // Its uid stays unless A holds it for other content.
      if (!uids_a.contains(r.uid)) {
        EXPECT_TRUE(merged.contains(r)) << table << " of B under another uid: " << r.content;
      }
      contents.insert(r.content);
    }
    EXPECT_EQ(merged_rows.size(), contents.size()) << table << ": rows beyond the two sides' records";
  }
  return conflicts;
}

// The program's own objects of a file (indexes, id marks, run totals and their triggers).
std::vector<std::string> own_objects(Store& s) {
  auto r = s.with_lock([](Connection& c) {
    return c.query_column<std::string>("SELECT type || ' ' || name || ': ' || coalesce(sql, '') FROM sqlite_schema"
                                       " WHERE name LIKE 'hw\\_%' ESCAPE '\\' ORDER BY name");
  });
  EXPECT_TRUE(r) << r.error().message;
  return r.value_or(std::vector<std::string>{});
}

using RunTotals = std::map<std::int64_t, std::pair<double, std::int64_t>>;
RunTotals stored_totals(Connection& c) {
  RunTotals out;
  auto rows = c.query<std::int64_t, double, std::int64_t>("SELECT sq_id, credit_sum, credited FROM hw_run_scores");
  EXPECT_TRUE(rows) << rows.error().message;
  for (const auto& [sq, sum, n] : rows.value_or(decltype(rows)::value_type{})) out[sq] = {sum, n};
  return out;
}
// Lets the playlist tree total every run it reaches, as its pages do.
void total_every_run(Connection& c) {
  auto roots = c.query_column<std::int64_t>("SELECT id FROM playlists WHERE parent_id IS NULL");
  ASSERT_TRUE(roots) << roots.error().message;
  for (auto id : *roots) {
    auto r = store::playlists::item_scores(c, id);
    ASSERT_TRUE(r) << r.error().message();
  }
}
// Every stored total is what the file's answers give now; the totals after this are all
// of them, fresh.
RunTotals check_run_totals(Store& s) {
  RunTotals fresh;
  auto r = s.with_lock([&](Connection& c) -> store::DbResult<void> {
    const RunTotals kept = stored_totals(c);
    HW_CHECK(c.exec("DELETE FROM hw_run_scores"));
    total_every_run(c);
    fresh = stored_totals(c);
    for (const auto& [sq, total] : kept) {
      auto it = fresh.find(sq);
      if (it == fresh.end()) {
        ADD_FAILURE() << "a total for run " << sq << ", which no playlist reaches";
      } else {
        EXPECT_NEAR(total.first, it->second.first, 1e-9) << "run " << sq;
        EXPECT_EQ(total.second, it->second.second) << "run " << sq;
      }
    }
    return {};
  });
  EXPECT_TRUE(r) << r.error().message;
  return fresh;
}

// A question of B whose uid A holds for other content came in under a fresh uid; the
// references to it in the merged file are read under B's uid again.
void read_fresh_uids_as_bs(Side& m, const Side& a, const Side& b) {
  std::map<std::string, std::string> replace;
  for (const char* table : {"questions", "scenarios"}) {
    std::map<std::string, std::string> content_in_a;
    for (const auto& r : a.tables.at(table)) content_in_a[r.uid] = r.content;
    for (const auto& r : b.tables.at(table)) {
      auto held = content_in_a.find(r.uid);
      if (held == content_in_a.end() || held->second == r.content) continue;
      for (const auto& mr : m.tables.at(table)) {
        if (mr.content == r.content && mr.uid != r.uid) replace[mr.uid] = r.uid;
      }
    }
  }
  if (replace.empty()) return;
  for (auto& [table, records] : m.tables) {
    for (auto& r : records) {
      for (const auto& [fresh, old] : replace) {
        for (auto at = r.content.find(fresh); at != std::string::npos; at = r.content.find(fresh, at + old.size()))
          r.content.replace(at, fresh.size(), old);
      }
    }
  }
}

class Property : public MergeFixture {};

TEST_F(Property, MergingKeepsAAddsBOnceAndIsIdempotent) {
  exec("INSERT INTO topics (id, parent_id, name) VALUES (1, NULL, 'Physik'), (2, 1, 'Mechanik'), (3, NULL, 'Chemie');"
       "INSERT INTO questions (id, topic_id, qtype, title, body_md, created_at, updated_at) VALUES"
       " (1, 1, 'open', 'Kraft', 'F', '2026-01-01', '2026-01-01'), (2, 2, 'open', 'Masse', 'm', '2026-01-01', '2026-01-01'),"
       " (3, 2, 'open', 'Impuls', 'p', '2026-01-01', '2026-01-01'), (4, 3, 'open', 'Stoff', 's', '2026-01-01', '2026-01-01');"
       "INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'Physik I', 'WS', '2026-01-01');"
       "INSERT INTO playlists (id, parent_id, kind, name, course_id) VALUES (1, NULL, 'root', 'Vorlesung', 1),"
       " (2, 1, 'section', 'Woche 1', NULL);"
       "INSERT INTO playlist_items (id, playlist_id, question_id, sort_order) VALUES (1, 2, 1, 0), (2, 2, 2, 1);"
       "INSERT INTO sessions (id, course_id, join_mode, join_code, started_at, ended_at, playlist_id)"
       " VALUES (1, 1, 'named', '123456', '2026-02-01 10:00:00', '2026-02-01 11:00:00', 1);"
       "INSERT INTO session_participants (id, session_id, display_label, client_id, joined_at)"
       " VALUES (1, 1, 'Ada', 'c1', '2026-02-01 10:01:00'), (2, 1, 'Bert', 'c2', '2026-02-01 10:01:00');"
       "INSERT INTO session_questions (id, session_id, question_id, sort_order, playlist_item_id)"
       " VALUES (1, 1, 1, 0, 1), (2, 1, 2, 1, 2);"
       "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, grade) VALUES"
       " (1, 1, '\"F\"', '2026-02-01 10:05:00', 100), (1, 2, '\"?\"', '2026-02-01 10:05:00', 0),"
       " (2, 1, '\"kg\"', '2026-02-01 10:07:00', 50)");
  store_.reset();  // the base file is copied, never opened twice
  const fs::path base = main_path();
  // Processor time: the machine may be shared.
  const std::clock_t started = std::clock();
  // Each case runs two whole merges on files (copy, checks, migration, attachment) and
  // reads every table of three files: about 0.08 s of processor time on a shared
  // machine. HW_MERGE_CASES asks for more (300 passed in 23 s).
  const char* more = std::getenv("HW_MERGE_CASES");
  const int kCases = more ? std::atoi(more) : 60;
  std::uint64_t all_conflicts = 0;
  for (int seed_no = 1; seed_no <= kCases; ++seed_no) {
    SCOPED_TRACE("case " + std::to_string(seed_no));
    std::mt19937 rng(static_cast<std::uint32_t>(seed_no));
    const fs::path a = file("a.db"), b = file("b.db");
    fs::copy_file(base, a, fs::copy_options::overwrite_existing);
    fs::copy_file(base, b, fs::copy_options::overwrite_existing);
    for (const auto& [path, side] : {std::pair{a, "A"}, std::pair{b, "B"}}) {
      auto s = Store::open(path);
      ASSERT_TRUE(s) << s.error().message;
      edit(**s, rng, side);
      // Both sides hold totals of their runs; B's speak of B's ids.
      (void)(*s)->with_lock([](Connection& c) { total_every_run(c); return store::DbResult<void>{}; });
    }
    // Opened again, as at the next start (which adds the German variants the merge adds too).
    auto sa = Store::open(a);
    ASSERT_TRUE(sa) << sa.error().message;
    const Side ra = read_side(**sa);
    const auto objects = own_objects(**sa);
    Side rb;
    {
      auto sb = Store::open(b);
      rb = read_side(**sb);
    }
    auto first = store::bestand_zusammenfuehren(**sa, b);
    ASSERT_TRUE(first) << first.error().message();
    Side m = read_side(**sa);
    read_fresh_uids_as_bs(m, ra, rb);
    const auto conflicts = check_union(ra, rb, m);
    all_conflicts += conflicts;
    for (const auto& [table, count] : first->tabellen)
      EXPECT_EQ(count.uebersprungen, table == "answers" ? conflicts : 0u) << table;
    EXPECT_EQ(own_objects(**sa), objects);
    const RunTotals totals = check_run_totals(**sa);

    auto second = store::bestand_zusammenfuehren(**sa, b);
    ASSERT_TRUE(second) << second.error().message();
    for (const auto& [table, count] : second->tabellen) EXPECT_EQ(count.neu, 0u) << table;
    Side again = read_side(**sa);
    read_fresh_uids_as_bs(again, ra, rb);
    for (const auto& [table, rows] : m.tables) {
      EXPECT_EQ(std::multiset<Record>(again.tables.at(table).begin(), again.tables.at(table).end()),
                std::multiset<Record>(rows.begin(), rows.end()))
          << table;
    }
    (void)(*sa)->with_lock([&](Connection& c) {
      EXPECT_EQ(stored_totals(c), totals) << "a merge that adds nothing keeps every total";
      return store::DbResult<void>{};
    });
    if (HasFailure()) break;  // the first failing case is the one to replay
  }
  EXPECT_GT(all_conflicts, 0u) << "the edits never gave two answers in one place";
  if (!more) {
    // A bound for a merge gone slow, not a benchmark: a two-processor check run on a slower
    // machine took 10.6 s of processor time; the sanitizers' build is about three times slower.
    EXPECT_LT(static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC, hw::test::kSanitized ? 60.0 : 20.0);
  }
}

}  // namespace
}  // namespace hw::test
