#include "server/ws_session.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>
#include <openssl/evp.h>

#include "server/frames.hpp"
#include "session/engine/device_request.hpp"
#include "session/relay/marks.hpp"
#include "util/base64.hpp"

namespace hw::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
// Over the bare socket: the stream's own timeouts serve, and a timed stream beneath it
// would cost every connection its timers and larger pending operations.
using Ws = websocket::stream<asio::ip::tcp::socket>;
using session::EngineMsg;
using session::ServerMsg;

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
// The read buffer a connection keeps between messages; one grown past it by a large
// answer is given back.
constexpr std::size_t kKeptReadRoom = 4096;
// The write buffer's: room for the small messages (acknowledgements, pings), which a
// hall's connections keep between messages.
constexpr std::size_t kKeptWriteRoom = 256;

// One connection's items, shared by its three tasks (the main task that alone
// writes, the reader that alone reads once the device has joined, the ticker).
// All three run on the connection's strand; only the Control flags are touched
// from other threads.
struct Conn {
  Conn(asio::ip::tcp::socket s, const asio::any_io_executor& ex)
      : ws(std::move(s)), control(std::make_shared<Control>(ex)), ticker(ex) {}

  Ws ws;
  // Its bell also tells the main task, the only one that ever waits on it, that the
  // reader or the late refusal has finished.
  std::shared_ptr<Control> control;
  asio::steady_timer ticker;  // before the join: the first frame's deadline
  // At the stop: drops the socket when the last writes take too long. Made then, not
  // kept by every connection.
  std::optional<asio::steady_timer> guard;

  bool first_ready = false;  // the main task's read of the first frame has completed
  bool first_late = false;   // the deadline passed first: the refusal is on its way
  bool late_done = false;    // ... and has been sent (or failed)

  bool abort = false;    // the reader stops
  bool reader_done = true;  // no reader runs until the join
  bool silent = false;    // dropped at a tick for silence
  bool stuck = false;     // dropped at a tick: a write made no progress for the stall limit
  bool ping_due = false;
  Clock::time_point last_received{};
  std::optional<Clock::time_point> writing_since;  // a write is under way since then

  std::string client_id;
  session::EngineSender engine;
  // The message being read: the first frame, then each of the joined device's. An idle
  // connection holds no buffer for it (its small room is part of this).
  MessageText in{kKeptReadRoom};
  std::string out;  // the text of the message being written, its room kept for the next
};

asio::awaitable<bool> send_msg(Ws& ws, const ServerMsg& msg) {
  std::string text = msg.to_json();
  auto [ec, n] = co_await ws.async_write(asio::buffer(text), tuple_awaitable);
  co_return !ec;
}

// As send_msg, with the write's start kept for the ticker: a phone that stops
// reading must not hold its connection (and its messages) for ever. The text goes
// into the connection's own buffer: most messages (acknowledgements, pings) are
// small, and a string of their own was one allocation per message.
asio::awaitable<bool> send_msg(Conn& c, const ServerMsg& msg) {
  c.out.clear();
  msg.write_json(c.out);
  c.writing_since = Clock::now();
  auto [ec, n] = co_await c.ws.async_write(asio::buffer(c.out), tuple_awaitable);
  c.writing_since.reset();
  give_back(c.out, kKeptWriteRoom);
  co_return !ec;
}

void close_socket(Conn& c) {
  beast::error_code ignored;
  c.ws.next_layer().close(ignored);
}

// Reads the next message into `text` (cleared first): the error that ended the read,
// none once the whole message is there.
asio::awaitable<boost::system::error_code> read_message(Ws& ws, MessageText& text) {
  text.clear();
  boost::system::error_code ec;
  do {
    const auto room = text.room();
    std::size_t n = 0;
    std::tie(ec, n) = co_await ws.async_read_some(asio::buffer(room.data(), room.size()), tuple_awaitable);
    text.took(n);
  } while (!ec && !ws.is_message_done());
  co_return ec;
}

void read_frames(std::shared_ptr<Conn> c);
void read_piece(std::shared_ptr<Conn> c);

// The reader has ended (a close, an error, an oversized message, or the end).
void reader_finished(Conn& c) {
  c.reader_done = true;
  c.control->wake.ring();
}

