/*
 * Checks how answers turn into the result JSON of scales, word clouds, idea walls, hotspots,
 * grids, rankings, budgets and formulas, and how free texts are accepted. A typical test hands an
 * options object and a list of answer payloads to one result function, then compares single fields
 * or the whole dump. Malformed answers are mixed in, so the counts show which ones are left out.
 * Dumps are stable because nlohmann::json sorts object keys, and they tell 2.0 from 2, which a
 * comparison with == does not.
 */
#include "session/results.hpp"

#include <gtest/gtest.h>

#include "session/crypto.hpp"

namespace hw::session {
namespace {

using nlohmann::json;

// Answers are written as JSON text so that a case shows the exact type of a value, such as a
// number against the same number in quotes.
std::vector<json> parse_all(std::initializer_list<const char*> texts) {
  std::vector<json> out;
  for (const char* t : texts) out.push_back(json::parse(t));
  return out;
}

// The inner braces hold one pair that starts with a string, which nlohmann::json reads as an
// object: 3 becomes {"value":3}.
std::vector<json> values(std::initializer_list<json> vs) {
  std::vector<json> out;
  for (const auto& v : vs) out.push_back({{"value", v}});
  return out;
}

// ---- Scale ----

TEST(ScaleResultTest, CountsMeanAndMedian) {
  json opts = {{"min", 1}, {"max", 3}};
  struct Case {
    std::vector<json> answers;
    const char* counts;
    json mean, median;
  };
  // There is one slot per step from min to max, so the answers 1 and 3 give [1,0,1]. For 1, 1, 2,
  // 3 the mean is 7/4 = 1.75 and the median lies halfway between the middle values 1 and 2.
  // Without answers both are null, not 0.
  for (const Case& c : std::vector<Case>{{values({1, 3}), "[1,0,1]", 2.0, 2.0},
                                         {values({2, 3}), "[0,1,1]", 2.5, 2.5},
                                         {values({3, 3, 3}), "[0,0,3]", 3.0, 3.0},
                                         {values({1, 1, 2, 3}), "[2,1,1]", 1.75, 1.5},
                                         {{}, "[0,0,0]", nullptr, nullptr}}) {
    json r = scale_result(opts, c.answers);
    EXPECT_EQ(r["counts"], json::parse(c.counts));
    EXPECT_EQ(r["mean"], c.mean) << r;
    EXPECT_EQ(r["median"], c.median) << r;
  }
  // The dump fixes what == would let pass: mean and median stay floating-point even when whole,
  // and labels missing from the options become empty strings.
  json r = scale_result(opts, values({1, 3}));
  EXPECT_EQ(r.dump(), R"({"count":2,"counts":[1,0,1],"kind":"scale","label_max":"","label_min":"","max":3,)"
                      R"("mean":2.0,"median":2.0,"min":1})");
}

// Bounds of -2 and 2 give five slots, and a value goes into slot value - min, so -2 lands in slot
// 0. 3, 9 and -3 lie outside; an object without a value and an array are passed over.
TEST(ScaleResultTest, OnlyIntegersWithinTheBoundsCount) {
  std::vector<json> answers = values({-2, 3, 9, -3});
  for (const char* odd : {R"({"value":3.0})", R"({"value":"3"})", R"({"other":1})", R"([1])"})
    answers.push_back(json::parse(odd));
  json r = scale_result({{"min", -2}, {"max", 2}}, answers);
  EXPECT_EQ(r["counts"], json::parse("[1,0,0,0,0]"));
  EXPECT_EQ(r["count"], 1);
  EXPECT_EQ(r["min"], -2);
}

TEST(ScaleResultTest, BadBoundsFallBackToFiveSteps) {
  // Both bounds are replaced together, never just one. Ascending order alone is not enough: 0 to
  // 4000000000 and -100 to -50 are turned down as well.
  for (const char* opts : {R"({"min":3,"max":3})", R"({"min":5,"max":1})", R"({"min":0,"max":4000000000})",
                           R"({"min":-100,"max":-50})"}) {
    json r = scale_result(json::parse(opts), values({1, 5}));
    EXPECT_EQ(r["counts"], json::parse("[1,0,0,0,1]")) << opts;
    EXPECT_EQ(r["min"], 1);
    EXPECT_EQ(r["max"], 5);
  }
}

TEST(ScaleResultTest, Statements) {
  // A statement without an id cannot be matched to any answer and is dropped, so two of the three
  // remain.
  json opts = json::parse(R"({"statements":[{"id":"s1","text_md":"Eins"},{"id":"s2"},{"text_md":"ohne id"}],
                              "label_min":null,"label_max":"gut"})");
  auto answers = parse_all({R"({"values":{"s1":1,"s2":5}})", R"({"values":{"s1":2,"s2":"x"}})", R"({"values":{}})",
                            R"({"value":3})"});
  json r = scale_result(opts, answers);
  EXPECT_EQ(r["count"], 3) << "every answer whose values is an object";
  // The overall counts pool all statements: 1 and 2 from s1 and 5 from s2. The text "x" adds
  // nothing, but its answer still counts as given.
  EXPECT_EQ(r["counts"], json::parse("[1,1,0,0,1]"));
  // A label given as null stays null, while one that is absent becomes an empty string.
  EXPECT_TRUE(r["label_min"].is_null());
  EXPECT_EQ(r["label_max"], "gut");
  ASSERT_EQ(r["statements"].size(), 2u);
  EXPECT_EQ(r["statements"][0].dump(), R"({"counts":[1,1,0,0,0],"id":"s1","mean":1.5,"median":1.5,"text_md":"Eins"})");
  EXPECT_EQ(r["statements"][1]["counts"], json::parse("[0,0,0,0,1]"));
  EXPECT_TRUE(r["statements"][1]["text_md"].is_null());
  EXPECT_FALSE(scale_result(json::object(), {}).contains("statements"));
  EXPECT_EQ(scale_result(opts, parse_all({R"({"values":{}})"}))["count"], 1);
}

// ---- Word cloud ----

TEST(WordcloudResultTest, NormalisedTerms) {
  struct Case {
    const char* in;
    const char* key;
  };
  // Case is folded beyond ASCII, runs of blanks shrink to one, and punctuation goes only at the
  // ends: the comma and the apostrophe inside stay. A no-break space is trimmed too, which exposes
  // the full stop before it. Pure punctuation leaves an empty key.
  for (const Case& c : std::vector<Case>{{"  Hallo,   Welt! ", "hallo, welt"},
                                         {"„Test“", "test"},
                                         {"(Mensa)", "mensa"},
                                         {"« Äpfel »", "äpfel"},
                                         {"...", ""},
                                         {"Ende.\u00A0", "ende"},
                                         {"it's", "it's"}})
    EXPECT_EQ(normalize_term(c.in), c.key) << c.in;
  // Of five entries two remain: "apfel" has the same key as "Apfel" before it, 3 is not a string,
  // and "..." has an empty key. The shown form keeps its case and punctuation; only the blanks are
  // tidied.
  auto words = wordcloud_words(json::parse(R"({"words":["  Hallo,   Welt! ","Apfel","apfel",3,"..."]})"));
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].shown, "Hallo, Welt!");
  EXPECT_EQ(words[0].key, "hallo, welt");
  EXPECT_EQ(words[1].shown, "Apfel");
}

