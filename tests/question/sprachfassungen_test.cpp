/*
 * Tests the language variants of question content: recognising language tags, choosing a variant
 * and falling back to the primary text, merging translated options by id, extracting what can be
 * translated, and validating variants as JSON text or as parsed values. The primary content is
 * passed separately from the variants, an object keyed by language tag, and a missing or unusable
 * translation leaves the primary text in place. The tests on messages compare exact wording, so
 * they first set the interface language, and they put German back at the end.
 */
#include "i18n.hpp"
#include "question/sprachfassungen.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace hw::test {
using nlohmann::json;
namespace sf = hw::sprachfassungen;

TEST(Sprachfassungen, LanguageTags) {
  // The first part of these tags has two or three lowercase letters, and further parts have two to
  // four.
  for (const char* t : {"de", "deu", "de-ch", "zh-hant", "sr-latn-rs", "en", "fr", "abc-de-fghi"}) {
    EXPECT_TRUE(sf::is_language_tag(t)) << t;
  }
  // Nothing is trimmed or lowercased at this level, so " de" and "EN" fail here although
  // normalize_lang can turn " FR " into "fr". "deut" is too long as a first part, "de-c" too short
  // and "de-chxxx" too long as a later one, and digits are refused.
  for (const char* t : {"d", "deut", "de-c", "de-chxxx", "De", "EN", "de_ch", "en_US", "-de", "de-", "de--ch", "",
                        "e", "de-1996", " de", "dé"}) {
    EXPECT_FALSE(sf::is_language_tag(t)) << t;
  }
  struct Case { const char* in; const char* out; };
  // Input is trimmed, including the no-break space U+00A0, and lowercased before the tag check.
  // What still fails becomes "de": "en_US" keeps its underscore and therefore does not end up as
  // "en".
  const Case cases[] = {{" FR ", "fr"},   {"\tEN\u00A0", "en"}, {"de-CH", "de-ch"}, {"français", "de"},
                        {"", "de"},       {"en_US", "de"},      {"ZH-Hant", "zh-hant"}};
  for (const auto& c : cases) EXPECT_EQ(sf::normalize_lang(c.in), c.out) << c.in;
}

TEST(Sprachfassungen, LocalizeContentPicksTheVariantWithFallbacks) {
  // The variant below translates choice b alone, so choice a must keep its primary text within the
  // same list.
  const json options = json::parse(R"({"choices":[{"id":"a","text_md":"Ja"},{"id":"b","text_md":"Nein"}],"unit":"m"})");
  // The English variant mixes a usable title with a blank body and a solution of the wrong type,
  // so the fallback is seen to work field by field and not for the variant as a whole.
  const json variants = json::parse(R"({
    "en": {"title": "  Title  ", "body_md": " \t ", "solution_md": 5,
           "options_json": {"choices": [{"id": "b", "text_md": "No"}], "unit": "metres"}},
    "fr": "not an object"
  })");
  // The language goes in unnormalised; " EN" must still find the key "en".
  auto en = sf::localize_content(" EN", "Titel", "Text", "Lösung", options, variants);
  EXPECT_EQ(en.title, "  Title  ");  // untrimmed
  EXPECT_EQ(en.body_md, "Text");     // blank: primary
  EXPECT_EQ(en.solution_md, "Lösung");
  EXPECT_EQ(en.options["choices"][0]["text_md"], "Ja");
  EXPECT_EQ(en.options["choices"][1]["text_md"], "No");
  EXPECT_EQ(en.options["unit"], "metres");

  for (const char* lang : {"fr", "it", "", "??"}) {
    auto c = sf::localize_content(lang, "Titel", "Text", "Lösung", options, variants);
    EXPECT_EQ(c.title, "Titel") << lang;
    EXPECT_EQ(c.body_md, "Text") << lang;
    EXPECT_EQ(c.options, options) << lang;
  }
  // Variants that are an array instead of an object count as having no translations.
  auto no_variants = sf::localize_content("en", "T", "B", "S", options, json::array());
  EXPECT_EQ(no_variants.title, "T");
}

