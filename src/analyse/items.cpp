// The item analysis of one session: per asked question its answers, difficulty,
// discrimination, options, times, chart, confidence and audience segments.
#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "json/access.hpp"
#include "json/lenient.hpp"
#include "analyse/analyse.hpp"
#include "question/analysis.hpp"
#include "rohdaten/antworttext.hpp"
#include "session/results.hpp"
#include "store/core/rows.hpp"
#include "store/core/store.hpp"
#include "store/questions/loc.hpp"

namespace hw::analyse {

using nlohmann::json;
using rohdaten::CountedAnswer;

namespace {

using hw::json::member;

// Accepts both payload shapes, a single string "choice" and an array "choices", so callers need
// not know the question type. Values that are not strings never match.
bool chose(const json& payload, const std::string& id) {
  if (const auto* c = member(payload, "choice"); c != nullptr && c->is_string() && c->get_ref<const std::string&>() == id)
    return true;
  if (const auto* cs = member(payload, "choices"); cs != nullptr && cs->is_array())
    for (const auto& e : *cs)
      if (e.is_string() && e.get_ref<const std::string&>() == id) return true;
  return false;
}

// Gives JSON null when the question's type is unknown. Ideas take their own path because their
// result needs the participant and the cluster of each entry; the other types need only the
// payloads.
json chart_of(const SessionQuestionRow& q, const std::vector<const CountedAnswer*>& list) {
  if (!q.type) return nullptr;
  if (*q.type == question::QuestionType::ideas) {
    std::vector<session::IdeaInput> entries;
    for (const auto* a : list) entries.push_back({std::to_string(a->session_participant_id), a->payload, a->cluster});
    return session::ideas_result(q.session_question_id, entries, {});
  }
  return type_chart(*q.type, q.options, [&] {
    std::vector<json> out;
    out.reserve(list.size());
    for (const auto* a : list) out.push_back(a->payload);
    return out;
  });
}

}  // namespace

// Keeps a question that was opened or that has at least one answer row, so questions merely
// planned for the session are left out. The EXISTS test does not look at excluded_at: a question
// whose answers are all excluded still appears. The inner count covers excluded answers, without
// those of the client 'plenum'.
Result<std::vector<SessionQuestionRow>> load_session_questions(store::Connection& conn, std::int64_t session_id) {
  HW_TRY(st, conn.prepare(
                 "SELECT sq.id, sq.question_id, q.title, q.qtype, sq.round, q.options_json, "
                 "hw_cloze_body(q.body_md, q.i18n_json), sq.excluded_at IS NOT NULL, (SELECT count(*) FROM answers a "
                 "JOIN session_participants sp ON sp.id = a.session_participant_id WHERE a.session_question_id = sq.id "
                 "AND a.excluded_at IS NOT NULL AND sp.client_id <> 'plenum') FROM session_questions sq JOIN questions q "
                 "ON q.id = sq.question_id WHERE sq.session_id = ?1 AND (sq.opened_at IS NOT NULL OR EXISTS (SELECT 1 "
                 "FROM answers a WHERE a.session_question_id = sq.id)) ORDER BY sq.sort_order, sq.id"));
  st.bind(1, session_id);
  std::vector<SessionQuestionRow> out;
  HW_CHECK(store::each_row(st, [&](store::Row& r) {
    SessionQuestionRow q;
    // Columns are read by their position in the SELECT above, 0 to 8; a column added or moved
    // there must be followed here.
    q.session_question_id = r.i(0);
    q.question_id = r.i(1);
    q.title = r.t(2);
    q.qtype = r.t(3);
    q.type = question::parse_type(q.qtype);
    q.round = r.i(4);
    q.options = ::hw::json::parse_lenient_or(r.raw_text(5), nullptr);
    q.body_md = r.t(6);
    q.excluded = r.b(7);
    q.excluded_answers = r.i(8);
    out.push_back(std::move(q));
  }));
  return out;
}

// Takes the first poll whose options carry "segment": true and maps each participant to the text
// of the option they chose. Further polls marked this way are ignored. Without such a poll there
// is no segmentation, and the items get no segments.
std::optional<Segmentation> session_segmentation(const std::vector<SessionQuestionRow>& questions,
                                                 const std::vector<CountedAnswer>& answers) {
  const SessionQuestionRow* poll = nullptr;
  for (const auto& q : questions) {
    const auto* seg = member(q.options, "segment");
    if (q.type == question::QuestionType::poll && seg != nullptr && seg->is_boolean() && seg->get<bool>()) {
      poll = &q;
      break;
    }
  }
  if (poll == nullptr) return std::nullopt;
  Segmentation s;
  s.title = poll->title;
  s.session_question_id = poll->session_question_id;
  // The ids serve to match the answers, while the labels keep the order of the options, including
  // options nobody chose.
  std::vector<std::pair<std::string, std::string>> pairs;
  if (const auto* choices = member(poll->options, "choices"); choices != nullptr && choices->is_array())
    for (const auto& c : *choices) {
      const auto* id = member(c, "id");
      if (id == nullptr || !id->is_string()) continue;
      pairs.emplace_back(id->get<std::string>(), analysis::option_text_with_image(c));
      s.labels.push_back(pairs.back().second);
    }
  for (const auto& a : answers) {
    if (a.session_question_id != s.session_question_id) continue;
    const auto* choice = member(a.payload, "choice");
    if (choice == nullptr || !choice->is_string()) continue;
    // A choice that matches no option id adds no entry, so that answer places its participant in
    // no segment.
    for (const auto& [id, label] : pairs)
      if (id == choice->get_ref<const std::string&>()) {
        s.by_participant.emplace(a.session_participant_id, label);
        break;
      }
  }
  return s;
}

// Works in two passes. The first ranks the participants over all answers of the session and fixes
// an upper and a lower group; the second walks the questions and measures each one against these
// same groups. The ranking must therefore be complete before the first item is built.
Result<std::vector<ItemAnalysis>> analyse_session_items(store::Connection& conn, std::int64_t session_id) {
  HW_TRY(answers, rohdaten::load_answers(conn, session_id));
  HW_TRY(questions, load_session_questions(conn, session_id));

  // The participants ranked by their right answers over the whole session.
  std::unordered_map<std::int64_t, std::int64_t> score;
  // The index operator creates an entry for each participant who answered, so those with no right
  // answer are ranked too. Ungraded answers add 0.
  for (const auto& a : answers) score[a.session_participant_id] += a.correct.value_or(false) ? 1 : 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranked(score.begin(), score.end());
  // Equal scores are ordered by participant id. The pairs come out of an unordered map, so without
  // this tie-break the groups could differ between runs.
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  const auto count = static_cast<std::int64_t>(ranked.size());
  std::int64_t k = 0;
  // Each group holds about 27 percent of the participants, at least one and at most half, so the
  // groups never overlap. With 10 participants 2.7 rounds to 3; with 2 participants 0.54 rounds to
  // 1. Below two participants k stays 0, since the upper limit of the clamp would fall under its
  // lower one.
  if (count >= 2)
    k = std::clamp(static_cast<std::int64_t>(std::round(static_cast<double>(count) * 0.27)), std::int64_t{1}, count / 2);
  std::unordered_set<std::int64_t> upper, lower;
  for (std::int64_t i = 0; i < k; ++i) {
    upper.insert(ranked[static_cast<std::size_t>(i)].first);
    lower.insert(ranked[static_cast<std::size_t>(count - 1 - i)].first);
  }

  std::unordered_map<std::int64_t, std::vector<const CountedAnswer*>> by_question;
  // Stores pointers into `answers`, which must not grow or be reordered while the items are built.
  for (const auto& a : answers) by_question[a.session_question_id].push_back(&a);
  const auto segmentation = session_segmentation(questions, answers);

  std::vector<ItemAnalysis> out;
  for (const auto& q : questions) {
    // A shared empty list lets the reference below bind in both cases without copying a vector.
    static const std::vector<const CountedAnswer*> none;
    auto found = by_question.find(q.session_question_id);
    const auto& list = found == by_question.end() ? none : found->second;
    ItemAnalysis item;
    item.session_question_id = q.session_question_id;
    item.question_id = q.question_id;
    item.title = q.title;
    item.body_md = q.body_md;
    item.qtype = q.qtype;
    item.round = q.round;
    item.excluded = q.excluded;
    item.excluded_answers = q.excluded_answers;
    item.n = static_cast<std::int64_t>(list.size());
    std::int64_t graded = 0, right = 0;
    for (const auto* a : list) {
      graded += a->correct ? 1 : 0;
      right += a->correct.value_or(false) ? 1 : 0;
    }
    const auto share = [](std::int64_t r, std::int64_t n) { return static_cast<double>(r) / static_cast<double>(n); };
    // Without a single graded answer both difficulty and discrimination stay unset, which differs
    // from a share of 0.
    if (graded > 0) {
      item.p = share(right, item.n);  // over every answer, gradable or not
      if (k > 0) {
        // Counts answers and right answers per group, looking only at group members who answered
        // this question. If 3 of 3 in the upper group and 1 of 3 in the lower are right, the
        // result is 1 - 0.33 = 0.67. A negative value means the lower group did better.
        std::int64_t un = 0, ur = 0, dn = 0, dr = 0;
        for (const auto* a : list) {
          const std::int64_t r = a->correct.value_or(false) ? 1 : 0;
          if (upper.contains(a->session_participant_id)) {
            ++un;
            ur += r;
          } else if (lower.contains(a->session_participant_id)) {
            ++dn;
            dr += r;
          }
        }
        // Both groups need an answer here, otherwise one of the shares would divide by zero.
        if (un > 0 && dn > 0) item.discrimination = share(ur, un) - share(dr, dn);
      }
    }

    // Lists the options in their stored order, the correct ones included and flagged, also those
    // with a count of 0.
    if (q.type && question::info(*q.type).choice_list) {
      if (const auto* choices = member(q.options, "choices"); choices != nullptr && choices->is_array()) {
        std::unordered_set<std::string> right_ids;
        if (const auto* c = member(q.options, "correct"); c != nullptr && c->is_array())
          for (const auto& e : *c)
            if (e.is_string()) right_ids.insert(e.get<std::string>());
        for (const auto& c : *choices) {
          store::stats::ChoiceCount cc;
          const auto* id = member(c, "id");
          cc.id = id != nullptr && id->is_string() ? id->get<std::string>() : std::string();
          cc.text_md = analysis::option_text_with_image(c);
          for (const auto* a : list) cc.count += chose(a->payload, cc.id) ? 1 : 0;
          // A fraction, not a percentage: 3 of 12 answers give 0.25. Where several options may be
          // chosen, the fractions can add up to more than 1.
          cc.pct = item.n == 0 ? 0.0 : share(cc.count, item.n);
          cc.correct = right_ids.contains(cc.id);
          item.distractors.push_back(std::move(cc));
        }
      }
    }

    const bool any_confidence =
        std::any_of(list.begin(), list.end(), [](const auto* a) { return member(a->payload, "confidence") != nullptr; });
    // One answer with a confidence entry is enough to switch the breakdown on for the whole
    // question.
    if (graded > 0 && any_confidence) {
      for (const char* level : {"sure", "unsure", "guess", "none"}) {
        ConfidenceShare c{level, 0, std::nullopt};
        std::int64_t r = 0;
        for (const auto* a : list) {
          const auto* v = member(a->payload, "confidence");
          // A missing confidence, or one that is not a string, counts as "none". A string other
          // than the four levels falls into no level, so the counts can add up to less than
          // item.n.
          const std::string_view got = v != nullptr && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : "none";
          if (got != level) continue;
          ++c.n;
          r += a->correct.value_or(false) ? 1 : 0;
        }
        if (c.n > 0) c.p = share(r, c.n);
        // The three real levels are listed even when empty, then without a share; "none" appears
        // only if some answer belongs to it.
        if (c.level == "none" && c.n == 0) continue;
        item.confidence.push_back(std::move(c));
      }
    }

    for (const auto* a : list)
      if (a->time_taken_s) item.times.push_back(*a->time_taken_s);
    // Only answers with a recorded time enter the mean, so its divisor can be smaller than item.n.
    // With no times at all, mean and median stay unset.
    if (!item.times.empty()) {
      double sum = 0;
      for (double v : item.times) sum += v;
      item.mean_time_s = sum / static_cast<double>(item.times.size());
      item.median_time_s = analysis::median(item.times);
    }

    item.chart = chart_of(q, list);

    // The poll that defines the segments is not split by itself. For other questions the title is
    // set even when there are no answers, while the segments then stay empty.
    if (segmentation && q.session_question_id != segmentation->session_question_id) {
      item.segment_title = segmentation->title;
      if (!list.empty())
        for (const auto& label : segmentation->labels) {
          SegmentShare s{label, 0, std::nullopt};
          std::int64_t r = 0;
          for (const auto* a : list) {
            auto it = segmentation->by_participant.find(a->session_participant_id);
            // Participants without a usable poll answer are skipped, so the segment counts can add
            // up to less than item.n.
            if (it == segmentation->by_participant.end() || it->second != label) continue;
            ++s.n;
            r += a->correct.value_or(false) ? 1 : 0;
          }
          // Ungraded answers stay in the divisor, as with item.p. A segment without answers keeps
          // its count of 0 and gets no share.
          if (s.n > 0 && graded > 0) s.p = share(r, s.n);
          item.segments.push_back(std::move(s));
        }
    }
    out.push_back(std::move(item));
  }
  return out;
}

// Runs the analysis and the localisation inside one with_lock call on the same connection. The
// question ids are collected first so that they can be preloaded together before the loop asks for
// texts question by question.
Result<std::vector<ItemAnalysis>> analysis_items(store::Store& store, std::int64_t session_id,
                                                 std::optional<std::string_view> lang) {
  return store.with_lock([&](store::Connection& c) -> Result<std::vector<ItemAnalysis>> {
    HW_TRY(items, analyse_session_items(c, session_id));
    store::loc::Loc l(c, lang);
    std::vector<std::int64_t> questions;
    for (const auto& item : items) questions.push_back(item.question_id);
    l.preload_questions(questions);
    for (auto& item : items) {
      l.question_title(item.question_id, item.title);
      l.question_body(item.question_id, item.qtype, item.body_md);
      for (auto& d : item.distractors) l.option_text(item.question_id, d.id, d.text_md);
    }
    return items;
  });
}

}  // namespace hw::analyse
