// The question types: one enum, the stored type string of each, and a descriptor
// that answers what the rest of the system asks about a type (the answer member it
// reads, whether it has a key, its live chart, which lists the phone shuffles).
// The stored strings are the database's and the protocol's: they never change.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace hw::question {

enum class QuestionType : std::uint8_t {
  open,
  mc_single,
  mc_multi,
  numeric,
  estimate,
  order,
  poll,
  hotspot,
  matching,
  info,
  cloze,
  poll_multi,
  scale,
  wordcloud,
  ranking,
  budget,
  ideas,
  grid,
  formula,
};

// The payload member an answer of the type is read through.
enum class AnswerMember : std::uint8_t {
  text,     // "text" (open, formula)
  choice,   // "choice": one id
  choices,  // "choices": a set of ids
  value,    // "value": a number (numeric, estimate)
  order,    // "order": a sequence of ids (order, ranking)
  point,    // "x", "y" (hotspot)
  assign,   // "assign": item id -> category id
  gaps,     // "gaps": one text per gap
  ack,      // "ack", "yes" (info)
  scale,    // "value", or "values" per statement
  words,    // "words"
  ideas,    // "ideas"
  points,   // "points": item id -> points (budget)
  grid,     // "points": item id -> [x, y]
};

// When the beamer shows the live chart while the question runs.
enum class LiveChart : std::uint8_t {
  never,
  always,
  on_request,  // when the options set live_result
};

struct TypeInfo {
  QuestionType type;
  std::string_view name;  // the stored type string
  AnswerMember member;
  bool choice_list;       // the options' `choices` are the answer ids (mc and poll kinds)
  bool keyed;             // the options hold a key that grading checks the answer against
  LiveChart live_chart;
  bool shuffles_items;    // the phone shows the options' `items` in its own order
  bool cloze_body;        // the body holds gaps
};

// Every type, in enum order.
std::span<const TypeInfo> all_types();

// The type of a stored type string (exact comparison), or none for an unknown one.
std::optional<QuestionType> parse_type(std::string_view name);

// The descriptor of a type; of a stored type string, none when it is unknown.
const TypeInfo& info(QuestionType t);
const TypeInfo* info(std::string_view name);

// The stored type string.
std::string_view name(QuestionType t);

// Shorthands for the questions callers ask of a stored type string; an unknown
// string answers false.
bool is(std::string_view name, QuestionType t);
bool is_choice(std::string_view name);        // mc_single, mc_multi, poll, poll_multi
bool is_keyed_choice(std::string_view name);  // mc_single, mc_multi

}  // namespace hw::question
