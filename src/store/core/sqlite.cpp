/*
 * Wraps SQLite's C handles in owning C++ objects and turns its result codes into DbError values. A
 * Connection prepares statements, optionally through a cache of idle ones; a Statement collects
 * bind errors until step reports them, and on release goes back to that cache or is finalized.
 * Transaction and Savepoint undo their work on destruction unless they were ended before.
 * CheckpointLater and LargerCache change a connection setting for their own lifetime and then put
 * the old value back.
 */
#include "store/core/sqlite.hpp"

#include <charconv>
#include <sqlite3.h>

#include <algorithm>

#include "util/decimal.hpp"

namespace hw::store {

// Prefers the error recorded on the connection, which has the extended code and a specific
// message. `rc` counts only without a handle or when the handle records no error. Call it before
// any other SQLite call on `db`, which could replace the recorded error.
DbError db_error(sqlite3* db, int rc) {
  if (db != nullptr) {
    int code = sqlite3_extended_errcode(db);
    if (code != SQLITE_OK) return DbError{code, sqlite3_errmsg(db)};
  }
  return DbError{rc, sqlite3_errstr(rc)};
}

namespace {

DbError misuse(std::string message) { return DbError{SQLITE_MISUSE, std::move(message)}; }

}  // namespace

// Finished statements waiting for reuse, most recently used first. Shared with the
// statements it handed out, so a statement outliving its connection just finalizes.
class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() {
    for (auto& e : idle_) sqlite3_finalize(e.second);
  }

  // Hands the statement over to the caller and removes it from the list, so one prepared statement
  // never has two users at once. A nested use of the same SQL finds nothing here and prepares its
  // own copy.
  sqlite3_stmt* take(std::string_view sql) {
    auto it = std::find_if(idle_.begin(), idle_.end(), [&](const auto& e) { return e.first == sql; });
    if (it == idle_.end()) return nullptr;
    sqlite3_stmt* s = it->second;
    idle_.erase(it);
    return s;
  }

  // Takes over `s` unless it throws: it is either kept or finalized, and the caller must not touch
  // it again. The statement must arrive reset and without bindings, as a later take returns it
  // unchanged.
  void give(std::string sql, sqlite3_stmt* s) {
    if (capacity_ == 0) {
      sqlite3_finalize(s);
      return;
    }
    // A second copy of the same SQL (prepared while the first was in use) is not kept.
    if (std::any_of(idle_.begin(), idle_.end(), [&](const auto& e) { return e.first == sql; })) {
      sqlite3_finalize(s);
      return;
    }
    // With capacity 2 and the list [B, A], giving back C makes [C, B, A], and A, unused for
    // longest, is finalized.
    idle_.insert(idle_.begin(), {std::move(sql), s});
    while (idle_.size() > capacity_) {
      sqlite3_finalize(idle_.back().second);
      idle_.pop_back();
    }
  }

 private:
  std::size_t capacity_;
  std::vector<std::pair<std::string, sqlite3_stmt*>> idle_;
};

// ---- Statement ----

Statement::Statement(Statement&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)),
      stmt_(std::exchange(o.stmt_, nullptr)),
      sql_(std::move(o.sql_)),
      cache_(std::move(o.cache_)),
      bind_error_(std::move(o.bind_error_)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // The statement held so far has to go first, while sql_ and cache_ still belong to it;
    // overwriting stmt_ would leak it.
    release();
    db_ = std::exchange(o.db_, nullptr);
    stmt_ = std::exchange(o.stmt_, nullptr);
    sql_ = std::move(o.sql_);
    cache_ = std::move(o.cache_);
    bind_error_ = std::move(o.bind_error_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
  if (stmt_ == nullptr) return;
  sqlite3_stmt* s = std::exchange(stmt_, nullptr);
  // The lock fails for a statement prepared without a cache and for one whose connection has
  // dropped its cache; both are finalized below.
  if (auto cache = cache_.lock()) {
    // A statement that is not reset can keep its read transaction open while it sits idle. Old
    // bindings would reach the next user through any parameter left unbound.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    try {
      cache->give(std::move(sql_), s);
      return;
    } catch (...) {
      // Out of memory while caching: just finalize.
    }
  }
  sqlite3_finalize(s);
}

// Keeps the first failure of a chain of binds, so the calls can be strung together unchecked; step
// then returns that error instead of running with a parameter missing.
Statement& Statement::check_bind(int rc) {
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = db_error(db_, rc);
  return *this;
}

Statement& Statement::bind_too_large(int index) {
  if (!bind_error_) {
    bind_error_ = DbError{SQLITE_RANGE, "integer parameter ?" + util::decimal(index) + " is too large"};
  }
  return *this;
}

