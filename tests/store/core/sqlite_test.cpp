// The RAII layer over SQLite: statements, binds, the cache, transactions and savepoints.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "store/core/rows.hpp"
#include "store/core/sqlite.hpp"

namespace hw::store {

namespace {

// Exercises the wrapper from prepare through bind and step to the typed column reads, then the
// statement cache and the scoped transactions. Each test gets its own private database from
// memory(), which throws on failure because gtest's fatal assertions need a function returning
// void. The wrapper reports failures as values carrying SQLite's own result code and a message,
// and the tests compare both. A refused column or bind does not stop the code at once: it is
// remembered and comes out at the next check, so callers have to ask before they keep what they
// read.
Connection memory() {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!c) throw std::runtime_error(c.error().message);
  return std::move(*c);
}

}  // namespace

TEST(Sqlite, TypedBindsAndColumnsRoundTrip) {
  Connection c = memory();
  ASSERT_TRUE(c.exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n)"));
  // The leading zero byte would cut the blob short if it were ever handled as a C string.
  const std::uint8_t bytes[] = {0, 1, 255};
  auto st = c.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)");
  ASSERT_TRUE(st);
  // The integer needs more than 32 bits, so a bind or read that passed through int would change
  // it.
  st->bind_all(std::int64_t{-9'000'000'000}, 2.5, std::string_view(""), Blob(std::span(bytes)), std::optional<int>());
  ASSERT_TRUE(st->run());
  EXPECT_EQ(c.changes(), 1);

  // typeof(s) asks SQLite which storage class it kept, independently of the typed readers under
  // test.
  auto q = c.prepare("SELECT i, r, s, b, n, typeof(s) FROM t");
  ASSERT_TRUE(q);
  ASSERT_EQ(q->step().value(), true);
  auto row = q->read_row<std::int64_t, double, std::string, std::vector<std::uint8_t>, std::optional<std::string>,
                         std::string>();
  ASSERT_TRUE(row) << row.error().message;
  auto [i, r, s, b, n, ts] = *row;
  EXPECT_EQ(i, -9'000'000'000);
  EXPECT_EQ(r, 2.5);
  EXPECT_EQ(s, "");
  EXPECT_EQ(ts, "text");  // the empty text is not NULL
  EXPECT_EQ(b, (std::vector<std::uint8_t>{0, 1, 255}));
  EXPECT_EQ(n, std::nullopt);
  EXPECT_EQ(q->type(4), ColumnType::null);
  EXPECT_EQ(q->step().value(), false);
}

// One policy for a column of another type than the reader asks for: refused, with the
// column and both types named, by the typed reads, the query helpers and Row alike.
TEST(Sqlite, ColumnsOfAnotherTypeAreRefusedByName) {
  Connection c = memory();
  struct Case {
    const char* select;
    std::string error;  // empty: accepted
  } cases[] = {
      {"SELECT 7 AS n", ""},
      {"SELECT '7' AS n", "column n holds text, expected integer"},
      {"SELECT NULL AS n", "column n holds null, expected integer"},
      {"SELECT 2.5 AS n", "column n holds real, expected integer"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.select);
    auto v = c.query_value<std::int64_t>(k.select);
    // An accepted value is turned into the empty string, so one comparison covers both outcomes.
    EXPECT_EQ(v ? std::string() : v.error().message, k.error);
    if (!v) {
      EXPECT_EQ(v.error().code, SQLITE_MISMATCH);
      EXPECT_EQ(AppError(v.error()).code(), ErrorCode::db);
    }
  }
  // A real takes an integer; text is never coerced to a number or back; NULL only into optional.
  EXPECT_EQ(c.query_value<double>("SELECT 3").value(), 3.0);
  EXPECT_EQ(c.query_value<std::string>("SELECT 3 AS label").error().message, "column label holds integer, expected text");
  // Two levels of optional: the outer one says whether a row came, the inner one whether its
  // column was NULL. Here there is a row and it holds NULL.
  auto null = c.query_value<std::optional<std::string>>("SELECT NULL");
  ASSERT_TRUE(null && null->has_value());
  EXPECT_EQ(**null, std::nullopt);
  // The first row is fine and the second is not, and the whole query then gives the error, not a
  // shorter list. A union takes its column names from the first SELECT, so the message names 'a'
  // and not b.
  auto rows = c.query<std::int64_t, std::string>("SELECT 1, 'a' UNION ALL SELECT 2, x'00' AS b");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().message, "column 'a' holds blob, expected text");

  auto st = c.prepare("SELECT 1 AS id, NULL AS title, 'x' AS rest");
  ASSERT_TRUE(st);
  ASSERT_EQ(st->step().value(), true);
  Row r(*st);
  EXPECT_EQ(r.i(0), 1);
  EXPECT_EQ(r.t(1), "");  // refused: later reads give empty values
  // Column 2 does hold 'x'. After the first refusal the Row gives empty values and keeps that
  // first error, so one ok() after all reads is enough.
  EXPECT_EQ(r.t(2), "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "column title holds null, expected text");
}

// The row readers: all rows or the first one, stopped by the first refused column; and
// the raw text a scan reads, which is SQLite's own conversion and never refused.
TEST(Sqlite, RowReadersStopAtTheFirstRefusedColumn) {
  Connection c = memory();
  ASSERT_TRUE(c.exec("CREATE TABLE t (id INTEGER, name TEXT)"));
  ASSERT_TRUE(c.exec("INSERT INTO t VALUES (1, 'a'), (2, NULL), (3, 'c')"));
  auto st = c.prepare("SELECT id, name FROM t ORDER BY id");
  ASSERT_TRUE(st);
  std::vector<std::string> seen;
  // The callback still runs for row 2, where the refused NULL reads as empty and name becomes "2".
  // Only the ok() test keeps that out of seen. The walk then ends, so "3c" does not follow.
  auto all = each_row(*st, [&](Row& r) {
    auto name = std::to_string(r.i(0)) + r.t(1);
    if (r.ok()) seen.push_back(std::move(name));
  });
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, "column name holds null, expected text");
  EXPECT_EQ(seen, std::vector<std::string>{"1a"});
  // Inside a function returning Result the same error is an AppError of kind db.
  auto as_app = [&]() -> Result<void> {
    // The walk above stopped part of the way through; without the reset this one would not begin
    // at row 1.
    st->reset();
    // This callback never asks ok(), and the NULL in row 2 must end the walk with an error all the
    // same.
    HW_CHECK(each_row(*st, [](Row& r) { return r.t(1); }));
    return {};
  }();
  ASSERT_FALSE(as_app);
  EXPECT_EQ(as_app.error().code(), ErrorCode::db);

  auto one = c.prepare("SELECT name FROM t WHERE id = ?1");
  ASSERT_TRUE(one);
  auto name = [&](std::int64_t id) {
    // SQLite refuses a bind on a statement that has been stepped and not reset, so the order of
    // these two lines matters.
    one->reset();
    one->bind(1, id);
    return first_row(*one, [](Row& r) { return r.t(0); });
  };
  EXPECT_EQ(name(3).value(), std::optional<std::string>("c"));
  // No matching row is an empty result and not an error; a row whose column is refused, as for id
  // 2, is an error.
  EXPECT_EQ(name(9).value(), std::nullopt);
  EXPECT_EQ(name(2).error().message, "column name holds null, expected text");

  // By SQLite's conversion 42 becomes "42", NULL the empty text, and the blob bytes 61 and 62
  // become "ab".
  auto raw = c.prepare("SELECT 42, NULL, x'6162', 2.5");
  ASSERT_TRUE(raw);
  auto texts = first_row(*raw, [](Row& r) {
    std::vector<std::string> out;
    for (int col = 0; col < r.column_count(); ++col) out.emplace_back(r.raw_text(col));
    return out;
  });
  ASSERT_TRUE(texts && *texts);
  EXPECT_EQ(**texts, (std::vector<std::string>{"42", "", "ab", "2.5"}));
}

TEST(Sqlite, ErrorsComeBackAsValues) {
  Connection c = memory();
  ASSERT_TRUE(c.exec("CREATE TABLE t (x INTEGER PRIMARY KEY, y TEXT NOT NULL)"));

  // SQLite compiles only the first statement of a text and hands back the rest, so a second one
  // would be dropped unnoticed. A rest of blanks and comments is accepted, a text without any
  // statement is not.
  auto two = c.prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().code, SQLITE_MISUSE);
  EXPECT_TRUE(c.prepare("SELECT 1; -- nothing more\n"));
  EXPECT_FALSE(c.prepare("  "));

  auto bad = c.prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, SQLITE_ERROR);
  EXPECT_NE(bad.error().message.find("syntax error"), std::string::npos);

  // A bind out of range is reported by the step, with SQLite's code.
  auto st = c.prepare("INSERT INTO t VALUES (?1, ?2)");
  ASSERT_TRUE(st);
  // bind returns the statement for chaining and so cannot return an error itself; the failure for
  // index 3 of two is kept until run.
  st->bind(1, 1).bind(3, "x");
  auto r = st->run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, SQLITE_RANGE);
  st->reset();
  // SQLite integers are signed 64-bit, so this value has no place there. It is refused, not
  // wrapped round to -1.
  st->bind(1, std::numeric_limits<std::uint64_t>::max()).bind(2, "x");
  EXPECT_EQ(st->run().error().code, SQLITE_RANGE);

  // Extended result codes.
  auto nn = c.execute("INSERT INTO t VALUES (1, NULL)");
  ASSERT_FALSE(nn);
  // The plain code SQLITE_CONSTRAINT would not tell a NULL from a duplicate key.
  EXPECT_EQ(nn.error().code, SQLITE_CONSTRAINT_NOTNULL);
  EXPECT_NE(nn.error().message.find("NOT NULL"), std::string::npos);
}

