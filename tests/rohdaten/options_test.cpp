// The minimum group size and the rounding of times, on small tables and through the
// store's setting.
#include <gtest/gtest.h>

#include "commands/export.hpp"
#include "fixture.hpp"
#include "rohdaten/optionen.hpp"

namespace hw::rohdaten {
namespace {

// Antworten with a row per listed session question id, Fragen and Sessions with one row.
std::vector<ExportTable> tables_of(const std::vector<ExportCell>& sq_ids) {
  // Builds small export tables for the tests of the two options. The answer rows vary by session
  // question id, while Fragen and Sessions have one row each to show what the options leave alone.
  // Tests address the tables by position, so the order Antworten, Fragen, Sessions matters. The
  // last test runs the same options through the file export and the stored setting.
  ExportTable a{"Antworten", {"session_frage_id", "session_start_utc", "gesendet_am_utc"}, {}};
  for (const auto& id : sq_ids) a.rows.push_back({id, std::string("2025-03-04 09:41:07"), Empty{}});
  ExportTable f{"Fragen", {"frage_id"}, {{std::int64_t{1}}}};
  ExportTable s{"Sessions", {"start_utc", "ende_utc"}, {{std::string("2025-03-04 09:41:07"), Empty{}}}};
  return {a, f, s};
}

TEST(ExportOptions, MinimumGroupSizeCountsRows) {
  using I = std::int64_t;
  struct Case {
    std::string name;
    ExportOptions options;
    std::vector<ExportCell> ids;
    std::size_t kept;
  };
  // Rows are counted per session question and dropped below the minimum. With a minimum of 5, the
  // four rows of 1 go and the five of 2 stay. In the last case the empty cell and "x" form one
  // group of two and stay, while the single 4 goes.
  const std::vector<Case> cases{
      {"off keeps everything", {false, 5, Rundung::keine}, {I{1}, I{1}}, 2},
      {"a minimum of 1 keeps everything", {true, 1, Rundung::keine}, {I{1}}, 1},
      {"four rows of one question go", {true, 5, Rundung::keine}, {I{1}, I{1}, I{1}, I{1}, I{2}, I{2}, I{2}, I{2}, I{2}}, 5},
      // Two rounds of one session question count together.
      {"six rows survive five", {true, 5, Rundung::keine}, {I{3}, I{3}, I{3}, I{3}, I{3}, I{3}}, 6},
      {"cells that are no integer share a key", {true, 2, Rundung::keine}, {Empty{}, std::string("x"), I{4}}, 2},
  };
  for (const auto& c : cases) {
    auto t = tables_of(c.ids);
    apply_export_options(t, c.options);
    EXPECT_EQ(t[0].rows.size(), c.kept) << c.name;
    // Only answers are removed; a question or session stays listed even when its answers are gone.
    EXPECT_EQ(t[1].rows.size(), 1u) << c.name;
    EXPECT_EQ(t[2].rows.size(), 1u) << c.name;
  }
}

TEST(ExportOptions, RoundingCutsTimeTexts) {
  struct Case {
    Rundung rundung;
    std::string in, out;
  };
  // An hour keeps the first 13 characters and adds ":00:00", a day keeps the first 10. "2025-03-04
  // 0" has only 12 characters, too few for an hour, so it stays unchanged.
  const std::vector<Case> cases{
      {Rundung::stunde, "2025-03-04 09:41:07", "2025-03-04 09:00:00"},
      {Rundung::tag, "2025-03-04 09:41:07", "2025-03-04"},
      {Rundung::stunde, "2025-03-04 09", "2025-03-04 09:00:00"},
      {Rundung::stunde, "2025-03-04 0", "2025-03-04 0"},
      {Rundung::tag, "2025-03-04", "2025-03-04"},
      {Rundung::keine, "2025-03-04 09:41:07", "2025-03-04 09:41:07"},
  };
  for (const auto& c : cases) {
    ExportTable t{"Sessions", {"start_utc", "ende_utc", "other"}, {{c.in, Empty{}, c.in}}};
    // Only the named columns are cut: the same time under "other" stays whole, and an empty cell
    // stays empty.
    round_time_columns(t, {"start_utc", "ende_utc"}, c.rundung);
    EXPECT_EQ(std::get<std::string>(t.rows[0][0]), c.out) << c.in;
    EXPECT_TRUE(std::holds_alternative<Empty>(t.rows[0][1]));
    EXPECT_EQ(std::get<std::string>(t.rows[0][2]), c.in);
  }
  auto all = tables_of({std::int64_t{1}});
  // Rounding works even with the minimum switched off, and it reaches the start time in both
  // Antworten and Sessions.
  apply_export_options(all, {false, 5, Rundung::tag});
  EXPECT_EQ(std::get<std::string>(all[0].rows[0][1]), "2025-03-04");
  EXPECT_EQ(std::get<std::string>(all[2].rows[0][0]), "2025-03-04");
  // Names are matched with their case, so the capital S is refused.
  EXPECT_EQ(parse_rundung("Stunde"), std::nullopt);
}

using StoreOptions = test::Semester;

TEST_F(StoreOptions, TheSettingIsReadOnlyWhenTheMinimumIsAsked) {
  const std::string path = (std::filesystem::temp_directory_path() / "hw-export-options.csv").string();
  exec("INSERT INTO einstellungen (schluessel, wert) VALUES ('auswertung.mindestgroesse', '3')");
  auto n = commands::export_raw_file(store(), all(), false, identity, std::nullopt, std::nullopt, path);
  ASSERT_TRUE(n) << n.error().message();
  // The ended sessions have 12 answers, and the plenum's is not exported. The stored minimum of 3
  // has no effect because the call doesn't ask for it.
  EXPECT_EQ(*n, 11);
  // Only session question 1 has three rows.
  auto m = commands::export_raw_file(store(), all(), false, identity, true, Rundung::stunde, path);
  ASSERT_TRUE(m);
  // Session questions 2 to 5 have two exported rows each, below the stored minimum of 3, so only
  // the three rows of the poll are left.
  EXPECT_EQ(*m, 3);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace hw::rohdaten
