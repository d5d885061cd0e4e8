/*
 * Checks how the options of a question are read from JSON text and judged. options::read turns the
 * text into the record of a type and reports faults of shape with their place; options::validate
 * also applies the rules of the question type and answers with a message in the current language.
 * Validation tables run through expect_cases, which tries a row in German and in English. A row
 * expects one message, so rows with several faults fix the order of the checks. The i18n language
 * is shared state and must be German again when a helper returns.
 */
#include "i18n.hpp"
#include "question/options.hpp"
#include "question/options_formel.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace hw::test {
namespace {

using nlohmann::json;

// Has the form accepted as a stored image: media/, 64 hex digits, a dot and an extension. Rows use
// it where the image must not be the fault.
const std::string kImg = "media/" + std::string(64, 'a') + ".png";

// A list of n choices {"id": "c<i>", "text_md": "T<i>"} with `extra` merged into each.
json choices(int n, const json& extra = json::object()) {
  json out = json::array();
  for (int i = 0; i < n; ++i) {
    json c = {{"id", "c" + std::to_string(i)}, {"text_md", "T" + std::to_string(i)}};
    // update replaces keys that are already there, so extra can also overwrite id or text_md and
    // not just add fields.
    c.update(extra);
    out.push_back(c);
  }
  return out;
}

std::string in_language(const char* lang, std::string_view qtype, std::string_view text) {
  i18n::set_language(lang);
  auto r = options::validate(qtype, text);
  // The language goes back to German before message() is read, so the English rows pass only if
  // validate has already fixed the wording. Resetting here also keeps a later test from seeing
  // English.
  i18n::set_language("de");
  return r ? std::string() : r.error().message();
}

struct Case {
  std::string qtype;
  std::string options;
  std::string de;  // empty: valid
  std::string en;
};

// Uses EXPECT so that a failing row does not hide the later ones; type and options are printed
// because the rows have no names.
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(in_language("de", c.qtype, c.options), c.de) << c.qtype << " " << c.options;
    EXPECT_EQ(in_language("en", c.qtype, c.options), c.en) << c.qtype << " " << c.options;
  }
}

// dump writes object keys in alphabetical order, not in the order the builders list them, so
// columns in a message would not match the source layout. Tables that check columns use literal
// text instead.
std::string opts(const json& j) { return j.dump(); }

TEST(OptionsRead, FaultsCarryTheReaderMessageAndPlace) {
  // Only the prefix is translated; the reader's own words stay English in both languages. The
  // column is that of the last character read: 2 is the closing brace of {}, where the missing key
  // is noticed, and 10 the closing quote of "Choices". Keys are case-sensitive. The list of
  // allowed keys changes form with its length: one stands alone, two are joined by "or", more
  // follow "one of". A repeated key is refused at its second occurrence, column 33, even with an
  // equal value.
  const std::vector<Case> cases = {
      {"mc_single", "{}", "Optionen ungültig: missing field `choices` at line 1 column 2",
       "Invalid options: missing field `choices` at line 1 column 2"},
      {"mc_single", "{\"Choices\":[]}",
       "Optionen ungültig: unknown field `Choices`, expected one of `choices`, `correct`, `shuffle`, "
       "`all_or_nothing`, `live_result`, `confidence`, `segment` at line 1 column 10",
       "Invalid options: unknown field `Choices`, expected one of `choices`, `correct`, `shuffle`, "
       "`all_or_nothing`, `live_result`, `confidence`, `segment` at line 1 column 10"},
      {"cloze", "{\"x\":1}", "Optionen ungültig: unknown field `x`, expected `confidence` at line 1 column 4",
       "Invalid options: unknown field `x`, expected `confidence` at line 1 column 4"},
      {"ideas", "{\"y\":1}", "Optionen ungültig: unknown field `y`, expected `max_ideas` or `max_len` at line 1 column 4",
       "Invalid options: unknown field `y`, expected `max_ideas` or `max_len` at line 1 column 4"},
      {"cloze", "{\"confidence\": true, \"confidence\": true}",
       "Optionen ungültig: duplicate field `confidence` at line 1 column 33",
       "Invalid options: duplicate field `confidence` at line 1 column 33"},
  };
  expect_cases(cases);
}

// The reader's message alone, for the record of a type.
template <class R>
std::string read_fault(std::string_view text) {
  auto r = options::read<R>(text);
  return r ? std::string("ok") : r.error().text();
}