Statement& Statement::bind(int index, std::int64_t v) { return check_bind(sqlite3_bind_int64(stmt_, index, v)); }
Statement& Statement::bind(int index, double v) { return check_bind(sqlite3_bind_double(stmt_, index, v)); }
Statement& Statement::bind(int index, std::string_view v) {
  // A non-null pointer even for the empty text, so it binds '' and not NULL.
  const char* p = v.data() != nullptr ? v.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before the
  // first step.
  return check_bind(sqlite3_bind_text64(stmt_, index, p, v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Statement& Statement::bind(int index, Blob v) {
  // An empty span may have a null data pointer, which bind_blob64 would store as NULL instead of
  // an empty blob.
  if (v.bytes.empty()) return check_bind(sqlite3_bind_zeroblob(stmt_, index, 0));
  return check_bind(sqlite3_bind_blob64(stmt_, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT));
}
Statement& Statement::bind(int index, std::nullptr_t) { return check_bind(sqlite3_bind_null(stmt_, index)); }

DbResult<bool> Statement::step() {
  if (stmt_ == nullptr) return std::unexpected(misuse("statement not prepared"));
  if (bind_error_) return std::unexpected(*bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is taken before the reset, which is another call on the same handle. The reset ends
  // the failed run, so the statement holds nothing open.
  DbError e = db_error(db_, rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(e));
}

// Rows the statement gives are stepped over and dropped; the loop ends at the first error or when
// the statement is done.
DbResult<void> Statement::run() {
  for (;;) {
    HW_TRY(r, step());
    if (!r) return {};
  }
}

// Bound values survive a reset, so a loop needs to bind again only what changes. A remembered bind
// error is forgotten, so the parameter that caused it must be bound again.
void Statement::reset() {
  bind_error_.reset();
  if (stmt_ != nullptr) sqlite3_reset(stmt_);
}

void Statement::clear_bindings() {
  if (stmt_ != nullptr) sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ColumnType Statement::type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER: return ColumnType::integer;
    case SQLITE_FLOAT: return ColumnType::real;
    case SQLITE_TEXT: return ColumnType::text;
    case SQLITE_BLOB: return ColumnType::blob;
    default: return ColumnType::null;
  }
}

std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }

// The text call must come before the byte count, because it may convert the value to UTF-8 and so
// change its length. The view points into SQLite's memory and ends with the next step, reset or
// release. NULL gives an empty view, just like ''; use opt_text to tell them apart.
std::string_view Statement::text_view(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  if (p == nullptr) return {};
  return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}

// SQLite returns a null pointer for an empty blob as well as for NULL, so both come out as an
// empty span. The bytes last no longer than the current row; blob() copies them.
std::span<const std::uint8_t> Statement::blob_view(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  if (p == nullptr) return {};
  return {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}

std::vector<std::uint8_t> Statement::blob(int col) const {
  auto v = blob_view(col);
  return {v.begin(), v.end()};
}

// SQLite reads NULL as 0 through the plain integer call, so the null test has to come first to
// keep a stored 0 distinct from no value.
std::optional<std::int64_t> Statement::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}
std::optional<double> Statement::opt_real(int col) const {
  if (is_null(col)) return std::nullopt;
  return real(col);
}
std::optional<std::string> Statement::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::string_view Statement::column_name(int col) const {
  const char* n = sqlite3_column_name(stmt_, col);
  return n != nullptr ? std::string_view(n) : std::string_view();
}

// ---- Connection ----

Connection::Connection(sqlite3* db) : db_(db) {}

// Statements hold the raw sqlite3 handle and stay usable after this move. A Transaction or
// Savepoint points at the Connection object itself, so that object must not move while one is
// alive.
Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)), keep_alive_(std::move(o.keep_alive_)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
    keep_alive_ = std::move(o.keep_alive_);
  }
  return *this;
}

Connection::~Connection() { close(); }

// The order matters: idle statements are finalized first so that they do not hold the handle open,
// and what keep_alive_ holds is let go only after the close call. A second call finds nothing left
// to do.
void Connection::close() noexcept {
  cache_.reset();  // finalizes the idle statements
  if (db_ != nullptr) {
    // close_v2: statements still held elsewhere keep the handle alive until finalized.
    sqlite3_close_v2(std::exchange(db_, nullptr));
  }
  keep_alive_.clear();
}

