// Resuming a suspended session: its state rebuilt from the tables and the stored
// suspend form, then started like a prepared one.
//
// The suspension (suspended_at, suspend_json) is cleared only once the start went
// through: a failed start, or a process that dies on the way, leaves the session
// suspended and resumable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "error.hpp"
#include "live/manager.hpp"
#include "session/state/suspend.hpp"

namespace hw::store {
class Store;
class Connection;
}  // namespace hw::store

namespace hw::live::resume {

// What the restore rebuilds for the start.
struct RestoredSession {
  std::optional<std::int64_t> course_id;
  std::optional<std::int64_t> playlist_id;
  session::SessionState state;
  std::optional<std::int64_t> group_set_id;
  std::string join_code;
  std::string join_mode;  // "verified" when the row says so, else its join_mode
  std::string question_lang;
  std::optional<session::GroupsPlan> groups_plan;
  std::optional<std::string> relay_key;
  std::optional<std::string> relay_host_token;
  std::shared_ptr<SqRowMap> sq_rows;  // live number -> session_questions.id
  ParticipantRows participant_rows;   // client id -> session_participants.id
  std::int64_t next_question_no = 1;
  bool beamer_only = false;
};

// Rebuilds the suspended session from the locked connection; reads only. `not_found`
// for an unknown id, `invalid` "Diese Session ist nicht unterbrochen" for a session
// that ended or was never suspended, `db` for any failed read. A suspend form that is
// missing or not JSON gives every extra its default.
Result<RestoredSession> restore_session(store::Connection& conn, std::int64_t session_id);

// restore_session under one hold of the store's lock.
Result<RestoredSession> session_load_suspended(store::Store& store, std::int64_t session_id);

struct ResumeArgs {
  std::int64_t session_id = 0;
  std::optional<std::string> relay_url;
  bool saal = false;
};

// Test seam: `started` runs after the start went through and before the suspension
// is cleared.
struct ResumeHooks {
  std::function<void()> started;
};

// The whole resume; the JoinInfo of the started session. Refuses while a session
// runs. A failed start (or time log) writes the suspension back as it was read and
// closes the time log row the attempt opened; when that write fails too, its error
// is returned instead.
Result<JoinInfo> resume_session(SessionManager& mgr, EventSink& sink, const ResumeArgs& args,
                                const ResumeHooks& hooks = {});

}  // namespace hw::live::resume
