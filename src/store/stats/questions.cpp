// The item analysis of the pool over many sessions: difficulty, discrimination, dead
// distractors, peer-instruction pairs and the questions never played.
#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <unordered_set>

#include <sqlite3.h>

#include "store/core/rows.hpp"
#include "store/core/store.hpp"
#include "store/stats/detail.hpp"

namespace hw::store::stats {

namespace {

// A session's participants as small numbers, for counting in arrays: an offset into their
// ids while these are dense (as the store makes them), a hash map otherwise.
class Seats {
 public:
  template <class Each>
  explicit Seats(Each&& each) {
    std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
    std::size_t n = 0;
    each([&](std::int64_t id) {
      lo = std::min(lo, id);
      hi = std::max(hi, id);
      ++n;
    });
    if (n == 0) return;
    lo_ = lo;
    const auto range = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    dense_ = range < 4 * static_cast<std::uint64_t>(n) + 4096;
    if (dense_) {
      size_ = static_cast<std::size_t>(range) + 1;
    } else {
      each([&](std::int64_t id) { map_.try_emplace(id, map_.size()); });
      size_ = map_.size();
    }
  }
  std::size_t size() const { return size_; }
  std::size_t operator()(std::int64_t id) const {
    return dense_ ? static_cast<std::size_t>(static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(lo_))
                  : map_.find(id)->second;
  }

