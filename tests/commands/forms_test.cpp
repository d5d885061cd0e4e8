// The registered commands on a real store: the record forms' keys in their fixed order,
// the detail and list forms of a question, and commands whose subsystem is missing.
#include <future>
#include <set>

#include "commands/dispatch.hpp"
#include "commands/table.hpp"
#include "../support/store_fixture.hpp"

namespace hw::commands {
namespace {

// Runs the registered commands against the store of the base fixture and compares their JSON
// answers, down to the key order and in one test to the byte. A test hands a name and arguments to
// call, which sends them through the dispatcher and blocks until the reply arrives; ok also checks
// for success and parses with the key order kept, and keys reads that order off. The table, states
// and dispatcher exist before SetUp, which then puts the store among the states the commands draw
// on. Tests that build data through commands go from parent to child, because later commands take
// the ids returned by earlier ones.
class Forms : public test::StoreFixture {
 protected:
  void SetUp() override {
    // The base runs first because the next line already takes the address of its store.
    StoreFixture::SetUp();
    // The fixture keeps ownership of the store. The deleter does nothing, so dropping the last
    // shared pointer in states does not free an object that was never allocated for it.
    states.manage(std::shared_ptr<store::Store>(&store(), [](store::Store*) {}));
  }
  Answer call(const std::string& name, const nlohmann::json& args) {
    // The reply callback holds a reference to this local promise, so the function must not return
    // before the reply has come; the get() at the end ensures that.
    std::promise<Answer> done;
    auto p = Payload::json(args.dump());
    // A false result means that no command of this name is registered, which is a different
    // failure from an answer whose ok is false.
    EXPECT_TRUE(d.invoke(Invocation{name, std::move(*p), "cockpit", [&](Answer a) { done.set_value(std::move(a)); }}))
        << name;
    return done.get_future().get();
  }
  // The answer's JSON, with the keys of its objects in the order written.
  nlohmann::ordered_json ok(const std::string& name, const nlohmann::json& args) {
    auto a = call(name, args);
    // An EXPECT does not end the function, so a refused command is reported with its name and
    // answer text, and that text is still parsed and returned.
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    // The ordered type is essential here: plain nlohmann::json sorts object keys by name, and
    // every order check below would then compare sorted keys.
    return nlohmann::ordered_json::parse(a.json);
  }
  // Comparing the result with a vector checks the set of keys and their order at once, so an
  // added, dropped or moved key fails the test.
  static std::vector<std::string> keys(const nlohmann::ordered_json& o) {
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return k;
  }

