#include "shell/bridge.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "commands/dispatch.hpp"
#include "json/json.hpp"
#include "shell/assets.hpp"
#include "shell/browser_files.hpp"
#include "shell/media_scheme.hpp"
#include "upload/media.hpp"

namespace hw::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

using Request = http::request<http::string_body>;

// One page's event socket: its writes queued on the connection's strand.
struct EventSocket : std::enable_shared_from_this<EventSocket> {
  explicit EventSocket(beast::tcp_stream s) : ws(std::move(s)), gather(ws.get_executor()) {}
  websocket::stream<beast::tcp_stream> ws;
  std::string label;
  std::deque<std::string> queue;  // on the strand only
  bool writing = false;           // a write is under way or waiting for its turn
  // The page reads a frame holding a JSON list as several events in order (it said so when
  // it opened the socket); other readers get one event per frame.
  bool lists = false;
  std::string frame;  // the frame being written, on the strand only
  // A list-reading page gets at most one frame per display frame: what comes within that
  // time of the last write waits for the rest and goes with it. After a quiet spell an event
  // waits kSettle for those sent with it (a state message and the answers it counts): written
  // at once, it went alone and the rest waited for the next display frame.
  static constexpr std::chrono::milliseconds kGather{16};
  static constexpr std::chrono::milliseconds kSettle{2};
  asio::steady_timer gather;
  std::chrono::steady_clock::time_point last_write{};

  void send(std::string msg) {
    asio::post(ws.get_executor(), [self = shared_from_this(), m = std::move(msg)]() mutable {
      self->queue.push_back(std::move(m));
      if (!self->writing) self->next();
    });
  }
  void next() {
    writing = true;
    const auto due = std::max(last_write + kGather, std::chrono::steady_clock::now() + kSettle);
    if (lists) {
      gather.expires_at(due);
      gather.async_wait([self = shared_from_this()](beast::error_code) { self->write_next(); });
      return;
    }
    write_next();
  }
  void write_next() {
    last_write = std::chrono::steady_clock::now();
    ws.text(true);
    if (lists && queue.size() > 1) {
      // What queued up goes out as one frame: a burst of answers then costs the page a few
      // messages instead of one per answer.
      constexpr std::size_t kFrameBytes = 1 << 20;
      frame = "[";
      while (!queue.empty() && (frame.size() == 1 || frame.size() + queue.front().size() < kFrameBytes)) {
        if (frame.size() > 1) frame += ',';
        frame += queue.front();
        queue.pop_front();
      }
      frame += ']';
    } else {
      frame = std::move(queue.front());
      queue.pop_front();
    }
    ws.async_write(asio::buffer(frame), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) self->queue.clear();
      if (self->queue.empty())
        self->writing = false;
      else
        self->next();
    });
  }
};

std::string event_message(std::string_view event, std::string_view payload_json) {
  std::string m = "{\"event\":";
  m += commands::to_json(std::string(event));
  m += ",\"payload\":";
  m += payload_json.empty() ? std::string_view("null") : payload_json;
  m += '}';
  return m;
}

std::string new_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no token without the OS's randomness
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int h = hex(s[i + 1]), l = hex(s[i + 2]);
    if (h < 0 || l < 0) return std::nullopt;
    out += static_cast<char>(h * 16 + l);
    i += 2;
  }
  return out;
}

}  // namespace

struct Bridge::Impl {
  Impl(asio::io_context& c, commands::Dispatcher& d, const PageAccessTable& a, Builtins b,
       std::shared_ptr<const Paths> p)
      : ioc(c), dispatcher(d), access(a), builtins(std::move(b)), paths(std::move(p)), acceptor(c) {}

  asio::io_context& ioc;
  commands::Dispatcher& dispatcher;
  const PageAccessTable& access;
  Builtins builtins;
  std::shared_ptr<const Paths> paths;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::string token;
  std::mutex mutex;
  std::vector<std::weak_ptr<EventSocket>> sockets;
  std::function<void(std::string_view, std::string_view)> listener;
  const std::string csp = page_csp(false);
  BrowserFiles files;

  asio::awaitable<void> listen();
  asio::awaitable<void> session(tcp::socket sock);
  asio::awaitable<void> events(beast::tcp_stream stream, Request req);
  asio::awaitable<std::pair<http::status, std::string>> handle(const Request& req);
  std::optional<std::pair<http::status, std::string>> refuse(const Request& req, bool upgrade) const;
  MediaResponse media_file(std::string_view name) const;
  std::pair<http::status, std::string> file_route(const Request& req, std::string_view route);

