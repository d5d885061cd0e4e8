// The exit-ticket history and the course statistics with the engagement curve.
#include <algorithm>
#include <limits>
#include <map>
#include <unordered_set>

#include "store/core/rows.hpp"
#include "store/stats/detail.hpp"

namespace hw::store::stats {

// Both statistics fold rows into one accumulator per session, found through a map from session id
// to vector position, so the vector keeps the order of first appearance. The ticket history runs
// its own filtered query and averages three integer ratings per session out of the JSON payloads.
// The course statistics walk the answers of the shared base twice: first for the session rows,
// which are then grouped into courses, and again for each question's position within its session,
// from which the engagement curve is averaged. The participation rates feed both results and are
// therefore computed before either walk.
Result<std::vector<TicketRow>> ticket_history(Connection& conn, const StatsFilter& f) {
  // json_valid first: one question with damaged variants must not fail the history.
  std::string body =
      "SELECT s.id, s.started_at, s.course_id, (SELECT co.name FROM courses co WHERE co.id = s.course_id), "
      "a.payload_json";
  // From the few exit-ticket questions to their answers: SQLite's own choice began with
  // every answer.
  body +=
      " FROM questions q CROSS JOIN session_questions sq ON sq.question_id = q.id CROSS JOIN sessions s ON s.id = "
      "sq.session_id CROSS JOIN answers a ON a.session_question_id = sq.id JOIN session_participants sp ON sp.id = "
      "a.session_participant_id ";
  // A null client_id makes both comparisons null, so such a participant's answers drop out as
  // well.
  body += "WHERE sp.client_id <> 'plenum' AND sp.client_id NOT LIKE 'group-%' AND";
  body += sql::excluded;
  body += "AND";
  body += sql::sessions;
  // With damaged JSON the CASE yields null, and the question can still match by its stored title.
  // The sort order becomes the order of the history, because sessions are appended as they first
  // appear.
  body +=
      "AND q.qtype = 'scale' AND (q.title IN (?6, ?7) OR CASE WHEN json_valid(q.i18n_json) THEN "
      "json_extract(q.i18n_json, '$.de.title') = ?6 OR json_extract(q.i18n_json, '$.en.title') = ?7 END) "
      "ORDER BY s.started_at, s.id";
  HW_TRY(st, prepare_filtered(conn, body, f));
  // Slots 1 to 5 already hold the filter. The stored title may equal either text, while each
  // translation is compared only with the text of its own language.
  st.bind(6, "Rückmeldung zur Einheit").bind(7, "Feedback on this lesson");

  struct Acc {
    TicketRow row;
    double sum[3] = {0, 0, 0};
    std::int64_t n[3] = {0, 0, 0};
  };
  std::vector<Acc> sessions;
  std::unordered_map<std::int64_t, std::size_t> index;
  static constexpr const char* keys[3] = {"tempo", "klar", "nutzen"};
  HW_CHECK(each_row(st, [&](Row& r) {
    const auto id = r.i(0);
    auto started = r.t(1);
    const auto course_id = r.oi(2);
    auto course = r.ot(3);
    if (!r.ok()) return;
    const auto payload = parse_or_null(r.raw_text(4));
    if (!payload.is_object()) return;
    auto values = payload.find("values");
    if (values == payload.end() || !values->is_object()) return;
    // The payload checks come first, so a session without a single usable values object gets no
    // row. The current size is the position of the entry about to be pushed: 0 for the first
    // session, 1 for the second.
    auto [it, fresh] = index.try_emplace(id, sessions.size());
    if (fresh) {
      Acc a;
      a.row.session_id = id;
      a.row.started_at = std::move(started);
      a.row.course_id = course_id;
      a.row.course = std::move(course);
      sessions.push_back(std::move(a));
    }
    Acc& a = sessions[it->second];
    // Counts the answer even if none of its ratings is usable, so n may exceed the divisor of a
    // mean. Three answers with tempo 4, 5 and 3.5 give n = 3 and a tempo of 9 / 2 = 4.5.
    ++a.row.n;
    for (int k = 0; k < 3; ++k) {
      auto v = values->find(keys[k]);
      if (v == values->end()) continue;
      // Integers only: a float rating (3.5, also 4.0) or an integer past the signed range counts nothing.
      if (v->is_number_integer() && !(v->is_number_unsigned() &&
                                      v->get<std::uint64_t>() > static_cast<std::uint64_t>(
                                                                     std::numeric_limits<std::int64_t>::max()))) {
        a.sum[k] += static_cast<double>(v->get<std::int64_t>());
        ++a.n[k];
      }
    }
  }));
  std::vector<TicketRow> out;
  for (auto& a : sessions) {
    auto mean = [&](int k) -> std::optional<double> {
      // None keeps "nobody rated this" apart from a real mean of 0, and avoids dividing by zero.
      if (a.n[k] == 0) return std::nullopt;
      return a.sum[k] / static_cast<double>(a.n[k]);
    };
    a.row.tempo = mean(0);
    a.row.klar = mean(1);
    a.row.nutzen = mean(2);
    out.push_back(std::move(a.row));
  }
  return out;
}

Result<StatsCoursesData> courses(Connection& conn, const StatsFilter& f) {
  HW_TRY(base, shared_base(conn, f));
  // A reference into base, which must outlive both walks; the asked pointers compared below come
  // from these answers too.
  const auto& answers = base->answers;
  HW_TRY(participants, session_participants(conn, f));
  const auto rates = participation_rates(answers, participants);
  std::unordered_map<std::int64_t, std::string> names;
  {
    HW_TRY(st, conn.prepare("SELECT id, name FROM courses"));
    HW_CHECK(each_row(st, [&](Row& r) {
      const auto id = r.i(0);
      names[id] = r.t(1);
    }));
  }

  struct Acc {
    std::int64_t session_id = 0;
    std::optional<std::int64_t> course_id;
    std::string started_at;
    std::int64_t n = 0;
    double sum = 0;
    std::int64_t scored = 0;
    std::unordered_set<std::int64_t> seen;
    std::vector<double> rates;
  };
  std::vector<Acc> sessions;
  std::unordered_map<std::int64_t, std::size_t> index;
  // The answers of one asked question come together, and so do those of one session.
  const StatsAsked* last = nullptr;
  std::size_t at = 0;
  for (const auto& a : answers) {
    // The session lookup runs once per run of answers to the same asked question; in between, the
    // position in at stays valid.
    if (a.asked != last) {
      auto [it, fresh] = index.try_emplace(a.session_id(), sessions.size());
      if (fresh) {
        Acc s;
        s.session_id = a.session_id();
        s.course_id = a.course_id();
        s.started_at = a.started_at();
        sessions.push_back(std::move(s));
      }
      at = it->second;
      Acc& s = sessions[at];
      // A question adds its rate once per session, even if its answers were to come in several
      // runs.
      if (s.seen.insert(a.session_question_id()).second)
        if (auto r = rates.find(a.session_question_id()); r != rates.end()) s.rates.push_back(r->second);
      last = a.asked;
    }
    Acc& s = sessions[at];
    ++s.n;
    // An answer without a score counts in n but not in the divisor: scores 1, 0.5 and none give n
    // = 3 and a mean of 1.5 / 2.
    if (a.score()) {
      s.sum += *a.score();
      ++s.scored;
    }
  }

  StatsCoursesData out;
  std::map<std::optional<std::int64_t>, std::size_t> group_of;
  for (const auto& s : sessions) {
    CourseSessionRow row;
    row.session_id = s.session_id;
    row.started_at = s.started_at;
    row.n = s.n;
    row.score_pct = mean_pct(s.sum, s.scored);
    if (auto p = participants.find(s.session_id); p != participants.end()) row.participants = p->second;
    double rsum = 0;
    // Each question weighs the same here, however many answers it got.
    for (double r : s.rates) rsum += r;
    row.answer_rate_pct = mean_pct(rsum, static_cast<std::int64_t>(s.rates.size()));
    // Sessions without a course share the group under the empty key. The stored positions hold
    // only until out.courses is sorted.
    auto [g, fresh] = group_of.try_emplace(s.course_id, out.courses.size());
    if (fresh) {
      CourseStats c;
      c.course_id = s.course_id;
      if (s.course_id)
        if (auto n = names.find(*s.course_id); n != names.end()) c.name = n->second;
      out.courses.push_back(std::move(c));
    }
    out.courses[g->second].sessions.push_back(std::move(row));
  }
  // Courses of the same name need the id as a tie-break, since std::sort promises no order for
  // equals. The sessions inside a course keep the order in which the answers first reached them.
  std::sort(out.courses.begin(), out.courses.end(), [](const CourseStats& a, const CourseStats& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.course_id < b.course_id;  // none before any id
  });

  // Positions: the session's answered questions by sort order, then id, from 1.
  std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> per_session;
  // A position is known only once all of the session's answered questions are collected, hence the
  // second walk; this set keeps a question from taking two places.
  std::unordered_set<std::int64_t> listed;
  last = nullptr;
  for (const auto& a : answers) {
    if (a.asked == last) continue;
    last = a.asked;
    if (listed.insert(a.session_question_id()).second)
      per_session[a.session_id()].emplace_back(a.sort_order(), a.session_question_id());
  }
  std::map<std::int64_t, std::pair<double, std::int64_t>> positions;
  for (auto& [_, list] : per_session) {
    std::sort(list.begin(), list.end());
    // A question without a rate still occupies its place. With (10, 7), (10, 9) and (20, 3),
    // question 3 counts at position 3 even if question 9 has no rate. Places after the 25th are
    // left out.
    for (std::size_t i = 0; i < list.size() && i < 25; ++i) {
      auto r = rates.find(list[i].second);
      if (r == rates.end()) continue;
      // The entry is created, starting from zeros, only once a rate is found, so the count divided
      // by below is at least 1.
      auto& [sum, n] = positions[static_cast<std::int64_t>(i + 1)];
      sum += r->second;
      ++n;
    }
  }
  // The map yields positions in ascending order. Rates 0.8 and 0.6 at one position average to 1.4
  // / 2 = 0.7, with a count of 2.
  for (const auto& [pos, acc] : positions)
    out.engagement.push_back({pos, pct1(acc.first / static_cast<double>(acc.second)), acc.second});
  return out;
}

}  // namespace hw::store::stats
