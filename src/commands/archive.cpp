// The archive of past and paused sessions, deleting a session, and the trash.
#include "commands/archive.hpp"

#include "commands/table.hpp"
#include "i18n.hpp"
#include "live/session_store.hpp"
#include "store/core/store.hpp"
#include "store/courses/archive.hpp"
#include "store/papierkorb/papierkorb.hpp"

namespace hw::commands {

namespace ar = store::archive;

template <>
struct Json<ar::ArchiveSessionRow> {
  static void write(Out& o, const ar::ArchiveSessionRow& r) {
    Obj(o)
        .f("id", r.id)
        .f("course_id", r.course_id)
        .f("course_name", r.course_name)
        .f("playlist_name", r.playlist_name)
        .f("playlist_i18n_json", r.playlist_i18n_json)
        .f("playlist_root_id", r.playlist_root_id)
        .f("join_mode", r.join_mode)
        .f("join_code", r.join_code)
        .f("started_at", r.started_at)
        .f("ended_at", r.ended_at)
        .f("suspended_at", r.suspended_at)
        .f("question_count", r.question_count)
        .f("participant_count", r.participant_count)
        .f("answer_count", r.answer_count);
  }
};

template <>
struct Json<ar::ArchiveQuestionRow> {
  static void write(Out& o, const ar::ArchiveQuestionRow& q) {
    Obj(o)
        .f("session_question_id", q.session_question_id)
        .f("question_id", q.question_id)
        .f("title", q.title)
        .f("body_md", q.body_md)
        .f("qtype", q.qtype)
        .f("sort_order", q.sort_order)
        .f("round", q.round)
        .f("opened_at", q.opened_at)
        .f("closed_at", q.closed_at)
        .f("revealed_at", q.revealed_at)
        .f("answer_count", q.answer_count)
        .f("excluded", q.excluded)
        .f("excluded_answers", q.excluded_answers);
  }
};

template <>
struct Json<ar::ArchiveSessionDetail> {
  static void write(Out& o, const ar::ArchiveSessionDetail& d) {
    Obj(o)
        .f("id", d.id)
        .f("course_id", d.course_id)
        .f("course_name", d.course_name)
        .f("join_mode", d.join_mode)
        .f("join_code", d.join_code)
        .f("started_at", d.started_at)
        .f("ended_at", d.ended_at)
        .f("participant_count", d.participant_count)
        .f("participant_ids", d.participant_ids)
        .f("questions", d.questions);
  }
};

template <>
struct Json<ar::ArchiveQaRow> {
  static void write(Out& o, const ar::ArchiveQaRow& q) {
    Obj(o)
        .f("qa_no", q.qa_no)
        .f("author_label", q.author_label)
        .f("text", q.text)
        .f("votes", q.votes)
        .f("status", q.status)
        .f("created_at", q.created_at)
        .f("reach", q.reach)
        .f("group_name", q.group_name)
        .f("file", q.file)
        .f("downvotes", q.downvotes)
        .f("tag", q.tag);
  }
};

template <>
struct Json<ar::ItemState> {
  static void write(Out& o, const ar::ItemState& s) {
    Obj(o).f("playlist_item_id", s.playlist_item_id).f("state", s.state);
  }
};

template <>
struct Json<ar::SuspendedSessionRow> {
  static void write(Out& o, const ar::SuspendedSessionRow& r) {
    Obj(o)
        .f("id", r.id)
        .f("started_at", r.started_at)
        .f("suspended_at", r.suspended_at)
        .f("course_name", r.course_name)
        .f("course_id", r.course_id)
        .f("course_i18n_json", r.course_i18n_json)
        .f("playlist_id", r.playlist_id)
        .f("playlist_root_id", r.playlist_root_id)
        .f("playlist_name", r.playlist_name)
        .f("playlist_i18n_json", r.playlist_i18n_json)
        .f("join_mode", r.join_mode)
        .f("participant_count", r.participant_count)
        .f("question_count", r.question_count)
        .f("done_count", r.done_count)
        .f("is_sample", r.is_sample)
        .f("pending", r.pending);
  }
};

template <>
struct Json<std::vector<store::papierkorb::Papierkorbeintrag>> {
  static void write(Out& o, const std::vector<store::papierkorb::Papierkorbeintrag>& v) {
    o.text += store::papierkorb::write_eintraege(v);
  }
};

Result<void> session_delete(store::Store& store, std::int64_t id) {
  return store.with_lock([&](store::Connection& c) -> Result<void> {
    HW_TRY(row, c.query<std::optional<std::string>, std::optional<std::string>, std::string>(
                    "SELECT ended_at, suspended_at,\n"
                    "       COALESCE((SELECT name FROM playlists WHERE id = s.playlist_id), s.playlist_name,\n"
                    "                (SELECT name FROM courses WHERE id = s.course_id), 'Session') || ' · ' ||\n"
                    "       COALESCE(substr(datetime(s.started_at, 'localtime'), 1, 16), '')\n"
                    "  FROM sessions s WHERE id = ?1",
                    id));
    if (row.empty()) return fail(AppError::not_found());
    const auto& [ended, suspended, label] = row.front();
    const std::string title = label;
    if (!ended || suspended)
      return fail(invalid_tr("Eine laufende oder unterbrochene Session lässt sich nicht löschen",
                             "A running or paused session cannot be deleted"));
    // A session that is no rehearsal has no basis, so only its own rows go.
    return store::in_savepoint(c, "hw_session_delete", [&] {
      return store::papierkorb::delete_with_snapshot(c, "session", title, [&](store::Connection& conn) {
        return store::as_result(live::delete_probe_session(conn, id, true));
      });
    });
  });
}

void add_archive_commands(Table& t) {
  using store::Store;
  using I = std::int64_t;
  using OI = std::optional<std::int64_t>;
  using OS = std::optional<std::string>;
  t.add(sync("archive_sessions", {"store", "courseId"}, [](Store& s, OI course) { return store::archive_sessions(s, course); }));
  t.add(sync("archive_session_detail", {"store", "id", "lang"},
             [](Store& s, I id, OS lang) { return store::archive_session_detail(s, id, lang); }));
  t.add(sync("archive_session_qa", {"store", "id"}, [](Store& s, I id) { return store::archive_session_qa(s, id); }));
  t.add(sync("archive_cluster_answer", {"store", "sessionQuestionId", "sessionParticipantId", "name"},
             [](Store& s, I sq, I sp, std::string name) { return store::archive_cluster_answer(s, sq, sp, name); }));
  t.add(sync("archive_grade_answer", {"store", "sessionQuestionId", "sessionParticipantId", "grade", "comment"},
             [](Store& s, I sq, I sp, OI grade, OS comment) { return store::archive_grade_answer(s, sq, sp, grade, comment); }));
  t.add(sync("archive_exclude_answer", {"store", "sessionQuestionId", "sessionParticipantId", "excluded"},
             [](Store& s, I sq, I sp, bool excluded) { return store::archive_exclude_answer(s, sq, sp, excluded); }));
  t.add(sync("archive_exclude_question", {"store", "sessionQuestionId", "excluded"},
             [](Store& s, I sq, bool excluded) { return store::archive_exclude_question(s, sq, excluded); }));
  t.add(sync("session_suspended_list", {"store"}, [](Store& s) { return store::session_suspended_list(s); }));
  t.add(sync("session_delete", {"store", "id"}, [](Store& s, I id) { return session_delete(s, id); }));
}

void add_trash_commands(Table& t) {
  using store::Store;
  using I = std::int64_t;
  t.add(sync("papierkorb_list", {"store"}, [](Store& s) { return store::papierkorb_list(s); }));
  t.add(sync("papierkorb_restore", {"store", "id"}, [](Store& s, I id) { return store::papierkorb_restore(s, id); }));
  t.add(sync("papierkorb_delete", {"store", "id"}, [](Store& s, I id) { return store::papierkorb_delete(s, id); }));
  t.add(sync("papierkorb_empty", {"store"}, [](Store& s) { return store::papierkorb_empty(s); }));
  t.add(sync("papierkorb_frist", {"store"}, [](Store& s) { return store::papierkorb_frist(s); }));
  t.add(sync("papierkorb_frist_set", {"store", "tage"}, [](Store& s, I tage) { return store::papierkorb_frist_set(s, tage); }));
}

}  // namespace hw::commands
