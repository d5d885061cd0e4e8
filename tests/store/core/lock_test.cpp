// The lock wrapper and the deletion journal.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "store/core/store.hpp"

namespace hw::store {
using hw::testing::exec_or_throw;
using hw::testing::int_value;

namespace {

// One observer call, kept for later checks. The observer receives a span, so the rows are copied
// into a vector that stays valid after the callback returns.
struct Call {
  std::vector<DeletedRow> rows;
  bool failed;
};

// Gives each test its own in-memory store whose deletion observer appends to calls_. A test runs
// operations through sql() or with_lock and then reads calls_ to see which deletions were handed
// on, and whether the body had failed.
class LockWrapper : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::open_in_memory();
    ASSERT_TRUE(s) << s.error().message;
    store_ = std::move(*s);
    // Registered before the tables exist, so the setup statements below run under observation too.
    // That is why SetUp ends by emptying calls_.
    store_->observe_deletions([this](std::span<const DeletedRow> rows, bool failed) {
      calls_.push_back({{rows.begin(), rows.end()}, failed});
    });
    // The keys form a chain: deleting from t_kurs cascades to t_teilnehmer, and a t_antwort row
    // pointing there blocks it. Course 1 owns participants 10 and 11, course 2 owns 20. t_antwort
    // starts empty, so nothing is blocked until a test adds a row.
    sql(
        "CREATE TABLE t_kurs (id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE t_teilnehmer (id INTEGER PRIMARY KEY,"
        "  kurs_id INTEGER NOT NULL REFERENCES t_kurs(id) ON DELETE CASCADE);"
        "CREATE TABLE t_antwort (id INTEGER PRIMARY KEY,"
        "  teilnehmer_id INTEGER REFERENCES t_teilnehmer(id) ON DELETE RESTRICT);"
        "CREATE TABLE t_plain (id INTEGER PRIMARY KEY, v TEXT);"
        "CREATE TABLE questions_fts_probe (id INTEGER PRIMARY KEY);"
        "INSERT INTO t_kurs VALUES (1, 'A'), (2, 'B');"
        "INSERT INTO t_teilnehmer VALUES (10, 1), (11, 1), (20, 2);"
        "INSERT INTO t_plain VALUES (1, 'x'), (2, 'y'), (3, 'z');"
        "INSERT INTO questions_fts_probe VALUES (1);");
    // Must run before the insert below, which needs the papierkorb table.
    sql(hw::testing::kPapierkorb);
    sql("INSERT INTO papierkorb (art, inhalt) VALUES ('topic', '{}')");
    calls_.clear();
  }

  // Runs a statement batch as one store operation.
  void sql(const std::string& batch) {
    // The ASSERT leaves this helper but not the calling test, which carries on after a failed
    // batch with the failure recorded.
    auto r = store_->with_lock([&](Connection& c) -> Result<void> { return as_result(c.exec(batch)); });
    ASSERT_TRUE(r) << batch << ": " << r.error().message();
  }

  // Sorts a copy by table and row id, so that a comparison does not depend on whether a parent or
  // its cascaded children are reported first.
  static std::vector<DeletedRow> sorted(std::vector<DeletedRow> v) {
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
      return std::tie(a.table, a.rowid) < std::tie(b.table, b.rowid);
    });
    return v;
  }

  std::unique_ptr<Store> store_;
  std::vector<Call> calls_;
};

}  // namespace

// Calls record_deleted_row directly, without a store, using an operation code, database name,
// table name and row id as SQLite's update hook supplies them.
TEST(Loeschliste, RecordsOnlyDeletionsInMainOutsideTheTrashAndFullTextTables) {
  struct Case {
    int op;
    const char* db;
    const char* table;
    bool recorded;
  };
  // The names sit close to the edge of the rule: questions_fts and questions_fts_data are left
  // out, while questions_ft, one letter shorter, is recorded. The name "q" covers one shorter than
  // the excluded names.
  const Case cases[] = {
      {SQLITE_DELETE, "main", "questions", true},
      {SQLITE_INSERT, "main", "questions", false},
      {SQLITE_UPDATE, "main", "questions", false},
      {SQLITE_DELETE, "zweit", "questions", false},
      {SQLITE_DELETE, "temp", "questions", false},
      {SQLITE_DELETE, "main", "papierkorb", false},
      {SQLITE_DELETE, "main", "papierkorb_alt", true},  // only the whole name is excluded
      {SQLITE_DELETE, "main", "hw_run_scores", false},  // derived totals
      {SQLITE_DELETE, "main", "questions_fts", false},
      {SQLITE_DELETE, "main", "questions_fts_data", false},
      {SQLITE_DELETE, "main", "questions_ft", true},
      {SQLITE_DELETE, "main", "q", true},
  };
  for (const auto& c : cases) {
    // A fresh journal per case, so the size is 0 or 1 and no case sees the entries of another.
    Loeschliste j;
    record_deleted_row(j, c.op, c.db, c.table, 7);
    auto taken = j.take();
    EXPECT_EQ(taken.size(), c.recorded ? 1u : 0u) << c.op << " " << c.db << "." << c.table;
  }
  // The second half checks that entries come out in the order they went in, with the row id
  // belonging to each table.
  Loeschliste j;
  record_deleted_row(j, SQLITE_DELETE, "main", "a", 1);
  record_deleted_row(j, SQLITE_DELETE, "main", "b", 2);
  auto taken = j.take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].row, (DeletedRow{"a", 1}));
  EXPECT_EQ(taken[1].row, (DeletedRow{"b", 2}));
  EXPECT_TRUE(j.take().empty());  // taking empties it
}

