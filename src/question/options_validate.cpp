/*
 * Checks the options of a question in two stages: the text is read into the option record that
 * belongs to the question type, then a rule function for that type examines the record. validate
 * chooses record and rule function, and run joins the two stages. The rule functions return at the
 * first broken rule, so the order of their checks decides which message the caller sees, and later
 * checks may rely on what earlier ones have ruled out. Trimmed text serves for measuring and
 * comparing and is not handed back, since the caller gets success or an error and no record.
 */
#include "i18n.hpp"
#include "question/options.hpp"
#include "question/options_formel.hpp"
#include "question/types.hpp"
#include "question/upload_types.hpp"
#include "text/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace hw::options {
namespace {

// The std::unexpected built here converts to the Result<void> of the calling check, so a rule can
// end with a single return statement carrying both languages.
std::unexpected<AppError> bad(std::string_view de, std::string_view en) {
  return fail(invalid_tr(de, en));
}

// Measures the text as it stands, surrounding space included. Grid labels and formula solutions
// are measured this way; check_info passes in text it has trimmed before.
std::size_t chars(std::string_view s) { return text::char_count(s); }
// Surrounding space does not count towards a limit measured with this one, so 300 characters
// followed by two spaces still fit a limit of 300.
std::size_t trimmed_chars(std::string_view s) { return text::char_count(text::trim(s)); }
bool blank(std::string_view s) { return text::is_blank(s); }

// Collects the ids as views into the list elements instead of copies. The callable `id` must
// therefore return a view of the element's own string; a string returned by value would be gone
// before the set compares it again.
template <class T, class Id>
bool ids_unique(const std::vector<T>& list, Id id) {
  std::set<std::string_view> seen;
  for (const auto& e : list) {
    std::string_view v = id(e);
    // insert reports in `second` whether the id was new. With the ids a, b, a the third insertion
    // yields false and the list is refused; an empty id is refused even when it occurs once.
    if (v.empty() || !seen.insert(v).second) return false;
  }
  return true;
}

// Yields false for an empty list, so a rule of the form "refuse if any element is wrong" lets an
// empty list pass. Minimum sizes need their own check.
template <class T, class P>
bool any_of(const std::vector<T>& list, P p) {
  return std::any_of(list.begin(), list.end(), p);
}

// The return type is spelled out because a deduced one would be std::string, a temporary copy that
// the view in ids_unique would outlive.
const auto choice_id = [](const Choice& c) -> std::string_view { return c.id; };

// The shared wording of a few checks.
std::unexpected<AppError> no_explanations() {
  return bad("Erklärungen zu den Antwortoptionen gibt es nur bei Einzel- und Mehrfachauswahl",
             "Explanations of choices are only available for single and multiple choice");
}
// The 300 in this text is not tied to the comparisons in check_mc, check_hotspot and
// check_matching, which hold the number themselves. A new limit has to be entered in all of these
// places.
std::unexpected<AppError> alt_too_long() {
  return bad("Ein Alternativtext zu einem Bild darf höchstens 300 Zeichen lang sein",
             "An alternative text for an image may be at most 300 characters long");
}
// Shared by check_mc, which refuses the rating for types that are not keyed, and check_hotspot,
// which refuses it when no region is given.
std::unexpected<AppError> no_confidence() {
  return bad("Die Konfidenz-Angabe gibt es nur bei Fragen mit richtiger Antwort",
             "The confidence rating is only available for questions with a correct answer");
}
std::unexpected<AppError> elements_empty() {
  return bad("Elemente dürfen nicht leer sein", "Elements must not be empty");
}
std::unexpected<AppError> elements_need_ids() {
  return bad("Elemente brauchen eindeutige IDs", "Elements need unique IDs");
}
std::unexpected<AppError> two_elements() {
  return bad("Mindestens zwei Elemente angeben", "Provide at least two elements");
}
std::unexpected<AppError> no_images() {
  return bad("Bilder gibt es nur bei Auswahl- und Abstimmungsoptionen",
             "Images are only available for choice and poll options");
}

// Covers four question types with one record. The `keyed` flag from the type table splits them
// into choice questions and polls, and the single type is consulted only where a rule differs
// within such a group.
Result<void> check_mc(question::QuestionType qtype, const McOptions& o) {
  using enum question::QuestionType;
  const bool mc = question::info(qtype).keyed;
  const bool is_poll = !mc;
  const auto& cs = o.choices;
  if (o.confidence && !mc) return no_confidence();
  // Stricter than the rule before it: poll_multi is refused here as well, since a person could
  // then belong to several segments at once.
  if (o.segment && qtype != poll)
    return bad("Als Merkmal (Segmentierung) eignet sich nur eine Abstimmung mit einer Wahl",
               "Only a single-choice poll can serve as a segment");
  if (o.live_result && mc)
    return bad("Ein Live-Ergebnis an der Wand gibt es nur bei Fragen ohne richtige Antwort",
               "A live result on the wall is only available for questions without a correct answer");
  if (cs.size() < 2) return bad("Mindestens zwei Antwortoptionen angeben", "Provide at least two choices");
  if (!ids_unique(cs, choice_id)) return bad("Antwortoptionen brauchen eindeutige IDs", "Choices need unique IDs");
  // An image can stand in for the text, so only a choice that lacks both is refused. Text made of
  // nothing but space counts as lacking.
  if (any_of(cs, [](const Choice& c) { return blank(c.text_md) && c.image.empty(); }))
    return bad("Antwortoptionen brauchen einen Text oder ein Bild", "Choices need a text or an image");
  if (any_of(cs, [](const Choice& c) { return !c.image.empty() && !check_stored_image(c.image); }))
    return bad("Bild einer Antwortoption fehlt in der Medienablage", "Image of a choice is not a stored image");
  // One image among the choices is enough to bring the limit of eight into force for the whole
  // list; without images this function sets no upper limit.
  if (any_of(cs, [](const Choice& c) { return !c.image.empty(); }) && cs.size() > 8)
    return bad("Mit Bildern sind höchstens acht Antwortoptionen möglich",
               "With images, at most eight choices are possible");
  if (any_of(cs, [](const Choice& c) { return trimmed_chars(c.alt) > 300; })) return alt_too_long();
  // Blank explanations are tolerated for polls, unlike in check_order and check_elements, where a
  // single space already leads to refusal.
  if (is_poll && any_of(cs, [](const Choice& c) { return !blank(c.explain); })) return no_explanations();
  // The count serves two rules: a choice question may have no free-text field, a poll at most one.
  // With two fields a choice question gets the first message, a poll the second.
  auto free_texts = std::count_if(cs.begin(), cs.end(), [](const Choice& c) { return c.free_text; });
  if (free_texts >= 1 && !is_poll)
    return bad("Ein Freitextfeld zur Option gibt es nur bei Abstimmungen",
               "A free-text field for a choice is only available for polls");
  if (free_texts >= 2) return bad("Höchstens eine Option mit Freitextfeld", "At most one choice with a free-text field");
  if (any_of(cs, [](const Choice& c) { return trimmed_chars(c.explain) > 300; }))
    return bad("Eine Erklärung zur Antwortoption darf höchstens 300 Zeichen lang sein",
               "An explanation of a choice may be at most 300 characters long");
  // Runs before the number of markers is judged, so a marker with an unknown id is reported as
  // such even for a poll, which may not have markers at all.
  for (const auto& id : o.correct)
    if (!any_of(cs, [&](const Choice& c) { return c.id == id; }))
      return bad("Korrekt-Markierung verweist auf unbekannte Option", "Correct marker refers to an unknown choice");
  // One rule per type: exactly one marker for mc_single, at least one for mc_multi, none for the
  // two polls.
  const auto n = o.correct.size();
  if (qtype == mc_single && n != 1)
    return bad("Genau eine korrekte Option markieren", "Mark exactly one correct choice");
  if (qtype == mc_multi && n == 0)
    return bad("Mindestens eine korrekte Option markieren", "Mark at least one correct choice");
  if (is_poll && n != 0) return bad("Abstimmungen haben keine korrekte Option", "Polls have no correct choice");
  if (o.all_or_nothing && qtype != mc_multi)
    return bad("all_or_nothing gibt es nur bei Mehrfachauswahl (mc_multi)",
               "all_or_nothing is only available for multiple choice (mc_multi)");
  return {};
}

// Has the same refusals of explanations, images, missing ids and blank texts as check_elements,
// but without that function's limit of twelve elements. A change to the shared rules has to be
// made in both.
Result<void> check_order(const OrderOptions& o) {
  const auto& items = o.items;
  if (any_of(items, [](const Choice& c) { return !c.explain.empty(); })) return no_explanations();
  if (any_of(items, [](const Choice& c) { return !c.image.empty(); })) return no_images();
  if (items.size() < 2) return two_elements();
  if (!ids_unique(items, choice_id)) return elements_need_ids();
  if (any_of(items, [](const Choice& c) { return blank(c.text_md); })) return elements_empty();
  // Both sides are compared as sets of ids, so the sequence itself is not judged. For the items a,
  // b, c the order c, a, b passes, while a, b lacks an element and a, b, d names an unknown one.
  std::set<std::string_view> want, got(o.correct_order.begin(), o.correct_order.end());
  for (const auto& c : items) want.insert(c.id);
  if (want != got)
    return bad("Die korrekte Reihenfolge muss genau alle Elemente enthalten",
               "The correct order must contain exactly all elements");
  return {};
}

// The element rules come first, so a budget with a wrong total and a single element reports the
// element fault.
Result<void> check_budget(const BudgetOptions& o) {
  if (auto r = check_elements(o.items); !r) return r;
  if (o.total < 10 || o.total > 1000)
    return bad("Das Punktebudget muss zwischen 10 und 1000 liegen", "The point budget must be between 10 and 1000");
  return {};
}

// Unlike ranking and budget, a grid may have no elements or just one. Only lists of two to eight
// go through check_elements, whose own limits of two and twelve therefore do not come into play
// here.
Result<void> check_grid(const GridOptions& o) {
  const auto& items = o.items;
  if (items.size() == 1) {
    const auto& c = items[0];
    // A single element cannot go through check_elements, which demands two, so its rules are
    // repeated here in short form. All four faults share one message, even a forbidden image or
    // explanation.
    if (c.id.empty() || blank(c.text_md) || !c.image.empty() || !c.explain.empty()) return elements_empty();
  } else if (items.size() >= 2 && items.size() <= 8) {
    if (auto r = check_elements(items); !r) return r;
  } else if (items.size() > 8) {
    return bad("Höchstens acht Elemente", "At most eight elements");
  }
  // Placed after the size branches so that it holds for a single element as well as for a longer
  // list.
  if (any_of(items, [](const Choice& c) { return c.id == "p"; }))
    return bad("Die Kennung \u201Ep\u201C ist reserviert", "The ID \u201Cp\u201D is reserved");
  // Labels are all or nothing: a list of one to three, or of more than four, is refused. The texts
  // may be blank, as only their length is checked below.
  if (!o.quadrants.empty() && o.quadrants.size() != 4)
    return bad("Vier Quadranten-Beschriftungen oder keine", "Four quadrant labels or none");
  bool long_label = chars(o.x_min) > 80 || chars(o.x_max) > 80 || chars(o.y_min) > 80 || chars(o.y_max) > 80 ||
                    any_of(o.quadrants, [](const std::string& q) { return chars(q) > 80; });
  if (long_label) return bad("Beschriftungen höchstens 80 Zeichen", "Labels at most 80 characters");
  return {};
}

// The range and label rules apply to every scale, the rest only to one with statements. An empty
// statement list ends the check early with success.
Result<void> check_scale(const ScaleOptions& o) {
  if (o.min < -10 || o.max > 10)
    return bad("Die Skala reicht höchstens von \u221210 bis 10", "The scale ranges from \u221210 to 10 at most");
  // min >= -10 and max <= 10 here, so the difference cannot overflow.
  const auto span = o.max - o.min;
  // The span is one less than the number of steps: 1 to 5 has span 4 and five steps, -5 to 5 has
  // span 10 and eleven. Equal ends give 0 and are refused, as is 5 to 1 with -4.
  if (span < 1 || span > 10) return bad("Die Skala braucht zwei bis elf Stufen", "The scale needs two to eleven steps");
  if (trimmed_chars(o.label_min) > 40 || trimmed_chars(o.label_max) > 40)
    return bad("Eine Beschriftung der Skala darf höchstens 40 Zeichen lang sein",
               "A scale label may be at most 40 characters long");
  const auto& st = o.statements;
  if (st.empty()) return {};
  if (st.size() == 1 || st.size() > 8)
    return bad("Eine Skala mit Aussagen braucht zwei bis acht Aussagen",
               "A scale with statements needs two to eight statements");
  if (any_of(st, [](const Choice& c) { return !c.image.empty() || !c.explain.empty(); }))
    return bad("Aussagen einer Skala tragen weder Bild noch Erklärung",
               "Statements of a scale carry neither image nor explanation");
  if (!ids_unique(st, choice_id)) return bad("Aussagen brauchen eindeutige IDs", "Statements need unique IDs");
  if (any_of(st, [](const Choice& c) { return blank(c.text_md); }))
    return bad("Aussagen dürfen nicht leer sein", "Statements must not be empty");
  return {};
}

// A question without regions is allowed and counts as having no correct answer, which is why the
// confidence rating is refused in that case.
Result<void> check_hotspot(const HotspotOptions& o) {
  if (o.confidence && o.regions.empty()) return no_confidence();
  // The image is mandatory here: an empty string fails check_stored_image too, so no separate test
  // for it is needed.
  if (!check_stored_image(o.image)) return bad("Die Bildfrage braucht ein Bild", "The image question needs an image");
  if (o.regions.size() > 10) return bad("Höchstens zehn Zielflächen", "At most ten target areas");
  if (any_of(o.regions, [](const HotspotRegion& r) { return !valid_region(r); }))
    return bad("Zielflächen müssen innerhalb des Bildes liegen", "Target areas must lie within the image");
  if (trimmed_chars(o.alt) > 300) return alt_too_long();
  return {};
}

// Knows two forms. Without `image`, items are sorted into categories that carry a text or an
// image; with it, the categories are areas on that picture and each needs a region. The branch on
// o.image keeps the two apart, and the later rules build on that.
Result<void> check_matching(const MatchingOptions& o) {
  const auto& cats = o.categories;
  const auto& items = o.items;
  if (any_of(cats, [](const MatchingCategory& c) { return !c.explain.empty(); })) return no_explanations();
  // Category and item images are optional, so an empty reference passes and only a filled one must
  // have the stored form.
  const auto unstored = [](const std::string& image) { return !image.empty() && !check_stored_image(image); };
  if (any_of(cats, [&](const MatchingCategory& c) { return unstored(c.image); }) ||
      any_of(items, [&](const MatchingItem& i) { return unstored(i.image); }))
    return bad("Bild einer Kategorie oder eines Elements fehlt in der Medienablage",
               "Image of a category or element is not a stored image");
  if (trimmed_chars(o.alt) > 300 || any_of(cats, [](const MatchingCategory& c) { return trimmed_chars(c.alt) > 300; }) ||
      any_of(items, [](const MatchingItem& i) { return trimmed_chars(i.alt) > 300; }))
    return alt_too_long();
  if (cats.size() < 2) return bad("Mindestens zwei Kategorien angeben", "Provide at least two categories");
  if (!ids_unique(cats, [](const MatchingCategory& c) -> std::string_view { return c.id; }))
    return bad("Kategorien brauchen eindeutige IDs", "Categories need unique IDs");
  if (!o.image.empty()) {
    if (!check_stored_image(o.image))
      return bad("Das Bild zum Beschriften fehlt in der Medienablage", "The image for labeling is not a stored image");
    // The test for a missing region must stand before the dereference; the short circuit keeps an
    // empty optional from being read.
    if (any_of(cats, [](const MatchingCategory& c) { return !c.region || !valid_region(*c.region); }))
      return bad("Beim Beschriften braucht jede Kategorie eine Stelle innerhalb des Bildes",
                 "When labeling, every category needs an area within the image");
    if (cats.size() > 10) return bad("Höchstens zehn Stellen im Bild", "At most ten areas in the image");
  } else if (any_of(cats, [](const MatchingCategory& c) { return c.region.has_value(); })) {
    return bad("Stellen gibt es nur mit einem Bild zum Beschriften", "Areas only exist with an image for labeling");
  }
  // A region is enough to make a category non-empty, so areas on a picture may go without text or
  // image of their own.
  if (any_of(cats, [](const MatchingCategory& c) { return blank(c.text_md) && c.image.empty() && !c.region; }))
    return bad("Kategorien dürfen nicht leer sein", "Categories must not be empty");
  if (items.size() < 2) return two_elements();
  if (!ids_unique(items, [](const MatchingItem& i) -> std::string_view { return i.id; })) return elements_need_ids();
  if (any_of(items, [](const MatchingItem& i) { return blank(i.text_md) && i.image.empty(); })) return elements_empty();
  // Only this direction is checked: several items may share a category, and a category may stay
  // without items.
  for (const auto& i : items)
    if (!any_of(cats, [&](const MatchingCategory& c) { return c.id == i.category; }))
      return bad("Jedes Element braucht eine bekannte Kategorie", "Each element needs a known category");
  return {};
}

// The upload settings are accepted only together with `upload`, but each is tested only if
// present. Leaving them all out is valid with or without `upload`.
Result<void> check_open(const OpenOptions& o) {
  if (o.max_len < 1 || o.max_len > 10000)
    return bad("Maximale Länge muss zwischen 1 und 10000 liegen", "Maximum length must be between 1 and 10000");
  std::set<std::string_view> seen;
  for (const auto& t : o.upload_types)
    if (!question::mime_for_extension(t) || !seen.insert(t).second || !o.upload)
      return bad("upload_types nennt eine unbekannte oder doppelte Dateiart, oder upload fehlt",
                 "upload_types names an unknown or duplicate file type, or upload is missing");
  if (o.upload_max_mb) {
    auto mb = *o.upload_max_mb;
    if ((mb != 5 && mb != 10 && mb != 20 && mb != 50) || !o.upload)
      return bad("upload_max_mb muss 5, 10, 20 oder 50 sein und braucht upload",
                 "upload_max_mb must be 5, 10, 20 or 50 and needs upload");
  }
  if (o.upload_max_files && (*o.upload_max_files < 1 || *o.upload_max_files > 5 || !o.upload))
    return bad("upload_max_files muss zwischen 1 und 5 liegen und braucht upload",
               "upload_max_files must be between 1 and 5 and needs upload");
  // An empty list is valid. Blankness is tested separately because a blank entry has a trimmed
  // length of 0 and would pass the upper limit.
  if (o.accept.size() > 20 ||
      any_of(o.accept, [](const std::string& a) { return blank(a) || trimmed_chars(a) > 200; }))
    return bad("Höchstens 20 Lösungsvarianten mit je 1 bis 200 Zeichen",
               "At most 20 accepted answers of 1 to 200 characters each");
  return {};
}

Result<void> check_numeric(const NumericOptions& o) {
  if (!std::isfinite(o.answer)) return bad("Zielwert muss eine gültige Zahl sein", "Target value must be a valid number");
  // NaN compares false with every number, so `tolerance < 0` alone would let it through; isfinite
  // catches it along with infinity. A tolerance of 0 is allowed.
  if (!std::isfinite(o.tolerance) || o.tolerance < 0)
    return bad("Toleranz darf nicht negativ sein", "Tolerance must not be negative");
  return {};
}

// The reference is optional; an estimate question without one is valid.
Result<void> check_estimate(const EstimateOptions& o) {
  if (o.reference && !std::isfinite(*o.reference))
    return bad("Referenzwert muss eine gültige Zahl sein", "Reference value must be a valid number");
  return {};
}

// max_terms is tested only when set, whereas the other two limits have defaults in the record (3
// and 30) that lie within the ranges.
Result<void> check_wordcloud(const WordcloudOptions& o) {
  if (o.max_words < 1 || o.max_words > 5)
    return bad("Je Person sind ein bis fünf Begriffe möglich", "Each person may enter one to five terms");
  if (o.max_len < 2 || o.max_len > 60)
    return bad("Ein Begriff darf 2 bis 60 Zeichen lang sein", "A term may be 2 to 60 characters long");
  if (o.max_terms && (*o.max_terms < 5 || *o.max_terms > 100))
    return bad("An der Wand stehen 5 bis 100 Begriffe", "The wall shows 5 to 100 terms");
  return {};
}

Result<void> check_ideas(const IdeasOptions& o) {
  if (o.max_ideas < 1 || o.max_ideas > 10 || o.max_len < 10 || o.max_len > 280)
    return bad("Ideenwand: 1 bis 10 Ideen je Person, je 10 bis 280 Zeichen",
               "Idea wall: 1 to 10 ideas per person, 10 to 280 characters each");
  return {};
}

// Accepts 1 to 10 letters, counted as decoded code points and not as bytes, so a name of ten
// two-byte letters still fits. Digits and underscores are refused, which rules out a name like x1.
// The names in kFunctions are refused in exactly this lower-case spelling.
bool variable_name_ok(std::string_view name) {
  static constexpr std::array<std::string_view, 15> kFunctions = {
      "ln", "pi", "sin", "cos", "tan", "exp", "log", "abs", "asin", "acos", "atan", "sinh", "cosh", "tanh", "sqrt"};
  const auto cs = text::decode(name);
  if (cs.empty() || cs.size() > 10) return false;
  for (char32_t c : cs) {
    const bool ascii_letter = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    // ASCII is decided by the letter ranges alone; is_alphabetic is asked only for code points
    // from 0x80 upwards.
    if (!ascii_letter && (c < 0x80 || !text::is_alphabetic(c))) return false;
  }
  return std::find(kFunctions.begin(), kFunctions.end(), name) == kFunctions.end();
}

// The names are checked before solution_variables uses them, and the resulting set is built once
// from the whole record, then serves for every solution. This matters when no variables are
// declared, because the set then comes from the solutions together.
Result<void> check_formula(const FormulaOptions& o) {
  if (o.answers.empty() || o.answers.size() > 10)
    return bad("Eine bis zehn Lösungen angeben", "Provide one to ten solutions");
  for (const auto& v : o.variables)
    if (!variable_name_ok(v))
      return bad("Variablen: Namen aus Buchstaben, keine Funktionsnamen",
                 "Variables: names made of letters, no function names");
  const auto variables = formel_use::solution_variables(o);
  for (const auto& a : o.answers) {
    const auto n = chars(a);
    if (n < 1 || n > 200) return bad("Lösungen: 1 bis 200 Zeichen", "Solutions: 1 to 200 characters");
    switch (formel_use::read_solution(a, variables)) {
      case formel_use::Solution::readable: break;
      case formel_use::Solution::unreadable:
        // Built directly instead of through `bad`, because the message quotes the solution that
        // failed, so the author can tell which of up to ten is meant.
        return fail(AppError::invalid(fmt::format(
            "{} \u201E{}\u201C", i18n::tr("Lösung lässt sich nicht lesen:", "Solution cannot be read:"), a)));
      case formel_use::Solution::unknown_variable:
        return bad("Eine Lösung nutzt eine Variable, die nicht in der Liste steht",
                   "A solution uses a variable that is not in the list");
    }
  }
  return {};
}

// Checks the link first, then its label, then the buttons. The url, its label and the button
// labels are judged in trimmed form, so a field holding only space counts as empty.
Result<void> check_info(const InfoOptions& o) {
  const std::string_view link = text::trim(o.url);
  const auto bad_link = [] {
    return bad("Der Link muss mit http://, https:// oder mailto: beginnen",
               "The link must start with http://, https:// or mailto:");
  };
  // An empty link is allowed. The prefixes are compared case-sensitively, and a mailto link must
  // also contain an @ sign.
  if (!link.empty() && !link.starts_with("http://") && !link.starts_with("https://") &&
      !(link.starts_with("mailto:") && link.find('@') != std::string_view::npos))
    return bad_link();
  // The link is trimmed already, so any white space found here lies inside it.
  for (char32_t c : text::decode(link))
    if (text::is_white_space(c)) return bad_link();
  const std::string_view label = text::trim(o.url_label);
  if (chars(label) > 60)
    return bad("Die Beschriftung des Links darf höchstens 60 Zeichen lang sein",
               "The link label may be at most 60 characters long");
  if (!label.empty() && link.empty())
    return bad("Ohne Link darf keine Beschriftung des Links stehen", "Without a link there must be no link label");
  if (o.ack != "ok" && o.ack != "yesno" && o.ack != "none")
    return bad("Unbekannte Rückmeldung für die Mitteilung", "Unknown acknowledgment for the announcement");
  const std::string_view yes = text::trim(o.ack_yes), no = text::trim(o.ack_no);
  if (chars(yes) > 40 || chars(no) > 40)
    return bad("Eine Knopf-Beschriftung darf höchstens 40 Zeichen lang sein",
               "A button label may be at most 40 characters long");
  // Together with the two rules below this fixes the labels for each kind: "yesno" takes none, the
  // first or both, "ok" none or the first, "none" neither. With "none", a second label alone is
  // stopped here and a first label by the last rule.
  if (!no.empty() && yes.empty())
    return bad("Ohne die erste Beschriftung gibt es keinen zweiten Knopf",
               "Without the first label there is no second button");
  if (o.ack == "ok" && !no.empty())
    return bad("Ein einzelner Knopf hat nur die erste Beschriftung", "A single button has only the first label");
  if (o.ack == "none" && !yes.empty())
    return bad("Ohne Rückmeldung darf keine Knopf-Beschriftung stehen",
               "Without acknowledgment there must be no button label");
  return {};
}

// The rule function is not called unless reading succeeded, so it can count on a complete record.
// A reading error is passed on with the reader's own text added to the general message.
template <class R, class Check>
Result<void> run(std::string_view options_json, Check check) {
  auto r = json::read<R>(options_json);
  if (!r)
    return fail(invalid_tr("Optionen ungültig", "Invalid options", r.error().text()));
  return check(*r);
}

}  // namespace

