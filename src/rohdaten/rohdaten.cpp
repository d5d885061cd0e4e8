/*
 * Builds the tables Antworten, Fragen and Sessions for one scope, inside a savepoint. A selection
 * query first fixes the session questions, questions and sessions that take part; then the
 * questions and languages are loaded, so that the columns are known before the first answer row is
 * made. Answers are read session by session and held until the session's balance and segments are
 * known, then collected in the table or handed to a stream. The per-question and per-session
 * vectors run in parallel: one index finds a question's content and topic paths, another a
 * session's playlist names.
 */
#include "rohdaten/rohdaten.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "json/access.hpp"
#include "json/json.hpp"
#include "json/lenient.hpp"
#include "question/analysis.hpp"
#include "question/mischen.hpp"
#include "question/sketch.hpp"
#include "question/sprachfassungen.hpp"
#include "question/types.hpp"
#include "rohdaten/antworttext.hpp"
#include "rohdaten/bilanz.hpp"
#include "rohdaten/optionen.hpp"
#include "rohdaten/zellen.hpp"
#include "store/answers/answers.hpp"
#include "store/core/rows.hpp"
#include "store/core/sqlite.hpp"
#include "text/text.hpp"
#include "upload/upload.hpp"
#include "util/decimal.hpp"

namespace hw::rohdaten {

using nlohmann::json;
using store::Row;

std::optional<std::size_t> ExportTable::column(std::string_view name) const {
  // When a name occurs twice, the first column wins.
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return i;
  return std::nullopt;
}

ExportCell cell_at(const ExportRow& row, std::size_t index) { return row.at(index); }

namespace {

// The order is a contract with `answer_row`, which appends its cells by position and names none of
// them. A column added here needs its cell at the same place there; the four columns per language
// follow after these 40.
const std::vector<std::string>& answer_base_columns() {
  static const std::vector<std::string> c{
      "nutzer_id",   "nutzer",          "session_id",   "session_start_utc", "kurs_id",
      "kurs",        "semester",        "playlist_id",  "playlist",          "beitrittsmodus",
      "teilnehmer_id", "teilnehmer",    "gruppe",       "session_frage_id",  "frage_nr",
      "runde",       "frage_id",        "fragetyp",     "frage_titel",       "thema_id",
      "thema",       "antwort",         "antwort_zahl", "antwort_roh",       "korrekt",
      "punkte",      "dauer_s",         "gesendet_am_utc", "ausgeschlossen", "wertung_hand",
      "kommentar",   "skizze_svg",      "optionen_reihenfolge", "datei",     "bilanz_richtig",
      "bilanz_gewertet", "antwortgruppe", "konfidenz",  "segment",           "fragensprache"};
  return c;
}

// The English title, text, options and solution belong to the fixed columns, so `questions_table`
// adds those four for the other languages alone. The cells are appended there by position, in this
// order.
const std::vector<std::string>& question_base_columns() {
  static const std::vector<std::string> c{
      "nutzer_id", "nutzer", "frage_id", "fragetyp", "titel", "text", "optionen", "loesung", "thema_id", "thema",
      "vorgesehene_dauer_s", "schwierigkeit", "tags", "titel_en", "text_en", "optionen_en", "loesung_en", "mischen",
      "alles_oder_nichts"};
  return c;
}

// Matches the cells of `sessions_table` one by one; the playlist names per language come after
// them.
const std::vector<std::string>& session_base_columns() {
  static const std::vector<std::string> c{"nutzer_id", "nutzer",   "session_id", "start_utc",     "ende_utc",
                                          "kurs_id",   "kurs",     "semester",   "playlist_id",   "playlist",
                                          "beitrittsmodus", "teilnehmende", "fragen", "fragensprache"};
  return c;
}

ExportCell text_or_empty(const std::optional<std::string>& s) {
  return s ? ExportCell(*s) : ExportCell(Empty{});
}
ExportCell int_or_empty(const std::optional<std::int64_t>& v) { return v ? ExportCell(*v) : ExportCell(Empty{}); }
ExportCell real_or_empty(const std::optional<double>& v) { return v ? ExportCell(*v) : ExportCell(Empty{}); }
// A blank text and a missing one give the same empty cell.
ExportCell nonempty_text(std::string s) { return s.empty() ? ExportCell(Empty{}) : ExportCell(std::move(s)); }

using hw::json::member;

// A missing member counts as false, and so does a value that is no boolean, such as 1 or "true".
bool is_true(const json& obj, std::string_view key) {
  const json* v = member(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

using question::QuestionType;
using Type = std::optional<QuestionType>;

// A question type that could not be parsed is none and so is no choice type.
bool is_choice_type(Type t) { return t && question::info(*t).choice_list; }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The flag outranks the stored mode; with a flag other than 1 the mode is exported as stored.
std::string join_mode(const std::string& mode, std::int64_t verified) { return verified == 1 ? "verified" : mode; }

// ".pdf" of "Hausarbeit Meier.pdf": the last dot's part when it is a short run of
// letters and digits, else nothing.
std::string extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  // The length includes the dot, so one to ten characters may follow it. A name that starts with
  // its last dot has no extension, and a long tail such as the one in `notes.version2025x` is
  // dropped, as it could carry part of the name into an anonymized export.
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > 11 || name.size() - dot < 2) return {};
  for (char c : name.substr(dot + 1))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return {};
  return std::string(name.substr(dot));
}

// Only the extension survives from the name: number 2 and `Meier.pdf` give `Datei 2.pdf`, or `File
// 2.pdf` in English.
std::string neutral_file_name(std::size_t n, std::string_view name) {
  return std::string(i18n::tr("Datei", "File")) + " " + util::decimal(n) + extension_of(name);
}

// The file labels of a payload; with `anonymize` a name becomes "Datei <n>.<ext>".
ExportCell file_cell(const json& payload, bool anonymize) {
  std::vector<std::string> labels;
  std::size_t n = 0;
  for (const json* f : upload::payload_files(payload)) {
    // A deleted file is listed but takes no number, and a file without a text name is left out.
    // For a first file, a deleted one and another file the anonymized labels are `Datei 1`,
    // `gelöscht` and `Datei 2`. `anonymous_payload` counts by the same rule.
    if (is_true(*f, "deleted")) {
      labels.emplace_back(i18n::tr("gelöscht", "deleted"));
      continue;
    }
    const json* name = member(*f, "name");
    if (!name || !name->is_string()) continue;
    ++n;
    labels.push_back(anonymize ? neutral_file_name(n, name->get_ref<const std::string&>()) : name->get<std::string>());
  }
  if (labels.empty()) return Empty{};
  return join(labels, " | ");
}

// The stored payload, its file names made neutral when it has any.
std::string anonymous_payload(const std::string& stored, const json& payload) {
  // Without files the stored text goes out byte for byte; writing it anew from the parsed form
  // could change its spacing or key order.
  if (upload::payload_files(payload).empty()) return stored;
  // Renamed in a copy, because `file_cell` still reads the original names from the same payload
  // for their extensions.
  json copy = payload;
  std::size_t n = 0;
  auto rename = [&](json& f) {
    if (!f.is_object() || is_true(f, "deleted")) return;
    auto it = f.find("name");
    if (it == f.end() || !it->is_string()) return;
    *it = neutral_file_name(++n, it->get_ref<const std::string&>());
  };
  if (auto it = copy.find("file"); it != copy.end()) rename(*it);
  if (auto it = copy.find("more_files"); it != copy.end() && it->is_array())
    for (auto& f : *it) rename(f);
  return hw::json::dump(copy);
}

ExportCell cluster_cell(Type qtype, const std::string& cluster) {
  if (cluster.empty()) return Empty{};
  // For this type the cell may hold a JSON list of texts: `["A","B"]` is shown as `A | B`. A value
  // that is no such list falls through and is shown as stored.
  if (qtype == QuestionType::ideas) {
    auto v = hw::json::parse_lenient(cluster);
    if (v && v->is_array() && std::all_of(v->begin(), v->end(), [](const json& e) { return e.is_string(); })) {
      std::vector<std::string> parts;
      for (const auto& e : *v) parts.push_back(e.get<std::string>());
      return join(parts, " | ");
    }
  }
  return cluster;
}

ExportCell confidence_cell(const json& payload) {
  const json* c = member(payload, "confidence");
  // The three known levels are exported as fixed German words, whatever the interface language. An
  // unknown level gives an empty cell, not the raw word.
  if (!c || !c->is_string()) return Empty{};
  const auto& s = c->get_ref<const std::string&>();
  if (s == "sure") return std::string("sicher");
  if (s == "unsure") return std::string("unsicher");
  if (s == "guess") return std::string("geraten");
  return Empty{};
}

// The choice order the participants saw, by the live session's shuffle.
ExportCell choice_order(Type qtype, std::string_view qtype_name, const json& options, std::optional<std::int64_t> sq_shuffle,
                        std::uint64_t seed, std::int64_t question_id) {
  if (!is_choice_type(qtype)) return Empty{};
  // The setting of the session question decides when there is one; without it the question's own
  // `shuffle` option counts. A stored 0 therefore switches shuffling off even for a question that
  // asks for it.
  const bool on = sq_shuffle ? *sq_shuffle != 0 : is_true(options, "shuffle");
  if (!on) return Empty{};
  json copy = options;
  // The copy must carry the decision just made: a session question can turn shuffling on for a
  // question whose own options say nothing of it or say false.
  if (copy.is_object()) copy["shuffle"] = true;
  mischen::shuffle_choices(copy, qtype_name, seed, question_id);
  const json* choices = member(copy, "choices");
  if (!choices || !choices->is_array()) return Empty{};
  std::vector<std::string> ids;
  for (const auto& c : *choices) {
    const json* id = member(c, "id");
    // A choice without a text id is left out of the list, so the list can be shorter than the
    // choices.
    if (id && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return join(ids, ",");
}

// The answer column of one language, from the question's options in that language.
ExportCell language_answer(Type qtype, const json& options, const json& payload) {
  std::string out;
  if (!qtype) return Empty{};
  // The cell is filled where the wording depends on the language. Choice-like answers show labels
  // from the options, a number needs a translated text only if it has a unit, and a scale only if
  // it has several `values`. What participants typed or drew is the same in each language and
  // stays empty here. There is no default branch, so a new question type has to be placed in one
  // of these groups.
  switch (*qtype) {
    case QuestionType::mc_single:
    case QuestionType::mc_multi:
    case QuestionType::poll:
    case QuestionType::poll_multi:
    case QuestionType::grid:
    case QuestionType::order:
    case QuestionType::budget:
    case QuestionType::ranking:
    case QuestionType::matching:
      out = answer_to_text(qtype, options, payload);
      break;
    case QuestionType::numeric:
    case QuestionType::estimate:
      if (!trimmed_option(options, "unit").empty()) out = answer_to_text(qtype, options, payload);
      break;
    case QuestionType::scale:
      if (member(payload, "values")) out = answer_to_text(qtype, options, payload);
      break;
    case QuestionType::info: {
      // An explicit yes or no picks its own label; without one, a plain `ack` of true is shown
      // with the yes label.
      const json* yes = member(payload, "yes");
      if (yes && yes->is_boolean())
        out = trimmed_option(options, yes->get<bool>() ? "ack_yes" : "ack_no");
      else if (is_true(payload, "ack"))
        out = trimmed_option(options, "ack_yes");
      break;
    }
    case QuestionType::open:
    case QuestionType::hotspot:
    case QuestionType::cloze:
    case QuestionType::ideas:
    case QuestionType::wordcloud:
    case QuestionType::formula:
      break;
  }
  return nonempty_text(std::move(out));
}

// One stored question in the base language, with its JSON columns parsed once for all its answer
// rows. Text that cannot be parsed leaves a JSON null in `options` or `variants`.
struct QuestionRow {
  std::int64_t id = 0;
  std::string qtype, title, body_md, tags;
  Type type;  // of qtype
  json options, variants;
  std::optional<std::int64_t> topic_id, time_budget_s, difficulty;
  ExportCell topic_path;  // in the base language
};

// Tells `answer_row` where the language cells of its question and session lie, since those are
// computed once per question and session and not per answer.
struct RowRef {
  std::size_t question;  // index into the exported questions
  std::size_t session;   // index into the exported sessions
};

// A session as the selection met it. The playlist name is empty when neither the playlist nor the
// session has one, and the variants are a JSON null when none are stored.
struct SessionSeen {
  std::int64_t id = 0;
  std::string playlist_name;
  json playlist_variants;
};

// The columns every Antworten row of one session repeats.
struct SessionCells {
  std::string started_at;
  std::optional<std::int64_t> course_id;
  std::optional<std::string> course, semester;
  std::optional<std::int64_t> playlist_id;
  std::optional<std::string> playlist;
  std::string mode;  // the join mode as exported
  std::string question_lang;
};

// One answer of a session, held until the session's balance is known: every row of the
// session needs it, and it needs every counted answer of the session.
struct HeldAnswer {
  const store::answers::Asked* asked = nullptr;  // in the session's map of asked questions
  std::int64_t sp_id = 0;
  std::optional<std::int64_t> participant_id;
  std::string client_id, label, payload_text, submitted, comment, cluster;
  // Lent to the session's counted answers (at `counted`) while the balance reads it.
  json payload;
  std::size_t counted = kNotCounted;
  std::optional<std::int64_t> grade;
  std::optional<double> time_taken;
  bool excluded = false;
  std::optional<bool> correct;
  std::optional<double> score;

  // No index into the counted answers reaches this value. It marks an excluded answer, whose
  // payload stayed in `payload` and must not be fetched back.
  static constexpr std::size_t kNotCounted = static_cast<std::size_t>(-1);
};

// The selection: one row per session question with exported answers, in the export's
// order (sessions by start, then the questions in their session's order), with the
// number of its answers and what the Fragen and Sessions tables take from it.
std::string selection_query(Scope::Kind kind) {
  // Parameters ?1 to ?5 are the filter's start, end, course, topic and the switch for samples;
  // with a single session ?1 is its id instead. The recursive parts collect the chosen topic with
  // its subtopics and the sample topics with theirs. They are left out for a single session, which
  // binds one parameter and uses neither.
  std::string sql;
  if (kind != Scope::Kind::session)
    sql +=
        "WITH RECURSIVE topic_sub(id) AS (SELECT ?4 UNION SELECT t.id FROM topics t JOIN topic_sub ts "
        "ON t.parent_id = ts.id), "
        "sample_topic(id) AS (SELECT id FROM topics WHERE parent_id IS NULL AND is_sample = 1 UNION "
        "SELECT t.id FROM topics t JOIN sample_topic st ON t.parent_id = st.id) ";
  // The playlist's present name comes first; the name kept in the session stands in when the
  // playlist is gone. Rows of the client `plenum` are not counted.
  sql +=
      "SELECT s.id, q.id, coalesce(p.name, s.playlist_name), p.i18n_json, s.playlist_i18n_json, sq.id, count(*) "
      "FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id "
      "JOIN sessions s ON s.id = sq.session_id JOIN questions q ON q.id = sq.question_id "
      "JOIN session_participants sp ON sp.id = a.session_participant_id "
      "LEFT JOIN playlists p ON p.id = s.playlist_id "
      "WHERE sp.client_id <> 'plenum' ";
  // A session asked for by its id is taken as it is, even if it is still running or marked as a
  // probe.
  if (kind == Scope::Kind::session) {
    sql += "AND s.id = ?1 ";
  } else {
    // A null parameter switches its condition off, and both dates are inclusive by whole days.
    // Without samples, sessions of sample courses are left out, and so are questions under a
    // sample topic, unless such a question was also asked in a session that is no probe and
    // belongs to no sample course.
    sql +=
        "AND s.ended_at IS NOT NULL AND s.probe = 0 "
        "AND (?1 IS NULL OR date(s.started_at) >= date(?1)) AND (?2 IS NULL OR date(s.started_at) <= date(?2)) "
        "AND (?3 IS NULL OR s.course_id = ?3) "
        "AND (?5 = 1 OR coalesce((SELECT cs.is_sample FROM courses cs WHERE cs.id = s.course_id), 0) = 0) "
        "AND (?4 IS NULL OR q.topic_id IN (SELECT id FROM topic_sub)) "
        "AND (?5 = 1 OR q.topic_id IS NULL OR q.topic_id NOT IN (SELECT id FROM sample_topic) OR EXISTS ("
        "SELECT 1 FROM session_questions sq2 JOIN sessions s2 ON s2.id = sq2.session_id WHERE sq2.question_id = q.id "
        "AND s2.probe = 0 AND coalesce((SELECT cs.is_sample FROM courses cs WHERE cs.id = s2.course_id), 0) = 0)) ";
    if (kind == Scope::Kind::filter_session) sql += "AND s.id = ?6 ";
  }
  // Grouping by session question makes `count(*)` its number of answers. The order also fixes the
  // indexes of questions and sessions, because they are numbered as the rows arrive, and with them
  // the row order of Fragen and Sessions.
  sql += "GROUP BY sq.id ORDER BY s.started_at, s.id, sq.sort_order, sq.id";
  return sql;
}

// For a row the selection has named but a later read does not find.
DbError missing_row(std::string_view what, std::int64_t id) {
  return DbError{1, std::string(what) + " " + util::decimal(id) + " missing"};
}

// Holds the state of a single export: `run` fills the members step by step and each step builds on
// the earlier ones, so an object serves one run. The connection and the identity are kept as
// references and must outlive it.
class Builder {
 public:
  Builder(store::Connection& c, bool anonymize, const ExportIdentity& identity, ExportParts parts)
      : c_(c), lite_(parts == ExportParts::questions_and_sessions), anonymize_(anonymize), identity_(identity) {}

  // The selection learns the questions, sessions and languages, so that each row is
  // whole when it is made, and the rows per session question (for the minimum); the
  // answers are then read session by session through the one reader of stored answers,
  // each row handed to `stream` as it is made, or kept in the table without one.
  Result<std::vector<ExportTable>> run(const Scope& scope, const ExportOptions* options, const AnswerStream* stream) {
    // An unknown session id is reported as not found; a known session without answers gives tables
    // without rows.
    if (scope.kind == Scope::Kind::session) {
      HW_TRY(found, c_.query_value<std::int64_t>("SELECT id FROM sessions WHERE id = ?1", scope.session_id));
      if (!found) return fail(AppError::not_found());
    }
    // The order matters: `load_questions` needs the topics for the paths and the ids that `select`
    // gathered, and `collect_languages` goes through questions, topics and sessions together. The
    // header comes last, as its columns depend on the languages.
    HW_CHECK(load_topics());
    HW_CHECK(select(scope));
    HW_CHECK(load_questions());
    collect_languages();
    std::vector<ExportTable> out;
    out.push_back(answers_header());
    stream_ = stream;
    options_ = options;
    if (stream) {
      // The positions are looked up once, so that `hand_over` need not search for names in each
      // row.
      round_at_ = positions_of(out[0].columns, {"session_start_utc", "gesendet_am_utc"});
      // The number announced to the stream comes from the selection and includes rows that the
      // minimum drops later.
      std::size_t rows = 0;
      for (const auto& [id, n] : rows_per_question_) rows += static_cast<std::size_t>(n);
      HW_CHECK(stream->columns(out[0].columns, rows));
    }
    // When just questions and sessions are wanted, Antworten keeps its columns and has no rows.
    if (!lite_)
      for (std::size_t i = 0; i < sessions_.size(); ++i) HW_CHECK(session_rows(i));
    if (!stream) {
      out[0].rows = std::move(answer_rows_);
      // The kept rows take their memory from the arena, so the table must share in owning it;
      // otherwise the rows would point to freed memory once the builder is gone.
      out[0].arena = arena_;
    }
    HW_TRY(fragen, questions_table());
    out.push_back(std::move(fragen));
    HW_TRY(sessions, sessions_table());
    // `options` is set whenever `stream` is, as the two entry points pass both or neither. The
    // answer rows were rounded one by one on their way out, so only Sessions is left to do.
    if (stream) round_time_columns(sessions, {"start_utc", "ende_utc"}, options->rundung);
    out.push_back(std::move(sessions));
    return out;
  }

 private:
  // Reads the whole topic table at once, because a path climbs from a topic through its parents,
  // and these may hold no question of the export themselves.
  Result<void> load_topics() {
    HW_TRY(st, c_.prepare_cached("SELECT id, parent_id, name, i18n_json FROM topics"));
    HW_CHECK(store::each_row(st, [&](Row& r) {
      std::int64_t id = r.i(0);
      TopicEntry e{r.oi(1), r.t(2), nullptr};
      e.variants = hw::json::parse_lenient_or(r.t(3), nullptr);
      topics_.emplace(id, std::move(e));
    }));
    return {};
  }

  Result<void> select(const Scope& scope) {
    HW_TRY(st, c_.prepare_cached(selection_query(scope.kind)));
    if (scope.kind == Scope::Kind::session) {
      st.bind_all(scope.session_id);
    } else {
      const StatsFilter& f = scope.filter;
      // Bound by position for ?1 to ?5 of `selection_query`; ?6 exists in the text for
      // `filter_session` alone, hence the separate binding.
      st.bind_all(f.from, f.to, f.course_id, f.topic_id, std::int64_t{f.include_samples ? 1 : 0});
      if (scope.kind == Scope::Kind::filter_session) st.bind(6, scope.session_id);
    }
    HW_CHECK(store::each_row(st, [&](Row& r) {
      const std::int64_t session_id = r.i(0), question_id = r.i(1);
      const auto playlist = r.ot(2), playlist_i18n = r.ot(3), session_playlist_i18n = r.ot(4);
      const std::int64_t sq_id = r.i(5), rows = r.i(6);
      // A row whose cells could not be read must not reach the maps, where it would add a question
      // or session that does not exist.
      if (!r.ok()) return;
      rows_per_question_[sq_id] += rows;
      question_index(question_id);
      // The playlist's own variants come before those kept in the session, in line with the choice
      // of the name.
      session_index(session_id, playlist, playlist_i18n ? playlist_i18n : session_playlist_i18n);
    }));
    return {};
  }

  // The joins are outer ones, so a session without a course or playlist still gives its cells,
  // with these left empty.
  Result<SessionCells> session_cells(std::int64_t session_id) {
    HW_TRY(st, c_.prepare_cached(
                   "SELECT s.started_at, s.course_id, c.name, c.semester, s.playlist_id, "
                   "coalesce(p.name, s.playlist_name), s.join_mode, s.join_verified, s.question_lang "
                   "FROM sessions s LEFT JOIN courses c ON c.id = s.course_id "
                   "LEFT JOIN playlists p ON p.id = s.playlist_id WHERE s.id = ?1"));
    st.bind_all(session_id);
    HW_TRY(cells, store::first_row(st, [&](Row& r) {
             SessionCells s;
             s.started_at = r.t(0);
             s.course_id = r.oi(1);
             s.course = r.ot(2);
             s.semester = r.ot(3);
             s.playlist_id = r.oi(4);
             s.playlist = r.ot(5);
             const std::string mode = r.t(6);
             s.mode = join_mode(mode, r.i(7));
             s.question_lang = sprachfassungen::normalize_lang(r.t(8));
             return s;
           }));
    if (!cells) return fail(AppError(missing_row("session", session_id)));
    return std::move(*cells);
  }

  // The rows of one exported session, in the export's order. Its answers are held
  // until the last is read: the balance and the segments take them all. Its counted
  // answers of questions the scope leaves out count there too.
  Result<void> session_rows(std::size_t si) {
    const std::int64_t session_id = sessions_[si].id;
    HW_TRY(cells, session_cells(session_id));
    // `HeldAnswer::asked` points into this map. An `unordered_map` keeps its elements in place
    // when it grows, so the pointers stay valid while more questions are added; a vector of them
    // would break this.
    std::unordered_map<std::int64_t, store::answers::Asked> asked;
    std::vector<HeldAnswer> held;
    std::vector<CountedAnswer> counted;
    const store::answers::Scope scope{.of = store::answers::Scope::Of::session,
                                      .id = session_id,
                                      .counted = false,
                                      .plenum = false,
                                      .export_columns = true,
                                      .order = store::answers::Scope::Order::asked_participant};
    HW_CHECK(store::answers::each_answer(c_, scope, [&](const store::answers::Asked& q, store::answers::Answer& a) {
      // The two flags are independent. An excluded answer can be exported but does not count, and
      // an answer to a question outside the scope counts but gives no row.
      const bool exported = rows_per_question_.contains(q.session_question_id);
      const bool counts = !a.excluded && !q.excluded;
      json payload = a.payload ? std::move(*a.payload) : json();
      std::size_t at = HeldAnswer::kNotCounted;
      if (counts) {
        CountedAnswer c;
        c.session_question_id = a.session_question_id;
        c.session_participant_id = a.session_participant_id;
        // The payload moves into the counted answer instead of being copied. From here on
        // `payload` is empty, and the index in `at` tells the row where to get it back.
        c.payload = std::move(payload);
        c.correct = a.correct();
        c.score = a.score();
        c.time_taken_s = a.time_taken_s;
        // An empty cluster is passed on as no cluster.
        if (a.cluster && !a.cluster->empty()) c.cluster = a.cluster;
        at = counted.size();
        counted.push_back(std::move(c));
      }
      if (!exported) return;
      auto it = asked.find(q.session_question_id);
      if (it == asked.end()) it = asked.emplace(q.session_question_id, q).first;
      HeldAnswer h;
      h.asked = &it->second;
      h.sp_id = a.session_participant_id;
      h.participant_id = a.participant_id;
      h.client_id = a.client_id;
      h.label = a.label;
      h.payload_text = a.payload_text;
      h.submitted = a.submitted_at;
      h.comment = a.grade_comment.value_or("");
      h.cluster = a.cluster.value_or("");
      h.payload = std::move(payload);
      h.counted = at;
      h.grade = a.grade;
      h.time_taken = a.time_taken_s;
      h.excluded = a.excluded || q.excluded;
      h.correct = a.correct();
      h.score = a.score();
      held.push_back(std::move(h));
    }));
    // Both calls read the payloads in `counted`, so they must run before the loop below takes them
    // back.
    HW_TRY(balance, gradable_questions(c_, session_id, false, counted));
    HW_TRY(segments, participant_segments(c_, session_id, counted));
    for (auto& h : held) {
      // Each counted answer belongs to at most one held answer, so its payload can be moved out
      // again without a second reader missing it.
      if (h.counted != HeldAnswer::kNotCounted) h.payload = std::move(counted[h.counted].payload);
      const auto qi = question_at_.find(h.asked->question_id);
      // The selection has entered the question of each exported session question. A miss means
      // that the two reads disagree, and the export stops instead of leaving the row out.
      if (qi == question_at_.end()) return fail(AppError(DbError{1, "the answers changed during the export"}));
      ExportRow row = answer_row(h, cells, questions_[qi->second], balance, segments, RowRef{qi->second, si});
      HW_CHECK(hand_over(std::move(row), h.asked->session_question_id));
    }
    return {};
  }

  // The row of one answer, with its language cells.
  ExportRow answer_row(HeldAnswer& a, const SessionCells& s, const QuestionRow& q, const GradedCounts& balance,
                       const std::unordered_map<std::int64_t, std::string>& segments, RowRef ref) {
    const store::answers::Asked& sq = *a.asked;
    const Type type = q.type;
    const json& options = q.options;
    const json& payload = a.payload;
    // A client id beginning with `group-` marks a group's shared answer, which gets no pseudonym
    // and no balance.
    const bool group = a.client_id.starts_with("group-");
    // A known participant gets the same code in all sessions, such as `P17`; without one the code
    // comes from the participation in this session, such as `S42`, and cannot link two sessions.
    std::string code = a.participant_id ? "P" + util::decimal(*a.participant_id) : "S" + util::decimal(a.sp_id);
    // The label is moved out, as the submission time and comment are further down, so a held
    // answer can be turned into a row only once.
    std::string shown = std::move(a.label);
    if (anonymize_ && !group) {
      // Numbers follow the order in which people first appear: `P17` becomes `T1`, then `S42`
      // becomes `T2`, and a later row of `P17` finds `T1` again. The size is taken before the
      // insertion, hence the added one.
      auto [it, fresh] = pseudonyms_.try_emplace(code, pseudonyms_.size() + 1);
      code = "T" + util::decimal(it->second);
      shown = std::string(i18n::tr("Teilnehmer", "Participant")) + " " + util::decimal(it->second);
    }

    // Other types may carry a `value` too, but for these three alone it is exported as a number.
    std::optional<double> number;
    if (type == QuestionType::scale || type == QuestionType::numeric || type == QuestionType::estimate)
      if (const json* v = member(payload, "value"); v && v->is_number()) number = v->get<double>();

    std::optional<std::string> svg;
    if (const json* sk = sketch::has_strokes(payload)) svg = sketch::to_svg(*sk);

    // The order is the same for all answers to one session question, so it is worked out for the
    // first and reused. The seed comes from the session's id and start time.
    auto order = choice_orders_.find(sq.session_question_id);
    if (order == choice_orders_.end())
      order = choice_orders_
                  .emplace(sq.session_question_id,
                           choice_order(type, q.qtype, options, sq.shuffle, mischen::seed_from(sq.session_id, s.started_at),
                                        q.id))
                  .first;

    // Someone without an entry in the counts got nothing right: with 8 gradable questions the
    // cells are 0 and 8. For a group both stay empty, which is not the same as zero.
    ExportCell richtig = Empty{}, gewertet = Empty{};
    if (!group) {
      auto n = balance.counts.find(a.sp_id);
      richtig = static_cast<std::int64_t>(n == balance.counts.end() ? 0 : n->second.right);
      gewertet = static_cast<std::int64_t>(balance.graded);
    }
    ExportCell segment = Empty{};
    if (auto seg = segments.find(a.sp_id); seg != segments.end()) segment = seg->second;

    // A streamed row is freed soon after it was handed over, so it uses the ordinary heap. The
    // arena gives memory back only when it is destroyed and would grow with each streamed row; for
    // kept rows that fits, since they live and die together.
    ExportRow row(stream_ ? std::pmr::get_default_resource() : arena_.get());
    // With English as the single language this makes room for 40 + 4 = 44 cells.
    row.reserve(answer_base_columns().size() + 4 * languages_.size());
    row.emplace_back(identity_.installation_id);
    row.emplace_back(identity_.user_name);
    row.emplace_back(sq.session_id);
    row.emplace_back(s.started_at);
    row.push_back(int_or_empty(s.course_id));
    row.push_back(text_or_empty(s.course));
    row.push_back(text_or_empty(s.semester));
    row.push_back(int_or_empty(s.playlist_id));
    row.push_back(text_or_empty(s.playlist));
    row.emplace_back(s.mode);
    row.emplace_back(std::move(code));
    row.emplace_back(std::move(shown));
    row.emplace_back(std::int64_t{group ? 1 : 0});
    row.emplace_back(sq.session_question_id);
    // Stored positions start at 0, the exported number at 1.
    row.emplace_back(sq.sort_order + 1);
    row.emplace_back(sq.round);
    row.emplace_back(q.id);
    row.emplace_back(q.qtype);
    row.emplace_back(q.title);
    row.push_back(int_or_empty(q.topic_id));
    row.push_back(q.topic_path);
    row.emplace_back(answer_to_text(type, options, payload));
    row.push_back(real_or_empty(number));
    row.emplace_back(anonymize_ ? anonymous_payload(a.payload_text, payload) : std::move(a.payload_text));
    row.push_back(a.correct ? ExportCell(std::int64_t{*a.correct ? 1 : 0}) : ExportCell(Empty{}));
    row.push_back(real_or_empty(a.score));
    row.push_back(real_or_empty(a.time_taken));
    row.emplace_back(std::move(a.submitted));
    row.emplace_back(std::int64_t{a.excluded ? 1 : 0});
    row.push_back(int_or_empty(a.grade));
    row.push_back(nonempty_text(std::move(a.comment)));
    row.push_back(text_or_empty(svg));
    row.push_back(order->second);
    row.push_back(file_cell(payload, anonymize_));
    row.push_back(std::move(richtig));
    row.push_back(std::move(gewertet));
    row.push_back(cluster_cell(type, a.cluster));
    row.push_back(confidence_cell(payload));
    row.push_back(std::move(segment));
    row.emplace_back(s.question_lang);
    // Four cells per language in the order of `answers_header`. Without content in a language its
    // title and answer are empty cells, which keep the later ones in their columns.
    for (std::size_t l = 0; l < languages_.size(); ++l) {
      const auto& c = contents_[ref.question][l];
      row.push_back(c ? ExportCell(c->title) : ExportCell(Empty{}));
      row.push_back(c ? language_answer(type, c->options, payload) : ExportCell(Empty{}));
      row.push_back(text_or_empty(topic_paths_[ref.question][l]));
      row.push_back(text_or_empty(playlist_names_[ref.session][l]));
    }
    return row;
  }

  // A streamed row goes out at once; a kept one waits in the table.
  Result<void> hand_over(ExportRow row, std::int64_t sq_id) {
    if (!stream_) {
      answer_rows_.push_back(std::move(row));
      return {};
    }
    // Dropped only here, after the row took its pseudonym, as the options do on a whole table.
    if (options_->apply_minimum && options_->minimum > 1 && rows_per_question_[sq_id] < options_->minimum) return {};
    // The row is rounded after the minimum was applied, and an error of the stream is passed on
    // and ends the export.
    round_time_cells(row, round_at_, options_->rundung);
    return stream_->row(row);
  }

  // The index given to a new id is its place in `question_ids_`. `load_questions` fills
  // `questions_` in the same order, so the index fits there and in the language vectors as well.
  std::size_t question_index(std::int64_t id) {
    auto [it, fresh] = question_at_.try_emplace(id, question_ids_.size());
    if (fresh) question_ids_.push_back(id);
    return it->second;
  }

  std::size_t session_index(std::int64_t id, const std::optional<std::string>& playlist,
                            const std::optional<std::string>& variants) {
    // The first row of a session settles its playlist name and variants; later rows merely find
    // the index.
    auto [it, fresh] = session_at_.try_emplace(id, sessions_.size());
    if (fresh)
      sessions_.push_back(
          SessionSeen{id, playlist.value_or(""), variants ? hw::json::parse_lenient_or(*variants, nullptr) : json()});
    return it->second;
  }

  // One statement for all of them: a burst of small requests each reads a few questions.
  Result<void> load_questions() {
    if (question_ids_.empty()) return {};
    // The ids travel as one JSON text such as `[3,7]` in a single parameter. The statement thus
    // reads the same for any number of ids, and its cached form can be used again.
    std::string ids = "[";
    for (std::int64_t id : question_ids_) {
      if (ids.size() > 1) ids += ',';
      util::append_decimal(ids, id);
    }
    ids += ']';
    HW_TRY(st, c_.prepare_cached(
                   "SELECT id, qtype, title, body_md, options_json, topic_id, time_budget_s, difficulty, tags, "
                   "i18n_json FROM questions WHERE id IN (SELECT value FROM json_each(?1))"));
    st.bind_all(ids);
    // The database may return the questions in another order than asked, so they are gathered by
    // id first and then lined up after `question_ids_`.
    std::unordered_map<std::int64_t, QuestionRow> found;
    HW_CHECK(store::each_row(st, [&](Row& r) {
      QuestionRow q;
      q.id = r.i(0);
      q.qtype = r.t(1);
      q.type = question::parse_type(q.qtype);
      q.title = r.t(2);
      q.body_md = r.t(3);
      q.options = hw::json::parse_lenient_or(r.t(4), nullptr);
      q.topic_id = r.oi(5);
      q.time_budget_s = r.oi(6);
      q.difficulty = r.oi(7);
      q.tags = r.t(8);
      q.variants = hw::json::parse_lenient_or(r.t(9), nullptr);
      q.topic_path = q.topic_id ? text_or_empty(topic_path_text(topics_, *q.topic_id)) : ExportCell(Empty{});
      if (r.ok()) found.emplace(q.id, std::move(q));
    }));
    for (std::int64_t id : question_ids_) {
      auto it = found.find(id);
      // Skipping a missing question would shift all later indexes, so it is an error.
      if (it == found.end()) return fail(AppError(missing_row("question", id)));
      questions_.push_back(std::move(it->second));
    }
    return {};
  }

  // Finds the languages that get columns of their own. English has them in any case and comes
  // first; another language needs a question, topic or playlist that offers something in it.
  void collect_languages() {
    std::vector<std::string> list;
    for (const auto& q : questions_) {
      if (!q.variants.is_object()) continue;
      for (auto it = q.variants.begin(); it != q.variants.end(); ++it) {
        const std::string& code = it.key();
        if (code == "en" || std::find(list.begin(), list.end(), code) != list.end()) continue;
        auto c = content_in(code, q.title, q.body_md, q.options, q.variants);
        if (!c) continue;
        // A version equal to the base text in title, body and options would only repeat it, so it
        // brings no columns.
        if (c->title == q.title && c->body_md == q.body_md && c->options == q.options) continue;
        list.push_back(code);
      }
    }
    for (const auto& q : questions_)
      if (q.topic_id)
        for (const auto& e : topic_chain(topics_, *q.topic_id)) add_name_languages(list, *e.variants, e.name);
    for (const auto& s : sessions_) add_name_languages(list, s.playlist_variants, s.playlist_name);
    // Sorted, so that the columns do not depend on which question came first: `fr` found before
    // `es` still gives `en`, `es`, `fr`.
    std::sort(list.begin(), list.end());
    extra_languages_ = list;
    languages_ = {"en"};
    languages_.insert(languages_.end(), list.begin(), list.end());

    // Indexed by question and then by language, in the order of `languages_`; an entry without a
    // value becomes empty cells.
    contents_.resize(questions_.size());
    topic_paths_.resize(questions_.size());
    for (std::size_t i = 0; i < questions_.size(); ++i) {
      const auto& q = questions_[i];
      for (const auto& l : languages_) {
        contents_[i].push_back(content_in(l, q.title, q.body_md, q.options, q.variants));
        topic_paths_[i].push_back(q.topic_id ? topic_path_in(topics_, *q.topic_id, l) : std::nullopt);
      }
    }
    playlist_names_.resize(sessions_.size());
    for (std::size_t i = 0; i < sessions_.size(); ++i)
      for (const auto& l : languages_) playlist_names_[i].push_back(name_in(sessions_[i].playlist_variants, l));
  }

  // The Antworten table's name and columns, without rows.
  ExportTable answers_header() const {
    ExportTable t{"Antworten", answer_base_columns(), {}};
    // For `en` and `fr` the four English columns come first, from `frage_titel_en` to
    // `playlist_en`, then the four French ones.
    for (const auto& l : languages_)
      for (const char* c : {"frage_titel_", "antwort_", "thema_", "playlist_"}) t.columns.push_back(c + l);
    return t;
  }

  Result<ExportTable> questions_table() {
    ExportTable t{"Fragen", question_base_columns(), {}};
    // English is missing here because its four columns are among the fixed ones. The topic path
    // has no fixed English column, so the next loop covers each language.
    for (const auto& l : extra_languages_)
      for (const char* c : {"titel_", "text_", "optionen_", "loesung_"}) t.columns.push_back(c + l);
    for (const auto& l : languages_) t.columns.push_back("thema_" + l);
    for (std::size_t i = 0; i < questions_.size(); ++i) {
      const auto& q = questions_[i];
      ExportRow row;
      row.emplace_back(identity_.installation_id);
      row.emplace_back(identity_.user_name);
      row.emplace_back(q.id);
      row.emplace_back(q.qtype);
      row.emplace_back(q.title);
      row.emplace_back(q.body_md);
      row.emplace_back(options_text(q.type, q.options));
      row.emplace_back(solution_text(q.type, q.options, q.body_md));
      row.push_back(int_or_empty(q.topic_id));
      row.push_back(q.topic_id ? text_or_empty(topic_path_text(topics_, *q.topic_id)) : ExportCell(Empty{}));
      row.push_back(int_or_empty(q.time_budget_s));
      row.push_back(int_or_empty(q.difficulty));
      row.emplace_back(q.tags);
      auto four = [&](const std::optional<LanguageContent>& c) {
        if (!c) {
          // Four empty cells stand in for a missing language, or the cells after it would slide
          // into the wrong columns.
          for (int k = 0; k < 4; ++k) row.emplace_back(Empty{});
          return;
        }
        row.emplace_back(c->title);
        row.emplace_back(c->body_md);
        row.emplace_back(options_text(q.type, c->options));
        row.emplace_back(solution_text(q.type, c->options, c->body_md));
      };
      four(contents_[i][0]);
      // An empty cell means that the setting does not apply to this question type; 0 means that it
      // applies and is off.
      row.push_back(is_choice_type(q.type) ? ExportCell(std::int64_t{is_true(q.options, "shuffle") ? 1 : 0})
                                            : ExportCell(Empty{}));
      row.push_back(q.type == QuestionType::mc_multi ? ExportCell(std::int64_t{is_true(q.options, "all_or_nothing") ? 1 : 0})
                                          : ExportCell(Empty{}));
      // Starts at 1, since index 0 is English and was written among the fixed columns above.
      for (std::size_t l = 1; l < languages_.size(); ++l) four(contents_[i][l]);
      for (std::size_t l = 0; l < languages_.size(); ++l) row.push_back(text_or_empty(topic_paths_[i][l]));
      t.rows.push_back(std::move(row));
    }
    return t;
  }

  Result<ExportTable> sessions_table() {
    ExportTable t{"Sessions", session_base_columns(), {}};
    for (const auto& l : languages_) t.columns.push_back("playlist_" + l);
    // Participants are counted without the plenum and the groups. A question counts if it is not
    // excluded and was opened or has at least one answer, whether or not the scope exports it.
    HW_TRY(st, c_.prepare_cached(
                   "SELECT s.id, s.started_at, s.ended_at, s.course_id, c.name, c.semester, s.playlist_id, "
                   "coalesce(p.name, s.playlist_name), s.join_mode, s.join_verified, "
                   "(SELECT count(*) FROM session_participants sp WHERE sp.session_id = s.id "
                   "AND sp.client_id <> 'plenum' AND sp.client_id NOT LIKE 'group-%'), "
                   "(SELECT count(*) FROM session_questions sq WHERE sq.session_id = s.id AND sq.excluded_at IS NULL "
                   "AND (sq.opened_at IS NOT NULL OR EXISTS (SELECT 1 FROM answers a WHERE a.session_question_id = sq.id))), "
                   "s.question_lang FROM sessions s LEFT JOIN courses c ON c.id = s.course_id "
                   "LEFT JOIN playlists p ON p.id = s.playlist_id WHERE s.id = ?1"));
    for (std::size_t i = 0; i < sessions_.size(); ++i) {
      // The one prepared statement serves all sessions and must be reset before the next id is
      // bound.
      st.reset();
      st.bind_all(sessions_[i].id);
      HW_TRY(row, store::first_row(st, [&](Row& r) {
               ExportRow out;
               out.emplace_back(identity_.installation_id);
               out.emplace_back(identity_.user_name);
               out.emplace_back(r.i(0));
               out.emplace_back(r.t(1));
               // A session that has not ended has no end time and gets an empty cell.
               out.push_back(text_or_empty(r.ot(2)));
               out.push_back(int_or_empty(r.oi(3)));
               out.push_back(text_or_empty(r.ot(4)));
               out.push_back(text_or_empty(r.ot(5)));
               out.push_back(int_or_empty(r.oi(6)));
               out.push_back(text_or_empty(r.ot(7)));
               std::string mode = r.t(8);
               out.emplace_back(join_mode(mode, r.i(9)));
               out.emplace_back(r.i(10));
               out.emplace_back(r.i(11));
               out.emplace_back(sprachfassungen::normalize_lang(r.t(12)));
               return out;
             }));
      if (!row) return fail(AppError(missing_row("session", sessions_[i].id)));
      for (std::size_t l = 0; l < languages_.size(); ++l) row->push_back(text_or_empty(playlist_names_[i][l]));
      t.rows.push_back(std::move(*row));
    }
    return t;
  }

  store::Connection& c_;
  bool lite_;
  const AnswerStream* stream_ = nullptr;
  const ExportOptions* options_ = nullptr;
  std::vector<std::size_t> round_at_;
  // Answers found per session question. Besides deciding on the minimum, its keys say which
  // session questions are exported at all.
  std::unordered_map<std::int64_t, std::int64_t> rows_per_question_;
  // Declared before `answer_rows_`: members are destroyed in reverse order, so rows left over
  // after an error go before the memory they use.
  std::shared_ptr<std::pmr::memory_resource> arena_ = std::make_shared<std::pmr::monotonic_buffer_resource>();
  bool anonymize_;
  const ExportIdentity& identity_;
  TopicMap topics_;
  std::vector<ExportRow> answer_rows_;
  std::vector<std::int64_t> question_ids_;
  std::unordered_map<std::int64_t, std::size_t> question_at_;
  std::vector<SessionSeen> sessions_;
  std::unordered_map<std::int64_t, std::size_t> session_at_;
  std::unordered_map<std::int64_t, ExportCell> choice_orders_;
  // Shared by all sessions of the run, so that a participant keeps one pseudonym throughout the
  // export.
  std::unordered_map<std::string, std::size_t> pseudonyms_;
  std::vector<QuestionRow> questions_;
  std::vector<std::string> extra_languages_, languages_;
  std::vector<std::vector<std::optional<LanguageContent>>> contents_;
  std::vector<std::vector<std::optional<std::string>>> topic_paths_;
  std::vector<std::vector<std::optional<std::string>>> playlist_names_;
};

}  // namespace

namespace {

// The selection and the sessions' reads see one state of the file.
Result<std::vector<ExportTable>> in_snapshot(store::Connection& c, const Scope& scope, bool anonymize,
                                             const ExportIdentity& identity, ExportParts parts,
                                             const ExportOptions* options, const AnswerStream* stream) {
  // Exceptions from the JSON or container calls become an ordinary error here, so callers deal
  // with the result type alone.
  try {
    Builder b(c, anonymize, identity, parts);
    // Unlike BEGIN, a savepoint also works inside a transaction that is already open.
    HW_CHECK(c.exec("SAVEPOINT export_tables"));
    struct Release {
      store::Connection& c;
      // Runs on each way out, after an error or exception too, so the savepoint does not stay
      // open. Its own failure is ignored, because a destructor cannot return one.
      ~Release() { (void)c.exec("RELEASE export_tables"); }
    } release{c};
    return b.run(scope, options, stream);
  } catch (const std::exception& e) {
    return fail(AppError(DbError{1, std::string("export: ") + e.what()}));
  }
}

}  // namespace

Result<std::vector<ExportTable>> export_tables_streamed(store::Connection& c, const Scope& scope, bool anonymize,
                                                        const ExportIdentity& identity, const ExportOptions& options,
                                                        const AnswerStream& out) {
  // The options take effect while the rows are made. The answers go to `out`, and the returned
  // Antworten table has columns but no rows.
  return in_snapshot(c, scope, anonymize, identity, ExportParts::all, &options, &out);
}

Result<std::vector<ExportTable>> export_tables(store::Connection& c, const Scope& scope, bool anonymize,
                                               const ExportIdentity& identity, ExportParts parts) {
  // Without options the tables come back with full times and with the answers to rare questions
  // still in them.
  return in_snapshot(c, scope, anonymize, identity, parts, nullptr, nullptr);
}

}  // namespace hw::rohdaten
