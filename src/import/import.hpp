// Importing questions from foreign text: the preview row every reader produces, the
// builders they share, the Aiken reader and the preview that picks a format and drives
// the readers. Everything here is a pure function of its arguments (messages follow the
// interface language of the moment) and may run on any thread; nothing touches a
// database. Storing the valid rows is the commit's business (commands/import).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

namespace hw::import {

// One question found by a reader: valid exactly when `error` is none. A valid row's
// options passed the question model's check for its type (a cloze row's text the gap
// check too) and its title is not blank.
struct ImportPreviewRow {
  std::string qtype;
  std::string title;
  std::string body_md;
  std::string options_json;
  std::string solution_md;
  bool valid = false;
  std::optional<std::string> error;
  std::optional<std::int64_t> time_budget_s;
  std::string tags;
  std::optional<std::int64_t> row;  // the source row, for readers that have one

  bool operator==(const ImportPreviewRow&) const = default;
};

// The checked row of a parsed question: `options` written compactly with sorted keys,
// then the option check, for "cloze" the gap check, then a blank title ("Titel fehlt");
// the first failure is the row's error. Never fails; time, tags and row stay unset.
ImportPreviewRow finish_entry(std::string qtype, std::string title, std::string body_md,
                              const nlohmann::json& options, std::string solution_md);

// A row that is not valid: type "open", options "{}", the given title and message.
ImportPreviewRow invalid_row(std::string title, std::string message);

// The first line of `text`, trimmed; from 71 characters on its first 69 and "…".
std::string title_from_text(std::string_view text);

using IdText = std::pair<std::string, std::string>;

// {"choices":[{"id":..,"text_md":..},..],"correct":[..]}, in the given orders, unchecked.
nlohmann::json choice_options(const std::vector<IdText>& choices, const std::vector<std::string>& correct);

// Gives choice i of `options` the trimmed explanation i as `explain` (none when blank,
// 299 characters and "…" past 300). Options without `choices` stay as they are.
void add_explanations(nlohmann::json& options, const std::vector<std::string>& explanations);

// The id an importer gives the element at 0-based position i: "a" to "z". Past the 26th
// there is no letter, and the question is refused with too_many_elements().
std::optional<std::string> position_id(std::size_t i);
std::string too_many_elements();

// A number for an option record: a whole value as an integer (so 0 is written "0",
// not "0.0"), any other as the double.
nlohmann::json number_value(double v);

// CR LF and then every remaining CR become LF.
std::string normalize_line_ends(std::string_view text);

// The pieces of `text` between occurrences of "\n\n", in order, untrimmed.
std::vector<std::string_view> split_blocks(std::string_view text);

// The delimiter of a table line from the counts of ';', ',' and tab in the whole line:
// tab only with more tabs than commas and than semicolons, else ',' with more commas
// than semicolons, else ';'.
char guess_delimiter(std::string_view line);

// Aiken text (line ends LF): one row per block that has a line, valid single choice or
// an error row; never fails.
std::vector<ImportPreviewRow> parse_aiken(std::string_view text);

// The rows of `text` read as `format`: "auto" (detected), "csv" (the question table),
// "xml", "gift" or "aiken", compared exactly. Fails (`invalid`) for any other format,
// for a table without a Title or Question column, for a CSV or XML reading error and
// for an XML text over the size cap; never with a partial list.
Result<std::vector<ImportPreviewRow>> import_preview(std::string_view format, std::string_view text);

// The format "auto" picks for an already normalised text: "csv", "xml", "aiken" or "gift".
std::string_view detect_format(std::string_view text);

}  // namespace hw::import
