/*
 * Checks the course register, participant lists, short codes and purge against a database that
 * StoreTest provides through store(). Tests build their data through the public calls, through
 * helpers such as add_session, or through raw SQL where a state has to be forced. They then
 * compare both the returned result and the stored rows, so a refused call is also shown to have
 * changed nothing. Expected messages are German unless a test calls i18n::set_language("en"); such
 * tests do not switch back, so the others need German to be in force when they start.
 */
#include <array>
#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <unordered_set>
#include <string>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "store/courses/courses.hpp"
#include "store/courses/group_sets.hpp"
#include "store/papierkorb/papierkorb.hpp"
#include "text/text.hpp"

namespace hw::store {
namespace {

using testing::StoreTest;
using courses::ImportEntry;

// Adds no set-up of its own. The tests count rows in whole tables, so they need a store that
// begins without courses or participants.
class CourseRegister : public StoreTest {};

TEST_F(CourseRegister, NewCoursesGoFirstWithTrimmedTexts) {
  auto a = course_create(store(), "  Physik 1 ", " WS ", " Mechanik ", std::nullopt, std::nullopt);
  ASSERT_TRUE(a);
  auto b = course_create(store(), "Chemie", "", "", std::nullopt, std::string(R"({"en":{"name":"Chemistry"}})"));
  ASSERT_TRUE(b);
  // The first course in an empty table gets -1, not 0. course_move numbers from 0 upwards, so a
  // value below zero puts a newcomer in front of an order that was already renumbered.
  EXPECT_EQ(count("SELECT sort_order FROM courses WHERE id = " + std::to_string(*a)), -1);
  auto list = course_list(store());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, *b);
  EXPECT_EQ((*list)[0].i18n_json, R"({"en":{"name":"Chemistry"}})");
  EXPECT_EQ((*list)[1].name, "Physik 1");
  EXPECT_EQ((*list)[1].semester, "WS");
  EXPECT_EQ((*list)[1].description, "Mechanik");
  // Absent variants are stored as an empty object, so readers of i18n_json get "{}" rather than a
  // missing value.
  EXPECT_EQ((*list)[1].i18n_json, "{}");
  EXPECT_FALSE((*list)[1].purge_after);
  EXPECT_TRUE((*list)[1].updated_at);
}

TEST_F(CourseRegister, BlankNameIsRefusedAndNothingWritten) {
  // The tab shows that trimming covers other white space than the blank, so a name of nothing but
  // white space counts as empty.
  auto r = course_create(store(), " \t ", "", "", std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::invalid);
  EXPECT_EQ(r.error().message(), "Der Kursname darf nicht leer sein");
  EXPECT_EQ(count("SELECT count(*) FROM courses"), 0);
  // The message text is chosen when the error is made, so the same refusal reads in English from
  // here on.
  i18n::set_language("en");
  EXPECT_EQ(course_create(store(), "", "", "", std::nullopt, std::nullopt).error().message(),
            "The course name must not be empty");
}

TEST_F(CourseRegister, PurgeDeadlineIsARealCalendarDate) {
  // One input and its outcome: a stored value for accepted dates, or a refusal when ok is false.
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> stored;  // nullopt with ok: no deadline
    bool ok;
  };
  // Blank and absent input both mean no deadline. 2024-02-29 exists because 2024 is a leap year,
  // while 2026-02-29 does not; April has 30 days. The form must be exact as well, so missing
  // zeros, a time of day and SQLite's word "now" are refused.
  const Case cases[] = {
      {" 2026-03-31 ", "2026-03-31", true},
      {"2024-02-29", "2024-02-29", true},
      {"", std::nullopt, true},
      {"   ", std::nullopt, true},
      {std::nullopt, std::nullopt, true},
      {"2026-02-29", std::nullopt, false},  // SQLite 3.40's date() alone lets these pass
      {"2025-04-31", std::nullopt, false},
      {"2025-02-30", std::nullopt, false},
      {"2025-2-3", std::nullopt, false},
      {"2025-03-01 10:00", std::nullopt, false},
      {"now", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.value_or("<absent>"));
    auto id = course_create(store(), "K", "", "", c.given, std::nullopt);
    if (!c.ok) {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().code(), ErrorCode::invalid);
      // Dereferencing the input is valid here because the refused cases all carry a value; the
      // nullopt case is an accepted one. The message quotes the trimmed input, not the raw one.
      EXPECT_EQ(id.error().message(),
                std::string(hw::text::trim(*c.given)) +
                    ": keine gültige Löschfrist — bitte ein Datum im Format JJJJ-MM-TT angeben");
      continue;
    }
    ASSERT_TRUE(id) << id.error().message();
    // Both sides are optionals, so SQL NULL compares equal to a stored value of nullopt.
    EXPECT_EQ(value<std::string>("SELECT purge_after FROM courses WHERE id = " + std::to_string(*id)), c.stored);
  }
  // Five accepted cases give five rows, which proves that the six refused ones left nothing in the
  // table.
  EXPECT_EQ(count("SELECT count(*) FROM courses"), 5);
}

