// A working database file and second database files beside it, written through real
// stores (so the schema's triggers give uids), with the checks every merge test makes:
// the working file's bytes, the temporary folder, the attachment.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "../../support/search_index.hpp"
#include "../../support/store_fixture.hpp"
#include "store/questions/questions.hpp"
#include "store/zusammenfuehren/zusammenfuehren.hpp"

namespace hw::test {

namespace fs = std::filesystem;
using store::zusammenfuehren::TabellenZaehlung;
using store::zusammenfuehren::Zusammenfuehrung;

class MergeFixture : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    open_file("hw-merge-");
    // The merge's temporary copies go to a folder of this test's own, so that merges of
    // tests running beside it in other processes are not counted as its leftovers.
    if (const char* t = std::getenv("TMPDIR")) old_tmpdir_ = t;
    fs::create_directories(dir_ / "tmp");
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    leftovers_before_ = merge_temp_files();
  }
  void TearDown() override {
    if (old_tmpdir_) ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    StoreFixture::TearDown();
  }
  std::optional<std::string> old_tmpdir_;

  fs::path file(const std::string& name) const { return dir_ / name; }
  // Opens the working file again, as the program does at its next start (which also
  // adds the German variants to rows that SQL here wrote without them).
  void reopen() {
    store_.reset();
    auto s = store::Store::open(main_path());
    ASSERT_TRUE(s) << s.error().message;
    store_ = std::move(*s);
  }
  fs::path main_path() const { return dir_ / "hallwerk.db"; }

  // The working database as it is now, as a second file.
  fs::path snapshot(const std::string& name) {
    const fs::path p = file(name);
    auto r = store().backup_to(p);
    EXPECT_TRUE(r) << r.error().message;
    return p;
  }
  // Runs SQL on another database file through a store of its own.
  static void exec_on(const fs::path& p, const std::string& sql) {
    auto s = store::Store::open(p);
    ASSERT_TRUE(s) << s.error().message;
    auto r = (*s)->with_lock([&](store::Connection& c) { return c.exec(sql); });
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }

  Result<Zusammenfuehrung> merge(const fs::path& p) { return store::bestand_zusammenfuehren(store(), p); }

  // The working file's bytes once everything committed is in it.
  std::string main_bytes() {
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return read_bytes(main_path());
  }
  // Where two files' bytes part ("same" when they do not), short enough for a message.
  static std::string difference(const std::string& a, const std::string& b) {
    if (a == b) return "same";
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + ", first difference at byte " +
           std::to_string(i) + " (page " + std::to_string(i / 4096 + 1) + ")";
  }
  static std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The merges' temporary files, by name.
  static std::set<std::string> merge_temp_files() {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(fs::temp_directory_path(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with("hallwerk-zusammenfuehren-")) out.insert(name);
    }
    return out;
  }
  // Those that appeared since the test began (another process may be merging too).
  std::size_t temp_leftovers() const {
    std::size_t n = 0;
    for (const auto& name : merge_temp_files()) n += leftovers_before_.contains(name) ? 0 : 1;
    return n;
  }
  std::set<std::string> leftovers_before_;
  bool zweit_attached() { return integer("SELECT count(*) FROM pragma_database_list WHERE name = 'zweit'") != 0; }
  // The search index, one line per indexed word: question, column, position, word.
  std::vector<std::string> search_index() { return locked_words(false); }
  // The search index as a rebuild from the questions as they are makes it (undone again).
  std::vector<std::string> rebuilt_search_index() { return locked_words(true); }
  std::vector<std::string> locked_words(bool rebuilt) {
    auto r = locked([&](store::Connection& c) { return index_entries(c, rebuilt); });
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::vector<std::string>{};
  }
  // The working database's triggers as stored, name and SQL.
  std::vector<std::string> triggers() {
    return rows("SELECT name, sql FROM main.sqlite_master WHERE type = 'trigger' ORDER BY name");
  }

  static std::uint64_t sum(const Zusammenfuehrung& z, std::uint64_t TabellenZaehlung::*field) {
    std::uint64_t n = 0;
    for (const auto& [_, c] : z.tabellen) n += c.*field;
    return n;
  }

  // A little of everything the merge must carry: a topic tree whose child has the
  // smaller id, questions, a course with participants, a playlist tree with items and a
  // successor link to a later row, a finished session with participants, questions and
  // answers, and an upload.
  void seed() {
    exec(R"sql(
INSERT INTO topics (id, parent_id, name) VALUES (10, NULL, 'Physik');
INSERT INTO topics (id, parent_id, name) VALUES (5, 10, 'Mechanik');
INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at)
  VALUES (1, 5, 'open', 'Was ist Kraft?', '2026-01-01', '2026-01-01'),
         (2, 5, 'open', 'Was ist Masse?', '2026-01-01', '2026-01-01'),
         (3, 10, 'open', 'Was ist Energie?', '2026-01-01', '2026-01-01');
INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'Physik I', 'WS 2026', '2026-01-01');
INSERT INTO participants (id, course_id, display_name) VALUES (1, 1, 'Ada'), (2, 1, 'Bert');
INSERT INTO playlists (id, parent_id, kind, name, course_id) VALUES (1, NULL, 'root', 'Vorlesung', 1);
INSERT INTO playlists (id, parent_id, kind, name) VALUES (2, 1, 'section', 'Woche 1'), (3, 1, 'section', 'Woche 2');
UPDATE playlists SET next_node_id = 3 WHERE id = 1;
INSERT INTO playlist_items (id, playlist_id, question_id, sort_order) VALUES (1, 2, 1, 0), (2, 2, 2, 1), (3, 3, 3, 0);
INSERT INTO sessions (id, course_id, join_mode, join_code, started_at, ended_at, playlist_id)
  VALUES (1, 1, 'named', '123456', '2026-02-01 10:00:00', '2026-02-01 11:00:00', 1);
INSERT INTO session_participants (id, session_id, participant_id, display_label, client_id, joined_at)
  VALUES (1, 1, 1, 'Ada', 'c1', '2026-02-01 10:01:00'), (2, 1, 2, 'Bert', 'c2', '2026-02-01 10:01:00');
INSERT INTO session_questions (id, session_id, question_id, sort_order) VALUES (1, 1, 1, 0), (2, 1, 2, 1);
INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at)
  VALUES (1, 1, '{"text":"F = m a"}', '2026-02-01 10:05:00'), (1, 2, '{"text":"?"}', '2026-02-01 10:05:00'),
         (2, 1, '{"text":"kg"}', '2026-02-01 10:07:00');
INSERT INTO uploads (file_ref, created_at) VALUES ('aa11', '2026-02-01 10:05:00');
)sql");
    reopen();
  }

  // Rows per taking-part table of the working database.
  std::map<std::string, std::int64_t> row_counts() {
    std::map<std::string, std::int64_t> out;
    auto tables = locked([](store::Connection& c) { return store::zusammenfuehren::table_list(c); });
    EXPECT_TRUE(tables) << tables.error().message();
    if (!tables) return out;
    for (const auto& t : *tables) out[t.name] = integer("SELECT count(*) FROM \"" + t.name + "\"");
    return out;
  }
};

}  // namespace hw::test
