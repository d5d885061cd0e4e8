#include "store/core/store.hpp"
#include "store/core/ids.hpp"
#include "store/core/indexes.hpp"
#include "store/core/pending.hpp"

#include <charconv>
#include <sqlite3.h>

#include <array>
#include <fstream>
#include <thread>
#include <algorithm>
#include <utility>
#include <map>
#include <set>
#include <tuple>
#include <unordered_set>
#include <limits>
#include <optional>

#include <fmt/core.h>

#include "i18n.hpp"
#include "log.hpp"
#include "store/core/functions.hpp"
#include "store/core/lift.hpp"
#include "store/core/migrate.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"
#include "util/files.hpp"

namespace hw::store {

// ---- deletion journal ----

bool journaled_table(std::string_view db, std::string_view table) {
  return db == "main" && table != "papierkorb" && table != kRunScoresTable && table != kStatsDigestTable &&
         table != kIdMarksTable &&
         !table.starts_with("questions_fts");
}

std::uint32_t Loeschliste::table_index(std::string_view table) {
  if (last_table_ < tables_.size() && tables_[last_table_] == table) return last_table_;
  auto it = std::find(tables_.begin(), tables_.end(), table);
  if (it == tables_.end()) it = tables_.emplace(tables_.end(), table);
  last_table_ = static_cast<std::uint32_t>(it - tables_.begin());
  return last_table_;
}

void Loeschliste::record(int op, std::string_view db, std::string_view table, std::int64_t rowid) noexcept {
  if (db == "main" && table == "papierkorb") {
    std::lock_guard lock(mutex_);
    constexpr std::size_t kListed = 4096;
    try {
      if (!trash_writes_.all) trash_writes_.ids.push_back(rowid);
    } catch (...) {
      trash_writes_.all = true;
    }
    if (trash_writes_.ids.size() > kListed) {
      trash_writes_.all = true;
      trash_writes_.ids.clear();
    }
    return;
  }
  if (!journaled_table(db, table)) return;
  std::lock_guard lock(mutex_);
  if (broken_) return;
  const bool deletion = op == SQLITE_DELETE;
  // A write before any deletion cannot take a deleted row id again.
  if (!deletion && deletions_ == 0) return;
  try {
    events_.push_back(Event{rowid, table_index(table), deletion});
    if (deletion) ++deletions_;
  } catch (...) {
    // A row that cannot be recorded leaves the journal incomplete for good.
    broken_ = true;
  }
}

void Loeschliste::committed() noexcept {
  std::lock_guard lock(mutex_);
  committed_ = events_.size();
  committed_deletions_ = deletions_;
}

void Loeschliste::rolled_back() noexcept {
  std::lock_guard lock(mutex_);
  if (broken_ || committed_ >= events_.size()) return;
  events_.resize(committed_);
  deletions_ = committed_deletions_;
}

std::vector<Loeschliste::Entry> Loeschliste::take() {
  std::lock_guard lock(mutex_);
  if (broken_) throw LockBroken(std::string(kJournalBroken));
  std::vector<Entry> out;
  out.reserve(deletions_);
  for (const Event& e : events_) {
    if (e.deletion) out.push_back(Entry{DeletedRow{tables_[e.table], e.rowid}, false});
  }
  if (out.size() != events_.size()) {
    // Walking back: a deletion is re-used when a write of its row follows it.
    struct KeyHash {
      std::size_t operator()(const std::pair<std::uint32_t, std::int64_t>& k) const noexcept {
        return std::hash<std::int64_t>{}(k.second) * 31u + k.first;
      }
    };
    std::unordered_set<std::pair<std::uint32_t, std::int64_t>, KeyHash> written;
    std::size_t at = out.size();
    for (auto e = events_.rbegin(); e != events_.rend(); ++e) {
      if (!e->deletion) {
        written.emplace(e->table, e->rowid);
      } else {
        --at;
        out[at].reused = written.contains({e->table, e->rowid});
      }
    }
  }
  events_.clear();
  deletions_ = 0;
  committed_ = 0;
  committed_deletions_ = 0;
  return out;
}

Loeschliste::TrashWrites Loeschliste::take_trash_writes() {
  std::lock_guard lock(mutex_);
  return std::exchange(trash_writes_, TrashWrites{});
}

bool Loeschliste::broken() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

void record_deleted_row(Loeschliste& journal, int op, std::string_view db, std::string_view table,
                        std::int64_t rowid) noexcept {
  journal.record(op, db, table, rowid);
}

namespace {

void on_update(void* journal, int op, const char* db, const char* table, sqlite3_int64 rowid) {
  record_deleted_row(*static_cast<Loeschliste*>(journal), op, db != nullptr ? db : "",
                     table != nullptr ? table : "", rowid);
}

int on_commit(void* journal) {
  auto* j = static_cast<Loeschliste*>(journal);
  if (j->before_commit && !j->cache_write) {
    try {
      j->before_commit();
    } catch (...) {  // the commit goes on; the hook's work is best effort
    }
  }
  j->committed();
  return 0;
}

void on_rollback(void* journal) { static_cast<Loeschliste*>(journal)->rolled_back(); }

// SQLITE_IGNORE on SQLITE_DELETE turns off the truncate shortcut: the DELETE still runs,
// row by row, so the update hook reports every row.
int authorize(void*, int action, const char* table, const char*, const char* db, const char*) {
  if (action == SQLITE_DELETE && table != nullptr && db != nullptr) {
    std::string_view t(table);
    if (!t.starts_with("sqlite_") && journaled_table(db, t)) return SQLITE_IGNORE;
  }
  return SQLITE_OK;
}

}  // namespace

std::shared_ptr<Loeschliste> attach_loeschliste(Connection& conn) {
  auto journal = std::make_shared<Loeschliste>();
  conn.keep_alive(journal);
  sqlite3* db = conn.get();
  sqlite3_update_hook(db, on_update, journal.get());
  sqlite3_commit_hook(db, on_commit, journal.get());
  sqlite3_rollback_hook(db, on_rollback, journal.get());
  sqlite3_set_authorizer(db, authorize, nullptr);
  return journal;
}

CacheWrite::CacheWrite(const Connection& c) : c_(c), before_(c.total_changes()) {
  // The commit hook's argument is the journal attach_loeschliste gave the connection (it
  // sets the only commit hook); taking it out puts it straight back.
  void* journal = sqlite3_commit_hook(c.get(), nullptr, nullptr);
  if (journal == nullptr) return;
  sqlite3_commit_hook(c.get(), on_commit, journal);
  journal_ = static_cast<Loeschliste*>(journal);
  journal_->cache_write = true;
}

CacheWrite::~CacheWrite() {
  if (journal_ == nullptr) return;
  journal_->cache_write = false;
  journal_->cache_changes += c_.total_changes() - before_;
}

AppError FaultError<AppError>::make(std::string_view what) {
  std::string m(i18n::tr("Interner Fehler", "Internal error"));
  m += ": ";
  m += what.empty() ? i18n::tr("unbekannte Ausnahme", "unknown exception") : what;
  return AppError::invalid(std::move(m));
}

DbError FaultError<DbError>::make(std::string_view what) {
  return DbError{SQLITE_INTERNAL, "internal error: " + std::string(what.empty() ? "unknown exception" : what)};
}

// ---- Store ----

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);
constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
static_assert(kReadOnlyFlags == 0x8001);
constexpr int kBusyTimeoutMs = 5000;
constexpr std::size_t kStatementCache = 16;

