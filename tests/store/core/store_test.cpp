// Opening the store, the copy before migrating, and the small operations on the handle.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "i18n.hpp"
#include "store/core/store.hpp"
#include "store/questions/questions.hpp"

namespace hw::store {
using hw::testing::exec_or_throw;
using hw::testing::int_value;
using hw::testing::raw_open;
using hw::testing::TempDir;

namespace {

// Opens stores on files in temporary folders and checks what each open leaves behind: the schema
// version, the copy made before migrating, stray temporary files and the text on stderr. Many
// tests first prepare a file through a raw connection, close it, run Store::open, and then look at
// the result through another connection or byte by byte. Closing in between matters, as an open
// connection can hold locks and keep data in the log beside the file. Further tests cover backup,
// the checkpoint at exit, read-only connections, repair of the search index and the progress
// callback. Tests that switch the language put German back, because other tests compare German
// messages.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file at schema version `v` holding one marker row.
void make_file(const std::filesystem::path& p, std::int64_t v) {
  // The version is only claimed: none of the program's own tables exist here. Such a file suits
  // checks on what happens before the steps run, while make_real_file gives the true tables.
  auto c = raw_open(p);
  exec_or_throw(c, "CREATE TABLE marker (x TEXT); INSERT INTO marker VALUES ('da')");
  exec_or_throw(c, "PRAGMA user_version = " + std::to_string(v));
}

// The file names in `dir` that contain `part`.
std::vector<std::string> names_with(const TempDir& dir, std::string_view part) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.find(part) != std::string::npos) out.push_back(name);
  }
  // The order of a directory listing is unspecified; sorting lets callers compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

// A file at schema version `v` built by our own first steps.
void make_real_file(const std::filesystem::path& p, std::uint32_t v) {
  auto c = raw_open(p);
  // Running the program's own steps up to v and stopping there gives the tables that version
  // really had. The connection closes on return, so the open under test finds the file free.
  auto r = migrate_to(c.get(), v);
  if (!r) throw std::runtime_error(r.error().message);
}

std::int64_t pragma(Store& s, const std::string& name) {
  auto r = s.with_lock([&](Connection& c) { return c.query_value<std::int64_t>("PRAGMA " + name); });
  // A failed query and a missing row both give -1, which no caller expects, so neither can pass
  // for a result.
  return r && *r ? **r : -1;
}

}  // namespace

TEST(StoreOpen, ANewFileIsCreatedInWalModeWithoutACopy) {
  TempDir dir;
  auto s = Store::open(dir / "hallwerk.db");
  ASSERT_TRUE(s) << s.error().message;
  // Building a new file from nothing counts as migrating, unlike for the in-memory store.
  EXPECT_TRUE((*s)->migrated());
  EXPECT_EQ(pragma(**s, "foreign_keys"), 1);
  EXPECT_EQ(pragma(**s, "recursive_triggers"), 1);
  auto mode = (*s)->with_lock([](Connection& c) { return c.query_value<std::string>("PRAGMA journal_mode"); });
  EXPECT_EQ(mode.value().value_or(""), "wal");
  if (hw::testing::migrations_present()) {
    EXPECT_EQ(pragma(**s, "user_version"), kSchemaVersion);
  }
  // The store is closed before the folder is listed, so the listing shows what stays after use.
  s->reset();
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().string().find(".backup.db"), std::string::npos) << e.path();
  }
}

