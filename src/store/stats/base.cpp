// The filter, the shared SQL blocks and the answer base of every statistic.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_set>

#include <sqlite3.h>
#include <sys/mman.h>

#include "json/lenient.hpp"
#include "i18n.hpp"
#include "question/analysis.hpp"
#include "store/answers/answers.hpp"
#include "store/core/pending.hpp"
#include "store/core/rows.hpp"
#include "store/core/store.hpp"
#include "store/stats/detail.hpp"
#include "util/processors.hpp"

namespace hw::store::stats {

const json::Record<StatsFilter>& json_record(json::tag<StatsFilter>) {
  static const json::Record<StatsFilter> r{"StatsFilter",
                                           {json::field("from", &StatsFilter::from),
                                            json::field("to", &StatsFilter::to),
                                            json::field("course_id", &StatsFilter::course_id),
                                            json::field("topic_id", &StatsFilter::topic_id),
                                            json::field("include_samples", &StatsFilter::include_samples)},
                                           json::Unknown::skip,
                                           json::Form::object_only};
  return r;
}

namespace sql {

// UNION, not UNION ALL: a parent cycle in a damaged tree ends the recursion instead of
// looping.
const std::string_view cte =
    "WITH RECURSIVE topic_sub(id) AS (SELECT ?4 UNION SELECT t.id FROM topics t JOIN topic_sub ts "
    "ON t.parent_id = ts.id), sample_topic(id) AS (SELECT id FROM topics WHERE parent_id IS NULL AND "
    "is_sample = 1 UNION SELECT t.id FROM topics t JOIN sample_topic st ON t.parent_id = st.id) ";

const std::string_view sessions =
    " s.ended_at IS NOT NULL AND s.probe = 0 AND (?1 IS NULL OR date(s.started_at) >= date(?1)) AND "
    "(?2 IS NULL OR date(s.started_at) <= date(?2)) AND (?3 IS NULL OR s.course_id = ?3) AND "
    "(?5 = 1 OR COALESCE((SELECT c.is_sample FROM courses c WHERE c.id = s.course_id), 0) = 0) ";

// The questions of an import still pending are left out.
const std::string questions_text =
    " (?4 IS NULL OR q.topic_id IN (SELECT id FROM topic_sub)) AND (?5 = 1 OR q.topic_id IS NULL OR "
    "q.topic_id NOT IN (SELECT id FROM sample_topic) OR EXISTS (SELECT 1 FROM session_questions rq JOIN "
    "sessions rs ON rs.id = rq.session_id WHERE rq.question_id = q.id AND rs.probe = 0 AND "
    "COALESCE((SELECT rc.is_sample FROM courses rc WHERE rc.id = rs.course_id), 0) = 0)) AND " +
    outside_pending("questions", "q.id") + " ";
const std::string_view questions = questions_text;

const std::string_view excluded = " sq.excluded_at IS NULL AND a.excluded_at IS NULL ";

const std::string_view answer_joins =
    " FROM answers a JOIN session_questions sq ON sq.id = a.session_question_id JOIN sessions s ON "
    "s.id = sq.session_id JOIN questions q ON q.id = sq.question_id JOIN session_participants sp ON "
    "sp.id = a.session_participant_id ";

}  // namespace sql

void bind_filter(Statement& st, const StatsFilter& f) {
  st.bind(1, f.from).bind(2, f.to).bind(3, f.course_id).bind(4, f.topic_id).bind(5, f.include_samples ? 1 : 0);
}

Result<Statement> prepare_filtered(Connection& conn, std::string_view body, const StatsFilter& f) {
  std::string text(sql::cte);
  text += body;
  HW_TRY(st, conn.prepare(text));
  bind_filter(st, f);
  return st;
}


double pct1(double share) { return std::round(share * 1000.0) / 10.0; }

std::optional<double> mean_pct(double sum, std::int64_t n) {
  if (n < 1) return std::nullopt;
  return pct1(sum / static_cast<double>(n));
}

std::optional<AppError> reversed_range(Connection& conn, const StatsFilter& f) {
  if (!f.from || !f.to) return std::nullopt;
  // An unreadable date compares as NULL: not reversed (it selects nothing instead).
  auto rev = conn.query_value<std::int64_t>("SELECT COALESCE(date(?2) < date(?1), 0)", *f.from, *f.to);
  if (!rev || !*rev || **rev == 0) return std::nullopt;
  return invalid_tr("Das Enddatum liegt vor dem Anfangsdatum.", "The end date lies before the start date.");
}

void count_picks(std::unordered_map<std::string, std::int64_t>& picks, const nlohmann::json& payload, std::int64_t times) {
  if (!payload.is_object()) return;
  if (auto c = payload.find("choice"); c != payload.end() && c->is_string()) picks[c->get<std::string>()] += times;
  if (auto c = payload.find("choices"); c != payload.end() && c->is_array())
    for (const auto& e : *c)
      if (e.is_string()) picks[e.get<std::string>()] += times;
}

namespace {
// From this size a block is mapped on its own, in large pages where the system gives
// them; below, the heap's.
constexpr std::size_t kLargeRoom = std::size_t{8} << 20;
constexpr std::size_t kLargePage = std::size_t{2} << 20;
std::size_t mapped_size(std::size_t bytes) { return (bytes + kLargePage - 1) / kLargePage * kLargePage; }
}  // namespace

void* room_allocate(std::size_t bytes) {
  if (bytes < kLargeRoom) return ::operator new(bytes);
  void* p = mmap(nullptr, mapped_size(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  (void)madvise(p, mapped_size(bytes), MADV_HUGEPAGE);  // a hint: without it, small pages
  return p;
}

void room_deallocate(void* p, std::size_t bytes) noexcept {
  if (bytes < kLargeRoom) {
    ::operator delete(p);
  } else {
    munmap(p, mapped_size(bytes));
  }
}

namespace {

// Row ids to small values: an array while the ids are dense (as the store makes them), a
// hash map otherwise. `none` for an id not given.
template <class V>
class IdIndex {
 public:
  IdIndex(const std::vector<std::pair<std::int64_t, V>>& entries, V none) : none_(none) {
    std::int64_t top = 0;
    bool dense = true;
    for (const auto& [id, _] : entries) {
      if (id < 0) dense = false;
      top = std::max(top, id);
    }
    dense = dense && top <= 4 * static_cast<std::int64_t>(entries.size()) + 4096;
    if (dense) {
      array_.assign(static_cast<std::size_t>(top) + 1, none);
      for (const auto& [id, v] : entries) array_[static_cast<std::size_t>(id)] = v;
    } else {
      for (const auto& [id, v] : entries) map_.emplace(id, v);
      hashed_ = true;
    }
  }
  V find(std::int64_t id) const {
    if (hashed_) {
      auto it = map_.find(id);
      return it == map_.end() ? none_ : it->second;
    }
    return id >= 0 && static_cast<std::size_t>(id) < array_.size() ? array_[static_cast<std::size_t>(id)] : none_;
  }

 private:
  V none_;
  bool hashed_ = false;
  std::vector<V> array_;
  std::unordered_map<std::int64_t, V> map_;
};

// What a participant is to the base: none (no such row: the join drops its answers), the
// plenum (left out), a group or a person.
enum class Kind : std::uint8_t { none, plenum, group, person };

// What an answer takes from its question (read from its first asked row).
struct Question {
  std::int64_t id = 0;
  const StatsQuestionInfo* info = nullptr;
  std::size_t slot = 0;  // its place in a reader's grading state
  bool automatic = false;
  bool picks = false;  // its first round's choices are counted
  std::string options_text;
};

// One selected asked question, in the base's order.
struct Asked {
  const StatsAsked* info = nullptr;
  const Question* question = nullptr;
};

// What the readers of the answers share, read-only.
struct Selection {
  std::vector<Asked> asked;
  std::vector<const Question*> questions;  // by slot
  IdIndex<Kind> kind_of{{}, Kind::none};
  // Each session's participants whose answers are kept (groups and people): an asked
  // question has one answer per participant at most, and in a sound file they are its
  // session's, so this bounds what its answers take.
  std::unordered_map<std::int64_t, std::size_t> seats;
};


// One reader of answers on one connection: the answers it kept in the order read, with
// the rank of each one's asked question, and what it learnt while grading them.
//
// Many answers to one question repeat the same payload text (the same choice, the same
// number): their grade, and for a choice question how often its first round gave the
// text, are looked up instead of parsing the text again. The memo is bounded, so that a
// question whose answers are all different keeps only a few. Grades depend on the text
// alone, so readers that each keep their own memo grade alike.
class Reader {
 public:
  Reader(Connection& conn, const Selection& sel) : conn_(conn), sel_(sel), grading_(sel.questions.size()) {}
  Connection& conn() { return conn_; }

  // The answers kept go to `answers`, or into [room, room_end) when the caller gave room;
  // with `spills`, those past the room go on in `answers` (else they fail the read).
  StatsAnswers answers;
  StatsAnswer* room = nullptr;
  StatsAnswer* room_end = nullptr;
  bool spills = false;
  std::size_t kept = 0;
  // The rank of each answer kept, for a reader whose rows come in the table's order.
  bool ranked = true;
  std::vector<std::uint32_t> ranks;
  bool in_order = true;  // ranks never decrease
  std::optional<DbError> failed;

  // Takes the rows of `scan`; `rank_of(session question)` gives the row's asked question,
  // or kOut to skip it.
  template <class Rows, class RankOf>
  void read(Rows& scan, RankOf&& rank_of) {
    answers::RawAnswer c;
    while (!failed) {
      auto has = scan.next(c);
      if (!has) {
        failed = std::move(has.error());
        return;
      }
      if (!*has) return;
      const std::uint32_t rank = rank_of(c.session_question_id);
      if (rank == kOut) continue;
      if (auto a = take(c, rank, nullptr)) {
        if (ranked) {
          in_order = in_order && (ranks.empty() || ranks.back() <= rank);
          ranks.push_back(rank);
        }
        if (!keep(*a)) return;
      }
    }
  }

  // Takes the rows of one asked question's digest (`texts_of`: each row's index into its
  // texts, `n_texts` of them): each text is found in the memo once for all its rows.
  void read_digest_rows(const std::vector<answers::RawAnswer>& rows, const std::vector<std::uint32_t>& texts_of,
                        std::size_t n_texts, std::uint32_t rank) {
    slots_.assign(n_texts, Slot{});
    for (std::size_t i = 0; i < rows.size() && !failed; ++i) {
      Slot* slot = texts_of.empty() ? nullptr : &slots_[texts_of[i]];
      if (auto a = take(rows[i], rank, slot)) {
        if (ranked) {
          in_order = in_order && (ranks.empty() || ranks.back() <= rank);
          ranks.push_back(rank);
        }
        if (!keep(*a)) return;
      }
    }
  }

  // Adds the picks this reader counted to `out` (question id -> option -> count).
  void add_picks(StatsBase& out) const {
    for (std::size_t slot = 0; slot < grading_.size(); ++slot) {
      const Question& q = *sel_.questions[slot];
      if (!q.picks) continue;
      auto& picks = out.picks[q.id];
      for (const auto& [text, m] : grading_[slot].memo)
        if (m.picked > 0) count_picks(picks, ::hw::json::parse_lenient_or(text, nullptr), m.picked);
      for (const auto& [option, n] : grading_[slot].picks) picks[option] += n;
    }
  }

  static constexpr std::uint32_t kOut = std::numeric_limits<std::uint32_t>::max();

 private:
  struct Memo {
    analysis::Grade grade;
    bool graded = false;
    std::int64_t picked = 0;
  };
  // What grading takes from a question, read when its first answer needs grading.
  struct Grading {
    bool prepared = false;
    answers::Grader grader;
    TextMap<Memo> memo;
    std::unordered_map<std::string, std::int64_t> picks;  // of the texts past the memo's bound
  };
  // What one text of a digest found in the memo: its entry, or none past the bound.
  struct Slot {
    bool found = false;
    Memo* memo = nullptr;
  };

  bool keep(const StatsAnswer& a) {
    if (room == nullptr || (spills && room + kept >= room_end)) {
      answers.push_back(a);
    } else if (room + kept < room_end) {
      room[kept] = a;
    } else {
      failed = FaultError<DbError>::make("more answers than row ids in a range");
      return false;
    }
    ++kept;
    return true;
  }

  // The answer of one row of the asked question at `rank`, or none when its participant
  // drops it.
  std::optional<StatsAnswer> take(const answers::RawAnswer& c, std::size_t rank, Slot* slot) {
    const Kind kind = sel_.kind_of.find(c.session_participant_id);
    if (kind == Kind::none || kind == Kind::plenum) return std::nullopt;
    const StatsAsked& sq = *sel_.asked[rank].info;
    const Question& q = *sel_.asked[rank].question;
    StatsAnswer a;
    a.asked = &sq;
    a.set_time_taken_s(c.time_taken_s);
    a.session_participant_id = c.session_participant_id;
    a.set_group(kind == Kind::group);
    const bool counts_pick = q.picks && sq.round == 1;
    const bool needs_grade = !c.grade && q.automatic;
    if (needs_grade || counts_pick) {
      const auto g = grade_of(q, sq.question_id, c.payload_text, needs_grade, counts_pick, slot);
      if (g) {
        a.set_score(g->score);
        a.set_correct(g->correct);
      }
    }
    if (c.grade) {
      a.set_score(static_cast<double>(*c.grade) / 100.0);
      a.set_correct(*c.grade >= 100);
    }
    return a;
  }

  // The grade and the pick count of one answer text of a question.
  std::optional<analysis::Grade> grade_of(const Question& q, std::int64_t question_id, std::string_view text,
                                          bool needs_grade, bool counts_pick, Slot* slot) {
    Grading& g = grading_[q.slot];
    if (needs_grade && !g.prepared) {
      std::string cloze;
      if (q.info->type == question::QuestionType::cloze) {
        auto body = answers::cloze_body(conn_, question_id);
        if (!body) {
          failed = std::move(body.error());
          return std::nullopt;
        }
        cloze = std::move(*body);
      }
      g.grader = answers::Grader(q.info->type, ::hw::json::parse_lenient_or(q.options_text, nullptr), std::move(cloze));
      g.prepared = true;
    }
    Memo* known = nullptr;
    if (slot != nullptr && slot->found) {
      known = slot->memo;
    } else {
      auto it = g.memo.find(text);
      if (it == g.memo.end() && g.memo.size() < kTextMemo) it = g.memo.emplace(text, Memo{}).first;
      known = it == g.memo.end() ? nullptr : &it->second;
      if (slot != nullptr) *slot = {true, known};
    }
    if (known == nullptr) {
      // Past the bound: read as it comes.
      const nlohmann::json payload = ::hw::json::parse_lenient_or(text, nullptr);
      if (counts_pick) count_picks(g.picks, payload, 1);
      if (!needs_grade) return std::nullopt;
      return g.grader.grade(payload);
    }
    Memo& m = *known;
    if (counts_pick) ++m.picked;
    if (!needs_grade) return std::nullopt;
    if (!m.graded) {
      const nlohmann::json payload = ::hw::json::parse_lenient_or(text, nullptr);
      m.grade = g.grader.grade(payload);
      m.graded = true;
    }
    return m.grade;
  }

  Connection& conn_;
  const Selection& sel_;
  std::vector<Grading> grading_;
  std::vector<Slot> slots_;  // of the digest being read
};

// Below this many stored answers one connection reads them faster than several start.
constexpr std::int64_t kSplitFrom = 200'000;
constexpr int kMostReaders = 4;

// `n` read-only connections of the file of `conn`, each in a read transaction at the
// state of the file `conn` sees, or none when that cannot be had: a database without a
// file, `conn` inside a transaction (what it wrote is not the file's yet), or another
// connection committing while they start each time. `opened(i)` runs after the i-th has
// started its read.
std::optional<std::vector<Connection>> readers_at_one_state(Connection& conn, int n,
                                                            const std::function<void(int)>& opened) {
  const char* file = sqlite3_db_filename(conn.get(), "main");
  if (file == nullptr || *file == '\0' || !conn.autocommit()) return std::nullopt;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // data_version moves with every commit of another connection: unchanged over the
    // starts, every read transaction began at the state `conn` sees (it writes nothing
    // meanwhile, being here).
    auto before = conn.query_value<std::int64_t>("PRAGMA data_version");
    if (!before) return std::nullopt;
    std::vector<Connection> out;
    for (int i = 0; i < n; ++i) {
      auto c = open_read_only(file);
      if (!c || !c->exec("BEGIN") || !c->query_value<std::int64_t>("SELECT count(*) FROM sessions")) return std::nullopt;
      out.push_back(std::move(*c));
      if (opened) opened(i);
    }
    auto after = conn.query_value<std::int64_t>("PRAGMA data_version");
    if (!after) return std::nullopt;
    if (*after == *before) return out;
    for (auto& c : out) (void)c.exec("COMMIT");
  }
  return std::nullopt;
}

// The selected asked questions (with their sessions and questions) in the base's order,
// and what each participant is.
Result<void> read_selection(Connection& rd, const StatsFilter& f, const BaseOptions& opts, StatsBase& out,
                            std::unordered_map<std::int64_t, Question>& questions, Selection& sel) {
  {
    std::string body =
        "SELECT s.id, s.started_at, s.course_id, sq.id, sq.question_id, q.qtype, q.topic_id, sq.round, "
        "sq.sort_order, q.time_budget_s, q.options_json FROM session_questions sq JOIN sessions s ON s.id = "
        "sq.session_id JOIN questions q ON q.id = sq.question_id WHERE sq.excluded_at IS NULL AND";
    body += sql::sessions;
    body += "AND";
    body += sql::questions;
    body += "ORDER BY s.started_at, s.id, sq.sort_order, sq.id";
    HW_TRY(st, prepare_filtered(rd, body, f));
    std::int64_t last_session = 0;
    const StatsSessionInfo* session = nullptr;
    HW_CHECK(each_row(st, [&](Row& r) {
      StatsAsked a;
      a.session_id = r.i(0);
      if (session == nullptr || last_session != a.session_id) {
        StatsSessionInfo info{r.t(1), r.oi(2)};
        if (!r.ok()) return;
        session = &out.sessions.emplace_back(std::move(info));
        last_session = a.session_id;
      }
      a.session = session;
      a.session_question_id = r.i(3);
      a.question_id = r.i(4);
      auto [it, fresh] = questions.try_emplace(a.question_id);
      if (fresh) {
        const std::string qtype = r.t(5);
        StatsQuestionInfo info{qtype, r.oi(6), r.oi(9), question::parse_type(qtype)};
        if (!r.ok()) {
          questions.erase(it);
          return;
        }
        Question& q = it->second;
        q.id = a.question_id;
        q.automatic = answers::graded(info.type);
        q.picks = opts.choice_picks &&
                  (info.type == question::QuestionType::mc_single || info.type == question::QuestionType::mc_multi);
        if (q.automatic) q.options_text = r.raw_text(10);
        if (q.picks) out.picks[a.question_id];  // every choice question has its (maybe empty) counts
        q.info = &out.questions.emplace_back(std::move(info));
        q.slot = sel.questions.size();
        sel.questions.push_back(&q);
      }
      a.question = it->second.info;
      a.round = r.i(7);
      a.sort_order = r.i(8);
      if (!r.ok()) return;
      sel.asked.push_back({&out.asked.emplace_back(a), &it->second});
    }));
  }
  if (sel.asked.empty()) return {};
  {
    std::vector<std::pair<std::int64_t, Kind>> people;
    HW_TRY(st, rd.prepare("SELECT id, client_id, session_id FROM session_participants"));
    HW_CHECK(each_row(st, [&](Row& r) {
      const auto id = r.i(0);
      const std::string_view client = r.raw_text(1);
      const Kind kind = client == "plenum"             ? Kind::plenum
                        : client.starts_with("group-") ? Kind::group
                                                       : Kind::person;
      people.emplace_back(id, kind);
      if (kind != Kind::plenum) ++sel.seats[r.i(2)];
    }));
    sel.kind_of = IdIndex<Kind>(people, Kind::none);
  }
  return {};
}

// ---- the digests ----------------------------------------------------------------------
// A digest holds the rows of one asked question that the base reads (answer id order,
// answers taken out left out): participant, time, stored grade and the payload as an
// index into the digest's distinct texts. A question whose answers are mostly different
// texts (open ones, which the base never parses) keeps no texts: a base that needs them
// reads that question's answers from the table. Layout: version byte, texts-kept byte,
// the texts (count, then length and bytes each), the row count, then per row the
// participant (zigzag varint), a flags byte (1: time, 2: grade), the time's 8 bytes, the
// grade (zigzag varint) and the text's index (varint).
constexpr std::uint8_t kDigestVersion = 1;
constexpr std::size_t kDigestTexts = 64;

void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
std::uint64_t zigzag(std::int64_t v) { return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63); }
std::int64_t unzigzag(std::uint64_t v) { return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1); }

// The digest of the rows it is given, in their order.
class DigestWriter {
 public:
  void add(const answers::RawAnswer& c) {
    put_varint(rows_, zigzag(c.session_participant_id));
    rows_.push_back(static_cast<char>((c.time_taken_s ? 1 : 0) | (c.grade ? 2 : 0)));
    if (c.time_taken_s) {
      char bytes[sizeof(double)];
      std::memcpy(bytes, &*c.time_taken_s, sizeof bytes);
      rows_.append(bytes, sizeof bytes);
    }
    if (c.grade) put_varint(rows_, zigzag(*c.grade));
    std::uint32_t index = 0;
    if (texts_kept_) {
      auto it = index_.find(c.payload_text);
      if (it == index_.end()) {
        if (texts_.size() < kDigestTexts) {
          it = index_.emplace(std::string(c.payload_text), static_cast<std::uint32_t>(texts_.size())).first;
          texts_.emplace_back(c.payload_text);
        } else {
          texts_kept_ = false;
        }
      }
      if (texts_kept_) index = it->second;
    }
    put_varint(rows_, index);
    ++n_;
  }
  std::int64_t rows() const { return static_cast<std::int64_t>(n_); }
  std::string finish() const {
    std::string out;
    out.push_back(static_cast<char>(kDigestVersion));
    out.push_back(texts_kept_ ? 1 : 0);
    put_varint(out, texts_kept_ ? texts_.size() : 0);
    if (texts_kept_)
      for (const auto& t : texts_) {
        put_varint(out, t.size());
        out += t;
      }
    put_varint(out, n_);
    out += rows_;
    return out;
  }

