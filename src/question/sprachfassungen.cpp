/*
 * Looks up, merges and checks the translated texts of questions and similar rows. Reading goes
 * through localize_content, which starts from the primary texts and lets merge_options_variant
 * overwrite what the variant supplies; translatable_options goes the other way and extracts the
 * texts a variant could hold. Checking goes through check_variants, fed with stored JSON text by
 * validate_variants and with parsed values by validate_variant_values, and stops at the first
 * fault. Readers test shapes themselves and fall back to the primary text, so they also work on
 * variants that were not checked. The code keeps no state between calls.
 */
#include "question/sprachfassungen.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <expected>

#include "i18n.hpp"
#include "json/access.hpp"
#include "json/json.hpp"
#include "question/types.hpp"
#include "text/text.hpp"

#include "question/cloze.hpp"
#include "util/decimal.hpp"

namespace hw::sprachfassungen {
namespace {

using nlohmann::json;

// The lists whose elements are matched by `id`. Checking, merging and extraction all loop over or
// search this array, so an entry added here takes effect in all three.
constexpr std::array<std::string_view, 4> kElementLists = {"choices", "items", "categories", "statements"};
// Single texts directly under the options. A label added here is accepted, merged and extracted at
// once, but check_label tests its length only if it gets a branch there.
constexpr std::array<std::string_view, 10> kLabels = {"unit",      "ack_yes",   "ack_no", "url_label", "label_min",
                                                      "label_max", "x_min",     "x_max",  "y_min",     "y_max"};

// Reads a whole JSON text with the project's strict reader, nested at most as deep as
// option records may be; the fault is the reader's message with its place.
Result<json> read_json(std::string_view text) {
  // Fully qualified because plain `json` names the nlohmann type in this namespace, not the
  // project's namespace.
  auto v = ::hw::json::parse(text, 128);
  if (!v) return fail(AppError::invalid(v.error().text()));
  return std::move(*v);
}

std::string tr(std::string_view de, std::string_view en) { return std::string(i18n::tr(de, en)); }

std::string in_quotes(std::string_view s) { return "„" + std::string(s) + "“"; }

std::string to_text(const nlohmann::json& v) { return hw::json::dump(v); }

using hw::json::member;

// The member as a string that is not blank, else null.
const std::string* non_blank(const json& v, std::string_view key) {
  // The result points into `v`, so it holds only while `v` lives and that member is not changed.
  const json* m = member(v, key);
  if (m == nullptr || !m->is_string()) return nullptr;
  const auto& s = m->get_ref<const std::string&>();
  return text::is_blank(s) ? nullptr : &s;
}

// Unlike non_blank this also returns empty or blank strings, so an empty `id` still counts as an
// id. The pointer refers into `v`.
const std::string* string_member(const json& v, std::string_view key) {
  const json* m = member(v, key);
  return m != nullptr && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// Length limits count what is left after trimming, so blanks around a label or explanation do not
// use up its allowance.
std::size_t trimmed_chars(std::string_view s) { return text::char_count(text::trim(s)); }

// Returning the bare unexpected lets the same helper end functions of type Result<json> and
// Result<void>.
std::unexpected<AppError> invalid(std::string message) { return fail(AppError::invalid(std::move(message))); }

// Row 1 and 2 of both checks: the text must be a JSON object.
// The text nearly every row holds: no variants, nothing to read or check.
bool no_variants(std::string_view text) { return text == "{}"; }

Result<json> read_variants(std::string_view text) {
  auto v = read_json(text);
  if (!v) {
    return invalid(tr("Sprachfassungen sind kein gültiges JSON", "Language variants are not valid JSON") + ": " +
                   v.error().message());
  }
  if (!v->is_object()) {
    return invalid(tr("Sprachfassungen müssen ein Objekt sein", "Language variants must be an object"));
  }
  return std::move(*v);
}

// Rows 3 and 4: the language key and the shape of its variant.
Result<void> check_language(const std::string& lang, const json& variant) {
  // The key is tested as written, so "EN" is refused. Lookups use the lower-cased tag from
  // normalize_lang and would not find such a key.
  if (!is_language_tag(lang)) {
    return invalid(tr("Unbekannte Sprache in i18n", "Unknown language in i18n") + ": " + in_quotes(lang));
  }
  if (!variant.is_object()) return invalid("i18n." + lang + ": " + tr("muss ein Objekt sein", "must be an object"));
  return {};
}

std::unexpected<AppError> unknown_field(const std::string& lang, const std::string& key) {
  return invalid("i18n." + lang + ": " + tr("unbekanntes Feld", "unknown field") + " " + in_quotes(key));
}

std::unexpected<AppError> not_a_string(const std::string& place) {
  return invalid(place + ": " + tr("muss eine Zeichenkette sein", "must be a string"));
}

bool is_element_list(std::string_view key) {
  return std::find(kElementLists.begin(), kElementLists.end(), key) != kElementLists.end();
}

bool is_label(std::string_view key) { return std::find(kLabels.begin(), kLabels.end(), key) != kLabels.end(); }

// One element list of a variant's options against the primary list of the same name.
Result<void> check_element_list(std::string_view qtype, const std::string& lang, const std::string& list,
                                const json& elements, const json& primary_options) {
  // Path of the list, put in front of each message so that the editor of the variant can find the
  // fault, such as i18n.en.options_json.choices.
  const std::string place = "i18n." + lang + ".options_json." + list;
  if (!elements.is_array()) return invalid(place + ": " + tr("muss eine Liste sein", "must be a list"));
  // Views into the strings of `primary_options`, which stays unchanged during the check. If the
  // primary list is absent or not an array this stays empty: an empty variant list then passes,
  // while one with elements fails on its first id.
  std::vector<std::string_view> ids;
  if (const json* primary = member(primary_options, list); primary != nullptr && primary->is_array()) {
    for (const auto& e : *primary) {
      if (const std::string* id = string_member(e, "id")) ids.push_back(*id);
    }
  }
  // Both conditions are needed: `items` never take explanations, and polls have choices but are
  // not keyed, which leaves mc_single and mc_multi.
  const bool explains = list == "choices" && question::is_keyed_choice(qtype);
  for (const auto& e : elements) {
    const std::string* id_member = string_member(e, "id");
    // A missing or non-string id is searched as the empty string, so it ends in the same message
    // as an unknown id.
    const std::string id = id_member != nullptr ? *id_member : std::string();
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
      return invalid(place + ": " +
                     tr("Kennung kommt in der Hauptsprache nicht vor", "Id does not exist in the primary language") +
                     " " + in_quotes(id));
    }
    const json* explain = member(e, "explain");
    if (explain != nullptr) {
      const std::string at = place + "[" + id + "].explain: ";
      if (!explain->is_string() || !explains) {
        return invalid(at + tr("Erklärungen zu den Antwortoptionen gibt es nur bei Einzel- und Mehrfachauswahl",
                               "Explanations of choices are only available for single and multiple choice"));
      }
      // Exactly 300 characters pass, 301 fail.
      if (trimmed_chars(explain->get_ref<const std::string&>()) > 300) {
        return invalid(at + tr("Eine Erklärung zur Antwortoption darf höchstens 300 Zeichen lang sein",
                               "An explanation of a choice may be at most 300 characters long"));
      }
    }
    const json* text_md = member(e, "text_md");
    // One of the two texts is enough: {"id":"a","explain":"..."} passes for mc_single, and
    // {"id":"a"} alone fails. A blank `text_md` passes too, since merging skips blanks and keeps
    // the primary text.
    if ((text_md != nullptr && !text_md->is_string()) || (text_md == nullptr && explain == nullptr)) {
      return invalid(place + "[" + id + "]: " + tr("text_md fehlt", "text_md is missing"));
    }
  }
  return {};
}

Result<void> check_label(const std::string& lang, const std::string& key, const json& value) {
  const std::string place = "i18n." + lang + ".options_json." + key;
  if (!value.is_string()) return not_a_string(place);
  // The limits below are inclusive, so an `ack_yes` of 40 characters passes and one of 41 fails. A
  // key that no branch names, such as `unit`, only has to be a string.
  const std::size_t n = trimmed_chars(value.get_ref<const std::string&>());
  if ((key == "ack_yes" || key == "ack_no") && n > 40) {
    return invalid(place + ": " + tr("Eine Knopf-Beschriftung darf höchstens 40 Zeichen lang sein",
                                     "A button label may be at most 40 characters long"));
  }
  if (key == "url_label" && n > 60) {
    return invalid(place + ": " + tr("Die Beschriftung des Links darf höchstens 60 Zeichen lang sein",
                                     "The link label may be at most 60 characters long"));
  }
  if ((key == "label_min" || key == "label_max") && n > 40) {
    return invalid(place + ": " + tr("Eine Beschriftung der Skala darf höchstens 40 Zeichen lang sein",
                                     "A scale label may be at most 40 characters long"));
  }
  if ((key == "x_min" || key == "x_max" || key == "y_min" || key == "y_max") && n > 80) {
    return invalid(place + ": " + tr("Beschriftungen höchstens 80 Zeichen", "Labels at most 80 characters"));
  }
  return {};
}

Result<void> check_options_variant(std::string_view qtype, const std::string& lang, const json& variant_options,
                                   const json& primary_options) {
  // nlohmann::json keeps object keys sorted, so with several faults the one under the
  // alphabetically first key is reported.
  for (const auto& [key, value] : variant_options.items()) {
    if (is_element_list(key)) {
      if (auto r = check_element_list(qtype, lang, key, value, primary_options); !r) return r;
    } else if (key == "quadrants") {
      // Quadrants are merged by position, hence exactly four entries. A quadrant left untranslated
      // can be an empty string, which keeps its place and is skipped when merging. Here the length
      // counts surrounding blanks.
      const bool ok = value.is_array() && value.size() == 4 && std::all_of(value.begin(), value.end(), [](const json& q) {
                        return q.is_string() && text::char_count(q.get_ref<const std::string&>()) <= 80;
                      });
      if (!ok) {
        return invalid("i18n." + lang + ".options_json.quadrants: " +
                       tr("vier Beschriftungen mit höchstens 80 Zeichen", "four labels of at most 80 characters"));
      }
    } else if (is_label(key)) {
      if (auto r = check_label(lang, key, value); !r) return r;
    } else {
      return invalid("i18n." + lang + ".options_json: " + tr("unbekanntes Feld", "unknown field") + " " + in_quotes(key));
    }
  }
  return {};
}

// A cloze variant's body must be a valid gap text with as many gaps as the primary body.
Result<void> check_cloze_variant(const std::string& lang, const json& variant, std::string_view primary_body) {
  const std::string* body = non_blank(variant, "body_md");
  // Without a body of its own the variant shows the primary body, so there is nothing to compare.
  if (body == nullptr) return {};
  // The gap text's own rules come first and their error is passed on unchanged; gaps are counted
  // only in a body that passed.
  if (auto r = cloze::validate(*body); !r) return r;
  auto count_gaps = [](std::string_view b) {
    const auto segs = cloze::segments(b);
    return static_cast<std::size_t>(std::count_if(
        segs.begin(), segs.end(), [](const cloze::ClozeSegment& s) { return s.kind == cloze::ClozeSegment::Kind::gap; }));
  };
  const std::size_t here = count_gaps(*body);
  const std::size_t primary = count_gaps(primary_body);
  if (here != primary) {
    // The message ends with both counts, variant first: two gaps against three in the primary body
    // give "(2 ≠ 3)".
    return invalid("i18n." + lang + ".body_md: " +
                   tr("Der Lückentext muss in jeder Sprache gleich viele Lücken haben",
                      "The cloze text must have the same number of gaps in every language") +
                   " (" + util::decimal(here) + " ≠ " + util::decimal(primary) + ")");
  }
  return {};
}

}  // namespace

// Walks the text from dash to dash and tests each part. For "zh-hant" the first part has 2 letters
// and the second 4, so it passes; "hant" alone fails because a first part may have at most 3. The
// empty text and "de-" fail, as each yields a part of length 0.
bool is_language_tag(std::string_view text) {
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dash = text.find('-', start);
    const std::string_view part = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    const std::size_t lo = 2, hi = index == 0 ? 3 : 4;
    if (part.size() < lo || part.size() > hi) return false;
    if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return false;
    if (dash == std::string_view::npos) return true;
    // With a trailing dash this equals the text's size, which substr accepts; it then gives an
    // empty part that fails the length test.
    start = dash + 1;
    ++index;
  }
}