TEST(StoreOpen, AnOlderFileIsCopiedBesideItFirst) {
  TempDir dir;
  make_file(dir / "hallwerk.db", 12);
  { std::ofstream(dir / "hallwerk.v12.backup.db") << "an older copy"; }
  // The outcome of migrating this bare file is the migration's business; the copy is made before.
  (void)Store::open(dir / "hallwerk.db");
  // The old copy of that name was plain text. That it now opens as a database at version 12 with
  // the marker row shows it was replaced.
  auto copy = raw_open(dir / "hallwerk.v12.backup.db");
  EXPECT_EQ(int_value(copy, "PRAGMA user_version"), 12);
  EXPECT_EQ(int_value(copy, "SELECT count(*) FROM marker WHERE x = 'da'"), 1);
  EXPECT_EQ(names_with(dir, ".tmp-"), std::vector<std::string>{});

  // Without an extension the new one is appended.
  make_file(dir / "daten", 3);
  (void)Store::open(dir / "daten");
  // The copy before the migration holds what the database holds: the user's only.
  EXPECT_EQ(std::filesystem::status(dir / "daten.v3.backup.db").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(StoreOpen, ACopyThatCannotBeWrittenIsSaidButDoesNotStopTheOpen) {
  if (!hw::testing::migrations_present()) GTEST_SKIP() << "needs the migration steps";
  TempDir dir;
  struct Case {
    const char* lang;
    const char* said;
  };
  const Case cases[] = {
      {"de", "Die Sicherungskopie vor der Aktualisierung der Datenbank wurde nicht geschrieben: "},
      {"en", "The backup copy before the database update was not written: "},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.lang);
    hw::i18n::set_language(cs.lang);
    // Two files for each language: a gets its copy, while the place of b's copy is blocked.
    const std::string a = std::string("a-") + cs.lang, b = std::string("b-") + cs.lang;
    for (const auto& name : {a, b}) {
      make_real_file(dir / (name + ".db"), 12);
      // The course row gives the file something to keep. A file without a single row gets no copy,
      // and then there would be nothing to warn about.
      exec_or_throw(raw_open(dir / (name + ".db")),
                    "INSERT INTO courses (name, semester, created_at) VALUES ('K', '', 'x')");
    }
    // A non-empty folder in the copy's place can neither be removed nor overwritten.
    std::filesystem::create_directories(dir / (b + ".v12.backup.db") / "inhalt");
    auto sa = Store::open(dir / (a + ".db"));
    ASSERT_TRUE(sa) << sa.error().message;
    EXPECT_FALSE((*sa)->backup_warning());
    ::testing::internal::CaptureStderr();
    auto sb = Store::open(dir / (b + ".db"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sb) << sb.error().message;
    // The failed copy must not hold up the migration, so the file still ends at the current
    // version.
    EXPECT_EQ(pragma(**sb, "user_version"), kSchemaVersion);
    ASSERT_TRUE((*sb)->backup_warning());
    const std::string& w = *(*sb)->backup_warning();
    // rfind with position 0 can match only at the very start, so this tests for a prefix. The rest
    // of the message names the path of the copy.
    EXPECT_EQ(w.rfind(cs.said, 0), 0u) << w;
    EXPECT_NE(w.find(b + ".v12.backup.db"), std::string::npos) << w;
    // The same text must reach stderr as well as the handle.
    EXPECT_NE(err.find(w), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_directory(dir / (b + ".v12.backup.db") / "inhalt"));
  }
  hw::i18n::set_language("de");
  EXPECT_EQ(names_with(dir, ".tmp-"), std::vector<std::string>{});  // no half copy under another name
}

TEST(StoreOpen, AFileAtTheCurrentVersionIsNeitherCopiedNorMigrated) {
  TempDir dir;
  {
    auto s = Store::open(dir / "hallwerk.db");
    ASSERT_TRUE(s) << s.error().message;
  }
  {
    auto c = raw_open(dir / "hallwerk.db");
    // Set by hand so that the file counts as current even where the migration steps are not
    // present.
    exec_or_throw(c, "PRAGMA user_version = " + std::to_string(kSchemaVersion));
  }
  auto s = Store::open(dir / "hallwerk.db");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_FALSE((*s)->migrated());
  EXPECT_FALSE(std::filesystem::exists(dir / ("hallwerk.v" + std::to_string(kSchemaVersion) + ".backup.db")));
}

TEST(StoreOpen, ANewerFileIsRefusedAndKeptAsItWas) {
  if (!hw::testing::migrations_present()) GTEST_SKIP() << "needs the migration steps";
  TempDir dir;
  make_file(dir / "hallwerk.db", kSchemaVersion + 1);
  // The raw connection is closed by now, so these bytes are the complete file to compare with
  // after the refusal.
  const std::string before = read_file(dir / "hallwerk.db");
  auto s = Store::open(dir / "hallwerk.db");
  ASSERT_FALSE(s);
  EXPECT_EQ(read_file(dir / "hallwerk.db"), before);  // not even switched to WAL
  EXPECT_EQ(s.error().code, SQLITE_MISMATCH);
  EXPECT_NE(s.error().message.find("(Schema " + std::to_string(kSchemaVersion + 1) + ")"), std::string::npos)
      << s.error().message;
  auto c = raw_open(dir / "hallwerk.db");
  EXPECT_EQ(int_value(c, "PRAGMA user_version"), kSchemaVersion + 1);
  EXPECT_EQ(int_value(c, "SELECT count(*) FROM marker"), 1);
  // The marker table is the only schema entry, so no step created anything before the refusal.
  EXPECT_EQ(int_value(c, "SELECT count(*) FROM sqlite_schema"), 1);
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().string().find(".backup.db"), std::string::npos) << e.path();
  }
}

