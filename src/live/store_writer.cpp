#include "live/store_writer.hpp"

#include <cstdio>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "live/session_rows.hpp"
#include "store/core/store.hpp"
#include "upload/upload.hpp"

namespace hw::live {
namespace {

using session::StoreWrite;
using store::Connection;

AppError db(DbError e) { return AppError::db(std::move(e)); }

template <class T>
Result<void> checked(store::DbResult<T> r) {
  if (!r) return fail(db(std::move(r.error())));
  return {};
}

// Closing the timing rows is upkeep: a failure there does not undo the event.
void close_time_log(Connection& conn, std::int64_t session_id) {
  (void)conn.execute("UPDATE playlist_time_log SET ended_at = datetime('now') WHERE session_id = ?1 AND ended_at IS NULL",
                     session_id);
}

std::string error_text(const AppError& e) { return e.code() == ErrorCode::db ? e.text() : e.message(); }

}  // namespace

Result<std::int64_t> upsert_session_participant(Connection& conn, std::int64_t session_id, std::string_view client_id,
                                                std::optional<std::int64_t> participant_id,
                                                std::string_view display_label) {
  auto found = conn.query_value<std::int64_t>(
      "SELECT id FROM session_participants WHERE session_id = ?1 AND client_id = ?2", session_id, client_id);
  if (!found) return fail(db(std::move(found.error())));
  if (*found) return **found;
  auto ins = conn.execute(
      "INSERT INTO session_participants (session_id, participant_id, display_label, client_id, joined_at) "
      "VALUES (?1, ?2, ?3, ?4, datetime('now'))",
      session_id, participant_id, display_label, client_id);
  if (!ins) return fail(db(std::move(ins.error())));
  return conn.last_insert_rowid();
}

Result<void> record_answer(Connection& conn, std::int64_t session_question_id, std::int64_t session_participant_id,
                           std::string_view payload_text, std::optional<double> time_taken_s,
                           std::optional<std::int64_t> submitted_by_sp_id) {
  if (auto refs = upload::record_payload_refs(conn, payload_text); !refs) return refs;
  return checked(conn.execute(
      "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, updated_at, "
      "time_taken_s, submitted_by_sp_id) VALUES (?1, ?2, ?3, datetime('now'), datetime('now'), ?4, ?5) "
      "ON CONFLICT (session_question_id, session_participant_id) DO UPDATE SET "
      "payload_json = excluded.payload_json, time_taken_s = excluded.time_taken_s, "
      "submitted_by_sp_id = excluded.submitted_by_sp_id, updated_at = datetime('now'), "
      "excluded_at = NULL, grade = NULL, graded_at = NULL, grade_comment = ''",
      session_question_id, session_participant_id, payload_text, time_taken_s, submitted_by_sp_id));
}

Result<void> save_qa_item(Connection& conn, std::int64_t session_id, const session::QaItem& item) {
  const bool has_file = item.file && !item.file->is_null();
  std::optional<std::string> file_json;
  if (has_file) file_json = item.file->dump();
  auto saved = conn.execute(
      "INSERT INTO session_qa (session_id, qa_no, author_label, text, votes, status, created_at, reach, group_name, "
      "file_json, downvotes, tag) VALUES (?1, ?2, ?3, ?4, ?5, ?6, datetime('now'), ?7, ?8, ?9, ?10, ?11) "
      "ON CONFLICT (session_id, qa_no) DO UPDATE SET votes = excluded.votes, status = excluded.status, "
      "downvotes = excluded.downvotes, tag = excluded.tag",
      session_id, std::int64_t{item.id}, item.label, item.text, std::int64_t{item.votes()},
      session::to_text(item.status), session::to_text(item.reach), item.group_name, file_json,
      std::int64_t{item.down()}, item.tag);
  if (!saved) return fail(db(std::move(saved.error())));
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
  return checked(conn.execute(sql, session_question_id));
}

Result<std::vector<store::archive::ArchiveQaRow>> load_session_qa(Connection& conn, std::int64_t session_id) {
  return store::archive::session_qa(conn, session_id);
}

StoreWriter::StoreWriter(std::shared_ptr<store::Store> store, std::shared_ptr<SqRowMap> sq_rows,
                         ParticipantRows participant_rows, std::int64_t session_id,
                         rt::Queue<session::StoreWrite>::Receiver rx)
    : store_(std::move(store)),
      sq_rows_(std::move(sq_rows)),
      participant_rows_(std::move(participant_rows)),
      session_id_(session_id),
      rx_(std::move(rx)) {}

Result<void> StoreWriter::apply(const StoreWrite& event) {
  auto device = [&](const std::string& client_id) -> std::optional<std::int64_t> {
    auto it = participant_rows_.find(client_id);
    if (it == participant_rows_.end()) return std::nullopt;
    return it->second;
  };
  // Map changes wait until the event's rows are in.
  std::optional<std::pair<std::string, std::int64_t>> joined_row;

  if (const auto* rb = std::get_if<StoreWrite::Rebound>(&event.item)) {
    auto it = participant_rows_.find(rb->old_client_id);
    if (it == participant_rows_.end()) return {};
    const std::int64_t row = it->second;
    participant_rows_.erase(it);
    joined_row.emplace(rb->new_client_id, row);
  }

  auto body = [&](Connection& conn) -> Result<void> {
    auto sp = store::Savepoint::begin(conn, "store_write");
    if (!sp) return fail(db(std::move(sp.error())));

    auto step = std::visit(
        [&](const auto& e) -> Result<void> {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, StoreWrite::Joined>) {
            auto row = upsert_session_participant(conn, session_id_, e.client_id, e.participant_id, e.label);
            if (!row) return fail(std::move(row.error()));
            if (e.code) {
              if (auto r = checked(conn.execute("UPDATE session_participants SET short_code = ?2 WHERE id = ?1", *row,
                                                *e.code));
                  !r)
                return r;
            }
            joined_row.emplace(e.client_id, *row);
            return {};
          } else if constexpr (std::is_same_v<T, StoreWrite::Rebound>) {
            return checked(conn.execute("UPDATE session_participants SET client_id = ?2 WHERE id = ?1",
                                        joined_row->second, joined_row->first));
          } else if constexpr (std::is_same_v<T, StoreWrite::Answer>) {
            auto sq = sq_rows_->find(e.sq_id);
            auto p = device(e.client_id);
            if (!sq || !p) return {};
            std::optional<std::int64_t> by = e.submitted_by ? device(*e.submitted_by) : std::nullopt;
            return record_answer(conn, *sq, *p, e.payload.dump(), e.time_taken_s, by);
          } else if constexpr (std::is_same_v<T, StoreWrite::AnswerExcluded>) {
            auto sq = sq_rows_->find(e.sq_id);
            auto p = device(e.client_id);
            if (sq && p) (void)store::archive::exclude_answer(conn, *sq, *p, e.excluded);
            return {};
          } else if constexpr (std::is_same_v<T, StoreWrite::AnswerGraded>) {
            auto sq = sq_rows_->find(e.sq_id);
            auto p = device(e.client_id);
            std::optional<std::int64_t> grade;
            if (e.grade) grade = std::int64_t{*e.grade};
            if (sq && p) (void)store::archive::grade_answer(conn, *sq, *p, grade, e.comment);
            return {};
          } else if constexpr (std::is_same_v<T, StoreWrite::AnswerCluster>) {
            auto sq = sq_rows_->find(e.sq_id);
            auto p = device(e.client_id);
            if (sq && p) (void)store::archive::set_answer_cluster(conn, *sq, *p, e.cluster);
            return {};
          } else if constexpr (std::is_same_v<T, StoreWrite::QuestionExcluded>) {
            std::lock_guard lock(sq_rows_->mutex);
            auto it = sq_rows_->rows.find(e.sq_id);
            if (it != sq_rows_->rows.end()) (void)store::archive::exclude_question(conn, it->second, e.excluded);
            return {};
          } else if constexpr (std::is_same_v<T, StoreWrite::QuestionStamp>) {
            std::lock_guard lock(sq_rows_->mutex);
            auto it = sq_rows_->rows.find(e.sq_id);
            if (it == sq_rows_->rows.end()) return {};
            return stamp_question(conn, it->second, e.stamp);
          } else if constexpr (std::is_same_v<T, StoreWrite::QaPosted>) {
            return save_qa_item(conn, session_id_, e.item);
          } else if constexpr (std::is_same_v<T, StoreWrite::Suspended>) {
            if (auto r = checked(conn.execute(
                    "UPDATE sessions SET suspended_at = datetime('now'), suspend_json = ?2 WHERE id = ?1", session_id_,
                    e.state.dump()));
                !r)
              return r;
            close_time_log(conn, session_id_);
            return {};
          } else {
            static_assert(std::is_same_v<T, StoreWrite::Ended>);
            if (auto r = checked(conn.execute("UPDATE sessions SET ended_at = datetime('now') WHERE id = ?1", session_id_));
                !r)
              return r;
            close_time_log(conn, session_id_);
            if (read_probe_flag(conn, session_id_)) return checked(delete_probe_session(conn, session_id_, true));
            return {};
          }
        },
        event.item);
    if (!step) return step;  // the savepoint rolls the event back
    return checked(sp->release());
  };

  auto done = store_->with_lock(body);
  if (done && joined_row) participant_rows_[joined_row->first] = joined_row->second;
  return done;
}

boost::asio::awaitable<void> StoreWriter::run() {
  for (;;) {
    auto event = co_await rx_.recv();
    if (!event) co_return;
    std::optional<std::string> failure;
    try {
      if (auto r = apply(*event); !r) failure = error_text(r.error());
    } catch (const std::exception& e) {  // a broken store lock
      failure = e.what();
    }
    if (failure) {
      fmt::print(stderr, "StoreWriter: {}\n", *failure);
      std::fflush(stderr);
    }
  }
}

}  // namespace hw::live