// " EN " becomes "en", while "en_US" is no tag and becomes "de". A longer tag is kept whole:
// "en-US" becomes "en-us" and is not shortened to "en".
std::string normalize_lang(std::string_view lang) {
  std::string lowered = text::to_lower(text::trim(lang));
  if (is_language_tag(lowered)) return lowered;
  return std::string(kDefaultLanguage);
}

QuestionContent localize_content(std::string_view lang, std::string_view title, std::string_view body_md,
                                 std::string_view solution_md, const json& options, const json& variants) {
  // Starts as a full copy of the primary texts, so each field the variant does not supply already
  // has its fallback.
  QuestionContent out{std::string(title), std::string(body_md), std::string(solution_md), options};
  // The tag must match a key exactly; "en-us" does not find a variant stored under "en". An empty
  // `lang` normalizes to "de" here, whereas pick_text returns the primary text for it.
  const json* variant = member(variants, normalize_lang(lang));
  if (variant == nullptr) return out;
  if (const json* opts = member(*variant, "options_json")) merge_options_variant(out.options, *opts);
  if (const std::string* s = non_blank(*variant, "title")) out.title = *s;
  if (const std::string* s = non_blank(*variant, "body_md")) out.body_md = *s;
  if (const std::string* s = non_blank(*variant, "solution_md")) out.solution_md = *s;
  return out;
}