// A request the engine's channel had no room for, sent once there is; the next message
// is read only then, so the device's requests stay in their order.
asio::awaitable<void> send_then_read(std::shared_ptr<Conn> c, EngineMsg request) {
  // A closed engine channel drops the request; the stop ends the connection.
  co_await c->engine.send(std::move(request));
  read_frames(std::move(c));
}

// The message just read, when it is a text frame, as its engine request; false when it
// waits for room in the engine's channel (the reading goes on once it is sent).
bool forward(const std::shared_ptr<Conn>& c) {
  if (!c->ws.got_text()) return true;
  c->last_received = Clock::now();
  auto env = session::Envelope::from_ws_json(c->in.text());
  if (!env) return true;
  auto request = session::engine_request(c->client_id, std::move(env->msg));
  if (!request || c->engine.offer(*request) != rt::TrySend::full) return true;
  asio::co_spawn(c->ws.get_executor(), send_then_read(c, std::move(*request)), asio::detached);
  return false;
}

// Once joined, turns every text frame into its engine request, in order. Binary frames
// and WebSocket pings count for nothing; a close, an error or an oversized message ends
// it. Callbacks rather than a task: a task of its own kept two coroutine frames per
// connection for the whole lecture, and a buffer of the stream's making held a frame's
// worth of room while it waited (the message is read in pieces instead). A large
// message does not keep its room for the rest of the connection.
void read_frames(std::shared_ptr<Conn> c) {
  if (c->abort) return reader_finished(*c);
  c->in.clear();
  read_piece(std::move(c));
}

// The next piece of the message being read.
void read_piece(std::shared_ptr<Conn> c) {
  const auto room = c->in.room();
  Conn& conn = *c;
  conn.ws.async_read_some(asio::buffer(room.data(), room.size()),
                          [c = std::move(c)](const boost::system::error_code& ec, std::size_t n) mutable {
                            c->in.took(n);
                            if (ec) return reader_finished(*c);
                            if (!c->ws.is_message_done()) return read_piece(std::move(c));
                            if (forward(c)) read_frames(std::move(c));
                          });
}

// The ticker's limits, taken from the server's timings.
struct Tick {
  std::chrono::milliseconds ping, write_stall, silence;
};

// Every ping interval: drops a device silent for longer than the limit, else
// asks the main task for a ping. A timer's callback rather than a task: a task of its
// own kept two coroutine frames per connection for its whole life.
void tick(std::shared_ptr<Conn> c, Tick t) {
  Conn& conn = *c;
  conn.ticker.expires_after(t.ping);
  conn.ticker.async_wait([c = std::move(c), t](const boost::system::error_code& ec) mutable {
    if (ec || c->reader_done) return;
    const auto now = Clock::now();
    if (c->writing_since && now - *c->writing_since > t.write_stall) {
      c->stuck = true;
      close_socket(*c);
      c->control->wake.ring();
      return;
    }
    if (now - c->last_received > t.silence) {
      c->silent = true;
      close_socket(*c);
      c->control->wake.ring();
      return;
    }
    c->ping_due = true;
    c->control->wake.ring();
    tick(std::move(c), t);
  });
}

// Ends the connection: a close frame first when asked, then the socket, and
// waits until the reader has let go of the stream. The peer's answer to the
// close is awaited only briefly: a phone that never answers must not hold up
// the session's end or suspension.
asio::awaitable<void> finish(Conn& c, bool close_frame, std::chrono::milliseconds close_wait) {
  c.abort = true;
  if (close_frame) {
    websocket::stream_base::timeout t{};
    t.handshake_timeout = close_wait;
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    c.ws.set_option(t);
    const websocket::close_reason no_status(websocket::close_code::none);
    co_await c.ws.async_close(no_status, tuple_awaitable);
  }
  close_socket(c);
  c.ticker.cancel();
  if (c.guard) c.guard->cancel();
  while (!c.reader_done) co_await c.control->wake.wait();
}

asio::awaitable<void> send_refusal(Ws& ws, const Refusal& r) {
  if (r.code.empty()) co_return;
  const ServerMsg msg = refusal_msg(r);
  co_await send_msg(ws, msg);
}

// Sends the refusal, if it has a message, and drops the socket without a close frame.
asio::awaitable<void> refuse(Conn& c, const Refusal& r) {
  co_await send_refusal(c.ws, r);
  co_await finish(c, false, {});
}

