// The command table as the pages reach it: every name the pages may call is registered
// or named in README.md as part of a subsystem that is not built, and the entries that
// only pass their arguments on answer in the pages' forms.
#include "../support/fixtures.hpp"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "commands/async.hpp"
#include "commands/dispatch.hpp"
#include "commands/einlesen.hpp"
#include "live/event_sink.hpp"
#include "commands/table.hpp"
#include "shell/window_commands.hpp"
#include "../support/store_fixture.hpp"

namespace hw::test {
namespace {

using nlohmann::json;

// Every command a page of the cockpit, the beamer, the overlay or the second window may
// invoke.
const std::vector<std::string_view> kPageCommands{
    "analysis_answers", "analysis_items", "analysis_longitudinal", "api_beispiel", "api_probe_oeffnen",
    "api_schluessel_neu", "api_schluessel_widerrufen", "api_set", "api_status", "app_version",
    "archive_cluster_answer", "archive_exclude_answer", "archive_exclude_question", "archive_grade_answer",
    "archive_review_data", "archive_session_detail", "archive_session_qa", "archive_sessions",
    "austausch_erledigt", "austausch_ordner", "austausch_ordner_set", "austausch_pakete", "beamer_set_visible",
    "bestand_sichern", "bestand_zusammenfuehren", "course_create", "course_delete", "course_duplicate",
    "course_group_set_delete", "course_group_set_rename", "course_group_sets", "course_list", "course_move",
    "course_purge", "course_purge_preview", "course_set_archived", "course_snooze_purge", "course_update",
    "courses_due_for_purge", "csv_extract", "csv_preview", "dateien_geoeffnet_abholen", "datenordner_bestand",
    "datenordner_diesen_stand", "datenordner_einrichten", "datenordner_neustart", "datenordner_ordner_stand",
    "datenordner_status", "datenordner_uebernehmen", "datenordner_verlassen", "datenordner_waehlen",
    "datenordner_zusammenfuehren", "dsgvo_info_text", "export_list_csv", "export_raw", "fern_beenden",
    "fern_code_neu", "fern_stand", "fern_status", "format_guide_open_pdf", "format_guide_save_pdf",
    "handout_add_bytes", "handout_add_path", "import_commit", "import_preview", "import_table_template",
    "ki_example_open_pdf", "ki_example_result_text", "ki_example_save_pdf", "link_check", "link_open",
    "mail_compose", "manual_open_pdf", "manual_save_pdf", "media_store", "media_store_file", "net_adapter_select", "net_adapters",
    "open_homepage", "overlay_aktivieren", "overlay_setzen", "overlay_stand", "overlay_weiter",
    "papierkorb_delete", "papierkorb_empty", "papierkorb_frist", "papierkorb_frist_set", "papierkorb_list",
    "papierkorb_restore", "participant_add", "participant_delete", "participant_list", "participant_update",
    "participants_import_list", "playlist_add_questions", "playlist_create", "playlist_delete",
    "playlist_duplicate", "playlist_include_scenario", "playlist_include_topic", "playlist_item_copy",
    "playlist_item_place", "playlist_item_remove", "playlist_item_replace_with_new", "playlist_item_set_pi",
    "playlist_item_swap", "playlist_items_copy_to", "playlist_items_move", "playlist_items_set_priority",
    "playlist_move", "playlist_node_copy", "playlist_node_copy_to", "playlist_node_info",
    "playlist_node_move_to", "playlist_nodes_all", "playlist_note_set", "playlist_note_targets",
    "playlist_print_data", "playlist_rename", "playlist_root_copy_into", "playlist_roots",
    "playlist_set_archived", "playlist_set_complex", "playlist_set_meta", "playlist_set_next",
    "playlist_set_pool", "playlist_set_skipped", "playlist_tree", "playlist_ungroup", "playlist_used_items",
    "print_window", "print_window_pdf", "qr_svg_for", "question_archive", "question_create", "question_delete",
    "question_get", "question_get_live", "question_hinweise_ok_set", "question_merk", "question_note_set",
    "question_preview_data", "question_search", "question_swap_order", "question_time_budget_set",
    "question_update", "question_usage", "question_wertung_fingerabdruck", "question_wertung_gleich",
    "questions_export_table", "questions_print_data", "questions_reorder_choices", "questions_set_scenario",
    "reachability_start", "reachability_status", "reachability_stop", "read_table_file", "relay_check",
    "relay_reserve_days", "relay_reserve_days_set", "samples_acknowledge", "samples_outdated", "samples_remove",
    "samples_restore", "samples_sets", "samples_status", "scenario_archive", "scenario_create",
    "scenario_delete", "scenario_get", "scenario_list", "scenario_move", "scenario_new_version",
    "scenario_update", "scenario_usage", "second_window_busy", "second_window_open",
    "session_add_instant_question", "session_append_playlist_items", "session_close_question",
    "session_close_stations", "session_close_unit", "session_cluster_answer", "session_cluster_rename",
    "session_confidence", "session_current", "session_delete", "session_discard_suspended",
    "session_dismiss_discussion", "session_end", "session_exclude_answer", "session_exclude_question",
    "session_free_grouping", "session_grade_answer", "session_group_sets", "session_groups_end",
    "session_groups_from_set", "session_groups_plan", "session_groups_plan_current", "session_groups_round",
    "session_guest_to_course", "session_idea_group", "session_idea_group_add", "session_idea_group_by_keys",
    "session_idea_group_remove", "session_idea_group_rename", "session_move_member", "session_move_to_group",
    "session_next_playlist_entries", "session_open_question", "session_open_stations", "session_open_unit",
    "session_pause", "session_pick", "session_podium", "session_prepare", "session_qa_action",
    "session_qa_attach", "session_qa_hide_below", "session_qa_set", "session_qa_tag",
    "session_record_plenum_answer", "session_remove_participant", "session_request_state", "session_resume",
    "session_reveal", "session_review_data", "session_send_files", "session_send_solution",
    "session_set_beamer_only", "session_set_deadline", "session_set_deadline_lock", "session_set_join_closed",
    "session_set_question_lang", "session_set_review", "session_suspend", "session_suspended_list",
    "session_tempo_set", "session_wordcloud_hide", "staffelstab_beenden", "staffelstab_fuer_thema",
    "staffelstab_liste", "staffelstab_mail", "staffelstab_pruefen", "staffelstab_uebernehmen",
    "staffelstab_verlauf", "staffelstab_weitergeben", "staffelstab_zurueckholen", "staffelstab_zustand", "start_stand",
    "stats_course_topics", "stats_courses", "stats_gruppen_bilanz", "stats_kurs_verlauf",
    "stats_mindestgroesse", "stats_mindestgroesse_set", "stats_overview", "stats_pattern_questions",
    "stats_question_detail", "stats_questions", "stats_session_bilanz", "stats_ticket_verlauf", "stats_times",
    "stats_topic_longitudinal", "stats_topics", "topic_archive", "topic_create", "topic_delete_deep",
    "topic_duplicate", "topic_move", "topic_note_set", "topic_rename", "topic_usage", "topics_tree",
    "transfer_check_json", "transfer_export_all_courses", "transfer_export_all_playlists",
    "transfer_export_all_topics", "transfer_export_course", "transfer_export_note_count",
    "transfer_export_playlist", "transfer_export_questions", "transfer_export_topic", "transfer_import",
    "transfer_import_json", "transfer_import_preview", "ui_locale_set", "umgebung_vorgaben", "update_check",
    "update_open", "upload_open", "uploads_count", "uploads_delete", "uploads_overview", "uploads_save",
    "vorlage_abschluss_ticket", "wifi_networks", "wifi_own_hotspot", "wifi_ssid",
};

// Names that are not registered belong to a subsystem that README.md's list of what the
// system does not do names with these words (by name prefix, or the whole name).
struct NotBuilt {
  std::string_view prefix;
  std::string_view readme;
};
// Every subsystem's commands are registered now; a subsystem left out again is listed here.
const std::vector<NotBuilt> kNotBuilt{};

std::string readme_not_done() {
  std::ifstream in(std::string(HW_TEST_FIXTURES) + "/../../README.md");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto at = text.find("## What the system does not do");
  EXPECT_NE(at, std::string::npos) << "README.md has no list of what the system does not do";
  std::string section = at == std::string::npos ? "" : text.substr(at);
  // Line breaks inside a sentence are spaces.
  for (char& c : section)
    if (c == '\n') c = ' ';
  std::string squeezed;
  for (char c : section)
    if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += c;
  return squeezed;
}

commands::Table full_table() {
  auto t = commands::build_table();
  shell::add_window_commands(t);
  return t;
}

// Commands of our own beyond the pages' list: the cockpit's Wi-Fi passwords are kept by the
// process (keyring or sealed file), never in the page's storage, and these reach them.
// `import_abbrechen` stops the readings of files and texts the pages started.
const std::vector<std::string_view> kOwnCommands{"protected_values_load", "protected_value_set",
                                                 "protected_value_delete", "import_abbrechen"};

TEST(CommandTable, EveryPageCommandAnswersOrReadmeNamesItsSubsystemAsNotBuilt) {
  const auto table = full_table();
  const std::string readme = readme_not_done();
  std::set<std::string_view> known(kPageCommands.begin(), kPageCommands.end());
  EXPECT_EQ(known.size(), kPageCommands.size()) << "a name listed twice";
  for (std::string_view own : kOwnCommands) {
    EXPECT_TRUE(table.find(own)) << own << " is not registered";
    EXPECT_TRUE(known.insert(own).second) << own << " is a page command already";
  }

  std::map<std::string_view, int> missing_per_rule;
  for (std::string_view name : kPageCommands) {
    const NotBuilt* rule = nullptr;
    for (const auto& r : kNotBuilt)
      if (name.starts_with(r.prefix)) rule = &r;
    if (table.find(name)) continue;
    if (!rule) {
      ADD_FAILURE() << name << " is neither registered nor part of a subsystem README.md names as not built";
      continue;
    }
    ++missing_per_rule[rule->prefix];
    EXPECT_NE(readme.find(rule->readme), std::string::npos)
        << name << " is not registered and README.md does not name \"" << rule->readme << "\" as not built";
  }
  // README.md names nothing as not built that answers in full.
  for (const auto& r : kNotBuilt)
    EXPECT_GT(missing_per_rule[r.prefix], 0) << "every command of \"" << r.readme
                                             << "\" answers; README.md must not list it as not built";
  // And the table holds nothing a page cannot name (a misspelt registration).
  for (const auto& e : table.entries()) EXPECT_TRUE(known.contains(e.name)) << e.name << " is no page command";
}

// ---- the entries that pass their arguments to a body ----------------------------------

commands::Answer call(commands::Dispatcher& d, const std::string& name, const std::string& args) {
  std::promise<commands::Answer> done;
  auto p = commands::Payload::json(args);
  EXPECT_TRUE(p) << p.error();
  commands::Invocation inv{name, std::move(*p), "cockpit", [&](commands::Answer a) { done.set_value(std::move(a)); }};
  if (!d.invoke(std::move(inv))) return {false, "unknown command"};
  return done.get_future().get();
}

class Entries : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    states_.manage(store_);
    dispatcher_ = std::make_unique<commands::Dispatcher>(table_, states_);
  }
  void TearDown() override {
    dispatcher_.reset();
    StoreFixture::TearDown();
  }
  commands::Answer call(const std::string& name, const std::string& args) { return test::call(*dispatcher_, name, args); }