// Covers an insert, an update and a DELETE that matches no row. The observer must stay silent
// rather than be called with an empty list.
TEST_F(LockWrapper, OperationsThatDeleteNothingNeverReachTheBookkeeping) {
  sql("INSERT INTO t_plain VALUES (4, 'w'); UPDATE t_plain SET v = 'q' WHERE id = 1; "
      "DELETE FROM t_plain WHERE id = 99");
  auto n = store_->with_lock([](Connection& c) { return as_result(c.query_value<std::int64_t>("SELECT count(*) FROM t_plain")); });
  ASSERT_TRUE(n);
  // Two layers are unwrapped: the result of the operation, then the optional value of the query.
  // Three rows from SetUp plus the one inserted make 4.
  EXPECT_EQ(**n, 4);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(LockWrapper, CascadedRowsAreJournaledWithTheirParent) {
  sql("DELETE FROM t_kurs WHERE id = 1");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_FALSE(calls_[0].failed);
  // Participant 20 belongs to course 2 and must not appear. The statement names t_kurs alone, so
  // the other two entries can come from nothing but the foreign key.
  EXPECT_EQ(sorted(calls_[0].rows),
            (std::vector<DeletedRow>{{"t_kurs", 1}, {"t_teilnehmer", 10}, {"t_teilnehmer", 11}}));
}

// SQLite can empty a table in one go when a DELETE has no WHERE, and then its update hook is not
// called for the rows. The journal has to list them even so.
TEST_F(LockWrapper, DeleteWithoutWhereIsJournaledRowByRow) {
  sql("DELETE FROM t_plain");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].rows, (std::vector<DeletedRow>{{"t_plain", 1}, {"t_plain", 2}, {"t_plain", 3}}));
}

TEST_F(LockWrapper, TrashFullTextAndAttachedTablesAreNotJournaled) {
  // The attached table has the same name as one in main, so the database name is the sole thing
  // that tells the two apart.
  sql("ATTACH ':memory:' AS zweit; CREATE TABLE zweit.t_plain (id INTEGER PRIMARY KEY);"
      "INSERT INTO zweit.t_plain VALUES (1), (2)");
  calls_.clear();
  sql("DELETE FROM zweit.t_plain; DELETE FROM papierkorb; DELETE FROM questions_fts_probe;"
      "DELETE FROM main.t_plain WHERE id = 2");
  // Four deletes run in one batch and therefore in one operation, which gives a single observer
  // call holding the one row that counts.
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].rows, (std::vector<DeletedRow>{{"t_plain", 2}}));
  sql("DETACH zweit");
}

// SQLite reports a row at the moment it is deleted, before it is known whether the deletion will
// last. What is handed on must follow the outcome, which is checked here for a transaction, a
// savepoint and a single statement.
TEST_F(LockWrapper, RolledBackDeletionsNeverReachTheBookkeeping) {
  // The whole transaction rolled back.
  sql("BEGIN; DELETE FROM t_kurs WHERE id = 1; DELETE FROM t_plain; ROLLBACK");
  EXPECT_TRUE(calls_.empty());

  // A savepoint rolled back; what was deleted outside it stays journaled.
  sql("SAVEPOINT s; DELETE FROM t_kurs WHERE id = 2; ROLLBACK TO s; RELEASE s; DELETE FROM t_plain WHERE id = 3");
  // Course 2 and its participant 20 came back with ROLLBACK TO, so row 3 of t_plain is the one
  // deletion left.
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].rows, (std::vector<DeletedRow>{{"t_plain", 3}}));
  calls_.clear();

  // A statement that fails undoes its own cascade (RESTRICT further down).
  sql("INSERT INTO t_antwort VALUES (1, 20)");
  // Deleting course 2 would cascade to participant 20, which answer 1 now refers to, so RESTRICT
  // fails the whole statement. with_lock is called directly because sql() asserts success.
  auto r = store_->with_lock([](Connection& c) -> Result<void> { return as_result(c.exec("DELETE FROM t_kurs WHERE id = 2")); });
  ASSERT_FALSE(r);
  // The low byte of an extended SQLite code is its primary code. For example 787 is 0x313, and
  // masking leaves 0x13, which is 19 or SQLITE_CONSTRAINT.
  EXPECT_EQ(r.error().db_code() & 0xFF, SQLITE_CONSTRAINT);
  EXPECT_TRUE(calls_.empty());
  // Participants 10, 11 and 20 are all still there after the three undone deletions.
  EXPECT_EQ(store_->with_lock([](Connection& c) { return c.query_value<std::int64_t>("SELECT count(*) FROM t_teilnehmer"); })->value(), 3);
}