TEST(StoreOpen, AForeignFileAtVersionZeroIsRefusedUnchanged) {
  TempDir dir;
  // These files have user_version 0, just like a new empty one. What sets them apart is that their
  // schema already holds something, and a single view is enough.
  const char* contents[] = {
      "CREATE TABLE kunden (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO kunden VALUES (1, 'A')",
      "CREATE TABLE topics (id INTEGER PRIMARY KEY)",  // even one of our own names
      "CREATE VIEW v AS SELECT 1",
  };
  int i = 0;
  for (const char* sql : contents) {
    const auto path = dir / ("hallwerk" + std::to_string(i++) + ".db");
    // The temporary connection ends with this statement, before the bytes are read.
    exec_or_throw(raw_open(path), sql);
    const std::string before = read_file(path);
    auto s = Store::open(path);
    ASSERT_FALSE(s) << sql;
    EXPECT_EQ(s.error().code, SQLITE_MISMATCH);
    EXPECT_NE(s.error().message.find("keine HallWerk-Datenbank"), std::string::npos) << s.error().message;
    EXPECT_EQ(read_file(path), before) << sql;  // not even switched to WAL
  }
  EXPECT_EQ(names_with(dir, "backup"), std::vector<std::string>{});
}

TEST(StoreOpen, TriggersAndViewsThatTheProgramDidNotCreateAreRefusedUnchanged) {
  if (!hw::testing::migrations_present()) GTEST_SKIP() << "needs the migration steps";
  TempDir dir;
  // The first two add an object of their own to a complete file. The third keeps a known trigger
  // name and changes its body, so a comparison of names alone would let it pass.
  const char* crafted[] = {
      "CREATE TRIGGER umbenennen AFTER INSERT ON topics BEGIN UPDATE participants SET display_name = 'x'; END",
      "CREATE VIEW alle AS SELECT * FROM participants",
      // one of our own names with another body
      "DROP TRIGGER questions_fts_ai; CREATE TRIGGER questions_fts_ai AFTER INSERT ON questions BEGIN "
      "DELETE FROM courses; END",
  };
  int i = 0;
  for (const char* sql : crafted) {
    SCOPED_TRACE(sql);
    const auto path = dir / ("h" + std::to_string(i++) + ".db");
    // This open builds a complete file of the current version, and the temporary store is closed
    // again at once.
    ASSERT_TRUE(Store::open(path));
    exec_or_throw(raw_open(path), sql);
    // SQLite folds the log back into the main file when the last connection closes, so the planted
    // object is part of these bytes.
    const std::string before = read_file(path);
    for (const char* lang : {"de", "en"}) {
      hw::i18n::set_language(lang);
      auto s = Store::open(path);
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().code, SQLITE_MISMATCH);
      EXPECT_NE(s.error().message.find(std::string(lang) == "de" ? "die HallWerk nicht angelegt hat"
                                                                  : "that HallWerk did not create"),
                std::string::npos)
          << s.error().message;
      // i was already raised when the path was built, so 1 stands for the first entry, 2 for the
      // second and 3 for the third.
      EXPECT_NE(s.error().message.find(i == 2 ? "alle" : i == 1 ? "umbenennen" : "questions_fts_ai"),
                std::string::npos)
          << s.error().message;
    }
    hw::i18n::set_language("de");
    EXPECT_EQ(read_file(path), before);
  }

  // Our own, of an older version and of today, open; a read-only connection trusts no schema.
  make_real_file(dir / "alt.db", 30);
  ASSERT_TRUE(Store::open(dir / "alt.db"));
  // The first open migrated the file from version 30. This one meets the triggers as the migration
  // left them and must still recognise them as its own.
  auto again = Store::open(dir / "alt.db");
  ASSERT_TRUE(again) << again.error().message;
  auto ro = open_read_only(dir / "alt.db");
  ASSERT_TRUE(ro);
  EXPECT_EQ(ro->query_value<std::int64_t>("PRAGMA trusted_schema").value().value_or(-1), 0);
}