DbResult<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  const std::string& p = path.native();
  // c_str() would end at the NUL, and SQLite would open a different, shorter path.
  if (p.find('\0') != std::string::npos) return std::unexpected(misuse("path contains a NUL byte"));
  // SQLite's memory statistics take one process-wide mutex on every allocation and
  // release; nothing reads them. Set before the first open initialises the library
  // (after that the call is refused and changes nothing).
  static const bool no_memory_statistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)no_memory_statistics;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(p.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still returns a handle. It carries the detailed message, so that is
    // copied out before the handle is closed.
    DbError e = db != nullptr ? DbError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)}
                              : DbError{rc, sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  // A file may come from anywhere: no SQL may corrupt it on purpose (writable_schema,
  // shadow tables of the index). trusted_schema stays on here: our own triggers write
  // the FTS5 index, and SQLite (3.40) refuses every trigger write to an FTS5 table in a
  // schema it does not trust, temporary triggers included. Store::open refuses instead
  // any trigger or view the program did not create; read-only connections turn it off.
  rc = sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (rc != SQLITE_OK) {
    DbError e{rc, sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  return Connection(db);
}

// Replaces any earlier cache. Statements still out from the old one find it gone on release and
// are finalized.
void Connection::enable_statement_cache(std::size_t capacity) {
  cache_ = std::make_shared<StatementCache>(capacity);
}

namespace {

DbResult<sqlite3_stmt*> prepare_one(sqlite3* db, std::string_view sql, unsigned flags) {
  if (db == nullptr) return std::unexpected(misuse("connection is closed"));
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db, rc));
  // SQLite reports success with a null statement for text that is blank or only a comment.
  if (stmt == nullptr) return std::unexpected(misuse("empty SQL statement"));
  std::string_view rest = sql.substr(static_cast<std::size_t>(tail - sql.data()));
  if (!rest.empty()) {
    // Only blanks and comments may follow: anything else would be silently dropped.
    sqlite3_stmt* extra = nullptr;
    // The remainder is prepared only as a test. After "SELECT 1; -- x" it yields no statement and
    // passes; after "SELECT 1; SELECT 2" it yields one, and both are finalized. A remainder that
    // does not parse is refused the same way.
    rc = sqlite3_prepare_v3(db, rest.data(), static_cast<int>(rest.size()), 0, &extra, nullptr);
    if (rc != SQLITE_OK || extra != nullptr) {
      sqlite3_finalize(extra);
      sqlite3_finalize(stmt);
      return std::unexpected(misuse("more than one SQL statement"));
    }
  }
  return stmt;
}

}  // namespace

DbError Statement::mismatch(int col, std::string_view expected) const {
  // Indexed by the numeric value of ColumnType, so the names must stay in the order of its
  // enumerators.
  static constexpr std::string_view kNames[] = {"integer", "real", "text", "blob", "null"};
  std::string m = "column ";
  m += column_name(col);
  m += " holds ";
  m += kNames[static_cast<int>(type(col))];
  m += ", expected ";
  m += expected;
  return DbError{SQLITE_MISMATCH, std::move(m)};
}

DbResult<Statement> Connection::prepare(std::string_view sql) const {
  HW_TRY(s, prepare_one(db_, sql, 0));
  return Statement(db_, s, {}, {});
}

// A hit needs the same SQL text byte for byte; another spacing is a separate entry. The text
// travels with the statement because release needs it as the key for giving it back.
DbResult<Statement> Connection::prepare_cached(std::string_view sql) const {
  if (!cache_) return prepare(sql);
  if (sqlite3_stmt* s = cache_->take(sql)) return Statement(db_, s, std::string(sql), cache_);
  HW_TRY(s, prepare_one(db_, sql, SQLITE_PREPARE_PERSISTENT));
  return Statement(db_, s, std::string(sql), cache_);
}

