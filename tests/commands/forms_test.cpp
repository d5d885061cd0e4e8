// The registered commands on a real store: the record forms' keys in their fixed order,
// the detail and list forms of a question, and commands whose subsystem is missing.
#include <future>
#include <set>

#include "commands/dispatch.hpp"
#include "commands/table.hpp"
#include "../support/store_fixture.hpp"

namespace hw::commands {
namespace {

class Forms : public test::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    states.manage(std::shared_ptr<store::Store>(&store(), [](store::Store*) {}));
  }
  Answer call(const std::string& name, const nlohmann::json& args) {
    std::promise<Answer> done;
    auto p = Payload::json(args.dump());
    EXPECT_TRUE(d.invoke(Invocation{name, std::move(*p), "cockpit", [&](Answer a) { done.set_value(std::move(a)); }}))
        << name;
    return done.get_future().get();
  }
  // The answer's JSON, with the keys of its objects in the order written.
  nlohmann::ordered_json ok(const std::string& name, const nlohmann::json& args) {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return nlohmann::ordered_json::parse(a.json);
  }
  static std::vector<std::string> keys(const nlohmann::ordered_json& o) {
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return k;
  }

  Table table = build_table();
  States states;
  Dispatcher d{table, states};
};

TEST_F(Forms, RecordsKeepTheirKeyOrderAndWriteAbsentValuesAsNull) {
  auto topic = ok("topic_create", {{"name", "Optik"}});
  auto scenario = ok("scenario_create", {{"topicId", topic}, {"title", "Linse"}, {"bodyMd", "Eine Linse"}, {"i18nJson", "{}"}});
  auto q = ok("question_create", {{"input",
                                   {{"topic_id", topic},
                                    {"qtype", "open"},
                                    {"title", "Brennweite"},
                                    {"options_json", "{}"},
                                    {"scenario_id", scenario}}}});

  auto detail = ok("question_get", {{"id", q}});
  EXPECT_EQ(keys(detail), (std::vector<std::string>{"id", "topic_id", "qtype", "title", "difficulty", "tags",
                                                    "created_at", "updated_at", "archived", "source", "time_budget_s",
                                                    "scenario_id", "scenario_title", "has_en", "titles_json",
                                                    "scenario_titles_json", "sort_order", "note", "body_md",
                                                    "options_json", "solution_md", "i18n_json", "hinweise_ok"}));
  EXPECT_TRUE(detail["difficulty"].is_null());
  EXPECT_TRUE(detail["titles_json"].is_string());  // a _json key carries JSON as text
  auto list = ok("question_search", {{"filter", nlohmann::json::array({"", topic})}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(keys(list[0]).size(), 18u);  // the list form stops before the texts

  auto sc = ok("scenario_get", {{"id", scenario}});
  EXPECT_EQ(keys(sc), (std::vector<std::string>{"id", "topic_id", "title", "body_md", "archived", "sort_order",
                                                "created_at", "updated_at", "i18n_json", "has_en", "question_count",
                                                "playlist_count"}));
  EXPECT_EQ(sc["question_count"], 1);
  EXPECT_EQ(keys(ok("topic_usage", {{"id", topic}})),
            (std::vector<std::string>{"subtopics", "questions", "scenarios", "playlist_refs", "session_refs",
                                      "external_refs", "playlist_names", "session_list"}));
  auto merk = ok("question_merk", {{"id", q}});
  EXPECT_EQ(merk["topic_path"], nlohmann::ordered_json::parse(R"([["Optik","{}"]])"));
  EXPECT_EQ(keys(merk["targets"][0]),
            (std::vector<std::string>{"art", "id", "kind", "name", "i18n_json", "note", "tiefe"}));

  auto course = ok("course_create", {{"name", "Physik I"}, {"semester", "WS"}, {"description", ""}});
  auto courses = ok("course_list", nlohmann::json::object());
  ASSERT_FALSE(courses.empty());
  EXPECT_EQ(keys(courses[0]), (std::vector<std::string>{"id", "name", "semester", "description", "created_at",
                                                        "updated_at", "purge_after", "is_sample", "participant_count",
                                                        "archived", "i18n_json"}));

  auto root = ok("playlist_create", {{"name", "Vorlesung 1"}});
  ok("playlist_add_questions", {{"playlistId", root}, {"questionIds", {q}}});
  auto tree = ok("playlist_tree", {{"rootId", root}});
  EXPECT_EQ(keys(tree), (std::vector<std::string>{"nodes", "items", "progress"}));
  ASSERT_EQ(tree["items"].size(), 1u);
  EXPECT_TRUE(tree["items"][0]["used_time_s"].is_null());
  auto roots = ok("playlist_roots", nlohmann::json::object());
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_TRUE(roots[0]["time_s"].is_number_float());
  (void)course;
}

TEST_F(Forms, RecordArgumentsInTheirArrayForm) {
  // QuestionInput needs seven elements: topic_id ... difficulty.
  auto seven = call("question_create", {{"input", {nullptr, "open", "Kurz", "", "{}", "", nullptr}}});
  EXPECT_TRUE(seven.ok) << seven.json;
  auto six = call("question_create", {{"input", {nullptr, "open", "Kurz", "", "{}", ""}}});
  EXPECT_EQ(six, (Answer{false, nlohmann::json("invalid args `input` for command `question_create`: invalid length 6, "
                                                "expected struct QuestionInput with 12 elements")
                                     .dump()}));
  auto only_query = call("question_search", {{"filter", {"Kurz"}}});
  EXPECT_FALSE(only_query.ok);
  EXPECT_NE(only_query.json.find("struct QuestionFilter with 5 elements"), std::string::npos);
}

TEST_F(Forms, ParticipantListsFromCsv) {
  std::string csv = "Name;Mail\n";
  for (int i = 0; i < 9; ++i) csv += "P" + std::to_string(i) + ";p" + std::to_string(i) + "@x\n";
  auto preview = ok("csv_preview", {{"text", csv}});
  EXPECT_EQ(keys(preview), (std::vector<std::string>{"headers", "rows", "total"}));
  EXPECT_EQ(preview["rows"].size(), 8u);
  EXPECT_EQ(preview["total"], 9);
  auto entries = ok("csv_extract", {{"text", csv}, {"map", {0, nullptr, nullptr, 1}}});
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_EQ(keys(entries[0]), (std::vector<std::string>{"name", "import_ref", "email", "note", "source"}));
  EXPECT_EQ(entries[0]["email"], "p0@x");
  EXPECT_FALSE(call("csv_extract", {{"text", csv}, {"map", nlohmann::json::array()}}).ok);
  EXPECT_FALSE(call("csv_extract", {{"text", csv}, {"map", {{"name_col", -1}}}}).ok);

  auto course = ok("course_create", {{"name", "Physik II"}, {"semester", "SS"}, {"description", ""}});
  EXPECT_EQ(ok("participants_import_list", {{"courseId", course}, {"entries", {{"Anna"}, {{"name", "Ben"}}}}}), 2);
  auto list = ok("participant_list", {{"courseId", course}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(keys(list[0]), (std::vector<std::string>{"id", "display_name", "import_ref", "email", "note", "active",
                                                     "created_at", "updated_at", "source", "short_code"}));
  EXPECT_EQ(keys(ok("course_purge_preview", {{"courseId", course}})),
            (std::vector<std::string>{"participant_names", "sessions", "answers"}));
}

TEST_F(Forms, EveryEntryNamesEachKeyOnce) {
  for (const auto& e : table.entries()) {
    std::set<std::string> seen;
    for (const auto& p : e.params) seen.insert(p.key);
    EXPECT_EQ(seen.size(), e.params.size()) << e.name;
  }
}

}  // namespace
}  // namespace hw::commands
