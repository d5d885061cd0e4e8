/*
 * Turns the JSON of answers and options into short lines of text. The item functions fetch one
 * value from the answer by id, check its type and put the label from option_label in front of it;
 * the export functions work on a single element and begin with its id. Each typed read follows a
 * type check, because reading a JSON value as the wrong type throws, so unusable data leads to an
 * empty result instead.
 */
#include "session/state/answer_texts.hpp"

#include <charconv>
#include <cmath>

#include "json/access.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"

namespace hw::session {

using nlohmann::json;

namespace {

using hw::json::member;

// Goes two levels down: for {"points":{"a":30}} the key "points" and the id "a" lead to 30. Null
// if either level is missing.
const json* answer_value(const json& answer, std::string_view key, std::string_view id) {
  const json* m = member(answer, key);
  return m ? member(*m, id) : nullptr;
}

const char* const kArrow = " \u2192 ";

}  // namespace

std::string option_label(const json& options, std::string_view list, std::string_view id) {
  const json* l = member(options, list);
  if (l && l->is_array())
    for (const auto& e : *l) {
      const json* eid = member(e, "id");
      if (!eid || !eid->is_string() || eid->get_ref<const std::string&>() != id) continue;
      const json* t = member(e, "text_md");
      if (t && t->is_string() && !text::is_blank(t->get_ref<const std::string&>())) return t->get<std::string>();
      // The first element with the id settles it. If its text is blank, a later element with the
      // same id is not tried and the id itself is shown.
      break;
    }
  return std::string(id);
}

std::optional<std::string> budget_item_text(const json& options, const json& answer, std::string_view item_id) {
  const json* v = answer_value(answer, "points", item_id);
  if (!v) return std::nullopt;
  std::optional<std::uint64_t> n;
  // Whole numbers may be held as unsigned or signed, depending on how the value was made, so both
  // are accepted. A fraction type such as 30.0 is not.
  if (v->is_number_unsigned()) n = v->get<std::uint64_t>();
  else if (v->is_number_integer() && v->get<std::int64_t>() >= 0) n = static_cast<std::uint64_t>(v->get<std::int64_t>());
  if (!n) return std::nullopt;
  return option_label(options, "items", item_id) + ": " + util::decimal(*n);
}

std::optional<std::string> matching_item_text(const json& options, const json& answer, std::string_view item_id) {
  const json* v = answer_value(answer, "assign", item_id);
  if (!v || !v->is_string()) return std::nullopt;
  // A category id that the options do not know appears as the id itself.
  return option_label(options, "items", item_id) + kArrow + option_label(options, "categories", v->get<std::string>());
}

std::optional<std::string> grid_item_text(const json& options, const json& answer, std::string_view item_id) {
  const json* v = answer_value(answer, "points", item_id);
  // Elements after the first two are ignored here. As an example, [0.125, 0.5] is 12.5 and 50
  // percent and, with ties going to even, reads "12 % / 50 %".
  if (!v || !v->is_array() || v->size() < 2 || !(*v)[0].is_number() || !(*v)[1].is_number()) return std::nullopt;
  auto percent = [](const json& n) {
    // nearbyint rounds ties to even under the default rounding mode.
    return util::decimal(static_cast<std::int64_t>(std::nearbyint(n.get<double>() * 100.0)));
  };
  std::string coords = percent((*v)[0]) + " % / " + percent((*v)[1]) + " %";
  if (item_id == "p") return coords;
  return option_label(options, "items", item_id) + ": " + coords;
}

std::optional<std::string> scale_statement_text(const json& options, const json& answer,
                                                std::string_view statement_id) {
  const json* v = answer_value(answer, "values", statement_id);
  if (!v) return std::nullopt;
  std::optional<std::int64_t> n;
  if (v->is_number_unsigned()) {
    // A larger unsigned value would turn negative in the cast, so it gives no text.
    if (v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) n = static_cast<std::int64_t>(v->get<std::uint64_t>());
  } else if (v->is_number_integer()) {
    n = v->get<std::int64_t>();
  }
  if (!n) return std::nullopt;
  return option_label(options, "statements", statement_id) + ": " + util::decimal(*n);
}

std::optional<std::string> export_option_entry(const json& option) {
  const json* id = member(option, "id");
  if (!id || !id->is_string()) return std::nullopt;
  const json* t = member(option, "text_md");
  std::string label = t && t->is_string() ? t->get<std::string>() : std::string();
  const json* image = member(option, "image");
  // Text wins over the image's substitutes, and the alt text over the reference. Without an image
  // a blank label stays as it is, so a missing text gives "a: ".
  if (image && image->is_string() && text::is_blank(label)) {
    const json* alt = member(option, "alt");
    if (alt && alt->is_string() && !text::is_blank(alt->get_ref<const std::string&>()))
      label = std::string(text::trim(alt->get_ref<const std::string&>()));
    else
      label = image->get<std::string>();
  }
  return id->get<std::string>() + ": " + label;
}

std::optional<std::string> export_matching_solution_entry(const json& item) {
  const json* id = member(item, "id");
  const json* c = member(item, "category");
  if (!id || !id->is_string() || !c || !c->is_string()) return std::nullopt;
  return id->get<std::string>() + kArrow + c->get<std::string>();
}

std::optional<std::pair<std::string, std::string>> explanation_pair(const json& choice) {
  const json* id = member(choice, "id");
  const json* e = member(choice, "explain");
  if (!id || !id->is_string() || !e || !e->is_string() || text::is_blank(e->get_ref<const std::string&>()))
    return std::nullopt;
  return std::pair{id->get<std::string>(), e->get<std::string>()};
}

}  // namespace hw::session
