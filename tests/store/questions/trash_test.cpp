// Deletions of the question bank leave exactly one trash entry with the rows removed.
#include "bank_fixture.hpp"
#include "store/papierkorb/papierkorb.hpp"

namespace hw::test {
namespace {

// Deletes questions, topics and scenarios through the store and checks what lands in the table
// papierkorb. only_entry() insists on a single entry of the expected kind and title, parses its
// content and returns the number of removed rows per table, which each test compares with the rows
// it set up. Refused deletions come first in a test, because they must leave the table empty for
// that count of one to hold.
class TrashTest : public BankTest {
 protected:
  // Table name -> number of removed rows in the only trash entry, with its kind and title.
  std::map<std::string, std::size_t> only_entry(const std::string& art, const std::string& titel) {
    EXPECT_EQ(integer("SELECT count(*) FROM papierkorb"), 1);
    EXPECT_EQ(rows("SELECT art, titel FROM papierkorb"), (std::vector<std::string>{art + "|" + titel}));
    auto raw = value<std::string>("SELECT inhalt FROM papierkorb");
    auto inhalt = store::papierkorb::read_inhalt(raw.value_or(""));
    EXPECT_TRUE(inhalt) << (inhalt ? "" : inhalt.error().message());
    std::map<std::string, std::size_t> out;
    // Tables without removed rows are left out, so an expected map names exactly the tables that
    // lost some.
    if (inhalt)
      for (const auto& [table, t] : inhalt->tabellen)
        if (!t.geloescht.empty()) out[table] = t.geloescht.size();
    return out;
  }
};

TEST_F(TrashTest, QuestionDeletionKeepsTheRow) {
  auto q = question("Ohm", std::nullopt);
  auto used = question("Benutzt", std::nullopt);
  item(playlist("P"), used);
  // A question in a playlist and an unknown id are both refused, and neither may leave an entry.
  EXPECT_FALSE(store::question_delete(*store_, used));
  EXPECT_FALSE(store::question_delete(*store_, 999));
  EXPECT_EQ(integer("SELECT count(*) FROM papierkorb"), 0);

  ASSERT_TRUE(store::question_delete(*store_, q));
  EXPECT_EQ(only_entry("question", "Ohm"), (std::map<std::string, std::size_t>{{"questions", 1}}));
}

TEST_F(TrashTest, TopicDeletionKeepsTheWholeSubtree) {
  auto t = topic("Physik");
  auto sub = topic("Optik", t);
  question("Q1", t);
  question("Q2", sub);
  scenario(sub, "S");
  exec("INSERT INTO sample_sets (entity, entity_id, set_name) VALUES ('topic', " + std::to_string(t) + ", 'standard')");
  auto blocked = topic("Blockiert");
  item(playlist("P"), question("Im Plan", blocked));
  EXPECT_FALSE(store::topic_delete_deep(*store_, blocked));
  EXPECT_EQ(integer("SELECT count(*) FROM papierkorb"), 0);

  ASSERT_TRUE(store::topic_delete_deep(*store_, t));
  // Physik and Optik make two topics with one question each; the scenario and the sample mark
  // complete the entry. One deletion thus yields one entry across four tables.
  EXPECT_EQ(only_entry("topic", "Physik"), (std::map<std::string, std::size_t>{
                                               {"questions", 2}, {"sample_sets", 1}, {"scenarios", 1}, {"topics", 2}}));
}

TEST_F(TrashTest, ScenarioDeletionKeepsTheRow) {
  auto s = scenario(topic("T"), "Fall");
  ASSERT_TRUE(store::scenario_delete(*store_, s));
  EXPECT_EQ(only_entry("scenario", "Fall"), (std::map<std::string, std::size_t>{{"scenarios", 1}}));
}

}  // namespace
}  // namespace hw::test