  commands::Table table_ = full_table();
  commands::States states_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
};

TEST_F(Entries, DiscardingASuspendedSessionEndsItAtItsSuspension) {
  const auto suspended = insert(
      "INSERT INTO sessions (join_mode, join_code, started_at, suspended_at, suspend_json) "
      "VALUES ('anonymous', '123456', '2026-12-01 10:00:00', '2026-12-01 11:00:00', '{}')");
  const auto running = insert(
      "INSERT INTO sessions (join_mode, join_code, started_at) VALUES ('anonymous', '654321', '2026-12-02 10:00:00')");
  const std::string id = std::to_string(suspended);

  EXPECT_EQ(call("session_discard_suspended", R"({"sessionId":)" + id + "}"), (commands::Answer{true, "null"}));
  EXPECT_EQ(text("SELECT ended_at || '|' || (suspended_at IS NULL) || (suspend_json IS NULL) FROM sessions WHERE id = ?1",
                 suspended),
            "2026-12-01 11:00:00|11");

  struct Case {
    std::string args;
    bool ok;
    std::string answer;
  };
  const Case cases[] = {
      // Already discarded, a session that was never suspended, an id of no session: the
      // body's not-found record.
      {R"({"sessionId":)" + id + "}", false, ""},
      {R"({"sessionId":)" + std::to_string(running) + "}", false, ""},
      {R"({"sessionId":-3})", false, ""},
      {R"({"sessionId":3.0})", false,
       R"("invalid args `sessionId` for command `session_discard_suspended`: invalid type: floating point `3.0`, expected i64")"},
      {R"({"session_id":3})", false,
       R"("invalid args `sessionId` for command `session_discard_suspended`: command session_discard_suspended missing required key sessionId")"},
  };
  for (const auto& c : cases) {
    auto a = call("session_discard_suspended", c.args);
    EXPECT_EQ(a.ok, c.ok) << c.args;
    if (c.answer.empty())
      EXPECT_EQ(json::parse(a.json).value("code", ""), "not_found") << c.args << " " << a.json;
    else
      EXPECT_EQ(a.json, c.answer) << c.args;
  }
  EXPECT_EQ(text("SELECT ended_at IS NULL FROM sessions WHERE id = ?1", running), "1");
}

