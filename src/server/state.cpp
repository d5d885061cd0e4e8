#include "server/state.hpp"

#include <sys/resource.h>

#include <algorithm>

#include "session/engine/engine.hpp"

namespace hw::server {
namespace {

// The sockets the server may hold: the open-file limit less what the rest of
// the process needs.
std::uint64_t socket_budget() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 1'000'000;
  const std::uint64_t limit = r.rlim_cur;
  return limit > 2 * kReservedDescriptors ? limit - kReservedDescriptors : std::max<std::uint64_t>(limit / 2, 1);
}

}  // namespace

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
    c->run_interrupt();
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
    c->run_interrupt();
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
      max_sockets(c.max_sockets != 0 ? c.max_sockets : socket_budget()),
      max_sockets_per_peer(c.max_sockets_per_peer != 0 ? c.max_sockets_per_peer
                                                       : std::max<std::uint64_t>(1, std::min(4 * c.max_connections, max_sockets / 2))),
      max_waiting_per_peer(c.max_waiting_per_peer != 0 ? c.max_waiting_per_peer : c.max_connections),
      upload_total_limit(c.upload_total_limit),
      upload_device_share(c.upload_device_share),
      upload_peer_share(c.upload_peer_share),
      timings(c.timings),
      executor(ex),
      engine(std::move(c.engine)),
      events(std::move(c.events)),
      stop(std::make_shared<StopSwitch::Hub>()),
      upload_slots(ex, 4),
      wrong_codes(wrong_code_limit(c.max_connections), 60'000) {}

bool ServerState::take_socket(const std::string& peer) {
  std::lock_guard lock(peers_mutex);
  if (live_sockets.load() >= max_sockets) return false;
  auto& p = peers[peer];
  if (p.sockets >= max_sockets_per_peer) return false;
  ++p.sockets;
  live_sockets.fetch_add(1);
  return true;
}

void ServerState::give_socket(const std::string& peer) {
  {
    std::lock_guard lock(peers_mutex);
    auto it = peers.find(peer);
    if (it != peers.end() && it->second.sockets > 0 && --it->second.sockets == 0 && it->second.waiting == 0)
      peers.erase(it);
  }
  socket_closed();
}

bool ServerState::take_waiting(const std::string& peer) {
  std::lock_guard lock(peers_mutex);
  auto& p = peers[peer];
  if (waiting_total >= 2 * max_connections || p.waiting >= max_waiting_per_peer) return false;
  ++p.waiting;
  ++waiting_total;
  return true;
}

void ServerState::give_waiting(const std::string& peer) {
  std::lock_guard lock(peers_mutex);
  auto it = peers.find(peer);
  if (it == peers.end() || it->second.waiting == 0) return;
  --waiting_total;
  if (--it->second.waiting == 0 && it->second.sockets == 0) peers.erase(it);
}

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