LocalizedTexts localize_content_json(std::optional<std::string_view> lang, std::string_view title,
                                     std::string_view body_md, std::string_view solution_md,
                                     std::string_view options_json, std::string_view i18n_json) {
  // Nothing is parsed on this path, so the options text comes back byte for byte even if it is not
  // valid JSON.
  if (!lang || lang->empty()) {
    return {std::string(title), std::string(body_md), std::string(solution_md), std::string(options_json)};
  }
  const json options = read_json(options_json).value_or(json());
  const json variants = read_json(i18n_json).value_or(json());
  QuestionContent c = localize_content(*lang, title, body_md, solution_md, options, variants);
  // Parsed options are written out anew even when no variant matched, so spacing and key order can
  // differ from the stored text. Null options mean the text did not parse or was itself null, and
  // then the original is kept.
  std::string options_out = c.options.is_null() ? std::string(options_json) : to_text(c.options);
  return {std::move(c.title), std::move(c.body_md), std::move(c.solution_md), std::move(options_out)};
}

// Driven by what `options` already contains: variant elements with unknown ids are ignored, and no
// list or element is added. Shapes that do not fit are skipped without an error.
void merge_options_variant(json& options, const json& variant) {
  if (!options.is_object() || !variant.is_object()) return;
  for (std::string_view list : kElementLists) {
    const json* v_list = member(variant, list);
    auto o_list = options.find(list);
    if (v_list == nullptr || !v_list->is_array() || o_list == options.end() || !o_list->is_array()) continue;
    for (auto& e : *o_list) {
      const std::string* id = string_member(e, "id");
      if (id == nullptr) continue;
      // If the variant repeats an id, its first element wins.
      auto match = std::find_if(v_list->begin(), v_list->end(), [&](const json& ve) {
        const std::string* vid = string_member(ve, "id");
        return vid != nullptr && *vid == *id;
      });
      if (match == v_list->end()) continue;
      for (const char* field : {"text_md", "explain"}) {
        // The assignment creates the field when the element lacks it. Options already passed
        // through strip_solution would thus regain explanations from an unstripped variant, so
        // strip the variant as well or strip after merging.
        if (const std::string* s = non_blank(*match, field)) e[field] = *s;
      }
    }
  }
  for (std::string_view label : kLabels) {
    const std::string* s = non_blank(variant, label);
    if (s == nullptr) continue;
    // A label the primary options lack is not added, except `url_label`: if there is a `url`, a
    // variant may label the link even though the primary language does not.
    const bool present = options.contains(label) || (label == "url_label" && options.contains("url"));
    if (present) options[std::string(label)] = *s;
  }
  const json* v_quadrants = member(variant, "quadrants");
  auto o_quadrants = options.find("quadrants");
  if (v_quadrants != nullptr && v_quadrants->is_array() && o_quadrants != options.end() && o_quadrants->is_array()) {
    // The shorter list sets the limit, so a variant of another length neither grows the options
    // nor reads past its own end.
    const std::size_t n = std::min(v_quadrants->size(), o_quadrants->size());
    for (std::size_t i = 0; i < n; ++i) {
      const json& q = (*v_quadrants)[i];
      if (q.is_string() && !text::is_blank(q.get_ref<const std::string&>())) (*o_quadrants)[i] = q;
    }
  }
}