TEST(StoreOpen, AForeignKeyViolationKeepsTheLastStepUndoneAtEveryOpen) {
  if (!hw::testing::migrations_present()) GTEST_SKIP() << "needs the migration steps";
  TempDir dir;
  const auto path = dir / "hallwerk.db";
  make_real_file(path, 12);
  // Course 999 does not exist. The row can be planted because SQLite checks foreign keys only on
  // connections that switch the check on.
  exec_or_throw(raw_open(path), "INSERT INTO participants (id, course_id, display_name) VALUES (1, 999, 'Waise')");
  // The second round shows that a retry meets the same violation and gives the same error, with
  // the file no further on and no further back.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto s = Store::open(path);
    ASSERT_FALSE(s) << attempt;
    EXPECT_EQ(s.error().code, SQLITE_CONSTRAINT);
    EXPECT_EQ(s.error().message, "Migration hinterließ 1 Fremdschlüssel-Verletzungen");
    // The earlier steps stay committed and only the last one is undone, so the file waits one
    // version short of the current one.
    EXPECT_EQ(int_value(raw_open(path), "PRAGMA user_version"), kSchemaVersion - 1);
    // The retry resumes the interrupted migration: no second full copy of the half-way file.
    EXPECT_EQ(names_with(dir, ".backup.db"), std::vector<std::string>{"hallwerk.v12.backup.db"});
  }
  // With the orphan gone the next open has just the last step left to do, and it passes.
  exec_or_throw(raw_open(path), "DELETE FROM participants WHERE id = 1");
  auto s = Store::open(path);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(pragma(**s, "user_version"), kSchemaVersion);
  s->reset();
  // Nothing with this part in its name may remain once the migration has come to its end.
  EXPECT_EQ(names_with(dir, "-migration"), std::vector<std::string>{});
  auto copy = raw_open(dir / "hallwerk.v12.backup.db");
  EXPECT_EQ(int_value(copy, "PRAGMA user_version"), 12);
  // The copy dates from before the first attempt, so it still holds the orphan that was deleted
  // from the database since.
  EXPECT_EQ(int_value(copy, "SELECT count(*) FROM participants"), 1);

  // A later migration from another version is a new starting point and gets its copy;
  // a file of that version without a single row has nothing to keep and gets none.
  make_real_file(dir / "b.db", 30);
  exec_or_throw(raw_open(dir / "b.db"), "INSERT INTO courses (name, semester, created_at) VALUES ('K', '', 'x')");
  ASSERT_TRUE(Store::open(dir / "b.db"));
  EXPECT_TRUE(std::filesystem::exists(dir / "b.v30.backup.db"));
  make_real_file(dir / "leer.db", 30);
  ASSERT_TRUE(Store::open(dir / "leer.db"));
  EXPECT_FALSE(std::filesystem::exists(dir / "leer.v30.backup.db"));
}

TEST(StoreOpen, TwoProcessesOpeningOneNewFileAtOnceLeaveItWhole) {
  if (!hw::testing::migrations_present()) GTEST_SKIP() << "needs the migration steps";
  // The outcome depends on how the two processes happen to interleave, so the race is run several
  // times, each in a new folder.
  for (int run = 0; run < 12; ++run) {
    TempDir dir;
    const auto path = dir / "hallwerk.db";
    pid_t kids[2];
    for (pid_t& k : kids) {
      k = fork();
      ASSERT_GE(k, 0);
      // The child leaves through _exit, so it neither goes on with the tests nor runs the
      // destructor of its copy of dir, which would delete the folder under the other process. It
      // reports 0 for an open store, 3 for busy and 1 for any other error; the mask reduces an
      // extended code to its primary one.
      if (k == 0) {
        auto s = Store::open(path);
        if (!s) fmt::print(stderr, "{} {}\n", s.error().code, s.error().message);
        // Waiting out the other's lock and then failing with busy is clean too.
        _exit(s ? 0 : (s.error().code & 0xFF) == SQLITE_BUSY ? 3 : 1);
      }
    }
    int ok = 0;
    for (pid_t k : kids) {
      int status = 0;
      ASSERT_EQ(waitpid(k, &status, 0), k);
      // A child ended by a signal has no exit status, so a crash is caught here and not taken for
      // a result.
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_NE(WEXITSTATUS(status), 1) << "run " << run;
      ok += WEXITSTATUS(status) == 0;
    }
    // One process may give up as busy, but not both: somebody has to finish the file.
    EXPECT_GE(ok, 1) << "run " << run;
    // The children quit without closing their stores, so this open also has to cope with a log
    // they may have left.
    auto s = Store::open(path);
    ASSERT_TRUE(s) << "run " << run << ": " << s.error().message;
    EXPECT_EQ(pragma(**s, "user_version"), kSchemaVersion);
    auto check = (*s)->with_lock([](Connection& c) { return c.query_value<std::string>("PRAGMA integrity_check"); });
    // integrity_check gives the single row "ok" for a sound file and descriptions of the damage
    // otherwise.
    EXPECT_EQ(check.value().value_or(""), "ok");
    // The later opener found the file half built by the other: nothing there to copy.
    EXPECT_EQ(names_with(dir, ".backup.db"), std::vector<std::string>{}) << "run " << run;
    EXPECT_EQ(names_with(dir, ".tmp-"), std::vector<std::string>{}) << "run " << run;
  }
}

TEST(StoreOpen, FailuresReturnSqlitesError) {
  TempDir dir;
  // user_version is a signed number, so a file can carry a negative one. It must be refused with
  // the number in the message.
  make_file(dir / "minus.db", -1);
  auto neg = Store::open(dir / "minus.db");
  ASSERT_FALSE(neg);
  EXPECT_NE(neg.error().message.find("-1"), std::string::npos);

  // The parent folder does not exist either, and the open does not create it.
  auto missing = Store::open(dir / "fehlt" / "hallwerk.db");
  ASSERT_FALSE(missing);
  // The low eight bits of an extended result code are the primary code, so the test does not
  // depend on the finer reason.
  EXPECT_EQ(missing.error().code & 0xFF, SQLITE_CANTOPEN);

  { std::ofstream(dir / "kein.db") << std::string(4096, 'x'); }
  // The file has a plausible size but lacks the header every SQLite database starts with.
  auto garbage = Store::open(dir / "kein.db");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().code & 0xFF, SQLITE_NOTADB);

  // The length 3 keeps the NUL inside the string. SQLite takes paths as C strings and would stop
  // there, opening "a" instead.
  auto nul = Store::open(dir / std::string("a\0b", 3));
  EXPECT_FALSE(nul);
  EXPECT_FALSE(std::filesystem::exists(dir / "a")) << "the path's part before the NUL was made";
}

