/*
 * Exercises the two ways in which uploaded files disappear: deletion by session or age, and the
 * purge of files that no text names any more. Deletion marks the file objects in answers and wall
 * entries as deleted and then removes a file only if nothing else needs it; the purge starts from
 * the rows of the uploads table. Database rows, files on disk and the set of known references have
 * to stay in step, so the tests look at them together. Removing a file goes through a replaceable
 * function, which lets a test simulate a file that is in use.
 */
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "upload/uploads_store.hpp"
#include "text/text.hpp"
#include "upload/deletion.hpp"

namespace hw::test {
namespace {

using nlohmann::json;

class RemovalTest : public UploadsFixture {
 protected:
  // One ended session with one participant and one question; answers by index.
  struct Room {
    std::int64_t session, sq, sp;
  };
  Room room(const std::string& state = "ended", const std::string& started = "2025-03-04 10:15:00") {
    Room r;
    r.session = session(state, started);
    r.sq = question(r.session, 0);
    // The session id in the device name keeps the participants of different rooms apart.
    r.sp = participant(r.session, "Anna", "dev-" + std::to_string(r.session));
    return r;
  }
  // Wraps the deletion for cases that must succeed. A failure is recorded, and the returned
  // default lets the remaining checks run.
  store::UploadsDeleted run_delete(std::optional<std::int64_t> id, std::optional<std::int64_t> days) {
    auto r = store::uploads_delete(store(), media_, id, days);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r.value_or(store::UploadsDeleted{});
  }
  // The default really deletes; a test passes its own function to make single files fail.
  std::uint64_t purge(const upload::RemoveFile& remove = upload::remove_file) {
    auto r = store::purge_unreferenced_uploads(store(), media_, remove);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r.value_or(0);
  }
};

TEST_F(RemovalTest, RetentionChoosesOnlyEndedSessionsThatAreNotPaused) {
  const Room old_ended = room("ended", "2020-01-01 08:00:00");
  const Room recent_ended = room("ended");
  const Room running = room("running", "2020-01-01 08:00:00");
  const Room paused = room("paused", "2020-01-01 08:00:00");
  std::vector<json> files;
  // The order fixes the indices used below: 0 old ended, 1 recently ended, 2 running, 3 paused.
  for (const Room* r : {&old_ended, &recent_ended, &running, &paused}) {
    files.push_back(stored("Datei " + std::to_string(r->session)));
    answer(r->sq, r->sp, {{"file", files.back()}});
  }
  // One size serves all four files, which holds as long as the session ids have the same number of
  // digits.
  const std::uint64_t n = files[0]["size"];
  struct Case {
    const char* what;
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> days;
    std::uint64_t files;
  };
  // The cases run in order on the same data, each on what the previous ones left. The sixth takes
  // the recent session by id although no session is 100000 days old, so days 0 finds only the old
  // one, and the last case finds nothing. Naming a running or paused session by id does not get
  // round the protection.
  const Case cases[] = {
      {"neither argument", std::nullopt, std::nullopt, 0},
      {"negative days", std::nullopt, -1, 0},
      {"a running session", running.session, std::nullopt, 0},
      {"a paused session", paused.session, 30, 0},
      {"no such session", 999, std::nullopt, 0},
      {"the id wins over the days", recent_ended.session, 100000, 1},
      {"days 0: every ended session that started before now", std::nullopt, 0, 1},
      {"nothing left the second time", std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    const auto d = run_delete(c.id, c.days);
    EXPECT_EQ(d.files, c.files) << c.what;
    EXPECT_EQ(d.bytes, c.files * n) << c.what;
  }
  EXPECT_FALSE(on_disk(ref(files[0])));
  EXPECT_FALSE(on_disk(ref(files[1])));
  EXPECT_TRUE(on_disk(ref(files[2])) && on_disk(ref(files[3])));
  EXPECT_TRUE(has_row(ref(files[2])) && has_row(ref(files[3])));
  // Only the answers of the two ended sessions carry the mark.
  EXPECT_EQ(integer("SELECT count(*) FROM answers WHERE payload_json LIKE '%deleted%'"), 2);
}

TEST_F(RemovalTest, RetentionMarksEveryObjectAndRemovesOnlyWhatNothingElseNeeds) {
  const Room a = room();
  const Room b = room("running");
  const json one = stored("eins"), two = stored("zwei"), three = stored("drei");
  // Attached in both sessions. The running one still needs the file when the ended one is cleared.
  const json shared = stored("in zwei Sessions");
  const json in_trash = stored("im Papierkorb"), in_pause = stored("pausiert"), in_text = stored("im Fragetext");
  const json missing = stored("schon weg");
  std::filesystem::remove(media_ / ref(missing));
  // From here the object's claimed size and the length on disk differ, so the byte total shows
  // which one is used.
  std::filesystem::resize_file(media_ / ref(three), 100);  // the file's real length counts

  const auto multi = answer(a.sq, a.sp, {{"file", one}, {"more_files", {two, three}}, {"text", "x"}});
  const auto sp2 = participant(a.session, "Bert", "dev-b");
  answer(a.sq, sp2, {{"file", shared}, {"more_files", {in_trash, in_pause}}});
  const auto entry = wall(a.session, 1, in_text);
  const auto sp3 = participant(a.session, "Cleo", "dev-c");
  answer(a.sq, sp3, {{"file", missing}});
  answer(b.sq, b.sp, {{"file", shared}});
  // The next statements give three files one further holder each: an entry in papierkorb, the
  // suspend_json of the other session and a question's text. Each of these is enough to keep a
  // file whose object is being marked.
  exec("INSERT INTO papierkorb (art, inhalt) VALUES ('frage', '{\"body_md\":\"![](media/" + ref(in_trash) + ")\"}')");
  exec("UPDATE sessions SET suspend_json = '[\"" + ref(in_pause) + "\"]' WHERE id = " + std::to_string(b.session));
  exec("UPDATE questions SET body_md = 'siehe media/" + ref(in_text) + "'");

  const auto d = run_delete(a.session, std::nullopt);
  EXPECT_EQ(d.files, 4u);  // one, two, three and the missing one
  // The missing file adds its claimed size because there is no length on disk to read; the
  // shortened one adds 100.
  EXPECT_EQ(d.bytes, one["size"].get<std::uint64_t>() + two["size"].get<std::uint64_t>() + 100 +
                         missing["size"].get<std::uint64_t>());
  for (const json* f : {&one, &two, &three, &missing}) {
    EXPECT_FALSE(on_disk(ref(*f)));
    EXPECT_FALSE(has_row(ref(*f)));
    EXPECT_FALSE(upload::is_known_ref(*f)) << "a removed file can no longer be attached";
  }
  // Marking and removing are separate decisions: the objects in the cleared session are marked,
  // yet these files and their rows stay.
  for (const json* f : {&shared, &in_trash, &in_pause, &in_text}) {
    EXPECT_TRUE(on_disk(ref(*f))) << f->dump();
    EXPECT_TRUE(has_row(ref(*f)));
  }
  // The answers keep their objects, marked; the other session's object is untouched.
  const json marked = json::parse(text("SELECT payload_json FROM answers WHERE id = ?1", multi));
  EXPECT_EQ(marked["file"]["deleted"], true);
  EXPECT_EQ(marked["more_files"][0]["deleted"], true);
  EXPECT_EQ(marked["more_files"][1]["deleted"], true);
  EXPECT_EQ(marked["more_files"][1]["ref"], three["ref"]);
  EXPECT_EQ(marked["text"], "x");
  // A wall entry stores the file object itself, so the mark sits at the top level and not under
  // "file".
  EXPECT_EQ(json::parse(text("SELECT file_json FROM session_qa WHERE id = ?1", entry))["deleted"], true);
  // Three and not four: the answer in the running session keeps its unmarked object.
  EXPECT_EQ(integer("SELECT count(*) FROM answers WHERE payload_json LIKE '%deleted%'"), 3);

  // A second run finds nothing live and writes nothing.
  const auto before = rows("SELECT id, payload_json FROM answers UNION ALL SELECT id, file_json FROM session_qa");
  const auto again = run_delete(a.session, std::nullopt);
  EXPECT_EQ(again.files, 0u);
  EXPECT_EQ(again.bytes, 0u);
  // Comparing the stored text, not parsed values, shows that nothing was rewritten in another form
  // either.
  EXPECT_EQ(rows("SELECT id, payload_json FROM answers UNION ALL SELECT id, file_json FROM session_qa"), before);
}

TEST_F(RemovalTest, AFileThatCannotBeRemovedKeepsItsRowAndIsNotCounted) {
  const Room a = room();
  const json stuck = stored("gesperrt"), gone = stored("weg");
  answer(a.sq, a.sp, {{"file", stuck}, {"more_files", {gone}}});
  const std::string first_time = text("SELECT created_at FROM uploads WHERE file_ref = ?1", ref(stuck));
  // Reports "busy" for the one file and hands all others to the real removal.
  auto refuse_stuck = [&](const std::filesystem::path& p) {
    if (p.filename() == ref(stuck)) return std::error_code(EBUSY, std::generic_category());
    return upload::remove_file(p);
  };
  auto d = store::uploads_delete(store(), media_, a.session, std::nullopt, refuse_stuck);
  // One file that cannot be removed is no failure of the whole run; it is just left out of both
  // totals.
  ASSERT_TRUE(d);
  EXPECT_EQ(d->files, 1u);
  EXPECT_EQ(d->bytes, gone["size"].get<std::uint64_t>());
  EXPECT_TRUE(on_disk(ref(stuck)));
  // The first recorded time must survive the failed removal, so a row re-added with a new time
  // would not do.
  EXPECT_EQ(text("SELECT created_at FROM uploads WHERE file_ref = ?1", ref(stuck)), first_time);
  EXPECT_TRUE(upload::is_known_ref(stuck));
  EXPECT_FALSE(has_row(ref(gone)));

  // The orphan removal treats a failure the same way; "not there" is no failure.
  exec("DELETE FROM answers");
  record(std::string(64, 'a') + ".pdf");  // a row whose file is long gone
  // The answers were deleted first because even a marked object still names its reference and
  // would keep the file from the purge. The 1 is the row without a file; the busy one is not
  // counted.
  EXPECT_EQ(purge(refuse_stuck), 1u);
  EXPECT_TRUE(has_row(ref(stuck)));
  // With the real removal the leftover goes at the next attempt, which is why its row had to stay.
  EXPECT_EQ(purge(), 1u);
  EXPECT_FALSE(has_row(ref(stuck)));
  EXPECT_FALSE(on_disk(ref(stuck)));
}

TEST_F(RemovalTest, RetentionIsAllOrNothing) {
  const Room a = room();
  const json f1 = stored("eins"), f2 = stored("zwei");
  answer(a.sq, a.sp, {{"file", f1}});
  const auto sp2 = participant(a.session, "Bert", "dev-b");
  const auto second = answer(a.sq, sp2, {{"file", f2}});
  const auto before = rows("SELECT id, payload_json FROM answers ORDER BY id");
  // The second rewrite fails: the first one must not stay behind.
  exec("CREATE TEMP TRIGGER nein BEFORE UPDATE ON answers WHEN old.id = " + std::to_string(second) +
       " BEGIN SELECT RAISE(ABORT, 'nein'); END");
  // The trigger aborts the update of the second answer, so the call fails in the middle of
  // marking.
  auto d = store::uploads_delete(store(), media_, a.session, std::nullopt);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().code(), ErrorCode::db);
  EXPECT_EQ(rows("SELECT id, payload_json FROM answers ORDER BY id"), before);
  EXPECT_TRUE(has_row(ref(f1)) && has_row(ref(f2)));
  // Files cannot be rolled back like rows, so none may be removed before the marking has
  // succeeded.
  EXPECT_TRUE(on_disk(ref(f1)) && on_disk(ref(f2)));
  exec("DROP TRIGGER nein");
  // Both files are still found, so the failed run left neither object marked.
  EXPECT_EQ(run_delete(a.session, std::nullopt).files, 2u);
}

TEST_F(RemovalTest, OrphanRemovalKeepsWhatAnyTextNamesAndMatchesReferencesLiterally) {
  const Room a = room();
  const json marked = stored("markiert"), nothing = stored("nirgends"), trash = stored("Papierkorb");
  const json longer = stored("längere Endung"), upper = stored("groß geschrieben"), embedded = stored("in JSON");
  answer(a.sq, a.sp, {{"file", marked}});
  run_delete(a.session, std::nullopt);  // its file is gone, its marked object stays
  // Equal content gives the same reference again, and the marked object left in the answer still
  // names it. That mention alone keeps the new file through the purge.
  const json again = stored("markiert");  // the same content uploaded again later
  exec("INSERT INTO papierkorb (art, inhalt) VALUES ('frage', '" + quoted(json{{"x", ref(trash)}}.dump()) + "')");
  // A reference counts wherever its text stands, also with more letters after it.
  exec("UPDATE questions SET options_json = '{\"bild\":\"" + ref(longer) + "x\"}', "
       "solution_md = 'media/" + ref(embedded) + ")', "
       "body_md = '" + text::to_upper(ref(upper)) + "'");
  // Rows no intake would make: wildcards and a path. Nothing names them literally.
  record("%");
  // Used as a LIKE pattern, such a name would match other references and seem to be in use. The
  // rows must go, which shows that the search is literal.
  record("_%.pdf");
  record("../opfer.txt");
  { std::FILE* f = std::fopen((root_ / "opfer.txt").c_str(), "w"); std::fclose(f); }

  // The count is of rows removed, so the three odd ones count although no file in the media folder
  // belongs to them. The reference written in capitals is gone because the search respects case.
  EXPECT_EQ(purge(), 5u);  // nothing, upper and the three odd rows
  EXPECT_TRUE(has_row(ref(again)) && on_disk(ref(again)));
  for (const json* f : {&trash, &longer, &embedded}) EXPECT_TRUE(has_row(ref(*f)) && on_disk(ref(*f))) << f->dump();
  for (const json* f : {&nothing, &upper}) EXPECT_FALSE(has_row(ref(*f)) || on_disk(ref(*f))) << f->dump();
  for (const char* odd : {"%", "_%.pdf", "../opfer.txt"}) EXPECT_FALSE(has_row(odd)) << odd;
  EXPECT_TRUE(std::filesystem::exists(root_ / "opfer.txt")) << "a row's name never leads outside the media folder";

  // Once the trash entry is gone, the next run takes its file.
  exec("DELETE FROM papierkorb");
  EXPECT_EQ(purge(), 1u);
  EXPECT_FALSE(on_disk(ref(trash)));
  // Nothing unnamed is left, so a repeated run changes nothing.
  EXPECT_EQ(purge(), 0u);
}

}  // namespace
}  // namespace hw::test