// Counterpart of merge_options_variant: keeps ids with their non-blank texts, the non-blank labels
// and the quadrants. Elements without a string id are dropped, because merging could not match
// them, and lists left with no entries are omitted.
json translatable_options(const json& options) {
  json out = json::object();
  for (std::string_view list : kElementLists) {
    const json* elements = member(options, list);
    if (elements == nullptr || !elements->is_array()) continue;
    json entries = json::array();
    for (const auto& e : *elements) {
      const std::string* id = string_member(e, "id");
      const std::string* text_md = non_blank(e, "text_md");
      const std::string* explain = non_blank(e, "explain");
      if (id == nullptr || (text_md == nullptr && explain == nullptr)) continue;
      // The double braces make an object with the single member `id`; nlohmann reads a list of
      // string-keyed pairs as an object.
      json entry = {{"id", *id}};
      if (text_md != nullptr) entry["text_md"] = *text_md;
      if (explain != nullptr) entry["explain"] = *explain;
      entries.push_back(std::move(entry));
    }
    if (!entries.empty()) out[std::string(list)] = std::move(entries);
  }
  for (std::string_view label : kLabels) {
    if (const std::string* s = non_blank(options, label)) out[std::string(label)] = *s;
  }
  if (const json* q = member(options, "quadrants"); q != nullptr && q->is_array()) {
    const bool any = std::any_of(q->begin(), q->end(), [](const json& x) {
      return x.is_string() && !text::is_blank(x.get_ref<const std::string&>());
    });
    // Copied whole, blanks included: leaving one out would shift the later labels to the wrong
    // quadrant.
    if (any) out["quadrants"] = *q;
  }
  return out;
}