DbResult<void> Connection::exec(std::string_view sql) const {
  if (db_ == nullptr) return std::unexpected(misuse("connection is closed"));
  // sqlite3_exec needs a terminated string, which a string_view does not promise. Unlike prepare,
  // it runs several statements in a row, and the savepoint code relies on that.
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
  return {};
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

// ---- Transaction and Savepoint ----

namespace {
// Transaction control from the connection's statement cache: a short transaction (a
// trickle's answer) parsed BEGIN and COMMIT anew each time through exec.
DbResult<void> control(const Connection& c, std::string_view sql) {
  if (auto r = c.execute(sql); !r) return std::unexpected(std::move(r.error()));
  return {};
}
}  // namespace

// The mode becomes part of the SQL text, so only the two listed words and the empty string, a
// plain BEGIN, are accepted; even "DEFERRED" is refused.
DbResult<Transaction> Transaction::begin(const Connection& c, std::string_view mode) {
  std::string sql = "BEGIN";
  if (mode == "IMMEDIATE" || mode == "EXCLUSIVE") {
    sql += ' ';
    sql += mode;
  } else if (!mode.empty()) {
    return std::unexpected(misuse("unknown transaction mode"));
  }
  HW_CHECK(control(c, sql));
  return Transaction(c);
}

Transaction::~Transaction() {
  // SQLite rolls back by itself after some errors, such as a full disk. Autocommit is then on
  // again, and another ROLLBACK would only fail.
  if (c_ != nullptr && !c_->autocommit()) (void)control(*c_, "ROLLBACK");
}

DbResult<void> Transaction::commit() {
  if (c_ == nullptr) return std::unexpected(misuse("transaction already ended"));
  auto r = control(*c_, "COMMIT");
  // A failed COMMIT (a deferred foreign key, say) leaves the transaction open; the
  // destructor then rolls it back.
  if (r) c_ = nullptr;
  return r;
}

DbResult<void> Transaction::rollback() {
  if (c_ == nullptr) return std::unexpected(misuse("transaction already ended"));
  // c_ is cleared before the attempt, so the destructor does not try again even if this ROLLBACK
  // fails.
  const Connection* c = std::exchange(c_, nullptr);
  if (c->autocommit()) return {};
  return control(*c, "ROLLBACK");
}

// Doubles inner quotes, so the name a"b becomes "a""b" and cannot end the identifier early.
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char ch : name) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

DbResult<Savepoint> Savepoint::begin(const Connection& c, std::string_view name) {
  std::string q = quote_identifier(name);
  HW_CHECK(c.exec("SAVEPOINT " + q));
  return Savepoint(c, std::move(q));
}

Savepoint::~Savepoint() {
  // ROLLBACK TO undoes the changes but leaves the savepoint open; the RELEASE after it takes it
  // off the stack.
  if (c_ != nullptr) (void)c_->exec("ROLLBACK TO " + name_ + "; RELEASE " + name_);
}

DbResult<void> Savepoint::release() {
  if (c_ == nullptr) return std::unexpected(misuse("savepoint already ended"));
  auto r = c_->exec("RELEASE " + name_);
  // After a failed RELEASE the savepoint still counts as open, and the destructor undoes it.
  if (r) c_ = nullptr;
  return r;
}

DbResult<void> Savepoint::rollback() {
  if (c_ == nullptr) return std::unexpected(misuse("savepoint already ended"));
  const Connection* c = std::exchange(c_, nullptr);
  return c->exec("ROLLBACK TO " + name_ + "; RELEASE " + name_);
}

// Only ever puts checkpoints off further: with 1000 frames set, a most_frames of 4000 takes effect
// and one of 500 changes nothing. Zero or less turns automatic checkpoints off for the lifetime of
// the object. The connection must outlive it.
CheckpointLater::CheckpointLater(const Connection& c, int most_frames) : c_(c) {
  auto every = c.query_value<std::int64_t>("PRAGMA wal_autocheckpoint");  // 0: none, or a hook of its own
  if (!every || !*every || **every <= 0 || (most_frames > 0 && **every >= most_frames)) return;
  before_ = static_cast<int>(**every);
  sqlite3_wal_autocheckpoint(c.get(), most_frames);
}

CheckpointLater::~CheckpointLater() {
  if (before_ > 0) sqlite3_wal_autocheckpoint(c_.get(), before_);
}

// Sizes the page cache by the expected rows and never shrinks it. 100000 rows ask for 100000 * 320
// / 1024 = 31250 KiB; a million would ask for 312500 and get the cap of 65536.
LargerCache::LargerCache(const Connection& c, std::int64_t rows) : c_(c) {
  constexpr std::int64_t kPerRow = 320, kMostKib = 64 << 10;
  const std::int64_t want_kib = std::min(kMostKib, rows * kPerRow / 1024);
  auto size = c.query_value<std::int64_t>("PRAGMA cache_size");  // negative: KiB; else pages
  auto page = c.query_value<std::int64_t>("PRAGMA page_size");
  if (!size || !*size || !page || !*page) return;
  // Both forms are brought to KiB for the comparison: -2000 means 2000 KiB, while 2000 pages of
  // 4096 bytes are 8000 KiB.
  const std::int64_t now_kib = **size < 0 ? -**size : **size * **page / 1024;
  if (want_kib <= now_kib) return;
  // The old value is kept with its sign, so a size given in pages is restored as pages. It is
  // noted only if the change worked; otherwise the destructor does nothing.
  if (c.exec("PRAGMA cache_size = " + util::decimal(-want_kib))) before_ = **size;
}

LargerCache::~LargerCache() {
  if (before_) (void)c_.exec("PRAGMA cache_size = " + util::decimal(*before_));
}

}  // namespace hw::store