TEST(Sprachfassungen, MergeOptionsVariant) {
  struct Case { const char* what; const char* options; const char* variant; const char* merged; };
  // Elements are matched by id, not position, and the options keep their own order. When a variant
  // repeats an id the first entry wins, so b becomes "Bee" and not "second". An explanation may be
  // added to a choice that had none, but an image is not taken over. A label needs its key in the
  // options, where even a null value is enough, as label_max shows; url_label needs url instead.
  // Quadrants go by position, and a fifth one is dropped.
  const Case cases[] = {
      {"texts and explanations by id, other members never",
       R"({"choices":[{"id":"a","text_md":"A","image":"x.png"},{"id":"b","text_md":"B"},{"text_md":"no id"}]})",
       R"({"choices":[{"id":"b","text_md":"Bee","explain":"because","image":"y.png"},{"id":"a","text_md":"Ay"},{"id":"b","text_md":"second"}]})",
       R"({"choices":[{"id":"a","text_md":"Ay","image":"x.png"},{"id":"b","text_md":"Bee","explain":"because"},{"text_md":"no id"}]})"},
      {"unknown id and empty text change nothing",
       R"({"items":[{"id":"a","text_md":"A"}]})",
       R"({"items":[{"id":"z","text_md":"Z"},{"id":"a","text_md":""}]})",
       R"({"items":[{"id":"a","text_md":"A"}]})"},
      {"lists in every element list",
       R"({"categories":[{"id":"k","text_md":"K"}],"statements":[{"id":"s","text_md":"S"}]})",
       R"({"categories":[{"id":"k","text_md":"Kay"}],"statements":[{"id":"s","text_md":"Ess"}]})",
       R"({"categories":[{"id":"k","text_md":"Kay"}],"statements":[{"id":"s","text_md":"Ess"}]})"},
      {"url_label joins options with url",
       R"({"url":"https://example.org"})", R"({"url_label":"Open"})",
       R"({"url":"https://example.org","url_label":"Open"})"},
      {"labels only where the options have them",
       R"({"label_max":null})", R"({"label_min":"low","label_max":"high","unit":"kg","ack_yes":" "})",
       R"({"label_max":"high"})"},
      {"quadrants by position",
       R"({"quadrants":["a","b","c","d"]})", R"({"quadrants":["A","B"]})", R"({"quadrants":["A","B","c","d"]})"},
      {"blank and non-string quadrants keep the primary label",
       R"({"quadrants":["a","b","c","d"]})", R"({"quadrants":["A"," ",3,"D","E"]})",
       R"({"quadrants":["A","b","c","D"]})"},
      {"a variant that is no object", R"({"unit":"m"})", R"("unit")", R"({"unit":"m"})"},
      {"a list that is no array", R"({"choices":[{"id":"a","text_md":"A"}]})", R"({"choices":{"id":"a"}})",
       R"({"choices":[{"id":"a","text_md":"A"}]})"},
  };
  for (const auto& c : cases) {
    // The merge changes its first argument, so each row starts from freshly parsed options.
    json o = json::parse(c.options);
    sf::merge_options_variant(o, json::parse(c.variant));
    EXPECT_EQ(o, json::parse(c.merged)) << c.what;
  }
}

TEST(Sprachfassungen, LocalizeContentJson) {
  // The uneven spacing is deliberate: parsing and writing this text again would change it, which
  // makes an untouched copy distinguishable from a rewritten one.
  const std::string options = R"({ "unit": "m",  "choices": [] })";
  auto none = sf::localize_content_json(std::nullopt, "T", "B", "S", options, R"({"en":{"title":"X"}})");
  EXPECT_EQ(none.title, "T");
  EXPECT_EQ(none.options_json, options);  // byte for byte
  // An empty language behaves like no language: the title and options are not localised and the
  // options text is not rewritten.
  auto empty = sf::localize_content_json("", "T", "B", "S", options, R"({"en":{"title":"X"}})");
  EXPECT_EQ(empty.options_json, options);

  auto other = sf::localize_content_json("it", "T", "B", "S", options, R"({"en":{"title":"X"}})");
  EXPECT_EQ(other.title, "T");
  // Asking for a language rewrites the options even when no variant exists for it. The result has
  // its keys sorted and no spaces, so callers can't rely on identical bytes here.
  EXPECT_EQ(other.options_json, R"({"choices":[],"unit":"m"})");

  auto en = sf::localize_content_json("en", "T", "B", "S", options,
                                      R"({"en":{"title":"X","options_json":{"unit":"metres"}}})");
  EXPECT_EQ(en.title, "X");
  EXPECT_EQ(en.body_md, "B");
  EXPECT_EQ(en.options_json, R"({"choices":[],"unit":"metres"})");

  // Options that can't be parsed come back as they were, yet the title is still translated; one
  // broken part does not block the other.
  auto broken = sf::localize_content_json("en", "T", "B", "S", "{not json", R"({"en":{"title":"X"}})");
  EXPECT_EQ(broken.options_json, "{not json");
  EXPECT_EQ(broken.title, "X");
  // Options of null also keep their exact text, spaces included, and variants that are not JSON
  // lead to the primary title.
  auto null_options = sf::localize_content_json("en", "T", "B", "S", " null ", "nonsense");
  EXPECT_EQ(null_options.options_json, " null ");
  EXPECT_EQ(null_options.title, "T");
}

TEST(Sprachfassungen, TranslatableOptions) {
  struct Case { const char* options; const char* want; };
  // Blank texts are left out, and an element or list with nothing left disappears, so
  // untranslatable options yield {}. An element needs a string id: the one without an id and the
  // one with id 7 are dropped. Kept text is not trimmed, as " Ja " shows. Quadrants go by
  // position, so a single non-blank label keeps the whole list, with its blanks and even the
  // number 4, while a list of blanks is left out.
  const Case cases[] = {
      {R"({"choices":[{"id":"a","text_md":"","explain":" "},{"id":"b","text_md":"\t"}],"correct":["a"],"shuffle":true})", "{}"},
      {R"({"choices":[{"id":"a","text_md":" Ja ","explain":"","image":"i.png"},{"id":"b","explain":"weil"},{"text_md":"no id"},{"id":7,"text_md":"x"}],
           "items":[{"id":"i","text_md":"Eins"}],"statements":[{"id":"s","text_md":""}],"unit":"kg","label_min":" ","url":"u","answer":3})",
       R"({"choices":[{"id":"a","text_md":" Ja "},{"id":"b","explain":"weil"}],"items":[{"id":"i","text_md":"Eins"}],"unit":"kg"})"},
      {R"({"quadrants":[""," ","x",4]})", R"({"quadrants":[""," ","x",4]})"},
      {R"({"quadrants":[""," "]})", "{}"},
      {R"([1,2])", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(sf::translatable_options(json::parse(c.options)), json::parse(c.want)) << c.options;
}

TEST(Sprachfassungen, PickTextAndAnswerTexts) {
  // The empty preamble and the numeric name are there to trigger the fallback to the primary text.
  const json variants = json::parse(R"({"en":{"name":" Intro ","preamble_md":""},"fr":{"name":3}})");
  EXPECT_EQ(sf::pick_text("", "Einführung", variants, "name"), "Einführung");
  EXPECT_EQ(sf::pick_text("EN", "Einführung", variants, "name"), " Intro ");
  EXPECT_EQ(sf::pick_text("en", "Vorwort", variants, "preamble_md"), "Vorwort");
  EXPECT_EQ(sf::pick_text("fr", "Einführung", variants, "name"), "Einführung");
  // "xx_YY" is no valid tag and normalises to "de", so a German variant is preferred to the
  // primary text passed in.
  EXPECT_EQ(sf::pick_text("xx_YY", "Einführung", json::parse(R"({"de":{"name":"Deutsch"}})"), "name"), "Deutsch");

  // Choice z has neither a text nor a real flag: its free_text is the string "true", not the
  // boolean.
  const json options = json::parse(R"({
    "items": [{"id":"b","text_md":"Zwei"},{"id":"a","text_md":""}],
    "choices": [{"id":"x","text_md":"Anderes","free_text":true},{"id":"y","text_md":" Ja "},{"id":"z","free_text":"true"}]
  })");
  EXPECT_EQ(sf::item_text(options, "b", "items"), "Zwei");
  // An item with empty text is shown by its id, as is an id missing from the named list or looked
  // up in null options.
  EXPECT_EQ(sf::item_text(options, "a", "items"), "a");
  EXPECT_EQ(sf::item_text(options, "b", "choices"), "b");
  EXPECT_EQ(sf::item_text(json(), "q", "items"), "q");

  // The number 7 is not an id and is skipped without using up a position, so "a" is numbered 2 and
  // not 3.
  const std::vector<json> ids = {"b", 7, "a"};
  EXPECT_EQ(sf::numbered_item_texts(ids, options), (std::vector<std::string>{"1. Zwei", "2. a"}));

  // The null is skipped, and "w", which no choice has, comes out as its id.
  const std::vector<json> chosen = {"x", "y", nullptr, "z", "w"};
  // The typed text follows the choice flagged with the boolean true. It is not trimmed, so its
  // leading space and the separator give two spaces after the colon.
  EXPECT_EQ(sf::choice_with_free_text(chosen, options, " mein Text"),
            (std::vector<std::string>{"Anderes:  mein Text", " Ja ", "z", "w"}));
  // Without typed text the colon is left out too.
  EXPECT_EQ(sf::choice_with_free_text(chosen, options, ""), (std::vector<std::string>{"Anderes", " Ja ", "z", "w"}));
}