TEST_F(Entries, PrintDataKeepsTheOrderOfTheIdsInThePagesForm) {
  const auto topic = insert("INSERT INTO topics (name, sort_order, created_at, updated_at) VALUES ('T', 1, 'x', 'x')");
  const auto q = insert(
      "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, solution_md, sort_order, created_at, "
      "updated_at, i18n_json) VALUES (" + std::to_string(topic) + ", 'open', 'Frage', 'Text', '{}', 'Lösung', 1, 'x', "
      "'x', '{\"en\":{\"title\":\"Question\"}}')");
  const std::string id = std::to_string(q);
  const std::string row = R"({"id":)" + id +
                          R"(,"qtype":"open","title":"Frage","body_md":"Text","options_json":"{}","solution_md":"Lösung",)"
                          R"("scenario_title":null,"scenario_body_md":null})";
  EXPECT_EQ(call("questions_print_data", R"({"questionIds":[)" + id + ",999," + id + "]}"),
            (commands::Answer{true, "[" + row + "," + row + "]"}));
  auto en = call("questions_print_data", R"({"questionIds":[)" + id + R"(],"lang":"en"})");
  ASSERT_TRUE(en.ok) << en.json;
  EXPECT_EQ(json::parse(en.json)[0]["title"], "Question");
  EXPECT_FALSE(call("questions_print_data", R"({"lang":"en"})").ok);
}