TEST(Sqlite, CachedStatementsComeBackResetWithoutBindings) {
  Connection c = memory();
  c.enable_statement_cache(2);
  ASSERT_TRUE(c.exec("CREATE TABLE t (x)"));
  const std::string sql = "SELECT ?1";
  // The raw handles are kept only to compare addresses after their statements have gone back to
  // the cache.
  sqlite3_stmt* first = nullptr;
  sqlite3_stmt* second = nullptr;
  {
    auto st = c.prepare_cached(sql);
    ASSERT_TRUE(st);
    first = st->get();
    st->bind(1, 5);
    ASSERT_TRUE(st->step().value());  // left mid-way
    // In use: a second user gets its own statement.
    auto other = c.prepare_cached(sql);
    ASSERT_TRUE(other);
    second = other->get();
    EXPECT_NE(second, first);
  }
  auto again = c.prepare_cached(sql);
  ASSERT_TRUE(again);
  // Both handles were given back when the scope closed. Which one comes out first is left open; a
  // third, newly compiled one would be wrong.
  EXPECT_TRUE(again->get() == first || again->get() == second);
  ASSERT_TRUE(again->step().value());
  EXPECT_TRUE(again->is_null(0));  // bindings were cleared

  EXPECT_EQ(c.query_value<std::int64_t>("SELECT count(*) FROM t WHERE x = ?1", 3).value(), 0);
  // The table is still empty, and no row gives nullopt, not an error.
  EXPECT_EQ(c.query_value<std::int64_t>("SELECT x FROM t").value(), std::nullopt);
  EXPECT_EQ(c.execute("INSERT INTO t VALUES (?1), (?2)", 1, "zwei").value(), 2);
  // Column x has no declared type, so 1 stays an integer and 'zwei' a text. The cast is needed
  // because the typed read refuses an integer where text is asked for.
  auto rows = c.query<std::int64_t, std::string>("SELECT rowid, CAST(x AS TEXT) FROM t WHERE rowid >= ?1 ORDER BY rowid", 1);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<std::tuple<std::int64_t, std::string>>{{1, "1"}, {2, "zwei"}}));
  EXPECT_EQ(c.query_column<std::string>("SELECT CAST(x AS TEXT) FROM t ORDER BY rowid DESC").value(),
            (std::vector<std::string>{"zwei", "1"}));
  // A text that does not compile must come back as an error and not as an empty list.
  EXPECT_FALSE(c.query_column<std::string>("SELECT nichts FROM t"));
}

