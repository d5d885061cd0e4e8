#include "question/solution.hpp"

#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "question/types.hpp"

namespace hw::question {
namespace {

// A member of the options, or with `element` set a member of each element of the
// list `key`, that holds the solution.
struct SolutionMember {
  std::string_view key;
  std::string_view element;
};

// The key members are nobody's to see under any type, so every type loses them
// (options that were saved under another type keep nothing back); the members
// below them hold a solution only under their own type.
constexpr std::array<SolutionMember, 7> kEveryType = {{
    {"correct", {}},
    {"answer", {}},
    {"tolerance", {}},
    {"correct_order", {}},
    {"reference", {}},
    {"accept", {}},
    {"choices", "explain"},
}};

struct TypeSolution {
  QuestionType type;
  SolutionMember member;
};
constexpr std::array<TypeSolution, 3> kOwnType = {{
    {QuestionType::hotspot, {"regions", {}}},
    {QuestionType::formula, {"answers", {}}},
    {QuestionType::matching, {"items", "category"}},
}};

void strip(nlohmann::json& options, const SolutionMember& m) {
  auto it = options.find(m.key);
  if (it == options.end()) return;
  if (m.element.empty()) {
    options.erase(it);
    return;
  }
  if (!it->is_array()) return;
  for (auto& e : *it)
    if (e.is_object()) e.erase(std::string(m.element));
}

}  // namespace

void strip_solution(nlohmann::json& options, std::string_view qtype) {
  if (!options.is_object()) return;
  for (const auto& m : kEveryType) strip(options, m);
  const std::optional<QuestionType> type = parse_type(qtype);
  for (const auto& s : kOwnType)
    if (!type || s.type == *type) strip(options, s.member);
}

}  // namespace hw::question