 private:
  bool dense_ = true;
  std::int64_t lo_ = 0;
  std::size_t size_ = 0;
  std::unordered_map<std::int64_t, std::size_t> map_;
};

// One session's difference between its upper and lower 27 % for each question, by
// question id; `runs` are the session's answers in the base.
using Run = std::pair<std::size_t, std::size_t>;
std::vector<std::pair<std::int64_t, double>> session_discrimination(const StatsAnswers& answers,
                                                                     const std::vector<Run>& runs) {
  auto each_first_round = [&](auto&& f) {
    for (const auto& [from, to] : runs)
      for (std::size_t i = from; i < to; ++i)
        if (answers[i].round() == 1) f(answers[i]);
  };
  const Seats seat([&](auto&& f) { each_first_round([&](const StatsAnswer& a) { f(a.session_participant_id); }); });
  // Right first-round answers by seat; -1: no first-round answer.
  std::vector<std::int64_t> score(seat.size(), -1);
  each_first_round([&](const StatsAnswer& a) {
    auto& s = score[seat(a.session_participant_id)];
    s = std::max<std::int64_t>(s, 0) + (a.correct().value_or(false) ? 1 : 0);
  });
  std::vector<std::pair<std::int64_t, std::int64_t>> ranked;  // participant, score
  each_first_round([&](const StatsAnswer& a) {
    auto& s = score[seat(a.session_participant_id)];
    if (s < 0) return;
    ranked.emplace_back(a.session_participant_id, s);
    s = -1 - s;  // taken
  });
  const auto t = static_cast<std::int64_t>(ranked.size());
  if (t < 2) return {};
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  const auto g = static_cast<std::int64_t>(std::round(static_cast<double>(t) * 0.27));
  const std::int64_t k = std::min(g, t / 2);
  enum : std::uint8_t { middle, upper, lower };
  std::vector<std::uint8_t> group(seat.size(), middle);
  for (std::int64_t i = 0; i < k; ++i) {
    group[seat(ranked[static_cast<std::size_t>(i)].first)] = upper;
    group[seat(ranked[static_cast<std::size_t>(t - 1 - i)].first)] = lower;
  }
  struct Groups {
    std::int64_t up_n = 0, up_right = 0, low_n = 0, low_right = 0;
  };
  std::map<std::int64_t, Groups> per_question;  // ordered: the sums come out the same each call
  // An asked question's answers come together: its groups are looked up once for them.
  const StatsAsked* last = nullptr;
  Groups* at = nullptr;
  each_first_round([&](const StatsAnswer& a) {
    if (!a.correct()) return;
    if (a.asked != last) {
      at = &per_question[a.question_id()];
      last = a.asked;
    }
    switch (group[seat(a.session_participant_id)]) {
      case upper:
        ++at->up_n;
        at->up_right += *a.correct() ? 1 : 0;
        break;
      case lower:
        ++at->low_n;
        at->low_right += *a.correct() ? 1 : 0;
        break;
      default:
        break;
    }
  });
  std::vector<std::pair<std::int64_t, double>> out;
  for (const auto& [q, n] : per_question) {
    if (n.up_n == 0 || n.low_n == 0) continue;
    out.emplace_back(q, static_cast<double>(n.up_right) / static_cast<double>(n.up_n) -
                            static_cast<double>(n.low_right) / static_cast<double>(n.low_n));
  }
  return out;
}

// Per question, the differences between the upper and the lower 27 % of each session, in
// the order in which a map keyed by the sessions' ids, filled in the base's order, lists
// the sessions (each question's mean sums them in that order).
std::unordered_map<std::int64_t, std::vector<double>> discrimination(const StatsAnswers& answers) {
  // The base keeps a session's answers together: each run of them is counted while it is
  // still in the cache; a session met again later is counted again over all its runs.
  struct Session {
    std::vector<Run> runs;
    std::vector<std::pair<std::int64_t, double>> diffs;
  };
  std::unordered_map<std::int64_t, Session> by_session;
  std::vector<Session*> met_again;
  for (std::size_t i = 0; i < answers.size();) {
    std::size_t j = i + 1;
    while (j < answers.size() && answers[j].session_id() == answers[i].session_id()) ++j;
    auto [it, fresh] = by_session.try_emplace(answers[i].session_id());
    it->second.runs.emplace_back(i, j);
    if (fresh) {
      it->second.diffs = session_discrimination(answers, it->second.runs);
    } else if (it->second.runs.size() == 2) {
      met_again.push_back(&it->second);
    }
    i = j;
  }
  for (Session* s : met_again) s->diffs = session_discrimination(answers, s->runs);
  std::unordered_map<std::int64_t, std::vector<double>> out;
  for (const auto& [_, session] : by_session)
    for (const auto& [q, d] : session.diffs) out[q].push_back(d);
  return out;
}

using Titles = std::unordered_map<std::int64_t, std::string>;

// The per-question counts of the base, and where each question's tally sits.
struct Tallies {
  std::vector<::hw::stats::QuestionTally> list;
  std::unordered_map<std::int64_t, std::size_t> index;
};

Tallies tally_answers(const StatsAnswers& answers) {
  Tallies out;
  auto& tallies = out.list;
  auto& index = out.index;
  std::vector<std::unordered_set<std::int64_t>> sessions_of;  // by tally
  std::vector<std::int64_t> last_session;                     // by tally: the one inserted last
  // The answers to one asked question come together: the tally is looked up once for them.
  std::optional<std::int64_t> last_question;
  std::size_t at = 0;
  for (const auto& a : answers) {
    if (last_question != a.question_id()) {
      auto [it, fresh] = index.try_emplace(a.question_id(), tallies.size());
      if (fresh) {
        ::hw::stats::QuestionTally t;
        t.question_id = a.question_id();
        t.qtype = a.qtype();
        t.topic_id = a.topic_id();
        t.gradable = true;
        t.last_used = a.started_at();
        tallies.push_back(std::move(t));
        sessions_of.emplace_back();
        last_session.push_back(a.session_id());
        sessions_of.back().insert(a.session_id());
      }
      at = it->second;
      last_question = a.question_id();
    }
    auto& t = tallies[at];
    ++t.n;
    // A session's answers share its start: the latest start changes only with the session.
    if (last_session[at] != a.session_id()) {
      sessions_of[at].insert(a.session_id());
      last_session[at] = a.session_id();
      if (a.started_at() > t.last_used) t.last_used = a.started_at();
    }
    if (a.round() == 1 && a.correct()) {
      ++t.graded;
      t.right += *a.correct() ? 1 : 0;
    }
  }
  for (std::size_t i = 0; i < tallies.size(); ++i) tallies[i].uses = static_cast<std::int64_t>(sessions_of[i].size());
  return out;
}

// The options picked in the first round of the choice questions (counted while the base
// was read), into their tallies.
void take_choice_picks(const StatsBase& base, Tallies& tallied) {
  for (const auto& [question, picks] : base.picks) {
    auto it = tallied.index.find(question);
    if (it == tallied.index.end() || picks.empty()) continue;
    tallied.list[it->second].picks = picks;
  }
}

// The titles of the tallied questions (the peer-instruction pairs are among them): a bank
// of tens of thousands of questions has a few hundred played.
Result<Titles> tallied_titles(Connection& conn, const Tallies& tallied) {
  HW_TRY(st, conn.prepare("SELECT id, title FROM questions"));
  Titles out;
  HW_CHECK(each_row(st, [&](Row& r) {
    const auto id = r.i(0);
    if (tallied.index.contains(id)) out[id] = r.t(1);
  }));
  return out;
}

// Each tallied choice question's options, and which of them are right.
Result<void> read_choice_options(Connection& conn, const Tallies& tallied, ::hw::stats::StatsLookups& lookups) {
  HW_TRY(st, conn.prepare("SELECT id, options_json FROM questions WHERE qtype IN ('mc_single', 'mc_multi')"));
  HW_CHECK(each_row(st, [&](Row& r) {
    const auto id = r.i(0);
    if (!tallied.index.contains(id)) return;
    const auto opts = parse_or_null(r.raw_text(1));
    std::unordered_set<std::string> right;
    std::vector<::hw::stats::ChoiceOption> list;
    if (opts.is_object()) {
      if (auto c = opts.find("correct"); c != opts.end() && c->is_array())
        for (const auto& e : *c)
          if (e.is_string()) right.insert(e.get<std::string>());
      if (auto c = opts.find("choices"); c != opts.end() && c->is_array())
        for (const auto& e : *c) {
          if (!e.is_object()) continue;
          auto cid = e.find("id");
          if (cid == e.end() || !cid->is_string()) continue;
          const auto s = cid->get<std::string>();
          list.push_back({s, right.contains(s)});
        }
    }
    lookups.choices[id] = std::move(list);
  }));
  return {};
}

// The questions answered in a first and a later round, each round's share right.
std::vector<PeerInstructionRow> peer_instruction(const StatsAnswers& answers, const Titles& titles) {
  std::vector<PeerInstructionRow> out;
  struct Pi {
    std::int64_t n1 = 0, r1 = 0, n2 = 0, r2 = 0;
  };
  std::unordered_map<std::int64_t, Pi> pi;
  // An asked question's answers come together: its counts are looked up once for them.
  const StatsAsked* last = nullptr;
  Pi* at = nullptr;
  for (const auto& a : answers) {
    if (!a.correct()) continue;
    if (a.asked != last) {
      at = &pi[a.question_id()];
      last = a.asked;
    }
    Pi& p = *at;
    if (a.round() == 1) {
      ++p.n1;
      p.r1 += *a.correct() ? 1 : 0;
    } else {
      ++p.n2;
      p.r2 += *a.correct() ? 1 : 0;
    }
  }
  for (const auto& [q, p] : pi) {
    if (p.n1 == 0 || p.n2 == 0) continue;
    PeerInstructionRow row;
    row.question_id = q;
    if (auto t = titles.find(q); t != titles.end()) row.title = t->second;
    row.n1 = p.n1;
    row.n2 = p.n2;
    row.p1 = static_cast<double>(p.r1) / static_cast<double>(p.n1);
    row.p2 = static_cast<double>(p.r2) / static_cast<double>(p.n2);
    out.push_back(std::move(row));
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return title_less(a.title, a.question_id, b.title, b.question_id); });
  return out;
}

// The filter's live questions that no session has asked: the never-played questions'
// statement after its columns. Nearly every live question is one, so the table is read
// in its order; through the index of live questions every row was a look-up elsewhere in
// the table (three times slower on 50,000 questions).
std::string never_played_from() {
  std::string body = " FROM questions q NOT INDEXED WHERE q.archived = 0 AND";
  body += sql::questions;
  body += "AND NOT EXISTS (SELECT 1 FROM session_questions sq WHERE sq.question_id = q.id)";
  return body;
}

Result<void> read_never_played(Connection& conn, const StatsFilter& f, const StatsTopicTree& tree,
                               std::vector<NeverPlayedQuestion>& out) {
  std::string body = "SELECT q.id, q.title, q.qtype, q.topic_id, q.created_at, CASE WHEN typeof(q.i18n_json) = 'text' THEN q.i18n_json END" +
                     never_played_from() + " ORDER BY q.created_at, q.id";
  HW_TRY(st, prepare_filtered(conn, body, f));
  HW_CHECK(each_row(st, [&](Row& r) {
    NeverPlayedQuestion n;
    n.question_id = r.i(0);
    n.title = r.t(1);
    n.qtype = r.t(2);
    n.topic_id = r.oi(3);
    n.created_at = r.t(4);
    n.i18n_json = r.ot(5);
    if (n.topic_id)
      if (auto it = tree.names.find(*n.topic_id); it != tree.names.end()) n.topic_name = it->second;
    out.push_back(std::move(n));
  }));
  return {};
}

// A read-only connection of the file beside `conn`, at no older state than its own; none
// for a database without a file or a connection inside a transaction (what it wrote is
// not the file's yet).
std::optional<Connection> side_reader(Connection& conn) {
  const char* file = sqlite3_db_filename(conn.get(), "main");
  if (file == nullptr || *file == '\0' || !conn.autocommit()) return std::nullopt;
  auto c = open_read_only(file);
  if (!c) return std::nullopt;
  return std::move(*c);
}

}  // namespace

