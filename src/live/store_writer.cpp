#include "live/store_writer.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <utility>
#include <variant>

#include <boost/asio/post.hpp>
#include <fmt/core.h>

#include "json/json.hpp"
#include "live/session_store.hpp"
#include "log.hpp"
#include "store/core/store.hpp"
#include "upload/upload.hpp"

namespace hw::live {
namespace {

using session::StoreWrite;
using store::Connection;

std::string error_text(const AppError& e) { return e.code() == ErrorCode::db ? e.text() : e.message(); }

void report(std::string_view what) { log_line("StoreWriter: {}", what); }

// The savepoint around each record, its three statements taken from the connection's
// statement cache: built and parsed anew per record (as store::Savepoint does through
// exec) they cost more than the record's own insert.
class RecordSavepoint {
 public:
  static store::DbResult<RecordSavepoint> begin(const Connection& c) {
    if (auto r = c.execute("SAVEPOINT store_write"); !r) return std::unexpected(std::move(r.error()));
    return RecordSavepoint(c);
  }
  RecordSavepoint(RecordSavepoint&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
  RecordSavepoint& operator=(RecordSavepoint&&) = delete;
  // Undoes the record. A rollback that fails leaves its rows in the transaction:
  // said on standard error, since the record itself already reports its failure.
  ~RecordSavepoint() {
    if (c_ == nullptr) return;
    for (const char* sql : {"ROLLBACK TO store_write", "RELEASE store_write"})
      if (auto r = c_->execute(sql); !r) report(fmt::format("{} failed: {}", sql, r.error().message));
  }
  store::DbResult<void> release() {
    auto r = c_->execute("RELEASE store_write");
    if (!r) return std::unexpected(std::move(r.error()));
    c_ = nullptr;
    return {};
  }

 private:
  explicit RecordSavepoint(const Connection& c) : c_(&c) {}
  const Connection* c_;
};

// SQLite's datetime('now') (UTC, to the second), made once a second on this thread: an
// answer's upsert took the time three times, each a text SQLite allocated.
std::string_view now_text() {
  thread_local std::time_t second = -1;
  thread_local std::array<char, 20> text{};
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (now != second) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &tm);
    second = now;
  }
  return {text.data(), std::strlen(text.data())};
}

// Binds text that outlives the statement's step without SQLite's copy of it.
store::DbResult<void> bind_borrowed(store::Statement& st, int index, std::string_view text) {
  const int rc = sqlite3_bind_text64(st.get(), index, text.empty() ? "" : text.data(), text.size(), SQLITE_STATIC,
                                     SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(store::db_error(sqlite3_db_handle(st.get()), rc));
  return {};
}

// What a record is, for the report of one that could not be written.
struct Described {
  std::string operator()(const StoreWrite::Joined& e) const { return "join of device " + e.client_id; }
  std::string operator()(const StoreWrite::Rebound& e) const { return "new identity of device " + e.old_client_id; }
  std::string operator()(const StoreWrite::Answer& e) const {
    return fmt::format("answer of device {} to question {}", e.client_id, e.sq_id);
  }
  std::string operator()(const StoreWrite::AnswerExcluded& e) const {
    return fmt::format("exclusion of device {}'s answer to question {}", e.client_id, e.sq_id);
  }
  std::string operator()(const StoreWrite::AnswerGraded& e) const {
    return fmt::format("grade of device {}'s answer to question {}", e.client_id, e.sq_id);
  }
  std::string operator()(const StoreWrite::AnswerCluster& e) const {
    return fmt::format("cluster of device {}'s answer to question {}", e.client_id, e.sq_id);
  }
  std::string operator()(const StoreWrite::QuestionExcluded& e) const { return fmt::format("exclusion of question {}", e.sq_id); }
  std::string operator()(const StoreWrite::QuestionStamp& e) const { return fmt::format("{} time of question {}", e.stamp, e.sq_id); }
  std::string operator()(const StoreWrite::QaPosted& e) const { return fmt::format("wall entry {}", e.item.id); }
  std::string operator()(const StoreWrite::Suspended&) const { return "suspension"; }
  std::string operator()(const StoreWrite::Ended&) const { return "session end"; }
};

}  // namespace

Result<void> record_answer(Connection& conn, std::int64_t session_question_id, std::int64_t session_participant_id,
                           const nlohmann::json& payload, std::optional<double> time_taken_s,
                           std::optional<std::int64_t> submitted_by_sp_id) {
  // The file objects are read from the value itself: most answers carry none, and
  // parsing the dumped text back for them doubled the cost of an answer.
  for (const nlohmann::json* file : upload::payload_files(payload)) {
    auto ref = file->find("ref");
    if (ref == file->end() || !ref->is_string()) continue;
    if (auto done = upload::record_ref(conn, ref->get_ref<const std::string&>()); !done) return done;
  }
  const std::string payload_text = json::dump(payload);
  HW_TRY(st, conn.prepare_cached(
                 "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, "
                 "updated_at, time_taken_s, submitted_by_sp_id) VALUES (?1, ?2, ?3, ?6, ?6, ?4, ?5) "
                 "ON CONFLICT (session_question_id, session_participant_id) DO UPDATE SET "
                 "payload_json = excluded.payload_json, time_taken_s = excluded.time_taken_s, "
                 "submitted_by_sp_id = excluded.submitted_by_sp_id, updated_at = excluded.updated_at, "
                 "excluded_at = NULL, grade = NULL, graded_at = NULL, grade_comment = ''"));
  st.bind(1, session_question_id).bind(2, session_participant_id).bind(4, time_taken_s).bind(5, submitted_by_sp_id);
  HW_CHECK(bind_borrowed(st, 3, payload_text));
  HW_CHECK(bind_borrowed(st, 6, now_text()));
  HW_CHECK(st.run());
  return {};
}

Result<void> save_qa_item(Connection& conn, std::int64_t session_id, const session::QaItem& item) {
  const bool has_file = item.file && !item.file->is_null();
  std::optional<std::string> file_json;
  if (has_file) file_json = json::dump(*item.file);
  HW_CHECK(conn.execute(
      "INSERT INTO session_qa (session_id, qa_no, author_label, text, votes, status, created_at, reach, group_name, "
      "file_json, downvotes, tag) VALUES (?1, ?2, ?3, ?4, ?5, ?6, datetime('now'), ?7, ?8, ?9, ?10, ?11) "
      "ON CONFLICT (session_id, qa_no) DO UPDATE SET votes = excluded.votes, status = excluded.status, "
      "downvotes = excluded.downvotes, tag = excluded.tag",
      session_id, std::int64_t{item.id}, item.label, item.text, std::int64_t{item.votes()},
      session::to_text(item.status), session::to_text(item.reach), item.group_name, file_json,
      std::int64_t{item.down()}, item.tag));
  if (has_file && item.file->is_object()) {
    auto ref = item.file->find("ref");
    if (ref != item.file->end() && ref->is_string()) return upload::record_ref(conn, ref->get_ref<const std::string&>());
  }
  return {};
}

Result<void> stamp_question(Connection& conn, std::int64_t session_question_id, std::string_view kind) {
  std::string_view sql;
  if (kind == "open") {
    sql = "UPDATE session_questions SET opened_at = datetime('now') WHERE id = ?1";
  } else if (kind == "closed") {
    sql = "UPDATE session_questions SET closed_at = datetime('now') WHERE id = ?1";
  } else if (kind == "revealed") {
    sql = "UPDATE session_questions SET revealed_at = datetime('now') WHERE id = ?1";
  } else {
    return {};
  }
  HW_CHECK(conn.execute(sql, session_question_id));
  return {};
}

Result<std::vector<store::archive::ArchiveQaRow>> load_session_qa(Connection& conn, std::int64_t session_id) {
  return store::archive::session_qa(conn, session_id);
}

StoreWriter::StoreWriter(std::shared_ptr<store::Store> store, std::shared_ptr<SqRowMap> sq_rows,
                         ParticipantRows participant_rows, std::int64_t session_id,
                         rt::Queue<session::StoreWrite>::Receiver rx, std::shared_ptr<session::WriteCounts> counts)
    : store_(std::move(store)),
      sq_rows_(std::move(sq_rows)),
      participant_rows_(std::move(participant_rows)),
      session_id_(session_id),
      rx_(std::move(rx)),
      counts_(std::move(counts)) {}

void StoreWriter::settle_on(const boost::asio::any_io_executor& ex) { teller_ = std::make_shared<Teller>(ex); }

void StoreWriter::sync_on(const boost::asio::any_io_executor& ex) { sync_strand_.emplace(ex); }

// The write-ahead log as the sync strand sees it: a descriptor of its own on the
// log's file (fdatasync acts on the file, whichever descriptor names it) and how far
// the writer's commits to it reach and how far a sync covered them.
struct StoreWriter::WalSync {
  WalSync(int fd, dev_t dev, ino_t ino) : fd(fd), dev(dev), ino(ino) {}
  ~WalSync() { ::close(fd); }
  WalSync(const WalSync&) = delete;
  WalSync& operator=(const WalSync&) = delete;

