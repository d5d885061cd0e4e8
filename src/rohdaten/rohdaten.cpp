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
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return i;
  return std::nullopt;
}

ExportCell cell_at(const ExportRow& row, std::size_t index) { return row.at(index); }

namespace {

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
constexpr std::size_t kRohColumn = 23;  // antwort_roh

const std::vector<std::string>& question_base_columns() {
  static const std::vector<std::string> c{
      "nutzer_id", "nutzer", "frage_id", "fragetyp", "titel", "text", "optionen", "loesung", "thema_id", "thema",
      "vorgesehene_dauer_s", "schwierigkeit", "tags", "titel_en", "text_en", "optionen_en", "loesung_en", "mischen",
      "alles_oder_nichts"};
  return c;
}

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
ExportCell nonempty_text(std::string s) { return s.empty() ? ExportCell(Empty{}) : ExportCell(std::move(s)); }

using hw::json::member;

bool is_true(const json& obj, std::string_view key) {
  const json* v = member(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

using question::QuestionType;
using Type = std::optional<QuestionType>;

bool is_choice_type(Type t) { return t && question::info(*t).choice_list; }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string join_mode(const std::string& mode, std::int64_t verified) { return verified == 1 ? "verified" : mode; }

// ".pdf" of "Hausarbeit Meier.pdf": the last dot's part when it is a short run of
// letters and digits, else nothing.
std::string extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > 11 || name.size() - dot < 2) return {};
  for (char c : name.substr(dot + 1))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return {};
  return std::string(name.substr(dot));
}

std::string neutral_file_name(std::size_t n, std::string_view name) {
  return std::string(i18n::tr("Datei", "File")) + " " + util::decimal(n) + extension_of(name);
}

// The file labels of a payload; with `anonymize` a name becomes "Datei <n>.<ext>".
ExportCell file_cell(const json& payload, bool anonymize) {
  std::vector<std::string> labels;
  std::size_t n = 0;
  for (const json* f : upload::payload_files(payload)) {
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
  if (upload::payload_files(payload).empty()) return stored;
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
  const bool on = sq_shuffle ? *sq_shuffle != 0 : is_true(options, "shuffle");
  if (!on) return Empty{};
  json copy = options;
  if (copy.is_object()) copy["shuffle"] = true;
  mischen::shuffle_choices(copy, qtype_name, seed, question_id);
  const json* choices = member(copy, "choices");
  if (!choices || !choices->is_array()) return Empty{};
  std::vector<std::string> ids;
  for (const auto& c : *choices) {
    const json* id = member(c, "id");
    if (id && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return join(ids, ",");
}

// The answer column of one language, from the question's options in that language.
ExportCell language_answer(Type qtype, const json& options, const json& payload) {
  std::string out;
  if (!qtype) return Empty{};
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

struct QuestionCache {
  store::answers::Grader grader;  // the options, and what the answers are graded against
  ExportCell topic_path;
};

struct PairHash {
  std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& p) const noexcept {
    return std::hash<std::int64_t>()(p.first) * 1000003u ^ std::hash<std::int64_t>()(p.second);
  }
};

struct SessionExtras {
  GradedCounts balance;
  std::unordered_map<std::int64_t, std::string> segments;
  // The counted answers' payloads by (session question, session participant), parsed
  // once for the balance and taken over by the rows.
  std::unordered_map<std::pair<std::int64_t, std::int64_t>, nlohmann::json, PairHash> payloads;
};

struct RowRef {
  std::size_t question;  // index into the exported questions
  std::size_t session;   // index into the exported sessions
};

// One row of the answer query, as read.
struct AnswerFields {
  std::int64_t session_id = 0;
  std::string started_at;
  std::optional<std::int64_t> course_id;
  std::optional<std::string> course, semester;
  std::optional<std::int64_t> playlist_id;
  std::optional<std::string> playlist;
  std::string mode;
  std::int64_t verified = 0;
  std::int64_t sp_id = 0;
  std::optional<std::int64_t> participant_id;
  std::string label, client_id;
  std::int64_t sq_id = 0, sort_order = 0, round = 0, question_id = 0;
  std::string qtype;
  Type type{};
  std::string title;
  std::optional<std::int64_t> topic_id;
  std::string options_json, cloze;  // only for the question's first row
  std::string payload_text;
  std::optional<double> time_taken;
  std::string submitted;
  std::optional<std::int64_t> grade;
  std::string comment;
  std::string cluster, question_lang;
  std::optional<std::int64_t> sq_shuffle;
  std::int64_t excluded = 0;
  std::optional<std::string> playlist_i18n, session_playlist_i18n;
};

// The row's columns; the question's options and cloze only at its first row.
AnswerFields read_answer_fields(Row& r, const std::unordered_map<std::int64_t, QuestionCache>& known) {
  AnswerFields a;
  a.session_id = r.i(0);
  a.started_at = r.t(1);
  a.course_id = r.oi(2);
  a.course = r.ot(3);
  a.semester = r.ot(4);
  a.playlist_id = r.oi(5);
  a.playlist = r.ot(6);
  a.mode = r.t(7);
  a.verified = r.i(8);
  a.sp_id = r.i(9);
  a.participant_id = r.oi(10);
  a.label = r.t(11);
  a.client_id = r.t(12);
  a.sq_id = r.i(13);
  a.sort_order = r.i(14);
  a.round = r.i(15);
  a.question_id = r.i(16);
  a.qtype = r.t(17);
  a.type = question::parse_type(a.qtype);
  a.title = r.t(18);
  a.topic_id = r.oi(19);
  // The same on every row of a question: copied only for its first.
  if (!known.contains(a.question_id)) {
    a.options_json = r.t(20);
    a.cloze = r.t(21);
  }
  a.payload_text = r.t(22);
  a.time_taken = r.get<std::optional<double>>(23);
  a.submitted = r.t(24);
  a.grade = r.oi(25);
  a.comment = r.t(26);
  a.cluster = r.t(27);
  a.question_lang = r.t(28);
  a.sq_shuffle = r.oi(29);
  a.excluded = r.i(30);
  a.playlist_i18n = r.ot(31);
  a.session_playlist_i18n = r.ot(32);
  return a;
}

struct QuestionRow {
  std::int64_t id = 0;
  std::string qtype, title, body_md, tags;
  Type type;  // of qtype
  json options, variants;
  std::optional<std::int64_t> topic_id, time_budget_s, difficulty;
};

struct SessionSeen {
  std::int64_t id = 0;
  std::string playlist_name;
  json playlist_variants;
};

// `lite`: only what the Fragen and Sessions tables take from the answers (which
// questions and sessions, in the order of the answers, and the playlists' names), and
// the rows per session question.
std::string answer_query(Scope::Kind kind, bool lite) {
  std::string sql;
  if (kind != Scope::Kind::session)
    sql +=
        "WITH RECURSIVE topic_sub(id) AS (SELECT ?4 UNION SELECT t.id FROM topics t JOIN topic_sub ts "
        "ON t.parent_id = ts.id), "
        "sample_topic(id) AS (SELECT id FROM topics WHERE parent_id IS NULL AND is_sample = 1 UNION "
        "SELECT t.id FROM topics t JOIN sample_topic st ON t.parent_id = st.id) ";
  if (lite)
    sql +=
        "SELECT s.id, q.id, coalesce(p.name, s.playlist_name), p.i18n_json, s.playlist_i18n_json, sq.id, count(*) "
        "FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id "
        "JOIN sessions s ON s.id = sq.session_id JOIN questions q ON q.id = sq.question_id "
        "JOIN session_participants sp ON sp.id = a.session_participant_id "
        "LEFT JOIN playlists p ON p.id = s.playlist_id "
        "WHERE sp.client_id <> 'plenum' ";
  else
  sql +=
      "SELECT s.id, s.started_at, s.course_id, c.name, c.semester, s.playlist_id, coalesce(p.name, s.playlist_name), "
      "s.join_mode, s.join_verified, sp.id, sp.participant_id, sp.display_label, sp.client_id, sq.id, sq.sort_order, "
      "sq.round, q.id, q.qtype, q.title, q.topic_id, q.options_json, "
      "CASE WHEN q.qtype = 'cloze' THEN hw_cloze_body(q.body_md, q.i18n_json) ELSE '' END, a.payload_json, "
      "a.time_taken_s, a.submitted_at, a.grade, a.grade_comment, a.cluster, s.question_lang, sq.shuffle, "
      "(sq.excluded_at IS NOT NULL OR a.excluded_at IS NOT NULL), p.i18n_json, s.playlist_i18n_json "
      "FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id "
      "JOIN sessions s ON s.id = sq.session_id JOIN questions q ON q.id = sq.question_id "
      "JOIN session_participants sp ON sp.id = a.session_participant_id "
      "LEFT JOIN courses c ON c.id = s.course_id LEFT JOIN playlists p ON p.id = s.playlist_id "
      "WHERE sp.client_id <> 'plenum' ";
  if (kind == Scope::Kind::session) {
    sql += "AND s.id = ?1 ";
  } else {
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
  // One row per session question gives the same first appearances: all rows of one
  // share its session and question.
  sql += lite ? "GROUP BY sq.id ORDER BY s.started_at, s.id, sq.sort_order, sq.id"
              : "ORDER BY s.started_at, s.id, sq.sort_order, sq.id, sp.id";
  return sql;
}

DbError missing_row(std::string_view what, std::int64_t id) {
  return DbError{1, std::string(what) + " " + util::decimal(id) + " missing"};
}

class Builder {
 public:
  Builder(store::Connection& c, bool anonymize, const ExportIdentity& identity, ExportParts parts)
      : c_(c), lite_(parts == ExportParts::questions_and_sessions), anonymize_(anonymize), identity_(identity) {}

  // A narrow pass learns the questions, sessions and languages (so each row is whole
  // when made) and the rows per session question (for the minimum); the full pass then
  // hands each row over.
  Result<std::vector<ExportTable>> run_streamed(const Scope& scope, const ExportOptions& options,
                                                const AnswerStream& stream) {
    if (scope.kind == Scope::Kind::session) {
      HW_TRY(found, c_.query_value<std::int64_t>("SELECT id FROM sessions WHERE id = ?1", scope.session_id));
      if (!found) return fail(AppError::not_found());
    }
    HW_CHECK(load_topics());
    lite_ = true;
    HW_CHECK(answer_pass(scope));
    HW_CHECK(load_questions());
    collect_languages();
    std::vector<ExportTable> out;
    out.push_back(answers_table());
    stream_ = &stream;
    options_ = &options;
    round_at_ = positions_of(out[0].columns, {"session_start_utc", "gesendet_am_utc"});
    std::size_t rows = 0;
    for (const auto& [id, n] : rows_per_question_) rows += static_cast<std::size_t>(n);
    stream.columns(out[0].columns, rows);
    lite_ = false;
    HW_CHECK(answer_pass(scope));
    HW_TRY(fragen, questions_table());
    out.push_back(std::move(fragen));
    HW_TRY(sessions, sessions_table());
    round_time_columns(sessions, {"start_utc", "ende_utc"}, options.rundung);
    out.push_back(std::move(sessions));
    return out;
  }

  Result<std::vector<ExportTable>> run(const Scope& scope) {
    if (scope.kind == Scope::Kind::session) {
      HW_TRY(found, c_.query_value<std::int64_t>("SELECT id FROM sessions WHERE id = ?1", scope.session_id));
      if (!found) return fail(AppError::not_found());
    }
    HW_CHECK(load_topics());
    HW_CHECK(answer_pass(scope));
    HW_CHECK(load_questions());
    collect_languages();
    std::vector<ExportTable> out;
    out.push_back(answers_table());
    HW_TRY(fragen, questions_table());
    out.push_back(std::move(fragen));
    HW_TRY(sessions, sessions_table());
    out.push_back(std::move(sessions));
    return out;
  }

 private:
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

  Result<void> answer_pass(const Scope& scope) {
    HW_TRY(st, c_.prepare_cached(answer_query(scope.kind, lite_)));
    if (scope.kind == Scope::Kind::session) {
      st.bind_all(scope.session_id);
    } else {
      const StatsFilter& f = scope.filter;
      st.bind_all(f.from, f.to, f.course_id, f.topic_id, std::int64_t{f.include_samples ? 1 : 0});
      if (scope.kind == Scope::Kind::filter_session) st.bind(6, scope.session_id);
    }
    std::optional<AppError> failed;
    HW_CHECK(store::each_row(st, [&](Row& r) {
      if (failed) return;
      if (lite_) {
        const std::int64_t session_id = r.i(0), question_id = r.i(1);
        const auto playlist = r.ot(2), playlist_i18n = r.ot(3), session_playlist_i18n = r.ot(4);
        const std::int64_t sq_id = r.i(5), rows = r.i(6);
        if (!r.ok()) return;
        rows_per_question_[sq_id] += rows;
        question_index(question_id);
        session_index(session_id, playlist, playlist_i18n ? playlist_i18n : session_playlist_i18n);
        return;
      }
      if (auto e = answer_row(r); !e) failed = std::move(e.error());
    }));
    if (failed) return fail(std::move(*failed));
    return {};
  }

  Result<void> answer_row(Row& r) {
    AnswerFields a = read_answer_fields(r, question_cache_);
    if (!r.ok()) return {};  // each_row reports the refused column

    std::size_t qi = question_index(a.question_id);
    const QuestionCache& qc = cached_question(a);
    std::size_t si = session_index(a.session_id, a.playlist, a.playlist_i18n ? a.playlist_i18n : a.session_playlist_i18n);
    HW_TRY(extras, session_extras(a.session_id));
    ExportRow row = answer_cells(a, qc, *extras);
    if (stream_) return stream_answer_row(row, qi, si, a.sq_id);
    answer_rows_.push_back(std::move(row));
    refs_.push_back(RowRef{qi, si});
    return {};
  }

  const QuestionCache& cached_question(const AnswerFields& a) {
    auto qc = question_cache_.find(a.question_id);
    if (qc == question_cache_.end())
      qc = question_cache_
               .emplace(a.question_id,
                        QuestionCache{store::answers::Grader(a.type, hw::json::parse_lenient_or(a.options_json, nullptr),
                                                             a.cloze),
                                      a.topic_id ? text_or_empty(topic_path_text(topics_, *a.topic_id))
                                                 : ExportCell(Empty{})})
               .first;
    return qc->second;
  }

  // The balance, segments and payloads of the row's session, read at its first row.
  Result<SessionExtras*> session_extras(std::int64_t session_id) {
    auto extras = extras_.find(session_id);
    if (extras == extras_.end()) {
      // The rows of one session come together: the previous session's payloads are done.
      for (auto& [id, e] : extras_) e.payloads.clear();
      HW_TRY(counted, load_answers(c_, session_id));
      HW_TRY(balance, gradable_questions(c_, session_id, false, counted));
      HW_TRY(segments, participant_segments(c_, session_id, counted));
      SessionExtras e{std::move(balance), std::move(segments), {}};
      for (auto& a : counted) e.payloads.emplace(std::pair{a.session_question_id, a.session_participant_id}, std::move(a.payload));
      extras = extras_.emplace(session_id, std::move(e)).first;
    }
    return &extras->second;
  }

  // The cells of the answer's row, without the language columns.
  ExportRow answer_cells(AnswerFields& a, const QuestionCache& qc, SessionExtras& extras) {
    const Type type = a.type;
    const json& options = qc.grader.options();
    json payload;
    if (auto p = extras.payloads.find({a.sq_id, a.sp_id}); p != extras.payloads.end())
      payload = std::move(p->second);
    else
      payload = hw::json::parse_lenient_or(a.payload_text, nullptr);
    const bool group = a.client_id.starts_with("group-");
    std::string code = a.participant_id ? "P" + util::decimal(*a.participant_id) : "S" + util::decimal(a.sp_id);
    std::string shown = a.label;
    if (anonymize_ && !group) {
      auto [it, fresh] = pseudonyms_.try_emplace(code, pseudonyms_.size() + 1);
      code = "T" + util::decimal(it->second);
      shown = std::string(i18n::tr("Teilnehmer", "Participant")) + " " + util::decimal(it->second);
    }

    std::optional<bool> correct;
    std::optional<double> score;
    if (a.grade) {
      correct = *a.grade >= 100;
      score = static_cast<double>(*a.grade) / 100.0;
    } else {
      const auto g = qc.grader.grade(payload);
      correct = g.correct;
      score = g.score;
    }

    std::optional<double> number;
    if (type == QuestionType::scale || type == QuestionType::numeric || type == QuestionType::estimate)
      if (const json* v = member(payload, "value"); v && v->is_number()) number = v->get<double>();

    std::optional<std::string> svg;
    if (const json* sk = sketch::has_strokes(payload)) svg = sketch::to_svg(*sk);

    auto order = choice_orders_.find(a.sq_id);
    if (order == choice_orders_.end())
      order = choice_orders_
                  .emplace(a.sq_id, choice_order(type, a.qtype, options, a.sq_shuffle,
                                                 mischen::seed_from(a.session_id, a.started_at), a.question_id))
                  .first;

    ExportCell richtig = Empty{}, gewertet = Empty{};
    if (!group) {
      const auto& b = extras.balance;
      auto n = b.counts.find(a.sp_id);
      richtig = static_cast<std::int64_t>(n == b.counts.end() ? 0 : n->second.right);
      gewertet = static_cast<std::int64_t>(b.graded);
    }
    ExportCell segment = Empty{};
    if (auto s = extras.segments.find(a.sp_id); s != extras.segments.end()) segment = s->second;

    ExportRow row(stream_ ? std::pmr::get_default_resource() : arena_.get());
    // Room for the English columns and one more language, so that most rows are
    // allocated once.
    row.reserve(answer_base_columns().size() + 8);
    row.emplace_back(identity_.installation_id);
    row.emplace_back(identity_.user_name);
    row.emplace_back(a.session_id);
    // The row takes the texts read for it at their last use.
    row.emplace_back(std::move(a.started_at));
    row.push_back(int_or_empty(a.course_id));
    row.push_back(text_or_empty(a.course));
    row.push_back(text_or_empty(a.semester));
    row.push_back(int_or_empty(a.playlist_id));
    row.push_back(text_or_empty(a.playlist));
    row.emplace_back(join_mode(a.mode, a.verified));
    row.emplace_back(std::move(code));
    row.emplace_back(std::move(shown));
    row.emplace_back(std::int64_t{group ? 1 : 0});
    row.emplace_back(a.sq_id);
    row.emplace_back(a.sort_order + 1);
    row.emplace_back(a.round);
    row.emplace_back(a.question_id);
    row.emplace_back(a.qtype);
    row.emplace_back(std::move(a.title));
    row.push_back(int_or_empty(a.topic_id));
    row.push_back(qc.topic_path);
    row.emplace_back(answer_to_text(type, options, payload));
    row.push_back(real_or_empty(number));
    row.emplace_back(anonymize_ ? anonymous_payload(a.payload_text, payload) : std::move(a.payload_text));
    row.push_back(correct ? ExportCell(std::int64_t{*correct ? 1 : 0}) : ExportCell(Empty{}));
    row.push_back(real_or_empty(score));
    row.push_back(real_or_empty(a.time_taken));
    row.emplace_back(std::move(a.submitted));
    row.emplace_back(std::int64_t{a.excluded != 0 ? 1 : 0});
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
    row.emplace_back(sprachfassungen::normalize_lang(a.question_lang));
    return row;
  }

  // A streamed row goes out at once, with its language cells.
  Result<void> stream_answer_row(ExportRow& row, std::size_t qi, std::size_t si, std::int64_t sq_id) {
    if (qi >= contents_.size() || si >= playlist_names_.size())
      return fail(AppError(DbError{1, "the answers changed during the export"}));
    add_language_cells(row, RowRef{qi, si});
    // Dropped only here, after the row took its pseudonym, as the options do on a whole table.
    if (options_->apply_minimum && options_->minimum > 1 && rows_per_question_[sq_id] < options_->minimum) return {};
    round_time_cells(row, round_at_, options_->rundung);
    stream_->row(row);
    return {};
  }

  std::size_t question_index(std::int64_t id) {
    auto [it, fresh] = question_at_.try_emplace(id, question_ids_.size());
    if (fresh) question_ids_.push_back(id);
    return it->second;
  }

  std::size_t session_index(std::int64_t id, const std::optional<std::string>& playlist,
                            const std::optional<std::string>& variants) {
    auto [it, fresh] = session_at_.try_emplace(id, sessions_.size());
    if (fresh)
      sessions_.push_back(
          SessionSeen{id, playlist.value_or(""), variants ? hw::json::parse_lenient_or(*variants, nullptr) : json()});
    return it->second;
  }

  // One statement for all of them: a burst of small requests each reads a few questions.
  Result<void> load_questions() {
    if (question_ids_.empty()) return {};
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
      if (r.ok()) found.emplace(q.id, std::move(q));
    }));
    for (std::int64_t id : question_ids_) {
      auto it = found.find(id);
      if (it == found.end()) return fail(AppError(missing_row("question", id)));
      questions_.push_back(std::move(it->second));
    }
    return {};
  }

  void collect_languages() {
    std::vector<std::string> list;
    for (const auto& q : questions_) {
      if (!q.variants.is_object()) continue;
      for (auto it = q.variants.begin(); it != q.variants.end(); ++it) {
        const std::string& code = it.key();
        if (code == "en" || std::find(list.begin(), list.end(), code) != list.end()) continue;
        auto c = content_in(code, q.title, q.body_md, q.options, q.variants);
        if (!c) continue;
        if (c->title == q.title && c->body_md == q.body_md && c->options == q.options) continue;
        list.push_back(code);
      }
    }
    for (const auto& q : questions_)
      if (q.topic_id)
        for (const auto& e : topic_chain(topics_, *q.topic_id)) add_name_languages(list, *e.variants, e.name);
    for (const auto& s : sessions_) add_name_languages(list, s.playlist_variants, s.playlist_name);
    std::sort(list.begin(), list.end());
    extra_languages_ = list;
    languages_ = {"en"};
    languages_.insert(languages_.end(), list.begin(), list.end());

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

  void add_language_cells(ExportRow& row, RowRef ref) {
    const auto& q = questions_[ref.question];
    const bool any_variant =
        std::any_of(contents_[ref.question].begin(), contents_[ref.question].end(), [](const auto& c) { return c.has_value(); });
    json payload;
    if (any_variant) payload = hw::json::parse_lenient_or(std::get<std::string>(row[kRohColumn]), nullptr);
    for (std::size_t l = 0; l < languages_.size(); ++l) {
      const auto& c = contents_[ref.question][l];
      row.push_back(c ? ExportCell(c->title) : ExportCell(Empty{}));
      row.push_back(c ? language_answer(q.type, c->options, payload) : ExportCell(Empty{}));
      row.push_back(text_or_empty(topic_paths_[ref.question][l]));
      row.push_back(text_or_empty(playlist_names_[ref.session][l]));
    }
  }

  ExportTable answers_table() {
    ExportTable t{"Antworten", answer_base_columns(), {}};
    for (const auto& l : languages_)
      for (const char* c : {"frage_titel_", "antwort_", "thema_", "playlist_"}) t.columns.push_back(c + l);
    for (std::size_t i = 0; i < answer_rows_.size(); ++i) add_language_cells(answer_rows_[i], refs_[i]);
    t.rows = std::move(answer_rows_);
    t.arena = arena_;
    return t;
  }

  Result<ExportTable> questions_table() {
    ExportTable t{"Fragen", question_base_columns(), {}};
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
          for (int k = 0; k < 4; ++k) row.emplace_back(Empty{});
          return;
        }
        row.emplace_back(c->title);
        row.emplace_back(c->body_md);
        row.emplace_back(options_text(q.type, c->options));
        row.emplace_back(solution_text(q.type, c->options, c->body_md));
      };
      four(contents_[i][0]);
      row.push_back(is_choice_type(q.type) ? ExportCell(std::int64_t{is_true(q.options, "shuffle") ? 1 : 0})
                                            : ExportCell(Empty{}));
      row.push_back(q.type == QuestionType::mc_multi ? ExportCell(std::int64_t{is_true(q.options, "all_or_nothing") ? 1 : 0})
                                          : ExportCell(Empty{}));
      for (std::size_t l = 1; l < languages_.size(); ++l) four(contents_[i][l]);
      for (std::size_t l = 0; l < languages_.size(); ++l) row.push_back(text_or_empty(topic_paths_[i][l]));
      t.rows.push_back(std::move(row));
    }
    return t;
  }

