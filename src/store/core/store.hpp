// The store: the application's one read-write SQLite connection behind the store lock,
// the deletion journal that follows every store operation, and the other ways to a
// database (in-memory scratch store, read-only connections).
//
// Store operations. Every store operation is one use of Store::with_lock. They are free
// functions `hw::store::<name>(Store&, args...)` in the header of their data area
// (store/settings.hpp, store/questions.hpp, store/courses.hpp, ...), returning
// Result<T>; the data-area functions they call take the locked `Connection&`. This
// header stays the core only.
//
// Tracked tables are written with upserts (INSERT ... ON CONFLICT DO UPDATE), never with
// `OR REPLACE` / `REPLACE INTO`: SQLite tells the update hook nothing about rows that
// REPLACE removes, so the deletion journal (and with it the trash) would miss them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/deletions.hpp"

namespace hw::store {

// The texts of the internal faults of a broken lock (German only, never translated).
inline constexpr std::string_view kStoreLockBroken = "Store-Mutex vergiftet";
inline constexpr std::string_view kJournalBroken = "Löschliste vergiftet";

// The internal fault of a broken store lock or deletion journal: thrown by
// Store::with_lock, never an error value. A broken lock stays broken for the rest of
// the process; the command layer reports the fault.
class LockBroken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The deletion journal: the rows SQLite reported deleted on the read-write connection
// since the last store operation took them.
//
// It follows rollbacks, so a deletion that was undone never reaches the trash:
//  - a rollback of the whole transaction (ROLLBACK, or a failed statement that rolls
//    its implicit transaction back) drops every entry recorded since the last commit,
//    seen through the commit and rollback hooks;
//  - ROLLBACK TO a savepoint and a statement that fails and undoes its own changes
//    (a cascade that ends in a RESTRICT, say) call no hook, so at the end of each
//    operation the wrapper keeps only entries whose row is really gone: a row that
//    still exists was put back by a rollback;
//  - a row id that an insert (or a row id change) takes again after its deletion
//    makes the entry stay, since the row that exists then is a new one. The one case
//    this cannot tell apart is a savepoint rollback that undoes both the deletion and
//    the re-use of its row id; that deletion is kept, as the hooks reported it.
// The existence check asks, per table and in ascending row id order, for the first row
// at or after a deleted one: a run of deleted row ids with nothing left between them
// costs one lookup, however long it is.
//
// The hook's work stays a vector append: which rows were taken again is worked out once,
// in take(), and only when something was written after a deletion.
//
// Thread-safety: every member takes the journal lock. A failure while holding it (out of
// memory) marks it broken; a broken journal skips rows silently and take() throws.
class Loeschliste {
 public:
  struct Entry {
    DeletedRow row;
    bool reused = false;  // its row id was taken again after the deletion
  };

  // The update hook's work: records a deletion (operation 9) in a journaled table (see
  // journaled_table); an insert or update
  // of a recorded row id marks it re-used. Never fails.
  void record(int op, std::string_view db, std::string_view table, std::int64_t rowid) noexcept;
  // Commit and rollback hooks: entries since the last commit belong to the transaction.
  void committed() noexcept;
  // Runs in the commit hook before every commit of the connection, under the store lock;
  // it must not touch the connection. Set under the store lock.
  std::function<void()> before_commit;
  // Set by CacheWrite, under the store lock: the commit skips before_commit, and the
  // changes of cache writes so far, left out of Store::total_changes.
  bool cache_write = false;
  std::int64_t cache_changes = 0;
  void rolled_back() noexcept;

  // Moves all entries out in deletion order, leaving the journal empty. Throws
  // LockBroken(kJournalBroken) when the journal lock is broken.
  std::vector<Entry> take();
  bool broken() const;

  // The trash entries (row ids of main.papierkorb) written since the last call, so the
  // trash bookkeeping reads them again; `all` when too many to list.
  struct TrashWrites {
    std::vector<std::int64_t> ids;
    bool all = false;
  };
  TrashWrites take_trash_writes();