TEST(WordcloudResultTest, CountsAnswersPerTerm) {
  auto r = wordcloud_result(parse_all({R"({"words":["Mensa"]})", R"({"words":["mensa","b"]})", R"({"words":["Mensa","a"]})",
                                       R"({"words":["a","b"]})", R"({"words":["a"]})", R"({"words":["A","c"]})",
                                       R"({"words":[1,2]})", R"({"other":1})"}));
  // An answer counts only if it has at least one usable word, so [1,2] and the object without
  // words are missing from the six.
  EXPECT_EQ(r["count"], 6);
  EXPECT_EQ(r["kind"], "wordcloud");
  // Terms are ordered by the number of answers, highest first. The text is the most frequent
  // spelling: "Mensa" was given twice and "mensa" once, "a" three times and "A" once.
  EXPECT_EQ(r["terms"].dump(), R"([{"count":4,"key":"a","text":"a"},{"count":3,"key":"mensa","text":"Mensa"},)"
                               R"({"count":2,"key":"b","text":"b"},{"count":1,"key":"c","text":"c"}])");
  // Equally frequent shown forms: the first one met.
  auto tie = wordcloud_result(parse_all({R"({"words":["Uni"]})", R"({"words":["UNI"]})"}));
  EXPECT_EQ(tie["terms"][0]["text"], "Uni");
}

