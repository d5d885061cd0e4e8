// The running session's store writer: the one place where what the engine reports
// (StoreWrite records, naming questions by live number and devices by client id) becomes
// rows of the database. One writer per running session.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "error.hpp"
#include "rt/queue.hpp"
#include "session/engine/counts.hpp"
#include "session/qa.hpp"
#include "session/state/store_write.hpp"
#include "store/core/sqlite.hpp"
#include "store/courses/archive.hpp"

namespace hw::store {
class Store;
}

namespace hw::live {

// Live question number -> session_questions.id, shared by the writer (which only reads
// it) and the running-session record (which adds rows). Lock order: the store's lock
// first, this one inside it, never the other way round.
struct SqRowMap {
  std::optional<std::int64_t> find(std::int64_t sq_id) const {
    std::lock_guard lock(mutex);
    auto it = rows.find(sq_id);
    if (it == rows.end()) return std::nullopt;
    return it->second;
  }
  void insert(std::int64_t sq_id, std::int64_t row_id) {
    std::lock_guard lock(mutex);
    rows[sq_id] = row_id;
  }
  void erase(std::int64_t sq_id) {
    std::lock_guard lock(mutex);
    rows.erase(sq_id);
  }

  mutable std::mutex mutex;
  std::unordered_map<std::int64_t, std::int64_t> rows;
};

// Client id -> session_participants.id; owned by the writer.
using ParticipantRows = std::unordered_map<std::string, std::int64_t>;

class StoreWriter {
 public:
  // `counts` (may be null) is where failed and skipped records are counted; the engine
  // shows them in the cockpit snapshot.
  StoreWriter(std::shared_ptr<store::Store> store, std::shared_ptr<SqRowMap> sq_rows, ParticipantRows participant_rows,
              std::int64_t session_id, rt::Queue<session::StoreWrite>::Receiver rx,
              std::shared_ptr<session::WriteCounts> counts = {});

  // Applies one record in its own transaction: written whole or not at all. A record
  // that cannot be written, one naming an unknown question included, gives an error;
  // a moved or new device row enters the map only once its write went through.
  Result<void> apply(const session::StoreWrite& event);

  // Applies the records in order under one hold of the store's lock, in one
  // transaction with a savepoint per record (none for a record of one statement, which
  // SQLite undoes alone), so a failing record is undone alone. The
  // transaction is committed and a new one begun whenever 20 ms have passed. Gives one
  // result per record; a failed commit fails every record since the last commit and
  // takes back their map changes. An answer's ticket is settled after the commit that
  // holds it (true), or when its record or that commit failed (false); never before.
  // With settle_on() set, the settling happens there, after this returns perhaps.
  std::vector<Result<void>> apply_all(std::span<const session::StoreWrite> events);

  // Settles the tickets on a strand of `ex`, in commit order, instead of on the
  // writer's thread: the acknowledgements of a drain then leave while the writer
  // already applies the next one. A large commit's tickets are told a few at a time,
  // so the frames read meanwhile are not queued behind all their acknowledgements.
  void settle_on(const boost::asio::any_io_executor& ex);

  // Syncs the write-ahead log on a strand of `ex` instead of in each commit: the
  // writer's transactions commit without waiting for the disk, so the next drain is
  // applied while the last one's sync runs, and a commit's tickets are settled only
  // after an fdatasync of the log that began once that commit had returned. Nothing
  // checkpoints the log while it may hold frames not yet synced (see apply_all).
  void sync_on(const boost::asio::any_io_executor& ex);

  // Applies the records in order until every sender is gone and the queue is empty,
  // everything queued at once in one apply_all. A failed record is reported on
  // standard error, counted, and the loop goes on. apply_all() blocks on the store's
  // lock, so spawn this on the blocking pool's executor, never on the io_context that
  // runs the engine. A drain that finds nothing queued behind it once applied, and no
  // commit still on its way, is synced here, on the writer's own thread (a trickle's
  // answer then wakes no sync thread), and its tickets go to the settling strand (on
  // this thread without one); the sync strand serves the drains that records keep
  // following.
  boost::asio::awaitable<void> run();

  const ParticipantRows& participant_rows() const { return participant_rows_; }

  // Answers' tickets, each with whether its record was written.
  using Tickets = std::vector<std::pair<std::shared_ptr<session::WriteDone>, bool>>;

  // What one commit took, for a benchmark's trace of where an acknowledgement waits.
  struct CommitTrace {
    std::chrono::steady_clock::time_point taken;      // its drain came off the queue
    std::chrono::steady_clock::time_point began;      // its transaction began
    std::chrono::steady_clock::time_point applied;    // its last record was applied
    std::chrono::steady_clock::time_point committed;  // its commit returned
    std::size_t records = 0;
    std::size_t drain = 0;  // records of the whole drain
  };
  // Called on the writer's thread after every commit; set before run().
  void trace_commits(std::function<void(const CommitTrace&)> f) { trace_ = std::move(f); }