 private:
  std::string rows_;
  std::vector<std::string> texts_;
  TextMap<std::uint32_t> index_;
  bool texts_kept_ = true;
  std::uint64_t n_ = 0;
};

// The rows of a digest into `rows` (texts viewing into `blob`); false for a digest this
// build cannot read whole (another version, damage) or without the texts it needs, and
// then `rows` is to be read from the table.
bool read_digest(std::span<const std::uint8_t> blob, bool needs_texts, std::vector<answers::RawAnswer>& rows,
                 std::vector<std::string_view>& texts, std::vector<std::uint32_t>& texts_of) {
  rows.clear();
  texts.clear();
  texts_of.clear();
  const std::uint8_t* p = blob.data();
  const std::uint8_t* const end = p + blob.size();
  bool good = true;
  auto varint = [&]() -> std::uint64_t {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p == end) break;
      const std::uint8_t b = *p++;
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return v;
    }
    good = false;
    return 0;
  };
  if (end - p < 2 || p[0] != kDigestVersion) return false;
  const bool texts_kept = p[1] == 1;
  p += 2;
  if (needs_texts && !texts_kept) return false;
  const std::uint64_t n_texts = varint();
  if (!good || n_texts > kDigestTexts) return false;
  for (std::uint64_t i = 0; i < n_texts; ++i) {
    const std::uint64_t len = varint();
    if (!good || len > static_cast<std::uint64_t>(end - p)) return false;
    texts.emplace_back(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
    p += len;
  }
  const std::uint64_t n = varint();
  // Each row takes at least three bytes.
  if (!good || n > static_cast<std::uint64_t>(end - p) / 3) return false;
  rows.resize(static_cast<std::size_t>(n));
  if (texts_kept) texts_of.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    answers::RawAnswer& c = rows[i];
    c.session_participant_id = unzigzag(varint());
    if (!good || p == end) return false;
    const std::uint8_t flags = *p++;
    c.time_taken_s.reset();
    c.grade.reset();
    if (flags & 1) {
      if (end - p < static_cast<std::ptrdiff_t>(sizeof(double))) return false;
      double t = 0;
      std::memcpy(&t, p, sizeof t);
      p += sizeof t;
      c.time_taken_s = t;
    }
    if (flags & 2) c.grade = unzigzag(varint());
    const std::uint64_t text = varint();
    if (!good) return false;
    if (texts_kept) {
      if (text >= texts.size()) return false;
      c.payload_text = texts[static_cast<std::size_t>(text)];
      texts_of[i] = static_cast<std::uint32_t>(text);
    } else {
      c.payload_text = {};
    }
  }
  return good && p == end;
}