// ---- Idea wall ----

TEST(IdeasResultTest, KeysAreStableDigests) {
  std::string data = "dev-1";
  // Appends 42 as eight bytes with the lowest first: 0x2a, then seven zeros. The digest depends on
  // this byte order, so another layout would change the keys of existing ideas.
  for (int i = 0; i < 8; ++i) data.push_back(i == 0 ? '\x2a' : '\0');
  // Ten hex digits of the digest, then the position of the idea within its answer, which keeps
  // several ideas of one device apart.
  EXPECT_EQ(idea_key("dev-1", 42, 3), crypto::sha256_hex(data).substr(0, 10) + "-3");
  EXPECT_EQ(idea_key("dev-1", 42, 3), idea_key("dev-1", 42, 3));
  EXPECT_NE(idea_key("dev-1", 43, 3), idea_key("dev-1", 42, 3));
  // The defaults are 3 ideas of 140 characters. Each limit falls back on its own: a max_len of -1
  // is replaced while the valid 5 stays.
  EXPECT_EQ(ideas_limits(json::object()), std::pair(3u, 140u));
  EXPECT_EQ(ideas_limits(json::parse(R"({"max_ideas":5,"max_len":-1})")), std::pair(5u, 140u));
}

TEST(IdeasResultTest, LabelsOfOneAnswer) {
  using L = std::vector<std::string>;
  // The result always has the requested length: short lists are filled with empty labels and long
  // ones cut. Text that is not a JSON list, or a list with one entry that is not a string, gives
  // empty labels throughout; the valid "A" beside the 1 is not rescued.
  EXPECT_EQ(idea_labels(std::string(R"(["A"])"), 3), (L{"A", "", ""}));
  EXPECT_EQ(idea_labels(std::string(R"(["A","B","C"])"), 2), (L{"A", "B"}));
  EXPECT_EQ(idea_labels(std::string("A"), 3), (L{"", "", ""}));
  EXPECT_EQ(idea_labels(std::string(R"(["A",1])"), 2), (L{"", ""}));
  EXPECT_EQ(idea_labels(std::nullopt, 1), (L{""}));
}

TEST(IdeasResultTest, IdeasGroupsAndThePlenum) {
  // dev-a contributes two ideas because 7 is not text, dev-b one, and dev-c has none and is not
  // counted. The entry with the client name plenum is left out altogether, so the count is 2.
  std::vector<IdeaInput> in{
      {"dev-a", json::parse(R"({"ideas":["Mehr Licht","Ruhe",7]})"), std::string(R"(["Raum","Raum"])")},
      {"dev-b", json::parse(R"({"ideas":["Kaffee"]})"), std::string(R"(["Essen"])")},
      {"dev-c", json::parse(R"({"ideas":[]})"), std::nullopt},
      {"plenum", json::parse(R"({"ideas":["vom Plenum"]})"), std::nullopt},
  };
  json r = ideas_result(9, in, {"Leer", "Essen", "Aaa"});
  EXPECT_EQ(r["count"], 2);
  EXPECT_EQ(r["kind"], "ideas");
  // Groups come by size, largest first, and by name where sizes are equal, so Aaa stands before
  // Leer. Names passed in appear even when no idea belongs to them.
  EXPECT_EQ(r["groups"].dump(),
            R"([{"name":"Raum","size":2},{"name":"Essen","size":1},{"name":"Aaa","size":0},{"name":"Leer","size":0}])");
  ASSERT_EQ(r["ideas"].size(), 3u);
  // Ideas are sorted by key and thus by digest, so their order does not follow the order of the
  // answers.
  for (std::size_t i = 1; i < 3; ++i) EXPECT_LT(r["ideas"][i - 1]["key"], r["ideas"][i]["key"]);
  for (const auto& idea : r["ideas"]) EXPECT_NE(idea["text"], "vom Plenum");
  json first_of_a = {{"group", "Raum"}, {"key", idea_key("dev-a", 9, 0)}, {"text", "Mehr Licht"}};
  EXPECT_NE(std::find(r["ideas"].begin(), r["ideas"].end(), first_of_a), r["ideas"].end());
}

