// The exchange document on its own: reading with its defaults and faults, writing in the
// records' key order, media references, the preview and the question check.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "store/transfer/bundle.hpp"

namespace hw::test {
namespace {

using namespace store::transfer;
using nlohmann::json;

// Sixty-four lower-case hex digits, the stem length the media scan accepts. The MediaRefs cases
// show 63 digits finding nothing and 64 capital A's coming back as this value.
const std::string kHex(64, 'a');

TEST(BundleRead, SmallestDocumentTakesEveryDefault) {
  auto b = read_bundle(R"({"format":"hallwerk-export","version":2})");
  ASSERT_TRUE(b) << b.error().text();
  // Compares the whole record, so a key left out of the text must read as exactly the value the
  // struct's own member initialiser gives.
  EXPECT_EQ(*b, (Bundle{.format = "hallwerk-export", .version = 2}));
  // Reading accepts any string as format and 0 as version. Judging whether a document is usable is
  // left to later steps such as check_bundle.
  auto p = read_bundle(R"({"format":"f","version":0,"playlists":[{"name":"P","children":[{"name":"C"}]}],
                           "courses":[{"name":"K","participants":[{"display_name":"A"}]}]})");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->playlists[0].kind, "section");
  // An absent after_items stays unset, which is not the same as 0. The writer keeps that
  // difference by writing an explicit 0.
  EXPECT_FALSE(p->playlists[0].children[0].after_items);
  EXPECT_TRUE(p->courses[0].participants[0].active);
}

// Each faulty text goes through both readers, which must agree on the whole error and not just the
// message, so a new fault or wording has to be added to both.
TEST(BundleRead, FaultsNameWhatWentWrong) {
  struct Case {
    std::string text;
    std::string message;  // the reader's description without its place
  };
  // The rows also fix which fault wins. An empty object lacks both required keys but reports
  // format, and a baton whose wurzel is null reports the wrong type before its missing keys.
  // Numbers are not converted: 2.0 is refused for an integer field although it is whole, and
  // 4294967296 is one more than a u32 can hold.
  const std::vector<Case> cases{
      {R"({"version":2})", "missing field `format`"},
      {R"({})", "missing field `format`"},
      {R"({"format":"x","version":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"format":"x","version":"2"})", "invalid type: string \"2\", expected u32"},
      {R"({"format":"x","version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"format":"x","version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"format":"x","version":2,"version":2})", "duplicate field `version`"},
      {R"({"format":"x","version":2,"topics":null})", "invalid type: null, expected a sequence"},
      {R"({"format":"x","version":2,"topics":[3]})", "invalid type: integer `3`, expected struct TopicX"},
      {R"({"format":"x","version":2,"playlists":[{"name":"P","kind":null}]})", "invalid type: null, expected a string"},
      {R"({"format":"x","version":2,"playlists":[{"name":"P","items":[{"question":"q","priority":1.5}]}]})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"format":"x","version":2,"playlists":[{"name":"P","after_items":-1}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"format":"x","version":2,"questions":[{"qtype":"open","title":"T"}]})", "missing field `options_json`"},
      {R"({"format":"x","version":2,"staffelstab":{"wurzel":"w","art":"topic","von":"v","stab":true,"gesendet":"g"}})",
       "missing field `lauf`"},
      {R"({"format":"x","version":2,"staffelstab":{"wurzel":null}})", "invalid type: null, expected a string"},
      {R"({"format":"x","version":2} {})", "trailing characters"},
      {R"({"format":"x","version":2,"topics":[{"questions":[]}]})", "missing field `name`"},
      {R"({"format":"x","version":2,"topics":[{"name":"T","name":"U"}]})", "duplicate field `name`"},
      {R"({"format":"x","version":2,"topics":[{"name":"T","questions":null}]})", "invalid type: null, expected a sequence"},
      {"{\"format\":\"x\",\"version\":2,\"topics\":[{\"name\":\"T\",\n  \"questions\":[{\"qtype\":\"open\",\"title\":\"T\"}]}]}",
       "missing field `options_json`"},
      {R"({"format":"x","version":2,"topics":[{"name":"T","children":[{"name":"U","questions":[{"qtype":1}]}]}]})",
       "invalid type: integer `1`, expected a string"},
      // A topic's question whose free JSON values the outline only checks.
      {R"({"format":"x","version":2,"topics":[{"name":"T","questions":[{"qtype":"open","title":"T",
        "options_json":{"a":[1,]}}]}]})",
       "trailing comma"},
      {R"({"format":"x","version":2,"topics":[{"name":"T","questions":[{"qtype":"open","title":"T",
        "options_json":{},"i18n":{"de":{"title":"\x"}}}]}]})",
       "invalid escape"},
      {R"({"format":"x","version":2,"topics":[{"name":"T","questions":[{"qtype":"open","title":"T",
        "options_json":{},"options_json":null}]}]})",
       "duplicate field `options_json`"},
  };
  for (const auto& c : cases) {
    auto b = read_bundle(c.text);
    ASSERT_FALSE(b) << c.text;
    EXPECT_EQ(b.error().message, c.message) << c.text;
    // Lines count from one, so a line of 0 would mean the error carries no place.
    EXPECT_GE(b.error().line, 1u);
    // The outline reads the same text with the same fault at the same place.
    auto o = read_outline(c.text);
    ASSERT_FALSE(o) << c.text;
    EXPECT_EQ(o.error(), b.error()) << c.text;
  }
  // Bare text: the first document counts, whatever follows.
  EXPECT_TRUE(read_first_bundle(R"({"format":"x","version":2} {"more":1})"));
  // The largest u32 is still accepted; the table above refuses the next number up.
  EXPECT_TRUE(read_bundle(R"({"format":"x","version":4294967295})"));
}