DbResult<void> setup(Connection& c, bool wal) {
  if (int rc = sqlite3_busy_timeout(c.get(), kBusyTimeoutMs); rc != SQLITE_OK) {
    return std::unexpected(db_error(c.get(), rc));
  }
  if (wal) {
    // Switching a file to WAL, SQLite holds a read lock and does not call the busy handler
    // for the write lock it needs, so another program's open write transaction would fail
    // the switch at once: wait for it as long as the busy timeout would.
    auto switched = c.query_value<std::string>("PRAGMA journal_mode=WAL");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    while (!switched && (switched.error().code & 0xff) == SQLITE_BUSY && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      switched = c.query_value<std::string>("PRAGMA journal_mode=WAL");
    }
    HW_TRY(mode, std::move(switched));
    if (!mode || text::to_lower(*mode) != "wal") {
      return std::unexpected(DbError{SQLITE_ERROR, "journal_mode WAL refused (" + mode.value_or("") + ")"});
    }
  }
  HW_CHECK(c.exec("PRAGMA foreign_keys=ON; PRAGMA recursive_triggers=ON"));
  return register_functions(c.get());
}

std::string sql_path(const std::filesystem::path& p) { return text::make_valid(p.native()); }

}  // namespace

Store::Store(Connection conn, std::shared_ptr<Loeschliste> journal, std::shared_ptr<LockWaits> waits, bool migrated)
    : loeschliste_(std::move(journal)),
      waits_(std::move(waits)),
      conn_(std::move(conn)),
      migrated_(migrated) {}