TEST_F(CourseRegister, UpdateClearsDeadlineAndKeepsVariantsWhenAbsent) {
  auto id = *course_create(store(), "K", "", "", std::string("2030-01-01"), std::string(R"({"en":{"name":"C"}})"));
  // The two absent values at the end mean different things: an absent deadline erases the stored
  // one, while absent variants leave the stored JSON as it is. Emptying the variants takes an
  // explicit "{}", as the second update shows.
  ASSERT_TRUE(course_update(store(), id, " K2 ", "SS", "d", std::nullopt, std::nullopt));
  EXPECT_EQ(value<std::string>("SELECT name FROM courses"), "K2");
  EXPECT_FALSE(value<std::string>("SELECT purge_after FROM courses"));
  EXPECT_EQ(value<std::string>("SELECT i18n_json FROM courses"), R"({"en":{"name":"C"}})");
  ASSERT_TRUE(course_update(store(), id, "K2", "SS", "d", std::string("2030-01-02"), std::string("{}")));
  EXPECT_EQ(value<std::string>("SELECT i18n_json FROM courses"), "{}");
  // An unknown id is reported as not_found rather than passing as an update of zero rows.
  EXPECT_EQ(course_update(store(), id + 9, "K", "", "", std::nullopt, std::nullopt).error().code(),
            ErrorCode::not_found);
  EXPECT_EQ(course_update(store(), id, "K", "", "", std::string("x"), std::nullopt).error().message(),
            "x: keine gültige Löschfrist — bitte ein Datum im Format JJJJ-MM-TT angeben");
}

// Follows one list of four through three moves. The last argument is the target position counted
// from 0, and a value outside the list is pulled to the nearest end.
TEST_F(CourseRegister, MoveClampsAndRenumbers) {
  std::vector<std::int64_t> ids;
  for (auto n : {"a", "b", "c", "d"}) ids.push_back(*course_create(store(), n, "", "", std::nullopt, std::nullopt));
  // Listed newest first: d c b a.
  auto order = [&] {
    std::string s;
    auto list = course_list(store());
    // The result is held in a local first, because a range-for over a member of a temporary would
    // not keep that temporary alive.
    for (auto& c : *list) s += c.name;
    return s;
  };
  ASSERT_EQ(order(), "dcba");
  // Course a goes from the last place to the first and the others keep their order: dcba becomes
  // adcb.
  ASSERT_TRUE(course_move(store(), ids[0], 0));
  EXPECT_EQ(order(), "adcb");
  // -5 is treated as 0, so b goes to the front: adcb becomes badc.
  ASSERT_TRUE(course_move(store(), ids[1], -5));
  EXPECT_EQ(order(), "badc");
  // 1000 is treated as the last position, so b goes to the end: badc becomes adcb.
  ASSERT_TRUE(course_move(store(), ids[1], 1000));
  EXPECT_EQ(order(), "adcb");
  // Moving rewrites the whole order as 0 to 3 without gaps, so the negative value from creation is
  // gone. The inner query sorts the rows before group_concat joins them.
  EXPECT_EQ(value<std::string>("SELECT group_concat(sort_order, ',') FROM (SELECT sort_order FROM courses "
                               "ORDER BY sort_order)"),
            "0,1,2,3");
  EXPECT_TRUE(course_move(store(), 999, 0));  // no such course: not reported
}

TEST_F(CourseRegister, DuplicateRenamesVariantsAndCopiesParticipantsWithoutCodes) {
  // The three variants cover a name equal to the course's own, a different name, and an object
  // without a name, which has to pass through a copy untouched.
  auto id = *course_create(store(), "Physik 1", "WS", "Mechanik", std::string("2030-01-01"),
                           std::string(R"({"de":{"name":"Physik 1"},"en":{"name":"Physics 1"},"fr":{"x":1}})"));
  // Both flags are set on the original so that the checks below can show that a copy starts with
  // them cleared.
  exec("UPDATE courses SET archived = 1, is_sample = 1");
  for (auto n : {"Anna", "Ben", "Cem"}) ASSERT_TRUE(participant_add(store(), id, n, std::nullopt, std::nullopt, std::nullopt));
  exec("UPDATE participants SET active = 0 WHERE display_name = 'Cem'");
  auto before = participant_list(store(), id);  // gives the originals codes
  ASSERT_TRUE(before);

  i18n::set_language("en");
  // A name of only blanks counts as no name given, so the copy gets the old name with a suffix.
  auto copy = course_duplicate(store(), id, std::string("   "));
  ASSERT_TRUE(copy);
  auto list = *course_list(store());
  EXPECT_EQ(list.front().id, *copy);
  // The course name takes the suffix of the current language, English here, although the name
  // itself is German.
  EXPECT_EQ(list.front().name, "Physik 1 (Copy)");
  EXPECT_EQ(list.front().semester, "WS");
  EXPECT_EQ(list.front().description, "Mechanik");
  EXPECT_FALSE(list.front().purge_after);
  EXPECT_FALSE(list.front().archived);
  EXPECT_FALSE(list.front().is_sample);
  // Inside the variants the suffix follows the key, so de gets (Kopie) even while English is set.
  // The raw string needs the delimiter J because the text contains a closing bracket followed by a
  // quote, which would end a plain raw string.
  const std::string copied = R"J({"de":{"name":"Physik 1 (Kopie)"},"en":{"name":"Physics 1 (Copy)"},"fr":{"x":1}})J";
  EXPECT_EQ(list.front().i18n_json, copied);
  // The originals have codes by now, so the NULLs show that codes are not copied. Three rows also
  // means that the inactive Cem was copied; the next check shows that he stays inactive.
  EXPECT_EQ(count("SELECT count(*) FROM participants WHERE course_id = " + std::to_string(*copy) +
                  " AND short_code IS NULL"),
            3);
  EXPECT_EQ(count("SELECT count(*) FROM participants WHERE course_id = " + std::to_string(*copy) + " AND active = 0"),
            1);

  // A given name is trimmed and replaces the course name and the de variant, without a suffix. The
  // en variant still becomes "Physics 1 (Copy)", since the new name says nothing about the English
  // text.
  auto named = course_duplicate(store(), id, std::string(" Physik 2 "));
  ASSERT_TRUE(named);
  EXPECT_EQ(value<std::string>("SELECT name FROM courses WHERE id = " + std::to_string(*named)), "Physik 2");
  const std::string renamed = R"J({"de":{"name":"Physik 2"},"en":{"name":"Physics 1 (Copy)"},"fr":{"x":1}})J";
  EXPECT_EQ(value<std::string>("SELECT i18n_json FROM courses WHERE id = " + std::to_string(*named)), renamed);

  EXPECT_EQ(course_duplicate(store(), 999, std::nullopt).error().code(), ErrorCode::not_found);
  // The original and two copies; the failed call for course 999 added no row.
  EXPECT_EQ(count("SELECT count(*) FROM courses"), 3);
}

