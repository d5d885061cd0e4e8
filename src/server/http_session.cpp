#include "server/http_session.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "server/fern_web.hpp"
#include "server/pages.hpp"
#include "server/routes.hpp"
#include "server/spa.hpp"
#include "server/ws_session.hpp"
#include "text/text.hpp"
#include "upload/media.hpp"
#include "upload/upload.hpp"
#include "util/base64.hpp"
#include "util/sha256.hpp"

namespace hw::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Status = http::status;

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
// Bodies of the routes other than /upload: none of them takes one.
constexpr std::uint64_t kSmallBodyLimit = 64 * 1024;
constexpr auto kIdleTimeout = std::chrono::seconds(60);
// Room for a 50 MiB upload on a slow phone link.
constexpr auto kRequestTimeout = std::chrono::minutes(10);

struct Reply {
  Status status = Status::ok;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool close = false;  // the request's body was not read: the connection cannot go on
  // The app's start page carries no cache rule: the browser's own revalidation
  // keeps it current with the build it names.
  bool cache_rule = true;
};

Reply plain(Status s, std::string body = {}) {
  Reply r;
  r.status = s;
  if (!body.empty()) r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

Reply html(Status s, std::string_view page) {
  Reply r;
  r.status = s;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::string(page);
  return r;
}

Reply styled_page(Status s, std::string_view body) {
  std::string page(pages::kHead);
  page += pages::kStyle;
  page += body;
  return html(s, page);
}

// What the server's own replies (its small pages, texts, JSON, redirects, errors)
// may load: nothing but the pages' one inline style, named by its hash.
const std::string& own_policy() {
  static const std::string policy = [] {
    std::string_view css = pages::kStyle;
    css.remove_prefix(css.find('>') + 1);
    css.remove_suffix(css.size() - css.rfind('<'));
    const auto digest = util::sha256(css);
    return "default-src 'none'; style-src 'sha256-" + util::base64_encode(std::span<const std::uint8_t>(digest)) +
           "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  }();
  return policy;
}

bool has_header(const Reply& r, std::string_view name) {
  for (const auto& [f, v] : r.headers)
    if (beast::iequals(f, name)) return true;
  return false;
}

// Every reply carries a policy, nosniff and a cache rule (the app's start page
// no rule); a route that sets its own (the app's files, media, the remote
// control) keeps it.
void add_safety_headers(Reply& r) {
  if (!has_header(r, "Content-Security-Policy")) r.headers.emplace_back("Content-Security-Policy", own_policy());
  if (!has_header(r, "X-Content-Type-Options")) r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (r.cache_rule && !has_header(r, "Cache-Control")) r.headers.emplace_back("Cache-Control", "no-store");
}

// A header value made only of tab and visible ASCII, else empty.
std::string visible_ascii(std::string_view v) {
  for (char c : v)
    if (c != '\t' && (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)) return {};
  return std::string(v);
}

// The idle wait between two requests ends at the server's stop; a request in
// progress completes. The stop posts the check to the session's strand, where the
// session reads these: no task of its own waits for it.
struct Idle {
  beast::tcp_stream* stream = nullptr;  // null once the session let go of it
  bool waiting = true;                  // between requests (or before the first), nothing of the next read yet
};

// The piece an upload's body is read in.
constexpr std::size_t kUploadChunk = 64 * 1024;

// Adds `n` to the server's upload total unless that passes the limit or the device's or
// the address's share of it.
bool reserve_upload(ServerState& st, const std::string& device, const std::string& peer, std::uint64_t n) {
  return st.upload_places.reserve(st.uploaded_bytes, st.upload_total_limit, st.upload_device_share,
                                  st.upload_peer_share, device, peer, n);
}

// Whether `client_id` names a device with a joined connection.
// Entries also stand for joins still on their way, so only a connection counts.
bool joined(ServerState& st, const std::string& client_id) {
  if (client_id.empty()) return false;
  std::lock_guard lock(st.registry_mutex);
  const auto it = st.registry.find(client_id);
  return it != st.registry.end() && it->second.connection_id != 0;
}

Reply meta_reply(const ServerState& st) {
  nlohmann::ordered_json people = nlohmann::ordered_json::array();
  if (st.join_mode == "named")
    for (const auto& p : st.participants) people.push_back({{"id", p.id}, {"name", p.name}});
  nlohmann::ordered_json m;
  m["mode"] = st.join_mode;
  m["participants"] = std::move(people);
  m["allow_guests"] = st.allow_guests;
  m["codes"] = true;
  Reply r;
  r.content_type = "application/json";
  r.body = json::dump(m);
  return r;
}

constexpr const char* kSvgPolicy = "default-src 'none'; style-src 'unsafe-inline'; sandbox";

Reply media_reply(const ServerState& st, const std::string& name, http::response<http::file_body>& file_res) {
  // Only the stored form reaches the file system: no path, no other name.
  if (!upload::media::is_stored_name(name)) return plain(Status::not_found);
  auto path = upload::media::resolve_ref(st.media_dir, name);
  if (!path) return plain(Status::not_found);
  beast::error_code ec;
  file_res.body().open(path->c_str(), beast::file_mode::scan, ec);
  if (ec) return plain(Status::not_found);
  Reply r;
  r.content_type = upload::media::mime_for_extension(name.substr(65));
  return r;
}

// The app's file in the form the client takes best; the answer varies by its
// Accept-Encoding, so caches must key on it.
void send_file(Reply& r, const spa::Entry& file, std::string_view accept_encoding) {
  const spa::Served served = spa::serve(file, accept_encoding);
  r.body = std::string(served.bytes);
  if (!served.content_encoding.empty()) r.headers.emplace_back("Content-Encoding", std::string(served.content_encoding));
  r.headers.emplace_back("Vary", "Accept-Encoding");
}

// The app's start page with the policy that keeps it to its own files; the
// missing-app page in a build without the app.
Reply join_page(std::string_view accept_encoding) {
  const auto index = spa::index_html(spa::tree());
  Reply r = html(Status::ok, index ? *index : pages::kAppMissing);
  if (index) {
    send_file(r, *spa::find(spa::tree(), "index.html"), accept_encoding);
    r.headers.emplace_back("Content-Security-Policy", std::string(spa::kContentSecurityPolicy));
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.headers.emplace_back("Referrer-Policy", "no-referrer");
    r.cache_rule = false;
  }
  return r;
}

Reply asset_reply(const std::string& path, std::string_view accept_encoding) {
  const spa::Entry* file = spa::find(spa::tree(), path);
  if (file == nullptr) return plain(Status::not_found);
  Reply r;
  r.content_type = std::string(spa::content_type_for(path));
  send_file(r, *file, accept_encoding);
  r.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return r;
}

// Where the replies to one request go: the connection's stream, with the request's
// version and keep-alive wish.
struct Exchange {
  beast::tcp_stream& stream;
  unsigned version;
  bool client_keeps;
  const Control& control;
};

// Writes the reply; true when the connection goes on.
asio::awaitable<bool> send_reply(const Exchange& x, Reply& r, http::response<http::file_body>* file) {
  auto& stream = x.stream;
  const unsigned version = x.version;
  const bool keep = !r.close && x.client_keeps && !x.control.stop;
  add_safety_headers(r);
  if (file != nullptr) {
    file->result(r.status);
    file->version(version);
    file->set(http::field::content_type, r.content_type);
    for (auto& [f, v] : r.headers) file->set(f, v);
    file->keep_alive(keep);
    file->prepare_payload();
    auto [wec, wn] = co_await http::async_write(stream, *file, tuple_awaitable);
    co_return !wec && keep;
  }
  http::response<http::string_body> res{r.status, version};
  if (!r.content_type.empty()) res.set(http::field::content_type, r.content_type);
  for (auto& [f, v] : r.headers) res.set(f, v);
  res.body() = std::move(r.body);
  res.keep_alive(keep);
  res.prepare_payload();
  auto [wec, wn] = co_await http::async_write(stream, res, tuple_awaitable);
  co_return !wec && keep;
}

// An upload: the checks of the device and its room, the body read into a file within its
// time, and the stored file's record as the reply. True when the connection goes on.
asio::awaitable<bool> serve_upload(const std::shared_ptr<ServerState>& st, const Exchange& x, beast::flat_buffer& buffer,
                                   http::request_parser<http::empty_body>& header, const Routed& routed,
                                   const std::string& peer) {
  auto& stream = x.stream;
  auto& req = header.get();
  const auto declared_length = header.content_length();
  Reply r;
  std::optional<upload::media::IncomingFile> incoming;
  std::optional<UploadPlaces::Place> place_of_device;
  const std::string device = visible_ascii(req["X-Client-Id"]);
  std::uint64_t reserved = 0;
  if (!st->code_allowed(peer)) {
    r = plain(Status::too_many_requests);
    r.headers.emplace_back("Retry-After", "60");
    r.close = true;
  } else if (routed.param != st->code) {
    st->code_failed(peer);
    r = plain(Status::not_found);
    r.close = true;
  } else if (!joined(*st, device)) {
    // Only a device that joined takes a slot: the join code alone is no ticket.
    r = plain(Status::forbidden, "not_joined");
    r.close = true;
  } else if (place_of_device = st->upload_places.take(device, peer); !place_of_device) {
    r = plain(Status::too_many_requests);
    r.headers.emplace_back("Retry-After", "5");
    r.close = true;
  } else if (declared_length && !reserve_upload(*st, device, peer, *declared_length)) {
    r = plain(Status::insufficient_storage, "upload_full");
    r.close = true;
  } else {
    reserved = declared_length.value_or(0);
    // At most four uploads run at once, one per device, two per address.
    LockHold place(st->upload_slots);
    co_await place.take();
    const auto begun = std::chrono::steady_clock::now();
    // The body's whole time is bounded by its size: a window, and one more for
    // every window's worth of bytes it declares (a chunked body by the largest).
    const auto& tm = st->timings;
    const std::uint32_t window_chunks = std::max<std::uint32_t>(1, tm.upload_window_chunks);
    const std::uint64_t window_bytes = std::uint64_t{window_chunks} * kUploadChunk;
    const auto windows = static_cast<std::int64_t>(
        1 + (declared_length.value_or(kUploadBodyLimit) + window_bytes - 1) / window_bytes);
    const std::chrono::steady_clock::time_point request_deadline =
        std::min<std::chrono::steady_clock::time_point>(begun + kRequestTimeout, begun + tm.upload_window * windows);
    // When each of the last upload_window_chunks pieces came: the next must come
    // within a window of the oldest, so any window brings at least window_bytes.
    std::vector<std::chrono::steady_clock::time_point> came(window_chunks, begun);
    std::size_t oldest = 0;
    auto opened = upload::media::IncomingFile::open(st->media_dir);
    http::request_parser<http::buffer_body> body(std::move(header));
    // On the heap: in the coroutine's frame it would stay with every connection,
    // WebSockets included, for as long as it lives.
    std::vector<char> chunk(kUploadChunk);
    beast::error_code bec;
    while (!body.is_done()) {
      body.get().body().data = chunk.data();
      body.get().body().size = chunk.size();
      // A body slower than a chunk per upload_stall, or than the window's rate, holds
      // a slot for nothing: it is closed.
      stream.expires_at(std::min<std::chrono::steady_clock::time_point>(
          {request_deadline, std::chrono::steady_clock::now() + tm.upload_stall, came[oldest] + tm.upload_window}));
      auto [rec, rn] = co_await http::async_read(stream, buffer, body, tuple_awaitable);
      if (rec == http::error::need_buffer) rec = {};
      if (rec) {
        bec = rec;
        break;
      }
      const std::size_t got = chunk.size() - body.get().body().size;
      if (got == chunk.size()) {
        came[oldest] = std::chrono::steady_clock::now();
        oldest = (oldest + 1) % came.size();
      }
      if (opened && got > 0) {
        if (auto w = opened->write(std::string_view(chunk.data(), got)); !w) opened = std::unexpected(w.error());
      }
    }
    const std::string name_header = visible_ascii(body.get()["X-File-Name"]);
    const std::string declared = visible_ascii(body.get()[http::field::content_type]);
    if (bec) {
      // A body cut short is dropped with its temporary file; nothing counts.
      st->upload_places.unreserve(st->uploaded_bytes, device, peer, reserved);
      if (bec == http::error::body_limit) {
        Reply big = plain(Status::payload_too_large);
        big.close = true;
        co_await send_reply(x, big, nullptr);
      }
      co_return false;
    }
    const std::uint64_t size = opened ? opened->size() : 0;
    // A chunked body's length shows only now.
    if (!declared_length && !reserve_upload(*st, device, peer, size)) {
      r = plain(Status::insufficient_storage, "upload_full");
    } else {
      if (!declared_length) reserved = size;
      auto saved = opened ? opened->finish(declared, text::make_valid(percent_decode(name_header)))
                          : Result<nlohmann::json>(std::unexpected(opened.error()));
      if (saved) {
        // Content stored already takes no new room: the same file sent again counts once.
        if (opened->was_stored_before()) st->upload_places.unreserve(st->uploaded_bytes, device, peer, reserved);
        r.content_type = "application/json";
        r.body = json::dump(*saved);
      } else {
        st->upload_places.unreserve(st->uploaded_bytes, device, peer, reserved);
        r = plain(Status::bad_request, saved.error().message());
      }
    }
  }
  // The device's place goes back before the answer: a phone sends its next file as
  // soon as it reads this one, and must not meet its own finished upload.
  place_of_device.reset();
  co_return co_await send_reply(x, r, nullptr);
}

// The small body a route other than /upload may carry, into `out`. False when the
// connection ends.
asio::awaitable<bool> read_small_body(const Exchange& x, beast::flat_buffer& buffer,
                                      http::request_parser<http::empty_body>& header, bool has_body, std::string& out) {
  auto& stream = x.stream;
  const auto declared_length = header.content_length();
  if (has_body) {
    if (declared_length.value_or(0) > kSmallBodyLimit) {
      Reply r = plain(Status::payload_too_large);
      r.close = true;
      co_await send_reply(x, r, nullptr);
      co_return false;
    }
    http::request_parser<http::string_body> small(std::move(header));
    small.body_limit(kSmallBodyLimit);
    auto [bec, bn] = co_await http::async_read(stream, buffer, small, tuple_awaitable);
    if (bec) {
      if (bec == http::error::body_limit) {
        Reply r = plain(Status::payload_too_large);
        r.close = true;
        co_await send_reply(x, r, nullptr);
      }
      co_return false;
    }
    out = std::move(small.get().body());
  }
  co_return true;
}

// The reply of every route but the WebSocket and /upload; a media file is put into
// `file_res`, and `use_file` says so.
Reply route_reply(const std::shared_ptr<ServerState>& st, const Routed& routed, const std::string& peer,
                  const std::string& request_type, const std::string& small_body, const std::string& accept_encoding,
                  http::response<http::file_body>& file_res, bool& use_file) {
  Reply r;
  switch (routed.route) {
    case Route::root:
      // On the network the start address shows no code: the projector does.
      if (st->loopback) {
        r = plain(Status::temporary_redirect);
        r.headers.emplace_back("Location", "/j/" + st->code);
      } else {
        r = styled_page(Status::ok, pages::kAskCodeBody);
      }
      break;
    case Route::join_page:
      if (!st->code_allowed(peer)) {
        r = plain(Status::too_many_requests);
        r.headers.emplace_back("Retry-After", "60");
      } else if (routed.param == st->code) {
        r = join_page(accept_encoding);
      } else {
        st->code_failed(peer);
        r = styled_page(Status::not_found, pages::kUnknownCodeBody);
      }
      break;
    case Route::meta: {
      const std::string code = query_value(routed.query, "code");
      if (!st->code_allowed(peer)) {
        r = plain(Status::too_many_requests);
        r.headers.emplace_back("Retry-After", "60");
      } else if (code == st->code) {
        r = meta_reply(*st);
      } else {
        if (!code.empty()) st->code_failed(peer);
        r = plain(Status::not_found);
      }
      break;
    }
    case Route::media:
      r = media_reply(*st, routed.param, file_res);
      use_file = r.status == Status::ok;
      if (use_file) {
        r.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
        r.headers.emplace_back("X-Content-Type-Options", "nosniff");
        // An SVG from an exchange file may carry script: opened on its own it runs none
        // and loads nothing.
        r.headers.emplace_back("Content-Security-Policy", routed.param.ends_with(".svg") ? kSvgPolicy : "sandbox");
      }
      break;
    case Route::fern_page:
    case Route::fern_login:
    case Route::fern_state:
    case Route::fern_key: {
      auto f = fern_web::handle(routed.route, request_type, small_body, peer);
      r.status = static_cast<Status>(f.status);
      r.content_type = std::move(f.content_type);
      r.body = std::move(f.body);
      r.headers = std::move(f.headers);
      break;
    }
    case Route::wrong_method:
      r = plain(Status::method_not_allowed);
      r.headers.emplace_back("Allow", std::string(routed.allow));
      break;
    case Route::asset:
      r = asset_reply(routed.param, accept_encoding);
      break;
    case Route::not_found:
    default:
      r = plain(Status::not_found);
      break;
  }
  return r;
}

}  // namespace

asio::awaitable<void> serve_http(std::shared_ptr<ServerState> st, asio::ip::tcp::socket socket, SocketLease lease,
                                std::shared_ptr<LateCloser> late) {
  const auto ex = socket.get_executor();
  const std::string peer = lease.peer();
  beast::tcp_stream stream(std::move(socket));
  auto idle = std::make_shared<Idle>();
  idle->stream = &stream;
  auto control = std::make_shared<Control>(ex);
  // Closes the socket while it waits for a request: at the stop, and when a full
  // server makes room.
  const ServerState::Closer close_idle = [w = std::weak_ptr<Idle>(idle), ex] {
    asio::post(ex, [w] {
      const auto idle = w.lock();
      if (!idle || idle->stream == nullptr || !idle->waiting) return;
      beast::error_code ignored;
      idle->stream->socket().close(ignored);
    });
  };
  control->set_interrupt(close_idle);
  late->set(close_idle);
  HubEntry hub_entry(*st->stop, control);
  struct LetGo {
    Idle& idle;
    ~LetGo() { idle.stream = nullptr; }
  } let_go{*idle};

  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    if (control->stop) co_return;
    http::request_parser<http::empty_body> header;
    header.header_limit(16 * 1024);
    // The upload route's limit holds at the header already: a declared length
    // over it is refused before any handler runs.
    header.body_limit(kUploadBodyLimit);
    // A connection that sends no complete request soon after it opens is closed:
    // sockets that say nothing must not hold the server's descriptors.
    stream.expires_after(first ? st->timings.first_request : kIdleTimeout);
    idle->waiting = buffer.size() == 0;
    if (idle->waiting) st->waits_for_request(peer, lease.id(), true, close_idle);
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, header, tuple_awaitable);
    if (idle->waiting) st->waits_for_request(peer, lease.id(), false);
    idle->waiting = false;
    const unsigned version = header.get().version();
    const bool client_keeps = header.is_header_done() && header.get().keep_alive();
    const Exchange x{stream, version, client_keeps, *control};
    auto send = [&x](Reply& r, http::response<http::file_body>* file) { return send_reply(x, r, file); };
    if (hec == http::error::body_limit) {
      Reply r = plain(Status::payload_too_large);
      r.close = true;
      co_await send(r, nullptr);
      co_return;
    }
    if (hec) co_return;
    stream.expires_after(kRequestTimeout);

    auto& req = header.get();
    const Routed routed = route(req.method_string(), req.target());
    const auto declared_length = header.content_length();
    const bool has_body = header.chunked() || declared_length.value_or(0) > 0;

    if (routed.route == Route::ws) {
      if (!beast::websocket::is_upgrade(req)) {
        Reply r = plain(Status::bad_request);
        r.close = has_body;
        if (!co_await send(r, nullptr)) co_return;
        continue;
      }
      // The wait for a first frame holds a socket: at most twice the slots wait at
      // once, and one address takes at most its share of them. Past that the phone
      // hears that the session is full: a refused upgrade shows it nothing but a
      // connection that keeps failing.
      auto late = std::make_shared<LateCloser>();
      const bool placed = st->take_waiting(peer, lease.id(), [w = std::weak_ptr<LateCloser>(late)] {
        if (auto l = w.lock()) l->run();
      });
      idle->stream = nullptr;
      stream.expires_never();
      if (!placed) {
        co_await refuse_websocket(*st, stream, header.get());
        co_return;
      }
      // The WebSocket runs on in a coroutine of its own: this one's frame, with its
      // buffers and the request handling, is not kept for the life of the connection.
      // The socket alone goes: a moved stream would leave its state behind in this frame.
      asio::co_spawn(ex, run_websocket(st, stream.release_socket(), header.release(), peer, std::move(lease), late),
                     asio::detached);
      co_return;
    }

    if (routed.route == Route::upload) {
      if (!co_await serve_upload(st, x, buffer, header, routed, peer)) co_return;
      continue;
    }

    // Every other route takes at most a small body.
    std::string small_body;
    const std::string request_type(req[http::field::content_type]);
    const std::string accept_encoding(req[http::field::accept_encoding]);
    if (!co_await read_small_body(x, buffer, header, has_body, small_body)) co_return;
    http::response<http::file_body> file_res;
    bool use_file = false;
    Reply r = route_reply(st, routed, peer, request_type, small_body, accept_encoding, file_res, use_file);
    if (!co_await send(r, use_file ? &file_res : nullptr)) co_return;
  }
}

}  // namespace hw::server
