// Microseconds per call of the formula equivalence check for typical terms: reading
// both terms and comparing them, and grading an answer against a question's options.
// The same-run reference is the bare work the check wraps: both terms written out
// as C++ and compared at the same sixteen sample points with the same tolerance.
#include <array>
#include <chrono>
#include <cmath>
#include <string_view>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "question/formel.hpp"
#include "smoke.hpp"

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
  } while (now - start < std::chrono::milliseconds(hw::bench::sized(300, 10)));
  return std::chrono::duration<double, std::micro>(now - start).count() / n;
}

volatile bool g_sink;

// The sample comparison of `equivalent`, over terms compiled by hand.
template <class A, class B>
bool same_at_samples(A a, B b) {
  static constexpr std::array<double, 16> kSamples = {0.37,  1.13,  2.71,  0.59, 1.87,  3.29, 0.83,  1.41,
                                                      -0.47, -1.29, -2.33, -0.71, 2.17, 0.23, -1.73, 1.61};
  int counted = 0;
  for (std::size_t i = 0; i < kSamples.size(); ++i) {
    const double x = kSamples[i], y = kSamples[(i + 5) % 16] * 1.1;
    const double va = a(x, y), vb = b(x, y);
    if (!std::isfinite(va) || !std::isfinite(vb)) continue;
    if (std::fabs(va - vb) > std::max(1e-7 * std::max(std::fabs(va), std::fabs(vb)), 1e-9)) return false;
    ++counted;
  }
  return counted >= 8;
}
using Term = double (*)(double, double);

}  // namespace

int main() {
  // The hand-written terms take (x, y) or (a, b) as their two variables.
  struct Pair { std::string_view a, b; Term ca, cb; };
  const Pair pairs[] = {
      {"2x+1", "1+2x", [](double x, double) { return 2 * x + 1; }, [](double x, double) { return 1 + 2 * x; }},
      {"(a+b)²", "a²+2ab+b²", [](double a, double b) { return std::pow(a + b, 2); },
       [](double a, double b) { return std::pow(a, 2) + 2 * a * b + std::pow(b, 2); }},
      {"sin(x)^2+cos(x)^2", "1", [](double x, double) { return std::pow(std::sin(x), 2) + std::pow(std::cos(x), 2); },
       [](double, double) { return 1.0; }},
      {"√(a²+b²)", "sqrt(a^2+b^2)", [](double a, double b) { return std::sqrt(std::pow(a, 2) + std::pow(b, 2)); },
       [](double a, double b) { return std::sqrt(std::pow(a, 2) + std::pow(b, 2)); }},
      {"3,5·x÷(1+e^x)", "3.5x/(1+exp(x))", [](double x, double) { return 3.5 * x / (1 + std::pow(M_E, x)); },
       [](double x, double) { return 3.5 * x / (1 + std::exp(x)); }},
  };
  fmt::print("formula equivalence (parse both + equivalent), us per call, beside the same comparison over the\n"
             "terms written in C++ (reference)\n");
  fmt::print("  {:<22}   {:<22} {:>8} {:>10} {:>8} {:>8}\n", "term", "term", "ours", "reference", "ratio", "equiv/ref");
  for (const auto& p : pairs) {
    const double us = micros_per_call([&] {
      auto a = hw::formel::parse(p.a, {});
      auto b = hw::formel::parse(p.b, {});
      g_sink = a && b && hw::formel::equivalent(*a, *b);
    });
    const auto pa = hw::formel::parse(p.a, {});
    const auto pb = hw::formel::parse(p.b, {});
    const double eq_us = micros_per_call([&] { g_sink = hw::formel::equivalent(*pa, *pb); });
    const double ref_us = micros_per_call([&] { g_sink = same_at_samples(p.ca, p.cb); });
    fmt::print("  {:<22} ~ {:<22} {:8.2f} {:10.3f} {:7.0f}x {:7.0f}x\n", p.a, p.b, us, ref_us, us / ref_us,
               eq_us / ref_us);
  }
  // check_answer reads the options' solutions and the answer, then compares the answer
  // with each solution until one matches: the reference compares the same terms by hand.
  const auto options = nlohmann::json::parse(R"({"variables":["x"],"answers":["2x+1","x+x+1","(4x+2)/2"]})");
  const Term solutions[] = {[](double x, double) { return 2 * x + 1; }, [](double x, double) { return x + x + 1; },
                            [](double x, double) { return (4 * x + 2) / 2; }};
  const Term right = [](double x, double) { return (2 * x + 1) * 1; };
  const Term wrong = [](double x, double) { return 2 * x - 1; };
  auto by_hand = [&](Term given) {
    for (Term s : solutions)
      if (same_at_samples(s, given)) return true;
    return false;
  };
  const double right_us = micros_per_call([&] { g_sink = hw::formel::check_answer(options, "(2x+1)*1").value_or(false); });
  const double right_ref = micros_per_call([&] { g_sink = by_hand(right); });
  fmt::print("check_answer, 3 solutions, correct: {:.2f} us, reference {:.3f} us, {:.0f}x\n", right_us, right_ref,
             right_us / right_ref);
  const double wrong_us = micros_per_call([&] { g_sink = hw::formel::check_answer(options, "2x-1").value_or(false); });
  const double wrong_ref = micros_per_call([&] { g_sink = by_hand(wrong); });
  fmt::print("check_answer, 3 solutions, wrong: {:.2f} us, reference {:.3f} us, {:.0f}x\n", wrong_us, wrong_ref,
             wrong_us / wrong_ref);
  return 0;
}
