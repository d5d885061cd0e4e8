// An answer as one readable line of text, for the results export and every list of
// past answers: option ids become the options' texts, numbers their shortest form.
// The few fixed words follow the interface language at the moment of the call.
// Pure apart from reading that language; thread-safe.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "question/types.hpp"

namespace hw::rohdaten {

// The line of `payload` as an answer to a question of type `qtype` with `options`;
// the empty text when the payload holds nothing this type can show. A type this build
// does not know shows the payload's text.
std::string answer_to_text(std::optional<question::QuestionType> qtype, const nlohmann::json& options, const nlohmann::json& payload);

// Shortest decimal form that reads back as the same double, no exponent, no ".0".
std::string number_text(double v);

}  // namespace hw::rohdaten
