// The texts the export writes beside answers: options, answer keys, topic paths, and
// answers as one line.
#include <gtest/gtest.h>

#include "question/analysis.hpp"

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "rohdaten/antworttext.hpp"
#include "rohdaten/zellen.hpp"

namespace hw::rohdaten {
namespace {

using nlohmann::json;

// Checks the text helpers of the export with tables of small JSON inputs and the exact text
// expected for each. The texts depend on a language set globally through i18n, so a test that
// changes it declares a Restore first. Its destructor puts German back when the test ends, which
// keeps the English checks from leaking into later tests.
struct Restore {
  ~Restore() { i18n::set_lang("de"); }
};

TEST(Cells, OptionTextsPerType) {
  Restore r;
  i18n::set_lang("de");
  struct Case {
    std::string qtype, options, text;
  };
  // Choices without a string id are skipped, so only a and b remain in the first case. An empty
  // text falls back to the trimmed alt text, then to the image name. Missing settings show
  // defaults: 100 points, a scale of 1 to 5, three ideas. A budget without items still keeps the
  // separator before its points. Formula variables come out sorted and without duplicates: y, x, x
  // gives "x, y".
  const std::vector<Case> cases{
      {"mc_single", R"({"choices":[{"id":"a","text_md":"Ja"},{"text_md":"ohne id"},{"id":5},{"id":"b","text_md":"Nein"}]})",
       "a: Ja | b: Nein"},
      {"poll", R"({"choices":[{"id":"c","image":"x.png","text_md":"","alt":"  drei Worte hier  "},{"id":"d","image":"y.png","alt":""}]})",
       "c: drei Worte hier | d: y.png"},
      {"budget", "null", " || Punkte: 100"},
      {"scale", "null", "1\u20135"},
      {"ideas", "null", "Ideen je Person: 3"},
      {"formula", "null", "Variablen: "},
      {"open", "null", ""},
      {"matching", R"({"items":[{"id":"i","text_md":"Hund"}],"categories":[{"id":"k","text_md":"Tier"}]})",
       "i: Hund || k: Tier"},
      {"grid", R"({"x_min":"","x_max":""})", "x:  \u2026  || y:  \u2026 "},
      {"scale", R"({"min":1,"max":5,"label_max":"viel"})", "1\u20135 ( \u2026 viel)"},
      {"scale", R"({"statements":[{"id":"s","text_md":"Gut"}]})", "1\u20135 || s: Gut"},
      {"numeric", R"({"unit":"kg"})", "Einheit: kg"},
      {"formula", R"({"variables":["y","x","x"],"answers":["x+y"]})", "Variablen: x, y"},
  };
  for (const auto& c : cases) EXPECT_EQ(options_text(question::parse_type(c.qtype), json::parse(c.options)), c.text) << c.qtype << c.options;
  // The words around the values follow the current language, so "Punkte" becomes "Points"; the
  // total of 10 replaces the default of 100.
  i18n::set_lang("en");
  EXPECT_EQ(options_text(question::QuestionType::budget, json::parse(R"({"items":[{"id":"a","text_md":"A"}],"total":10})")),
            "a: A || Points: 10");
}

TEST(Cells, AnswerKeysPerType) {
  struct Case {
    std::string qtype, options, body, text;
  };
  // A tolerance of 0 is not written, and numbers appear without a trailing ".0" or an exponent.
  // Entries of the wrong type are dropped, but "Rot" and "rot" both stay. Hotspot fractions become
  // percentages: x 0.1, y 0.25, w 0.3, h 0.2 gives "10/25 30×20 %". An item without a category is
  // left out, and a poll has no key even when its options hold one.
  const std::vector<Case> cases{
      {"numeric", R"({"answer":3,"tolerance":0})", "", "3"},
      {"numeric", R"({"answer":3,"tolerance":0.5})", "", "3 \u00b1 0.5"},
      {"numeric", R"({"answer":2.0})", "", "2"},
      {"numeric", R"({"answer":null})", "", ""},
      {"estimate", R"({"reference":1234567.5})", "", "1234567.5"},
      {"mc_multi", R"({"correct":["a","c"]})", "", "a, c"},
      {"order", R"({"correct_order":["b","a"]})", "", "b, a"},
      {"open", R"({"accept":["Rot","rot",3]})", "", "Rot | rot"},
      {"cloze", "{}", "Die {{Katze|Mieze}} jagt die {{Maus}}.", "Katze/Mieze | Maus"},
      {"formula", R"({"answers":["x^2",1,"2*x"]})", "", "x^2 | 2*x"},
      {"hotspot", R"({"regions":[{"x":0.1,"y":0.25,"w":0.3,"h":0.2}]})", "", "10/25 30\u00d720 %"},
      {"matching", R"({"items":[{"id":"i","category":"k"},{"id":"j"}]})", "", "i \u2192 k"},
      {"poll", R"({"correct":["a"]})", "", ""},
  };
  // The body matters for the cloze case, whose solutions stand in the text between double braces;
  // the other cases pass an empty one.
  for (const auto& c : cases)
    EXPECT_EQ(solution_text(question::parse_type(c.qtype), json::parse(c.options), c.body), c.text) << c.qtype << c.options;
}

TEST(Cells, TopicPathsAndLanguages) {
  // Each entry holds the parent id, the name and the translations. The French name of topic 1 is
  // blank and topic 3 has no translations, so both must fall back to their own names. Topics 7 and
  // 8 are each other's parent.
  TopicMap topics;
  topics[1] = {std::nullopt, "Natur", json::parse(R"({"fr":{"name":"  "}})")};
  topics[2] = {1, "Tiere", json::parse(R"({"fr":{"name":"Animaux"},"en":{"name":"Animals"}})")};
  topics[3] = {2, "Hunde", json::parse("null")};
  topics[7] = {8, "Kreis", json()};
  topics[8] = {7, "Zirkel", json()};
  EXPECT_EQ(topic_path_text(topics, 3), "Natur \u203a Tiere \u203a Hunde");
  EXPECT_EQ(topic_path_in(topics, 3, "fr"), "Natur \u203a Animaux \u203a Hunde");
  // One translated topic on the path is enough for a French text, but no topic here has an Italian
  // name, so there is no path at all instead of a copy of the German one.
  EXPECT_EQ(topic_path_in(topics, 3, "it"), std::nullopt);
  EXPECT_EQ(topic_path_text(topics, 99), std::nullopt);
  // 65 entries show that a length limit stops the walk; stopping at the first repeated topic would
  // give 2.
  EXPECT_EQ(topic_chain(topics, 7).size(), 65u);  // a cycle ends

  std::vector<std::string> langs;
  // The list grows over the three calls. A blank name adds nothing, and neither does one equal to
  // the base name, such as the Italian "Tiere". English is not listed either, although "Animals"
  // differs from "Tiere".
  add_name_languages(langs, topics[2].variants, "Tiere");
  add_name_languages(langs, topics[1].variants, "Natur");
  add_name_languages(langs, json::parse(R"({"it":{"name":"Tiere"},"es":{"name":"Animales"}})"), "Tiere");
  EXPECT_EQ(langs, (std::vector<std::string>{"fr", "es"}));
}

TEST(AnswerText, PerType) {
  Restore r;
  i18n::set_lang("de");
  // One options object serves all types. The ids a and b occur under both choices and items with
  // different texts, so a lookup in the wrong list would show. Choice b has a blank text to force
  // the fallback to its id.
  const json choices = json::parse(
      R"({"choices":[{"id":"a","text_md":"Apfel"},{"id":"b","text_md":"  "},{"id":"o","text_md":"Andere","free_text":true}],
          "items":[{"id":"a","text_md":"Erst"},{"id":"b","text_md":"Zweit"}],
          "categories":[{"id":"k","text_md":"Kat"}],
          "statements":[{"id":"s1","text_md":"Laut"},{"id":"s2","text_md":"Leise"}],
          "unit":"m"})");
  struct Case {
    std::string qtype, payload, text;
  };
  // An unknown id is shown as it stands. The numbers of an order count valid entries only: b, 7, a
  // gives "1. Zweit  2. Erst". Cloze gaps keep their place, with a dash for an empty or non-text
  // one. A scale value that is no integer is left out, so s2 with 2.5 disappears. Blank text gives
  // way to "(Datei)" when there is a file, and stays unchanged when there is none.
  const std::vector<Case> cases{
      {"mc_single", R"({"choice":"x"})", "x"},
      {"mc_single", R"({"choice":"b"})", "b"},
      {"poll", R"({"choice":"o","other_text":"  Birne  "})", "Andere: Birne"},
      {"poll", R"({"choice":"o","other_text":"   "})", "Andere"},
      {"mc_multi", R"({"choices":["a","b",5]})", "Apfel, b"},
      {"numeric", R"({"value":3})", "3 m"},
      {"numeric", R"({})", ""},
      {"order", R"({"order":["b",7,"a"]})", "1. Zweit  2. Erst"},
      {"matching", R"({"assign":{"a":"k"}})", "Erst \u2192 Kat"},
      {"cloze", R"({"gaps":["Wort","",3]})", "Wort  \u00b7  \u2014  \u00b7  \u2014"},
      {"scale", R"({"values":{"s1":4,"s2":2.5}})", "Laut: 4"},
      {"scale", R"({"value":-3})", "-3"},
      {"ideas", R"({"ideas":["eins","zwei"]})", "eins | zwei"},
      {"hotspot", R"({"x":0.333,"y":0.5})", "33 % / 50 %"},
      {"info", R"({"ack":true})", "bestätigt"},
      {"info", R"({})", ""},
      {"open", R"({"text":"  ","file":{"name":"a.pdf"}})", "(Datei)"},
      {"open", R"({"text":"  "})", "  "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer_to_text(question::parse_type(c.qtype), choices, json::parse(c.payload)), c.text) << c.qtype << c.payload;
  EXPECT_EQ(answer_to_text(question::QuestionType::grid, json::parse("{}"), json::parse(R"({"points":{"p":[0.25,0.75]}})")), "25 % / 75 %");
  // The label for a "no" comes from the question's options, trimmed, and not from the answer.
  EXPECT_EQ(answer_to_text(question::QuestionType::info, json::parse(R"({"ack_no":"  Nicht jetzt "})"), json::parse(R"({"yes":false})")),
            "Nicht jetzt");
  i18n::set_lang("en");
  EXPECT_EQ(answer_to_text(question::QuestionType::info, json::parse("{}"), json::parse(R"({"ack":true})")), "confirmed");
}

TEST(AnswerText, OptionWithImage) {
  // Brackets and backslashes in the alt text are escaped, as they would otherwise end or alter the
  // Markdown image. The JSON "[b\\ild]" means [b\ild] and comes out as \[b\\ild\].
  EXPECT_EQ(analysis::option_text_with_image(json::parse(R"({"text_md":"Hund","image":"a.png","alt":"ein [b\\ild]"})")),
            "![ein \\[b\\\\ild\\]](a.png \"hw-option\") Hund");
  // Without an alt text the image is called "Bild", and no blank follows it when the option has no
  // text.
  EXPECT_EQ(analysis::option_text_with_image(json::parse(R"({"image":"a.png"})")), "![Bild](a.png \"hw-option\")");
  EXPECT_EQ(analysis::option_text_with_image(json::parse(R"({"text_md":"Hund"})")), "Hund");
}

}  // namespace
}  // namespace hw::rohdaten