  // The dispatcher is built from the two members above it, so table and states have to stay
  // declared before it; members are constructed in this order and destroyed in reverse.
  Table table = build_table();
  States states;
  Dispatcher d{table, states};
};

TEST_F(Forms, RecordsKeepTheirKeyOrderAndWriteAbsentValuesAsNull) {
  // Commands that create a record answer with the bare id, so the parsed value can go straight
  // into the arguments of the next command.
  auto topic = ok("topic_create", {{"name", "Optik"}});
  auto scenario = ok("scenario_create", {{"topicId", topic}, {"title", "Linse"}, {"bodyMd", "Eine Linse"}, {"i18nJson", "{}"}});
  // Top-level argument keys are camelCase, as in topicId above, while the fields inside the input
  // record are snake_case.
  auto q = ok("question_create", {{"input",
                                   {{"topic_id", topic},
                                    {"qtype", "open"},
                                    {"title", "Brennweite"},
                                    {"options_json", "{}"},
                                    {"scenario_id", scenario}}}});

  // The question was created without difficulty, tags or note, so the detail form also shows that
  // keys without a given value are still written.
  auto detail = ok("question_get", {{"id", q}});
  EXPECT_EQ(keys(detail), (std::vector<std::string>{"id", "topic_id", "qtype", "title", "difficulty", "tags",
                                                    "created_at", "updated_at", "archived", "source", "time_budget_s",
                                                    "scenario_id", "scenario_title", "has_en", "titles_json",
                                                    "scenario_titles_json", "sort_order", "note", "body_md",
                                                    "options_json", "solution_md", "i18n_json", "hinweise_ok"}));
  // Difficulty was not given above; it has to appear as null, not as 0 or as a missing key.
  EXPECT_TRUE(detail["difficulty"].is_null());
  EXPECT_TRUE(detail["titles_json"].is_string());  // a _json key carries JSON as text
  // The filter is given as an array, by position: an empty query first, then the topic id. The
  // trailing elements may be left out.
  auto list = ok("question_search", {{"filter", nlohmann::json::array({"", topic})}});
  ASSERT_EQ(list.size(), 1u);
  // The 18 keys are those of the detail form from id to note; body_md, options_json, solution_md,
  // i18n_json and hinweise_ok make up its 23.
  EXPECT_EQ(keys(list[0]).size(), 18u);  // the list form stops before the texts

  auto sc = ok("scenario_get", {{"id", scenario}});
  EXPECT_EQ(keys(sc), (std::vector<std::string>{"id", "topic_id", "title", "body_md", "archived", "sort_order",
                                                "created_at", "updated_at", "i18n_json", "has_en", "question_count",
                                                "playlist_count"}));
  // The count is 1 because the question above was created with this scenario's id.
  EXPECT_EQ(sc["question_count"], 1);
  EXPECT_EQ(keys(ok("topic_usage", {{"id", topic}})),
            (std::vector<std::string>{"subtopics", "questions", "scenarios", "playlist_refs", "session_refs",
                                      "external_refs", "playlist_names", "session_list"}));
  auto merk = ok("question_merk", {{"id", q}});
  // Each step of the path is a pair of name and translations. The topic was created without
  // translations, which reads back as the text {} and not as null.
  EXPECT_EQ(merk["topic_path"], nlohmann::ordered_json::parse(R"([["Optik","{}"]])"));
  EXPECT_EQ(keys(merk["targets"][0]),
            (std::vector<std::string>{"art", "id", "kind", "name", "i18n_json", "note", "tiefe"}));

  auto course = ok("course_create", {{"name", "Physik I"}, {"semester", "WS"}, {"description", ""}});
  auto courses = ok("course_list", nlohmann::json::object());
  // Stops the test here if the list is empty, since the next check reads its first element.
  ASSERT_FALSE(courses.empty());
  EXPECT_EQ(keys(courses[0]), (std::vector<std::string>{"id", "name", "semester", "description", "created_at",
                                                        "updated_at", "purge_after", "is_sample", "participant_count",
                                                        "archived", "i18n_json"}));

  auto root = ok("playlist_create", {{"name", "Vorlesung 1"}});
  // The tree read next needs at least one item, because the check on used_time_s looks into
  // items[0].
  ok("playlist_add_questions", {{"playlistId", root}, {"questionIds", {q}}});
  auto tree = ok("playlist_tree", {{"rootId", root}});
  EXPECT_EQ(keys(tree), (std::vector<std::string>{"nodes", "items", "progress"}));
  ASSERT_EQ(tree["items"].size(), 1u);
  // The item has never been run in a session, so its time is null, which keeps "no run" apart from
  // a run of zero seconds.
  EXPECT_TRUE(tree["items"][0]["used_time_s"].is_null());
  auto roots = ok("playlist_roots", nlohmann::json::object());
  ASSERT_EQ(roots.size(), 1u);
  // The parser types 0 as an integer and 0.0 as a float, so this holds only if a playlist without
  // any run still writes its time with a decimal point.
  EXPECT_TRUE(roots[0]["time_s"].is_number_float());
  (void)course;
}

// The pages and the local API read these answers as they are: the bytes stay fixed for
// texts with quotes, backslashes, control characters, umlauts and emoji, empty texts and
// NULL columns, scores and seconds that are fractions, and a tree read before and after
// its run totals are stored.
TEST_F(Forms, ListAnswersKeepTheirBytes) {
  // Plain SQL is used so that ids and timestamps are constants; otherwise the expected texts could
  // not be written out. Rows go in parents first, and the root's next_node_id and next_item_id are
  // set by an UPDATE at the end because node 12 and item 22 are inserted after it. Question 1 gets
  // two closed runs with answers, question 2 a run that was never closed, and question 3 none.
  exec(R"sql(
INSERT INTO topics (id, name, sort_order) VALUES (1, 'Wärme "lehre"', 1);
INSERT INTO scenarios (id, topic_id, title, body_md, i18n_json)
  VALUES (1, 1, 'Fall „Ü“ \ 😀', 'Text', '{"en":{"title":"Case 😀","body_md":"x"}}');
INSERT INTO questions (id, topic_id, qtype, title, body_md, options_json, difficulty, tags, created_at, updated_at,
                       archived, sort_order, source, time_budget_s, scenario_id, i18n_json, note) VALUES
  (1, 1, 'mc_single', 'Größe "A" \ 😀', '',
   '{"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":["a"]}',
   NULL, '', '2026-01-01 10:00:00', '2026-01-02 10:00:00', 0, 1, NULL, NULL, NULL, '{}', ''),
  (2, 1, 'open', '', 'b', '{}', 3, 'x, y', '2026-01-01 10:00:00', '2026-01-03 10:00:00', 0, 2,
   'Quelle' || char(9) || 'Tab',
   90, 1, '{"en":{"title":"Size ✓"},"fr":"kein Objekt","it":{"body_md":"b"}}', 'Notiz' || char(10) || '"zwei"'),
  (3, 1, 'poll', 'Zeile' || char(10) || 'Umbruch ' || char(1) || char(31), 'c', '{}', NULL, '', '2026-01-01 10:00:00',
   '2026-01-04 10:00:00', 0, 3, '', 0, NULL, '{"en":{"title":"   "}}', ''),
  (4, 1, 'mc_single', 'Archiviert', '', '{}', NULL, '', '2026-01-01 10:00:00', '2026-01-05 10:00:00', 1, 4, NULL, NULL,
   NULL, '{}', '');
INSERT INTO playlists (id, parent_id, kind, name, sort_order, created_at, updated_at, i18n_json, note)
  VALUES (10, NULL, 'root', 'Vorlesung "1" ö', 1, '2026-01-01 10:00:00', NULL, '{"en":{"name":"Lecture 😀"}}', '');
INSERT INTO playlists (id, parent_id, kind, name, sort_order, preamble_md, skipped, pool_n, note, i18n_json)
  VALUES (11, 10, 'section', 'Teil \ eins', 1, NULL, 0, 0, 'Notiz "n"', '{}');
INSERT INTO playlists (id, parent_id, kind, name, sort_order, preamble_md, scenario_id, skipped, pool_n, note,
                       i18n_json)
  VALUES (12, 10, 'complex', '', 2, 'Vorspann' || char(10) || '😀', 1, 1, 2, '', '{"en":{"name":"  "}}');
INSERT INTO playlist_items (id, playlist_id, question_id, sort_order, peer_instruction, priority)
  VALUES (20, 11, 1, 1, 0, 2), (21, 11, 2, 2, 1, 1), (22, 12, 3, 1, 0, 3);
UPDATE playlists SET next_node_id = 12, next_item_id = 22 WHERE id = 10;
INSERT INTO sessions (id, join_mode, join_code, started_at, ended_at) VALUES (1, 'anonymous', '123456',
  '2026-01-06 10:00:00', '2026-01-06 11:00:00');
INSERT INTO session_participants (id, session_id, display_label, client_id, joined_at)
  VALUES (1, 1, 'P1', 'c1', '2026-01-06 10:00:00'), (2, 1, 'P2', 'c2', '2026-01-06 10:00:00'),
         (3, 1, 'P3', 'c3', '2026-01-06 10:00:00');
INSERT INTO session_questions (id, session_id, question_id, playlist_item_id, opened_at, closed_at, sort_order)
  VALUES (1, 1, 1, 20, '2026-01-06 10:00:00', '2026-01-06 10:00:30', 1),
         (2, 1, 1, 20, '2026-01-06 10:10:00', '2026-01-06 10:10:10.5', 2),
         (3, 1, 2, 21, '2026-01-06 10:20:00', NULL, 3);
INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at) VALUES
  (1, 1, '{"choice":"a"}', '2026-01-06 10:00:05'), (1, 2, '{"choice":"b"}', '2026-01-06 10:00:05'),
  (1, 3, '{"choice":"b"}', '2026-01-06 10:00:05'), (2, 1, '{"choice":"a"}', '2026-01-06 10:10:05');
INSERT INTO playlist_time_log (playlist_id, session_id, started_at, ended_at)
  VALUES (11, 1, '2026-01-06 10:00:00', '2026-01-06 10:25:00.25');
)sql");
  // Returns the answer's text untouched. Parsing and writing it again would even out escapes and
  // number formats, which are what this test compares.
  const auto answer = [&](const std::string& name, const std::string& args) {
    auto a = call(name, nlohmann::json::parse(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.json;
  };
  const std::string search = answer("question_search", R"({"filter":{"topic_id":1}})");
  EXPECT_EQ(search, R"json([{"id":1,"topic_id":1,"qtype":"mc_single","title":"Größe \"A\" \\ 😀","difficulty":null,)json"
            R"json("tags":"","created_at":"2026-01-01 10:00:00","updated_at":"2026-01-02 10:00:00",)json"
            R"json("archived":false,"source":null,"time_budget_s":null,"scenario_id":null,)json"
            R"json("scenario_title":null,"has_en":false,"titles_json":"{}","scenario_titles_json":"{}",)json"
            R"json("sort_order":1,"note":""},)json"
            R"json({"id":2,"topic_id":1,"qtype":"open","title":"","difficulty":3,"tags":"x, y",)json"
            R"json("created_at":"2026-01-01 10:00:00","updated_at":"2026-01-03 10:00:00","archived":false,)json"
            R"json("source":"Quelle\tTab","time_budget_s":90,"scenario_id":1,"scenario_title":"Fall „Ü“ \\ 😀",)json"
            R"json("has_en":true,"titles_json":"{\"en\":\"Size ✓\",\"fr\":null,\"it\":null}",)json"
            R"json("scenario_titles_json":"{\"en\":\"Case 😀\"}","sort_order":2,"note":"Notiz\n\"zwei\""},)json"
            R"json({"id":3,"topic_id":1,"qtype":"poll","title":"Zeile\nUmbruch \u0001\u001f","difficulty":null,)json"
            R"json("tags":"","created_at":"2026-01-01 10:00:00","updated_at":"2026-01-04 10:00:00",)json"
            R"json("archived":false,"source":"","time_budget_s":0,"scenario_id":null,"scenario_title":null,)json"
            R"json("has_en":false,"titles_json":"{\"en\":\"   \"}","scenario_titles_json":"{}","sort_order":3,)json"
            R"json("note":""}])json");
  // Both conditions apply together: include_archived brings question 4 back, and qtype drops
  // questions 2 and 3, which leaves 1 and 4.
  EXPECT_EQ(answer("question_search", R"({"filter":{"topic_id":1,"include_archived":true,"qtype":"mc_single"}})"),
            R"json([{"id":1,"topic_id":1,"qtype":"mc_single","title":"Größe \"A\" \\ 😀","difficulty":null,)json"
            R"json("tags":"","created_at":"2026-01-01 10:00:00","updated_at":"2026-01-02 10:00:00",)json"
            R"json("archived":false,"source":null,"time_budget_s":null,"scenario_id":null,)json"
            R"json("scenario_title":null,"has_en":false,"titles_json":"{}","scenario_titles_json":"{}",)json"
            R"json("sort_order":1,"note":""},)json"
            R"json({"id":4,"topic_id":1,"qtype":"mc_single","title":"Archiviert","difficulty":null,"tags":"",)json"
            R"json("created_at":"2026-01-01 10:00:00","updated_at":"2026-01-05 10:00:00","archived":true,)json"
            R"json("source":null,"time_budget_s":null,"scenario_id":null,"scenario_title":null,"has_en":false,)json"
            R"json("titles_json":"{}","scenario_titles_json":"{}","sort_order":4,"note":""}])json");
  const std::string tree = answer("playlist_tree", R"({"rootId":10})");
  // Item 20 ran twice: 1 of 3 answers was right, then 1 of 1. Its score of 100 is the second
  // run's, and score_all averages the runs, (33.3 + 100) / 2, rounded to 67, where pooling the
  // answers would give 2 of 4, or 50. The times follow suit: 10.5 s, and (30 + 10.5) / 2 = 20.25 s
  // on average. The digits behind them are floating-point remainders and belong to the fixed
  // bytes, so even a reordered calculation can fail here. Progress is counted per node: root 10
  // shows total 0 although its sections hold three items.
  EXPECT_EQ(tree, R"json({"nodes":[{"id":10,"parent_id":null,"kind":"root","name":"Vorlesung \"1\" ö",)json"
            R"json("topic_id":null,"preamble_md":null,"scenario_id":null,"scenario_title":null,)json"
            R"json("scenario_md":null,"i18n_json":"{\"en\":{\"name\":\"Lecture 😀\"}}","scenario_i18n":"{}",)json"
            R"json("has_en":true,"skipped":false,"pool_n":0,"sort_order":1,"note":"","next_node_id":12,)json"
            R"json("next_item_id":22},)json"
            R"json({"id":11,"parent_id":10,"kind":"section","name":"Teil \\ eins","topic_id":null,)json"
            R"json("preamble_md":null,"scenario_id":null,"scenario_title":null,"scenario_md":null,)json"
            R"json("i18n_json":"{}","scenario_i18n":"{}","has_en":false,"skipped":false,"pool_n":0,)json"
            R"json("sort_order":1,"note":"Notiz \"n\"","next_node_id":null,"next_item_id":null},)json"
            R"json({"id":12,"parent_id":10,"kind":"complex","name":"","topic_id":null,)json"
            R"json("preamble_md":"Vorspann\n😀","scenario_id":1,"scenario_title":"Fall „Ü“ \\ 😀",)json"
            R"json("scenario_md":"Text","i18n_json":"{\"en\":{\"name\":\"  \"}}",)json"
            R"json("scenario_i18n":"{\"en\":{\"title\":\"Case 😀\",\"body_md\":\"x\"}}","has_en":false,)json"
            R"json("skipped":true,"pool_n":2,"sort_order":2,"note":"","next_node_id":null,)json"
            R"json("next_item_id":null}],)json"
            R"json("items":[{"id":20,"playlist_id":11,"question_id":1,"title":"Größe \"A\" \\ 😀",)json"
            R"json("titles_json":"{}","qtype":"mc_single","sort_order":1,"peer_instruction":false,"priority":2,)json"
            R"json("archived":false,"time_budget_s":null,"note":"","scenario_id":null,"score":100,)json"
            R"json("score_all":67,"score_runs":2,"used_time_s":10.500003397464752,)json"
            R"json("used_time_avg_s":20.250000804662704,"time_runs":2},)json"
            R"json({"id":21,"playlist_id":11,"question_id":2,"title":"",)json"
            R"json("titles_json":"{\"en\":\"Size ✓\",\"fr\":null,\"it\":null}","qtype":"open","sort_order":2,)json"
            R"json("peer_instruction":true,"priority":1,"archived":false,"time_budget_s":90,)json"
            R"json("note":"Notiz\n\"zwei\"","scenario_id":1,"score":null,"score_all":null,"score_runs":0,)json"
            R"json("used_time_s":null,"used_time_avg_s":null,"time_runs":0},)json"
            R"json({"id":22,"playlist_id":12,"question_id":3,"title":"Zeile\nUmbruch \u0001\u001f",)json"
            R"json("titles_json":"{\"en\":\"   \"}","qtype":"poll","sort_order":1,"peer_instruction":false,)json"
            R"json("priority":3,"archived":false,"time_budget_s":0,"note":"","scenario_id":null,"score":null,)json"
            R"json("score_all":null,"score_runs":0,"used_time_s":null,"used_time_avg_s":null,"time_runs":0}],)json"
            R"json("progress":[{"id":10,"total":0,"used":0,"runs":0,"time_s":0.0},)json"
            R"json({"id":11,"total":2,"used":2,"runs":2,"time_s":1500.2499997615814},)json"
            R"json({"id":12,"total":1,"used":0,"runs":0,"time_s":0.0}]})json");
  // Nothing runs between the two reads, so a difference could only come from what the first read
  // left behind.
  EXPECT_EQ(answer("playlist_tree", R"({"rootId":10})"), tree) << "with the run totals stored";
  // The detail repeats the list form's fields and then adds the texts. Here i18n_json is the
  // stored value in full, including the fr entry that is no object, while titles_json is the
  // reduced form derived from it.
  EXPECT_EQ(answer("question_get", R"({"id":2})"), R"json({"id":2,"topic_id":1,"qtype":"open","title":"","difficulty":3,"tags":"x, y",)json"
            R"json("created_at":"2026-01-01 10:00:00","updated_at":"2026-01-03 10:00:00","archived":false,)json"
            R"json("source":"Quelle\tTab","time_budget_s":90,"scenario_id":1,"scenario_title":"Fall „Ü“ \\ 😀",)json"
            R"json("has_en":true,"titles_json":"{\"en\":\"Size ✓\",\"fr\":null,\"it\":null}",)json"
            R"json("scenario_titles_json":"{\"en\":\"Case 😀\"}","sort_order":2,"note":"Notiz\n\"zwei\"",)json"
            R"json("body_md":"b","options_json":"{}","solution_md":"",)json"
            R"json("i18n_json":"{\"en\":{\"title\":\"Size ✓\"},\"fr\":\"kein Objekt\",\"it\":{\"body_md\":\"b\"}}",)json"
            R"json("hinweise_ok":"[]"})json");
}

