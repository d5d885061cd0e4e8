// What the built-in sample questions say: each one's own key is graded right, its
// gap texts and variants pass the checks a stored question must pass, and the
// English file writes numbers the English way.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/resources.hpp"
#include "question/analysis.hpp"
#include "question/cloze.hpp"
#include "question/sprachfassungen.hpp"
#include "session/results.hpp"
#include "store/core/sqlite.hpp"
#include "store/samples/samples.hpp"

namespace {

using namespace hw;
using nlohmann::json;

// One row of the questions table as plain text. options and i18n stay unparsed JSON, and i18n is
// "" where the column is NULL, so it has to be checked for empty before it is parsed.
struct SampleQuestion {
  std::string qtype, title, body, solution, options, i18n;
};

// Reads every question of the built-in file for one language, in id order. A function that returns
// a value cannot ASSERT, so a failed open or query is recorded with EXPECT and gives an empty
// list. The tests below therefore also check that they saw questions at all; otherwise a loop over
// nothing would look like a pass.
std::vector<SampleQuestion> sample_questions(const char* lang) {
  auto dir = app::resource_dir();
  EXPECT_TRUE(dir.has_value());
  auto conn = store::Connection::open(store::builtin_samples_path(dir.value_or(""), lang), SQLITE_OPEN_READONLY);
  EXPECT_TRUE(conn.has_value()) << lang;
  if (!conn) return {};
  auto rows = conn->query<std::string, std::string, std::string, std::string, std::string, std::string>(
      "SELECT qtype, title, body_md, solution_md, options_json, coalesce(i18n_json, '') FROM questions ORDER BY id");
  EXPECT_TRUE(rows.has_value());
  std::vector<SampleQuestion> out;
  if (!rows) return out;
  for (auto& [qtype, title, body, solution, options, i18n] : *rows)
    out.push_back(SampleQuestion{qtype, title, body, solution, options, i18n});
  return out;
}

// The answers a question's own key gives: one per right choice, accepted text,
// formula, region; one for the types whose key is a single answer. None for
// types without a key.
std::vector<json> own_answers(const SampleQuestion& q, const json& o, const std::string& cloze_body) {
  std::vector<json> out;
  const std::string& t = q.qtype;
  // The correct choices of a single-choice question are alternatives, so each makes an answer of
  // its own; for mc_multi the whole array is one answer.
  if (t == "mc_single")
    for (const auto& c : o.at("correct")) out.push_back({{"choice", c}});
  if (t == "mc_multi") out.push_back({{"choices", o.at("correct")}});
  if (t == "numeric") out.push_back({{"value", o.at("answer")}});
  if (t == "order") out.push_back({{"order", o.at("correct_order")}});
  if (t == "matching") {
    json assign = json::object();
    for (const auto& item : o.at("items")) assign[item.at("id").get<std::string>()] = item.at("category");
    out.push_back({{"assign", assign}});
  }
  // Takes the first solution of each gap, and "" for a gap without one, so that the array keeps
  // one entry per gap in gap order.
  if (t == "cloze") {
    json gaps = json::array();
    for (const auto& g : cloze::gaps(cloze_body)) gaps.push_back(g.solutions.empty() ? "" : g.solutions.front());
    out.push_back({{"gaps", gaps}});
  }
  // Clicks the middle of each region: with x 0.7 and w 0.2 the answer's x is 0.7 + 0.1 = 0.8.
  if (t == "hotspot")
    for (const auto& r : o.at("regions"))
      out.push_back({{"x", r.at("x").get<double>() + r.at("w").get<double>() / 2},
                     {"y", r.at("y").get<double>() + r.at("h").get<double>() / 2}});
  if (t == "formula")
    for (const auto& a : o.at("answers")) out.push_back({{"text", a}});
  // An open question may have no "accept" list and then yields no answers, hence the empty
  // default. The other types use at(), which throws when their key is absent.
  if (t == "open")
    for (const auto& a : o.value("accept", json::array())) out.push_back({{"text", a}});
  return out;
}

TEST(SampleContent, OwnKeysAreGradedRightAndTextsPassTheirChecks) {
  for (const char* lang : {"de", "en"}) {
    std::set<std::string> graded;
    for (const auto& q : sample_questions(lang)) {
      SCOPED_TRACE(std::string(lang) + " " + q.title);
      const json o = json::parse(q.options);
      // json::parse throws on an empty text, so a question without variants gets a null value
      // instead.
      const json variants = q.i18n.empty() ? json() : json::parse(q.i18n);
      auto v = sprachfassungen::validate_variants(q.qtype, q.body, q.options, q.i18n);
      EXPECT_TRUE(v.has_value()) << v.error().message();
      const std::string body = cloze::cloze_body(q.body, variants);
      if (q.qtype == "cloze") {
        auto c = cloze::validate(q.body);
        EXPECT_TRUE(c.has_value()) << c.error().message();
      }
      for (const auto& a : own_answers(q, o, body)) {
        graded.insert(q.qtype);
        // Open answers are compared with the accept list and do not go through the scoring
        // functions below.
        if (q.qtype == "open") {
          EXPECT_TRUE(session::text_matches_accept(o, a)) << a.dump();
          continue;
        }
        const auto type = question::parse_type(q.qtype);
        // Has to stop the test on failure, because the next checks dereference type.
        ASSERT_TRUE(type) << q.qtype;
        EXPECT_EQ(analysis::auto_correct(*type, o, body, a), true) << a.dump();
        EXPECT_EQ(analysis::score_fraction(*type, o, body, a), 1.0) << a.dump();
      }
    }
    // Equality works both ways: a type whose questions vanished or lost their key fails, and so
    // does a type that gains a key without being named here. An empty question list fails too.
    EXPECT_EQ(graded, (std::set<std::string>{"mc_single", "mc_multi", "numeric", "order", "matching", "cloze",
                                            "hotspot", "formula", "open"}))
        << lang;
  }
}

// The open question on renewable energy takes the usual words for each source.
TEST(SampleContent, RenewableEnergyTakesTheCommonWords) {
  const struct {
    const char* lang;
    std::vector<const char*> right;
    // The English row lists "Sonne" here: a word that is right in the German file must not be
    // accepted in the English one.
    std::vector<const char*> wrong;
  } cases[] = {
      {"de", {"Sonne", "Sonnenenergie", "Windkraft", "Wasserkraft", "Solarenergie", "Erdwärme"}, {"Kohle", "Atomkraft"}},
      {"en", {"Sun", "hydropower", "wind power", "Solar energy", "Wind", "biomass"}, {"Coal", "Sonne"}},
  };
  for (const auto& c : cases) {
    bool found = false;
    for (const auto& q : sample_questions(c.lang)) {
      // Looks for the word in the raw JSON text. Every open question that has it must take all the
      // words of its language, so a second such question in the samples would be held to the same
      // list.
      if (q.qtype != "open" || q.options.find("accept") == std::string::npos) continue;
      found = true;
      const json o = json::parse(q.options);
      for (const char* w : c.right) EXPECT_TRUE(session::text_matches_accept(o, {{"text", w}})) << c.lang << " " << w;
      for (const char* w : c.wrong) EXPECT_FALSE(session::text_matches_accept(o, {{"text", w}})) << c.lang << " " << w;
    }
    EXPECT_TRUE(found) << c.lang;
  }
}

// What a student who knows the answer gives, written from each question's text and not
// from its key: every graded sample question is listed, and its right answers score in
// full while the listed wrong ones do not.
TEST(SampleContent, TheAnswersTheQuestionsAskForAreGradedRight) {
  // One question in both languages, found by its title. The wrong answers are tried in both files,
  // so a row whose answers are words lists wrong ones from each language, as the row on
  // Kirchhoff's laws does.
  struct Intended {
    const char* title_de;
    const char* title_en;
    std::vector<json> right_de, right_en;  // right_en empty: the same as right_de
    std::vector<json> wrong;                // in either language
  };
  // Wraps each word as the answer object that open and formula questions take, {"text": word}.
  const auto text = [](std::initializer_list<const char*> words) {
    std::vector<json> out;
    for (const char* w : words) out.push_back({{"text", w}});
    return out;
  };
  // The wrong answers are near misses that show where the key draws its line. For the lower
  // resistor 4 and 4.05 pass but 6 does not, so the tolerance is at least 0.05 and below 2. In the
  // voltage divider "U/a+b" has to fail because without brackets it means (U/a)+b.
  const std::vector<Intended> intended{
      {"Ohmsches Gesetz", "Ohm's law", {{{"choice", "a"}}}, {}, {{{"choice", "b"}}, {{"choice", "d"}}}},
      {"Spannung am unteren Widerstand", "Voltage across the lower resistor", {{{"value", 4}}, {{"value", 4.05}}}, {},
       {{{"value", 8}}, {{"value", 6}}}},
      {"Strom im Spannungsteiler", "Current in the voltage divider", text({"U/(a+b)", "U/(b+a)"}), {},
       text({"U/a+b", "U/(a*b)", "(a+b)/U"})},
      {"Abgriff finden", "Find the tap", {{{"x", 0.85}, {"y", 0.6}}}, {}, {{{"x", 0.85}, {"y", 0.2}}}},
      {"Kirchhoffsche Regeln", "Kirchhoff's laws", {{{"gaps", {"abfließenden", "Null"}}}, {{"gaps", {"abfließenden", "0"}}}},
       {{{"gaps", {"out", "zero"}}}, {{"gaps", {"out", "0"}}}},
       {{{"gaps", {"gespeicherten", "null"}}}, {{"gaps", {"stored", "zero"}}}}},
      {"Größenordnungen", "Orders of magnitude", {{{"order", {"m", "o", "k", "M"}}}}, {}, {{{"order", {"o", "m", "k", "M"}}}}},
      {"Merkmale der Gotik", "Features of the Gothic", {{{"choices", {"a", "b", "d"}}}}, {}, {{{"choices", {"a", "c"}}}}},
      {"Bauten und Epochen", "Buildings and periods", {{{"assign", {{"i1", "rom"}, {"i2", "got"}, {"i3", "bar"}}}}}, {},
       {{{"assign", {{"i1", "got"}, {"i2", "rom"}, {"i3", "bar"}}}}}},
      {"Median", "Median", {{{"choice", "a"}}}, {}, {{{"choice", "b"}}}},
      {"Arithmetisches Mittel", "Arithmetic mean", {{{"value", 5}}}, {}, {{{"value", 4}}, {{"value", 20}}}},
      {"Offene Frage", "Open question",
       text({"Sonne", "Solarenergie", "Photovoltaik", "Windkraft", "Windrad", "Wasserkraft", "Wasserkraftwerk",
             "Biomasse", "Biogas", "Erdwärme", "Geothermie", "Gezeitenkraft"}),
       text({"Solar", "Solar panels", "Wind power", "Wind turbines", "Hydro", "Hydropower", "Hydroelectric power", "Biomass",
             "Biogas", "Geothermal", "Geothermal energy", "Tidal power"}),
       text({"Kohle", "Erdgas", "Atomkraft", "Coal", "Natural gas", "Nuclear power", "Oil"})},
      {"Einfachauswahl", "Single choice", {{{"choice", "a"}}}, {}, {{{"choice", "b"}}}},
      {"Mehrfachauswahl", "Multiple choice", {{{"choices", {"a", "c"}}}}, {}, {{{"choices", {"a", "b", "c"}}}, {{"choices", {"a"}}}}},
      {"Zahlenfrage", "Numeric question", {{{"value", 1440}}}, {}, {{{"value", 1400}}, {{"value", 24}}}},
      {"Reihenfolge", "Order", {{{"order", {"a", "b", "c"}}}}, {}, {{{"order", {"b", "a", "c"}}}}},
      {"Zuordnung", "Matching", {{{"assign", {{"1", "s"}, {"2", "v"}, {"3", "s"}}}}}, {},
       {{{"assign", {{"1", "s"}, {"2", "v"}, {"3", "v"}}}}}},
      {"Lückentext", "Cloze", {{{"gaps", {"100", "0"}}}}, {}, {{{"gaps", {"100", "-10"}}}, {{"gaps", {"90", "0"}}}}},
      {"Bildfrage", "Image question", {{{"x", 0.81}, {"y", 0.5}}}, {}, {{{"x", 0.5}, {"y", 0.5}}, {{"x", 0.17}, {"y", 0.6}}}},
      {"Formelfrage", "Formula question", text({"pi*r^2", "r^2*pi", "pi*r*r"}), {}, text({"2*pi*r", "pi*r", "r^2"})},
  };
  for (const char* lang : {"de", "en"}) {
    const bool de = std::string(lang) == "de";
    // Titles met in this language. It is compared with the table by size, so titles must be unique
    // within a file.
    std::set<std::string> listed;
    for (const auto& q : sample_questions(lang)) {
      const json o = json::parse(q.options);
      const json variants = q.i18n.empty() ? json() : json::parse(q.i18n);
      const std::string body = cloze::cloze_body(q.body, variants);
      if (own_answers(q, o, body).empty()) continue;  // nothing to grade
      SCOPED_TRACE(std::string(lang) + " " + q.title);
      const auto it = std::find_if(intended.begin(), intended.end(),
                                   [&](const Intended& i) { return q.title == (de ? i.title_de : i.title_en); });
      // Goes on with the next question instead of stopping, so one run names all the questions
      // that have no row in the table.
      if (it == intended.end()) {
        ADD_FAILURE() << "a graded sample question without its intended answers";
        continue;
      }
      listed.insert(q.title);
      // Right means the full score of exactly 1.0. A type that cannot be parsed counts as not
      // right, which the list of right answers then reports.
      const auto graded = [&](const json& a) {
        if (q.qtype == "open") return session::text_matches_accept(o, a);
        const auto type = question::parse_type(q.qtype);
        return type && analysis::score_fraction(*type, o, body, a) == 1.0;
      };
      // The condition reads (de || right_en is empty) ? right_de : right_en, so the English run
      // falls back to the German answers where no English ones are given.
      for (const auto& a : de || it->right_en.empty() ? it->right_de : it->right_en)
        EXPECT_TRUE(graded(a)) << a.dump() << " is right";
      // An answer with part of the points still counts as wrong here: {"a"} for the
      // multiple-choice key {"a", "c"} may score something, but not 1.0.
      for (const auto& a : it->wrong) EXPECT_FALSE(graded(a)) << a.dump() << " is wrong";
    }
    // Every title in listed came from the table, so a smaller size means that a row matched no
    // question, for instance after a sample was renamed in one language.
    EXPECT_EQ(listed.size(), intended.size()) << lang << ": a listed question is not among the samples";
  }
}

// A decimal comma between digits ("4,7" or TeX's "4{,}7") has no place in the
// English file; a list such as "3, 8, 1" is fine.
TEST(SampleContent, EnglishTextsUseDecimalPoints) {
  // Needs a digit directly on both sides, so the space in "3, 8" is what lets a list pass. Numbers
  // in the options JSON written as [3,8] would be reported as well.
  const std::regex comma(R"([0-9](,|\{,\})[0-9])");
  std::size_t seen = 0;
  for (const auto& q : sample_questions("en")) {
    for (const std::string* text : {&q.title, &q.body, &q.solution, &q.options}) {
      ++seen;
      EXPECT_FALSE(std::regex_search(*text, comma)) << q.title << ": " << *text;
    }
  }
  // Without this an empty question list would pass, since the loop would have checked nothing.
  EXPECT_GT(seen, 0u);
  // The check does see the German file's decimal commas.
  bool german = false;
  // If the pattern stopped matching anything, the English check above would pass for the wrong
  // reason; one hit in the German options rules that out.
  for (const auto& q : sample_questions("de")) german = german || std::regex_search(q.options, comma);
  EXPECT_TRUE(german);
}

}  // namespace
