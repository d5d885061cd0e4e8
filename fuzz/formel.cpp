// Feeds arbitrary bytes to the formula reader, evaluation and grading. The input is
// "answer\nsolution"; the answer is read with no, a few and self-declared variables.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "question/formel.hpp"

// Parses both halves under two variable sets, evaluates and compares what parsed, then grades the
// answer against options built from the same text. Results go unchecked, so only a crash or
// sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto nl = input.find('\n');
  // Without a newline nl is npos: the whole input becomes the answer and the solution stays empty.
  const std::string answer(input.substr(0, nl));
  const std::string solution(nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1));

  const hw::formel::VarSet none;
  const hw::formel::VarSet some{"x", "y", "ab", "rate", "\xC3\xA4", "p"};
  for (const auto* vars : {&none, &some}) {
    auto a = hw::formel::parse(answer, *vars);
    auto b = hw::formel::parse(solution, *vars);
    if (a) {
      hw::formel::VarSet used;
      a->collect_variables(used);
      (void)a->eval([](std::string_view) { return std::optional<double>(0.5); });
      (void)hw::formel::equivalent(*a, *a);
      if (b) (void)hw::formel::equivalent(*a, *b);
    }
  }
  nlohmann::json options = {{"answers", {solution, "2x+1"}}};
  (void)hw::formel::check_answer(options, answer);
  // Declares up to three leading bytes of the answer as a name: "2x+1" gives "2x+". An empty
  // answer gives an empty name.
  options["variables"] = {answer.substr(0, 3), "x"};
  (void)hw::formel::check_answer(options, answer);
  (void)hw::formel::prepare_solutions(options);
  return 0;
}