 private:
  // One hook call in order: a deletion, or a write that may take a deleted row id again.
  struct Event {
    std::int64_t rowid;
    std::uint32_t table;  // index into tables_
    bool deletion;
  };
  std::uint32_t table_index(std::string_view table);

  mutable std::mutex mutex_;
  bool broken_ = false;
  std::vector<Event> events_;
  std::size_t deletions_ = 0;  // deletion events in events_
  std::size_t committed_ = 0;  // events_ up to the last commit
  std::size_t committed_deletions_ = 0;
  std::vector<std::string> tables_;  // names met so far; the last one is checked first
  std::uint32_t last_table_ = 0;
  TrashWrites trash_writes_;
};

// True when a deletion in (database, table) is journaled: database "main", not
// "papierkorb" or the derived "hw_run_scores" and "hw_stats_digest", not a table whose name begins with
// "questions_fts".
bool journaled_table(std::string_view db, std::string_view table);

// The update hook's entry point for `journal`; see Loeschliste::record.
void record_deleted_row(Loeschliste& journal, int op, std::string_view db, std::string_view table,
                        std::int64_t rowid) noexcept;

// Creates an empty journal and registers it on `conn`: the update, commit and rollback
// hooks (replacing any registered before) and an authorizer that turns off SQLite's
// truncate shortcut for journaled tables, so `DELETE FROM t` without WHERE reports each
// row. The connection keeps a second handle to the journal alive. Code using the
// connection must not replace these hooks or the authorizer.
std::shared_ptr<Loeschliste> attach_loeschliste(Connection& conn);

// A write of rows the program can always make again from the others (the statistics'
// digests), on a connection under the store lock: its commit runs no before_commit and
// its changes are left out of Store::total_changes, so the data folder does not take
// reading a statistic for unsaved work. Without a journal on the connection, it does
// nothing.
class CacheWrite {
 public:
  explicit CacheWrite(const Connection& c);
  ~CacheWrite();
  CacheWrite(const CacheWrite&) = delete;
  CacheWrite& operator=(const CacheWrite&) = delete;

