// The archive of past and paused sessions, deleting a session, and the trash.
#include "commands/archive.hpp"

#include <algorithm>
#include <optional>

#include <sqlite3.h>

#include "commands/async.hpp"
#include "commands/einlesen.hpp"
#include "commands/table.hpp"
#include "i18n.hpp"
#include "live/session_store.hpp"
#include "session/protocol_types.hpp"
#include "store/answers/answers.hpp"
#include "store/core/store.hpp"
#include "store/courses/archive.hpp"
#include "store/papierkorb/papierkorb.hpp"
#include "util/decimal.hpp"
#include "util/fortschritt.hpp"

namespace hw::json {

// The quoted keys are the names the page reads, and the generated TypeScript takes them from this
// table too, so renaming one changes the bridge's contract.
HW_JSON_RECORD(store::archive::ArchiveSessionRow, "ArchiveSessionRow", put("id", &T::id),
               put("course_id", &T::course_id), put("course_name", &T::course_name),
               put("playlist_name", &T::playlist_name), put("playlist_i18n_json", &T::playlist_i18n_json),
               put("playlist_root_id", &T::playlist_root_id), put("join_mode", &T::join_mode),
               put("join_code", &T::join_code), put("started_at", &T::started_at), put("ended_at", &T::ended_at),
               put("suspended_at", &T::suspended_at), put("question_count", &T::question_count),
               put("participant_count", &T::participant_count), put("answer_count", &T::answer_count));

// qtype is put as session::QuestionTypeName rather than by its member's own type. excluded
// concerns the question as a whole, excluded_answers its answers.
HW_JSON_RECORD(store::archive::ArchiveQuestionRow, "ArchiveQuestionRow",
               put("session_question_id", &T::session_question_id), put("question_id", &T::question_id),
               put("title", &T::title), put("body_md", &T::body_md), put_as<session::QuestionTypeName>("qtype", &T::qtype),
               put("sort_order", &T::sort_order), put("round", &T::round), put("opened_at", &T::opened_at),
               put("closed_at", &T::closed_at), put("revealed_at", &T::revealed_at),
               put("answer_count", &T::answer_count), put("excluded", &T::excluded),
               put("excluded_answers", &T::excluded_answers));

// Each element of questions goes out through the ArchiveQuestionRow table above.
HW_JSON_RECORD(store::archive::ArchiveSessionDetail, "ArchiveSessionDetail", put("id", &T::id),
               put("course_id", &T::course_id), put("course_name", &T::course_name), put("join_mode", &T::join_mode),
               put("join_code", &T::join_code), put("started_at", &T::started_at), put("ended_at", &T::ended_at),
               put("participant_count", &T::participant_count), put("participant_ids", &T::participant_ids),
               put("questions", &T::questions));

HW_JSON_RECORD(store::archive::ArchiveQaRow, "ArchiveQaRow", put("qa_no", &T::qa_no),
               put("author_label", &T::author_label), put("text", &T::text), put("votes", &T::votes),
               put("status", &T::status), put("created_at", &T::created_at), put("reach", &T::reach),
               put("group_name", &T::group_name), put("file", &T::file), put("downvotes", &T::downvotes),
               put("tag", &T::tag));

HW_JSON_RECORD(store::archive::ItemState, "ItemState", put("playlist_item_id", &T::playlist_item_id),
               put("state", &T::state));

HW_JSON_RECORD(store::archive::SuspendedSessionRow, "SuspendedSessionRow", put("id", &T::id),
               put("started_at", &T::started_at), put("suspended_at", &T::suspended_at),
               put("course_name", &T::course_name), put("course_id", &T::course_id),
               put("course_i18n_json", &T::course_i18n_json), put("playlist_id", &T::playlist_id),
               put("playlist_root_id", &T::playlist_root_id), put("playlist_name", &T::playlist_name),
               put("playlist_i18n_json", &T::playlist_i18n_json), put("join_mode", &T::join_mode),
               put("participant_count", &T::participant_count), put("question_count", &T::question_count),
               put("done_count", &T::done_count), put("is_sample", &T::is_sample), put("pending", &T::pending));

// For the list of entries this table only describes the type: the Write specialization below takes
// its text from the store. A key changed here must therefore be changed in write_eintraege as
// well, or the contract and the sent JSON drift apart.
HW_JSON_RECORD(store::papierkorb::Papierkorbeintrag, "Papierkorbeintrag", put("id", &T::id), put("art", &T::art),
               put("titel", &T::titel), put("geloescht_am", &T::geloescht_am), put("endet_am", &T::endet_am),
               put("zeilen", &T::zeilen));

// The list is the store's own text (its texts made valid by the text module); the entry's
// table describes it.
template <>
struct Write<std::vector<store::papierkorb::Papierkorbeintrag>> {
  // The text is appended as it comes, with nothing escaped or wrapped here, so write_eintraege has
  // to deliver one complete JSON array, for an empty list too.
  static void write(Out& o, const std::vector<store::papierkorb::Papierkorbeintrag>& v) {
    o.text += store::papierkorb::write_eintraege(v);
  }
  // Must keep saying array of entries, since nothing ties it to the text that write appends.
  // write_type describes the entry's record in the schema.
  static Type describe(Schema& s) {
    return Type::one(Type::Kind::array, write_type<store::papierkorb::Papierkorbeintrag>(s));
  }
};

}  // namespace hw::json