  void send_to(const std::string* label, const std::string& msg) {
    std::vector<std::shared_ptr<EventSocket>> live;
    {
      std::lock_guard lock(mutex);
      std::erase_if(sockets, [](const auto& w) { return w.expired(); });
      for (const auto& w : sockets)
        if (auto s = w.lock(); s && (label == nullptr || s->label == *label)) live.push_back(std::move(s));
    }
    for (auto& s : live) s->send(msg);
  }
};

namespace {

std::string text_body(std::string_view text) { return commands::to_json(std::string(text)); }

}  // namespace

std::optional<std::pair<http::status, std::string>> Bridge::Impl::refuse(const Request& req, bool upgrade) const {
  auto host = req[http::field::host];
  if (host != fmt::format("127.0.0.1:{}", port) && host != fmt::format("localhost:{}", port))
    return std::pair{http::status::forbidden, text_body("Host not allowed")};
  if (auto it = req.find(http::field::origin); it != req.end()) {
    auto origin = it->value();
    if (origin != fmt::format("http://127.0.0.1:{}", port) && origin != fmt::format("http://localhost:{}", port))
      return std::pair{http::status::forbidden, text_body("Origin not allowed")};
  }
  if (!upgrade) {
    auto t = req.find("X-HallWerk-Token");
    if (t == req.end() || !same_secret(t->value(), token))
      return std::pair{http::status::unauthorized, text_body("Missing or wrong token")};
  }
  return std::nullopt;
}

// A page in a browser picks and saves files through these (the token checked as for
// every command): POST upload?name=<picked name> with the file as body answers the
// path it was received at; POST reserve?name=<proposed name> answers {id, path} for a
// command to write to; GET <id> answers what was written there and removes it.
std::pair<http::status, std::string> Bridge::Impl::file_route(const Request& req, std::string_view route) {
  std::string name;
  std::string_view target = req.target();
  if (auto q = target.find("?name="); q != std::string_view::npos)
    name = percent_decode(target.substr(q + 6)).value_or("");
  auto failed = [](const std::string& why) { return std::pair{http::status::internal_server_error, text_body(why)}; };
  if (req.method() == http::verb::post && route == "upload") {
    auto path = files.receive(name, req.body());
    if (!path) return failed(path.error().message());
    return {http::status::ok, commands::to_json(*path)};
  }
  if (req.method() == http::verb::post && route == "reserve") {
    auto r = files.reserve(name);
    if (!r) return failed(r.error().message());
    commands::Out o;
    commands::Obj(o).f("id", r->id).f("path", r->path);
    return {http::status::ok, std::move(o.text)};
  }
  if (req.method() == http::verb::get && route.find('/') == std::string_view::npos)
    if (auto bytes = files.take(route)) return {http::status::ok, std::move(*bytes)};
  return {http::status::not_found, text_body("Not found")};
}

MediaResponse Bridge::Impl::media_file(std::string_view name) const {
  name = name.substr(0, name.find('?'));
  // Only the stored form reaches the file system: no escapes, no path, no other name.
  if (!paths || !upload::media::is_stored_name(name)) return {};
  return media_protocol(*paths, name);
}

asio::awaitable<void> Bridge::Impl::listen() {
  // Out of descriptors the pending connection stays in the backlog: the loop
  // waits and tries again rather than spinning, growing the wait up to half a
  // second (the cockpit's next call then waits at most that long).
  constexpr auto first = std::chrono::milliseconds(5);
  constexpr auto last = std::chrono::milliseconds(500);
  auto delay = first;
  asio::steady_timer backoff(ioc);
  for (;;) {
    beast::error_code ec;
    tcp::socket sock(asio::make_strand(ioc));
    co_await acceptor.async_accept(sock, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
        ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
      backoff.expires_after(delay);
      co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      delay = std::min(delay * 2, last);
      continue;
    }
    if (ec) continue;  // that one connection failed; the next may not
    delay = first;
    auto ex = sock.get_executor();
    asio::co_spawn(ex, session(std::move(sock)), asio::detached);
  }
}

