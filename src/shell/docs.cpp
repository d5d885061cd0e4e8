/*
 * Finds the installed documents for a language and opens, copies or reads them, and supplies the
 * privacy notice. Opening and saving share one path: localized_pdf_path() picks the file name,
 * resource_path() puts it under the resource folder, and the opener or the atomic copy does the
 * rest. An unknown resource folder travels along as a failed Result until resource_path() turns it
 * into the error the caller sees. The functions keep no state between calls.
 */
#include "shell/docs.hpp"

#include <fstream>
#include <sstream>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "util/files.hpp"

namespace hw::shell {
namespace fs = std::filesystem;

// The part before the first "-" decides, compared case-sensitively: "de-AT" gives the German file,
// while "fr-CA" with the manual tries "handbuch/HallWerk-Manual-fr.pdf" and falls back to
// "handbuch/HallWerk-Manual-en.pdf". A tag without "-" is used whole. Only the middle case looks
// at the disk, so the German or English file may still be missing.
std::string localized_pdf_path(const ResourceDir& res, std::string_view lang, const PdfDoc& doc) {
  const std::string_view part = lang.substr(0, lang.find('-'));
  if (part == "de") return fmt::format("handbuch/{}", doc.german_file);
  const std::string own = fmt::format("handbuch/{}-{}.pdf", doc.english_base, part);
  std::error_code ec;
  // With the error_code overload a failed lookup does not throw but counts as "not there" and
  // leads to the English file.
  if (res && fs::exists(*res / own, ec)) return own;
  return fmt::format("handbuch/{}-en.pdf", doc.english_base);
}

// The second part must be relative, because path's operator/ drops the folder when its right side
// is absolute.
Result<fs::path> resource_path(const ResourceDir& res, std::string_view relative) {
  if (!res)
    return fail(invalid_tr("Mitgeliefertes PDF nicht gefunden", "Bundled PDF not found", res.error().text()));
  return *res / fs::path(relative);
}

Result<void> open_pdf(const ResourceDir& res, std::string_view lang, const PdfDoc& doc, const Opener& open) {
  HW_TRY(path, resource_path(res, localized_pdf_path(res, lang, doc)));
  // Calling an empty std::function would throw, so a missing opener becomes an ordinary error and
  // gets the same translated wrapping as a failed start.
  auto r = open ? open(path) : fail(AppError::invalid("no opener"));
  if (!r) return fail(invalid_tr("PDF lässt sich nicht öffnen", "Cannot open PDF", r.error().message()));
  return {};
}

Result<void> save_pdf(const ResourceDir& res, std::string_view lang, const PdfDoc& doc, const std::string& target) {
  HW_TRY(path, resource_path(res, localized_pdf_path(res, lang, doc)));
  if (auto ec = util::copy_file_atomic(path, target))
    return fail(invalid_tr("PDF lässt sich nicht speichern", "Cannot save PDF", ec.message()));
  return {};
}

Result<std::string> ki_example_result_text(const ResourceDir& res, std::optional<bool> ohne_playlist) {
  auto path = resource_path(res, "handbuch/HallWerk-Beispielergebnis.json");
  std::ifstream in;
  if (path) in.open(*path, std::ios::binary);
  // Both tests are needed: a stream that was never opened still counts as good, so an unknown
  // folder shows only in path.
  if (!path || !in) return fail(invalid_tr("Beispiel-Ergebnis nicht gefunden", "Sample result not found"));
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // Unset counts as false. The text is then returned without being parsed, so malformed JSON
  // surfaces only when the playlists are to be removed.
  if (!ohne_playlist.value_or(false)) return text;
  try {
    // ordered_json keeps the members in file order, where the plain json type would sort them by
    // key. Erasing an absent "playlists" changes nothing, and a value that is not an object is
    // only reformatted.
    auto v = nlohmann::ordered_json::parse(text);
    if (v.is_object()) v.erase("playlists");
    return v.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return fail(AppError::invalid(e.what()));
  }
}

namespace {

// Expects bare line feeds: "a\nb" becomes "a\r\nb", but a line end that is already CRLF would get
// a second carriage return.
std::string crlf(std::string_view lines) {
  std::string out;
  for (char c : lines) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The text starts right after the opening parenthesis so that the heading is the first line. It
// may contain parentheses, but one directly followed by a double quote would end the literal.
// Changes to the content belong in the English text below as well.
constexpr std::string_view kPrivacyDe = R"(# Datenschutzhinweis zur Live-Abfrage (Muster)

_Bitte passen Sie diesen Text an Ihre Lehrveranstaltung an. Er ist ein Muster und keine Rechtsberatung._

In dieser Lehrveranstaltung nutzen wir das Abstimmungswerkzeug **HallWerk**. Es läuft ausschließlich lokal auf dem Gerät der Lehrperson im WLAN des Hörsaals, sendet keine Daten an Cloud-Dienste oder Dritte und braucht keine Benutzerkonten. _(In der Online-Lehre verbinden sich die Geräte über eine Ende-zu-Ende-verschlüsselte Verbindung mit einem Relay-Server, der die Inhalte nicht lesen kann; in hybrider Lehre treten die Geräte im Raum wie gewohnt lokal bei.)_

## Welche Daten verarbeitet werden

- die Art der Teilnahme: anonym, mit einem selbst gewählten Pseudonym oder mit dem Namen aus der Teilnehmerliste der Veranstaltung
- Ihre Antworten und die dafür benötigte Zeit
- eine zufällige Gerätekennung für die Dauer der Sitzung
- nur in Ihrem Browser gespeicherte Daten, wenn Rückblick oder Nachbereitung erlaubt sind (der Rückblick für einen Tag, die Nachbereitung für die angegebene Zahl von Tagen)

## Zweck und Rechtsgrundlage

Die Daten dienen der Durchführung und der didaktischen Auswertung der Lehrveranstaltung. Die Teilnahme ist freiwillig; wer nicht teilnimmt, hat keinen Nachteil.

## Speicherdauer und Löschung

Namen aus der Teilnehmerliste werden spätestens am Ende des Semesters gelöscht; es bleiben nur anonymisierte Auswertungen.

## Ihre Rechte

Sie können der Verarbeitung widersprechen und Auskunft, Berichtigung oder Löschung verlangen; wenden Sie sich dazu an die verantwortliche Person.

**Verantwortlich:** _[Name, Einrichtung, Kontakt eintragen]_
)";

constexpr std::string_view kPrivacyEn = R"(# Privacy notice for live polling (template)

_Please adapt this text to your own course. It is a template, not legal advice._

This course uses the polling tool **HallWerk**. It runs only locally on the lecturer's device in the lecture hall's Wi-Fi, sends no data to cloud services or third parties and needs no user accounts. _(In online teaching, devices connect through an end-to-end encrypted connection via a relay server that cannot read the content; in hybrid teaching the devices in the room join locally as before.)_

## What data is processed

- how you take part: anonymously, with a pseudonym of your choice, or with your name from the course list
- your answers and the time you took
- a random device identifier for the duration of the session
- data kept only in your browser when recap or follow-up is allowed (the recap for one day, the follow-up for the stated number of days)

## Purpose and legal basis

The data serve the delivery and the didactic evaluation of the course. Taking part is voluntary; not taking part has no disadvantage.

## Retention and deletion

Names from the course list are deleted at the end of the semester at the latest; only anonymised evaluations remain.

## Your rights

You may object to the processing and request access, rectification or deletion from the person responsible.

**Responsible:** _[enter name, institution, contact]_
)";

}  // namespace

std::string dsgvo_info_text() { return crlf(i18n::tr(kPrivacyDe, kPrivacyEn)); }

}  // namespace hw::shell