// The first frame's deadline passed while the main task still reads it: the
// refusal goes out beside that read (a cancelled read would spoil the stream),
// and the dropped socket ends the read.
asio::awaitable<void> refuse_late(std::shared_ptr<Conn> c) {
  const Refusal r = refusal_no_join();
  co_await send_refusal(c->ws, r);
  close_socket(*c);
  c->late_done = true;
  c->control->wake.ring();
}

// The messages a connection makes itself, each built in a frame of its own: a
// message is over a kilobyte, and every one named in a long-lived coroutine would
// stay in its frame for the life of the connection.
asio::awaitable<bool> send_replaced(Conn& c) {
  const ServerMsg replaced{ServerMsg::Replaced{}};
  co_return co_await send_msg(c, replaced);
}

asio::awaitable<bool> send_ping(Conn& c) {
  const ServerMsg ping{ServerMsg::Ping{}};
  co_return co_await send_msg(c, ping);
}

asio::awaitable<void> ask_state(ServerState& st, const std::string& client_id) {
  EngineMsg m{EngineMsg::RequestState{client_id}};
  co_await st.engine.send(std::move(m));
}

// Drops the entry once nothing holds the device's slot any more. Under the mutex.
void drop_if_empty(ServerState& st, const std::string& client_id) {
  auto it = st.registry.find(client_id);
  if (it != st.registry.end() && it->second.empty()) st.registry.erase(it);
}

// Hands `m` to the engine in the device's order. `may_go(entry)` says whether it
// still goes, `went(entry)` records that it went (also into a closed channel);
// both run under the registry's mutex. A device with nothing else on its way to a
// channel that has room sends at once, without a lock; otherwise the request waits
// behind the device's order lock. True when the engine received it. `m` stays the
// caller's (named in its frame, moved from once sent): a copy here would be a second
// one for every join that waits for room.
template <class MayGo, class Went>
asio::awaitable<bool> send_in_order(ServerState& st, const std::string& client_id, EngineMsg& m, MayGo may_go,
                                    Went went) {
  std::shared_ptr<AsyncLock> order;
  {
    std::lock_guard lock(st.registry_mutex);
    auto it = st.registry.find(client_id);
    if (it == st.registry.end()) co_return false;
    RegistryEntry& e = it->second;
    if (e.order_users == 0) {
      if (!may_go(e)) co_return false;
      const rt::TrySend r = st.engine.offer(m);
      if (r != rt::TrySend::full) {
        went(e);
        co_return r == rt::TrySend::sent;
      }
    }
    // The entry stays while it counts a user, and so does its lock.
    ++e.order_users;
    if (!e.order) e.order = std::make_shared<AsyncLock>(st.executor);
    order = e.order;
  }
  bool sent = false;
  {
    LockHold hold(*order);
    co_await hold.take();
    bool go = false;
    {
      std::lock_guard lock(st.registry_mutex);
      RegistryEntry& e = st.registry.at(client_id);
      go = may_go(e);
      if (go) went(e);
    }
    if (go) sent = co_await st.engine.send(std::move(m));
  }
  std::lock_guard lock(st.registry_mutex);
  --st.registry.at(client_id).order_users;
  co_return sent;
}

// Tells the engine of a departure the registry owes it, in the device's order,
// unless a join of the device is still on its way (its outcome decides) or another
// connection joined meanwhile.
asio::awaitable<void> settle_departure(ServerState& st, const std::string& client_id) {
  EngineMsg m{EngineMsg::Disconnected{client_id, false}};
  co_await send_in_order(
      st, client_id, m,
      [](const RegistryEntry& e) { return e.departure_owed && e.in_flight == 0 && e.connection_id == 0; },
      [](RegistryEntry& e) { e.departure_owed = false; });
  std::lock_guard lock(st.registry_mutex);
  drop_if_empty(st, client_id);
}

// The ending of a joined connection: while the registry entry is still this
// connection's, the device's departure becomes owed, and goes to the engine once
// no newer join of the device is on its way (that one takes the device over, or,
// refused, passes the departure on).
asio::awaitable<void> cleanup_connection(ServerState& st, const std::string& client_id, std::uint64_t connection_id) {
  {
    std::lock_guard lock(st.registry_mutex);
    auto it = st.registry.find(client_id);
    if (it == st.registry.end() || it->second.connection_id != connection_id) co_return;
    it->second.connection_id = 0;
    it->second.control.reset();
    it->second.departure_owed = true;
  }
  co_await settle_departure(st, client_id);
}

