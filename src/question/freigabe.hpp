// The compiled-in release switch of the newer features (the question types scale,
// wordcloud and hotspot, images as answer options, the audience question wall) and
// the two checks that refuse them while the switch is off. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace hw::freigabe {

// The switch of this build, read from the compiled-in document on first use and kept
// until the process ends (concurrent first callers wait for the one read).
bool read_neue_funktionen();

// Nothing when the question may be used, else the German/English message.
std::optional<std::string> check_question(std::string_view qtype, const nlohmann::json& options);

// Nothing when the question wall may be used, else the German/English message.
std::optional<std::string> check_qa_wall();

// The same with the switch given, and the switch value of a document: for tests.
bool switch_of(std::string_view document);
std::optional<std::string> check_question(bool neue_funktionen, std::string_view qtype,
                                          const nlohmann::json& options);
std::optional<std::string> check_qa_wall(bool neue_funktionen);

}  // namespace hw::freigabe
