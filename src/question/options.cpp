/*
 * Ties the JSON keys of the question options to the members of the C++ option structs. For each
 * struct, an overload of json_record picked by its json::tag returns a table of key, member
 * pointer and, where given, the required mark; the json layer works from these tables. The tables
 * are function-local statics, so each is built on first use, even with concurrent callers, and the
 * returned reference stays valid for later calls. The functions at the end convert hotspot regions
 * on their own, outside a whole options object.
 */
#include "question/options.hpp"

#include <nlohmann/json.hpp>

namespace hw::options {

using json::field;
using json::required;

// text_md is required even for a choice that shows an image. The keys are the data format:
// check_question in freigabe.cpp looks up "image" by the same spelling in the raw JSON.
const json::Record<Choice>& json_record(json::tag<Choice>) {
  static const json::Record<Choice> r{
      "Choice",
      {field("id", &Choice::id, required), field("text_md", &Choice::text_md, required), field("image", &Choice::image),
       field("alt", &Choice::alt), field("explain", &Choice::explain), field("free_text", &Choice::free_text)}};
  return r;
}

// All four keys are required, so a region cannot be given in part. region_json writes the same
// four by hand; a key changed here has to be changed there too.
const json::Record<HotspotRegion>& json_record(json::tag<HotspotRegion>) {
  static const json::Record<HotspotRegion> r{
      "HotspotRegion",
      {field("x", &HotspotRegion::x, required), field("y", &HotspotRegion::y, required),
       field("w", &HotspotRegion::w, required), field("h", &HotspotRegion::h, required)}};
  return r;
}

// Unlike an item, a category needs no text_md: an id together with an image or a region is enough
// for this table.
const json::Record<MatchingCategory>& json_record(json::tag<MatchingCategory>) {
  static const json::Record<MatchingCategory> r{
      "MatchingCategory",
      {field("id", &MatchingCategory::id, required), field("text_md", &MatchingCategory::text_md),
       field("image", &MatchingCategory::image), field("alt", &MatchingCategory::alt),
       field("explain", &MatchingCategory::explain), field("region", &MatchingCategory::region)}};
  return r;
}

// The category is required, so an item without its solution is not accepted. Whether the value
// matches the id of an existing category is not part of this table.
const json::Record<MatchingItem>& json_record(json::tag<MatchingItem>) {
  static const json::Record<MatchingItem> r{
      "MatchingItem",
      {field("id", &MatchingItem::id, required), field("text_md", &MatchingItem::text_md, required),
       field("category", &MatchingItem::category, required), field("image", &MatchingItem::image),
       field("alt", &MatchingItem::alt)}};
  return r;
}

// As correct is not required, the table also covers questions without a solution. shuffle_choices
// reads "choices" and "shuffle" from the raw JSON, so these two spellings must stay the same in
// both places.
const json::Record<McOptions>& json_record(json::tag<McOptions>) {
  static const json::Record<McOptions> r{
      "McOptions",
      {field("choices", &McOptions::choices, required), field("correct", &McOptions::correct),
       field("shuffle", &McOptions::shuffle), field("all_or_nothing", &McOptions::all_or_nothing),
       field("live_result", &McOptions::live_result), field("confidence", &McOptions::confidence),
       field("segment", &McOptions::segment)}};
  return r;
}

// No key is required, so an empty object meets this table. The upload limits can be given without
// upload itself; the table does not link them.
const json::Record<OpenOptions>& json_record(json::tag<OpenOptions>) {
  static const json::Record<OpenOptions> r{
      "OpenOptions",
      {field("max_len", &OpenOptions::max_len), field("sketch", &OpenOptions::sketch),
       field("upload", &OpenOptions::upload), field("upload_types", &OpenOptions::upload_types),
       field("upload_max_mb", &OpenOptions::upload_max_mb), field("upload_max_files", &OpenOptions::upload_max_files),
       field("number_only", &OpenOptions::number_only), field("accept", &OpenOptions::accept)}};
  return r;
}

// The answer is required while the tolerance may be left out.
const json::Record<NumericOptions>& json_record(json::tag<NumericOptions>) {
  static const json::Record<NumericOptions> r{
      "NumericOptions",
      {field("answer", &NumericOptions::answer, required), field("tolerance", &NumericOptions::tolerance),
       field("unit", &NumericOptions::unit), field("confidence", &NumericOptions::confidence)}};
  return r;
}

// In contrast to NumericOptions, the value to compare with is optional: an estimate can be asked
// without a reference.
const json::Record<EstimateOptions>& json_record(json::tag<EstimateOptions>) {
  static const json::Record<EstimateOptions> r{
      "EstimateOptions", {field("unit", &EstimateOptions::unit), field("reference", &EstimateOptions::reference)}};
  return r;
}

// Both lists are required, since the order of items alone does not tell the solution. That they
// hold the same entries is not checked by the table.
const json::Record<OrderOptions>& json_record(json::tag<OrderOptions>) {
  static const json::Record<OrderOptions> r{
      "OrderOptions",
      {field("items", &OrderOptions::items, required), field("correct_order", &OrderOptions::correct_order, required),
       field("confidence", &OrderOptions::confidence)}};
  return r;
}

// Has the items of OrderOptions but no correct_order, so a ranking carries no solution.
const json::Record<RankingOptions>& json_record(json::tag<RankingOptions>) {
  static const json::Record<RankingOptions> r{
      "RankingOptions",
      {field("items", &RankingOptions::items, required), field("live_result", &RankingOptions::live_result)}};
  return r;
}

// The total may be missing even though the items may not.
const json::Record<BudgetOptions>& json_record(json::tag<BudgetOptions>) {
  static const json::Record<BudgetOptions> r{
      "BudgetOptions",
      {field("items", &BudgetOptions::items, required), field("total", &BudgetOptions::total),
       field("live_result", &BudgetOptions::live_result)}};
  return r;
}

// Here even the items are optional, unlike in a ranking or a budget. The four bounds are
// independent keys: x_min may come without x_max, and the table does not compare them.
const json::Record<GridOptions>& json_record(json::tag<GridOptions>) {
  static const json::Record<GridOptions> r{
      "GridOptions",
      {field("items", &GridOptions::items), field("x_min", &GridOptions::x_min), field("x_max", &GridOptions::x_max),
       field("y_min", &GridOptions::y_min), field("y_max", &GridOptions::y_max),
       field("quadrants", &GridOptions::quadrants), field("live_result", &GridOptions::live_result)}};
  return r;
}

// Both statements and bounds can be missing; min and max are not compared with each other here.
const json::Record<ScaleOptions>& json_record(json::tag<ScaleOptions>) {
  static const json::Record<ScaleOptions> r{
      "ScaleOptions",
      {field("statements", &ScaleOptions::statements), field("min", &ScaleOptions::min),
       field("max", &ScaleOptions::max), field("label_min", &ScaleOptions::label_min),
       field("label_max", &ScaleOptions::label_max), field("live_result", &ScaleOptions::live_result)}};
  return r;
}

// Both limits are optional, so an empty object meets this table.
const json::Record<IdeasOptions>& json_record(json::tag<IdeasOptions>) {
  static const json::Record<IdeasOptions> r{
      "IdeasOptions", {field("max_ideas", &IdeasOptions::max_ideas), field("max_len", &IdeasOptions::max_len)}};
  return r;
}

// The limits are separate optional keys, and none is checked against another here.
const json::Record<WordcloudOptions>& json_record(json::tag<WordcloudOptions>) {
  static const json::Record<WordcloudOptions> r{
      "WordcloudOptions",
      {field("max_words", &WordcloudOptions::max_words), field("max_len", &WordcloudOptions::max_len),
       field("max_terms", &WordcloudOptions::max_terms), field("live_result", &WordcloudOptions::live_result)}};
  return r;
}

// The variables may be left out because formel::prepare_solutions then takes them from the
// readable answers; without answers there would be nothing to take them from, and those are
// required.
const json::Record<FormulaOptions>& json_record(json::tag<FormulaOptions>) {
  static const json::Record<FormulaOptions> r{
      "FormulaOptions",
      {field("answers", &FormulaOptions::answers, required), field("variables", &FormulaOptions::variables),
       field("confidence", &FormulaOptions::confidence)}};
  return r;
}

// There is no key for gaps or solutions: confidence is all that the options of this type hold.
const json::Record<ClozeOptions>& json_record(json::tag<ClozeOptions>) {
  static const json::Record<ClozeOptions> r{"ClozeOptions", {field("confidence", &ClozeOptions::confidence)}};
  return r;
}

// Nothing is required, and the labels ack_yes and ack_no can be present without ack.
const json::Record<InfoOptions>& json_record(json::tag<InfoOptions>) {
  static const json::Record<InfoOptions> r{
      "InfoOptions",
      {field("url", &InfoOptions::url), field("ack", &InfoOptions::ack), field("ack_yes", &InfoOptions::ack_yes),
       field("ack_no", &InfoOptions::ack_no), field("url_label", &InfoOptions::url_label)}};
  return r;
}

// image and alt belong to the question as a whole, apart from the keys of the same names in each
// category and item.
const json::Record<MatchingOptions>& json_record(json::tag<MatchingOptions>) {
  static const json::Record<MatchingOptions> r{
      "MatchingOptions",
      {field("categories", &MatchingOptions::categories, required), field("items", &MatchingOptions::items, required),
       field("image", &MatchingOptions::image), field("alt", &MatchingOptions::alt),
       field("confidence", &MatchingOptions::confidence)}};
  return r;
}

// The image is required but the regions are not, so a hotspot question without a solution area
// meets this table.
const json::Record<HotspotOptions>& json_record(json::tag<HotspotOptions>) {
  static const json::Record<HotspotOptions> r{
      "HotspotOptions",
      {field("image", &HotspotOptions::image, required), field("alt", &HotspotOptions::alt),
       field("regions", &HotspotOptions::regions), field("confidence", &HotspotOptions::confidence)}};
  return r;
}

// Takes the array of regions itself, not the options object around it. The outcome is handed on as
// it is, so the caller has to test it before using the regions.
json::Parsed<std::vector<HotspotRegion>> read_regions(const nlohmann::json& regions) {
  return json::from_value<std::vector<HotspotRegion>>(regions);
}

nlohmann::json region_json(const HotspotRegion& r) {
  // Each inner pair begins with a string, which makes the library build an object here and not an
  // array of arrays.
  return nlohmann::json{{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}};
}

nlohmann::json regions_json(const std::vector<HotspotRegion>& rs) {
  // Starting from an explicit array makes an empty list come out as [] and not as null; the order
  // of the regions is kept.
  auto out = nlohmann::json::array();
  for (const auto& r : rs) out.push_back(region_json(r));
  return out;
}

}  // namespace hw::options