// Takes the device's slot for a join: its own when it holds one (a reconnecting
// phone takes over its slot), else a free one. False when every slot is taken.
bool admit(ServerState& st, const std::string& client_id) {
  std::lock_guard lock(st.registry_mutex);
  auto it = st.registry.find(client_id);
  if (it == st.registry.end()) {
    if (st.registry.size() >= st.max_connections) return false;
    it = st.registry.emplace(client_id, RegistryEntry{}).first;
  }
  ++it->second.waiting;
  return true;
}

enum class Admitted { joined, outdated, refused };

// The engine's answer to a join, entered in the registry: the newest join the
// engine accepted holds the device and replaces the connection before it; an
// accepted join that a newer one has overtaken is outdated.
Admitted enter_reply(ServerState& st, const std::string& client_id, std::uint64_t connection_id, std::uint64_t seq,
                     const std::shared_ptr<Control>& control, bool accepted) {
  std::lock_guard lock(st.registry_mutex);
  auto& e = st.registry.at(client_id);
  --e.in_flight;
  Admitted out = Admitted::refused;
  if (accepted && seq > e.joined_seq) {
    if (e.control && e.connection_id != connection_id) {
      e.control->replaced = true;
      e.control->wake.ring();
    }
    e.connection_id = connection_id;
    e.control = control;
    e.joined_seq = seq;
    e.departure_owed = false;
    out = Admitted::joined;
  } else if (accepted) {
    out = Admitted::outdated;
  }
  if (out != Admitted::joined) drop_if_empty(st, client_id);
  return out;
}

// Gives the waiting place back once, when the first frame is dealt with.
class PreJoinPlace {
 public:
  PreJoinPlace(ServerState& st, const std::string& peer, std::uint64_t id) : st_(&st), peer_(peer), id_(id) {}
  ~PreJoinPlace() { release(); }
  PreJoinPlace(const PreJoinPlace&) = delete;
  PreJoinPlace& operator=(const PreJoinPlace&) = delete;
  // The first frame came: the socket no longer gives way to others.
  void spoke() {
    if (st_) st_->first_frame(peer_, id_);
  }
  void release() {
    if (st_) st_->give_waiting(peer_, id_);
    st_ = nullptr;
  }

 private:
  ServerState* st_;
  const std::string& peer_;
  std::uint64_t id_;
};

enum class Ending { plain, close_frame };

// At the stop: the engine's last messages (session_end, session_suspended) are in
// the broadcast once its channel has closed; waits for that, briefly, and sends
// what is left. Returns how the connection closes.
asio::awaitable<Ending> drain_at_stop(ServerState& st, const std::shared_ptr<Conn>& conn, session::EngineOutReceiver& sub) {
  Conn& c = *conn;
  const auto deadline = Clock::now() + st.timings.drain;
  asio::steady_timer wait(co_await asio::this_coro::executor);
  while (!st.engine.closed() && Clock::now() < deadline) {
    wait.expires_after(std::chrono::milliseconds(10));
    co_await wait.async_wait(tuple_awaitable);
  }
  // The last messages and the close get a short while, not the silence limit:
  // a phone that has stopped reading must not hold up the end.
  c.guard.emplace(c.ws.get_executor(), st.timings.close);
  c.guard->async_wait([conn](const boost::system::error_code& ec) {
    if (!ec) close_socket(*conn);
  });
  for (;;) {
    auto r = sub.try_recv();
    if (r.missed > 0) continue;
    if (!r.item) break;
    const ServerMsg* msg = outbound(*r.item, c.client_id);
    if (msg != nullptr && !co_await send_msg(c, *msg)) co_return Ending::plain;
  }
  co_return Ending::close_frame;
}

