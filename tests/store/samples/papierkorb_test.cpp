// The samples removed while the trash holds the lecturer's material that uses them or lay
// below them: what the trash holds can still be restored whole afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../../support/store_fixture.hpp"
#include "app/resources.hpp"
#include "store/papierkorb/papierkorb.hpp"
#include "store/playlists/playlists.hpp"
#include "store/questions/questions.hpp"
#include "store/samples/samples.hpp"

using namespace hw;  // as the batch's sources before this one say

namespace hw::test {
namespace {

namespace fs = std::filesystem;

template <class T>
Result<void> as_void(Result<T> r) {
  if (!r) return fail(std::move(r.error()));
  return {};
}

class SamplesAndTheTrash : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    open_file("hw-samples-trash-");
    auto dir = app::resource_dir();
    ASSERT_TRUE(dir.has_value());
    resources_ = *dir;
  }
  fs::path resources_;
};

// What he deleted into the trash before the samples went, each restored afterwards whole:
// his playlist with sample questions in it, his question (on a sample scenario) and his
// topic below a sample topic.
TEST_F(SamplesAndTheTrash, WhatTheTrashHeldBeforeTheSamplesWentComesBackWhole) {
  struct Case {
    const char* what;
    std::function<Result<void>()> delete_into_trash;
    const char* restored;  // what lists the restored rows, with their questions
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"a playlist using sample questions",
       [&]() -> Result<void> {
         HW_TRY(id, store::playlist_create(store(), std::nullopt, "Meine Stunde"));
         exec("INSERT INTO playlist_items (playlist_id, question_id, sort_order) SELECT " + std::to_string(id) +
              ", id, id FROM questions WHERE title IN ('Median', 'Ohmsches Gesetz')");
         return store::playlist_delete(store(), id);
       },
       "SELECT p.name, q.title FROM playlist_items i JOIN playlists p ON p.id = i.playlist_id"
       " JOIN questions q ON q.id = i.question_id WHERE p.name = 'Meine Stunde' ORDER BY q.title",
       {"Meine Stunde|Median", "Meine Stunde|Ohmsches Gesetz"}},
      {"an own question below a sample topic",
       [&]() -> Result<void> {
         const auto id = insert(
             "INSERT INTO questions (topic_id, qtype, title, created_at, updated_at, scenario_id) SELECT id, 'open',"
             " 'Meine Frage', 'x', 'x', (SELECT id FROM scenarios WHERE title = 'Der Spannungsteiler')"
             " FROM topics WHERE name = 'Elektrotechnik' AND is_sample = 1");
         return store::question_delete(store(), id);
       },
       "SELECT t.name, q.title FROM questions q JOIN topics t ON t.id = q.topic_id WHERE q.title = 'Meine Frage'",
       {"Aus den Beispielen übernommen|Meine Frage"}},
      {"an own topic below a sample topic",
       [&]() -> Result<void> {
         const auto id = insert("INSERT INTO topics (parent_id, name) SELECT id, 'Mein Unterthema' FROM topics"
                                " WHERE name = 'Elektrotechnik' AND is_sample = 1");
         exec("INSERT INTO questions (topic_id, qtype, title, created_at, updated_at) VALUES (" + std::to_string(id) +
              ", 'open', 'Frage darin', 'x', 'x')");
         return as_void(store::topic_delete_deep(store(), id));
       },
       "SELECT coalesce(t.parent_id, 'oben'), t.name, q.title FROM questions q JOIN topics t ON t.id = q.topic_id"
       " WHERE q.title = 'Frage darin'",
       {"oben|Mein Unterthema|Frage darin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto installed = store::samples_import(store(), dir_ / "media", resources_, "de", std::nullopt);
    ASSERT_TRUE(installed) << installed.error().message();
    auto deleted = c.delete_into_trash();
    ASSERT_TRUE(deleted) << deleted.error().message();
    const auto entry = integer("SELECT max(id) FROM papierkorb");

    auto removed = store::samples_remove(store(), std::nullopt);
    ASSERT_TRUE(removed) << removed.error().message();
    auto restored = store::papierkorb_restore(store(), entry);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(rows(c.restored), c.rows);
    EXPECT_EQ(integer("PRAGMA foreign_key_check"), -1);
  }
}

}  // namespace
}  // namespace hw::test
