/*
 * Answers questions about question types from one constant table with a row per type. Lookups by
 * enum value index the table directly, which relies on the rows standing in enum order; lookups by
 * name scan it through parse_type and then use the same index. The predicates on names build on
 * these lookups and treat an unknown name as false.
 */
#include "question/types.hpp"

#include <array>

namespace hw::question {
namespace {

using T = QuestionType;
using M = AnswerMember;
using C = LiveChart;

// The row's position is its enum value, so a new type needs its row at the matching place, and the
// array size must grow with it.
constexpr std::array<TypeInfo, 19> kTypes = {{
    // type        name          member        choices keyed  chart          items  cloze
    {T::open,       "open",       M::text,      false, false, C::never,      false, false},
    {T::mc_single,  "mc_single",  M::choice,    true,  true,  C::never,      false, false},
    {T::mc_multi,   "mc_multi",   M::choices,   true,  true,  C::never,      false, false},
    {T::numeric,    "numeric",    M::value,     false, true,  C::never,      false, false},
    {T::estimate,   "estimate",   M::value,     false, false, C::never,      false, false},
    {T::order,      "order",      M::order,     false, true,  C::never,      true,  false},
    {T::poll,       "poll",       M::choice,    true,  false, C::on_request, false, false},
    {T::hotspot,    "hotspot",    M::point,     false, true,  C::always,     false, false},
    {T::matching,   "matching",   M::assign,    false, true,  C::never,      true,  false},
    {T::info,       "info",       M::ack,       false, false, C::never,      false, false},
    {T::cloze,      "cloze",      M::gaps,      false, true,  C::never,      false, true},
    {T::poll_multi, "poll_multi", M::choices,   true,  false, C::on_request, false, false},
    {T::scale,      "scale",      M::scale,     false, false, C::always,     false, false},
    {T::wordcloud,  "wordcloud",  M::words,     false, false, C::always,     false, false},
    {T::ranking,    "ranking",    M::order,     false, false, C::always,     true,  false},
    {T::budget,     "budget",     M::points,    false, false, C::always,     false, false},
    {T::ideas,      "ideas",      M::ideas,     false, false, C::always,     false, false},
    {T::grid,       "grid",       M::grid,      false, false, C::on_request, false, false},
    {T::formula,    "formula",    M::text,      false, true,  C::never,      false, false},
}};

// Compares each row's enum value with its index; swapping two rows makes this false.
constexpr bool in_enum_order() {
  for (std::size_t i = 0; i < kTypes.size(); ++i)
    if (static_cast<std::size_t>(kTypes[i].type) != i) return false;
  return true;
}
// Stops the build on a misplaced row; otherwise info() would return another type's properties.
static_assert(in_enum_order());

}  // namespace

std::span<const TypeInfo> all_types() { return kTypes; }

std::optional<QuestionType> parse_type(std::string_view n) {
  for (const auto& t : kTypes)
    if (t.name == n) return t.type;
  return std::nullopt;
}

// There is no range check, so `t` must be an enumerator that has a row.
const TypeInfo& info(QuestionType t) { return kTypes[static_cast<std::size_t>(t)]; }

// Null for an unknown name; otherwise a pointer into the constant table, valid for the whole run.
const TypeInfo* info(std::string_view n) {
  auto t = parse_type(n);
  return t ? &info(*t) : nullptr;
}

std::string_view name(QuestionType t) { return info(t).name; }

bool is(std::string_view n, QuestionType t) { return n == name(t); }

bool is_choice(std::string_view n) {
  const TypeInfo* i = info(n);
  return i != nullptr && i->choice_list;
}

// True for mc_single and mc_multi; poll has choices without a key, and numeric has a key without
// choices.
bool is_keyed_choice(std::string_view n) {
  const TypeInfo* i = info(n);
  return i != nullptr && i->choice_list && i->keyed;
}

}  // namespace hw::question