TEST_F(CourseRegister, DuplicateOfUnreadableVariantsGivesEmptyObject) {
  // course_create takes the variants as they come, so broken JSON can be in the table and copying
  // has to cope with it.
  auto id = *course_create(store(), "K", "", "", std::nullopt, std::string("{nicht json"));
  auto copy = course_duplicate(store(), id, std::nullopt);
  // The copy still succeeds: the name gets its suffix and the unreadable variants are replaced by
  // "{}" instead of being carried over.
  ASSERT_TRUE(copy);
  EXPECT_EQ(value<std::string>("SELECT name FROM courses WHERE id = " + std::to_string(*copy)), "K (Kopie)");
  EXPECT_EQ(value<std::string>("SELECT i18n_json FROM courses WHERE id = " + std::to_string(*copy)), "{}");
}

TEST_F(CourseRegister, ArchiveFlag) {
  auto id = *course_create(store(), "K", "", "", std::nullopt, std::nullopt);
  ASSERT_TRUE(course_set_archived(store(), id, true));
  EXPECT_TRUE(course_list(store())->front().archived);
  ASSERT_TRUE(course_set_archived(store(), id, false));
  EXPECT_FALSE(course_list(store())->front().archived);
  EXPECT_EQ(course_set_archived(store(), id + 1, true).error().code(), ErrorCode::not_found);
}

// Deleting a course removes its participants and group sets but keeps sessions and playlists,
// which merely lose their link to it.
TEST_F(CourseRegister, DeleteUnlinksSessionsAndPlaylists) {
  auto id = *course_create(store(), "K", "", "", std::nullopt, std::nullopt);
  auto p = *participant_add(store(), id, "Anna", std::nullopt, std::nullopt, std::nullopt);
  auto other = add_course("Other");
  auto s = add_session(id);
  auto s2 = add_session(other);
  add_session_person(s, "dev-1", p);
  // Anna also sits in a session of the other course. That link has to be cleared too, although the
  // session itself is not touched by the deletion.
  add_session_person(s2, "dev-2", p);
  exec("INSERT INTO playlists (kind, name, course_id) VALUES ('root', 'P', " + std::to_string(id) + ")");
  ASSERT_TRUE(course_group_set_insert(store(), id, s, {{{p}}}));

  ASSERT_TRUE(course_delete(store(), id));
  EXPECT_EQ(count("SELECT count(*) FROM courses WHERE id = " + std::to_string(id)), 0);
  // Just the deleted course's own session loses its course; the other one keeps its link, and both
  // sessions still exist.
  EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE course_id IS NULL"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sessions"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM session_participants WHERE participant_id IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM playlists WHERE course_id IS NULL"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM participants"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM course_group_sets"), 0);
  // The deletion leaves one trash entry, filed under the kind "course" with the course name as its
  // title.
  EXPECT_EQ(count("SELECT count(*) FROM papierkorb WHERE art = 'course' AND titel = 'K'"), 1);
  EXPECT_EQ(course_delete(store(), id).error().code(), ErrorCode::not_found);
  // The repeated delete fails with not_found and must not add a second trash entry.
  EXPECT_EQ(count("SELECT count(*) FROM papierkorb"), 1);
}

