// The session loop of one relay connection: the relay's frames in, the
// participants' sealed messages opened and turned into engine requests, the
// engine's output forwarded, keep-alive, and why the connection ended.
#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "session/engine/device_request.hpp"
#include "session/relay/fetch.hpp"
#include "session/relay/frames.hpp"
#include "session/relay/marks.hpp"
#include "session/relay/relay.hpp"
#include "text/text.hpp"
#include "upload/upload.hpp"
#include "util/base64.hpp"

namespace hw::session::relay {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

struct LoopEvent {
  enum class Kind { incoming, tick, writer_ended };
  Kind kind = Kind::tick;
  RelaySocket::Incoming in;
};
using Events = rt::Queue<LoopEvent>;

using Heard = std::atomic<Clock::rep>;
// The time is stored as a bare tick count so that it fits an atomic; relaxed order is enough
// because no other data is published through it.
void heard_now(Heard& h) { h.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
Clock::time_point heard_at(const Heard& h) { return Clock::time_point(Clock::duration(h.load(std::memory_order_relaxed))); }

// The loop's one wake-up: every event sent to it and the engine's broadcast ring it.
using Bell = std::shared_ptr<rt::Doorbell>;

// Reads the socket for the loop; waits while the loop is busy, so a slow engine
// slows the reading instead of losing frames.
asio::awaitable<void> read_socket(std::shared_ptr<RelaySocket> socket, Events::Sender tx, std::shared_ptr<Heard> heard,
                                  Bell bell) {
  for (;;) {
    RelaySocket::Incoming in = co_await socket->read();
    const bool end = in.kind == RelaySocket::Kind::closed || in.kind == RelaySocket::Kind::failed;
    // Noted before the send, which may wait for room in the queue, so the time is that of the
    // arrival and not that of the handling.
    if (!end) heard_now(*heard);
    LoopEvent e{LoopEvent::Kind::incoming, std::move(in)};
    const bool sent = co_await tx.send(std::move(e));
    // Rung after the send, so that the loop finds the event when it wakes; a closing or failing
    // read is passed on as well, as the reader's last event.
    bell->ring();
    if (!sent || end) co_return;
  }
}

asio::awaitable<void> tick(std::shared_ptr<asio::steady_timer> timer, std::chrono::milliseconds every, Events::Sender tx,
                           Bell bell) {
  for (;;) {
    timer->expires_after(every);
    auto [ec] = co_await timer->async_wait(tuple_awaitable);
    // Ends when the timer is cancelled or the loop has dropped its receiver.
    if (ec || tx.closed()) co_return;
    LoopEvent e{LoopEvent::Kind::tick, {}};
    // A tick that finds the queue full is dropped: the loop has events waiting anyway, and the
    // next tick makes the same checks.
    tx.try_send(std::move(e));
    bell->ring();
  }
}

asio::awaitable<void> watch_writer(WriterDone::Wait done, Events::Sender tx, Bell bell) {
  // Turns the writer's end into an event, so the loop learns of it through the same queue as
  // everything else.
  co_await done.get();
  LoopEvent e{LoopEvent::Kind::writer_ended, {}};
  co_await tx.send(std::move(e));
  bell->ring();
}

// The writer's result, shared with its completion handler.
struct WriterEnd {
  explicit WriterEnd(const asio::any_io_executor& ex) : bell(ex) {}
  std::optional<RelaySendContext> context;
  bool done = false;
  rt::Doorbell bell;
};

bool has(const std::vector<std::string>& caps, std::string_view c) { return std::find(caps.begin(), caps.end(), c) != caps.end(); }

bool has_up(const nlohmann::json& file) {
  auto it = file.find("up");
  return it != file.end() && it->is_string();
}

// The state and the handlers of one connection. run() awaits the handlers one at a time, so the
// peer tables and the held joins need no lock; file fetches run beside them and get copies of what
// they need. A handler returns a RunEnd when the connection must end and none when it goes on.
class Loop {
 public:
  Loop(std::shared_ptr<const RelayConfig> cfg, asio::any_io_executor ex, OutLanes::Sender control,
       OutLanes::Sender messages, const Bell& bell)
      : control_(std::move(control)), messages_(std::move(messages)), cfg_(std::move(cfg)), ex_(std::move(ex)),
        engine_(cfg_->engine), bell_(bell), out_(cfg_->events.subscribe(std::nullopt, bell, true)) {}

  PeerTable peers;
  // Both senders are public because run() queues the closing mark through them and then gives them
  // up.
  OutLanes::Sender control_;
  OutLanes::Sender messages_;
  EngineOutReceiver& output() { return out_; }

  // A join whose look-up must wait: made again once its time has come, unless the
  // phone has left meanwhile.
  struct HeldJoin {
    Clock::time_point due;
    std::string peer;
    ClientMsg::Join join;
    std::optional<std::string> previous;
  };

  // The first held join that is due, if any.
  std::optional<HeldJoin> take_due_join() {
    const auto now = Clock::now();
    auto it = std::find_if(held_.begin(), held_.end(), [&](const HeldJoin& h) { return h.due <= now; });
    if (it == held_.end()) return std::nullopt;
    // Taken out of the list before it is handled, because on_join may put the same join back with
    // a new due time.
    HeldJoin h = std::move(*it);
    held_.erase(it);
    return h;
  }

  asio::awaitable<std::optional<RunEnd>> on_held(HeldJoin h) {
    // The earlier peer is carried along because the first attempt already entered the new one in
    // peer_of, where the old one can no longer be found.
    co_return co_await on_join(h.peer, std::move(h.join), std::move(h.previous));
  }


  std::optional<RunEnd> forward(const rt::Broadcast<EngineOut>::Received& r) {
    return forward_engine_events(r, messages_, peers, *cfg_->counted);
  }

  std::optional<RunEnd> on_tick(Clock::time_point last_heard) {
    // Anything read from the socket, and its control frames, renew this time, so a relay that has
    // gone quiet is given up even though the socket reports no error.
    if (Clock::now() - last_heard > cfg_->timings.silence) return lost();
    // One ping goes to the participants as a message to the room, the other to the relay on the
    // socket itself. Both use the control lane, and a full lane merely skips them until the next
    // tick.
    control_.try_send(RelayOut{RelayOut::Msg{ServerMsg{ServerMsg::Ping{}}, std::nullopt, 0}});
    control_.try_send(RelayOut{RelayOut::Raw{RelayOut::Raw::Kind::ping, {}}});
    return std::nullopt;
  }

  // Only a participant message or the error "replaced" can end the connection from here. Text that
  // is no frame is counted, and other frame types and error codes are passed over, so neither
  // disturbs the session.
  asio::awaitable<std::optional<RunEnd>> on_text(const std::string& text) {
    auto frame = read_frame(text);
    if (!frame) {
      cfg_->counters->not_frames.fetch_add(1, std::memory_order_relaxed);
      co_return std::nullopt;
    }
    if (frame->t == "msg") co_return co_await on_msg(frame->d);
    if (frame->t == "peer_leave") {
      if (auto peer = read_peer_leave(frame->d)) co_await on_peer_leave(*peer);
    } else if (frame->t == "peer_rejected") {
      EngineMsg m{EngineMsg::PeerRejected{}};
      co_await engine_.send(std::move(m));
    } else if (frame->t == "error") {
      if (error_code(frame->d) == "replaced") co_return RunEnd{RunEnd::Kind::replaced, {}};
    }
    co_return std::nullopt;
  }

 private:
  static RunEnd lost() { return RunEnd{RunEnd::Kind::lost, {}}; }
  static RunEnd finished() { return RunEnd{RunEnd::Kind::finished, {}}; }

  // True once the reply is in the lane. The join and the meta request treat false as a lost
  // connection; the other callers let the reply go.
  bool reply(const std::string& peer, ServerMsg msg, MediaLevel level = 0) {
    RelayOut out{RelayOut::Msg{std::move(msg), peer, level}};
    return messages_.try_send(std::move(out)) == rt::TrySend::sent;
  }

  asio::awaitable<void> on_peer_leave(const std::string& peer) {
    // A held join of this peer must go too, or it would bind the client to a peer that has left as
    // soon as it came due.
    std::erase_if(held_, [&](const HeldJoin& h) { return h.peer == peer; });
    peers.table_peers.erase(peer);
    peers.files_peers.erase(peer);
    peers.beendet_sent.erase(peer);
    auto it = peers.client_of.find(peer);
    if (it == peers.client_of.end()) co_return;
    const std::string client = std::move(it->second);
    peers.client_of.erase(it);
    auto at = peers.peer_of.find(client);
    // A client may have moved on: if it joined through p1 and then through p2, the late leave of
    // p1 must not report it as disconnected. Only the leave of its current peer reaches the
    // engine.
    if (at == peers.peer_of.end() || at->second != peer) co_return;
    peers.peer_of.erase(at);
    EngineMsg m{EngineMsg::Disconnected{client, true}};
    co_await engine_.send(std::move(m));
  }

  // Takes a participant's payload through decoding, opening with the session key, parsing and the
  // nonce check, in that order; a failure drops the message and leaves the connection alone.
  // Joins, meta requests, pongs and the Fern messages are then handled without a joined client,
  // while the rest needs one.
  asio::awaitable<std::optional<RunEnd>> on_msg(const nlohmann::json& d) {
    auto pm = read_peer_msg(d);
    if (!pm) co_return std::nullopt;
    auto sealed = util::base64url_decode(text::trim(pm->payload));
    std::optional<crypto::Bytes> plain;
    if (sealed) plain = crypto::open_bytes(cfg_->key, *sealed, "");
    if (!plain) {
      cfg_->counters->unopened.fetch_add(1, std::memory_order_relaxed);
      co_return std::nullopt;
    }
    auto env = Envelope::from_relay_json(*plain);
    if (!env) {
      cfg_->counters->unreadable.fetch_add(1, std::memory_order_relaxed);
      co_return std::nullopt;
    }
    const std::string& peer = pm->from;
    ClientMsg& msg = env->msg;
    // Only what opened takes a nonce (a forged payload must not take one a phone
    // may use); the pongs, which change nothing, are not kept.
    if (!msg.is<ClientMsg::Pong>() && !cfg_->seen->first(std::span(*sealed).first(crypto::kNonceBytes))) {
      cfg_->counters->replayed.fetch_add(1, std::memory_order_relaxed);
      co_return std::nullopt;
    }
    if (auto* join = std::get_if<ClientMsg::Join>(&msg.body)) co_return co_await on_join(peer, std::move(*join));
    if (msg.is<ClientMsg::MetaRequest>()) {
      if (!reply(peer, ServerMsg{cfg_->meta})) co_return lost();
      co_return std::nullopt;
    }
    if (msg.is<ClientMsg::Pong>()) co_return std::nullopt;
    if (auto* f = std::get_if<ClientMsg::FernAnmelden>(&msg.body)) {
      on_fern_login(peer, f->code);
      co_return std::nullopt;
    }
    if (auto* f = std::get_if<ClientMsg::FernStand>(&msg.body)) {
      on_fern_state(peer, f->t);
      co_return std::nullopt;
    }
    if (auto* f = std::get_if<ClientMsg::FernTaste>(&msg.body)) {
      on_fern_key(peer, f->t, f->taste);
      co_return std::nullopt;
    }
    auto who = peers.client_of.find(peer);
    // From here on the sender must have joined. The client id comes from the table entry made by
    // the join, not from the message, so a peer can act only for the client it joined as.
    if (who == peers.client_of.end()) co_return std::nullopt;
    const std::string client = who->second;
    if (auto* a = std::get_if<ClientMsg::AnswerSubmit>(&msg.body)) {
      co_await on_answer(peer, client, std::move(*a));
    } else if (auto* q = std::get_if<ClientMsg::QaAsk>(&msg.body)) {
      co_await on_qa(peer, client, std::move(*q));
    } else if (auto request = engine_request(client, std::move(msg))) {
      // A message for which engine_request gives nothing is dropped without a reply.
      co_await engine_.send(std::move(*request));
    }
    co_return std::nullopt;
  }

  // Binds peer and client to each other, has the engine decide on the join and sends its answer at
  // the right place in the stream of engine output. The loop waits here for the engine, so no
  // other event of this connection is handled in between. A held join comes through here a second
  // time with the peer it was to replace.
  asio::awaitable<std::optional<RunEnd>> on_join(const std::string& peer, ClientMsg::Join join,
                                                 std::optional<std::string> held_previous = std::nullopt) {
    track_app_stale(join.client_id, join.caps);
    // Each join states the capabilities anew, so one that no longer lists a capability removes the
    // peer from the set.
    if (has(join.caps, "media_table")) peers.table_peers.insert(peer);
    else peers.table_peers.erase(peer);
    if (has(join.caps, "media_files")) {
      peers.files_peers.insert(peer);
      set_files_stale(join.client_id, false);
    } else {
      peers.files_peers.erase(peer);
      set_files_stale(join.client_id, true);
    }
    const std::string client = join.client_id;
    // The peer now names another client than before. The former one is reported as disconnected
    // only if this peer was still its current one; otherwise it is being served through another
    // peer.
    if (auto it = peers.client_of.find(peer); it != peers.client_of.end() && it->second != client) {
      const std::string before = it->second;
      if (auto at = peers.peer_of.find(before); at != peers.peer_of.end() && at->second == peer) {
        peers.peer_of.erase(at);
        EngineMsg m{EngineMsg::Disconnected{before, true}};
        if (!co_await engine_.send(std::move(m))) co_return finished();
      }
    }
    peers.client_of[peer] = client;
    std::optional<std::string> previous = std::move(held_previous);
    // A different current peer is the one to be replaced. When the same peer joins again nothing
    // is found, and the value brought by a held join stays.
    if (auto at = peers.peer_of.find(client); at != peers.peer_of.end() && at->second != peer) previous = at->second;
    peers.peer_of[client] = peer;
    // Copied before the fields are moved into the request, since a held join needs all of them
    // again.
    const ClientMsg::Join again = join;

    // A mark of the present position: what it receives was published after the join.
    EngineOutReceiver mark = cfg_->events.subscribe();
    auto [reply_tx, reply_wait] = JoinReply::make(ex_);
    // Guessed codes are counted per relay connection, as the local server counts them per address.
    JoinRequest request{join.participant_id, client, std::move(join.name), std::move(join.matrikel),
                        std::move(join.rejoin_code), std::nullopt, peer};
    EngineMsg m{EngineMsg::Join{std::move(request), std::move(reply_tx)}};
    if (!co_await engine_.send(std::move(m))) co_return finished();
    auto answer = co_await reply_wait.get();
    // No answer means the engine dropped the request, which ends the connection as finished.
    if (!answer) co_return finished();
    if (const auto* held = std::get_if<JoinHeld>(&*answer)) {
      hold(HeldJoin{Clock::now() + held->wait, peer, again, std::move(previous)});
      co_return std::nullopt;
    }

    // Hand on what the engine published before the join, so the device never gets,
    // after its state, a message older than it.
    std::unordered_set<const EngineOut*> after;
    std::optional<rt::Broadcast<EngineOut>::Received> held;
    // Both receivers are handed the same objects, so an item is recognised by its address. If A
    // and B were published before the mark and C after it, A and B are forwarded and C is kept
    // back until the answer is queued. The mark is drained on each turn after reading `out_`, so
    // an item published meanwhile is known before it is compared.
    for (;;) {
      auto r = out_.try_recv();
      if (!r.item && r.missed == 0) break;
      for (auto m2 = mark.try_recv(); m2.item || m2.missed > 0; m2 = mark.try_recv())
        if (m2.item) after.insert(m2.item.get());
      if (r.item && after.contains(r.item.get())) {
        held = std::move(r);
        break;
      }
      // If forwarding ends the connection, the joining device gets no answer on it.
      if (auto end = forward(r)) co_return end;
    }

    const bool accepted = std::holds_alternative<StateMsg>(*answer);
    if (accepted && previous) {
      // The old peer may have left or joined as another client by now; then it is told nothing.
      // Otherwise its entry is removed, so its further messages are ignored until it joins again.
      if (auto it = peers.client_of.find(*previous); it != peers.client_of.end() && it->second == client) {
        peers.client_of.erase(it);
        peers.table_peers.erase(*previous);
        peers.files_peers.erase(*previous);
        if (!reply(*previous, ServerMsg{ServerMsg::Replaced{}})) co_return lost();
      }
    }
    ServerMsg to_device = accepted ? ServerMsg{std::move(std::get<StateMsg>(*answer))}
                                   : ServerMsg{std::move(std::get<ServerErrorMsg>(*answer))};
    if (!reply(peer, std::move(to_device), media_level(peers, peer))) co_return lost();
    // The item kept back goes out now, behind the state or the error; it has already left `out_`
    // and would be lost otherwise.
    if (held) co_return forward(*held);
    co_return std::nullopt;
  }

  // Looks at all files before anything is started: one that is neither on the relay nor a known
  // local reference refuses the whole answer at once. An answer with at least one relay file goes
  // through the fetching task, and any other straight to the engine.
  asio::awaitable<void> on_answer(const std::string& peer, const std::string& client, ClientMsg::AnswerSubmit a) {
    bool fetch = false;
    for (const nlohmann::json* file : upload::payload_files(a.payload)) {
      if (has_up(*file)) {
        fetch = true;
      } else if (!upload::is_known_ref(*file)) {
        reply(peer, ServerMsg{ServerMsg::UploadRejected{a.sq_id, "failed"}});
        co_return;
      }
    }
    if (fetch) {
      // The task begins to run only when it is awaited, which may be long after this handler has
      // returned. Its parameters must therefore stay values, not references to the peer, the
      // client or the message.
      in_line(peer, answer_file_task(engine_, fetch_ctx(), messages_, cfg_->blocking, peer, client, a.sq_id,
                                     std::move(a.submit_id), std::move(a.payload), a.client_time_taken_s));
      co_return;
    }
    EngineMsg m{EngineMsg::AnswerSubmit{a.sq_id, std::move(a.submit_id), std::move(a.payload), client,
                                        a.client_time_taken_s}};
    co_await engine_.send(std::move(m));
  }

  asio::awaitable<void> on_qa(const std::string& peer, const std::string& client, ClientMsg::QaAsk q) {
    // A question without a file skips the fetching and reaches the engine with a JSON null in its
    // place.
    if (!q.file || q.file->is_null()) {
      EngineMsg m{EngineMsg::QaAsk{client, std::move(q.text), nlohmann::json(), q.reach}};
      co_await engine_.send(std::move(m));
      co_return;
    }
    if (!q.file->is_object() || !has_up(*q.file)) {
      reply(peer, ServerMsg{QaReplyMsg{false, std::nullopt, false, "qa_file_failed"}});
      co_return;
    }
    in_line(peer, qa_file_task(engine_, fetch_ctx(), messages_, cfg_->blocking, peer, client, std::move(q.text),
                               q.reach, std::move(*q.file)));
  }

  // A peer's file fetches run one after another: the blocking pool is small, and a
  // phone sending many files that come slowly must not keep everyone else's waiting.
  void in_line(const std::string& peer, asio::awaitable<void> task) {
    {
      // The map entry itself is the sign that a line is running. Of three files sent at once the
      // first creates the entry and starts run_line, and the other two are queued; once all are
      // done the entry goes, and a fourth starts a new line.
      std::lock_guard lock(fetches_->m);
      auto [it, first] = fetches_->waiting.try_emplace(peer);
      if (!first) {
        it->second.push_back(std::move(task));
        return;
      }
    }
    asio::co_spawn(ex_, run_line(fetches_, peer, std::move(task)), asio::detached);
  }

  struct FetchLine {
    std::mutex m;
    // Peer -> the fetches after the one under way; present while one is.
    std::unordered_map<std::string, std::deque<asio::awaitable<void>>> waiting;
  };
  // Static and with a shared FetchLine, because a line may still be running when the connection's
  // Loop is gone.
  static asio::awaitable<void> run_line(std::shared_ptr<FetchLine> line, std::string peer, asio::awaitable<void> task) {
    for (;;) {
      try {
        co_await std::move(task);
      } catch (...) {
        // As a fetch of its own it would just have ended; here it must not end the line,
        // or the peer's later files would wait for good.
      }
      // Taken only after the fetch, so it is never held across a wait. Looking for the next task
      // and erasing the entry happen under one lock: a file arriving at that moment is either
      // found here or finds no entry and starts its own line.
      std::lock_guard lock(line->m);
      auto it = line->waiting.find(peer);
      if (it == line->waiting.end() || it->second.empty()) {
        if (it != line->waiting.end()) line->waiting.erase(it);
        co_return;
      }
      task = std::move(it->second.front());
      it->second.pop_front();
    }
  }

  std::optional<RelayFetchContext> fetch_ctx() const {
    auto c = fetch_context(cfg_->url, cfg_->room, cfg_->media_dir, cfg_->host_token, cfg_->key);
    // The configured timeout replaces the default of the context.
    if (c) c->timeout = cfg_->timings.blob_timeout;
    return c;
  }

  void beendet(const std::string& peer) {
    const auto now = Clock::now();
    // At most one such reply per second and peer: after one at 0 ms, a call at 900 ms is dropped
    // and one at 1000 ms is answered. Dropped calls don't renew the time, so a peer that keeps
    // asking still gets its answer.
    if (auto it = peers.beendet_sent.find(peer); it != peers.beendet_sent.end() && now - it->second < std::chrono::seconds(1))
      return;
    peers.beendet_sent[peer] = now;
    reply(peer, ServerMsg{FernZugangMsg{false, std::nullopt, std::string("beendet")}});
  }

  void on_fern_login(const std::string& peer, const std::string& code) {
    // Without a remote in the configuration the Fern messages get no reply at all.
    if (!cfg_->remote) return;
    auto r = cfg_->remote->login(peer, code);
    if (r.token) {
      reply(peer, ServerMsg{FernZugangMsg{true, *r.token, std::nullopt}});
    } else {
      // A peer locked out without a reason hears what the local route says.
      reply(peer, ServerMsg{FernZugangMsg{false, std::nullopt, r.reason.value_or("gesperrt")}});
    }
  }
  void on_fern_state(const std::string& peer, const std::string& token) {
    if (!cfg_->remote) return;
    if (auto st = cfg_->remote->state_for_token(token)) {
      reply(peer, ServerMsg{ServerMsg::FernStand{RawJson::of(*st)}});
    } else {
      beendet(peer);
    }
  }
  void on_fern_key(const std::string& peer, const std::string& token, const std::string& key) {
    if (!cfg_->remote) return;
    // A key that is accepted gets no reply; only a refused one is answered.
    if (!cfg_->remote->press_key(token, key)) beendet(peer);
  }

  // Rings the loop's bell when the held join is due.
  void hold(HeldJoin h) {
    auto timer = std::make_shared<asio::steady_timer>(ex_, h.due);
    // The handler owns the timer, which would otherwise be destroyed and cancelled on return. It
    // holds the bell only weakly, so a waiting join doesn't keep the bell of an ended connection
    // alive. The ring merely wakes the loop: take_due_join decides, and finds nothing if the peer
    // has left.
    timer->async_wait([timer, bell = std::weak_ptr<rt::Doorbell>(bell_)](const boost::system::error_code&) {
      if (auto b = bell.lock()) b->ring();
    });
    held_.push_back(std::move(h));
  }

  // Must stay declared before `engine_` and `out_`: members are initialised in this order, and
  // both are built from the configuration.
  std::shared_ptr<const RelayConfig> cfg_;
  asio::any_io_executor ex_;
  EngineSender engine_;
  Bell bell_;
  EngineOutReceiver out_;
  std::vector<HeldJoin> held_;
  std::shared_ptr<FetchLine> fetches_ = std::make_shared<FetchLine>();
};

}  // namespace

bool SeenNonces::first(std::span<const std::uint8_t> nonce) {
  std::lock_guard lock(m_);
  // The insertion is test and record in one step under the lock, so of two equal nonces exactly
  // one is first. The object hangs on the configuration and not on the Loop, so a nonce seen on an
  // earlier connection with the same configuration is still refused.
  return seen_.emplace(reinterpret_cast<const char*>(nonce.data()), nonce.size()).second;
}

// Runs one connection from start to end: it starts the writer and the three helpers that feed the
// event queue, handles events until a handler gives a reason to stop, then winds everything down.
// The send context goes to the writer and comes back with the result, so that the caller can use
// it for the next connection.
asio::awaitable<std::pair<RunEnd, RelaySendContext>> run(std::shared_ptr<RelaySocket> socket, RelaySendContext context,
                                                         std::shared_ptr<const RelayConfig> cfg) {
  const auto ex = socket->executor();
  // Copied before the context moves into the writer, for the case that the writer doesn't give it
  // back.
  const std::filesystem::path media_dir = context.media_dir;
  auto lanes = OutLanes::make(ex);
  auto bell = std::make_shared<rt::Doorbell>(ex);
  Loop loop(cfg, ex, std::move(lanes.control), std::move(lanes.messages), bell);

  auto [done_tx, done_wait] = WriterDone::make(ex);
  auto writer = std::make_shared<WriterEnd>(ex);
  asio::co_spawn(ex, send_to_peers(socket, std::move(context), cfg->key, std::move(lanes.receiver), std::move(done_tx)),
                 [writer](std::exception_ptr, RelaySendContext ctx) {
                   // The context is stored before `done` is set and the bell rung, because the
                   // waiting side takes it as soon as it sees `done`.
                   writer->context = std::move(ctx);
                   writer->done = true;
                   writer->bell.ring();
                 });

  auto heard = std::make_shared<Heard>();
  heard_now(*heard);
  // Control frames don't come through the reader's queue but prove just as well that the relay is
  // there.
  socket->on_control([heard](RelaySocket::Control) { heard_now(*heard); });
  // With 64 events waiting the reader pauses, and the socket is read no further until the loop has
  // taken one.
  auto [tx, rx] = Events::make(ex, 64);
  auto timer = std::make_shared<asio::steady_timer>(ex);
  asio::co_spawn(ex, read_socket(socket, tx, heard, bell), asio::detached);
  asio::co_spawn(ex, tick(timer, cfg->timings.tick, tx, bell), asio::detached);
  asio::co_spawn(ex, watch_writer(std::move(done_wait), tx, bell), asio::detached);
  // Gives up this function's own sender, so that only the helpers hold one.
  tx = {};
  // The first tick comes at once.
  std::optional<RunEnd> end = loop.on_tick(heard_at(*heard));

  // One event and one broadcast item a turn, then the bell when neither was there:
  // a race of two waits cost two coroutines and a cancellation per event. The
  // events never end while the loop runs (the ticker holds a sender until the
  // receiver is gone), and the reader's last event says when the socket did.
  while (!end) {
    bool busy = false;
    if (std::optional<LoopEvent> ev = rx.try_recv()) {
      busy = true;
      switch (ev->kind) {
        case LoopEvent::Kind::writer_ended:
          end = RunEnd{RunEnd::Kind::lost, {}};
          break;
        case LoopEvent::Kind::tick:
          end = loop.on_tick(heard_at(*heard));
          break;
        case LoopEvent::Kind::incoming:
          // Binary messages are ignored; what is neither text nor binary is the end of the socket.
          if (ev->in.kind == RelaySocket::Kind::text) end = co_await loop.on_text(ev->in.data);
          else if (ev->in.kind != RelaySocket::Kind::binary) end = RunEnd{RunEnd::Kind::lost, {}};
          break;
      }
    }
    if (!end)
      if (auto held = loop.take_due_join()) {
        busy = true;
        end = co_await loop.on_held(std::move(*held));
      }
    if (!end) {
      auto out = loop.output().try_recv();
      // A closed broadcast is passed on too: with no item and nothing missed, forward reports the
      // session as finished.
      if (out.item || out.missed > 0 || out.closed) {
        busy = true;
        end = loop.forward(out);
      }
    }
    // Waits only after a turn that found nothing, since several events may stand behind a single
    // ring.
    if (!end && !busy) co_await bell->wait();
  }

  // The end: the control lane's closing mark, both lanes closed, the writer given
  // its grace, then the socket dropped so the reader lets go of it.
  loop.control_.try_send(RelayOut{RelayOut::Raw{RelayOut::Raw::Kind::close, {}}});
  loop.control_ = {};
  loop.messages_ = {};
  const auto deadline = Clock::now() + cfg->timings.writer_grace;
  // Ends when the writer has finished or the deadline passes, so a stalled socket can't hold up
  // the reconnection for longer than the grace.
  while (!writer->done)
    if (!co_await writer->bell.wait_until(deadline)) break;
  RelaySendContext back;
  if (writer->done && writer->context) {
    back = std::move(*writer->context);
  } else {
    // The writer still has the context, so the caller gets a fresh one with nothing but the media
    // directory set.
    back.media_dir = media_dir;
  }
  socket->on_control({});
  socket->drop();
  // Wakes the ticker from its wait, which then ends without another tick.
  timer->cancel();
  if (end->kind != RunEnd::Kind::finished) {
    end->clients.clear();
    // Only clients with a current peer are named, each once. They are sorted because the map's
    // order is arbitrary.
    for (const auto& [client, peer] : loop.peers.peer_of) end->clients.push_back(client);
    std::sort(end->clients.begin(), end->clients.end());
  }
  co_return std::make_pair(std::move(*end), std::move(back));
}

}  // namespace hw::session::relay
