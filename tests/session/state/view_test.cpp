/*
 * Makes sure that what is sent out for a question does not give its solution away, to participants
 * or to the cockpit. The helpers build questions stuffed with every kind of solution member,
 * question_open turns them into a message, and expect_no_solution searches the result. Further
 * tests call participant_options and participant_i18n directly to pin the order of items, the
 * handling of odd values and the preview, which keeps solutions in language variants. The word
 * GEHEIM marks secret text, so a leak shows up in a plain text search even at a place the list of
 * keys does not name.
 */
#include "session/state/state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "../../support/live_question.hpp"

namespace hw::session {
namespace {

using nlohmann::json;

// The leak test covers just the types named here, so a new question type has to be added to be
// checked.
const std::vector<std::string> kTypes = {"open",   "mc_single", "mc_multi", "numeric", "estimate", "order",  "matching",
                                         "poll",   "poll_multi", "info",    "cloze",   "hotspot",  "scale",  "wordcloud",
                                         "ranking", "budget",    "ideas",   "grid",    "formula"};

// Every solution member a question of `qtype` may hold, beside the members that
// participants need. `rng` varies the shape (lists, counts, odd values).
json options_with_solutions(const std::string& qtype, std::mt19937_64& rng) {
  // Gives a number from 0 to n - 1, so n must be at least 1.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  json items = json::array();
  int n = 1 + pick(5);
  for (int i = 0; i < n; ++i)
    items.push_back({{"id", "i" + std::to_string(i)}, {"text_md", "Item"}, {"category", "k" + std::to_string(i % 2)}});
  json choices = json::array();
  // The bound is drawn anew at each check of the loop, so there are two, three or four choices,
  // and the number of draws varies with it.
  for (int i = 0; i < 2 + pick(3); ++i)
    choices.push_back({{"id", "c" + std::to_string(i)}, {"text_md", "Wahl"}, {"explain", "GEHEIM weil"}});
  // An entry that is no object must pass through the filter without breaking it.
  choices.push_back("not an object");
  // Every type gets every member, including those that belong to other types, because stored
  // options may hold leftovers after a question's type was changed.
  json o = {{"correct", {"c0"}},
            {"answer", pick(2) ? json(42) : json("42")},
            {"tolerance", 0.5},
            {"correct_order", {"i0", "i1"}},
            {"reference", 1.5},
            {"accept", {"GEHEIM"}},
            {"choices", choices},
            {"items", items},
            {"categories", {{{"id", "k0"}, {"text_md", "A"}}, {{"id", "k1"}, {"text_md", "B"}}}},
            {"regions", {{{"x", 0.1}, {"y", 0.1}, {"w", 0.2}, {"h", 0.2}}}},
            {"answers", {"2*x"}},
            {"variables", {"x"}},
            {"min", 1},
            {"max", 5}};
  // For an ordering question the correct order must list exactly the items that exist. It matches
  // their stored order here, so showing them unshuffled would reveal the solution.
  if (qtype == "order") {
    json order = json::array();
    for (const auto& it : items) order.push_back(it["id"]);
    o["correct_order"] = order;
  }
  return o;
}

json variants_with_solutions(const std::string& qtype, std::mt19937_64& rng) {
  json v = json::object();
  for (const char* lang : {"en", "fr"}) {
    // Drawn separately for each language, so a variant may have other items and choices than the
    // question itself.
    json opts = options_with_solutions(qtype, rng);
    v[lang] = {{"title", "T"},
               {"body_md", "Die Hauptstadt ist {{GEHEIM|geheim}}."},
               {"solution_md", "GEHEIM"},
               {"options_json", opts}};
  }
  v["xx"] = "not an object";
  return v;
}

// The members that give a solution away, by where they stand.
void expect_no_solution(const json& options, const std::string& qtype, const std::string& where) {
  if (!options.is_object()) return;
  for (const char* key : {"correct", "answer", "tolerance", "correct_order", "reference", "accept"})
    EXPECT_FALSE(options.contains(key)) << where << ": " << key;
  if (options.contains("choices")) {
    for (const auto& c : options["choices"]) EXPECT_FALSE(c.is_object() && c.contains("explain")) << where;
  }
  // From here on it depends on the type: regions are the solution of a hotspot, answers that of a
  // formula, and an item's category that of a matching question. In other types these members may
  // stay.
  if (qtype == "hotspot") {
    EXPECT_FALSE(options.contains("regions")) << where;
  }
  if (qtype == "formula") {
    EXPECT_FALSE(options.contains("answers")) << where;
  }
  if (qtype == "matching" && options.contains("items")) {
    for (const auto& it : options["items"]) EXPECT_FALSE(it.is_object() && it.contains("category")) << where;
  }
  // A last sweep over the whole text catches marked secrets under any key, also one not listed
  // above.
  EXPECT_EQ(options.dump().find("GEHEIM"), std::string::npos) << where << ": " << options.dump();
}

TEST(ParticipantViewTest, NoViewOfAnyTypeCarriesASolution) {
  // The fixed seed gives the same questions on every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (const auto& qtype : kTypes) {
    for (int round = 0; round < 20; ++round) {
      LiveQuestion q;
      q.sq_id = 100 + round;
      q.qtype = test::type_named(qtype);
      q.title = "T";
      // Both forms of a gap are used, with an alternative after the bar and without one, as each
      // has to be masked.
      q.body_md = qtype == "cloze" ? "Die Hauptstadt ist {{GEHEIM|geheim}} und {{GEHEIM}}." : "Frage";
      q.solution_md = "GEHEIM";
      q.options = options_with_solutions(qtype, rng);
      q.i18n = variants_with_solutions(qtype, rng);
      // Both audiences go through the same checks, because the cockpit view must hide solutions
      // just as the participants' view does.
      for (bool participant : {true, false}) {
        std::string where = qtype + (participant ? " participant" : " cockpit");
        QuestionOpen o = question_open(q, 1000, participant, "de");
        json options = json::parse(o.options.text);
        expect_no_solution(options, qtype, where);
        if (qtype == "cloze") {
          EXPECT_EQ(o.body_md.find("GEHEIM"), std::string::npos) << where;
        }
        json i18n = json::parse(o.i18n.text);
        ASSERT_TRUE(i18n.is_object()) << where;
        for (const auto& [lang, variant] : i18n.items()) {
          // Skips the "xx" variant, which is plain text. It is there to show that question_open
          // copes with it.
          if (!variant.is_object()) continue;
          EXPECT_FALSE(variant.contains("solution_md")) << where << " " << lang;
          expect_no_solution(variant["options_json"], qtype, where + " variant " + lang);
          if (qtype == "cloze") {
            EXPECT_EQ(variant["body_md"].dump().find("GEHEIM"), std::string::npos) << where;
          }
        }
        // What participants need stays.
        if (options.contains("choices")) {
          EXPECT_EQ(options["choices"][0]["text_md"], "Wahl");
        }
        // Guards against hiding too much: items may be reordered or lose a member, but none may
        // vanish.
        EXPECT_EQ(options["items"].size(), q.options["items"].size());
      }
    }
  }
}

TEST(ParticipantViewTest, OptionsThatAreNoObjectPassUnchanged) {
  LiveQuestion q;
  q.qtype = question::QuestionType::mc_single;
  for (json v : {json::array({1, 2}), json("text"), json(nullptr)}) {
    q.options = v;
    EXPECT_EQ(participant_options(q, true), v);
  }
}

// With true as second argument, variants keep their solution text and correct answers, but the
// gaps in a cloze body are masked all the same. Empty or null variants become null, so nothing is
// sent for them.
TEST(ParticipantViewTest, PreviewKeepsVariantSolutions) {
  LiveQuestion q;
  q.qtype = question::QuestionType::cloze;
  q.i18n = {{"en", {{"body_md", "{{Paris}}"}, {"solution_md", "Paris"}, {"options_json", {{"correct", {"a"}}}}}}};
  json kept = participant_i18n(q, true);
  EXPECT_EQ(kept["en"]["solution_md"], "Paris");
  EXPECT_EQ(kept["en"]["options_json"]["correct"], json({"a"}));
  EXPECT_EQ(kept["en"]["body_md"].get<std::string>().find("Paris"), std::string::npos);
  q.i18n = json::object();
  EXPECT_TRUE(participant_i18n(q, false).is_null());
  q.i18n = nullptr;
  EXPECT_TRUE(participant_i18n(q, false).is_null());
}

TEST(ParticipantViewTest, QuestionOpenCopiesTheQuestion) {
  LiveQuestion q;
  q.sq_id = 9;
  q.qtype = question::QuestionType::numeric;
  q.title = "Wie viel?";
  q.body_md = "Text";
  q.round = 2;
  q.deadline_ms = 5000;
  q.deadline_lock = true;
  q.options = {{"answer", 3}, {"unit", "m"}};
  QuestionOpen o = question_open(q, 1234, true, "en");
  EXPECT_EQ(o.sq_id, 9);
  EXPECT_EQ(o.title, "Wie viel?");
  EXPECT_EQ(o.round, 2);
  EXPECT_EQ(o.deadline_ms, 5000u);
  EXPECT_TRUE(o.deadline_lock);
  EXPECT_EQ(o.server_now_ms, 1234u);
  // The status was never set, and a new question is queued. Anything not open counts as closed
  // here, even before it was first opened.
  EXPECT_TRUE(o.closed) << "queued";
  EXPECT_EQ(o.lang, "en");
  // The answer is stripped and the unit, which participants need, stays.
  EXPECT_EQ(o.options.text, R"({"unit":"m"})");
  EXPECT_TRUE(o.i18n.is_null());
  q.status = QuestionStatus::open;
  EXPECT_FALSE(question_open(q, 0, true, "de").closed);
}

std::vector<std::string> ids_of(const json& options) {
  std::vector<std::string> out;
  for (const auto& it : options["items"]) out.push_back(it["id"].get<std::string>());
  return out;
}

TEST(ParticipantViewTest, CockpitOrderIsFixedAndNeverTheCorrectOne) {
  // sq_id is the only thing that changes between rounds, so many ids are tried in case the order
  // is derived from it. Two items have just two orders, and a, b is the correct one, which leaves
  // b, a for every id.
  for (std::int64_t sq = 1; sq <= 200; ++sq) {
    LiveQuestion q;
    q.sq_id = sq;
    q.qtype = question::QuestionType::order;
    q.options = {{"items", {{{"id", "a"}}, {{"id", "b"}}}}, {"correct_order", {"a", "b"}}};
    auto first = ids_of(participant_options(q, false));
    EXPECT_EQ(first, (std::vector<std::string>{"b", "a"})) << sq;
    // A second call must give the same order, or the cockpit's list would jump at each refresh.
    EXPECT_EQ(ids_of(participant_options(q, false)), first);
  }
  // A single item has no wrong order, so the correct one has to be accepted.
  LiveQuestion one;
  one.qtype = question::QuestionType::order;
  one.options = {{"items", {{{"id", "a"}}}}, {"correct_order", {"a"}}};
  EXPECT_EQ(ids_of(participant_options(one, false)), (std::vector<std::string>{"a"}));
}

// With three equal ids every shuffle matches the correct order, so redrawing until it differs
// would never end. The test passes as soon as the call returns with all three items.
TEST(ParticipantViewTest, CockpitOrderRedrawStopsWhenEveryOrderIsCorrect) {
  LiveQuestion q;
  q.sq_id = 3;
  q.qtype = question::QuestionType::order;
  q.options = {{"items", {{{"id", "a"}}, {{"id", "a"}}, {{"id", "a"}}}}, {"correct_order", {"a", "a", "a"}}};
  EXPECT_EQ(ids_of(participant_options(q, false)).size(), 3u);
}

TEST(ParticipantViewTest, ParticipantOrderIsDrawnAfresh) {
  LiveQuestion q;
  q.qtype = question::QuestionType::ranking;
  json items = json::array();
  for (int i = 0; i < 8; ++i) items.push_back({{"id", std::to_string(i)}});
  q.options = {{"items", items}};
  std::set<std::vector<std::string>> seen;
  // Eight items have 40,320 orders, so twenty fair draws that all agree are practically
  // impossible. One distinct order in the set would mean that nothing is shuffled.
  for (int i = 0; i < 20; ++i) seen.insert(ids_of(participant_options(q, true)));
  EXPECT_GT(seen.size(), 1u);
  EXPECT_EQ(participant_options(q, false), q.options) << "the cockpit keeps a ranking's stored order";
  q.qtype = question::QuestionType::budget;
  EXPECT_EQ(participant_options(q, true), q.options) << "a budget's items are never reordered";
}

TEST(ParticipantViewTest, HasSolution) {
  LiveQuestion q;
  // Neither explanation counts: the first is blank, and the second belongs to a choice whose id is
  // a number and not text.
  q.options = {{"choices", {{{"id", "a"}, {"explain", "  "}}, {{"id", 3}, {"explain", "x"}}}}};
  EXPECT_FALSE(q.has_solution());
  q.i18n = {{"en", {{"options_json", {{"choices", {{{"id", "a"}, {"explain", "because"}}}}}}}}};
  EXPECT_TRUE(q.has_solution());
  // The variant is removed so that the next result can come only from the question's own options.
  q.i18n = nullptr;
  q.options["choices"][0]["explain"] = "weil";
  EXPECT_TRUE(q.has_solution());
  LiveQuestion text;
  text.solution_md = "x";
  EXPECT_TRUE(text.has_solution());
}

}  // namespace
}  // namespace hw::session
