/*
 * Checks the quiz XML reader with documents put together from small string builders. Most tests
 * wrap questions in a complete document, read it and compare the rows, either as single lines or
 * field by field. The helpers that strip markup and turn embedded answers into gaps are also
 * called directly. Two kinds of failure are kept apart: a broken or oversized document fails the
 * whole read, whereas a question that can't be mapped still yields a row with its error.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "import/quiz_xml.hpp"
#include "support.hpp"

namespace hw::import::test {
namespace {

using nlohmann::json;
using QuizXml = ImportTest;

// Adds the declaration and the root element. The root counts as one level of nesting, which
// matters for the depth test.
std::string quiz(const std::string& questions) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<quiz>\n" + questions + "\n</quiz>\n";
}

// The text goes in without any escaping, so callers can pass CDATA sections or entities exactly as
// a file would hold them. An empty feedback leaves the element out altogether, which is a
// different input from a feedback of blanks.
std::string answer(const std::string& fraction, const std::string& text, const std::string& feedback = "") {
  std::string a = "<answer fraction=\"" + fraction + "\" format=\"html\"><text>" + text + "</text>";
  if (!feedback.empty()) a += "<feedback><text>" + feedback + "</text></feedback>";
  return a + "</answer>";
}

// Name and text are inserted raw as well. Whatever belongs to the type, such as answers or
// subquestions, is passed in rest and follows the question text.
std::string question(const std::string& type, const std::string& name, const std::string& text,
                     const std::string& rest) {
  return "<question type=\"" + type + "\"><name><text>" + name + "</text></name>\n  <questiontext format=\"html\"><text>" +
         text + "</text></questiontext>\n  " + rest + "\n</question>";
}

// Turns each row into its one-line form. A failed read is reported with its message and yields an
// empty list, so the comparison in the caller can still run.
std::vector<std::string> read(const std::string& doc) {
  auto rows = read_quiz_xml(doc);
  EXPECT_TRUE(rows) << rows.error().message();
  std::vector<std::string> out;
  if (rows)
    for (const auto& r : *rows) out.push_back(show(r));
  return out;
}

// A positive fraction marks a choice as correct, and the number of such choices decides the type:
// 100, 0, 0 gives mc_single, and 50, 50, -100 gives mc_multi with a and b. With none the row stays
// mc_single and carries an error. Of several short answers only the first becomes the solution,
// without its tags.
TEST_F(QuizXml, QuestionsOfEveryMappedType) {
  struct Case {
    std::string questions;
    std::vector<std::string> rows;
  };
  // A category entry yields no row at all, whereas an unsupported type yields an open row with its
  // error and title but no body. A subquestion without text is dropped before categories are
  // collected, so "Spain" does not appear as k3. Element names are matched without their namespace
  // prefix. Blank feedback adds no "explain".
  const std::vector<Case> cases = {
      {"<question type=\"category\"><category><text>$course$/Teil</text></category></question>", {}},
      {question("multichoice", "Eins", "Welche?", answer("100", "A") + answer("0", "B") + answer("0", "C")),
       {R"(mc_single | Eins | Welche? | {"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"},{"id":"c","text_md":"C"}],"correct":["a"]} |  | valid)"}},
      {question("multichoice", "Zwei", "Welche?", answer("50", "A") + answer("50", "B") + answer("-100", "C", "  falsch ")),
       {R"(mc_multi | Zwei | Welche? | {"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"},{"explain":"falsch","id":"c","text_md":"C"}],"correct":["a","b"]} |  | valid)"}},
      {question("multichoice", "Keine", "Welche?", answer("0", "A") + answer("0", "B", "   ")),
       {R"(mc_single | Keine | Welche? | {"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":[]} |  | Genau eine korrekte Option markieren)"}},
      {question("truefalse", "TF", "Stimmt?", answer("0", "true") + answer("100", "false")),
       {R"(mc_single | TF | Stimmt? | {"choices":[{"id":"a","text_md":"Wahr"},{"id":"b","text_md":"Falsch"}],"correct":["b"]} |  | valid)"}},
      {question("truefalse", "TF", "Stimmt?", answer("0", "true") + answer("0", "false")),
       {R"(mc_single | TF | Stimmt? | {"choices":[{"id":"a","text_md":"Wahr"},{"id":"b","text_md":"Falsch"}],"correct":["a"]} |  | valid)"}},
      {question("shortanswer", "Kurz", "Hauptstadt?", answer("100", "<![CDATA[<b>Paris</b>]]>") + answer("100", "paris")),
       {R"(open | Kurz | Hauptstadt? | {"max_len":500} | Paris | valid)"}},
      {question("essay", "Aufsatz", "Schreiben Sie.", ""),
       {R"(open | Aufsatz | Schreiben Sie. | {"max_len":500} |  | valid)"}},
      {question("numerical", "Pi", "Wie viel?", "<answer fraction=\"100\"><text>3.14</text><tolerance>0.01</tolerance></answer>"),
       {R"(numeric | Pi | Wie viel? | {"answer":3.14,"tolerance":0.01,"unit":""} |  | valid)"}},
      {question("numerical", "Pi", "Wie viel?", "<answer fraction=\"100\"><text>3.14</text></answer>"),
       {R"(numeric | Pi | Wie viel? | {"answer":3.14,"tolerance":0,"unit":""} |  | valid)"}},
      {question("matching", "Zuordnen", "Ordnen Sie zu.",
                "<subquestion><text>Paris</text><answer><text>France</text></answer></subquestion>"
                "<subquestion><text>Lyon</text><answer><text>France</text></answer></subquestion>"
                "<subquestion><text>Rome</text><answer><text>Italy</text></answer></subquestion>"
                "<subquestion><text></text><answer><text>Spain</text></answer></subquestion>"),
       {R"(matching | Zuordnen | Ordnen Sie zu. | {"categories":[{"id":"k1","text_md":"France"},{"id":"k2","text_md":"Italy"}],"items":[{"category":"k1","id":"a","text_md":"Paris"},{"category":"k1","id":"b","text_md":"Lyon"},{"category":"k2","id":"c","text_md":"Rome"}]} |  | valid)"}},
      {question("cloze", "Lücke", "Die Hauptstadt ist {1:SHORTANSWER:=Paris~=paris#richtig~London}.", ""),
       {R"(cloze | Lücke | Die Hauptstadt ist {{Paris|paris}}. | {} |  | valid)"}},
      {question("cloze", "Ohne", "Nichts {1:FOO:=a} hier", ""),
       {"open | Ohne |  | {} |  | Cloze ohne erkennbare Teilfragen"}},
      {question("description", "Nur Text", "Lesen Sie.", ""),
       {"open | Nur Text |  | {} |  | Fragetyp description wird nicht unterstützt"}},
      {"<question><name><text>Ohne Typ</text></name></question>",
       {"open | Ohne Typ |  | {} |  | Fragetyp  wird nicht unterstützt"}},
      {"<q:question xmlns:q=\"urn:x\" type=\"shortanswer\"><q:name><q:text>NS</q:text></q:name>"
       "<q:questiontext><q:text>Frage</q:text></q:questiontext></q:question>",
       {R"(open | NS | Frage | {"max_len":500} |  | valid)"}},
      // An empty-element tag is no element: no question, no answer.
      {"<question type=\"essay\"/>" + question("multichoice", "Leer", "F?", answer("100", "A") + "<answer fraction=\"100\"/>" + answer("0", "B")),
       {R"(mc_single | Leer | F? | {"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":["a"]} |  | valid)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(quiz(c.questions)), c.rows) << c.questions;
}

TEST_F(QuizXml, NumbersAndTrueFalseTexts) {
  // Reads a document with one question. If the count is wrong, the check fails, and an empty list
  // gives a default row rather than a call to front() on nothing.
  auto one = [](const std::string& q) {
    auto r = read_quiz_xml(quiz(q));
    EXPECT_TRUE(r && r->size() == 1);
    return r && !r->empty() ? r->front() : ImportPreviewRow{};
  };
  // A decimal comma is not accepted in XML, unlike in table cells: the answer becomes null and the
  // row is invalid.
  const auto comma = one(question("numerical", "N", "F", "<answer fraction=\"100\"><text>3,14</text></answer>"));
  EXPECT_TRUE(options_of(comma)["answer"].is_null());
  EXPECT_FALSE(comma.valid);
  i18n::set_language("en");
  const auto tf = one(question("truefalse", "TF", "F", answer("100", "Wahr")));
  EXPECT_EQ(options_of(tf)["choices"][0]["text_md"], "Wahr");  // German in every interface
  EXPECT_EQ(options_of(tf)["correct"], json::array({"a"}));
  EXPECT_EQ(one(question("description", "D", "F", "")).error, "Question type description is not supported");
  // Explanations are cut to 300 characters including the ellipsis: 350 letters become 299 plus
  // "…". The limit counts characters, not bytes, as the ellipsis alone takes three bytes in UTF-8.
  std::string feedback(350, 'f');
  const auto mc = one(question("multichoice", "M", "F", answer("100", "A", feedback) + answer("0", "B")));
  EXPECT_EQ(options_of(mc)["choices"][0]["explain"], std::string(299, 'f') + "…");
}

// The reader hands over the text undecoded; cleaning removes tags first and decodes entities
// afterwards. A real <p> in CDATA therefore vanishes, but one written as &lt;p&gt; only appears
// after tags were removed and stays visible. In "&amp;lt;" the &amp; is decoded before &lt;, so
// the result is "<". CDATA and the plain text around it are joined without a gap.
TEST_F(QuizXml, TextsAreTakenAsWrittenThenCleaned) {
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"<![CDATA[<p>2 &lt; 3</p>]]>", "2 < 3"},
      {"&lt;p&gt;2 &amp;lt; 3&lt;/p&gt;", "<p>2 < 3</p>"},
      {"  <![CDATA[ <b>fett</b>&nbsp;und&amp;gut ]]>  ", "fett und&gut"},
      {"vorne<![CDATA[<i>mitte</i>]]>hinten", "vornemittehinten"},
  };
  for (const auto& [raw, body] : bodies) {
    auto r = read_quiz_xml(quiz(question("essay", "E", raw, "")));
    ASSERT_TRUE(r) << raw << ": " << r.error().message();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front().body_md, body) << raw;
  }
  // A lone ">" is dropped, which leaves the two spaces around it, and a tag that is never closed
  // takes the rest of the text with it.
  const std::vector<std::pair<std::string, std::string>> cleaned = {
      {"a > b", "a  b"}, {"x <b>y</b> z", "x y z"}, {"offen <b", "offen"}, {"&quot;q&quot;", "&quot;q&quot;"},
      {"&amp;nbsp;", "&nbsp;"},  // &nbsp; is decoded before &amp;, so this one stays
  };
  for (const auto& [in, out] : cleaned) EXPECT_EQ(html_to_text(in), out) << in;
}

// A field is an optional number, a known type in any case and its answers. Those marked with = or
// %100% become the alternatives of the gap; %50% is not enough. Tolerance and feedback are cut
// off, and repeated or blank answers are dropped, so "=x~=x~= " leaves just {{x}}. A field with an
// unknown type, no correct answer or no end stays as written.
TEST_F(QuizXml, EmbeddedAnswersBecomeGaps) {
  // Because | separates alternatives inside a gap, a pipe within an answer is replaced by a slash.
  // An escaped closing brace does not end the field, so a\}b arrives as a}b.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Die Hauptstadt ist {1:SHORTANSWER:=Paris~=paris#richtig~London}.", "Die Hauptstadt ist {{Paris|paris}}."},
      {"{2:NM:=3.14:0.01}", "{{3.14}}"},
      {"{1:MC:~A~%50%B~%100%C}", "{{C}}"},
      {"{:sa:=klein}", "{{klein}}"},
      {"{x:SA:=a}", "{x:SA:=a}"},
      {"{1:FOO:=a}", "{1:FOO:=a}"},
      {"{1:SA}", "{1:SA}"},
      {"{1:SA:~falsch}", "{1:SA:~falsch}"},
      {R"({1:SA:=a\|b})", R"({{a\/b}})"},
      {R"({1:SA:=a\~b})", "{{a~b}}"},
      {R"({1:SA:=a\}b})", "{{a}b}}"},
      {"{1:SA:=x~=x~= }", "{{x}}"},
      {"{1:SA:=a} und {1:NUMERICAL:=2:0.5#gut}", "{{a}} und {{2}}"},
      {"offen {1:SA:=a", "offen {1:SA:=a"},
      {"{", "{"},
  };
  for (const auto& [in, out] : cases) {
    // The counter starts afresh for each case. Only the rewritten text is compared here, not the
    // count.
    std::size_t gaps = 0;
    EXPECT_EQ(embedded_to_gaps(in, gaps), out) << in;
  }
  // Escaped separators do not split and keep their backslash. A separator at the end adds an empty
  // last piece, and an empty text gives one empty piece rather than no pieces.
  EXPECT_EQ(split_unescaped(R"(a\~b~c~)", '~'), (std::vector<std::string>{R"(a\~b)", "c", ""}));
  EXPECT_EQ(split_unescaped("", '~'), (std::vector<std::string>{""}));
}

TEST_F(QuizXml, BrokenDocumentsFailTheWholeRead) {
  i18n::set_language("en");
  const auto mismatched = read_quiz_xml(quiz(question("essay", "E", "x", "") + "<b></c>"));
  ASSERT_FALSE(mismatched);
  // The offset itself is not pinned; only the text around it is, so the builders above can change
  // without breaking this check.
  EXPECT_TRUE(mismatched.error().message().starts_with("XML error: offset ")) << mismatched.error().message();
  EXPECT_TRUE(mismatched.error().message().ends_with("</c> where </b> was expected")) << mismatched.error().message();
  // No document type, no entities past the predefined ones: nothing to expand into a bomb.
  const std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE quiz [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
      "<quiz><question type=\"essay\"><name><text>&b;</text></name></question></quiz>";
  EXPECT_FALSE(read_quiz_xml(bomb));
  // The same undeclared entity must also fail without any document type in front of it.
  EXPECT_FALSE(read_quiz_xml(quiz(question("essay", "&b;", "x", ""))));
  std::string deep;
  for (std::size_t i = 0; i < kMaxXmlDepth; ++i) deep += "<x>";
  for (std::size_t i = 0; i < kMaxXmlDepth; ++i) deep += "</x>";
  // The root element adds one level to the kMaxXmlDepth nested ones, so the document is 257 deep
  // where 256 are allowed.
  EXPECT_TRUE(read_quiz_xml(quiz(deep)).error().message().ends_with("nested deeper than 256 levels"));
  // Dropping the first three characters and the last four removes one "<x>" and one "</x>". That
  // leaves 255 levels plus the root, exactly at the limit, which must still be read.
  EXPECT_TRUE(read_quiz_xml(quiz(deep.substr(3, deep.size() - 7))));
  // The spaces alone fill the limit, and the declaration and root element push the document over
  // it.
  const auto big = read_quiz_xml(quiz(std::string(kMaxXmlBytes, ' ')));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "The XML file is too large: at most 32 MB are read");
}

TEST_F(QuizXml, MoreAnswersThanLettersAreRefused) {
  std::string answers;
  // Only the first of the 27 answers is correct, so the question would otherwise be a proper
  // single choice.
  for (int i = 0; i < 27; ++i) answers += answer(i == 0 ? "100" : "0", std::to_string(i));
  const auto rows = read_quiz_xml(quiz(question("multichoice", "Viele", "F", answers)));
  // Too many answers spoil just this question: the read itself succeeds, and the row keeps its
  // title next to the error.
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().error, too_many_elements());
  EXPECT_EQ(rows->front().title, "Viele");
}

}  // namespace
}  // namespace hw::import::test