TEST_F(CourseRegister, RunningSessionBlocksDeleteAndPurge) {
  auto id = *course_create(store(), "K", "", "", std::nullopt, std::nullopt);
  auto p = *participant_add(store(), id, "Anna", std::nullopt, std::nullopt, std::nullopt);
  const std::string msg = "Eine Session dieses Kurses läuft gerade — bitte sie zuerst beenden";

  auto s = add_session(id, "running");
  // Both calls run while the list is being built, before the first check, so the counts after the
  // loop cover the two refusals together.
  for (auto r : {course_delete(store(), id), course_purge(store(), id)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::invalid);
    EXPECT_EQ(r.error().message(), msg);
  }
  EXPECT_EQ(count("SELECT count(*) FROM participants"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE course_id IS NOT NULL"), 1);

  // A running session of no course that one of its participants joined counts as well.
  exec("UPDATE sessions SET ended_at = datetime('now')");
  // The course's own session was ended just before, so a block can now come from this session
  // alone. It has no course, and the link goes through Anna's row in it.
  auto loose = add_session(std::nullopt, "running");
  add_session_person(loose, "dev-1", p);
  EXPECT_EQ(course_delete(store(), id).error().message(), msg);
  // Setting ended_at is enough to lift the block; the tests change no other column of the session.
  exec("UPDATE sessions SET ended_at = datetime('now') WHERE id = " + std::to_string(loose));
  EXPECT_TRUE(course_delete(store(), id));
  (void)s;
}

// Gives its tests one ready course, so that they deal with the people in it and not with creating
// it.
class Participants : public StoreTest {
 protected:
  // Valid once SetUp has run; 0 is a placeholder until then.
  std::int64_t course = 0;
  // The base set-up goes first so that add_course works on a store that is ready.
  void SetUp() override {
    StoreTest::SetUp();
    course = add_course("K");
  }
};

TEST_F(Participants, AddTrimsAndRefusesExactDuplicates) {
  // The texts are trimmed before storing, and an optional text that is blank after trimming
  // becomes absent: the e-mail of three blanks is stored as no e-mail.
  auto a = participant_add(store(), course, "  Anna Muster ", std::string(" 123 "), std::string("   "),
                           std::string(" n "));
  ASSERT_TRUE(a);
  auto list = *participant_list(store(), course);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].display_name, "Anna Muster");
  EXPECT_EQ(list[0].import_ref, "123");
  EXPECT_FALSE(list[0].email);
  EXPECT_EQ(list[0].note, "n");
  EXPECT_TRUE(list[0].active);
  EXPECT_FALSE(list[0].source);
  EXPECT_TRUE(list[0].created_at);

  // Names are compared after trimming but with case kept. "Anna Muster" is therefore refused, also
  // with a leading blank, while "anna muster" further down is accepted as another person.
  auto dup = participant_add(store(), course, "Anna Muster", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "Anna Muster: steht schon auf der Teilnehmerliste");
  i18n::set_language("en");
  EXPECT_EQ(participant_add(store(), course, " Anna Muster", std::nullopt, std::nullopt, std::nullopt)
                .error()
                .message(),
            "Anna Muster: is already on the participant list");
  EXPECT_TRUE(participant_add(store(), course, "anna muster", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(participant_add(store(), course, " ", std::nullopt, std::nullopt, std::nullopt).error().message(),
            "The name must not be empty");
  EXPECT_EQ(participant_add(store(), course + 5, "X", std::nullopt, std::nullopt, std::nullopt).error().code(),
            ErrorCode::not_found);
}

TEST_F(Participants, UpdateChecksNamesWithinTheCourseOnly) {
  auto a = *participant_add(store(), course, "Anna", std::string("1"), std::string("a@x"), std::nullopt);
  auto b = *participant_add(store(), course, "Ben", std::nullopt, std::nullopt, std::nullopt);
  auto other = add_course("Other");
  ASSERT_TRUE(participant_add(store(), other, "Cem", std::nullopt, std::nullopt, std::nullopt));

  // An update replaces the optional fields as a whole, so the absent student id and e-mail erase
  // "1" and "a@x". Keeping the own name is allowed: the duplicate check must leave out the row
  // being updated.
  EXPECT_TRUE(participant_update(store(), a, "Anna", std::nullopt, std::nullopt, std::string(" note ")));
  EXPECT_FALSE(value<std::string>("SELECT import_ref FROM participants WHERE id = " + std::to_string(a)));
  EXPECT_FALSE(value<std::string>("SELECT email FROM participants WHERE id = " + std::to_string(a)));
  EXPECT_EQ(value<std::string>("SELECT note FROM participants WHERE id = " + std::to_string(a)), "note");
  EXPECT_EQ(participant_update(store(), b, " Anna ", std::nullopt, std::nullopt, std::nullopt).error().message(),
            "Anna: steht schon auf der Teilnehmerliste");
  // Cem exists, but in the other course, so the name is free here.
  EXPECT_TRUE(participant_update(store(), b, "Cem", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(participant_update(store(), 999, "Z", std::nullopt, std::nullopt, std::nullopt).error().code(),
            ErrorCode::not_found);
  EXPECT_EQ(participant_update(store(), b, "", std::nullopt, std::nullopt, std::nullopt).error().message(),
            "Der Name darf nicht leer sein");
}

TEST_F(Participants, ListingGivesStableDistinctCodesAndRosterHasActiveOnly) {
  for (auto n : {"Özil", "anna", "Berta"}) add_person(course, n);
  exec("UPDATE participants SET active = 0 WHERE display_name = 'Berta'");
  auto first = participant_list(store(), course);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 3u);
  std::vector<std::string> names;
  std::set<std::string> codes;
  for (auto& p : *first) {
    names.push_back(p.display_name);
    ASSERT_TRUE(p.short_code);
    // Seven characters is the long form, three letters and four digits; the short form has four
    // characters.
    ASSERT_EQ(p.short_code->size(), 7u);
    EXPECT_TRUE(courses::is_code_form(*p.short_code)) << *p.short_code;
    codes.insert(*p.short_code);
  }
  EXPECT_EQ(codes.size(), 3u);
  // The order ignores case: by plain bytes "Berta" would come before "anna". Inactive people stay
  // in this list.
  EXPECT_EQ(names, (std::vector<std::string>{"anna", "Berta", "Özil"}));
  // Codes are stored by the first listing, so a second one returns identical rows instead of
  // drawing new codes.
  EXPECT_EQ(*participant_list(store(), course), *first);

  auto roster = course_short_codes(store(), course);
  ASSERT_TRUE(roster);
  // The inactive Berta is left out here, so Özil is entry 1 in the roster but entry 2 in the full
  // list.
  ASSERT_EQ(roster->size(), 2u);
  EXPECT_EQ((*roster)[0].display_name, "anna");
  EXPECT_EQ((*roster)[1].short_code, (*first)[2].short_code);
  // Listing an unknown course gives an empty list, not an error, unlike adding a person to one.
  EXPECT_TRUE(participant_list(store(), 12345)->empty());

  // One newcomer lacking a code: the listing gives it one and keeps every other.
  add_person(course, "Carl");
  auto again = participant_list(store(), course);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 4u);
  EXPECT_EQ((*again)[0], (*first)[0]);
  EXPECT_EQ((*again)[1], (*first)[1]);
  // Carl sorts between Berta and Özil, so the former entry 2 is now entry 3, with its code
  // unchanged.
  EXPECT_EQ((*again)[3], (*first)[2]);
  ASSERT_TRUE((*again)[2].short_code);
  EXPECT_FALSE(codes.contains(*(*again)[2].short_code));
}

// New codes have the long form, spread over all its letters and digits, and never
// repeat a used one; both forms are recognised, nothing else is.
TEST(ShortCodes, NewCodesAreOfTheLongFormAndAvoidUsedOnes) {
  std::unordered_set<std::string> used;
  // Collects the characters met at each of the seven positions.
  std::array<std::set<char>, 7> seen;
  // With even spreading, a given letter turns up about 833 times per position in 20,000 draws and
  // a digit 2,000 times, so a character missing at the end points to a fault in the drawing and
  // not to chance.
  for (int i = 0; i < 20'000; ++i) {
    auto code = courses::new_short_code(used);
    ASSERT_TRUE(code);
    ASSERT_TRUE(courses::is_code_form(*code) && !courses::is_short_form(*code)) << *code;
    for (std::size_t k = 0; k < 7; ++k) seen[k].insert((*code)[k]);
    // The caller has to record each code itself: new_short_code avoids what the set holds, and the
    // failed insert would reveal a repeat.
    ASSERT_TRUE(used.insert(*code).second) << *code;
  }
  for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(seen[k].size(), k < 3 ? 24u : 10u) << k;

  struct Case {
    const char* code;
    bool any, short_form;
  } cases[] = {{"K042", true, true},    {"KXM4821", true, false}, {"I042", false, false}, {"K04", false, false},
               {"KX4821", false, false}, {"KXM482", false, false}, {"KXM48210", false, false}, {"KOM4821", false, false},
               {"1XM4821", false, false}, {"", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(courses::is_code_form(c.code), c.any) << c.code;
    EXPECT_EQ(courses::is_short_form(c.code), c.short_form) << c.code;
  }
}

TEST_F(Participants, FullCourseRefusesOneMoreAndWritesNothing) {
  // The recursion runs i from 0 to 23998, which makes 23,999 people, one below the limit. The code
  // is a letter chosen by thousands plus three digits: i = 7 gives A007, i = 1000 gives B000 and i
  // = 23998 gives Z998. The + 1 is needed because substr counts from 1.
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 23998) "
       "INSERT INTO participants (course_id, display_name, short_code) SELECT " + std::to_string(course) +
       ", 'P' || i, substr('ABCDEFGHJKLMNPQRSTUVWXYZ', i / 1000 + 1, 1) || printf('%03d', i % 1000) FROM n");
  const auto all = [&] { return count("SELECT count(*) FROM participants"); };
  const std::vector<ImportEntry> two = {{"Neu 1", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                        {"Neu 2", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  // 23,999 plus two new names would pass 24,000, so the whole import is refused instead of taking
  // the first name and stopping.
  auto over = participants_import_list(store(), course, two);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "Alle 24.000 Kurzcodes sind vergeben");
  EXPECT_EQ(all(), 23999);
  // The last code is still free; names already there do not count against it.
  const std::vector<ImportEntry> one_new = {{"P7", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                            {"Neu 1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  // P7 is already in the course and is skipped, so the returned number counts just the one person
  // who was added.
  EXPECT_EQ(*participants_import_list(store(), course, one_new), 1u);
  ASSERT_EQ(all(), 24000);

  auto add = participant_add(store(), course, "Eins zu viel", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(add);
  EXPECT_EQ(add.error().code(), ErrorCode::invalid);
  EXPECT_EQ(add.error().message(), "Alle 24.000 Kurzcodes sind vergeben");
  // Taking a session guest into the course is a further way to add a person and obeys the same
  // limit.
  EXPECT_FALSE(session_guest_to_course(store(), course, "Gast"));
  EXPECT_EQ(all(), 24000);
  // A full course must still be readable: the limit refuses newcomers, not the listing, which may
  // also hand out codes.
  auto list = participant_list(store(), course);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->size(), 24000u);
  // Another course is not affected.
  EXPECT_TRUE(participant_add(store(), add_course("L"), "Eins zu viel", std::nullopt, std::nullopt, std::nullopt));
}

// Every write of several rows fails as a whole: a trigger stops the last row.
TEST_F(Participants, MultiRowWritesLeaveNothingBehindOnFailure) {
  for (auto n : {"Anna", "Ben"}) add_person(course, n);
  auto other = add_course("L");
  auto s = add_session(course);
  auto ben = *value<std::int64_t>("SELECT id FROM participants WHERE display_name = 'Ben'");
  // Gives the delete case a link to clear, so that its rollback has something to restore.
  add_session_person(s, "dev-1", ben);
  // Puts the columns that these writes could change into one string. The coalesce calls matter:
  // joining with NULL gives NULL, and group_concat skips NULLs, so a row without a code or link
  // would otherwise vanish from the comparison.
  const std::string before = "SELECT group_concat(x, '|') FROM (SELECT id || ':' || name || ':' || sort_order AS x "
                             "FROM courses UNION ALL SELECT id || ':' || display_name || ':' || "
                             "coalesce(short_code, '-') FROM participants UNION ALL SELECT id || ':' || "
                             "coalesce(participant_id, '-') FROM session_participants)";
  const auto snapshot = value<std::string>(before);
  // The trigger text names the row at which the write is to fail; run performs the write and
  // returns whether it reported success.
  struct Case {
    const char* name;
    std::string trigger;
    std::function<bool()> run;
  } cases[] = {
      {"import", "BEFORE INSERT ON participants WHEN NEW.display_name = 'Zoe'",
       [&] {
         // Cem comes first and could already be inserted when Zoe sets off the trigger, so his row
         // has to disappear again.
         std::vector<ImportEntry> e = {{"Cem", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                       {"Zoe", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
         return participants_import_list(store(), course, e).has_value();
       }},
      {"duplicate", "BEFORE INSERT ON participants WHEN NEW.display_name = 'Ben'",
       [&] { return course_duplicate(store(), course, std::nullopt).has_value(); }},
      {"move", "BEFORE UPDATE OF sort_order ON courses WHEN NEW.id = " + std::to_string(course),
       [&] { return course_move(store(), other, 0).has_value(); }},
      {"delete", "BEFORE DELETE ON participants",
       [&] { return participant_delete(store(), ben).has_value(); }},
      {"short codes", "BEFORE UPDATE OF short_code ON participants WHEN NEW.display_name = 'Ben'",
       [&] { return participant_list(store(), course).has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // RAISE(ABORT) undoes just the statement that failed and leaves earlier ones of the same
    // transaction in place. The snapshot can therefore match only if the store itself rolls back
    // the rest.
    exec(std::string("CREATE TRIGGER halt ") + c.trigger + " BEGIN SELECT RAISE(ABORT, 'halt'); END");
    EXPECT_FALSE(c.run());
    // Has to happen before the next round, which creates a trigger of the same name and must not
    // be stopped by this one.
    exec("DROP TRIGGER halt");
    EXPECT_EQ(value<std::string>(before), snapshot);
  }
}

TEST(ShortCodes, Normalize) {
  // White space is removed inside the code too, not just at its ends, and letters are made upper
  // case.
  EXPECT_EQ(courses::normalize_short_code(" k 04\t2 "), "K042");
  // The non-breaking space counts as white space, and upper-casing reaches beyond ASCII.
  EXPECT_EQ(courses::normalize_short_code("ä\u00A0b"), "ÄB");
}

TEST_F(Participants, DeleteUnlinksSessionRows) {
  auto p = add_person(course, "Anna");
  auto s = add_session(course);
  add_session_person(s, "dev", p);
  ASSERT_TRUE(participant_delete(store(), p));
  // The attendance row outlives the person; it just loses the link.
  EXPECT_EQ(count("SELECT count(*) FROM session_participants WHERE participant_id IS NULL"), 1);
  EXPECT_EQ(participant_delete(store(), p).error().code(), ErrorCode::not_found);
}

TEST_F(Participants, VerifiedRosterNeedsStudentIdsOfActiveParticipants) {
  const std::string msg =
      "„Name + Matrikelnummer“ braucht einen Kurs, in dem alle Teilnehmenden eine Matrikelnummer haben.";
  // No course at all gets the same message as a course whose people do not meet the condition.
  EXPECT_EQ(verified_join_roster(store(), std::nullopt).error().message(), msg);
  EXPECT_EQ(verified_join_roster(store(), course).error().message(), msg);  // nobody active
  auto a = *participant_add(store(), course, "Anna", std::string("111"), std::nullopt, std::nullopt);
  auto b = *participant_add(store(), course, "Ben", std::nullopt, std::nullopt, std::nullopt);
  // Ben has no student id, but as an inactive person he neither blocks the roster nor appears in
  // it.
  exec("UPDATE participants SET active = 0 WHERE id = " + std::to_string(b));
  auto r = verified_join_roster(store(), course);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (std::vector<VerifiedRosterEntry>{{"Anna", a, "111"}}));
  // Written by SQL because participant_add would store blanks as absent. An id of only blanks
  // counts as missing, so the now active Ben makes the whole roster fail.
  exec("UPDATE participants SET active = 1, import_ref = '  ' WHERE id = " + std::to_string(b));
  EXPECT_EQ(verified_join_roster(store(), course).error().message(), msg);

  auto people = session_course_participants(store(), course);
  ASSERT_TRUE(people);
  // This list asks for no student id, so Ben is in it although the verified roster was refused
  // because of him.
  EXPECT_EQ(*people, (std::vector<CourseParticipant>{{a, "Anna"}, {b, "Ben"}}));
}

TEST_F(Participants, ResolveMemberKeys) {
  auto p = add_person(course, "Anna");
  auto s = add_session(course);
  add_session_person(s, "dev-1", p);
  add_session_person(s, "dev-2");
  add_session_person(s, "course-px", p);
  // Results keep the order of the keys. A number after "course-p" is taken directly, a leading
  // plus included, and 42 shows that no such participant has to exist. "course-px" has no number
  // and is looked up as an ordinary session key, which finds Anna. A missing number, a row without
  // a participant, an unknown key and a number too large for 64 bits give nullopt.
  auto r = resolve_member_participants(store(), s, {"course-p42", "course-p+7", "course-p", "course-px", "dev-1",
                                                    "dev-2", "nobody", "course-p99999999999999999999"});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::optional<std::int64_t>>{42, 7, std::nullopt, p, p, std::nullopt, std::nullopt,
                                                          std::nullopt}));
}

// Purging differs from course_delete: the course row, its sessions and the answers stay, while the
// people and their names go.
class Purge : public StoreTest {};

TEST_F(Purge, DueListAndSnooze) {
  auto today = *course_create(store(), "Heute", "", "", std::nullopt, std::nullopt);
  auto past = *course_create(store(), "Alt", "", "", std::string("2020-01-01"), std::nullopt);
  auto later = *course_create(store(), "Später", "", "", std::string("2999-01-01"), std::nullopt);
  // Set in SQL so that the deadline is the database's own current date, which in SQLite is in UTC.
  exec("UPDATE courses SET purge_after = date('now') WHERE id = " + std::to_string(today));
  auto due = *courses_due_for_purge(store());
  // A deadline counts as due on the day itself, not just after it; the one in 2999 does not.
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].id, past);
  EXPECT_EQ(due[1].id, today);

  ASSERT_TRUE(course_snooze_purge(store(), today, 7));
  // The comparison happens inside SQLite and yields 1 for true, read here as text.
  EXPECT_EQ(value<std::string>("SELECT purge_after = date('now', '+7 days') FROM courses WHERE id = " +
                               std::to_string(today)),
            "1");
  // Zero days is a valid value. This course remains due, while the one put off by seven days has
  // left the list.
  ASSERT_TRUE(course_snooze_purge(store(), past, 0));
  EXPECT_EQ(courses_due_for_purge(store())->size(), 1u);

  // Tries values on both sides of the range 0 to 36500, up to the largest 64-bit number. The
  // explicit std::int64_t is needed because the loop's list must have one element type.
  for (std::int64_t days : {std::int64_t{-1}, std::int64_t{-30}, courses::kMaxSnoozeDays + 1, std::numeric_limits<std::int64_t>::max()}) {
    auto r = course_snooze_purge(store(), later, days);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), ErrorCode::invalid);
    EXPECT_EQ(r.error().message(), "Die Anzahl der Tage muss zwischen 0 und 36500 liegen");
  }
  // None of the refused values may have touched the stored deadline.
  EXPECT_EQ(value<std::string>("SELECT purge_after FROM courses WHERE id = " + std::to_string(later)), "2999-01-01");
  EXPECT_EQ(course_snooze_purge(store(), 999, 3).error().code(), ErrorCode::not_found);
}

TEST_F(Purge, PreviewCounts) {
  auto c = add_course("K");
  add_person(c, "A");
  add_person(c, "B");
  // The three numbers are participants, sessions and answers, as the second check with 2, 1 and 2
  // shows.
  EXPECT_EQ(*course_purge_preview(store(), c), (courses::PurgePreview{2, 0, 0}));
  auto s = add_session(c);
  auto q = add_question();
  auto sq = add_session_question(s, q, 0);
  add_answer(sq, add_session_person(s, "d1"));
  // Neither answer belongs to a listed participant; answers are counted by the course's sessions,
  // not by its people.
  add_answer(sq, add_session_person(s, "plenum"));
  // A session without a course must not raise the session count.
  add_session(std::nullopt);
  EXPECT_EQ(*course_purge_preview(store(), c), (courses::PurgePreview{2, 1, 2}));
  EXPECT_EQ(course_purge_preview(store(), c + 7).error().code(), ErrorCode::not_found);
}

TEST_F(Purge, AnonymisesHistoryAndKeepsAnswers) {
  i18n::set_language("en");
  auto c = *course_create(store(), "K", "", "", std::string("2020-01-01"), std::nullopt);
  auto anna = add_person(c, "Anna");
  add_person(c, "Ben");
  auto s = add_session(c);
  auto sp1 = add_session_person(s, "dev-1", anna);
  // Has no participant link but sits in a session of the course, which is enough for its label to
  // be replaced.
  auto sp2 = add_session_person(s, "plenum");
  auto loose = add_session(std::nullopt);
  // The opposite case: the session has no course, but the row is linked to Anna, so it is
  // relabelled too.
  auto sp3 = add_session_person(loose, "dev-9", anna);
  // Neither its session nor a link ties this row to the course, so it has to keep its label.
  auto unrelated = add_session_person(loose, "dev-10");
  auto sq = add_session_question(s, add_question(), 0);
  add_answer(sq, sp1);
  exec("INSERT INTO session_qa (session_id, qa_no, author_label, text, status, created_at) VALUES (" +
       std::to_string(s) + ", 1, 'Anna', 'Frage?', 'open', datetime('now'))");
  ASSERT_TRUE(course_group_set_insert(store(), c, s, {{{anna}}}));

  ASSERT_TRUE(course_purge(store(), c));
  // The replacement label is built from the id of the session row, so people remain
  // distinguishable without a name, and its wording follows the current language.
  for (auto id : {sp1, sp2, sp3}) {
    EXPECT_EQ(value<std::string>("SELECT display_label FROM session_participants WHERE id = " + std::to_string(id)),
              "Participant " + std::to_string(id));
  }
  EXPECT_EQ(value<std::string>("SELECT display_label FROM session_participants WHERE id = " +
                               std::to_string(unrelated)),
            "label");
  EXPECT_EQ(count("SELECT count(*) FROM session_participants WHERE participant_id IS NOT NULL"), 0);
  EXPECT_EQ(value<std::string>("SELECT author_label FROM session_qa"), "");
  EXPECT_EQ(count("SELECT count(*) FROM participants"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM answers"), 1);
  // Anna was the sole member of the stored set, so nothing of it is left once she is taken out.
  EXPECT_EQ(count("SELECT count(*) FROM course_group_sets"), 0);
  // The deadline is cleared with the purge; otherwise the course, due since 2020, would keep
  // coming up as due.
  EXPECT_FALSE(value<std::string>("SELECT purge_after FROM courses"));
  EXPECT_EQ(course_list(store())->front().participant_count, 0);
  EXPECT_TRUE(courses_due_for_purge(store())->empty());
  EXPECT_EQ(course_purge(store(), c + 1).error().code(), ErrorCode::not_found);
}

TEST_F(Purge, ClearsTheNameOnWallsOfOtherCoursesSessions) {
  auto c = add_course("K");
  auto other = add_course("L");
  auto anna = add_person(c, "Anna");
  auto cem = add_person(other, "Cem");
  // Belongs to the other course, but Anna took part. Her name must go from its questions while
  // Cem's stays.
  auto foreign = add_session(other);
  auto sp_anna = add_session_person(foreign, "dev-1", anna);
  auto sp_cem = add_session_person(foreign, "dev-2", cem);
  // The label differs from the course name, so that questions signed with either form can be told
  // apart.
  exec("UPDATE session_participants SET display_label = 'Anna M.' WHERE id = " + std::to_string(sp_anna));
  exec("UPDATE session_participants SET display_label = 'Cem' WHERE id = " + std::to_string(sp_cem));
  auto loose = add_session(std::nullopt);
  add_session_person(loose, "dev-3", anna);  // labelled 'label'
  // Adds a question signed with a plain text label; the row has no link to a participant, so a
  // purge has to find it by the name.
  const auto qa = [&](std::int64_t session, int no, const std::string& label) {
    exec("INSERT INTO session_qa (session_id, qa_no, author_label, text, status, created_at) VALUES (" +
         std::to_string(session) + ", " + std::to_string(no) + ", '" + label + "', 'Frage?', 'open', datetime('now'))");
  };
  qa(foreign, 1, "Anna M.");
  qa(foreign, 2, "Cem");
  qa(foreign, 3, "Anna");  // her course name, written before a rename of the label
  qa(loose, 1, "label");
  qa(loose, 2, "Ben");  // someone who never was on the course's list

  ASSERT_TRUE(course_purge(store(), c));
  // Cleared are "Anna M." and "Anna" in the other course's session and "label" in the one without
  // a course.
  EXPECT_EQ(count("SELECT count(*) FROM session_qa WHERE author_label = ''"), 3);
  // Cem belongs to another course and Ben was never listed in this one, so both signatures stay.
  EXPECT_EQ(value<std::string>("SELECT group_concat(author_label, ',') FROM session_qa WHERE author_label != ''"),
            "Cem,Ben");
  EXPECT_EQ(value<std::string>("SELECT display_label FROM session_participants WHERE id = " + std::to_string(sp_cem)),
            "Cem");
}

TEST_F(Purge, PausedSessionBlocksThePurge) {
  auto c = add_course("K");
  auto anna = add_person(c, "Anna");
  // A paused session gets its own message, since it has to be resumed before it can be ended.
  auto s = add_session(c, "paused");
  add_session_person(s, "dev-1", anna);
  auto r = course_purge(store(), c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::invalid);
  EXPECT_EQ(r.error().message(),
            "Eine unterbrochene Session dieses Kurses enthält noch Namen — bitte sie zuerst fortsetzen und beenden");
  EXPECT_EQ(count("SELECT count(*) FROM participants"), 1);
  EXPECT_EQ(value<std::string>("SELECT display_label FROM session_participants"), "label");
  // Once the session has an end, the same purge goes through.
  exec("UPDATE sessions SET ended_at = datetime('now')");
  EXPECT_TRUE(course_purge(store(), c));
}

TEST_F(Purge, FailureInTheMiddleUndoesEverything) {
  auto c = add_course("K");
  auto anna = add_person(c, "Anna");
  auto s = add_session(c);
  add_session_person(s, "dev-1", anna);
  // Unreadable stored rounds make the pruning step fail after the relabelling.
  exec("INSERT INTO course_group_sets (course_id, rounds_json) VALUES (" + std::to_string(c) + ", 'kaputt')");
  auto r = course_purge(store(), c);
  ASSERT_FALSE(r);
  // Just the beginning is compared, because the rest describes the parse error.
  EXPECT_TRUE(r.error().message().starts_with("Gruppen-Zusammenstellung: ")) << r.error().message();
  // Label, link and participant are all as before, so the steps done ahead of the failure were
  // rolled back with it.
  EXPECT_EQ(value<std::string>("SELECT display_label FROM session_participants"), "label");
  EXPECT_EQ(count("SELECT count(*) FROM session_participants WHERE participant_id IS NOT NULL"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM participants"), 1);
}

TEST_F(CourseRegister, DeleteFailureUndoesTheUnlinking) {
  auto c = add_course("K");
  auto s = add_session(c);
  // A row that refers to the course without a cascade makes the final delete fail.
  exec("CREATE TABLE halt (course_id INTEGER REFERENCES courses(id))");
  // This reference makes the last step fail, after the sessions have already been unlinked.
  exec("INSERT INTO halt VALUES (" + std::to_string(c) + ")");
  auto r = course_delete(store(), c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::db);
  // The helper returns the single number a query yields, here the course id itself: the session
  // points to its course again.
  EXPECT_EQ(count("SELECT course_id FROM sessions WHERE id = " + std::to_string(s)), c);
}

}  // namespace
}  // namespace hw::store

namespace hw::store {
namespace {

// Deletes `sql`'s rows into the trash, as the store's deleting operations do.
void delete_into_trash(hw::store::Store& s, const std::string& sql) {
  using hw::store::Connection;
  // Kind and title are the same for whatever is deleted, even for a participant, so a purge can
  // recognise these entries only by their content.
  auto r = s.with_lock([&](Connection& c) {
    return hw::store::papierkorb::delete_with_snapshot(c, "session", "t", [&](Connection& cc) -> hw::Result<void> {
      if (auto e = cc.exec(sql); !e) return hw::fail(hw::AppError::db(e.error()));
      return {};
    });
  });
  // A failed ASSERT leaves just this helper, not the calling test, which is why the caller counts
  // the trash entries afterwards.
  ASSERT_TRUE(r) << r.error().message();
}

TEST_F(Purge, ForgetsTrashEntriesHoldingTheCourse) {
  auto c = add_course("K");
  auto other = add_course("L");
  auto own = add_session(c);
  auto foreign = add_session(other);
  auto p = add_person(c, "Anna");
  // Leaves three entries: a session of the course, a session of the other course, and Anna. The
  // first and the last hold data of the purged course.
  delete_into_trash(store(), "DELETE FROM sessions WHERE id = " + std::to_string(own));
  delete_into_trash(store(), "DELETE FROM sessions WHERE id = " + std::to_string(foreign));
  delete_into_trash(store(), "DELETE FROM participants WHERE id = " + std::to_string(p));
  ASSERT_EQ(count("SELECT count(*) FROM papierkorb"), 3);

  ASSERT_TRUE(course_purge(store(), c));
  // Purging would be incomplete if the trash kept the deleted rows, so two entries go and the
  // other course's session remains.
  EXPECT_EQ(count("SELECT count(*) FROM papierkorb"), 1);
  // Confirms by its content that the surviving entry is the other course's: it mentions the course
  // name L or that session's id.
  EXPECT_EQ(count("SELECT count(*) FROM papierkorb WHERE inhalt LIKE '%\"L\"%' OR inhalt LIKE '%" +
                  std::to_string(foreign) + "%'"),
            1);
}

}  // namespace
}  // namespace hw::store
