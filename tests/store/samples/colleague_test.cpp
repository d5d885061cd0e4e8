// The samples beside material that came from elsewhere: a colleague's file merged into this
// one, with the samples of his installation in it. Removing the samples afterwards takes
// every sample row, whichever installation put it in, and keeps what either lecturer made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../support/store_fixture.hpp"
#include "app/resources.hpp"
#include "store/samples/samples.hpp"
#include "store/zusammenfuehren/zusammenfuehren.hpp"

namespace hw::test {
namespace {

namespace fs = std::filesystem;

fs::path resources() {
  auto dir = app::resource_dir();
  EXPECT_TRUE(dir.has_value());
  return dir.value_or(fs::path());
}

class SamplesAndColleagues : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    open_file("hw-samples-colleague-");
  }
  fs::path media() const { return dir_ / "media"; }

  static void install(store::Store& s, const fs::path& media, const char* lang) {
    auto r = store::samples_import(s, media, resources(), lang, std::nullopt);
    ASSERT_TRUE(r) << r.error().message();
  }
  // Adds a question of one's own below the sample topic of that name.
  static std::string own_question_below(const char* topic, const char* title) {
    return std::string("INSERT INTO questions (topic_id, qtype, title, created_at, updated_at) SELECT id, 'open', '") +
           title + "', 'x', 'x' FROM topics WHERE name = '" + topic + "' AND is_sample = 1;";
  }
  // The colleague's file: the samples of his installation in his language, and a
  // question he added below one of their topics.
  fs::path colleague(const char* lang, const char* topic) {
    const fs::path p = dir_ / "kollege.db";
    auto s = store::Store::open(p);
    EXPECT_TRUE(s) << s.error().message;
    if (!s) return p;
    install(**s, dir_ / "kollege-media", lang);
    auto r = (*s)->with_lock([&](store::Connection& c) { return c.exec(own_question_below(topic, "Frage des Kollegen")); });
    EXPECT_TRUE(r) << r.error().message;
    return p;
  }
};

// Each way the colleague's samples can meet these: the same set twice (the merge keeps
// one), the set in the other language (both stay), or none installed here.
TEST_F(SamplesAndColleagues, RemovingTheSamplesAfterAMergeTakesTheColleaguesCopyAndKeepsWhatBothMade) {
  struct Case {
    const char* what;
    const char* here;   // language installed here, or none
    const char* there;  // the colleague's
    const char* his_topic;
  };
  const Case cases[] = {
      {"the same set in both files", "de", "de", "Elektrotechnik"},
      {"the set in the other language", "de", "en", "Electrical Engineering"},
      {"no samples here", nullptr, "de", "Elektrotechnik"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    open_file("hw-samples-colleague-");
    if (c.here != nullptr) {
      install(store(), media(), c.here);
      exec(own_question_below("Elektrotechnik", "Meine Frage"));
    }
    const fs::path other = colleague(c.there, c.his_topic);
    auto merged = store::bestand_zusammenfuehren(store(), other);
    ASSERT_TRUE(merged) << merged.error().message();
    ASSERT_GT(integer("SELECT count(*) FROM topics WHERE is_sample = 1"), 0);

    auto removed = store::samples_remove(store(), std::nullopt);
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(store::samples_status(store(), std::nullopt).value(), store::samples::SampleCounts{});
    // Only the take-over topic is left, with the questions the two lecturers made.
    std::vector<std::string> kept = {"Aus den Beispielen übernommen|Frage des Kollegen"};
    if (c.here != nullptr) kept.push_back("Aus den Beispielen übernommen|Meine Frage");
    EXPECT_EQ(rows("SELECT t.name, q.title FROM topics t LEFT JOIN questions q ON q.topic_id = t.id ORDER BY q.title"),
              kept);
    EXPECT_EQ(integer("SELECT count(*) FROM questions"), static_cast<std::int64_t>(kept.size()));
    for (const char* table : {"scenarios", "playlists", "courses", "sessions", "sample_sets"}) {
      EXPECT_EQ(integer(std::string("SELECT count(*) FROM ") + table), 0) << table;
    }
    EXPECT_EQ(integer("PRAGMA foreign_key_check"), -1);
  }
}

}  // namespace
}  // namespace hw::test
