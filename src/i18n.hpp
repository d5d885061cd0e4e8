// The interface language, the German/English text picker and the texts built on it.
//
// The interface language is one process-wide code, "de" from the start until the pages
// set it (`ui_locale_set`). A text is a pair fixed in the code, German first; catalogues
// (files <code>.json embedded at build time, mapping the German text to a translation)
// add further languages, and every language without a catalogue entry shows English.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hw::i18n {

// Language code -> (German text -> translation).
using Catalogue = std::map<std::string, std::string, std::less<>>;
using Catalogues = std::map<std::string, Catalogue, std::less<>>;

// Builds the catalogue map from files (name, contents): only names ending in ".json"
// count, the stem is the code; contents that are not UTF-8 are skipped, contents that
// are no JSON object of strings give an empty catalogue; blank translations are dropped.
Catalogues build_catalogues(const std::vector<std::pair<std::string, std::string>>& files);
// The process-wide map built from the embedded files, once, at its first use.
const Catalogues& catalogues();

// The picking rule for `code` over the map `cats`: "de" German, "en" English; else the
// whole code's catalogue, else the catalogue of the part before the first "-"; a found
// catalogue without the entry, and no catalogue, give English.
std::string_view pick(const Catalogues& cats, std::string_view code, std::string_view de, std::string_view en);
std::string_view pick(std::string_view code, std::string_view de, std::string_view en);

// A copy of the interface language. Thread-safe.
std::string current_lang();
// Normalises and stores the code: trimmed (Unicode white space), A-Z lower-cased; "de",
// "en" and codes with a catalogue kept whole, others cut before the first "-".
void set_lang(std::string_view code);
// The code set_lang would store, over the map `cats`.
std::string normalise(const Catalogues& cats, std::string_view code);

// The text of the pair for the interface language. Thread-safe; the view lives as long
// as the two arguments (or the process, for a catalogue's translation).
std::string_view tr(std::string_view de, std::string_view en);

// "." for "en" and "en-…", else ",".
std::string_view decimal_separator();

// Every spelling a bilingual name may have been stored under: German, English and each
// catalogue's translation of the German text; byte order, no duplicates.
std::vector<std::string> name_variants(std::string_view de, std::string_view en);
std::vector<std::string> name_variants(const Catalogues& cats, std::string_view de, std::string_view en);

// A failure of the HTTP client, sorted into the kinds the user-facing texts tell apart.
struct NetFailure {
  enum class Kind { http_status, io, timeout, host_not_found, connect_failed, other };
  enum class Io { connection_refused, connection_reset, connection_aborted, unexpected_eof, host_unreachable,
                  network_unreachable, network_down, timed_out, other };
  Kind kind = Kind::other;
  int status = 0;       // http_status
  Io io = Io::other;    // io
  int os_code = 0;      // io: the operating system's error code
  std::string text;     // the client's own description
};
std::string network_error_text(const NetFailure& f);

// Older names of the same: language() is current_lang(), set_language() is set_lang().
std::string language();
void set_language(std::string_view code);

// The language the system asks for (LC_ALL, LC_MESSAGES, LANGUAGE, LANG): "en" when that
// names English, else "de". Only the choice of the sample data follows it.
std::string system_language();

}  // namespace hw::i18n