  // On the sync strand: whether commit `n` is on the disk, syncing the file when no
  // sync since that commit returned has covered it. After a failed sync nothing later
  // counts as stored: its frames follow frames the disk may have lost, and the log's
  // checksums chain every frame to the ones before it.
  bool durable(std::uint64_t n) {
    if (n <= synced) return true;
    if (broken.load(std::memory_order_relaxed)) return false;
    const std::uint64_t upto = committed.load(std::memory_order_acquire);
    if (::fdatasync(fd) == 0) {
      synced = upto;
      return true;
    }
    report(fmt::format("syncing the write-ahead log failed: {}", std::strerror(errno)));
    broken.store(true, std::memory_order_relaxed);
    return false;
  }

  const int fd;
  const dev_t dev;
  const ino_t ino;
  std::atomic<std::uint64_t> committed{0};  // commits returned, counted by the writer
  std::atomic<bool> broken{false};          // a sync failed
  std::uint64_t synced = 0;                 // the sync strand's own (see settle_held)
};

namespace {

void tell(const StoreWriter::Tickets& tickets, bool on_disk) {
  for (const auto& [done, stored] : tickets) done->settle(stored && on_disk);
}

// Tickets told in one go on the settling strand: a burst's commit of hundreds rang every
// connection's bell at once, and the writes of all their acknowledgements then went ahead
// of the frames read meanwhile, so the burst's last answers reached the engine, and the
// disk, only after the first ones' acknowledgements had all been written.
constexpr std::size_t kToldAtOnce = 32;

// A drain's last commit is synced on the writer's thread only with this few tickets: a
// larger drain is a burst's, whose next records come while it syncs.
constexpr std::size_t kSyncedHereAtMost = 64;

}  // namespace

// The settling strand's tickets, told in the order they came (commit order), a few at a
// time: between two turns, what the pool queued meanwhile runs (the frames read, the
// acknowledgements already rung), then the next turn. Touched on the strand alone.
struct StoreWriter::Teller {
  explicit Teller(const boost::asio::any_io_executor& ex) : strand(ex) {}