// A scan whose rows also go into a digest.
struct RecordingScan {
  answers::Scan& scan;
  DigestWriter& digest;
  DbResult<bool> next(answers::RawAnswer& c) {
    auto has = scan.next(c);
    if (has && *has) digest.add(c);
    return has;
  }
};

// Whether the base reads the payloads of this asked question's answers.
bool needs_texts(const Asked& a) { return a.question->automatic || (a.question->picks && a.info->round == 1); }

// Runs `scan(reader, i)` for every reader at once, the first on this thread: a fault
// thrown in a scan is caught into that reader's `failed` (no exception leaves a thread).
// The first failure in the readers' order, once all have ended.
template <class Scan>
Result<void> run_readers(std::deque<Reader>& readers, Scan&& scan) {
  auto guarded = [&](std::size_t i) {
    Reader& r = readers[i];
    try {
      scan(r, i);
    } catch (const std::exception& e) {
      r.failed = FaultError<DbError>::make(e.what());
    } catch (...) {
      r.failed = FaultError<DbError>::make("");
    }
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < readers.size(); ++i) threads.emplace_back(guarded, i);
    guarded(0);
  }
  for (auto& r : readers)
    if (r.failed) return fail(AppError::db(std::move(*r.failed)));
  return {};
}

// The readers wrote into rooms of one block in their order; moves each run up to the one
// before it, so the block holds the kept answers without gaps.
void close_gaps(const std::deque<Reader>& readers, std::size_t total, StatsBase& out) {
  StatsAnswer* to = out.answers.data();
  for (const auto& r : readers) {
    if (r.room != to) std::copy(r.room, r.room + r.kept, to);  // only ever towards the front
    to += r.kept;
  }
  out.answers.resize(total);
}