asio::awaitable<void> Bridge::Impl::session(tcp::socket sock) {
  beast::tcp_stream stream(std::move(sock));
  beast::flat_buffer buf;
  // A page reply (`type` given) carries the policy and no caching rule; a command's
  // answer is JSON and never kept. A media file is named by its content, so it may be
  // kept; its own policy sandboxes it (an SVG opened as a document runs nothing).
  auto reply = [&](http::status st, std::string body, bool keep, std::string type = {},
                   bool media = false) -> asio::awaitable<bool> {
    http::response<http::string_body> res{st, 11};
    if (type.empty()) {
      res.set(http::field::content_type, "application/json");
      res.set(http::field::cache_control, "no-store");
    } else if (media) {
      res.set(http::field::content_type, type);
      res.set(http::field::cache_control, "public, max-age=31536000, immutable");
      res.set("Content-Security-Policy", kMediaCsp);
      res.set("X-Content-Type-Options", "nosniff");
    } else {
      res.set(http::field::content_type, type);
      res.set("Content-Security-Policy", csp);
    }
    res.keep_alive(keep);
    res.body() = std::move(body);
    res.prepare_payload();
    beast::error_code ec;
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec && !keep) {
      // Read what the client still sends before closing: closing with unread data would
      // reset the connection and lose the answer just written.
      stream.socket().shutdown(tcp::socket::shutdown_send, ec);
      stream.expires_after(std::chrono::seconds(2));
      std::vector<char> sink(16 * 1024);
      while (!ec) co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
      co_return false;
    }
    co_return !ec && keep;
  };
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    // The limit is checked by hand once the header is known (the parser would end the
    // connection without an answer); it applies again while a chunked body arrives.
    parser.body_limit(boost::none);
    stream.expires_after(std::chrono::minutes(2));
    beast::error_code ec;
    co_await http::async_read_header(stream, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    const bool upgrade = websocket::is_upgrade(parser.get());
    // The cockpit's files are public: the token guards only what /ipc/ reaches.
    const bool page = !upgrade && parser.get().method() == http::verb::get && !parser.get().target().starts_with("/ipc/");
    if (auto no = refuse(parser.get(), upgrade || page)) {
      co_await reply(no->first, std::move(no->second), false);  // the body stays unread
      co_return;
    }
    if (upgrade) {
      if (parser.get().target() != "/ipc/events") {
        co_await reply(http::status::not_found, text_body("Not found"), false);
        co_return;
      }
      auto req = parser.release();
      co_await events(std::move(stream), std::move(req));
      co_return;
    }
    if (auto len = parser.content_length(); len && *len > kMaxBody) {
      co_await reply(http::status::payload_too_large, text_body("Request body too large"), false);
      co_return;
    }
    parser.body_limit(kMaxBody);
    stream.expires_after(std::chrono::minutes(10));
    co_await http::async_read(stream, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::body_limit) {
      co_await reply(http::status::payload_too_large, text_body("Request body too large"), false);
      co_return;
    }
    if (ec) co_return;
    Request req = parser.release();
    const bool keep = req.keep_alive();
    if (page && req.target().starts_with("/media/")) {
      MediaResponse r = media_file(req.target().substr(7));
      if (r.status != 200) {
        r.body = text_body("Not found");
        r.content_type.clear();
      }
      const auto st = static_cast<http::status>(r.status);
      if (!co_await reply(st, std::move(r.body), keep, std::move(r.content_type), r.status == 200)) co_return;
      continue;
    }
    if (page) {
      PageResponse r = page_request(req.target());
      if (!co_await reply(static_cast<http::status>(r.status), std::move(r.body), keep, std::move(r.content_type)))
        co_return;
      continue;
    }
    auto answer = co_await handle(req);
    if (!co_await reply(answer.first, std::move(answer.second), keep)) co_return;
  }
}

