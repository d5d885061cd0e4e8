// Sketch answers: a small JSON drawing (strokes of three pens on a 1000 × 700 canvas)
// carried in the member `sketch` of an answer payload. Checking it and drawing it as
// SVG for the results export. All functions are pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace hw::sketch {

inline constexpr int kWidth = 1000;
inline constexpr int kHeight = 700;
inline constexpr std::size_t kMaxStrokes = 600;
inline constexpr std::size_t kMaxPoints = 8000;

struct Stroke {
  unsigned pen = 0;          // 0, 1 or 2
  std::vector<int> points;   // x0, y0, x1, y1, ...
};

struct Sketch {
  std::vector<Stroke> strokes;
};

// The accepted drawing, or nothing when the value breaks any rule of the format.
std::optional<Sketch> parse(const nlohmann::json& value);

// True when parse() accepts the value (also with no strokes).
bool is_valid(const nlohmann::json& value);

// The payload's member `sketch` when it is a valid drawing with at least one stroke,
// else null. The pointer refers into `payload`.
const nlohmann::json* has_strokes(const nlohmann::json& payload);

// One line of SVG, or nothing when the value is not a valid sketch or has no strokes.
std::optional<std::string> to_svg(const nlohmann::json& value);

}  // namespace hw::sketch