// The digests a read made: (session question, its rows, digest).
using FreshDigests = std::vector<std::tuple<std::int64_t, std::int64_t, std::string>>;

// Each selected question's answers, from its digest or through the index, the asked
// questions shared in runs of ranks among the connections (`helpers`, or `conn` alone);
// the runs put together in order are the base's order. With `fresh`, digests are read and
// those of the questions read from the table are made into it.
//
// The answers go straight into one block: each asked question takes at most one answer
// per seat of its session, so each reader's run gets its place behind the runs before
// it, and the runs are split so that each reader has about as many seats. Closing the
// gaps afterwards only moves answers towards the front. A file whose answers come from
// another session's participants may exceed a run's room: those go on in the reader's
// own list, and then the parts are put together anew.
Result<void> read_each_asked(Connection& conn, std::optional<std::vector<Connection>>& helpers, const Selection& sel,
                             StatsBase& out, FreshDigests* fresh = nullptr) {
  const std::size_t n = helpers ? std::min(helpers->size(), sel.asked.size()) : 1;
  std::vector<std::size_t> at(sel.asked.size() + 1, 0);  // seats before each rank
  for (std::size_t k = 0; k < sel.asked.size(); ++k) {
    auto it = sel.seats.find(sel.asked[k].info->session_id);
    at[k + 1] = at[k] + (it == sel.seats.end() ? 0 : it->second);
  }
  const std::size_t seats = at.back();
  std::vector<std::size_t> first(n + 1, sel.asked.size());
  for (std::size_t i = 0; i < n; ++i) {
    first[i] = seats == 0 ? sel.asked.size() * i / n
                          : static_cast<std::size_t>(std::lower_bound(at.begin(), at.end() - 1, seats * i / n) - at.begin());
  }
  std::deque<Reader> readers;
  out.answers.resize(seats);  // writes nothing (RoomAllocator)
  for (std::size_t i = 0; i < n; ++i) {
    Reader& r = readers.emplace_back(helpers ? (*helpers)[i] : conn, sel);
    r.room = out.answers.data() + at[first[i]];
    r.room_end = out.answers.data() + at[first[i + 1]];
    r.spills = true;
    r.ranked = false;
  }
  std::vector<FreshDigests> made(n);
  HW_CHECK(run_readers(readers, [&](Reader& r, std::size_t i) {
    auto rows = answers::Scan::asked_question(r.conn());
    if (!rows) {
      r.failed = std::move(rows.error());
      return;
    }
    std::optional<Statement> kept;
    if (fresh != nullptr) {
      auto st = r.conn().prepare("SELECT rows FROM hw_stats_digest WHERE sq_id = ?1");
      if (!st) {
        r.failed = std::move(st.error());
        return;
      }
      kept = std::move(*st);
    }
    std::vector<answers::RawAnswer> digested;
    std::vector<std::string_view> texts;
    std::vector<std::uint32_t> texts_of;
    for (std::size_t rank = first[i]; rank < first[i + 1] && !r.failed; ++rank) {
      const Asked& a = sel.asked[rank];
      const std::int64_t sq = a.info->session_question_id;
      auto rank_of = [rank](std::int64_t) { return static_cast<std::uint32_t>(rank); };
      if (!kept) {
        rows->start(sq);
        r.read(*rows, rank_of);
        continue;
      }
      kept->reset();
      kept->bind(1, sq);
      auto has = kept->step();
      if (!has) {
        r.failed = std::move(has.error());
        return;
      }
      if (*has && kept->type(0) == ColumnType::blob &&
          read_digest(kept->blob_view(0), needs_texts(a), digested, texts, texts_of)) {
        r.read_digest_rows(digested, texts_of, texts.size(), static_cast<std::uint32_t>(rank));
        continue;
      }
      const bool renew = !*has || kept->type(0) != ColumnType::blob ||
                         !read_digest(kept->blob_view(0), false, digested, texts, texts_of);
      kept->reset();
      rows->start(sq);
      if (!renew) {
        r.read(*rows, rank_of);  // a digest without the texts needed: it stays as it is
        continue;
      }
      DigestWriter digest;
      RecordingScan recording{*rows, digest};
      r.read(recording, rank_of);
      if (!r.failed) made[i].emplace_back(sq, digest.rows(), digest.finish());
    }
  }));
  if (fresh != nullptr)
    for (auto& m : made) std::move(m.begin(), m.end(), std::back_inserter(*fresh));
  std::size_t total = 0;
  bool spilled = false;
  for (const auto& r : readers) {
    total += r.kept;
    spilled = spilled || !r.answers.empty();
  }
  if (!spilled) {
    close_gaps(readers, total, out);
  } else {
    StatsAnswers joined;
    joined.reserve(total);
    for (const auto& r : readers) {
      const std::size_t in_room = r.kept - r.answers.size();
      joined.insert(joined.end(), r.room, r.room + in_room);
      joined.insert(joined.end(), r.answers.begin(), r.answers.end());
    }
    out.answers = std::move(joined);
  }
  for (const auto& r : readers) r.add_picks(out);
  return {};
}

