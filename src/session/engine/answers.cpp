// Answers: a device's submission, and the lecturer's work on the answers given.
#include <algorithm>

#include "question/types.hpp"
#include "session/engine/engine.hpp"
#include "session/engine/submissions.hpp"
#include "session/results.hpp"
#include "session/state/answers.hpp"

namespace hw::session {
namespace {

// The first group of the arrangement that lists the device, or none.
const LiveGroup* group_of(const SessionState& s, std::string_view client_id) {
  if (!s.group_phase) return nullptr;
  for (const auto& g : s.group_phase->groups)
    if (std::find(g.member_ids.begin(), g.member_ids.end(), client_id) != g.member_ids.end()) return &g;
  return nullptr;
}

// The cluster text the answer key holds for the question; empty without one.
std::string cluster_of(const SessionState& s, std::string_view key, std::int64_t sq_id) {
  auto p = s.participants.find(key);
  if (p == s.participants.end()) return {};
  auto c = p->second.clusters.find(sq_id);
  return c == p->second.clusters.end() ? std::string() : c->second;
}

// Whether the answerer's record holds exactly this answer to the question, excluded or not.
bool holds(const SessionState& s, const std::string& answerer, std::int64_t sq_id, const nlohmann::json& payload) {
  auto p = s.participants.find(answerer);
  if (p == s.participants.end()) return false;
  auto a = p->second.answers.find(sq_id);
  if (a != p->second.answers.end()) return a->second == payload;
  auto x = p->second.excluded_answers.find(sq_id);
  return x != p->second.excluded_answers.end() && x->second == payload;
}

// The revealed question's result goes out again when it is the one on show.
void resend_reveal(Engine& e, std::int64_t sq_id) {
  const LiveQuestion* q = e.state().question(sq_id);
  if (!q || q->status != QuestionStatus::revealed || !e.state().is_shown_reveal(sq_id)) return;
  e.publish(EngineOut::ToAll{e.state().reveal_payload(*q)});
}

// One cluster record per changed answer key, with the text it holds now.
void store_clusters(Engine& e, const std::vector<std::string>& keys, std::int64_t sq_id) {
  for (const auto& key : keys)
    e.store(StoreWrite{StoreWrite::AnswerCluster{key, cluster_of(e.state(), key, sq_id), sq_id}});
}

// A cluster change: the record of every answer it touched, the cockpit, the
// reply; a refusal only replies.
template <class Keys>
void finish_cluster_change(Engine& e, EngineMsg::Ok& reply, const std::expected<Keys, SessionError>& keys,
                           std::int64_t sq_id) {
  if (!keys) return reply.send(std::unexpected(keys.error()));
  if constexpr (std::is_same_v<Keys, std::string>)
    store_clusters(e, {*keys}, sq_id);
  else
    store_clusters(e, *keys, sq_id);
  e.publish_snapshot();
  reply.send({});
}

}  // namespace

void Engine::on(EngineMsg::AnswerSubmit& m) {
  // A submission seen before is not taken again (no second answer_in, no second
  // record): stored, it is acknowledged again and nothing else; still waiting for
  // its commit, the acknowledgement follows that. The app resends what is pending
  // after every state, so repeats are common.
  switch (submissions_->seen(m.client_id, m.submit_id)) {
    case Submissions::Seen::stored:
      publish(EngineOut::ToClient{m.client_id, ServerMsg::AnswerAck{m.submit_id}});
      return;
    case Submissions::Seen::pending:
      return;
    case Submissions::Seen::unknown:
      break;
  }
  const LiveGroup* group = group_of(state_, m.client_id);
  const std::string& answerer = group ? group->slot : m.client_id;
  if (!restored_.empty()) {
    if (auto r = restored_.find({answerer, m.sq_id}); r != restored_.end() && holds(state_, answerer, m.sq_id, m.payload)) {
      publish(EngineOut::ToClient{m.client_id, ServerMsg::AnswerAck{m.submit_id}});
      return;
    }
  }
  nlohmann::json payload = m.payload;

  auto refusal = [&](std::string message) {
    return EngineOut::ToClient{m.client_id, ServerErrorMsg{"answer_rejected", std::move(message), m.sq_id, m.submit_id}};
  };
  // An answer that could not be stored is never acknowledged, nor taken into the
  // live results.
  if (!store_open()) {
    publish(refusal(std::string(kAnswerNotStored)));
    return;
  }
  std::expected<bool, SessionError> checked = std::unexpected(SessionError::QuestionNotOpen);
  std::optional<nlohmann::json> before;
  if (auto rec = state_.participants.find(answerer); rec != state_.participants.end())
    if (auto a = rec->second.answers.find(m.sq_id); a != rec->second.answers.end()) before = a->second;
  if (state_.may_answer(m.client_id, m.sq_id)) checked = validate_answer(state_, answerer, m.sq_id, std::move(payload));
  if (!checked) {
    // A resend of an answer given up after its question closed hears why it does not count.
    const auto nk = rewrites_->not_kept.find(m.client_id);
    const bool not_kept = nk != rewrites_->not_kept.end() && nk->second.contains(m.submit_id);
    publish(refusal(std::string(not_kept ? kAnswerNotStored : to_text(checked.error()))));
    return;
  }
  // This answer replaces any earlier one of the same answerer still waiting to be written again.
  if (!rewrites_->waiting.empty()) rewrites_->waiting.erase({answerer, m.sq_id});
  if (!restored_.empty()) restored_.erase({answerer, m.sq_id});

  const LiveQuestion* q = state_.question(m.sq_id);
  // The record takes the payload itself unless the answer feed or the group still need it.
  const bool feed = windows_listen();
  StoreWrite::Answer record{m.time_taken_s, answerer, group ? std::optional<std::string>(m.client_id) : std::nullopt,
                            feed || group ? m.payload : std::move(m.payload), m.sq_id, state_.label_of(answerer)};
  // The acknowledgement waits for the commit of the answer's transaction: the
  // writer settles the ticket. Without a writer nothing is stored anywhere, and the
  // answer is acknowledged at once.
  if (store_) {
    std::optional<Submissions::Undo> undo;
    if (auto rec = state_.participants.find(answerer); rec != state_.participants.end())
      if (auto a = rec->second.answers.find(m.sq_id); a != rec->second.answers.end())
        undo = Submissions::Undo{answerer, m.sq_id, a->second, std::move(before), m.time_taken_s,
                                 group ? std::optional<std::string>(m.client_id) : std::nullopt};
    record.done = submissions_->ticket(m.client_id, m.submit_id, std::move(undo));
  } else
    publish(EngineOut::ToClient{m.client_id, ServerMsg::AnswerAck{m.submit_id}});
  store_then(StoreWrite{std::move(record)}, [&] { return refusal(std::string(kAnswerNotStored)); });
  if (q && q->qtype == question::QuestionType::ideas)
    store(StoreWrite{StoreWrite::AnswerCluster{answerer, cluster_of(state_, answerer, m.sq_id), m.sq_id}});

  if (group) {
    auto me = state_.participants.find(m.client_id);
    std::string by = me == state_.participants.end() ? std::string() : me->second.label;
    state_.group_answers.insert_or_assign(group_answer_key(group->slot, m.sq_id), std::pair{m.sq_id, by});
    for (const auto& id : group->member_ids)
      if (id != m.client_id) publish(EngineOut::ToClient{id, GroupAnswerMsg{m.sq_id, RawJson::of(m.payload), by}});
  }

  if (feed) {
    const bool variant = q && q->qtype == question::QuestionType::open && text_matches_accept(q->options, m.payload);
    publish(AnswerInEvent{m.client_id, state_.label_of(answerer), m.sq_id, m.time_taken_s, std::move(m.payload), variant});
  }
  publish_snapshot();
}

// The live results count only what is stored: an answer whose write failed goes out of
// the tallies again, the one before it back in, unless a later answer took its place.
bool take_back(SessionState& state, const Submissions::Undo& u) {
  auto rec = state.participants.find(u.answerer);
  if (rec == state.participants.end()) return false;
  LiveParticipant& p = rec->second;
  auto a = p.answers.find(u.sq_id);
  if (a == p.answers.end() || a->second != u.put) return false;
  take_answer(state, u.answerer, p, u.sq_id);
  if (u.before) put_answer(state, u.answerer, p, u.sq_id, *u.before);
  return true;
}

// ---- Moderation ----

void Engine::on(EngineMsg::WordcloudHide& m) {
  if (auto r = state_.wordcloud_hide(m.sq_id, m.key, m.hidden); !r) {
    m.reply.send(std::unexpected(r.error()));
    return;
  }
  resend_reveal(*this, m.sq_id);
  publish_snapshot();
  m.reply.send({});
}

void Engine::on(EngineMsg::RemoveParticipant& m) {
  auto label = state_.remove_participant(m.client_id);
  if (!label) {
    m.reply.send(std::unexpected(label.error()));
    return;
  }
  publish(EngineOut::ToClient{m.client_id, ServerMsg::Removed{}});
  publish(PresenceEvent{m.client_id, std::move(*label), false});
  broadcast_group_info();
  publish_snapshot();
  m.reply.send({});
}

void Engine::on(EngineMsg::ExcludeAnswer& m) {
  auto key = state_.exclude_answer(m.client_id, m.sq_id, m.excluded);
  if (!key) {
    m.reply.send(std::unexpected(key.error()));
    return;
  }
  store(StoreWrite{StoreWrite::AnswerExcluded{std::move(*key), m.sq_id, m.excluded}});
  resend_reveal(*this, m.sq_id);
  broadcast_scores(m.sq_id);
  broadcast_podium();
  publish_snapshot();
  m.reply.send({});
}

void Engine::on(EngineMsg::GradeAnswer& m) {
  auto key = state_.grade_answer(m.client_id, m.sq_id, m.grade, m.comment);
  if (!key) {
    m.reply.send(std::unexpected(key.error()));
    return;
  }
  // The state refused grades above 100, so the narrowing is exact.
  std::optional<std::uint32_t> grade;
  if (m.grade) grade = static_cast<std::uint32_t>(*m.grade);
  store(StoreWrite{StoreWrite::AnswerGraded{grade, std::move(*key), m.comment, m.sq_id}});
  broadcast_scores(m.sq_id);
  broadcast_podium();
  publish_snapshot();
  m.reply.send({});
}

void Engine::on(EngineMsg::ClusterAnswer& m) {
  finish_cluster_change(*this, m.reply, state_.cluster_answer(m.client_id, m.sq_id, m.name), m.sq_id);
}

void Engine::on(EngineMsg::IdeaGroup& m) {
  finish_cluster_change(*this, m.reply, state_.set_idea_group(m.client_id, m.sq_id, m.idx, m.name), m.sq_id);
}

void Engine::on(EngineMsg::IdeaGroupByKeys& m) {
  finish_cluster_change(*this, m.reply, state_.idea_group_by_keys(m.sq_id, m.keys, m.name), m.sq_id);
}

void Engine::on(EngineMsg::IdeaGroupAdd& m) {
  if (auto r = state_.idea_group_add(m.sq_id, m.name); !r) {
    m.reply.send(std::unexpected(r.error()));
    return;
  }
  publish_snapshot();
  m.reply.send({});
}

// Answers filed under the removed name keep it; only the list forgets it.
void Engine::on(EngineMsg::IdeaGroupRemove& m) {
  std::size_t removed = 0;
  if (auto list = state_.idea_groups.find(m.sq_id); list != state_.idea_groups.end())
    removed = std::erase(list->second, m.name);
  if (removed == 0) {
    m.reply.send(std::unexpected(SessionError::UnknownQuestion));
    return;
  }
  publish_snapshot();
  m.reply.send({});
}

void Engine::on(EngineMsg::IdeaGroupRename& m) {
  finish_cluster_change(*this, m.reply, state_.idea_group_rename(m.sq_id, m.old_name, m.new_name), m.sq_id);
}

void Engine::on(EngineMsg::ClusterRename& m) {
  finish_cluster_change(*this, m.reply, state_.cluster_rename(m.sq_id, m.old_name, m.new_name), m.sq_id);
}

}  // namespace hw::session