  static void add(const std::shared_ptr<Teller>& self, Tickets tickets, bool on_disk) {
    if (!self->going && tickets.size() <= kToldAtOnce) {  // a trickle's: nothing waits before them
      tell(tickets, on_disk);
      return;
    }
    for (auto& [done, stored] : tickets) self->waiting.emplace_back(std::move(done), stored && on_disk);
    if (self->going) return;
    self->going = true;
    turn(self);
  }
  static void turn(const std::shared_ptr<Teller>& self) {
    for (std::size_t n = 0; n < kToldAtOnce && !self->waiting.empty(); ++n) {
      auto [done, stored] = std::move(self->waiting.front());
      self->waiting.pop_front();
      done->settle(stored);
    }
    if (self->waiting.empty()) {
      self->going = false;
      return;
    }
    boost::asio::post(self->strand, [self] { turn(self); });
  }

  boost::asio::strand<boost::asio::any_io_executor> strand;
  std::deque<Tickets::value_type> waiting;
  bool going = false;  // a turn is queued or running
};

void StoreWriter::settle(std::span<const StoreWrite> events, const std::vector<Result<void>>& results,
                         std::size_t from, std::size_t to, std::uint64_t synced_by) {
  Settling s;
  for (std::size_t k = from; k < to; ++k)
    if (const auto* a = std::get_if<StoreWrite::Answer>(&events[k].item); a && a->done)
      s.tickets.emplace_back(a->done, k < results.size() && results[k].has_value());
  // A pipelined commit is synced even with nobody waiting: its joins reach the disk as
  // soon as the answers' would.
  if (s.tickets.empty() && synced_by == 0) return;
  if (sync_strand_) {
    s.synced_by = synced_by;
    if (synced_by > 0) s.wal = wal_;
    if (hold_last_) {
      // The commit before goes its way: only the last of a drain may be synced here.
      if (held_) send_off(*std::exchange(held_, std::nullopt));
      held_ = std::move(s);
    } else {
      send_off(std::move(s));
    }
  } else if (teller_) {
    boost::asio::post(teller_->strand, [to = teller_, t = std::move(s.tickets)]() mutable { Teller::add(to, std::move(t), true); });
  } else {
    tell(s.tickets, true);
  }
}

void StoreWriter::send_off(Settling s) {
  // Every drain's tickets pass the sync strand, so they are settled in commit order
  // whether or not their commit waits for a sync.
  on_the_way_->fetch_add(1, std::memory_order_relaxed);
  boost::asio::post(*sync_strand_, [s = std::move(s), to = teller_, count = on_the_way_]() mutable {
    const bool on_disk = s.wal == nullptr || s.wal->durable(s.synced_by);
    if (!to) {
      tell(s.tickets, on_disk);
      count->fetch_sub(1, std::memory_order_release);
      return;
    }
    // Counted off once in the teller's queue: whatever is told later is told after these.
    boost::asio::post(to->strand, [to, t = std::move(s.tickets), on_disk, count]() mutable {
      Teller::add(to, std::move(t), on_disk);
      count->fetch_sub(1, std::memory_order_release);
    });
  });
}

// With nothing on its way the sync strand is idle and stays so until the next
// send_off(), so the log's sync state is this thread's meanwhile; and every earlier
// ticket is told, so the order holds. The tickets still go to the settling strand: rung
// from this thread, each ack's bell woke a pool thread of its own, and the pool's two
// threads then woke each other twice as often (counted with the scheduler's wake-ups).
void StoreWriter::settle_held(bool here) {
  if (!held_) return;
  Settling s = *std::exchange(held_, std::nullopt);
  if (here && s.tickets.size() <= kSyncedHereAtMost && on_the_way_->load(std::memory_order_acquire) == 0 &&
      rx_.empty()) {
    const bool on_disk = s.wal == nullptr || s.wal->durable(s.synced_by);
    if (teller_)
      boost::asio::post(teller_->strand, [to = teller_, t = std::move(s.tickets), on_disk]() mutable {
        Teller::add(to, std::move(t), on_disk);
      });
    else
      tell(s.tickets, on_disk);
    return;
  }
  send_off(std::move(s));
}

namespace {

// Which file a name (or a descriptor, with AT_EMPTY_PATH) is, asking for its inode
// alone: a stat() that reads the times makes the kernel stamp the file's next write
// with a fine-grained time, so every commit changed the log's inode, and each sync of
// it wrote a journal block besides the frames (one look per drain, in a trickle per
// answer: nearly twice the journal writes of the same syncs without it).
std::optional<std::pair<dev_t, ino_t>> file_id(int dir, const char* name, int flags) {
  struct statx x {};
  if (::statx(dir, name, flags, STATX_INO, &x) != 0 || (x.stx_mask & STATX_INO) == 0) return std::nullopt;
  return std::pair{makedev(x.stx_dev_major, x.stx_dev_minor), static_cast<ino_t>(x.stx_ino)};
}

}  // namespace

bool StoreWriter::ready_to_pipeline(Connection& conn) {
  if (!sync_strand_ || pipeline_off_) return false;
  if (wal_ && wal_->broken.load(std::memory_order_relaxed)) {
    pipeline_off_ = true;
    wal_.reset();
    return false;
  }
  const char* db_name = sqlite3_db_filename(conn.get(), "main");
  if (db_name == nullptr || *db_name == '\0') return false;  // a database in memory has no log to sync
  const char* wal_name = sqlite3_filename_wal(db_name);
  // None before the first commit of the connection: that one syncs itself.
  if (wal_name == nullptr) return false;
  const auto now = file_id(AT_FDCWD, wal_name, 0);
  if (!now) return false;
  if (wal_ && wal_->dev == now->first && wal_->ino == now->second) return true;
  const int fd = ::open(wal_name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (file_id(fd, "", AT_EMPTY_PATH) != now) {
    ::close(fd);
    return false;
  }
  // Commits to an earlier file keep theirs: their pending syncs hold it.
  wal_ = std::make_shared<WalSync>(fd, now->first, now->second);
  return true;
}

void StoreWriter::set_row(const std::string& client_id, std::optional<std::int64_t> row) {
  auto it = participant_rows_.find(client_id);
  std::optional<std::int64_t> before;
  if (it != participant_rows_.end()) before = it->second;
  record_undo_.push_back({client_id, before});
  if (row) {
    participant_rows_[client_id] = *row;
  } else if (it != participant_rows_.end()) {
    participant_rows_.erase(it);
  }
}

void StoreWriter::take_back(const std::vector<MapUndo>& changes) {
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (it->before) participant_rows_[it->client_id] = *it->before;
    else participant_rows_.erase(it->client_id);
  }
}

namespace {

constexpr std::string_view kSkipped = "skipped: ";

AppError skipped(std::string what) { return AppError::invalid(std::string(kSkipped) + std::move(what)); }

bool is_skipped(const AppError& e) { return e.code() == ErrorCode::invalid && e.message().starts_with(kSkipped); }

}  // namespace

Result<std::int64_t> StoreWriter::question_row(std::int64_t sq_id) const {
  if (auto row = sq_rows_->find(sq_id)) return *row;
  return fail(skipped(fmt::format("question {} has no row", sq_id)));
}

// The writer is the only one that adds or renames the session's participant rows, so
// once it has read them all, the map is the whole truth: a device missing from it has
// no row. One read of the session's rows replaces a lookup per record, which cost a
// scan of every row of the session each time (the table has no index on the client id).
Result<std::optional<std::int64_t>> StoreWriter::device_row(Connection& conn, const std::string& client_id) {
  if (auto it = participant_rows_.find(client_id); it != participant_rows_.end()) return it->second;
  if (rows_read_) return std::nullopt;
  HW_TRY(rows, conn.query<std::string, std::int64_t>(
                   "SELECT client_id, id FROM session_participants WHERE session_id = ?1", session_id_));
  // Rows the map already has are this writer's own, their undo entries with them.
  for (auto& [cid, id] : rows) participant_rows_.try_emplace(std::move(cid), id);
  rows_read_ = true;
  if (auto it = participant_rows_.find(client_id); it != participant_rows_.end()) return it->second;
  return std::nullopt;
}

Result<std::int64_t> StoreWriter::device_row_or_new(Connection& conn, const std::string& client_id,
                                                    std::optional<std::int64_t> participant_id,
                                                    std::string_view label) {
  HW_TRY(row, device_row(conn, client_id));
  if (row) return *row;
  HW_CHECK(conn.execute(
      "INSERT INTO session_participants (session_id, participant_id, display_label, client_id, joined_at) "
      "VALUES (?1, ?2, ?3, ?4, datetime('now'))",
      session_id_, participant_id, label, client_id));
  const std::int64_t made = conn.last_insert_rowid();
  set_row(client_id, made);
  return made;
}

Result<std::int64_t> StoreWriter::known_device(Connection& conn, const std::string& client_id) {
  HW_TRY(row, device_row(conn, client_id));
  if (!row) return fail(skipped(fmt::format("device {} has no row", client_id)));
  return *row;
}

Result<void> StoreWriter::on(Connection& conn, const StoreWrite::Joined& e) {
  HW_TRY(row, device_row_or_new(conn, e.client_id, e.participant_id, e.label));
  if (e.code) {
    HW_CHECK(conn.execute("UPDATE session_participants SET short_code = ?2 WHERE id = ?1", row, *e.code));
  }
  return {};
}

// A device whose old identity has no row has nothing to carry over: its later records
// make its row.
Result<void> StoreWriter::on(Connection& conn, const StoreWrite::Rebound& e) {
  HW_TRY(row, device_row(conn, e.old_client_id));
  if (!row) return {};
  HW_CHECK(conn.execute("UPDATE session_participants SET client_id = ?2 WHERE id = ?1", *row, e.new_client_id));
  set_row(e.old_client_id, std::nullopt);
  set_row(e.new_client_id, *row);
  return {};
}

// An answer whose device lost its Joined record makes the device's row itself: an
// acknowledged answer is never dropped for want of it.
Result<void> StoreWriter::on(Connection& conn, const StoreWrite::Answer& e) {
  HW_TRY(sq, question_row(e.sq_id));
  HW_TRY(p, device_row_or_new(conn, e.client_id, std::nullopt,
                              e.label.empty() ? std::string_view(e.client_id) : std::string_view(e.label)));
  std::optional<std::int64_t> by;
  if (e.submitted_by) {
    HW_TRY(member, device_row(conn, *e.submitted_by));
    by = member;
  }
  return record_answer(conn, sq, p, e.payload, e.time_taken_s, by);
}

Result<void> StoreWriter::on(Connection& conn, const StoreWrite::AnswerExcluded& e) {
  HW_TRY(sq, question_row(e.sq_id));
  HW_TRY(p, known_device(conn, e.client_id));
  return store::archive::exclude_answer(conn, sq, p, e.excluded);
}

Result<void> StoreWriter::on(Connection& conn, const StoreWrite::AnswerGraded& e) {
  HW_TRY(sq, question_row(e.sq_id));
  HW_TRY(p, known_device(conn, e.client_id));
  std::optional<std::int64_t> grade;
  if (e.grade) grade = std::int64_t{*e.grade};
  return store::archive::grade_answer(conn, sq, p, grade, e.comment);
}

Result<void> StoreWriter::on(Connection& conn, const StoreWrite::AnswerCluster& e) {
  HW_TRY(sq, question_row(e.sq_id));
  HW_TRY(p, known_device(conn, e.client_id));
  return store::archive::set_answer_cluster(conn, sq, p, e.cluster);
}

Result<void> StoreWriter::on(Connection& conn, const StoreWrite::QuestionExcluded& e) {
  HW_TRY(sq, question_row(e.sq_id));
  return store::archive::exclude_question(conn, sq, e.excluded);
}

Result<void> StoreWriter::on(Connection& conn, const StoreWrite::QuestionStamp& e) {
  HW_TRY(sq, question_row(e.sq_id));
  return stamp_question(conn, sq, e.stamp);
}

Result<void> StoreWriter::on(Connection& conn, const StoreWrite::QaPosted& e) {
  return save_qa_item(conn, session_id_, e.item);
}

// Closing the timing rows is upkeep: a failure there does not undo the suspension
// or end, but it is reported and counted like a failed record.
void StoreWriter::close_time_log(Connection& conn) {
  auto r = conn.execute(
      "UPDATE playlist_time_log SET ended_at = datetime('now') WHERE session_id = ?1 AND ended_at IS NULL", session_id_);
  if (r) return;
  if (counts_) counts_->failed.fetch_add(1, std::memory_order_relaxed);
  report(fmt::format("closing the timing rows failed: {}", r.error().message));
}

Result<void> StoreWriter::on(Connection& conn, const StoreWrite::Suspended& e) {
  HW_CHECK(conn.execute("UPDATE sessions SET suspended_at = datetime('now'), suspend_json = ?2 WHERE id = ?1",
                        session_id_, json::dump(e.state)));
  close_time_log(conn);
  return {};
}

Result<void> StoreWriter::on(Connection& conn, const StoreWrite::Ended&) {
  // An ended session keeps no suspension, and with it no relay secrets.
  HW_CHECK(conn.execute(
      "UPDATE sessions SET ended_at = datetime('now'), suspended_at = NULL, suspend_json = NULL WHERE id = ?1",
      session_id_));
  close_time_log(conn);
  if (read_probe_flag(conn, session_id_)) HW_CHECK(delete_probe_session(conn, session_id_, true));
  return {};
}

// An answer of a device that has its row, with no files, is one INSERT: SQLite undoes
// a failing statement's own changes by itself, so the record stays whole or absent
// without a savepoint. Answers are most of a session's records, and their savepoint
// pair cost a sixth of the writer's time.
bool StoreWriter::single_statement(const StoreWrite& event) const {
  const auto* a = std::get_if<StoreWrite::Answer>(&event.item);
  return a != nullptr && participant_rows_.contains(a->client_id) && upload::payload_files(a->payload).empty();
}

Result<void> StoreWriter::apply_one(Connection& conn, const StoreWrite& event) {
  record_undo_.clear();
  auto step = [&]() -> Result<void> {
    if (single_statement(event)) return std::visit([&](const auto& e) { return on(conn, e); }, event.item);
    HW_TRY(sp, RecordSavepoint::begin(conn));
    HW_CHECK(std::visit([&](const auto& e) { return on(conn, e); }, event.item));  // else the savepoint undoes it
    HW_CHECK(sp.release());
    return {};
  }();
  if (step) {
    undo_.insert(undo_.end(), std::make_move_iterator(record_undo_.begin()), std::make_move_iterator(record_undo_.end()));
  } else {
    // The record's rows are gone again, and so are its map changes.
    take_back(record_undo_);
  }
  record_undo_.clear();
  return step;
}

Result<void> StoreWriter::apply(const StoreWrite& event) {
  auto results = apply_all(std::span<const StoreWrite>(&event, 1));
  return std::move(results.front());
}

std::vector<Result<void>> StoreWriter::apply_all(std::span<const StoreWrite> events) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kCommitEvery = std::chrono::milliseconds(20);
  std::vector<Result<void>> results;
  results.reserve(events.size());
  if (events.empty()) return results;

