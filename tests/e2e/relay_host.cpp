// A live session through the relay for the participants' app's browser tests: the
// test relay over TLS (a certificate authority made for the run) serving the app,
// and the real session manager, which starts the session in relay mode on a database
// file. Prints {"url":…,"code":…,"base":…} once the session runs, then takes actions
// as lines on standard input and answers each with one line:
//   open <sq>     -> ok | error <text>
//   answers       -> JSON list of the stored answers' payloads
//   stored <ref>  -> yes | no (the upload is in the media folder)
//   events        -> JSON list of the "session://relay" payloads
//   key-leaked    -> JSON: how many host frames and window events hold the session key
//   fern          -> the new remote-control code (with a cockpit state to show)
//   keys          -> JSON list of the keys the remote pressed
//   end | quit
//
// usage: e2e_relay_host
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "../session/relay/service/test_relay.hpp"
#include "../support/free_ports.hpp"
#include "host_setup.hpp"
#include "i18n.hpp"
#include "live/exchange.hpp"
#include "live/manager.hpp"
#include "live/prepare.hpp"
#include "server/fernbedienung.hpp"
#include "session/relay/http.hpp"
#include "store/core/store.hpp"
#include "util/sha256.hpp"

namespace asio = boost::asio;
using namespace hw;
using Json = nlohmann::json;

namespace {

// A 2×2 PNG, the question's picture.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x16, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x9f, 0x81, 0xe1, 0x3f, 0x03, 0xc3, 0x7f, 0x06, 0x00,
    0x3e, 0xf6, 0x07, 0xf9, 0xa7, 0x5b, 0xc9, 0x2f, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60,
    0x82};

class Events : public live::EventSink {
 public:
  void emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(m_);
    all_.emplace_back(std::string(event), std::string(payload));
  }
  void emit_to(std::string_view, std::string_view event, std::string_view payload) override { emit(event, payload); }
  std::vector<std::pair<std::string, std::string>> all() {
    std::lock_guard lock(m_);
    return all_;
  }

 private:
  std::mutex m_;
  std::vector<std::pair<std::string, std::string>> all_;
};

}  // namespace

int main() {
  i18n::set_language("de");
  const test::HostDir folder("hw-e2e-relay-");
  const auto& dir = folder.dir;

  const test::TestCa ca = test::TestCa::make(dir, {"localhost"}, {"127.0.0.1"});
  session::relay::set_trust_roots(ca.ca_file);
  test::TestRelayOptions ro;
  ro.app = true;
  test::TestRelay relay(ro, &ca);
  relay.start();

  // The question's picture, stored under its content's name as the editor stores it.
  const std::string png(reinterpret_cast<const char*>(kPng), sizeof kPng);
  const std::string picture = util::sha256_hex(png) + ".png";
  std::ofstream(dir / "media" / picture, std::ios::binary) << png;

  std::shared_ptr<store::Store> store = test::open_host_store(folder);
  if (!store) return 1;
  const std::string body = "Zeig uns **dein Foto** vom Versuch.\n\n![Aufbau](media/" + picture + ")";
  auto made = store->with_lock([&](store::Connection& c) -> store::DbResult<std::int64_t> {
    return c.execute(
        "INSERT INTO questions (id, qtype, title, body_md, tags, options_json, created_at, updated_at) "
        "VALUES (1, 'open', 'Versuchsaufbau', ?1, '', '{\"upload\":true}', datetime('now'), datetime('now'))",
        body);
  });
  if (!made) {
    std::cerr << made.error().message << "\n";
    return 1;
  }

  Events events;
  std::mutex keys_m;
  std::vector<std::string> keys;
  server::fernbedienung::set_global_state([&](const std::string& k) {
    std::lock_guard lock(keys_m);
    keys.push_back(k);
  });

  live::SessionManager::Options o;
  o.store = store;
  o.app_dir = [dir]() -> Result<std::filesystem::path> { return dir; };
  o.first_port = test::free_port_range();
  o.end_grace = std::chrono::milliseconds(300);
  live::SessionManager mgr(std::move(o));

  live::PrepareArgs a;
  a.join_mode = "anonymous";
  a.question_ids = {1};
  a.relay_url = relay.base();
  auto info = live::prepare_session(mgr, events, a);
  if (!info) {
    std::cerr << info.error().message() << "\n";
    return 1;
  }
  const std::string key = info->join_url.substr(info->join_url.find("#k=") + 3);
  std::cout << Json{{"url", info->join_url}, {"code", info->code}, {"base", relay.base()}}.dump() << std::endl;

  asio::thread_pool pool{1};
  auto run = [&](auto aw) { return asio::co_spawn(pool, std::move(aw), asio::use_future).get(); };

  test::serve_commands([&](const std::string& cmd, const std::string& arg) {
    std::string answer = "ok";
    if (cmd == "open") {
      const std::int64_t sq = std::stoll(arg);
      auto r = run(live::ask_engine<std::expected<void, session::SessionError>>(
          mgr, [sq](session::OutcomeReply::Reply reply) {
            return session::EngineMsg::OpenQuestion{sq, std::nullopt, std::move(reply)};
          }));
      auto done = live::outcome(std::move(r));
      if (!done) answer = "error " + done.error().message();
    } else if (cmd == "answers") {
      Json list = Json::array();
      (void)store->with_lock([&](store::Connection& c) -> store::DbResult<void> {
        HW_TRY(st, c.prepare("SELECT payload_json FROM answers ORDER BY id"));
        for (;;) {
          HW_TRY(has, st.step());
          if (!has) break;
          list.push_back(Json::parse(st.text(0), nullptr, false));
        }
        return {};
      });
      answer = list.dump();
    } else if (cmd == "stored") {
      const bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '.'; });
      answer = plain && std::filesystem::is_regular_file(dir / "media" / arg) ? "yes" : "no";
    } else if (cmd == "events") {
      Json list = Json::array();
      for (const auto& [name, payload] : events.all())
        if (name == "session://relay") list.push_back(Json::parse(payload));
      answer = list.dump();
    } else if (cmd == "key-leaked") {
      int frames = 0, windows = 0;
      for (const auto& t : relay.host_texts()) frames += t.find(key) != std::string::npos;
      for (const auto& [name, payload] : events.all()) windows += payload.find(key) != std::string::npos;
      answer = Json{{"frames", frames}, {"windows", windows}, {"checked", relay.host_texts().size()}}.dump();
    } else if (cmd == "fern") {
      answer = server::fernbedienung::new_code();
      server::fernbedienung::fern_stand(Json{{"session", true}, {"titel", "Versuchsaufbau"}, {"position", "Frage 1 von 1"},
                                             {"antworten", 1}, {"teilnehmende", 1}, {"haupt", "Schließen"},
                                             {"hauptAus", false}, {"vor", true}, {"zurueck", false}, {"aufloesen", true}});
    } else if (cmd == "keys") {
      std::lock_guard lock(keys_m);
      answer = Json(keys).dump();
    } else if (cmd == "end") {
      run(live::end_session(mgr, events));
    } else {
      answer = "error unknown command";
    }
    return answer;
  });

  live::end_running_session(mgr);
  pool.join();
  relay.stop();
  return 0;
}