namespace hw::commands {

namespace ar = store::archive;

namespace {

}  // namespace

// Everything runs inside one with_lock call, so the state that is checked is still the state when
// the rows go. The steps are: read state and title, refuse a session that has not finished,
// estimate the rows, then delete either as one statement or, when that does not fit, inside a
// savepoint.
Result<void> session_delete(store::Store& store, std::int64_t id) {
  return store.with_lock([&](store::Connection& c) -> Result<void> {
    // The title is built now because the entry outlives the session's row. The outer COALESCEs
    // keep it from being NULL, which the plain std::string column relies on: without any name it
    // starts with 'Session', and without a start time nothing follows the dot. substr keeps 16
    // characters, so "2024-05-03 14:07:31" becomes "2024-05-03 14:07".
    HW_TRY(row, c.query<std::optional<std::string>, std::optional<std::string>, std::string>(
                    "SELECT ended_at, suspended_at,\n"
                    "       COALESCE((SELECT name FROM playlists WHERE id = s.playlist_id), s.playlist_name,\n"
                    "                (SELECT name FROM courses WHERE id = s.course_id), 'Session') || ' · ' ||\n"
                    "       COALESCE(substr(datetime(s.started_at, 'localtime'), 1, 16), '')\n"
                    "  FROM sessions s WHERE id = ?1",
                    id));
    // The id is looked up in sessions, so no row means there is no such session, for example
    // because it was deleted before.
    if (row.empty()) return fail(AppError::not_found());
    const auto& [ended, suspended, label] = row.front();
    const std::string title = label;
    // Only the presence of the two times counts. A session passes when ended_at is set and
    // suspended_at is NULL; one that has an end but is still marked as suspended is refused.
    if (!ended || suspended)
      return fail(invalid_tr("Eine laufende oder unterbrochene Session lässt sich nicht löschen",
                             "A running or paused session cannot be deleted"));
    // The rows to go, about, for the progress.
    HW_TRY(rows, store::answers::session_rows(c, id));
    // With SQLite's default 2 MB the pages the deleted rows free are written out and read
    // back when the trash entry takes them.
    const store::LargerCache cache(c, rows);
    // Its log (its entry and the pages it frees, some 17 MiB for 100,000 answers) is
    // copied by a later commit.
    const store::CheckpointLater later(c);
    // As one statement when it can: outside a transaction SQLite keeps no second copy of
    // the pages it changes to undo that statement alone.
    HW_TRY(more, live::probe_session_deletes_more(c, id));
    // True means that the deletion reaches beyond the session's own rows, as it can for a
    // rehearsal. A single statement on sessions does not cover that, so such a session goes
    // straight to the savepoint.
    if (!more) {
      // The cache and checkpoint objects above are named locals, so they stay in force for this
      // attempt and for the savepoint path, and are released in reverse order when the lambda
      // returns.
      HW_TRY(alone, store::papierkorb::delete_alone_with_snapshot(c, "session", title, "sessions", id,
                                                                  live::kSessionDeleteBefore, rows));
      // False is no error: this way did not apply, and the savepoint below does the work instead.
      // A real failure has already been returned by HW_TRY.
      if (alone) return {};
    }
    // A session that is no rehearsal has no basis, so only its own rows go. Stopped while
    // it ran, the savepoint takes it all back.
    return store::in_savepoint(c, "hw_session_delete", [&]() -> Result<void> {
      // The callback does the deleting while delete_with_snapshot makes the trash entry around it.
      // Both happen in the one savepoint, so neither an entry without its deletion nor a deletion
      // without its entry can remain. as_result adapts the live module's outcome to the Result
      // expected here.
      HW_CHECK(store::papierkorb::delete_with_snapshot(
          c, "session", title,
          [&](store::Connection& conn) { return store::as_result(live::delete_probe_session_in_savepoint(conn, id, true)); },
          rows));
      // Asked after the work, since a stop can arrive at any moment during it. It has to come back
      // as a failure: a success would make in_savepoint keep the deletion although the user
      // cancelled.
      if (util::fortschritt::stopped()) return fail(util::fortschritt::cancelled());
      return {};
    });
  });
}

// Binds the command names to the store's functions. In each key list "store" names a registered
// state and the others name arguments of the call, matched to the lambda's parameters by position,
// so keys and parameters must be reordered together.
void add_archive_commands(Table& t) {
  using store::Store;
  using I = std::int64_t;
  using OI = std::optional<std::int64_t>;
  using OS = std::optional<std::string>;
  // OI and OS parameters are optional: courseId, lang, grade and comment may be absent and then
  // reach the store as nullopt.
  t.add(sync("archive_sessions", {"store", "courseId"}, [](Store& s, OI course) { return store::archive_sessions(s, course); }));
  t.add(sync("archive_session_detail", {"store", "id", "lang"},
             [](Store& s, I id, OS lang) { return store::archive_session_detail(s, id, lang); }));
  t.add(sync("archive_session_qa", {"store", "id"}, [](Store& s, I id) { return store::archive_session_qa(s, id); }));
  // A single answer is addressed by the pair of session question and session participant, here and
  // in the grading and excluding commands below.
  t.add(sync("archive_cluster_answer", {"store", "sessionQuestionId", "sessionParticipantId", "name"},
             [](Store& s, I sq, I sp, std::string name) { return store::archive_cluster_answer(s, sq, sp, name); }));
  t.add(sync("archive_grade_answer", {"store", "sessionQuestionId", "sessionParticipantId", "grade", "comment"},
             [](Store& s, I sq, I sp, OI grade, OS comment) { return store::archive_grade_answer(s, sq, sp, grade, comment); }));
  t.add(sync("archive_exclude_answer", {"store", "sessionQuestionId", "sessionParticipantId", "excluded"},
             [](Store& s, I sq, I sp, bool excluded) { return store::archive_exclude_answer(s, sq, sp, excluded); }));
  t.add(sync("archive_exclude_question", {"store", "sessionQuestionId", "excluded"},
             [](Store& s, I sq, bool excluded) { return store::archive_exclude_question(s, sq, excluded); }));
  t.add(sync("session_suspended_list", {"store"}, [](Store& s) { return store::session_suspended_list(s); }));
  // A large session takes a second or two: on the pool, with progress, and it can be stopped.
  t.add(async("session_delete", {"store", "id"}, [](Store& s, I id) -> boost::asio::awaitable<Result<void>> {
    // The lambda may borrow s and copy id because the coroutine stays suspended, its frame alive,
    // until the pool has finished. The work takes the store's lock itself, inside session_delete.
    co_return co_await read_on_pool([&s, id] { return session_delete(s, id); });
  }));
}

// Registered apart from the archive commands, so a table can carry either set. The bodies hand
// straight over to the store; the retention period is read and set in days (tage).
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
