// Pattern questions, reordering by id, the grading fingerprint and the exit ticket.
#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "question/wertung.hpp"
#include "store/questions/muster.hpp"
#include "store/questions/vorlagen.hpp"
#include "../../support/store_fixture.hpp"

namespace hw::test {
namespace {

using store::Connection;
using nlohmann::json;

// The order must name each id of the list exactly once. The failing cases are a repeated id in the
// order, a repeated id in the list, an entry without an id, an unknown id, and values that are not
// arrays; an empty list with an empty order passes.
TEST(ReorderByIds, OnlyExactPermutations) {
  const json list = json::parse(R"([{"id":"a","text_md":"A","x":1},{"id":"b"},{"id":"c"}])");
  struct Case {
    json value;
    std::vector<std::string> order;
    bool ok;
  };
  const std::vector<Case> cases = {
      {json::array(), {}, true},
      {list, {"a", "a", "c"}, false},
      {json::parse(R"([{"id":"a"},{"id":"a"}])"), {"a"}, false},
      {json::parse(R"([{"id":"a"},{"text_md":"x"}])"), {"a", "b"}, false},
      {list, {"a", "b", "z"}, false},
      {json::object(), {}, false},
      {json(), {}, false},
      {list, {"c", "a", "b"}, true},
  };
  for (const auto& c : cases) {
    // Works on a copy, since the function reorders in place and the original is needed for the
    // comparison.
    json v = c.value;
    EXPECT_EQ(store::muster::reorder_by_ids(v, c.order), c.ok) << c.value.dump();
    if (!c.ok) {
      // A refused order must leave the value untouched, not half sorted.
      EXPECT_EQ(v, c.value);
    }
  }
  json v = list;
  ASSERT_TRUE(store::muster::reorder_by_ids(v, std::vector<std::string>{"c", "a", "b"}));
  // Entries move as a whole, so the text and the unknown field x stay with their id.
  EXPECT_EQ(v, json::parse(R"([{"id":"c"},{"id":"a","text_md":"A","x":1},{"id":"b"}])"));
}

class PatternTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // Topic 1 with subtopics 2 (sort 0) and 3 (sort 1); questions by topic.
    exec("INSERT INTO topics (id, parent_id, name, sort_order, archived) VALUES"
        " (1, NULL, 'T', 0, 0), (2, 1, 'A', 0, 1), (3, 1, 'B', 1, 0);"
        "INSERT INTO questions (id, topic_id, qtype, title, sort_order, archived, created_at, updated_at) VALUES"
        " (10, 3, 'open', 'q10', 0, 0, 'x', 'x'), (11, 2, 'open', 'q11', 0, 0, 'x', 'x'),"
        " (12, 1, 'open', 'q12', 1, 0, 'x', 'x'), (13, 1, 'open', 'q13', 0, 0, 'x', 'x'),"
        " (14, 1, 'open', 'q14', 2, 1, 'x', 'x'), (15, NULL, 'open', 'q15', 0, 0, 'x', 'x');"
        // Playlist 20: item q12 and section 21 share sort 0; items q15, q13 share sort 1;
        // section 21 holds q10 and again q12; archived section 22 holds q11.
        "INSERT INTO playlists (id, parent_id, kind, name, sort_order, archived) VALUES"
        " (20, NULL, 'root', 'P', 0, 0), (21, 20, 'section', 'S', 0, 0), (22, 20, 'section', 'X', 2, 1);"
        "INSERT INTO playlist_items (playlist_id, question_id, sort_order) VALUES"
        " (20, 12, 0), (20, 15, 1), (20, 13, 1), (21, 10, 0), (21, 12, 1), (22, 11, 0)");
  }
  // A failed query also gives an empty list, but only after it has been reported, so it cannot
  // pass for an empty result.
  std::vector<std::int64_t> ids(std::optional<std::int64_t> topic, std::optional<std::int64_t> playlist) {
    auto r = locked([&](Connection& c) { return store::muster::pattern_questions(c, topic, playlist); });
    EXPECT_TRUE(r);
    std::vector<std::int64_t> out;
    if (r)
      for (const auto& q : *r) out.push_back(q.id);
    return out;
  }
};