asio::awaitable<std::pair<http::status, std::string>> Bridge::Impl::handle(const Request& req) {
  std::string_view target = req.target();
  if (auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
  if (target.starts_with("/ipc/files/")) co_return file_route(req, target.substr(11));
  if (req.method() != http::verb::post || !target.starts_with("/ipc/"))
    co_return std::pair{http::status::not_found, text_body("Not found")};
  auto name = percent_decode(target.substr(5));
  if (!name) co_return std::pair{http::status::not_found, text_body(commands::not_found_text(target.substr(5)))};

  commands::Payload payload;
  auto type = req[http::field::content_type];
  if (type.starts_with("application/octet-stream")) {
    payload = commands::Payload::bytes(req.body());
  } else if (!req.body().empty()) {
    auto p = commands::Payload::json(req.body());
    if (!p) co_return std::pair{http::status::unprocessable_entity, text_body(p.error())};
    payload = std::move(*p);
  }
  std::string window = "cockpit";
  if (auto w = req.find("X-HallWerk-Window"); w != req.end()) window = std::string(w->value());

  auto status_of = [](const commands::Answer& a) { return a.ok ? http::status::ok : http::status::unprocessable_entity; };
  if (name->starts_with("plugin:")) {
    if (auto no = check_builtin(access, *name, window, "", true))
      co_return std::pair{http::status::forbidden, text_body(*no)};
    auto a = builtins ? builtins(*name, window, payload) : std::nullopt;
    if (!a) co_return std::pair{http::status::not_found, text_body(commands::not_found_text(*name))};
    co_return std::pair{status_of(*a), std::move(a->json)};
  }
  if (!dispatcher.table().find(*name))
    co_return std::pair{http::status::not_found, text_body(commands::not_found_text(*name))};

  commands::Invocation inv{*name, std::move(payload), std::move(window), nullptr};
  auto answer = co_await asio::async_initiate<decltype(asio::use_awaitable), void(commands::Answer)>(
      [&](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        inv.respond = [h](commands::Answer a) {
          auto ex = asio::get_associated_executor(*h);
          asio::post(ex, [h, a = std::move(a)]() mutable { (*h)(std::move(a)); });
        };
        dispatcher.invoke(std::move(inv));
      },
      asio::use_awaitable);
  co_return std::pair{status_of(answer), std::move(answer.json)};
}

asio::awaitable<void> Bridge::Impl::events(beast::tcp_stream stream, Request req) {
  beast::get_lowest_layer(stream).expires_never();
  auto s = std::make_shared<EventSocket>(std::move(stream));
  s->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  s->ws.read_message_max(kMaxBody);
  // Each event frame whole: cut into the stream's 4 KiB pieces, a snapshot reaches the page as
  // a score of frames, each one a task of the page's main thread.
  s->ws.auto_fragment(false);
  // A socket that does not say its token at once is closed: otherwise it holds one of the
  // process's descriptors for as long as its other side likes.
  asio::steady_timer no_token(co_await asio::this_coro::executor);
  no_token.expires_after(kTokenWait);
  no_token.async_wait([s](beast::error_code e) {
    if (e) return;
    beast::error_code ignored;
    beast::get_lowest_layer(s->ws).socket().close(ignored);
  });
  beast::error_code ec;
  co_await s->ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;

  beast::flat_buffer buf;
  co_await s->ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
  no_token.cancel();
  if (ec) co_return;
  {
    auto first = json::parse(beast::buffers_to_string(buf.data()));
    const std::string* tok = first && first->is_object() && first->contains("token") && (*first)["token"].is_string()
                                 ? &(*first)["token"].get_ref<const std::string&>()
                                 : nullptr;
    if (!tok || !same_secret(*tok, token)) {
      websocket::close_reason why(websocket::close_code::policy_error, "Missing or wrong token");
      co_await s->ws.async_close(why, asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    s->label = "cockpit";
    if (auto w = first->find("window"); w != first->end() && w->is_string()) s->label = w->get<std::string>();
    if (auto l = first->find("lists"); l != first->end() && l->is_boolean()) s->lists = l->get<bool>();
  }
  {
    std::lock_guard lock(mutex);
    sockets.push_back(s);
  }
  s->send(event_message("ipc://ready", "null"));
  for (;;) {
    buf.clear();
    co_await s->ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    auto msg = json::parse(beast::buffers_to_string(buf.data()));
    if (!msg || !msg->is_object()) continue;
    auto ev = msg->find("event");
    if (ev == msg->end() || !ev->is_string()) continue;
    std::string payload = "null";
    if (auto p = msg->find("payload"); p != msg->end()) payload = json::dump(*p);
    std::string m = event_message(ev->get<std::string>(), payload);
    if (auto to = msg->find("to"); to != msg->end() && to->is_string()) {
      std::string label = to->get<std::string>();
      send_to(&label, m);
    } else {
      send_to(nullptr, m);
    }
    std::function<void(std::string_view, std::string_view)> l;
    {
      std::lock_guard lock(mutex);
      l = listener;
    }
    if (l) l(ev->get<std::string>(), payload);
  }
}

Result<std::unique_ptr<Bridge>> Bridge::start(asio::io_context& ioc, commands::Dispatcher& dispatcher,
                                              const PageAccessTable& access, Builtins builtins,
                                              std::shared_ptr<const Paths> paths) {
  auto impl = std::make_shared<Impl>(ioc, dispatcher, access, std::move(builtins), std::move(paths));
  beast::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(AppError::io(ec.message()));
  impl->port = impl->acceptor.local_endpoint().port();
  impl->token = new_token();
  // The loop keeps its state alive until the acceptor closes.
  asio::co_spawn(ioc, [impl]() { return impl->listen(); }, asio::detached);
  return std::unique_ptr<Bridge>(new Bridge(impl));
}

Bridge::Bridge(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bridge::~Bridge() {
  beast::error_code ec;
  impl_->acceptor.close(ec);
}

std::uint16_t Bridge::port() const { return impl_->port; }
const std::string& Bridge::token() const { return impl_->token; }
std::string Bridge::cockpit_url() const { return fmt::format("http://127.0.0.1:{}/#token={}", port(), token()); }

void Bridge::emit(std::string_view event, std::string_view payload_json) {
  impl_->send_to(nullptr, event_message(event, payload_json));
}

void Bridge::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  std::string l(label);
  impl_->send_to(&l, event_message(event, payload_json));
}

void Bridge::on_page_event(std::function<void(std::string_view, std::string_view)> listener) {
  std::lock_guard lock(impl_->mutex);
  impl_->listener = std::move(listener);
}

}  // namespace hw::shell
