/*
 * Turns a German/English text pair into the text for one process-wide language code. The catalogue
 * map is built once, at its first use, and only read afterwards, so the lock has just the code to
 * guard. set_lang normalises a code against that map before storing it; tr reads the stored code
 * and leaves languages other than German and English to pick, which looks up the translation by
 * the German text. The network error texts go through tr, so they follow the language in force
 * when they are made.
 */
#include "i18n.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "json/json.hpp"
#include "text/text.hpp"

namespace hw::i18n {
namespace {

// Guards g_language alone: readers share it, set_lang takes it exclusively.
std::shared_mutex g_mutex;
std::string g_language = "de";

// The translation files, embedded at build time (src/i18n/*.json); none as shipped.
const std::vector<std::pair<std::string, std::string>>& embedded_files() {
  static const std::vector<std::pair<std::string, std::string>> files{
#include "i18n_catalogues.inc"
  };
  return files;
}

// Without a dash, find gives npos and substr keeps the whole code: "pt-br" gives "pt", "fr" stays
// "fr".
std::string_view before_dash(std::string_view code) { return code.substr(0, code.find('-')); }

}  // namespace

Catalogues build_catalogues(const std::vector<std::pair<std::string, std::string>>& files) {
  Catalogues out;
  for (const auto& [name, contents] : files) {
    // A bare ".json" has exactly five characters and is dropped, as it would leave an empty
    // language code.
    if (name.size() <= 5 || !name.ends_with(".json") || !text::valid_utf8(name)) continue;
    if (!text::valid_utf8(contents)) continue;
    Catalogue cat;
    auto v = json::parse(contents);
    if (v && v->is_object()) {
      // One value that is no string empties the whole catalogue; get_ref below would throw on such
      // a value.
      bool strings = std::all_of(v->begin(), v->end(), [](const nlohmann::json& e) { return e.is_string(); });
      if (strings)
        for (auto it = v->begin(); it != v->end(); ++it) {
          const auto& t = it.value().get_ref<const std::string&>();
          if (!text::is_blank(t)) cat.emplace(it.key(), t);
        }
    }
    // Stored even when empty, and that matters: the code then counts as known, so normalise keeps
    // it whole and pick answers English instead of trying the part before the dash. A later file
    // of the same name replaces the earlier one.
    out[name.substr(0, name.size() - 5)] = std::move(cat);
  }
  return out;
}

const Catalogues& catalogues() {
  // The map lives until the process ends, which the views handed out by tr rely on; C++ makes this
  // first initialisation thread-safe.
  static const Catalogues map = build_catalogues(embedded_files());
  return map;
}

std::string_view pick(const Catalogues& cats, std::string_view code, std::string_view de, std::string_view en) {
  if (code == "de") return de;
  if (code == "en") return en;
  auto from = [&](const Catalogue& c) -> std::string_view {
    auto it = c.find(de);
    return it == c.end() ? en : std::string_view(it->second);
  };
  // The first catalogue found decides. If "pt-br" exists but lacks the text, the result is English
  // even when "pt" has it.
  if (auto it = cats.find(code); it != cats.end()) return from(it->second);
  if (auto it = cats.find(before_dash(code)); it != cats.end()) return from(it->second);
  return en;
}

std::string_view pick(std::string_view code, std::string_view de, std::string_view en) {
  // Answered before catalogues() is called, so these two languages never cause the map to be built
  // here.
  if (code == "de") return de;
  if (code == "en") return en;
  return pick(catalogues(), code, de, en);
}

std::string current_lang() {
  std::shared_lock lock(g_mutex);
  return g_language;
}

std::string normalise(const Catalogues& cats, std::string_view code) {
  // " PT-BR " becomes "pt-br" and stays so if that catalogue exists, else it is cut to "pt";
  // "en-GB" likewise ends as "en" unless there is an "en-gb" catalogue.
  std::string s(text::trim(code));
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (s == "de" || s == "en" || cats.contains(s)) return s;
  return std::string(before_dash(s));
}

void set_lang(std::string_view code) {
  // Done before locking, so a first build of the map does not hold up readers.
  std::string s = normalise(catalogues(), code);
  std::unique_lock lock(g_mutex);
  g_language = std::move(s);
}

std::string_view tr(std::string_view de, std::string_view en) {
  std::shared_lock lock(g_mutex);
  if (g_language == "de") return de;
  if (g_language == "en") return en;
  // Copied so that the lookup runs unlocked. The returned view points to an argument or the
  // catalogue, not to g_language, so a later set_lang cannot invalidate it.
  std::string code = g_language;
  lock.unlock();
  return pick(code, de, en);
}

std::string_view decimal_separator() {
  std::string code = current_lang();
  // A language shown in English for want of a catalogue, such as "fr", still gets the comma.
  return code == "en" || code.starts_with("en-") ? "." : ",";
}

std::vector<std::string> name_variants(const Catalogues& cats, std::string_view de, std::string_view en) {
  std::vector<std::string> out{std::string(de), std::string(en)};
  for (const auto& [code, cat] : cats)
    if (auto it = cat.find(de); it != cat.end()) out.push_back(it->second);
  // unique removes only neighbouring duplicates, hence the sort first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> name_variants(std::string_view de, std::string_view en) {
  return name_variants(catalogues(), de, en);
}

std::string network_error_text(const NetFailure& f) {
  using K = NetFailure::Kind;
  using I = NetFailure::Io;
  if (f.kind == K::http_status)
    return fmt::format("{} (HTTP {})", tr("Der Server liefert die Datei nicht", "The server does not deliver the file"),
                       f.status);
  if (f.kind == K::io) {
    switch (f.io) {
      case I::connection_refused:
        return std::string(tr("Die Verbindung wurde abgelehnt — unter dieser Adresse läuft kein Dienst",
                              "The connection was refused — no service is running at this address"));
      case I::connection_reset:
      case I::connection_aborted:
      case I::unexpected_eof:
        return std::string(tr("Die Verbindung wurde unterbrochen", "The connection was interrupted"));
      case I::host_unreachable:
      case I::network_unreachable:
      case I::network_down:
        return std::string(tr("Das Netzwerk ist nicht erreichbar — Internetverbindung prüfen",
                              "The network is unreachable — check the internet connection"));
      // Leaves the switch for the timeout text below, shared with Kind::timeout; the other cases
      // return.
      case I::timed_out: break;
      case I::other:
        // Either the code or the wording is enough; the text is the same as for host_not_found.
        if (f.os_code == 11001 || f.os_code == 11002 || f.os_code == 11004 ||
            f.text.find("failed to lookup address information") != std::string::npos)
          return std::string(tr("Der Servername ist unbekannt — Adresse und Internetverbindung prüfen",
                                "The server name is unknown — check the address and the internet connection"));
        return fmt::format("{} ({})", tr("Netzwerkfehler", "Network error"), f.text);
    }
  }
  if (f.kind == K::timeout || (f.kind == K::io && f.io == I::timed_out))
    return std::string(tr("Zeitüberschreitung — der Server antwortet nicht", "Timed out — the server does not respond"));
  if (f.kind == K::host_not_found)
    return std::string(tr("Der Servername ist unbekannt — Adresse und Internetverbindung prüfen",
                          "The server name is unknown — check the address and the internet connection"));
  if (f.kind == K::connect_failed)
    return std::string(tr("Die Verbindung kam nicht zustande", "The connection could not be established"));
  return fmt::format("{} ({})", tr("Netzwerkfehler", "Network error"), f.text);
}

std::string language() { return current_lang(); }
void set_language(std::string_view code) { set_lang(code); }

std::string system_language() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANGUAGE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v == nullptr || *v == '\0') continue;
    std::string_view s(v);
    // Skipped values pass the question to the next variable. The first other value decides alone:
    // LC_ALL=fr_FR gives "de" even with LANG=en_US.
    if (s == "C" || s == "POSIX" || s.starts_with("C.")) continue;
    return s.starts_with("en") ? "en" : "de";
  }
  return "de";
}

}  // namespace hw::i18n
