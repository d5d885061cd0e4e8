#include "live/session_store.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/json.hpp"
#include "live/session_rows.hpp"
#include "question/mischen.hpp"
#include "store/core/store.hpp"
#include "upload/upload.hpp"

namespace hw::live {
namespace {

using store::Connection;

// One session_questions row; shuffle comes from the question itself.
Result<std::int64_t> insert_session_question(Connection& conn, std::int64_t session_id, std::int64_t question_id,
                                             std::int64_t round, std::int64_t sort_order,
                                             std::optional<std::int64_t> item) {
  HW_CHECK(conn.execute(
      "INSERT INTO session_questions (session_id, question_id, round, sort_order, shuffle) "
      "VALUES (?1, ?2, ?3, ?4, COALESCE((SELECT CASE WHEN json_valid(options_json) "
      "AND json_extract(options_json, '$.shuffle') = 1 THEN 1 ELSE 0 END FROM questions WHERE id = ?2), 0))",
      session_id, question_id, round, sort_order));
  const std::int64_t row = conn.last_insert_rowid();
  if (item) HW_CHECK(conn.execute("UPDATE session_questions SET playlist_item_id = ?2 WHERE id = ?1", row, *item));
  return row;
}

std::optional<std::int64_t> item_at(std::span<const std::optional<std::int64_t>> items, std::size_t i) {
  return i < items.size() ? items[i] : std::nullopt;
}

}  // namespace

Result<CreatedSession> session_create(store::Store& store, const SessionRowsInput& in,
                                      std::span<const session::LiveQuestion> questions,
                                      std::span<const std::optional<std::int64_t>> items) {
  return store.with_lock([&](Connection& conn) -> Result<CreatedSession> {
    HW_TRY(id, insert_session(conn, in.course_id, in.join_mode, in.join_code));
    HW_CHECK(conn.execute("UPDATE sessions SET question_lang = ?2 WHERE id = ?1", id, in.question_lang));
    if (in.playlist_id) HW_CHECK(conn.execute("UPDATE sessions SET playlist_id = ?2 WHERE id = ?1", id, *in.playlist_id));
    if (in.probe) HW_CHECK(mark_probe(conn, id));
    CreatedSession out{id, std::make_shared<SqRowMap>()};
    for (std::size_t i = 0; i < questions.size(); ++i) {
      const auto& q = questions[i];
      HW_TRY(row, insert_session_question(conn, id, q.question_id, q.round, static_cast<std::int64_t>(i),
                                          item_at(items, i)));
      out.sq_rows->insert(q.sq_id, row);
    }
    return out;
  });
}

Result<std::vector<std::int64_t>> session_append_questions(store::Store& store,
                                                           std::span<const session::LiveQuestion> questions,
                                                           std::int64_t session_id,
                                                           std::span<const std::optional<std::int64_t>> items) {
  return store.with_lock([&](Connection& conn) {
    return store::in_savepoint(conn, "append_questions", [&]() -> Result<std::vector<std::int64_t>> {
      std::vector<std::int64_t> rows;
      for (std::size_t i = 0; i < questions.size(); ++i) {
        const auto& q = questions[i];
        HW_TRY(row, insert_session_question(conn, session_id, q.question_id, q.round, q.sq_id - 1, item_at(items, i)));
        rows.push_back(row);
      }
      return rows;
    });
  });
}

Result<void> session_remove_questions(store::Store& store, std::span<const std::int64_t> rows) {
  return store.with_lock([&](Connection& conn) -> Result<void> {
    HW_CHECK(conn.execute("DELETE FROM session_questions WHERE id IN (" + store::id_list(rows) + ")"));
    return {};
  });
}

Result<std::int64_t> session_add_question(store::Store& store, std::int64_t session_id, std::int64_t question_id,
                                          std::int64_t sq_id) {
  return store.with_lock([&](Connection& conn) {
    return insert_session_question(conn, session_id, question_id, 1, sq_id - 1, std::nullopt);
  });
}

Result<void> session_question_link_item(store::Store& store, std::int64_t session_question_id, std::int64_t item_id) {
  return store.with_lock([&](Connection& conn) -> Result<void> {
    HW_CHECK(conn.execute("UPDATE session_questions SET playlist_item_id = ?2 WHERE id = ?1", session_question_id,
                          item_id));
    return {};
  });
}

Result<void> session_set_join_code(store::Store& store, std::int64_t session_id, std::string_view code) {
  return store.with_lock([&](Connection& conn) -> Result<void> {
    HW_CHECK(conn.execute("UPDATE sessions SET join_code = ?2 WHERE id = ?1", session_id, code));
    return {};
  });
}

Result<void> session_set_question_lang(store::Store& store, std::int64_t session_id, std::string_view lang) {
  return store.with_lock([&](Connection& conn) -> Result<void> {
    HW_CHECK(conn.execute("UPDATE sessions SET question_lang = ?2 WHERE id = ?1", session_id, lang));
    return {};
  });
}

Result<std::uint64_t> session_shuffle_seed(store::Store& store, std::int64_t session_id) {
  return store.with_lock([&](Connection& conn) -> Result<std::uint64_t> {
    HW_TRY(seed, mischen::session_seed(conn.get(), session_id));
    return seed;
  });
}

bool session_is_probe(store::Store& store, std::int64_t session_id) {
  return store.with_lock([&](Connection& conn) -> Result<bool> { return read_probe_flag(conn, session_id); })
      .value_or(false);
}

Result<SuspendColumns> session_suspend_state(store::Store& store, std::int64_t session_id) {
  return store.with_lock([&](Connection& conn) -> Result<SuspendColumns> {
    HW_TRY(st, conn.prepare("SELECT suspended_at, suspend_json FROM sessions WHERE id = ?1"));
    st.bind_all(session_id);
    HW_TRY(has, st.step());
    if (!has) return fail(AppError::not_found());
    HW_TRY(row, (st.read_row<std::optional<std::string>, std::optional<std::string>>()));
    return SuspendColumns{std::get<0>(row), std::get<1>(row)};
  });
}

Result<void> session_clear_suspended(store::Store& store, std::int64_t session_id) {
  return store.with_lock([&](Connection& conn) -> Result<void> {
    HW_CHECK(conn.execute("UPDATE sessions SET suspended_at = NULL, suspend_json = NULL WHERE id = ?1", session_id));
    return {};
  });
}

Result<void> session_write_suspended(store::Store& store, std::int64_t session_id, const SuspendColumns& columns) {
  return store.with_lock([&](Connection& conn) -> Result<void> {
    HW_CHECK(conn.execute(
        "UPDATE sessions SET suspended_at = ?2, suspend_json = ?3 WHERE id = ?1 AND ended_at IS NULL", session_id,
        columns.suspended_at, columns.suspend_json));
    HW_CHECK(conn.execute(
        "UPDATE playlist_time_log SET ended_at = datetime('now') WHERE session_id = ?1 AND ended_at IS NULL",
        session_id));
    return {};
  });
}

Result<void> session_discard_suspended(store::Store& store, std::int64_t session_id) {
  return store.with_lock([&](Connection& conn) -> Result<void> {
    HW_TRY(changed, conn.execute(
        "UPDATE sessions SET ended_at = suspended_at, suspended_at = NULL, suspend_json = NULL "
        "WHERE id = ?1 AND ended_at IS NULL AND suspended_at IS NOT NULL",
        session_id));
    if (changed == 0) return fail(AppError::not_found());
    if (read_probe_flag(conn, session_id)) HW_CHECK(delete_probe_session(conn, session_id, true));
    return {};
  });
}

store::DbResult<std::int64_t> upsert_session_participant(Connection& conn, std::int64_t session_id,
                                                         std::string_view client_id, std::string_view label,
                                                         std::optional<std::int64_t> participant_id) {
  HW_TRY(found, conn.query_value<std::int64_t>(
                    "SELECT id FROM session_participants WHERE session_id = ?1 AND client_id = ?2", session_id,
                    client_id));
  if (found) return *found;
  HW_CHECK(conn.execute(
      "INSERT INTO session_participants (session_id, participant_id, display_label, client_id, joined_at) "
      "VALUES (?1, ?2, ?3, ?4, datetime('now'))",
      session_id, participant_id, label, client_id));
  return conn.last_insert_rowid();
}

Result<void> record_session_end(store::Store& store, std::int64_t session_id) {
  return store.with_lock([&](Connection& conn) -> Result<void> {
    HW_CHECK(conn.execute(
        "UPDATE sessions SET ended_at = datetime('now'), suspended_at = NULL, suspend_json = NULL WHERE id = ?1",
        session_id));
    // Only once the end is recorded; a timing row left open is closed at the next start.
    (void)conn.execute("UPDATE playlist_time_log SET ended_at = datetime('now') WHERE session_id = ?1 AND ended_at IS NULL",
                       session_id);
    if (read_probe_flag(conn, session_id)) HW_CHECK(delete_probe_session(conn, session_id, true));
    return {};
  });
}

}  // namespace hw::live

