/*
 * Exercises the export of a session's uploaded files, from the naming rules up to the folders on
 * disk. The name tests call the helpers directly. The fixture tests build rows and stored files,
 * run store::uploads_save through save(), then compare the returned counts and the resulting file
 * tree. The last test skips the store and hands a ready plan to upload::write_export on a drive
 * that is nearly full.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "../support/small_drive.hpp"
#include "../support/temp_dir.hpp"
#include "upload/uploads_store.hpp"
#include "upload/export.hpp"

namespace hw::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every file below `dir`, as "sub/name", sorted.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
  // Directory iteration has no defined order, so without sorting the comparisons with literal
  // lists would depend on the file system.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ExportNamesTest, SafeComponents) {
  // 53 characters in all: at a limit of 40 the "03 " prefix stays and 37 of the 50 x remain.
  const std::string long_title = "03 " + std::string(50, 'x');
  const std::tuple<std::string, std::size_t, std::string> cases[] = {
      {"02 Aufgabe 1: Integral", 40, "02 Aufgabe 1_ Integral"},
      {"a/b\\c:d*e?f\"g<h>i|j", 40, "a_b_c_d_e_f_g_h_i_j"},
      {"Zeile\neins\x7f", 40, "Zeile_eins_"},
      {long_title, 40, "03 " + std::string(37, 'x')},
      {"03 Frage" + std::string(32, ' ') + "Rest", 40, "03 Frage"},  // cut, then trimmed
      {" ..Kapitel 3.2.. ", 60, "Kapitel 3.2"},
      {"...", 10, "_"},
      {"", 10, "_"},
      {"CON", 10, "_CON"},
      {"nul.txt", 10, "_nul.txt"},
      {"Com7.tar.gz", 20, "_Com7.tar.gz"},
      {"COM10", 10, "COM10"},
      {"CONSOLE", 10, "CONSOLE"},
      {"Übungsblatt", 5, "Übung"},
  };
  // The limit counts characters, not bytes: "Übung" is five characters but six bytes in UTF-8 and
  // still fits a limit of 5.
  for (const auto& [in, limit, want] : cases) EXPECT_EQ(upload::safe_component(in, limit), want) << in;
}

TEST(ExportNamesTest, FileNamesKeepTheParticipantsNameWhereItFitsTheKind) {
  const std::string h(64, 'b');
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"Lösung.PDF", h + ".pdf", "Teilnehmer 3 – Lösung.PDF"},
      {"Foto", h + ".jpg", "Teilnehmer 3 – Foto.jpg"},
      {"Bild.jpeg", h + ".jpg", "Teilnehmer 3 – Bild.jpeg"},
      {"Scan.png", h + ".pdf", "Teilnehmer 3 – Scan.png.pdf"},
      {"Notes.TXT", h + ".txt", "Teilnehmer 3 – Notes.TXT"},
      {".pdf", h + ".pdf", "Teilnehmer 3 – .pdf.pdf"},  // a leading point starts no extension
      {"a:b?.pdf", h + ".pdf", "Teilnehmer 3 – a_b_.pdf"},
  };
  for (const auto& [name, ref, want] : cases)
    EXPECT_EQ(upload::export_file_name("Teilnehmer 3", upload::clean_name(name), ref), want) << name;
  // The cut spares the extension: 56 n plus ".pdf" make 60 characters, and the "T – " prefix is
  // not counted in them.
  EXPECT_EQ(upload::export_file_name("T", std::string(100, 'n') + ".pdf", h + ".pdf"),
            "T – " + std::string(56, 'n') + ".pdf");
}

TEST(ExportNamesTest, UniquePathsCountFromTwo) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("hw-unique-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Creates what it was given, so the next call with the same name finds it taken. A directory
  // serves as well as a file, since only the existence of the path matters here.
  auto take = [&](std::string_view name) {
    const fs::path p = upload::unique_path(dir, name);
    fs::create_directories(p);
    return p.filename().string();
  };
  EXPECT_EQ(take("a.pdf"), "a.pdf");
  EXPECT_EQ(take("a.pdf"), "a (2).pdf");
  EXPECT_EQ(take("a.pdf"), "a (3).pdf");
  EXPECT_EQ(take("HallWerk Kapitel 3.2"), "HallWerk Kapitel 3.2");
  // The number goes before the last point, even in a folder name: ".2" is treated like an
  // extension. A leading point does not count as one, so ".profil" gets its number at the end.
  EXPECT_EQ(take("HallWerk Kapitel 3.2"), "HallWerk Kapitel 3 (2).2");
  EXPECT_EQ(take(".profil"), ".profil");
  EXPECT_EQ(take(".profil"), ".profil (2)");
  fs::remove_all(dir);
}

// Runs the export against the fixture's own folders, with media_ as the source and ziel_ as the
// target. Exports within one test share ziel_, so a repeated export of the same session meets the
// folder left by the one before.
class ExportTest : public UploadsFixture {
 protected:
  // Leaving out `sq` exports the whole session; leaving out `lang` leaves the choice of language
  // to the export.
  Result<upload::UploadsSaved> save(std::int64_t session, std::optional<std::int64_t> sq = std::nullopt,
                                    bool anonym = false, std::optional<std::string> lang = std::nullopt) {
    return store::uploads_save(store(), media_, ziel_, session, sq, anonym, lang);
  }
  // The time literal must match the default start in session(). SQLite converts it to local time,
  // so the expected folder name holds in whatever time zone the test runs.
  std::string start() { return text("SELECT strftime('%Y-%m-%d %H-%M', '2025-03-04 10:15:00', 'localtime')"); }
};

TEST_F(ExportTest, OneSubfolderPerQuestionAndOneForTheWall) {
  exec("INSERT INTO playlists (id, kind, name) VALUES (5, 'root', 'Kapitel 3.2')");
  exec("INSERT INTO questions (id, qtype, title, i18n_json, created_at, updated_at) VALUES "
       "(2, 'open', 'Wozu?', '{\"en\":{\"title\":\"What for?\"}}', datetime('now'), datetime('now'))");
  const auto s = session();
  exec("UPDATE sessions SET playlist_id = 5 WHERE id = " + std::to_string(s));
  const auto plenum = participant(s, "Plenum", "plenum");
  const auto anna = participant(s, "Anna", "dev-anna");
  const auto group = participant(s, "Gruppe Rot", "group-r1-g1");
  // Folder numbers are sort_order plus one: q1 at 0 becomes "01", q2 at 1 becomes "02".
  const auto q1 = question(s, 0, 1), q2 = question(s, 1, 2);
  const json pdf = stored("%PDF-1.7 Lösung", "C:\\Users\\x\\Lösung.PDF");
  const json photo = stored("\xFF\xD8\xFF Foto", "Foto", "image/jpeg");
  const json lost = stored("verloren", "weg.txt");
  // The row in `uploads` stays while the file goes, which makes this reference count as missing.
  fs::remove(media_ / ref(lost));
  // The same PDF appears twice in one answer, so both copies are written and the second becomes
  // "Lösung (2).PDF".
  answer(q2, anna, {{"file", pdf}, {"more_files", {pdf, photo, lost}}});
  answer(q1, plenum, {{"file", photo}});  // the plenum's own files are not the audience's
  answer(q1, group, {{"file", photo}});
  json marked = photo;
  marked["deleted"] = true;
  answer(q1, anna, {{"file", marked}});
  // A reference that is a number instead of a string is skipped without failing the export, and it
  // is not counted as missing.
  answer(q1, participant(s, "Kaputt", "dev-k"), json{{"file", {{"ref", 7}}}});
  wall(s, 7, pdf, "Anna");
  // An author of blanks only counts as no author, hence "08 – Foto.jpg" below.
  wall(s, 8, photo, "  ");
  wall(s, 9, {{"ref", ref(pdf)}, {"name", "x"}, {"deleted", true}});
  // A reference that would lead out of the media folder is a missing file, never a copy.
  wall(s, 10, {{"ref", "../geheim.txt"}, {"name", "geheim.txt"}});
  { std::FILE* f = std::fopen((root_ / "geheim.txt").c_str(), "w"); std::fclose(f); }

  auto named = save(s);
  ASSERT_TRUE(named) << named.error().message();
  const fs::path folder = ziel_ / ("HallWerk " + start() + " Kapitel 3.2");
  EXPECT_EQ(named->ordner, folder.string());
  // Six copies: three from Anna's answer to q2, one from the group, two from the wall. The two
  // missing are `lost` and the reference with "../". Files marked deleted count in neither number.
  EXPECT_EQ(named->dateien, 6u);
  EXPECT_EQ(named->fehlend, 2u);
  EXPECT_EQ(tree(folder), (std::vector<std::string>{
                              "01 Aufgabe 1_ Integral/Gruppe Rot – Foto.jpg",
                              "02 Wozu_/Anna – Foto.jpg",
                              "02 Wozu_/Anna – Lösung (2).PDF",
                              "02 Wozu_/Anna – Lösung.PDF",
                              "Rückfragen/07 Anna – Lösung.PDF",
                              "Rückfragen/08 – Foto.jpg",
                          }));

  // Anonymous, in English, one question: numbers for names, the question's own number.
  i18n::set_language("en");
  // Anna is Participant 2 and the group Participant 3, matching the order in which their rows were
  // inserted, with the plenum first. The question keeps "02" although it is exported alone.
  auto anonymous = save(s, q2, true, "en");
  ASSERT_TRUE(anonymous);
  const fs::path second = ziel_ / ("HallWerk " + start() + " Kapitel 3 (2).2");
  EXPECT_EQ(anonymous->ordner, second.string());
  EXPECT_EQ(tree(second), (std::vector<std::string>{
                              "02 What for_/Participant 2 – Foto.jpg",
                              "02 What for_/Participant 2 – Lösung (2).PDF",
                              "02 What for_/Participant 2 – Lösung.PDF",
                          }));
  // No question is given, so the wall and the question folders are both written. Without `lang`
  // the labels follow the interface language set above.
  auto wall_only = save(s, std::nullopt, true);
  ASSERT_TRUE(wall_only);
  EXPECT_TRUE(fs::exists(fs::path(wall_only->ordner) / "Questions" / "07 – Lösung.PDF"));
  EXPECT_TRUE(fs::exists(fs::path(wall_only->ordner) / "01 Aufgabe 1_ Integral" / "Participant 3 – Foto.jpg"));
  EXPECT_EQ(fs::path(wall_only->ordner).filename(), "HallWerk " + start() + " Kapitel 3 (3).2");

  // The export only reads: the media folder, the rows and `uploads` stay as they were.
  EXPECT_TRUE(fs::exists(media_ / ref(pdf)));
  // One row for each of the three stored() calls; the file removed from disk keeps its row too.
  EXPECT_EQ(integer("SELECT count(*) FROM uploads"), 3);
}

TEST_F(ExportTest, NothingToExportAndMissingFiles) {
  const auto empty = session();
  auto none = save(empty);
  ASSERT_TRUE(none);
  // With no file mentioned at all, no folder is created and `ordner` stays empty.
  EXPECT_EQ(to_json(*none).dump(), R"({"ordner":"","dateien":0,"fehlend":0})");
  EXPECT_TRUE(fs::is_empty(ziel_));

  const auto s = session();
  const json a = stored("a"), b = stored("b");
  answer(question(s, 0), participant(s, "Anna", "dev-a"), {{"file", a}, {"more_files", {b}}});
  // The rows still mention both files, so the export succeeds with two missing instead of failing.
  fs::remove_all(media_);
  auto missing = save(s);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->dateien, 0u);
  EXPECT_EQ(missing->fehlend, 2u);
  // The session has no playlist, so the name ends after the start time. The folder is made even
  // though nothing could be copied into it.
  EXPECT_EQ(fs::path(missing->ordner), ziel_ / ("HallWerk " + start()));
  EXPECT_TRUE(fs::is_directory(missing->ordner) && fs::is_empty(missing->ordner));

  EXPECT_EQ(save(999).error().code(), ErrorCode::not_found);
}

TEST_F(ExportTest, AFolderThatCannotBeMadeIsAnIoErrorNamingTheExportFolder) {
  const auto s = session();
  answer(question(s, 0), participant(s, "Anna", "dev-a"), {{"file", stored("a")}});
  const fs::path blocked = root_ / "datei";  // a file where the target folder should be
  { std::FILE* f = std::fopen(blocked.c_str(), "w"); std::fclose(f); }
  auto r = store::uploads_save(store(), media_, blocked, s, std::nullopt, false, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::io);
  // The message starts with the full path of the folder that could not be made, followed by a
  // colon and the cause.
  EXPECT_TRUE(r.error().message().starts_with((blocked / ("HallWerk " + start())).string() + ": "))
      << r.error().message();
}

// A target drive that fills during the copy: the file that did not fit is not left cut
// short under its name, the ones before stay whole, and with room the export goes through.
TEST(ExportOnAFullDrive, LeavesNoFileCutShortAndGoesThroughOnceThereIsRoom) {
  TempDir dir("hw-export-full-");
  const fs::path media = dir.path() / "media", target = dir.path() / "ziel";
  fs::create_directories(media);
  fs::create_directories(target);
  upload::ExportPlan plan{"Export", {}};
  for (const char c : {'a', 'b'}) {
    const std::string ref = std::string(64, c) + ".pdf";
    std::FILE* f = std::fopen((media / ref).c_str(), "wb");
    const std::string block(1 << 20, c);
    std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    // An entry holds the subfolder, the file name to write and the reference to read from `media`.
    // Each source file is 1 MiB.
    plan.entries.push_back({"01 Frage", std::string(1, c) + ".pdf", ref});
  }
  auto got = on_small_drive(target, "4m", [&]() -> std::string {
    const fs::path fill = target / "fuellung";
    {
      std::FILE* f = std::fopen(fill.c_str(), "wb");
      const std::string block(1 << 16, 'x');
      // 40 blocks of 64 KiB leave about 1.5 MiB of the 4 MiB drive: enough for a.pdf, not for
      // b.pdf as well.
      for (int i = 0; i < 40; ++i) std::fwrite(block.data(), 1, block.size(), f);  // 2.5 MiB
      std::fclose(f);
    }
    auto sizes = [&](const fs::path& folder) {
      std::string out;
      // Sizes are shown in KiB, so a whole file reads 1024 and one cut short would show less.
      for (const auto& name : tree(folder)) out += " " + name + "=" + std::to_string(fs::file_size(folder / name) >> 10);
      return out;
    };
    std::string out;
    auto full = upload::write_export(media, target, plan);
    // A refused export returns no folder, so the listing uses the path expected from the plan's
    // name. The second run can ask its result for `ordner`.
    out += std::string(full ? "saved" : "refused") + ":" + sizes(target / "Export") + "\n";
    fs::remove(fill);
    auto again = upload::write_export(media, target, plan);
    out += std::string(again ? "saved" : "refused") + ":" + (again ? sizes(again->ordner) : again.error().message());
    return out;
  });
  // An empty result means the small drive could not be set up, which says nothing about the
  // export, so the test is skipped.
  if (!got) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(*got, "refused: 01 Frage/a.pdf=1024\nsaved: 01 Frage/a.pdf=1024 01 Frage/b.pdf=1024");
}

}  // namespace
}  // namespace hw::test