TEST_F(PatternTest, OrderOfPlaylistsTopicsAndTheWholeBank) {
  // The playlist decides, not the topic: q15 has no topic and is still listed. At sort 0 the item
  // q12 comes before section 21, which adds q10; its second q12 is dropped. At sort 1 q13 precedes
  // q15 although it was inserted later. Archived section 22 is left out.
  EXPECT_EQ(ids(1, 20), (std::vector<std::int64_t>{12, 10, 13, 15}));
  // The topic's own questions come first by sort value, then the subtopics in their order.
  // Archived q14 is missing, but q11 is listed although its topic is archived.
  EXPECT_EQ(ids(1, std::nullopt), (std::vector<std::int64_t>{13, 12, 11, 10}));
  // Questions without a topic come before all topics.
  EXPECT_EQ(ids(std::nullopt, std::nullopt), (std::vector<std::int64_t>{15, 13, 12, 11, 10}));
  // Archived playlist 22 gives nothing even when asked for directly, although it holds q11.
  EXPECT_TRUE(ids(std::nullopt, 22).empty());
  // Unknown ids give an empty list, not an error.
  EXPECT_TRUE(ids(std::nullopt, 99).empty());
  EXPECT_TRUE(ids(99, std::nullopt).empty());
  auto r = locked([](Connection& c) { return store::muster::pattern_questions(c, std::nullopt, 20); });
  ASSERT_TRUE(r);
  // Index 3 is q15: a missing topic is written as an empty name with empty variants, a missing
  // time budget as null.
  EXPECT_EQ(store::muster::to_json((*r)[3]),
            R"({"id":15,"title":"q15","topic":"","topic_i18n_json":"{}","qtype":"open","body_md":"",)"
            R"("options_json":"{}","solution_md":"","i18n_json":"{}","time_budget_s":null,"hinweise_ok":"[]"})");
}

// A bank far larger than the list is looked up question by question, a list of most of
// it is read in one pass over the table: both give the same records in the list's order.
TEST_F(PatternTest, ALargeBankReadInOnePassAsQuestionByQuestion) {
  // Adds ids 100 to 199 with sort values 99 down to 0, so the list order is the reverse of the id
  // order and a plain pass over the table would get it wrong. Ids divisible by ten are archived,
  // which leaves 90.
  exec("INSERT INTO topics (id, parent_id, name, sort_order, archived, i18n_json) VALUES (4, NULL, 'Z', 2, 0, "
       "'{\"en\":{\"name\":\"Zed\"}}');"
       "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
       "INSERT INTO questions (id, topic_id, qtype, title, body_md, sort_order, archived, time_budget_s, created_at, "
       "updated_at) SELECT i, 4, 'open', 'f' || i, 'b' || i, 199 - i, i % 10 = 0, i, 'x', 'x' FROM n");
  // Compares whole JSON records and not just ids, so a field read differently would show up too.
  auto list = [&](std::optional<std::int64_t> topic) {
    auto r = locked([&](Connection& c) { return store::muster::pattern_questions(c, topic, std::nullopt); });
    EXPECT_TRUE(r);
    std::vector<std::string> out;
    if (r)
      for (const auto& q : *r) out.push_back(store::muster::to_json(q));
    return out;
  };
  // The whole bank asks for 95 of 106 questions, topic 1 for only 4, so both ways of reading are
  // used.
  const auto all = list(std::nullopt), small = list(1), filler = list(4);
  // The bank: no topic, then topic 1, then the filler in its positions (reversed ids),
  // every tenth archived.
  ASSERT_EQ(all.size(), 5u + 90u);
  // Position 0 is q15, which has no topic; the next four must equal the list for topic 1 alone.
  EXPECT_EQ(std::vector<std::string>(all.begin() + 1, all.begin() + 5), small);
  EXPECT_EQ(std::vector<std::string>(all.begin() + 5, all.end()), filler);
  EXPECT_EQ(filler.front(),
            R"({"id":199,"title":"f199","topic":"Z","topic_i18n_json":"{\"en\":{\"name\":\"Zed\"}}","qtype":"open",)"
            R"("body_md":"b199","options_json":"{}","solution_md":"","i18n_json":"{}","time_budget_s":199,"hinweise_ok":"[]"})");
  // Id 100 would be last, but it is archived.
  EXPECT_EQ(filler.back().substr(0, 10), R"({"id":101,)");
  EXPECT_EQ(ids(1, 20), (std::vector<std::int64_t>{12, 10, 13, 15}));
}