// ---- Hotspot and grid ----

TEST(HotspotResultTest, PointsHitsAndRounding) {
  // On both axes the first region runs from 0.25 to 0.5 and the second from 0.3 to 0.8. The point
  // (0.35, 0.35) lies in both, while (0.0625, 0.1) lies in neither.
  json opts = json::parse(R"({"image":"media/x.png","regions":[{"x":0.25,"y":0.25,"w":0.25,"h":0.25},
                                                                 {"x":0.3,"y":0.3,"w":0.5,"h":0.5}]})");
  auto answers = parse_all({R"({"x":0.5,"y":0.5})", R"({"x":0.0625,"y":0.1})", R"({"x":1.2,"y":0.5})",
                            R"({"x":0.4})", R"({"x":0.35,"y":0.35})", R"({"x":"0.3","y":0.3})"});
  json r = hotspot_result(opts, answers);
  // A coordinate above 1, a missing y and an x given as text each rule out the whole answer,
  // leaving three of six.
  EXPECT_EQ(r["count"], 3);
  EXPECT_EQ(r["hits"], 2) << "a click on the edge hits; one in two regions counts once";
  // Coordinates are rounded to three places, so 0.0625 becomes 0.063.
  EXPECT_EQ(r["points"], json::parse("[[0.5,0.5],[0.063,0.1],[0.35,0.35]]"));
  EXPECT_EQ(r["image"], "media/x.png");
  EXPECT_EQ(r["alt"], "");
  EXPECT_EQ(r["regions"][0].dump(), R"({"h":0.25,"w":0.25,"x":0.25,"y":0.25})");

  // A region without h is not usable. With no usable region hits is null, which keeps "nothing to
  // hit" apart from 0, "nobody hit"; the points are still reported.
  for (const char* no_regions : {R"({})", R"({"regions":[{"x":0.1,"y":0.1,"w":0.1}]})"}) {
    json n = hotspot_result(json::parse(no_regions), answers);
    EXPECT_TRUE(n["hits"].is_null()) << no_regions;
    EXPECT_EQ(n["count"], 3);
    EXPECT_EQ(n["points"].size(), 3u);
  }
  // Both ends of the range from 0 to 1 belong to it, and anything below 0 is refused.
  EXPECT_FALSE(question::hotspot_point(json::parse(R"({"x":-0.0001,"y":0})")).has_value());
  EXPECT_TRUE(question::hotspot_point(json::parse(R"({"x":0,"y":1})")).has_value());
}