Store::~Store() = default;

namespace {

// SQLite's own busy handler, with the exit's deadline: the same sleeps (1 ms growing to
// 100 ms) up to kBusyTimeoutMs per wait.
int wait_for_lock(void* state, int count) {
  using Clock = std::chrono::steady_clock;
  static constexpr std::array<int, 12> kSleepsMs{1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  auto& w = *static_cast<LockWaits*>(state);
  const auto now = Clock::now();
  if (count == 0) w.since = now;
  const auto end = std::min(w.since + std::chrono::milliseconds(kBusyTimeoutMs),
                            Clock::time_point(Clock::duration(w.until.load(std::memory_order_relaxed))));
  if (now >= end) return 0;
  const auto sleep = std::chrono::milliseconds(kSleepsMs[std::min<std::size_t>(count, kSleepsMs.size() - 1)]);
  std::this_thread::sleep_for(std::min<Clock::duration>(sleep, end - now));
  return 1;
}

std::shared_ptr<LockWaits> attach_waits(Connection& conn) {
  auto waits = std::make_shared<LockWaits>();
  conn.keep_alive(waits);
  sqlite3_busy_handler(conn.get(), wait_for_lock, waits.get());
  return waits;
}

}  // namespace

void Store::end_waits_by(std::chrono::steady_clock::time_point deadline) {
  const auto t = deadline.time_since_epoch().count();
  auto now = waits_->until.load();
  while (t < now && !waits_->until.compare_exchange_weak(now, t)) {
  }
}

std::optional<std::chrono::steady_clock::time_point> Store::waits_end() const {
  const auto t = waits_->until.load();
  if (t == std::chrono::steady_clock::time_point::max().time_since_epoch().count()) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(t));
}

