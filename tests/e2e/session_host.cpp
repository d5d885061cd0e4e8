// A running session for the participants' app's browser tests: a database file
// migrated by the real store code, the real engine with its store writer, and the
// real participant server, for a fixture session of three questions and a small
// course list, or (mode "types") one question of every type, anonymous, or (mode
// "uploads") an open question that takes up to two files of 5 MB, anonymous. Prints
// {"port":…,"code":…} as one line once it serves, then takes the lecturer's actions
// as lines on standard input and answers each with "ok", "ok <json>" or "error <text>":
//   open <sq> [<deadline in ms from now>] | close <sq> | reveal <sq> | solution <sq> |
//   deadline <ms from now> <lock 0|1> | lang <code> | remove <label> |
//   answers <sq> (the stored payloads of that question, as a JSON list) |
//   accepted <sq> (how many answers the engine accepted for it) |
//   review <0|1> | qa <0|1> | tempo <0|1> | free <0|1> | group <label>[,<label>…] |
//   handout <text> | podium <0|1> | dismiss | pick | attach <0|1> (files on the wall) |
//   uploads ({"files": the media folder's names, "rows": the uploads table}, sorted) |
//   restart [<ms>] (the server goes down and comes back on the same port) | end | quit
//
// usage: e2e_session_host <anonymous|pseudonym|named|verified|types|uploads> [--network]
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <iostream>
#include <sstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "host_setup.hpp"
#include "i18n.hpp"
#include "live/store_writer.hpp"
#include "server/server.hpp"
#include "session/engine/engine.hpp"
#include "store/core/store.hpp"
#include "upload/upload.hpp"
#include "upload/uploads_store.hpp"

namespace asio = boost::asio;
using namespace hw;
using Json = nlohmann::json;

