// The question search after a merge: the copy writes the search index for its questions
// itself (their index triggers set aside meanwhile), so the index must come out as the
// triggers would have left it, and the triggers must be back as the schema made them.
#include <algorithm>
#include <string>
#include <vector>

#include "merge_fixture.hpp"

namespace hw::test {
namespace {

using MergeSearch = MergeFixture;

TEST_F(MergeSearch, CopiedQuestionsAreFoundByTheirTextsAsTheTriggersWouldIndexThem) {
  seed();
  const fs::path backup = snapshot("sicherung.db");
  // Edits as the editor makes them: the German variant follows the text (the next open
  // gives it back).
  exec("UPDATE questions SET title = 'Was ist träge Masse?', i18n_json = '{}' WHERE id = 2;");
  exec_on(backup,
          "INSERT INTO questions (topic_id, qtype, title, body_md, created_at, updated_at, i18n_json)"
          "  VALUES (5, 'open', 'Was ist Impuls?', 'Produkt aus Masse und Geschwindigkeit', '2026-03-01',"
          "          '2026-03-01', '{\"en\":{\"title\":\"What is momentum?\"}}');"
          "UPDATE questions SET title = 'Was ist Arbeit?', i18n_json = '{}' WHERE id = 3;");
  const auto schema_triggers = triggers();

  auto r = merge(backup);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->tabellen.at("questions").neu, 3u);  // 2 as it was there, 3 as edited there, the new one

  const auto found = [&](const std::string& words) {
    auto titles = locked([&](store::Connection& c) { return found_titles(c, words); });
    EXPECT_TRUE(titles) << titles.error().message();
    return titles ? *titles : std::vector<std::string>{};
  };
  struct Case {
    const char* words;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {"Impuls", {"Was ist Impuls?"}},
      {"Geschwindigkeit", {"Was ist Impuls?"}},
      {"momentum", {"Was ist Impuls?"}},  // a variant's text: the computed texts, not the raw columns
      {"Arbeit", {"Was ist Arbeit?"}},
      {"Energie", {"Was ist Energie?"}},  // the copy edited there is not found by its old title
      {"Masse", {"Was ist Impuls?", "Was ist Masse?", "Was ist träge Masse?"}},
      {"träge", {"Was ist träge Masse?"}},
  };
  const auto check_search = [&] {
    for (const auto& c : cases) EXPECT_EQ(found(c.words), c.titles) << c.words;
  };
  check_search();

  EXPECT_EQ(search_index(), rebuilt_search_index());
  EXPECT_EQ(triggers(), schema_triggers);
  exec("INSERT INTO questions_fts (questions_fts) VALUES ('integrity-check')");

  // The store's next open accepts the triggers and finds the index sound; they keep the
  // copied rows' entries in step again.
  reopen();
  check_search();
  exec("UPDATE questions SET title = 'Was ist Leistung?', i18n_json = '{}' WHERE title = 'Was ist Arbeit?'");
  EXPECT_EQ(found("Leistung"), (std::vector<std::string>{"Was ist Leistung?"}));
  EXPECT_EQ(found("Arbeit"), std::vector<std::string>{});
  exec("DELETE FROM questions WHERE title = 'Was ist Impuls?'");
  EXPECT_EQ(found("momentum"), std::vector<std::string>{});
  EXPECT_EQ(search_index(), rebuilt_search_index());
  exec("INSERT INTO questions_fts (questions_fts) VALUES ('integrity-check')");
}

}  // namespace
}  // namespace hw::test
