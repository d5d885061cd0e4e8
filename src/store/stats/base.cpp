// The filter, the shared SQL blocks and the answer base of every statistic.
#include <cmath>
#include <unordered_set>

#include "json/lenient.hpp"
#include "i18n.hpp"
#include "question/analysis.hpp"
#include "store/core/rows.hpp"
#include "store/stats/detail.hpp"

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

const std::string_view questions =
    " (?4 IS NULL OR q.topic_id IN (SELECT id FROM topic_sub)) AND (?5 = 1 OR q.topic_id IS NULL OR "
    "q.topic_id NOT IN (SELECT id FROM sample_topic) OR EXISTS (SELECT 1 FROM session_questions rq JOIN "
    "sessions rs ON rs.id = rq.session_id WHERE rq.question_id = q.id AND rs.probe = 0 AND "
    "COALESCE((SELECT rc.is_sample FROM courses rc WHERE rc.id = rs.course_id), 0) = 0)) ";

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
  return AppError::invalid(std::string(i18n::tr("Das Enddatum liegt vor dem Anfangsdatum.",
                                                "The end date lies before the start date.")));
}

Result<StatsBase> prepare_filtered_answers(Connection& conn, const StatsFilter& f) {
  // The cloze body is asked for once per cloze question below, not per answer row:
  // only a cloze answer's grade reads it.
  std::string body =
      "SELECT s.id, s.started_at, s.course_id, sq.id, sq.question_id, q.qtype, q.topic_id, sq.round, "
      "sq.sort_order, q.time_budget_s, a.time_taken_s, a.session_participant_id, sp.client_id, q.options_json, "
      "a.payload_json, a.grade";
  body += sql::answer_joins;
  body += "WHERE sp.client_id <> 'plenum' AND";
  body += sql::excluded;
  body += "AND";
  body += sql::sessions;
  body += "AND";
  body += sql::questions;
  body += "ORDER BY s.started_at, s.id, sq.sort_order, sq.id";
  HW_TRY(st, prepare_filtered(conn, body, f));
  StatsBase out;
  // Room for every stored answer, found in one step of the key's index: the pages of
  // room a filter leaves unused are never touched, and the base is not copied as it
  // grows.
  HW_TRY(bound, conn.query_value<std::optional<std::int64_t>>("SELECT max(id) FROM answers"));
  if (bound && *bound && **bound > 0) out.answers.reserve(static_cast<std::size_t>(**bound));
  // What an answer takes from its question (read from the question's first row) and what
  // grading takes from it (read when the first answer needs grading). Many answers to
  // one question repeat the same payload text (the same choice, the same number): their
  // grade is looked up instead of parsing and grading the text again. The memo is
  // bounded, so that a question whose answers are all different keeps only a few.
  struct Question {
    const StatsQuestionInfo* info = nullptr;
    bool automatic = false;
    bool graded_once = false;
    nlohmann::json options;
    std::string cloze_body;
    TextMap<analysis::Grade> graded;
  };
  std::unordered_map<std::int64_t, Question> questions;
  // Rows come grouped by session, and within it by asked question: the per-session and
  // per-question columns are read when the group changes. They are the same in each row
  // of the group, so a refused value still fails on the group's first row.
  std::int64_t last_session = 0, last_question = 0;
  bool in_session = false, in_question = false;
  const StatsSessionInfo* session = nullptr;
  Question* q = nullptr;
  std::optional<DbError> failed;
  HW_CHECK(each_row(st, [&](Row& r) {
    if (failed) return;
    StatsAnswer a;
    a.session_id = r.i(0);
    if (!in_session || last_session != a.session_id) {
      StatsSessionInfo info{r.t(1), r.oi(2)};
      if (!r.ok()) return;
      session = &out.sessions.emplace_back(std::move(info));
      last_session = a.session_id;
      in_session = true;
      in_question = false;
    }
    a.session = session;
    a.session_question_id = r.i(3);
    a.question_id = r.i(4);
    if (!in_question || last_question != a.question_id) {
      auto [it, fresh] = questions.try_emplace(a.question_id);
      if (fresh) {
        const std::string qtype = r.t(5);
        StatsQuestionInfo info{qtype, r.oi(6), r.oi(9), question::parse_type(qtype)};
        if (!r.ok()) {
          questions.erase(it);
          return;
        }
        it->second.automatic = analysis::grades_automatically(info.qtype);
        it->second.info = &out.questions.emplace_back(std::move(info));
      }
      q = &it->second;
      last_question = a.question_id;
      in_question = true;
    }
    a.question = q->info;
    a.round = r.i(7);
    a.sort_order = r.i(8);
    a.time_taken_s = r.get<std::optional<double>>(10);
    a.session_participant_id = r.i(11);
    a.is_group = r.raw_text(12).starts_with("group-");
    if (!r.ok()) return;
    const auto grade = r.oi(15);
    if (grade) {
      a.score = static_cast<double>(*grade) / 100.0;
      a.correct = *grade >= 100;
      out.answers.push_back(a);
      return;
    }
    if (q->automatic) {
      if (!q->graded_once) {
        q->options = ::hw::json::parse_lenient_or(r.raw_text(13), nullptr);
        if (q->info->type == question::QuestionType::cloze) {
          auto cloze = conn.query_value<std::optional<std::string>>(
              "SELECT hw_cloze_body(body_md, i18n_json) FROM questions WHERE id = ?1", a.question_id);
          if (!cloze) {
            failed = std::move(cloze.error());
            return;
          }
          if (*cloze && **cloze) q->cloze_body = std::move(***cloze);
        }
        q->graded_once = true;
      }
      const std::string_view payload_text = r.raw_text(14);
      auto known = q->graded.find(payload_text);
      analysis::Grade g;
      if (known != q->graded.end()) {
        g = known->second;
      } else {
        const nlohmann::json payload = ::hw::json::parse_lenient_or(payload_text, nullptr);
        g = analysis::grade(q->info->qtype, q->options, q->cloze_body, payload);
        if (q->graded.size() < kTextMemo) q->graded.emplace(payload_text, g);
      }
      a.score = g.score;
      a.correct = g.correct;
    }
    out.answers.push_back(a);
  }));
  if (failed) return fail(AppError::db(std::move(*failed)));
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
    const std::vector<StatsAnswer>& answers, const std::unordered_map<std::int64_t, std::int64_t>& participants) {
  struct Tally {
    std::int64_t session_id = 0;
    std::int64_t n = 0;
    bool group = false;
  };
  std::unordered_map<std::int64_t, Tally> tallies;
  for (const auto& a : answers) {
    auto [it, fresh] = tallies.try_emplace(a.session_question_id);
    if (fresh) it->second.session_id = a.session_id;
    ++it->second.n;
    it->second.group = it->second.group || a.is_group;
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
  HW_TRY(st, conn.prepare("SELECT id, parent_id, name, sort_order, archived FROM topics"));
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

}  // namespace hw::store::stats