// Null is treated per field: for uid and staffelstab it reads as absent, for options_json it is a
// real value, while the fault table shows it refused for lists and plain strings.
TEST(BundleRead, UnknownKeysAreSkippedAndUidsLowerCased) {
  auto b = read_bundle(R"({"format":"x","version":2,"extra":{"a":[1,{"b":null}]},
    "topics":[{"name":"T","uid":"ABCDEF0123456789ABCDEF0123456789","zzz":null,
               "questions":[{"qtype":"open","title":"Q","options_json":null,"uid":"ÄBc"}]}],
    "playlists":[{"name":"P","uid":null}],
    "staffelstab":null})");
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->topics[0].uid, "abcdef0123456789abcdef0123456789");
  EXPECT_EQ(b->topics[0].questions[0].uid, "Äbc");  // only A-Z change
  // The key options_json must be present, but its value may be null. Leaving the key out is a
  // missing-field fault.
  EXPECT_TRUE(b->topics[0].questions[0].options_json.is_null());
  EXPECT_FALSE(b->playlists[0].uid);
  EXPECT_FALSE(b->staffelstab);
  // The baton's wurzel is lower-cased in the same way as a uid. von_name and an may be missing and
  // then read as empty strings, unlike lauf, whose absence is a fault.
  auto baton = read_bundle(R"({"format":"x","version":2,"staffelstab":{"wurzel":"AB","art":"topic","von":"v",
                              "stab":false,"lauf":3,"gesendet":"g"}})");
  ASSERT_TRUE(baton) << baton.error().text();
  EXPECT_EQ(baton->staffelstab->wurzel, "ab");
  EXPECT_EQ(baton->staffelstab->von_name, "");
  EXPECT_EQ(baton->staffelstab->an, "");
}

