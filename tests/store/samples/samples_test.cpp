/*
 * Exercises the life of the built-in sample material in a store: filling a new database, reporting
 * what is installed, noticing outdated sets, restoring and removing. Most tests start from an
 * in-memory store and a temporary folder, fill it with the German samples, change rows by SQL as a
 * user would, call one store function and count what is left. The rule behind the removal tests is
 * that the user's own data survives, together with the sample rows it depends on. Other tests pin
 * down the date shifting and id renumbering that an import applies, and that a failed import
 * changes nothing.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/core.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/resources.hpp"
#include "i18n.hpp"
#include "question/options.hpp"
#include "store/core/sqlite.hpp"
#include "store/core/store.hpp"
#include "store/courses/archive.hpp"
#include "store/courses/courses.hpp"
#include "store/samples/samples.hpp"
#include "store/stats/stats.hpp"
#include "util/jahresversatz.hpp"

namespace {

namespace fs = std::filesystem;
using namespace hw;
using namespace hw::store;
using samples::SampleCounts;

// Returns an empty path when the folder is not found; the EXPECT has then already failed the test.
fs::path resources() {
  auto dir = app::resource_dir();
  EXPECT_TRUE(dir.has_value());
  return dir.value_or(fs::path());
}

fs::path builtin(const char* lang) { return builtin_samples_path(resources(), lang); }

// Gives each test its own empty in-memory store and folder. The language is set to German because
// several tests compare error messages word for word.
struct Fixture : ::testing::Test {
  std::unique_ptr<Store> store;
  fs::path dir;

  void SetUp() override {
    i18n::set_language("de");
    // Process id and test name together keep tests apart, both in parallel runs and within one
    // run.
    dir = fs::temp_directory_path() / ("hw-samples-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto s = Store::open_in_memory();
    ASSERT_TRUE(s.has_value());
    store = std::move(*s);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path media() const { return dir / "media"; }

  // Runs a query for a single integer, so it serves to fetch ids as well as counts. No row or a
  // NULL gives -1, which cannot be mistaken for a count.
  std::int64_t count(const std::string& sql) {
    return store->with_lock([&](Connection& c) { return as_result(c.query_value<std::int64_t>(sql)); })
        .value()
        .value_or(-1);
  }
  // Takes several statements in one string. A failed ASSERT leaves only this helper, so the test
  // itself goes on after the failure is recorded.
  void exec(const std::string& sql) {
    auto r = store->with_lock([&](Connection& c) { return as_result(c.exec(sql)); });
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  SampleCounts status(const char* set) { return samples_status(*store, std::string(set)).value(); }
  // Installs all German sets. The final false says the database file is not new, so this works
  // only while the first-fill rule still holds: on an empty store that has not been marked.
  void fill() { ASSERT_TRUE(samples_first_start(*store, media(), resources(), "de", false)); }
};

TEST(SampleMaterial, EveryQuestionValidatesAndAllTypesOccur) {
  for (const char* lang : {"de", "en"}) {
    auto conn = Connection::open(builtin(lang), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(conn.has_value()) << lang;
    auto rows = conn->query<std::string, std::string, std::string>("SELECT qtype, title, options_json FROM questions");
    ASSERT_TRUE(rows.has_value());
    std::set<std::string> types;
    for (const auto& [qtype, title, options] : *rows) {
      auto ok = options::validate(qtype, options);
      EXPECT_TRUE(ok.has_value()) << lang << " " << title << ": " << ok.error().message();
      types.insert(qtype);
    }
    // Counts distinct types, so dropping the last question of one type from either language file
    // fails here even though all the remaining questions validate.
    EXPECT_EQ(types.size(), 19u) << lang;
    // The file carries its reference date as a number, 20250915 for 15 September 2025. The
    // import's year shift is measured from it, see year_shift below.
    auto stamp = conn->query_value<std::int64_t>("PRAGMA application_id");
    EXPECT_EQ(stamp->value_or(0), 20250915);
  }
}

TEST(SampleMaterial, BuiltinPathByLanguage) {
  // Only the exact text "en" selects the English file; other spellings, and an empty one, fall
  // back to the German file.
  EXPECT_EQ(builtin("en").filename(), "hallwerk.en.db");
  for (const char* other : {"de", "EN", "en-GB", ""}) EXPECT_EQ(builtin(other).filename(), "hallwerk.db") << other;
}

TEST(Jahresversatz, ShiftDate) {
  using util::jahresversatz::shift_date;
  // A date keeps its weekday and ISO week in the target year. 2023-10-17 is the Tuesday of week
  // 42, and two years on that Tuesday is 2025-10-14. Week 53 falls back to 52 where the target
  // year has no 53: Thursday 2020-12-31 becomes 2021-12-30. A day past the month's end runs over
  // first, so 2023-02-30 counts as 2 March, the Thursday of week 9, which in 2024 is 29 February.
  // A time of day is carried along, and text in another form, or with month 13, comes back
  // unchanged.
  const struct {
    const char* in;
    int years;
    const char* out;
  } cases[] = {
      {"2020-12-31", 1, "2021-12-30"},
      {"2021-01-03", 1, "2022-01-02"},
      {"2015-12-31", 1, "2016-12-29"},
      {"2023-02-30", 1, "2024-02-29"},
      {"2023-10-17 08:15:00", 2, "2025-10-14 08:15:00"},
      {"2023-10-17T14:05", 1, "2024-10-15T14:05"},
      {"", 1, ""},
      {"17.10.2023", 1, "17.10.2023"},
      {"2023/10/17", 1, "2023/10/17"},
      {"2023-13-01", 1, "2023-13-01"},
      {"2023-10-1\xE2\x82\xAC", 1, "2023-10-1\xE2\x82\xAC"},
      {"2023-10-17", 0, "2023-10-17"},
  };
  for (const auto& c : cases) EXPECT_EQ(shift_date(c.in, c.years), c.out) << c.in;
  // 3 January 2021 is a Sunday and still belongs to week 53 of 2020, so the ISO year can differ
  // from the calendar year. The shift has to count from the ISO year.
  EXPECT_EQ(util::jahresversatz::iso_week(2021, 1, 3), (util::jahresversatz::IsoWeek{2020, 53}));
}

TEST(Jahresversatz, ShiftYearNumbers) {
  using util::jahresversatz::shift_year_numbers;
  // Both halves of a term name move together, the four-digit year and the two digits after the
  // slash.
  EXPECT_EQ(shift_year_numbers("Wintersemester 2023/24", 2023, 2), "Wintersemester 2025/26");
  // With 2023 as the reference year, 2026 moves by two but 2019, four years before it, stays as
  // written.
  EXPECT_EQ(shift_year_numbers("2019 und 2026", 2023, 2), "2019 und 2028");
  // Four digits inside a longer number are no year, so 12023 stays. Three digits after the slash
  // are no short year either: only the 2023 moves and /245 is kept.
  EXPECT_EQ(shift_year_numbers("12023 und 2023/245", 2023, 2), "12023 und 2025/245");
  // The short year wraps around the century: 00 minus 1 gives 99, still in two digits.
  EXPECT_EQ(shift_year_numbers("2020/00", 2021, -1), "2019/99");
  EXPECT_EQ(shift_year_numbers("2023/24", 2023, 0), "2023/24");
}

TEST(Jahresversatz, ShiftFromReferenceDate) {
  // The result is the reference year and the whole years passed since the reference date. On 14
  // September 2026 the first year is a day short, giving 0, and on the 15th it is 1. A day before
  // the reference gives 0, not a negative shift. A stamp that is no date, such as 0 or one with
  // month 13, gives {0, 0}.
  const struct {
    std::int64_t stamp;
    int y;
    unsigned m, d;
    std::pair<int, int> out;
  } cases[] = {
      {20250915, 2026, 9, 14, {2025, 0}}, {20250915, 2026, 9, 15, {2025, 1}}, {20250915, 2024, 1, 1, {2025, 0}},
      {0, 2030, 1, 1, {0, 0}},            {20251315, 2030, 1, 1, {0, 0}},     {20250915, 2030, 12, 1, {2025, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(samples::year_shift(c.stamp, c.y, c.m, c.d), c.out) << c.stamp;
}

TEST_F(Fixture, DateFunctionsInSql) {
  auto r = store->with_lock([](Connection& c) -> Result<std::vector<std::tuple<std::optional<std::string>,
                                                                               std::optional<std::string>>>> {
    // Registers hw_zeit and hw_jahr on this connection with 2023 as the reference year and a shift
    // of one year.
    if (auto reg = samples::register_date_functions(c, 2023, 1); !reg) return fail(reg.error());
    return as_result(c.query<std::optional<std::string>, std::optional<std::string>>(
        "SELECT hw_zeit('2023-10-17 08:15:00'), hw_jahr('WS 2023/24') UNION ALL SELECT hw_zeit(NULL), hw_jahr(NULL)"));
  });
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Same weekday and week as before: the Tuesday of week 42 is 17 October in 2023 and 15 October
  // in 2024.
  EXPECT_EQ(std::get<0>((*r)[0]), "2024-10-15 08:15:00");
  EXPECT_EQ(std::get<1>((*r)[0]), "WS 2024/25");
  // NULL has to stay NULL, because columns for optional dates pass through these functions as
  // well.
  EXPECT_FALSE(std::get<0>((*r)[1]).has_value());
  // An integer argument makes the statement fail instead of being passed through or read as a
  // date.
  auto bad = store->with_lock([](Connection& c) { return as_result(c.query_value<std::string>("SELECT hw_zeit(5)")); });
  EXPECT_FALSE(bad.has_value());
}

TEST_F(Fixture, FirstStartFillsOnceAndReportsTheSets) {
  EXPECT_TRUE(samples_first_fill_due(*store).value());
  fill();
  EXPECT_FALSE(samples_first_fill_due(*store).value());
  // The fill itself records that it happened, as a row in the settings table.
  EXPECT_EQ(count("SELECT count(*) FROM einstellungen WHERE schluessel = 'beispiele.erstbefuellung' AND wert = '1'"), 1);
  // Marking a second time must not add a second row.
  ASSERT_TRUE(samples_mark_first_fill(*store).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM einstellungen WHERE schluessel = 'beispiele.erstbefuellung'"), 1);
  // Not due again, and the file is not new: nothing more is imported.
  EXPECT_FALSE(samples_first_start(*store, media(), resources(), "de", false));

  // The counts are given by position, so the order of the fields in SampleCounts matters. The
  // fifth is the number of questions.
  EXPECT_EQ(status("einstieg"), (SampleCounts{2, 10, 2, 4, 19, 1, 11}));
  EXPECT_EQ(status("standard"), (SampleCounts{1, 4, 1, 1, 3, 0, 2}));
  EXPECT_EQ(status("fragetypen"), (SampleCounts{0, 0, 0, 1, 19, 0, 3}));
  // 19 + 3 + 19 = 41: without a set name the status covers the three sets together, and no
  // question is counted twice.
  EXPECT_EQ(samples_status(*store, std::nullopt).value().questions, 41);
  // An unknown set name is an error, not a set with zero counts.
  auto bad = samples_status(*store, std::string("alles"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "Unbekannter Beispiel-Satz");

  auto sets = samples_sets(*store).value();
  EXPECT_EQ(sets.size(), 13u);
  // Two rows stand for a set whose status reports 19 questions, so sample_sets does not hold a row
  // for every question.
  EXPECT_EQ(std::count_if(sets.begin(), sets.end(), [](const auto& r) { return r.set_name == "fragetypen"; }), 2);

  // Dates moved by the whole years since the reference date; weekdays kept.
  EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE strftime('%w', started_at) = '2'"), 1);
  {
    using namespace std::chrono;
    // Works out the shift from today's date, so the expected term below stays right in whichever
    // year the test runs.
    const year_month_day today{floor<days>(system_clock::now())};
    const int n = samples::year_shift(20250915, static_cast<int>(today.year()), static_cast<unsigned>(today.month()),
                                      static_cast<unsigned>(today.day()))
                      .second;
    // With n = 1 this looks for "Wintersemester 2026/27". The remainder and the width of two keep
    // the short year at two digits after a change of century.
    EXPECT_EQ(count(fmt::format("SELECT count(*) FROM courses WHERE semester = 'Wintersemester {}/{:02}'", 2025 + n,
                                (26 + n) % 100)),
              3);
  }
  // Images copied, the paused session's stations moved.
  EXPECT_EQ(std::distance(fs::directory_iterator(media()), fs::directory_iterator()), 2);
  // The station ids sit inside JSON, where no foreign key watches them. The join succeeds only if
  // the first id names an existing top-level playlist.
  EXPECT_EQ(count("SELECT count(*) FROM sessions s JOIN playlists p ON p.id = json_extract(s.suspend_json, "
                  "'$.station_ids[0]') WHERE p.parent_id IS NULL"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM course_group_sets"), 1);
}

// The sample courses bring no personal codes: each installation draws its own the
// first time a list is read, so no code of a sample participant is known beforehand.
TEST_F(Fixture, SampleParticipantsGetCodesOfTheirOwnInEveryInstallation) {
  fill();
  // The check for missing codes would also pass on an empty table, so there have to be
  // participants first.
  ASSERT_GT(count("SELECT count(*) FROM participants"), 0);
  // Must come before the lists are read below, because reading them gives the participants their
  // codes.
  EXPECT_EQ(count("SELECT count(*) FROM participants WHERE short_code IS NOT NULL"), 0);
  // A second store stands for another installation filled from the same file.
  auto other = Store::open_in_memory();
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(samples_first_start(**other, dir / "other-media", resources(), "de", false));
  // Reads the participant list of every course, which is what makes the store draw the codes, and
  // gathers them in a set.
  auto codes_of = [](Store& s) {
    std::set<std::string> codes;
    auto ids = s.with_lock([](Connection& c) { return as_result(c.query_column<std::int64_t>("SELECT id FROM courses")); });
    for (auto id : ids.value()) {
      const auto list = participant_list(s, id).value();
      for (const auto& p : list) {
        // Each code must be present and well formed, and must not be of the short form.
        EXPECT_TRUE(p.short_code && courses::is_code_form(*p.short_code) && !courses::is_short_form(*p.short_code))
            << p.display_name << " " << p.short_code.value_or("(none)");
        if (p.short_code) codes.insert(*p.short_code);
      }
    }
    return codes;
  };
  const auto mine = codes_of(*store), theirs = codes_of(**other);
  // A set drops duplicates, so equal sizes mean that no two participants of this installation
  // share a code.
  EXPECT_EQ(static_cast<std::int64_t>(mine.size()), count("SELECT count(*) FROM participants"));
  std::vector<std::string> both;
  // set_intersection needs both ranges sorted, which std::set provides.
  std::set_intersection(mine.begin(), mine.end(), theirs.begin(), theirs.end(), std::back_inserter(both));
  EXPECT_TRUE(both.empty());
}

TEST_F(Fixture, OutdatedCheckAndAcknowledge) {
  fill();
  const auto path = builtin("de");
  // Right after a fill the recorded state matches the built-in file for every set.
  EXPECT_TRUE(samples_outdated(*store, resources(), "de").value().empty());
  // Produces a set with an old state, one with no recorded state at all, and an old one for
  // "fragetypen". The set without a record is reported below with no language.
  exec("UPDATE sample_stand SET stand = 'alt' WHERE set_name = 'einstieg';"
       "DELETE FROM sample_stand WHERE set_name = 'standard';"
       "UPDATE sample_stand SET stand = 'alt' WHERE set_name = 'fragetypen';");
  // "fragetypen" has no course, so it never counts as installed.
  EXPECT_EQ(samples_outdated(*store, resources(), "de").value(),
            (std::vector<samples::SampleState>{{"einstieg", "de"}, {"standard", std::nullopt}}));
  // Includes a name that is no set: acknowledging must succeed all the same and take care of the
  // known one.
  const std::vector<std::string> sets = {"standard", "unbekannt"};
  ASSERT_TRUE(samples_acknowledge(*store, resources(), "en", sets).has_value());
  // Acknowledged against the English file, "standard" is no longer reported although the question
  // is asked for German. Only the set that was not acknowledged remains.
  EXPECT_EQ(samples_outdated(*store, resources(), "de").value(), (std::vector<samples::SampleState>{{"einstieg", "de"}}));
  EXPECT_EQ(count("SELECT count(*) FROM sample_stand WHERE set_name = 'standard' AND lang = 'en'"), 1);
}

TEST_F(Fixture, RemovingOneSetKeepsTheOthersAndWhatTheUserMade) {
  fill();
  // Taken before the removal, to show afterwards that the other two sets did not change at all.
  const auto standard = status("standard");
  const auto fragetypen = status("fragetypen");
  // The user's own session in the electrical-engineering course, and an own playlist
  // using a sample question.
  exec(R"sql(
    INSERT INTO sessions (id, course_id, join_mode, join_code, started_at, ended_at)
      SELECT 100, id, 'named', '123456', '2026-01-13 08:15:00', '2026-01-13 09:00:00' FROM courses
      WHERE name = 'Grundlagen der Elektrotechnik 1';
    INSERT INTO session_participants (id, session_id, display_label, client_id, joined_at)
      VALUES (100, 100, 'Gast', 'c-own', '2026-01-13 08:15:00');
    INSERT INTO session_questions (id, session_id, question_id, sort_order, opened_at)
      SELECT 100, 100, id, 0, '2026-01-13 08:20:00' FROM questions WHERE title = 'Ohmsches Gesetz';
    INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at)
      VALUES (100, 100, '{"choice":"a"}', '2026-01-13 08:21:00');
    INSERT INTO playlists (id, kind, name) VALUES (100, 'root', 'Meine Stunde');
    INSERT INTO playlist_items (playlist_id, question_id) SELECT 100, id FROM questions WHERE title = 'Median';
    INSERT INTO playlist_items (playlist_id, question_id) SELECT 100, id FROM questions WHERE title = 'Merkmale der Gotik';
  )sql");

  // The returned counts describe the sample material as it stood before the removal, without what
  // the user added.
  auto before = samples_remove(*store, std::string("einstieg"));
  ASSERT_TRUE(before.has_value()) << before.error().message();
  EXPECT_EQ(before->courses, 2);
  EXPECT_EQ(before->sessions, 2);  // the own session is not counted

  EXPECT_EQ(status("einstieg"), SampleCounts{});
  EXPECT_EQ(status("standard"), standard);
  EXPECT_EQ(status("fragetypen"), fragetypen);
  // The recorded state goes with the set; otherwise a removed set could still be reported as
  // outdated.
  EXPECT_EQ(count("SELECT count(*) FROM sample_stand WHERE set_name = 'einstieg'"), 0);
  // The course with the own session survives as an ordinary course.
  EXPECT_EQ(count("SELECT count(*) FROM courses WHERE name = 'Grundlagen der Elektrotechnik 1 (übernommen)' "
                  "AND is_sample = 0"),
            1);
  // The kept course keeps its participants too, six of them, and no sample course has lost its
  // mark along the way.
  EXPECT_EQ(count("SELECT count(*) FROM participants p JOIN courses c ON c.id = p.course_id WHERE c.is_sample = 0"), 6);
  // The set's other course had no session of the user's, so nothing holds it back.
  EXPECT_EQ(count("SELECT count(*) FROM courses WHERE name LIKE 'Kunstgeschichte%'"), 0);
  // The question of the own playlist moved into the take-over topic; the one only the
  // own session used stays without topic, archived.
  EXPECT_EQ(count("SELECT count(*) FROM questions q JOIN topics t ON t.id = q.topic_id "
                  "WHERE t.name = 'Aus den Beispielen übernommen' AND t.parent_id IS NULL AND q.title = 'Merkmale der Gotik'"),
            1);
  // The session's record still refers to this question, so the row has to stay, but hidden from
  // the user's topics.
  EXPECT_EQ(count("SELECT count(*) FROM questions WHERE title = 'Ohmsches Gesetz' AND topic_id IS NULL AND archived = 1"), 1);
  // A question that nothing of the user's refers to is deleted outright.
  EXPECT_EQ(count("SELECT count(*) FROM questions WHERE title = 'Kirchhoffsche Regeln'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE id = 100"), 1);

  // Restore brings the set back next to what the removal kept; a second removal reuses
  // the take-over topic.
  auto restored = samples_restore(*store, media(), resources(), "de", std::string("einstieg"));
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  EXPECT_EQ(restored->courses, 2);
  EXPECT_EQ(restored->sessions, 2);
  // The taken-over course, the one of "standard" and the two that were just restored make four.
  EXPECT_EQ(count("SELECT count(*) FROM courses"), 4);
  // Two questions now bear this title: the one taken over earlier and the restored copy. The copy
  // was added later with a higher id, so max(id) picks it.
  exec("INSERT INTO playlist_items (playlist_id, question_id) SELECT 100, max(id) FROM questions WHERE title = 'Merkmale der Gotik'");
  ASSERT_TRUE(samples_remove(*store, std::string("einstieg")).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM topics WHERE name = 'Aus den Beispielen übernommen'"), 1);
  // The question taken over by the first removal and the one from the second, side by side.
  EXPECT_EQ(count("SELECT count(*) FROM questions q JOIN topics t ON t.id = q.topic_id "
                  "WHERE t.name = 'Aus den Beispielen übernommen'"),
            2);

  // Without a set name everything marked as sample goes, so the status and both bookkeeping tables
  // must end up empty.
  ASSERT_TRUE(samples_remove(*store, std::nullopt).has_value());
  EXPECT_EQ(samples_status(*store, std::nullopt).value(), SampleCounts{});
  EXPECT_EQ(count("SELECT count(*) FROM sample_stand"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sample_sets"), 0);
}

// A colleague's topic imported below a sample topic, and a question and a scenario the
// lecturer added to one: none of it came with the samples, so it is no sample material and
// removing the set keeps it, with the colleague's baton record. Also in a file whose
// samples were installed before their material was recorded.
TEST_F(Fixture, RemovingASetKeepsWhatDidNotComeWithIt) {
  fill();
  // Baseline for the number of sample topics, compared again once the colleague's topic lies below
  // one of them.
  const auto einstieg = status("einstieg");
  // Adds the foreign material below the sample topic. It runs once per pass with the same titles
  // and the same uid, so what the first pass kept has to be deleted before the second.
  const auto put_in = [&] {
    exec(R"sql(
      INSERT INTO topics (parent_id, name, uid)
        SELECT id, 'Von der Kollegin', 'aaaabbbbccccddddeeeeffff00001111' FROM topics WHERE name = 'Elektrotechnik' AND is_sample = 1;
      INSERT INTO questions (topic_id, qtype, title, created_at, updated_at)
        SELECT id, 'open', 'Frage der Kollegin', 'x', 'x' FROM topics WHERE name = 'Von der Kollegin';
      INSERT INTO staffelstab (wurzel_uid, art, inhaber, partner, seit)
        VALUES ('aaaabbbbccccddddeeeeffff00001111', 'topic', 'ich', 'Kollegin', '2026-01-01');
      INSERT INTO questions (topic_id, qtype, title, created_at, updated_at)
        SELECT id, 'open', 'Meine Frage dazu', 'x', 'x' FROM topics WHERE name = 'Elektrotechnik' AND is_sample = 1;
      INSERT INTO scenarios (topic_id, title, body_md)
        SELECT id, 'Mein Fall', '' FROM topics WHERE name = 'Elektrotechnik' AND is_sample = 1;
    )sql");
  };
  for (const bool recorded : {true, false}) {
    SCOPED_TRACE(recorded ? "recorded at the import" : "installed before the record");
    if (!recorded) {
      // The first pass removed the set, so it has to be installed again before the second can
      // remove it.
      ASSERT_TRUE(samples_restore(*store, media(), resources(), "de", std::string("einstieg")).has_value());
      // Clears the colleague's rows that the first pass kept, questions before the topic they
      // refer to. Dropping hw_beispiel_herkunft, the record of what came with the samples, then
      // puts the file in the state of one that never had it.
      exec("DELETE FROM staffelstab; DELETE FROM questions WHERE title = 'Frage der Kollegin';"
           "DELETE FROM topics WHERE name = 'Von der Kollegin';"
           "DROP TABLE hw_beispiel_herkunft");
    }
    put_in();
    EXPECT_EQ(status("einstieg").topics, einstieg.topics) << "the colleague's topic is no sample topic";
    auto before = samples_remove(*store, std::string("einstieg"));
    ASSERT_TRUE(before.has_value()) << before.error().message();
    // The colleague's topic is kept as a whole: it moves to the top level with its question still
    // in it.
    EXPECT_EQ(count("SELECT count(*) FROM topics t JOIN questions q ON q.topic_id = t.id WHERE t.parent_id IS NULL"
                    " AND t.name = 'Von der Kollegin' AND t.is_sample = 0 AND q.title = 'Frage der Kollegin'"),
              1);
    // The baton record names the topic by uid, so it is of use only if the record and the topic
    // both survive.
    EXPECT_EQ(count("SELECT count(*) FROM staffelstab WHERE wurzel_uid = 'aaaabbbbccccddddeeeeffff00001111'"), 1);
    // A question lying directly in the sample topic loses its place when that topic goes, so it
    // moves to the take-over topic.
    EXPECT_EQ(count("SELECT count(*) FROM questions q JOIN topics t ON t.id = q.topic_id"
                    " WHERE t.name = 'Aus den Beispielen übernommen' AND q.title = 'Meine Frage dazu'"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM scenarios s JOIN topics t ON t.id = s.topic_id"
                    " WHERE t.name = 'Aus den Beispielen übernommen' AND s.title = 'Mein Fall'"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM topics WHERE name = 'Elektrotechnik'"), 0) << "the sample topic went";
    // These titles are expected exactly once, so they must be gone before the next pass adds them
    // again.
    exec("DELETE FROM questions WHERE title = 'Meine Frage dazu'; DELETE FROM scenarios WHERE title = 'Mein Fall'");
  }
}

TEST_F(Fixture, OwnSessionInTheTrashKeepsItsCourse) {
  fill();
  const std::int64_t kg = count("SELECT id FROM courses WHERE name = 'Kunstgeschichte — Einführung'");
  const std::int64_t et = count("SELECT id FROM courses WHERE name = 'Grundlagen der Elektrotechnik 1'");
  // Builds a trash entry holding one deleted session with one participant and one answer. Doubled
  // braces are literal ones for fmt; the two single pairs take the client id first and the course
  // second, in the order they occur in the text.
  auto entry = [](std::int64_t course, const char* client) {
    return fmt::format(
        R"({{"tabellen":{{"answers":{{"spalten":["id","session_question_id","session_participant_id"],"geloescht":[[900,[900,900,900]]],"geaendert":[]}},)"
        R"("session_participants":{{"spalten":["id","session_id","client_id"],"geloescht":[[900,[900,900,"{}"]]],"geaendert":[]}},)"
        R"("sessions":{{"spalten":["id","course_id","join_mode"],"geloescht":[[900,[900,{},"named"]]],"geaendert":[]}}}}}})",
        client, course);
  };
  // The participant's client id is c-7, so the session counts as the user's own and its course has
  // to stay.
  exec("INSERT INTO papierkorb (art, titel, inhalt) VALUES ('session', 'eigene', '" + entry(kg, "c-7") + "')");
  // Here the client id is demo-3-1, the mark of a session that came with the samples, so it holds
  // nothing back.
  exec("INSERT INTO papierkorb (art, titel, inhalt) VALUES ('session', 'demo', '" + entry(et, "demo-3-1") + "')");
  ASSERT_TRUE(samples_remove(*store, std::string("einstieg")).has_value());
  // Although the session lies in the trash, its course survives under the taken-over name;
  // restoring the session would otherwise have no course to return to.
  EXPECT_EQ(count("SELECT count(*) FROM courses WHERE name = 'Kunstgeschichte — Einführung (übernommen)'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM courses WHERE name LIKE 'Grundlagen der Elektrotechnik 1%'"), 0);
}

TEST_F(Fixture, RefusedImportLeavesTheInstalledSamples) {
  fill();
  const auto before = samples_status(*store, std::nullopt).value();
  // A copy that can be spoiled without touching the built-in file.
  const fs::path other = dir / "hallwerk.db";
  fs::copy_file(builtin("de"), other);
  {
    // The block closes the connection before the import opens the same file.
    auto c = Connection::open(other, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->exec("PRAGMA user_version = 55").has_value());
  }
  // The version is compared before anything is replaced, so the samples already installed remain
  // as they were.
  auto refused = samples_import_from(*store, media(), other, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "Die Beispieldaten passen nicht zur Schemaversion dieser Datenbank (55 \u2260 56)");
  EXPECT_EQ(samples_status(*store, std::nullopt).value(), before);

  // A path without a file gives its own message; opening it must not create an empty database.
  auto missing = samples_import_from(*store, media(), dir / "fehlt.db", std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Die mitgelieferte Beispieldatenbank wurde nicht gefunden");

  // A copy that fails half-way (a group arrangement that cannot be read) is undone too,
  // and the built-in file is detached again.
  {
    auto c = Connection::open(other, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(c->exec("PRAGMA user_version = 56; UPDATE course_group_sets SET rounds_json = '[1]'").has_value());
  }
  // This set holds the group arrangement that cannot be read, so the error arises while the copy
  // is under way, after the version check has passed.
  auto failed = samples_import_from(*store, media(), other, std::string("einstieg"));
  ASSERT_FALSE(failed.has_value());
  // The message starts with what failed, and the reader's own error follows the colon.
  EXPECT_TRUE(failed.error().message().starts_with("Gruppen-Zusammenstellung: ")) << failed.error().message();
  EXPECT_EQ(samples_status(*store, std::nullopt).value(), before);
  EXPECT_TRUE(samples_import(*store, media(), resources(), "de", std::string("einstieg")).has_value());
  // Importing over an installed set replaces it, so the counts are the same as before and not
  // doubled.
  EXPECT_EQ(samples_status(*store, std::nullopt).value(), before);

  // The German variants of the copied material are part of the import: when they cannot
  // be written, no set stays behind without them.
  exec("DELETE FROM sample_sets; DELETE FROM sample_stand");
  // The state with the marks taken away, read from the store rather than assumed to be zero.
  const auto none = samples_status(*store, std::nullopt).value();
  exec("CREATE TRIGGER nein BEFORE UPDATE OF i18n_json ON questions BEGIN SELECT RAISE(ABORT, 'nein'); END");
  // The trigger rejects any update of i18n_json, so the import fails at its last part, when the
  // rows are already copied, and has to undo them.
  auto unlifted = samples_import(*store, media(), resources(), "de", std::string("einstieg"));
  ASSERT_FALSE(unlifted.has_value());
  EXPECT_EQ(samples_status(*store, std::nullopt).value(), none);
}

TEST_F(Fixture, ImportIdsOffsetsAndUids) {
  // Calls the copying step directly on the connection, without the removal, media and messages of
  // samples_import around it.
  auto first = store->with_lock([&](Connection& c) { return samples::import_builtin(c, builtin("de"), std::string("standard")); });
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // Into an empty database every row keeps its built-in id.
  auto conn = Connection::open(builtin("de"), SQLITE_OPEN_READONLY);
  const auto course = conn->query_value<std::int64_t>(
      "SELECT c.id FROM courses c JOIN sample_sets s ON s.entity = 'course' AND s.entity_id = c.id WHERE s.set_name = 'standard'");
  // Compared with the id read from the built-in file itself: with nothing in the table the offset
  // is 0.
  EXPECT_EQ(count("SELECT min(id) FROM courses"), course->value());
  // The highest question id of the first copy, which becomes the offset of the second.
  const std::int64_t max_q = count("SELECT max(id) FROM questions");
  // A second copy of the same material gets ids above the first and fresh uids.
  exec("DELETE FROM sample_sets; UPDATE topics SET is_sample = 0; UPDATE courses SET is_sample = 0; "
       "UPDATE playlists SET is_sample = 0;");
  auto second = store->with_lock([&](Connection& c) { return samples::import_builtin(c, builtin("de"), std::string("standard")); });
  ASSERT_TRUE(second.has_value()) << second.error().message();
  const auto first_q = conn->query_value<std::int64_t>(
      "SELECT min(q.id) FROM questions q JOIN topics t ON t.id = q.topic_id WHERE t.name = 'Statistik'");
  // Each id is the built-in one plus the offset: a question with built-in id 5 and a highest
  // existing id of 30 would get 35.
  EXPECT_EQ(count("SELECT min(id) FROM questions WHERE topic_id IN (SELECT id FROM topics WHERE is_sample = 1)"),
            max_q + first_q->value());
  // count(DISTINCT) skips NULL, so equality shows both that no uid repeats and that every question
  // has one.
  EXPECT_EQ(count("SELECT count(DISTINCT uid) FROM questions"), count("SELECT count(*) FROM questions"));
}

TEST_F(Fixture, RunningSessionGuard) {
  fill();
  const std::int64_t et_session = count(
      "SELECT s.id FROM sessions s JOIN courses c ON c.id = s.course_id WHERE c.name LIKE 'Grundlagen%'");
  // Stands in for the server's answer to which session is running; here it names one from the
  // "einstieg" set.
  RunningSession running = [&] { return std::optional<std::int64_t>(et_session); };
  auto refused = samples_remove(*store, std::string("einstieg"), running);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("Gerade läuft eine Session mit diesen Beispielen."));
  // A refusal comes before any deletion, so the set is still complete.
  EXPECT_EQ(status("einstieg").courses, 2);
  // No set name means all sets, the running session's among them, so the restore is refused as
  // well.
  EXPECT_FALSE(samples_restore(*store, media(), resources(), "de", std::nullopt, running).has_value());
  // Another set's session does not stand in the way, nor does no session at all.
  EXPECT_TRUE(samples_restore(*store, media(), resources(), "de", std::string("standard"), running).has_value());
  // An empty optional says that no session is running, and the removal that was refused above now
  // goes through.
  RunningSession none = [] { return std::optional<std::int64_t>(); };
  EXPECT_TRUE(samples_remove(*store, std::string("einstieg"), none).has_value());
}

TEST_F(Fixture, FirstFillRule) {
  EXPECT_TRUE(samples_first_fill_due(*store).value());
  exec("INSERT INTO topics (name) VALUES ('Eigenes')");
  // A single topic of the user's own is enough: a database already in use is not filled unasked.
  EXPECT_FALSE(samples_first_fill_due(*store).value());
  exec("DELETE FROM topics");
  // With the topic deleted the store is empty again, so from here on the mark alone decides.
  ASSERT_TRUE(samples_mark_first_fill(*store).has_value());
  EXPECT_FALSE(samples_first_fill_due(*store).value());
  // A new database file is filled even when the rule says no.
  EXPECT_TRUE(samples_first_start(*store, media(), resources(), "EN", true));
  // "EN" gets the English samples here, although builtin_samples_path itself accepts only "en".
  EXPECT_EQ(count("SELECT count(*) FROM courses WHERE name = 'Practical Statistics'"), 1);
}

}  // namespace

namespace {

TEST_F(Fixture, ImportRepairsSavedStatesAndGroupArrangements) {
  fill();
  const fs::path other = dir / "hallwerk.db";
  fs::copy_file(builtin("de"), other);
  std::int64_t root = 0;
  {
    auto c = Connection::open(other, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(c.has_value());
    // Mixes one proper id with a text, zero, a negative number and a fraction, and adds an
    // unrelated key, to show which parts the renumbering touches.
    ASSERT_TRUE(c->exec("UPDATE sessions SET suspend_json = '{\"station_ids\":[3,\"x\",0,-2,4.5],\"z\":1}' "
                        "WHERE suspend_json IS NOT NULL;"
                        "UPDATE course_group_sets SET used_json = '[1]';")
                    .has_value());
    // The playlist's id inside the altered file, from which the offset is worked out below.
    root = c->query_value<std::int64_t>("SELECT id FROM playlists WHERE name = 'Statistik — Sitzung 1'")->value();
  }
  // An own playlist stays through the removal, so the copy's playlist ids move up.
  exec("INSERT INTO playlists (id, kind, name) VALUES (500, 'root', 'Eigene Stunde')");
  ASSERT_TRUE(samples_import_from(*store, media(), other, std::nullopt).has_value());
  const std::int64_t offset = count("SELECT id FROM playlists WHERE name = 'Statistik — Sitzung 1'") - root;
  // 500 is the highest playlist id left once the old samples are removed, so built-in ids continue
  // above it.
  EXPECT_EQ(offset, 500);
  auto saved = store->with_lock([](Connection& c) {
    return as_result(c.query_value<std::string>("SELECT suspend_json FROM sessions WHERE suspend_json IS NOT NULL"));
  });
  // Only the positive whole number is treated as an id: 3 becomes 503, while "x", 0, -2, 4.5 and
  // the key z come through as they were.
  EXPECT_EQ(saved.value().value_or(""), fmt::format("{{\"station_ids\":[{},\"x\",0,-2,4.5],\"z\":1}}", 3 + offset));
  // A used_json that is an array instead of an object is reset to an empty object; unlike an
  // unreadable rounds_json it does not stop the import.
  EXPECT_EQ(count("SELECT count(*) FROM course_group_sets WHERE used_json = '{}'"), 1);
}

TEST(Resources, EnvironmentNamesTheFolder) {
  ::setenv("HALLWERK_RESOURCE_DIR", "/somewhere/else", 1);
  // The folder is taken from the variable as it stands and need not exist. The variable is unset
  // before the first ASSERT, so a failure cannot leave it set for later tests.
  auto dir = app::resource_dir();
  ::unsetenv("HALLWERK_RESOURCE_DIR");
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(builtin_samples_path(*dir, "en"), fs::path("/somewhere/else/beispieldaten/hallwerk.en.db"));
}

}  // namespace

namespace {

TEST_F(Fixture, ImportedMaterialJoinsFragetypen) {
  exec("INSERT INTO topics (id, name) VALUES (7, 'Austausch'); INSERT INTO playlists (id, kind, name) VALUES (8, 'root', 'Austausch');"
       "INSERT INTO sample_sets (entity, entity_id, set_name) VALUES ('topic', 7, 'standard');");
  // Marks topic 7 and playlist 8, in that order of arguments, as belonging to "fragetypen".
  auto r = store->with_lock([](Connection& c) { return samples::mark_fragetypen(c, 7, 8); });
  ASSERT_TRUE(r.has_value());
  // The topic's earlier row for "standard" is replaced, not joined by a second one, so the topic
  // counts in one set only.
  EXPECT_EQ(samples_sets(*store).value(), (std::vector<samples::SampleSetRow>{{"topic", 7, "fragetypen"},
                                                                              {"playlist", 8, "fragetypen"}}));
  EXPECT_EQ(status("fragetypen"), (SampleCounts{0, 0, 0, 1, 0, 0, 1}));
  EXPECT_EQ(status("standard"), SampleCounts{});
}

}  // namespace

namespace {

// His own session in a sample course asked a sample question: after the samples went, the
// statistics and the archive still show that question with his students' answer.
TEST_F(Fixture, StatisticsAndTheArchiveOfAnOwnSessionOutliveTheSamples) {
  fill();
  exec(R"sql(
    INSERT INTO sessions (id, course_id, join_mode, join_code, started_at, ended_at)
      SELECT 100, id, 'named', '123456', '2026-01-13 08:15:00', '2026-01-13 09:00:00' FROM courses
      WHERE name = 'Grundlagen der Elektrotechnik 1';
    INSERT INTO session_participants (id, session_id, display_label, client_id, joined_at)
      VALUES (100, 100, 'Gast', 'c-own', '2026-01-13 08:15:00');
    INSERT INTO session_questions (id, session_id, question_id, sort_order, opened_at)
      SELECT 100, 100, id, 0, '2026-01-13 08:20:00' FROM questions WHERE title = 'Ohmsches Gesetz';
    INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at)
      VALUES (100, 100, '{"choice":"a"}', '2026-01-13 08:21:00');
  )sql");
  // Remembered by id and not by title, so that the later check follows the very row the session
  // refers to.
  const auto question = count("SELECT question_id FROM session_questions WHERE id = 100");
  // Gathers what the statistics and the archive show of the question, as short lines that can be
  // compared before and after the removal.
  auto seen = [&]() -> std::vector<std::string> {
    std::vector<std::string> out;
    // Before the removal its course is a sample course, which the statistics leave out
    // unless asked.
    store::stats::StatsFilter all;
    all.include_samples = true;
    auto listed = stats_questions(*store, all, std::nullopt);
    EXPECT_TRUE(listed.has_value()) << listed.error().message();
    // A failed query gives an empty table here, so the test reports a missing line instead of
    // reading a result that is not there.
    for (const auto& row : listed.value_or(store::stats::StatsQuestionsData{}).rows)
      if (row.question_id == question) out.push_back("stats " + row.title + " " + std::to_string(row.n));
    auto detail = archive_session_detail(*store, 100, std::nullopt);
    EXPECT_TRUE(detail.has_value()) << detail.error().message();
    if (detail)
      for (const auto& q : detail->questions) out.push_back("archive " + q.title);
    // Only has to succeed: the overview must still be computed when the sample courses are gone.
    auto overview = stats_overview(*store, all, std::nullopt);
    EXPECT_TRUE(overview.has_value()) << overview.error().message();
    return out;
  };
  // One line from the statistics and one from the archive. Just their number is checked, because
  // answers from the sample sessions still count towards n at this point.
  ASSERT_EQ(seen().size(), 2u);
  ASSERT_TRUE(samples_remove(*store, std::nullopt).has_value());
  // Only his session's answer is left of the question's answers.
  EXPECT_EQ(seen(), (std::vector<std::string>{"stats Ohmsches Gesetz 1", "archive Ohmsches Gesetz"}));
}

}  // namespace