  auto body = [&](Connection& conn) -> Result<void> {
    // Pipelined, the drain's commits do not sync (synchronous OFF) and the log is not
    // checkpointed during them (the WAL hook replaces the automatic checkpoint): a
    // checkpoint copies frames into the database and lets the log start over, which
    // must not happen to frames the disk may not hold yet. Afterwards the connection's
    // own settings come back for everyone else, and a log past the checkpoint size is
    // checkpointed under them (which syncs the log first and the database after).
    // Only answers and joins: whoever waits for any other record (a suspension, the
    // end) may take its commit for being on the disk.
    const bool piped = std::all_of(events.begin(), events.end(), [](const StoreWrite& e) {
                         return std::holds_alternative<StoreWrite::Answer>(e.item) ||
                                std::holds_alternative<StoreWrite::Joined>(e.item);
                       }) && ready_to_pipeline(conn);
    int prior_sync = 0, prior_checkpoint = 0;
    if (piped) {
      auto level = conn.query_value<int>("PRAGMA synchronous");
      auto every = conn.query_value<int>("PRAGMA wal_autocheckpoint");
      prior_sync = level && *level ? **level : 0;
      prior_checkpoint = every && *every ? **every : 0;
    }
    const bool off = piped && prior_sync > 0 && conn.exec("PRAGMA synchronous=OFF").has_value();
    if (off) {
      sqlite3_wal_hook(conn.get(), [](void* frames, sqlite3*, const char*, int n) {
        *static_cast<int*>(frames) = n;
        return SQLITE_OK;
      }, &wal_frames_);
    }
    struct Restore {
      Connection& conn;
      bool off;
      int sync, checkpoint;
      const int& frames;
      ~Restore() {
        if (!off) return;
        // The automatic checkpoint only once the commits sync again: one under OFF
        // would copy and then reuse frames the disk may not hold.
        if (auto r = conn.exec(fmt::format("PRAGMA synchronous={}", sync)); !r) {
          report(fmt::format("restoring the sync setting failed, the log stays unchecked: {}", r.error().message));
          return;
        }
        sqlite3_wal_autocheckpoint(conn.get(), checkpoint);
        if (checkpoint > 0 && frames >= checkpoint)
          (void)conn.exec("PRAGMA wal_checkpoint(PASSIVE)");  // busy readers only put it off
      }
    } restore{conn, off, prior_sync, prior_checkpoint, wal_frames_};
    std::size_t i = 0;
    while (i < events.size()) {
      const std::size_t first = results.size();
      undo_.clear();
      auto tx = store::Transaction::begin(conn);
      if (!tx) {
        AppError e(std::move(tx.error()));
        while (results.size() < events.size()) results.push_back(fail(e));
        settle(events, results, first, results.size());
        return {};
      }
      const auto started = Clock::now();
      do {
        results.push_back(apply_one(conn, events[i++]));
      } while (i < events.size() && Clock::now() - started < kCommitEvery);
      const auto applied = Clock::now();
      auto c = tx->commit();
      if (trace_) trace_({drain_taken_, started, applied, Clock::now(), results.size() - first, events.size()});
      if (!c) {
        // Nothing since the last commit stands: every record fails, the map goes back.
        AppError e(std::move(c.error()));
        for (std::size_t k = first; k < results.size(); ++k)
          if (results[k]) results[k] = fail(e);
        take_back(undo_);
      }
      undo_.clear();
      // An answer is acknowledged only now that its transaction has committed, and
      // pipelined, once the log is synced past it.
      std::uint64_t synced_by = 0;
      if (c && off) synced_by = wal_->committed.fetch_add(1, std::memory_order_release) + 1;
      settle(events, results, first, results.size(), synced_by);
    }
    return {};
  };
  if (auto held = store_->with_lock(body); !held) {
    // The lock wrapper's own failure after the records: they stand, but say so.
    const std::size_t from = results.size();
    while (results.size() < events.size()) results.push_back(fail(held.error()));
    settle(events, results, from, results.size());
  }
  return results;
}