std::string pick_text(std::string_view lang, std::string_view primary, const json& variants, std::string_view field) {
  // Tested before normalize_lang, which would turn the empty text into "de" and might then find a
  // variant under that key.
  if (lang.empty()) return std::string(primary);
  const json* variant = member(variants, normalize_lang(lang));
  if (variant != nullptr) {
    if (const std::string* s = non_blank(*variant, field)) return *s;
  }
  return std::string(primary);
}

std::string item_text(const json& options, std::string_view id, std::string_view list) {
  if (const json* elements = member(options, list); elements != nullptr && elements->is_array()) {
    for (const auto& e : *elements) {
      const std::string* eid = string_member(e, "id");
      if (eid == nullptr || *eid != id) continue;
      // A matching element with a blank text does not end the search, so a later one with the same
      // id can still supply the text before the id itself is used.
      if (const std::string* t = non_blank(e, "text_md")) return *t;
    }
  }
  return std::string(id);
}

std::vector<std::string> numbered_item_texts(std::span<const json> ids, const json& options) {
  std::vector<std::string> out;
  std::size_t number = 0;
  for (const auto& id : ids) {
    if (!id.is_string()) continue;
    // The number rises only for string ids, so the list has no holes: ["b", 7, "a"] is numbered 1
    // and 2.
    out.push_back(util::decimal(++number) + ". " + item_text(options, id.get_ref<const std::string&>(), "items"));
  }
  return out;
}

