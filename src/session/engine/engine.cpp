#include "session/engine/engine.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "log.hpp"
#include "session/engine/submissions.hpp"
#include "session/state/answers.hpp"
#include "session/relay/marks.hpp"
#include "session/results.hpp"
#include "session/snapshot.hpp"
#include "session/tempo.hpp"

namespace hw::session {

namespace {

// The slot of the first group that lists the client, none without one.
std::optional<std::string> slot_of(const SessionState& s, std::string_view client_id) {
  if (!s.group_phase) return std::nullopt;
  for (const auto& g : s.group_phase->groups)
    for (const auto& id : g.member_ids)
      if (id == client_id) return g.slot;
  return std::nullopt;
}

template <class F>
void each_connected_person(const SessionState& s, F&& f) {
  for (const auto& [id, p] : s.participants)
    if (p.connected && !is_reserved_client_id(id)) f(id);
}

bool is_last(const EngineMsg& msg) {
  return std::holds_alternative<EngineMsg::End>(msg.body) || std::holds_alternative<EngineMsg::Suspend>(msg.body);
}

boost::asio::awaitable<void> run_engine(Engine engine, EngineReceiver requests) {
  for (;;) {
    std::optional<EngineMsg> msg;
    if (const auto wake = engine.next_wake()) {
      bool timed_out = false;
      msg = co_await requests.recv_until(*wake, timed_out);
      if (timed_out) {
        engine.settle_failed_writes();
        if (engine.snapshot_pending() && std::chrono::steady_clock::now() >= engine.snapshot_due())
          engine.flush_snapshot();
        continue;
      }
    } else {
      msg = co_await requests.recv();
    }
    if (!msg) break;  // every sender is gone
    // Ending and suspending stop the engine even when they fail.
    bool go_on = !is_last(*msg);
    try {
      go_on = engine.handle(std::move(*msg));
    } catch (const std::exception& e) {
      // A fault in one request must not end the session; its reply, if any,
      // goes unanswered.
      log_line("Session engine: request failed: {}", e.what());
    }
    // The next request waits until this one's records are queued: a writer that
    // falls behind slows the engine down instead of losing what it acknowledged.
    co_await engine.drain_store();
    if (!go_on) break;
  }
  engine.flush_snapshot();
  // Requests still queued are dropped with their reply channels unanswered.
  requests.close();
}

}  // namespace

Engine::Engine(SessionState state, EngineOutSender out, std::optional<StoreWriteSender> store,
               std::shared_ptr<WriteCounts> counts)
    : state_(std::move(state)),
      out_(std::move(out)),
      store_(std::move(store)),
      counts_(counts ? std::move(counts) : std::make_shared<WriteCounts>()),
      submissions_(std::make_shared<Submissions>(out_)),
      rewrites_(std::make_shared<Rewrites>()) {
  for (const auto& [id, p] : state_.participants) {
    for (const auto& [sq, payload] : p.answers) restored_.emplace(id, sq);
    for (const auto& [sq, payload] : p.excluded_answers) restored_.emplace(id, sq);
  }
}

bool Engine::handle(EngineMsg msg) {
  settle_failed_writes();
  // Suspending and ending are the last requests an engine carries out.
  const bool last = is_last(msg);
  const auto* request_state = std::get_if<EngineMsg::RequestState>(&msg.body);
  const bool asks = last || (request_state != nullptr && request_state->client_id.empty());
  std::visit([this](auto& m) { on(m); }, msg.body);
  if (snapshot_dirty_ && (asks || std::chrono::steady_clock::now() >= snapshot_due())) flush_snapshot();
  return !last;
}

void Engine::flush_snapshot() {
  if (!snapshot_dirty_) return;
  snapshot_dirty_ = false;
  last_snapshot_ = std::chrono::steady_clock::now();
  // With no window listening the snapshot would be built for nobody (500 participants'
  // worth every 150 ms); one that subscribes later gets only later ones anyway.
  if (!out_.latest_read()) {
    counts_->failing_shown.store(counts_->failing.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return;
  }
  nlohmann::json snap;
  std::shared_ptr<const nlohmann::json> participants;
  try {
    snap = cockpit_snapshot_apart(state_, marks_ ? *marks_ : no_device_marks());
    participants = participants_.get(state_);
  } catch (const std::exception& e) {
    // The windows keep the last good snapshot; the next change tries again.
    log_line("Session engine: snapshot failed: {}", e.what());
    return;
  }
  snap["store_dropped"] = counts_->dropped.load(std::memory_order_relaxed);
  snap["write_failures"] = answers_not_stored();
  const bool failing = counts_->failing.load(std::memory_order_relaxed);
  counts_->failing_shown.store(failing, std::memory_order_relaxed);
  snap["writes_failing"] = failing;
  ++snapshots_built_;
  out_.set_latest(EngineOut{EngineOut::State{std::make_shared<const nlohmann::json>(std::move(snap)), state_asked_, std::move(participants)}});
}

void Engine::publish(EngineOut::ToClient item) { out_.send_to_own(EngineOut{std::move(item)}, EngineOut::device_route); }
void Engine::publish(EngineOut::ToAll item) { out_.send(EngineOut{std::move(item)}); }
bool Engine::windows_listen() const {
  static const std::string route(kWindowsRoute);
  return out_.reaches(route);
}

void Engine::publish(PresenceEvent event) { out_.send_to(std::string(kWindowsRoute), EngineOut{std::move(event)}); }
void Engine::publish(AnswerInEvent event) { out_.send_to(std::string(kWindowsRoute), EngineOut{std::move(event)}); }
void Engine::publish(AnswerRefusedEvent event) { out_.send_to(std::string(kWindowsRoute), EngineOut{std::move(event)}); }

void Engine::store(StoreWrite record) { hold(Held{std::move(record), std::nullopt}); }


void Engine::hold(Held h) {
  if (!store_) return;
  held_.push_back(std::move(h));
  pump_store();
}

std::uint64_t Engine::answers_not_stored() const { return rewrites_->waiting.size() + rewrites_->lost; }

void Engine::settle_failed_writes() {
  // The cockpit's warning clears once the writer succeeds again.
  if (counts_->failing.load(std::memory_order_relaxed) != counts_->failing_shown.load(std::memory_order_relaxed))
    publish_snapshot();
  auto& book = rewrites_->waiting;
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t stored_drains = counts_->stored_drains.load(std::memory_order_relaxed);
  if (submissions_->has_failed()) {
    for (auto& f : submissions_->take_failed()) {
      if (!f.undo) continue;  // no live record of it to write again
      const std::pair key{f.undo->answerer, f.undo->sq_id};
      auto it = book.find(key);
      if (f.again) {
        // Written again and failed again; one that a newer answer replaced is dropped.
        if (it != book.end() && it->second.submit_id == f.submit_id && it->second.in_flight) {
          it->second.in_flight = false;
          it->second.due = now + kRewriteAfter;
          it->second.stored_drains = stored_drains;
        }
        continue;
      }
      // Out of the tallies and the feed until it is stored; an answer a newer one has
      // replaced meanwhile is not written again.
      if (!take_back(state_, *f.undo)) continue;
      publish(AnswerRefusedEvent{f.client_id, f.undo->sq_id});
      book.insert_or_assign(
          key, Rewrites::Entry{f.client_id, f.submit_id, std::move(*f.undo), now + kRewriteAfter, stored_drains});
    }
    for (auto& s : submissions_->take_stored_again()) {
      if (!s.undo) continue;
      auto it = book.find({s.undo->answerer, s.undo->sq_id});
      if (it == book.end() || it->second.submit_id != s.submit_id) continue;  // replaced meanwhile
      book.erase(it);
      const Submissions::Undo& u = *s.undo;
      auto rec = state_.participants.find(u.answerer);
      if (rec == state_.participants.end()) continue;
      put_answer(state_, u.answerer, rec->second, u.sq_id, u.put);
      const LiveQuestion* q = state_.question(u.sq_id);
      const bool variant = q && q->qtype == question::QuestionType::open && text_matches_accept(q->options, u.put);
      publish(AnswerInEvent{s.client_id, state_.label_of(u.answerer), u.sq_id, u.time_taken_s, u.put, variant});
    }
    publish_snapshot();
  }
  give_up_rewrites(false);
  // Due now, or at once when the writer has stored something since: the disk has room again.
  for (auto& [key, e] : book) {
    if (e.in_flight || (e.due > now && stored_drains <= e.stored_drains)) continue;
    e.in_flight = true;
    const Submissions::Undo& u = e.answer;
    StoreWrite::Answer record{u.time_taken_s, u.answerer, u.submitted_by, u.put, u.sq_id, state_.label_of(u.answerer)};
    record.done = submissions_->ticket(e.client_id, e.submit_id, u, true);
    store(StoreWrite{std::move(record)});
    // An idea's cluster row follows its answer row, as at the first write.
    const LiveQuestion* q = state_.question(u.sq_id);
    if (q && q->qtype == question::QuestionType::ideas) {
      std::string cluster;
      if (auto p = state_.participants.find(u.answerer); p != state_.participants.end())
        if (auto c = p->second.clusters.find(u.sq_id); c != p->second.clusters.end()) cluster = c->second;
      store(StoreWrite{StoreWrite::AnswerCluster{u.answerer, std::move(cluster), u.sq_id}});
    }
  }
}

void Engine::give_up_rewrites(bool all) {
  auto& book = rewrites_->waiting;
  for (auto it = book.begin(); it != book.end();) {
    const LiveQuestion* q = state_.question(it->first.second);
    // One whose write is on its way waits for it: it may still be stored.
    if (it->second.in_flight || (!all && q && q->status == QuestionStatus::open)) {
      ++it;
      continue;
    }
    Rewrites::Entry& e = it->second;
    ++rewrites_->lost;
    rewrites_->not_kept[e.client_id].insert(e.submit_id);
    log_line("Session engine: an answer to question {} could not be stored before it closed", it->first.second);
    auto p = state_.participants.find(e.client_id);
    if (p != state_.participants.end() && p->second.connected)
      publish(EngineOut::ToClient{e.client_id, ServerErrorMsg{"answer_rejected", std::string(kAnswerNotStored),
                                                              e.answer.sq_id, e.submit_id}});
    it = book.erase(it);
    publish_snapshot();
  }
}

std::optional<std::chrono::steady_clock::time_point> Engine::next_wake() {
  std::optional<std::chrono::steady_clock::time_point> wake;
  if (snapshot_dirty_) wake = snapshot_due();
  if (submissions_->unsettled() > 0 || submissions_->has_failed() || !rewrites_->waiting.empty() ||
      counts_->failing_shown.load(std::memory_order_relaxed) || counts_->failing.load(std::memory_order_relaxed)) {
    // One look-out time serves every wait until it has passed: a time taken afresh at
    // each wait re-armed the task's timer at every request while answers were unsettled.
    const auto now = std::chrono::steady_clock::now();
    if (!failed_check_ || *failed_check_ <= now) failed_check_ = now + kFailedWriteCheck;
    if (!wake || *failed_check_ < *wake) wake = failed_check_;
  }
  return wake;
}

// Only a writer that has gone loses records; the live state stands, and the loss is
// counted where the lecturer sees it.
void Engine::lost(Held& h) {
  const std::uint64_t n = counts_->dropped.fetch_add(1, std::memory_order_relaxed) + 1;
  log_line("Session engine: the store writer has gone, record lost ({} so far)", static_cast<unsigned long long>(n));
  if (h.refusal) publish(std::move(*h.refusal));
  publish_snapshot();
}

bool Engine::pump_store() {
  while (!held_.empty()) {
    Held& h = held_.front();
    const rt::TrySend r = store_->offer(h.record);
    if (r == rt::TrySend::full) return false;
    if (r != rt::TrySend::sent) lost(h);
    held_.pop_front();
  }
  return true;
}

boost::asio::awaitable<void> Engine::drain_store() {
  while (!pump_store()) {
    // The windows keep their 150 ms while the writer catches up.
    if (snapshot_dirty_ && std::chrono::steady_clock::now() >= snapshot_due()) flush_snapshot();
    Held h = std::move(held_.front());
    held_.pop_front();
    StoreWrite record = std::move(h.record);
    if (!co_await store_->send(std::move(record))) lost(h);
  }
}

void Engine::broadcast_group_info() {
  if (!state_.group_phase) return;
  const auto& phase = *state_.group_phase;
  for (const auto& g : phase.groups)
    for (const auto& id : g.member_ids)
      publish(EngineOut::ToClient{id, GroupInfoMsg{phase.round, phase.rounds_total, g.name, g.member_labels}});
}

void Engine::broadcast_free_groups() {
  each_connected_person(state_, [&](const std::string& id) { publish(EngineOut::ToClient{id, free_groups_for(state_, id)}); });
}

void Engine::broadcast_qa() {
  each_connected_person(state_, [&](const std::string& id) {
    publish(EngineOut::ToClient{id, ServerMsg::Qa{RawJson::of(state_.qa.participant_view(id, slot_of(state_, id)))}});
  });
}

void Engine::broadcast_scores(std::int64_t sq_id) {
  for (auto& [client, msg] : state_.score_messages(sq_id)) publish(EngineOut::ToClient{client, std::move(msg)});
}

void Engine::broadcast_podium() {
  if (!state_.podium) return;
  nlohmann::json view = state_.restore_podium(state_.podium->names);
  publish(EngineOut::ToAll{ServerMsg::Podium{RawJson::of(view)}});
  const Ranking ranking = state_.ranking();
  each_connected_person(state_, [&](const std::string& id) {
    publish(EngineOut::ToClient{id, ServerMsg::PodiumMine{RawJson::of(SessionState::participant_score(ranking, id))}});
  });
}

void Engine::on(EngineMsg::Join& m) {
  const std::uint64_t now = join_clock_.now ? join_clock_.now() : now_ms();
  auto outcome = state_.join(m.request, now);
  if (outcome.held_until) {
    const std::uint64_t rate = std::max<std::uint64_t>(join_clock_.rate, 1);
    const std::uint64_t wait = *outcome.held_until > now ? *outcome.held_until - now : 0;
    m.reply.send(JoinHeld{std::chrono::milliseconds((wait + rate - 1) / rate)});
    return;
  }
  // Moves stand even when a later check refuses the join.
  for (const auto& move : outcome.moves) {
    if (move.send_replaced) publish(EngineOut::ToClient{move.old_client_id, ServerMsg::Replaced{}});
    store(StoreWrite{StoreWrite::Rebound{move.old_client_id, move.new_client_id}});
    on_relay_.erase(move.old_client_id);
  }
  if (!outcome.reply) {
    m.reply.send(std::move(outcome.reply.error()));
    return;
  }
  auto& admitted = *outcome.reply;
  const std::string& client = m.request.client_id;
  if (m.request.relay_peer)
    on_relay_.insert(client);
  else
    on_relay_.erase(client);
  m.reply.send(std::move(admitted.state));
  if (admitted.group_info) publish(EngineOut::ToClient{client, std::move(*admitted.group_info)});
  store(StoreWrite{std::move(admitted.joined)});
  publish(PresenceEvent{client, admitted.label, true});
  publish_snapshot();
}

void Engine::on(EngineMsg::Disconnected& m) {
  // Each route tells only of its own newest connection of the device; the other
  // route's may have come after it.
  if (m.via_relay != on_relay_.contains(m.client_id)) return;
  std::string label;
  if (auto it = state_.participants.find(m.client_id); it != state_.participants.end()) {
    it->second.connected = false;
    it->second.disconnected_at_ms = now_ms();
    label = it->second.label;
  }
  publish(PresenceEvent{m.client_id, std::move(label), false});
  publish_snapshot();
}

void Engine::on(EngineMsg::TempoVote& m) {
  if (!state_.is_real_participant(m.client_id)) return;
  const std::uint64_t now = now_ms();
  if (!tempo::record_vote(state_.tempo, m.client_id, m.value, now)) return;
  publish(EngineOut::ToClient{m.client_id, ServerMsg::Tempo{RawJson::of(tempo::participant_view(state_.tempo, m.client_id, now))}});
  publish_snapshot();
}

void Engine::on(EngineMsg::PeerRejected&) {
  if (state_.rejected_devices < UINT32_MAX) ++state_.rejected_devices;
  publish_snapshot();
}

void Engine::on(EngineMsg::MaxDevices& m) {
  state_.max_devices = m.count;
  publish_snapshot();
}

void Engine::on(EngineMsg::TempoSet& m) {
  state_.tempo.enabled = m.enabled;
  if (!m.enabled) state_.tempo.votes.clear();
  const std::uint64_t now = now_ms();
  each_connected_person(state_, [&](const std::string& id) {
    publish(EngineOut::ToClient{id, ServerMsg::Tempo{RawJson::of(tempo::participant_view(state_.tempo, id, now))}});
  });
  publish_snapshot();
  m.reply.send(std::monostate{});
}

void Engine::on(EngineMsg::RequestState& m) {
  if (m.client_id.empty()) {
    ++state_asked_;
    publish_snapshot();
  } else if (state_.is_real_participant(m.client_id)) {
    publish(EngineOut::ToClient{m.client_id, state_.participant_state(m.client_id, now_ms())});
  }
}

std::pair<EngineSender, EngineOutSender> start_engine(const boost::asio::any_io_executor& ex, SessionState state,
                                                      std::optional<StoreWriteSender> store,
                                                      std::shared_ptr<WriteCounts> counts, JoinClock join_clock) {
  auto [requests, receiver] = rt::Queue<EngineMsg>::make(ex, kEngineRequestCapacity);
  EngineOutSender out = rt::Broadcast<EngineOut>::make(ex, kEngineOutCapacity);
  Engine engine(std::move(state), out, std::move(store), std::move(counts));
  // The cockpit lists the devices with an outdated app or without the current files
  // from the marks the participant server and the relay record at each join.
  engine.set_device_marks(std::shared_ptr<const DeviceMarks>(std::shared_ptr<const void>(), &relay::device_marks()));
  engine.set_join_clock(std::move(join_clock));
  boost::asio::co_spawn(ex, run_engine(std::move(engine), std::move(receiver)), boost::asio::detached);
  return {std::move(requests), std::move(out)};
}

FreeGroupsMsg free_groups_for(const SessionState& state, std::string_view client_id) {
  FreeGroupsMsg m;
  m.open = state.free_grouping;
  if (!state.group_phase) return m;
  bool found = false;
  for (const auto& g : state.group_phase->groups) {
    if (g.letter) m.groups.push_back({*g.letter, g.member_labels});
    if (found) continue;
    for (const auto& id : g.member_ids)
      if (id == client_id) {
        found = true;
        m.mine = g.letter;
        break;
      }
  }
  return m;
}

std::vector<std::string> connected_client_ids(const SessionState& state) {
  std::vector<std::string> out;
  for (const auto& [id, p] : state.participants)
    if (p.connected) out.push_back(id);
  return out;
}

std::vector<RosterMember> roster(const SessionState& state) {
  std::vector<RosterMember> out;
  for (const auto& [id, p] : state.participants)
    if (!is_reserved_client_id(id)) out.push_back({id, p.label, p.connected});
  return out;
}

}  // namespace hw::session