// The message loop of a joined connection. Returns how the connection closes.
// It lives as long as the connection: what it names stays small.
asio::awaitable<Ending> message_loop(ServerState& st, const std::shared_ptr<Conn>& conn, session::EngineOutReceiver& sub) {
  Conn& c = *conn;
  for (;;) {
    if (c.control->stop) co_return co_await drain_at_stop(st, conn, sub);
    if (c.control->replaced) {
      co_await send_replaced(c);
      co_return Ending::close_frame;
    }
    if (c.reader_done || c.silent || c.stuck) co_return Ending::plain;
    if (c.ping_due) {
      c.ping_due = false;
      if (!co_await send_ping(c)) co_return Ending::plain;
      continue;
    }
    // The broadcast rings the connection's own bell: one wait covers both the items
    // and the flags above. A race of two waits cost two coroutines and a
    // cancellation per message, on every connection.
    auto r = sub.try_recv();
    if (!r.item && r.missed == 0 && !r.closed) {
      co_await c.control->wake.wait();
      continue;
    }
    if (r.closed) co_return Ending::plain;
    if (r.missed > 0) {
      // Items were lost, this device's own among them perhaps (an answer_ack):
      // the engine sends the device its whole state again.
      co_await ask_state(st, c.client_id);
      continue;
    }
    const ServerMsg* msg = outbound(*r.item, c.client_id);
    if (msg == nullptr) continue;
    if (!co_await send_msg(c, *msg)) co_return Ending::plain;
    if (std::holds_alternative<ServerMsg::Removed>(msg->body)) co_return Ending::close_frame;
  }
}

// The engine's answer to a join as the message the phone gets (the state or the
// refusal; none for a hold), or how long the join is held. The message is over a
// kilobyte and every phone of a hall waits for its answer at once: it is kept on the
// heap, and the reply's own room is given back as soon as it is taken.
struct JoinAnswer {
  std::unique_ptr<ServerMsg> msg;
  bool accepted = false;
  std::optional<std::chrono::milliseconds> held;
};

JoinAnswer take_answer(session::JoinReply::Wait& wait) {
  JoinAnswer out;
  if (auto a = wait.take()) {
    if (auto* state = std::get_if<session::StateMsg>(&*a)) {
      out.msg = std::make_unique<ServerMsg>(std::move(*state));
      out.accepted = true;
    } else if (auto* error = std::get_if<session::ServerErrorMsg>(&*a)) {
      out.msg = std::make_unique<ServerMsg>(std::move(*error));
    } else {
      out.held = std::get<session::JoinHeld>(*a).wait;
    }
  }
  wait = {};
  return out;
}

// What the socket of a held join shows once it read as readable: the phone has gone (the
// socket ended or failed, or it sent a close frame: nothing else is due from a phone waiting
// for its join), it sent something else, or there is nothing to read after all. A readiness
// the reactor learnt of before a read took the bytes may reach a wait started later.
enum class HeldSocket { left, spoke, nothing };