// The outline keeps a topic's questions apart from its head, as entries that read_question turns
// into records when given the text again. Callers therefore have to keep the text for as long as
// they use the outline.
TEST(BundleOutline, KeepsTheTopicsQuestionsAsPlacesAndReadsBackTheDocument) {
  Bundle b{.format = "hallwerk-export", .version = 2, .source_path = {"A"}};
  QuestionX q{.qtype = "open", .title = "Eins", .options_json = json::object(), .note = "n"};
  // A has two questions, B has one and C none, so nested and empty question lists are both
  // covered.
  b.topics.push_back(TopicX{.name = "A", .uid = std::string(32, 'b'), .scenarios = {{.key = "s1", .title = "S"}},
                            .questions = {q, q},
                            .children = {TopicX{.name = "B", .questions = {q}}, TopicX{.name = "C"}}});
  // A question outside any topic is read in full into the outline's head, not kept as an entry to
  // resolve later.
  b.questions.push_back(q);
  b.courses.push_back(CourseX{.name = "K"});
  // Written keys in another order than ours, and a topic uid in capitals.
  std::string text = write_bundle(b);
  // The text is changed before read_outline runs, because the outline's entries are later resolved
  // against this same string. The capitals also show that the outline lower-cases uids just as
  // read_bundle does.
  text.replace(text.find(std::string(32, 'b')), 32, std::string(32, 'B'));
  auto o = read_outline(text);
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_TRUE(o->head.topics.empty());
  EXPECT_EQ(o->head.questions.size(), 1u);
  ASSERT_EQ(o->topics.size(), 1u);
  EXPECT_EQ(o->topics[0].head.uid, std::string(32, 'b'));
  // The topic's head leaves its questions empty; they are found only in the outline's own list
  // beside it.
  EXPECT_TRUE(o->topics[0].head.questions.empty());
  ASSERT_EQ(o->topics[0].questions.size(), 2u);
  EXPECT_EQ(read_question(text, o->topics[0].questions[1]).value(), q);
  ASSERT_EQ(o->topics[0].children.size(), 2u);
  EXPECT_EQ(o->topics[0].children[0].questions.size(), 1u);
  // Putting the outline and its text back together gives the full document, including the
  // lower-case uid that b started with.
  EXPECT_EQ(outline_bundle(text, *o).value(), b);
  EXPECT_TRUE(check_bundle(*o));

  auto empty = read_outline(R"({"format":"hallwerk-export","version":2})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(check_bundle(*empty).error().message(), "Die Datei enthält keine Inhalte");
  // One topic without questions is enough to count as content, and version 3 passes this check as
  // well.
  auto topics_only = read_outline(R"({"format":"hallwerk-export","version":3,"topics":[{"name":"T"}]})");
  ASSERT_TRUE(topics_only);
  EXPECT_TRUE(check_bundle(*topics_only));
}

// Each of the 70 rounds opens an object and an array, so with the outer pair the text nests 142
// deep. It is otherwise well formed, which leaves depth as the only reason to refuse it, and the
// refusal must arrive as an ordinary error value.
TEST(BundleRead, NestingBeyondTheReadersDepthIsRefused) {
  std::string deep = R"({"format":"x","version":2,"topics":[)";
  std::string close;
  for (int i = 0; i < 70; ++i) {
    deep += R"({"name":"t","children":[)";
    close += "]}";
  }
  auto b = read_bundle(deep + close + "]}");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "recursion limit exceeded");
}

// Builds a document with most optional fields set to something other than their default, so a
// field lost in writing or reading shows up as a difference. The write tests search for its exact
// values and the notes test relies on its notes, so a change here affects them too.
Bundle full_document() {
  Bundle b{.format = "hallwerk-export", .version = 2, .exported_at = "2026-12-16T10:00:00Z", .app_version = "1.22.0",
           .source_path = {"Root", "Sub"}};
  TopicX t{.name = "Thema \"1\"", .uid = "0123456789abcdef0123456789abcdef", .i18n = json{{"en", {{"name", "Topic"}}}},
           .archived = true, .note = "Notiz"};
  t.scenarios.push_back({.key = "s1", .title = "Fall", .body_md = "Text\twith tab", .archived = true});
  // The options are given with z before a, but nlohmann::json sorts object keys, so the written
  // text has a first. The 1.5, the null and the control character check number, null and escape
  // handling.
  QuestionX q{.qtype = "mc_single", .title = "Frage ü", .body_md = "![x](media/" + kHex + ".png)",
              .options_json = json{{"z", 1}, {"a", json::array({1.5, nullptr, "\x01"})}}};
  q.difficulty = 3;
  q.tags = "a, b";
  q.time_budget_s = 30;
  q.scenario = "s1";
  q.note = "n";
  q.key = "q1";
  t.questions.push_back(q);
  t.children.push_back(TopicX{.name = "Kind"});
  b.topics.push_back(t);
  PlaylistX p{.name = "Liste", .kind = "root", .preamble_md = "Vorwort", .scenario = "s1", .skipped = true,
              .pool_n = 3, .archived = true, .note = "pn"};
  p.items.push_back({.question = "q1", .peer_instruction = true, .priority = 3});
  // The second item repeats the question with everything else at its default, so the list must
  // keep duplicates and their order.
  p.items.push_back({.question = "q1"});
  PlaylistX child{.name = "Block"};
  child.kind = "complex";
  // Zero is a set value here. If the writer dropped it as a default, the block would read back
  // with no position.
  child.after_items = 0;
  p.children.push_back(child);
  b.playlists.push_back(p);
  CourseX c{.name = "Kurs", .semester = "WS", .purge_after = "2027-01-01", .archived = true};
  // Anna has every field used here set, including active as false, while Ben has only a name and
  // takes the defaults.
  c.participants.push_back(
      {.display_name = "Anna", .import_ref = "r1", .email = "a@x", .note = "note", .active = false, .short_code = "A123"});
  c.participants.push_back({.display_name = "Ben"});
  b.courses.push_back(c);
  b.staffelstab = StaffelstabX{.wurzel = "w", .art = "topic", .von = "von", .an = "an", .stab = true, .lauf = 2,
                               .gesendet = "2026-12-16T10:00:00Z"};
  return b;
}

