// A fresh migrated database file in a temporary folder, with one-line SQL helpers and
// small builders for the rows the question bank refers to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/core/store.hpp"
#include "store/questions/questions.hpp"

namespace hw::test {

class BankTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs statements; fails the test on an error.
  void exec(const std::string& sql);
  std::int64_t integer(const std::string& sql);
  std::optional<std::string> text(const std::string& sql);
  // Every row, columns joined by '|', NULL as "NULL".
  std::vector<std::string> rows(const std::string& sql);

  std::int64_t topic(const std::string& name, std::optional<std::int64_t> parent = std::nullopt);
  std::int64_t scenario(std::int64_t topic_id, const std::string& title);
  // A valid single-choice question with choices a, b, c.
  static store::questions::QuestionInput mc(const std::string& title, std::optional<std::int64_t> topic_id);
  std::int64_t question(const std::string& title, std::optional<std::int64_t> topic_id);
  std::int64_t playlist(const std::string& name, std::optional<std::int64_t> parent = std::nullopt);
  std::int64_t item(std::int64_t playlist_id, std::int64_t question_id);
  std::int64_t session(std::int64_t question_id, const std::string& started_at = "2026-01-05 09:00:00");

  std::filesystem::path dir_;
  std::unique_ptr<store::Store> store_;
};

}  // namespace hw::test
