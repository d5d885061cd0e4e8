/*
 * Checks which answers a live session accepts and what accepting one changes. with_question builds
 * a session with question 7 and participant c1, and validate_answer gets a payload to judge; on
 * success it stores the payload under that participant and returns whether it counts as the first
 * answer. Large tables cover the rules of each question type and of uploads. The later tests send
 * several answers to one session, because grades, exclusions and idea labels depend on what was
 * there before.
 */
#include <gtest/gtest.h>

#include <string>

#include "../../support/live_question.hpp"
#include "session/state/answers.hpp"

namespace hw::session {
namespace {

using nlohmann::json;

// Accepts any object with a text `ref`; knows every reference except "unknown.pdf".
class FakeUploads final : public UploadRefs {
 public:
  bool is_valid_file_ref(const json& f) const override { return f.is_object() && f.contains("ref") && f["ref"].is_string(); }
  // Reading a missing key from a const json object is undefined in nlohmann, so this may be called
  // only after is_valid_file_ref has accepted the value.
  bool is_known_ref(const json& f) const override { return f["ref"] != "unknown.pdf"; }
};
const FakeUploads kUploads;

// Question 7 and participant c1 are the sole valid ids here. The tests use 8 and "nobody" to reach
// the paths for unknown ones.
SessionState with_question(const std::string& qtype, json options, QuestionStatus st = QuestionStatus::open) {
  SessionState s = SessionState::create(
      "123456", {test::live_question(7, {.type = test::type_named(qtype), .status = st, .options = std::move(options)})});
  LiveParticipant p;
  p.client_id = "c1";
  s.participants.emplace("c1", p);
  return s;
}

// Holds bare pointers, so a row built from a std::string is valid only as long as that string
// lives. The strings in the table test are therefore named locals, not temporaries.
struct Case {
  const char* qtype;
  const char* options;
  const char* payload;
  bool ok;
};

// Just choice b takes free text, so other_text together with a is refused. The third choice has no
// id and must not disturb the lookup, and confidence is switched on for the rows that send it.
const char* kChoices = R"({"choices":[{"id":"a"},{"id":"b","free_text":true},{"text":"no id"}],"confidence":true})";

// Counts repetitions, not bytes: an umlaut repeated 140 times is 140 characters but 280 bytes in
// UTF-8. The limit tests need that difference.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Each row names a type, its options, a payload and the verdict. Pairs of rows just on and just
// past a limit pin the limit itself.
TEST(ValidateAnswerTest, EveryTypeTable) {
  // An idea of exactly the default 140 characters still counts (characters, not bytes).
  const std::string w140 = R"({"ideas":[")" + repeat("ü", 140) + R"("]})";
  // One blank, 139 letters and one blank make 141 characters. The refusal shows that an idea is
  // measured before trimming, whereas the word "  Haus  " passes a max_len of 4 because its blanks
  // are removed first.
  const std::string w141 = R"({"ideas":[" )" + repeat("x", 139) + R"( "]})";
  // Uses choice b because it takes free text, so the 201st character is the sole reason for the
  // refusal in the next string.
  const std::string o200 = R"({"choice":"b","other_text":")" + repeat("ä", 200) + R"("})";
  const std::string o201 = R"({"choice":"b","other_text":")" + repeat("ä", 201) + R"("})";
  // Formula text has a limit of 200 characters, again counted as characters and not as bytes.
  const std::string f200 = R"({"text":")" + repeat("ö", 200) + R"("})";
  const std::string f201 = R"({"text":")" + repeat("ö", 201) + R"("})";
  // 500 characters is the default for open text. The longer string is also tried with a max_len of
  // 0, which must not lift the limit.
  const std::string open500 = R"({"text":")" + repeat("é", 500) + R"("})";
  const std::string open501 = R"({"text":")" + repeat("é", 501) + R"("})";
  // Points to keep in mind: a scale value must be a JSON integer, so 3.0 fails where 3 passes. A
  // budget must hit its total exactly, 4 + 6 for 10, and the total is 100 when not given; 110 and
  // -10 also add up to 100 but fail on the negative share, and an unknown item fails even with 0
  // points. A max_words of -1 still allows three words. Rows such as "egal" for numeric are
  // accepted because the content of those types is not checked here.
  const std::vector<Case> cases = {
      {"mc_single", kChoices, R"({"choice":"a"})", true},
      {"mc_single", kChoices, R"({"choice":"z"})", false},
      {"mc_single", kChoices, R"({"choice":["a"]})", false},
      {"mc_single", kChoices, R"({"choice":"a","other_text":"x"})", false},
      {"poll", kChoices, o200.c_str(), true},
      {"poll", kChoices, o201.c_str(), false},
      {"mc_multi", kChoices, R"({"choices":[]})", true},
      {"mc_multi", kChoices, R"({"choices":["a","a"]})", true},
      {"mc_multi", kChoices, R"({"choices":["a",1]})", false},
      {"mc_multi", kChoices, R"({"choices":["a","z"]})", false},
      {"poll_multi", kChoices, R"({"choices":["a","b"],"other_text":"mehr"})", true},
      {"poll_multi", kChoices, R"({"choices":"a"})", false},
      {"scale", "{}", R"({"value":3})", true},
      {"scale", "{}", R"({"value":3.0})", false},
      {"scale", "{}", R"({"value":6})", false},
      {"scale", R"({"min":-2,"max":2})", R"({"value":-2})", true},
      {"scale", R"({"statements":[{"id":"s1"},{"id":"s2"}]})", R"({"values":{"s1":1,"s2":5}})", true},
      {"scale", R"({"statements":[{"id":"s1"},{"id":"s2"}]})", R"({"values":{"s1":1,"s2":5,"s3":2}})", false},
      {"scale", R"({"statements":[{"id":"s1"},{"id":"s2"}]})", R"({"values":{"s1":1,"s3":2}})", false},
      {"scale", R"({"statements":[{"id":"s1"}]})", R"({"value":3})", false},
      {"budget", R"({"items":[{"id":"x"},{"id":"y"}],"total":10})", R"({"points":{"x":4,"y":6}})", true},
      {"budget", R"({"items":[{"id":"x"},{"id":"y"}],"total":10})", R"({"points":{"x":4,"y":5}})", false},
      {"budget", R"({"items":[{"id":"x"},{"id":"y"}]})", R"({"points":{"x":40,"y":60}})", true},
      {"budget", R"({"items":[{"id":"x"},{"id":"y"}]})", R"({"points":{"x":110,"y":-10}})", false},
      {"budget", R"({"items":[{"id":"x"},{"id":"y"}]})", R"({"points":{"x":100,"z":0}})", false},
      {"budget", R"({"items":[{"id":"x"}]})",
       R"({"points":{"x":18446744073709551615}})", false},
      {"grid", "{}", R"({"points":{"p":[0,1]}})", true},
      {"grid", "{}", R"({"points":{"p":[0.5,1.5]}})", false},
      {"grid", "{}", R"({"points":{"p":[0.5,0.5],"q":[0,0]}})", false},
      {"grid", R"({"items":[{"id":"g1"},{"id":"g2"}]})", R"({"points":{"g1":[0.1,0.2],"g2":[1,0]}})", true},
      {"grid", R"({"items":[{"id":"g1"},{"id":"g2"}]})", R"({"points":{"g1":[0.1,0.2],"g2":[1]}})", false},
      {"ranking", R"({"items":[{"id":"r1"},{"id":"r2"},{"id":"r3"}]})", R"({"order":["r3","r1","r2"]})", true},
      {"ranking", R"({"items":[{"id":"r1"},{"id":"r2"},{"id":"r3"}]})", R"({"order":["r1","r1","r2"]})", false},
      {"ranking", "{}", R"({"order":[]})", false},
      {"hotspot", "{}", R"({"x":0,"y":1})", true},
      {"hotspot", "{}", R"({"x":0.5,"y":1.01})", false},
      {"hotspot", "{}", R"({"x":"0.5","y":0.5})", false},
      {"wordcloud", R"({"max_len":4})", R"({"words":["  Haus  "]})", true},
      {"wordcloud", "{}", R"({"words":["   "]})", false},
      {"wordcloud", "{}", R"({"words":[]})", false},
      {"wordcloud", "{}", R"({"words":["a","b","c","d"]})", false},
      {"wordcloud", R"({"max_words":-1})", R"({"words":["a","b","c"]})", true},
      {"ideas", "{}", w140.c_str(), true},
      {"ideas", "{}", w141.c_str(), false},
      {"ideas", "{}", R"({"ideas":["eins","zwei"]})", true},
      {"ideas", "{}", R"({"ideas":["eins"," "]})", false},
      {"ideas", R"({"max_ideas":1})", R"({"ideas":["eins","zwei"]})", false},
      {"formula", "{}", f200.c_str(), true},
      {"formula", "{}", f201.c_str(), false},
      {"formula", "{}", R"({"text":"  "})", false},
      {"open", "{}", "{}", true},
      {"open", "{}", open500.c_str(), true},
      {"open", "{}", open501.c_str(), false},
      {"open", R"({"max_len":0})", open501.c_str(), false},
      {"open", R"({"max_len":4})", R"({"text":"äöüß"})", true},
      {"open", R"({"max_len":4})", R"({"text":"äöüßx"})", false},
      {"open", R"({"number_only":true})", R"({"text":"   "})", true},
      {"open", R"({"number_only":true})", R"({"text":"12,5"})", true},
      {"open", R"({"number_only":true})", R"({"text":"zwölf"})", false},
      {"numeric", "{}", R"({"value":"egal"})", true},
      {"estimate", "{}", "{}", true},
      {"order", "{}", R"({"order":5})", true},
      {"matching", "{}", R"({"assign":{}})", true},
      {"cloze", "{}", R"({"gaps":[]})", true},
      {"info", "{}", R"({"ack":true,"label":"ok"})", true},
      // Common checks.
      {"mc_single", kChoices, R"({"choice":"a","confidence":"sure"})", true},
      {"mc_single", kChoices, R"({"choice":"a","confidence":"none"})", false},
      {"numeric", "{}", R"({"value":1,"confidence":"sure"})", false},
      {"numeric", "{}", R"({"value":1,"sketch":{"strokes":[]}})", false},
      {"open", "{}", R"({"sketch":{"strokes":[]}})", false},
      {"open", R"({"sketch":true})", R"({"sketch":{"v":1,"w":1000,"h":700,"s":[{"p":[1,2,3,4]}]}})", true},
      {"open", "{}", R"({"sketch":{"v":1,"w":1000,"h":700,"s":[{"p":[1,2,3,4]}]}})", false},
  };
  for (const auto& c : cases) {
    // A new session for every row, since a stored answer would otherwise carry over to the next
    // row and spoil the check at the end of the loop.
    SessionState s = with_question(c.qtype, json::parse(c.options));
    auto r = validate_answer(s, "c1", 7, json::parse(c.payload), kUploads);
    EXPECT_EQ(r.has_value(), c.ok) << c.qtype << " " << c.options << " " << c.payload;
    // The error may be read only when there is one. A payload wrongly accepted has already been
    // reported by the line above.
    if (!c.ok && !r) {
      EXPECT_EQ(r.error(), SessionError::AnswerInvalid) << c.payload;
    }
    // Ties the verdict to the effect: an accepted answer is stored, a refused one leaves nothing
    // behind.
    EXPECT_EQ(s.participants.at("c1").answers.contains(7), c.ok) << c.payload;
  }
}

TEST(ValidateAnswerTest, QuestionMustBeOpenAndPayloadAnObjectWithinSize) {
  for (auto st : {QuestionStatus::queued, QuestionStatus::closed, QuestionStatus::revealed}) {
    SessionState s = with_question("open", json::object(), st);
    // The payload is invalid too, being an array, so the result shows that the question's status
    // is checked before the payload.
    EXPECT_EQ(validate_answer(s, "c1", 7, json::array()).error(), SessionError::QuestionNotOpen);
  }
  SessionState s = with_question("open", json::object());
  // An id with no question gives the same error as a question that is not open.
  EXPECT_EQ(validate_answer(s, "c1", 8, json::object()).error(), SessionError::QuestionNotOpen);
  EXPECT_EQ(validate_answer(s, "c1", 7, json::array()).error(), SessionError::AnswerInvalid);
  // {"x":"…"} is 8 bytes around the text; a two-byte character counts twice.
  json exact = {{"x", repeat("ü", (32'768 - 8) / 2)}};
  // 16,380 characters of two bytes make 32,760, and the 8 bytes around them bring the text to
  // 32,768. The assertion guards this sum, as the limit applies to the dumped JSON.
  ASSERT_EQ(exact.dump().size(), 32'768u);
  EXPECT_TRUE(validate_answer(s, "c1", 7, exact).has_value());
  // One more byte, 32,769 in all, is the first size to be refused.
  json over = {{"x", repeat("ü", (32'768 - 8) / 2) + "a"}};
  EXPECT_EQ(validate_answer(s, "c1", 7, over).error(), SessionError::AnswerInvalid);
  // A participant who is not in the session gets UnknownQuestion, not an error of its own.
  EXPECT_EQ(validate_answer(s, "nobody", 7, json::object()).error(), SessionError::UnknownQuestion);
}

TEST(ValidateAnswerTest, FilesAndMoreFiles) {
  auto file = [](std::string ref, std::uint64_t size) {
    return json{{"ref", std::move(ref)}, {"name", "n"}, {"mime", "m"}, {"size", size}};
  };
  // The limit of 2 includes the main file: file plus one in more_files passes, file plus two makes
  // three and fails. more_files without file fails, and so does an empty list.
  const json opts = {{"upload", true}, {"upload_max_files", 2}};
  // Unlike Case above, this holds json values, so rows can be built from temporaries.
  struct FileCase {
    const char* qtype;
    json options;
    json payload;
    bool ok;
  };
  // The size rows show how upload_max_mb is read. 5 allows 5 × 1,048,576 = 5,242,880 bytes, so
  // 5,242,881 fails, and 50 allows 52,428,800. 7 is not used as given: the limit is then
  // 20,971,520 bytes, which is 20 × 1,048,576. A question's upload_types replaces the default list
  // and does not extend it, so with exe alone a pdf is refused.
  const std::vector<FileCase> cases = {
      {"open", opts, {{"file", file("a.pdf", 1)}}, true},
      {"open", opts, {{"file", file("a.pdf", 1)}, {"more_files", {file("b.png", 1)}}}, true},
      {"open", opts, {{"file", file("a.pdf", 1)}, {"more_files", {file("b.png", 1), file("c.png", 1)}}}, false},
      {"open", opts, {{"more_files", {file("b.png", 1)}}}, false},
      {"open", opts, {{"file", file("a.pdf", 1)}, {"more_files", json::array()}}, false},
      {"open", json::object(), {{"file", file("a.pdf", 1)}}, false},
      {"numeric", opts, {{"file", file("a.pdf", 1)}}, false},
      {"open", opts, {{"file", file("unknown.pdf", 1)}}, false},
      {"open", opts, {{"file", file("a.exe", 1)}}, false},
      {"open", opts, {{"file", file("noext", 1)}}, false},
      {"open", {{"upload", true}, {"upload_types", {"exe"}}}, {{"file", file("a.exe", 1)}}, true},
      {"open", {{"upload", true}, {"upload_types", {"exe"}}}, {{"file", file("a.pdf", 1)}}, false},
      {"open", {{"upload", true}, {"upload_max_mb", 7}}, {{"file", file("a.pdf", 20'971'520)}}, true},
      {"open", {{"upload", true}, {"upload_max_mb", 7}}, {{"file", file("a.pdf", 20'971'521)}}, false},
      {"open", {{"upload", true}, {"upload_max_mb", 5}}, {{"file", file("a.pdf", 5'242'881)}}, false},
      {"open", {{"upload", true}, {"upload_max_mb", 50}}, {{"file", file("a.pdf", 52'428'800)}}, true},
  };
  for (const auto& c : cases) {
    SessionState s = with_question(c.qtype, c.options);
    EXPECT_EQ(validate_answer(s, "c1", 7, c.payload, kUploads).has_value(), c.ok) << c.payload.dump();
  }
}

TEST(ValidateAnswerTest, NumericText) {
  // Comma and dot both serve as the decimal mark, blanks at the ends are ignored, and digits
  // before the mark may be missing.
  for (const char* t : {"3,5", "-2", "0.75", " 12 ", ".5"}) EXPECT_TRUE(is_numeric_text(t)) << t;
  // Refused are a second mark as in 1.000,5, a sign at the end, exponents, inner blanks and text
  // without a digit.
  for (const char* t : {"1.000,5", "5-", "1e3", "", " ", "-", ",.", "zwölf", "1 2"}) EXPECT_FALSE(is_numeric_text(t)) << t;
}

TEST(ValidateAnswerTest, ResubmissionUnexcludesUngradesAndReportsFirst) {
  SessionState s = with_question("open", json::object());
  // The star reads the result's value, true when the answer counts as the participant's first.
  // Replacing an answer that still counts gives false, as the next line shows.
  EXPECT_TRUE(*validate_answer(s, "c1", 7, {{"text", "a"}}));
  EXPECT_FALSE(*validate_answer(s, "c1", 7, {{"text", "b"}}));
  ASSERT_TRUE(s.grade_answer("c1", 7, 50, "gut").has_value());
  ASSERT_TRUE(s.exclude_answer("c1", 7, true).has_value());
  // True again: an excluded answer does not count as given, so sending a new one is like a first
  // answer. It also lifts the exclusion and drops the grade, which belonged to the old text.
  EXPECT_TRUE(*validate_answer(s, "c1", 7, {{"text", "c"}}));
  const auto& p = s.participants.at("c1");
  EXPECT_EQ(p.answers.at(7)["text"], "c");
  EXPECT_FALSE(p.excluded_answers.contains(7));
  EXPECT_FALSE(p.grades.contains(7));
}

// A label belongs to an idea's text, not to its position, so it has to move when the ideas are
// sent again in another order.
TEST(ValidateAnswerTest, IdeaLabelsFollowTheIdeaText) {
  SessionState s = with_question("ideas", json::object());
  ASSERT_TRUE(validate_answer(s, "c1", 7, {{"ideas", {"A", "B"}}}).has_value());
  ASSERT_TRUE(s.set_idea_group("c1", 7, 0, "X").has_value());
  ASSERT_TRUE(validate_answer(s, "c1", 7, {{"ideas", {"B", "A", "C"}}}).has_value());
  // A was labelled X at index 0 and now stands at index 1, so the label moves there. B and C get
  // empty labels, one entry for each idea.
  EXPECT_EQ(s.participants.at("c1").clusters.at(7), R"(["","X",""])");
  ASSERT_TRUE(validate_answer(s, "c1", 7, {{"ideas", {"C"}}}).has_value());
  // None of the remaining ideas has a label, so the entry is removed, not kept as a list of empty
  // texts.
  EXPECT_FALSE(s.participants.at("c1").clusters.contains(7));
}

}  // namespace
}  // namespace hw::session
