#include "question/options_formel.hpp"

#include <algorithm>

#include "question/formel.hpp"

#include <nlohmann/json.hpp>

namespace hw::options::formel_use {

std::set<std::string> solution_variables(const FormulaOptions& o) {
  nlohmann::json options = nlohmann::json::object();
  options["answers"] = o.answers;
  options["variables"] = o.variables;
  return formel::prepare_solutions(options);
}

Solution read_solution(std::string_view answer, const std::set<std::string>& variables) {
  auto e = formel::parse(answer, variables);
  if (!e) return Solution::unreadable;
  formel::VarSet used;
  e->collect_variables(used);
  // "e" is Euler's number wherever no variable of that name is declared (the grading
  // and the equivalence check treat it so), so it never counts as an unlisted variable.
  used.erase("e");
  return std::includes(variables.begin(), variables.end(), used.begin(), used.end()) ? Solution::readable
                                                                                    : Solution::unknown_variable;
}

}  // namespace hw::options::formel_use
