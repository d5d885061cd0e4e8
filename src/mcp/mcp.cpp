/*
 * Answers an assistant's requests line by line and turns its tool calls into read requests against
 * a running instance. run() reads the key and the address once and hands both down through
 * answer_line(), dispatch() and call(), so no state is kept between lines. For a tool call,
 * map_call() first makes a path and query from the arguments, ask() then sends them to the
 * addresses from candidates(), and cut() shortens a good answer. A failed tool call is still a
 * regular result whose isError is set; JSON-RPC errors are left to unreadable lines and unknown
 * methods.
 */
#include "mcp/mcp.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "api/api.hpp"
#include "i18n.hpp"
#include "json/lenient.hpp"
#include "platform/folders.hpp"
#include "platform/http.hpp"
#include "text/text.hpp"

namespace hw::mcp {
namespace {

constexpr std::size_t kMaxChars = 200'000;
constexpr std::string_view kVersion = "1.22.0";
constexpr std::string_view kNoKey =
    "Kein Zugangsschlüssel: In HallWerk im Expertenmodus unter Einstellungen → Lokale Schnittstelle einen Schlüssel "
    "ausstellen und als "
    "Umgebungsvariable HALLWERK_SCHLUESSEL in der Konfiguration des Assistenten eintragen.";
constexpr std::string_view kInstructions =
    "HallWerk-Auswertungen (Sessions, Fragen, Antworten, Kennzahlen) über die lokale Lese-Schnittstelle. Große "
    "Tabellen mit Eingrenzungen abrufen (kurs, thema, tage, session_id=letzte). Spaltennamen sind deutsch und im "
    "HallWerk-Handbuch Abschnitt 8.12 und 10.9 beschrieben.";

// A value that is not UTF-8 counts as unset, so a garbled key ends in the kNoKey reply instead of
// being sent.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// Percent-encodes byte by byte and keeps just the unreserved URL characters. A space becomes
// "%20", and "ü", two bytes in UTF-8, becomes "%C3%BC".
std::string escape_query(std::string_view s) {
  std::string out;
  // The loop variable is unsigned so that a byte above 127 formats as two hex digits and not as a
  // negative number.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Builds the result of a tool call. Failures take this form too, so that the assistant gets to
// read the text.
nlohmann::json outcome(std::string text, bool error) {
  nlohmann::json content = nlohmann::json::array();
  content.push_back({{"text", std::move(text)}, {"type", "text"}});
  return {{"content", std::move(content)}, {"isError", error}};
}

// The first 200 answer decides; refusals with a JSON message are kept, the first one wins.
std::pair<std::string, bool> ask(const Mapped& m, std::string_view key, const std::optional<std::string>& address) {
  // A refusal from an instance that answered outranks the connection errors in `last`, since it
  // says more about the cause.
  std::optional<std::string> api_text;
  std::string last(i18n::tr("keine Adresse einer laufenden Instanz", "no address of a running instance"));
  std::string q;
  // The first parameter is led by "?", later ones by "&": kurs "Bio 1" and format "csv" give
  // "?kurs=Bio%201&format=csv". Without parameters the string stays empty.
  for (const auto& [name, value] : m.query) q += (q.empty() ? "?" : "&") + escape_query(name) + "=" + escape_query(value);
  for (const auto& base : candidates(address)) {
    platform::http::Request r;
    r.url = base + m.path + q;
    r.timeout = std::chrono::seconds(60);
    // 64 MiB, or 67,108,864 bytes. This bounds what is held in memory; the much lower limit of
    // cut() applies afterwards.
    r.max_body = 64u << 20;
    // The key is trimmed because white space or a line break pasted along with it would spoil the
    // header line.
    r.headers.push_back("Authorization: Bearer " + std::string(text::trim(key)));
    auto res = platform::http::request(r);
    if (!res) {
      last = base + ": " + i18n::network_error_text(res.error());
      continue;
    }
    std::string body = res->too_large || !text::valid_utf8(res->body) ? std::string() : std::move(res->body);
    if (res->status == 200) return {std::move(body), false};
    auto j = ::hw::json::parse_lenient_or(body, nullptr);
    // The type is tested before get<std::string>(), which throws on anything but a string. A body
    // without such a message is reported by its HTTP status below.
    if (j.is_object() && j.contains("message") && j["message"].is_string()) {
      if (!api_text) api_text = fmt::format("HallWerk meldet ({}): {}", res->status, j["message"].get<std::string>());
      continue;
    }
    last = fmt::format("{}: HTTP {}", base, res->status);
  }
  if (api_text) return {*api_text, true};
  return {"Die Lese-Schnittstelle ist nicht erreichbar. Läuft HallWerk, und ist die Schnittstelle unter "
          "Einstellungen → Lokale Schnittstelle (im Expertenmodus) eingeschaltet? (" +
              last + ")",
          true};
}

nlohmann::json call(const nlohmann::json& params, std::string_view key, const std::optional<std::string>& address) {
  // The key is checked before the tool name and the arguments, so without a key even an unknown
  // tool gets the hint on how to set one.
  if (text::trim(key).empty()) return outcome(std::string(kNoKey), true);
  std::string name;
  // Missing arguments act as an empty object, that is, no filters. Arguments of another type are
  // passed on, and map_call() reads no filters from them.
  nlohmann::json args = nlohmann::json::object();
  if (params.is_object()) {
    if (auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
    if (auto it = params.find("arguments"); it != params.end()) args = *it;
  }
  auto mapped = map_call(name, args);
  if (auto* e = std::get_if<std::string>(&mapped)) return outcome(*e, true);
  auto [text, error] = ask(std::get<Mapped>(mapped), key, address);
  // Error texts are passed on whole; the limit is for table data.
  return outcome(error ? std::move(text) : cut(std::move(text)), error);
}

}  // namespace

std::vector<std::string> candidates(const std::optional<std::string>& address) {
  if (address) {
    // An address set by the user is taken as it stands except for slashes at its end. The paths
    // from map_call() bring their own leading slash, which would otherwise be doubled.
    std::string a = *address;
    while (!a.empty() && a.back() == '/') a.pop_back();
    return {a};
  }
  // The address the running instance wrote, never a guess: whoever listens on one of the
  // ports first would get the key. Only a file of this user's that nobody else may write.
  auto dir = platform::app_data_dir();
  // An empty list is no failure here: ask() then skips its loop and reports that the interface
  // cannot be reached.
  if (!dir) return {};
  const auto file = *dir / api::kAddressFile;
  struct stat st {};
  // Demands a regular file that belongs to the effective user, is not writable for group or others
  // and has at most 256 bytes. Mode 0644 passes, 0664 does not.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_size > 256)
    return {};
  // If the file cannot be opened, the line stays empty and fails the prefix test below, so no
  // separate check is needed.
  std::ifstream in(file);
  std::string a;
  std::getline(in, a);
  a = std::string(text::trim(a));
  static constexpr std::string_view kLoopback = "http://127.0.0.1:";
  // The first non-digit after the prefix must be the first slash, so nothing but digits can stand
  // where the port belongs. With port 8080 both searches give 21, as the prefix has 17 characters;
  // with "8080.x/api/v1" they give 21 and 23, and the address is refused.
  if (!a.starts_with(kLoopback) || a.find_first_not_of("0123456789", kLoopback.size()) != a.find('/', kLoopback.size()) ||
      !a.ends_with("/api/v1"))
    return {};
  return {a};
}

// `id` is the request's own, or null when the line could not be parsed and no id is known.
nlohmann::json error_reply(const nlohmann::json& id, int code, std::string_view message) {
  return {{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

// The id goes back with its type unchanged, number or string, because the client matches replies
// to requests by it.
nlohmann::json result_reply(const nlohmann::json& id, nlohmann::json result) {
  return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

// Names and types must agree with map_call(), which silently leaves out a parameter it doesn't
// know or that arrives with another type.
nlohmann::json param_schema() {
  auto p = [](const char* type, const char* description) { return nlohmann::json{{"type", type}, {"description", description}}; };
  return {{"von", p("string", "Ab Datum JJJJ-MM-TT, „heute“ oder „gestern“")},
          {"bis", p("string", "Bis Datum JJJJ-MM-TT, „heute“ oder „gestern“")},
          {"tage", p("integer", "Die letzten N Tage einschließlich heute")},
          {"kurs", p("string", "Kursname")},
          {"kurs_id", p("integer", "Kurs nach Kennung (Spalte kurs_id), bei mehrdeutigem Namen")},
          {"thema", p("string", "Themenname (samt Unterthemen)")},
          {"thema_id", p("integer", "Thema nach Kennung (Spalte thema_id)")},
          {"session_id", p("string", "Kennung einer Session, „letzte“ oder „heute“")}};
}

// The names listed here are the ones map_call() accepts; a tool added in one place needs its
// counterpart in the other.
nlohmann::json tool_list() {
  auto tool = [](const char* name, const char* description, nlohmann::json schema) {
    return nlohmann::json{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
  };
  auto filtered = [] { return nlohmann::json{{"type", "object"}, {"properties", param_schema()}}; };
  // Unlike the other tables this one needs `tabelle`, so it has a schema of its own. The enum
  // repeats the three values map_call() accepts.
  nlohmann::json kz = {{"tabelle", {{"type", "string"}, {"enum", {"fragen-kennzahlen", "themen", "bilanz"}}}},
                       {"von", {{"type", "string"}}},
                       {"bis", {{"type", "string"}}},
                       {"kurs", {{"type", "string"}}},
                       {"thema", {{"type", "string"}}},
                       {"tage", {{"type", "integer"}}},
                       {"kurs_id", {{"type", "integer"}}},
                       {"thema_id", {{"type", "integer"}}},
                       {"session_id", {{"type", "string"}, {"description", "Nur bei bilanz"}}}};
  nlohmann::json list = nlohmann::json::array();
  list.push_back(tool("info", "HallWerk-Version, Ablauf des Zugangs und die verfügbaren Tabellen.",
                      {{"type", "object"}, {"properties", nlohmann::json::object()}}));
  list.push_back(tool("sessions",
                      "Abgeschlossene Sessions als CSV: Kennung, Start, Ende, Kurs, Playlist, Beitrittsart, "
                      "Teilnehmende, Fragen.",
                      filtered()));
  list.push_back(tool("fragen",
                      "Fragen, die in den Antworten vorkommen, als CSV: Kennung, Titel, Fragetyp, Thema, Optionen, "
                      "Lösung.",
                      filtered()));
  list.push_back(tool("antworten",
                      "Einzelantworten als CSV (eine Zeile je Antwort, mit Richtigkeit, Dauer, Wertung, Antwortgruppe, "
                      "Konfidenz). Kann groß werden — mit session_id, kurs, thema oder tage eingrenzen.",
                      filtered()));
  list.push_back(tool("kennzahlen",
                      "Fertige Kennzahlen als CSV: fragen-kennzahlen (Schwierigkeit P, Trennschärfe, tote "
                      "Distraktoren, Peer-Instruction-Runden), themen (Reifegrad, Abdeckung) oder bilanz (richtig von "
                      "gewertet je Person und Session).",
                      {{"type", "object"}, {"properties", std::move(kz)}, {"required", {"tabelle"}}}));
  return list;
}

std::variant<Mapped, std::string> map_call(std::string_view tool, const nlohmann::json& args) {
  Mapped m;
  // For info the path stays empty, which asks the base address itself.
  if (tool == "info") {
  } else if (tool == "sessions" || tool == "fragen" || tool == "antworten") {
    m.path = "/" + std::string(tool);
  } else if (tool == "kennzahlen") {
    const auto it = args.is_object() ? args.find("tabelle") : args.end();
    // The value becomes part of the URL path without escaping, so nothing but these three fixed
    // names may pass.
    const bool ok = args.is_object() && it != args.end() && it->is_string() &&
                    (*it == "fragen-kennzahlen" || *it == "themen" || *it == "bilanz");
    if (!ok) return std::string("tabelle: fragen-kennzahlen, themen oder bilanz");
    m.path = "/" + it->get<std::string>();
  } else {
    return "Unbekanntes Werkzeug: " + std::string(tool);
  }
  if (args.is_object()) {
    // Blank strings and values of another type are dropped without an error, as if the filter had
    // not been given. Trimming serves the test alone: " Bio " is sent with its spaces.
    for (const char* name : {"von", "bis", "kurs", "thema", "session_id"})
      if (auto it = args.find(name); it != args.end() && it->is_string() && !text::trim(it->get<std::string>()).empty())
        m.query.emplace_back(name, it->get<std::string>());
    for (const char* name : {"tage", "kurs_id", "thema_id"})
      if (auto it = args.find(name); it != args.end()) {
        // Accepts whole numbers only; 7.5 or the string "7" is dropped. The unsigned case is
        // written separately because a value above the int64 range, such as 18446744073709551615,
        // would otherwise come out as -1.
        if (it->is_number_integer())
          m.query.emplace_back(name, it->is_number_unsigned() ? std::to_string(it->get<std::uint64_t>())
                                                              : std::to_string(it->get<std::int64_t>()));
      }
  }
  // Asks for the tables as CSV, which the line-wise cutting in cut() relies on.
  if (tool != "info") m.query.emplace_back("format", "csv");
  return m;
}

std::string cut(std::string text) {
  if (text::char_count(text) <= kMaxChars) return text;
  std::string kept = text::truncate_chars(text, kMaxChars);
  // Truncation can end inside a row, so the rest after the last newline goes too: "a;1\nb;2\nc"
  // has its last newline at 7 and is resized to 8, which drops "c". Text without a newline stays
  // as truncated.
  if (auto nl = kept.rfind('\n'); nl != std::string::npos) kept.resize(nl + 1);
  return kept + "\n[gekürzt — bitte mit session_id, kurs, thema oder tage eingrenzen]\n";
}

std::optional<nlohmann::json> dispatch(const nlohmann::json& request, std::string_view key,
                                       const std::optional<std::string>& address) {
  // A request whose id is null still counts as having one and is answered. The check must come
  // first, since operator[] on a const object requires the key to exist.
  if (!request.is_object() || !request.contains("id")) return std::nullopt;
  const nlohmann::json& id = request["id"];
  std::string method;
  // A missing or non-string method leaves the name empty, which matches no case below and ends in
  // "Method not found".
  if (auto it = request.find("method"); it != request.end() && it->is_string()) method = it->get<std::string>();
  const nlohmann::json params = request.contains("params") ? request["params"] : nlohmann::json(nullptr);
  if (method == "initialize") {
    // The client's protocol version is echoed whatever it is; the fixed one serves when the client
    // names none.
    std::string version = "2025-06-18";
    if (params.is_object())
      if (auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) version = it->get<std::string>();
    return result_reply(id, {{"protocolVersion", version},
                             {"capabilities", {{"tools", nlohmann::json::object()}}},
                             {"serverInfo", {{"name", "hallwerk"}, {"version", kVersion}}},
                             {"instructions", kInstructions}});
  }
  if (method == "ping") return result_reply(id, nlohmann::json::object());
  if (method == "tools/list") return result_reply(id, {{"tools", tool_list()}});
  // A refused or failed tool call is also wrapped as a result here; call() has marked it with
  // isError.
  if (method == "tools/call") return result_reply(id, call(params, key, address));
  return error_reply(id, -32601, "Method not found");
}

LineReply answer_line(std::string_view line, std::string_view key, const std::optional<std::string>& address) {
  // std::getline removes the newline but leaves the carriage return of a CRLF line end.
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!text::valid_utf8(line)) return {std::nullopt, true};
  if (text::is_blank(line)) return {};
  auto request = ::hw::json::parse_lenient(line);
  std::optional<nlohmann::json> reply =
      !request ? std::optional(error_reply(nullptr, -32700, "Parse error")) : dispatch(*request, key, address);
  if (!reply) return {};
  // Dumping with indent -1 escapes line breaks inside strings, which keeps the reply on one line.
  // The replace handler substitutes invalid UTF-8, where the default would throw.
  return {reply->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", false};
}

int run() {
  i18n::set_language("de");
  // A missing key does not stop the bridge: initialize and tools/list still work, and a tool call
  // then explains what is missing.
  const std::string key = env("HALLWERK_SCHLUESSEL").value_or("");
  const auto address = env("HALLWERK_ADRESSE");
  std::string line;
  while (std::getline(std::cin, line)) {
    const LineReply reply = answer_line(line, key, address);
    if (reply.stop) break;
    if (!reply.text) continue;
    const std::string& out = *reply.text;
    // Output to a pipe is buffered, so without the flush the client would wait for a reply that is
    // still held here.
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) break;
  }
  return 0;
}

}  // namespace hw::mcp
