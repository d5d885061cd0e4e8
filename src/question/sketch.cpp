/*
 * Reads a drawing from JSON into strokes with strict limits and renders it as SVG. parse is the
 * single gate: is_valid, has_strokes and to_svg all go through it, so they agree on what a drawing
 * is. A drawing without strokes is valid, yet has_strokes and to_svg treat it as nothing to show.
 */
#include "question/sketch.hpp"
#include "util/decimal.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace hw::sketch {
namespace {

// Integers only as written without fraction or exponent (nlohmann keeps those apart).
std::optional<std::int64_t> integer(const nlohmann::json& v) {
  // Must come first, because is_number_integer is also true for unsigned values. Numbers above the
  // signed range become INT64_MAX instead of turning negative, so the range checks in parse refuse
  // them.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return INT64_MAX;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

bool member_is(const nlohmann::json& obj, const char* key, std::int64_t want) {
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  auto v = integer(*it);
  return v && *v == want;
}

}  // namespace

std::optional<Sketch> parse(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  if (!member_is(value, "v", 1) || !member_is(value, "w", kWidth) || !member_is(value, "h", kHeight)) {
    return std::nullopt;
  }
  auto s = value.find("s");
  if (s == value.end() || !s->is_array() || s->size() > kMaxStrokes) return std::nullopt;

  Sketch out;
  out.strokes.reserve(s->size());
  std::size_t total_points = 0;
  for (const auto& st : *s) {
    if (!st.is_object()) return std::nullopt;
    std::int64_t pen = 0;
    // A missing, negative or non-integer pen falls back to 0, while a pen above 2 makes the whole
    // drawing invalid.
    if (auto c = st.find("c"); c != st.end()) {
      if (auto n = integer(*c); n && *n >= 0) pen = *n;
    }
    auto p = st.find("p");
    if (p == st.end() || !p->is_array()) return std::nullopt;
    if (pen > 2) return std::nullopt;
    // Points lie flat as x, y, x, y, so the list needs an even length and at least one pair.
    if (p->size() < 2 || p->size() % 2 != 0) return std::nullopt;
    // The limit applies to the drawing as a whole, so the sum runs on across the strokes.
    total_points += p->size() / 2;
    if (total_points > kMaxPoints) return std::nullopt;
    Stroke stroke;
    stroke.pen = static_cast<unsigned>(pen);
    stroke.points.reserve(p->size());
    for (std::size_t i = 0; i < p->size(); ++i) {
      auto n = integer((*p)[i]);
      // Even positions are x, odd ones y. The limit itself is still allowed.
      const std::int64_t limit = i % 2 == 0 ? kWidth : kHeight;
      if (!n || *n < 0 || *n > limit) return std::nullopt;
      stroke.points.push_back(static_cast<int>(*n));
    }
    out.strokes.push_back(std::move(stroke));
  }
  return out;
}

bool is_valid(const nlohmann::json& value) { return parse(value).has_value(); }

// The returned pointer refers into `payload` and is valid only as long as that object lives
// unchanged.
const nlohmann::json* has_strokes(const nlohmann::json& payload) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find("sketch");
  if (it == payload.end()) return nullptr;
  auto sk = parse(*it);
  if (!sk || sk->strokes.empty()) return nullptr;
  return &*it;
}

std::optional<std::string> to_svg(const nlohmann::json& value) {
  static constexpr std::array<const char*, 3> kPens = {"#111111", "#1565c0", "#c62828"};
  auto sk = parse(value);
  if (!sk || sk->strokes.empty()) return std::nullopt;
  std::string out =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 700\" fill=\"none\" stroke-width=\"4\""
      " stroke-linecap=\"round\" stroke-linejoin=\"round\">";
  for (const auto& st : sk->strokes) {
    out += "<polyline stroke=\"";
    // parse admits pens 0 to 2 only, which matches the three entries.
    out += kPens[st.pen];
    out += "\" points=\"";
    auto point = [&](std::size_t i) {
      util::append_decimal(out, st.points[i]);
      out += ',';
      util::append_decimal(out, st.points[i + 1]);
    };
    for (std::size_t i = 0; i < st.points.size(); i += 2) {
      if (i > 0) out += ' ';
      point(i);
    }
    if (st.points.size() == 2) {  // a dot: a polyline needs two points to show
      out += ' ';
      // The single point 10,20 is written as "10,20 10,20".
      point(0);
    }
    out += "\"/>";
  }
  out += "</svg>";
  return out;
}

}  // namespace hw::sketch
