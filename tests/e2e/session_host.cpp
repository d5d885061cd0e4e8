// A running session for the participants' app's browser tests: a database file
// migrated by the real store code, the real engine with its store writer, and the
// real participant server, for a fixture session of three questions and a small
// course list. Prints {"port":…,"code":…} as one line once it serves, then takes
// the lecturer's actions as lines on standard input and answers each with "ok"
// or "error <text>":
//   open <sq> | close <sq> | reveal <sq> | solution <sq> | lang <code> | remove <label> |
//   restart (the server goes down and comes back on the same port) | end | quit
//
// usage: e2e_session_host <anonymous|pseudonym|named|verified> [--network]
#include <filesystem>
#include <future>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "live/store_writer.hpp"
#include "server/server.hpp"
#include "session/engine/engine.hpp"
#include "store/core/store.hpp"

namespace asio = boost::asio;
using namespace hw;
using Json = nlohmann::json;

namespace {

constexpr const char* kCode = "482915";

session::LiveQuestion question(std::int64_t sq, std::string qtype, std::string title, std::string body,
                               std::string solution, Json options, Json i18n) {
  session::LiveQuestion q;
  q.sq_id = sq;
  q.question_id = sq;
  q.qtype = std::move(qtype);
  q.title = std::move(title);
  q.body_md = std::move(body);
  q.solution_md = std::move(solution);
  q.options = std::move(options);
  q.i18n = std::move(i18n);
  return q;
}

std::vector<session::LiveQuestion> fixture_questions() {
  std::vector<session::LiveQuestion> qs;
  qs.push_back(question(
      1, "mc_single", "Hauptstadt", "Welche Stadt ist die **Hauptstadt** von Österreich?", "Wien ist es.",
      Json::parse(R"({"choices":[{"id":"a","text_md":"Wien"},{"id":"b","text_md":"Graz"},{"id":"c","text_md":"Linz"}],"correct":["a"]})"),
      Json::parse(R"({"en":{"title":"Capital","body_md":"Which city is the **capital** of Austria?","solution_md":"It is Vienna.",
                   "options_json":"{\"choices\":[{\"id\":\"a\",\"text_md\":\"Vienna\"}]}"}})")));
  qs.push_back(question(2, "open", "Formel", "Was ergibt $a^2 + b^2$ im rechtwinkligen Dreieck?\n\n1. Semester",
                        "$c^2$", Json::object(), nullptr));
  qs.push_back(question(3, "info", "Pause", "Fünf Minuten Pause.", "", Json::object(), nullptr));
  return qs;
}

struct Host {
  asio::thread_pool pool{2};
  asio::thread_pool writer_pool{1};
  std::shared_ptr<store::Store> store;
  std::optional<live::StoreWriter> writer;
  std::future<void> written;
  session::EngineSender engine;
  session::EngineOutSender events;
  std::optional<server::StopSwitch> stop;
  server::Config config;
  std::uint16_t port = 0;

  template <class T, class Make>
  T ask(Make make) {
    auto [reply, wait] = rt::Oneshot<T>::make(pool.get_executor());
    session::EngineMsg m{make(std::move(reply))};
    asio::co_spawn(pool, engine.send(std::move(m)), asio::use_future).get();
    return asio::co_spawn(pool, wait.get(), asio::use_future).get().value();
  }
  void tell(session::EngineMsg m) { asio::co_spawn(pool, engine.send(std::move(m)), asio::use_future).get(); }

