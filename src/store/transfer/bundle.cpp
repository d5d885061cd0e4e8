/*
 * Turns the exchange document from JSON text into records and back, and does the database-free
 * work on those records. Reading is driven by field tables, one per record type, which the reader
 * looks up through json_record; a second pair of tables builds an outline that keeps topic
 * questions as offset and size, so the text it came from must be kept to read them later. Writing
 * runs through one text buffer with a stack of open brackets, shared by the record functions and
 * DocumentWriter, so the writer's calls must nest exactly as the document does. The rest walks
 * finished records to empty notes, convert language variants and collect media file names.
 */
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

// Works in place on the plain byte range A-Z, so the locale plays no part and the bytes of
// multi-byte UTF-8 characters, all 0x80 or above, stay as they are.
void lower_ascii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// A uid is read with A-Z lower-cased: the database keeps lower-case uids only.
template <class T>
Field<T> uid_field(std::optional<std::string> T::*member) {
  // The value is read first and folded afterwards, and only if there is one: an absent uid stays
  // empty. The member pointer is captured, so one template serves each record type that holds an
  // optional `uid`.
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
  // A function-local static is built once, at the first call, and C++ makes that initialisation
  // thread-safe. Later calls hand out the same table, so the returned reference stays valid. The
  // other tables here work the same way.
  static const Record<T> r{"ScenarioX",
                           {field("key", &T::key, json::required), uid_field(&T::uid),
                            field("title", &T::title, json::required), field("body_md", &T::body_md),
                            field("i18n", &T::i18n), field("archived", &T::archived)},
                           json::Unknown::skip,
                           json::Form::object_only};
  return r;
}

namespace {

// The question's keys; without `values` its two free JSON values are only checked, as
// reading them would (the reader's checks are the same), and not built.
std::vector<Field<QuestionX>> question_fields(bool values) {
  using T = QuestionX;
  // Builds the normal field and swaps only its read function. Key, need and type name stay those
  // of the full table, so a missing `options_json` is still a fault in the checking table.
  auto value = [values](std::string_view key, nlohmann::json T::*member, Need need = Need::optional) {
    Field<T> f = field(key, member, need);
    if (!values) f.read = [](Reader& r, T&) { return r.skip(); };
    return f;
  };
  // This order matches question_json; a key added or moved here has to be added or moved there
  // too, or reading and writing drift apart.
  return {field("qtype", &T::qtype, json::required), uid_field(&T::uid),
          field("title", &T::title, json::required), field("body_md", &T::body_md),
          value("options_json", &T::options_json, json::required),
          field("solution_md", &T::solution_md), value("i18n", &T::i18n),
          field("difficulty", &T::difficulty), field("tags", &T::tags),
          field("time_budget_s", &T::time_budget_s), field("scenario", &T::scenario),
          field("archived", &T::archived), field("note", &T::note), field("key", &T::key)};
}

// The outline's check of a question: its faults are those of reading it.
const Record<QuestionX>& question_check_record() {
  static const Record<QuestionX> r{"QuestionX", question_fields(false), json::Unknown::skip, json::Form::object_only};
  return r;
}

}  // namespace

const Record<QuestionX>& json_record(json::tag<QuestionX>) {
  static const Record<QuestionX> r{"QuestionX", question_fields(true), json::Unknown::skip, json::Form::object_only};
  return r;
}