// Puts the readers' answers together in the base's order.
void join_ranges(std::deque<Reader>& readers, const Selection& sel, StatsBase& out) {
  const std::size_t n = readers.size();
  bool in_order = true;
  std::size_t total = 0;
  const Reader* prev = nullptr;
  for (const auto& r : readers) {
    in_order = in_order && r.in_order && (prev == nullptr || prev->ranks.empty() || r.ranks.empty() ||
                                          prev->ranks.back() <= r.ranks.front());
    total += r.kept;
    if (!r.ranks.empty()) prev = &r;
  }
  auto kept_of = [&](const Reader& r) { return r.room != nullptr ? r.room : r.answers.data(); };
  if (n == 1 && in_order) {
    out.answers = std::move(readers.front().answers);
  } else if (in_order) {
    close_gaps(readers, total, out);
  } else {
    // Counting sort by rank, stable: within an asked question the table's order stays.
    std::vector<std::size_t> start(sel.asked.size() + 1, 0);
    for (const auto& r : readers)
      for (auto k : r.ranks) ++start[k + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    StatsAnswers sorted(total);
    for (const auto& r : readers)
      for (std::size_t i = 0; i < r.ranks.size(); ++i) sorted[start[r.ranks[i]]++] = kept_of(r)[i];
    out.answers = std::move(sorted);
  }
  for (const auto& r : readers) r.add_picks(out);
}

// The whole table in ranges of row ids, one per connection (`helpers`, or `conn` alone).
Result<void> read_ranges(Connection& conn, std::optional<std::vector<Connection>>& helpers, const Selection& sel,
                         StatsBase& out) {
  constexpr std::uint32_t kOut = Reader::kOut;
  Connection& rd = helpers ? helpers->front() : conn;
  // The whole table in its order, which is that of the answers' arrival and so nearly the
  // base's; a stable sort by rank puts them in its order.
  std::vector<std::pair<std::int64_t, std::uint32_t>> rank_entries;
  rank_entries.reserve(sel.asked.size());
  for (std::size_t i = 0; i < sel.asked.size(); ++i)
    rank_entries.emplace_back(sel.asked[i].info->session_question_id, static_cast<std::uint32_t>(i));
  const IdIndex<std::uint32_t> rank_of(rank_entries, kOut);
  HW_TRY(bounds, answers::id_bounds(rd));
  const auto [lo, hi] = bounds;
  const std::size_t n = helpers ? helpers->size() : 1;
  std::deque<Reader> readers;
  for (std::size_t i = 0; i < n; ++i) readers.emplace_back(helpers ? (*helpers)[i] : conn, sel);
  // Reader i takes the ids [lo + i·span/n, lo + (i+1)·span/n): the ranges meet without a gap.
  const auto span = static_cast<unsigned __int128>(hi >= lo ? hi - lo + 1 : 0);
  auto from = [&](std::size_t i) { return lo + static_cast<std::int64_t>(span * i / n); };
  // Room for every stored answer, found in one step of the key's index, as one block: each
  // reader of a range fills it from its range's place on (the pages of room a filter leaves
  // unused are never touched), and the parts are closed up afterwards, which moves nothing
  // when every row was kept. Several readers are at one state of the file, so a range
  // holds no more answers than ids.
  if (n == 1) {
    readers.front().answers.reserve(static_cast<std::size_t>(span));
  } else {
    out.answers.resize(static_cast<std::size_t>(span));  // writes nothing (RoomAllocator)
    for (std::size_t i = 0; i < n; ++i) {
      readers[i].room = out.answers.data() + (from(i) - lo);
      readers[i].room_end = out.answers.data() + (from(i + 1) - lo);
    }
  }
  HW_CHECK(run_readers(readers, [&](Reader& r, std::size_t i) {
    const std::int64_t a = from(i), b = from(i + 1) - 1;
    if (b >= a) r.ranks.reserve(static_cast<std::size_t>(b - a + 1));
    auto rows = answers::Scan::ids(r.conn(), n == 1);
    if (!rows) {
      r.failed = std::move(rows.error());
      return;
    }
    rows->start(a, b);
    r.read(*rows, [&](std::int64_t sq) { return rank_of.find(sq); });
  }));
  join_ranges(readers, sel, out);
  return {};
}

// Whether the file has the digests' table (a file this build opened has; a bare
// database in a test may not).
bool digests_kept(Connection& rd) {
  auto has = rd.query_value<std::int64_t>(
      "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'hw_stats_digest'");
  return has && *has && **has > 0;
}

// Stores the digests a read made, when the file is still at the state `version` read
// (no other connection has committed since: else a digest might hold answers that are
// no longer so, and no trigger would drop it). A cache: a failure to store them leaves
// the file as it was and is not the statistic's failure.
void keep_digests(Connection& conn, std::int64_t version, const FreshDigests& fresh) {
  if (!conn.autocommit()) return;
  const CacheWrite cache(conn);
  if (!conn.exec("BEGIN IMMEDIATE")) return;
  auto now = conn.query_value<std::int64_t>("PRAGMA data_version");
  bool stored = now && *now && **now == version;
  if (stored) {
    auto st = conn.prepare("INSERT OR REPLACE INTO hw_stats_digest (sq_id, n, rows) VALUES (?1, ?2, ?3)");
    stored = st.has_value();
    for (std::size_t i = 0; stored && i < fresh.size(); ++i) {
      const auto& [sq, n, rows] = fresh[i];
      st->reset();
      st->bind(1, sq).bind(2, n).bind(3, Blob{std::string_view(rows)});
      stored = st->run().has_value();
    }
  }
  if (!stored || !conn.exec("COMMIT")) (void)conn.exec("ROLLBACK");
}

}  // namespace

