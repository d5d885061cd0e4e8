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
      max_sockets_per_peer(c.max_sockets_per_peer != 0
                               ? c.max_sockets_per_peer
                               : std::max<std::uint64_t>(1, std::min(4 * c.max_connections, max_sockets - max_sockets / 4))),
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

// How long an address that gave way keeps giving way at any age: longer than a flood
// needs to reopen what was closed, far shorter than a hall's lecture.
constexpr auto kGaveWayLately = std::chrono::seconds(10);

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

bool displaced_lately(const ServerState::PeerCount& p, std::chrono::steady_clock::time_point now) {
  return p.gave_way_at && now - *p.gave_way_at < kGaveWayLately;
}

// An address holding nothing is forgotten, unless it gave way lately: a flood displaced
// whole reopens at once, and that must not make its sockets young again.
bool unused(const ServerState::PeerCount& p) {
  return p.sockets == 0 && p.waiting == 0 && !displaced_lately(p, std::chrono::steady_clock::now());
}

// Which of the address's waiters holds its longest wait (for a first frame alone,
// or for either), when it may give way: it has waited long enough, or the address
// gave way lately, or `any_age`. A phone sends its request and its first frame at
// once, so a hall's phones in the middle of joining are never taken for a flood.
const ServerState::Waiters* oldest_of(const ServerState& st, ServerState::PeerCount& p, bool frames_only,
                                      bool any_age = false) {
  const ServerState::Waiters* from = p.idle_frames.empty() ? nullptr : &p.idle_frames;
  if (!frames_only && !p.idle_requests.empty() && (from == nullptr || p.idle_requests.begin()->first < from->begin()->first))
    from = &p.idle_requests;
  if (from == nullptr) return nullptr;
  const auto now = std::chrono::steady_clock::now();
  if (!any_age && !displaced_lately(p, now) && now - from->begin()->second.since < st.timings.give_way_after)
    return nullptr;
  return from;
}

// Under peers_mutex: the address's longest waiting socket (for a first frame
// alone, or for either) gives way. Its place, and its waiting place when it waits
// for a first frame, are given up now; the close itself runs on the socket's strand.
ServerState::Closer give_way(ServerState& st, ServerState::PeerCount& p, bool frames_only, bool any_age = false) {
  const auto* from = oldest_of(st, p, frames_only, any_age);
  if (from == nullptr) return {};
  p.gave_way_at = std::chrono::steady_clock::now();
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
// many sockets but its phones speak at once. A newcomer whose address holds
// nothing (`asking`'s count of what it asks for is 0) may displace one of any age:
// a flood of young sockets from other addresses must not keep out every phone, and
// one place each is all an address gets that way. Forgets on the way the addresses
// that hold nothing and gave way long enough ago (`asking` aside).
ServerState::PeerCount* holding_most(ServerState& st, bool frames_only, const ServerState::PeerCount* asking,
                                     bool& any_age) {
  any_age = (frames_only ? asking->waiting : asking->sockets) == 0;
  ServerState::PeerCount* most = nullptr;
  std::size_t most_idle = 0;
  for (auto it = st.peers.begin(); it != st.peers.end();) {
    auto& p = it->second;
    if (&p != asking && unused(p)) {
      it = st.peers.erase(it);
      continue;
    }
    ++it;
    const std::size_t idle = p.idle_frames.size() + (frames_only ? 0 : p.idle_requests.size());
    if (idle > most_idle && oldest_of(st, p, frames_only, any_age) != nullptr) {
      most = &p;
      most_idle = idle;
    }
  }
  return most;
}

}  // namespace

std::optional<std::uint64_t> ServerState::take_socket(const std::string& peer, Closer close_this) {
  Closer close;
  std::optional<std::uint64_t> id;
  {
    std::lock_guard lock(peers_mutex);
    auto& p = peers[peer];
    if (p.sockets >= max_sockets_per_peer) {
      close = give_way(*this, p, false);
    } else if (sockets_total >= max_sockets) {
      bool any_age = false;
      if (auto* most = holding_most(*this, false, &p, any_age)) close = give_way(*this, *most, false, any_age);
    } else {
      close = [] {};
    }
    if (close) {
      ++p.sockets;
      ++sockets_total;
      live_sockets.fetch_add(1);
      id = next_socket_id++;
      add_waiter(*this, p, false, *id, std::move(close_this));
    } else if (unused(p)) {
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
    if (it != peers.end() && unused(it->second)) peers.erase(it);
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
      bool any_age = false;
      if (auto* most = holding_most(*this, true, &p, any_age)) close = give_way(*this, *most, true, any_age);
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
  --it->second.waiting;
  if (unused(it->second)) peers.erase(it);
}

void ServerState::waits_for_request(const std::string& peer, std::uint64_t id, bool waits, Closer close) {
  std::lock_guard lock(peers_mutex);
  auto it = peers.find(peer);
  if (it == peers.end() || displaced_sockets.contains(id)) return;
  auto& p = it->second;
  if (auto w = p.waiter_of.find(id); waits && w != p.waiter_of.end() && p.idle_requests.contains(w->second)) return;
  drop_waiter(p, id);
  if (waits) add_waiter(*this, p, false, id, std::move(close));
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
