// What the option validation needs of the formula unit: the variable list that solution
// terms are read against, and reading one solution against it.
#pragma once

#include "question/options.hpp"

#include <set>
#include <string>
#include <string_view>

namespace hw::options::formel_use {

// The declared variable names, sorted; when none are declared, the names that the
// readable solutions use (formel::prepare_solutions on the options).
std::set<std::string> solution_variables(const FormulaOptions& o);

enum class Solution { readable, unreadable, unknown_variable };

// Reads one solution with formel::parse against `variables`; a readable term that uses a
// name outside `variables` (formel::Expr::collect_variables) is unknown_variable.
Solution read_solution(std::string_view answer, const std::set<std::string>& variables);

}  // namespace hw::options::formel_use