// A record may arrive as an array whose elements are its fields in declared order. Trailing fields
// may be missing, but only down to a minimum length that differs per record.
TEST_F(Forms, RecordArgumentsInTheirArrayForm) {
  // QuestionInput needs seven elements: topic_id ... difficulty.
  auto seven = call("question_create", {{"input", {nullptr, "open", "Kurz", "", "{}", "", nullptr}}});
  // Null for topic_id and for difficulty is accepted, since an element has to be present but may
  // be empty in meaning.
  EXPECT_TRUE(seven.ok) << seven.json;
  auto six = call("question_create", {{"input", {nullptr, "open", "Kurz", "", "{}", ""}}});
  // Six elements stop before difficulty. The message names the full 12 elements of the record, not
  // the minimum of seven, and is sent as a JSON string, hence the dump().
  EXPECT_EQ(six, (Answer{false, nlohmann::json("invalid args `input` for command `question_create`: invalid length 6, "
                                                "expected struct QuestionInput with 12 elements")
                                     .dump()}));
  // A filter of one element is too short, while the two elements used in the first test are
  // enough.
  auto only_query = call("question_search", {{"filter", {"Kurz"}}});
  EXPECT_FALSE(only_query.ok);
  EXPECT_NE(only_query.json.find("struct QuestionFilter with 5 elements"), std::string::npos);
}

