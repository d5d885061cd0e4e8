// Figures for the live session's views: the time to build each live result over
// 500 answers (the room the relay takes), and the time to build the participant
// view of one question of each type. Each beside its same-run reference, the bare
// work it wraps: a result beside one plain pass over the same answers that counts
// every value they hold in a hash map; a view beside a copy of the question record
// it is made from.
#include "question/analysis.hpp"
#include "session/results.hpp"
#include "session/state/state.hpp"
#include "smoke.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <unordered_map>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace hw::session;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Also the divisor for a cost per answer: the rows print the time for the whole set, so 1,000
// microseconds there mean 2 per answer.
constexpr int kAnswers = 500;

// Mean microseconds per call over enough calls to take some 200 ms (5 in the smoke run).
double time_us(const std::function<void()>& f) {
  // One call before the clock starts, so that first-call costs such as cold caches stay out of the
  // mean.
  f();
  int n = 0;
  auto t0 = Clock::now();
  // The clock is read before every call, and that small cost is part of the mean. It weighs most
  // on the fastest functions, on both sides of a ratio alike.
  while (Clock::now() - t0 < std::chrono::milliseconds(hw::bench::sized(200, 5))) {
    f();
    ++n;
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
}

// The ids run from "i0" to "i(n-1)". The answer generators below build the same ids by hand, so a
// change here must be made there too.
json items(int n) {
  json out = json::array();
  for (int i = 0; i < n; ++i) out.push_back({{"id", "i" + std::to_string(i)}, {"text_md", "Punkt " + std::to_string(i)}});
  return out;
}

// Each set starts from the same seed, so adding or reordering rows in main does not change the
// answers of the others. The generator is passed by reference and moves on from one answer to the
// next.
std::vector<json> answers(const std::function<json(int, std::mt19937_64&)>& make) {
  std::mt19937_64 rng(1);
  std::vector<json> out;
  for (int i = 0; i < kAnswers; ++i) out.push_back(make(i, rng));
  return out;
}

// The shift leaves 53 random bits, as many as a double holds exactly, and the factor is 2 to the
// power of -53. The result runs from 0 up to (2^53 - 1) / 2^53, so 1 is never reached.
double unit(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

// The reference pass: every scalar the answers hold, counted by its text.
void count_values(const json& v, std::unordered_map<std::string, int>& counts) {
  // Iterating an object visits its values, not its keys: {"x": 0.5, "y": 0.5} counts "0.5" twice
  // and "x" not at all. Nulls fall through every branch and are not counted.
  if (v.is_structured()) {
    for (const auto& item : v) count_values(item, counts);
  } else if (v.is_string()) {
    ++counts[v.get_ref<const std::string&>()];
  } else if (v.is_number() || v.is_boolean()) {
    char text[32];
    // Numbers and booleans share one text form through double, so true, 1 and 1.0 all count as
    // "1", together with a string "1".
    const double d = v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>();
    // The shortest form of a double takes at most 24 characters, so 32 are enough; to_chars writes
    // no terminating zero, hence the end pointer.
    auto end = std::to_chars(text, text + sizeof text, d).ptr;
    ++counts[std::string(text, end)];
  }
}
std::size_t tally(const std::vector<json>& answers) {
  std::unordered_map<std::string, int> counts;
  for (const auto& a : answers) count_values(a, counts);
  return counts.size();
}
// A write to a volatile must be carried out, which keeps the compiler from dropping the reference
// work as unused.
volatile std::size_t g_sink;

// One result's row: ours, the reference over the same answers, the ratio.
void result_row(const char* name, const std::function<void()>& ours, const std::vector<json>& answers) {
  // Both sides go through time_us, one after the other, so the ratio compares means taken the same
  // way in the same process.
  const double us = time_us(ours);
  const double ref = time_us([&] { g_sink = tally(answers); });
  std::printf("  %-22s %10.1f %10.1f %7.1fx\n", name, us, ref, us / ref);
}

}  // namespace

int main() {
  std::printf("live results over %d answers (microseconds per build; reference: one counting pass)\n", kAnswers);
  std::printf("  %-22s %10s %10s %8s\n", "", "ours", "reference", "ratio");
  const char* words[] = {"Mensa", "mensa", "Bibliothek", "„Kaffee“", "Ruhe", "WLAN!", "Licht", "Sport", "Uni", "Zeit"};

  json scale = {{"min", 1}, {"max", 7}};
  // The remainder 0 to 6 plus 1 gives 1 to 7, the range the options set.
  auto scale_answers = answers([](int, auto& rng) { return json{{"value", 1 + static_cast<int>(rng() % 7)}}; });
  result_row("scale", [&] { scale_result(scale, scale_answers); }, scale_answers);

  json statements = {{"statements", items(5)}};
  auto statement_answers = answers([](int, auto& rng) {
    json v = json::object();
    for (int s = 0; s < 5; ++s) v["i" + std::to_string(s)] = 1 + static_cast<int>(rng() % 5);
    return json{{"values", v}};
  });
  result_row("scale, 5 statements", [&] { scale_result(statements, statement_answers); }, statement_answers);

  // Three draws per answer, which may repeat a word. The modulus 10 is the length of the list and
  // must change with it; the same holds for the formula terms below.
  auto word_answers = answers([&](int, auto& rng) {
    return json{{"words", {words[rng() % 10], words[rng() % 10], words[rng() % 10]}}};
  });
  result_row("wordcloud", [&] { wordcloud_result(word_answers); }, word_answers);

  std::vector<IdeaInput> ideas;
  for (int i = 0; i < kAnswers; ++i)
    ideas.push_back({"dev-" + std::to_string(i), json{{"ideas", {"Mehr Steckdosen", "Längere Pausen"}}},
                     std::string(R"(["Raum",""])")});
  // The reference pass takes plain answers, so they are copied out of the inputs here, before any
  // timing.
  std::vector<json> idea_answers;
  for (const auto& i : ideas) idea_answers.push_back(i.answer);
  result_row("ideas", [&] { ideas_result(42, ideas, {"Raum", "Zeit"}); }, idea_answers);

  json hotspot = json::parse(R"({"image":"media/x.png","regions":[{"x":0.1,"y":0.1,"w":0.3,"h":0.3},
                                                                   {"x":0.5,"y":0.5,"w":0.2,"h":0.2}]})");
  auto clicks = answers([](int, auto& rng) { return json{{"x", unit(rng)}, {"y", unit(rng)}}; });
  result_row("hotspot", [&] { hotspot_result(hotspot, clicks); }, clicks);

  json grid = {{"items", items(4)}, {"quadrants", {"a", "b", "c", "d"}}};
  auto grid_answers = answers([](int, auto& rng) {
    json p = json::object();
    for (int k = 0; k < 4; ++k) p["i" + std::to_string(k)] = {unit(rng), unit(rng)};
    return json{{"points", p}};
  });
  result_row("grid", [&] { grid_result(grid, grid_answers); }, grid_answers);

  json ranking = {{"items", items(6)}};
  // Each answer is a permutation of the six item ids, so none is missing or named twice.
  auto orders = answers([](int, auto& rng) {
    std::vector<std::string> o;
    for (int k = 0; k < 6; ++k) o.push_back("i" + std::to_string(k));
    std::shuffle(o.begin(), o.end(), rng);
    return json{{"order", o}};
  });
  result_row("ranking", [&] { order_result(ranking, orders); }, orders);

  json budget = {{"items", items(5)}, {"total", 100}};
  auto budgets = answers([](int, auto& rng) {
    // Both shares lie between 0 and 49, so the remainder lies between 2 and 100 and every answer
    // spends exactly the total: 30 and 45 leave 25. Items i3 and i4 get no entry.
    int a = static_cast<int>(rng() % 50), b = static_cast<int>(rng() % 50);
    return json{{"points", {{"i0", a}, {"i1", b}, {"i2", 100 - a - b}}}};
  });
  result_row("budget", [&] { budget_result(budget, budgets); }, budgets);

  json formula = {{"variables", {"x", "y"}}, {"answers", {"2x + y", "y + 2*x"}}};
  // A mix of spellings of 2x + y, such as "y+x+x", other expressions such as "2x+2y", and "((x",
  // which does not parse as a formula.
  const char* terms[] = {"2x+y", "2 x + y", "y+2x", "2*x+y", "x+y", "2xy", "2·x + y", "((x", "2x+2y", "y+x+x"};
  auto formula_answers = answers([&](int, auto& rng) { return json{{"text", terms[rng() % 10]}}; });
  result_row("formula", [&] { formula_result(formula, formula_answers); }, formula_answers);

  // The second choice is fixed and the first is a or b, so about half the answers match the
  // correct pair exactly and the rest hit one of its two.
  auto mc = answers([](int, auto& rng) { return json{{"choices", {rng() % 2 ? "a" : "b", "c"}}}; });
  json mc_options = json::parse(R"({"correct":["a","c"]})");
  // One call grades all 500 answers, so this row too is a time per set, like the results above.
  result_row("grading, mc_multi", [&] {
                for (const auto& a : mc) hw::analysis::score_fraction(hw::question::QuestionType::mc_multi, mc_options, "", a);
              }, mc);

  std::printf("participant view of one question (microseconds per build; reference: a copy of the question)\n");
  std::printf("  %-22s %10s %10s %8s\n", "", "ours", "reference", "ratio");
  const char* types[] = {"open", "mc_single", "mc_multi", "numeric", "estimate", "order", "matching",
                         "poll", "poll_multi", "info", "cloze", "hotspot", "scale", "wordcloud",
                         "ranking", "budget", "ideas", "grid", "formula"};
  for (const char* t : types) {
    // The record is built afresh for each type and before the clock starts, so only the view and
    // the copy are timed.
    LiveQuestion q;
    q.sq_id = 17;
    q.qtype = hw::question::parse_type(t).value();
    q.title = "Frage";
    q.body_md = std::string(t) == "cloze" ? "Die Hauptstadt ist {{Berlin|berlin}}, der Fluss {{Spree~Elbe~Rhein}}."
                                          : "Welche Antwort stimmt?";
    q.solution_md = "Weil.";
    json choices = json::array();
    for (int i = 0; i < 4; ++i) choices.push_back({{"id", std::string(1, char('a' + i))}, {"text_md", "Wahl"}, {"explain", "Weil"}});
    json its = items(6);
    for (auto& it : its) it["category"] = "k1";
    json order_ids = json::array();
    for (const auto& it : its) order_ids.push_back(it["id"]);
    // One set of options serves all types, so the records differ only in the type and, for cloze,
    // the text; the copy in the reference column therefore costs about the same in every row.
    q.options = {{"choices", choices}, {"correct", {"a"}}, {"items", its}, {"correct_order", order_ids},
                 {"regions", {{{"x", 0.1}, {"y", 0.1}, {"w", 0.2}, {"h", 0.2}}}}, {"answers", {"2x"}}};
    // Takes body_md from the record, so it has to come after that field is set. The reference
    // copies this translation as well.
    q.i18n = {{"en", {{"title", "Question"}, {"body_md", q.body_md}, {"solution_md", "Because."},
                      {"options_json", {{"choices", choices}}}}}};
    const double us = time_us([&] { question_open(q, 1700000000000, true, "de"); });
    const double ref = time_us([&] {
      // Copies the strings and the whole JSON trees, which is the bulk of the reference's work;
      // reading the title's length afterwards keeps the copy in use.
      LiveQuestion copy = q;
      g_sink = copy.title.size();
    });
    std::printf("  %-22s %10.2f %10.2f %7.1fx\n", t, us, ref, us / ref);
  }
  return 0;
}