namespace {

// Reduces the result to "ok" or the error's message, so that a table row can state its expectation
// as one string. The error code is checked on the way.
std::string check_message(std::string_view text, std::vector<std::string_view> allowed) {
  auto r = sf::check_i18n_json(text, allowed);
  if (r) return "ok";
  EXPECT_EQ(r.error().code(), ErrorCode::invalid);
  return r.error().message();
}

// Like check_message, but for whole question variants, and it also runs the second entry point on
// the same input. The default options know the ids a and b, which lets short cases leave them out.
std::string variants_message(std::string_view qtype, std::string_view text,
                             std::string_view options = R"({"choices":[{"id":"a"},{"id":"b"}]})",
                             std::string_view body = "") {
  auto r = sf::validate_variants(qtype, body, options, text);
  // The check on parsed values (an import holds them) gives the same answer.
  const json parsed = json::parse(text, nullptr, false);
  // Text that does not parse has no value to hand over, so the comparison is limited to text that
  // does. The options may be unreadable: they are then passed on as a discarded value and must
  // still lead to the same answer.
  if (!parsed.is_discarded()) {
    auto values = sf::validate_variant_values(qtype, body, json::parse(options, nullptr, false), parsed);
    EXPECT_EQ(values ? "ok" : values.error().message(), r ? "ok" : r.error().message()) << text;
  }
  if (r) return "ok";
  EXPECT_EQ(r.error().code(), ErrorCode::invalid);
  return r.error().message();
}

// Builds a label of n letters, with the same padding before and after. "ä" takes two bytes in
// UTF-8, so pad(40) is 80 bytes long and passes a limit of 40 only if characters are counted. The
// padding isn't part of n, which lets a case show that blanks at the ends are not counted.
std::string pad(std::size_t n, std::string_view around = "") {
  std::string s(around);
  for (std::size_t i = 0; i < n; ++i) s += "ä";
  s += around;
  return s;
}

std::string with_label(std::string_view key, const std::string& value) {
  // The doubled braces make an object with one member; a plain {key, value} of two strings would
  // become an array.
  return json{{"en", {{"options_json", {{std::string(key), value}}}}}}.dump();
}

}  // namespace

