/*
 * Checks how a typed term becomes an expression and when two expressions count as equal. Tables of
 * short texts run through the helpers below, which parse a text and return its error message, its
 * value, its variables or its equality with a second text. Further tests go from stored question
 * options to a verdict on an answer. Messages are expected in German, so the current i18n language
 * is shared state: a test that changes it must set it back before it ends.
 */
#include "i18n.hpp"
#include "question/formel.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace hw::test {
using formel::VarSet;
using nlohmann::json;

namespace {

std::string error_of(std::string_view text, const VarSet& vars = {}) {
  auto e = formel::parse(text, vars);
  return e ? std::string("<parsed>") : e.error().message();
}

// An unreadable text adds a failure here and yields NaN. The EXPECT_TRUE matters for callers that
// expect NaN, since a parse failure would otherwise look like the right result. eval gets an empty
// lookup, so a variable has no value.
double value_of(std::string_view text, const VarSet& vars = {}) {
  auto e = formel::parse(text, vars);
  EXPECT_TRUE(e.has_value()) << text << ": " << (e ? "" : e.error().message());
  return e ? e->eval({}) : std::nan("");
}

VarSet variables_of(std::string_view text, const VarSet& vars) {
  VarSet out;
  auto e = formel::parse(text, vars);
  EXPECT_TRUE(e.has_value()) << text;
  if (e) e->collect_variables(out);
  return out;
}

// The parse checks are needed for rows that expect false: without them an unreadable term would
// pass as a differing one.
bool same(std::string_view a, std::string_view b, const VarSet& vars = {}) {
  auto ea = formel::parse(a, vars);
  auto eb = formel::parse(b, vars);
  EXPECT_TRUE(ea.has_value()) << a;
  EXPECT_TRUE(eb.has_value()) << b;
  return ea && eb && formel::equivalent(*ea, *eb);
}

}  // namespace

