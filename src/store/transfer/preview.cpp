// What a document would bring, and the check of its questions before anything is stored.
#include <algorithm>

#include "i18n.hpp"
#include "json/json.hpp"
#include "question/cloze.hpp"
#include "question/freigabe.hpp"
#include "question/options.hpp"
#include "question/sprachfassungen.hpp"
#include "question/types.hpp"
#include "store/transfer/bundle.hpp"
#include "text/text.hpp"

namespace hw::store::transfer {

// Works on a parsed Bundle alone, without a store connection, and answers two questions about it.
// preview adds up what the bundle holds and compares its media references with the names
// available. check_questions first gathers the scenario keys of the whole bundle, then gives one
// row per question with the first reason to refuse it, if there is one. Both go through the topic
// tree recursively, a topic before its children.
bool is_question_type(std::string_view qtype) { return question::parse_type(qtype).has_value(); }

namespace {

bool counts(std::string_view note) { return !text::is_blank(note); }

// Adds to the totals already in p and never resets them. A topic with 2 questions and one child
// with 3 raises topics by 2 and questions by 5.
void walk_topic(const TopicX& t, TransferPreview& p) {
  ++p.topics;
  p.scenarios += t.scenarios.size();
  p.questions += t.questions.size();
  if (counts(t.note)) ++p.notes;
  for (const auto& q : t.questions)
    if (counts(q.note)) ++p.notes;
  for (const auto& c : t.children) walk_topic(c, p);
}

// Counts items and notes but not the nodes themselves, so nested playlists do not show up in
// p.playlists.
void walk_playlist(const PlaylistX& n, TransferPreview& p) {
  p.items += n.items.size();
  if (counts(n.note)) ++p.notes;
  for (const auto& c : n.children) walk_playlist(c, p);
}

}  // namespace

TransferPreview preview(const Bundle& b, const std::vector<std::string>& available) {
  TransferPreview p;
  std::vector<std::string> have;
  have.reserve(available.size());
  for (const auto& a : available) have.push_back(normalise_media_name(a));
  // binary_search below needs sorted names; duplicates among them do no harm.
  std::sort(have.begin(), have.end());
  const auto refs = media_refs(b);
  for (const auto& r : refs)
    if (std::binary_search(have.begin(), have.end(), r)) ++p.media;
  // Cannot wrap below zero, as each reference adds at most one to p.media: 5 references with 3
  // found leave 2 missing.
  p.media_missing = refs.size() - p.media;
  p.source_path = b.source_path;
  p.exported_at = b.exported_at;
  p.app_version = b.app_version;
  p.courses = b.courses.size();
  for (const auto& c : b.courses) p.participants += c.participants.size();
  for (const auto& t : b.topics) p.topic_names.push_back(t.name);
  for (const auto& n : b.playlists) p.playlist_names.push_back(n.name);
  // These two are assignments, so they must come before walk_topic, which adds the topics' own
  // scenarios and questions on top.
  p.scenarios = b.scenarios.size();
  p.questions = b.questions.size();
  for (const auto& q : b.questions)
    if (counts(q.note)) ++p.notes;
  for (const auto& t : b.topics) walk_topic(t, p);
  p.playlists = b.playlists.size();
  for (const auto& n : b.playlists) walk_playlist(n, p);
  return p;
}

namespace {

std::string quoted(std::string_view de, std::string_view en, std::string_view what) {
  std::string s(i18n::tr(de, en));
  s += ": \u201e";
  s += what;
  s += "\u201c";
  return s;
}

// Returns the first reason found, or nullopt when the question passes. The type is checked first
// because the later checks depend on it.
std::optional<std::string> first_refusal(const QuestionX& q, const std::vector<std::string>& keys) {
  if (!is_question_type(q.qtype)) return quoted("Unbekannter Fragetyp", "Unknown question type", q.qtype);
  if (auto r = freigabe::check_question(q.qtype, q.options_json)) return r;
  if (text::is_blank(q.title))
    return std::string(i18n::tr("Der Titel darf nicht leer sein", "The title must not be empty"));
  // A missing difficulty passes; 0 and 6 are refused, 1 and 5 are not.
  if (q.difficulty && (*q.difficulty < 1 || *q.difficulty > 5))
    return std::string(i18n::tr("Schwierigkeit muss 1–5 sein", "Difficulty must be 1–5"));
  if (q.time_budget_s && *q.time_budget_s <= 0)
    return std::string(i18n::tr("Die Bearbeitungszeit muss größer als 0 Sekunden sein",
                                "The time budget must be greater than 0 seconds"));
  // The key list is in file order, not sorted, hence the linear search.
  if (q.scenario && std::find(keys.begin(), keys.end(), *q.scenario) == keys.end())
    return quoted("Szenario-Schlüssel ist in der Datei nicht definiert", "Scenario key is not defined in the file",
                  *q.scenario);
  // The validators below take the options as text, while check_question above takes the parsed
  // value; one dump serves both of them.
  const std::string options = json::dump(q.options_json);
  if (auto r = options::validate(q.qtype, options); !r) return r.error().message();
  if (question::is(q.qtype, question::QuestionType::cloze))
    if (auto r = cloze::validate(q.body_md); !r) return r.error().message();
  if (auto r = sprachfassungen::validate_variants(q.qtype, q.body_md, options, i18n_json_text(q.i18n)); !r)
    return r.error().message();
  return std::nullopt;
}

void gather_keys(const TopicX& t, std::vector<std::string>& keys) {
  for (const auto& s : t.scenarios) keys.push_back(s.key);
  for (const auto& c : t.children) gather_keys(c, keys);
}

// A row carries the name of the topic directly holding the question, not the path to it.
void check_topic(const TopicX& t, const std::vector<std::string>& keys, std::vector<TransferPreviewRow>& rows) {
  for (const auto& q : t.questions) rows.push_back({t.name, q.title, q.qtype, q.time_budget_s, first_refusal(q, keys)});
  for (const auto& c : t.children) check_topic(c, keys, rows);
}

}  // namespace

std::vector<TransferPreviewRow> check_questions(const Bundle& b) {
  // All keys are collected before any question is checked, so a question may name a scenario
  // defined in a later topic or elsewhere in the tree.
  std::vector<std::string> keys;
  for (const auto& s : b.scenarios) keys.push_back(s.key);
  for (const auto& t : b.topics) gather_keys(t, keys);
  std::vector<TransferPreviewRow> rows;
  // Questions outside any topic come first and have an empty topic name.
  for (const auto& q : b.questions) rows.push_back({"", q.title, q.qtype, q.time_budget_s, first_refusal(q, keys)});
  for (const auto& t : b.topics) check_topic(t, keys, rows);
  return rows;
}

}  // namespace hw::store::transfer