Result<StatsBase> prepare_filtered_answers(Connection& conn, const StatsFilter& f, const BaseOptions& opts) {
  // The base is read as three small sets and one pass over the answers: the selected asked
  // questions (with their sessions and questions) in the base's order, the participants,
  // then the answers, joined here by id instead of by SQLite row by row, which looked up
  // four rows for every answer. A large answers table is read in ranges of row ids by
  // several read-only connections at once, all at one state of the file; the ranges are
  // then put together in the table's order, so the base is the one a single pass reads.
  int parts = opts.readers;
  if (parts <= 0) {
    HW_TRY(stored, conn.query_value<std::optional<std::int64_t>>("SELECT max(id) FROM answers"));
    const std::int64_t n = stored && *stored ? **stored : 0;
    parts = n < kSplitFrom ? 1 : std::min(kMostReaders, static_cast<int>(util::usable_processors()));
  }
  // The state of the file the digests made below are of (see keep_digests).
  HW_TRY(version, conn.query_value<std::int64_t>("PRAGMA data_version"));
  std::optional<std::vector<Connection>> helpers;
  if (parts > 1) helpers = readers_at_one_state(conn, parts, opts.reader_opened);
  Connection& rd = helpers ? helpers->front() : conn;
  struct EndReads {
    std::optional<std::vector<Connection>>& helpers;
    void end() {
      if (helpers)
        for (auto& c : *helpers) (void)c.exec("COMMIT");
      helpers.reset();
    }
    ~EndReads() { end(); }
  } end_reads{helpers};

  StatsBase out;
  std::unordered_map<std::int64_t, Question> questions;
  Selection sel;
  HW_CHECK(read_selection(rd, f, opts, out, questions, sel));
  if (sel.asked.empty()) return out;
  using Path = BaseOptions::Path;
  Path path = opts.path;
  if (path == Path::automatic && !digests_kept(rd)) {
    // Through the index its answers cost about twice what the same rows cost in the
    // table's order: below half of the asked questions the index reads less.
    HW_TRY(all_asked, rd.query_value<std::int64_t>("SELECT count(*) FROM session_questions"));
    path = all_asked && *all_asked > 2 * static_cast<std::int64_t>(sel.asked.size()) ? Path::each_asked : Path::ranges;
  }
  FreshDigests fresh;
  if (path == Path::automatic) {
    HW_CHECK(read_each_asked(conn, helpers, sel, out, &fresh));
  } else if (path == Path::each_asked) {
    HW_CHECK(read_each_asked(conn, helpers, sel, out));
  } else {
    HW_CHECK(read_ranges(conn, helpers, sel, out));
  }
  end_reads.end();
  if (opts.before_keeping) opts.before_keeping();
  if (!fresh.empty() && version) keep_digests(conn, *version, fresh);
  return out;
}

