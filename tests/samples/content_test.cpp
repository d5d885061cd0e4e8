// What the built-in sample questions say: each one's own key is graded right, its
// gap texts and variants pass the checks a stored question must pass, and the
// English file writes numbers the English way.
#include <sqlite3.h>

#include <gtest/gtest.h>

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

struct SampleQuestion {
  std::string qtype, title, body, solution, options, i18n;
};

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
  if (t == "cloze") {
    json gaps = json::array();
    for (const auto& g : cloze::gaps(cloze_body)) gaps.push_back(g.solutions.empty() ? "" : g.solutions.front());
    out.push_back({{"gaps", gaps}});
  }
  if (t == "hotspot")
    for (const auto& r : o.at("regions"))
      out.push_back({{"x", r.at("x").get<double>() + r.at("w").get<double>() / 2},
                     {"y", r.at("y").get<double>() + r.at("h").get<double>() / 2}});
  if (t == "formula")
    for (const auto& a : o.at("answers")) out.push_back({{"text", a}});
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
        if (q.qtype == "open") {
          EXPECT_TRUE(session::text_matches_accept(o, a)) << a.dump();
          continue;
        }
        EXPECT_EQ(analysis::auto_correct(q.qtype, o, body, a), true) << a.dump();
        EXPECT_EQ(analysis::score_fraction(q.qtype, o, body, a), 1.0) << a.dump();
      }
    }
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
    std::vector<const char*> wrong;
  } cases[] = {
      {"de", {"Sonne", "Sonnenenergie", "Windkraft", "Wasserkraft", "Solarenergie", "Erdwärme"}, {"Kohle", "Atomkraft"}},
      {"en", {"Sun", "hydropower", "wind power", "Solar energy", "Wind", "biomass"}, {"Coal", "Sonne"}},
  };
  for (const auto& c : cases) {
    bool found = false;
    for (const auto& q : sample_questions(c.lang)) {
      if (q.qtype != "open" || q.options.find("accept") == std::string::npos) continue;
      found = true;
      const json o = json::parse(q.options);
      for (const char* w : c.right) EXPECT_TRUE(session::text_matches_accept(o, {{"text", w}})) << c.lang << " " << w;
      for (const char* w : c.wrong) EXPECT_FALSE(session::text_matches_accept(o, {{"text", w}})) << c.lang << " " << w;
    }
    EXPECT_TRUE(found) << c.lang;
  }
}

// A decimal comma between digits ("4,7" or TeX's "4{,}7") has no place in the
// English file; a list such as "3, 8, 1" is fine.
TEST(SampleContent, EnglishTextsUseDecimalPoints) {
  const std::regex comma(R"([0-9](,|\{,\})[0-9])");
  std::size_t seen = 0;
  for (const auto& q : sample_questions("en")) {
    for (const std::string* text : {&q.title, &q.body, &q.solution, &q.options}) {
      ++seen;
      EXPECT_FALSE(std::regex_search(*text, comma)) << q.title << ": " << *text;
    }
  }
  EXPECT_GT(seen, 0u);
  // The check does see the German file's decimal commas.
  bool german = false;
  for (const auto& q : sample_questions("de")) german = german || std::regex_search(q.options, comma);
  EXPECT_TRUE(german);
}

}  // namespace