// A table file that is slow to read (here a named pipe nobody writes yet) holds up no
// other command: they answer while it waits, and it answers once the file is there.
// The windows' events, as the shell's sink would pass them on.
class CapturedEvents : public live::EventSink {
 public:
  void emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(m_);
    seen_.emplace_back(event, payload);
  }
  void emit_to(std::string_view, std::string_view event, std::string_view payload) override { emit(event, payload); }
  std::vector<std::pair<std::string, std::string>> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }

 private:
  std::mutex m_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

// A named pipe chosen as a file never ended its read, and a long parse held every later
// command: files that are no regular file are refused before reading, and previews and
// imports read on the pool, report how far they are and can be stopped.
TEST(FileReadings, HoldUpNoOtherCommandAndStopWhenAsked) {
  boost::asio::io_context ioc;
  auto work = boost::asio::make_work_guard(ioc);
  std::thread worker([&] { ioc.run(); });
  commands::Table table = full_table();
  commands::States states;
  states.manage(std::make_shared<commands::Runtime>(commands::Runtime{ioc.get_executor()}));
  commands::Dispatcher d(table, states);
  auto events = std::make_shared<CapturedEvents>();
  commands::einlesen::set_sink(events);
  auto start = [&](const std::string& name, const json& args) {
    auto answer = std::make_shared<std::promise<commands::Answer>>();
    auto payload = commands::Payload::json(args.dump());
    EXPECT_TRUE(payload);
    EXPECT_TRUE(d.invoke({name, std::move(*payload), "cockpit", [answer](commands::Answer a) { answer->set_value(std::move(a)); }}));
    return answer->get_future();
  };
  auto within = [](std::future<commands::Answer>& f, std::chrono::milliseconds wait) {
    return f.wait_for(wait) == std::future_status::ready;
  };

  const auto fifo = std::filesystem::temp_directory_path() / ("hw-table-pipe-" + std::to_string(::getpid()));
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* name : {"read_table_file", "transfer_import_preview"}) {
    auto refused = start(name, {{"path", fifo.string()}});
    ASSERT_TRUE(within(refused, std::chrono::seconds(5))) << name << " waited for the pipe";
    const auto a = refused.get();
    EXPECT_FALSE(a.ok) << name;
    EXPECT_NE(a.json.find("keine gewöhnliche Datei"), std::string::npos) << name << ": " << a.json;
  }
  std::filesystem::remove(fifo);

  // A long text: its preview runs while other commands answer, reports its progress,
  // and ends when it is stopped.
  std::string aiken;
  while (aiken.size() < (24u << 20)) aiken += "Wie viel ist zwei und zwei?\nA. drei\nB. vier\nANSWER: B\n\n";
  auto preview = start("import_preview", {{"format", "aiken"}, {"text", aiken}});
  auto other = start("app_version", json::object());
  ASSERT_TRUE(within(other, std::chrono::seconds(2))) << "a command waited for the preview";
  EXPECT_EQ(other.get(), (commands::Answer{true, R"("1.22.0")"}));
  EXPECT_FALSE(within(preview, std::chrono::milliseconds(300))) << "the text is too short to see the preview run";
  auto progress = [&] {
    for (const auto& [event, payload] : events->seen())
      if (event == "import://fortschritt" && json::parse(payload).value("total", 0) == static_cast<int>(aiken.size()))
        return true;
    return false;
  };
  for (int i = 0; i < 30 && !progress(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(progress());
  ASSERT_FALSE(within(preview, std::chrono::milliseconds(0))) << "the preview ended before it could be stopped";
  auto stop = start("import_abbrechen", json::object());
  ASSERT_TRUE(within(stop, std::chrono::seconds(2)));
  EXPECT_TRUE(stop.get().ok);
  ASSERT_TRUE(within(preview, std::chrono::seconds(5))) << "the preview did not stop";
  const auto stopped = preview.get();
  EXPECT_FALSE(stopped.ok);
  EXPECT_NE(stopped.json.find("Abgebrochen"), std::string::npos) << stopped.json;
  // What begins after the stop runs.
  auto small = start("import_preview", {{"format", "aiken"}, {"text", "Frage\nA. x\nB. y\nANSWER: A"}});
  ASSERT_TRUE(within(small, std::chrono::seconds(5)));
  EXPECT_TRUE(small.get().ok);

  commands::einlesen::set_sink({});
  // Not stopped: the blocking pool's side of a read still holds work on the runtime
  // for a moment after the answer, and a stopped and destroyed runtime would be touched
  // by it; the runtime ends once that work is given back.
  work.reset();
  worker.join();
}

// The relay address, and whether the pages may check for updates by themselves: only
// with a feed that can answer (the built-in one is not published).
TEST(EnvironmentPresets, RelayAddressAndUpdateFeedFromTheEnvironment) {
  commands::Table table = full_table();
  commands::States states;
  commands::Dispatcher d(table, states);
  struct Case {
    const char* relay;
    const char* feed;
    std::string answer;
  };
  const Case cases[] = {
      {nullptr, nullptr, R"({"relay_url":null,"update_feed":false})"},
      {" https://relay.example/// ", nullptr, R"({"relay_url":"https://relay.example","update_feed":false})"},
      {"ftp://relay.example", "http://127.0.0.1:9/latest.json", R"({"relay_url":null,"update_feed":true})"},
      {nullptr, "", R"({"relay_url":null,"update_feed":true})"},
  };
  auto put = [](const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  for (const auto& c : cases) {
    put("HALLWERK_RELAY_URL", c.relay);
    put("HW_UPDATE_URL", c.feed);
    EXPECT_EQ(call(d, "umgebung_vorgaben", "{}"), (commands::Answer{true, c.answer}))
        << (c.relay ? c.relay : "unset") << " / " << (c.feed ? c.feed : "unset");
  }
  unsetenv("HALLWERK_RELAY_URL");
  unsetenv("HW_UPDATE_URL");
}

}  // namespace
}  // namespace hw::test
