/*
 * Turns the shell's network and remote-control requests into commands. Targets that come in as
 * strings pass a check first, and a refused one never reaches the opener or the HTTP client.
 * Blocking work is wrapped in a job and run through blocking_result, so the coroutine waits
 * without holding its thread and a thrown exception still arrives as an error. Start, status and
 * stop of the self-test share one ReachabilitySlot, while the remote-control code reads the
 * session through FernSessions. The records and shapes fix the JSON of the answers.
 */
#include "commands/services.hpp"

#include <nlohmann/json.hpp>

#include "commands/async.hpp"
#include "commands/dispatch.hpp"
#include "i18n.hpp"
#include "platform/adapters.hpp"
#include "platform/folders.hpp"
#include "platform/http.hpp"
#include "platform/opener.hpp"
#include "platform/update.hpp"
#include "platform/wifi.hpp"
#include "rt/blocking.hpp"
#include "server/fernbedienung.hpp"
#include "server/selftest.hpp"
#include "session/relay/frames.hpp"
#include "session/relay/reachability.hpp"
#include "text/text.hpp"
#include "upload/upload.hpp"
#include "util/qr.hpp"

namespace hw::json {

HW_JSON_RECORD(platform::wifi::OwnHotspot, "OwnHotspot", put("ssid", &T::ssid), put("pass", &T::pass),
               put("on", &T::on));

// The key is "auto" but the member is is_auto, because auto is a reserved word in C++.
HW_JSON_RECORD(platform::NetAdapter, "NetAdapter", put("name", &T::name), put("ip", &T::ip), put("kind", &T::kind),
               put("auto", &T::is_auto));

HW_JSON_RECORD(server::selftest::StartAnswer, "StartAnswer", put("url", &T::url), put("qr_svg", &T::qr_svg));

// The network and its address only while connected.
HW_JSON_RECORD(platform::wifi::SsidStatus, "SsidStatus", put("status", &T::status),
               when([](const T& s) { return s.status == "ok"; }, put("ssid", &T::ssid), present("ip", &T::ip)));

HW_JSON_RECORD(platform::wifi::WifiNetwork, "WifiNetwork", put("ssid", &T::ssid), put("signal", &T::signal));

HW_JSON_RECORD(platform::update::UpdateInfo, "UpdateInfo", put("version", &T::version), put("url", &T::url),
               put("notes", &T::notes), put("news", &T::news));

}  // namespace hw::json

namespace hw::commands {

namespace {

// What the remote control's state says (server/fernbedienung): the code only while one is open.
struct FernStatusShape {
  // The data comes ready-made as JSON from fern_status; this only describes its keys, so a key
  // added there has to be added here too.
  static json::Type describe(json::Schema& s) {
    return json::shape_record(s, "FernStatus",
                              {json::key<bool>("angemeldet"), json::maybe<std::string>("code"),
                               json::key<bool>("code_offen"), json::key<std::uint64_t>("zuletzt_ms")});
  }
};

// Describes the object that fern_code_neu builds by hand. The six keys and the two values of "weg"
// must match that function.
struct FernCodeShape {
  static json::Type describe(json::Schema& s) {
    using json::key;
    return json::shape_record(s, "FernCode",
                              {key<std::string>("code"), key<std::uint32_t>("gueltig_ms"), key<std::string>("qr_svg"),
                               key<std::string>("url"), key<bool>("verfuegbar"),
                               key<json::OneOf<"lokal", "relay">>("weg")});
  }
};

// The relay address preset by the environment (session/relay/frames), and whether there
// is an update feed to ask (platform/update).
struct PresetsShape {
  // The relay address is a key whose value may be null. The "update_feed" key is added by the
  // umgebung_vorgaben command itself, after the relay part has delivered its object.
  static json::Type describe(json::Schema& s) {
    return json::shape_record(s, "Presets",
                              {json::key<std::optional<std::string>>("relay_url"), json::key<bool>("update_feed")});
  }
};

// A running test says where it listens and whether a phone reached it; one that asked
// the relay says what went wrong.
struct ReachabilityStatus {
  // The reachability_status command fills this struct by position, so the order of the fields
  // matters: running, seen, from, url, asked_relay, error. The defaults describe a test that is
  // not running.
  bool running = false;
  bool seen = false;
  std::optional<std::string> from;
  std::string url;
  // Decides whether the JSON has an "error" key at all, so a locally answered test shows none.
  bool asked_relay = false;
  std::optional<std::string> error;
};

}  // namespace
}  // namespace hw::commands

