// The table of terms that the participants' app reads for its preview is read here by
// the grader's reader: a term must mean the same on the phone and in the session.
#include "../support/fixtures.hpp"
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "question/formel.hpp"

namespace {

nlohmann::json cases() {
  std::ifstream in(std::string(HW_TEST_FIXTURES) + "/formula_cases.json");
  return nlohmann::json::parse(in).at("cases");
}

TEST(FormulaCases, GraderReadsEveryTermAsTheAppDoes) {
  const auto all = cases();
  ASSERT_GT(all.size(), 20u);
  for (const auto& c : all) {
    const std::string term = c.at("term");
    SCOPED_TRACE(term);
    hw::formel::VarSet vars;
    for (const auto& v : c.at("vars")) vars.insert(v.get<std::string>());
    auto parsed = hw::formel::parse(term, vars);
    if (c.contains("error")) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().message(), c.at("error").get<std::string>());
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    const auto& at = c.at("at");
    double got = parsed->eval([&](std::string_view name) -> std::optional<double> {
      auto it = at.find(std::string(name));
      if (it == at.end()) return std::nullopt;
      return it->get<double>();
    });
    EXPECT_NEAR(got, c.at("value").get<double>(), 1e-9);
  }
}

// A term and its typeset-equal variants are graded as one answer.
TEST(FormulaCases, EquivalentSpellingsGradeAlike) {
  const auto options = nlohmann::json::parse(R"({"variables":["x"],"answers":["2x^2 + 3x - 1"]})");
  for (const char* typed : {"2x²+3x-1", "2·x^2 + 3*x − 1", "x(2x+3) - 1", "-1 + 3x + 2 x ** 2"})
    EXPECT_EQ(hw::formel::check_answer(options, typed), std::optional<bool>(true)) << typed;
  EXPECT_EQ(hw::formel::check_answer(options, "2x^2 + 3x + 1"), std::optional<bool>(false));
  EXPECT_EQ(hw::formel::check_answer(options, "2x^2 +"), std::nullopt);
}

}  // namespace
