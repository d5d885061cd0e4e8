/*
 * Checks the GIFT reader from its small text helpers up to whole question blocks. The first tests
 * feed table rows of input and expected output to the helpers that remove escapes, cut off
 * feedback and weights, and split answers and matching pairs. The block tests then run
 * parse_gift_question and compare the entire resulting row as one string built by test::show. They
 * use the shared fixture because labels and error texts depend on the interface language, which it
 * sets to German.
 */
#include "import/gift.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace hw::import {
namespace {

using Pair = std::pair<std::string, std::string>;

// A backslash is dropped only in front of a character with a meaning in GIFT, so \n and \x stay as
// written, and so does a backslash at the very end. The text has to be read from left to right,
// taking two characters per escape: in \\# the first two become one backslash, and the hash sign
// is then copied as it is.
TEST(GiftTest, Unescape) {
  const std::vector<Pair> cases = {
      {R"(a\#b\:c\=d\\e\{f\}g\~h)", "a#b:c=d\\e{f}g~h"},
      {R"(\n und \x bleiben)", R"(\n und \x bleiben)"},
      {R"(Ende\)", R"(Ende\)"},
      {R"(\\#)", R"(\#)"},  // the escaped backslash does not escape the hash sign too
      {"Größe \\= 3", "Größe = 3"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(gift_unescape(in), out) << in;
}

// Feedback starts at the first hash sign that is not escaped. Later ones belong to the feedback,
// so "stimmt#auch" keeps its own. Both halves are trimmed, yet escapes stay in place: C\# comes
// back with its backslash, and unescaping is left to a later step. Unescaping before the split
// would turn that hash sign into a separator.
TEST(GiftTest, FeedbackAndWeight) {
  const std::vector<std::pair<std::string, Pair>> feedback = {
      {" Paris # richtig! ", {"Paris", "richtig!"}},
      {R"(C\# ist eine Sprache#stimmt#auch)", {R"(C\# ist eine Sprache)", "stimmt#auch"}},
      {"#nur Rückmeldung", {"", "nur Rückmeldung"}},
      {" ohne Rückmeldung ", {"ohne Rückmeldung", ""}},
      {"leer#", {"leer", ""}},
  };
  for (const auto& [in, out] : feedback) EXPECT_EQ(split_gift_feedback(in), out) << in;

  // A weight counts only when the trimmed text starts with a percent sign and a second one closes
  // it. "%50 ohne Ende" has no closing sign and "50%% Rabatt" does not start with one, so both are
  // kept whole, while the empty weight in "%%leer" is removed. The number itself is not returned.
  const std::vector<Pair> weight = {
      {" %50% halb richtig ", "halb richtig"},
      {"%-100%falsch", "falsch"},
      {"%50 ohne Ende", "%50 ohne Ende"},
      {"50%% Rabatt", "50%% Rabatt"},
      {"%%leer", "leer"},
      {"  kein Gewicht\t", "kein Gewicht"},
  };
  for (const auto& [in, out] : weight) EXPECT_EQ(strip_gift_weight(in), out) << in;
}

// Each unescaped = or ~ opens a new answer, and the answer texts keep their escapes. Text in front
// of the first marker is not lost but joined to the first answer, so "vorn =x ~y" gives "vorn x"
// and "y". A marker with nothing behind it still yields an empty answer, whereas a section without
// a marker yields none.
TEST(GiftTest, SplitAnswers) {
  struct Case {
    const char* section;
    std::vector<GiftAnswer> answers;
  };
  const std::vector<Case> cases = {
      {"=4 ~3 ~5", {{'=', "4"}, {'~', "3"}, {'~', "5"}}},
      {R"(=a\=b ~c)", {{'=', R"(a\=b)"}, {'~', "c"}}},
      {R"(=a\~b ~c)", {{'=', R"(a\~b)"}, {'~', "c"}}},
      {"vorn =x ~y", {{'=', "vorn x"}, {'~', "y"}}},
      {"=\n  Hund -> Säugetier\n=Katze -> Säugetier", {{'=', "Hund -> Säugetier"}, {'=', "Katze -> Säugetier"}}},
      {"==", {{'=', ""}, {'=', ""}}},
      {"keine Marke", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const auto got = split_gift_answers(c.section);
    // Has to be an ASSERT: it leaves the test on a mismatch, so the loop below does not index past
    // the end of the shorter list.
    ASSERT_EQ(got.size(), c.answers.size()) << c.section;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].marker, c.answers[i].marker) << c.section << " #" << i;
      EXPECT_EQ(got[i].text, c.answers[i].text) << c.section << " #" << i;
    }
  }
}

// Weight and feedback are removed before the arrow is looked for, and the first arrow splits the
// pair, so "a -> b -> c" maps "a" to "b -> c". Both sides must hold text after trimming, or there
// is no pair. The results are unescaped: C\# arrives as C#.
TEST(GiftTest, MatchingPairs) {
  const std::vector<std::pair<std::string, std::optional<Pair>>> cases = {
      {"%50% Hund -> dog #gut gemacht", Pair{"Hund", "dog"}},
      {R"(C\# -> Sprache)", Pair{"C#", "Sprache"}},
      {"a -> b -> c", Pair{"a", "b -> c"}},
      {"Hund ->   ", std::nullopt},
      {" -> dog", std::nullopt},
      {"Hund - dog", std::nullopt},
      {"Hund #-> dog", std::nullopt},  // the arrow sits in the feedback
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(gift_matching_pair(in), out) << in;
}

using GiftBlocks = test::ImportTest;

// The marker decides whether a choice is correct, not its weight: three ~ answers with %50% leave
// "correct" empty, while =%0%x is correct. One = beside ~ answers gives mc_single, two give
// mc_multi. With = answers alone, the block becomes matching if each has an arrow; a single one
// without turns it into an open question whose answers are joined with " / ".
TEST_F(GiftBlocks, OneRowPerBlock) {
  struct Case {
    std::string block;
    std::string row;  // qtype | title | body | options | solution | error; empty: no row
  };
  // Without a ::title:: the title is taken from the question text. Equal right-hand sides of a
  // matching question share one category, so Hund and Katze both point to k1 and Vogel becomes k2.
  // In the comment case, the lines starting with // and the text after the closing brace both
  // disappear. A number that can't be read becomes null, and the row then carries the error from
  // checking its options.
  const std::vector<Case> cases = {
      {"::T1:: Was ist 2+2? {=4 ~3 ~5}",
       R"(mc_single | T1 | Was ist 2+2? | {"choices":[{"id":"a","text_md":"4"},{"id":"b","text_md":"3"},{"id":"c","text_md":"5"}],"correct":["a"]} |  | valid)"},
      {"Welche sind Primzahlen? {=2 =3 ~4#keine Primzahl}",
       R"(mc_multi | Welche sind Primzahlen? | Welche sind Primzahlen? | {"choices":[{"id":"a","text_md":"2"},{"id":"b","text_md":"3"},{"explain":"keine Primzahl","id":"c","text_md":"4"}],"correct":["a","b"]} |  | valid)"},
      {"Q {~%50%A ~%50%B ~%-100%C}",
       R"(mc_single | Q | Q | {"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"},{"id":"c","text_md":"C"}],"correct":[]} |  | Genau eine korrekte Option markieren)"},
      {"Q {=%0%x ~y}",
       R"(mc_single | Q | Q | {"choices":[{"id":"a","text_md":"x"},{"id":"b","text_md":"y"}],"correct":["a"]} |  | valid)"},
      {"Die Erde ist flach. {F}",
       R"(mc_single | Die Erde ist flach. | Die Erde ist flach. | {"choices":[{"id":"a","text_md":"Wahr"},{"id":"b","text_md":"Falsch"}],"correct":["b"]} |  | valid)"},
      {"Q {FALSE#Nein}",
       R"(mc_single | Q | Q | {"choices":[{"id":"a","text_md":"Wahr"},{"id":"b","text_md":"Falsch"}],"correct":["b"]} |  | valid)"},
      {"Q {t}",
       R"(mc_single | Q | Q | {"choices":[{"id":"a","text_md":"Wahr"},{"id":"b","text_md":"Falsch"}],"correct":["a"]} |  | valid)"},
      {"Q {T####allgemein}",
       R"(mc_single | Q | Q | {"choices":[{"id":"a","text_md":"Wahr"},{"id":"b","text_md":"Falsch"}],"correct":["a"]} |  | valid)"},
      {"Wie viel ist pi? {#3.14:0.01}",
       R"(numeric | Wie viel ist pi? | Wie viel ist pi? | {"answer":3.14,"tolerance":0.01,"unit":""} |  | valid)"},
      {"Q {#3.14}", R"(numeric | Q | Q | {"answer":3.14,"tolerance":0,"unit":""} |  | valid)"},
      {"Q {#1..5}", R"(numeric | Q | Q | {"answer":null,"tolerance":0,"unit":""} |  | Optionen ungültig: invalid type: null, expected f64 at line 1 column 14)"},
      {"Q {#=3.14:0.01}", R"(numeric | Q | Q | {"answer":null,"tolerance":0,"unit":""} |  | Optionen ungültig: invalid type: null, expected f64 at line 1 column 14)"},
      {"Ordne zu. {=Hund -> Säugetier =Katze -> Säugetier =Adler -> Vogel}",
       R"(matching | Ordne zu. | Ordne zu. | {"categories":[{"id":"k1","text_md":"Säugetier"},{"id":"k2","text_md":"Vogel"}],"items":[{"category":"k1","id":"a","text_md":"Hund"},{"category":"k1","id":"b","text_md":"Katze"},{"category":"k2","id":"c","text_md":"Adler"}]} |  | valid)"},
      {"Ordne zu. {=Hund -> Säugetier =Katze Säugetier =Adler -> Vogel}",
       R"(open | Ordne zu. | Ordne zu. | {"max_len":500} | Hund -> Säugetier / Katze Säugetier / Adler -> Vogel | valid)"},
      {"Hauptstadt von Italien? {=Rom =Roma}",
       R"(open | Hauptstadt von Italien? | Hauptstadt von Italien? | {"max_len":500} | Rom / Roma | valid)"},
      {"Schreiben Sie einen Aufsatz. {}",
       R"(open | Schreiben Sie einen Aufsatz. | Schreiben Sie einen Aufsatz. | {"max_len":500} |  | valid)"},
      {"Erzählen Sie.", R"(open | Erzählen Sie. | Erzählen Sie. | {"max_len":500} |  | valid)"},
      {"// nur\n  // Kommentar", ""},
      {"// Kopf\nText {=a} mehr Text\n// Ende",
       R"(open | Text | Text | {"max_len":500} | a | valid)"},
      {"Q {=a\\=b ~c}",
       R"(mc_single | Q | Q | {"choices":[{"id":"a","text_md":"a=b"},{"id":"b","text_md":"c"}],"correct":["a"]} |  | valid)"},
      {"Q {=a\\~b ~c}",
       R"(mc_single | Q | Q | {"choices":[{"id":"a","text_md":"a~b"},{"id":"b","text_md":"c"}],"correct":["a"]} |  | valid)"},
      {"$CATEGORY: Kapitel 1\nWas ist 1+1? {=2 ~3}",
       R"(mc_single | $CATEGORY: Kapitel 1 | $CATEGORY: Kapitel 1
Was ist 1+1? | {"choices":[{"id":"a","text_md":"2"},{"id":"b","text_md":"3"}],"correct":["a"]} |  | valid)"},
      {":: ohne Ende {=a ~b}",
       R"(mc_single | :: ohne Ende | :: ohne Ende | {"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"}],"correct":["a"]} |  | valid)"},
      {"::  :: Frage {=a ~b}",
       R"(mc_single |  | Frage | {"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"}],"correct":["a"]} |  | Titel fehlt)"},
  };
  for (const auto& c : cases) {
    // No result is turned into an empty string for the comparison. That can't be confused with a
    // real row, because show puts its separators between the fields even when they are empty.
    const auto r = parse_gift_question(c.block);
    EXPECT_EQ(r ? test::show(*r) : std::string(), c.row) << c.block;
  }
}

// Letters name at most 26 choices; a 27th would get "{" as its id.
TEST_F(GiftBlocks, MoreChoicesThanLettersAreRefused) {
  std::string section;
  // Builds "=0 ~1 ~2" and so on up to "~26", which makes 27 answers with exactly one correct, so
  // that the number of choices is the only thing wrong with the block.
  for (int i = 0; i < 27; ++i) section += (i ? " ~" : "=") + std::to_string(i);
  const auto r = parse_gift_question("Viele {" + section + "}");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->valid);
  EXPECT_EQ(r->error, too_many_elements());
  // The refused row keeps its title, so the question can still be recognised in the preview.
  EXPECT_EQ(r->title, "Viele");
  // Cutting at the last " ~" removes only "~26". The remaining 26 answers use the letters a to z
  // exactly, and the block must be valid again.
  auto ok = parse_gift_question("Viele {" + section.substr(0, section.rfind(" ~")) + "}");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->valid) << test::show(*ok);
}

}  // namespace
}  // namespace hw::import