TEST(BundleWrite, ReadsBackIntoEqualRecords) {
  const Bundle b = full_document();
  const std::string text = write_bundle(b);
  auto back = read_bundle(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, b);
  // Writing the re-read record must give the same bytes, so key order and number formatting have
  // to be stable.
  EXPECT_EQ(write_bundle(*back), text);
}

TEST(BundleWrite, KeysInRecordOrderDefaultsLeftOutPrettyPrinted) {
  Bundle b{.format = "hallwerk-export", .version = 2};
  // The options stay null and must still be written, because the reader refuses a question without
  // that key.
  b.questions.push_back(QuestionX{.qtype = "open", .title = "T"});
  CourseX c{.name = "K"};
  c.participants.push_back({.display_name = "A"});
  b.courses.push_back(c);
  // Shows which empty values stay. The question's body_md and solution_md and the course's
  // semester and description are written even when empty, while empty lists, unset fields and an
  // active of true are left out. The indent is two spaces per level and nothing follows the last
  // brace, so whitespace inside the raw string matters.
  EXPECT_EQ(write_bundle(b), R"({
  "format": "hallwerk-export",
  "version": 2,
  "questions": [
    {
      "qtype": "open",
      "title": "T",
      "body_md": "",
      "options_json": null,
      "solution_md": ""
    }
  ],
  "courses": [
    {
      "name": "K",
      "semester": "",
      "description": "",
      "participants": [
        {
          "display_name": "A"
        }
      ]
    }
  ]
})");
  const std::string full = write_bundle(full_document());
  // The leading spaces belong to the expected text. A question inside a top-level topic has its
  // keys at 10 spaces, so the members of options_json sit at 12 and the array elements at 14.
  EXPECT_NE(full.find(R"("options_json": {
            "a": [
              1.5,
              null,
              "\u0001"
            ],
            "z": 1
          })"),
            std::string::npos)
      << full;
  // Letters outside ASCII are written as plain UTF-8, not as escapes.
  EXPECT_NE(full.find("\"Frage ü\""), std::string::npos);
  // In this raw string the backslash and t are two characters, so the tab must appear in the
  // output as an escape.
  EXPECT_NE(full.find(R"("body_md": "Text\twith tab")"), std::string::npos);
  EXPECT_NE(full.find(R"("active": false)"), std::string::npos);
  EXPECT_NE(full.find(R"("after_items": 0)"), std::string::npos);
}

TEST(BundleNotes, ClearNotesReachesEveryNoteButParticipants) {
  Bundle b = full_document();
  // Adds notes on a question outside any topic, a nested topic and a nested playlist, beside those
  // full_document already sets, so clearing has to recurse.
  b.questions.push_back(QuestionX{.qtype = "open"});
  b.questions.back().note = "top";
  b.topics[0].children[0].note = "deep";
  b.playlists[0].children[0].note = "child";
  clear_notes(b);
  // The preview serves as the counter here. Zero is reachable only because it does not count
  // participants' notes, as Anna still has hers.
  EXPECT_EQ(preview(b, {}).notes, 0u);
  EXPECT_EQ(b.courses[0].participants[0].note, "note");
}