TEST(Sqlite, StatementsMayOutliveTheirConnection) {
  Statement st;
  {
    Connection c = memory();
    c.enable_statement_cache(4);
    auto s = c.prepare_cached("SELECT 1");
    ASSERT_TRUE(s);
    st = std::move(*s);
  }
  // The handle stays open until this last statement is gone; nothing crashes.
  EXPECT_TRUE(st.step().value());
}

TEST(Sqlite, TransactionsAndSavepointsRollBackUnlessEnded) {
  Connection c = memory();
  ASSERT_TRUE(c.exec("CREATE TABLE t (x)"));
  auto count = [&] { return c.query_value<std::int64_t>("SELECT count(*) FROM t").value().value_or(-1); };
  {
    auto t = Transaction::begin(c);
    ASSERT_TRUE(t);
    ASSERT_TRUE(c.exec("INSERT INTO t VALUES (1)"));
  }
  EXPECT_EQ(count(), 0);
  // Back in autocommit means that no transaction is left open, which the row count alone would not
  // show.
  EXPECT_TRUE(c.autocommit());
  {
    auto t = Transaction::begin(c, "IMMEDIATE");
    ASSERT_TRUE(t);
    ASSERT_TRUE(c.exec("INSERT INTO t VALUES (1)"));
    {
      auto sp = Savepoint::begin(c, "hw_reihenfolge");
      ASSERT_TRUE(sp);
      ASSERT_TRUE(c.exec("INSERT INTO t VALUES (2)"));
    }
    // Only row 2 is undone by the savepoint that went out of scope; row 1 belongs to the outer
    // transaction, which is still open.
    EXPECT_EQ(count(), 1);
    auto sp = Savepoint::begin(c, "zurueck");
    ASSERT_TRUE(sp);
    ASSERT_TRUE(c.exec("INSERT INTO t VALUES (3)"));
    ASSERT_TRUE(sp->release());
    ASSERT_TRUE(t->commit());
  }
  // Rows 1 and 3 remain: the released savepoint handed row 3 to the outer transaction, and the
  // commit kept both.
  EXPECT_EQ(count(), 2);
  // An unknown mode is an error; it must not quietly become a plain BEGIN.
  EXPECT_FALSE(Transaction::begin(c, "SOFORT"));
}

}  // namespace hw::store