TEST(StoreOpen, TheInMemoryStoreIsPrivateAndNotMigratedInTheFlagsSense) {
  auto a = Store::open_in_memory();
  auto b = Store::open_in_memory();
  ASSERT_TRUE(a && b);
  // The flag stays false although this store, too, begins with an empty database.
  EXPECT_FALSE((*a)->migrated());
  EXPECT_EQ(pragma(**a, "foreign_keys"), 1);
  ASSERT_TRUE((*a)->with_lock([](Connection& c) { return c.exec("CREATE TABLE nur_a (x)"); }));
  auto seen = (*b)->with_lock([](Connection& c) {
    return c.query_value<std::int64_t>("SELECT count(*) FROM sqlite_schema WHERE name = 'nur_a'");
  });
  // Zero means that b does not see the table made in a: each in-memory store is a database of its
  // own.
  EXPECT_EQ(seen.value().value_or(-1), 0);
}

TEST(StoreHandle, BackupCopiesAndRefusesAnExistingFile) {
  TempDir dir;
  auto s = Store::open(dir / "hallwerk.db");
  ASSERT_TRUE(s);
  Store& store = **s;
  ASSERT_TRUE(store.with_lock([](Connection& c) { return c.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2)"); }));

  ASSERT_TRUE(store.backup_to(dir / "kopie.db"));
  // The copy is read through a separate raw connection, so the rows must really be in that file.
  EXPECT_EQ(int_value(raw_open(dir / "kopie.db"), "SELECT count(*) FROM t"), 2);

  { std::ofstream(dir / "belegt.db") << "schon da"; }
  auto r = store.backup_to(dir / "belegt.db");
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(dir / "belegt.db"), "schon da");
  // The refused backup leaves the store usable, with its rows unchanged.
  EXPECT_EQ(store.with_lock([](Connection& c) { return c.query_value<std::int64_t>("SELECT count(*) FROM t"); })->value(), 2);
}

TEST(StoreHandle, ChangeCounterAndTimestamp) {
  auto s = Store::open_in_memory();
  ASSERT_TRUE(s);
  Store& store = **s;
  // Building the schema may already have counted changes, so only the difference from here on is
  // compared.
  const auto before = store.total_changes();
  ASSERT_TRUE(store.with_lock([](Connection& c) {
    return c.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2); UPDATE t SET x = 3; DELETE FROM t WHERE x = 3");
  }));
  // Two rows inserted, two updated and two deleted make 6; creating the table adds nothing.
  EXPECT_EQ(store.total_changes() - before, 6u);

  auto stamp = store.local_timestamp();
  ASSERT_TRUE(stamp);
  EXPECT_TRUE(std::regex_match(*stamp, std::regex(R"(\d{8}-\d{6})"))) << *stamp;
}

