// The engine's handlers for the audience question wall: asking and voting by
// participants, tagging, moderation and the wall's switches by the lecturer.
#include "session/engine/engine.hpp"

namespace hw::session {
namespace {

// The asker's group: the first group of the arrangement that lists it.
std::optional<QaGroup> group_of_asker(const SessionState& s, std::string_view client_id) {
  // Without a group phase the question carries no group, and the same holds for an asker no group
  // lists.
  if (!s.group_phase) return std::nullopt;
  for (const auto& g : s.group_phase->groups)
    for (const auto& id : g.member_ids)
      if (id == client_id) return QaGroup{g.slot, g.name};
  return std::nullopt;
}

ServerMsg qa_reply(bool ok, std::optional<std::uint32_t> id, bool pending, std::string reason) {
  return QaReplyMsg{ok, id, pending, std::move(reason)};
}

using VoteOp = std::expected<bool, QaError> (QaWall::*)(std::string_view, std::uint32_t, bool, std::uint64_t);

// The shared body of up and down votes; op picks the wall's method. Whatever the outcome, the
// voter gets their own view, while storing, broadcasting and the snapshot depend on a real change.
void cast_vote(Engine& e, const std::string& client, std::uint32_t id, bool flag, VoteOp op) {
  SessionState& s = e.state();
  bool changed = false;
  if (s.is_real_participant(client)) {
    auto r = (s.qa.*op)(client, id, flag, now_ms());
    // Three outcomes fold into one flag: an error means refused, false means the vote already
    // stood that way, and just true counts as a change.
    changed = r && *r;
  }
  if (changed) {
    if (const QaItem* item = s.qa.find(id)) e.store(StoreWrite{StoreWrite::QaPosted{*item}});
    e.broadcast_qa();
  }
  // A refused vote is answered only by the voter's fresh own view.
  e.publish(EngineOut::ToClient{client, ServerMsg::QaMine{RawJson::of(s.qa.mine_view(client))}});
  if (changed) e.publish_snapshot();
}

}  // namespace

// Answers the asker in a fixed order: first the views that hold the new entry, then the reply with
// its id. By the time the reply arrives, the asker's own list has been sent.
void Engine::on(EngineMsg::QaAsk& m) {
  const std::string& client = m.client_id;
  // A client that is not a real participant gets a refusal with an empty reason, and the wall
  // stays untouched.
  if (!state_.is_real_participant(client)) {
    publish(EngineOut::ToClient{client, qa_reply(false, std::nullopt, false, {})});
    return;
  }
  const std::string label = state_.label_of(client);
  // A question sent without a reach goes to all when the wall allows that, otherwise to the
  // teacher alone.
  const QaReach reach = m.reach.value_or(state_.qa.all_allowed ? QaReach::all : QaReach::teacher);
  // Must be read before ask(), which moves next_id on for a new entry. With 7 before and 8 after,
  // the question is new; 7 both times means a repeat.
  const std::uint32_t before = state_.qa.next_id;
  auto asked = state_.qa.ask(client, label, m.text, reach, group_of_asker(state_, client), m.file, now_ms());
  if (!asked) {
    publish(EngineOut::ToClient{client, qa_reply(false, std::nullopt, false, std::string(to_text(asked.error())))});
    return;
  }
  // A repeated question comes back with the id of its first copy and no new id.
  const bool is_new = state_.qa.next_id != before;
  const QaItem* item = state_.qa.find(*asked);
  const bool pending = item != nullptr && item->status == QaStatus::pending;
  const bool teacher_only = item != nullptr && item->reach == QaReach::teacher;
  // A repeat changes nothing on the wall, so it is neither stored nor broadcast; the asker still
  // gets their own view and a positive reply.
  if (is_new && item != nullptr) {
    store(StoreWrite{StoreWrite::QaPosted{*item}});
    // Three cases: a teacher-only entry refreshes just the asker's view, even while pending; an
    // open one goes to everybody; any other pending one causes no wall update, and the asker
    // learns of it through QaMine.
    if (teacher_only)
      publish(EngineOut::ToClient{client, ServerMsg::Qa{RawJson::of(state_.qa_view_for(client))}});
    else if (!pending)
      broadcast_qa();
  }
  publish(EngineOut::ToClient{client, ServerMsg::QaMine{RawJson::of(state_.qa.mine_view(client))}});
  if (is_new) publish_snapshot();
  publish(EngineOut::ToClient{client, qa_reply(true, *asked, pending, {})});
}

void Engine::on(EngineMsg::QaVote& m) { cast_vote(*this, m.client_id, m.id, m.up, &QaWall::vote); }
void Engine::on(EngineMsg::QaDown& m) { cast_vote(*this, m.client_id, m.id, m.down, &QaWall::downvote); }

void Engine::on(EngineMsg::QaTag& m) {
  // A missing tag is passed on as an empty text. A refusal returns before anything is stored or
  // sent.
  if (!state_.qa.set_tag(m.id, m.tag.value_or(std::string()))) {
    m.reply.send(std::unexpected(SessionError::TransitionNotAllowed));
    return;
  }
  if (const QaItem* item = state_.qa.find(m.id)) store(StoreWrite{StoreWrite::QaPosted{*item}});
  broadcast_qa();
  publish_snapshot();
  m.reply.send({});
}

void Engine::on(EngineMsg::QaHideBelow& m) {
  state_.qa.set_hide_below(m.n);
  broadcast_qa();
  publish_snapshot();
  m.reply.send(std::monostate{});
}

void Engine::on(EngineMsg::QaSet& m) {
  // Entries keep their status; switching off takes the shown entry off the beamer.
  state_.qa.set_switches(m.enabled, m.moderated, m.all_allowed);
  broadcast_qa();
  publish_snapshot();
  m.reply.send(std::monostate{});
}

void Engine::on(EngineMsg::QaAttach& m) {
  state_.qa.set_attach_allowed(m.allowed);
  broadcast_qa();
  publish_snapshot();
  m.reply.send(std::monostate{});
}

void Engine::on(EngineMsg::QaAction& m) {
  if (!state_.qa.apply_action(m.id, m.action)) {
    m.reply.send(std::unexpected(SessionError::TransitionNotAllowed));
    return;
  }
  // Looked up after the action, so that the record stored and the author's view carry the new
  // status. The author gets a view of their own because the broadcast wall view is a separate
  // message from QaMine.
  if (const QaItem* item = state_.qa.find(m.id)) {
    store(StoreWrite{StoreWrite::QaPosted{*item}});
    const std::string author = item->client_id;
    publish(EngineOut::ToClient{author, ServerMsg::QaMine{RawJson::of(state_.qa.mine_view(author))}});
  }
  broadcast_qa();
  publish_snapshot();
  m.reply.send({});
}

}  // namespace hw::session