TEST(Formel, ParseErrorsNameTheFirstProblem) {
  struct Case { const char* text; const char* message; };
  // An underscore is accepted after a letter but not at the start, and a bracket may be closed by
  // one of another kind, so (x] parses. In 2.. the number takes the first dot and the second is
  // reported.
  const Case cases[] = {
      {"", "leer"},
      {" \t\u00A0 ", "leer"},
      {"2+", "Term endet zu früh"},
      {"sin", "Term endet zu früh"},
      {"(2+3", "Klammer fehlt"},
      {")", "Klammer zu viel"},
      {"2)", "Rest nach dem Term"},
      {"2+*3", "„*“ an dieser Stelle"},
      {"sin −x", "„-“ an dieser Stelle"},  // shown after mapping to ASCII
      {"x=2", "Zeichen „=“"},
      {"2..", "Zeichen „.“"},
      {"x_", "<parsed>"},
      {"_x", "Zeichen „_“"},
      {"(x]", "<parsed>"},
      {"a€", "Zeichen „€“"},
      {"(2+3", "Klammer fehlt"},
      {"=(", "Zeichen „=“"},  // characters are checked before the grammar
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(Formel, NumbersAndOperatorsReadAsTypedOnPhones) {
  struct Case { const char* text; double value; };
  // 1.2.3 splits into 1.2 and .3, whose implicit product is 0.36; 1 000 is likewise 1 times 000,
  // so 0. Exponents group from the right, superscripts included: 2²³ is 2^(2^3) = 2^8 = 256, not
  // 4^3 = 64.
  const Case cases[] = {
      {"2,5", 2.5},        {",5", 0.5},           {"1.2.3", 1.2 * 0.3}, {"1 000", 0},
      {"3.", 3},           {"7÷2", 3.5},          {"7:2", 3.5},         {"3×4", 12},
      {"3·4", 12},         {"3⋅4", 12},           {"5−2", 3},           {"5–2", 3},
      {"2**3", 8},         {"2³", 8},             {"2²³", 256},         {"2^3^2", 512},
      {"2^-1", 0.5},       {"-2^2", -4},          {"--2", 2},           {"+-+2", -2},
      {"2π", 2 * 3.141592653589793}, {"pi", 3.141592653589793}, {"e", 2.718281828459045},
      {"log(100)", 2},     {"ln(e)", 1},          {"√(9+16)", 5},       {"√16", 4},
      {"sqrt 16", 4},      {"abs(-3)", 3},        {"[1+{2}]", 3},       {"2(3)(4)", 24},
      {"1/0", INFINITY},
  };
  for (const auto& c : cases) {
    if (std::isinf(c.value)) {
      EXPECT_TRUE(std::isinf(value_of(c.text))) << c.text;
    } else {
      EXPECT_NEAR(value_of(c.text), c.value, 1e-12) << c.text;
    }
  }
  EXPECT_TRUE(std::isnan(value_of("sqrt(-1)")));
  EXPECT_TRUE(std::isnan(value_of("q")));  // a variable without a value
}

TEST(Formel, BindingOfImplicitProductsFunctionsAndSigns) {
  const VarSet x{"x"};
  struct Case { const char* a; const char* b; bool equal; };
  // A power binds tighter than an implicit product or a sign. A function without brackets takes
  // the following power into its argument but stops before a further factor, so sin 2x is
  // sin(2)*x; with brackets the power applies to the result. Division and subtraction group from
  // the left: x/2/2 is x/4, not x.
  const Case cases[] = {
      {"2-x", "2+(-x)", true},        {"2x^2", "2*(x^2)", true},    {"2x^2", "(2x)^2", false},
      {"-x^2", "-(x^2)", true},       {"-x^2", "(-x)^2", false},    {"sin(x)^2", "(sin(x))^2", true},
      {"sin x^2", "sin(x^2)", true},  {"sin 2x", "sin(2)*x", true}, {"2,5x", "2.5*x", true},
      {"3 x", "3x", true},            {"x2", "2x", true},           {"x²", "x^2", true},
      {"x**2", "x^2", true},          {"x²³", "x^8", true},         {"e^x", "exp(x)", true},
      {"x/2/2", "x/4", true},         {"x-1-1", "x-2", true},       {"x−1", "x-1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same(c.a, c.b, x), c.equal) << c.a << " vs " << c.b;

  const VarSet xy{"x", "y"};
  for (const char* t : {"x·y", "x×y", "x*y", "xy", "x y", "yx"}) EXPECT_TRUE(same(t, "x*y", xy)) << t;
  EXPECT_FALSE(same("x*y", "x+y", xy));
}

TEST(Formel, IdentifiersSplitIntoDeclaredNamesFunctionsAndLetters) {
  struct Case { const char* text; VarSet vars; VarSet used; };
  // Without a declaration a run of letters falls apart into single variables, while function names
  // and pi stay whole, so sinhx uses only x. A longer declared name wins over a shorter one: abc
  // is not ab times c.
  const Case cases[] = {
      {"ab", {}, {"a", "b"}},
      {"ab", {"ab"}, {"ab"}},
      {"rate", {"rate"}, {"rate"}},
      {"rate", {}, {"r", "a", "t", "e"}},
      {"sinx", {}, {"x"}},
      {"sinhx", {}, {"x"}},
      {"sin(s)", {"s"}, {"s"}},        // a one-letter name yields where a function begins
      {"ssin(x)", {"s", "x"}, {"s", "x"}},
      {"pix", {}, {"x"}},
      {"abc", {"ab", "abc"}, {"abc"}},  // longest declared name
      {"abx", {"ab", "x"}, {"ab", "x"}},
      {"äb", {"ä"}, {"ä", "b"}},
      {"2πp", {"p"}, {"p"}},           // the symbol π is never taken apart
  };
  for (const auto& c : cases) EXPECT_EQ(variables_of(c.text, c.vars), c.used) << c.text;
}

TEST(Formel, EquivalenceBySamplePoints) {
  EXPECT_TRUE(same("(a+b)²", "a²+2ab+b²"));
  EXPECT_TRUE(same("√(a²+b²)", "sqrt(a^2+b^2)"));
  EXPECT_FALSE(same("(a+b)²", "a²+b²"));
  // Fails on the negative samples, where sqrt(x^2) is -x. In the next check those samples drop out
  // because sqrt(x) is not a number there.
  EXPECT_FALSE(same("sqrt(x^2)", "x"));
  EXPECT_TRUE(same("sqrt(x)^2", "x"));  // 11 of 16 samples count
  EXPECT_TRUE(same("x*e", "e*x"));      // e keeps Euler's number
  // The tolerance lies between these two: a difference of 1e-8 passes, one of 1e-6 does not.
  EXPECT_TRUE(same("2", "2.00000001"));
  EXPECT_FALSE(same("2", "2.000001"));
  // Never finite at more than 8 samples: equivalent to nothing, itself included.
  EXPECT_FALSE(same("1/0", "1/0"));
  EXPECT_FALSE(same("sqrt(-1-x^2)", "sqrt(-1-x^2)"));
  EXPECT_TRUE(same("ln(x)", "ln(x)"));  // 11 samples are positive
}

TEST(Formel, PrepareSolutionsAndCheckAnswer) {
  EXPECT_EQ(formel::prepare_solutions(json::parse(R"({"variables":[1,"y","x","x"],"answers":["z"]})")),
            (VarSet{"x", "y"}));
  // With no declared names they are collected from the answers; e stays a constant, and the
  // unreadable ( and the number 3 are passed over.
  EXPECT_EQ(formel::prepare_solutions(json::parse(R"({"variables":[],"answers":["ab+e", "(", 3, "k^2"]})")),
            (VarSet{"a", "b", "k"}));
  EXPECT_EQ(formel::prepare_solutions(json::parse(R"({"variables":[null]})")), VarSet{});
  EXPECT_EQ(formel::prepare_solutions(json::parse(R"([1,2])")), VarSet{});

  struct Case { const char* options; const char* answer; std::optional<bool> result; };
  // Three outcomes: true if some stored solution matches, false if none does, and no value if the
  // typed answer itself cannot be read. Unreadable or non-text solutions are skipped, so exp(x) is
  // still reached behind ( and 7.
  const Case cases[] = {
      {R"({"variables":["x"],"answers":["2x+1"]})", "1+2x", true},
      {R"({"variables":["x"],"answers":["2x+1"]})", "x + x + 1", true},
      {R"({"variables":["x"],"answers":["2x+1"]})", "2x", false},
      {R"({"variables":["x"],"answers":["2x+1"]})", "2y+1", false},  // undeclared, not compared
      {R"({"variables":["x"],"answers":["2x+1"]})", "2+", std::nullopt},
      {R"j({"variables":["x"],"answers":["(", 7, "exp(x)"]})j", "e^x", true},
      {R"({"answers":["ab"]})", "ba", true},
      {R"({"answers":["ab"]})", "a*c", false},
      {R"({"variables":["ab"],"answers":["ab"]})", "ab", true},
      {R"({"variables":["ab"],"answers":["ab"]})", "a*b", false},
      {R"({"answers":["2"]})", "x", false},
      {R"({"variables":["x"]})", "x", false},
      {R"(null)", "1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formel::check_answer(json::parse(c.options), c.answer), c.result) << c.options << " / " << c.answer;
  }
}

TEST(Formel, OverLongAndOverDeepTermsAreUnreadableNotFatal) {
  i18n::set_language("de");
  // Two characters plus 999 digits make 1001, one over the limit.
  const std::string too_long = "x+" + std::string(999, '1');
  EXPECT_EQ(error_of(too_long), "Term zu lang (höchstens 1000 Zeichen)");
  EXPECT_EQ(error_of(std::string(1000, '1')), "<parsed>");
  EXPECT_EQ(error_of(std::string(200000, '(')), "Term zu lang (höchstens 1000 Zeichen)");

  auto nested = [](int n, std::string_view open, std::string_view close) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += "x";
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  const std::string deep = "Term zu tief verschachtelt (höchstens 100 Ebenen)";
  EXPECT_EQ(error_of(nested(100, "(", ")")), "<parsed>");
  EXPECT_EQ(error_of(nested(101, "(", ")")), deep);
  // The depth limit strikes before the missing brackets are noticed. It also counts nested
  // function arguments and exponents.
  EXPECT_EQ(error_of(nested(101, "(", "")), deep);
  EXPECT_EQ(error_of(nested(101, "sin ", "")), deep);
  EXPECT_EQ(error_of(nested(101, "2^-", "")), deep);
  std::string tower = "x";
  for (int i = 0; i < 101; ++i) tower += "²";
  EXPECT_EQ(error_of(tower), deep);
  // Long flat chains stay readable and evaluate.
  std::string chain = "1";
  while (chain.size() < 990) chain += "--1";
  EXPECT_EQ(error_of(chain), "<parsed>");
  // x has no value here, so the result is NaN, which compares unequal to 0; the check is that 999
  // factors evaluate at all.
  EXPECT_NE(value_of(std::string(999, 'x'), {"x"}), 0);

  // 500 brackets on each side and the x make 1001 characters, so the length limit already applies.
  EXPECT_EQ(formel::check_answer(json::parse(R"({"answers":["x"]})"), nested(500, "(", ")")), std::nullopt);

  i18n::set_language("en");
  EXPECT_EQ(error_of(too_long), "Term too long (at most 1000 characters)");
  EXPECT_EQ(error_of(nested(101, "(", ")")), "Term nested too deeply (at most 100 levels)");
  i18n::set_language("de");
}

TEST(Formel, ParsePrimaryReadsOneOperand) {
  // Hand-made tokens for sqrt 9 +. The function takes the bare 9 as its argument, giving 3, and
  // pos must stop on the + for a caller to go on. The second call starts at that + and must leave
  // pos unmoved when it fails.
  std::vector<formel::Token> tokens(3);
  tokens[0].kind = formel::Token::Kind::identifier;
  tokens[0].text = "sqrt";
  tokens[1].kind = formel::Token::Kind::number;
  tokens[1].number = 9;
  tokens[2].kind = formel::Token::Kind::op;
  tokens[2].op = '+';
  std::size_t pos = 0;
  auto e = formel::parse_primary(tokens, pos);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(e->eval({}), 3);
  auto err = formel::parse_primary(tokens, pos);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(), "„+“ an dieser Stelle");
  EXPECT_EQ(pos, 2u);
}

}  // namespace hw::test
