// Group work: planned rounds, moving members, and the groups participants form
// themselves.
#include <algorithm>

#include "session/engine/engine.hpp"

namespace hw::session {
namespace {

// Without a group phase nobody counts as grouped, so callers need not check for one first.
bool in_any_group(const SessionState& s, std::string_view client_id) {
  if (!s.group_phase) return false;
  return std::any_of(s.group_phase->groups.begin(), s.group_phase->groups.end(), [&](const LiveGroup& g) {
    return std::find(g.member_ids.begin(), g.member_ids.end(), client_id) != g.member_ids.end();
  });
}

void send_state(Engine& e, const std::string& client_id) {
  e.publish(EngineOut::ToClient{client_id, e.state().participant_state(client_id, now_ms())});
}

}  // namespace

void Engine::on(EngineMsg::GroupsRound& m) {
  // The ids are copied before the new plan is set, because the old groups can no longer be relied
  // on afterwards.
  std::vector<std::string> former;
  if (state_.group_phase)
    for (const auto& g : state_.group_phase->groups) former.insert(former.end(), g.member_ids.begin(), g.member_ids.end());

  state_.set_group_plan(std::move(m.arrangement));

  // Whoever lost their group sees the plain session again; the others learn
  // their new group below.
  for (const auto& id : former) {
    auto p = state_.participants.find(id);
    if (p == state_.participants.end() || !p->second.connected) continue;
    // If a and b were grouped and the new round holds only b, then a is sent the full state here
    // and b is left to the group broadcast.
    if (state_.group_phase && in_any_group(state_, id)) continue;
    send_state(*this, id);
  }
  broadcast_group_info();
  publish_snapshot();
  m.reply.send(std::monostate{});
}

void Engine::on(EngineMsg::Roster& m) { m.reply.send(roster(state_)); }

void Engine::on(EngineMsg::NextGuestNumber& m) { m.reply.send(state_.next_guest_number); }

void Engine::on(EngineMsg::FreeGrouping& m) {
  state_.set_free_grouping(m.on);
  broadcast_free_groups();
  if (!m.on) broadcast_group_info();
  publish_snapshot();
  m.reply.send(std::monostate{});
}

void Engine::on(EngineMsg::GroupSelf& m) {
  bool done = false;
  switch (m.action) {
    case EngineMsg::GroupSelf::Action::create:
      // A letter comes back only if a group was created. It also forms the stored id: letter C is
      // recorded as "group-free-C" under the name C.
      if (auto letter = state_.create_free_group(m.client_id)) {
        store(StoreWrite{StoreWrite::Joined{std::nullopt, "group-free-" + *letter, *letter, std::nullopt}});
        done = true;
      }
      break;
    case EngineMsg::GroupSelf::Action::join:
      done = state_.join_group(m.client_id, m.letter, false);
      break;
    case EngineMsg::GroupSelf::Action::leave:
      done = state_.leave_groups(m.client_id);
      break;
  }
  // There is no reply channel for this request. A failed action is answered with the sender's own
  // view alone, and neither the others nor the snapshot are touched.
  if (!done) {
    // The device learns from its own view that nothing changed.
    publish(EngineOut::ToClient{m.client_id, free_groups_for(state_, m.client_id)});
    return;
  }
  broadcast_free_groups();
  publish_snapshot();
}

void Engine::on(EngineMsg::MoveToGroup& m) {
  // A missing letter means leaving. The outcome of either call is not looked at, so the views are
  // sent and the request is answered even if nothing moved.
  if (m.letter)
    state_.join_group(m.client_id, *m.letter, true);
  else
    state_.leave_groups(m.client_id);
  broadcast_free_groups();
  // While participants form groups themselves, the broadcast above is enough. Otherwise group
  // details go out too, and the moved participant gets a full state if the session knows the id.
  if (!state_.free_grouping) {
    broadcast_group_info();
    if (state_.participants.contains(m.client_id)) send_state(*this, m.client_id);
  }
  publish_snapshot();
  m.reply.send(std::monostate{});
}

void Engine::on(EngineMsg::MoveMember& m) {
  // These views point into the strings of the request, which outlives the call, so nothing is
  // copied.
  std::optional<std::string_view> client_id;
  if (m.client_id) client_id = *m.client_id;
  std::optional<std::string_view> slot;
  if (m.slot) slot = *m.slot;
  auto moved = state_.move_member(client_id, m.label, slot);
  if (!moved) {
    m.reply.send(std::nullopt);
    return;
  }
  // The id is taken from the result because the request may leave the client id out. It has to be
  // read before the result is moved into the reply.
  if (state_.participants.contains(moved->member_id)) send_state(*this, moved->member_id);
  broadcast_group_info();
  publish_snapshot();
  m.reply.send(std::move(moved));
}

}  // namespace hw::session