Result<std::unordered_map<std::int64_t, std::int64_t>> session_participants(Connection& conn,
                                                                            const StatsFilter& f) {
  std::string body =
      "SELECT s.id, (SELECT count(*) FROM session_participants p WHERE p.session_id = s.id AND "
      "p.client_id <> 'plenum' AND p.client_id NOT LIKE 'group-%') FROM sessions s WHERE";
  body += sql::sessions;
  HW_TRY(st, prepare_filtered(conn, body, f));
  std::unordered_map<std::int64_t, std::int64_t> out;
  HW_CHECK(each_row(st, [&](Row& r) {
    const auto id = r.i(0);
    out[id] = r.i(1);
  }));
  return out;
}

std::unordered_map<std::int64_t, double> participation_rates(
    const StatsAnswers& answers, const std::unordered_map<std::int64_t, std::int64_t>& participants) {
  struct Tally {
    std::int64_t session_id = 0;
    std::int64_t n = 0;
    bool group = false;
  };
  std::unordered_map<std::int64_t, Tally> tallies;
  // The answers of one asked question come together: its tally is looked up once for them.
  const StatsAsked* last = nullptr;
  Tally* t = nullptr;
  for (const auto& a : answers) {
    if (a.asked != last) {
      auto [it, fresh] = tallies.try_emplace(a.session_question_id());
      if (fresh) it->second.session_id = a.session_id();
      t = &it->second;
      last = a.asked;
    }
    ++t->n;
    t->group = t->group || a.is_group();
  }
  std::unordered_map<std::int64_t, double> out;
  for (const auto& [sq, t] : tallies) {
    if (t.group) continue;
    auto p = participants.find(t.session_id);
    if (p == participants.end() || p->second < 1) continue;
    out[sq] = std::min(1.0, static_cast<double>(t.n) / static_cast<double>(p->second));
  }
  return out;
}

