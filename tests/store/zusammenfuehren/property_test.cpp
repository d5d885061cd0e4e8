// Two copies of one database, edited at random on both sides: merging B into A keeps
// every record of A as it was, brings every record of B exactly once, and merging B again
// changes nothing. Seeded, so a failing case can be replayed by its number.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <set>

#include "merge_fixture.hpp"

namespace hw::test {
namespace {

using store::Connection;
using store::Store;

// A record by its identity and its content (a topic's path from its root; a question's
// topic path, title and text).
struct Record {
  std::string uid;
  std::string content;
  auto operator<=>(const Record&) const = default;
};
struct Records {
  std::vector<Record> topics, questions;
};

Records read_records(Store& s) {
  Records out;
  auto r = s.with_lock([&](Connection& c) -> store::DbResult<void> {
    HW_TRY(ts, c.query<std::int64_t, std::optional<std::int64_t>, std::string, std::string>(
                   "SELECT id, parent_id, name, uid FROM topics"));
    std::map<std::int64_t, std::pair<std::optional<std::int64_t>, std::string>> by_id;
    for (auto& [id, parent, name, uid] : ts) by_id[id] = {parent, name};
    auto path = [&](std::optional<std::int64_t> id) {
      std::string p;
      for (int depth = 0; id && depth < 100; ++depth) {
        auto it = by_id.find(*id);
        if (it == by_id.end()) break;
        p = it->second.second + "/" + p;
        id = it->second.first;
      }
      return p;
    };
    for (auto& [id, parent, name, uid] : ts) out.topics.push_back({uid, path(id)});
    HW_TRY(qs, c.query<std::optional<std::int64_t>, std::string, std::string, std::string>(
                   "SELECT topic_id, title, body_md, uid FROM questions"));
    for (auto& [topic, title, body, uid] : qs) out.questions.push_back({uid, path(topic) + "|" + title + "|" + body});
    return {};
  });
  EXPECT_TRUE(r) << r.error().message;
  return out;
}

// Random edits of one side; every name it writes is its own, so two sides never write
// the same content by chance.
void edit(Store& s, std::mt19937& rng, const std::string& side) {
  const int n = std::uniform_int_distribution<int>(0, 8)(rng);
  auto r = s.with_lock([&](Connection& c) -> store::DbResult<void> {
    for (int k = 0; k < n; ++k) {
      HW_TRY(topics, c.query_column<std::int64_t>("SELECT id FROM topics ORDER BY id"));
      HW_TRY(questions, c.query_column<std::int64_t>("SELECT id FROM questions ORDER BY id"));
      auto pick = [&](const std::vector<std::int64_t>& v) {
        return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
      };
      const std::string name = side + std::to_string(k);
      switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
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
          if (!questions.empty()) HW_CHECK(c.execute("DELETE FROM questions WHERE id = ?1", pick(questions)));
          break;
        case 5:
          if (!questions.empty())
            HW_CHECK(c.execute("UPDATE questions SET topic_id = ?1 WHERE id = ?2", pick(topics), pick(questions)));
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

void check_union(const std::vector<Record>& a, const std::vector<Record>& b, const std::vector<Record>& m,
                 const char* what) {
  const std::set<Record> merged(m.begin(), m.end());
  std::set<std::string> uids_a, contents;
  for (const auto& r : a) {
    EXPECT_TRUE(merged.contains(r)) << what << " of A lost or changed: " << r.content;
    uids_a.insert(r.uid);
    contents.insert(r.content);
  }
  for (const auto& r : b) {
    EXPECT_EQ(count_of(m, r.content), 1u) << what << " of B not there exactly once: " << r.content;
    // Its uid stays unless A holds it for other content.
    if (!uids_a.contains(r.uid)) {
      EXPECT_TRUE(merged.contains(r)) << what << " of B under another uid: " << r.content;
    }
    contents.insert(r.content);
  }
  EXPECT_EQ(m.size(), contents.size()) << what << ": rows beyond the two sides' records";
}

class Property : public MergeFixture {};

TEST_F(Property, MergingKeepsAAddsBOnceAndIsIdempotent) {
  exec("INSERT INTO topics (id, parent_id, name) VALUES (1, NULL, 'Physik'), (2, 1, 'Mechanik'), (3, NULL, 'Chemie');"
       "INSERT INTO questions (topic_id, qtype, title, body_md, created_at, updated_at) VALUES"
       " (1, 'open', 'Kraft', 'F', '2026-01-01', '2026-01-01'), (2, 'open', 'Masse', 'm', '2026-01-01', '2026-01-01'),"
       " (2, 'open', 'Impuls', 'p', '2026-01-01', '2026-01-01'), (3, 'open', 'Stoff', 's', '2026-01-01', '2026-01-01')");
  store_.reset();  // the base file is copied, never opened twice
  const fs::path base = main_path();
  // Processor time: the machine may be shared.
  const std::clock_t started = std::clock();
  // Each case runs two whole merges on files (copy, checks, migration, attachment):
  // 0.05 to 0.07 s of processor time each on a shared machine. HW_MERGE_CASES asks for
  // more (300 took 14 s).
  const char* more = std::getenv("HW_MERGE_CASES");
  const int kCases = more ? std::atoi(more) : 100;
  for (int seed_no = 1; seed_no <= kCases; ++seed_no) {
    SCOPED_TRACE("case " + std::to_string(seed_no));
    std::mt19937 rng(static_cast<std::uint32_t>(seed_no));
    const fs::path a = file("a.db"), b = file("b.db");
    fs::copy_file(base, a, fs::copy_options::overwrite_existing);
    fs::copy_file(base, b, fs::copy_options::overwrite_existing);
    auto sa = Store::open(a);
    ASSERT_TRUE(sa) << sa.error().message;
    {
      auto sb = Store::open(b);
      ASSERT_TRUE(sb) << sb.error().message;
      edit(**sa, rng, "A");
      edit(**sb, rng, "B");
    }
    const Records ra = read_records(**sa);
    Records rb;
    {
      auto sb = Store::open(b);
      rb = read_records(**sb);
    }
    auto first = store::bestand_zusammenfuehren(**sa, b);
    ASSERT_TRUE(first) << first.error().message();
    const Records m = read_records(**sa);
    check_union(ra.topics, rb.topics, m.topics, "topic");
    check_union(ra.questions, rb.questions, m.questions, "question");

    auto second = store::bestand_zusammenfuehren(**sa, b);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(sum(*second, &store::zusammenfuehren::TabellenZaehlung::neu), 0u);
    const Records again = read_records(**sa);
    EXPECT_EQ(std::set<Record>(again.topics.begin(), again.topics.end()),
              std::set<Record>(m.topics.begin(), m.topics.end()));
    EXPECT_EQ(std::set<Record>(again.questions.begin(), again.questions.end()),
              std::set<Record>(m.questions.begin(), m.questions.end()));
    if (HasFailure()) break;  // the first failing case is the one to replay
  }
  if (!more) {
    EXPECT_LT(static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC, 10.0);
  }
}

}  // namespace
}  // namespace hw::test