TEST(GridResultTest, QuadrantsMeansAndDefaultItem) {
  json opts = json::parse(R"({"items":[{"id":"a","text_md":"A"},{"id":"b"}],"x_min":"links","quadrants":["1","2","3","4"]})");
  auto answers = parse_all({R"({"points":{"a":[0.5,0.5],"b":[0.49,0.5]}})", R"({"points":{"a":[0.5,0.25,9],"zz":[0.1,0.1]}})",
                            R"({"points":{"b":[0.2,0.2]}})", R"({"points":{"zz":[0.2,0.2],"a":["x",1]}})",
                            R"({"points":[1,2]})"});
  json r = grid_result(opts, answers);
  // The unknown item zz and the surplus third number 9 are ignored without spoiling the rest of
  // the answer. The last two answers have no usable point and do not count.
  EXPECT_EQ(r["count"], 3);
  // The value 0.5 belongs to the upper half on both axes. That puts (0.5, 0.5), (0.49, 0.5), (0.5,
  // 0.25) and (0.2, 0.2) into four different quadrants.
  EXPECT_EQ(r["quadrants"], json::parse("[1,1,1,1]"));
  // The third number is the item's index in the options: 0 for a, 1 for b.
  EXPECT_EQ(r["points"], json::parse("[[0.5,0.5,0],[0.49,0.5,1],[0.5,0.25,0],[0.2,0.2,1]]"));
  // The mean is taken per axis: x stays 0.5 and y is (0.5 + 0.25) / 2 = 0.375.
  EXPECT_EQ(r["items"][0].dump(), R"({"id":"a","mean":[0.5,0.375],"n":2,"text_md":"A"})");
  EXPECT_TRUE(r["items"][1]["text_md"].is_null());
  EXPECT_EQ(r["labels"].dump(), R"({"items":[{"id":"a","text_md":"A"},{"id":"b"}],"quadrants":["1","2","3","4"],)"
                                R"("x_max":"","x_min":"links","y_max":"","y_min":""})");

  json means = grid_result(json::parse(R"({"items":[{"id":"a"},{"id":"b"}]})"),
                           parse_all({R"({"points":{"a":[0.25,0.5]}})", R"({"points":{"a":[0.75,1]}})"}));
  EXPECT_EQ(means["items"][0]["mean"], json::parse("[0.5,0.75]"));
  EXPECT_EQ(means["items"][0]["n"], 2);
  EXPECT_TRUE(means["items"][1]["mean"].is_null());
  EXPECT_EQ(means["items"][1]["n"], 0);

  // Options without items yield a single item p, so a grid with one unnamed point needs no item
  // list. The labels still show the list as empty.
  EXPECT_EQ(grid_items(json::object()), std::vector<std::string>{"p"});
  json plain = grid_result(json::object(), parse_all({R"({"points":{"p":[0.2,0.7]}})"}));
  EXPECT_EQ(plain["items"].dump(), R"([{"id":"p","mean":[0.2,0.7],"n":1,"text_md":null}])");
  // The first quadrant is the one with x below 0.5 and y from 0.5 up.
  EXPECT_EQ(plain["quadrants"], json::parse("[1,0,0,0]"));
  EXPECT_EQ(plain["labels"]["items"], json::array());
}

// ---- Ranking and budget ----

TEST(RankingResultTest, PlacesMeansAndOrder) {
  json opts = json::parse(R"({"items":[{"id":"a","text_md":"A"},{"id":"b"},{"id":"c"},{"id":"d"}]})");
  auto answers = parse_all({R"({"order":["a","b","c"]})", R"({"order":["b","a","c"]})", R"({"order":["x","y"]})",
                            R"({"order":"a"})"});
  json r = order_result(opts, answers);
  // An order naming only unknown ids and an order that is not a list do not count as answers.
  EXPECT_EQ(r["count"], 2);
  EXPECT_EQ(r["kind"], "ranking");
  // Slot k of ranks counts the answers that put the item in place k + 1. Here a was first once and
  // second once, which gives (1 + 2) / 2 = 1.5. b has the same mean and follows because it comes
  // later in the options.
  EXPECT_EQ(r["items"][0].dump(), R"({"id":"a","mean_rank":1.5,"pos":0,"ranks":[1,1,0,0],"text_md":"A"})");
  EXPECT_EQ(r["items"][1]["id"], "b");
  EXPECT_EQ(r["items"][1]["mean_rank"], 1.5);
  EXPECT_EQ(r["items"][2]["ranks"], json::parse("[0,0,2,0]"));
  EXPECT_EQ(r["items"][2]["mean_rank"], 3.0);
  // An item nobody ranked has no mean and goes to the end; pos still gives its place in the
  // options.
  EXPECT_EQ(r["items"][3].dump(), R"({"id":"d","mean_rank":null,"pos":3,"ranks":[0,0,0,0],"text_md":null})");

  json skip = order_result(json::parse(R"({"items":[{"id":"a"},{"id":"b"}]})"),
                           parse_all({R"({"order":["x","a"]})", R"({"order":[1,"b"]})"}));
  EXPECT_EQ(skip["items"][0]["id"], "b");
  EXPECT_EQ(skip["items"][0]["ranks"], json::parse("[1,0]")) << "a number does not take a place";
  EXPECT_EQ(skip["items"][1]["ranks"], json::parse("[0,1]")) << "an unknown id takes a place";
}