std::vector<std::string> choice_with_free_text(std::span<const json> ids, const json& options,
                                               std::string_view free_text) {
  std::vector<std::string> out;
  for (const auto& id_value : ids) {
    if (!id_value.is_string()) continue;
    const auto& id = id_value.get_ref<const std::string&>();
    // For an id that no choice has, this is the id itself, so the answer still appears in the
    // result.
    std::string t = item_text(options, id, "choices");
    bool takes_free_text = false;
    // The list is searched again because item_text returns only the text, not the choice's
    // `free_text` flag.
    if (const json* choices = member(options, "choices"); choices != nullptr && choices->is_array()) {
      for (const auto& c : *choices) {
        const std::string* cid = string_member(c, "id");
        if (cid == nullptr || *cid != id) continue;
        const json* ft = member(c, "free_text");
        // Only a JSON true counts; a 1 or the string "true" does not.
        if (ft != nullptr && ft->is_boolean() && ft->get<bool>()) takes_free_text = true;
      }
    }
    // The same free text is appended to each chosen choice that takes it, as in "Other: by bike".
    if (takes_free_text && !free_text.empty()) t += ": " + std::string(free_text);
    out.push_back(std::move(t));
  }
  return out;
}

Result<void> check_i18n_json(std::string_view i18n_json, std::span<const std::string_view> allowed) {
  // A shortcut for exactly the two characters {}. An empty object written with spaces is parsed
  // and passes as well, since the loop has nothing to visit.
  if (no_variants(i18n_json)) return {};
  auto variants = read_variants(i18n_json);
  if (!variants) return fail(variants.error());
  for (const auto& [lang, variant] : variants->items()) {
    if (auto r = check_language(lang, variant); !r) return r;
    for (const auto& [key, value] : variant.items()) {
      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return unknown_field(lang, key);
      if (!value.is_string()) return not_a_string("i18n." + lang + "." + key);
    }
  }
  return {};
}

namespace {

// `options` gives the primary options when first asked for (only a variant with options
// needs them), once.
template <class Options>
Result<void> check_variants(std::string_view qtype, std::string_view body_md, Options&& options, const json& variants) {
  // Remembers the result of the first `options()` call across all languages. The callable must
  // return a reference to something that outlives this loop.
  const json* primary_options = nullptr;
  for (const auto& [lang, variant] : variants.items()) {
    if (auto r = check_language(lang, variant); !r) return r;
    for (const auto& [key, value] : variant.items()) {
      if (key == "title" || key == "body_md" || key == "solution_md") {
        if (!value.is_string()) return not_a_string("i18n." + lang + "." + key);
      } else if (key == "options_json") {
        if (!value.is_object()) {
          return invalid("i18n." + lang + ".options_json: " + tr("muss ein Objekt sein", "must be an object"));
        }
        if (primary_options == nullptr) primary_options = &options();
        if (auto r = check_options_variant(qtype, lang, value, *primary_options); !r) return r;
      } else {
        return unknown_field(lang, key);
      }
    }
    // Runs after the field loop, so a `body_md` that is not a string has already been reported and
    // the body here is a string or absent.
    if (question::is(qtype, question::QuestionType::cloze)) {
      if (auto r = check_cloze_variant(lang, variant, body_md); !r) return r;
    }
  }
  return {};
}

}  // namespace

Result<void> validate_variants(std::string_view qtype, std::string_view body_md, std::string_view options_json,
                               std::string_view i18n_json) {
  if (no_variants(i18n_json)) return {};
  auto variants = read_variants(i18n_json);
  if (!variants) return fail(variants.error());
  // Lives outside the lambda because check_variants keeps a pointer to the value in it.
  std::optional<json> primary;
  return check_variants(
      qtype, body_md,
      [&]() -> const json& {
        // Parsed only when a variant has options. Text that cannot be parsed becomes null rather
        // than an error of its own.
        primary = read_json(options_json).value_or(json());
        return *primary;
      },
      *variants);
}

Result<void> validate_variant_values(std::string_view qtype, std::string_view body_md, const nlohmann::json& options,
                                     const nlohmann::json& i18n) {
  if (i18n.is_null()) return {};
  if (!i18n.is_object()) {
    return invalid(tr("Sprachfassungen müssen ein Objekt sein", "Language variants must be an object"));
  }
  // The explicit return type matters: without it the lambda would return a copy, while
  // check_variants needs the address of an object that stays alive.
  return check_variants(qtype, body_md, [&]() -> const json& { return options; }, i18n);
}

}  // namespace hw::sprachfassungen