TEST(StoreHandle, CheckpointAtExitIsQuietUnlessAReaderHoldsTheLog) {
  TempDir dir;
  auto s = Store::open(dir / "hallwerk.db");
  ASSERT_TRUE(s);
  Store& store = **s;
  ASSERT_TRUE(store.with_lock([](Connection& c) { return c.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)"); }));

  ::testing::internal::CaptureStderr();
  // With no reader about, the checkpoint finishes and has nothing to report.
  store.checkpoint_on_exit();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // This row goes into the log after the first checkpoint, so the second one has work to do.
  ASSERT_TRUE(store.with_lock([](Connection& c) { return c.exec("INSERT INTO t VALUES (2)"); }));
  auto reader = open_read_only(dir / "hallwerk.db");
  ASSERT_TRUE(reader) << reader.error().message;
  ASSERT_TRUE(reader->exec("BEGIN"));
  // A plain BEGIN takes no snapshot yet; the first read does. From here the reader depends on
  // pages in the log, so the log cannot be emptied until it commits.
  ASSERT_EQ(reader->query_value<std::int64_t>("SELECT count(*) FROM t").value().value_or(0), 2);
  // The checkpoint waits out the busy timeout; a short one keeps the test quick.
  ASSERT_TRUE(store.with_lock([](Connection& c) { return c.exec("PRAGMA busy_timeout = 100"); }));
  ::testing::internal::CaptureStderr();
  store.checkpoint_on_exit();
  const std::string out = ::testing::internal::GetCapturedStderr();
  // busy=1 is fixed by the open reader, while the page counts vary and are matched only as digits.
  EXPECT_TRUE(std::regex_match(
      out, std::regex("WAL-Checkpoint beim Beenden unvollständig \\(busy=1, Seiten im WAL=\\d+, zurückgeschrieben=\\d+\\)\n")))
      << out;
  ASSERT_TRUE(reader->exec("COMMIT"));
}

// The exit's bound is spent by the steps before the checkpoint on a busy machine or under
// a foreign lock: a reader that lets go a moment later must still see the log emptied.
TEST(StoreHandle, CheckpointAtExitWaitsForAPassingReaderAfterTheExitBoundIsSpent) {
  TempDir dir;
  auto s = Store::open(dir / "hallwerk.db");
  ASSERT_TRUE(s);
  Store& store = **s;
  ASSERT_TRUE(store.with_lock([](Connection& c) { return c.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)"); }));
  auto reader = open_read_only(dir / "hallwerk.db");
  ASSERT_TRUE(reader) << reader.error().message;
  ASSERT_TRUE(reader->exec("BEGIN"));
  ASSERT_EQ(reader->query_value<std::int64_t>("SELECT count(*) FROM t").value().value_or(0), 1);
  // Written after the reader took its snapshot. The reader still sees one row, and this newer
  // state keeps the checkpoint from completing before it commits.
  ASSERT_TRUE(store.with_lock([](Connection& c) { return c.exec("INSERT INTO t VALUES (2)"); }));

  // The bound lies one second in the past, so the exit has no waiting time left when the
  // checkpoint begins.
  store.end_waits_by(std::chrono::steady_clock::now() - std::chrono::seconds(1));
  // The reader lets go after 300 ms. A checkpoint that gave up at once because of the spent bound
  // would leave the log full and print its message.
  std::thread passing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(reader->exec("COMMIT"));
  });
  ::testing::internal::CaptureStderr();
  store.checkpoint_on_exit();
  const std::string out = ::testing::internal::GetCapturedStderr();
  // The thread uses reader and records an expectation of its own, so it has to end before the test
  // goes on and the reader is destroyed.
  passing.join();
  EXPECT_EQ(out, "");
  // The store is still open, so the log file exists; a size of 0 shows that it was cut to nothing
  // and not merely copied back.
  EXPECT_EQ(std::filesystem::file_size(dir / "hallwerk.db-wal"), 0u);
}

TEST(ReadOnly, ReadsBesideTheWriterAndNeverWrites) {
  TempDir dir;
  auto s = Store::open(dir / "hallwerk.db");
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->with_lock([](Connection& c) { return c.exec("CREATE TABLE t (name TEXT); INSERT INTO t VALUES ('Özil'), ('Ost')"); }));

  auto ro = open_read_only(dir / "hallwerk.db");
  ASSERT_TRUE(ro) << ro.error().message;
  // Collations and SQL functions belong to a connection and not to the file. This query and the
  // next fail unless the read-only connection registers them as well.
  auto first = ro->query_value<std::string>("SELECT name FROM t ORDER BY name COLLATE HW_NAME");
  EXPECT_EQ(first.value().value_or(""), "Ost");
  EXPECT_EQ(ro->query_value<std::string>("SELECT hw_cloze_body('{{a}}', NULL)").value().value_or(""), "{{a}}");
  auto w = ro->exec("INSERT INTO t VALUES ('x')");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code & 0xFF, SQLITE_READONLY);

  // The writer goes on while the reader holds its snapshot.
  ASSERT_TRUE(ro->exec("BEGIN"));
  // The count makes the reader take its snapshot, which BEGIN alone does not.
  ASSERT_TRUE(ro->query_value<std::int64_t>("SELECT count(*) FROM t"));
  // In WAL mode a reader does not block the writer, so this insert succeeds while the snapshot is
  // held.
  ASSERT_TRUE((*s)->with_lock([](Connection& c) { return c.exec("INSERT INTO t VALUES ('Zoe')"); }));
  ASSERT_TRUE(ro->exec("COMMIT"));
  // After its commit the reader starts from the current state and sees all three rows.
  EXPECT_EQ(ro->query_value<std::int64_t>("SELECT count(*) FROM t").value().value_or(0), 3);

  EXPECT_FALSE(open_read_only(dir / "fehlt.db"));
  // SQLite can create a missing file on open; a read-only connection must fail and leave the
  // folder as it was.
  EXPECT_FALSE(std::filesystem::exists(dir / "fehlt.db"));
}

