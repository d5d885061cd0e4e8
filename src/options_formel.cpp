#include "options_formel.hpp"

// The formula unit (hw::formel, formel.hpp) is built apart from the option records.
// Until it is linked here, solutions are taken as readable and the declared names are
// the list. These three bodies are the only place that changes when it is:
//
//   solution_variables: return formel::prepare_solutions(
//                           nlohmann::json{{"answers", o.answers}, {"variables", o.variables}});
//   read_solution:      auto e = formel::parse(answer, variables);
//                       if (!e) return Solution::unreadable;
//                       formel::VarSet used;
//                       e->collect_variables(used);
//                       return std::includes(variables.begin(), variables.end(), used.begin(), used.end())
//                                  ? Solution::readable : Solution::unknown_variable;
//   linked:             return true;

namespace hw::options::formel_use {

std::set<std::string> solution_variables(const FormulaOptions& o) {
  return {o.variables.begin(), o.variables.end()};
}

Solution read_solution(std::string_view, const std::set<std::string>&) { return Solution::readable; }

bool linked() { return false; }

}  // namespace hw::options::formel_use