boost::asio::awaitable<void> StoreWriter::run() {
  constexpr std::size_t kMostPerDrain = 4096;
  std::vector<StoreWrite> batch;
  batch.reserve(kMostPerDrain);  // grown by doubling, every drain's records were moved again
  for (;;) {
    auto event = co_await rx_.recv();
    if (!event) co_return;
    batch.clear();
    batch.push_back(std::move(*event));
    rx_.try_recv_all(batch, kMostPerDrain - 1);
    if (trace_) drain_taken_ = std::chrono::steady_clock::now();
    // On a full disk every record of a drain fails, the engine's rewrites again each
    // second: the log gets the first few and the count of the rest.
    constexpr std::size_t kReportedPerDrain = 3;
    std::size_t failures = 0;
    bool store_failed = false;  // a fault of the store, not a record skipped for want of its rows
    auto failed = [&](std::size_t k, std::string_view why) {
      if (++failures <= kReportedPerDrain)
        report(fmt::format("{} not stored: {}", std::visit(Described{}, batch[k].item), why));
    };
    try {
      hold_last_ = true;
      auto results = apply_all(batch);
      hold_last_ = false;
      settle_held(true);  // after the store's lock is let go: its sync holds up nobody
      for (std::size_t k = 0; k < results.size(); ++k) {
        if (results[k]) continue;
        failed(k, error_text(results[k].error()));
        if (!is_skipped(results[k].error())) store_failed = true;
      }
    } catch (const std::exception& e) {  // a broken store lock: the drain is lost
      hold_last_ = false;
      settle_held(false);
      for (std::size_t k = 0; k < batch.size(); ++k) failed(k, e.what());
      store_failed = true;
      // Answers settled before the fault stay settled: a ticket is told only once, and
      // these go to the settling strand behind the commits' own.
      settle(batch, {}, 0, batch.size());
    }
    const bool stored_some = failures < batch.size();
    batch.clear();  // the settled tickets go now, not with the next drain
    if (counts_) {
      counts_->failing.store(store_failed, std::memory_order_relaxed);
      if (!store_failed && stored_some) counts_->stored_drains.fetch_add(1, std::memory_order_relaxed);
    }
    if (failures == 0) continue;
    if (counts_) counts_->failed.fetch_add(failures, std::memory_order_relaxed);
    if (failures > kReportedPerDrain) report(fmt::format("{} more records of this drain not stored", failures - kReportedPerDrain));
  }
}

}  // namespace hw::live
