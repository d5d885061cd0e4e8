// The overview's key figures and the topic statistics.
#include <algorithm>
#include <future>
#include <set>
#include <unordered_set>

#include "store/core/rows.hpp"
#include "store/stats/detail.hpp"

namespace hw::store::stats {

namespace {

// Runs `body` with the filter bound and returns the integer in its first column, so each caller
// must select exactly one count. A query that yields no row counts as 0; a failed prepare, step or
// read goes back to the caller.
Result<std::int64_t> count(Connection& conn, std::string_view body, const StatsFilter& f) {
  HW_TRY(st, prepare_filtered(conn, body, f));
  HW_TRY(has, st.step());
  if (!has) return std::int64_t{0};
  HW_TRY(n, st.read<std::int64_t>(0));
  return n;
}

// Mixes two sources: sessions and played questions are counted in SQL, while score, participation
// and the number of answers come from `answers`. These must have been read with the same filter
// `f`, or the figures would describe different selections.
Result<StatsKpis> kpis_of(Connection& conn, const StatsFilter& f, const StatsAnswers& answers) {
  HW_TRY(participants, session_participants(conn, f));
  StatsKpis k;
  {
    std::string body = "SELECT count(*) FROM sessions s WHERE";
    body += sql::sessions;
    HW_TRY(n, count(conn, body, f));
    k.sessions = n;
  }
  {
    // The keywords and the fragments are joined without a space, so `sql::sessions` and
    // `sql::questions` have to bring their own separators at both ends. A question counts once for
    // each session that opened it, not once overall.
    std::string body =
        "SELECT count(*) FROM session_questions sq JOIN sessions s ON s.id = sq.session_id JOIN questions q ON "
        "q.id = sq.question_id WHERE sq.opened_at IS NOT NULL AND sq.excluded_at IS NULL AND";
    body += sql::sessions;
    body += "AND";
    body += sql::questions;
    HW_TRY(n, count(conn, body, f));
    k.questions_played = n;
  }
  // Answers without a score stay out of both the sum and the divisor, so they do not pull the
  // average down: scores of 1.0, 0.5 and none give `mean_pct` 1.5 and 2, not 1.5 and 3.
  double sum = 0;
  std::int64_t scored = 0;
  for (const auto& a : answers) {
    if (!a.score()) continue;
    sum += *a.score();
    ++scored;
  }
  k.avg_score_pct = mean_pct(sum, scored);
  const auto rates = participation_rates(answers, participants);
  // An unweighted mean: every entry of `rates` weighs the same, however many answers stand behind
  // it.
  double rate_sum = 0;
  for (const auto& [_, r] : rates) rate_sum += r;
  k.participation_pct = mean_pct(rate_sum, static_cast<std::int64_t>(rates.size()));
  // Counts the answers without a score too, so this can be larger than the divisor of the average
  // score.
  k.answers = static_cast<std::int64_t>(answers.size());
  return k;
}

}  // namespace

Result<StatsKpis> kpis(Connection& conn, const StatsFilter& f) {
  HW_TRY(base, shared_base(conn, f));
  return kpis_of(conn, f, base->answers);
}

// Reads the base once and derives most figures from its answers; type pool, activity and hints add
// queries of their own. The background task holds `answers` by reference, so `base` has to outlive
// it. It does on early returns too: the future is declared later, is destroyed first, and its
// destructor waits for the task.
Result<StatsOverviewData> overview(Connection& conn, const StatsFilter& f) {
  StatsOverviewData out;
  HW_TRY(base, shared_base(conn, f));
  const auto& answers = base->answers;
  // The hint that walks the answers longest runs beside the rest, which reads the file.
  auto neg_disc = std::async(std::launch::async, [&] { return count_negative_discrimination(answers); });
  HW_TRY(k, kpis_of(conn, f, answers));
  out.kpis = k;

  // A previous period exists only when both ends are given; with an open range `out.prev` stays
  // unset.
  if (f.from && f.to) {
    // The previous period has the same number of days and ends the day before `from`, both ends
    // included. From 2024-03-11 to 2024-03-17 the difference is 6, plus 1 makes 7 days, so the
    // result is 2024-03-04 to 2024-03-10. Without the + 1 it would be a day short.
    HW_TRY(st, conn.prepare("SELECT date(?1, '-' || CAST(julianday(?2) - julianday(?1) + 1 AS INTEGER) || ' days'), "
                            "date(?1, '-1 day')"));
    st.bind(1, *f.from).bind(2, *f.to);
    HW_TRY(has, st.step());
    if (!has) return fail(AppError::db(DbError{101, "query returned no rows"}));
    HW_TRY(range, st.read_row<std::string, std::string>());
    // The copy keeps every other criterion, so the two periods differ in their dates alone. `kpis`
    // then fetches a base for the earlier dates.
    StatsFilter before = f;
    before.from = std::get<0>(range);
    before.to = std::get<1>(range);
    HW_TRY(pk, kpis(conn, before));
    out.prev = pk;
  }

  {
    // Year-month text sorts in time order. A month without a session gets no entry, so the list
    // can have gaps.
    std::string body = "SELECT strftime('%Y-%m', s.started_at) AS m, count(*) FROM sessions s WHERE";
    body += sql::sessions;
    body += "GROUP BY m ORDER BY m";
    HW_TRY(st, prepare_filtered(conn, body, f));
    HW_CHECK(each_row(st, [&](Row& r) { out.activity.push_back({r.t(0), r.i(1)}); }));
  }

  // Live questions per type, whether played or not. Archived ones are left out here although their
  // answers can still appear in `answer_counts`.
  std::map<std::string, std::int64_t> pool;
  {
    std::string body = "SELECT q.qtype, count(*) FROM questions q WHERE q.archived = 0 AND";
    body += sql::questions;
    body += "GROUP BY q.qtype";
    HW_TRY(st, prepare_filtered(conn, body, f));
    HW_CHECK(each_row(st, [&](Row& r) {
      auto t = r.t(0);
      pool[std::move(t)] = r.i(1);
    }));
  }
  std::map<std::string, std::int64_t> answer_counts;
  std::map<std::string, std::unordered_set<std::int64_t>> played;
  {
    // The answers to one asked question come together: its type's entries are looked up
    // once for them.
    std::int64_t* count = nullptr;
    std::optional<std::int64_t> last_asked;
    for (const auto& a : answers) {
      // The empty optional equals no id, so the first answer always sets `count` before it is
      // incremented. The pointer stays good while further types are inserted, because a `std::map`
      // does not move its elements.
      if (last_asked != a.session_question_id()) {
        const std::string type(a.qtype());
        count = &answer_counts[type];
        // Collects ids of asked questions, so one question asked in two sessions counts as two
        // played.
        played[type].insert(a.session_question_id());
        last_asked = a.session_question_id();
      }
      ++*count;
    }
  }
  // The union of both maps, in alphabetical order: a type with questions but no answers gets a
  // row, and so does one with answers but no live question. Figures that are not found keep the
  // row's defaults.
  std::set<std::string> type_names;
  for (const auto& [t, _] : pool) type_names.insert(t);
  for (const auto& [t, _] : answer_counts) type_names.insert(t);
  for (const auto& t : type_names) {
    StatsTypeMix m;
    m.qtype = t;
    if (auto it = answer_counts.find(t); it != answer_counts.end()) m.answers = it->second;
    if (auto it = played.find(t); it != played.end()) m.played = static_cast<std::int64_t>(it->second.size());
    if (auto it = pool.find(t); it != pool.end()) m.pool = it->second;
    out.type_mix.push_back(std::move(m));
  }

  HW_TRY(tree, topic_tree(conn));
  // Score sum and number of scored answers per root topic. `root_of` stores pointers into this
  // map, which survive rehashing because an `unordered_map` keeps its elements in place.
  std::unordered_map<std::int64_t, std::pair<double, std::int64_t>> roots;
  // Each topic's root is found once, not per answer.
  std::unordered_map<std::int64_t, std::pair<double, std::int64_t>*> root_of;
  const StatsAsked* last = nullptr;
  std::pair<double, std::int64_t>* acc = nullptr;  // of the last asked question
  for (const auto& a : answers) {
    if (!a.topic_id() || !a.score()) continue;
    if (a.asked != last) {
      // A topic whose root cannot be found keeps the null pointer, so the search is not repeated,
      // and its answers are dropped by the null check below.
      auto [it, fresh] = root_of.try_emplace(*a.topic_id(), nullptr);
      if (fresh)
        if (auto root = tree.root_of(*a.topic_id())) it->second = &roots[*root];
      acc = it->second;
      last = a.asked;
    }
    if (acc == nullptr) continue;
    acc->first += *a.score();
    ++acc->second;
  }
  for (const auto& [root, acc] : roots) {
    auto name = tree.names.find(root);
    if (name == tree.names.end()) continue;
    // The divisor is at least 1: an entry in `roots` is made only for a scored answer, which is
    // then counted in it at once.
    out.root_topics.push_back({root, name->second, pct1(acc.first / static_cast<double>(acc.second)), acc.second});
  }
  std::stable_sort(out.root_topics.begin(), out.root_topics.end(), [](const auto& a, const auto& b) {
    if (a.score_pct != b.score_pct) return a.score_pct > b.score_pct;
    return a.topic_id < b.topic_id;  // any order would do; this one is stable between calls
  });

  // The base is read once: the hints' statistics take the same rows.
  HW_TRY(never_played, count_never_played(conn, f));
  out.hints.never_played = never_played;
  HW_TRY(playlists, playlist_times(conn, f));
  out.hints.over_plan = count_over_plan(playlists);
  // Waits for the background task and rethrows here anything it threw.
  out.hints.neg_disc = neg_disc.get();
  return out;
}

// Works in passes that depend on each other: first the complete list of months, then the answers
// added up along each topic's path to the root, then the live questions per topic, and last the
// rows in the tree's order.
Result<StatsTopicsData> topics(Connection& conn, const StatsFilter& f) {
  HW_TRY(base, shared_base(conn, f));
  const auto& answers = base->answers;
  HW_TRY(tree, topic_tree(conn));
  StatsTopicsData out;

  std::set<std::string> month_set;
  std::optional<std::int64_t> last_session;  // one session's answers come together
  // Comparing with the last session only saves work; the set is what removes duplicates. A start
  // of "2024-03-11..." is cut to "2024-03".
  for (const auto& a : answers) {
    if (last_session == a.session_id()) continue;
    month_set.emplace(a.started_at().substr(0, 7));
    last_session = a.session_id();
  }
  out.months.assign(month_set.begin(), month_set.end());
  // Keyed by views into `months`, which no longer changes: no text is made per answer.
  std::unordered_map<std::string_view, std::size_t> month_index;
  for (std::size_t i = 0; i < out.months.size(); ++i) month_index[out.months[i]] = i;

  // Running figures of one topic, its subtopics included. `n` counts all answers and `scored`
  // those with a score, so the mean divides by the latter. `monthly` holds a sum and a count for
  // each position in `out.months`.
  struct Acc {
    std::int64_t n = 0;
    double sum = 0;
    std::int64_t scored = 0;
    std::unordered_set<std::int64_t> questions;
    std::optional<std::int64_t> last_question;  // the answers of one asked question come together
    std::vector<std::pair<double, std::int64_t>> monthly;
    std::int64_t total = 0;
  };
  // Keyed by topic id; none is the key of the questions without a topic.
  std::map<std::optional<std::int64_t>, Acc> acc;
  // Sizes `monthly` when the entry is made, so the loop below can index it by month unchecked;
  // `out.months` must therefore be final by now. The returned pointers are kept in `paths` and
  // `no_topic`, which relies on the map never moving its elements.
  auto entry = [&](std::optional<std::int64_t> key) -> Acc* {
    auto [it, fresh] = acc.try_emplace(key);
    if (fresh) it->second.monthly.resize(out.months.size());
    return &it->second;
  };
  // The entries an answer counts in (its topic and the topic's ancestors), found once per
  // topic rather than once per answer.
  std::unordered_map<std::int64_t, std::vector<Acc*>> paths;
  std::vector<Acc*> no_topic;  // made with the first such answer: without one there is no row
  std::optional<std::int64_t> month_of_session;
  std::size_t m = 0;
  const StatsAsked* last = nullptr;
  const std::vector<Acc*>* keys = nullptr;  // of the last asked question
  for (const auto& a : answers) {
    if (a.asked != last) {
      keys = &no_topic;
      if (!a.topic_id() && no_topic.empty()) no_topic.push_back(entry(std::nullopt));
      if (a.topic_id()) {
        auto [it, fresh] = paths.try_emplace(*a.topic_id());
        // With topic 5 under 2 under 1, an answer in topic 5 is added to the entries of 5, 2 and
        // 1, so a parent's figures include its subtopics'.
        if (fresh)
          for (auto id : tree.path_to_root(*a.topic_id())) it->second.push_back(entry(id));
        keys = &it->second;
      }
      last = a.asked;
    }
    // The month depends only on the session's start, so it is looked up again only when the
    // session changes. The first pass has put every month into the index.
    if (month_of_session != a.session_id()) {
      m = month_index[a.started_at().substr(0, 7)];
      month_of_session = a.session_id();
    }
    for (Acc* e : *keys) {
      ++e->n;
      // Skips the set insertion while the same question repeats; the set still handles a question
      // that comes back later.
      if (e->last_question != a.question_id()) {
        e->questions.insert(a.question_id());
        e->last_question = a.question_id();
      }
      if (a.score()) {
        e->sum += *a.score();
        ++e->scored;
        e->monthly[m].first += *a.score();
        ++e->monthly[m].second;
      }
    }
  }

  // Ids of the live questions that pass the filter. `row_of` uses them to keep archived questions
  // out of the played count.
  std::unordered_set<std::int64_t> active;
  std::unordered_map<std::int64_t, std::int64_t> totals;
  std::int64_t total_without_topic = 0;
  {
    std::string body = "SELECT q.id, q.topic_id FROM questions q WHERE q.archived = 0 AND";
    body += sql::questions;
    HW_TRY(st, prepare_filtered(conn, body, f));
    HW_CHECK(each_row(st, [&](Row& r) {
      active.insert(r.i(0));
      const auto topic = r.oi(1);
      if (!topic) {
        ++total_without_topic;
        return;
      }
      // One question raises the total of every topic on its path, so the totals of all rows can
      // add up to more than the number of questions.
      for (auto id : tree.path_to_root(*topic)) ++totals[id];
    }));
  }

  // A null `e` stands for a topic without answers. Its months are still filled, with empty values,
  // so that every row has as many as `out.months`.
  auto row_of = [&](const Acc* e, StatsTopicRow& row) {
    if (e == nullptr) {
      row.monthly.assign(out.months.size(), std::nullopt);
      return;
    }
    row.n = e->n;
    row.score_pct = mean_pct(e->sum, e->scored);
    // Counts the ids found in both sets by walking the smaller one: with played {1, 2, 3} and live
    // {2, 3, 4, 5} it looks up three ids and finds 2.
    const auto& small = e->questions.size() <= active.size() ? e->questions : active;
    const auto& large = &small == &active ? e->questions : active;
    for (auto id : small) row.played_questions += large.contains(id) ? 1 : 0;
    for (const auto& [sum, n] : e->monthly) row.monthly.push_back(mean_pct(sum, n));
  };
  for (const auto& [id, depth] : tree.order) {
    StatsTopicRow row;
    row.topic_id = id;
    row.depth = depth;
    if (auto it = tree.names.find(id); it != tree.names.end()) row.name = it->second;
    auto it = acc.find(id);
    row_of(it == acc.end() ? nullptr : &it->second, row);
    if (auto t = totals.find(id); t != totals.end()) row.total_questions = t->second;
    out.rows.push_back(std::move(row));
  }
  // The row without a topic comes last, and only if some answer lacks a topic; unplayed questions
  // without one do not create it. Under a topic filter it is left out.
  if (!f.topic_id) {
    if (auto it = acc.find(std::nullopt); it != acc.end()) {
      StatsTopicRow row;
      row_of(&it->second, row);
      row.total_questions = total_without_topic;
      out.rows.push_back(std::move(row));
    }
  }
  return out;
}

// One point per session that has an answer in the selection, in the order the sessions first
// appear in the base. A given `topic_id` replaces the filter's; otherwise the filter's own stays
// in force.
Result<std::vector<TopicTrendPoint>> topic_longitudinal(Connection& conn, const StatsFilter& f,
                                                        std::optional<std::int64_t> topic_id) {
  StatsFilter copy = f;
  if (topic_id) copy.topic_id = topic_id;
  HW_TRY(base, shared_base(conn, copy));
  const auto& answers = base->answers;
  struct Acc {
    TopicTrendPoint point;
    double sum = 0;
    std::int64_t scored = 0;
  };
  std::vector<Acc> sessions;
  // Holds positions, not pointers, because `sessions` moves its elements as it grows.
  std::unordered_map<std::int64_t, std::size_t> index;
  std::optional<std::int64_t> last_session;  // one session's answers come together
  std::size_t at = 0;
  for (const auto& a : answers) {
    if (last_session != a.session_id()) {
      auto [it, fresh] = index.try_emplace(a.session_id(), sessions.size());
      if (fresh) sessions.push_back({{a.session_id(), std::string(a.started_at()), 0, std::nullopt}, 0, 0});
      at = it->second;
      last_session = a.session_id();
    }
    Acc& s = sessions[at];
    ++s.point.n;
    if (a.score()) {
      s.sum += *a.score();
      ++s.scored;
    }
  }
  std::vector<TopicTrendPoint> out;
  for (auto& s : sessions) {
    // A session whose answers all lack a score still gives a point: its `n` is set and `mean_pct`
    // receives a count of 0.
    s.point.score_pct = mean_pct(s.sum, s.scored);
    out.push_back(std::move(s.point));
  }
  return out;
}

}  // namespace hw::store::stats
