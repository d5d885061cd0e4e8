#include "test_relay.hpp"

#include "server/spa.hpp"

#include <deque>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace hw::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using nlohmann::json;
// Errors come back as a value beside the result instead of being thrown, so a broken connection
// simply ends its coroutine.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::uint64_t kBlobLimit = 52'432'896;
constexpr std::size_t kParticipantFrame = 131'072;
// Marks a ping in the queue of texts. It cannot be mistaken for a text built by frame(), which
// starts with a brace.
constexpr std::string_view kPingMark = "\x01ping";

// `v` is 1 on frames to a host and 2 on frames to a participant.
std::string frame(const std::string& t, json d, int v) { return json{{"v", v}, {"t", t}, {"d", std::move(d)}}.dump(); }

// One WebSocket of either side; the relay's thread alone uses it.
struct Peer {
  virtual ~Peer() = default;
  virtual void send(std::string text) = 0;
  virtual void ping() = 0;
  virtual void cut() = 0;
  // Empty until the hello is accepted; the frame handlers use this to tell a greeting from later
  // traffic.
  std::string room;
  std::string id;       // participant: its peer id
  bool host = false;
  bool gone = false;
};

}  // namespace

struct TestRelay::Impl {
  TestRelay& owner;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
  std::optional<ssl::context> tls;
  std::optional<tcp::acceptor> acceptor;
  std::set<std::shared_ptr<Peer>> peers;

  struct Room {
    // Stays set when the host's connection is lost, so only the same token gets the room back
    // until a release clears it.
    std::string token;
    std::shared_ptr<Peer> host;
    std::map<std::string, std::shared_ptr<Peer>> participants;
  };
  std::map<std::string, Room> rooms;  // relay thread only
  std::set<std::string> upload_tokens;
  std::uint64_t next_peer = 0;
  int refused = 0;  // host hellos refused so far

  mutable std::mutex m;  // guards what other threads read
  std::vector<std::string> host_texts;
  std::map<std::string, std::string> blobs;  // "/d/<room>/<id>" -> bytes
  std::map<std::string, int> puts, deletes;
  std::map<std::string, bool> selftests;  // nonce -> seen

  explicit Impl(TestRelay& o) : owner(o) {}

  template <class Stream>
  struct WsPeer : Peer, std::enable_shared_from_this<WsPeer<Stream>> {
    explicit WsPeer(Stream s) : ws(std::move(s)) {}
    websocket::stream<Stream> ws;
    std::deque<std::string> out;
    bool writing = false;
    // A WebSocket stream allows one write at a time, so texts are queued and a single drain()
    // sends them in order. `writing` is set before the coroutine is spawned, so a second send()
    // cannot start another.
    void send(std::string text) override {
      if (gone) return;
      out.push_back(std::move(text));
      if (!writing) {
        writing = true;
        asio::co_spawn(ws.get_executor(), drain(this->shared_from_this()), asio::detached);
      }
    }
    static asio::awaitable<void> drain(std::shared_ptr<WsPeer> self) {
      while (!self->out.empty() && !self->gone) {
        // The text is moved into the coroutine, so the buffer stays valid during the write while
        // send() adds to the queue. `self` keeps the peer alive just as long.
        std::string text = std::move(self->out.front());
        self->out.pop_front();
        if (text == kPingMark) {
          auto [pec] = co_await self->ws.async_ping({}, tuple_awaitable);
          if (pec) break;
          continue;
        }
        self->ws.text(true);
        auto [ec, n] = co_await self->ws.async_write(asio::buffer(text), tuple_awaitable);
        if (ec) break;
      }
      // Nothing suspends between the loop's last look at the queue and this line, so on the one
      // relay thread no text can slip in between and be left behind.
      self->writing = false;
    }
    // Pings share the one write at a time with the texts.
    void ping() override { send(std::string(kPingMark)); }
    void cut() override {
      // Closes the socket with no WebSocket close frame, so the other side sees a lost connection.
      // The pending read then fails and websocket_session() runs on_close().
      gone = true;
      beast::error_code ec;
      beast::get_lowest_layer(ws).socket().close(ec);
    }
  };

  void record_host(const std::string& text) {
    // host_bytes_ adds up both directions: here what the host sent, in to_host() what is sent to
    // it.
    owner.host_bytes_ += text.size();
    std::lock_guard lock(m);
    host_texts.push_back(text);
  }
  void to_host(Peer& host, const std::string& text) {
    owner.host_bytes_ += text.size();
    host.send(text);
  }

  // ---- frames ----------------------------------------------------------------