HeldSocket peek_held(asio::ip::tcp::socket& s) {
  unsigned char first = 0;
  const ssize_t n = ::recv(s.native_handle(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return HeldSocket::left;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? HeldSocket::nothing : HeldSocket::left;
  return (first & 0x0f) == 0x8 ? HeldSocket::left : HeldSocket::spoke;
}

// Waits out a hold of the join; false when the server stops meanwhile, the socket
// gave way or the phone went away. A held socket waits on the server as one before
// its first frame does, so a full server may close it to make room: held guesses
// must not keep the places a flood could not. Nobody reads the socket meanwhile, so
// it is watched for what the phone sends: a phone that gives up must not keep its
// socket for the whole hold.
asio::awaitable<bool> wait_held(ServerState& st, const std::shared_ptr<Conn>& c, const std::string& peer,
                                std::uint64_t socket_id, std::chrono::milliseconds wait) {
  const auto ex = c->ws.get_executor();
  st.waits_for_request(peer, socket_id, true, [w = std::weak_ptr<Conn>(c), ex] {
    asio::post(ex, [w] {
      if (auto c = w.lock()) {
        close_socket(*c);
        c->control->wake.ring();
      }
    });
  });
  auto& sock = c->ws.next_layer();
  std::shared_ptr<bool> spoke;
  const auto watch = [&] {
    spoke = std::make_shared<bool>(false);
    sock.async_wait(asio::socket_base::wait_read, [w = std::weak_ptr<Conn>(c), spoke](const boost::system::error_code& ec) {
      if (ec == asio::error::operation_aborted) return;
      *spoke = true;
      if (auto c = w.lock()) c->control->wake.ring();
    });
  };
  watch();
  bool watching = true;
  const auto until = Clock::now() + wait;
  auto open = [&] { return sock.is_open(); };
  while (!c->control->stop && open() && Clock::now() < until) {
    co_await c->control->wake.wait_until(until);
    if (watching && *spoke) {
      switch (peek_held(sock)) {
        case HeldSocket::left:
          watching = false;
          close_socket(*c);
          break;
        case HeldSocket::spoke:
          watching = false;
          break;
        case HeldSocket::nothing:
          // Watched on: given up here, the phone's later close would keep its socket for the hold.
          watch();
          break;
      }
    }
  }
  if (watching && open()) {
    boost::system::error_code ignored;
    sock.cancel(ignored);
  }
  st.waits_for_request(peer, socket_id, false);
  co_return !c->control->stop && open();
}

// What a join leaves its connection: the subscription to the engine's broadcast
// and the connection's number in the registry.
struct Joined {
  session::EngineOutReceiver sub;
  std::uint64_t connection_id = 0;
  bool state_sent = false;  // false: the state could not be sent, the connection ends
};

// The upgrade, the first frame and its checks: the device's join request, or none when
// the connection was refused (it is finished then). A coroutine of its own, ended
// before the join waits for the engine: the request's headers, the frame and its
// parse stay out of the frame every phone of a hall keeps while it waits.
asio::awaitable<std::optional<session::JoinRequest>> read_join(ServerState& st, const std::shared_ptr<Conn>& c,
                                                               beast::http::request<beast::http::empty_body> req,
                                                               const std::string& peer, PreJoinPlace& place) {
  const auto ex = c->ws.get_executor();
  if (auto [ec] = co_await c->ws.async_accept(req, tuple_awaitable); ec) co_return std::nullopt;

  // 1-2. The first frame, within the time. Read here rather than by the reader, so
  // a join costs no hand-over; the deadline and the stop end the read by dropping
  // the socket, never by cancelling it.
  c->ticker.expires_after(st.timings.first_frame);
  c->ticker.async_wait([c](const boost::system::error_code& ec) {
    if (ec || c->first_ready) return;
    c->first_late = true;
    asio::co_spawn(c->ws.get_executor(), refuse_late(c), asio::detached);
  });
  c->control->set_interrupt([w = std::weak_ptr<Conn>(c), ex] {
    asio::post(ex, [w] {
      if (auto c = w.lock(); c && !c->first_ready) close_socket(*c);
    });
  });
  boost::system::error_code ec;
  if (c->control->stop)
    ec = asio::error::operation_aborted;
  else
    ec = co_await read_message(c->ws, c->in);
  c->first_ready = true;
  place.spoke();
  c->control->set_interrupt(nullptr);
  c->ticker.cancel();
  if (c->first_late) {
    while (!c->late_done) co_await c->control->wake.wait();
    co_await finish(*c, false, st.timings.close);
    co_return std::nullopt;
  }
  if (ec && c->control->stop) {
    co_await finish(*c, false, st.timings.close);
    co_return std::nullopt;
  }
  if (ec || !c->ws.got_text()) {
    const Refusal r = refusal_no_join();
    co_await refuse(*c, r);
    co_return std::nullopt;
  }
  // 3-5. Readable, a known version, a join, a usable client id.
  auto first = read_first_frame(c->in.text());
  c->in.clear();
  if (auto* r = std::get_if<Refusal>(&first)) {
    co_await refuse(*c, *r);
    co_return std::nullopt;
  }
  auto& join = std::get<session::ClientMsg::Join>(first);
  // Wrong codes are throttled per address: while blocked every code is refused,
  // so guessing learns nothing.
  const Refusal wrong_code = refusal_wrong_code();
  if (!st.code_allowed(peer)) {
    co_await refuse(*c, wrong_code);
    co_return std::nullopt;
  }
  // 6-7. The app's version is recorded before the code is compared.
  session::relay::track_app_stale(join.client_id, join.caps);
  if (join.session_code != st.code) {
    st.code_failed(peer);
    co_await refuse(*c, wrong_code);
    co_return std::nullopt;
  }
  place.release();
  co_return session::JoinRequest{join.participant_id, join.client_id, std::move(join.name), std::move(join.matrikel),
                                 std::move(join.rejoin_code), peer};
}

// The slot is taken: the join goes to the engine in the device's order (the message is
// made in this short frame, not in the one that waits for the answer). The join's
// number in the device's order, or none when the engine did not receive it.
asio::awaitable<std::optional<std::uint64_t>> send_join(ServerState& st, const session::JoinRequest& request,
                                                        session::JoinReply::Reply reply) {
  EngineMsg m{EngineMsg::Join{request, std::move(reply)}};
  std::uint64_t seq = 0;
  const bool sent = co_await send_in_order(
      st, request.client_id, m, [](const RegistryEntry&) { return true; },
      [&seq](RegistryEntry& e) {
        --e.waiting;
        ++e.in_flight;
        seq = ++e.last_seq;
      });
  co_return sent ? std::optional(seq) : std::nullopt;
}

// Past the slots: the device is reported once as turned away, and refused.
asio::awaitable<void> refuse_full(ServerState& st, Conn& c) {
  bool reported = true;
  {
    std::lock_guard lock(st.rejected_mutex);
    if (st.rejected_clients.size() < kMaxRejected) reported = !st.rejected_clients.insert(c.client_id).second;
  }
  if (!reported) {
    EngineMsg m{EngineMsg::PeerRejected{}};
    co_await st.engine.send(std::move(m));
  }
  const Refusal full = refusal_full();
  co_await refuse(c, full);
}

// The join after its first frame: a slot, the engine's answer, and the state. None when
// the connection was refused or outdated (it is finished then). Every phone of a hall
// waits in here for its answer at once, so what it names stays small.
asio::awaitable<std::optional<Joined>> join_device(ServerState& st, const std::shared_ptr<Conn>& c,
                                                   beast::http::request<beast::http::empty_body> req,
                                                   const std::string& peer, std::uint64_t socket_id,
                                                   PreJoinPlace& place) {
  std::optional<session::JoinRequest> request = co_await read_join(st, c, std::move(req), peer, place);
  if (!request) co_return std::nullopt;
  c->client_id = request->client_id;
  c->engine = st.engine;
  // 8-13, again after each hold: while others' failures make its look-up wait,
  // the join keeps neither a slot nor a waiting place.
  for (;;) {
    // 8. A slot, or the device is reported once as turned away.
    if (!admit(st, c->client_id)) {
      co_await refuse_full(st, *c);
      co_return std::nullopt;
    }

    // 9. Subscribed before the engine hears of the join, so nothing it publishes
    // after its reply is missed. Woken on the connection's bell; the cockpit's
    // snapshot is none of its business.
    Joined joined{st.events.subscribe(c->client_id, std::shared_ptr<rt::Doorbell>(c->control, &c->control->wake), false),
                  st.next_connection_id.fetch_add(1)};

    // 10-13. The join goes to the engine in the device's order; its reply is
    // awaited without a lock, so joins of different devices run side by side.
    auto [reply, wait] = session::JoinReply::make(c->ws.get_executor());
    const std::optional<std::uint64_t> seq = co_await send_join(st, *request, std::move(reply));
    JoinAnswer answer;
    if (seq) {
      co_await wait.until_ready();
      answer = take_answer(wait);
    }
    const Admitted admitted =
        enter_reply(st, c->client_id, joined.connection_id, seq.value_or(0), c->control, answer.accepted);
    if (admitted == Admitted::joined) {
      // 14. The state.
      joined.state_sent = co_await send_msg(c->ws, *answer.msg);
      co_return joined;
    }
    // A refused join may be the one that owed the engine a departure.
    co_await settle_departure(st, c->client_id);
    if (admitted == Admitted::outdated) {
      co_await send_replaced(*c);
      co_await finish(*c, true, st.timings.close);
      co_return std::nullopt;
    }
    if (answer.held && co_await wait_held(st, c, peer, socket_id, *answer.held)) continue;
    if (answer.msg) co_await send_msg(c->ws, *answer.msg);
    co_await finish(*c, false, st.timings.close);
    co_return std::nullopt;
  }
}

// The session's "full" refusal and an empty close frame as a server sends them
// (unmasked), made once: a rush past the waiting places refuses hundreds at once.
const std::string& full_frames() {
  static const std::string frames = [] {
    const std::string text = refusal_msg(refusal_full()).to_json();
    std::string f(1, '\x81');
    if (text.size() < 126) {
      f += static_cast<char>(text.size());
    } else {
      f += '\x7e';
      f += static_cast<char>(text.size() >> 8);
      f += static_cast<char>(text.size() & 0xff);
    }
    f += text;
    f += '\x88';
    f += '\x00';
    return f;
  }();
  return frames;
}

// The Sec-WebSocket-Accept of an upgrade request (base64 of the SHA-1 of its key and
// the protocol's fixed suffix) into `out`; false when the key or the version is not one
// a WebSocket client sends.
bool websocket_accept(const beast::http::request<beast::http::empty_body>& req, std::array<char, 28>& out) {
  const std::string_view key = req[beast::http::field::sec_websocket_key];
  if (key.empty() || key.size() > 24 || req[beast::http::field::sec_websocket_version] != "13") return false;
  std::string text(key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::array<std::uint8_t, 20> digest{};
  unsigned len = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &len, EVP_sha1(), nullptr) != 1 || len != digest.size())
    return false;
  const std::string encoded = util::base64_encode(std::span<const std::uint8_t>(digest));
  if (encoded.size() != out.size()) return false;
  std::copy(encoded.begin(), encoded.end(), out.begin());
  return true;
}

}  // namespace

