// Session questions as the tests build them: one builder for every test folder,
// each file naming only what its cases need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "question/types.hpp"
#include "session/state/state.hpp"

namespace hw::test {

// The type of a stored type name, for tables of cases that name their types. A name
// this program does not know fails the test, so that a misspelt row cannot pass as
// another type.
inline question::QuestionType type_named(std::string_view name) {
  const auto t = question::parse_type(name);
  if (!t) ADD_FAILURE() << "unknown question type \"" << name << "\"";
  return t.value_or(question::QuestionType::open);
}

// What a test sets of a question; everything else is as a fresh LiveQuestion has it.
struct QuestionFields {
  question::QuestionType type = question::QuestionType::open;
  session::QuestionStatus status = session::QuestionStatus::queued;
  std::optional<std::int64_t> unit = std::nullopt;  // the question block
  std::int64_t question_id = 0;
  std::int64_t round = 1;
  nlohmann::json options = nullptr;  // as in a fresh LiveQuestion
  std::string title = {};
};

inline session::LiveQuestion live_question(std::int64_t sq_id, QuestionFields set = {}) {
  session::LiveQuestion q;
  q.sq_id = sq_id;
  q.qtype = set.type;
  q.status = set.status;
  q.complex_id = set.unit;
  q.question_id = set.question_id;
  q.round = set.round;
  q.options = std::move(set.options);
  q.title = std::move(set.title);
  return q;
}

// Two choices "a" and "b", "a" the right one.
inline nlohmann::json choices_ab() {
  return nlohmann::json{{"choices", nlohmann::json::array({nlohmann::json{{"id", "a"}}, nlohmann::json{{"id", "b"}}})},
                        {"correct", nlohmann::json::array({"a"})}};
}

}  // namespace hw::test