 private:
  const Connection& c_;
  Loeschliste* journal_ = nullptr;
  std::int64_t before_ = 0;
};

// Turns a caught exception's text (empty when it had none) into the error of a
// with_lock body's result type.
template <class E>
struct FaultError;
template <>
struct FaultError<AppError> {
  static AppError make(std::string_view what);  // invalid, "Interner Fehler: <what>"
};
template <>
struct FaultError<DbError> {
  static DbError make(std::string_view what);  // SQLITE_INTERNAL, "internal error: <what>"
};

// How long the exit's checkpoint may wait for another program's lock at least.
inline constexpr std::chrono::milliseconds kExitCheckpointWait{1000};

// How long the read-write connection waits for another program's lock: its busy
// handler's state.
struct LockWaits {
  std::atomic<std::chrono::steady_clock::rep> until{std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
  std::chrono::steady_clock::time_point since;  // the current wait's start, under the store lock
};

// A lock handed over in the order it was asked for. A plain mutex lets the thread that
// just gave it up take it back before a waiting one wakes, so a loop of short holds (an
// import copied in pieces) kept every command waiting for all of its length.
class FairLock {
 public:
  void lock() {
    std::unique_lock guard(m_);
    const std::uint64_t mine = next_++;
    turn_.wait(guard, [&] { return serving_ == mine; });
  }
  void unlock() {
    {
      std::lock_guard guard(m_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;     // the ticket the next caller draws
  std::uint64_t serving_ = 0;  // the ticket whose turn it is
};

// Thread-safe: every member takes the store lock (observe_deletions excepted). Shared
// by the whole process; the read-write connection is reachable only inside with_lock.
class Store {
 public:
  // Opens (creating when missing) the database file at `path` in WAL mode with foreign
  // keys and recursive triggers on, registers the SQL functions, copies a file of an
  // older schema that holds rows to "<name>.v<V>.backup.db" (a failed copy is said on
  // standard error and in backup_warning()), migrates it, adds the German variants, the
  // extra indexes and the id marks (ids.hpp), rebuilds a search index that fails its
  // check, and attaches the deletion journal. A file holding a trigger or view that the
  // program did not create is refused unchanged (SQLITE_MISMATCH). Returns SQLite's
  // error of the failing step; nothing of the connection survives a failure.
  static DbResult<std::unique_ptr<Store>> open(const std::filesystem::path& path);
  // The same, telling `progress` where an open that copies, migrates or lifts stands, from
  // the thread that opens: the copy (0 of 0), each step (n of the last), the variant lift
  // (how far of its total). A file that needs none of it hears nothing.
  enum class Phase { kopie, schritte, sprachfassungen };
  using Progress = std::function<void(Phase, std::int64_t done, std::int64_t total)>;
  static DbResult<std::unique_ptr<Store>> open(const std::filesystem::path& path, const Progress& progress);
  // Whether the file at `path`, as its header says, is of an older schema with content:
  // one whose open migrates and lifts, which takes seconds on a large file; or of this
  // schema with at least kLongLift questions that lack the German variant.
  static constexpr std::int64_t kLongLift = 2000;
  static bool needs_update(const std::filesystem::path& path);
  // A private, migrated database in memory (no WAL, no copy); migrated() is false.
  static DbResult<std::unique_ptr<Store>> open_in_memory();

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // Runs `body(Connection&)`, which returns std::expected<T, E> with E AppError or
  // DbError, under the store lock, then hands the rows it deleted (as far as they are
  // still gone) to papierkorb::note_deletions with failed = the result is an error, and
  // discards that call's result. Returns the body's result unchanged. Opens no
  // transaction. Blocks while another thread holds the lock; callers get it in the order
  // they asked; not re-entrant.
  //
  // A body that throws is caught: the result is the error FaultError<E> makes of the
  // exception's text, and a transaction the body left open is rolled back. A body that
  // returns with a transaction still open is a fault too: it is rolled back and the
  // result is FaultError<E>'s error naming the open transaction. What counts
  // as a genuine fault, and marks the store lock broken: the connection cannot be
  // brought back to a clean state after such a throw (the rollback fails), or the
  // wrapper's own steps fail (out of memory, a broken journal). A broken lock makes this
  // and every later call throw LockBroken(kStoreLockBroken) before running the body.
  template <class F>
  auto with_lock(F&& body) -> std::invoke_result_t<F&, Connection&>;

  // At exit: "PRAGMA wal_checkpoint(TRUNCATE)" under the lock; a failure or a busy
  // checkpoint is reported on standard error only (German). Never fails. It waits for
  // another program's lock up to kExitCheckpointWait from its own start, even when the
  // deadline of end_waits_by has passed by then.
  void checkpoint_on_exit();
  // From now on no wait of the read-write connection for another program's lock lasts
  // past `deadline` (an earlier deadline stays; only checkpoint_on_exit moves it later
  // for itself); otherwise a wait gives up after 5 s.
  // Takes no lock, so the exit can bound a wait another thread is in.
  void end_waits_by(std::chrono::steady_clock::time_point deadline);
  // The deadline end_waits_by set; nullopt before.
  std::optional<std::chrono::steady_clock::time_point> waits_end() const;
  // A complete, compacted copy of the database at `path` (copy_database). Under the lock.
  DbResult<void> backup_to(const std::filesystem::path& path);
  // SQLite's total change counter of the read-write connection. Under the lock.
  std::uint64_t total_changes();
  // `fn` runs before each later commit (see Loeschliste::before_commit). Under the lock.
  void before_commit(std::function<void()> fn);
  // The local time as "YYYYMMDD-HHMMSS", for names of backup files. Under the lock.
  DbResult<std::string> local_timestamp();

  // True when the file's schema version at open was below the current one (a new or
  // migrated file); false for the in-memory store.
  bool migrated() const { return migrated_; }
  // The message of a copy before the migration that could not be written (said on
  // standard error at open already), for the user's notice; nullopt otherwise.
  const std::optional<std::string>& backup_warning() const { return backup_warning_; }
  const std::shared_ptr<Loeschliste>& loeschliste() const { return loeschliste_; }

  // Called with exactly what is handed to the trash bookkeeping, just before it; for
  // tests. Set it before the store is shared.
  using DeletionObserver = std::function<void(std::span<const DeletedRow>, bool failed)>;
  void observe_deletions(DeletionObserver observer) { observer_ = std::move(observer); }

 private:
  Store(Connection conn, std::shared_ptr<Loeschliste> journal, std::shared_ptr<LockWaits> waits, bool migrated);

  // Marks `flag` when destroyed while an exception unwinds: the holder ended abnormally.
  class BreakOnUnwind {
   public:
    explicit BreakOnUnwind(bool& flag) : flag_(flag), count_(std::uncaught_exceptions()) {}
    ~BreakOnUnwind() {
      if (std::uncaught_exceptions() > count_) flag_ = true;
    }
    BreakOnUnwind(const BreakOnUnwind&) = delete;
    BreakOnUnwind& operator=(const BreakOnUnwind&) = delete;

   private:
    bool& flag_;
    int count_;
  };

  [[noreturn]] static void throw_broken();
  static std::string transaction_left_open();
  // Rolls back a transaction left open; false when the connection stays in one.
  bool recover_after_fault() noexcept;
  // Steps after the body: take the journal, keep the rows still gone, bookkeeping.
  void finish_operation(bool failed);

  std::shared_ptr<Loeschliste> loeschliste_;
  std::shared_ptr<LockWaits> waits_;
  papierkorb::NeededRows needed_;  // the trash bookkeeping's reading of the entries
  FairLock mutex_;
  bool broken_ = false;  // guarded by mutex_
  Connection conn_;
  bool migrated_ = false;
  std::optional<std::string> backup_warning_;
  DeletionObserver observer_;
};

template <class F>
auto Store::with_lock(F&& body) -> std::invoke_result_t<F&, Connection&> {
  using R = std::invoke_result_t<F&, Connection&>;
  using E = typename R::error_type;
  static_assert(std::is_same_v<R, std::expected<typename R::value_type, E>>, "the body returns std::expected");

  std::unique_lock lock(mutex_);
  if (broken_) throw_broken();
  BreakOnUnwind mark(broken_);

  std::optional<R> result;
  std::optional<std::string> fault;
  try {
    result.emplace(body(conn_));
  } catch (const std::exception& e) {
    fault.emplace(e.what());
  } catch (...) {
    fault.emplace();  // FaultError names it
  }
  if (!fault && !conn_.autocommit()) {
    // Whatever the body left uncommitted would stay invisible and vanish at close.
    fault.emplace(transaction_left_open());
  }
  if (fault) {
    result.emplace(std::unexpected(FaultError<E>::make(*fault)));
    if (!recover_after_fault()) {
      broken_ = true;
      return std::move(*result);
    }
  }
  finish_operation(!result->has_value());
  return std::move(*result);
}

// A separate read-only connection on the database file (query_only, 5 s busy timeout,
// HW_NAME and hw_cloze_body registered): no lock, no journal, no migration. Owned by
// one thread at a time. Returns SQLite's error of the failing step.
DbResult<Connection> open_read_only(const std::filesystem::path& path);

// A complete, compacted copy of `c`'s main database at `path` ("VACUUM INTO"), readable
// by the user only. It is written under a temporary name beside `path` and renamed once
// flushed, so a copy that fails part-way (a full drive) leaves nothing at `path` that
// could pass for a copy. An existing entry at `path` is refused and kept.
DbResult<void> copy_database(Connection& c, const std::filesystem::path& path);

}  // namespace hw::store