TEST(Sprachfassungen, CheckI18nJsonRows) {
  // The expected messages below are German, so the language must be set before the first check.
  i18n::set_language("de");
  // The permitted field names are the caller's choice: "description" is accepted with the second
  // list and would be unknown with the first.
  const std::vector<std::string_view> topic = {"name"};
  const std::vector<std::string_view> course = {"name", "description"};
  struct Case { const char* text; std::vector<std::string_view> allowed; const char* message; };
  // Empty and blank strings pass, but null is not a string and fails. "EN" is refused, since
  // language keys are not normalised here.
  const Case cases[] = {
      {"{}", topic, "ok"},
      {R"({"en":{"name":""},"fr":{"name":"  "}})", topic, "ok"},
      {R"({"en":{"name":"x","description":"y"}})", course, "ok"},
      {"[]", topic, "Sprachfassungen müssen ein Objekt sein"},
      {R"("de")", topic, "Sprachfassungen müssen ein Objekt sein"},
      {R"({"EN":{"name":"x"}})", topic, "Unbekannte Sprache in i18n: „EN“"},
      {R"({"en":[]})", topic, "i18n.en: muss ein Objekt sein"},
      {R"({"en":{"title":"x"}})", topic, "i18n.en: unbekanntes Feld „title“"},
      {R"({"en":{"name":1}})", topic, "i18n.en.name: muss eine Zeichenkette sein"},
      {R"({"en":{"name":null}})", topic, "i18n.en.name: muss eine Zeichenkette sein"},
      // en is visited before fr; within a variant keys go in byte order.
      {R"({"fr":{"x":"y"},"en":{"name":2}})", topic, "i18n.en.name: muss eine Zeichenkette sein"},
      {R"({"en":{"name":2,"description":3}})", course, "i18n.en.description: muss eine Zeichenkette sein"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_message(c.text, c.allowed), c.message) << c.text;

  // The reader's own message with its place follows the pair.
  EXPECT_EQ(check_message("", topic), "Sprachfassungen sind kein gültiges JSON: EOF while parsing a value at line 1 column 0");
  // Columns count from 1: in {"en":} the closing brace, found where a value should be, is the
  // seventh character.
  EXPECT_EQ(check_message("{\"en\":}", topic), "Sprachfassungen sind kein gültiges JSON: expected value at line 1 column 7");
  EXPECT_EQ(check_message("{} {}", topic), "Sprachfassungen sind kein gültiges JSON: trailing characters at line 1 column 4");
  EXPECT_EQ(variants_message("mc_single", ""), "Sprachfassungen sind kein gültiges JSON: EOF while parsing a value at line 1 column 0");
  // The byte FF can't occur in UTF-8. Just the start of the message is compared, leaving its
  // ending open.
  EXPECT_TRUE(variants_message("mc_single", "{\"en\":{\"title\":\"\xFF\"}}")
                  .starts_with("Sprachfassungen sind kein gültiges JSON: "));
  // The text before the brackets has 15 characters, so the 127 opening brackets fill columns 16 to
  // 142. Together with the two objects around them that makes 129 levels. The field "title" isn't
  // allowed for a topic, yet the depth is reported: parsing comes before the check of fields.
  const std::string deep = "{\"en\":{\"title\":" + std::string(127, '[') + std::string(127, ']') + "}}";
  EXPECT_EQ(check_message(deep, topic),
            "Sprachfassungen sind kein gültiges JSON: recursion limit exceeded at line 1 column 142");

  // The same faults again in English; field paths and the „“ quotes stay the same in both
  // languages.
  i18n::set_language("en");
  EXPECT_EQ(check_message(R"({"EN":{}})", topic), "Unknown language in i18n: „EN“");
  EXPECT_EQ(check_message(R"({"en":{"title":"x"}})", topic), "i18n.en: unknown field „title“");
  EXPECT_EQ(check_message(R"({"en":5})", topic), "i18n.en: must be an object");
  EXPECT_EQ(check_message(R"({"en":{"name":true}})", topic), "i18n.en.name: must be a string");
  EXPECT_EQ(check_message("[1]", topic), "Language variants must be an object");
  EXPECT_EQ(check_message("{", topic), "Language variants are not valid JSON: EOF while parsing an object at line 1 column 1");
  i18n::set_language("de");
}

TEST(Sprachfassungen, ValidateVariantsRows) {
  i18n::set_language("de");
  // With two spaces on both sides the text is 304 characters long and still passes the limit of
  // 300, so the ends are trimmed before counting.
  const std::string explain300 = json{{"en", {{"options_json", {{"choices", {{{"id", "a"}, {"explain", pad(300, "  ")}}}}}}}}}.dump();
  const std::string explain301 = json{{"en", {{"options_json", {{"choices", {{{"id", "a"}, {"explain", pad(301)}}}}}}}}}.dump();
  const std::string quad81 = json{{"en", {{"options_json", {{"quadrants", {"a", "b", "c", pad(81)}}}}}}}.dump();
  // An empty label is allowed among the four, and 80 letters are just within the limit.
  const std::string quad80 = json{{"en", {{"options_json", {{"quadrants", {"", "b", "c", pad(80)}}}}}}}.dump();
  struct Case { const char* qtype; std::string text; std::string options; const char* message; };
  const std::string choices = R"({"choices":[{"id":"a"},{"id":"b"}]})";
  // Ids must occur in the primary list of the same name: a is a choice, so it is unknown under
  // items, and unreadable options leave no known ids. Explanations are accepted for mc_single and
  // mc_multi; for poll the type is reported even though the length would pass. An explanation
  // alone is enough for an element, but one with neither explanation nor text lacks text_md.
  // Limits differ by label: 40 for scale ends and buttons, 60 for the link and 80 for grid labels,
  // while a unit of 500 passes.
  const Case cases[] = {
      {"mc_single", "{}", choices, "ok"},
      {"mc_single", "[]", choices, "Sprachfassungen müssen ein Objekt sein"},
      {"mc_single", R"({"EN":{}})", choices, "Unbekannte Sprache in i18n: „EN“"},
      {"mc_single", R"({"en":"x"})", choices, "i18n.en: muss ein Objekt sein"},
      {"mc_single", R"({"en":{"name":"x"}})", choices, "i18n.en: unbekanntes Feld „name“"},
      {"mc_single", R"({"en":{"title":3}})", choices, "i18n.en.title: muss eine Zeichenkette sein"},
      {"mc_single", R"({"en":{"title":3,"body_md":false}})", choices, "i18n.en.body_md: muss eine Zeichenkette sein"},
      {"mc_single", R"({"en":{"options_json":"{\"unit\":\"m\"}"}})", choices, "i18n.en.options_json: muss ein Objekt sein"},
      {"mc_single", R"({"en":{"options_json":{"choices":{}}}})", choices, "i18n.en.options_json.choices: muss eine Liste sein"},
      {"mc_single", R"({"en":{"options_json":{"choices":[]}}})", choices, "ok"},
      {"mc_single", R"({"en":{"options_json":{"choices":[{"id":"c","text_md":"C"}]}}})", choices,
       "i18n.en.options_json.choices: Kennung kommt in der Hauptsprache nicht vor „c“"},
      {"mc_single", R"({"en":{"options_json":{"choices":[{"text_md":"C"}]}}})", choices,
       "i18n.en.options_json.choices: Kennung kommt in der Hauptsprache nicht vor „“"},
      {"mc_single", R"({"en":{"options_json":{"choices":[{"id":"a","text_md":"C"}]}}})", "{not json",
       "i18n.en.options_json.choices: Kennung kommt in der Hauptsprache nicht vor „a“"},
      {"mc_single", R"({"en":{"options_json":{"items":[{"id":"a","text_md":"C"}]}}})", choices,
       "i18n.en.options_json.items: Kennung kommt in der Hauptsprache nicht vor „a“"},
      {"mc_single", explain300, choices, "ok"},
      {"mc_single", explain301, choices,
       "i18n.en.options_json.choices[a].explain: Eine Erklärung zur Antwortoption darf höchstens 300 Zeichen lang sein"},
      {"poll", explain300, choices,
       "i18n.en.options_json.choices[a].explain: Erklärungen zu den Antwortoptionen gibt es nur bei Einzel- und Mehrfachauswahl"},
      {"mc_multi", R"({"en":{"options_json":{"choices":[{"id":"a","explain":7}]}}})", choices,
       "i18n.en.options_json.choices[a].explain: Erklärungen zu den Antwortoptionen gibt es nur bei Einzel- und Mehrfachauswahl"},
      {"matching", R"({"en":{"options_json":{"categories":[{"id":"k","text_md":"K","explain":"E"}]}}})",
       R"({"categories":[{"id":"k"}]})",
       "i18n.en.options_json.categories[k].explain: Erklärungen zu den Antwortoptionen gibt es nur bei Einzel- und Mehrfachauswahl"},
      {"mc_multi", R"({"en":{"options_json":{"choices":[{"id":"a","explain":"E"}]}}})", choices, "ok"},
      {"mc_multi", R"({"en":{"options_json":{"choices":[{"id":"a"}]}}})", choices,
       "i18n.en.options_json.choices[a]: text_md fehlt"},
      {"mc_multi", R"({"en":{"options_json":{"choices":[{"id":"a","text_md":null}]}}})", choices,
       "i18n.en.options_json.choices[a]: text_md fehlt"},
      {"scale", R"({"en":{"options_json":{"quadrants":["a","b","c"]}}})", "{}",
       "i18n.en.options_json.quadrants: vier Beschriftungen mit höchstens 80 Zeichen"},
      {"grid", quad80, "{}", "ok"},
      {"grid", quad81, "{}", "i18n.en.options_json.quadrants: vier Beschriftungen mit höchstens 80 Zeichen"},
      {"scale", R"({"en":{"options_json":{"label_min":5}}})", "{}", "i18n.en.options_json.label_min: muss eine Zeichenkette sein"},
      {"scale", with_label("label_min", pad(40, " \t")), "{}", "ok"},
      {"scale", with_label("label_min", pad(41)), "{}",
       "i18n.en.options_json.label_min: Eine Beschriftung der Skala darf höchstens 40 Zeichen lang sein"},
      {"scale", with_label("label_max", pad(41)), "{}",
       "i18n.en.options_json.label_max: Eine Beschriftung der Skala darf höchstens 40 Zeichen lang sein"},
      {"info", with_label("ack_no", pad(41)), "{}",
       "i18n.en.options_json.ack_no: Eine Knopf-Beschriftung darf höchstens 40 Zeichen lang sein"},
      {"info", with_label("url_label", pad(60)), "{}", "ok"},
      {"info", with_label("url_label", pad(61)), "{}",
       "i18n.en.options_json.url_label: Die Beschriftung des Links darf höchstens 60 Zeichen lang sein"},
      {"grid", with_label("y_max", pad(81)), "{}",
       "i18n.en.options_json.y_max: Beschriftungen höchstens 80 Zeichen"},
      {"numeric", with_label("unit", pad(500)), "{}", "ok"},
      {"numeric", R"({"en":{"options_json":{"answer":3}}})", "{}", "i18n.en.options_json: unbekanntes Feld „answer“"},
      // The first fault in visiting order: en before fr.
      {"mc_single", R"({"fr":{"title":1},"en":{"options_json":{"zz":1}}})", choices,
       "i18n.en.options_json: unbekanntes Feld „zz“"},
  };
  for (const auto& c : cases) EXPECT_EQ(variants_message(c.qtype, c.text, c.options), c.message) << c.text;

  i18n::set_language("en");
  // Relies on the default options, whose choices are a and b, so c is unknown.
  EXPECT_EQ(variants_message("mc_single", R"({"en":{"options_json":{"choices":[{"id":"c","text_md":"C"}]}}})"),
            "i18n.en.options_json.choices: Id does not exist in the primary language „c“");
  EXPECT_EQ(variants_message("poll", R"({"en":{"options_json":{"choices":[{"id":"a","explain":"x"}]}}})"),
            "i18n.en.options_json.choices[a].explain: Explanations of choices are only available for single and multiple choice");
  EXPECT_EQ(variants_message("mc_single", R"({"en":{"options_json":{"choices":[{"id":"a"}]}}})"),
            "i18n.en.options_json.choices[a]: text_md is missing");
  EXPECT_EQ(variants_message("mc_single", explain301),
            "i18n.en.options_json.choices[a].explain: An explanation of a choice may be at most 300 characters long");
  EXPECT_EQ(variants_message("grid", quad81), "i18n.en.options_json.quadrants: four labels of at most 80 characters");
  EXPECT_EQ(variants_message("info", with_label("ack_yes", pad(41))),
            "i18n.en.options_json.ack_yes: A button label may be at most 40 characters long");
  EXPECT_EQ(variants_message("info", with_label("url_label", pad(61))),
            "i18n.en.options_json.url_label: The link label may be at most 60 characters long");
  EXPECT_EQ(variants_message("scale", with_label("label_min", pad(41))),
            "i18n.en.options_json.label_min: A scale label may be at most 40 characters long");
  EXPECT_EQ(variants_message("grid", with_label("x_min", pad(81))),
            "i18n.en.options_json.x_min: Labels at most 80 characters");
  // An empty unit is valid even for a scale whose primary options have no unit.
  EXPECT_EQ(variants_message("scale", with_label("unit", "")), "ok");
  EXPECT_EQ(variants_message("scale", R"({"en":{"options_json":{"unit":[]}}})"),
            "i18n.en.options_json.unit: must be a string");
  EXPECT_EQ(variants_message("scale", R"({"en":{"options_json":{"x":1}}})"), "i18n.en.options_json: unknown field „x“");
  EXPECT_EQ(variants_message("scale", R"({"en":{"options_json":{"items":3}}})"), "i18n.en.options_json.items: must be a list");
  EXPECT_EQ(variants_message("scale", R"({"en":{"options_json":[]}})"), "i18n.en.options_json: must be an object");
  i18n::set_language("de");
}