TEST(MediaRefs, FindsWellFormedNamesOnceSortedAndNormalised) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  // The extension must match exactly and end there, so .jpeg, .PNG and .png2 find nothing.
  // Capitals in the hex part are accepted and lowered, a reference may end the text, and a
  // malformed one does not stop the search for the next.
  const std::vector<Case> cases{
      {"![](media/" + kHex + ".png)", {kHex + ".png"}},
      {"media/" + kHex + ".jpeg media/" + kHex + ".PNG media/" + kHex + ".png2", {}},
      {"media/" + std::string(63, 'a') + ".png", {}},
      {"end media/" + kHex + ".svg", {kHex + ".svg"}},
      {"media/xyz media/" + kHex + ".gif", {kHex + ".gif"}},
      {"media/" + std::string(64, 'A') + ".webp", {kHex + ".webp"}},
  };
  for (const auto& c : cases) {
    std::set<std::string> names;
    scan_media_text(c.text, names);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), c.names) << c.text;
  }
  Bundle b{.format = "hallwerk-export", .version = 2};
  // The b name in the title and the c name in the topic's note are missing from the expected
  // result: neither field is searched. The body, strings nested in the options and a playlist's
  // preamble are.
  QuestionX q{.qtype = "mc_single", .title = "media/" + std::string(64, 'b') + ".png"};
  q.body_md = "media/" + std::string(64, '1') + ".png";
  q.options_json = json{{"choices", {{{"image", "media/" + std::string(64, '0') + ".jpg"}}}}};
  b.questions.push_back(q);
  // The same question twice, plus the playlist naming the same file as its body, must still give
  // one entry per file.
  b.questions.push_back(q);
  b.playlists.push_back(PlaylistX{.name = "P", .preamble_md = "media/" + std::string(64, '1') + ".png"});
  b.topics.push_back(TopicX{.name = "T", .note = "media/" + std::string(64, 'c') + ".png"});
  EXPECT_EQ(media_refs(b), (std::vector<std::string>{std::string(64, '0') + ".jpg", std::string(64, '1') + ".png"}));
}

TEST(Preview, CountsEveryDepthAndMatchesCarriedMedia) {
  Bundle b{.format = "hallwerk-export", .version = 2, .source_path = {"Src"}};
  TopicX root{.name = "A", .note = " \n\t"};  // blank: not counted
  root.scenarios.push_back({.key = "s1", .title = "S"});
  TopicX mid{.name = "B"};
  mid.questions.push_back({.qtype = "open", .title = "Q", .body_md = "media/" + kHex + ".png", .note = "x"});
  TopicX leaf{.name = "C"};
  leaf.scenarios.push_back({.key = "s2", .title = "S2"});
  leaf.questions.push_back({.qtype = "open", .title = "Q2", .body_md = "media/" + std::string(64, 'b') + ".png"});
  mid.children.push_back(leaf);
  root.children.push_back(mid);
  b.topics.push_back(root);
  // P holds two items, S1 one and S2 one, which gives the 4 items expected below, although only P
  // counts as a playlist. Topics differ: A, B and C all count, while only A is listed by name.
  PlaylistX p{.name = "P", .items = {{.question = "q1"}, {.question = "q2"}}};
  PlaylistX s1{.name = "S1", .items = {{.question = "q1"}}};
  PlaylistX s2{.name = "S2", .note = "n", .items = {{.question = "q2"}}};
  s1.children.push_back(s2);
  p.children.push_back(s1);
  b.playlists.push_back(p);
  b.courses.push_back(CourseX{.name = "K", .participants = {{.display_name = "a"}, {.display_name = "b"}}});

  // The carried name is in capitals and still matches the reference to kHex, so names are compared
  // after lowering. The b picture is referenced but not carried, hence one missing, and the
  // unrelated file adds to neither count.
  auto pv = preview(b, {std::string(64, 'A') + ".png", "unrelated.png"});
  EXPECT_EQ(pv.topics, 3u);
  EXPECT_EQ(pv.scenarios, 2u);
  EXPECT_EQ(pv.questions, 2u);
  EXPECT_EQ(pv.media, 1u);
  EXPECT_EQ(pv.media_missing, 1u);
  EXPECT_EQ(pv.topic_names, std::vector<std::string>{"A"});
  EXPECT_EQ(pv.playlists, 1u);
  EXPECT_EQ(pv.items, 4u);
  // The two are the note x on B's question and the note n on S2. The blank note on A does not
  // count.
  EXPECT_EQ(pv.notes, 2u);
  EXPECT_EQ(pv.courses, 1u);
  EXPECT_EQ(pv.participants, 2u);
  auto none = preview(b, {});
  EXPECT_EQ(none.media, 0u);
  EXPECT_EQ(none.media_missing, 2u);
}

