// The exchange document: the JSON document through which topics, questions, playlists and
// courses travel between installations (the `export.json` of an exchange file, or pasted
// text), its nine records, and the pure work on it that needs no database: reading and
// writing its JSON, removing notes, the media it refers to, the preview and the question
// check. Everything here keeps no state and may run on any thread.
//
// Records refer to each other by keys local to one document (scenarios "s1", "s2", ...;
// questions "q1", ... in a playlist export); row ids never leave the database.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "json/json.hpp"

namespace hw::store::transfer {

// The format tag and the version the exports write; readers accept versions 0 to 3.
inline constexpr std::string_view kFormat = "hallwerk-export";
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::uint32_t kNewestReadableVersion = 3;
inline constexpr std::string_view kAppVersion = "1.22.0";

// Members default to the value a left-out key reads as; a written document reads back
// into equal records. JSON values (`i18n`, `options_json`) hold objects sorted by key.
struct ScenarioX {
  std::string key{};
  std::optional<std::string> uid{};
  std::string title{};
  std::string body_md{};
  nlohmann::json i18n{};  // null: no language variants
  bool archived = false;
  bool operator==(const ScenarioX&) const = default;
};

struct QuestionX {
  std::string qtype{};
  std::optional<std::string> uid{};
  std::string title{};
  std::string body_md{};
  nlohmann::json options_json{};  // always written, null included
  std::string solution_md{};
  nlohmann::json i18n{};
  std::optional<std::int64_t> difficulty{};
  std::string tags{};
  std::optional<std::int64_t> time_budget_s{};
  std::optional<std::string> scenario{};  // key of a ScenarioX
  bool archived = false;
  std::string note{};
  std::optional<std::string> key{};
  bool operator==(const QuestionX&) const = default;
};

struct TopicX {
  std::string name{};
  std::optional<std::string> uid{};
  nlohmann::json i18n{};
  bool archived = false;
  std::string note{};
  std::vector<ScenarioX> scenarios{};
  std::vector<QuestionX> questions{};
  std::vector<TopicX> children{};

  // Empties this topic's note, its questions' notes and, recursively, its children's.
  void clear_notes();
  bool operator==(const TopicX&) const = default;
};

struct PlaylistItemX {
  std::string question{};  // key of a QuestionX
  bool peer_instruction = false;
  std::optional<std::int64_t> priority{};  // none: the normal priority 2
  bool operator==(const PlaylistItemX&) const = default;
};

struct PlaylistX {
  std::string name{};
  std::optional<std::string> uid{};
  std::string kind = "section";
  std::optional<std::string> preamble_md{};
  nlohmann::json i18n{};
  std::optional<std::string> scenario{};
  bool skipped = false;
  std::int64_t pool_n = 0;
  bool archived = false;
  std::string note{};
  std::vector<PlaylistItemX> items{};
  std::vector<PlaylistX> children{};
  // How many of the parent's items come before this node; none: after all of them.
  std::optional<std::uint64_t> after_items{};

  // Empties this node's note and, recursively, its children's.
  void clear_notes();
  bool operator==(const PlaylistX&) const = default;
};

struct ParticipantX {
  std::string display_name{};
  std::optional<std::string> import_ref{};
  std::optional<std::string> email{};
  std::optional<std::string> note{};
  bool active = true;
  std::optional<std::string> short_code{};
  bool operator==(const ParticipantX&) const = default;
};

struct CourseX {
  std::string name{};
  nlohmann::json i18n{};
  std::string semester{};
  std::string description{};
  std::optional<std::string> purge_after{};
  bool archived = false;
  std::vector<ParticipantX> participants{};
  bool operator==(const CourseX&) const = default;
};

// The baton record of a baton package.
struct StaffelstabX {
  std::string wurzel{};  // uid of the shared root, lower-cased on reading
  std::string art{};     // "topic" or "playlist"
  std::string von{};
  std::string von_name{};
  std::string an{};
  bool stab = false;
  std::int64_t lauf = 0;
  std::string gesendet{};
  bool operator==(const StaffelstabX&) const = default;
};

struct Bundle {
  std::string format{};
  std::uint32_t version = 0;
  std::optional<std::string> exported_at{};
  std::optional<std::string> app_version{};
  std::vector<std::string> source_path{};
  std::vector<TopicX> topics{};
  std::vector<ScenarioX> scenarios{};
  std::vector<QuestionX> questions{};
  std::vector<CourseX> courses{};
  std::vector<PlaylistX> playlists{};
  std::optional<StaffelstabX> staffelstab{};
  bool operator==(const Bundle&) const = default;
};

// Reading: keys matched exactly, unknown keys skipped with their values, a key given twice
// refused, no JSON type converted into another, uids (and the baton's `wurzel`) with A-Z
// lower-cased. `read_bundle` takes the whole text (only white space may follow: the
// `export.json` of an archive); `read_first_bundle` the first JSON value of the text and
// ignores what follows (bare text). The fault is the reader's, with line and column.
json::Parsed<Bundle> read_bundle(std::string_view text);
json::Parsed<Bundle> read_first_bundle(std::string_view text);

// A document held as its text with an outline: every record but the topics' questions,
// which stay where they stand in the text (each checked while the outline was read) and
// are read one at a time when applied. A large document is then in memory once, as text.
struct QuestionSpan {
  std::size_t offset = 0;
  std::size_t size = 0;
};
struct TopicOutline {
  TopicX head{};  // its questions and children empty
  std::vector<QuestionSpan> questions{};
  std::vector<TopicOutline> children{};
};
struct DocumentOutline {
  Bundle head{};  // its topics empty
  std::vector<TopicOutline> topics{};
};
// Reads the whole text as read_bundle does, with the same faults.
json::Parsed<DocumentOutline> read_outline(std::string_view text);
// One question of the outline's text.
json::Parsed<QuestionX> read_question(std::string_view text, QuestionSpan at);
// The whole document of an outline and its text.
json::Parsed<Bundle> outline_bundle(std::string_view text, const DocumentOutline& outline);

// The header rules every document read or imported passes: the format tag, a version up to
// 3, and at least one topic, question, course or playlist. `invalid` with the text of the
// first broken rule.
Result<void> check_bundle(const Bundle& b);
Result<void> check_bundle(const DocumentOutline& d);

// The document as pretty JSON (two spaces per level, keys in the records' order, keys at
// their default left out, non-ASCII unescaped, no line break at the end). Text that is
// not UTF-8 is written with replacement characters. Never fails.
std::string write_bundle(const Bundle& b);

// The same text written piece by piece, so that a large export holds one record at a
// time instead of the whole document: the pieces go to `sink` in runs of about 64 KiB
// (a sink answering false stops the writing; failed() tells). Without a sink the text
// gathers in the writer (take()). A document is open_document, then the topics (when
// there are any: open_list("topics"), each topic as open_topic, its lists, close_record),
// then close_document; the bytes equal write_bundle's for the same records.
class DocumentWriter {
 public:
  using Sink = std::function<bool(std::string_view)>;
  DocumentWriter();
  explicit DocumentWriter(Sink sink);
  DocumentWriter(const DocumentWriter&) = delete;
  DocumentWriter& operator=(const DocumentWriter&) = delete;
  ~DocumentWriter();

