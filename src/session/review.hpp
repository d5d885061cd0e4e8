// The lecturer's view of one question with its result: the review of a session
// question (running or archived) and the preview of a question from the pool.
// Each returns a fresh JSON object (keys in byte order) and never fails; none of
// them touches a running session.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/schema.hpp"
#include "question/types.hpp"

namespace hw::session {

struct SessionState;
struct LiveQuestion;

// The question of `state` with its live result, options and solution as stored,
// cloze gaps hidden in the bodies.
nlohmann::json review_data(const SessionState& state, const LiveQuestion& question);

// The review of an archived question, each payload counted as the answer of a
// different participant; always sq_id 1, round 1, lang "de", i18n null.
nlohmann::json archive_review_data(question::QuestionType qtype, std::string_view title, std::string_view body_md,
                                   const nlohmann::json& options, std::string_view solution_md,
                                   const std::vector<nlohmann::json>& answers);

// The question as participants receive it (options without solution keys, in
// their fixed order), marked `preview`, with sq_id 0 and chart {"kind":"none"}.
nlohmann::json question_preview(question::QuestionType qtype, std::string_view title, std::string_view body_md,
                                const nlohmann::json& options, std::string_view solution_md,
                                const nlohmann::json& i18n);

// What review_data (and so archive_review_data) and question_preview build, described
// for the pages; options, chart and i18n are the question type's own.
struct ReviewShape {
  static hw::json::Type describe(hw::json::Schema& s);
};
struct PreviewShape {
  static hw::json::Type describe(hw::json::Schema& s);
};

}  // namespace hw::session