Result<StatsTopicTree> topic_tree(Connection& conn) {
  HW_TRY(st, conn.prepare("SELECT id, parent_id, name, sort_order, archived FROM topics WHERE " +
                          outside_pending("topics", "id")));
  StatsTopicTree tree;
  std::map<std::optional<std::int64_t>, std::vector<std::pair<std::int64_t, std::int64_t>>> children;
  std::unordered_set<std::int64_t> archived;
  HW_CHECK(each_row(st, [&](Row& r) {
    const auto id = r.i(0);
    const auto parent = r.oi(1);
    tree.names[id] = r.t(2);
    tree.parents[id] = parent;
    children[parent].emplace_back(r.i(3), id);
    if (r.b(4)) archived.insert(id);
  }));
  for (auto& [_, list] : children) std::sort(list.begin(), list.end());
  // Each topic is visited once, so a damaged tree with a cycle cannot loop.
  std::unordered_set<std::int64_t> seen;
  std::vector<std::pair<std::int64_t, std::int64_t>> stack;
  auto push_children = [&](std::optional<std::int64_t> parent, std::int64_t depth) {
    auto it = children.find(parent);
    if (it == children.end()) return;
    for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) stack.emplace_back(c->second, depth);
  };
  push_children(std::nullopt, 0);
  while (!stack.empty()) {
    const auto [id, depth] = stack.back();
    stack.pop_back();
    if (archived.contains(id) || !seen.insert(id).second) continue;
    tree.order.emplace_back(id, depth);
    push_children(id, depth + 1);
  }
  return tree;
}

std::optional<std::int64_t> StatsTopicTree::root_of(std::int64_t id) const {
  auto it = parents.find(id);
  if (it == parents.end()) return std::nullopt;
  std::unordered_set<std::int64_t> seen{id};
  std::int64_t cur = id;
  while (it->second) {
    cur = *it->second;
    it = parents.find(cur);
    if (it == parents.end() || !seen.insert(cur).second) return cur;
  }
  return cur;
}

std::vector<std::int64_t> StatsTopicTree::path_to_root(std::int64_t id) const {
  std::vector<std::int64_t> out;
  std::unordered_set<std::int64_t> seen;
  std::optional<std::int64_t> cur = id;
  while (cur) {
    auto it = parents.find(*cur);
    if (it == parents.end() || !seen.insert(*cur).second) break;
    out.push_back(*cur);
    cur = it->second;
  }
  return out;
}

Result<std::unordered_map<std::int64_t, std::string>> question_titles(Connection& conn) {
  HW_TRY(st, conn.prepare("SELECT id, title FROM questions"));
  std::unordered_map<std::int64_t, std::string> out;
  HW_CHECK(each_row(st, [&](Row& r) {
    const auto id = r.i(0);
    out[id] = r.t(1);
  }));
  return out;
}

std::vector<double> payload_values(const std::vector<nlohmann::json>& payloads) {
  std::vector<double> out;
  for (const auto& p : payloads) {
    if (!p.is_object()) continue;
    auto it = p.find("value");
    if (it != p.end() && it->is_number()) out.push_back(it->get<double>());
  }
  return out;
}

bool title_less(std::string_view a, std::int64_t ia, std::string_view b, std::int64_t ib) {
  if (a != b) return a < b;
  return ia < ib;
}

namespace {

struct CachedBase {
  std::int64_t total_changes = 0;
  std::int64_t data_version = 0;
  StatsFilter filter;
  bool choice_picks = false;
  std::chrono::steady_clock::time_point read_at;
  std::shared_ptr<const StatsBase> base;
};

// Long enough for the commands of one tab and a switch to the next; short enough that a
// base of millions of answers is not kept in memory for long.
constexpr auto kBaseKept = std::chrono::seconds(10);
constexpr std::size_t kBasesKept = 2;  // the overview also reads the period before

// The bases of one connection, which holds them: they go with it when it closes, and a
// later connection at the same address starts with none.
struct KeptBases {
  std::mutex mutex;
  std::vector<CachedBase> kept;  // most recent last
};

std::shared_ptr<KeptBases> kept_bases(Connection& conn) {
  static std::mutex mutex;
  static std::unordered_map<sqlite3*, std::weak_ptr<KeptBases>> by_handle;
  std::lock_guard lock(mutex);
  auto& slot = by_handle[conn.get()];
  auto kept = slot.lock();
  if (!kept) {
    std::erase_if(by_handle, [](const auto& e) { return e.second.expired(); });
    kept = std::make_shared<KeptBases>();
    by_handle[conn.get()] = kept;
    conn.keep_alive(kept);
  }
  return kept;
}

}  // namespace

Result<std::shared_ptr<const StatsBase>> shared_base(Connection& conn, const StatsFilter& f, const BaseOptions& opts) {
  auto bases = kept_bases(conn);
  // total_changes moves with every write on this connection, data_version with every
  // commit of another one: together they tell whether the file may differ.
  HW_TRY(version, conn.query_value<std::int64_t>("PRAGMA data_version"));
  CachedBase key{.total_changes = conn.total_changes(),
                 .data_version = version.value_or(0),
                 .filter = f,
                 .choice_picks = opts.choice_picks,
                 .read_at = std::chrono::steady_clock::now(),
                 .base = nullptr};
  {
    std::lock_guard lock(bases->mutex);
    std::erase_if(bases->kept, [&](const CachedBase& c) {
      return key.read_at - c.read_at > kBaseKept || c.total_changes != key.total_changes ||
             c.data_version != key.data_version;
    });
    for (const auto& c : bases->kept) {
      if (c.filter == f && (c.choice_picks || !opts.choice_picks)) return c.base;
    }
  }
  HW_TRY(read, prepare_filtered_answers(conn, f, opts));
  // The digests the read stored changed no figure.
  key.total_changes = conn.total_changes();
  key.base = std::make_shared<const StatsBase>(std::move(read));
  std::lock_guard lock(bases->mutex);
  std::erase_if(bases->kept, [&](const CachedBase& c) { return c.filter == f; });
  if (bases->kept.size() >= kBasesKept) bases->kept.erase(bases->kept.begin());
  bases->kept.push_back(key);
  return key.base;
}

}  // namespace hw::store::stats