TEST_F(Forms, ParticipantListsFromCsv) {
  std::string csv = "Name;Mail\n";
  // Nine rows are one more than the preview shows, so the cut and the total can be told apart.
  for (int i = 0; i < 9; ++i) csv += "P" + std::to_string(i) + ";p" + std::to_string(i) + "@x\n";
  auto preview = ok("csv_preview", {{"text", csv}});
  EXPECT_EQ(keys(preview), (std::vector<std::string>{"headers", "rows", "total"}));
  // The preview stops at 8 rows, while total counts all 9 data rows; the header line is in
  // neither.
  EXPECT_EQ(preview["rows"].size(), 8u);
  EXPECT_EQ(preview["total"], 9);
  // The map gives column numbers by position, counted from 0, with null for a field that has no
  // column. Column 0 holds the name, and the fourth element sends column 1 to the email.
  auto entries = ok("csv_extract", {{"text", csv}, {"map", {0, nullptr, nullptr, 1}}});
  // Extraction has no preview limit, so all nine rows come back.
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_EQ(keys(entries[0]), (std::vector<std::string>{"name", "import_ref", "email", "note", "source"}));
  EXPECT_EQ(entries[0]["email"], "p0@x");
  // array() is spelled out because an empty pair of braces does not give an empty array in
  // nlohmann::json. An empty map is too short to be read.
  EXPECT_FALSE(call("csv_extract", {{"text", csv}, {"map", nlohmann::json::array()}}).ok);
  // The same map in object form: a column number below zero is refused as an argument.
  EXPECT_FALSE(call("csv_extract", {{"text", csv}, {"map", {{"name_col", -1}}}}).ok);

  auto course = ok("course_create", {{"name", "Physik II"}, {"semester", "SS"}, {"description", ""}});
  // The two entries use both forms in one list: Anna is an array with nothing but the name, Ben an
  // object. The command answers with the number of participants imported.
  EXPECT_EQ(ok("participants_import_list", {{"courseId", course}, {"entries", {{"Anna"}, {{"name", "Ben"}}}}}), 2);
  auto list = ok("participant_list", {{"courseId", course}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(keys(list[0]), (std::vector<std::string>{"id", "display_name", "import_ref", "email", "note", "active",
                                                     "created_at", "updated_at", "source", "short_code"}));
  // Only the keys are compared, so the preview's form is fixed here and not its counts.
  EXPECT_EQ(keys(ok("course_purge_preview", {{"courseId", course}})),
            (std::vector<std::string>{"participant_names", "sessions", "answers"}));
}

// A repeated key would feed one argument value to two parameters. The set drops repeats, so the
// keys id, id would give 1 against 2 parameters.
TEST_F(Forms, EveryEntryNamesEachKeyOnce) {
  for (const auto& e : table.entries()) {
    std::set<std::string> seen;
    for (const auto& p : e.params) seen.insert(p.key);
    EXPECT_EQ(seen.size(), e.params.size()) << e.name;
  }
}

}  // namespace
}  // namespace hw::commands