asio::awaitable<void> refuse_websocket(const ServerState& st, beast::tcp_stream& stream,
                                       const beast::http::request<beast::http::empty_body>& req) {
  std::array<char, 28> accept{};
  if (!websocket_accept(req, accept)) {
    static constexpr std::string_view bad = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    stream.expires_after(st.timings.close);
    co_await asio::async_write(stream, asio::buffer(bad), tuple_awaitable);
    co_return;
  }
  static constexpr std::string_view head =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ";
  const std::array<asio::const_buffer, 4> reply{asio::buffer(head), asio::buffer(accept), asio::buffer("\r\n\r\n", 4),
                                                asio::buffer(full_frames())};
  // The answer, the refusal and the close, then what the phone still sends, all within
  // the close timing.
  stream.expires_after(st.timings.close);
  if (auto [ec, n] = co_await asio::async_write(stream, reply, tuple_awaitable); ec) co_return;
  beast::error_code ec;
  stream.socket().shutdown(asio::socket_base::shutdown_send, ec);
  // Its join and its answer to the close are read and dropped until it closes: a socket
  // closed with them unread would answer with a reset, which may cost the phone the
  // refusal it has not read yet.
  std::array<char, 512> drop;
  while (!ec) std::tie(ec, std::ignore) = co_await stream.async_read_some(asio::buffer(drop), tuple_awaitable);
}

