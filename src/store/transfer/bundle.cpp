#include "store/transfer/bundle.hpp"

#include <algorithm>

#include "i18n.hpp"
#include "json/lenient.hpp"

namespace hw::store::transfer {

namespace {

using json::Field;
using json::field;
using json::Need;
using json::Reader;
using json::Record;

void lower_ascii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// A uid is read with A-Z lower-cased: the database keeps lower-case uids only.
template <class T>
Field<T> uid_field(std::optional<std::string> T::*member) {
  return {"uid", Need::optional,
          [member](Reader& r, T& obj) {
            if (!json::Kind<std::optional<std::string>>::read(r, obj.*member)) return false;
            if (obj.*member) lower_ascii(*(obj.*member));
            return true;
          },
          json::read_type_of<std::optional<std::string>>};
}

}  // namespace

// The tables list the keys in writing order; a missing required key is named in that order.
const Record<ScenarioX>& json_record(json::tag<ScenarioX>) {
  using T = ScenarioX;
  static const Record<T> r{"ScenarioX",
                           {field("key", &T::key, json::required), uid_field(&T::uid),
                            field("title", &T::title, json::required), field("body_md", &T::body_md),
                            field("i18n", &T::i18n), field("archived", &T::archived)},
                           json::Unknown::skip,
                           json::Form::object_only};
  return r;
}

const Record<QuestionX>& json_record(json::tag<QuestionX>) {
  using T = QuestionX;
  static const Record<T> r{"QuestionX",
                           {field("qtype", &T::qtype, json::required), uid_field(&T::uid),
                            field("title", &T::title, json::required), field("body_md", &T::body_md),
                            field("options_json", &T::options_json, json::required),
                            field("solution_md", &T::solution_md), field("i18n", &T::i18n),
                            field("difficulty", &T::difficulty), field("tags", &T::tags),
                            field("time_budget_s", &T::time_budget_s), field("scenario", &T::scenario),
                            field("archived", &T::archived), field("note", &T::note), field("key", &T::key)},
                           json::Unknown::skip,
                           json::Form::object_only};
  return r;
}

const Record<TopicX>& json_record(json::tag<TopicX>) {
  using T = TopicX;
  static const Record<T> r{"TopicX",
                           {field("name", &T::name, json::required), uid_field(&T::uid), field("i18n", &T::i18n),
                            field("archived", &T::archived), field("note", &T::note),
                            field("scenarios", &T::scenarios), field("questions", &T::questions),
                            field("children", &T::children)},
                           json::Unknown::skip,
                           json::Form::object_only};
  return r;
}

const Record<PlaylistItemX>& json_record(json::tag<PlaylistItemX>) {
  using T = PlaylistItemX;
  static const Record<T> r{"PlaylistItemX",
                           {field("question", &T::question, json::required),
                            field("peer_instruction", &T::peer_instruction), field("priority", &T::priority)},
                           json::Unknown::skip,
                           json::Form::object_only};
  return r;
}

const Record<PlaylistX>& json_record(json::tag<PlaylistX>) {
  using T = PlaylistX;
  static const Record<T> r{"PlaylistX",
                           {field("name", &T::name, json::required), uid_field(&T::uid), field("kind", &T::kind),
                            field("preamble_md", &T::preamble_md), field("i18n", &T::i18n),
                            field("scenario", &T::scenario), field("skipped", &T::skipped),
                            field("pool_n", &T::pool_n), field("archived", &T::archived), field("note", &T::note),
                            field("items", &T::items), field("children", &T::children),
                            field("after_items", &T::after_items)},
                           json::Unknown::skip,
                           json::Form::object_only};
  return r;
}

const Record<ParticipantX>& json_record(json::tag<ParticipantX>) {
  using T = ParticipantX;
  static const Record<T> r{"ParticipantX",
                           {field("display_name", &T::display_name, json::required),
                            field("import_ref", &T::import_ref), field("email", &T::email), field("note", &T::note),
                            field("active", &T::active), field("short_code", &T::short_code)},
                           json::Unknown::skip,
                           json::Form::object_only};
  return r;
}

const Record<CourseX>& json_record(json::tag<CourseX>) {
  using T = CourseX;
  static const Record<T> r{"CourseX",
                           {field("name", &T::name, json::required), field("i18n", &T::i18n),
                            field("semester", &T::semester), field("description", &T::description),
                            field("purge_after", &T::purge_after), field("archived", &T::archived),
                            field("participants", &T::participants)},
                           json::Unknown::skip,
                           json::Form::object_only};
  return r;
}

const Record<StaffelstabX>& json_record(json::tag<StaffelstabX>) {
  using T = StaffelstabX;
  Field<T> wurzel{"wurzel", json::required,
                  [](Reader& r, T& obj) {
                    if (!r.read_string(obj.wurzel)) return false;
                    lower_ascii(obj.wurzel);
                    return true;
                  },
                  json::read_type_of<std::string>};
  static const Record<T> r{"StaffelstabX",
                           {std::move(wurzel), field("art", &T::art, json::required),
                            field("von", &T::von, json::required), field("von_name", &T::von_name),
                            field("an", &T::an), field("stab", &T::stab, json::required),
                            field("lauf", &T::lauf, json::required), field("gesendet", &T::gesendet, json::required)},
                           json::Unknown::skip,
                           json::Form::object_only};
  return r;
}

const Record<Bundle>& json_record(json::tag<Bundle>) {
  using T = Bundle;
  static const Record<T> r{"Bundle",
                           {field("format", &T::format, json::required), field("version", &T::version, json::required),
                            field("exported_at", &T::exported_at), field("app_version", &T::app_version),
                            field("source_path", &T::source_path), field("topics", &T::topics),
                            field("scenarios", &T::scenarios), field("questions", &T::questions),
                            field("courses", &T::courses), field("playlists", &T::playlists),
                            field("staffelstab", &T::staffelstab)},
                           json::Unknown::skip,
                           json::Form::object_only};
  return r;
}

Result<void> check_bundle(const Bundle& b) {
  if (b.format != kFormat) return fail(invalid_tr("Das ist keine HallWerk-Exportdatei", "This is not a HallWerk export file"));
  if (b.version > kNewestReadableVersion)
    return fail(invalid_tr("Der Export stammt aus einer neueren HallWerk-Version — bitte dort aktualisieren",
                           "This export comes from a newer HallWerk version — please update"));
  if (b.topics.empty() && b.questions.empty() && b.courses.empty() && b.playlists.empty())
    return fail(invalid_tr("Die Datei enthält keine Inhalte", "The file contains no content"));
  return {};
}

json::Parsed<Bundle> read_bundle(std::string_view text) { return json::read<Bundle>(text); }
json::Parsed<Bundle> read_first_bundle(std::string_view text) { return json::read_first<Bundle>(text); }

// --- Writing ----------------------------------------------------------------------------

namespace {

using OJ = nlohmann::ordered_json;

// A generic value keeps its byte-ordered keys; ordered_json keeps the order it is given.
OJ value(const nlohmann::json& v) { return OJ(v); }

void put_text_if(OJ& o, const char* key, const std::string& s) {
  if (!s.empty()) o[key] = s;
}
void put_opt(OJ& o, const char* key, const std::optional<std::string>& s) {
  if (s) o[key] = *s;
}
void put_i18n(OJ& o, const nlohmann::json& v) {
  if (!v.is_null()) o["i18n"] = value(v);
}
void put_true(OJ& o, const char* key, bool b) {
  if (b) o[key] = true;
}

OJ scenario_json(const ScenarioX& s) {
  OJ o = OJ::object();
  o["key"] = s.key;
  put_opt(o, "uid", s.uid);
  o["title"] = s.title;
  o["body_md"] = s.body_md;
  put_i18n(o, s.i18n);
  put_true(o, "archived", s.archived);
  return o;
}

OJ question_json(const QuestionX& q) {
  OJ o = OJ::object();
  o["qtype"] = q.qtype;
  put_opt(o, "uid", q.uid);
  o["title"] = q.title;
  o["body_md"] = q.body_md;
  o["options_json"] = value(q.options_json);
  o["solution_md"] = q.solution_md;
  put_i18n(o, q.i18n);
  if (q.difficulty) o["difficulty"] = *q.difficulty;
  put_text_if(o, "tags", q.tags);
  if (q.time_budget_s) o["time_budget_s"] = *q.time_budget_s;
  put_opt(o, "scenario", q.scenario);
  put_true(o, "archived", q.archived);
  put_text_if(o, "note", q.note);
  put_opt(o, "key", q.key);
  return o;
}

template <class T, class F>
void put_list(OJ& o, const char* key, const std::vector<T>& list, F&& each) {
  if (list.empty()) return;
  OJ a = OJ::array();
  for (const auto& x : list) a.push_back(each(x));
  o[key] = std::move(a);
}

OJ topic_json(const TopicX& t) {
  OJ o = OJ::object();
  o["name"] = t.name;
  put_opt(o, "uid", t.uid);
  put_i18n(o, t.i18n);
  put_true(o, "archived", t.archived);
  put_text_if(o, "note", t.note);
  put_list(o, "scenarios", t.scenarios, scenario_json);
  put_list(o, "questions", t.questions, question_json);
  put_list(o, "children", t.children, topic_json);
  return o;
}

OJ item_json(const PlaylistItemX& i) {
  OJ o = OJ::object();
  o["question"] = i.question;
  put_true(o, "peer_instruction", i.peer_instruction);
  if (i.priority) o["priority"] = *i.priority;
  return o;
}

OJ playlist_json(const PlaylistX& p) {
  OJ o = OJ::object();
  o["name"] = p.name;
  put_opt(o, "uid", p.uid);
  o["kind"] = p.kind;
  put_opt(o, "preamble_md", p.preamble_md);
  put_i18n(o, p.i18n);
  put_opt(o, "scenario", p.scenario);
  put_true(o, "skipped", p.skipped);
  if (p.pool_n != 0) o["pool_n"] = p.pool_n;
  put_true(o, "archived", p.archived);
  put_text_if(o, "note", p.note);
  put_list(o, "items", p.items, item_json);
  put_list(o, "children", p.children, playlist_json);
  if (p.after_items) o["after_items"] = *p.after_items;
  return o;
}

OJ participant_json(const ParticipantX& p) {
  OJ o = OJ::object();
  o["display_name"] = p.display_name;
  put_opt(o, "import_ref", p.import_ref);
  put_opt(o, "email", p.email);
  put_opt(o, "note", p.note);
  if (!p.active) o["active"] = false;
  put_opt(o, "short_code", p.short_code);
  return o;
}

OJ course_json(const CourseX& c) {
  OJ o = OJ::object();
  o["name"] = c.name;
  put_i18n(o, c.i18n);
  o["semester"] = c.semester;
  o["description"] = c.description;
  put_opt(o, "purge_after", c.purge_after);
  put_true(o, "archived", c.archived);
  put_list(o, "participants", c.participants, participant_json);
  return o;
}

OJ baton_json(const StaffelstabX& s) {
  OJ o = OJ::object();
  o["wurzel"] = s.wurzel;
  o["art"] = s.art;
  o["von"] = s.von;
  put_text_if(o, "von_name", s.von_name);
  put_text_if(o, "an", s.an);
  o["stab"] = s.stab;
  o["lauf"] = s.lauf;
  o["gesendet"] = s.gesendet;
  return o;
}

}  // namespace

std::string write_bundle(const Bundle& b) {
  OJ o = OJ::object();
  o["format"] = b.format;
  o["version"] = b.version;
  put_opt(o, "exported_at", b.exported_at);
  put_opt(o, "app_version", b.app_version);
  put_list(o, "source_path", b.source_path, [](const std::string& s) { return OJ(s); });
  put_list(o, "topics", b.topics, topic_json);
  put_list(o, "scenarios", b.scenarios, scenario_json);
  put_list(o, "questions", b.questions, question_json);
  put_list(o, "courses", b.courses, course_json);
  put_list(o, "playlists", b.playlists, playlist_json);
  if (b.staffelstab) o["staffelstab"] = baton_json(*b.staffelstab);
  return o.dump(2, ' ', false, OJ::error_handler_t::replace);
}

// --- Notes ------------------------------------------------------------------------------

void TopicX::clear_notes() {
  note.clear();
  for (auto& q : questions) q.note.clear();
  for (auto& c : children) c.clear_notes();
}

void PlaylistX::clear_notes() {
  note.clear();
  for (auto& c : children) c.clear_notes();
}

void clear_notes(Bundle& b) {
  for (auto& t : b.topics) t.clear_notes();
  for (auto& q : b.questions) q.note.clear();
  for (auto& p : b.playlists) p.clear_notes();
}

// --- Conversions ------------------------------------------------------------------------

nlohmann::json i18n_json_value(std::string_view stored) {
  auto v = json::parse_lenient(stored);
  if (v && v->is_object() && !v->empty()) return std::move(*v);
  return nullptr;
}

std::string i18n_json_text(const nlohmann::json& value) {
  if (value.is_null()) return "{}";
  return json::dump(value);
}

namespace {
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

bool is_valid_uid(std::string_view uid) {
  return uid.size() == 32 && std::all_of(uid.begin(), uid.end(), is_hex);
}

// --- Media references -------------------------------------------------------------------

std::string normalise_media_name(std::string_view name) {
  std::string out(name);
  if (out.size() > 65 && out[64] == '.' && std::all_of(out.begin(), out.begin() + 64, is_hex))
    for (std::size_t i = 0; i < 64; ++i)
      if (out[i] >= 'A' && out[i] <= 'F') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  return out;
}

void scan_media_text(std::string_view text, std::set<std::string>& names) {
  static constexpr std::string_view kPrefix = "media/";
  static constexpr std::string_view kExtensions[] = {"png", "jpg", "gif", "svg", "webp"};
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = text.find(kPrefix, pos);
    if (at == std::string_view::npos) return;
    const std::size_t rest = at + kPrefix.size();
    pos = rest;
    if (text.size() - rest < 64) return;
    const std::string_view digits = text.substr(rest, 64);
    if (!std::all_of(digits.begin(), digits.end(), is_hex)) continue;
    if (rest + 64 >= text.size() || text[rest + 64] != '.') continue;
    std::size_t end = rest + 65;
    while (end < text.size() && is_alnum(text[end])) ++end;
    const std::string_view ext = text.substr(rest + 65, end - rest - 65);
    if (std::find(std::begin(kExtensions), std::end(kExtensions), ext) == std::end(kExtensions)) continue;
    std::string name(digits);
    lower_ascii(name);
    name += '.';
    name += ext;
    names.insert(std::move(name));
  }
}

namespace {

void scan_value(const nlohmann::json& v, std::set<std::string>& names) { scan_media_text(json::dump(v), names); }

void scan_scenario(const ScenarioX& s, std::set<std::string>& names) {
  scan_media_text(s.body_md, names);
  if (!s.i18n.is_null()) scan_value(s.i18n, names);
}

void scan_question(const QuestionX& q, std::set<std::string>& names) {
  scan_media_text(q.body_md, names);
  scan_media_text(q.solution_md, names);
  scan_value(q.options_json, names);
  if (!q.i18n.is_null()) scan_value(q.i18n, names);
}

void scan_topic(const TopicX& t, std::set<std::string>& names) {
  for (const auto& s : t.scenarios) scan_scenario(s, names);
  for (const auto& q : t.questions) scan_question(q, names);
  for (const auto& c : t.children) scan_topic(c, names);
}

void scan_playlist(const PlaylistX& p, std::set<std::string>& names) {
  if (p.preamble_md) scan_media_text(*p.preamble_md, names);
  if (!p.i18n.is_null()) scan_value(p.i18n, names);
  for (const auto& c : p.children) scan_playlist(c, names);
}

}  // namespace

std::vector<std::string> media_refs(const Bundle& b) {
  std::set<std::string> names;
  for (const auto& t : b.topics) scan_topic(t, names);
  for (const auto& s : b.scenarios) scan_scenario(s, names);
  for (const auto& q : b.questions) scan_question(q, names);
  for (const auto& p : b.playlists) scan_playlist(p, names);
  return {names.begin(), names.end()};
}

}  // namespace hw::store::transfer