TEST(SearchIndex, TheStoresReindexRestoresVariantTextsThatFts5sRebuildLoses) {
  if (!hw::testing::migrations_present()) GTEST_SKIP() << "needs the migration steps";
  auto s = Store::open_in_memory();
  ASSERT_TRUE(s);
  // Counts the questions that match one word. The word goes straight into the SQL text, so it has
  // to be plain, without quotes. A missing result gives -1, which cannot be taken for zero
  // matches.
  auto found = [&](const char* word) {
    auto r = (*s)->with_lock([&](Connection& c) {
      return c.query_value<std::int64_t>(
          std::string("SELECT count(*) FROM questions_fts WHERE questions_fts MATCH '") + word + "'");
    });
    return r.value().value_or(-1);
  };
  // Writing 'rebuild' into the column named like the table is an FTS5 command, not a row. It
  // indexes the title and the other columns again, but not "lever", which stands only inside
  // i18n_json.
  ASSERT_TRUE((*s)->with_lock([](Connection& c) {
    return c.exec("INSERT INTO questions (id, qtype, title, created_at, updated_at, i18n_json) VALUES "
                  "(1, 'open', 'Hebel', 'x', 'x', '{\"en\":{\"title\":\"lever\"}}'), "
                  "(2, 'open', 'Rolle', 'x', 'x', '{}');"
                  "INSERT INTO questions_fts (questions_fts) VALUES ('rebuild')");
  }));
  EXPECT_EQ(found("lever"), 0);  // the built-in rebuild indexes the raw columns only
  auto n = (*s)->with_lock([](Connection& c) { return store::questions::reindex_search(c); });
  ASSERT_TRUE(n) << n.error().message();
  // The result is the number of questions indexed, the one without variants included.
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(found("lever"), 1);
  // The title is 'Hebel'; the index folds case, so the lower-case word finds it.
  EXPECT_EQ(found("hebel"), 1);
  EXPECT_EQ(found("rolle"), 1);
}