TEST(Sprachfassungen, ClozeVariantsKeepTheGapCount) {
  i18n::set_language("de");
  // Two gaps in the primary text; the message gives the variant's count first and this one second,
  // as in 3 ≠ 2.
  const std::string body = "Die {{Hauptstadt}} von {{Frankreich}}";
  EXPECT_EQ(variants_message("cloze", R"({"en":{"body_md":"The {{capital}} of {{France}}"}})", "{}", body), "ok");
  EXPECT_EQ(variants_message("cloze", R"({"en":{"body_md":"{{a}} {{b}} {{c}}"}})", "{}", body),
            "i18n.en.body_md: Der Lückentext muss in jeder Sprache gleich viele Lücken haben (3 ≠ 2)");
  EXPECT_EQ(variants_message("cloze", R"({"en":{"body_md":"  "}})", "{}", body), "ok");  // blank: not compared
  // A variant with no gaps at all fails the requirement of at least one gap before the counts are
  // compared, so its message has neither a field path nor numbers.
  EXPECT_EQ(variants_message("cloze", R"({"en":{"body_md":"no gaps"}})", "{}", body),
            "Mindestens eine Lücke {{…}} in den Fragetext schreiben");
  // Other question types may use the braces freely; their counts are not compared.
  EXPECT_EQ(variants_message("open", R"({"en":{"body_md":"{{a}} {{b}} {{c}}"}})", "{}", body), "ok");
  i18n::set_language("en");
  // Too few gaps are refused just like too many.
  EXPECT_EQ(variants_message("cloze", R"({"en":{"body_md":"{{a}}"}})", "{}", body),
            "i18n.en.body_md: The cloze text must have the same number of gaps in every language (1 ≠ 2)");
  i18n::set_language("de");
}

}  // namespace hw::test