namespace hw::live {

Result<void> session_move_member(store::Store& store, std::int64_t session_id, std::string_view client_id,
                                 std::int64_t round, std::optional<std::int64_t> target) {
  return store.with_lock([&](store::Connection& conn) -> Result<void> {
    HW_TRY(row, conn.query_value<std::int64_t>(
                    "SELECT id FROM session_participants WHERE session_id = ?1 AND client_id = ?2", session_id,
                    client_id));
    if (!row) return {};
    HW_CHECK(conn.execute(
        "DELETE FROM session_group_members WHERE session_participant_id = ?1 AND group_id IN "
        "(SELECT id FROM session_groups WHERE session_id = ?2 AND round = ?3)",
        *row, session_id, round));
    if (!target) return {};
    const std::string slot = "group-r" + std::to_string(round) + "-g" + std::to_string(*target + 1);
    HW_TRY(group, conn.query_value<std::int64_t>(
                      "SELECT g.id FROM session_groups g JOIN session_participants sp ON sp.id = g.group_sp_id "
                      "WHERE g.session_id = ?1 AND g.round = ?2 AND sp.client_id = ?3",
                      session_id, round, slot));
    if (!group) return {};
    HW_CHECK(conn.execute("INSERT OR IGNORE INTO session_group_members (group_id, session_participant_id) VALUES (?1, ?2)",
                          *group, *row));
    return {};
  });
}

Result<nlohmann::json> handout_save_file(store::Store& store, const std::filesystem::path& media_dir,
                                         std::string_view bytes, std::string_view file_name) {
  constexpr std::size_t kLimit = 20u * 1024 * 1024;
  if (bytes.size() > kLimit) {
    return fail(AppError::invalid(std::string(i18n::tr("Datei größer als 20 MB", "File larger than 20 MB"))));
  }
  // Written before the store's lock is taken: the saved hook takes it.
  HW_TRY(file, upload::save_file(media_dir, bytes, "", file_name));
  const std::string payload = json::dump(nlohmann::json{{"file", file}});
  HW_CHECK(store.with_lock([&](store::Connection& conn) { return upload::record_payload_refs(conn, payload); }));
  return file;
}

}  // namespace hw::live
