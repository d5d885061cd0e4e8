/*
 * Exercises the sketch functions on drawings held as JSON: is_valid for the bounds of the format,
 * parse for typed strokes, to_svg for rendering and has_strokes for finding a drawing inside a
 * payload. The helpers build strokes as flat lists of numbers x, y, x, y and wrap them in a header
 * that passes, so a case differs from a good drawing in one respect. Cases about the header itself
 * are parsed from literal JSON.
 */
#include "question/sketch.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace hw::test {
using nlohmann::json;

namespace {

json drawing(json strokes) { return {{"v", 1}, {"w", 1000}, {"h", 700}, {"s", std::move(strokes)}}; }

// Leaves out the pen member "c", which parse then reads as pen 0.
json stroke(json points) { return {{"p", std::move(points)}}; }

// n strokes of two points each.
json strokes_of(std::size_t n, std::size_t points_each = 2) {
  // Starts as an explicit array, because a default json is null and would stay null for n = 0.
  json s = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    json p = json::array();
    for (std::size_t k = 0; k < points_each; ++k) {
      p.push_back(1);
      p.push_back(2);
    }
    s.push_back(stroke(p));
  }
  return s;
}

}  // namespace

TEST(Sketch, BoundsOfTheFormat) {
  struct Case { const char* what; json value; bool valid; };
  // The number type matters as well as the value: 700.0 and 1e3 parse as floating point and are
  // refused although they equal the bound. Coordinates include both ends, 0 to 1000 and 0 to 700.
  // Pen 3 makes the drawing invalid, while -1, 1.5 and "2" are accepted and drawn with pen 0.
  const Case cases[] = {
      {"minimal", drawing(json::array()), true},
      {"other members ignored", json::parse(R"({"v":1,"w":1000,"h":700,"s":[{"p":[0,0],"z":1}],"x":"y"})"), true},
      {"version 2", json::parse(R"({"v":2,"w":1000,"h":700,"s":[]})"), false},
      {"width 1200", json::parse(R"({"v":1,"w":1200,"h":700,"s":[]})"), false},
      {"height 700.0", json::parse(R"({"v":1,"w":1000,"h":700.0,"s":[]})"), false},
      {"width 1e3", json::parse(R"({"v":1,"w":1e3,"h":700,"s":[]})"), false},
      {"no strokes member", json::parse(R"({"v":1,"w":1000,"h":700})"), false},
      {"strokes not an array", json::parse(R"({"v":1,"w":1000,"h":700,"s":{}})"), false},
      {"not an object", json::array(), false},
      {"600 strokes", drawing(strokes_of(600)), true},
      {"601 strokes", drawing(strokes_of(601)), false},
      {"8000 points", drawing(strokes_of(2, 4000)), true},
      {"one number", drawing(json::array({stroke({5})})), false},
      {"three numbers", drawing(json::array({stroke({5, 6, 7})})), false},
      {"empty points", drawing(json::array({stroke(json::array())})), false},
      {"points missing", drawing(json::array({json::object()})), false},
      {"stroke not an object", drawing(json::array({json::array({1, 2})})), false},
      {"corner 1000,700", drawing(json::array({stroke({1000, 700})})), true},
      {"x 1001", drawing(json::array({stroke({1001, 0})})), false},
      {"y 701", drawing(json::array({stroke({0, 701})})), false},
      {"negative", drawing(json::array({stroke({-1, 0})})), false},
      {"fraction", drawing(json::array({stroke({12.5, 0})})), false},
      {"coordinate 3.0", drawing(json::array({stroke({3.0, 0})})), false},
      {"pen 3", drawing({{{"c", 3}, {"p", {1, 2}}}}), false},
      {"pen -1 drawn with 0", drawing({{{"c", -1}, {"p", {1, 2}}}}), true},
      {"pen 1.5 drawn with 0", drawing({{{"c", 1.5}, {"p", {1, 2}}}}), true},
      {"pen text drawn with 0", drawing({{{"c", "2"}, {"p", {1, 2}}}}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(sketch::is_valid(c.value), c.valid) << c.what;

  // 8001 points over two strokes.
  json over = strokes_of(2, 4000);
  // Two numbers make one more point, 4000 + 4001 = 8001, and keep the list even, so the rule about
  // pairs is not what refuses it.
  over[1]["p"].push_back(3);
  over[1]["p"].push_back(4);
  EXPECT_FALSE(sketch::is_valid(drawing(over)));
}

TEST(Sketch, PensAndPointsAsParsed) {
  auto sk = sketch::parse(drawing({{{"c", -1}, {"p", {1, 2}}}, {{"c", 2}, {"p", {3, 4, 5, 6}}}, stroke({7, 8})}));
  ASSERT_TRUE(sk.has_value());
  // Stops the test here on a wrong count, since the lines below index the strokes.
  ASSERT_EQ(sk->strokes.size(), 3u);
  EXPECT_EQ(sk->strokes[0].pen, 0u);
  EXPECT_EQ(sk->strokes[1].pen, 2u);
  EXPECT_EQ(sk->strokes[1].points, (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(sk->strokes[2].pen, 0u);
}

TEST(Sketch, SvgOfStrokes) {
  const std::string head =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1000 700" fill="none" stroke-width="4" )"
      R"(stroke-linecap="round" stroke-linejoin="round">)";
  EXPECT_EQ(sketch::to_svg(drawing({{{"c", 1}, {"p", {10, 20, 30, 40}}}})),
            head + R"(<polyline stroke="#1565c0" points="10,20 30,40"/></svg>)");
  // A single point is written twice, "5,6 5,6", giving a line of no length that the round caps
  // show as a dot.
  EXPECT_EQ(sketch::to_svg(drawing({stroke({5, 6}), {{"c", 2}, {"p", {0, 0, 1000, 700, 3, 4}}}})),
            head + R"(<polyline stroke="#111111" points="5,6 5,6"/>)"
                   R"(<polyline stroke="#c62828" points="0,0 1000,700 3,4"/></svg>)");
  // A valid drawing without strokes gives no SVG, the same result as an invalid one.
  EXPECT_EQ(sketch::to_svg(drawing(json::array())), std::nullopt);
  EXPECT_EQ(sketch::to_svg(json::parse(R"({"v":2})")), std::nullopt);
}

TEST(Sketch, HasStrokesLooksAtThePayloadMember) {
  const json payload = {{"text", "x"}, {"sketch", drawing(json::array({stroke({1, 2})}))}};
  const json* found = sketch::has_strokes(payload);
  ASSERT_NE(found, nullptr);
  // Compares addresses: the result points into the payload, so it must not outlive it.
  EXPECT_EQ(found, &payload["sketch"]);
  EXPECT_EQ(sketch::has_strokes(json{{"sketch", drawing(json::array())}}), nullptr);
  EXPECT_EQ(sketch::has_strokes(json{{"sketch", json::parse(R"({"v":1})")}}), nullptr);
  EXPECT_EQ(sketch::has_strokes(json{{"text", "x"}}), nullptr);
  EXPECT_EQ(sketch::has_strokes(json("sketch")), nullptr);
}

}  // namespace hw::test