TEST(CheckQuestions, FirstRefusalPerQuestionInBothLanguages) {
  Bundle b{.format = "hallwerk-export", .version = 2};
  auto q = [](std::string qtype, std::string title) {
    return QuestionX{.qtype = qtype, .title = title, .options_json = json::object()};
  };
  // The title is empty too, yet only the type is reported, so the type is checked before the title
  // and checking stops at the first refusal.
  b.questions.push_back(q("nope", ""));  // only the type refusal
  QuestionX hard = q("open", "D");
  hard.difficulty = 6;
  b.questions.push_back(hard);
  QuestionX zero = q("open", "B");
  zero.time_budget_s = 0;
  b.questions.push_back(zero);
  QuestionX key = q("open", "K");
  // Scenario keys are collected from topics at any depth before a question is judged, so a
  // question outside the topics may use a key defined in a nested one.
  key.scenario = "deep";  // defined only in a nested topic: passes
  b.questions.push_back(key);
  QuestionX unknown = q("open", "U");
  unknown.scenario = "s9";
  b.questions.push_back(unknown);
  // A title of only blanks is treated as empty.
  b.questions.push_back(q("open", " "));
  TopicX top{.name = "Oben"}, nested{.name = "Unten"};
  nested.scenarios.push_back({.key = "deep", .title = "S"});
  nested.questions.push_back(q("open", "fine"));
  top.children.push_back(nested);
  b.topics.push_back(top);

  auto rows = check_questions(b);
  // Six questions outside the topics come first in document order, then the nested one, making
  // seven rows. Questions that pass get a row too, with no error set, so the indexes below follow
  // the order of the pushes above.
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0].error, "Unbekannter Fragetyp: \u201enope\u201c");
  EXPECT_EQ(rows[1].error, "Schwierigkeit muss 1–5 sein");
  EXPECT_EQ(rows[2].error, "Die Bearbeitungszeit muss größer als 0 Sekunden sein");
  // The streamed dereference runs only when the expectation fails, which is exactly when an error
  // is present.
  EXPECT_FALSE(rows[3].error) << *rows[3].error;
  EXPECT_EQ(rows[4].error, "Szenario-Schlüssel ist in der Datei nicht definiert: \u201es9\u201c");
  EXPECT_EQ(rows[5].error, "Der Titel darf nicht leer sein");
  // The row names the topic that directly holds the question, not the top-level one above it.
  EXPECT_EQ(rows[6].topic, "Unten");
  EXPECT_FALSE(rows[6].error);
  // The language is process-wide and the messages are built during the check, so the rows must be
  // computed again after switching.
  i18n::set_language("en");
  rows = check_questions(b);
  EXPECT_EQ(rows[0].error, "Unknown question type: \u201enope\u201c");
  EXPECT_EQ(rows[1].error, "Difficulty must be 1–5");
  // Puts German back, since other tests in this program compare German messages. The only fatal
  // assertion in this test comes before the switch, so an early return cannot leave English set.
  i18n::set_language("de");
}

TEST(Conversions, LanguageVariantsAndUids) {
  // Empty containers, text that does not parse and an empty string all become null instead of an
  // error.
  for (const char* empty : {"{}", "[]", "not json", ""}) EXPECT_TRUE(i18n_json_value(empty).is_null()) << empty;
  EXPECT_EQ(i18n_json_value(R"({"en":{"name":"x"}})"), json::parse(R"({"en":{"name":"x"}})"));
  // The way back turns null into an empty object, so the stored text is valid JSON even without
  // variants.
  EXPECT_EQ(i18n_json_text(nullptr), "{}");
  // The text form is compact with sorted keys, so equal values give equal text whatever their
  // spacing or key order was.
  EXPECT_EQ(i18n_json_text(json::parse(R"({"en": {"b":1, "a":2}})")), R"({"en":{"a":2,"b":1}})");
  // A uid is 32 hex digits in either case. The two refusals below are one digit short, and the
  // right length with a letter outside the hex range.
  EXPECT_TRUE(is_valid_uid("0123456789abcdefABCDEF0123456789"));
  EXPECT_FALSE(is_valid_uid(std::string(31, 'a')));
  EXPECT_FALSE(is_valid_uid(std::string(31, 'a') + "g"));
}

}  // namespace
}  // namespace hw::test
