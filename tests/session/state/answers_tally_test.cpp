/*
 * Checks that the tallies SessionState keeps up to date while answers change agree with a count
 * made from nothing. One test walks a fixed list of changes, the other applies random ones to many
 * question kinds. Both ask for the live results before the first answer, so that the tallies exist
 * and have to follow each change, and both compare result and answer count for all questions after
 * each step, not just for the one changed.
 */
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "session/state/answers.hpp"
#include "session/state/state.hpp"
#include "../../support/live_question.hpp"

namespace hw::session {
namespace {

using json = nlohmann::json;

// The question id is always 10, so questions that differ in sq_id and round count as rounds of the
// same question.
LiveQuestion open_q(std::int64_t sq_id, std::string_view qtype, json options, std::int64_t round = 1) {
  return test::live_question(sq_id, {.type = test::type_named(qtype), .status = QuestionStatus::open, .question_id = 10,
                                     .round = round, .options = std::move(options)});
}

// The results and counts as a fresh count from the answers gives them.
json recounted(const SessionState& s, std::int64_t sq_id) {
  // Works on a copy: clearing the tallies of the state itself would make it recount as well, and
  // the comparison would no longer test the running ones.
  SessionState fresh = s;
  fresh.tallies.clear();
  return {fresh.live_result(sq_id), fresh.answer_count(sq_id)};
}

// Every way an answer enters or leaves the live answers, one after the other: the
// running tally must give what a recount gives after each step.
TEST(AnswerTallyTest, RunningTalliesMatchARecountAfterEveryChange) {
  // "A" is listed twice on purpose, so counts has four places and an answer with "A" must raise
  // two of them.
  const json options = json::parse(R"({"choices":[{"id":"A"},{"id":"B"},{"id":"C"},{"id":"A"}],"correct":["A","C"]})");
  json aon = options;
  aon["all_or_nothing"] = true;
  auto s = SessionState::create("1", {open_q(1, "mc_multi", options), open_q(2, "mc_multi", aon),
                                      open_q(3, "mc_multi", options, 2), open_q(4, "numeric", json::object())});
  for (const char* id : {"a", "b", "c", "plenum", "group-1"}) {
    auto& p = s.participants[id];
    p.client_id = id;
    p.connected = true;
  }
  const UploadRefs& refs = reference_form_uploads();
  // Built before the first answer, so every later change runs through the tallies.
  for (std::int64_t sq : {1, 2, 3, 4}) ASSERT_EQ(recounted(s, sq), json({s.live_result(sq), 0}));

  struct Step {
    const char* what;
    // Held as a function so that the change happens in the loop, between two comparisons, and not
    // while the list is built. An ASSERT inside leaves just that function; the loop still compares
    // afterwards.
    std::function<void()> run;
  };
  const std::vector<Step> steps{
      {"answers", [&] {
         for (std::int64_t sq : {1, 2, 3}) {
           ASSERT_TRUE(validate_answer(s, "a", sq, {{"choices", {"A", "C"}}}, refs));
           ASSERT_TRUE(validate_answer(s, "b", sq, {{"choices", {"A", "B"}}}, refs));
           ASSERT_TRUE(validate_answer(s, "plenum", sq, {{"choices", {"C"}}}, refs));
           ASSERT_TRUE(validate_answer(s, "group-1", sq, {{"choices", {"B"}}}, refs));
         }
         ASSERT_TRUE(validate_answer(s, "a", 4, {{"value", 3}}, refs));
       }},
      {"a second answer replaces the first", [&] { ASSERT_TRUE(validate_answer(s, "b", 1, {{"choices", {"C"}}}, refs)); }},
      {"an empty answer", [&] { ASSERT_TRUE(validate_answer(s, "c", 1, {{"choices", json::array()}}, refs)); }},
      {"excluded", [&] { ASSERT_TRUE(s.exclude_answer("a", 1, true)); }},
      {"excluded again", [&] { EXPECT_FALSE(s.exclude_answer("a", 1, true)); }},
      {"included", [&] { ASSERT_TRUE(s.exclude_answer("a", 1, false)); }},
      {"the group excluded", [&] { ASSERT_TRUE(s.exclude_answer("group-1", 2, true)); }},
      {"a participant removed", [&] { ASSERT_TRUE(s.remove_participant("b")); }},
  };
  for (const auto& step : steps) {
    step.run();
    for (std::int64_t sq : {1, 2, 3, 4})
      EXPECT_EQ(json({s.live_result(sq), s.answer_count(sq)}), recounted(s, sq)) << step.what << ", question " << sq;
  }
  // The counts themselves, once: the duplicate id counts at both places.
  const json r = s.live_result(1);
  // Left at the end are a with A and C, plenum with C, group-1 with B, and c with nothing; b is
  // gone. That makes A 1, B 1, C 2 and the second A 1. The group was excluded in question 2 only.
  // c's empty answer adds to no choice but still makes c the fourth respondent.
  EXPECT_EQ(r["counts"], json({1, 1, 2, 1})) << r.dump();
  EXPECT_EQ(r["respondents"], 4);
  EXPECT_EQ(r["grouped"], true);
}

// Every kind with a running tally, fed random answers, replacements, retractions,
// exclusions and removals: after each step the result must be the one a recount of
// the answers gives. The payloads include what the results skip (wrong types, ids
// outside the options) and values that only add up in order (fractions, sums past
// the largest uint64), and the answerers include the plenum and a group slot.
TEST(AnswerTallyTest, EveryKindsTallyMatchesARecountOverRandomChanges) {
  using Gen = std::function<json(std::mt19937&)>;
  struct Kind {
    const char* qtype;
    const char* options;
    Gen payload;
    // Filled in just for the cloze kind, whose gaps are written in the text and not in the
    // options.
    const char* body = "";
  };
  // The upper bound is inclusive, hence size minus one; the list must not be empty, or the
  // subtraction would wrap.
  auto pick = [](std::mt19937& g, std::vector<json> from) { return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(g)]; };
  // Shuffles, then keeps a random number of leading entries, from none to all. This yields empty,
  // partial and complete lists in any order, but never an entry twice unless the list holds it
  // twice.
  auto some = [](std::mt19937& g, std::vector<json> from) {
    json out = json::array();
    std::shuffle(from.begin(), from.end(), g);
    const auto n = std::uniform_int_distribution<std::size_t>(0, from.size())(g);
    for (std::size_t i = 0; i < n; ++i) out.push_back(from[i]);
    return out;
  };
  // Tenths from 0.0 to 1.0. Most have no exact binary form, so their sum can depend on the order
  // of adding.
  auto fraction = [](std::mt19937& g) { return std::uniform_int_distribution<int>(0, 10)(g) / 10.0; };
  // The numeric values make order visible: near 1e16 neighbouring doubles are 2 apart, so 0.1
  // added to 1e16 vanishes, while 0.1 added after 1e16 has been cancelled would remain. A tally
  // must therefore end up with the sum the recount gets, not merely a close one.
  const std::vector<Kind> kinds{
      {"numeric", R"({"answer":3,"tolerance":0.5,"unit":"m"})",
       [&](std::mt19937& g) { return json{{"value", pick(g, {0.1, 0.2, 0.3, 1e16, -2, "3", nullptr})}}; }},
      {"estimate", R"({"answer":100})", [&](std::mt19937& g) { return json{{"value", fraction(g) * 7}}; }},
      {"order", R"({"items":[{"id":"a"},{"id":"b"},{"id":"c"}],"correct_order":["a","b","c"]})",
       [&](std::mt19937& g) { return json{{"order", some(g, {"a", "b", "c", 4})}}; }},
      {"matching", R"({"items":[{"id":"i1","category":"x"},{"id":"i2","category":"y"}],"categories":["x","y"]})",
       [&](std::mt19937& g) { return json{{"assign", {{"i1", pick(g, {"x", "y", 3})}, {"i2", pick(g, {"x", "y", "z"})}}}}; }},
      {"cloze", "{}", [&](std::mt19937& g) { return json{{"gaps", some(g, {"Paris", "paris", "Rom", 1})}}; },
       "Die Hauptstadt ist {{Paris|Lutetia}}, der Fluss {{Seine}}."},
      {"info", R"({"ack":"yesno","ack_yes":"Ja"})",
       [&](std::mt19937& g) { return json{{"ack", pick(g, {true, false, 1})}, {"yes", pick(g, {true, false})}}; }},
      {"scale", R"({"min":1,"max":5})", [&](std::mt19937& g) { return json{{"value", pick(g, {1, 2, 3, 5, 0, 6, 2.5, "4"})}}; }},
      {"scale", R"({"min":-2,"max":2,"statements":[{"id":"s1","text_md":"A"},{"id":"s2"}]})",
       [&](std::mt19937& g) {
         // One payload in six has a number where the object of statements belongs.
         if (std::uniform_int_distribution<int>(0, 5)(g) == 0) return json{{"values", 3}};
         return json{{"values", {{"s1", pick(g, {-2, 0, 2, 3})}, {"s2", pick(g, {-1, 1, "x"})}}}};
       }},
      {"wordcloud", R"({"max_terms":3})",
       [&](std::mt19937& g) { return json{{"words", some(g, {"Mensa", "mensa", "MENSA!", "Bib", "bib", "Uni", "...", 7})}}; }},
      {"ideas", "{}", [&](std::mt19937& g) { return json{{"ideas", some(g, {"Licht", "Ruhe", "Kaffee", 5})}}; }},
      {"hotspot", R"({"image":"a.png","regions":[{"x":0,"y":0,"w":0.5,"h":0.5}]})",
       [&](std::mt19937& g) { return json{{"x", fraction(g)}, {"y", pick(g, {0.25, 0.75, 0.3333333, "a"})}}; }},
      {"grid", R"({"items":[{"id":"a"},{"id":"b"}]})",
       [&](std::mt19937& g) { return json{{"points", {{"a", {fraction(g), fraction(g)}}, {pick(g, {"b", "c"}).get<std::string>(), {0.1, fraction(g)}}}}}; }},
      {"ranking", R"({"items":[{"id":"a"},{"id":"b"},{"id":"c"}]})",
       [&](std::mt19937& g) { return json{{"order", some(g, {"a", "b", "c", "d"})}}; }},
      {"budget", R"({"items":[{"id":"a"},{"id":"b"}],"total":10})",
       [&](std::mt19937& g) {
         // Two of the large values add up to 2^64 - 2, which still fits an unsigned 64-bit number;
         // a further 3 goes past it.
         return json{{"points", {{"a", pick(g, {3, 7, 0, -1, 9223372036854775807LL})}, {"b", pick(g, {1, "2"})}}}};
       }},
      {"formula", R"({"answers":["2*x+1"]})",
       [&](std::mt19937& g) { return json{{"text", pick(g, {"2x+1", "2 x + 1", "1+2*x", "x", "((", " ", 3})}}; }},
      {"open", "{}", [&](std::mt19937& g) { return json{{"text", pick(g, {"a", "b"})}}; }},
  };
  const std::vector<std::string> ids{"a", "b", "c", "d", "e", "plenum", "group-1"};
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const Kind& kind = kinds[k];
    LiveQuestion q = open_q(1, kind.qtype, json::parse(kind.options));
    q.body_md = kind.body;
    // The second question is round 2 of the first, so the comparison also covers what a change in
    // one round does to the result of the other.
    LiveQuestion second = q;
    second.sq_id = 2;
    second.round = 2;
    auto s = SessionState::create("1", {q, second});
    for (const auto& id : ids) {
      auto& p = s.participants[id];
      p.client_id = id;
    }
    for (std::int64_t sq : {1, 2}) (void)s.live_result(sq);  // built now: every change below runs through them
    // A fixed seed for each kind, so a failing step comes back on the next run with the same
    // standard library.
    std::mt19937 g(static_cast<std::uint32_t>(k + 1));
    for (int step = 0; step < 300; ++step) {
      const std::string& id = ids[std::uniform_int_distribution<std::size_t>(0, ids.size() - 1)(g)];
      // One change in four goes to round 1, the rest to round 2.
      const std::int64_t sq = std::uniform_int_distribution<int>(0, 3)(g) == 0 ? 1 : 2;
      // Looked up anew in each step, because a removal takes the record out for good. The ids stay
      // in the list, so later steps also hit people who are gone, and the cases that need the
      // record test for it.
      auto rec = s.participants.find(id);
      std::string what;
      switch (std::uniform_int_distribution<int>(0, 9)(g)) {
        case 0:
          what = "taken back";
          if (rec != s.participants.end()) take_answer(s, id, rec->second, sq);
          break;
        case 1:
          what = "excluded or included";
          (void)s.exclude_answer(id, sq, std::uniform_int_distribution<int>(0, 1)(g) == 0);
          break;
        case 2:
          what = "labelled";
          (void)set_idea_label(s, id, sq, 0, step % 2 ? "Raum" : "");
          break;
        case 3:
          // Keeps removals rare, as nobody is added back: 43 of the 300 steps are multiples of 7,
          // one in ten of those lands here, and five of seven ids qualify, so about three tries
          // per kind. The plenum and the group always stay, so answers keep coming.
          if (step % 7 != 0 || id == "plenum" || id == "group-1") break;
          what = "removed";
          (void)s.remove_participant(id);
          break;
        default:
          what = "answered";
          // Six draws in ten end here. The payload goes straight to put_answer, not through
          // validate_answer as in the first test, so malformed values are among those handed over.
          if (rec != s.participants.end()) put_answer(s, id, rec->second, sq, kind.payload(g));
      }
      // Stops at the first difference, since each later step builds on the same tallies and would
      // only repeat it.
      for (std::int64_t at : {1, 2})
        ASSERT_EQ(json({s.live_result(at), s.answer_count(at)}), recounted(s, at))
            << kind.qtype << " " << kind.options << ", step " << step << " (" << what << " by " << id << "), question " << at;
    }
  }
}

}  // namespace
}  // namespace hw::session
