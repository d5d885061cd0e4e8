// The courses' and group arrangements' commands and the JSON forms of their records.
#include "commands/forms.hpp"
#include "commands/table.hpp"
#include "question/sprachfassungen.hpp"
#include "store/courses/courses.hpp"
#include "store/courses/group_sets.hpp"

namespace hw::json {

// The keys are what the pages read, so renaming one changes the contract. `i18n_json` goes out as
// a field of its own beside `name` and `description`.
HW_JSON_RECORD(store::courses::CourseRow, "CourseRow", put("id", &T::id), put("name", &T::name),
               put("semester", &T::semester), put("description", &T::description), put("created_at", &T::created_at),
               put("updated_at", &T::updated_at), put("purge_after", &T::purge_after), put("is_sample", &T::is_sample),
               put("participant_count", &T::participant_count), put("archived", &T::archived),
               put("i18n_json", &T::i18n_json));

// `rounds` of a GroupSetRow carries its rounds in the answer, so the list of a course's group sets
// needs no second command for them.
HW_JSON_RECORD_DEFINE(store::group_sets::GroupSetRound, "GroupSetRound", put("round", &T::round),
                      put("used_at", &T::used_at), put("groups", &T::groups))

HW_JSON_RECORD_DEFINE(store::group_sets::GroupSetRow, "GroupSetRow", put("id", &T::id), put("name", &T::name),
                      put("created_at", &T::created_at), put("rounds", &T::rounds))

}  // namespace hw::json

namespace hw::commands {




namespace {

// Variants the course page sends are checked before anything is stored.
Result<void> check_course_variants(const std::optional<std::string>& i18n) {
  // The fields the check is given as translatable: `semester` is not among them, though both
  // commands below take it as well.
  static constexpr std::string_view kAllowed[] = {"name", "description"};
  // No variants is a success, and the store function then receives the same empty optional.
  if (!i18n) return {};
  return sprachfassungen::check_i18n_json(*i18n, kAllowed);
}

}  // namespace

// Each name list lines up by position with the parameters of its function. Exchanging two names of
// the same type, such as `semester` and `description`, would still compile and store one text in
// the other's place. `store` is injected; the page sends the rest.
void add_course_commands(Table& t) {
  using store::Store;
  using I = std::int64_t;
  using S = std::string;
  using OS = std::optional<std::string>;
  t.add(sync("course_list", {"store"}, [](Store& s) { return store::course_list(s); }));
  // The return type is spelled out because the body can leave in two ways: with the error of the
  // check or with the store's result.
  t.add(sync("course_create", {"store", "name", "semester", "description", "purgeAfter", "i18nJson"},
             [](Store& s, S name, S semester, S description, OS purge, OS i18n) -> Result<std::int64_t> {
               // A failed check returns here, so no course is created with variants that were
               // refused.
               HW_CHECK(check_course_variants(i18n));
               return store::course_create(s, name, semester, description, purge, i18n);
             }));
  t.add(sync("course_update", {"store", "id", "name", "semester", "description", "purgeAfter", "i18nJson"},
             [](Store& s, I id, S name, S semester, S description, OS purge, OS i18n) -> Result<void> {
               // Same order as in `course_create`: refused variants leave the existing course
               // untouched.
               HW_CHECK(check_course_variants(i18n));
               return store::course_update(s, id, name, semester, description, purge, i18n);
             }));
  // `newName` may be missing; the empty optional is handed on, and the store function deals with
  // it.
  t.add(sync("course_duplicate", {"store", "id", "newName"},
             [](Store& s, I id, OS name) { return store::course_duplicate(s, id, name); }));
  t.add(sync("course_move", {"store", "id", "position"}, [](Store& s, I id, I pos) { return store::course_move(s, id, pos); }));
  // One command for both directions: `archived` true puts the course away, false brings it back.
  t.add(sync("course_set_archived", {"store", "id", "archived"},
             [](Store& s, I id, bool archived) { return store::course_set_archived(s, id, archived); }));
  t.add(sync("course_delete", {"store", "id"}, [](Store& s, I id) { return store::course_delete(s, id); }));
  t.add(sync("course_group_sets", {"store", "courseId"}, [](Store& s, I id) { return store::course_group_sets(s, id); }));
  // From here `id` means the group set, while `course_group_sets` above takes the id of the
  // course.
  t.add(sync("course_group_set_rename", {"store", "id", "name"},
             [](Store& s, I id, S name) { return store::course_group_set_rename(s, id, name); }));
  t.add(sync("course_group_set_delete", {"store", "id"}, [](Store& s, I id) { return store::course_group_set_delete(s, id); }));
  // Gives the courses whose purge is due; the page answers for a single course with `course_purge`
  // or `course_snooze_purge`.
  t.add(sync("courses_due_for_purge", {"store"}, [](Store& s) { return store::courses_due_for_purge(s); }));
  t.add(sync("course_purge", {"store", "courseId"}, [](Store& s, I id) { return store::course_purge(s, id); }));
  // The delay is counted in days.
  t.add(sync("course_snooze_purge", {"store", "courseId", "days"},
             [](Store& s, I id, I days) { return store::course_snooze_purge(s, id, days); }));
}

}  // namespace hw::commands
