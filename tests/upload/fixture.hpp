// Sessions with uploaded files over the shared store fixture: real files stored by the
// intake in a media folder of their own, and the rows that mention them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "../support/store_fixture.hpp"
#include "upload/uploads_store.hpp"
#include "upload/upload.hpp"

namespace hw::test {

// Gives each test a temporary root with a media and a target folder, and helpers that insert the
// rows an export reads. The usual order is session(), then participant() and question(), whose
// results go into answer(); wall() needs only the session. File objects come from stored(), so
// their references match real files in media_.
class UploadsFixture : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    root_ = std::filesystem::temp_directory_path() /
            ("hw-uploads-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted earlier run may have left under the same name.
    std::filesystem::remove_all(root_);
    media_ = root_ / "media";
    ziel_ = root_ / "ziel";
    // Only the target is created here; media_ comes into being when the first file is stored.
    std::filesystem::create_directories(ziel_);
    // As at start-up: every stored file is recorded in `uploads`.
    upload::set_saved_hook([this](const std::string& ref) { (void)store::register_upload(store(), ref); });
    // Question 1 is the default of question(), so a test needs no question row of its own.
    exec("INSERT INTO questions (id, qtype, title, created_at, updated_at) VALUES "
         "(1, 'open', 'Aufgabe 1: Integral', datetime('now'), datetime('now'))");
  }
  void TearDown() override {
    // The hook captures `this` and must be gone before the fixture is, or a later save would call
    // into a destroyed object.
    upload::set_saved_hook(nullptr);
    std::filesystem::remove_all(root_);
    StoreFixture::TearDown();
  }

  // Stores `content` as a text file through the intake; its file object.
  nlohmann::json stored(const std::string& content, const std::string& name = "notiz.txt",
                        const std::string& declared = "") {
    auto r = upload::save_file(media_, content, declared, name);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    // After a failed save the test is already marked as failed, and ref() throws on the null value
    // returned here.
    return r ? *r : nlohmann::json();
  }
  static std::string ref(const nlohmann::json& file) { return file.at("ref").get<std::string>(); }

  // A session row; `state` "ended", "running" or "paused" (suspended, ended_at set too).
  std::int64_t session(const std::string& state = "ended", const std::string& started = "2025-03-04 10:15:00") {
    // An ended or paused session gets its start time as its end, too; only a running one has NULL.
    const std::string ended = state == "running" ? "NULL" : "'" + started + "'";
    const std::string suspended = state == "paused" ? "datetime('now')" : "NULL";
    return insert("INSERT INTO sessions (join_mode, join_code, started_at, ended_at, suspended_at) VALUES "
                  "('anonymous', '000000', '" + started + "', " + ended + ", " + suspended + ")");
  }
  // The label and client go into the SQL unescaped, so they must not contain an apostrophe.
  std::int64_t participant(std::int64_t session, const std::string& label, const std::string& client) {
    return insert("INSERT INTO session_participants (session_id, display_label, client_id, joined_at) VALUES (" +
                  std::to_string(session) + ", '" + label + "', '" + client + "', datetime('now'))");
  }
  // Returns the id answer() expects as `sq`, which is not the same as `question_id`.
  std::int64_t question(std::int64_t session, std::int64_t sort_order, std::int64_t question_id = 1) {
    return insert("INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (" +
                  std::to_string(session) + ", " + std::to_string(question_id) + ", " + std::to_string(sort_order) + ")");
  }
  std::int64_t answer(std::int64_t sq, std::int64_t sp, const nlohmann::json& payload) {
    return insert("INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at) "
                  "VALUES (" + std::to_string(sq) + ", " + std::to_string(sp) + ", '" + quoted(payload.dump()) +
                  "', datetime('now'))");
  }
  // `qa_no` becomes the number in the exported name, as 7 gives "07 Anna – …". `author` is not
  // escaped; the file object is.
  std::int64_t wall(std::int64_t session, std::int64_t qa_no, const nlohmann::json& file,
                    const std::string& author = "") {
    return insert("INSERT INTO session_qa (session_id, qa_no, author_label, text, status, created_at, file_json) "
                  "VALUES (" + std::to_string(session) + ", " + std::to_string(qa_no) + ", '" + author +
                  "', 'Frage', 'open', datetime('now'), '" + quoted(file.dump()) + "')");
  }
  // Adds the row alone, without a file on disk. A row already there keeps its own created_at.
  void record(const std::string& file_ref) {
    exec("INSERT OR IGNORE INTO uploads (file_ref, created_at) VALUES ('" + quoted(file_ref) +
         "', '2020-01-01 00:00:00')");
  }
  bool has_row(const std::string& file_ref) {
    return integer("SELECT count(*) FROM uploads WHERE file_ref = ?1", file_ref) == 1;
  }
  bool on_disk(const std::string& file_ref) { return std::filesystem::exists(media_ / file_ref); }

  static std::string quoted(std::string s) {
    // Doubles each apostrophe for SQL. The search resumes after the pair, since one step less
    // would find the same apostrophe again and never end: in "a'b" the hit is at 1 and the next
    // search starts at 3.
    for (std::size_t at = s.find('\''); at != std::string::npos; at = s.find('\'', at + 2)) s.insert(at, 1, '\'');
    return s;
  }

  std::filesystem::path root_, media_, ziel_;
};

}  // namespace hw::test
