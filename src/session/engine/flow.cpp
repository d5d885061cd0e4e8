// The lecturer's requests that move questions, units and stations through their
// life, the timing controls, and the requests that act on a whole question or on
// the session. Each runs to the end on the engine task; a refusal changes nothing
// and publishes nothing.
#include <algorithm>

#include "question/sprachfassungen.hpp"
#include "session/engine/engine.hpp"
#include "session/review.hpp"
#include "session/snapshot.hpp"

namespace hw::session {
namespace {

using Refused = std::unexpected<SessionError>;

// The connected real participants in byte order of their ids, so that a
// request's messages leave in the same order every time.
std::vector<std::string> connected_people(const SessionState& s) {
  std::vector<std::string> ids;
  for (const auto& [id, p] : s.participants)
    if (p.connected && !is_reserved_client_id(id)) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Returns a pointer to the stored question, so writing through it changes the session itself. The
// result is null for an unknown id, which each caller turns into a refusal before its first write.
LiveQuestion* find_question(SessionState& s, std::int64_t sq_id) {
  for (auto& q : s.questions)
    if (q.sq_id == sq_id) return &q;
  return nullptr;
}

// Several questions can be open together when a unit or stations run. The timing controls take the
// first in list order to supply the one deadline their message carries.
const LiveQuestion* first_open(const SessionState& s) {
  for (const auto& q : s.questions)
    if (q.status == QuestionStatus::open) return &q;
  return nullptr;
}

StoreWrite stamp(std::string_view kind, std::int64_t sq_id) {
  return StoreWrite{StoreWrite::QuestionStamp{std::string(kind), sq_id}};
}

}  // namespace

// ---- Single questions -------------------------------------------------------

void Engine::on(EngineMsg::OpenQuestion& m) {
  if (state_.phase == Phase::ended) return m.reply.send(Refused(SessionError::SessionEnded));
  // A question does not block itself: with 7 open, a request for 7 goes on, while one for 8 is
  // refused. The refusal for 8 comes before the lookup, so it is the answer even if 8 does not
  // exist.
  for (const auto& q : state_.questions)
    if (q.status == QuestionStatus::open && q.sq_id != m.sq_id)
      return m.reply.send(Refused(SessionError::AnotherQuestionOpen));
  LiveQuestion* q = find_question(state_, m.sq_id);
  if (q == nullptr) return m.reply.send(Refused(SessionError::UnknownQuestion));

  // Opening the open question again keeps its deadline and lock.
  if (q->status != QuestionStatus::open) {
    // The lock is copied from the session into the question, which is why SetDeadlineLock has to
    // write both places while a question is open.
    q->status = QuestionStatus::open;
    q->deadline_ms = m.deadline_ms;
    q->deadline_lock = state_.deadline_lock;
  }
  // From here on a repeated opening does the same work as a first one: it brings back a dismissed
  // discussion, clears what was shown, stamps the store and sends the question out again.
  state_.phase = Phase::active;
  state_.discussion_dismissed = false;
  state_.qa.shown.reset();
  // Closed stations stop standing once something new is opened.
  state_.standing_station_ids.clear();

  // The old value has to be read before the switch, because the announcement further down depends
  // on whether this very request ended free grouping.
  const bool was_free = state_.free_grouping;
  if (was_free) state_.set_free_grouping(false);
  if (state_.podium) {
    state_.podium.reset();
    publish(EngineOut::ToAll{ServerMsg::Podium{RawJson::null()}});
  }
  if (was_free) {
    broadcast_free_groups();
    broadcast_group_info();
  }
  store(stamp("open", m.sq_id));

  // Without a view of the open question no device is sent anything, yet the stamp above and the
  // snapshot below still happen.
  if (open_question_view(state_, now_ms(), true)) {
    // Only a question that the group phase hands out as a task is limited to those who may answer
    // it. Any other question goes to each connected real participant, grouped or not.
    const bool assigned = state_.group_phase && state_.group_phase->task_of.contains(m.sq_id);
    const LiveQuestion& open = *find_question(state_, m.sq_id);
    for (const auto& id : connected_people(state_)) {
      if (assigned && !state_.may_answer(id, m.sq_id)) continue;
      // Built per device: each gets its own shuffle and its own clock reading.
      publish(EngineOut::ToClient{id, question_open(open, now_ms(), true, state_.question_lang)});
    }
  }
  publish_snapshot();
  m.reply.send({});
}

void Engine::on(EngineMsg::CloseQuestion& m) {
  LiveQuestion* q = find_question(state_, m.sq_id);
  if (q == nullptr) return m.reply.send(Refused(SessionError::UnknownQuestion));
  if (q->status != QuestionStatus::open) return m.reply.send(Refused(SessionError::TransitionNotAllowed));
  q->status = QuestionStatus::closed;
  // An open question is the only kind the timing controls touch, so the deadline is dropped here
  // together with the status and cannot be resumed later.
  q->deadline_ms.reset();
  state_.discussion_dismissed = false;
  state_.qa.shown.reset();
  state_.current_question = m.sq_id;
  state_.last_closed = m.sq_id;
  store(stamp("closed", m.sq_id));
  // The second field is worked out from the state, so the new status, the cleared dismissal and
  // last_closed must be in place before this message is built.
  publish(EngineOut::ToAll{ServerMsg::QuestionClose{m.sq_id, state_.discussion_question().has_value()}});
  publish_snapshot();
  m.reply.send({});
}

void Engine::on(EngineMsg::Reveal& m) {
  LiveQuestion* q = find_question(state_, m.sq_id);
  if (q == nullptr) return m.reply.send(Refused(SessionError::UnknownQuestion));
  // A closed question may be revealed, and so may one already revealed: a repeat stamps the store
  // and sends chart, scores and podium once more. An open question has to be closed first.
  if (q->status == QuestionStatus::queued || q->status == QuestionStatus::open)
    return m.reply.send(Refused(SessionError::TransitionNotAllowed));
  q->status = QuestionStatus::revealed;
  state_.discussion_dismissed = false;
  state_.qa.shown.reset();
  state_.shown_reveal = m.sq_id;
  state_.last_closed = m.sq_id;
  state_.standing_station_ids.clear();
  store(stamp("revealed", m.sq_id));
  // The chart only: the solution goes out with its own request.
  RevealMsg reveal;
  reveal.sq_id = m.sq_id;
  reveal.chart = RawJson::of(state_.chart(m.sq_id));
  publish(EngineOut::ToAll{std::move(reveal)});
  broadcast_scores(m.sq_id);
  broadcast_podium();
  publish_snapshot();
  m.reply.send({});
}

// ---- Timing and joining -----------------------------------------------------

void Engine::on(EngineMsg::SetDeadline& m) {
  const std::uint64_t now = now_ms();
  // The values are unsigned, so a deadline in the past must be caught before subtracting. At now =
  // 10000 a deadline of 25000 leaves 15000, while one of 9000 leaves 0 instead of wrapping round
  // to a huge number.
  const std::uint64_t remaining = m.deadline_ms && *m.deadline_ms > now ? *m.deadline_ms - now : 0;
  bool any_open = false;
  for (auto& q : state_.questions) {
    if (q.status != QuestionStatus::open) continue;
    any_open = true;
    // During a pause an open question carries no deadline; the time left is parked in
    // paused_remaining_ms and Pause turns it back into a deadline on resuming. With 15000 parked
    // and a resume at 40000, the question ends at 55000. A request without a deadline erases the
    // parked time, so that resuming does not bring an old limit back.
    if (state_.paused) {
      q.deadline_ms.reset();
      if (m.deadline_ms)
        state_.paused_remaining_ms[q.sq_id] = remaining;
      else
        state_.paused_remaining_ms.erase(q.sq_id);
    } else {
      q.deadline_ms = m.deadline_ms;
    }
  }
  // With nothing open the request succeeds without any effect; the deadline is not kept for a
  // later question. In a pause the devices get no message, since no clock is running, but the
  // snapshot still goes out.
  if (any_open) {
    if (!state_.paused) publish(EngineOut::ToAll{ServerMsg::Deadline{m.deadline_ms, state_.deadline_lock, now}});
    publish_snapshot();
  }
  m.reply.send(std::monostate{});
}

void Engine::on(EngineMsg::SetDeadlineLock& m) {
  if (m.lock != state_.deadline_lock) {
    state_.deadline_lock = m.lock;
    // Questions that are not open keep the lock they had; one opened later copies the session's
    // value.
    for (auto& q : state_.questions)
      if (q.status == QuestionStatus::open) q.deadline_lock = m.lock;
    // In a pause nothing is sent. The message that restores a deadline on resuming carries the
    // current lock.
    if (!state_.paused) {
      const LiveQuestion* q = first_open(state_);
      publish(EngineOut::ToAll{
          ServerMsg::Deadline{q != nullptr ? q->deadline_ms : std::nullopt, m.lock, now_ms()}});
    }
  }
  m.reply.send(std::monostate{});
}

void Engine::on(EngineMsg::SetJoinClosed& m) {
  state_.join_closed = m.closed;
  publish_snapshot();
  m.reply.send(std::monostate{});
}

void Engine::on(EngineMsg::Pause& m) {
  const std::uint64_t now = now_ms();
  state_.paused = m.paused;
  bool changed = false;
  for (auto& q : state_.questions) {
    if (q.status != QuestionStatus::open) continue;
    if (m.paused) {
      // A second pause in a row finds no deadline here and leaves the parked time alone. Without
      // this check an open question with no time limit would have no value to subtract from.
      if (!q.deadline_ms) continue;
      // Time left is stored instead of a point in time, so the length of the pause does not
      // matter. A deadline of 50000 paused at 20000 parks 30000, and resuming at 90000 gives
      // 120000. A deadline already past parks 0 and expires at the moment of resuming.
      state_.paused_remaining_ms[q.sq_id] = *q.deadline_ms > now ? *q.deadline_ms - now : 0;
      q.deadline_ms.reset();
      changed = true;
    } else if (auto it = state_.paused_remaining_ms.find(q.sq_id); it != state_.paused_remaining_ms.end()) {
      q.deadline_ms = now + it->second;
      state_.paused_remaining_ms.erase(it);
      changed = true;
    }
  }
  // Questions closed during the pause leave nothing to resume.
  if (!m.paused) state_.paused_remaining_ms.clear();
  // If no open question had a time limit, the devices are told nothing and no snapshot is
  // published, although the paused flag has changed.
  if (changed) {
    const LiveQuestion* q = first_open(state_);
    // Pausing sends an empty deadline; resuming sends that of the first open question.
    std::optional<std::uint64_t> deadline = !m.paused && q != nullptr ? q->deadline_ms : std::nullopt;
    publish(EngineOut::ToAll{ServerMsg::Deadline{deadline, state_.deadline_lock, now_ms()}});
    publish_snapshot();
  }
  m.reply.send(std::monostate{});
}

// ---- Units and stations -----------------------------------------------------

namespace {

// What opening a unit or stations tells everybody once the state has changed:
// the podium goes and the end of free grouping is announced.
void after_units_opened(Engine& e, bool was_free) {
  SessionState& s = e.state();
  if (s.podium) {
    s.podium.reset();
    e.publish(EngineOut::ToAll{ServerMsg::Podium{RawJson::null()}});
  }
  // This helper does not end free grouping itself. It compares the caller's value from before the
  // opening with the state now, so callers must read the flag before they open anything.
  if (was_free && !s.free_grouping) {
    e.broadcast_free_groups();
    e.broadcast_group_info();
  }
}

// Each device its own unit: its group's station, or what it may answer of the
// open unit.
void send_unit_views(Engine& e) {
  // A participant for whom the state yields no view is skipped and gets no message from this
  // opening.
  for (const auto& id : connected_people(e.state()))
    if (auto view = e.state().unit_view_for(id, now_ms())) e.publish(EngineOut::ToClient{id, std::move(*view)});
}

}  // namespace

void Engine::on(EngineMsg::OpenUnit& m) {
  const bool was_free = state_.free_grouping;
  // The state does the checking and the opening in one call and its error is passed on unchanged,
  // so everything after this line may rely on the unit being open.
  if (auto r = state_.open_unit(m.complex_id, m.deadline_ms); !r) return m.reply.send(Refused(r.error()));
  after_units_opened(*this, was_free);
  for (const auto& q : state_.questions)
    if (q.complex_id == m.complex_id && q.status == QuestionStatus::open) store(stamp("open", q.sq_id));
  send_unit_views(*this);
  publish_snapshot();
  m.reply.send({});
}

void Engine::on(EngineMsg::CloseUnit& m) {
  std::vector<std::int64_t> closed;
  for (auto& q : state_.questions) {
    if (q.complex_id != m.complex_id || q.status != QuestionStatus::open) continue;
    q.status = QuestionStatus::closed;
    q.deadline_ms.reset();
    closed.push_back(q.sq_id);
  }
  // An empty list means the loop changed nothing, so refusing this late is still without effect.
  // An unknown unit and one with no open question get the same answer.
  if (closed.empty()) return m.reply.send(Refused(SessionError::TransitionNotAllowed));
  // The last question closed in list order stands for the unit: closing 4, 5 and 6 leaves 6.
  // Unlike CloseQuestion, no current question is set; it is cleared below.
  state_.last_closed = closed.back();
  state_.discussion_dismissed = false;
  state_.qa.shown.reset();
  state_.current_question.reset();
  for (std::int64_t id : closed) store(stamp("closed", id));
  publish(EngineOut::ToAll{ServerMsg::UnitClose{m.complex_id}});
  publish_snapshot();
  m.reply.send({});
}

void Engine::on(EngineMsg::OpenStations& m) {
  const bool was_free = state_.free_grouping;
  // The assignments are read again below to find what to stamp, so they must not be moved into
  // this call.
  if (auto r = state_.open_stations(m.assignments, m.deadline_ms); !r) return m.reply.send(Refused(r.error()));
  after_units_opened(*this, was_free);
  // A unit assigned to two groups is stamped once per assignment.
  for (const auto& [unit, pos] : m.assignments)
    for (const auto& q : state_.questions)
      if (q.complex_id == unit && q.status == QuestionStatus::open) store(stamp("open", q.sq_id));
  send_unit_views(*this);
  publish_snapshot();
  m.reply.send({});
}

void Engine::on(EngineMsg::CloseStations& m) {
  auto closed = state_.close_stations();
  if (!closed) return m.reply.send(Refused(closed.error()));
  // The state reports the closed questions by unit. For each entry the stamps are stored first,
  // then one closing message for the unit goes to everybody.
  for (const auto& [unit, ids] : *closed) {
    for (std::int64_t id : ids) store(stamp("closed", id));
    publish(EngineOut::ToAll{ServerMsg::UnitClose{unit}});
  }
  publish_snapshot();
  m.reply.send({});
}

// ---- Whole questions and the session ----------------------------------------

void Engine::on(EngineMsg::ExcludeQuestion& m) {
  if (state_.question(m.sq_id) == nullptr) return m.reply.send(Refused(SessionError::UnknownQuestion));
  // Exclusion works in any status and can be taken back. Repeating a request leaves the set as it
  // is but is still stored and broadcast.
  if (m.excluded)
    state_.excluded_questions.insert(m.sq_id);
  else
    state_.excluded_questions.erase(m.sq_id);
  store(StoreWrite{StoreWrite::QuestionExcluded{m.sq_id, m.excluded}});
  broadcast_scores(m.sq_id);
  broadcast_podium();
  publish_snapshot();
  m.reply.send({});
}

void Engine::on(EngineMsg::SendSolution& m) {
  const LiveQuestion* q = state_.question(m.sq_id);
  if (q == nullptr) return m.reply.send(Refused(SessionError::UnknownQuestion));
  // The solution can follow only a reveal, never replace it. The status stays revealed, so the
  // same solution may be sent again.
  if (q->status != QuestionStatus::revealed) return m.reply.send(Refused(SessionError::TransitionNotAllowed));
  state_.solution_sent.insert(m.sq_id);
  RevealMsg reveal;
  reveal.sq_id = m.sq_id;
  reveal.solution_md = q->solution_md;
  reveal.chart = RawJson::of(state_.chart(m.sq_id));
  reveal.i18n = RawJson::of(state_.solution_payload(m.sq_id));
  reveal.explain = RawJson::of(state_.solution_choices(m.sq_id));
  publish(EngineOut::ToAll{std::move(reveal)});
  publish_snapshot();
  m.reply.send({});
}

void Engine::on(EngineMsg::ReviewData& m) {
  const LiveQuestion* q = state_.question(m.sq_id);
  // An unknown question and one still queued or open both give an empty answer, so the caller
  // cannot tell these cases apart. Nothing is changed or published here.
  if (q == nullptr || (q->status != QuestionStatus::closed && q->status != QuestionStatus::revealed))
    return m.reply.send(std::nullopt);
  m.reply.send(review_data(state_, *q));
}

void Engine::on(EngineMsg::AppendQuestions& m) {
  if (state_.phase == Phase::ended) return m.reply.send(Refused(SessionError::SessionEnded));
  // With next set, the state decides where the questions go; otherwise they join the end of the
  // list in the order given. Either way they are moved out of the request.
  if (m.next) {
    state_.append_questions(std::move(m.questions));
  } else {
    for (auto& q : m.questions) state_.questions.push_back(std::move(q));
  }
  // Texts for a unit id that is already present replace the old ones.
  for (auto& [id, texts] : m.units) state_.complexes.insert_or_assign(id, std::move(texts));
  publish_snapshot();
  m.reply.send({});
}

void Engine::on(EngineMsg::DismissDiscussion& m) {
  // The dismissal holds until a question is opened, closed or revealed or a unit is closed, as
  // those handlers reset the flag.
  state_.discussion_dismissed = true;
  state_.standing_station_ids.clear();
  publish(EngineOut::ToAll{ServerMsg::Dismiss{}});
  publish_snapshot();
  m.reply.send(std::monostate{});
}

void Engine::on(EngineMsg::Confidence& m) { m.reply.send(state_.confidence(m.sq_id)); }

void Engine::on(EngineMsg::SetBeamerOnly& m) {
  state_.beamer_only = m.on;
  publish_snapshot();
  m.reply.send(std::monostate{});
}

void Engine::on(EngineMsg::SetReview& m) {
  state_.review = m.on;
  publish(EngineOut::ToAll{ServerMsg::Review{m.on}});
  publish_snapshot();
  m.reply.send(std::monostate{});
}

void Engine::on(EngineMsg::SetJoinCode& m) {
  state_.join_code = std::move(m.code);
  publish_snapshot();
  m.reply.send(std::monostate{});
}

void Engine::on(EngineMsg::SetQuestionLang& m) {
  // The normalized value is what gets stored and announced, not the text of the request. Questions
  // opened later are built with it; this handler does not send an open one again.
  state_.question_lang = sprachfassungen::normalize_lang(m.lang);
  publish(EngineOut::ToAll{ServerMsg::QuestionLang{state_.question_lang}});
  publish_snapshot();
  m.reply.send(std::monostate{});
}

}  // namespace hw::session
