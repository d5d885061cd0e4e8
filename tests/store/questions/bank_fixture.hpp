// Builders for the rows the question bank refers to, over the shared store fixture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/questions/questions.hpp"
#include "../../support/store_fixture.hpp"

namespace hw::test {

// The store fixture on a database file, with builders for the rows the question bank
// refers to.
class BankTest : public StoreFixture {
 protected:
  void SetUp() override;

  std::int64_t topic(const std::string& name, std::optional<std::int64_t> parent = std::nullopt);
  std::int64_t scenario(std::int64_t topic_id, const std::string& title);
  // A valid single-choice question with choices a, b, c.
  static store::questions::QuestionInput mc(const std::string& title, std::optional<std::int64_t> topic_id);
  std::int64_t question(const std::string& title, std::optional<std::int64_t> topic_id);
  std::int64_t playlist(const std::string& name, std::optional<std::int64_t> parent = std::nullopt);
  std::int64_t item(std::int64_t playlist_id, std::int64_t question_id);
  std::int64_t session(std::int64_t question_id, const std::string& started_at = "2026-01-05 09:00:00");
};

}  // namespace hw::test