namespace {

std::filesystem::path backup_path(const std::filesystem::path& path, std::uint32_t v) {
  std::filesystem::path copy = path;
  copy.replace_extension("v" + util::decimal(v) + ".backup.db");
  return copy;
}

// Beside the file while a migration is unfinished: the version it started from.
std::filesystem::path migration_marker(const std::filesystem::path& path) {
  std::filesystem::path m = path;
  m += "-migration";
  return m;
}

std::optional<std::uint32_t> read_marker(const std::filesystem::path& marker) {
  std::ifstream in(marker, std::ios::binary);
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// The schema version in a database file's header (bytes 60 to 63, big-endian).
std::optional<std::uint32_t> header_version(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<unsigned char, 64> head{};
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
  return (std::uint32_t{head[60]} << 24) | (std::uint32_t{head[61]} << 16) | (std::uint32_t{head[62]} << 8) |
         std::uint32_t{head[63]};
}

// True when a table of the file holds a row. A file without any (one that another
// process is building at this moment, say) has nothing a copy could keep.
DbResult<bool> holds_rows(Connection& c) {
  HW_TRY(tables, c.query_column<std::string>(
                     "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                     "AND name NOT LIKE 'questions\\_fts%' ESCAPE '\\' AND name <> 'hw_ids'"));
  for (const auto& t : tables) {
    HW_TRY(any, c.query_value<std::int64_t>("SELECT EXISTS (SELECT 1 FROM main." + quote_identifier(t) + ")"));
    if (any.value_or(0) != 0) return true;
  }
  return false;
}

// A copy of the file as it was, beside it; it never stops the open. Written under a
// temporary name and renamed when complete, so a failed or interrupted copy never
// looks like a backup. A migration interrupted earlier has its copy of the version it
// started from already: no second full copy is made of the half-migrated file.
// The warning of a copy that could not be made, said on standard error at once: the
// user would otherwise migrate without a copy and learn nothing of it.
std::string backup_failed(const std::filesystem::path& copy, std::string_view reason) {
  std::string m = fmt::format("{} {}: {}. {}",
                              i18n::tr("Die Sicherungskopie vor der Aktualisierung der Datenbank wurde nicht geschrieben:",
                                       "The backup copy before the database update was not written:"),
                              text::make_valid(copy.native()), reason,
                              i18n::tr("Die Datenbank wird ohne Kopie aktualisiert.",
                                       "The database is updated without a copy."));
  log_line("{}", m);
  return m;
}

std::optional<std::string> backup_before_migration(Connection& c, const std::filesystem::path& path,
                                                   std::uint32_t v) {
  const auto marker = migration_marker(path);
  if (auto from = read_marker(marker); from && *from >= 1 && *from <= v) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(backup_path(path, *from), ec)) return std::nullopt;
  }
  if (auto rows = holds_rows(c); rows && !*rows) return std::nullopt;
  const auto temp = util::temp_path_for(backup_path(path, v));
  (void)util::make_private(temp);  // VACUUM INTO fills an empty file, keeping its mode
  auto st = c.prepare("VACUUM INTO ?1");
  if (!st) return backup_failed(backup_path(path, v), st.error().message);
  st->bind(1, sql_path(temp));
  std::error_code ec;
  if (auto r = st->run(); !r) {
    std::filesystem::remove(temp, ec);
    return backup_failed(backup_path(path, v), r.error().message);
  }
  // Another process may have migrated meanwhile (and made the copy): the copy is named
  // by what it holds.
  const auto w = header_version(temp);
  if (!w || *w < 1 || *w >= kSchemaVersion) {
    std::filesystem::remove(temp, ec);
    return std::nullopt;
  }
  if (const auto e = util::commit_temp_file(temp, backup_path(path, *w))) return backup_failed(backup_path(path, *w), e.message());
  if (const auto e = util::write_file_atomic(marker, util::decimal(*w) + "\n")) {
    report_failure("Sicherungsvermerk nicht geschrieben: " + marker.string(), AppError::io(e.message()));
  }
  return std::nullopt;
}

// (type, name, sql) of every trigger and view on `c`.
using SchemaObjects = std::set<std::tuple<std::string, std::string, std::string>>;
DbResult<SchemaObjects> triggers_and_views(const Connection& c) {
  HW_TRY(rows, c.query<std::string, std::string, std::optional<std::string>>(
                   "SELECT type, name, sql FROM main.sqlite_schema WHERE type IN ('trigger', 'view')"));
  SchemaObjects out;
  for (auto& [type, name, sql] : rows) out.emplace(std::move(type), std::move(name), sql.value_or(""));
  return out;
}

// The triggers and views this program creates in a file of version `v`: those of its
// migration steps up to `v`, and those it adds at every open (in their current form:
// files keep what an earlier build created, so a side trigger's text is never changed
// in place; a new form is a new name).
DbResult<SchemaObjects> own_objects(std::uint32_t v) {
  static std::mutex mutex;
  static std::map<std::uint32_t, SchemaObjects> known;
  std::lock_guard lock(mutex);
  if (auto it = known.find(v); it != known.end()) return it->second;
  HW_TRY(full, Store::open_in_memory());
  HW_TRY(out, full->with_lock([](Connection& c) { return triggers_and_views(c); }));
  if (v < kSchemaVersion) {
    HW_TRY(c, Connection::open(":memory:", kOpenFlags));
    HW_CHECK(setup(c, false));
    HW_CHECK(migrate_to(c.get(), v));
    HW_TRY(older, triggers_and_views(c));
    out.merge(older);
  }
  known.emplace(v, out);
  return out;
}

// A database file is outside input: a trigger or view it brings along would run our
// statements' side effects as its author wrote them. Only our own are let through,
// compared by their full text; the file is not changed.
DbResult<void> refuse_foreign_objects(const Connection& c) {
  // Version and objects from one snapshot: another process may be migrating the file.
  HW_CHECK(c.exec("BEGIN"));
  auto version = c.query_value<std::int64_t>("PRAGMA user_version");
  auto objects = triggers_and_views(c);
  (void)c.exec("COMMIT");
  if (!version) return std::unexpected(std::move(version.error()));
  if (!objects) return std::unexpected(std::move(objects.error()));
  const SchemaObjects& present = *objects;
  const std::int64_t v = version->value_or(0);
  if (present.empty() || v < 0 || v > static_cast<std::int64_t>(kSchemaVersion)) return {};
  HW_TRY(own, own_objects(static_cast<std::uint32_t>(v)));
  std::vector<std::string> foreign;
  for (const auto& o : present) {
    if (!own.contains(o)) foreign.push_back(text::make_valid(std::get<1>(o)));
  }
  if (foreign.empty()) return {};
  constexpr std::size_t kNamed = 5;
  std::string names;
  for (std::size_t i = 0; i < foreign.size() && i < kNamed; ++i) names += (i ? ", " : "") + foreign[i];
  if (foreign.size() > kNamed) names += ", …";
  return std::unexpected(DbError{
      SQLITE_MISMATCH,
      fmt::format("{} ({}). {}",
                  i18n::tr("Diese Datenbank enthält Trigger oder Sichten, die HallWerk nicht angelegt hat",
                           "This database holds triggers or views that HallWerk did not create"),
                  names,
                  i18n::tr("Sie wurde nicht geöffnet und nicht verändert.", "It was neither opened nor changed."))});
}

// The search index holds every question once and nothing else: the same number of
// documents with the same total of ids. Two scans of integer keys, cheap on every open;
// FTS5's own integrity-check would read the whole index (most of a second for 50,000
// questions). An error counts as a failed check.
bool search_index_sound(const Connection& c) {
  auto questions = c.query<std::int64_t, double>("SELECT count(*), total(id) FROM questions");
  auto indexed = c.query<std::int64_t, double>("SELECT count(*), total(id) FROM questions_fts_docsize");
  return questions && indexed && *questions == *indexed;
}

// At open: a search index that fails the check is built again from the questions, and
// the user learns it from standard error. A repair that fails leaves the open going;
// only the search is affected.
void repair_search_index(Connection& c) {
  if (search_index_sound(c)) return;
  log_line("{}", i18n::tr("Suchindex beschädigt: wird neu aufgebaut", "Search index damaged: rebuilding it"));
  if (auto r = rebuild_question_search_index(c); !r) {
    log_line("{}: {}", i18n::tr("Suchindex nicht neu aufgebaut", "Search index not rebuilt"), r.error().message());
  }
}

}  // namespace

DbResult<std::unique_ptr<Store>> Store::open(const std::filesystem::path& path) { return open(path, Progress{}); }

namespace {

// Whether at least kLongLift questions lack any variant: a probe that stops at the bound.
bool many_lack_variant(const Connection& c) {
  auto lacking = c.query_value<std::int64_t>("SELECT count(*) FROM (SELECT 1 FROM questions WHERE i18n_json IS '{}' LIMIT " +
                                             std::to_string(Store::kLongLift) + ")");
  return lacking && lacking->value_or(0) >= Store::kLongLift;
}

}  // namespace

bool Store::needs_update(const std::filesystem::path& path) {
  const auto older = [](std::optional<std::int64_t> v) { return v && *v >= 1 && *v < kSchemaVersion; };
  const auto header = header_version(path);
  if (!header || *header < 1 || *header > kSchemaVersion) return false;
  // The header lags behind a migration still in the write-ahead log: SQLite knows.
  auto c = Connection::open(path, SQLITE_OPEN_READONLY);
  if (!c) return older(header);
  auto v = c->query_value<std::int64_t>("PRAGMA user_version");
  if (!v || older(v->value_or(0))) return true;
  // At this schema, rows another program wrote without the German variant are lifted at
  // open: seconds for a large number of questions.
  return many_lack_variant(*c);
}

DbResult<std::unique_ptr<Store>> Store::open(const std::filesystem::path& path, const Progress& progress) {
  // Names, personal codes and relay keys: the file and those SQLite keeps beside it are the
  // user's only (a new file is made so; SQLite gives its companions the file's mode).
  // A path with a NUL byte is refused by the connection below; the part before the NUL
  // must not be made (it would name another file).
  if (path != ":memory:" && !path.native().starts_with("file:") && path.native().find('\0') == std::string::npos) {
    (void)util::make_private(path);
    for (const char* beside : {"-wal", "-shm", "-journal"}) {
      std::filesystem::path f = path;
      f += beside;
      std::error_code ec;
      if (std::filesystem::is_regular_file(f, ec)) (void)util::make_private(f);
    }
  }
  HW_TRY(c, Connection::open(path, kOpenFlags));
  sqlite3_busy_timeout(c.get(), kBusyTimeoutMs);

  // The version is read before anything is written: a file of a newer schema, and a
  // foreign file, are refused as they are (switching to WAL would change the header).
  HW_TRY(version, c.query_value<std::int64_t>("PRAGMA user_version"));
  const std::int64_t v = version.value_or(0);
  if (v < 0) {
    return std::unexpected(DbError{SQLITE_MISMATCH, "invalid schema version " + util::decimal(v)});
  }
  HW_CHECK(check_version(c.get()));
  HW_CHECK(refuse_foreign_objects(c));
  HW_CHECK(setup(c, true));

  const bool older = v < static_cast<std::int64_t>(kSchemaVersion);
  std::optional<std::string> warning;
  if (v >= 1 && older) {
    if (progress) progress(Phase::kopie, 0, 0);
    warning = backup_before_migration(c, path, static_cast<std::uint32_t>(v));
  }

  HW_CHECK(migrate(c.get(), [&](std::uint32_t n, std::uint32_t of) {
    if (progress) progress(Phase::schritte, n, of);
  }));
  if (older) {
    std::error_code ec;
    std::filesystem::remove(migration_marker(path), ec);
  }
  // On a large older file the lift takes seconds after the last step: say so, so that
  // the open does not look hung.
  if (older && v >= 1) {
    log_line("{}",
               i18n::tr("Datenbank wird aktualisiert: Sprachfassungen", "Updating the database: language variants"));
  }
  // An import that a kill cut off between its pieces goes before anything reads, and
  // before the index check, which would count its questions not yet indexed.
  for (bool gone = false; !gone;) {
    HW_TRY(done, undo_import_piece(c, std::numeric_limits<std::int64_t>::max() / 2));
    gone = done;
  }
  // Before anything writes questions: their triggers fail on a damaged index.
  repair_search_index(c);
  // A file of this version has nothing to lift but what a crash left, or what another
  // program wrote: a figure only for many of those (as needs_update says).
  lift::Progress lifted;
  if (progress && ((older && v >= 1) || many_lack_variant(c))) {
    lifted = [&](std::int64_t done, std::int64_t total) { progress(Phase::sprachfassungen, done, total); };
  }
  HW_CHECK(lift::add_german_variants(c.get(), lifted));
  HW_CHECK(ensure_indexes(c));
  HW_CHECK(ensure_id_marks(c));
  HW_CHECK(ensure_import_marks(c));
  auto journal = attach_loeschliste(c);
  auto waits = attach_waits(c);
  c.enable_statement_cache(kStatementCache);
  auto store = std::unique_ptr<Store>(new Store(std::move(c), std::move(journal), std::move(waits), older));
  store->backup_warning_ = std::move(warning);
  return store;
}

DbResult<std::unique_ptr<Store>> Store::open_in_memory() {
  HW_TRY(c, Connection::open(":memory:", kOpenFlags));
  HW_CHECK(setup(c, false));
  HW_CHECK(migrate(c.get()));
  HW_CHECK(lift::add_german_variants(c.get()));
  HW_CHECK(ensure_indexes(c));
  HW_CHECK(ensure_id_marks(c));
  HW_CHECK(ensure_import_marks(c));
  auto journal = attach_loeschliste(c);
  auto waits = attach_waits(c);
  c.enable_statement_cache(kStatementCache);
  return std::unique_ptr<Store>(new Store(std::move(c), std::move(journal), std::move(waits), false));
}

void Store::throw_broken() { throw LockBroken(std::string(kStoreLockBroken)); }

std::string Store::transaction_left_open() {
  return std::string(i18n::tr("Transaktion blieb nach der Operation offen und wurde zurückgerollt",
                              "a transaction was left open by the operation and was rolled back"));
}

bool Store::recover_after_fault() noexcept {
  try {
    if (conn_.autocommit()) return true;
    (void)conn_.exec("ROLLBACK");
    return conn_.autocommit();
  } catch (...) {
    return false;
  }
}

namespace {

// Marks in `gone` which of the entries `at` (all of one table, not re-used) name rows
// that no longer exist. Walks their row ids in ascending order and asks for the first
// row at or after each: every deleted row id below the answer is gone without a lookup
// of its own. A table that cannot be read (dropped meanwhile) counts its rows as gone.
void mark_gone(const Connection& conn, std::string_view table, const std::vector<Loeschliste::Entry>& taken,
               std::vector<std::size_t>& at, std::vector<char>& gone) {
  const auto by_rowid = [&](std::size_t a, std::size_t b) { return taken[a].row.rowid < taken[b].row.rowid; };
  // A cascade mostly deletes in rising rowid order: then there is nothing to sort.
  if (!std::is_sorted(at.begin(), at.end(), by_rowid)) std::sort(at.begin(), at.end(), by_rowid);
  auto probe = conn.prepare("SELECT rowid FROM main." + quote_identifier(table) + " WHERE rowid >= ?1 ORDER BY rowid LIMIT 1");
  if (!probe) return;
  std::size_t k = 0;
  while (k < at.size()) {
    const std::int64_t rowid = taken[at[k]].row.rowid;
    probe->reset();
    probe->bind(1, rowid);
    auto found = probe->step();
    if (!found || !*found) return;  // nothing at or after it: the rest is gone too
    const std::int64_t next = probe->int64(0);
    while (k < at.size() && taken[at[k]].row.rowid < next) ++k;
    while (k < at.size() && taken[at[k]].row.rowid == next) gone[at[k++]] = 0;  // put back by a rollback
  }
}

}  // namespace

void Store::finish_operation(bool failed) {
  std::vector<Loeschliste::Entry> taken = loeschliste_->take();
  if (taken.empty()) return;

  // Keep what is really gone: a row that exists again was put back by a rollback,
  // unless its row id went to a new row after the deletion.
  std::vector<char> gone(taken.size(), 1);
  {
    std::map<std::string_view, std::vector<std::size_t>, std::less<>> by_table;
    std::string_view last_table;
    std::vector<std::size_t>* last = nullptr;
    for (std::size_t i = 0; i < taken.size(); ++i) {
      if (taken[i].reused) continue;
      // Deleted rows come in runs of one table: the run's list is looked up once.
      if (last == nullptr || taken[i].row.table != last_table) {
        last_table = taken[i].row.table;
        last = &by_table[last_table];
      }
      last->push_back(i);
    }
    for (auto& [table, at] : by_table) mark_gone(conn_, table, taken, at, gone);
  }

  std::vector<DeletedRow> rows;
  rows.reserve(taken.size());
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (gone[i]) rows.push_back(std::move(taken[i].row));
  }
  if (rows.empty()) return;