namespace {

// Runs one session in a single process and steers it from standard input. The main thread fills
// the database, builds the whole engine state, then starts store writer, engine and server in that
// order. After that it turns each input line into an engine message and waits for the reply before
// it prints an answer. What the engine wants stored goes through a queue to the writer on its own
// pool, while the engine's events feed both the server and a small counter of accepted answers.
// The code below stands in the session row, the engine state, the server's settings and the
// printed line, which have to agree.
constexpr const char* kCode = "482915";

// Uses one number for both ids, so the <sq> of a command is also the id of the row that main
// inserts into the questions table. If parse_type yields nothing for the type name, value() throws
// here, before the session starts.
session::LiveQuestion question(std::int64_t sq, std::string qtype, std::string title, std::string body,
                               std::string solution, Json options, Json i18n) {
  session::LiveQuestion q;
  q.sq_id = sq;
  q.question_id = sq;
  q.qtype = question::parse_type(qtype).value();
  q.title = std::move(title);
  q.body_md = std::move(body);
  q.solution_md = std::move(solution);
  q.options = std::move(options);
  q.i18n = std::move(i18n);
  return q;
}

// The numbers must run from 1 without gaps and follow the order of the list, because main creates
// its table rows by counting from 1 to the list's size.
std::vector<session::LiveQuestion> fixture_questions() {
  std::vector<session::LiveQuestion> qs;
  // In the translation, options_json is a string that itself holds JSON, hence the doubled
  // escaping. It translates only choice a, so b and c have no English text of their own.
  qs.push_back(question(
      1, "mc_single", "Hauptstadt", "Welche Stadt ist die **Hauptstadt** von Österreich?", "Wien ist es.",
      Json::parse(R"({"choices":[{"id":"a","text_md":"Wien"},{"id":"b","text_md":"Graz"},{"id":"c","text_md":"Linz"}],"correct":["a"]})"),
      Json::parse(R"({"en":{"title":"Capital","body_md":"Which city is the **capital** of Austria?","solution_md":"It is Vienna.",
                   "options_json":"{\"choices\":[{\"id\":\"a\",\"text_md\":\"Vienna\"}]}"}})")));
  // The last paragraph starts with a number and a full stop, which Markdown reads as the start of
  // an ordered list.
  qs.push_back(question(2, "open", "Formel", "Was ergibt $a^2 + b^2$ im rechtwinkligen Dreieck?\n\n1. Semester",
                        "$c^2$", Json::object(), nullptr));
  qs.push_back(question(3, "info", "Pause", "Fünf Minuten Pause.", "", Json::object(), nullptr));
  return qs;
}

// One question of each type, with the options the lecturer's side stores.
std::vector<session::LiveQuestion> type_questions() {
  // Options stay raw text in the table and become JSON only in the loop below, where malformed
  // text makes Json::parse throw at the start.
  struct Q {
    const char* qtype;
    const char* title;
    const char* body;
    const char* options;
  };
  // The position in this table decides the number: mc_single is 1, hotspot is 13 and the last open
  // question is 21. An entry put in the middle shifts every later number that a test passes to a
  // command. The hotspot's image has to keep the name of the file main writes into the media
  // folder.
  const Q all[] = {
      {"mc_single", "Hauptstadt", "Welche Stadt ist die Hauptstadt von Österreich?",
       R"({"choices":[{"id":"a","text_md":"Wien"},{"id":"b","text_md":"Graz","free_text":true},{"id":"c","text_md":"Linz"}],"correct":["a"],"confidence":true})"},
      {"mc_multi", "Primzahlen", "Welche Zahlen sind Primzahlen?",
       R"({"choices":[{"id":"a","text_md":"2"},{"id":"b","text_md":"4"},{"id":"c","text_md":"7"},{"id":"d","text_md":"9"}],"correct":["a","c"]})"},
      {"poll", "Frühstück", "Was gab es heute zum Frühstück?",
       R"({"choices":[{"id":"k","text_md":"Kaffee"},{"id":"t","text_md":"Tee"},{"id":"n","text_md":"Nichts"}]})"},
      {"poll_multi", "Verkehrsmittel", "Wie sind Sie heute gekommen?",
       R"({"choices":[{"id":"f","text_md":"Fahrrad"},{"id":"b","text_md":"Bus"},{"id":"z","text_md":"Zu Fuß"}]})"},
      {"numeric", "Siedepunkt", "Bei wie viel Grad siedet Wasser auf Meereshöhe?",
       R"({"answer":100,"tolerance":0,"unit":"°C"})"},
      {"estimate", "Einwohner", "Wie viele Millionen Menschen leben in Österreich?", R"({"reference":9.1,"unit":"Mio."})"},
      {"order", "Planeten", "Ordnen Sie nach dem Abstand zur Sonne.",
       R"({"items":[{"id":"e","text_md":"Erde"},{"id":"m","text_md":"Merkur"},{"id":"v","text_md":"Venus"}],"correct_order":["m","v","e"]})"},
      {"ranking", "Wichtigkeit", "Was ist Ihnen beim Lernen am wichtigsten?",
       R"({"items":[{"id":"r","text_md":"Ruhe"},{"id":"z","text_md":"Zeit"},{"id":"h","text_md":"Hilfe"}]})"},
      {"budget", "Budget", "Verteilen Sie 100 Punkte auf die Projekte.",
       R"({"items":[{"id":"p","text_md":"Park"},{"id":"s","text_md":"Schule"},{"id":"b","text_md":"Bad"}],"total":100})"},
      {"matching", "Zuordnung", "Ordnen Sie die Städte den Ländern zu.",
       R"({"items":[{"id":"i1","text_md":"Wien","category":"at"},{"id":"i2","text_md":"Bern","category":"ch"}],"categories":[{"id":"at","text_md":"Österreich"},{"id":"ch","text_md":"Schweiz"}]})"},
      {"cloze", "Lückentext", "Die Hauptstadt von Österreich ist {{Wien|Vienna}}, die der Schweiz ist {{Bern~Zürich~Genf}}.",
       R"({})"},
      {"info", "Hinweis", "Die Folien liegen im [Kursportal](https://example.org/kurs).",
       R"({"ack":"yesno","url":"https://example.org/kurs","url_label":"Kursportal","ack_yes":"Gelesen","ack_no":"Später"})"},
      {"hotspot", "Zielscheibe", "Tippen Sie auf die Mitte der Scheibe.",
       R"({"image":"media/18ff2ab635a0be10ee3ab67bead17dfb035d95024d23dbf6e26208dc642b063c.svg","alt":"Zielscheibe","regions":[{"x":0.4,"y":0.4,"w":0.2,"h":0.2}]})"},
      {"scale", "Zufriedenheit", "Wie zufrieden sind Sie mit dem Kurs?",
       R"({"min":1,"max":5,"label_min":"gar nicht","label_max":"sehr"})"},
      {"wordcloud", "Begriffe", "Was fällt Ihnen zu Statistik ein?", R"({"max_words":3,"max_len":30})"},
      {"ideas", "Ideen", "Wie könnte der Campus grüner werden?", R"({"max_ideas":2,"max_len":140})"},
      {"grid", "Einschätzung", "Wie schätzen Sie die Themen ein?",
       R"({"items":[{"id":"a","text_md":"Algebra"},{"id":"g","text_md":"Geometrie"}],"quadrants":["leicht & spannend","schwer & spannend","leicht & langweilig","schwer & langweilig"],"x_min":"leicht","x_max":"schwer","y_min":"langweilig","y_max":"spannend"})"},
      {"formula", "Ableitung", "Leiten Sie $x^3 + x$ nach $x$ ab.", R"({"variables":["x"],"answers":["3x^2 + 1"]})"},
      {"open", "Erklärung", "Erklären Sie den Begriff *Varianz* in einem Satz.", R"({"max_len":300})"},
      {"open", "Skizze", "Skizzieren Sie eine Normalverteilung.", R"({"sketch":true})"},
      {"open", "Zahl", "Wie viele Semester studieren Sie schon?", R"({"number_only":true,"max_len":10})"},
  };
  std::vector<session::LiveQuestion> qs;
  std::int64_t sq = 1;
  for (const auto& q : all) {
    qs.push_back(question(sq, q.qtype, q.title, q.body, sq == 1 ? "Wien ist die Hauptstadt." : "", Json::parse(q.options), nullptr));
    ++sq;
  }
  return qs;
}

// The list has one entry, so "open 1" and "answers 1" are the commands that reach it.
std::vector<session::LiveQuestion> upload_questions() {
  std::vector<session::LiveQuestion> qs;
  qs.push_back(question(1, "open", "Versuchsaufbau", "Fotografieren Sie Ihren Aufbau und hängen Sie das Protokoll an.", "",
                        Json::parse(R"({"upload":true,"upload_max_files":2,"upload_max_mb":5,"upload_types":["jpg","png","pdf"]})"),
                        nullptr));
  return qs;
}

// Owns what has to outlive single commands. The pool with two threads runs engine, server and the
// sends and waits of ask and tell; the pool with one thread runs the store writer. Members are
// destroyed in reverse order, so both pools, declared first, go last, after the objects whose
// coroutines ran on them.
struct Host {
  asio::thread_pool pool{2};
  asio::thread_pool writer_pool{1};
  std::shared_ptr<store::Store> store;
  std::optional<live::StoreWriter> writer;
  // Becomes ready when the writer's run() has finished; the shutdown waits on it for a limited
  // time.
  std::future<void> written;
  session::EngineSender engine;
  session::EngineOutSender events;
  std::optional<server::StopSwitch> stop;
  server::Config config;
  // Zero until the first start; serve then keeps the port it was given, so a restart asks for the
  // same one.
  std::uint16_t port = 0;

  // Sends the engine a request and blocks until its reply arrives. It makes a one-shot channel,
  // gives the sending half to make, which puts it into the message, and waits on the other half.
  // Call it from the main thread only: on a pool thread it would block one of the two threads that
  // have to produce the reply. value() throws if the wait ends without a reply.
  template <class T, class Make>
  T ask(Make make) {
    auto [reply, wait] = rt::Oneshot<T>::make(pool.get_executor());
    session::EngineMsg m{make(std::move(reply))};
    asio::co_spawn(pool, engine.send(std::move(m)), asio::use_future).get();
    return asio::co_spawn(pool, wait.get(), asio::use_future).get().value();
  }
  // For messages without a reply: it returns once the engine's queue has taken the message, which
  // says nothing about whether the engine has handled it yet.
  void tell(session::EngineMsg m) { asio::co_spawn(pool, engine.send(std::move(m)), asio::use_future).get(); }

  // Works on a copy of config because start consumes its argument, so each restart begins from the
  // same settings. On failure port and stop stay as they were, and a later restart can try again.
  Result<void> serve() {
    server::Config c = config;
    c.first_port = port;
    auto started = server::start(pool.get_executor(), std::move(c));
    if (!started) return std::unexpected(started.error());
    port = started->port;
    stop.emplace(std::move(started->stop));
    return {};
  }
  // Returns only when the server reports that it has ended, so a restart never runs two servers
  // side by side. Without a running server, for example after a failed restart, it does nothing,
  // which lets the shutdown call it in any case.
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

// The network switch counts only as the second argument, so a mode has to be given before it. A
// failure in the set-up goes to standard error with exit code 1, and the line with the port is
// then never printed.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "anonymous";
  const bool network = argc > 2 && std::string(argv[2]) == "--network";
  i18n::set_language("de");

  const test::HostDir folder("hw-e2e-");
  const auto& dir = folder.dir;
  // The hotspot's picture and a hand-out file, served from the media folder.
  std::ofstream(dir / "media" / "18ff2ab635a0be10ee3ab67bead17dfb035d95024d23dbf6e26208dc642b063c.svg")
      << R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><rect width="100" height="100" fill="#f4f1ea"/>)"
         R"(<circle cx="50" cy="50" r="40" fill="#e5484d"/><circle cx="50" cy="50" r="26" fill="#fff"/><circle cx="50" cy="50" r="12" fill="#e5484d"/></svg>)";
  // The handout command refers to this file by the same name, with "datei/" in front, so the two
  // names have to change together.
  std::ofstream(dir / "media" / "757b9ab75f73e484c354b58f41b5706a4f3a2a8e9c73df63cd0c80667f112bb9.pdf") << "%PDF-1.4\n% Folien der Vorlesung\n";

  // Declared after folder and therefore destroyed before it, so the host gives up its hold on the
  // store before the folder with the database is removed.
  Host h;
  h.store = test::open_host_store(folder);
  if (!h.store) return 1;
  // As the application's start does: every stored file is recorded at once.
  upload::set_saved_hook([store = h.store](const std::string& ref) { (void)store::register_upload(*store, ref); });
  const bool uploads = mode == "uploads";
  // True for the uploads mode as well, since both modes run anonymously; the choice of questions
  // below therefore looks at mode itself.
  const bool types = mode == "types" || uploads;
  const auto questions = uploads ? upload_questions() : mode == "types" ? type_questions() : fixture_questions();
  const int n_questions = static_cast<int>(questions.size());
  // Maps the engine's question numbers to the row ids of session_questions. It is filled
  // completely before the writer that shares it is created.
  auto sq_rows = std::make_shared<live::SqRowMap>();
  std::int64_t session_id = 0;
  // The question rows are mere placeholders, all of type 'info' with the title 'Q', which give
  // session_questions an id to point to. The engine gets the real content from the questions list.
  // The first failing statement ends the lambda with its error.
  auto prepared = h.store->with_lock([&](store::Connection& c) -> store::DbResult<void> {
    for (int i = 1; i <= n_questions; ++i)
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
    const std::string stored_mode = mode == "verified" ? "named" : types ? "anonymous" : mode;
    if (auto r = c.exec("INSERT INTO sessions (course_id, join_mode, join_code, started_at) VALUES (1, '" + stored_mode +
                        "', '" + kCode + "', datetime('now'))");
        !r)
      return r;
    // Has to be read before the loop, because each further insert replaces the last row id.
    session_id = c.last_insert_rowid();
    // sort_order counts from 0 while the numbers count from 1: question 3 gets sort_order 2. The
    // answers command relies on this when it looks up a question.
    for (int i = 1; i <= n_questions; ++i) {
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

  // The state is set up completely here and then moved into the engine; from then on it changes
  // only through messages.
  auto state = session::SessionState::create(kCode, questions);
  state.session_id = session_id;
  state.followup_days = 7;
  // Ids and names repeat the participants rows inserted above and have to match them.
  const std::vector<session::MetaParticipant> course = {{1, "Anna Berger"}, {2, "Ben Cohen"}, {3, "Clara Diaz"}};
  // The flags differ by mode: anonymous, types and uploads set only anonymous, pseudonym only
  // requires names, named adds the course list and guests, and verified adds the roster.
  if (mode == "anonymous" || types) state.anonymous = true;
  if (mode == "pseudonym") state.names_required = true;
  if (mode == "named") {
    state.names_required = true;
    state.named_with_course = true;
    state.allow_guests = true;
    for (const auto& p : course) state.course_list.insert(p.id);
  }
  if (mode == "verified") {
    state.names_required = true;
    state.verified = true;
    state.verify_roster = {{"Anna Berger", 1, "A100"}, {"Ben Cohen", 2, "B200"}, {"Clara Diaz", 3, "C300"}};
  }
  // Personal codes of the course list: a device that enters one continues as that person.
  state.course_codes["A007"] = {1, "Anna Berger"};
  state.course_codes["B012"] = {2, "Ben Cohen"};

  // The queue comes first because engine and writer each need one end of it: the engine gets
  // writes, the writer gets to_writer.
  auto [writes, to_writer] = rt::Queue<session::StoreWrite>::make(h.writer_pool.get_executor(), session::kStoreWriteCapacity);
  h.writer.emplace(h.store, sq_rows, live::ParticipantRows{}, session_id, std::move(to_writer));
  // run() is a coroutine of the writer object and keeps using it, so h.writer must stay in place
  // until written is ready.
  h.written = asio::co_spawn(h.writer_pool, h.writer->run(), asio::use_future);
  auto [engine, events] = session::start_engine(h.pool.get_executor(), std::move(state), std::move(writes));
  h.engine = engine;
  h.events = events;

  h.config.code = kCode;
  h.config.media_dir = dir / "media";
  // "types" and "uploads" name sets of questions, not ways to join, so the server is told
  // "anonymous" for them. "verified" stays as it is here, although the session row says "named".
  h.config.join_mode = types ? "anonymous" : mode;
  h.config.participants = course;
  h.config.engine = engine;
  h.config.events = events;
  h.config.network = network;
  h.config.timings.ping = std::chrono::seconds(5);
  if (auto s = h.serve(); !s) {
    std::cerr << s.error().message() << "\n";
    return 1;
  }
  // Printed only after the server has started, so a test can take the line as the sign to connect.
  // std::endl flushes it, otherwise it could stay in the buffer when the output is a pipe.
  std::cout << Json{{"port", h.port}, {"code", kCode}}.dump() << std::endl;

  // Answers the engine accepted, per question: a resend that the engine took as a
  // second answer would show here even though the table keeps one row.
  std::mutex accepted_m;
  // Written by the counting coroutine on the pool and read by the accepted command on the main
  // thread, both under accepted_m.
  std::map<std::int64_t, int> accepted;
  std::atomic<bool> quitting = false;
  // The subscription is made here, before the first command is read, so no question opened by a
  // command can be answered unseen. The lambda itself goes to co_spawn, not the result of calling
  // it, because co_spawn then keeps the closure with rx alive while the coroutine runs.
  auto counted = asio::co_spawn(
      h.pool,
      [&, rx = events.subscribe()]() mutable -> asio::awaitable<void> {
        while (!quitting) {
          // The limit of 100 ms lets the loop look at quitting again even when no event arrives.
          auto r = co_await rx.recv_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
          // A closed stream can still deliver a last item, so the loop ends only when it is closed
          // and empty; a mere timeout goes on with the next round.
          if (r.closed && !r.item) co_return;
          if (!r.item) continue;
          if (const auto* a = std::get_if<session::AnswerInEvent>(&r.item->item)) {
            std::lock_guard lock(accepted_m);
            ++accepted[a->sq_id];
          }
        }
      },
      asio::use_future);
  // Deadlines are wall-clock times in milliseconds since the epoch, hence the system clock and not
  // the steady one used for the wait above.
  const auto now_ms = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  // Waits for the engine's reply and drops it, so "ok" is printed only after the engine has
  // answered, and the next command finds the change made.
  auto done = [&](auto make) { h.ask<std::monostate>(make); };

  using M = session::EngineMsg;
  test::serve_commands([&](const std::string& cmd, const std::string& arg) {
    std::string answer = "ok";
    // A missing argument counts as 0, a number no question has. Other text has to start with a
    // number, because std::stoll throws if it does not.
    auto sq = [&] { return arg.empty() ? 0 : std::stoll(arg); };
    if (cmd == "open") {
      std::istringstream a(arg);
      std::int64_t n = 0;
      // Stays -1 when the line has no second number, since a read at the end of the stream leaves
      // the variable alone. "open 3" thus sets no deadline, "open 3 5000" sets one five seconds
      // from now, and "open 3 0" sets one at the current time.
      long long ms = -1;
      a >> n >> ms;
      std::optional<std::uint64_t> deadline;
      if (ms >= 0) deadline = now_ms() + static_cast<std::uint64_t>(ms);
      answer = outcome(h.ask<std::expected<void, session::SessionError>>(
          [&](auto r) { return M::OpenQuestion{n, deadline, std::move(r)}; }));
    } else if (cmd == "deadline") {
      std::istringstream a(arg);
      long long ms = 0;
      int lock = 0;
      a >> ms >> lock;
      // The lock goes first, so that even a deadline of 0 ms cannot run out before the lock
      // setting is in place.
      done([&](auto r) { return M::SetDeadlineLock{lock != 0, std::move(r)}; });
      done([&](auto r) { return M::SetDeadline{now_ms() + static_cast<std::uint64_t>(ms), std::move(r)}; });
    } else if (cmd == "answers") {
      // Reads the table and not the engine, so it shows only what the writer has already stored.
      // The database holds a single session, so sort_order alone identifies the question: "answers
      // 2" looks for sort_order 1.
      const std::int64_t sort_order = sq() - 1;
      auto read = h.store->with_lock([&](store::Connection& c) {
        return c.query_column<std::string>(
            "SELECT a.payload_json FROM answers a JOIN session_questions q ON q.id = a.session_question_id "
            "WHERE q.sort_order = ?1 ORDER BY a.id",
            sort_order);
      });
      Json rows = Json::array();
      if (read)
        for (const auto& text : *read) rows.push_back(Json::parse(text));
      answer = read ? "ok " + rows.dump() : "error " + read.error().message;
    } else if (cmd == "accepted") {
      std::lock_guard lock(accepted_m);
      // A question without accepted answers gets a new entry with 0 here, so this read can change
      // the map and needs the lock for that too.
      answer = "ok " + std::to_string(accepted[sq()]);
    } else if (cmd == "review") {
      done([&](auto r) { return M::SetReview{arg == "1", std::move(r)}; });
    } else if (cmd == "qa") {
      done([&](auto r) { return M::QaSet{arg == "1", false, true, std::move(r)}; });
    } else if (cmd == "tempo") {
      done([&](auto r) { return M::TempoSet{arg == "1", std::move(r)}; });
    } else if (cmd == "free") {
      done([&](auto r) { return M::FreeGrouping{arg == "1", std::move(r)}; });
    } else if (cmd == "group") {
      // The test knows participants by label, the engine by client id, so the roster is fetched
      // first to translate.
      auto members = h.ask<std::vector<session::RosterMember>>([](auto r) { return M::Roster{std::move(r)}; });
      session::LiveGroup g{"slot-1", "Gruppe 1", {}, {}, std::nullopt};
      std::istringstream names(arg);
      // Labels have to match exactly, including a space after a comma. Unknown labels are skipped
      // silently, and a label that several members share adds all of them.
      for (std::string label; std::getline(names, label, ',');)
        for (const auto& m : members)
          if (m.label == label) {
            // Id and label are added together so that the two lists stay parallel.
            g.member_ids.push_back(m.client_id);
            g.member_labels.push_back(m.label);
          }
      session::GroupArrangement plan;
      plan.groups.push_back(std::move(g));
      plan.round = 1;
      plan.rounds_total = 2;
      // The plan is moved into the message, which works because ask calls the lambda exactly once.
      done([&](auto r) { return M::GroupsRound{std::move(plan), std::move(r)}; });
    } else if (cmd == "handout") {
      session::FileItem f{"datei/757b9ab75f73e484c354b58f41b5706a4f3a2a8e9c73df63cd0c80667f112bb9.pdf", "Folien.pdf", "application/pdf", 29};
      h.ask<std::uint64_t>([&](auto r) { return M::SendFiles{session::HandoutAn::alle(), arg, {f}, std::move(r)}; });
    } else if (cmd == "attach") {
      done([&](auto r) { return M::QaAttach{arg == "1", std::move(r)}; });
    } else if (cmd == "uploads") {
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(folder.media())) names.push_back(e.path().filename().string());
      // A directory is listed in no particular order, so the names are sorted to give a stable
      // answer. The two files main wrote at the start are among them.
      std::sort(names.begin(), names.end());
      auto rows = h.store->with_lock(
          [](store::Connection& c) { return c.query_column<std::string>("SELECT file_ref FROM uploads ORDER BY file_ref"); });
      answer = rows ? "ok " + Json{{"files", names}, {"rows", *rows}}.dump() : "error " + rows.error().message;
    } else if (cmd == "podium") {
      auto view = h.ask<Json>([&](auto r) { return M::Podium{arg == "1", true, std::move(r)}; });
      answer = "ok " + view.dump();
    } else if (cmd == "dismiss") {
      done([&](auto r) { return M::DismissDiscussion{std::move(r)}; });
    } else if (cmd == "pick") {
      auto who = h.ask<std::optional<std::string>>([](auto r) { return M::Pick{false, std::move(r)}; });
      // Passing the name through Json puts it in quotes and escapes it; when nobody was picked the
      // answer is "error nobody".
      answer = who ? "ok " + Json(*who).dump() : "error nobody";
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
      // Stands unless a label matches. The whole rest of the line is the label, so "remove Anna
      // Berger" works; if several members share it, each is removed and the last outcome is the
      // answer.
      answer = "error no such participant";
      for (const auto& m : members)
        if (m.label == arg)
          answer = outcome(h.ask<std::expected<void, session::SessionError>>(
              [&](auto r) { return M::RemoveParticipant{m.client_id, std::move(r)}; }));
    } else if (cmd == "restart") {
      // Only the server goes down; engine, writer and session run on. "restart 2000" leaves about
      // two seconds without a server, and a negative number counts as 0.
      h.stop_server();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, arg.empty() ? 0 : std::stoi(arg))));
      if (auto s = h.serve(); !s) answer = "error " + s.error().message();
    } else if (cmd == "end") {
      M m{M::End{}};
      // Here "ok" means only that the engine's queue took the message. The command loop goes on,
      // so a test can still read the stored answers before it sends quit.
      h.tell(std::move(m));
    } else {
      answer = "error unknown command";
    }
    return answer;
  });

  // The counting coroutine uses variables on main's stack, so it has to finish before main goes on
  // to leave; it notices the flag within about 100 ms.
  quitting = true;
  counted.wait();
  // After an "end" command the engine may already be closed; otherwise, as after quit or the end
  // of input, it is told to end here.
  if (h.engine && !h.engine.closed()) {
    M m{M::End{}};
    h.engine.try_send(std::move(m));
  }
  // Comes before the pools are joined, because the server still needs their threads to come to its
  // end.
  h.stop_server();
  upload::set_saved_hook(nullptr);  // it holds the store
  h.engine = {};
  h.events = {};
  h.config = {};
  // Gives the writer up to ten seconds to store what is still in its queue.
  h.written.wait_for(std::chrono::seconds(10));
  // join() returns only when no work is left on the pool. The engine's pool goes first, as the
  // engine is what feeds the writer on the other one.
  h.pool.join();
  h.writer_pool.join();
  return 0;
}
