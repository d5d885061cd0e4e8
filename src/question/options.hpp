// The option records of the question types, as stored in `options_json`, their reading
// and their validation. The records are read-only views of the stored text: code that
// edits options works on the JSON tree by the same keys.
#pragma once

#include "error.hpp"
#include "json/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hw::options {

// One answer option of a choice question; equally an element of order, ranking, budget
// and grid questions and a statement of a scale.
struct Choice {
  std::string id;
  std::string text_md;
  std::string image;
  std::string alt;
  std::string explain;
  bool free_text = false;
};

// A rectangle on an image, as fractions of its width (x, w) and height (y, h).
struct HotspotRegion {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const HotspotRegion&) const = default;
};

struct MatchingCategory {
  std::string id;
  std::string text_md;
  std::string image;
  std::string alt;
  std::string explain;
  std::optional<HotspotRegion> region;
};

struct MatchingItem {
  std::string id;
  std::string text_md;
  std::string category;
  std::string image;
  std::string alt;
};

// mc_single, mc_multi, poll, poll_multi
struct McOptions {
  std::vector<Choice> choices;
  std::vector<std::string> correct;
  bool shuffle = false;
  bool all_or_nothing = false;
  bool live_result = false;
  bool confidence = false;
  bool segment = false;
};

struct OpenOptions {
  std::uint32_t max_len = 500;
  bool sketch = false;
  bool upload = false;
  std::vector<std::string> upload_types;
  std::optional<std::uint64_t> upload_max_mb;
  std::optional<std::uint64_t> upload_max_files;
  bool number_only = false;
  std::vector<std::string> accept;
};

struct NumericOptions {
  double answer = 0;
  double tolerance = 0;
  std::string unit;
  bool confidence = false;
};

struct EstimateOptions {
  std::string unit;
  std::optional<double> reference;
};

struct OrderOptions {
  std::vector<Choice> items;
  std::vector<std::string> correct_order;
  bool confidence = false;
};

struct RankingOptions {
  std::vector<Choice> items;
  bool live_result = false;
};

struct BudgetOptions {
  std::vector<Choice> items;
  std::uint32_t total = 100;
  bool live_result = false;
};

struct GridOptions {
  std::vector<Choice> items;
  std::string x_min;
  std::string x_max;
  std::string y_min;
  std::string y_max;
  std::vector<std::string> quadrants;
  bool live_result = false;
};

struct ScaleOptions {
  std::vector<Choice> statements;
  std::int64_t min = 1;
  std::int64_t max = 5;
  std::string label_min;
  std::string label_max;
  bool live_result = false;
};

struct IdeasOptions {
  std::uint32_t max_ideas = 3;
  std::uint32_t max_len = 140;
};

struct WordcloudOptions {
  std::uint32_t max_words = 3;
  std::uint32_t max_len = 30;
  std::optional<std::uint32_t> max_terms;
  bool live_result = false;
};

struct FormulaOptions {
  std::vector<std::string> answers;
  std::vector<std::string> variables;
  bool confidence = false;
};

struct ClozeOptions {
  bool confidence = false;
};

struct InfoOptions {
  std::string url;
  std::string ack = "ok";
  std::string ack_yes;
  std::string ack_no;
  std::string url_label;
};

struct MatchingOptions {
  std::vector<MatchingCategory> categories;
  std::vector<MatchingItem> items;
  std::string image;
  std::string alt;
  bool confidence = false;
};

struct HotspotOptions {
  std::string image;
  std::string alt;
  std::vector<HotspotRegion> regions;
  bool confidence = false;
};

// The record tables (keys in declaration order, required keys, array form allowed,
// unknown keys refused); json::read<McOptions>(text) and the like use them.
const json::Record<Choice>& json_record(json::tag<Choice>);
const json::Record<HotspotRegion>& json_record(json::tag<HotspotRegion>);
const json::Record<MatchingCategory>& json_record(json::tag<MatchingCategory>);
const json::Record<MatchingItem>& json_record(json::tag<MatchingItem>);
const json::Record<McOptions>& json_record(json::tag<McOptions>);
const json::Record<OpenOptions>& json_record(json::tag<OpenOptions>);
const json::Record<NumericOptions>& json_record(json::tag<NumericOptions>);
const json::Record<EstimateOptions>& json_record(json::tag<EstimateOptions>);
const json::Record<OrderOptions>& json_record(json::tag<OrderOptions>);
const json::Record<RankingOptions>& json_record(json::tag<RankingOptions>);
const json::Record<BudgetOptions>& json_record(json::tag<BudgetOptions>);
const json::Record<GridOptions>& json_record(json::tag<GridOptions>);
const json::Record<ScaleOptions>& json_record(json::tag<ScaleOptions>);
const json::Record<IdeasOptions>& json_record(json::tag<IdeasOptions>);
const json::Record<WordcloudOptions>& json_record(json::tag<WordcloudOptions>);
const json::Record<FormulaOptions>& json_record(json::tag<FormulaOptions>);
const json::Record<ClozeOptions>& json_record(json::tag<ClozeOptions>);
const json::Record<InfoOptions>& json_record(json::tag<InfoOptions>);
const json::Record<MatchingOptions>& json_record(json::tag<MatchingOptions>);
const json::Record<HotspotOptions>& json_record(json::tag<HotspotOptions>);

// Reads a whole options text as record R (one of the option records above). On failure
// the error carries the reader's message with its place (Error::text()).
template <class R>
json::Parsed<R> read(std::string_view options_json) {
  return json::read<R>(options_json);
}

// The regions of a hotspot question from an already parsed `regions` value, by the same
// rules; a fault has no place.
json::Parsed<std::vector<HotspotRegion>> read_regions(const nlohmann::json& regions);

// A region as a JSON object with the numbers "x", "y", "w", "h"; a list as an array.
nlohmann::json region_json(const HotspotRegion& r);
nlohmann::json regions_json(const std::vector<HotspotRegion>& rs);

// Whether `options_json` is acceptable for the question type `qtype`: success, or
// AppError invalid with one German/English message (the first failing check). Pure and
// thread-safe; reads no database and no file.
Result<void> validate(std::string_view qtype, std::string_view options_json);

// A stored media reference: "media/", 64 hex digits, a dot and at least one character.
bool check_stored_image(std::string_view s);

// The element-list check shared by ranking, budget and grid (two or more elements).
Result<void> check_elements(const std::vector<Choice>& elements);

// A region within the image: finite, in [0, 1], positive size, x+w and y+h at most 1
// (with a tolerance of 1e-9).
bool valid_region(const HotspotRegion& r);

}  // namespace hw::options