  if (observer_) observer_(rows, failed);
  try {
    const auto written = loeschliste_->take_trash_writes();
    if (written.all) needed_.clear();
    else needed_.forget(written.ids);
    report_failure("Papierkorb-Verweise nicht nachgeführt", papierkorb::note_deletions(conn_, needed_, rows, failed));
    // What it wrote itself is in needed_ already (or, on a failure, rolled back).
    (void)loeschliste_->take_trash_writes();
  } catch (...) {
    needed_.clear();
    // The bookkeeping's failures never reach the caller; a transaction it left open
    // must not outlive it.
    if (!recover_after_fault()) broken_ = true;
  }
}

void Store::checkpoint_on_exit() {
  // Its own wait for a reader passing by: the exit's bound may be spent by the steps
  // before it (a slow machine, a foreign lock), and the log would then stay behind.
  const auto own = (std::chrono::steady_clock::now() + kExitCheckpointWait).time_since_epoch().count();
  auto until = waits_->until.load();
  while (until < own && !waits_->until.compare_exchange_weak(until, own)) {
  }
  try {
    auto r = with_lock([](Connection& c) -> DbResult<std::array<std::int64_t, 3>> {
      HW_TRY(st, c.prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
      HW_TRY(has, st.step());
      if (!has) return std::unexpected(DbError{SQLITE_ERROR, "wal_checkpoint returned no row"});
      return std::array<std::int64_t, 3>{st.int64(0), st.int64(1), st.int64(2)};
    });
    if (!r) {
      log_line("WAL-Checkpoint beim Beenden fehlgeschlagen: {}", r.error().message);
    } else if ((*r)[0] != 0) {
      log_line("WAL-Checkpoint beim Beenden unvollständig (busy={}, Seiten im WAL={}, zurückgeschrieben={})",
                 (*r)[0], (*r)[1], (*r)[2]);
    }
  } catch (const std::exception& e) {
    // Even a broken lock must not stop the exit.
    log_line("WAL-Checkpoint beim Beenden fehlgeschlagen: {}", e.what());
  }
}

DbResult<void> Store::backup_to(const std::filesystem::path& path) {
  return with_lock([&](Connection& c) { return copy_database(c, path); });
}

DbResult<void> copy_database(Connection& c, const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found)
    return std::unexpected(DbError{SQLITE_ERROR, "output file already exists"});
  const auto temp = util::temp_path_for(path);
  auto drop = [&] {
    for (const char* side : {"", "-journal"}) {
      auto p = temp;
      p += side;
      std::filesystem::remove(p, ec);
    }
  };
  (void)util::make_private(temp);  // VACUUM INTO fills an empty file, keeping its mode
  auto st = c.prepare("VACUUM INTO ?1");
  if (!st) {
    drop();
    return std::unexpected(st.error());
  }
  st->bind(1, sql_path(temp));
  if (auto r = st->run(); !r) {
    drop();
    return r;
  }
  if (const auto e = util::commit_temp_file(temp, path)) {
    const int code = e == std::errc::no_space_on_device ? SQLITE_FULL : SQLITE_IOERR;
    return std::unexpected(DbError{code, e.message()});
  }
  return {};
}