  Result<ExportTable> sessions_table() {
    ExportTable t{"Sessions", session_base_columns(), {}};
    for (const auto& l : languages_) t.columns.push_back("playlist_" + l);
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
      st.reset();
      st.bind_all(sessions_[i].id);
      HW_TRY(row, store::first_row(st, [&](Row& r) {
               ExportRow out;
               out.emplace_back(identity_.installation_id);
               out.emplace_back(identity_.user_name);
               out.emplace_back(r.i(0));
               out.emplace_back(r.t(1));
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
  std::unordered_map<std::int64_t, std::int64_t> rows_per_question_;
  std::shared_ptr<std::pmr::memory_resource> arena_ = std::make_shared<std::pmr::monotonic_buffer_resource>();
  bool anonymize_;
  const ExportIdentity& identity_;
  TopicMap topics_;
  std::vector<ExportRow> answer_rows_;
  std::vector<RowRef> refs_;
  std::vector<std::int64_t> question_ids_;
  std::unordered_map<std::int64_t, std::size_t> question_at_;
  std::unordered_map<std::int64_t, QuestionCache> question_cache_;
  std::vector<SessionSeen> sessions_;
  std::unordered_map<std::int64_t, std::size_t> session_at_;
  std::unordered_map<std::int64_t, SessionExtras> extras_;
  std::unordered_map<std::int64_t, ExportCell> choice_orders_;
  std::unordered_map<std::string, std::size_t> pseudonyms_;
  std::vector<QuestionRow> questions_;
  std::vector<std::string> extra_languages_, languages_;
  std::vector<std::vector<std::optional<LanguageContent>>> contents_;
  std::vector<std::vector<std::optional<std::string>>> topic_paths_;
  std::vector<std::vector<std::optional<std::string>>> playlist_names_;
};

}  // namespace

Result<std::vector<ExportTable>> export_tables_streamed(store::Connection& c, const Scope& scope, bool anonymize,
                                                        const ExportIdentity& identity, const ExportOptions& options,
                                                        const AnswerStream& out) {
  try {
    // Both passes read one snapshot.
    HW_CHECK(c.exec("SAVEPOINT export_streamed"));
    struct Release {
      store::Connection& c;
      ~Release() { (void)c.exec("RELEASE export_streamed"); }
    } release{c};
    Builder b(c, anonymize, identity, ExportParts::all);
    return b.run_streamed(scope, options, out);
  } catch (const std::exception& e) {
    return fail(AppError(DbError{1, std::string("export: ") + e.what()}));
  }
}

Result<std::vector<ExportTable>> export_tables(store::Connection& c, const Scope& scope, bool anonymize,
                                               const ExportIdentity& identity, ExportParts parts) {
  try {
    Builder b(c, anonymize, identity, parts);
    return b.run(scope);
  } catch (const std::exception& e) {
    return fail(AppError(DbError{1, std::string("export: ") + e.what()}));
  }
}

}  // namespace hw::rohdaten
