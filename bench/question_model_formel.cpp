// Microseconds per call of the formula equivalence check for typical terms: reading
// both terms and comparing them, and grading an answer against a question's options.
#include <chrono>
#include <string_view>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "question/formel.hpp"

namespace {

template <class F>
double micros_per_call(F&& f) {
  using clock = std::chrono::steady_clock;
  int n = 0;
  const auto start = clock::now();
  auto now = start;
  do {
    for (int i = 0; i < 200; ++i) f();
    n += 200;
    now = clock::now();
  } while (now - start < std::chrono::milliseconds(300));
  return std::chrono::duration<double, std::micro>(now - start).count() / n;
}

volatile bool g_sink;

}  // namespace

int main() {
  struct Pair { std::string_view a, b; };
  const Pair pairs[] = {
      {"2x+1", "1+2x"},
      {"(a+b)²", "a²+2ab+b²"},
      {"sin(x)^2+cos(x)^2", "1"},
      {"√(a²+b²)", "sqrt(a^2+b^2)"},
      {"3,5·x÷(1+e^x)", "3.5x/(1+exp(x))"},
  };
  fmt::print("formula equivalence (parse both + equivalent), us per call\n");
  for (const auto& p : pairs) {
    const double us = micros_per_call([&] {
      auto a = hw::formel::parse(p.a, {});
      auto b = hw::formel::parse(p.b, {});
      g_sink = a && b && hw::formel::equivalent(*a, *b);
    });
    fmt::print("  {:<22} ~ {:<22} {:8.2f}\n", p.a, p.b, us);
  }
  const auto parsed_a = hw::formel::parse("(a+b)²", {});
  const auto parsed_b = hw::formel::parse("a²+2ab+b²", {});
  fmt::print("equivalent only, (a+b)² ~ a²+2ab+b²: {:.2f} us\n",
             micros_per_call([&] { g_sink = hw::formel::equivalent(*parsed_a, *parsed_b); }));

  const auto options = nlohmann::json::parse(R"({"variables":["x"],"answers":["2x+1","x+x+1","(4x+2)/2"]})");
  fmt::print("check_answer, 3 solutions, correct: {:.2f} us\n",
             micros_per_call([&] { g_sink = hw::formel::check_answer(options, "(2x+1)*1").value_or(false); }));
  fmt::print("check_answer, 3 solutions, wrong: {:.2f} us\n",
             micros_per_call([&] { g_sink = hw::formel::check_answer(options, "2x-1").value_or(false); }));
  return 0;
}
