#include "options_formel.hpp"

// The formula unit (hw::formel) is built apart from the option records. Until it is
// linked here, solutions are taken as readable and the declared names are the list; the
// three functions below are the only place that changes when it is:
//   solution_variables: formel::prepare_solutions({"answers": o.answers, "variables": o.variables})
//   read_solution:      formel::parse(answer, variables), then Expr::collect_variables
//   linked:             true

namespace hw::options::formel_use {

std::set<std::string> solution_variables(const FormulaOptions& o) {
  return {o.variables.begin(), o.variables.end()};
}

Solution read_solution(std::string_view, const std::set<std::string>&) { return Solution::readable; }

bool linked() { return false; }

}  // namespace hw::options::formel_use