bool check_stored_image(std::string_view s) {
  constexpr std::string_view prefix = "media/";
  if (s.size() <= 5 || !s.starts_with(prefix)) return false;
  const auto rest = s.substr(prefix.size());
  const auto dot = rest.find('.');
  // The first dot must sit at index 64, directly after the digits, and something must follow it.
  // With the ending .png, `rest` has 68 characters and passes; 65 would mean nothing after the
  // dot. A missing dot gives npos, which differs from 64 and ends the test before dot + 1 is
  // computed.
  if (dot != 64 || rest.size() <= dot + 1) return false;
  return std::all_of(rest.begin(), rest.begin() + 64, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool valid_region(const HotspotRegion& r) {
  for (double v : {r.x, r.y, r.w, r.h})
    if (!std::isfinite(v) || v < 0 || v > 1) return false;
  // Positions of 0 are fine but sizes of 0 are not. The small excess over 1 absorbs rounding in
  // the sum of two fractions; x = 0.5 with w = 0.6 gives 1.1 and is still refused.
  return r.w > 0 && r.h > 0 && r.x + r.w <= 1.000000001 && r.y + r.h <= 1.000000001;
}

// The upper limit of twelve takes effect for ranking and budget; check_grid stops at eight before
// calling this.
Result<void> check_elements(const std::vector<Choice>& elements) {
  if (any_of(elements, [](const Choice& c) { return !c.explain.empty(); })) return no_explanations();
  if (any_of(elements, [](const Choice& c) { return !c.image.empty(); })) return no_images();
  if (elements.size() < 2) return two_elements();
  if (elements.size() > 12) return bad("Höchstens zwölf Elemente", "At most twelve elements");
  if (!ids_unique(elements, choice_id)) return elements_need_ids();
  if (any_of(elements, [](const Choice& c) { return blank(c.text_md); })) return elements_empty();
  return {};
}

Result<void> validate(std::string_view qtype, std::string_view options_json) {
  auto t = question::parse_type(qtype);
  if (!t) return bad("Unbekannter Fragetyp", "Unknown question type");
  using enum question::QuestionType;
  // There is no default label, so compilers that warn about unhandled enumerators can point out a
  // new question type here. The return after the switch covers a value without a case.
  switch (*t) {
    case mc_single:
    case mc_multi:
    case poll:
    // The four types share a record, so the lambda carries the type along. Capturing by reference
    // is fine because run calls it before returning.
    case poll_multi: return run<McOptions>(options_json, [&](const McOptions& o) { return check_mc(*t, o); });
    case order: return run<OrderOptions>(options_json, check_order);
    case ranking:
      return run<RankingOptions>(options_json, [](const RankingOptions& o) { return check_elements(o.items); });
    case budget: return run<BudgetOptions>(options_json, check_budget);
    case grid: return run<GridOptions>(options_json, check_grid);
    case scale: return run<ScaleOptions>(options_json, check_scale);
    case matching: return run<MatchingOptions>(options_json, check_matching);
    case hotspot: return run<HotspotOptions>(options_json, check_hotspot);
    case open: return run<OpenOptions>(options_json, check_open);
    case numeric: return run<NumericOptions>(options_json, check_numeric);
    case estimate: return run<EstimateOptions>(options_json, check_estimate);
    case wordcloud: return run<WordcloudOptions>(options_json, check_wordcloud);
    case ideas: return run<IdeasOptions>(options_json, check_ideas);
    case formula: return run<FormulaOptions>(options_json, check_formula);
    case cloze: return run<ClozeOptions>(options_json, [](const ClozeOptions&) -> Result<void> { return {}; });
    case info: return run<InfoOptions>(options_json, check_info);
  }
  return bad("Unbekannter Fragetyp", "Unknown question type");
}

}  // namespace hw::options