  void on_host_text(const std::shared_ptr<Peer>& p, const std::string& text) {
    // Recorded before parsing, so malformed texts show up in host_texts() too.
    record_host(text);
    json f = json::parse(text, nullptr, false);
    if (!f.is_object()) return;
    const std::string t = f.value("t", "");
    const json d = f.value("d", json::object());
    if (p->room.empty()) {
      if (t != "hello" || !d.is_object()) return p->cut();
      // The host gets no answer and its connection stays open, so it has to run into its own time
      // limit.
      if (owner.options_.mute) return;
      // A negative refuse_count refuses every host. With 2, the first two hellos are refused and
      // the third is let in; the count runs over the relay's whole life.
      if (!owner.options_.refuse_hosts.empty() &&
          (owner.options_.refuse_count < 0 || refused < owner.options_.refuse_count)) {
        ++refused;
        return to_host(*p, frame("error", {{"code", owner.options_.refuse_hosts}}, 1));
      }
      const std::string room = d.value("room", ""), token = d.value("host_token", "");
      Room& r = rooms[room];
      // A room without a token is free to take. Otherwise the token must match, which lets a host
      // that lost its connection return.
      if (!r.token.empty() && r.token != token) return to_host(*p, frame("error", {{"code", "room_taken"}}, 1));
      if (r.host && r.host != p) {
        to_host(*r.host, frame("error", {{"code", "replaced"}}, 1));
        // With its room cleared, the old host's on_close() returns early, so participants get no
        // host_gone when one host merely takes over from another.
        r.host->room.clear();
        r.host->cut();
      }
      r.token = token;
      r.host = p;
      p->room = room;
      ++owner.hosts_seen_;
      // Queued ahead of hello_ok, so the client meets a control frame before the answer to its
      // greeting.
      if (owner.options_.ping_first) p->ping();
      json ok = {{"files", owner.options_.files}};
      if (!owner.options_.max_participants.is_null()) ok["max_participants"] = owner.options_.max_participants;
      return to_host(*p, frame("hello_ok", ok, 1));
    }
    Room& r = rooms[p->room];
    // Ignores a host that no longer holds the room. After stop() has cleared the rooms, the lookup
    // above yields an empty room, which ends here as well.
    if (r.host != p) return;
    if (t == "msg") {
      const json payload = d.value("payload", json());
      // With a string `to` the message goes to that one participant, or is dropped if the id is
      // unknown. Without one it goes to everyone in the room.
      if (auto to = d.find("to"); to != d.end() && to->is_string()) {
        if (auto it = r.participants.find(to->get<std::string>()); it != r.participants.end())
          it->second->send(frame("msg", {{"payload", payload}}, 2));
      } else {
        for (auto& [id, peer] : r.participants) peer->send(frame("msg", {{"payload", payload}}, 2));
      }
    } else if (t == "release") {
      // Gives up the claim on the room while the host stays connected; the next host may bring a
      // different token.
      r.token.clear();
    }
  }

  void on_participant_text(const std::shared_ptr<Peer>& p, const std::string& text) {
    // A text of exactly 131072 bytes still passes; one byte more gets the error, and the
    // connection stays open.
    if (text.size() > kParticipantFrame) return p->send(frame("error", {{"code", "too_large"}}, 2));
    json f = json::parse(text, nullptr, false);
    if (!f.is_object()) return;
    const std::string t = f.value("t", "");
    const json d = f.value("d", json::object());
    if (p->room.empty()) {
      if (t != "hello" || !d.is_object()) return p->send(frame("error", {{"code", "bad_hello"}}, 2));
      const std::string room = d.value("room", "");
      auto it = rooms.find(room);
      // The room must have a host at this moment; a room whose host was lost still exists but
      // admits nobody.
      if (it == rooms.end() || !it->second.host) return p->send(frame("error", {{"code", "no_host"}}, 2));
      const json& limit = owner.options_.max_participants;
      // Only an unsigned JSON number sets a limit; null sets none. With a limit of 2, the third
      // phone gets room_full and the host is told by peer_rejected.
      if (limit.is_number_unsigned() && it->second.participants.size() >= limit.get<std::size_t>()) {
        to_host(*it->second.host, frame("peer_rejected", json::object(), 1));
        return p->send(frame("error", {{"code", "room_full"}}, 2));
      }
      p->room = room;
      // The first phone with c "abc123" becomes "peer1-abc123" and gets the upload token
      // "up1token". Numbers are not reused, so a phone that comes back has a new id and a late
      // peer_leave for the old one cannot be taken for it.
      p->id = "peer" + std::to_string(++next_peer) + "-" + d.value("c", "");
      it->second.participants[p->id] = p;
      const std::string up = "up" + std::to_string(next_peer) + "token";
      upload_tokens.insert(up);
      p->send(frame("hello_ok", {{"files", owner.options_.files}, {"up", up}}, 2));
      return;
    }
    if (t != "msg") return;
    Room& r = rooms[p->room];
    if (!r.host) return p->send(frame("error", {{"code", "no_host"}}, 2));
    to_host(*r.host, frame("msg", {{"from", p->id}, {"payload", d.value("payload", json())}}, 1));
  }