  Result<void> serve() {
    server::Config c = config;
    c.first_port = port;
    auto started = server::start(pool.get_executor(), std::move(c));
    if (!started) return std::unexpected(started.error());
    port = started->port;
    stop.emplace(std::move(started->stop));
    return {};
  }
  void stop_server() {
    if (!stop) return;
    stop->stop();
    while (!stop->ended()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.reset();
  }
};

std::string outcome(const std::expected<void, session::SessionError>& r) {
  return r ? "ok" : "error " + std::string(session::to_text(r.error()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "anonymous";
  const bool network = argc > 2 && std::string(argv[2]) == "--network";
  i18n::set_language("de");

  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() / ("hw-e2e-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir / "media");
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{dir};

  auto opened = store::Store::open(dir / "hallwerk.db");
  if (!opened) {
    std::cerr << opened.error().message << "\n";
    return 1;
  }
  Host h;
  h.store = std::move(*opened);
  auto sq_rows = std::make_shared<live::SqRowMap>();
  std::int64_t session_id = 0;
  auto prepared = h.store->with_lock([&](store::Connection& c) -> store::DbResult<void> {
    for (int i = 1; i <= 3; ++i)
      if (auto r = c.exec("INSERT INTO questions (id, qtype, title, tags, created_at, updated_at) VALUES (" +
                    std::to_string(i) + ", 'info', 'Q', '', datetime('now'), datetime('now'))"); !r)
        return r;
    // The course list behind the named and verified modes (ids 1 to 3).
    if (auto r = c.exec("INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'Physik', 'WS', datetime('now'));"
                        "INSERT INTO participants (id, course_id, display_name) VALUES "
                        "(1, 1, 'Anna Berger'), (2, 1, 'Ben Cohen'), (3, 1, 'Clara Diaz')");
        !r)
      return r;
    // A verified session is stored as a named one: the check happens at the join.
    const std::string stored_mode = mode == "verified" ? "named" : mode;
    if (auto r = c.exec("INSERT INTO sessions (course_id, join_mode, join_code, started_at) VALUES (1, '" + stored_mode +
                        "', '" + kCode + "', datetime('now'))");
        !r)
      return r;
    session_id = c.last_insert_rowid();
    for (int i = 1; i <= 3; ++i) {
      if (auto r = c.exec("INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (" +
                          std::to_string(session_id) + ", " + std::to_string(i) + ", " + std::to_string(i - 1) + ")");
          !r)
        return r;
      sq_rows->insert(i, c.last_insert_rowid());
    }
    return {};
  });
  if (!prepared) {
    std::cerr << prepared.error().message << "\n";
    return 1;
  }

  auto state = session::SessionState::create(kCode, fixture_questions());
  state.session_id = session_id;
  const std::vector<session::MetaParticipant> course = {{1, "Anna Berger"}, {2, "Ben Cohen"}, {3, "Clara Diaz"}};
  if (mode == "anonymous") state.anonymous = true;
  if (mode == "pseudonym") state.names_required = true;
  if (mode == "named") {
    state.names_required = true;
    state.named_with_course = true;
    state.allow_guests = true;
  }
  if (mode == "verified") {
    state.names_required = true;
    state.verified = true;
    state.verify_roster = {{"Anna Berger", 1, "A100"}, {"Ben Cohen", 2, "B200"}, {"Clara Diaz", 3, "C300"}};
  }
  // Personal codes of the course list: a device that enters one continues as that person.
  state.course_codes["A007"] = {1, "Anna Berger"};
  state.course_codes["B012"] = {2, "Ben Cohen"};

  auto [writes, to_writer] = rt::Queue<session::StoreWrite>::make(h.writer_pool.get_executor(), session::kStoreWriteCapacity);
  h.writer.emplace(h.store, sq_rows, live::ParticipantRows{}, session_id, std::move(to_writer));
  h.written = asio::co_spawn(h.writer_pool, h.writer->run(), asio::use_future);
  auto [engine, events] = session::start_engine(h.pool.get_executor(), std::move(state), std::move(writes));
  h.engine = engine;
  h.events = events;

  h.config.code = kCode;
  h.config.media_dir = dir / "media";
  h.config.join_mode = mode;
  h.config.participants = course;
  h.config.engine = engine;
  h.config.events = events;
  h.config.network = network;
  h.config.timings.ping = std::chrono::seconds(5);
  if (auto s = h.serve(); !s) {
    std::cerr << s.error().message() << "\n";
    return 1;
  }
  std::cout << Json{{"port", h.port}, {"code", kCode}}.dump() << std::endl;

  using M = session::EngineMsg;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, arg;
    in >> cmd;
    std::getline(in >> std::ws, arg);
    std::string answer = "ok";
    auto sq = [&] { return arg.empty() ? 0 : std::stoll(arg); };
    if (cmd == "open") {
      answer = outcome(h.ask<std::expected<void, session::SessionError>>(
          [&](auto r) { return M::OpenQuestion{sq(), std::nullopt, std::move(r)}; }));
    } else if (cmd == "close") {
      answer = outcome(h.ask<std::expected<void, session::SessionError>>(
          [&](auto r) { return M::CloseQuestion{sq(), std::move(r)}; }));
    } else if (cmd == "reveal") {
      answer = outcome(h.ask<std::expected<void, session::SessionError>>(
          [&](auto r) { return M::Reveal{sq(), std::move(r)}; }));
    } else if (cmd == "solution") {
      answer = outcome(h.ask<std::expected<void, session::SessionError>>(
          [&](auto r) { return M::SendSolution{sq(), std::move(r)}; }));
    } else if (cmd == "lang") {
      h.ask<std::monostate>([&](auto r) { return M::SetQuestionLang{arg, std::move(r)}; });
    } else if (cmd == "remove") {
      auto members = h.ask<std::vector<session::RosterMember>>([](auto r) { return M::Roster{std::move(r)}; });
      answer = "error no such participant";
      for (const auto& m : members)
        if (m.label == arg)
          answer = outcome(h.ask<std::expected<void, session::SessionError>>(
              [&](auto r) { return M::RemoveParticipant{m.client_id, std::move(r)}; }));
    } else if (cmd == "restart") {
      h.stop_server();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, arg.empty() ? 0 : std::stoi(arg))));
      if (auto s = h.serve(); !s) answer = "error " + s.error().message();
    } else if (cmd == "end") {
      M m{M::End{}};
      h.tell(std::move(m));
    } else if (cmd == "quit") {
      break;
    } else {
      answer = "error unknown command";
    }
    std::cout << answer << std::endl;
  }

  if (h.engine && !h.engine.closed()) {
    M m{M::End{}};
    h.engine.try_send(std::move(m));
  }
  h.stop_server();
  h.engine = {};
  h.events = {};
  h.config = {};
  h.written.wait_for(std::chrono::seconds(10));
  h.pool.join();
  h.writer_pool.join();
  return 0;
}