TEST(BudgetResultTest, SumsMeansAndShares) {
  json opts = json::parse(R"({"items":[{"id":"a"},{"id":"b"}],"total":100})");
  // Points have to be whole numbers from 0 up, so -5, 2.5 and "10" are dropped. An answer left
  // with no valid entry, like the empty one, does not count, and two remain.
  json r = budget_result(opts, parse_all({R"({"points":{"a":60,"b":40}})", R"({"points":{"a":20,"b":80}})",
                                          R"({"points":{"a":-5,"b":2.5}})", R"({"points":{"a":"10"}})",
                                          R"({"points":{}})"}));
  EXPECT_EQ(r["count"], 2);
  EXPECT_EQ(r["total"], 100);
  // Items are ordered by sum, so b leads with 40 + 80 = 120 while pos keeps its option index 1.
  // Its mean is 120 / 2 = 60, and its share is 120 of the 200 points given out.
  EXPECT_EQ(r["items"][0].dump(), R"({"id":"b","mean":60.0,"pos":1,"share":0.6,"sum":120,"text_md":null})");
  EXPECT_EQ(r["items"][1]["sum"], 80);
  EXPECT_EQ(r["items"][1]["mean"], 40.0);
  EXPECT_EQ(r["items"][1]["share"], 0.4);

  // Zeros are valid points, so this answer counts, unlike one with no entries.
  EXPECT_EQ(budget_result(opts, parse_all({R"({"points":{"a":0,"b":0}})"}))["count"], 1);
  // Without answers the sums are 0, but mean and share are null, and the items keep the order of
  // the options. A missing total becomes 100, as a negative one does below.
  json none = budget_result(json::parse(R"({"items":[{"id":"a"},{"id":"b"}]})"), {});
  EXPECT_EQ(none["total"], 100);
  EXPECT_EQ(none["count"], 0);
  EXPECT_EQ(none["items"][0]["id"], "a");
  EXPECT_TRUE(none["items"][0]["mean"].is_null() && none["items"][0]["share"].is_null());
  EXPECT_EQ(none["items"][1]["sum"], 0);
  EXPECT_EQ(budget_total(json::parse(R"({"total":-1})")), 100u);
  EXPECT_EQ(budget_total(json::parse(R"({"total":10})")), 10u);
  EXPECT_EQ(option_items(json::parse(R"({"items":[{"id":"x"},{"id":2},{"text_md":"y"}]})")),
            std::vector<std::string>{"x"});
}

// A total of 0 leaves nothing to divide by, so share is null. The mean exists all the same,
// because one answer was counted.
TEST(BudgetResultTest, ZeroTotalGivesNoShare) {
  json r = budget_result(json::parse(R"({"items":[{"id":"a"}],"total":0})"), parse_all({R"({"points":{"a":0}})"}));
  EXPECT_TRUE(r["items"][0]["share"].is_null());
  EXPECT_EQ(r["items"][0]["mean"], 0.0);
}

// ---- Formula and answer texts ----

TEST(FormulaResultTest, Keys) {
  struct Case {
    const char* in;
    const char* key;
  };
  // The key only unifies spelling: blanks go, and the various signs for times, divided by and
  // minus become one each. Pairs of stars are replaced from left to right, so three stars leave ^
  // followed by *. Case is kept, since x and X may be different variables.
  for (const Case& c : std::vector<Case>{{"2x + 1", "2x+1"},
                                         {"2·x+1", "2*x+1"},
                                         {"a**2", "a^2"},
                                         {"a***2", "a^*2"},
                                         {"3,5", "3.5"},
                                         {"a : b", "a/b"},
                                         {"a ÷ b", "a/b"},
                                         {"a×b⋅c", "a*b*c"},
                                         {"a – b − c", "a-b-c"},
                                         {"X", "X"}})
    EXPECT_EQ(formula_answer_key(c.in), c.key) << c.in;
}