TEST_F(LockWrapper, ARowIdTakenAgainAfterItsDeletionStaysJournaled) {
  // Deleting the highest row and inserting hands the same id to the new row.
  auto r = store_->with_lock([](Connection& c) -> Result<std::int64_t> {
    // Without AUTOINCREMENT SQLite hands out the highest row id plus one. Once row 3 is gone the
    // highest is 2, so the insert gets 3 again.
    if (auto d = c.exec("DELETE FROM t_plain WHERE id = 3"); !d) return fail(AppError::db(d.error()));
    if (auto i = c.execute("INSERT INTO t_plain (v) VALUES ('neu')"); !i) return fail(AppError::db(i.error()));
    return c.last_insert_rowid();
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 3);
  ASSERT_EQ(calls_.size(), 1u);
  // A journal that dropped ids found in the table again at the end would lose this entry, although
  // the old row is gone.
  EXPECT_EQ(calls_[0].rows, (std::vector<DeletedRow>{{"t_plain", 3}}));
}

TEST_F(LockWrapper, ABodyThatFailsKeepsItsErrorAndHandsOnItsDeletions) {
  // No transaction is open, so the DELETE commits on its own before the body fails. The row is
  // really gone and must be reported, with failed set to true.
  auto r = store_->with_lock([](Connection& c) -> Result<int> {
    (void)c.exec("DELETE FROM t_plain WHERE id = 1");
    return fail(AppError::invalid("Abbruch"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::invalid("Abbruch"));
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_TRUE(calls_[0].failed);
  EXPECT_EQ(calls_[0].rows, (std::vector<DeletedRow>{{"t_plain", 1}}));
}

// The exception must not leave with_lock. It becomes an error of the type the body returns: an
// AppError for Result, a database error with SQLITE_INTERNAL for DbResult.
TEST_F(LockWrapper, ABodyThatThrowsBecomesAnErrorAndTheLockStaysUsable) {
  auto r = store_->with_lock([](Connection& c) -> Result<int> {
    (void)c.exec("DELETE FROM t_plain WHERE id = 1");
    throw std::out_of_range("kaputt");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::invalid);
  EXPECT_EQ(r.error().message(), "Interner Fehler: kaputt");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_TRUE(calls_[0].failed);
  calls_.clear();

  // Thrown inside a transaction: it is rolled back, so nothing was deleted.
  auto t = store_->with_lock([](Connection& c) -> DbResult<int> {
    (void)c.exec("BEGIN; DELETE FROM t_plain");
    // An int carries no what() text, so the message falls back to "unknown exception".
    throw 42;
  });
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, SQLITE_INTERNAL);
  EXPECT_EQ(t.error().message, "internal error: unknown exception");
  EXPECT_TRUE(calls_.empty());
  auto after = store_->with_lock([](Connection& c) -> Result<std::pair<bool, std::int64_t>> {
    auto n = c.query_value<std::int64_t>("SELECT count(*) FROM t_plain");
    if (!n) return fail(AppError::db(n.error()));
    return std::pair(c.autocommit(), n->value_or(0));
  });
  ASSERT_TRUE(after);
  // Autocommit being on shows that no transaction is left open. Of the three rows, id 1 went in
  // the first part for good and the other two came back with the rollback.
  EXPECT_EQ(*after, std::pair(true, std::int64_t{2}));
}

TEST_F(LockWrapper, ABodyThatReturnsInsideATransactionIsRolledBackAndFails) {
  // Successful and failed bodies alike: the half-done work must not linger unseen.
  for (bool body_fails : {false, true}) {
    auto r = store_->with_lock([&](Connection& c) -> Result<int> {
      (void)c.exec("BEGIN; DELETE FROM t_plain WHERE id = 1; INSERT INTO t_plain (id) VALUES (99)");
      if (body_fails) return fail(AppError::invalid("eigener Fehler"));
      return 1;
    });
    ASSERT_FALSE(r) << body_fails;
    EXPECT_EQ(r.error().code(), ErrorCode::invalid);
    // The message is the same in both rounds: the report about the open transaction takes the
    // place of the value 1 as well as of the body's own "eigener Fehler".
    EXPECT_EQ(r.error().message(),
              "Interner Fehler: Transaktion blieb nach der Operation offen und wurde zurückgerollt");
    EXPECT_TRUE(calls_.empty());  // the deletion was undone
    auto after = store_->with_lock([](Connection& c) -> Result<std::pair<bool, std::int64_t>> {
      auto n = c.query_value<std::int64_t>("SELECT count(*) FROM t_plain WHERE id IN (1, 99)");
      if (!n) return fail(AppError::db(n.error()));
      return std::pair(c.autocommit(), n->value_or(0));
    });
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, std::pair(true, std::int64_t{1}));
  }
}

// BEGIN has to run before the authorizer is replaced, since the new one would refuse it too. A
// connection has one authorizer at a time, so this one also governs the wrapper's ROLLBACK.
TEST_F(LockWrapper, AConnectionLeftInATransactionItCannotLeaveBreaksTheLock) {
  auto r = store_->with_lock([](Connection& c) -> Result<void> {
    (void)c.exec("BEGIN; DELETE FROM t_plain WHERE id = 1");
    // A body that replaces the authorizer and forbids transaction control: the
    // wrapper's rollback cannot run, and the connection stays mid-transaction.
    sqlite3_set_authorizer(
        c.get(), [](void*, int action, const char*, const char*, const char*, const char*) {
          return action == SQLITE_TRANSACTION ? SQLITE_DENY : SQLITE_OK;
        },
        nullptr);
    throw std::runtime_error("mitten drin");
  });
  ASSERT_FALSE(r);
  // The call that causes the damage still returns an ordinary error with the exception's text. The
  // calls after it throw LockBroken.
  EXPECT_EQ(r.error().message(), "Interner Fehler: mitten drin");
  // Tried twice, because the broken state has to last and not clear itself once it has been
  // reported.
  for (int i = 0; i < 2; ++i) {
    try {
      (void)store_->with_lock([](Connection&) -> Result<void> {
        ADD_FAILURE() << "a broken lock must not run the body";
        return {};
      });
      ADD_FAILURE() << "no fault";
    } catch (const LockBroken& e) {
      EXPECT_STREQ(e.what(), "Store-Mutex vergiftet");
    }
  }
  EXPECT_THROW((void)store_->total_changes(), LockBroken);
}

TEST_F(LockWrapper, OperationsRunOneAfterAnother) {
  sql("CREATE TABLE t_zaehler (n INTEGER); INSERT INTO t_zaehler VALUES (0)");
  std::vector<std::thread> threads;
  // Four threads adding 1 a hundred times each give 400. Had two operations interleaved, both
  // could read the same n and write the same n + 1, and the total would fall short.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 100; ++i) {
        // Read, then write: only safe when no other operation runs in between.
        (void)store_->with_lock([](Connection& c) -> DbResult<void> {
          auto n = c.query_value<std::int64_t>("SELECT n FROM t_zaehler");
          if (!n) return std::unexpected(n.error());
          // Offers the processor to another thread between the read and the write, where an
          // overlap would do harm.
          std::this_thread::yield();
          auto u = c.execute("UPDATE t_zaehler SET n = ?1", n->value_or(0) + 1);
          if (!u) return std::unexpected(u.error());
          return {};
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(store_->with_lock([](Connection& c) { return c.query_value<std::int64_t>("SELECT n FROM t_zaehler"); })->value(), 400);
}

// A loop of short holds (an import in pieces) must let a command that asked meanwhile in
// at the next hand-over, not take the lock straight back.
TEST_F(LockWrapper, ACommandThatAsksDuringALoopOfHoldsGetsInWithinOneHold) {
  constexpr int kHolds = 40;
  // Both are atomic because the main thread reads them without holding the lock.
  std::atomic<int> finished{0};
  std::atomic<bool> inside{false};
  std::thread loop([&] {
    for (int i = 0; i < kHolds; ++i) {
      (void)store_->with_lock([&](Connection&) -> Result<void> {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return {};
      });
      // Counted after the lock is released, so the command below may get in before the hold that
      // just ended has been added.
      ++finished;
    }
  });
  while (finished < 3 || !inside) std::this_thread::yield();
  const int asked = finished;
  int entered = -1;
  (void)store_->with_lock([&](Connection&) -> Result<void> {
    // Read while holding the lock, so it tells how many holds were counted by the time the command
    // got in.
    entered = finished;
    return {};
  });
  loop.join();
  // Asked during hold `asked` (0-based) at the latest: in once that hold ends, at most
  // one more if the ask came just after a hand-over.
  EXPECT_LE(entered, asked + 2) << "asked after " << asked << " holds";
}

}  // namespace hw::store
