// How the answers to one question were distributed over the selected sessions.
#include <cmath>
#include <unordered_set>

#include "json/access.hpp"
#include "question/cloze.hpp"
#include "question/types.hpp"
#include "store/core/rows.hpp"
#include "store/questions/loc.hpp"
#include "store/stats/detail.hpp"

namespace hw::store::stats {

namespace {

using hw::json::member;

// A null pointer and a value of another type both give the fallback, so callers can pass the
// result of a lookup straight in.
std::string string_or(const nlohmann::json* v, std::string fallback) {
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

// Returns a reference, so the empty array is static and outlives the call. Loops over a missing or
// malformed field then simply run zero times.
const nlohmann::json& array_or_empty(const nlohmann::json* v) {
  static const nlohmann::json empty = nlohmann::json::array();
  return v != nullptr && v->is_array() ? *v : empty;
}

// Without answers the share is 0 instead of a division by zero; 3 wrong of 12 passes 0.25 to
// `pct1`.
double wrong_pct(std::int64_t wrong, std::int64_t n) {
  return n == 0 ? 0.0 : pct1(static_cast<double>(wrong) / static_cast<double>(n));
}

// The parts of the answers that a type has an answer key or a summary for: the
// choices' counts, the positions of an order, the gaps, the items, the estimate.
void add_parts(QuestionDetail& d, question::QuestionType type, const nlohmann::json& options,
               const std::optional<std::string>& cloze_body) {
  using QT = question::QuestionType;
  // `d.payloads` and `d.n` must be filled before the call, since every share is taken over all
  // answers. Outside the numeric types, a payload lacking the expected field stays in that
  // divisor.
  const auto& answers = d.payloads;
  switch (type) {
    case QT::mc_single:
    case QT::mc_multi:
    case QT::poll:
    case QT::poll_multi: {
      std::unordered_set<std::string> right;
      for (const auto& e : array_or_empty(member(options, "correct")))
        if (e.is_string()) right.insert(e.get<std::string>());
      for (const auto& c : array_or_empty(member(options, "choices"))) {
        ChoiceCount cc;
        cc.id = string_or(member(c, "id"), "");
        cc.text_md = analysis::option_text_with_image(c);
        for (const auto& a : answers) {
          // An answer names its pick either as a single `choice` or in a `choices` array; both
          // forms count.
          const auto* one = member(a, "choice");
          bool hit = one != nullptr && one->is_string() && one->get<std::string>() == cc.id;
          if (!hit)
            for (const auto& e : array_or_empty(member(a, "choices")))
              if (e.is_string() && e.get<std::string>() == cc.id) {
                // Stopping at the first match keeps an answer that lists the same id twice from
                // counting twice.
                hit = true;
                break;
              }
          cc.count += hit ? 1 : 0;
        }
        // Kept as a fraction, without `pct1`: 3 of 12 gives 0.25. Where an answer may pick several
        // choices, the fractions can add up to more than 1.
        cc.pct = d.n == 0 ? 0.0 : static_cast<double>(cc.count) / static_cast<double>(d.n);
        cc.correct = right.contains(cc.id);
        d.options.push_back(std::move(cc));
      }
      break;
    }
    case QT::order: {
      const auto& items = array_or_empty(member(options, "items"));
      const auto& order = array_or_empty(member(options, "correct_order"));
      // Judges each position by itself: for the key A, B, C the answer A, C, B is wrong at
      // positions 2 and 3. An answer too short to reach a position is wrong there. A skipped key
      // entry still uses up its number, so labels match the key's positions.
      for (std::size_t i = 0; i < order.size(); ++i) {
        if (!order[i].is_string()) continue;
        const auto id = order[i].get<std::string>();
        std::int64_t wrong = 0;
        for (const auto& a : answers) {
          const auto& given = array_or_empty(member(a, "order"));
          const bool ok = given.size() > i && given[i].is_string() && given[i].get<std::string>() == id;
          wrong += ok ? 0 : 1;
        }
        // The id serves as the label if no item carries it or the item has no text.
        std::string text = id;
        for (const auto& item : items) {
          const auto* iid = member(item, "id");
          if (iid == nullptr || !iid->is_string() || iid->get<std::string>() != id) continue;
          if (const auto* tm = member(item, "text_md"); tm != nullptr && tm->is_string()) text = tm->get<std::string>();
          break;
        }
        d.parts.push_back({std::to_string(i + 1) + ". " + text, wrong_pct(wrong, d.n), d.n});
      }
      break;
    }
    case QT::cloze: {
      // Counts gaps only, not segments, because the answers list their gaps without the text
      // between them. For text, gap, text, gap it takes the values 0 and 1.
      std::size_t j = 0;
      for (const auto& seg : cloze::segments(cloze_body.value_or(""))) {
        if (seg.kind != cloze::ClozeSegment::Kind::gap) continue;
        const auto gap = cloze::parse_gap(seg.text);
        std::int64_t wrong = 0;
        for (const auto& a : answers) {
          const auto& gaps = array_or_empty(member(a, "gaps"));
          const std::string given = gaps.size() > j && gaps[j].is_string() ? gaps[j].get<std::string>() : "";
          wrong += cloze::answer_matches(given, gap.solutions) ? 0 : 1;
        }
        // The gap is labelled with its first accepted solution.
        d.parts.push_back({gap.solutions.empty() ? std::string() : gap.solutions.front(), wrong_pct(wrong, d.n), d.n});
        ++j;
      }
      break;
    }
    case QT::matching: {
      for (const auto& item : array_or_empty(member(options, "items"))) {
        const auto* id = member(item, "id");
        const auto* cat = member(item, "category");
        // An item without an id or a category has nothing to compare with, so it gets no part
        // instead of counting as wrong for everyone.
        if (id == nullptr || !id->is_string() || cat == nullptr || !cat->is_string()) continue;
        const auto key = id->get<std::string>();
        std::int64_t wrong = 0;
        for (const auto& a : answers) {
          const auto* assign = member(a, "assign");
          const auto* got = assign != nullptr ? member(*assign, key) : nullptr;
          wrong += got != nullptr && got->is_string() && *got == *cat ? 0 : 1;
        }
        d.parts.push_back({string_or(member(item, "text_md"), key), wrong_pct(wrong, d.n), d.n});
      }
      break;
    }
    case QT::numeric:
    case QT::estimate: {
      EstimateSummary e;
      // `e.n` is the number of values obtained from the payloads, which need not equal `d.n`.
      auto values = payload_values(answers);
      e.n = static_cast<std::int64_t>(values.size());
      if (const auto* ref = member(options, type == QT::numeric ? "answer" : "reference"); ref != nullptr && ref->is_number())
        e.reference = ref->get<double>();
      e.median = median(values);
      // A reference of 0 allows no relative deviation, and without values there is no median to
      // dereference; in both cases the deviation stays unset.
      if (e.reference && *e.reference != 0 && !values.empty()) {
        std::vector<double> dev;
        // For a reference of 50 and values 40, 55 and 60 the deviations are 20, 10 and 20 percent,
        // so the median is 20.0. `fabs` around the quotient also covers a negative reference.
        for (double v : values) dev.push_back(std::fabs((v - *e.reference) / *e.reference) * 100.0);
        e.median_dev_pct = std::round(*median(std::move(dev)) * 10.0) / 10.0;
      }
      d.estimate = e;
      break;
    }
    // These types get no parts; their answers still reach the caller through `d.payloads`.
    case QT::open:
    case QT::hotspot:
    case QT::info:
    case QT::scale:
    case QT::wordcloud:
    case QT::ranking:
    case QT::budget:
    case QT::ideas:
    case QT::grid:
    case QT::formula:
      break;
  }
}

}  // namespace

// Reads the question first, then the payloads of its answers under the filter, and derives the
// parts last, since they need both. An unknown id is an error, while a question without answers
// gives a result with `n` at 0.
Result<QuestionDetail> question_detail(Connection& conn, const StatsFilter& f, std::int64_t question_id,
                                       std::optional<std::string_view> lang) {
  // `hw_cloze_body` is not one of SQLite's own functions, so it must be registered on `conn` or
  // the prepare fails.
  HW_TRY(st, conn.prepare("SELECT title, qtype, options_json, hw_cloze_body(body_md, i18n_json) FROM questions "
                          "WHERE id = ?1"));
  st.bind(1, question_id);
  HW_TRY(has, st.step());
  if (!has) return fail(AppError::db(DbError{101, "query returned no rows"}));
  QuestionDetail d;
  d.question_id = question_id;
  HW_TRY(row, st.read_row<std::string, std::string>());
  d.title = std::get<0>(row);
  d.qtype = std::get<1>(row);
  nlohmann::json options = parse_or_null(st.text_view(2));
  HW_TRY(cloze_body, st.read<std::optional<std::string>>(3));
  // Ends the question's read before the localiser and the payload query use the connection;
  // everything needed from the row has been taken out by now.
  st = Statement();

  loc::Loc localiser(conn, lang);
  localiser.question_title(question_id, d.title);
  // Done before `add_parts`, so the labels taken from the options are the localised ones.
  options = localiser.question_options(question_id, options);

  {
    std::string body = "SELECT a.payload_json";
    body += sql::answer_joins;
    // `?6` is bound by hand after `prepare_filtered`, so the shared fragments must not use that
    // number for a parameter of their own.
    body += "WHERE sp.client_id <> 'plenum' AND sq.question_id = ?6 AND";
    body += sql::excluded;
    body += "AND";
    body += sql::sessions;
    body += "AND";
    body += sql::questions;
    HW_TRY(q, prepare_filtered(conn, body, f));
    q.bind(6, question_id);
    // Every row adds an entry, even if its payload cannot be parsed, so `d.n` is the number of
    // answers selected.
    HW_CHECK(each_row(q, [&](Row& r) { d.payloads.push_back(parse_or_null(r.raw_text(0))); }));
  }
  d.n = static_cast<std::int64_t>(d.payloads.size());
  // A type this build does not know has no parts, like the types without an answer key.
  if (const auto type = question::parse_type(d.qtype)) add_parts(d, *type, options, cloze_body);
  // Moved only now, because `add_parts` still reads the options.
  d.chart_options = std::move(options);
  return d;
}

}  // namespace hw::store::stats
