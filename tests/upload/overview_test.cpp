/*
 * Checks the per-session summary of uploaded files, the recording of references and the conversion
 * of database rows to JSON. The tests build sessions, answers and wall entries through the shared
 * fixture, partly with direct SQL to reach states that foreign keys would forbid, and then read
 * the summary back. A file is counted once per session however often it is attached, and its
 * length on disk takes precedence over the size in the object. The row conversion is tried on
 * literal SELECTs that need no tables.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "store/core/sqlite.hpp"
#include "upload/uploads_store.hpp"
#include "upload/overview.hpp"
#include "upload/row_json.hpp"

namespace hw::test {
namespace {

using nlohmann::json;

class OverviewTest : public UploadsFixture {
 protected:
  // Returns the summary as plain JSON. Going through dump and parse drops the key order that
  // to_json keeps, so comparisons depend on values only. On failure the expectation is recorded
  // and an empty array comes back.
  json overview() {
    auto r = store::uploads_overview(store(), media_);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    json out = json::array();
    for (const auto& s : r.value_or(std::vector<upload::SessionDateien>{})) out.push_back(json::parse(to_json(s).dump()));
    return out;
  }
  // 999 stands for a failed call, so an error cannot pass as a count of 0, 1 or 2.
  std::uint64_t count(std::int64_t session) { return store::uploads_count(store(), session).value_or(999); }
};

TEST_F(OverviewTest, DistinctFilesPerSessionWithTheirStoredLength) {
  exec("INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'Analysis', 'WS', datetime('now'))");
  exec("INSERT INTO playlists (id, kind, name) VALUES (5, 'root', 'Vorlesung 3')");
  const auto s1 = session("paused"), s2 = session("ended"), s3 = session("ended");
  // The playlist still exists, so its present name "Vorlesung 3" must win over the "alt" kept with
  // the session.
  exec("UPDATE sessions SET course_id = 1, playlist_id = 5, playlist_name = 'alt' WHERE id = " + std::to_string(s1));
  // A playlist that no longer exists: the name kept with the session.
  exec("PRAGMA foreign_keys = OFF; UPDATE sessions SET playlist_id = 77, playlist_name = 'Gelöscht' WHERE id = " +
       std::to_string(s2) + "; PRAGMA foreign_keys = ON");

  json shared = stored("dreimal und an der Wand");
  shared["size"] = 1;  // what the object claims loses against the file on disk
  const std::uint64_t real = std::string("dreimal und an der Wand").size();
  const auto q1 = question(s1, 0);
  // Three answers and the wall entry carry the same file, which must still count as one with its
  // 23 bytes.
  for (int i = 0; i < 3; ++i) answer(q1, participant(s1, "P" + std::to_string(i), "d" + std::to_string(i)), {{"file", shared}});
  wall(s1, 1, shared);
  // Neither the word "file" inside a text nor a "file" member that is a string makes an upload.
  answer(q1, participant(s1, "Q", "q"), {{"text", "nur \"file\" im Text"}, {"file", "kein Objekt"}});
  json missing = stored("fehlt");
  std::filesystem::remove(media_ / ref(missing));
  // With no file on disk, the size in the object is the only one left, so 4321 enters the sum for
  // this session.
  missing["size"] = 4321;
  const auto q2 = question(s2, 0);
  answer(q2, participant(s2, "A", "a"), {{"file", shared}, {"more_files", {missing}}});
  // Only deleted objects and a reference that is never looked up on disk.
  const auto q3 = question(s3, 0);
  json gone = stored("gelöscht");
  gone["deleted"] = true;
  answer(q3, participant(s3, "B", "b"), {{"file", gone}});
  // The reference is not in stored form, so its claimed 7 bytes are used. The file of that name
  // written below is 20 bytes long; a sum of 20 would mean that the path had been followed.
  wall(s3, 1, {{"ref", "../hallwerk.db"}, {"size", 7}});
  { std::FILE* f = std::fopen((root_ / "hallwerk.db").c_str(), "w"); std::fputs("not the media folder", f); std::fclose(f); }

  // The paused session counts as "laufend". The shared file appears in the first and the second
  // session, because files are distinct per session and not overall.
  const json expected = json::parse(R"([
    {"session_id":)" + std::to_string(s1) + R"(,"started_at":"2025-03-04 10:15:00","titel":"Vorlesung 3","kurs":"Analysis","laufend":true,"dateien":1,"bytes":)" + std::to_string(real) + R"(},
    {"session_id":)" + std::to_string(s2) + R"(,"started_at":"2025-03-04 10:15:00","titel":"Gelöscht","kurs":"","laufend":false,"dateien":2,"bytes":)" + std::to_string(real + 4321) + R"(},
    {"session_id":)" + std::to_string(s3) + R"(,"started_at":"2025-03-04 10:15:00","titel":"","kurs":"","laufend":false,"dateien":1,"bytes":7}
  ])");
  EXPECT_EQ(overview(), expected);
  // Compares the dumped text, which pins the order of the keys as well; the comparison above
  // cannot see it.
  EXPECT_EQ(to_json(upload::SessionDateien{}).dump(),
            R"({"session_id":0,"started_at":"","titel":"","kurs":"","laufend":false,"dateien":0,"bytes":0})");

  EXPECT_EQ(count(s1), 1u);
  EXPECT_EQ(count(s2), 2u);
  EXPECT_EQ(count(999), 0u);
  const auto empty = session();
  EXPECT_EQ(count(empty), 0u);

  // Once every object of a session is marked, it leaves the overview.
  ASSERT_TRUE(store::uploads_delete(store(), media_, s2, std::nullopt));
  EXPECT_EQ(count(s2), 0u);
  // The deletion marks objects of the second session only, so the first one keeps the file both
  // had attached.
  EXPECT_EQ(overview().size(), 2u);
}

TEST_F(OverviewTest, ASessionRowThatIsGoneFailsTheOverview) {
  const auto s = session();
  answer(question(s, 0), participant(s, "A", "a"), {{"file", stored("x")}});
  // Leaves the question pointing at a session that does not exist. The summary has to report an
  // error here instead of silently leaving the files out.
  exec("PRAGMA foreign_keys = OFF; UPDATE session_questions SET session_id = 404; PRAGMA foreign_keys = ON");
  auto r = store::uploads_overview(store(), media_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::db);
}

TEST_F(OverviewTest, RecordingAgainKeepsTheFirstTime) {
  const std::string r = std::string(64, 'd') + ".pdf";
  exec("INSERT INTO uploads (file_ref, created_at) VALUES ('" + r + "', '2020-01-01 00:00:00')");
  // The result is the number of rows added: 0 for a reference already there, 1 for a new one. The
  // fallback -1 keeps an error apart from 0.
  EXPECT_EQ(store::register_upload(store(), r).value_or(-1), 0);
  EXPECT_EQ(text("SELECT created_at FROM uploads WHERE file_ref = ?1", r), "2020-01-01 00:00:00");
  EXPECT_EQ(store::register_upload(store(), std::string(64, 'e') + ".pdf").value_or(-1), 1);
}

TEST_F(OverviewTest, RowValuesAsJson) {
  auto r = locked([](store::Connection& c) -> store::DbResult<std::vector<json>> {
    std::vector<json> out;
    // The first row has one value of each SQLite type, the second an empty blob and both ends of
    // the 64-bit range. In the third, 1e999 overflows to infinity, which JSON cannot express and
    // which becomes null, and the byte ff is invalid UTF-8 and becomes U+FFFD.
    for (const char* sql : {"SELECT 7, 2.5, 'a', NULL, x'00ff'", "SELECT x'', 9223372036854775807, -9223372036854775808",
                            "SELECT 1e999, -1e999, CAST(x'61ff62' AS TEXT)"}) {
      auto st = c.prepare(sql);
      if (!st) return std::unexpected(st.error());
      auto has = st->step();
      if (!has) return std::unexpected(has.error());
      auto row = upload::row_to_json_array(*st, st->column_count());
      if (!row) return std::unexpected(row.error());
      out.push_back(*row);
      // Asking for one column too many must fail, so a success is turned into an error that ends
      // the test.
      if (upload::row_to_json_array(*st, st->column_count() + 1)) return std::unexpected(DbError{0, "past the last column"});
    }
    auto none = c.prepare("SELECT 1");
    if (!none) return std::unexpected(none.error());
    // Zero columns give an empty array even though the statement was never stepped.
    out.push_back(*upload::row_to_json_array(*none, 0));
    return out;
  });
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)[0].dump(), R"([7,2.5,"a",null,{"blob":"00ff"}])");
  EXPECT_EQ((*r)[1].dump(), R"([{"blob":""},9223372036854775807,-9223372036854775808])");
  // The literal is split so that the "b" is not read as part of the \xBD escape.
  EXPECT_EQ((*r)[2].dump(), "[null,null,\"a\xEF\xBF\xBD" "b\"]");
  EXPECT_EQ((*r)[3].dump(), "[]");
}

}  // namespace
}  // namespace hw::test
