// The balances: of a session's participants, of its groups, and of a course's named
// participants over its sessions.
#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "analyse/analyse.hpp"
#include "question/analysis.hpp"
#include "store/core/rows.hpp"
#include "store/core/store.hpp"
#include "text/text.hpp"

namespace hw::analyse {

using rohdaten::GradedCounts;

namespace {

// A participant without an entry counts as zero right and zero answered, so callers need not tell
// someone who answered nothing gradable from someone who did.
GradedCounts::Count count_of(const GradedCounts& g, std::int64_t sp) {
  auto it = g.counts.find(sp);
  return it == g.counts.end() ? GradedCounts::Count{} : it->second;
}

}  // namespace

Result<SessionBalance> session_balance(store::Connection& conn, std::int64_t session_id) {
  HW_TRY(counts, rohdaten::gradable_questions(conn, session_id, false));
  SessionBalance out;
  out.graded = counts.graded;
  // The plenum and the groups' own entries are session participants too; they are left out here so
  // that they take no place and do not shift the mean or the median.
  HW_TRY(st, conn.prepare("SELECT id, display_label, COALESCE(short_code, '') FROM session_participants WHERE "
                          "session_id = ?1 AND client_id <> 'plenum' AND client_id NOT LIKE 'group-%' ORDER BY id"));
  st.bind(1, session_id);
  HW_CHECK(store::each_row(st, [&](store::Row& r) {
    const auto id = r.i(0);
    BalanceParticipant p;
    p.label = r.t(1);
    p.code = r.t(2);
    const auto c = count_of(counts, id);
    p.right = c.right;
    p.answered = c.answered;
    out.participants.push_back(std::move(p));
  }));
  // Among equal right counts, whoever answered more comes first, then the smaller label. This
  // settles only the order of the list, as the place depends on the right count alone.
  std::stable_sort(out.participants.begin(), out.participants.end(), [](const auto& a, const auto& b) {
    if (a.right != b.right) return a.right > b.right;
    if (a.answered != b.answered) return a.answered > b.answered;
    return a.label < b.label;
  });
  // Relies on the sort above, since a tie is found by looking at the neighbour before. Right
  // counts of 5, 5 and 3 give places 1, 1 and 3: the place after a tie skips ahead.
  for (std::size_t i = 0; i < out.participants.size(); ++i) {
    auto& p = out.participants[i];
    p.place = i > 0 && p.right == out.participants[i - 1].right ? out.participants[i - 1].place : i + 1;
  }
  // One entry for each possible right count from 0 to graded, so 4 graded questions give 5
  // entries. The min below puts a count above graded into the last entry instead of writing past
  // the end.
  out.distribution.assign(out.graded + 1, 0);
  std::vector<double> rights;
  double sum = 0;
  for (const auto& p : out.participants) {
    ++out.distribution[std::min<std::uint64_t>(p.right, out.graded)];
    sum += static_cast<double>(p.right);
    rights.push_back(static_cast<double>(p.right));
  }
  // With no participants the mean stays unset, which also avoids dividing by zero. Participants
  // who answered nothing are in the list and pull the mean down.
  if (!out.participants.empty()) out.mean = sum / static_cast<double>(out.participants.size());
  out.median = analysis::median(std::move(rights));
  return out;
}

Result<GroupBalance> group_balance(store::Connection& conn, std::int64_t session_id) {
  // The answers are loaded once and handed to both counts below, the one for single work and the
  // one for group work.
  HW_TRY(answers, rohdaten::load_answers(conn, session_id));
  HW_TRY(single, rohdaten::gradable_questions(conn, session_id, false, answers));
  HW_TRY(group, rohdaten::gradable_questions(conn, session_id, true, answers));
  GroupBalance out;
  out.graded_single = single.graded;
  out.graded_group = group.graded;
  // The members come as one comma-separated text per group. A group without members gets NULL
  // there, and still gives a row with zero members and no mean.
  HW_TRY(st, conn.prepare("SELECT g.round, g.name, g.group_sp_id, (SELECT group_concat(m.session_participant_id, ',') "
                          "FROM session_group_members m WHERE m.group_id = g.id) FROM session_groups g WHERE "
                          "g.session_id = ?1 ORDER BY g.round, g.id"));
  st.bind(1, session_id);
  HW_CHECK(store::each_row(st, [&](store::Row& r) {
    BalanceGroup g;
    g.round = r.i(0);
    g.name = r.t(1);
    const auto sp = r.i(2);
    const auto members = r.ot(3);
    if (!r.ok()) return;
    if (members) {
      // Takes one piece per turn. For "7,9" the first turn reads 7 and leaves "9"; the second
      // finds no comma, reads 9 and then stops, so the end test has to come after the piece is
      // used.
      std::string_view rest = *members;
      while (true) {
        const auto comma = rest.find(',');
        const auto piece = text::trim(rest.substr(0, comma));
        std::int64_t id = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), id);
        // Only a piece that is a number from end to end counts as a member; anything else is
        // skipped and enters neither the sum nor the divisor.
        if (ec == std::errc() && end == piece.data() + piece.size() && !piece.empty()) {
          ++g.members;
          g.single_sum += count_of(single, id).right;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    // Every member counts in the divisor, whether they answered or not: right counts of 2, 0 and 4
    // make a sum of 6 and a mean of 2.
    if (g.members > 0) g.single_mean = static_cast<double>(g.single_sum) / static_cast<double>(g.members);
    const auto c = count_of(group, sp);
    g.group_right = c.right;
    g.group_answered = c.answered;
    out.groups.push_back(std::move(g));
  }));
  return out;
}

Result<std::vector<CourseHistory>> course_history(store::Connection& conn, const store::stats::StatsFilter& f) {
  // The sessions with named people come from one pass over the participants: asking each
  // session for its own looked them up row by row through the session index.
  HW_TRY(sessions, conn.prepare(
                       "SELECT s.id, s.started_at, c.id, c.name, COALESCE(c.semester, '') FROM sessions s JOIN courses c "
                       "ON c.id = s.course_id WHERE s.ended_at IS NOT NULL AND s.probe = 0 AND (?1 IS NULL OR "
                       "date(s.started_at) >= date(?1)) AND (?2 IS NULL OR date(s.started_at) <= date(?2)) AND (?3 IS "
                       "NULL OR s.course_id = ?3) AND (?4 = 1 OR COALESCE(c.is_sample, 0) = 0) AND s.id IN (SELECT "
                       "sp.session_id FROM session_participants sp WHERE sp.participant_id IS NOT NULL AND "
                       "sp.client_id <> 'plenum' AND sp.client_id NOT LIKE 'group-%') ORDER BY c.name, c.id, "
                       "s.started_at, s.id"));
  // A NULL in one of the first three parameters switches its condition off; the fourth set to 1
  // lets sample courses in.
  sessions.bind(1, f.from).bind(2, f.to).bind(3, f.course_id).bind(4, f.include_samples ? 1 : 0);
  struct Picked {
    std::int64_t id = 0, course = 0;
    std::string started_at, name, semester;
  };
  // Keeps the query's order by course name and course id, so the sessions of one course stand next
  // to each other. The loop below needs this to know when a new course begins.
  std::vector<Picked> picked;
  HW_CHECK(store::each_row(sessions, [&](store::Row& r) {
    Picked p;
    p.id = r.i(0);
    p.started_at = r.t(1);
    p.course = r.i(2);
    p.name = r.t(3);
    p.semester = r.t(4);
    picked.push_back(std::move(p));
  }));

  // Active participants are listed even if they attended none of the sessions; a NULL in the
  // active column counts as active.
  HW_TRY(active, conn.prepare("SELECT id, display_name FROM participants WHERE course_id = ?1 AND "
                              "COALESCE(active, 1) = 1 ORDER BY id"));
  // This one does not ask whether the person is active, so someone no longer active still appears
  // through a session they attended.
  HW_TRY(linked, conn.prepare("SELECT sp.id, sp.participant_id, p.display_name FROM session_participants sp JOIN "
                              "participants p ON p.id = sp.participant_id WHERE sp.session_id = ?1 AND sp.client_id <> "
                              "'plenum' AND sp.client_id NOT LIKE 'group-%' ORDER BY sp.id"));
  std::vector<CourseHistory> out;
  // Maps a participant id to an index in the current course's persons. An index stays valid while
  // that vector grows, where a pointer would not.
  std::unordered_map<std::int64_t, std::size_t> person_of;
  for (const auto& s : picked) {
    HW_TRY(counts, rohdaten::gradable_questions(conn, s.id, false));
    if (out.empty() || out.back().course_id != s.course) {
      CourseHistory h;
      h.course_id = s.course;
      h.name = s.name;
      h.semester = s.semester;
      // The indexes belong to the previous course's list and would point at the wrong people in
      // the new one.
      person_of.clear();
      active.reset();
      active.bind(1, s.course);
      HW_CHECK(store::each_row(active, [&](store::Row& r) {
        HistoryPerson p;
        p.participant_id = r.i(0);
        p.name = r.t(1);
        person_of[p.participant_id] = h.persons.size();
        h.persons.push_back(std::move(p));
      }));
      out.push_back(std::move(h));
    }
    // Taken only after the push above, which may move the elements of out; it must not be kept
    // beyond this turn.
    CourseHistory& h = out.back();
    h.sessions.push_back({s.id, s.started_at, counts.graded});
    // Gives everyone known so far an empty entry for this session, which keeps each person's list
    // as long as the list of sessions.
    for (auto& p : h.persons) p.right.emplace_back();
    linked.reset();
    linked.bind(1, s.id);
    HW_CHECK(store::each_row(linked, [&](store::Row& r) {
      const auto sp = r.i(0);
      const auto pid = r.i(1);
      auto name = r.t(2);
      if (!r.ok()) return;
      auto [it, fresh] = person_of.try_emplace(pid, h.persons.size());
      if (fresh) {
        HistoryPerson p;
        p.participant_id = pid;
        p.name = std::move(name);
        // The current session is already in h.sessions, so its entry is included: someone first
        // seen in the third session starts with three empty entries, and the last is filled below.
        p.right.assign(h.sessions.size(), std::nullopt);
        h.persons.push_back(std::move(p));
      }
      HistoryPerson& p = h.persons[it->second];
      const std::uint64_t right = count_of(counts, sp).right;
      // The last entry is the one for this session. If a person turns up twice with 3 and then 5
      // right, the sum grows by 3 and then by 2, while graded_sum and attended grow only the first
      // time.
      auto& entry = p.right.back();
      if (!entry) {
        entry = right;
        p.right_sum += right;
        p.graded_sum += counts.graded;
        ++p.attended;
      } else if (right > *entry) {
        // The same person under a second session participant: the better count holds.
        p.right_sum += right - *entry;
        entry = right;
      }
    }));
  }
  // Sorting has to wait until all sessions are through, because person_of refers to persons by
  // their position.
  for (auto& h : out)
    std::stable_sort(h.persons.begin(), h.persons.end(), [](const HistoryPerson& a, const HistoryPerson& b) {
      // Names are compared in lower case, and the participant id keeps people of the same name in
      // a fixed order.
      const auto la = text::to_lower(a.name), lb = text::to_lower(b.name);
      if (la != lb) return la < lb;
      return a.participant_id < b.participant_id;
    });
  return out;
}

Result<SessionBalance> stats_session_bilanz(store::Store& store, std::int64_t session_id) {
  return store.with_lock([&](store::Connection& c) { return session_balance(c, session_id); });
}
Result<GroupBalance> stats_gruppen_bilanz(store::Store& store, std::int64_t session_id) {
  return store.with_lock([&](store::Connection& c) { return group_balance(c, session_id); });
}
Result<std::vector<CourseHistory>> stats_kurs_verlauf(store::Store& store, const store::stats::StatsFilter& f) {
  return store.with_lock([&](store::Connection& c) -> Result<std::vector<CourseHistory>> {
    // A reversed date range is refused up front; the query itself would just find no sessions and
    // return an empty list.
    if (auto refused = store::stats::reversed_range(c, f)) return fail(std::move(*refused));
    return course_history(c, f);
  });
}

}  // namespace hw::analyse
