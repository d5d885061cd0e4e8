/*
 * Checks the functions that turn a stored answer, or one option of a question, into a single line
 * of display or export text. Each is a pure call on parsed JSON: a question document, an answer
 * payload and an id go in, and an optional string comes out. The tests are tables of inputs and
 * wanted texts, where nullopt means that no line is produced because the input has the wrong
 * shape.
 */
#include <gtest/gtest.h>

#include "session/state/answer_texts.hpp"

namespace hw::session {
namespace {

using nlohmann::json;
using Opt = std::optional<std::string>;

TEST(DisplayTextTest, PerItemTexts) {
  // Item b has no text_md and c only blanks, so both fall back to the id: 70 points on b read "b:
  // 70".
  json budget = json::parse(R"({"items":[{"id":"m","text_md":"Mensa"},{"id":"b"},{"id":"c","text_md":"  "}]})");
  json matching = json::parse(R"({"items":[{"id":"i1","text_md":"One"}],"categories":[{"id":"k","text_md":"Cat"}]})");
  json grid = json::parse(R"({"items":[{"id":"g","text_md":"Spot"}]})");
  json scale = json::parse(R"({"statements":[{"id":"s","text_md":"Fun"}]})");
  struct Case {
    // A closure lets one table cover functions with different documents. It captures by reference,
    // so the documents above must outlive the cases.
    std::function<Opt()> text;
    Opt want;
  };
  auto pts = [](const char* a) { return json::parse(a); };
  // Numbers are not coerced: 12.5 or -3 budget points, a scale value of 2.5 and the string "3" all
  // give nullopt, while -2 is a valid scale value. An unknown category is shown by its id, "zz".
  // Grid needs two numbers and ignores a third; 0.125 is shown as 12 %, not 13 %.
  const std::vector<Case> cases = {
      {[&] { return budget_item_text(budget, pts(R"({"points":{"m":30}})"), "m"); }, "Mensa: 30"},
      {[&] { return budget_item_text(budget, pts(R"({"points":{"b":70}})"), "b"); }, "b: 70"},
      {[&] { return budget_item_text(budget, pts(R"({"points":{"c":1}})"), "c"); }, "c: 1"},
      {[&] { return budget_item_text(budget, pts(R"({"points":{"m":12.5}})"), "m"); }, std::nullopt},
      {[&] { return budget_item_text(budget, pts(R"({"points":{"m":-3}})"), "m"); }, std::nullopt},
      {[&] { return matching_item_text(matching, pts(R"({"assign":{"i1":"k"}})"), "i1"); }, "One \u2192 Cat"},
      {[&] { return matching_item_text(matching, pts(R"({"assign":{"i1":"zz"}})"), "i1"); }, "One \u2192 zz"},
      {[&] { return matching_item_text(matching, pts(R"({"assign":{"i1":3}})"), "i1"); }, std::nullopt},
      {[&] { return matching_item_text(matching, pts(R"({"assign":{}})"), "i1"); }, std::nullopt},
      {[&] { return grid_item_text(grid, pts(R"({"points":{"p":[0.125,1]}})"), "p"); }, "12 % / 100 %"},
      {[&] { return grid_item_text(grid, pts(R"({"points":{"g":[0.25,0.5,9]}})"), "g"); }, "Spot: 25 % / 50 %"},
      {[&] { return grid_item_text(grid, pts(R"({"points":{"g":[0.25]}})"), "g"); }, std::nullopt},
      {[&] { return grid_item_text(grid, pts(R"({"points":{"g":["x",1]}})"), "g"); }, std::nullopt},
      {[&] { return scale_statement_text(scale, pts(R"({"values":{"s":-2}})"), "s"); }, "Fun: -2"},
      {[&] { return scale_statement_text(scale, pts(R"({"values":{"s":2.5}})"), "s"); }, std::nullopt},
      {[&] { return scale_statement_text(scale, pts(R"({"values":{"s":"3"}})"), "s"); }, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].text(), cases[i].want) << "case " << i;
}

TEST(DisplayTextTest, ExportEntriesAndExplanations) {
  struct Case {
    const char* option;
    Opt entry;
  };
  // The first non-blank of text_md, alt and image is used, and alt is trimmed. An option with none
  // of them still yields "a: ", but an id that is not a string yields no entry.
  for (const Case& c : std::vector<Case>{
           {R"({"id":"a","text_md":"Yes"})", "a: Yes"},
           {R"({"id":"a"})", "a: "},
           {R"({"id":"a","text_md":"  ","image":"up/1.png","alt":"  Cat  "})", "a: Cat"},
           {R"({"id":"a","text_md":"","image":"up/1.png","alt":""})", "a: up/1.png"},
           {R"({"id":"a","text_md":"Text","image":"up/1.png","alt":"Cat"})", "a: Text"},
           {R"({"id":5,"text_md":"x"})", std::nullopt},
       })
    EXPECT_EQ(export_option_entry(json::parse(c.option)), c.entry) << c.option;

  // Only the solution entry is passed in, so the ids themselves appear on both sides of the arrow,
  // not their texts.
  EXPECT_EQ(export_matching_solution_entry(json::parse(R"({"id":"i","category":"k"})")), "i \u2192 k");
  EXPECT_EQ(export_matching_solution_entry(json::parse(R"({"id":"i"})")), std::nullopt);

  using Pair = std::optional<std::pair<std::string, std::string>>;
  // Blanks only decide whether an explanation counts as empty; one that is kept retains its
  // leading space.
  EXPECT_EQ(explanation_pair(json::parse(R"({"id":"a","explain":" because"})")), (Pair{{"a", " because"}}));
  EXPECT_EQ(explanation_pair(json::parse(R"({"id":"a","explain":" \t "})")), Pair{});
  EXPECT_EQ(explanation_pair(json::parse(R"({"explain":"x"})")), Pair{});
}

}  // namespace
}  // namespace hw::session