 private:
  // A change of participant_rows, kept until the transaction commits: the entry's
  // value before it, none when it had none.
  struct MapUndo {
    std::string client_id;
    std::optional<std::int64_t> before;
  };
  void set_row(const std::string& client_id, std::optional<std::int64_t> row);
  // Tells the answers of events[from, to) whether they are stored, by their results
  // (none past the end: not stored), once the log is synced up to commit `synced_by`
  // of wal_ (0: their commit synced itself, or they failed).
  void settle(std::span<const session::StoreWrite> events, const std::vector<Result<void>>& results,
              std::size_t from, std::size_t to, std::uint64_t synced_by = 0);
  struct WalSync;
  struct Teller;
  // One commit's tickets, to be told once the log is synced up to commit `synced_by`
  // of `wal` (none: at once).
  struct Settling {
    std::shared_ptr<WalSync> wal;
    std::uint64_t synced_by = 0;
    Tickets tickets;
  };
  // Through the sync strand (and the settling strand), in commit order.
  void send_off(Settling s);
  // The drain's last commit, held by run() until the drain is done: synced on this
  // thread when nothing is queued behind it and no commit is on its way (`here`
  // true), else sent off.
  void settle_held(bool here);
  // The log file to sync for this drain, opened (or opened again, when the file
  // changed) under the store's lock; none: this drain's commits sync themselves.
  bool ready_to_pipeline(store::Connection& conn);
  // Undoes the changes, last first.
  void take_back(const std::vector<MapUndo>& changes);

  // True when the record is one write statement, which needs no savepoint of its own.
  bool single_statement(const session::StoreWrite& event) const;
  // One record inside its savepoint; one overload per record kind.
  Result<void> apply_one(store::Connection& conn, const session::StoreWrite& event);
  Result<void> on(store::Connection& conn, const session::StoreWrite::Joined& e);
  Result<void> on(store::Connection& conn, const session::StoreWrite::Rebound& e);
  Result<void> on(store::Connection& conn, const session::StoreWrite::Answer& e);
  Result<void> on(store::Connection& conn, const session::StoreWrite::AnswerExcluded& e);
  Result<void> on(store::Connection& conn, const session::StoreWrite::AnswerGraded& e);
  Result<void> on(store::Connection& conn, const session::StoreWrite::AnswerCluster& e);
  Result<void> on(store::Connection& conn, const session::StoreWrite::QuestionExcluded& e);
  Result<void> on(store::Connection& conn, const session::StoreWrite::QuestionStamp& e);
  Result<void> on(store::Connection& conn, const session::StoreWrite::QaPosted& e);
  Result<void> on(store::Connection& conn, const session::StoreWrite::Suspended& e);
  Result<void> on(store::Connection& conn, const session::StoreWrite::Ended& e);

  // Ends the session's open timing rows; a failure is reported and counted.
  void close_time_log(store::Connection& conn);

  // The question's row, or the error of a skipped record.
  Result<std::int64_t> question_row(std::int64_t sq_id) const;
  // The device's row from the map, which holds every row of the session once they
  // were read (at the first device missing from it); none when it has no row.
  Result<std::optional<std::int64_t>> device_row(store::Connection& conn, const std::string& client_id);
  // The device's row, inserted (joined now) when it has none; an existing row keeps
  // its label and course participant.
  Result<std::int64_t> device_row_or_new(store::Connection& conn, const std::string& client_id,
                                         std::optional<std::int64_t> participant_id, std::string_view label);
  // The device's row, or the error of a skipped record.
  Result<std::int64_t> known_device(store::Connection& conn, const std::string& client_id);

  std::shared_ptr<store::Store> store_;
  std::shared_ptr<SqRowMap> sq_rows_;
  ParticipantRows participant_rows_;
  std::int64_t session_id_;
  rt::Queue<session::StoreWrite>::Receiver rx_;
  std::shared_ptr<session::WriteCounts> counts_;
  std::shared_ptr<Teller> teller_;  // on the settling strand, when there is one
  std::optional<boost::asio::strand<boost::asio::any_io_executor>> sync_strand_;
  std::shared_ptr<WalSync> wal_;   // the log being synced by the strand
  bool pipeline_off_ = false;      // a sync failed: every commit syncs itself from then on
  bool hold_last_ = false;         // run() is applying a drain: settle() holds the last commit
  std::optional<Settling> held_;
  // Commits sent off and not yet told; the sync strand's syncs happen before its decrease.
  std::shared_ptr<std::atomic<std::size_t>> on_the_way_ = std::make_shared<std::atomic<std::size_t>>(0);
  int wal_frames_ = 0;             // frames in the log after the last commit
  std::function<void(const CommitTrace&)> trace_;
  std::chrono::steady_clock::time_point drain_taken_{};
  bool rows_read_ = false;           // participant_rows_ holds every row of the session
  std::vector<MapUndo> undo_;        // map changes of the open transaction
  std::vector<MapUndo> record_undo_;  // map changes of the record being applied
};

// Statements of the writer, each on the locked connection.

// Records the uploads of the payload's file objects, then inserts the answer; a second
// answer of the same participant replaces payload, time and submitter, keeps
// submitted_at, and clears the exclusion and the manual grade.
Result<void> record_answer(store::Connection& conn, std::int64_t session_question_id,
                           std::int64_t session_participant_id, const nlohmann::json& payload,
                           std::optional<double> time_taken_s, std::optional<std::int64_t> submitted_by_sp_id);

// Inserts the wall entry; a later write of the same number changes only votes, status,
// downvotes and tag. A file reference it carries is recorded as an upload.
Result<void> save_qa_item(store::Connection& conn, std::int64_t session_id, const session::QaItem& item);

// Sets opened_at, closed_at or revealed_at (kind "open", "closed", "revealed") to now;
// any other kind changes nothing.
Result<void> stamp_question(store::Connection& conn, std::int64_t session_question_id, std::string_view kind);

// The session's wall as the archive shows it (open first, then answered, then the rest;
// by votes minus downvotes, then number).
Result<std::vector<store::archive::ArchiveQaRow>> load_session_qa(store::Connection& conn, std::int64_t session_id);

}  // namespace hw::live