TEST(FormulaResultTest, GroupsAndVerdicts) {
  json opts = json::parse(R"({"variables":["x"],"answers":["2x+1"]})");
  json r = formula_result(opts, parse_all({R"({"text":"2x + 1"})", R"({"text":"2x+1"})", R"({"text":"1+2*x"})",
                                           R"({"text":"x2"})", R"({"text":"2x"})", R"({"text":"(("})",
                                           R"({"text":"   "})", R"({"text":5})", R"({"other":"x"})"}));
  // A blank text, a number and a missing text are left out. The unreadable "((" counts as an
  // answer, though never as a correct one.
  EXPECT_EQ(r["count"], 6);
  // Correctness goes by value and grouping by spelling: 1+2*x is correct like the two 2x+1 but
  // forms a group of its own.
  EXPECT_EQ(r["correct"], 3);
  EXPECT_EQ(r["variables"], json::parse(R"(["x"])"));
  EXPECT_EQ(r["groups"][0].dump(), R"({"correct":true,"count":2,"readable":true,"text":"2x+1"})");
  std::vector<std::string> order;
  for (const auto& g : r["groups"]) order.push_back(g["text"]);
  // Larger groups come first, and equal ones are sorted by their text.
  EXPECT_EQ(order, (std::vector<std::string>{"2x+1", "((", "1+2*x", "2x", "x2"}));
  EXPECT_EQ(r["groups"][1].dump(), R"({"correct":false,"count":1,"readable":false,"text":"(("})");
  // Without a list of variables, the names are collected from the accepted answers.
  json vars = formula_result(json::parse(R"({"answers":["a*b"]})"), {});
  EXPECT_EQ(vars["variables"], json::parse(R"(["a","b"])"));
}

TEST(AnswerTextChecksTest, OpenAnswersAgainstAccepted) {
  // Both sides are normalised before they are compared, so quotation marks, case and the final
  // exclamation mark do not matter, but a blank inside a word does. "!!!" normalises to nothing
  // and matches no answer, not even itself.
  json accept = json::parse(R"({"accept":["„Berlin“","!!!",3]})");
  EXPECT_TRUE(text_matches_accept(accept, json::parse(R"({"text":"BERLIN!"})")));
  EXPECT_FALSE(text_matches_accept(accept, json::parse(R"({"text":"Ber lin"})")));
  EXPECT_FALSE(text_matches_accept(accept, json::parse(R"({"text":"!!!"})")));
  EXPECT_FALSE(text_matches_accept(accept, json::parse(R"({"text":3})")));
  EXPECT_FALSE(text_matches_accept(json::parse(R"({"accept":"Berlin"})"), json::parse(R"({"text":"Berlin"})")));
}

TEST(AnswerTextChecksTest, FreeTextBesideAChoice) {
  json opts = json::parse(R"({"choices":[{"id":"a"},{"id":"o","free_text":true},{"id":"n","free_text":false}]})");
  std::string t200(200, 'x'), u200;
  // Each ä takes two bytes in UTF-8, so this is 400 bytes but 200 characters. It shows that the
  // limit counts characters.
  for (int i = 0; i < 200; ++i) u200 += "ä";
  struct Case {
    json payload;
    bool ok;
  };
  // Extra text needs a selected choice whose free_text is true; among several choices one such is
  // enough. 200 characters pass and 201 do not. Leaving the text out or empty is fine, but a
  // number in its place is refused.
  for (const Case& c : std::vector<Case>{{{{"choice", "a"}}, true},
                                         {{{"choice", "o"}, {"other_text", t200}}, true},
                                         {{{"choice", "o"}, {"other_text", u200}}, true},
                                         {{{"choice", "o"}, {"other_text", t200 + "x"}}, false},
                                         {{{"choice", "n"}, {"other_text", "x"}}, false},
                                         {{{"choice", "o"}, {"other_text", ""}}, true},
                                         {{{"choice", "o"}, {"other_text", 5}}, false},
                                         {{{"choices", {"a", "o"}}, {"other_text", "y"}}, true},
                                         {{{"choices", {"a"}}, {"other_text", "y"}}, false}})
    EXPECT_EQ(other_text_ok(opts, c.payload), c.ok) << c.payload;
}

}  // namespace
}  // namespace hw::session