  void on_close(const std::shared_ptr<Peer>& p) {
    p->gone = true;
    peers.erase(p);
    if (p->room.empty()) return;
    auto it = rooms.find(p->room);
    if (it == rooms.end()) return;
    Room& r = it->second;
    if (p->host) {
      // Only the room's present host counts. Its participants stay in the room and its token stays
      // set, so the same host can return and go on with them.
      if (r.host == p) {
        r.host.reset();
        for (auto& [id, peer] : r.participants) peer->send(frame("host_gone", json::object(), 2));
      }
    } else if (r.participants.erase(p->id) > 0 && r.host) {
      to_host(*r.host, frame("peer_leave", {{"cid", p->id}}, 1));
    }
  }

  // ---- connections ----------------------------------------------------------

  template <class Stream>
  asio::awaitable<void> websocket_session(Stream stream, http::request<http::string_body> req, bool host) {
    auto p = std::make_shared<WsPeer<Stream>>(std::move(stream));
    p->host = host;
    // Well above kParticipantFrame, so an oversized participant text is still read and answered
    // with too_large instead of ending the connection.
    p->ws.read_message_max(4 * 1024 * 1024);
    auto [aec] = co_await p->ws.async_accept(req, tuple_awaitable);
    if (aec) co_return;
    // From here on stop() can cut this peer; on_close() takes it out again.
    peers.insert(p);
    beast::flat_buffer buf;
    for (;;) {
      buf.clear();
      auto [ec, n] = co_await p->ws.async_read(buf, tuple_awaitable);
      if (ec) break;
      if (!p->ws.got_text()) continue;
      const std::string text = beast::buffers_to_string(buf.data());
      if (host) on_host_text(p, text);
      else on_participant_text(p, text);
    }
    on_close(p);
  }

  bool bearer_ok(const http::request<http::string_body>& req, const std::string& room) {
    const std::string auth(req[http::field::authorization]);
    if (!auth.starts_with("Bearer ")) return false;
    const std::string token = auth.substr(7);
    auto it = rooms.find(room);
    // The check for an empty token keeps a released room from matching an empty bearer value.
    if (it != rooms.end() && !it->second.token.empty() && it->second.token == token) return true;
    return upload_tokens.contains(token);
  }

