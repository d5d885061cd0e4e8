// The question pool's search and the print rows.
#include "bank_fixture.hpp"

namespace hw::test {
namespace {

using store::questions::QuestionFilter;
using store::questions::match_expression;

// Checks the pool's text search and filters, the splitting of typed text into a match expression,
// and the rows used for printing. The search tests create questions through the store, sometimes
// adjust columns by SQL, and compare the titles from found() in order, so sorting is tested along
// with filtering. The expression test needs no database; the print test calls the store directly
// because it compares single fields in two languages.
class SearchTest : public BankTest {
 protected:
  std::vector<std::string> found(const QuestionFilter& f) {
    auto r = store::question_search(*store_, f);
    // A failed search is recorded without stopping the test. The empty list returned afterwards
    // would satisfy an expectation of no hits, so this line is what exposes the error.
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    std::vector<std::string> out;
    if (r)
      for (const auto& row : *r) out.push_back(row.title);
    return out;
  }
  static QuestionFilter query(std::string q) {
    QuestionFilter f;
    f.query = std::move(q);
    return f;
  }
};

TEST(MatchExpression, SplitsAtNonAlphanumericsAndLowersFully) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Runs of letters and digits become quoted pieces with a star behind them. A typed OR therefore
  // ends up as the ordinary piece "or"*, while quotes and stars in the text act only as
  // separators. Text without a letter or digit gives an empty expression.
  for (const Case& c : std::vector<Case>{
           {"Ohm's Gesetz!", R"("ohm"* "s"* "gesetz"*)"},
           {"Ölförderung 2024", R"("ölförderung"* "2024"*)"},
           {"Zelle-Membran (2)", R"("zelle"* "membran"* "2"*)"},
           {"  ", ""},
           {"?! -- (…) «»", ""},
           {"a\"b OR c*", R"("a"* "b"* "or"* "c"*)"},
           {"snake_case-wort", R"("snake"* "case"* "wort"*)"},
           {"ΣΟΦΊΑ", R"("σοφία"*)"},
           {"İ", "\"i\xCC\x87\"*"},  // full lower-case mapping: i and a combining dot
       }) {
    EXPECT_EQ(match_expression(c.in), c.out) << c.in;
  }
}

TEST_F(SearchTest, TextSearchByPrefixCaseFoldedAndInVariants) {
  auto in = mc("Ölförderung in Norwegen", std::nullopt);
  ASSERT_TRUE(store::question_create(*store_, in, std::nullopt));
  auto en = mc("Widerstand", std::nullopt);
  en.i18n_json = R"({"en":{"title":"Resistance"}})";
  ASSERT_TRUE(store::question_create(*store_, en, std::nullopt));
  auto tagged = mc("Spannung", std::nullopt);
  tagged.tags = "elektro";
  ASSERT_TRUE(store::question_create(*store_, tagged, std::nullopt));

  EXPECT_EQ(found(query("ÖLF")), (std::vector<std::string>{"Ölförderung in Norwegen"}));
  EXPECT_EQ(found(query("öl norw")), (std::vector<std::string>{"Ölförderung in Norwegen"}));
  // The hit comes from the English variant, yet the row carries the stored title.
  EXPECT_EQ(found(query("resist")), (std::vector<std::string>{"Widerstand"}));
  EXPECT_EQ(found(query("Elektr")), (std::vector<std::string>{"Spannung"}));
  EXPECT_TRUE(found(query("norwegen spannung")).empty());  // every piece must occur
  EXPECT_TRUE(found(query("\"' OR *")).size() <= 3);        // no syntax error from the text
  // Punctuation alone finds nothing; it does not fall back to listing the pool.
  EXPECT_TRUE(found(query("!!!")).empty());
}

TEST_F(SearchTest, TextSearchRanksByRelevance) {
  auto weak = mc("Physik allgemein", std::nullopt);
  // The word occurs once in a long body here, against title and body of the second question.
  weak.body_md = "Eine lange Einleitung ohne das Stichwort, dann Strom am Ende eines langen Textes mit vielen Worten.";
  ASSERT_TRUE(store::question_create(*store_, weak, std::nullopt));
  auto strong = mc("Strom", std::nullopt);
  strong.body_md = "Strom Strom";
  ASSERT_TRUE(store::question_create(*store_, strong, std::nullopt));
  EXPECT_EQ(found(query("strom")), (std::vector<std::string>{"Strom", "Physik allgemein"}));
}

TEST_F(SearchTest, FiltersByTopicTypeAndArchive) {
  auto a = topic("A");
  auto b = topic("B", a);
  auto c = topic("C", b);
  auto qa2 = question("A2", a);
  question("A1", a);
  exec("UPDATE questions SET sort_order = -1 WHERE id = " + std::to_string(qa2));
  question("Enkel", c);
  auto old = question("Alt", a);
  ASSERT_TRUE(store::question_archive(*store_, old, true));
  auto open = mc("Offen", std::nullopt);
  open.qtype = "open";
  open.options_json = "{}";
  ASSERT_TRUE(store::question_create(*store_, open, std::nullopt));
  // Gives the questions distinct days that rise with their ids. It has to follow the creates and
  // the archiving so that these stamps are the final ones, and the date pattern holds for
  // one-digit ids only.
  exec("UPDATE questions SET updated_at = '2026-01-0' || id || ' 00:00:00'");
  ASSERT_TRUE(store::topic_archive(*store_, a, true));  // a topic's flag plays no part

  QuestionFilter own;
  own.topic_id = a;
  EXPECT_EQ(found(own), (std::vector<std::string>{"A2", "A1"}));
  // Blank text counts as no query, so list and manual order stay the same.
  own.query = "   ";
  EXPECT_EQ(found(own), (std::vector<std::string>{"A2", "A1"}));
  QuestionFilter deep;
  deep.topic_id = a;
  deep.topic_recursive = true;
  // Across a subtree the latest change comes first, so A1 precedes A2 despite the sort order set
  // above.
  EXPECT_EQ(found(deep), (std::vector<std::string>{"Enkel", "A1", "A2"}));
  deep.include_archived = true;
  EXPECT_EQ(found(deep), (std::vector<std::string>{"Alt", "Enkel", "A1", "A2"}));
  QuestionFilter typed;
  typed.qtype = "open";
  EXPECT_EQ(found(typed), (std::vector<std::string>{"Offen"}));
  typed.qtype = "mc_single";
  EXPECT_EQ(found(typed).size(), 3u);
  // Five questions less the archived one; Offen counts although it has no topic.
  EXPECT_EQ(found(QuestionFilter{}).size(), 4u);
}

TEST_F(SearchTest, PrintRowsInTheRequestedLanguage) {
  auto t = topic("T");
  auto s = store::scenario_create(*store_, t, "Fall", "Falltext", R"({"en":{"title":"Case","body_md":" "}})");
  auto in = mc("Frage", t);
  in.scenario_id = *s;
  in.i18n_json = R"({"en":{"title":"Question","body_md":"Which?"}})";
  auto q = store::question_create(*store_, in, std::nullopt);
  auto blank = mc("Basis", std::nullopt);
  blank.i18n_json = R"({"en":{"title":"  "}})";
  auto q2 = store::question_create(*store_, blank, std::nullopt);
  ASSERT_TRUE(q && q2);

  // The unknown id 999 is skipped and the repeated id yields a second row, so three ids give two
  // rows.
  auto stored = store::questions_print_data(*store_, {*q, 999, *q}, std::nullopt);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ(stored->at(0).title, "Frage");
  EXPECT_EQ(stored->at(1).scenario_title, "Fall");
  EXPECT_EQ(stored->at(0).options_json, in.options_json);

  auto en = store::questions_print_data(*store_, {*q, *q2}, "en");
  ASSERT_TRUE(en);
  ASSERT_EQ(en->size(), 2u);
  EXPECT_EQ(en->at(0).title, "Question");
  EXPECT_EQ(en->at(0).body_md, "Which?");
  EXPECT_EQ(en->at(0).scenario_title, "Case");
  // The English body is a single space, which counts as absent: the stored text stands in for this
  // field alone.
  EXPECT_EQ(en->at(0).scenario_body_md, "Falltext");
  EXPECT_EQ(en->at(1).title, "Basis");
  EXPECT_FALSE(en->at(1).scenario_title);
  EXPECT_FALSE(en->at(1).scenario_body_md);
}

}  // namespace
}  // namespace hw::test