const Record<TopicX>& json_record(json::tag<TopicX>) {
  using T = TopicX;
  // `children` holds TopicX again, so this one table serves topics at every depth.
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
  // uid_field does not fit here: it takes an optional string and makes the key optional, while
  // `wurzel` is a plain string that must be present. The folding is the same, so "AB12" is kept as
  // "ab12" and compares equal to a lower-case uid.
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

namespace {

// The rules run from the most basic to the most specific and the first broken one is reported, so
// a foreign file is told its format is wrong before its version is looked at. Version 3 passes, 4
// is refused. `has_topics` is a parameter because an outline keeps its topics outside the Bundle.
Result<void> check_header(const Bundle& b, bool has_topics) {
  if (b.format != kFormat) return fail(invalid_tr("Das ist keine HallWerk-Exportdatei", "This is not a HallWerk export file"));
  if (b.version > kNewestReadableVersion)
    return fail(invalid_tr("Der Export stammt aus einer neueren HallWerk-Version — bitte dort aktualisieren",
                           "This export comes from a newer HallWerk version — please update"));
  // Scenarios or a baton record alone do not count as content; a document holding nothing else is
  // refused.
  if (!has_topics && b.questions.empty() && b.courses.empty() && b.playlists.empty())
    return fail(invalid_tr("Die Datei enthält keine Inhalte", "The file contains no content"));
  return {};
}

}  // namespace

Result<void> check_bundle(const Bundle& b) { return check_header(b, !b.topics.empty()); }
// The head's own topic list stays empty in an outline, so the question must be put to the
// outline's list.
Result<void> check_bundle(const DocumentOutline& d) { return check_header(d.head, !d.topics.empty()); }

json::Parsed<Bundle> read_bundle(std::string_view text) { return json::read<Bundle>(text); }
json::Parsed<Bundle> read_first_bundle(std::string_view text) { return json::read_first<Bundle>(text); }

// --- Outlines -----------------------------------------------------------------------------

namespace {

// The topic and document tables again, under the same names and keys (so that the faults
// read alike), with the topics' questions checked and kept as places in the text.
template <class T, class M>
Field<T> head_field(std::string_view key, M TopicX::*member, Need need = Need::optional) {
  // A member pointer cannot name a member of a member, so the lambda steps through `head` itself.
  // M is deduced from the pointer and selects both the reading and the type name.
  return {key, need, [member](Reader& r, T& obj) { return json::Kind<M>::read(r, obj.head.*member); },
          json::read_type_of<M>};
}

// Runs the checking table over each array element and keeps only where the element stood. A record
// starting at offset 120 and ending just before 300 becomes {120, 180}. The offsets mean something
// only for the very text this reader runs over.
bool read_spans(Reader& r, std::vector<QuestionSpan>& spans) {
  if (!r.begin_array("a sequence")) return false;
  spans.clear();
  bool first = true, has = false, ok = true;
  // Only checked, never used: one record for all, its strings keeping their room.
  QuestionX q;
  // Two results steer the loop: `ok` turns false on a fault, `has` turns false at the end of the
  // array. The code after the loop tells the two endings apart by `ok`.
  while ((ok = r.next_element(first, has)) && has) {
    (void)r.peek();  // past the white space, to where the record starts
    // Must follow the peek: the span would otherwise begin with the white space in front of the
    // record.
    const std::size_t start = r.offset();
    // Assigns as well as tests, so that the fault is still known after the break.
    if (!(ok = question_check_record().read(r, q))) break;
    spans.push_back({start, r.offset() - start});
  }
  // Runs on both ways out of the loop, while the closing bracket is asked for only if all elements
  // passed; after a fault nothing more is read.
  r.leave();
  if (ok) ok = r.end_array();
  if (!ok) r.fix();
  return ok;
}

}  // namespace

const Record<TopicOutline>& json_record(json::tag<TopicOutline>) {
  using T = TopicOutline;
  // Repeats the work of uid_field, which takes a pointer to a member of the record itself, whereas
  // this uid lies one level down in `head`.
  Field<T> uid{"uid", Need::optional,
               [](Reader& r, T& obj) {
                 if (!json::Kind<std::optional<std::string>>::read(r, obj.head.uid)) return false;
                 if (obj.head.uid) lower_ascii(*obj.head.uid);
                 return true;
               },
               json::read_type_of<std::optional<std::string>>};
  // Stores spans but gives the type of a question list, so the field describes itself as the one
  // in the TopicX table does.
  Field<T> questions{"questions", Need::optional, [](Reader& r, T& obj) { return read_spans(r, obj.questions); },
                     json::read_type_of<std::vector<QuestionX>>};
  // `children` reads TopicOutline records through this same table, so questions of nested topics
  // are kept as spans too.
  static const Record<T> r{"TopicX",
                           {head_field<T>("name", &TopicX::name, json::required), std::move(uid),
                            head_field<T>("i18n", &TopicX::i18n), head_field<T>("archived", &TopicX::archived),
                            head_field<T>("note", &TopicX::note), head_field<T>("scenarios", &TopicX::scenarios),
                            std::move(questions), field("children", &T::children)},
                           json::Unknown::skip,
                           json::Form::object_only};
  return r;
}

namespace {

// Every key of the document table reads into the head, but the topics.
const Record<DocumentOutline>& outline_record() {
  using T = DocumentOutline;
  // M is the plain type of the member: the expression yields a reference, which is stripped. For
  // &Bundle::version it is std::uint32_t.
  auto f = [](std::string_view key, auto member, Need need = Need::optional) {
    using M = std::remove_reference_t<decltype(std::declval<Bundle&>().*member)>;
    return Field<T>{key, need, [member](Reader& r, T& obj) { return json::Kind<M>::read(r, obj.head.*member); },
                    json::read_type_of<M>};
  };
  // Only `topics` goes to the outline itself. Top-level questions are read in full into the head
  // and do not become spans.
  static const Record<T> r{"Bundle",
                           {f("format", &Bundle::format, json::required), f("version", &Bundle::version, json::required),
                            f("exported_at", &Bundle::exported_at), f("app_version", &Bundle::app_version),
                            f("source_path", &Bundle::source_path), field("topics", &T::topics),
                            f("scenarios", &Bundle::scenarios), f("questions", &Bundle::questions),
                            f("courses", &Bundle::courses), f("playlists", &Bundle::playlists),
                            f("staffelstab", &Bundle::staffelstab)},
                           json::Unknown::skip,
                           json::Form::object_only};
  return r;
}

}  // namespace

json::Parsed<DocumentOutline> read_outline(std::string_view text) {
  Reader r(text);
  DocumentOutline d;
  // The end of the text is tested only after the record was read, and either failure leaves its
  // fault in the reader, from where it is taken.
  if (!outline_record().read(r, d) || !r.end()) return std::unexpected(r.take_error());
  return d;
}

// `text` must be the text the outline was read from: an offset beyond its end makes substr throw
// std::out_of_range. The question is parsed as a document of its own, so positions in a fault
// count from its first character.
json::Parsed<QuestionX> read_question(std::string_view text, QuestionSpan at) {
  return json::read<QuestionX>(text.substr(at.offset, at.size));
}

namespace {

// Copies the head, whose two lists are empty, then refills them in document order: questions by
// parsing their spans again, children by recursion. The first fault ends the whole rebuild.
json::Parsed<TopicX> whole_topic(std::string_view text, const TopicOutline& t) {
  TopicX out = t.head;
  for (const auto& at : t.questions) {
    auto q = read_question(text, at);
    if (!q) return std::unexpected(std::move(q.error()));
    out.questions.push_back(std::move(*q));
  }
  for (const auto& c : t.children) {
    auto child = whole_topic(text, c);
    // Already of this function's return type, so the fault passes up unchanged; the one from a
    // question has to be wrapped anew.
    if (!child) return child;
    out.children.push_back(std::move(*child));
  }
  return out;
}

}  // namespace

// The outline is left untouched and can be used again; the result owns copies of everything.
json::Parsed<Bundle> outline_bundle(std::string_view text, const DocumentOutline& outline) {
  Bundle b = outline.head;
  for (const auto& t : outline.topics) {
    auto topic = whole_topic(text, t);
    if (!topic) return std::unexpected(std::move(topic.error()));
    b.topics.push_back(std::move(*topic));
  }
  return b;
}

// --- Writing ----------------------------------------------------------------------------

namespace {

// The pretty form written straight into text, record by record: no second tree of the
// document is built. The layout is that of nlohmann's dump with an indent of two, which
// the generic values use themselves. With a sink the text is handed on in runs.
class Pretty {
 public:
  using Sink = DocumentWriter::Sink;
  Pretty() = default;
  // A run is handed on only after it has reached kRun, so the buffer regularly goes past that size
  // by part of a record. The extra 4096 bytes take up the usual overshoot without a reallocation.
  explicit Pretty(Sink sink) : sink_(std::move(sink)) { out_.reserve(kRun + 4096); }

  // Moves the buffer out, so this belongs after the last write.
  std::string take() { return std::move(out_); }
  bool failed() const { return failed_; }
  // Hands what was written to the sink (everything with `all`, else only once a run is full).
  void drain(bool all) {
    // Without a sink the text simply keeps gathering for take(). After a refusal the sink is not
    // called again. Without `all`, 65535 bytes wait and 65536 go out.
    if (!sink_ || failed_ || out_.empty() || (!all && out_.size() < kRun)) return;
    if (!sink_(out_)) failed_ = true;
    out_.clear();
  }

  // `first_` is a stack with one entry per open bracket: its size is the nesting depth, and its
  // top says whether the next element is the first one and so needs no comma.
  void open(char bracket) {
    out_ += bracket;
    first_.push_back(true);
  }
  // The level is popped before the line break so that the bracket lines up with the line that
  // opened it: closing at depth 2 indents by 2 spaces, not 4. An empty pair would still get a line
  // break inside, unlike nlohmann's "[]", so callers open a bracket only when something goes into
  // it.
  void close(char bracket) {
    first_.pop_back();
    newline();
    out_ += bracket;
  }
  // The value must follow directly, without a call of element(): comma, line break and indent were
  // already written in front of the key.
  void key(std::string_view k) {
    element();
    string(k);
    out_ += ": ";
  }
  // Before an element of a list or a member of an object.
  void element() {
    // Needs an open bracket, because back() on an empty stack is undefined behaviour.
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    newline();
  }
  void string(std::string_view s) {
    // Most texts need no escape at all: printable ASCII without quote or backslash.
    const bool plain = std::all_of(s.begin(), s.end(), [](char c) {
      // The cast gives the same comparison whether char is signed or not; bytes of 0x80 and above
      // then fail the upper bound. An empty text counts as plain and is written as two quotes.
      return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
      out_ += '"';
      out_ += s;
      out_ += '"';
      return;
    }
    // Here -1 asks for the compact form and false leaves non-ASCII characters unescaped. The
    // replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw.
    out_ += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // The value is laid out as if it stood at the left margin, then shifted. Inside three open
  // brackets the pad is 6, so a member the dump indented by 2 ends up at 8. The first line gets no
  // pad since it continues the line of its key.
  void value(const nlohmann::json& v) {
    const std::string text = v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // Line breaks only stand between tokens (strings carry them escaped): indent each.
    const std::size_t pad = 2 * first_.size();
    std::size_t from = 0;
    // Copies up to and including each line break, then pads the line that follows. The last line,
    // or the only one, is added after the loop.
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
      out_.append(text, from, nl + 1 - from);
      out_.append(pad, ' ');
    }
    out_.append(text, from, std::string::npos);
  }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  template <class I>
  void integer(I i) {
    out_ += std::to_string(i);
  }

 private:
  static constexpr std::size_t kRun = 64 * 1024;
  // The indent follows the stack as it stands now, which is why open() writes no line break itself
  // and close() pops first.
  void newline() {
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
  }
  std::string out_;
  std::vector<bool> first_;
  Sink sink_;
  bool failed_ = false;
};

// Writes the key even for an empty text; use put_text_if for keys that are left out then.
void put(Pretty& w, std::string_view key, const std::string& s) {
  w.key(key);
  w.string(s);
}
void put_text_if(Pretty& w, std::string_view key, const std::string& s) {
  if (!s.empty()) put(w, key, s);
}
// An optional that holds an empty text is still written, so reading back keeps "present but empty"
// apart from "absent".
void put_opt(Pretty& w, std::string_view key, const std::optional<std::string>& s) {
  if (s) put(w, key, *s);
}
void put_i18n(Pretty& w, const nlohmann::json& v) {
  if (v.is_null()) return;
  w.key("i18n");
  w.value(v);
}
// Fit only for flags that default to false: the left-out key reads back as false.
void put_true(Pretty& w, std::string_view key, bool b) {
  if (!b) return;
  w.key(key);
  w.boolean(true);
}
template <class I>
void put_int(Pretty& w, std::string_view key, I i) {
  w.key(key);
  w.integer(i);
}

// `each` writes the bare value, as the comma and the line break come from element(). An empty list
// leaves out key and brackets altogether, which also keeps close() from producing a broken-up
// empty pair.
template <class T, class F>
void put_list(Pretty& w, std::string_view key, const std::vector<T>& list, F&& each) {
  if (list.empty()) return;
  w.key(key);
  w.open('[');
  for (const auto& x : list) {
    w.element();
    each(w, x);
  }
  w.close(']');
}

// Like the other record functions, it begins right at the brace: the caller has already placed it
// by key() or element().
void scenario_json(Pretty& w, const ScenarioX& s) {
  w.open('{');
  put(w, "key", s.key);
  put_opt(w, "uid", s.uid);
  put(w, "title", s.title);
  put(w, "body_md", s.body_md);
  put_i18n(w, s.i18n);
  put_true(w, "archived", s.archived);
  w.close('}');
}

void question_json(Pretty& w, const QuestionX& q) {
  w.open('{');
  put(w, "qtype", q.qtype);
  put_opt(w, "uid", q.uid);
  put(w, "title", q.title);
  put(w, "body_md", q.body_md);
  w.key("options_json");
  w.value(q.options_json);
  put(w, "solution_md", q.solution_md);
  put_i18n(w, q.i18n);
  if (q.difficulty) put_int(w, "difficulty", *q.difficulty);
  put_text_if(w, "tags", q.tags);
  if (q.time_budget_s) put_int(w, "time_budget_s", *q.time_budget_s);
  put_opt(w, "scenario", q.scenario);
  put_true(w, "archived", q.archived);
  put_text_if(w, "note", q.note);
  put_opt(w, "key", q.key);
  w.close('}');
  // Between records is a good place to hand on text: the nesting stack lives apart from the
  // buffer, so emptying the buffer in the middle of a topic does not disturb commas or indents.
  w.drain(false);
}

// Leaves the brace open so that the topic's lists can follow; topic_json or
// DocumentWriter::close_record writes the closing one.
void topic_head(Pretty& w, const TopicX& t) {
  w.open('{');
  put(w, "name", t.name);
  put_opt(w, "uid", t.uid);
  put_i18n(w, t.i18n);
  put_true(w, "archived", t.archived);
  put_text_if(w, "note", t.note);
}

// Passes itself to put_list for the children, so the nesting of the output follows that of the
// records.
void topic_json(Pretty& w, const TopicX& t) {
  topic_head(w, t);
  w.drain(false);
  put_list(w, "scenarios", t.scenarios, scenario_json);
  put_list(w, "questions", t.questions, question_json);
  put_list(w, "children", t.children, topic_json);
  w.close('}');
}

void item_json(Pretty& w, const PlaylistItemX& i) {
  w.open('{');
  put(w, "question", i.question);
  put_true(w, "peer_instruction", i.peer_instruction);
  if (i.priority) put_int(w, "priority", *i.priority);
  w.close('}');
}

void playlist_json(Pretty& w, const PlaylistX& p) {
  w.open('{');
  put(w, "name", p.name);
  put_opt(w, "uid", p.uid);
  put(w, "kind", p.kind);
  put_opt(w, "preamble_md", p.preamble_md);
  put_i18n(w, p.i18n);
  put_opt(w, "scenario", p.scenario);
  put_true(w, "skipped", p.skipped);
  if (p.pool_n != 0) put_int(w, "pool_n", p.pool_n);
  put_true(w, "archived", p.archived);
  put_text_if(w, "note", p.note);
  put_list(w, "items", p.items, item_json);
  put_list(w, "children", p.children, playlist_json);
  // Tested for presence, not for zero: 0 places the node before all of the parent's items, while a
  // missing key places it after them. `pool_n` differs, as 0 is its default and can be left out.
  if (p.after_items) put_int(w, "after_items", *p.after_items);
  w.close('}');
}

void participant_json(Pretty& w, const ParticipantX& p) {
  w.open('{');
  put(w, "display_name", p.display_name);
  put_opt(w, "import_ref", p.import_ref);
  put_opt(w, "email", p.email);
  put_opt(w, "note", p.note);
  // The default is true here, so the false case is the one that has to be written.
  if (!p.active) {
    w.key("active");
    w.boolean(false);
  }
  put_opt(w, "short_code", p.short_code);
  w.close('}');
}

void course_json(Pretty& w, const CourseX& c) {
  w.open('{');
  put(w, "name", c.name);
  put_i18n(w, c.i18n);
  put(w, "semester", c.semester);
  put(w, "description", c.description);
  put_opt(w, "purge_after", c.purge_after);
  put_true(w, "archived", c.archived);
  put_list(w, "participants", c.participants, participant_json);
  w.close('}');
}

void baton_json(Pretty& w, const StaffelstabX& s) {
  w.open('{');
  put(w, "wurzel", s.wurzel);
  put(w, "art", s.art);
  put(w, "von", s.von);
  put_text_if(w, "von_name", s.von_name);
  put_text_if(w, "an", s.an);
  // Written for both values, because the reading table requires `stab`. With put_true a false
  // would vanish and the document could not be read back.
  w.key("stab");
  w.boolean(s.stab);
  put_int(w, "lauf", s.lauf);
  put(w, "gesendet", s.gesendet);
  w.close('}');
}

// Leaves the document's brace open; the topics come next, and tail_json closes it.
void header_json(Pretty& w, const Bundle& b) {
  w.open('{');
  put(w, "format", b.format);
  put_int(w, "version", b.version);
  put_opt(w, "exported_at", b.exported_at);
  put_opt(w, "app_version", b.app_version);
  put_list(w, "source_path", b.source_path, [](Pretty& pw, const std::string& s) { pw.string(s); });
}

void tail_json(Pretty& w, const Bundle& b) {
  put_list(w, "scenarios", b.scenarios, scenario_json);
  put_list(w, "questions", b.questions, question_json);
  put_list(w, "courses", b.courses, course_json);
  put_list(w, "playlists", b.playlists, playlist_json);
  if (b.staffelstab) {
    w.key("staffelstab");
    baton_json(w, *b.staffelstab);
  }
  w.close('}');
}

}  // namespace

struct DocumentWriter::Impl {
  Pretty w;
};

DocumentWriter::DocumentWriter() : impl_(std::make_unique<Impl>()) {}
DocumentWriter::DocumentWriter(Sink sink) : impl_(std::make_unique<Impl>(Impl{Pretty(std::move(sink))})) {}
// Defined here, where Impl is complete: unique_ptr needs the full type to delete it.
DocumentWriter::~DocumentWriter() = default;

void DocumentWriter::open_document(const Bundle& header) { header_json(impl_->w, header); }
void DocumentWriter::close_document(const Bundle& tail) {
  tail_json(impl_->w, tail);
  // Whatever is still below a full run has to go out now, since no later call would do it.
  impl_->w.drain(true);
}
void DocumentWriter::topics(const std::vector<TopicX>& list) { put_list(impl_->w, "topics", list, topic_json); }
// Goes inside an open record and needs close_list() after its elements. Open it only when there is
// at least one element, or the bytes differ from those of write_bundle, which leaves out empty
// lists.
void DocumentWriter::open_list(std::string_view key) {
  impl_->w.key(key);
  impl_->w.open('[');
}
void DocumentWriter::close_list() { impl_->w.close(']'); }
// The record stays open until close_record(); child topics go into an open_list("children") before
// that call.
void DocumentWriter::open_topic(const TopicX& head) {
  impl_->w.element();
  topic_head(impl_->w, head);
}
void DocumentWriter::close_record() {
  impl_->w.close('}');
  impl_->w.drain(false);
}
// Does not hand on text itself; it waits in the buffer until a question or close_record() drains
// it.
void DocumentWriter::scenario(const ScenarioX& s) {
  impl_->w.element();
  scenario_json(impl_->w, s);
}
void DocumentWriter::question(const QuestionX& q) {
  impl_->w.element();
  question_json(impl_->w, q);
}
bool DocumentWriter::failed() const { return impl_->w.failed(); }
std::string DocumentWriter::take() { return impl_->w.take(); }

// The same bundle serves as header and tail without writing a key twice: the first call uses the
// keys up to `source_path`, the last those from `scenarios` on.
std::string write_bundle(const Bundle& b) {
  DocumentWriter w;
  w.open_document(b);
  w.topics(b.topics);
  w.close_document(b);
  return w.take();
}

// --- Notes ------------------------------------------------------------------------------

void TopicX::clear_notes() {
  // An emptied note also disappears from the written document, as put_text_if leaves out the key.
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
  // Null is what makes the writer leave out `i18n`, so a stored "{}" does not show up in an
  // export; i18n_json_text turns the null back into "{}".
  auto v = json::parse_lenient(stored);
  if (v && v->is_object() && !v->empty()) return std::move(*v);
  return nullptr;
}

std::string i18n_json_text(const nlohmann::json& value) {
  if (value.is_null() || (value.is_object() && value.empty())) return "{}";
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
  // More than 65 characters means 64 digits, the dot and at least one character after it. The
  // length is tested first, which keeps the index 64 and the range of digits inside the text.
  if (out.size() > 65 && out[64] == '.' && std::all_of(out.begin(), out.begin() + 64, is_hex))
    for (std::size_t i = 0; i < 64; ++i)
      if (out[i] >= 'A' && out[i] <= 'F') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  return out;
}

// Looks for each "media/" in turn and tests what stands behind it; a candidate that fails any test
// is passed over and the search goes on.
void scan_media_text(std::string_view text, std::set<std::string>& names) {
  static constexpr std::string_view kPrefix = "media/";
  static constexpr std::string_view kExtensions[] = {"png", "jpg", "gif", "svg", "webp"};
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = text.find(kPrefix, pos);
    if (at == std::string_view::npos) return;
    const std::size_t rest = at + kPrefix.size();
    // Goes on right behind the prefix, not behind the digits: in "media/media/" followed by a
    // valid name the first hit fails, and the second, at offset 6, is still found.
    pos = rest;
    // `rest` is at most the text's size, so the subtraction cannot wrap. With fewer than 64
    // characters left no later hit could succeed either, hence the return.
    if (text.size() - rest < 64) return;
    const std::string_view digits = text.substr(rest, 64);
    if (!std::all_of(digits.begin(), digits.end(), is_hex)) continue;
    // The digits may end the text, so the bound is tested before the dot is read.
    if (rest + 64 >= text.size() || text[rest + 64] != '.') continue;
    std::size_t end = rest + 65;
    while (end < text.size() && is_alnum(text[end])) ++end;
    // The whole run is compared, and with its case: "png)" gives "png" and is taken, while "pngx"
    // and "PNG" are not. Only the digits are folded.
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
// Searching the dumped text reaches strings at any depth without walking the value.
void scan_value(const nlohmann::json& v, std::set<std::string>& names) { scan_media_text(json::dump(v), names); }
}  // namespace

void scan_media(const ScenarioX& s, std::set<std::string>& names) {
  scan_media_text(s.body_md, names);
  if (!s.i18n.is_null()) scan_value(s.i18n, names);
}

void scan_media(const QuestionX& q, std::set<std::string>& names) {
  scan_media_text(q.body_md, names);
  scan_media_text(q.solution_md, names);
  // Needs no test for null, since the text of a null value contains no reference.
  scan_value(q.options_json, names);
  if (!q.i18n.is_null()) scan_value(q.i18n, names);
}

namespace {

void scan_topic(const TopicX& t, std::set<std::string>& names) {
  for (const auto& s : t.scenarios) scan_media(s, names);
  for (const auto& q : t.questions) scan_media(q, names);
  for (const auto& c : t.children) scan_topic(c, names);
}

// Items are not followed: they only name questions by key, and media_refs scans the document's
// questions where they stand.
void scan_playlist(const PlaylistX& p, std::set<std::string>& names) {
  if (p.preamble_md) scan_media_text(*p.preamble_md, names);
  if (!p.i18n.is_null()) scan_value(p.i18n, names);
  for (const auto& c : p.children) scan_playlist(c, names);
}

}  // namespace

// One set gathers the names from all records, so a picture used in several places is listed once
// and the result comes out sorted.
std::vector<std::string> media_refs(const Bundle& b) {
  std::set<std::string> names;
  for (const auto& t : b.topics) scan_topic(t, names);
  for (const auto& s : b.scenarios) scan_media(s, names);
  for (const auto& q : b.questions) scan_media(q, names);
  for (const auto& p : b.playlists) scan_playlist(p, names);
  return {names.begin(), names.end()};
}

}  // namespace hw::store::transfer