void Store::before_commit(std::function<void()> fn) {
  (void)with_lock([&](Connection&) -> DbResult<void> {
    loeschliste_->before_commit = std::move(fn);
    return {};
  });
}

std::uint64_t Store::total_changes() {
  auto r = with_lock([this](Connection& c) -> DbResult<std::uint64_t> {
    return static_cast<std::uint64_t>(c.total_changes() - loeschliste_->cache_changes);
  });
  return r.value_or(0);
}

DbResult<std::string> Store::local_timestamp() {
  return with_lock([](Connection& c) -> DbResult<std::string> {
    HW_TRY(v, c.query_value<std::string>("SELECT strftime('%Y%m%d-%H%M%S', 'now', 'localtime')"));
    return v.value_or("");
  });
}

DbResult<Connection> open_read_only(const std::filesystem::path& path) {
  HW_TRY(c, Connection::open(path, kReadOnlyFlags));
  // Nothing here writes the search index, so the schema need not be trusted at all.
  HW_CHECK(c.exec("PRAGMA query_only=ON; PRAGMA trusted_schema=OFF"));
  if (int rc = sqlite3_busy_timeout(c.get(), kBusyTimeoutMs); rc != SQLITE_OK) {
    return std::unexpected(db_error(c.get(), rc));
  }
  HW_CHECK(register_functions(c.get()));
  return c;
}

}  // namespace hw::store
