// The engine's last requests (suspending and ending a session) and the
// requests that address participants as people: podium, random pick, guests
// and hand-outs.
#include "log.hpp"
#include "session/engine/engine.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "session/crypto.hpp"
#include "session/state/suspend.hpp"

namespace hw::session {

std::mt19937_64 Engine::seeded_rng() {
  std::array<std::uint8_t, 32> bytes{};
  crypto::random_bytes(bytes);
  std::array<std::uint32_t, 8> words{};
  std::memcpy(words.data(), bytes.data(), bytes.size());
  std::seed_seq seed(words.begin(), words.end());
  return std::mt19937_64(seed);
}

// A fault while suspending or ending must not leave the session running without
// its record: the session ends either way, and a suspension whose state cannot be
// built is stored as an end, since nothing could resume it.
void Engine::on(EngineMsg::Suspend& m) {
  // The merged object may hold the relay key and host token: it goes to the
  // store writer only, never onto the broadcast.
  std::optional<SuspendState> saved;
  try {
    saved = suspend_session(state_, m.additions);
  } catch (const std::exception& e) {
    log_line("Session engine: suspending failed, the session ends: {}", e.what());
  }
  if (saved) {
    StoreWrite record{StoreWrite::Suspended{std::move(saved->object)}};
    store(std::move(record));
    publish(EngineOut::ToAll{ServerMsg::SessionSuspended{}});
  } else {
    store(StoreWrite{StoreWrite::Ended{}});
    publish(EngineOut::ToAll{ServerMsg::SessionEnd{}});
  }
  state_.qa.shown.reset();
  state_.phase = Phase::ended;
  publish_snapshot();
}

void Engine::on(EngineMsg::SuspendForm& m) {
  m.reply.send(suspend_form(state_, m.additions).object);
}

void Engine::on(EngineMsg::End&) {
  try {
    if (state_.followup_days > 0)
      publish(EngineOut::ToAll{FollowupMsg{state_.followup_days, state_.followup_items(now_ms())}});
    state_.end();
  } catch (const std::exception& e) {
    log_line("Session engine: ending failed part-way: {}", e.what());
    state_.phase = Phase::ended;
  }
  // Devices whose answer could not be stored hear so before the end.
  give_up_rewrites(true);
  store(StoreWrite{StoreWrite::Ended{}});
  publish(EngineOut::ToAll{ServerMsg::SessionEnd{}});
  publish_snapshot();
}

void Engine::on(EngineMsg::Pick& m) {
  auto picked = state_.pick(m.only_answered_active, rng_);
  if (!picked) {
    m.reply.send(std::nullopt);
    return;
  }
  publish(EngineOut::ToClient{*picked, ServerMsg::Picked{}});
  publish_snapshot();
  m.reply.send(state_.label_of(*picked));
}

void Engine::on(EngineMsg::Podium& m) {
  nlohmann::json view = nullptr;
  if (m.show) {
    const Ranking ranking = state_.ranking();
    view = SessionState::podium_view(ranking, state_, m.names);
    state_.podium = PodiumShown{view, m.names};
    publish(EngineOut::ToAll{ServerMsg::Podium{RawJson::of(view)}});
    for (const auto& [id, p] : state_.participants)
      if (p.connected && state_.is_real_participant(id))
        publish(EngineOut::ToClient{id, ServerMsg::PodiumMine{RawJson::of(SessionState::participant_score(ranking, id))}});
  } else {
    state_.podium.reset();
    publish(EngineOut::ToAll{ServerMsg::Podium{RawJson::null()}});
  }
  publish_snapshot();
  m.reply.send(std::move(view));
}

void Engine::on(EngineMsg::GuestToCourse& m) {
  state_.set_participant_flag(m.client_id, m.guest);
  publish_snapshot();
  m.reply.send(std::monostate{});
}

void Engine::on(EngineMsg::SendFiles& m) {
  auto [msg, recipients] = state_.add_handout(std::move(m.text), std::move(m.files), std::move(m.an));
  // Devices without a connection find the hand-out in their next state.
  for (const auto& id : recipients) publish(EngineOut::ToClient{id, msg});
  publish_snapshot();
  m.reply.send(recipients.size());
}

}  // namespace hw::session
