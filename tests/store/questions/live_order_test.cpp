/*
 * Checks that a question fetched live shows its choices in the order that belongs to the running
 * session. The test stores a shuffled question, opens a session and hands over the running
 * session's id through a callback. It then works out the expected order from the same seed and
 * permutation functions, so it checks how they are combined rather than the shuffling itself.
 */
#include <nlohmann/json.hpp>

#include "bank_fixture.hpp"
#include "question/mischen.hpp"
#include "store/questions/questions.hpp"

namespace hw::test {
namespace {

class LiveOrder : public BankTest {};

// Expects a choices array whose entries each have an id.
std::vector<std::string> choice_ids(const std::string& options_json) {
  std::vector<std::string> ids;
  const auto options = nlohmann::json::parse(options_json);
  for (const auto& c : options["choices"]) ids.push_back(c["id"]);
  return ids;
}

TEST_F(LiveOrder, ChoicesComeInTheRunningSessionsOrder) {
  auto in = mc("Reihenfolge", topic("T"));
  in.options_json =
      R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"},{"id":"c","text_md":"C"},)"
      R"({"id":"d","text_md":"D"},{"id":"e","text_md":"E"}],"correct":["a"],"shuffle":true})";
  auto id = store::question_create(*store_, in, std::nullopt);
  ASSERT_TRUE(id) << id.error().message();
  auto session_id = session(*id);

  // Without a running session the stored order comes back unchanged, even though shuffle is set.
  auto none = [] { return std::optional<std::int64_t>(); };
  auto plain = store::question_get_live(*store_, *id, none);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->texts->options_json, store::question_get(*store_, *id)->texts->options_json);

  auto live = store::question_get_live(*store_, *id, [&] { return std::optional<std::int64_t>(session_id); });
  ASSERT_TRUE(live) << live.error().message();
  // The seed depends on the session's id and its start time as stored, so the time is read back
  // from the row.
  const std::uint64_t seed = mischen::seed_from(session_id, *value<std::string>("SELECT started_at FROM sessions WHERE id = " +
                                                                   std::to_string(session_id)));
  const auto p = mischen::permutation(5, seed, static_cast<std::uint64_t>(*id));
  const std::vector<std::string> stored = {"a", "b", "c", "d", "e"};
  std::vector<std::string> expected;
  // p lists stored positions in display order: a p starting with 2 would show c first.
  for (auto k : p) expected.push_back(stored[k]);
  EXPECT_EQ(choice_ids(live->texts->options_json), expected) << live->texts->options_json;

  // A session the manager names but the database lacks is a database error.
  auto gone = store::question_get_live(*store_, *id, [] { return std::optional<std::int64_t>(987654); });
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code(), ErrorCode::db);
}

}  // namespace
}  // namespace hw::test