// A record can be read from an object by key or from an array by position. An array that ends
// early is a fault only where a field without a default is left over, so [[]] fails for
// OrderOptions while [] is enough for OpenOptions.
TEST(OptionsRead, RecordShapes) {
  using namespace options;
  struct Row {
    std::string got;
    std::string want;
  };
  // The first fault in reading order is reported: the unknown key x hides the missing
  // correct_order. A value of the wrong type is placed at its last character, so 50.0 in columns
  // 11 to 14 gives 14. An integer outside the range is an invalid value: 4294967296 is 2^32, one
  // above the largest u32. 2^64 no longer fits a 64-bit integer and is read as floating point,
  // hence a type fault instead. A seventh element of a choice counts as trailing characters, as
  // does a second document; blanks after the first do not.
  const Row rows[] = {
      {read_fault<OrderOptions>("{}"), "missing field `items` at line 1 column 2"},
      {read_fault<OrderOptions>("{\"items\": []}"), "missing field `correct_order` at line 1 column 13"},
      {read_fault<OrderOptions>("[[]]"), "invalid length 1, expected struct OrderOptions with 3 elements at line 1 column 4"},
      {read_fault<OrderOptions>("null"), "invalid type: null, expected struct OrderOptions at line 1 column 4"},
      {read_fault<OrderOptions>("{\"x\":1,\"items\":[]}"),
       "unknown field `x`, expected one of `items`, `correct_order`, `confidence` at line 1 column 4"},
      {read_fault<HotspotOptions>("{}"), "missing field `image` at line 1 column 2"},
      {read_fault<BudgetOptions>("{\"total\": 50.0}"),
       "invalid type: floating point `50.0`, expected u32 at line 1 column 14"},
      {read_fault<BudgetOptions>("{\"total\": -5}"), "invalid value: integer `-5`, expected u32 at line 1 column 12"},
      {read_fault<EstimateOptions>("{\"unit\": null}"), "invalid type: null, expected a string at line 1 column 13"},
      {read_fault<WordcloudOptions>("{\"max_len\": null}"), "invalid type: null, expected u32 at line 1 column 16"},
      {read_fault<ScaleOptions>("{\"min\": 1.5}"), "invalid type: floating point `1.5`, expected i64 at line 1 column 11"},
      {read_fault<McOptions>("{\"choices\":[],\"shuffle\":1}"),
       "invalid type: integer `1`, expected a boolean at line 1 column 25"},
      {read_fault<McOptions>("{\"choices\":[],\"correct\":null}"),
       "invalid type: null, expected a sequence at line 1 column 28"},
      {read_fault<McOptions>("{\"choices\":[{\"id\":\"a\"}]}"), "missing field `text_md` at line 1 column 22"},
      {read_fault<McOptions>("{\"choices\":[{\"id\":\"a\",\"text_md\":\"\",\"url\":\"\"}]}"),
       "unknown field `url`, expected one of `id`, `text_md`, `image`, `alt`, `explain`, `free_text` at line 1 "
       "column 40"},
      {read_fault<McOptions>("{\"choices\":[[]]}"),
       "invalid length 0, expected struct Choice with 6 elements at line 1 column 14"},
      {read_fault<McOptions>("{\"choices\":[[\"a\",\"b\",\"\",\"\",\"\",false,1]]}"),
       "trailing characters at line 1 column 37"},
      {read_fault<GridOptions>("{\"quadrants\": [\"a\", 1]}"),
       "invalid type: integer `1`, expected a string at line 1 column 21"},
      {read_fault<GridOptions>("{\" items\": []}"),
       "unknown field ` items`, expected one of `items`, `x_min`, `x_max`, `y_min`, `y_max`, `quadrants`, "
       "`live_result` at line 1 column 9"},
      {read_fault<MatchingOptions>("{\"categories\":[{\"id\":\"k\"}],\"items\":[{\"id\":\"i\",\"text_md\":\"t\"}]}"),
       "missing field `category` at line 1 column 60"},
      {read_fault<MatchingOptions>("{\"categories\":[{\"id\":\"k\",\"region\":{\"x\":0,\"y\":0,\"w\":1}}],\"items\":[]}"),
       "missing field `h` at line 1 column 53"},
      {read_fault<MatchingOptions>("{\"categories\":[{\"id\":\"k\",\"region\":[1,2,3]}],\"items\":[]}"),
       "invalid length 3, expected struct HotspotRegion with 4 elements at line 1 column 41"},
      {read_fault<ClozeOptions>("{} {}"), "trailing characters at line 1 column 4"},
      {read_fault<ClozeOptions>("{}\n\t "), "ok"},
      {read_fault<NumericOptions>("{}"), "missing field `answer` at line 1 column 2"},
      {read_fault<OpenOptions>("{\"max_len\":-1}"), "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {read_fault<OpenOptions>("{\"max_len\":2.5}"), "invalid type: floating point `2.5`, expected u32 at line 1 column 14"},
      {read_fault<OpenOptions>("{\"max_len\":4294967296}"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {read_fault<OpenOptions>("{\"upload_max_mb\":18446744073709551616}"),
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 37"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want);
}

TEST(OptionsRead, DefaultsOfAbsentKeys) {
  using namespace options;
  // The two empty documents must behave alike: an array that ends early leaves the remaining
  // fields at their defaults just as absent keys do.
  for (const char* empty : {"{}", "[]"}) {
    auto open = read<OpenOptions>(empty);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->max_len, 500u);
    // One expectation covers flags and optional limits: a flag must be false and an optional must
    // hold nothing.
    EXPECT_FALSE(open->upload || open->sketch || open->number_only || open->upload_max_mb || open->upload_max_files);
    auto ideas = read<IdeasOptions>(empty);
    EXPECT_EQ(ideas->max_ideas, 3u);
    EXPECT_EQ(ideas->max_len, 140u);
    auto cloud = read<WordcloudOptions>(empty);
    EXPECT_EQ(cloud->max_words, 3u);
    EXPECT_EQ(cloud->max_len, 30u);
    EXPECT_FALSE(cloud->max_terms);
    auto scale = read<ScaleOptions>(empty);
    EXPECT_EQ(scale->min, 1);
    EXPECT_EQ(scale->max, 5);
    EXPECT_TRUE(scale->statements.empty());
    EXPECT_TRUE(read<GridOptions>(empty)->items.empty());
    EXPECT_EQ(read<InfoOptions>(empty)->ack, "ok");
    EXPECT_FALSE(read<EstimateOptions>(empty)->reference);
    EXPECT_FALSE(read<ClozeOptions>(empty)->confidence);
  }
  auto num = read<NumericOptions>("{\"answer\": 3}");
  ASSERT_TRUE(num);
  EXPECT_EQ(num->answer, 3.0);
  EXPECT_EQ(num->tolerance, 0.0);
  // An empty list is fine for the reader; the demand for at least two elements comes later, in
  // validate.
  EXPECT_EQ(read<BudgetOptions>("{\"items\": []}")->total, 100u);
  EXPECT_EQ(read<ScaleOptions>("{\"min\": -3}")->min, -3);
  // null counts as absent for these optional fields. Fields with a plain default refuse it, as the
  // max_len row of WordcloudOptions above shows.
  EXPECT_FALSE(read<EstimateOptions>("{\"reference\": null}")->reference);
  EXPECT_FALSE(read<WordcloudOptions>("{\"max_terms\": null}")->max_terms);
  EXPECT_FALSE(read<OpenOptions>("{\"upload_max_mb\": null}")->upload_max_mb);

  // By position a choice is id, text_md, image, alt, explain, free_text; the last four may be left
  // off.
  auto mc = read<McOptions>("{\"choices\":[[\"x\",\"y\"]]}");
  ASSERT_TRUE(mc);
  EXPECT_EQ(mc->choices[0].id, "x");
  EXPECT_EQ(mc->choices[0].text_md, "y");
  EXPECT_FALSE(mc->choices[0].free_text);

  // A category may omit text_md, unlike a choice, since one with a place in a picture can do
  // without a text. The region 10, 20, 30, 40 lies far outside a picture measured from 0 to 1, yet
  // it reads, as the bounds are left to validate.
  auto m = read<MatchingOptions>(
      "{\"categories\":[{\"id\":\"k\",\"region\":null},{\"id\":\"l\",\"region\":[10,20,30,40]}],\"items\":[]}");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->categories[0].text_md, "");
  EXPECT_FALSE(m->categories[0].region);
  EXPECT_EQ(m->categories[1].region, (HotspotRegion{10, 20, 30, 40}));
}

TEST(OptionsRead, RegionsFromAParsedValueAndBack) {
  // Object and array form may be mixed in one list; the array gives x, y, w, h in that order.
  auto rs = options::read_regions(json::parse(R"([{"x":0,"y":0.5,"w":0.25,"h":0.5},[0.1,0.2,0.3,0.4]])"));
  ASSERT_TRUE(rs);
  ASSERT_EQ(rs->size(), 2u);
  EXPECT_EQ((*rs)[0], (options::HotspotRegion{0, 0.5, 0.25, 0.5}));
  // Writing uses the object form for both. The keys come out alphabetically, h first, and the
  // integer 0 returns as 0.0 because it went through a floating point field.
  EXPECT_EQ(options::regions_json(*rs).dump(), R"([{"h":0.5,"w":0.25,"x":0.0,"y":0.5},{"h":0.4,"w":0.3,"x":0.1,"y":0.2}])");
  // read_regions starts from a parsed value, in which line and column are gone, so its message
  // ends after the field name.
  auto bad = options::read_regions(json::parse(R"([{"x":0,"y":0,"w":1}])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "missing field `h`");
}

TEST(OptionsValidate, FrameAndStoredImages) {
  // The type is checked before the options are read: MC_SINGLE with the broken text { gives the
  // type message. Type names are neither lowercased nor trimmed. An empty text is a fault at
  // column 0, not a shorthand for {}.
  const std::vector<Case> cases = {
      {"MC_SINGLE", "{", "Unbekannter Fragetyp", "Unknown question type"},
      {" poll", "{}", "Unbekannter Fragetyp", "Unknown question type"},
      {"cloze", "{}", "", ""},
      {"cloze", "", "Optionen ungültig: EOF while parsing a value at line 1 column 0",
       "Invalid options: EOF while parsing a value at line 1 column 0"},
  };
  expect_cases(cases);

  // Upper and lower case digits are both accepted, and an extension may contain a further dot.
  // Refused are 63 digits, a non-hex letter, an empty or absent extension and other letter case in
  // media/.
  const std::string hex64(64, 'F');
  EXPECT_TRUE(options::check_stored_image("media/" + hex64 + ".png"));
  EXPECT_TRUE(options::check_stored_image("media/" + std::string(32, '0') + std::string(32, 'b') + ".tar.gz"));
  EXPECT_FALSE(options::check_stored_image("media/" + std::string(63, 'a') + ".png"));
  EXPECT_FALSE(options::check_stored_image("media/" + std::string(63, 'a') + "g.png"));
  EXPECT_FALSE(options::check_stored_image("media/" + hex64 + "."));
  EXPECT_FALSE(options::check_stored_image("media/" + hex64));
  EXPECT_FALSE(options::check_stored_image("Media/" + hex64 + ".png"));
  EXPECT_FALSE(options::check_stored_image(""));
}

// Which extras are allowed depends on whether the type has a right answer. Among the choice types,
// confidence, explanations and correct marks belong to mc_single and mc_multi, live_result and
// free_text to polls, and segment only to the poll with a single choice.
TEST(OptionsValidate, ChoiceTypes) {
  // Two plain choices are enough for a poll, but mc_single and mc_multi also need a correct mark,
  // which rows pass through extra.
  const json two = choices(2);
  auto mc = [](const json& cs, const json& extra = json::object()) {
    json o = {{"choices", cs}};
    o.update(extra);
    return opts(o);
  };
  // A braced single string becomes a JSON array, so this is the list ["c0"] that correct expects
  // and not a bare text.
  const json c0 = {"c0"};
  // Ids are compared exactly, so a and A differ; an empty id gets the message for repeated ones. A
  // blank text is fine beside a stored image. Nine choices pass without images, but a single image
  // among them is refused. Lengths count characters without trailing blanks: 300 times ä is 600
  // bytes yet allowed. A blank explanation counts as none. For mc_single the entries of correct
  // are counted, so c0 twice is two. An unknown correct id is reported before the ban on marks in
  // polls, a wrong number of marks before all_or_nothing.
  const std::vector<Case> cases = {
      {"mc_single", mc(two, {{"correct", c0}}), "", ""},
      {"poll", mc(two, {{"confidence", true}}), "Die Konfidenz-Angabe gibt es nur bei Fragen mit richtiger Antwort",
       "The confidence rating is only available for questions with a correct answer"},
      {"poll_multi", mc(two, {{"segment", true}}),
       "Als Merkmal (Segmentierung) eignet sich nur eine Abstimmung mit einer Wahl",
       "Only a single-choice poll can serve as a segment"},
      {"poll", mc(two, {{"segment", true}, {"live_result", true}}), "", ""},
      {"mc_multi", mc(two, {{"live_result", true}}),
       "Ein Live-Ergebnis an der Wand gibt es nur bei Fragen ohne richtige Antwort",
       "A live result on the wall is only available for questions without a correct answer"},
      {"poll", mc(choices(1)), "Mindestens zwei Antwortoptionen angeben", "Provide at least two choices"},
      {"poll", mc(json::parse(R"([["a","x"],["b","y"],["a","z"]])")), "Antwortoptionen brauchen eindeutige IDs",
       "Choices need unique IDs"},
      {"poll", mc(json::parse(R"([["a","x"],["A","y"]])")), "", ""},
      {"poll", mc(json::parse(R"([["","x"],["b","y"]])")), "Antwortoptionen brauchen eindeutige IDs",
       "Choices need unique IDs"},
      {"poll", mc(json::parse(R"([["a","   "],["b","y"]])")), "Antwortoptionen brauchen einen Text oder ein Bild",
       "Choices need a text or an image"},
      {"poll", mc(json::parse(R"([["a","   ",")" + kImg + R"("],["b","y"]])")), "", ""},
      {"poll", mc(json::parse(R"([["a","x","media/x.png"],["b","y"]])")),
       "Bild einer Antwortoption fehlt in der Medienablage", "Image of a choice is not a stored image"},
      {"poll", mc(choices(9)), "", ""},
      {"poll", mc(choices(8, {{"image", kImg}})), "", ""},
      {"poll", mc([] { auto c = choices(9); c[3]["image"] = kImg; return c; }()),
       "Mit Bildern sind höchstens acht Antwortoptionen möglich", "With images, at most eight choices are possible"},
      {"poll", mc(choices(2, {{"alt", std::string(300, 'a') + "   "}})), "", ""},
      {"poll", mc(choices(2, {{"alt", std::string(301, 'a')}})),
       "Ein Alternativtext zu einem Bild darf höchstens 300 Zeichen lang sein",
       "An alternative text for an image may be at most 300 characters long"},
      {"poll", mc(choices(2, {{"alt", [] { std::string s; for (int i = 0; i < 300; ++i) s += "ä"; return s; }()}})),
       "", ""},
      {"poll", mc(choices(2, {{"explain", " \t"}})), "", ""},
      {"poll_multi", mc(choices(2, {{"explain", " ."}})),
       "Erklärungen zu den Antwortoptionen gibt es nur bei Einzel- und Mehrfachauswahl",
       "Explanations of choices are only available for single and multiple choice"},
      {"mc_single", mc(choices(2, {{"free_text", true}}), {{"correct", c0}}),
       "Ein Freitextfeld zur Option gibt es nur bei Abstimmungen",
       "A free-text field for a choice is only available for polls"},
      {"poll", mc([] { auto c = choices(3); c[1]["free_text"] = true; return c; }()), "", ""},
      {"poll", mc(choices(2, {{"free_text", true}})), "Höchstens eine Option mit Freitextfeld",
       "At most one choice with a free-text field"},
      {"mc_single", mc(choices(2, {{"explain", std::string(301, 'e')}}), {{"correct", c0}}),
       "Eine Erklärung zur Antwortoption darf höchstens 300 Zeichen lang sein",
       "An explanation of a choice may be at most 300 characters long"},
      {"poll", mc(two, {{"correct", {"zz"}}}), "Korrekt-Markierung verweist auf unbekannte Option",
       "Correct marker refers to an unknown choice"},
      {"mc_single", mc(two, {{"correct", {"c0", "c0"}}}), "Genau eine korrekte Option markieren",
       "Mark exactly one correct choice"},
      {"mc_single", mc(two), "Genau eine korrekte Option markieren", "Mark exactly one correct choice"},
      {"mc_multi", mc(two), "Mindestens eine korrekte Option markieren", "Mark at least one correct choice"},
      {"poll", mc(two, {{"correct", c0}}), "Abstimmungen haben keine korrekte Option", "Polls have no correct choice"},
      {"mc_multi", mc(two, {{"correct", {"c0", "c1"}}, {"all_or_nothing", true}}), "", ""},
      {"mc_single", mc(two, {{"correct", {"c0", "c1"}}, {"all_or_nothing", true}}),
       "Genau eine korrekte Option markieren", "Mark exactly one correct choice"},
      {"mc_single", mc(two, {{"correct", c0}, {"all_or_nothing", true}}),
       "all_or_nothing gibt es nur bei Mehrfachauswahl (mc_multi)",
       "all_or_nothing is only available for multiple choice (mc_multi)"},
  };
  expect_cases(cases);
}

// The size limits differ by type: ranking takes at most twelve elements, grid up to eight and
// possibly none, a scale no statements or two to eight. Twenty elements of an order question get
// past the count and fail only on the empty correct_order. For ranking a blank explain already
// counts as present, unlike for a poll.
TEST(OptionsValidate, ElementListTypes) {
  // key is not tied to lists: some rows use it to set a plain text such as x_min or label_max.
  auto with = [](std::string key, const json& list, json extra = json::object()) {
    json o = {{key, list}};
    o.update(extra);
    return opts(o);
  };
  // The budget range includes 10 and 1000, and a single element with a total of 5 is reported for
  // the element count first. correct_order must cover the elements and name no others, but a
  // repeat is tolerated: c1, c0, c0 passes for two elements. Grid labels count trailing blanks, so
  // 79 letters plus two blanks are 81, over the limit of 80. A scale counts both ends, so -10 to 0
  // has eleven steps. Its range is tested before its steps: for the smallest and largest 64-bit
  // numbers max - min would overflow.
  const std::vector<Case> cases = {
      {"ranking", with("items", choices(12)), "", ""},
      {"ranking", with("items", choices(13)), "Höchstens zwölf Elemente", "At most twelve elements"},
      {"ranking", with("items", choices(2, {{"explain", " "}})),
       "Erklärungen zu den Antwortoptionen gibt es nur bei Einzel- und Mehrfachauswahl",
       "Explanations of choices are only available for single and multiple choice"},
      {"ranking", with("items", choices(2, {{"image", kImg}})), "Bilder gibt es nur bei Auswahl- und Abstimmungsoptionen",
       "Images are only available for choice and poll options"},
      {"ranking", with("items", json::parse(R"([["a","x"],["a","y"]])")), "Elemente brauchen eindeutige IDs",
       "Elements need unique IDs"},
      {"ranking", with("items", json::parse(R"([["a","x"],["b"," "]])")), "Elemente dürfen nicht leer sein",
       "Elements must not be empty"},
      {"budget", with("items", choices(2), {{"total", 10}}), "", ""},
      {"budget", with("items", choices(2), {{"total", 1000}}), "", ""},
      {"budget", with("items", choices(2), {{"total", 9}}), "Das Punktebudget muss zwischen 10 und 1000 liegen",
       "The point budget must be between 10 and 1000"},
      {"budget", with("items", choices(2), {{"total", 1001}}), "Das Punktebudget muss zwischen 10 und 1000 liegen",
       "The point budget must be between 10 and 1000"},
      {"budget", with("items", choices(1), {{"total", 5}}), "Mindestens zwei Elemente angeben",
       "Provide at least two elements"},
      {"order", with("items", choices(20), {{"correct_order", json::array()}}),
       "Die korrekte Reihenfolge muss genau alle Elemente enthalten",
       "The correct order must contain exactly all elements"},
      {"order", with("items", choices(2), {{"correct_order", {"c1", "c0", "c0"}}}), "", ""},
      {"order", with("items", choices(2), {{"correct_order", {"c0"}}}),
       "Die korrekte Reihenfolge muss genau alle Elemente enthalten",
       "The correct order must contain exactly all elements"},
      {"order", with("items", choices(2), {{"correct_order", {"c0", "c1", "c2"}}}),
       "Die korrekte Reihenfolge muss genau alle Elemente enthalten",
       "The correct order must contain exactly all elements"},
      {"order", with("items", choices(1), {{"correct_order", {"c0"}}}), "Mindestens zwei Elemente angeben",
       "Provide at least two elements"},
      {"grid", "{}", "", ""},
      {"grid", with("items", choices(9)), "Höchstens acht Elemente", "At most eight elements"},
      {"grid", with("items", json::parse(R"([["p","x"]])")), "Die Kennung „p“ ist reserviert",
       "The ID “p” is reserved"},
      {"grid", with("items", json::parse(R"([["q","x",")" + kImg + R"("]])")), "Elemente dürfen nicht leer sein",
       "Elements must not be empty"},
      {"grid", with("quadrants", {"a", "b", "c"}), "Vier Quadranten-Beschriftungen oder keine",
       "Four quadrant labels or none"},
      {"grid", with("quadrants", {"a", "b", "c", std::string(81, 'q')}), "Beschriftungen höchstens 80 Zeichen",
       "Labels at most 80 characters"},
      {"grid", with("x_min", std::string(79, 'x') + "  "), "Beschriftungen höchstens 80 Zeichen",
       "Labels at most 80 characters"},
      {"scale", R"({"min":-10,"max":0})", "", ""},
      {"scale", R"({"min":0,"max":0})", "Die Skala braucht zwei bis elf Stufen", "The scale needs two to eleven steps"},
      {"scale", R"({"min":-11,"max":-5})", "Die Skala reicht höchstens von −10 bis 10",
       "The scale ranges from −10 to 10 at most"},
      {"scale", R"({"min":-9223372036854775808,"max":9223372036854775807})",
       "Die Skala reicht höchstens von −10 bis 10", "The scale ranges from −10 to 10 at most"},
      {"scale", with("label_min", [] { std::string s; for (int i = 0; i < 40; ++i) s += "ü"; return s; }()), "", ""},
      {"scale", with("label_max", std::string(41, 'l')), "Eine Beschriftung der Skala darf höchstens 40 Zeichen lang sein",
       "A scale label may be at most 40 characters long"},
      {"scale", with("statements", choices(1)), "Eine Skala mit Aussagen braucht zwei bis acht Aussagen",
       "A scale with statements needs two to eight statements"},
      {"scale", with("statements", choices(9)), "Eine Skala mit Aussagen braucht zwei bis acht Aussagen",
       "A scale with statements needs two to eight statements"},
      {"scale", with("statements", choices(2, {{"explain", "x"}})), "Aussagen einer Skala tragen weder Bild noch Erklärung",
       "Statements of a scale carry neither image nor explanation"},
      {"scale", with("statements", json::parse(R"([["a","x"],["a","y"]])")), "Aussagen brauchen eindeutige IDs",
       "Statements need unique IDs"},
      {"scale", with("statements", json::parse(R"([["a","x"],["b",""]])")), "Aussagen dürfen nicht leer sein",
       "Statements must not be empty"},
  };
  expect_cases(cases);
}

TEST(OptionsValidate, ImageTypes) {
  auto hotspot = [](json regions, json extra = json::object()) {
    json o = {{"image", kImg}, {"regions", regions}};
    o.update(extra);
    return opts(o);
  };
  auto region = [](double x, double y, double w, double h) { return json{{"x", x}, {"y", y}, {"w", w}, {"h", h}}; };
  // These regions are valid on their own, so only their number, one above ten, can trip the check.
  json eleven = json::array();
  for (int i = 0; i < 11; ++i) eleven.push_back(region(0, 0, 0.5, 0.5));
  // Regions are fractions of the picture and may reach its edge with a little room for rounding:
  // 0.5 + 0.5000000005 passes, 0.5 + 0.51 = 1.01 does not. A width of 0 or a negative x is
  // refused. A hotspot without regions is valid but has no right answer, which is why confidence
  // fails there, and that check comes even before the one for the missing picture.
  const std::vector<Case> cases = {
      {"hotspot", R"({"image":"","confidence":true})", "Die Konfidenz-Angabe gibt es nur bei Fragen mit richtiger Antwort",
       "The confidence rating is only available for questions with a correct answer"},
      {"hotspot", R"({"image":""})", "Die Bildfrage braucht ein Bild", "The image question needs an image"},
      {"hotspot", hotspot(json::array()), "", ""},
      {"hotspot", hotspot(json::array({region(0.5, 0, 0.5000000005, 1)})), "", ""},
      {"hotspot", hotspot(json::array({region(0.5, 0, 0.51, 1)})), "Zielflächen müssen innerhalb des Bildes liegen",
       "Target areas must lie within the image"},
      {"hotspot", hotspot(json::array({region(0.5, 0, 0, 1)})), "Zielflächen müssen innerhalb des Bildes liegen",
       "Target areas must lie within the image"},
      {"hotspot", hotspot(json::array({region(-0.1, 0, 0.5, 1)})), "Zielflächen müssen innerhalb des Bildes liegen",
       "Target areas must lie within the image"},
      {"hotspot", hotspot(eleven), "Höchstens zehn Zielflächen", "At most ten target areas"},
      {"hotspot", hotspot(json::array(), {{"alt", std::string(301, 'a')}}),
       "Ein Alternativtext zu einem Bild darf höchstens 300 Zeichen lang sein",
       "An alternative text for an image may be at most 300 characters long"},
  };
  expect_cases(cases);

  // extra is merged last, so an id in it gives the categories one shared id, and a blank text_md
  // replaces the K.
  auto cats = [](int n, json extra = json::object()) {
    json out = json::array();
    for (int i = 0; i < n; ++i) {
      json c = {{"id", "k" + std::to_string(i)}, {"text_md", "K"}};
      c.update(extra);
      out.push_back(c);
    }
    return out;
  };
  // The items refer to k0 and k1, so a valid row needs at least the two categories that cats(2)
  // makes.
  const json items = json::parse(R"([{"id":"i0","text_md":"a","category":"k0"},{"id":"i1","text_md":"b","category":"k1"}])");
  auto matching = [&](json categories, json its, json extra = json::object()) {
    json o = {{"categories", categories}, {"items", its}};
    o.update(extra);
    return opts(o);
  };
  // Covers the whole picture and reaches its edges exactly. Several categories may carry it at
  // once, so places may overlap.
  const json full = region(0, 0, 1, 1);
  // The question image turns matching into labeling and changes the rules. With it a category must
  // have a region but may have an empty text, and at most ten are allowed; without it a region is
  // refused, the text is required and fifteen categories pass. A row with one category reports
  // that count and not the unknown k1 of the second item, so the number of categories is judged
  // before the items. Category ids are matched exactly, so K0 is unknown. In the array form of an
  // item the third element is its category.
  const std::vector<Case> m = {
      {"matching", matching(cats(15), items), "", ""},
      {"matching", matching(cats(2, {{"explain", "x"}}), items),
       "Erklärungen zu den Antwortoptionen gibt es nur bei Einzel- und Mehrfachauswahl",
       "Explanations of choices are only available for single and multiple choice"},
      {"matching", matching(cats(2, {{"image", "media/x"}}), items),
       "Bild einer Kategorie oder eines Elements fehlt in der Medienablage",
       "Image of a category or element is not a stored image"},
      {"matching", matching(cats(2), items, {{"alt", std::string(301, 'x')}}),
       "Ein Alternativtext zu einem Bild darf höchstens 300 Zeichen lang sein",
       "An alternative text for an image may be at most 300 characters long"},
      {"matching", matching(cats(1), items), "Mindestens zwei Kategorien angeben", "Provide at least two categories"},
      {"matching", matching(cats(2, {{"id", "k"}}), items), "Kategorien brauchen eindeutige IDs",
       "Categories need unique IDs"},
      {"matching", matching(cats(2, {{"region", full}}), items, {{"image", "x.png"}}),
       "Das Bild zum Beschriften fehlt in der Medienablage", "The image for labeling is not a stored image"},
      {"matching", matching(cats(2), items, {{"image", kImg}}),
       "Beim Beschriften braucht jede Kategorie eine Stelle innerhalb des Bildes",
       "When labeling, every category needs an area within the image"},
      {"matching", matching(cats(11, {{"region", full}}), items, {{"image", kImg}}), "Höchstens zehn Stellen im Bild",
       "At most ten areas in the image"},
      {"matching", matching(cats(2, {{"region", full}, {"text_md", ""}}), items, {{"image", kImg}}), "", ""},
      {"matching", matching(cats(2, {{"region", full}}), items), "Stellen gibt es nur mit einem Bild zum Beschriften",
       "Areas only exist with an image for labeling"},
      {"matching", matching(cats(2, {{"text_md", " "}}), items), "Kategorien dürfen nicht leer sein",
       "Categories must not be empty"},
      {"matching", matching(cats(2), json::array({items[0]})), "Mindestens zwei Elemente angeben",
       "Provide at least two elements"},
      {"matching", matching(cats(2), json::array({items[0], items[0]})), "Elemente brauchen eindeutige IDs",
       "Elements need unique IDs"},
      {"matching", matching(cats(2), json::parse(R"([["i0"," ","k0"],["i1","b","k1"]])")),
       "Elemente dürfen nicht leer sein", "Elements must not be empty"},
      {"matching", matching(cats(2), json::parse(R"([["i0","a","K0"],["i1","b","k1"]])")),
       "Jedes Element braucht eine bekannte Kategorie", "Each element needs a known category"},
  };
  expect_cases(m);
}

// Upload settings hang on upload: file types, size and file count are refused without it, though
// an empty type list passes. Types must be known, in lower case and named once. The size is one of
// four fixed values, so 25 fails although it lies between 20 and 50. Where both limits of a
// wordcloud are wrong, max_words is reported before max_len. A tolerance of -0.0 passes because it
// is not less than zero.
TEST(OptionsValidate, OpenNumberWordAndInfoTypes) {
  // 200 characters but 400 bytes in UTF-8, so a limit that counted bytes would refuse it.
  const std::string accents = [] { std::string s; for (int i = 0; i < 200; ++i) s += "é"; return s; }();
  json many = json::array();
  for (int i = 0; i < 21; ++i) many.push_back("a");
  // A link is trimmed at both ends, but a blank inside it is refused, and so is an escaped
  // no-break space. Its scheme must be in lower case, and mailto needs an @ in what follows.
  // Button labels depend on ack: yesno may have both, ok only ack_yes, none has no label at all,
  // and for yesno ack_no needs ack_yes beside it. The row with the 61-character label also gives a
  // link, because a label without a link is a fault of its own.
  const std::vector<Case> cases = {
      {"open", "{}", "", ""},
      {"open", R"({"max_len":0})", "Maximale Länge muss zwischen 1 und 10000 liegen",
       "Maximum length must be between 1 and 10000"},
      {"open", R"({"max_len":10001})", "Maximale Länge muss zwischen 1 und 10000 liegen",
       "Maximum length must be between 1 and 10000"},
      {"open", R"({"upload":true,"upload_types":["pdf","pdf"]})",
       "upload_types nennt eine unbekannte oder doppelte Dateiart, oder upload fehlt",
       "upload_types names an unknown or duplicate file type, or upload is missing"},
      {"open", R"({"upload":true,"upload_types":["PDF"]})",
       "upload_types nennt eine unbekannte oder doppelte Dateiart, oder upload fehlt",
       "upload_types names an unknown or duplicate file type, or upload is missing"},
      {"open", R"({"upload_types":["pdf"]})", "upload_types nennt eine unbekannte oder doppelte Dateiart, oder upload fehlt",
       "upload_types names an unknown or duplicate file type, or upload is missing"},
      {"open", R"({"upload":false,"upload_types":[]})", "", ""},
      {"open", R"({"upload":true,"upload_types":["pdf","zip"],"upload_max_mb":50,"upload_max_files":5})", "", ""},
      {"open", R"({"upload":true,"upload_max_mb":25})", "upload_max_mb muss 5, 10, 20 oder 50 sein und braucht upload",
       "upload_max_mb must be 5, 10, 20 or 50 and needs upload"},
      {"open", R"({"upload_max_mb":10})", "upload_max_mb muss 5, 10, 20 oder 50 sein und braucht upload",
       "upload_max_mb must be 5, 10, 20 or 50 and needs upload"},
      {"open", R"({"upload":true,"upload_max_files":0})",
       "upload_max_files muss zwischen 1 und 5 liegen und braucht upload",
       "upload_max_files must be between 1 and 5 and needs upload"},
      {"open", opts({{"accept", many}}), "Höchstens 20 Lösungsvarianten mit je 1 bis 200 Zeichen",
       "At most 20 accepted answers of 1 to 200 characters each"},
      {"open", R"({"accept":["ok","   "]})", "Höchstens 20 Lösungsvarianten mit je 1 bis 200 Zeichen",
       "At most 20 accepted answers of 1 to 200 characters each"},
      {"open", opts({{"accept", {accents}}}), "", ""},
      {"numeric", R"({"answer":1,"tolerance":-0.0})", "", ""},
      {"numeric", R"({"answer":1,"tolerance":-0.001})", "Toleranz darf nicht negativ sein",
       "Tolerance must not be negative"},
      {"estimate", R"({"reference":1e308})", "", ""},
      {"wordcloud", "{}", "", ""},
      {"wordcloud", R"({"max_terms":4})", "An der Wand stehen 5 bis 100 Begriffe", "The wall shows 5 to 100 terms"},
      {"wordcloud", R"({"max_words":0,"max_len":1})", "Je Person sind ein bis fünf Begriffe möglich",
       "Each person may enter one to five terms"},
      {"wordcloud", R"({"max_len":61})", "Ein Begriff darf 2 bis 60 Zeichen lang sein",
       "A term may be 2 to 60 characters long"},
      {"ideas", "{}", "", ""},
      {"ideas", R"({"max_len":9})", "Ideenwand: 1 bis 10 Ideen je Person, je 10 bis 280 Zeichen",
       "Idea wall: 1 to 10 ideas per person, 10 to 280 characters each"},
      {"ideas", R"({"max_ideas":11})", "Ideenwand: 1 bis 10 Ideen je Person, je 10 bis 280 Zeichen",
       "Idea wall: 1 to 10 ideas per person, 10 to 280 characters each"},
      {"info", "{}", "", ""},
      {"info", R"({"url":"  https://example.org  ","url_label":"Mehr"})", "", ""},
      {"info", R"({"url":"https://exa mple.org"})", "Der Link muss mit http://, https:// oder mailto: beginnen",
       "The link must start with http://, https:// or mailto:"},
      {"info", R"({"url":"https://example.org/\u00a0x"})", "Der Link muss mit http://, https:// oder mailto: beginnen",
       "The link must start with http://, https:// or mailto:"},
      {"info", R"({"url":"mailto:someone"})", "Der Link muss mit http://, https:// oder mailto: beginnen",
       "The link must start with http://, https:// or mailto:"},
      {"info", R"({"url":"mailto:a@b.de"})", "", ""},
      {"info", R"({"url":"HTTP://example.org"})", "Der Link muss mit http://, https:// oder mailto: beginnen",
       "The link must start with http://, https:// or mailto:"},
      {"info", R"({"url":"ftp://example.org"})", "Der Link muss mit http://, https:// oder mailto: beginnen",
       "The link must start with http://, https:// or mailto:"},
      {"info", opts({{"url", "http://x"}, {"url_label", std::string(61, 'l')}}),
       "Die Beschriftung des Links darf höchstens 60 Zeichen lang sein",
       "The link label may be at most 60 characters long"},
      {"info", R"({"url_label":"Mehr"})", "Ohne Link darf keine Beschriftung des Links stehen",
       "Without a link there must be no link label"},
      {"info", R"({"ack":"OK"})", "Unbekannte Rückmeldung für die Mitteilung",
       "Unknown acknowledgment for the announcement"},
      {"info", opts({{"ack_yes", std::string(41, 'y')}}), "Eine Knopf-Beschriftung darf höchstens 40 Zeichen lang sein",
       "A button label may be at most 40 characters long"},
      {"info", R"({"ack":"yesno","ack_no":"Nein"})", "Ohne die erste Beschriftung gibt es keinen zweiten Knopf",
       "Without the first label there is no second button"},
      {"info", R"({"ack":"yesno","ack_yes":"Ja","ack_no":"Nein"})", "", ""},
      {"info", R"({"ack":"ok","ack_yes":"Gelesen"})", "", ""},
      {"info", R"({"ack":"ok","ack_yes":"Ja","ack_no":"Nein"})", "Ein einzelner Knopf hat nur die erste Beschriftung",
       "A single button has only the first label"},
      {"info", R"({"ack":"none","ack_yes":"Ja"})", "Ohne Rückmeldung darf keine Knopf-Beschriftung stehen",
       "Without acknowledgment there must be no button label"},
  };
  expect_cases(cases);
}

// Declared names are checked before the solutions are read: the row with sin and the answer x
// reports the name, not that x is undeclared.
TEST(OptionsValidate, FormulaNamesAndLengths) {
  // A name consists of letters, ä included, and eleven of them are too many. Digits and the
  // underscore are refused here although the term reader accepts x2 and x_ as terms. Function
  // names are matched in their exact spelling, so Sin may be a variable. A solution of 201
  // characters fails on the limit set here, well below the 1000 that the reader itself allows.
  const std::vector<Case> cases = {
      {"formula", R"({"answers":[]})", "Eine bis zehn Lösungen angeben", "Provide one to ten solutions"},
      {"formula", R"({"answers":["1","2","3","4","5","6","7","8","9","10","11"]})", "Eine bis zehn Lösungen angeben",
       "Provide one to ten solutions"},
      {"formula", R"({"answers":["x"],"variables":["sin"]})", "Variablen: Namen aus Buchstaben, keine Funktionsnamen",
       "Variables: names made of letters, no function names"},
      {"formula", R"({"answers":["x"],"variables":["x1"]})", "Variablen: Namen aus Buchstaben, keine Funktionsnamen",
       "Variables: names made of letters, no function names"},
      {"formula", R"({"answers":["x"],"variables":["a_b"]})", "Variablen: Namen aus Buchstaben, keine Funktionsnamen",
       "Variables: names made of letters, no function names"},
      {"formula", R"({"answers":["x"],"variables":[""]})", "Variablen: Namen aus Buchstaben, keine Funktionsnamen",
       "Variables: names made of letters, no function names"},
      {"formula", R"({"answers":["x"],"variables":["abcdefghijk"]})",
       "Variablen: Namen aus Buchstaben, keine Funktionsnamen", "Variables: names made of letters, no function names"},
      {"formula", R"({"answers":["x"],"variables":["x","Sin","ä"]})", "", ""},
      {"formula", R"({"answers":[""]})", "Lösungen: 1 bis 200 Zeichen", "Solutions: 1 to 200 characters"},
      {"formula", opts({{"answers", {std::string(201, 'x')}}}), "Lösungen: 1 bis 200 Zeichen",
       "Solutions: 1 to 200 characters"},
  };
  expect_cases(cases);
}

TEST(OptionsValidate, FormulaSolutionsAreReadAsTerms) {
  // With declared variables a solution may use no others, while an unused one such as y does no
  // harm; without a list the letters are free. One unreadable solution beside a readable one is
  // enough to fail, and the message quotes it. The reader's decimal comma applies here too, so
  // 1,5x is 1.5 times x.
  const std::vector<Case> cases = {
      {"formula", R"({"answers":["2x+1"],"variables":["x","y"]})", "", ""},
      {"formula", R"({"answers":["x+z"],"variables":["x","y"]})",
       "Eine Lösung nutzt eine Variable, die nicht in der Liste steht",
       "A solution uses a variable that is not in the list"},
      {"formula", R"({"answers":["x+z"]})", "", ""},
      {"formula", R"({"answers":["1,5x"],"variables":["x"]})", "", ""},
      // e is Euler's number, with or without declared variables
      {"formula", R"({"answers":["e^x"],"variables":["x"]})", "", ""},
      {"formula", R"({"answers":["2e"]})", "", ""},
      {"formula", R"({"answers":["x","(x+1"],"variables":["x"]})", "Lösung lässt sich nicht lesen: „(x+1“",
       "Solution cannot be read: „(x+1“"},
  };
  expect_cases(cases);
}

}  // namespace

}  // namespace hw::test
