/*
 * Turns a question's JSON options and the topic map into plain text cells. options_text and
 * solution_text choose a helper by question type. The helpers check a member's kind before reading
 * it, so missing or mistyped data mostly shortens the text instead of failing. List entries are
 * joined with kListSep and groups with kGroupSep. The topic functions share topic_chain, which
 * collects the ancestors, and differ in the name they take from each entry. Nothing is kept
 * between calls.
 */
#include "rohdaten/zellen.hpp"

#include <cmath>

#include "i18n.hpp"
#include "json/access.hpp"
#include "question/answer.hpp"
#include "question/cloze.hpp"
#include "question/formel.hpp"
#include "question/sprachfassungen.hpp"
#include "rohdaten/antworttext.hpp"
#include "session/results.hpp"
#include "session/state/answer_texts.hpp"
#include "session/state/state.hpp"
#include "text/text.hpp"
#include "util/decimal.hpp"

namespace hw::rohdaten {

using nlohmann::json;

namespace {

using hw::json::member;

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Joins with a comma, for the keys that hold lists of plain strings; strings_joined does the same
// with kListSep. Entries of another kind are skipped: ["a", 3, "c"] gives "a, c".
std::string string_list(const json& options, std::string_view key) {
  const json* a = member(options, key);
  if (!a || !a->is_array()) return {};
  std::vector<std::string> parts;
  for (const auto& e : *a)
    if (e.is_string()) parts.push_back(e.get<std::string>());
  return join(parts, ", ");
}

// The label appears only with a non-empty unit, so a question without one gets an empty cell. The
// unit is not trimmed.
std::string unit_text(const json& options) {
  const json* u = member(options, "unit");
  if (!u || !u->is_string() || u->get_ref<const std::string&>().empty()) return {};
  return std::string(i18n::tr("Einheit", "Unit")) + ": " + u->get<std::string>();
}

// The caller must have checked is_number(): get<double>() throws on a text.
std::string number_of(const json& v) { return number_text(v.get<double>()); }

std::string scale_options(const json& options) {
  auto [lo, hi] = session::scale_bounds(options);
  std::string out = util::decimal(lo) + "\u2013" + util::decimal(hi);
  // One label is enough for the brackets, and the missing side stays empty: bounds 1 and 5 with
  // only "viel" as label_max give "1–5 ( … viel)".
  std::string a = trimmed_option(options, "label_min"), b = trimmed_option(options, "label_max");
  if (!a.empty() || !b.empty()) out += " (" + a + " \u2026 " + b + ")";
  auto statements = entry_labels(options, "statements");
  if (!statements.empty()) out += std::string(kGroupSep) + join(statements, kListSep);
  return out;
}

std::string grid_options(const json& options) {
  std::vector<std::string> groups;
  auto items = entry_labels(options, "items");
  // Without items the group is left out, so the text starts with "x: " and not with a separator.
  // Both axis groups are written even when their labels are empty.
  if (!items.empty()) groups.push_back(join(items, kListSep));
  groups.push_back("x: " + trimmed_option(options, "x_min") + " \u2026 " + trimmed_option(options, "x_max"));
  groups.push_back("y: " + trimmed_option(options, "y_min") + " \u2026 " + trimmed_option(options, "y_max"));
  return join(groups, kGroupSep);
}

std::string formula_options(const json& options) {
  std::vector<std::string> names;
  const json* vars = member(options, "variables");
  // The member only decides whether names are looked up; the names themselves come from
  // prepare_solutions. Without it the label stands alone.
  if (vars) {
    auto set = formel::prepare_solutions(options);
    names.assign(set.begin(), set.end());
  }
  return std::string(i18n::tr("Variablen", "Variables")) + ": " + join(names, ", ");
}

std::string cloze_solution(std::string_view body) {
  std::vector<std::string> gaps;
  // The solutions of one gap are alternatives and share a slash, while kListSep separates the
  // gaps: "Rhein/Rhine | Elbe" stands for two gaps.
  for (const auto& g : cloze::gaps(body)) gaps.push_back(join(g.solutions, "/"));
  return join(gaps, kListSep);
}

std::string numeric_solution(const json& options) {
  const json* a = member(options, "answer");
  if (!a || !a->is_number()) return {};
  std::string out = number_of(*a);
  const json* t = member(options, "tolerance");
  // A tolerance of zero or below is left out, so the cell then holds the bare answer.
  if (t && t->is_number() && t->get<double>() > 0) out += " \u00b1 " + number_of(*t);
  return out;
}

std::string matching_solution(const json& options) {
  const json* items = member(options, "items");
  if (!items || !items->is_array()) return {};
  std::vector<std::string> parts;
  for (const auto& it : *items)
    if (auto e = session::export_matching_solution_entry(it)) parts.push_back(*e);
  return join(parts, kListSep);
}

std::string hotspot_solution(const json& options) {
  std::vector<std::string> parts;
  for (const auto& r : question::hotspot_regions(options)) parts.push_back(region_text(r.x, r.y, r.w, r.h));
  return join(parts, kListSep);
}

std::string strings_joined(const json& options, std::string_view key) {
  const json* a = member(options, key);
  if (!a || !a->is_array()) return {};
  std::vector<std::string> parts;
  for (const auto& e : *a)
    if (e.is_string()) parts.push_back(e.get<std::string>());
  return join(parts, kListSep);
}

// Also true for a null pointer and for anything but a string. Callers rely on this: once it
// returns false they dereference the pointer and read a string without another check.
bool blank_string(const json* v) { return !v || !v->is_string() || text::is_blank(v->get_ref<const std::string&>()); }

}  // namespace

std::optional<std::string> entry_label(const json& entry) { return session::export_option_entry(entry); }

// Entries without a label are dropped, so the result can be shorter than the array and its indices
// need not match.
std::vector<std::string> entry_labels(const json& options, std::string_view key) {
  std::vector<std::string> out;
  const json* a = member(options, key);
  if (!a || !a->is_array()) return out;
  for (const auto& e : *a)
    if (auto l = entry_label(e)) out.push_back(std::move(*l));
  return out;
}

std::string trimmed_option(const json& options, std::string_view key) {
  const json* v = member(options, key);
  if (!v || !v->is_string()) return {};
  return std::string(text::trim(v->get_ref<const std::string&>()));
}

std::string region_text(double x, double y, double w, double h) {
  // Rounds instead of truncating: 0.29 * 100 is slightly below 29 in binary and would otherwise
  // show as 28. In the default rounding mode halves go to the even number, so 0.125 becomes 12.
  auto pct = [](double v) { return util::decimal(static_cast<std::int64_t>(std::nearbyint(v * 100.0))); };
  return pct(x) + "/" + pct(y) + " " + pct(w) + "\u00d7" + pct(h) + " %";
}

std::string options_text(std::optional<question::QuestionType> qtype, const json& options) {
  using T = question::QuestionType;
  if (!qtype) return {};
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a type is added. solution_text follows the same pattern.
  switch (*qtype) {
    case T::mc_single:
    case T::mc_multi:
    case T::poll:
    case T::poll_multi:
      return join(entry_labels(options, "choices"), kListSep);
    case T::order:
    case T::ranking:
      return join(entry_labels(options, "items"), kListSep);
    case T::budget:
      // The separator is written even when there are no items, unlike in grid_options.
      return join(entry_labels(options, "items"), kListSep) + std::string(kGroupSep) +
             std::string(i18n::tr("Punkte", "Points")) + ": " + util::decimal(session::budget_total(options));
    case T::matching:
      return join(entry_labels(options, "items"), kListSep) + std::string(kGroupSep) +
             join(entry_labels(options, "categories"), kListSep);
    case T::grid:
      return grid_options(options);
    case T::scale:
      return scale_options(options);
    case T::ideas:
      return std::string(i18n::tr("Ideen je Person", "Ideas per person")) + ": " +
             util::decimal(session::ideas_limits(options).first);
    case T::formula:
      return formula_options(options);
    case T::numeric:
    case T::estimate:
      return unit_text(options);
    case T::open:
    case T::hotspot:
    case T::info:
    case T::cloze:
    case T::wordcloud:
      return {};
  }
  return {};
}

std::string solution_text(std::optional<question::QuestionType> qtype, const json& options, std::string_view body_md) {
  using T = question::QuestionType;
  if (!qtype) return {};
  switch (*qtype) {
    case T::open:
      return strings_joined(options, "accept");
    case T::mc_single:
    case T::mc_multi:
      return string_list(options, "correct");
    case T::order:
      return string_list(options, "correct_order");
    case T::numeric:
      return numeric_solution(options);
    case T::estimate: {
      const json* r = member(options, "reference");
      return r && r->is_number() ? number_of(*r) : std::string();
    }
    case T::cloze:
      return cloze_solution(body_md);
    case T::formula:
      return strings_joined(options, "answers");
    case T::hotspot:
      return hotspot_solution(options);
    case T::matching:
      return matching_solution(options);
    case T::poll:
    case T::poll_multi:
    case T::ranking:
    case T::budget:
    case T::scale:
    case T::wordcloud:
    case T::ideas:
    case T::grid:
    case T::info:
      return {};
  }
  return {};
}

// Climbs from the topic to the root, then returns the entries reversed. The variants pointers lead
// into `topics`, so the map must outlive the chain.
std::vector<ChainEntry> topic_chain(const TopicMap& topics, std::int64_t topic_id) {
  std::vector<ChainEntry> chain;
  std::optional<std::int64_t> id = topic_id;
  while (id) {
    auto it = topics.find(*id);
    // A parent missing from the map ends the climb, and the path then starts at the last topic
    // found.
    if (it == topics.end()) break;
    chain.push_back({it->second.name, &it->second.variants});
    // With topics 7 and 8 as each other's parent, the loop would never end; here it stops with
    // both names alternating over 65 entries.
    if (chain.size() == 65) break;
    id = it->second.parent_id;
  }
  return {chain.rbegin(), chain.rend()};
}

std::optional<std::string> topic_path_text(const TopicMap& topics, std::int64_t topic_id) {
  auto chain = topic_chain(topics, topic_id);
  if (chain.empty()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& e : chain) names.push_back(e.name);
  return join(names, " \u203a ");
}

std::optional<std::string> name_in(const json& variants, std::string_view lang) {
  const json* v = member(variants, lang);
  if (!v) return std::nullopt;
  const json* n = member(*v, "name");
  if (blank_string(n)) return std::nullopt;
  return n->get<std::string>();
}

std::optional<std::string> topic_path_in(const TopicMap& topics, std::int64_t topic_id, std::string_view lang) {
  auto chain = topic_chain(topics, topic_id);
  bool any = false;
  std::vector<std::string> names;
  for (const auto& e : chain) {
    auto n = name_in(*e.variants, lang);
    // One translated name is enough for a result: "Chemie › Säuren" with only the second
    // translated as "Acids" gives "Chemie › Acids". An unknown topic has an empty chain, so it
    // yields none too.
    any = any || n.has_value();
    names.push_back(n ? *n : e.name);
  }
  if (!any) return std::nullopt;
  return join(names, " \u203a ");
}

// `languages` can be passed through several calls to gather codes from many entries; new ones go
// to the end.
void add_name_languages(std::vector<std::string>& languages, const json& variants, std::string_view base_name) {
  if (!variants.is_object()) return;
  for (auto it = variants.begin(); it != variants.end(); ++it) {
    const std::string& code = it.key();
    if (code == "en" || std::find(languages.begin(), languages.end(), code) != languages.end()) continue;
    const json* n = member(it.value(), "name");
    // The blank check must come first, since it rules out the null pointer read after it. The
    // comparison is exact, so a name differing only in a trailing space counts as different.
    if (blank_string(n) || n->get_ref<const std::string&>() == base_name) continue;
    languages.push_back(code);
  }
}

std::optional<LanguageContent> content_in(std::string_view lang, std::string_view title, std::string_view body_md,
                                          const json& options, const json& variants) {
  const json* v = member(variants, lang);
  // The title decides alone: a variant with a translated body but a blank title counts as absent.
  if (!v || blank_string(member(*v, "title"))) return std::nullopt;
  auto c = sprachfassungen::localize_content(lang, title, body_md, "", options, variants);
  return LanguageContent{std::move(c.title), std::move(c.body_md), std::move(c.options)};
}

}  // namespace hw::rohdaten
