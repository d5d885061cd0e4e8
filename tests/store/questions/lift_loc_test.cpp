// The German variant lift and the localiser.
#include <optional>

#include "store/core/lift.hpp"
#include "store/questions/loc.hpp"
#include "../../support/store_fixture.hpp"

namespace hw::test {
namespace {

using store::Connection;

class LiftTest : public StoreFixture {
 protected:
  // Returns the number of rows changed, or -1 on failure, which matches no expected count.
  std::int64_t lift() {
    auto n = locked([](Connection& c) { return store::lift::add_german_variants(c); });
    EXPECT_TRUE(n) << (n ? "" : n.error().message);
    return n ? *n : -1;
  }
  // The texts are pasted into the SQL unescaped, so a single quote in one of them would break the
  // statement.
  void question(int id, const std::string& i18n, const std::string& title, const std::string& body,
                const std::string& solution, const std::string& options = "{}", const std::string& qtype = "open") {
    exec("INSERT INTO questions (id, qtype, title, body_md, solution_md, options_json, i18n_json, created_at, updated_at)"
        " VALUES (" + std::to_string(id) + ", '" + qtype + "', '" + title + "', '" + body + "', '" + solution + "', '" +
        options + "', '" + i18n + "', 'x', 'x')");
  }
  std::string i18n(const std::string& table, int id) {
    return text("SELECT i18n_json FROM " + table + " WHERE id = " + std::to_string(id));
  }
};

// Seven rows, one rule each. Row 1 has a blank body, which is left out of the variant. Row 2 is
// skipped because its English variant already holds the same texts; row 3 differs from it only by
// a solution and row 4 by another body, and both are lifted.
TEST_F(LiftTest, QuestionsGetTheirOwnTextsUnlessAVariantCarriesThem) {
  question(1, "{}", "T", "  ", "S");
  question(2, R"({"en":{"title":"T","body_md":"B"}})", "T", "B", "");
  question(3, R"({"en":{"title":"T","body_md":"B"}})", "T", "B", "S");
  question(4, R"({"en":{"title":"T","body_md":"other"}})", "T", "B", "");
  // Of the options only usable texts are taken over: choice b is blank and drops out, and the
  // correct and shuffle fields are not text.
  question(5, "{}", "C", "", "",
           R"({"choices":[{"id":"a","text_md":"A","correct":true},{"id":"b","text_md":" "}],"shuffle":true})",
           "mc_single");
  // A number and an empty unit hold no text, so this variant gets no options at all.
  question(6, "{}", "N", "", "", R"({"answer":3,"unit":""})", "numeric");
  // Valid JSON but not an object; it is treated as having no variants.
  question(7, "[]", "L", "", "");
  EXPECT_EQ(lift(), 6);
  EXPECT_EQ(i18n("questions", 1), R"({"de":{"solution_md":"S","title":"T"}})");
  // Still title before body_md: the row was not written again. The lifted rows come out with
  // sorted keys.
  EXPECT_EQ(i18n("questions", 2), R"({"en":{"title":"T","body_md":"B"}})");
  EXPECT_EQ(i18n("questions", 3), R"({"de":{"body_md":"B","solution_md":"S","title":"T"},"en":{"body_md":"B","title":"T"}})");
  EXPECT_EQ(i18n("questions", 4), R"({"de":{"body_md":"B","title":"T"},"en":{"body_md":"other","title":"T"}})");
  EXPECT_EQ(i18n("questions", 5), R"({"de":{"options_json":{"choices":[{"id":"a","text_md":"A"}]},"title":"C"}})");
  EXPECT_EQ(i18n("questions", 6), R"({"de":{"title":"N"}})");
  EXPECT_EQ(i18n("questions", 7), R"({"de":{"title":"L"}})");
  EXPECT_EQ(lift(), 0);  // a lifted row is never selected again, a skipped one skipped again
  // solution_md occurs in the variants of rows 1 and 3 as a key; the search index must hold their
  // texts, not their field names.
  EXPECT_EQ(integer("SELECT count(*) FROM questions_fts WHERE questions_fts MATCH 'solution_md'"), 0);
}

// Six of the eight rows change: three topics, the scenario, the section and the complex. Topic 1
// is lifted although its name is empty, the null German variant of topic 2 is replaced, and the
// root playlist is left as it is.
TEST_F(LiftTest, TopicsScenariosAndPlaylistNodes) {
  exec("INSERT INTO topics (id, name, i18n_json) VALUES (1, '', '{}'), (2, 'Optik', '{\"de\":null,\"en\":{\"name\":\"Optics\"}}'),"
      " (7, 'Kaputt', 'not json');"
      "INSERT INTO scenarios (id, topic_id, title, body_md) VALUES (3, 2, 'Labor', ' ');"
      "INSERT INTO playlists (id, parent_id, kind, name, preamble_md) VALUES (4, NULL, 'root', 'Kurs', 'Text'),"
      " (5, 4, 'section', 'Teil', NULL), (6, 4, 'complex', 'Block', 'Vorwort')");
  EXPECT_EQ(lift(), 6);  // the damaged row does not stop the lift; it is read without variants
  EXPECT_EQ(i18n("topics", 1), R"({"de":{"name":""}})");
  EXPECT_EQ(i18n("topics", 2), R"({"de":{"name":"Optik"},"en":{"name":"Optics"}})");
  EXPECT_EQ(i18n("topics", 7), R"({"de":{"name":"Kaputt"}})");
  EXPECT_EQ(i18n("scenarios", 3), R"({"de":{"title":"Labor"}})");
  EXPECT_EQ(i18n("playlists", 4), "{}");
  EXPECT_EQ(i18n("playlists", 5), R"({"de":{"name":"Teil"}})");
  EXPECT_EQ(i18n("playlists", 6), R"({"de":{"name":"Block","preamble_md":"Vorwort"}})");
  EXPECT_EQ(lift(), 0);
}

class LocTest : public StoreFixture {
 protected:
  // The base SetUp has to run first, since exec needs the open store. The rows hold one usable
  // English text for each lookup next to unusable ones: a blank choice text, a blank title, and a
  // cloze body with another gap.
  void SetUp() override {
    StoreFixture::SetUp();
    exec("INSERT INTO topics (id, name, i18n_json) VALUES (1, 'Physik', '{\"en\":{\"name\":\"Physics\"}}');"
        "INSERT INTO questions (id, topic_id, qtype, title, body_md, options_json, i18n_json, created_at, updated_at) VALUES"
        " (10, 1, 'mc_single', 'Frage', 'Text', '{\"choices\":[{\"id\":\"a\",\"text_md\":\"A\"}]}',"
        "  '{\"en\":{\"title\":\"  Question\",\"body_md\":\"Body\",\"options_json\":{\"choices\":[{\"id\":\"a\",\"text_md\":\" \"}],"
        "\"items\":[{\"id\":\"a\",\"text_md\":\"Item A\"}]}}}', 'x', 'x'),"
        " (11, NULL, 'cloze', 'Lücke', '{{x}}', '{}', '{\"en\":{\"title\":\" \",\"body_md\":\"{{y}}\"}}', 'x', 'x');"
        "INSERT INTO playlists (id, kind, name, i18n_json) VALUES (20, 'root', 'Kurs', '{\"en\":{\"name\":\"Course\"}}')");
  }
};

TEST_F(LocTest, LanguagesAndUsableTexts) {
  struct Case {
    std::optional<std::string_view> lang;
    const char* normalised;
    const char* title;
  };
  // No language means German, " EN " is trimmed and lowercased, and an unknown name falls back to
  // German. The leading blanks of the English title are kept as stored.
  for (const Case& c : {Case{std::nullopt, "de", "Frage"}, Case{" EN ", "en", "  Question"}, Case{"english", "de", "Frage"}}) {
    locked([&](Connection& conn) -> store::DbResult<void> {
      store::loc::Loc loc(conn, c.lang);
      EXPECT_EQ(loc.lang(), c.normalised);
      std::string title = "Frage";
      loc.question_title(10, title);
      EXPECT_EQ(title, c.title);
      return {};
    });
  }
  locked([&](Connection& conn) -> store::DbResult<void> {
    store::loc::Loc loc(conn, "en");
    // Each variable starts with the base text, as the lookups replace their argument in place and
    // leave it alone when they have nothing usable.
    std::string body = "Text", cloze = "{{x}}", blank = "Lücke", option = "A", none = "kept";
    loc.question_body(10, "mc_single", body);
    // Stays {{x}} although the English body is not blank: that variant has a different gap.
    loc.question_body(11, "cloze", cloze);
    loc.question_title(11, blank);
    loc.option_text(10, "a", option);  // blank choice text, usable item text
    // An unknown question is no error; the text is simply kept.
    loc.question_title(999, none);
    EXPECT_EQ(body, "Body");
    EXPECT_EQ(cloze, "{{x}}");
    EXPECT_EQ(blank, "Lücke");
    EXPECT_EQ(option, "Item A");
    EXPECT_EQ(none, "kept");
    std::optional<std::string> topic = "Physik", absent;
    loc.question_topic_name(10, topic);
    // A question shown without a topic name does not gain one through translation.
    loc.question_topic_name(10, absent);
    EXPECT_EQ(topic, "Physics");
    EXPECT_FALSE(absent);

    // Topics are read once per Loc, playlists every time.
    std::string t1 = "Physik", p1 = "Kurs";
    // This first lookup makes the Loc read the topics, before the update below changes them.
    loc.topic_name(1, t1);
    loc.playlist_name(20, p1);
    (void)conn.exec("UPDATE topics SET i18n_json = '{\"en\":{\"name\":\"New\"}}';"
                    "UPDATE playlists SET i18n_json = '{\"en\":{\"name\":\"New\"}}'");
    // Fresh base texts, because t1 and p1 have already been overwritten with the translations.
    std::string t2 = "Physik", p2 = "Kurs";
    loc.topic_name(1, t2);
    loc.playlist_name(20, p2);
    EXPECT_EQ(t2, "Physics");
    EXPECT_EQ(p1, "Course");
    EXPECT_EQ(p2, "New");
    return {};
  });
}

}  // namespace
}  // namespace hw::test