namespace hw::json {
// Keys in byte order, as the status was always written.
HW_JSON_RECORD(commands::ReachabilityStatus, "ReachabilityStatus",
               when([](const T& r) { return r.asked_relay; }, put("error", &T::error)),
               when([](const T& r) { return r.running; }, put("from", &T::from)), put("running", &T::running),
               put("seen", &T::seen), when([](const T& r) { return r.running; }, put("url", &T::url)));
}  // namespace hw::json

namespace hw::commands {

namespace wifi = platform::wifi;

namespace {

// "http://" and the like, compared after ASCII lower-casing.
bool starts_ascii_nocase(std::string_view s, std::string_view prefix) {
  // A string shorter than the prefix can't match, and leaving here keeps s[i] in range below.
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    // Only s is lowered, so the prefix must be given in lower case. 'H' is 72 and becomes 104,
    // which is 'h'.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

// No Unicode white space and no control character anywhere.
bool no_space_or_control(std::string_view s) {
  // Works on code points and not on bytes: in UTF-8 "ß" is C3 9F, and a bytewise test would take
  // its second byte for a control character. The range 0x7F to 0x9F covers DEL and the C1
  // controls.
  for (char32_t c : text::decode(s))
    if (text::is_white_space(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  return true;
}

// Opens the target with the platform's handler and words the failure. With an empty German text
// the error reads "target: reason"; otherwise the translated sentence is used with the reason as
// its detail.
Result<void> open_or(const std::string& target, std::string_view de, std::string_view en) {
  auto r = platform::open_target(target);
  if (r) return {};
  if (de.empty()) return fail(AppError::invalid(target + ": " + r.error().text));
  return fail(invalid_tr(de, en, r.error().text));
}

// Rethrowing is the way to get at the type behind an exception_ptr. Something thrown that is not a
// std::exception has no text, so it gets a fixed one.
std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Runs `job` on the blocking pool; a job that ends abnormally becomes an `invalid`
// error with its text.
template <class F>
boost::asio::awaitable<Result<typename std::invoke_result_t<F&>::value_type>> blocking_result(F job) {
  using R = std::invoke_result_t<F&>;
  // The exception is caught inside the job, on the pool's thread, and turned into the job's own
  // Result type. The lambda is mutable so that a job which changes or moves its captures can be
  // called.
  auto guarded = [job = std::move(job)]() mutable -> R {
    try {
      return job();
    } catch (...) {
      return fail(AppError::invalid(exception_text(std::current_exception())));
    }
  };
  auto r = co_await rt::run_blocking(std::move(guarded));
  co_return r;
}

}  // namespace

// ---- remote control ---------------------------------------------------------------

Result<nlohmann::json> fern_code_neu(FernSessions& sessions, const std::function<std::optional<std::string>()>& lan_ip) {
  // The answer starts out as the error and is replaced only when a session is seen. An unset visit
  // and a null session therefore both end in "no session running".
  Result<nlohmann::json> out = fail(invalid_tr("Keine laufende Session", "No session running"));
  if (!sessions.visit) return out;
  // Everything up to the finished answer happens inside the visit, because the session pointer is
  // only handed in for the length of this call.
  sessions.visit([&](const FernSessionInfo* s) {
    if (s == nullptr) return;
    std::string url, weg;
    if (s->relay) {
      weg = "relay";
      // The marker goes into the fragment. A join address that already has one, such as "#k=1",
      // becomes "#k=1&fb=1"; one without gets "#fb=1".
      url = s->join_url + (s->join_url.find('#') != std::string::npos ? "&fb=1" : "#fb=1");
    } else {
      weg = "lokal";
      // lan_ip is called only on this local path. When it finds no address the loopback address
      // stands in, which reaches this machine only.
      url = "http://" + lan_ip().value_or("127.0.0.1") + ":" + std::to_string(s->port) + "/fernbedienung";
    }
    // Drawn after the null check, so a call without a session doesn't create a code.
    std::string code = server::fernbedienung::new_code();
    // The QR code holds the same address as "url" and not the code, which travels in its own key.
    // 600000 ms are ten minutes.
    out = nlohmann::json{{"verfuegbar", true}, {"weg", weg},       {"code", std::move(code)},
                         {"url", url},         {"qr_svg", util::qr_svg(url)}, {"gueltig_ms", 600000}};
  });
  return out;
}

// ---- openers ------------------------------------------------------------------------

const std::vector<std::string_view>& homepage_pages() {
  // Built once on the first call and kept until the program ends, so the returned reference stays
  // valid. The views point at string literals.
  static const std::vector<std::string_view> pages{"download", "handbuch", "datenschutz", "kontakt"};
  return pages;
}

// Without a page the home page itself is opened. A page must equal a list entry exactly, so
// "Download" is refused although "download" is listed, and nothing is opened then.
Result<void> open_homepage(const std::optional<std::string>& seite) {
  std::string target(kHomepage);
  if (seite) {
    const auto& pages = homepage_pages();
    if (std::find(pages.begin(), pages.end(), *seite) == pages.end())
      return fail(AppError::invalid("unbekannte Seite: " + *seite));
    target += "/" + *seite;
  }
  return open_or(target, {}, {});
}

// The prefix is compared with its case here, unlike in link_open, so "MAILTO:" is refused.
Result<void> mail_compose(const std::string& mailto) {
  if (!mailto.starts_with("mailto:")) return fail(invalid_tr("Ungültiger Mail-Link", "Invalid mail link"));
  return open_or(mailto, "Das E-Mail-Programm konnte nicht geöffnet werden", "The email app could not be opened");
}

// The address is not trimmed, so a leading space already fails the scheme test. Spaces, line
// breaks and control characters further on are refused by the second test.
Result<void> link_open(const std::string& url) {
  const bool scheme = starts_ascii_nocase(url, "https://") || starts_ascii_nocase(url, "http://") ||
                      starts_ascii_nocase(url, "mailto:");
  if (!scheme || !no_space_or_control(url))
    return fail(AppError::invalid(url + ": " + std::string(i18n::tr("kein Web- oder Mail-Link", "not a web or mail link"))));
  return open_or(url, {}, {});
}

// The reference is checked before a path is built from it. A malformed reference, a missing media
// folder and an unresolved path all give the same not_found, so the caller can't tell them apart.
Result<void> upload_open(const std::string& file_ref) {
  if (!upload::is_stored_ref(file_ref)) return fail(AppError::not_found());
  auto media = platform::media_dir();
  if (!media) return fail(AppError::not_found());
  auto path = upload::stored_path(*media, file_ref);
  if (!path) return fail(AppError::not_found());
  return open_or(path->string(), {}, {});
}

Result<void> update_open(const std::string& url) {
  if (!platform::is_web_address(url))
    return fail(invalid_tr("keine Webadresse", "not a web address", url));
  return open_or(url, {}, {});
}

// ---- checks -------------------------------------------------------------------------

Result<std::string> link_check_target(std::string_view url) {
  // Trimmed first, so pasted text with blanks around it passes, while a blank inside is refused.
  // "mailto:" is not accepted here, since the check sends an HTTP request.
  const std::string_view t = text::trim(url);
  if (!(starts_ascii_nocase(t, "https://") || starts_ascii_nocase(t, "http://")) || !no_space_or_control(t))
    return fail(invalid_tr("keine Webadresse", "not a web address"));
  return std::string(t);
}

// Blocks for the length of the request, so the command runs it through blocking_result.
Result<long> link_check_blocking(const std::string& url) {
  platform::http::Request req;
  req.url = url;
  req.timeout = std::chrono::seconds(10);
  req.max_redirects = 10;
  // Only the status is wanted, so the body of a large page is not read.
  req.read_body = false;
  auto r = platform::http::get(req);
  if (!r) return fail(AppError::invalid(i18n::network_error_text(r.error())));
  return r->status;
}

Result<std::string> relay_check_target(std::string_view url) {
  // A copy is needed because the slashes are cut off in place: "host///" ends as "host". The
  // address is tested after the cut, in the form the caller gets back.
  std::string t(text::trim(url));
  while (t.ends_with('/')) t.pop_back();
  if (!platform::is_web_address(t))
    return fail(invalid_tr("Die Relay-Adresse muss mit http:// oder https:// beginnen",
                           "The relay address must start with http:// or https://"));
  return t;
}

// ---- the table ----------------------------------------------------------------------

void add_service_commands(Table& t) {
  namespace fb = server::fernbedienung;
  namespace st = server::selftest;
  using boost::asio::awaitable;
  using OS = std::optional<std::string>;

  t.add(sync("fern_status", {}, [] { return json::Shaped<FernStatusShape>{fb::fern_status()}; }));
  t.add(sync("fern_stand", {"stand"}, [](nlohmann::json stand) { fb::fern_stand(std::move(stand)); }));
  t.add(sync("fern_beenden", {}, [] { fb::fern_beenden(); }));
  // pick_lan_ip is passed as a function, not called here, so a relay session never asks for it.
  t.add(sync("fern_code_neu", {"mgr"},
             [](FernSessions& s) { return shaped<FernCodeShape>(fern_code_neu(s, platform::pick_lan_ip)); }));

  t.add(sync("net_adapters", {}, [] { return platform::net_adapters(); }));
  t.add(sync("net_adapter_select", {"name"}, [](OS name) { platform::net_adapter_select(name); }));

  t.add(sync("open_homepage", {"seite"}, [](OS seite) { return open_homepage(seite); }));
  t.add(sync("mail_compose", {"mailto"}, [](std::string m) { return mail_compose(m); }));
  t.add(sync("link_open", {"url"}, [](std::string url) { return link_open(url); }));
  t.add(sync("upload_open", {"app", "fileRef"}, [](App&, std::string ref) { return upload_open(ref); }));
  t.add(sync("update_open", {"url"}, [](std::string url) { return update_open(url); }));

  // Merges two sources into one object: the relay presets, and the feed flag that PresetsShape
  // also expects.
  t.add(sync("umgebung_vorgaben", {}, [] {
    nlohmann::json presets = session::relay::umgebung_vorgaben();
    presets["update_feed"] = platform::update::feed_configured();
    return json::Shaped<PresetsShape>{std::move(presets)};
  }));

  t.add(sync("reachability_stop", {"mgr"}, [](st::ReachabilitySlot& slot) { st::reachability_stop(slot); }));
  // Nothing here takes long, but the command has to be a coroutine to get its own executor, which
  // the test needs for its work.
  t.add(async("reachability_start", {"mgr", "relayUrl"},
              [](st::ReachabilitySlot& slot, OS relay) -> awaitable<Result<st::StartAnswer>> {
                auto ex = co_await boost::asio::this_coro::executor;
                co_return st::reachability_start(slot, ex, relay);
              }));
  t.add(async("reachability_status", {"mgr"}, [](st::ReachabilitySlot& slot) -> awaitable<ReachabilityStatus> {
    // The rest works on this snapshot, so the test may be stopped during the wait below without
    // changing the values read here.
    st::Snapshot s = st::snapshot(slot);
    if (!s.running) co_return ReachabilityStatus{};
    // A local test already knows whether a phone came, so it answers at once without using the
    // pool.
    if (!s.ask_relay) co_return ReachabilityStatus{true, s.seen, s.from, s.url, false, std::nullopt};
    // The job copies what it needs out of the snapshot, because it runs on another thread.
    auto job = [where = *s.ask_relay]() -> Result<bool> { return session::relay::check_reachability(where); };
    auto r = co_await blocking_result(std::move(job));
    // A success is also noted in the test's record. The answer below uses the fresh result, so a
    // failed request reports seen as false together with its error text.
    if (r && *r) s.record->seen = true;
    co_return ReachabilityStatus{true, r && *r, std::nullopt, s.url, true,
                                 r ? std::nullopt : std::optional<std::string>(r.error().text())};
  }));

  t.add(async("wifi_ssid", {"app"}, [](App&) -> awaitable<Result<wifi::SsidStatus>> {
    // The platform error is turned into an AppError inside the job, so failures and exceptions
    // leave blocking_result in one form.
    auto job = []() -> Result<wifi::SsidStatus> {
      auto s = wifi::ssid_query();
      if (!s) return fail(AppError::invalid(s.error().message()));
      return *s;
    };
    auto r = co_await blocking_result(std::move(job));
    co_return r;
  }));
  // A failed scan gives an empty list and no error, so the caller sees the same as with no network
  // in range.
  t.add(async("wifi_networks", {"scan"}, [](bool) -> awaitable<std::vector<wifi::WifiNetwork>> {
    auto job = []() -> Result<std::vector<wifi::WifiNetwork>> { return wifi::scan_networks(); };
    auto r = co_await blocking_result(std::move(job));
    co_return r ? std::move(*r) : std::vector<wifi::WifiNetwork>{};
  }));
  // A failed query ends as null, the same answer as when no hotspot is reported.
  t.add(async("wifi_own_hotspot", {}, []() -> awaitable<std::optional<wifi::OwnHotspot>> {
    auto job = []() -> Result<std::optional<wifi::OwnHotspot>> { return wifi::hotspot_query(); };
    auto r = co_await blocking_result(std::move(job));
    co_return r ? std::move(*r) : std::nullopt;
  }));

  // An address that isn't a web address is refused before a pool thread is used. The checked,
  // trimmed string is then moved into the job, so the request uses exactly what was tested.
  t.add(async("link_check", {"url"}, [](std::string url) -> awaitable<Result<long>> {
    auto target = link_check_target(url);
    if (!target) co_return fail(target.error());
    auto job = [where = std::move(*target)] { return link_check_blocking(where); };
    auto r = co_await blocking_result(std::move(job));
    co_return r;
  }));
  t.add(async("relay_check", {"url"}, [](std::string url) -> awaitable<Result<void>> {
    auto target = relay_check_target(url);
    if (!target) co_return fail(target.error());
    auto job = [where = std::move(*target)]() -> Result<void> {
      // The probe returns a text only when something is wrong; an empty result means success.
      if (auto problem = session::relay::relay_probe(where)) return fail(AppError::invalid(*problem));
      return {};
    };
    auto r = co_await blocking_result(std::move(job));
    co_return r;
  }));
  // Success can hold an empty optional, which is different from an error: the check itself worked
  // but has no update to report.
  t.add(async("update_check", {}, []() -> awaitable<Result<std::optional<platform::update::UpdateInfo>>> {
    auto job = []() -> Result<std::optional<platform::update::UpdateInfo>> {
      auto r = platform::update::check_update(kAppVersion);
      if (!r) return fail(AppError::invalid(r.error().message()));
      return std::move(*r);
    };
    auto r = co_await blocking_result(std::move(job));
    co_return r;
  }));
}

}  // namespace hw::commands
