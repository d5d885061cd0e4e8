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

namespace {

// A phone sends its request and its first frame at once; only a socket that has
// waited this long gives way to a newcomer, so a hall's phones in the middle of
// joining are never taken for a flood.
constexpr auto kGiveWayAfter = std::chrono::seconds(1);

void add_waiter(ServerState& st, ServerState::PeerCount& p, bool frame, std::uint64_t id, ServerState::Closer close) {
  const std::uint64_t key = st.next_waiter++;
  (frame ? p.idle_frames : p.idle_requests).emplace(key, ServerState::Waiter{id, std::chrono::steady_clock::now(), std::move(close)});
  p.waiter_of[id] = key;
}

void drop_waiter(ServerState::PeerCount& p, std::uint64_t id) {
  auto it = p.waiter_of.find(id);
  if (it == p.waiter_of.end()) return;
  p.idle_requests.erase(it->second);
  p.idle_frames.erase(it->second);
  p.waiter_of.erase(it);
}

// Which of the address's waiters holds its longest wait (for a first frame alone,
// or for either), when that wait has lasted long enough to give way.
const ServerState::Waiters* oldest_of(ServerState::PeerCount& p, bool frames_only) {
  const ServerState::Waiters* from = p.idle_frames.empty() ? nullptr : &p.idle_frames;
  if (!frames_only && !p.idle_requests.empty() && (from == nullptr || p.idle_requests.begin()->first < from->begin()->first))
    from = &p.idle_requests;
  if (from == nullptr || std::chrono::steady_clock::now() - from->begin()->second.since < kGiveWayAfter) return nullptr;
  return from;
}

// Under peers_mutex: the address's longest waiting socket (for a first frame
// alone, or for either) gives way. Its place, and its waiting place when it waits
// for a first frame, are given up now; the close itself runs on the socket's strand.
ServerState::Closer give_way(ServerState& st, ServerState::PeerCount& p, bool frames_only) {
  const auto* from = oldest_of(p, frames_only);
  if (from == nullptr) return {};
  const bool frame = from == &p.idle_frames;
  auto& map = frame ? p.idle_frames : p.idle_requests;
  ServerState::Waiter w = std::move(map.begin()->second);
  map.erase(map.begin());
  p.waiter_of.erase(w.socket);
  if (frame) {
    --p.waiting;
    --st.waiting_total;
    st.displaced_waiting.insert(w.socket);
  }
  --p.sockets;
  --st.sockets_total;
  st.displaced_sockets.insert(w.socket);
  return std::move(w.close);
}

// The address holding the most waiting sockets (for a first frame alone, or for
// either) among those whose longest wait may give way; none when there is none.
// Counted by what waits, not by what is held: a hall behind one address holds
// many sockets but its phones speak at once.
ServerState::PeerCount* holding_most(ServerState& st, bool frames_only) {
  ServerState::PeerCount* most = nullptr;
  std::size_t most_idle = 0;
  for (auto& [peer, p] : st.peers) {
    const std::size_t idle = p.idle_frames.size() + (frames_only ? 0 : p.idle_requests.size());
    if (idle > most_idle && oldest_of(p, frames_only) != nullptr) {
      most = &p;
      most_idle = idle;
    }
  }
  return most;
}

}  // namespace

std::optional<std::uint64_t> ServerState::take_socket(const std::string& peer) {
  Closer close;
  std::optional<std::uint64_t> id;
  {
    std::lock_guard lock(peers_mutex);
    auto& p = peers[peer];
    if (p.sockets >= max_sockets_per_peer) {
      close = give_way(*this, p, false);
    } else if (sockets_total >= max_sockets) {
      if (auto* most = holding_most(*this, false)) close = give_way(*this, *most, false);
    } else {
      close = [] {};
    }
    if (close) {
      ++p.sockets;
      ++sockets_total;
      live_sockets.fetch_add(1);
      id = next_socket_id++;
    } else if (p.sockets == 0 && p.waiting == 0) {
      peers.erase(peer);
    }
  }
  if (close) close();
  return id;
}

void ServerState::give_socket(const std::string& peer, std::uint64_t id) {
  {
    std::lock_guard lock(peers_mutex);
    auto it = peers.find(peer);
    if (it != peers.end()) drop_waiter(it->second, id);
    if (displaced_sockets.erase(id) == 0 && it != peers.end() && it->second.sockets > 0) {
      --it->second.sockets;
      --sockets_total;
    }
    if (it != peers.end() && it->second.sockets == 0 && it->second.waiting == 0) peers.erase(it);
  }
  socket_closed();
}

bool ServerState::take_waiting(const std::string& peer, std::uint64_t id, Closer close_this) {
  Closer close;
  {
    std::lock_guard lock(peers_mutex);
    auto& p = peers[peer];
    if (p.waiting >= max_waiting_per_peer) {
      close = give_way(*this, p, true);
    } else if (waiting_total >= 2 * max_connections) {
      if (auto* most = holding_most(*this, true)) close = give_way(*this, *most, true);
    } else {
      close = [] {};
    }
    if (!close) return false;
    ++p.waiting;
    ++waiting_total;
    drop_waiter(p, id);
    add_waiter(*this, p, true, id, std::move(close_this));
  }
  close();
  return true;
}

void ServerState::first_frame(const std::string& peer, std::uint64_t id) {
  std::lock_guard lock(peers_mutex);
  if (auto it = peers.find(peer); it != peers.end()) drop_waiter(it->second, id);
}

void ServerState::give_waiting(const std::string& peer, std::uint64_t id) {
  std::lock_guard lock(peers_mutex);
  auto it = peers.find(peer);
  if (it != peers.end()) drop_waiter(it->second, id);
  if (displaced_waiting.erase(id) > 0) return;
  if (it == peers.end() || it->second.waiting == 0) return;
  --waiting_total;
  if (--it->second.waiting == 0 && it->second.sockets == 0) peers.erase(it);
}

void ServerState::waits_for_request(const std::string& peer, std::uint64_t id, bool waits, Closer close) {
  std::lock_guard lock(peers_mutex);
  auto it = peers.find(peer);
  if (it == peers.end() || displaced_sockets.contains(id)) return;
  drop_waiter(it->second, id);
  if (waits) add_waiter(*this, it->second, false, id, std::move(close));
}

bool ServerState::code_allowed(const std::string& peer) {
  std::lock_guard lock(throttle_mutex);
  return !wrong_codes.blocked(peer, session::now_ms());
}

void ServerState::code_failed(const std::string& peer) {
  std::lock_guard lock(throttle_mutex);
  wrong_codes.fail(peer, session::now_ms());
}

void LateCloser::set(std::function<void()> f) {
  bool now = false;
  {
    std::lock_guard lock(m_);
    if (asked_) now = true;
    else f_ = std::move(f);
  }
  if (now) f();
}

void LateCloser::run() {
  std::function<void()> f;
  {
    std::lock_guard lock(m_);
    asked_ = true;
    f.swap(f_);
  }
  if (f) f();
}

void ServerState::socket_closed() {
  live_sockets.fetch_sub(1);
  check_ended();
}

void ServerState::check_ended() {
  if (!listening.load() && live_sockets.load() == 0) stop->ended = true;
}

}  // namespace hw::server
