/*
 * Turns an answer payload into a line of text by switching on the question type and handing over
 * to a helper for that kind of payload. Helpers for answers made of ids also take the options,
 * where the readable texts come from. Those with several parts collect them in a vector and join
 * them with a separator of their own. Payload members of the wrong type are treated like absent
 * ones, so a malformed answer yields an empty or shorter text.
 */
#include "rohdaten/antworttext.hpp"

#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/access.hpp"
#include "question/answer.hpp"
#include "question/sketch.hpp"
#include "question/sprachfassungen.hpp"
#include "session/results.hpp"
#include "session/state/answer_texts.hpp"
#include "session/state/state.hpp"
#include "tabellen/tabellen.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"

namespace hw::rohdaten {

using nlohmann::json;

namespace {

using hw::json::member;

// Absent and wrongly typed members both read as the empty text, so callers need a single check.
std::string string_member(const json& obj, std::string_view key) {
  const json* m = member(obj, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// A non-blank text member, trimmed.
std::optional<std::string> trimmed_text(const json& obj, std::string_view key) {
  const json* m = member(obj, key);
  // None, rather than an empty text, lets callers fall back to a default label with value_or.
  if (!m || !m->is_string() || text::is_blank(m->get_ref<const std::string&>())) return std::nullopt;
  return std::string(text::trim(m->get_ref<const std::string&>()));
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The reference access throws when the value is not an array, so callers check is_array first. The
// span only points into the array, which must outlive it.
std::span<const json> elements(const json& array) {
  const auto& a = array.get_ref<const json::array_t&>();
  return {a.data(), a.size()};
}

std::string percent(double v) {
  // nearbyint rounds ties to even under the default rounding mode.
  return util::decimal(static_cast<std::int64_t>(std::nearbyint(v * 100.0)));
}

std::string choice_text(const json& options, const json& payload) {
  const json* c = member(payload, "choice");
  if (!c || !c->is_string()) return {};
  // The single id is wrapped in an array so that single and multiple choice share one lookup. It
  // needs a named variable because the span passed below points into it.
  const json one = json::array({*c});
  std::string free = string_member(payload, "other_text");
  auto texts = sprachfassungen::choice_with_free_text(elements(one), options, text::trim(free));
  return texts.empty() ? std::string() : texts.front();
}

std::string choices_text(const json& options, const json& payload) {
  const json* c = member(payload, "choices");
  if (!c || !c->is_array()) return {};
  std::string free = string_member(payload, "other_text");
  return join(sprachfassungen::choice_with_free_text(elements(*c), options, text::trim(free)), ", ");
}

std::string order_text(const json& options, const json& payload) {
  const json* o = member(payload, "order");
  if (!o || !o->is_array()) return {};
  // The ids are passed in the payload's sequence, because that sequence is the answer.
  return join(sprachfassungen::numbered_item_texts(elements(*o), options), "  ");
}

std::string matching_text(const json& options, const json& payload) {
  const json* items = member(options, "items");
  if (!items || !items->is_array()) return {};
  std::vector<std::string> parts;
  // Walks the question's items rather than the payload's assignments, so the parts follow the
  // question's order. Items without a string id or without a text are left out.
  for (const auto& it : *items) {
    const json* id = member(it, "id");
    if (!id || !id->is_string()) continue;
    if (auto t = session::matching_item_text(options, payload, id->get_ref<const std::string&>())) parts.push_back(*t);
  }
  return join(parts, "  ");
}

std::string cloze_text(const json& payload) {
  const json* g = member(payload, "gaps");
  if (!g || !g->is_array()) return {};
  std::vector<std::string> parts;
  for (const auto& e : *g) {
    if (e.is_string() && !text::is_blank(e.get_ref<const std::string&>()))
      parts.emplace_back(text::trim(e.get_ref<const std::string&>()));
    else
      parts.emplace_back("\u2014");
  }
  return join(parts, "  \u00b7  ");
}

std::string ideas_text(const json& payload) {
  const json* ideas = member(payload, "ideas");
  if (!ideas || !ideas->is_array()) return {};
  std::vector<std::string> parts;
  // Entries that are not strings are skipped, and the others are shown untrimmed.
  for (const auto& e : *ideas)
    if (e.is_string()) parts.push_back(e.get<std::string>());
  return join(parts, " | ");
}

std::string wordcloud_text(const json& payload) {
  std::vector<std::string> parts;
  // Uses the shown form of each word.
  for (auto& w : session::wordcloud_words(payload)) parts.push_back(std::move(w.shown));
  return join(parts, ", ");
}

std::optional<std::int64_t> integer_of(const json& v) {
  // Unsigned values are tested first because the library's is_number_integer is true for them as
  // well. Values above INT64_MAX give none, and so do floats, even 3.0.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::string scale_text(const json& options, const json& payload) {
  const json* values = member(payload, "values");
  // An object under "values" takes precedence over "value". When none of its statements yields a
  // text, the result is empty and "value" is not consulted.
  if (values && values->is_object()) {
    std::vector<std::string> parts;
    for (const auto& id : session::scale_statements(options))
      if (auto t = session::scale_statement_text(options, payload, id)) parts.push_back(*t);
    return join(parts, "  ");
  }
  const json* v = member(payload, "value");
  if (!v) return {};
  auto n = integer_of(*v);
  return n ? util::decimal(*n) : std::string();
}

std::string budget_text(const json& options, const json& payload) {
  // Parts follow the item order taken from the options, and items without a text are left out.
  std::vector<std::string> parts;
  for (const auto& id : session::option_items(options))
    if (auto t = session::budget_item_text(options, payload, id)) parts.push_back(*t);
  return join(parts, "  ");
}

std::string grid_text(const json& options, const json& payload) {
  std::vector<std::string> parts;
  for (const auto& id : session::grid_items(options))
    if (auto t = session::grid_item_text(options, payload, id)) parts.push_back(*t);
  return join(parts, "  ");
}

std::string hotspot_text(const json& payload) {
  auto p = question::hotspot_point(payload);
  if (!p) return {};
  // The point's coordinates are fractions here: 0.25 and 0.5 read "25 % / 50 %".
  return percent(p->first) + " % / " + percent(p->second) + " %";
}

std::string info_text(const json& options, const json& payload) {
  // A label in the payload comes first, then the yes or no answer, then the plain acknowledgement.
  // For the last two the question's own wording is preferred to the fixed words.
  if (auto label = trimmed_text(payload, "label")) return *label;
  const json* yes = member(payload, "yes");
  if (yes && yes->is_boolean()) {
    if (yes->get<bool>()) return trimmed_text(options, "ack_yes").value_or(std::string(i18n::tr("Ja", "Yes")));
    return trimmed_text(options, "ack_no").value_or(std::string(i18n::tr("Nein", "No")));
  }
  const json* ack = member(payload, "ack");
  // An acknowledgement of false says nothing and gives the empty text.
  if (ack && ack->is_boolean() && ack->get<bool>())
    return trimmed_text(options, "ack_yes").value_or(std::string(i18n::tr("bestätigt", "confirmed")));
  return {};
}

std::string free_text(const json& payload) {
  std::string t = string_member(payload, "text");
  // Typed text wins over a sketch, and a sketch over a file. The placeholders appear only when the
  // text is blank.
  if (!text::is_blank(t)) return t;
  if (sketch::has_strokes(payload)) return std::string(i18n::tr("(Skizze)", "(sketch)"));
  const json* f = member(payload, "file");
  if (f && f->is_object()) return std::string(i18n::tr("(Datei)", "(file)"));
  return t;
}

}  // namespace

std::string number_text(double v) { return tabellen::number_text(v); }

std::string answer_to_text(std::optional<question::QuestionType> qtype, const json& options, const json& payload) {
  using T = question::QuestionType;
  if (!qtype) return free_text(payload);
  // There is no default label, so compilers that check enum switches can point out a newly added
  // type. The return after the switch covers values outside the enum.
  switch (*qtype) {
    case T::mc_single:
    case T::poll:
      return choice_text(options, payload);
    case T::mc_multi:
    case T::poll_multi:
      return choices_text(options, payload);
    case T::numeric:
    case T::estimate: {
      const json* v = member(payload, "value");
      // Integers pass this check as well and are formatted as doubles. With the unit "kg", 12.5
      // reads "12.5 kg".
      if (!v || !v->is_number()) return {};
      std::string out = number_text(v->get<double>());
      std::string unit = string_member(options, "unit");
      if (!unit.empty()) out += " " + unit;
      return out;
    }
    case T::order:
    case T::ranking:
      return order_text(options, payload);
    case T::matching:
      return matching_text(options, payload);
    case T::cloze:
      return cloze_text(payload);
    case T::ideas:
      return ideas_text(payload);
    case T::wordcloud:
      return wordcloud_text(payload);
    case T::scale:
      return scale_text(options, payload);
    case T::budget:
      return budget_text(options, payload);
    case T::grid:
      return grid_text(options, payload);
    case T::hotspot:
      return hotspot_text(payload);
    case T::info:
      return info_text(options, payload);
    case T::open:
    case T::formula:
      return free_text(payload);
  }
  return free_text(payload);
}

}  // namespace hw::rohdaten