TEST(SearchIndex, AnIndexThatFailsItsCheckIsRebuiltAtOpen) {
  if (!hw::testing::migrations_present()) GTEST_SKIP() << "needs the migration steps";
  TempDir dir;
  const auto path = dir / "hallwerk.db";
  {
    // The inner scope closes the store, so the damage below is done to a file nobody else has
    // open.
    auto s = Store::open(path);
    ASSERT_TRUE(s) << s.error().message;
    ASSERT_TRUE((*s)->with_lock([](Connection& c) {
      return c.exec("INSERT INTO questions (id, qtype, title, created_at, updated_at, i18n_json) VALUES "
                    "(1, 'open', 'Hebel', 'x', 'x', '{\"en\":{\"title\":\"lever\"}}'), "
                    "(2, 'open', 'Rolle', 'x', 'x', '{}')");
    }));
  }
  // Takes the store as an argument because each round opens a new one.
  auto found = [&](Store& s, const char* word) {
    auto r = s.with_lock([&](Connection& c) {
      return c.query_value<std::int64_t>(
          std::string("SELECT count(*) FROM questions_fts WHERE questions_fts MATCH '") + word + "'");
    });
    return r.value().value_or(-1);
  };
  // Both commands change only the index and leave the questions table alone, so index and content
  // disagree: first with too few entries, then with one for rowid 99, which has no question.
  const char* damage[] = {
      "INSERT INTO questions_fts (questions_fts) VALUES ('delete-all')",     // nothing indexed
      "INSERT INTO questions_fts (rowid, title, body_md, tags) VALUES (99, 'geist', '', '')",  // a row too many
  };
  for (const char* sql : damage) {
    SCOPED_TRACE(sql);
    // Each round damages the index that the round before repaired, or the first open filled.
    exec_or_throw(raw_open(path), sql);
    ::testing::internal::CaptureStderr();
    auto s = Store::open(path);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_NE(err.find("Suchindex beschädigt: wird neu aufgebaut"), std::string::npos) << err;
    EXPECT_EQ(found(**s, "lever"), 1);
    EXPECT_EQ(found(**s, "rolle"), 1);
    // The rebuild has to drop entries without a question too, not just add the missing ones.
    EXPECT_EQ(found(**s, "geist"), 0);
  }
  // A sound index is left as it is, without a word.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(Store::open(path));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// An older file's open tells where it stands: the copy, every step from the file's own
// on, then the variant lift rising to its total; a file of this version tells nothing.
TEST(StoreOpen, AnOlderFileTellsTheCopyEachStepAndTheLiftInOrder) {
  if (!hw::testing::migrations_present()) GTEST_SKIP() << "needs the migration steps";
  using Phase = Store::Phase;
  TempDir dir;
  make_real_file(dir / "hallwerk.db", 12);
  // The rows serve two ends: a file with content gets its copy, and the two questions give the
  // variant lift something to count.
  exec_or_throw(raw_open(dir / "hallwerk.db"),
                "INSERT INTO topics (id, name) VALUES (1, 'Mechanik'), (2, 'Optik');"
                "INSERT INTO questions (id, topic_id, qtype, title, body_md, options_json, created_at, updated_at) "
                "VALUES (1, 1, 'open', 'Hebel', 'Wozu?', '{}', 'x', 'x'), (2, 2, 'open', 'Linse', 'Wie?', '{}', 'x', 'x')");
  // Asked on the path alone, before any store is open.
  EXPECT_TRUE(Store::needs_update(dir / "hallwerk.db"));
  std::vector<std::tuple<Phase, std::int64_t, std::int64_t>> heard;
  // Keeps every call in order, as phase, done and total.
  auto note = [&](Phase p, std::int64_t done, std::int64_t total) { heard.emplace_back(p, done, total); };
  ::testing::internal::CaptureStderr();
  auto s = Store::open(dir / "hallwerk.db", note);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_GT(heard.size(), 2u);
  // The copy comes first and carries no counts, so both numbers are 0.
  EXPECT_EQ(heard.front(), std::make_tuple(Phase::kopie, std::int64_t{0}, std::int64_t{0}));
  std::vector<std::int64_t> steps;
  // Entry 0 is the copy. The loop stops at the first entry that is not a step and leaves i there
  // for the lift checks below.
  std::size_t i = 1;
  for (; i < heard.size() && std::get<0>(heard[i]) == Phase::schritte; ++i) {
    steps.push_back(std::get<1>(heard[i]));
    EXPECT_EQ(std::get<2>(heard[i]), kSchemaVersion);
  }
  std::vector<std::int64_t> expected;
  // done carries the number of the step itself and not a count from 1: a file at version 12 begins
  // with 13 and ends with the current version, with none left out or told twice.
  for (std::int64_t n = 13; n <= kSchemaVersion; ++n) expected.push_back(n);
  EXPECT_EQ(steps, expected);
  // At least one entry must follow the steps; otherwise the loop below would check nothing.
  ASSERT_LT(i, heard.size());
  for (std::size_t k = i; k < heard.size(); ++k) {
    EXPECT_EQ(std::get<0>(heard[k]), Phase::sprachfassungen);
    EXPECT_LE(std::get<1>(heard[k]), std::get<2>(heard[k]));
  }
  // The last entry has done equal to total, so a display fed from it ends full.
  EXPECT_EQ(std::get<1>(heard.back()), std::get<2>(heard.back()));
  EXPECT_FALSE(Store::needs_update(dir / "hallwerk.db"));
  // Closes the store, so that the open below is a new start on a finished file.
  s->reset();

  heard.clear();
  auto again = Store::open(dir / "hallwerk.db", note);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(heard.empty());
  // A path without a file is a new database and not an update.
  EXPECT_FALSE(Store::needs_update(dir / "neu.db"));
}

// A file of this version whose questions another program wrote without the German
// variant: its open lifts them, seconds for many, so it counts as one to update (the
// cockpit comes first and shows the lift), from kLongLift such questions on.
TEST(StoreOpen, AFileOfThisVersionWithManyQuestionsLackingTheVariantTellsTheLift) {
  using Phase = Store::Phase;
  TempDir dir;
  const auto file = dir / "hallwerk.db";
  ASSERT_TRUE(Store::open(file));
  // Adds n questions through a raw connection, without any variant. The recursive query starts at
  // 1 and counts up to n, so it always makes at least one row.
  const auto add = [&](std::int64_t n) {
    exec_or_throw(raw_open(file),
                  "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(n) +
                      ") INSERT INTO questions (qtype, title, body_md, options_json, created_at, updated_at)"
                      " SELECT 'open', 'Frage ' || i, 'Wozu?', '{}', 'x', 'x' FROM k");
  };
  // One short of the limit, so the answer is still no.
  add(Store::kLongLift - 1);
  EXPECT_FALSE(Store::needs_update(file)) << "a few are lifted at once";
  // Brings the number to exactly kLongLift, which already counts. This works only because the
  // question asked above did not lift anything itself.
  add(1);
  EXPECT_TRUE(Store::needs_update(file));
  std::vector<std::tuple<Phase, std::int64_t, std::int64_t>> heard;
  auto s = Store::open(file, [&](Phase p, std::int64_t done, std::int64_t total) { heard.emplace_back(p, done, total); });
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_FALSE(heard.empty());
  for (const auto& [p, done, total] : heard) {
    // The file has the current version, so neither a copy nor a step may be told, only the lift.
    EXPECT_EQ(p, Phase::sprachfassungen);
    EXPECT_LE(done, total);
  }
  EXPECT_EQ(std::get<1>(heard.back()), std::get<2>(heard.back()));
  s->reset();
  // The lift was saved in the file: none of these questions lacks its variant any more, so the
  // next start has nothing to show.
  EXPECT_FALSE(Store::needs_update(file));
}

}  // namespace hw::store