  http::response<http::string_body> route(http::request<http::string_body>& req) {
    http::response<http::string_body> res{http::status::not_found, req.version()};
    // Each connection serves one request. The result stays 404 unless a branch below changes it.
    res.keep_alive(false);
    const std::string target(req.target());
    auto body = [&](http::status s, std::string b) {
      res.result(s);
      res.body() = std::move(b);
    };
    if (target == "/healthz" && owner.options_.healthz) {
      body(http::status::ok, owner.options_.healthz_body);
    } else if (target.starts_with("/selftest/") && owner.options_.selftest) {
      std::string rest = target.substr(10);
      std::lock_guard lock(m);
      if (rest.ends_with("/status")) {
        // "/selftest/abc/status" leaves "abc/status", and cutting the 7 characters of "/status"
        // gives the nonce "abc".
        auto it = selftests.find(rest.substr(0, rest.size() - 7));
        body(http::status::ok, it != selftests.end() && it->second ? "seen\n" : "waiting\n");
      } else {
        selftests[rest] = true;
        body(http::status::ok, "ok");
      }
    } else if (target.starts_with("/j/") && owner.options_.app) {
      // The app as the participant server delivers it, from the program's own copy.
      if (auto index = server::spa::index_html(server::spa::tree())) {
        body(http::status::ok, std::string(*index));
        res.set(http::field::content_type, "text/html; charset=utf-8");
        res.set("Content-Security-Policy", std::string(server::spa::kContentSecurityPolicy));
      }
    } else if (target.starts_with("/a/") && owner.options_.app) {
      if (const auto* f = server::spa::find(server::spa::tree(), target.substr(3))) {
        body(http::status::ok, std::string(f->bytes));
        res.set(http::field::content_type, std::string(server::spa::content_type_for(target)));
      }
    } else if (target.starts_with("/j/")) {
      body(http::status::ok, "<!doctype html><title>HallWerk</title>");
    } else if (target.starts_with("/d/")) {
      const std::string rest = target.substr(3);
      const std::size_t slash = rest.find('/');
      // "/d/482915/x" gives room "482915". Blobs are stored under the full target, the same key
      // that put_blob() builds.
      const std::string room = slash == std::string::npos ? rest : rest.substr(0, slash);
      std::lock_guard lock(m);
      if (req.method() == http::verb::put) {
        if (!bearer_ok(req, room)) {
          body(http::status::forbidden, "");
        } else {
          // Counts accepted uploads only; a repeated PUT replaces the bytes and counts again.
          ++puts[target];
          blobs[target] = std::move(req.body());
          body(http::status::created, "");
        }
      } else if (req.method() == http::verb::head) {
        res.result(blobs.contains(target) ? http::status::ok : http::status::not_found);
      } else if (req.method() == http::verb::get) {
        // Reading needs no token, unlike PUT and DELETE.
        if (auto it = blobs.find(target); it != blobs.end()) body(http::status::ok, it->second);
      } else if (req.method() == http::verb::delete_) {
        if (!bearer_ok(req, room)) {
          body(http::status::forbidden, "");
        } else {
          ++deletes[target];
          blobs.erase(target);
          body(http::status::no_content, "");
        }
      }
    }
    const bool head = req.method() == http::verb::head;
    const std::size_t n = res.body().size();
    // Sets the length while the body is still there; for HEAD the body is dropped only afterwards.
    res.prepare_payload();
    if (head) res.body().clear();
    (void)n;
    return res;
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream stream) {
    // TCP, and TLS if it is on, are already up here, so the client waits for an answer to its
    // upgrade request that does not come.
    if (owner.options_.stall_upgrade) {
      asio::steady_timer t(stream.get_executor(), std::chrono::seconds(60));
      co_await t.async_wait(tuple_awaitable);
      co_return;
    }
    beast::flat_buffer buf;
    http::request_parser<http::string_body> parser;
    // Needed for large uploads, because Beast's default limit for a request body is far smaller.
    parser.body_limit(kBlobLimit + 1024);
    auto [ec, n] = co_await http::async_read(stream, buf, parser, tuple_awaitable);
    if (ec == http::error::body_limit) {
      http::response<http::string_body> res{http::status::payload_too_large, 11};
      res.prepare_payload();
      co_await http::async_write(stream, res, tuple_awaitable);
      co_return;
    }
    if (ec) co_return;
    auto req = parser.release();
    if (websocket::is_upgrade(req)) {
      const std::string target(req.target());
      if (target.starts_with("/relay")) {
        const bool host = target.find("role=host") != std::string::npos;
        co_await websocket_session(std::move(stream), std::move(req), host);
      }
      co_return;
    }
    if (req.method() == http::verb::get && req.target().starts_with("/d/") &&
        std::string_view(req.target()).find("/slow") != std::string_view::npos) {
      // Only this connection's coroutine waits; the relay goes on serving the others.
      asio::steady_timer t(stream.get_executor(), owner.options_.slow_blob);
      co_await t.async_wait(tuple_awaitable);
    }
    auto res = route(req);
    co_await http::async_write(stream, res, tuple_awaitable);
  }

  asio::awaitable<void> accept_one(tcp::socket s) {
    // As a relay in service does: every frame at once, no wait for a delayed ACK.
    beast::error_code ignored;
    s.set_option(tcp::no_delay(true), ignored);
    if (!owner.options_.tls) {
      co_await serve(beast::tcp_stream(std::move(s)));
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(s)), *tls);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, tuple_awaitable);
    if (ec) co_return;
    // The ten seconds cover the TLS handshake only. Left in place, the limit would end a long
    // WebSocket session.
    beast::get_lowest_layer(stream).expires_never();
    co_await serve(std::move(stream));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, s] = co_await acceptor->async_accept(tuple_awaitable);
      // stop() closes and then resets the acceptor, so the loop must return on an error without
      // touching it again.
      if (ec) co_return;
      asio::co_spawn(io, accept_one(std::move(s)), asio::detached);
    }
  }
};

TestRelay::TestRelay(TestRelayOptions options, const TestCa* ca) : options_(std::move(options)), ca_(ca) {
  impl_ = std::make_unique<Impl>(*this);
  // The work guard keeps run() from returning while nothing is pending. The thread therefore
  // serves posted calls even before start() and after stop().
  impl_->work.emplace(impl_->io.get_executor());
  impl_->thread = std::thread([this] { impl_->io.run(); });
  port_ = options_.port;
}