TEST(Fingerprint, WhatGradingDependsOn) {
  const std::string base =
      R"({"choices":[{"id":"a","text_md":"A","explain":"e"},{"id":"b","text_md":"B","image":"i.png"}],)"
      R"("correct":["a","b"],"shuffle":true,"tolerance":1,"unit":"m"})";
  // Body and variants stay fixed, so only options and question type can make two fingerprints
  // differ.
  const auto fp = [](const std::string& o, const char* qtype = "mc_multi") {
    return wertung::fingerabdruck(qtype, o, "body", "{}");
  };
  const std::string same = fp(base);
  struct Case {
    std::string options;
    bool equal;
  };
  // The first case changes everything that must not count: the order of choices and of the key,
  // texts, explanation, unit, shuffle, the added live_result, and 1 written as 1.0. Each of the
  // others changes one thing that does: an image, a choice id, the key, the tolerance.
  const std::vector<Case> cases = {
      {R"({"choices":[{"id":"b","text_md":"X","image":"i.png"},{"id":"a"}],"correct":["b","a"],"tolerance":1.0,"unit":"s","live_result":true})", true},
      {R"({"choices":[{"id":"a"},{"id":"b","image":"j.png"}],"correct":["a","b"],"tolerance":1})", false},
      {R"({"choices":[{"id":"a"},{"id":"c","image":"i.png"}],"correct":["a","b"],"tolerance":1})", false},
      {R"({"choices":[{"id":"a"},{"id":"b","image":"i.png"}],"correct":["a"],"tolerance":1})", false},
      {R"({"choices":[{"id":"a"},{"id":"b","image":"i.png"}],"correct":["a","b"],"tolerance":1.5})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fp(c.options) == same, c.equal) << c.options;
  // For this type the sequence of the items matters, unlike that of the choices above.
  EXPECT_NE(fp(R"({"items":[{"id":"x"},{"id":"y"}]})", "order"), fp(R"({"items":[{"id":"y"},{"id":"x"}]})", "order"));
  // 1.0 and 1 count as equal above, but at this size the decimal and the integer spelling stay
  // distinct.
  EXPECT_NE(fp(R"({"tolerance":1e16})"), fp(R"({"tolerance":10000000000000000})"));
  EXPECT_EQ(fp(R"({"tolerance":-0.0})"), fp(R"({"tolerance":0})"));
  // Options that cannot be parsed all give the same fingerprint, whatever their text.
  EXPECT_EQ(fp("not json"), fp("{broken"));
  EXPECT_EQ(wertung::fingerabdruck("open", "{}", "", "{}"), R"({"luecken":[],"o":{},"qtype":"open"})");
  // Choices without ids differ only in their text here, and text does not count.
  EXPECT_EQ(fp(R"({"choices":[{"text_md":"1"},{"text_md":"2"}]})"), fp(R"({"choices":[{"text_md":"3"},{"text_md":"4"}]})"));
}

// The fingerprint holds one list of gaps for the body and one for each variant body that is not
// blank; the words around the gaps do not matter.
TEST(Fingerprint, ClozeGaps) {
  const auto fp = [](const char* body, const char* i18n = "{}") {
    return wertung::fingerabdruck("cloze", "{}", body, i18n);
  };
  EXPECT_EQ(fp("Ein {{Ohm}} und {{V}}"), R"({"luecken":[["Ohm","V"]],"o":{},"qtype":"cloze"})");
  EXPECT_EQ(fp("Ein {{Ohm}}"), fp("Zwei {{Ohm}}"));
  EXPECT_NE(fp("Ein {{Ohm}}"), fp("Ein {{Ω}}"));
  // A single closing brace inside keeps this from being a gap, so the list is empty.
  EXPECT_EQ(fp("{{a} b}}"), R"({"luecken":[[]],"o":{},"qtype":"cloze"})");
  EXPECT_EQ(fp(""), R"({"luecken":[[]],"o":{},"qtype":"cloze"})");
  // The first empty list is the body's, the second the English variant's; the blank French body
  // adds none.
  EXPECT_EQ(fp("x", R"({"en":{"body_md":"no gaps"},"fr":{"body_md":" "}})"), R"({"luecken":[[],[]],"o":{},"qtype":"cloze"})");
  // Other question types ignore gaps both in the body and in the variants.
  EXPECT_EQ(wertung::fingerabdruck("open", "{}", "{{a}}", R"({"en":{"body_md":"{{b}}"}})"),
            wertung::fingerabdruck("open", "{}", "", "{}"));
}

class ExitTicketTest : public StoreFixture {
 protected:
  std::vector<std::int64_t> ticket(const char* lang) {
    auto r = locked([&](Connection& c) { return store::vorlagen::exit_ticket(c, lang); });
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : std::vector<std::int64_t>{};
  }
};

TEST_F(ExitTicketTest, CreatedOnceFoundInEitherLanguage) {
  auto first = ticket("de");
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(integer("SELECT count(*) FROM topics"), 1);
  EXPECT_EQ(text("SELECT name || ' ' || i18n_json FROM topics"), R"(Vorlagen {"de":{"name":"Vorlagen"},"en":{"name":"Templates"}})");
  EXPECT_EQ(text("SELECT title FROM questions WHERE id = " + std::to_string(first[0])), "Rückmeldung zur Einheit");
  EXPECT_EQ(text("SELECT json_extract(i18n_json, '$.en.options_json.label_min') FROM questions WHERE id = " +
                 std::to_string(first[0])),
            "does not apply");
  // The topic's base name is German, but asking in English finds the same three questions instead
  // of creating a second set.
  EXPECT_EQ(ticket("en"), first);
  EXPECT_EQ(integer("SELECT count(*) FROM questions"), 3);

  // Only the deleted question is created again; the other two keep their ids and the topic is
  // reused.
  exec("DELETE FROM questions WHERE id = " + std::to_string(first[1]));
  auto again = ticket("de");
  EXPECT_EQ(again[0], first[0]);
  EXPECT_NE(again[1], first[1]);
  EXPECT_EQ(again[2], first[2]);
  EXPECT_EQ(integer("SELECT count(*) FROM topics"), 1);
}

// The language of the first call decides which texts become the base; the other language is stored
// as a variant.
TEST_F(ExitTicketTest, EnglishBaseAndArchivedTopic) {
  auto ids = ticket("en");
  ASSERT_EQ(ids.size(), 3u);
  const std::string q = " FROM questions WHERE id = " + std::to_string(ids[0]);
  EXPECT_EQ(text("SELECT title" + q), "Feedback on this lesson");
  EXPECT_EQ(text("SELECT json_extract(options_json, '$.statements[0].text_md')" + q), "The pace was appropriate.");
  EXPECT_EQ(text("SELECT json_extract(i18n_json, '$.de.options_json.statements[0].text_md')" + q),
            "Das Tempo war angemessen.");
  EXPECT_EQ(text("SELECT name FROM topics"), "Templates");

  // An archived topic is not reused, so the next call creates a second one with its own questions.
  exec("UPDATE topics SET archived = 1; UPDATE questions SET archived = 1");
  auto fresh = ticket("EN");  // not exactly "en": German base
  EXPECT_EQ(integer("SELECT count(*) FROM topics"), 2);
  EXPECT_EQ(text("SELECT title FROM questions WHERE id = " + std::to_string(fresh[0])), "Rückmeldung zur Einheit");
}

}  // namespace
}  // namespace hw::test
