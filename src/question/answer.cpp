/*
 * Turns the JSON payload of an answer, and the regions in a question's options, into checked
 * values. Ids are read through the one member that info() gives for the question type, with
 * distinct_texts() filtering the lists; a click becomes a coordinate pair that region_contains()
 * can test against the regions. No state is kept between calls, and malformed input gives none or
 * an empty list instead of an error.
 */
#include "question/answer.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "json/access.hpp"

namespace hw::question {

namespace {

using hw::json::member;
using Region = options::HotspotRegion;

// An empty array gives an empty list, which callers can tell apart from none (no array at all).
std::optional<std::vector<std::string>> distinct_texts(const nlohmann::json* list) {
  if (list == nullptr || !list->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *list) {
    if (!e.is_string()) continue;
    const auto& s = e.get_ref<const std::string&>();
    // Answers hold a handful of ids: a linear look-up beats a set here.
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> answer_ids(QuestionType type, const nlohmann::json& payload) {
  switch (info(type).member) {
    case AnswerMember::choice: {
      const nlohmann::json* c = member(payload, "choice");
      if (c == nullptr || !c->is_string()) return std::nullopt;
      return std::vector<std::string>{c->get<std::string>()};
    }
    case AnswerMember::choices: return distinct_texts(member(payload, "choices"));
    case AnswerMember::order: {
      const nlohmann::json* list = member(payload, "order");
      auto ids = distinct_texts(list);
      // Counting the texts with their repeats exposes a duplicate: ["a","b","a"] has three texts
      // but two distinct ids and reads as none. `list` may be dereferenced once `ids` is set,
      // since that implies a non-null array.
      std::size_t texts = 0;
      if (ids)
        for (const auto& e : *list) texts += e.is_string() ? 1 : 0;
      if (!ids || ids->size() != texts) return std::nullopt;
      return ids;
    }
    case AnswerMember::text:
    case AnswerMember::value:
    case AnswerMember::point:
    case AnswerMember::assign:
    case AnswerMember::gaps:
    case AnswerMember::ack:
    case AnswerMember::scale:
    case AnswerMember::words:
    case AnswerMember::ideas:
    case AnswerMember::points:
    case AnswerMember::grid: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::pair<double, double>> hotspot_point(const nlohmann::json& payload) {
  const nlohmann::json* x = member(payload, "x");
  const nlohmann::json* y = member(payload, "y");
  if (x == nullptr || y == nullptr || !x->is_number() || !y->is_number()) return std::nullopt;
  double px = x->get<double>(), py = y->get<double>();
  auto ok = [](double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; };
  if (!ok(px) || !ok(py)) return std::nullopt;
  return std::pair{px, py};
}

std::vector<Region> hotspot_regions(const nlohmann::json& options) {
  std::vector<Region> out;
  const nlohmann::json* list = member(options, "regions");
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& e : *list) {
    const nlohmann::json *x = member(e, "x"), *y = member(e, "y"), *w = member(e, "w"), *h = member(e, "h");
    // One bad entry discards the regions already read as well, so a caller gets the full list or
    // nothing.
    if (!x || !y || !w || !h || !x->is_number() || !y->is_number() || !w->is_number() || !h->is_number()) return {};
    out.push_back({x->get<double>(), y->get<double>(), w->get<double>(), h->get<double>()});
  }
  return out;
}

bool region_contains(const Region& r, double x, double y) {
  return r.x <= x && x <= r.x + r.w && r.y <= y && y <= r.y + r.h;
}

unsigned percent(double share) {
  // Must come before the cast, because converting NaN to unsigned is undefined. A share of 0.125
  // gives 12.5 and so 13.
  if (!std::isfinite(share)) return 0;
  return static_cast<unsigned>(std::clamp(std::round(100.0 * share), 0.0, 100.0));
}

}  // namespace hw::question