Result<StatsQuestionsData> questions(Connection& conn, const StatsFilter& f, const NeverPlayedHook& with_never_played) {
  HW_TRY(tree, topic_tree(conn));
  // The never-played questions are a query of their own over the questions table, as long
  // as the walk of the answers and longer. On a connection of their own they are read
  // while the base's readers read the answers; without one, on this connection once the
  // base is read, beside the walk (which leaves the connection alone meanwhile).
  StatsQuestionsData out;
  std::optional<Connection> side = side_reader(conn);
  auto never = [&](Connection& c) -> Result<void> {
    HW_CHECK(read_never_played(c, f, tree, out.never_played));
    if (with_never_played) with_never_played(out.never_played);
    return {};
  };
  std::future<Result<void>> never_played;
  if (side) never_played = std::async(std::launch::async, never, std::ref(*side));
  auto read = [&]() -> Result<void> {
    HW_TRY(base, shared_base(conn, f, {.choice_picks = true}));
    const auto& answers = base->answers;
    // The discrimination is the longest walk of the answers: it runs beside the others.
    auto disc = std::async(std::launch::async, [&] { return discrimination(answers); });
    auto tallied = tally_answers(answers);
    HW_TRY(titles, tallied_titles(conn, tallied));
    ::hw::stats::StatsLookups lookups;
    HW_CHECK(read_choice_options(conn, tallied, lookups));
    if (!side) never_played = std::async(std::launch::async, never, std::ref(conn));
    take_choice_picks(*base, tallied);
    out.pi = peer_instruction(answers, titles);
    lookups.discrimination = disc.get();
    lookups.titles = std::move(titles);
    lookups.topic_names = tree.names;
    for (const auto& t : tallied.list) out.rows.push_back(::hw::stats::question_row(t, lookups));
    std::sort(out.rows.begin(), out.rows.end(),
              [](const auto& a, const auto& b) { return title_less(a.title, a.question_id, b.title, b.question_id); });
    return {};
  };
  auto rows = read();
  // A failure of either is the call's, once the other has ended.
  auto never_read = never_played.valid() ? never_played.get() : Result<void>{};
  HW_CHECK(rows);
  HW_CHECK(never_read);
  return out;
}

std::int64_t count_negative_discrimination(const StatsAnswers& answers) {
  // The rows' rule without their titles, topics and options, which the count does not read.
  ::hw::stats::StatsLookups lookups;
  lookups.discrimination = discrimination(answers);
  std::int64_t n = 0;
  for (const auto& t : tally_answers(answers).list) {
    const auto r = ::hw::stats::question_row(t, lookups);
    if (r.n >= 10 && r.disc && *r.disc < 0) ++n;
  }
  return n;
}

Result<std::int64_t> count_never_played(Connection& conn, const StatsFilter& f) {
  HW_TRY(st, prepare_filtered(conn, "SELECT count(*)" + never_played_from(), f));
  HW_TRY(has, st.step());
  if (!has) return 0;
  HW_TRY(n, st.read<std::int64_t>(0));
  return n;
}

}  // namespace hw::store::stats