asio::awaitable<void> run_websocket(std::shared_ptr<ServerState> st, asio::ip::tcp::socket socket,
                                    beast::http::request<beast::http::empty_body> req, std::string peer,
                                    SocketLease lease, std::shared_ptr<LateCloser> late) {
  PreJoinPlace place(*st, peer, lease.id());
  const auto ex = socket.get_executor();
  auto c = std::make_shared<Conn>(std::move(socket), ex);
  // Made to give way for others before its first frame: dropped as the stop drops it.
  late->set([w = std::weak_ptr<Conn>(c), ex] {
    asio::post(ex, [w] {
      if (auto c = w.lock(); c && !c->first_ready) close_socket(*c);
    });
  });
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(5);  // also bounds the closing handshake
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  c->ws.set_option(timeouts);
  c->ws.read_message_max(kMaxMessageBytes);
  c->ws.text(true);
  HubEntry hub_entry(*st->stop, c->control);
  std::optional<Joined> joined = co_await join_device(*st, c, std::move(req), peer, lease.id(), place);
  if (!joined) co_return;

  // The loop, once the state is out.
  Ending ending = Ending::plain;
  if (joined->state_sent) {
    c->last_received = Clock::now();
    c->reader_done = false;
    read_frames(c);
    tick(c, {st->timings.ping, st->timings.write_stall, st->timings.silence});
    ending = co_await message_loop(*st, c, joined->sub);
  }
  co_await finish(*c, ending == Ending::close_frame, st->timings.close);
  co_await cleanup_connection(*st, c->client_id, joined->connection_id);
}

}  // namespace hw::server