TestRelay::~TestRelay() {
  // Connections are cut on the relay thread while it still runs; only then is the loop stopped and
  // the thread joined.
  stop();
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
}

template <class F>
static void on_relay_thread(asio::io_context& io, F f) {
  // Blocks until `f` has run and rethrows what it threw, such as a failed bind in start(). Calling
  // this on the relay thread itself would wait forever.
  asio::post(io, asio::use_future(std::move(f))).get();
}

void TestRelay::start() {
  on_relay_thread(impl_->io, [this] {
    // The TLS context is made once and kept over a restart. With TLS on, the constructor must have
    // been given an authority.
    if (options_.tls && !impl_->tls) {
      impl_->tls.emplace(ssl::context::tls_server);
      impl_->tls->use_certificate_chain(asio::buffer(ca_->server_cert_pem));
      impl_->tls->use_private_key(asio::buffer(ca_->server_key_pem), ssl::context::pem);
    }
    impl_->acceptor.emplace(impl_->io);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port_);
    impl_->acceptor->open(ep.protocol());
    impl_->acceptor->set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor->bind(ep);
    impl_->acceptor->listen();
    // Port 0 lets the system choose. The chosen port is kept, so a later start() binds it again
    // and addresses handed out before stay valid.
    port_ = impl_->acceptor->local_endpoint().port();
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  });
}

void TestRelay::stop() {
  on_relay_thread(impl_->io, [this] {
    if (impl_->acceptor) {
      beast::error_code ec;
      impl_->acceptor->close(ec);
      impl_->acceptor.reset();
    }
    auto all = impl_->peers;
    for (auto& p : all) p->cut();
    // Later on_close() calls find no room and send nothing. Blobs, counters and recorded texts
    // survive, so a test can read them after a restart.
    impl_->rooms.clear();
  });
}

std::string TestRelay::base() const {
  return std::string(options_.tls ? "https" : "http") + "://localhost:" + std::to_string(port_);
}
std::string TestRelay::ws_base() const {
  return std::string(options_.tls ? "wss" : "ws") + "://localhost:" + std::to_string(port_);
}

std::vector<std::string> TestRelay::host_texts() const {
  std::lock_guard lock(impl_->m);
  return impl_->host_texts;
}
std::map<std::string, int> TestRelay::puts() const {
  std::lock_guard lock(impl_->m);
  return impl_->puts;
}
std::map<std::string, int> TestRelay::deletes() const {
  std::lock_guard lock(impl_->m);
  return impl_->deletes;
}
void TestRelay::put_blob(const std::string& room, const std::string& id, std::string bytes) {
  std::lock_guard lock(impl_->m);
  // Stores the blob without a token and without counting it in puts().
  impl_->blobs["/d/" + room + "/" + id] = std::move(bytes);
}
bool TestRelay::has_blob(const std::string& room, const std::string& id) const {
  std::lock_guard lock(impl_->m);
  return impl_->blobs.contains("/d/" + room + "/" + id);
}
void TestRelay::see_selftest(const std::string& nonce) {
  std::lock_guard lock(impl_->m);
  impl_->selftests[nonce] = true;
}

// Sends the text to the host unchanged, so a test can deliver malformed frames. Without a host in
// the room nothing happens.
void TestRelay::to_host(const std::string& room, const std::string& text) {
  on_relay_thread(impl_->io, [&] {
    auto it = impl_->rooms.find(room);
    if (it != impl_->rooms.end() && it->second.host) impl_->to_host(*it->second.host, text);
  });
}
void TestRelay::replace_host(const std::string& room) {
  on_relay_thread(impl_->io, [&] {
    auto it = impl_->rooms.find(room);
    if (it == impl_->rooms.end() || !it->second.host) return;
    auto host = it->second.host;
    // Only the message is sent: the host keeps its room and its connection, unlike in a real
    // takeover in on_host_text().
    impl_->to_host(*host, frame("error", {{"code", "replaced"}}, 1));
  });
}
void TestRelay::drop_host(const std::string& room) {
  on_relay_thread(impl_->io, [&] {
    auto it = impl_->rooms.find(room);
    // No error frame goes out first. The room lets go of its host, and participants hear
    // host_gone, once the failed read reaches on_close().
    if (it != impl_->rooms.end() && it->second.host) it->second.host->cut();
  });
}

}  // namespace hw::test
