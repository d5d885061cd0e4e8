/*
 * Decides whether the newer question features may be used, from one boolean in a JSON text
 * compiled into the program. The checks without a switch argument fetch that value through
 * read_neue_funktionen and pass it to the overloads that take it as a parameter, so those
 * overloads hold the logic and depend on no state. An empty optional means go ahead; a text is the
 * refusal to show.
 */
#include "question/freigabe.hpp"

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/json.hpp"
#include "question/types.hpp"
#include "text/text.hpp"

namespace hw::freigabe {
namespace {

// Maintainers switch the newer features off for a build by setting neueFunktionen
// to false here; nothing else needs to change.
constexpr std::string_view kDocument = R"({
  "_hinweis": "Freigabe der neueren Funktionen: die Fragetypen scale, wordcloud und hotspot, Bilder als Antwortoptionen bei Auswahl- und Umfragefragen und die Rückfragen-Wand. Gelesen vom Import von Austauschdateien und Staffelstäben, von den Rückfragen-Befehlen und vom Hinzufügen von Sofortfragen.",
  "neueFunktionen": true
})";

}  // namespace

// Falls to "off" in every doubtful case: text that does not parse, a root that is no object, a
// missing key, or a value such as 1 or "true" that is not a JSON boolean.
bool switch_of(std::string_view document) {
  const auto parsed = json::parse(document);
  if (!parsed || !parsed->is_object()) return false;
  const nlohmann::json& doc = *parsed;
  auto it = doc.find("neueFunktionen");
  // The type test has to stand before get<bool>(), which throws on a value of another type.
  return it != doc.end() && it->is_boolean() && it->get<bool>();
}

bool read_neue_funktionen() {
  static const bool value = switch_of(kDocument);
  return value;
}

std::optional<std::string> check_question(bool neue_funktionen, std::string_view qtype,
                                          const nlohmann::json& options) {
  // With the switch on, neither the type nor the options are looked at.
  if (neue_funktionen) return std::nullopt;
  if (question::is(qtype, question::QuestionType::scale) || question::is(qtype, question::QuestionType::wordcloud) ||
      question::is(qtype, question::QuestionType::hotspot)) {
    return std::string(i18n::tr("Dieser Fragetyp ist in dieser Version noch nicht freigegeben",
                                "This question type is not yet available in this version")) +
           ": „" + std::string(qtype) + "“";
  }
  // The question type plays no part from here on: an image in the choices is refused for whatever
  // type carries them.
  if (options.is_object()) {
    auto choices = options.find("choices");
    if (choices != options.end() && choices->is_array()) {
      for (const auto& c : *choices) {
        // Misshapen entries are passed over, since this check judges the release and not the shape
        // of the options.
        if (!c.is_object()) continue;
        auto image = c.find("image");
        // A missing, non-string or blank image counts as no image, so {"image": ""} passes.
        // is_string() must come first, because get_ref throws on another type.
        if (image != c.end() && image->is_string() && !text::is_blank(image->get_ref<const std::string&>())) {
          return std::string(i18n::tr("Bilder als Antwortoptionen sind in dieser Version noch nicht freigegeben",
                                      "Images as answer options are not yet available in this version"));
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_qa_wall(bool neue_funktionen) {
  if (neue_funktionen) return std::nullopt;
  return std::string(i18n::tr("Rückfragen sind in dieser Version noch nicht freigegeben",
                              "Questions from participants are not yet available in this version"));
}

std::optional<std::string> check_question(std::string_view qtype, const nlohmann::json& options) {
  return check_question(read_neue_funktionen(), qtype, options);
}

std::optional<std::string> check_qa_wall() { return check_qa_wall(read_neue_funktionen()); }

}  // namespace hw::freigabe
