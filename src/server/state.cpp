#include "server/state.hpp"

#include "session/engine/engine.hpp"

namespace hw::server {

std::uint64_t StopSwitch::Hub::add(const std::shared_ptr<Control>& c) {
  bool stopped_now = false;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(m);
    id = next_id++;
    controls.emplace(id, c);
    stopped_now = stopped;
  }
  if (stopped_now) {
    c->stop = true;
    c->wake.ring();
  }
  return id;
}

void StopSwitch::Hub::remove(std::uint64_t id) {
  std::lock_guard lock(m);
  controls.erase(id);
}

bool StopSwitch::Hub::is_stopped() {
  std::lock_guard lock(m);
  return stopped;
}

void StopSwitch::Hub::stop() {
  std::vector<std::shared_ptr<Control>> ring;
  {
    std::lock_guard lock(m);
    if (stopped) return;
    stopped = true;
    for (auto& [id, w] : controls)
      if (auto c = w.lock()) ring.push_back(std::move(c));
  }
  for (auto& c : ring) {
    c->stop = true;
    c->wake.ring();
  }
}

void StopSwitch::stop() {
  if (hub_) hub_->stop();
}

bool StopSwitch::ended() const { return !hub_ || hub_->ended.load(); }

AsyncLock::AsyncLock(const boost::asio::any_io_executor& ex, std::size_t holders) {
  auto [tx, rx] = rt::Queue<char>::make(ex, holders);
  tx_ = std::move(tx);
  rx_ = std::move(rx);
}

boost::asio::awaitable<void> AsyncLock::lock() {
  char token = 0;
  co_await tx_.send(std::move(token));
}

void AsyncLock::unlock() { rx_.try_recv(); }

ServerState::ServerState(const boost::asio::any_io_executor& ex, Config c)
    : code(std::move(c.code)),
      media_dir(std::move(c.media_dir)),
      join_mode(std::move(c.join_mode)),
      participants(std::move(c.participants)),
      allow_guests(c.allow_guests.value_or(true)),
      loopback(!c.network),
      max_connections(c.max_connections),
      upload_total_limit(c.upload_total_limit),
      timings(c.timings),
      engine(std::move(c.engine)),
      events(std::move(c.events)),
      stop(std::make_shared<StopSwitch::Hub>()),
      registry_lock(ex),
      upload_slots(ex, 4),
      wrong_codes(20, 60'000) {}

bool ServerState::code_allowed(const std::string& peer) {
  std::lock_guard lock(throttle_mutex);
  return !wrong_codes.blocked(peer, session::now_ms());
}

void ServerState::code_failed(const std::string& peer) {
  std::lock_guard lock(throttle_mutex);
  wrong_codes.fail(peer, session::now_ms());
}

void ServerState::socket_closed() {
  live_sockets.fetch_sub(1);
  check_ended();
}

void ServerState::check_ended() {
  if (!listening.load() && live_sockets.load() == 0) stop->ended = true;
}

}  // namespace hw::server