  // "{" and the header keys of `header` (format to source_path).
  void open_document(const Bundle& header);
  // The keys of `tail` after the topics (scenarios to staffelstab), "}", and the rest
  // handed to the sink.
  void close_document(const Bundle& tail);
  void topics(const std::vector<TopicX>& list);  // the "topics" list, written whole

  void open_list(std::string_view key);  // `key` and "[" inside the open record
  void close_list();
  // An element of the open list: a topic's own keys (name to note; its lists follow).
  void open_topic(const TopicX& head);
  void close_record();
  void scenario(const ScenarioX& s);  // an element of the open list
  void question(const QuestionX& q);

  bool failed() const;
  std::string take();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Notes out of topics (with their questions), top-level questions and playlist nodes.
// Scenarios and participants are not touched.
void clear_notes(Bundle& b);

// The language variants of a stored `i18n_json`: the object when it has a member, else
// null (not JSON, not an object, empty). And back: null gives "{}", anything else its
// compact text.
nlohmann::json i18n_json_value(std::string_view stored);
std::string i18n_json_text(const nlohmann::json& value);

// Exactly 32 ASCII hex digits (either case).
bool is_valid_uid(std::string_view uid);

// Media references: "media/" followed by 64 hex digits, a dot and one of png, jpg, gif,
// svg, webp (the longest run of ASCII letters and digits after the dot). The name is
// normalised to lower-case hex digits, the form the media folder stores files under, so
// that a reference typed with capitals is packed and found under one name.
// scan_media_text adds the names one text refers to; media_refs lists the names a
// document refers to (scenario, question and playlist texts and their variants, options
// as compact JSON), ascending in byte order, each once.
void scan_media_text(std::string_view text, std::set<std::string>& names);
void scan_media(const ScenarioX& s, std::set<std::string>& names);
void scan_media(const QuestionX& q, std::set<std::string>& names);
std::vector<std::string> media_refs(const Bundle& b);
// `name` with the 64 hex digits of a media file name lower-cased; other text unchanged.
std::string normalise_media_name(std::string_view name);

// The summary of a document: what it would bring. `available` are the media names an
// exchange file carries (compared after normalise_media_name).
struct TransferPreview {
  std::vector<std::string> source_path{};
  std::optional<std::string> exported_at{};
  std::optional<std::string> app_version{};
  std::uint64_t topics = 0;     // every depth
  std::uint64_t scenarios = 0;  // top level and in topics at every depth
  std::uint64_t questions = 0;  // likewise
  std::uint64_t media = 0;      // referenced names found in `available`
  std::uint64_t media_missing = 0;
  std::uint64_t courses = 0;
  std::uint64_t participants = 0;
  std::uint64_t playlists = 0;  // top-level nodes only
  std::vector<std::string> topic_names{};
  std::vector<std::string> playlist_names{};
  std::uint64_t items = 0;  // items of playlist nodes at every depth
  std::uint64_t notes = 0;  // non-blank notes of topics, questions, playlist nodes
};
TransferPreview preview(const Bundle& b, const std::vector<std::string>& available);

// The check of one question: its first refusal in the interface language, or none.
struct TransferPreviewRow {
  std::string topic{};  // name of the topic directly holding it; empty at the top level
  std::string title{};
  std::string qtype{};
  std::optional<std::int64_t> time_budget_s{};
  std::optional<std::string> error{};
};
// One row per question (top-level ones first, then topic by topic, depth first), each
// checked for type, release, title, difficulty, time budget, scenario key, options,
// cloze gaps and language variants. Never fails.
std::vector<TransferPreviewRow> check_questions(const Bundle& b);

// True when `qtype` is one of the stored question type names (case-sensitive).
bool is_question_type(std::string_view qtype);

}  // namespace hw::store::transfer
