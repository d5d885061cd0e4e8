// The server over real HTTP: the index, the refusals with their exact texts and
// headers, the routes, the port range, stopping and the expiry watcher.
#include <poll.h>
#include <sys/socket.h>

#include "api/antwort.hpp"
#include "harness.hpp"

namespace hw::api::test {
namespace {

// Drives a running server through real sockets and compares status, body and headers with exact
// expected values. The tests share the fixture's `dienst`: `switch_on()` yields a key and a
// listening server, `get()` sends that key, and `http()` sends just the headers it is given.
// States that would take long to reach, such as an expired or revoked key, are written straight
// into `dienst->zugang` under its mutex. The counter `abrufe` serves as a second witness of which
// requests were let through.
const std::string kMissing = R"j({"error":"unauthorized","message":"Zugangsschlüssel fehlt oder ist ungültig (Kopf „Authorization: Bearer …“)"})j";

TEST_F(Api, IndexWithTheKey) {
  const std::string key = switch_on();
  // The expiry is part of the index document, so it has to be read after the key exists and before
  // the expected text is put together.
  const auto until = dienst->zugang_kopie().gueltig_bis.value();
  const std::string doc =
      R"({"anonymisiert":true,"api":1,"gueltig_bis_unix":)" + std::to_string(until) +
      R"(,"name":"HallWerk","parameter":["format=json|csv","session_id=<Kennung>|letzte|heute","von=JJJJ-MM-TT|heute|gestern","bis=JJJJ-MM-TT|heute|gestern","tage=<Anzahl>","kurs=<Name>","kurs_id","thema=<Name>","thema_id"],"tabellen":["sessions","fragen","antworten","fragen-kennzahlen","themen","bilanz"],"version":"1.22.0"})";
  // The index ignores its query: `format=xml` and the unknown `egal` change nothing here, while a
  // table request refuses an unknown parameter.
  for (const char* path : {"/api/v1", "/api/v1/", "/api/v1?format=xml&egal=1"}) {
    auto r = get(path, key);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, doc) << path;
    EXPECT_EQ(r.h("content-type"), "application/json");
    EXPECT_EQ(r.h("cache-control"), "no-store");
    EXPECT_EQ(r.h("access-control-allow-origin"), "*");
  }
  auto head = get("/api/v1", key, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // HEAD sends no body but must state the length that GET would have sent.
  EXPECT_EQ(head.h("content-length"), std::to_string(doc.size()));
  // Three GETs and one HEAD make four; a HEAD counts as an access like a GET.
  EXPECT_EQ(dienst->abrufe.load(), 4u);
  EXPECT_GT(dienst->letzter_zugriff.load(), 0);
}

TEST_F(Api, RefusalsOfTheAccessCheck) {
  const std::string key = switch_on();
  struct Case {
    std::vector<std::string> headers;
    int status;
  };
  // Header forms: only "Bearer " or "bearer " count, blanks around the key do not matter.
  std::vector<std::pair<std::string, bool>> forms{
      {"Authorization: Bearer " + key, true},      {"Authorization: bearer " + key, true},
      {"Authorization: Bearer   " + key + "  ", true}, {"Authorization: BEARER " + key, false},
      {"Authorization: Bearer" + key, false},      {"Authorization: Bearer " + key + "\xc3\xa4", false},
      {"Authorization: Bearer " + key.substr(3), false}, {"Authorization: Basic " + key, false},
      {"X-Other: 1", false}};
  // Each header goes out raw through `http()`, so its spelling and blanks reach the server
  // unchanged. A key with extra bytes behind it or with its first three characters cut off must
  // fail just like a missing one.
  for (const auto& [header, passes] : forms) {
    auto r = http(port(), "GET", "/api/v1", {header});
    EXPECT_EQ(r.status, passes ? 200 : 401) << header;
    if (!passes) {
      EXPECT_EQ(r.body, kMissing) << header;
      EXPECT_EQ(r.h("www-authenticate"), "Bearer");
      EXPECT_EQ(r.h("cache-control"), "no-store");
      EXPECT_EQ(r.h("content-type"), "application/json");
    }
  }
  // Only the three accepted forms are counted; the six refusals leave the counter alone.
  EXPECT_EQ(dienst->abrufe.load(), 3u);
  // The index takes no one-time value.
  EXPECT_EQ(http(port(), "GET", "/api/v1?probe=x").body, kMissing);
  // The key never comes back in an answer.
  for (auto& [header, passes] : forms) EXPECT_EQ(http(port(), "GET", "/api/v1/x?y", {header}).body.find(key), std::string::npos);
}

TEST_F(Api, SwitchedOffExpiredAndRevoked) {
  const std::string key = switch_on();
  ::setenv("HALLWERK_API_SPERRE", "ja", 1);
  // The server was already running when the variable was set, so the lock has to take effect on
  // the next request and not only at a start.
  EXPECT_EQ(get("/api/v1", key).body, R"({"error":"unauthorized","message":"Die Schnittstelle ist ausgeschaltet"})");
  ::unsetenv("HALLWERK_API_SPERRE");
  {
    std::unique_lock lock(dienst->zugang_mutex);
    // An end equal to the current second already counts as expired: the key is valid only while
    // the time is before `gueltig_bis`.
    dienst->zugang.gueltig_bis = unix_now_secs();
  }
  EXPECT_EQ(get("/api/v1", key).body, R"({"error":"unauthorized","message":"Der Zugangsschlüssel ist abgelaufen"})");
  // A wrong key gets the general refusal even though the stored one has expired. Only a caller
  // with the matching key learns about the expiry.
  EXPECT_EQ(get("/api/v1", "hw_anders").body, kMissing);
  {
    std::unique_lock lock(dienst->zugang_mutex);
    dienst->zugang.aktiv = false;
    // The end is moved into the future again so that the switch alone can be the cause of the next
    // refusal.
    dienst->zugang.gueltig_bis = unix_now_secs() + 100;
  }
  EXPECT_EQ(get("/api/v1", key).body, R"({"error":"unauthorized","message":"Die Schnittstelle ist ausgeschaltet"})");
  EXPECT_EQ(dienst->abrufe.load(), 0u);
  {
    std::unique_lock lock(dienst->zugang_mutex);
    dienst->zugang.aktiv = true;
    // Switched on but without a stored digest, no key can match, so the formerly right one is
    // answered like a missing one.
    dienst->zugang.hash.reset();
  }
  EXPECT_EQ(get("/api/v1", key).body, kMissing);
  // The refusal text follows the language set at the time of the request; the server is not
  // restarted for it.
  i18n::set_language("en");
  EXPECT_EQ(get("/api/v1", key).body,
            R"j({"error":"unauthorized","message":"Access key missing or invalid (header “Authorization: Bearer …”)"})j");
}

TEST_F(Api, RoutesPreflightAndHost) {
  const std::string key = switch_on();
  auto two = get("/api/v1/x/y", key);
  EXPECT_EQ(two.status, 404);
  EXPECT_EQ(two.body, R"({"error":"not_found","message":"Unbekannte Adresse; siehe /api/v1"})");
  EXPECT_EQ(two.h("cache-control"), "no-store");
  EXPECT_EQ(two.h("access-control-allow-origin"), "*");
  EXPECT_EQ(get("/", key).status, 404);
  // A page of any origin may send the key; what it reads without one is the refusal.
  for (const char* path : {"/api/v1", "/api/v1/sessions", "/nirgends"}) {
    // A browser sends its preflight without the key, so OPTIONS has to be answered ahead of the
    // key check. It is also answered ahead of the route lookup, as the 204 for `/nirgends` shows.
    auto pre = http(port(), "OPTIONS", path,
                    {"Origin: http://example.org", "Access-Control-Request-Method: GET", "Access-Control-Request-Headers: authorization"});
    EXPECT_EQ(pre.status, 204) << path;
    EXPECT_EQ(pre.h("access-control-allow-origin"), "*") << path;
    EXPECT_EQ(pre.h("access-control-allow-methods"), "GET, HEAD, OPTIONS") << path;
    EXPECT_EQ(pre.h("access-control-allow-headers"), "authorization") << path;
    EXPECT_EQ(pre.h("access-control-max-age"), "600") << path;
  }
  auto bare = http(port(), "GET", "/api/v1/sessions", {"Origin: http://example.org"});
  EXPECT_EQ(bare.status, 401);
  EXPECT_EQ(bare.body, kMissing);
  // The refusal needs this header too, otherwise a browser would hide the 401 and its text from
  // the page that asked.
  EXPECT_EQ(bare.h("access-control-allow-origin"), "*");
  EXPECT_EQ(http(port(), "POST", "/api/v1", {"Authorization: Bearer " + key, "Content-Length: 0"}).status, 405);
  // A foreign name pointed at this machine does not reach the API.
  auto foreign = http(port(), "GET", "/api/v1", {"Authorization: Bearer " + key}, "evil.example:" + std::to_string(port()));
  // The key is valid here, so the 403 comes from the Host header alone.
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(http(port(), "GET", "/api/v1", {"Authorization: Bearer " + key}, "localhost:" + std::to_string(port())).status,
            200);
  // Of all the requests above only the last one, with `localhost` as host, was served. The 404,
  // 204, 401, 405 and 403 answers do not count, even where the key was right.
  EXPECT_EQ(dienst->abrufe.load(), 1u);
}

// The answers on one kept connection, read to its end: each by its Content-Length.
std::vector<Reply> replies_of(const std::string& all) {
  std::vector<Reply> out;
  std::size_t at = 0;
  while (at < all.size()) {
    // A blank line ends the head. If none follows, the rest is an incomplete reply and is dropped,
    // which the caller then notices by the number of replies.
    const auto end = all.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    Reply r;
    std::string head = all.substr(at, end - at);
    // In `HTTP/1.1 200 OK` the status starts at index 9 and is three digits long.
    r.status = std::atoi(head.substr(9, 3).c_str());
    // `line` stands on the line break before the next field. `head` was cut before its closing
    // blank line, so the last field has no break after it and runs to the end of the string.
    for (std::size_t line = head.find("\r\n"); line != std::string::npos;) {
      const auto next = head.find("\r\n", line + 2);
      const auto field = head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
      std::string name = field.substr(0, field.find(':'));
      // Field names are case-insensitive in HTTP; lower case makes the lookups below and the
      // comparison of whole header maps work.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Skips the colon and the one blank after it.
      r.headers[name] = field.substr(field.find(':') + 2);
      line = next;
    }
    const auto length = static_cast<std::size_t>(std::stoul(r.headers.count("content-length") ? r.headers["content-length"] : "0"));
    const bool head_request = out.size() == 3;  // the fourth request below is a HEAD
    r.body = all.substr(end + 4, head_request ? 0 : length);
    // Moves past exactly this body to the next status line. A wrong Content-Length would shift
    // every later reply, so the parsing itself checks the lengths.
    at = end + 4 + r.body.size();
    out.push_back(std::move(r));
  }
  return out;
}

TEST_F(Api, AKeptConnectionAnswersEachRequestAsItsOwnConnectionWould) {
  const std::string key = switch_on();
  const std::string auth = "Authorization: Bearer " + key + "\r\n";
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  // The reference answers, each over its own connection, in the same order in which the requests
  // are sent below; they are compared by index.
  const std::vector<Reply> alone{get("/api/v1", key), get("/api/v1/x/y", key), get("/api/v1/sessions", key),
                                 get("/api/v1", key, "HEAD")};
  const std::string first = "GET /api/v1 HTTP/1.1\r\n" + host + auth + "\r\n";
  // `Connection: close` stands only in the last request. It makes the server end the connection,
  // which in turn ends the reading loop below.
  const std::string rest = "GET /api/v1/x/y HTTP/1.1\r\n" + host + auth + "\r\n" + "GET /api/v1/sessions HTTP/1.1\r\n" +
                           host + auth + "\r\n" + "HEAD /api/v1 HTTP/1.1\r\n" + host + auth + "Connection: close\r\n\r\n";
  // All four sent together (the first found whole, the others waiting behind it), and
  // the first in two pieces, so that its rest is awaited, the others after it; the last
  // one closes.
  const std::vector<std::vector<std::string>> orders{{first + rest}, {first.substr(0, 10), first.substr(10), rest}};
  for (const auto& pieces : orders) {
    const int fd = loopback_connect(port());
    ASSERT_GE(fd, 0);
    for (const auto& piece : pieces) {
      // The pause comes before every piece but the first, so that the pieces arrive separately and
      // do not merge into one read. In the second order the first piece is just `GET /api/v`, cut
      // in the middle of the path.
      if (&piece != &pieces.front()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      (void)!::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    }
    std::string all;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    const auto kept = replies_of(all);
    // Has to stop the test on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(kept.size(), alone.size()) << pieces.size() << " pieces: " << all;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i].status, alone[i].status) << i;
      EXPECT_EQ(kept[i].body, alone[i].body) << i;
      auto headers = alone[i].headers;
      headers.erase("connection");  // each alone closes; only the last kept one does
      auto kept_headers = kept[i].headers;
      if (i + 1 == kept.size()) {
        EXPECT_EQ(kept_headers["connection"], "close");
      }
      kept_headers.erase("connection");
      EXPECT_EQ(kept_headers, headers) << i;
    }
  }
}

// Holds a port as another program would.
struct Taken {
  int fd = -1;
  explicit Taken(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // past the last test's closed connections
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // `EXPECT` and not `ASSERT`, because the latter returns from the function, which a constructor
    // does not allow.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // On Linux SO_REUSEADDR can let a second socket with the same option bind to this port as long
    // as nobody listens on it. Listening makes the port really taken.
    EXPECT_EQ(::listen(fd, 1), 0);
  }
  ~Taken() { ::close(fd); }
};

TEST_F(Api, InTheNetworkTheKeyIsStillAskedAndAnAddressIsAHost) {
  // 127.0.0.2 stands for every interface: the test listens on no real network.
  dienst->netz_adresse = boost::asio::ip::make_address_v4("127.0.0.2");
  const std::string key = switch_on();
  const std::string auth = "Authorization: Bearer " + key;
  const std::uint32_t net = htonl(0x7f000002);
  EXPECT_FALSE(dienst->laufend_port()->second);
  // While bound to the loopback only, an address other than the loopback's own is refused as a
  // host, even with the right key.
  EXPECT_EQ(http(port(), "GET", "/api/v1", {auth}, "127.0.0.2:" + std::to_string(port())).status, 403);

  Wahl w = on();
  w.im_netz = true;
  auto s = run(api_set(dienst, w));
  ASSERT_TRUE(s && s->laeuft);
  EXPECT_TRUE(s->im_netz);
  EXPECT_EQ(s->adressen.front(), "http://127.0.0.1:" + std::to_string(port()) + "/api/v1");
  ASSERT_TRUE(dienst->laufend_port()->second);
  // Read again after the switch, so that the hosts below carry the port in use now.
  const std::string p = std::to_string(port());
  struct Case {
    std::string host;
    bool with_key;
    int status;
  };
  // In the network any IPv4 address passes as a host, even one that is not the address connected
  // to, with the right port or with none. A wrong port (with 8716 it would be 18716), a name that
  // merely begins with an address, and the bracketed IPv6 form get 403. The key is still asked: a
  // good host without it gets 401.
  for (const auto& c : std::vector<Case>{{"127.0.0.2:" + p, true, 200},
                                         {"127.0.0.2", true, 200},
                                         {"192.168.1.20:" + p, true, 200},
                                         {"127.0.0.2:" + p, false, 401},
                                         {"127.0.0.2:1" + p, true, 403},
                                         {"evil.example:" + p, true, 403},
                                         {"127.0.0.2.evil.example:" + p, true, 403},
                                         {"[::ffff:127.0.0.2]:" + p, true, 403}}) {
    auto r = http(port(), "GET", "/api/v1", c.with_key ? std::vector<std::string>{auth} : std::vector<std::string>{}, c.host, net);
    EXPECT_EQ(r.status, c.status) << c.host;
    EXPECT_EQ(r.h("access-control-allow-origin"), "*") << c.host;
  }
  // Back on the loopback: bound anew, and an address is no host any more.
  w.im_netz = false;
  ASSERT_TRUE(run(api_set(dienst, w)));
  EXPECT_FALSE(dienst->laufend_port()->second);
  EXPECT_EQ(http(port(), "GET", "/api/v1", {auth}, "127.0.0.2:" + std::to_string(port())).status, 403);
  EXPECT_EQ(http(port(), "GET", "/api/v1", {auth}).status, 200);
}

TEST_F(Api, NextPortWhenTakenAndTheTextWhenAllAre) {
  const auto first = dienst->erster_port;
  {
    Taken one(first);
    switch_on();
    EXPECT_EQ(port(), first + 1);
    // The server has to be stopped before the next start, since a start leaves a running server
    // where it is and would not search the ports again.
    run(stop_server(dienst));
  }
  {
    Taken a(first), b(first + 1), c(first + 2), d(first + 3);
    // The start itself reports nothing here; that all four ports were taken shows only in the
    // status, as no running port and a text in `fehler`.
    run(start_server(dienst));
    EXPECT_FALSE(dienst->laufend_port());
    auto s = run(api_status(dienst));
    EXPECT_FALSE(s.laeuft);
    EXPECT_EQ(s.fehler, "Kein Port aus 8716–8719 frei");
  }
  run(start_server(dienst));
  // The four holders closed their sockets at the end of the block, so the search begins at the
  // first port again, and the success clears the earlier error.
  EXPECT_EQ(port(), first);
  EXPECT_EQ(status(*dienst).fehler, std::nullopt);
}

TEST_F(Api, StartLeavesARunningServerAndStopsOnExpiry) {
  const std::string key = switch_on();
  const auto p = port();
  run(start_server(dienst));
  EXPECT_EQ(port(), p);
  // A key that ends in two seconds: the watcher stops the server then.
  {
    std::unique_lock lock(dienst->zugang_mutex);
    dienst->zugang.gueltig_bis = unix_now_secs() + 2;
  }
  run(start_server(dienst));
  EXPECT_TRUE(dienst->laufend_port());
  // Waits up to six seconds, 60 times 100 ms, for an end that is two seconds away.
  for (int i = 0; i < 60 && dienst->laufend_port(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(dienst->laufend_port());
  // The listener closes on its own executor just after the record is dropped.
  int answered = -1;
  // A status of 0 means that no answer came. Up to three seconds are allowed for the listener to
  // close after `laufend_port()` is already empty.
  for (int i = 0; i < 30 && answered != 0; ++i) {
    answered = http(p, "GET", "/api/v1", {"Authorization: Bearer " + key}).status;
    if (answered != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(answered, 0);
  // Stopping at the key's end is the normal course and leaves no error in the status.
  EXPECT_EQ(status(*dienst).fehler, std::nullopt);
}

TEST_F(Api, StopEndsIdleKeepAliveConnectionsAtOnce) {
  switch_on();
  // A connection that sent nothing yet.
  const int fd = loopback_connect(port());
  ASSERT_GE(fd, 0);
  // Gives the server time to accept the connection, so that the stop finds it open and idle.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto t0 = std::chrono::steady_clock::now();
  run(stop_server(dienst));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  char b;
  // 0 is an orderly end of the stream; a reset would give -1.
  EXPECT_EQ(::recv(fd, &b, 1, 0), 0);  // closed by the server
  ::close(fd);
}

// A flood of connections that never send a request holds no more than the cap: the oldest
// make room at once (instead of waiting out their timeout), and a request still gets in.
TEST_F(Api, IdleConnectionsBeyondTheCapMakeRoomAndARequestGetsIn) {
  const std::string key = switch_on();
  constexpr int kFlood = 1500;
  std::vector<int> idle;
  for (int i = 0; i < kFlood; ++i) {
    const int fd = loopback_connect(port());
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/api/v1/", key).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // Closed by the server: readable, with nothing to read.
  auto closed = [&] {
    int n = 0;
    for (int fd : idle) {
      pollfd p{fd, POLLIN, 0};
      char b;
      if (::poll(&p, 1, 0) == 1 && ::recv(fd, &b, 1, MSG_DONTWAIT) == 0) ++n;
    }
    return n;
  };
  int n = 0;
  // With a cap of 512 at least 988 of the 1500 connections have to go. Up to five seconds are
  // allowed, because the closings may arrive after the request was answered.
  for (int i = 0; i < 50 && (n = closed()) < kFlood - 512; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GE(n, kFlood - 512);
  pollfd newest{idle.back(), POLLIN, 0};
  // Nothing to read and no hang-up on the last one opened: room is made from the oldest side.
  EXPECT_EQ(::poll(&newest, 1, 0), 0) << "the newest are still held";
  for (int fd : idle) ::close(fd);
}

}  // namespace
}  // namespace hw::api::test
