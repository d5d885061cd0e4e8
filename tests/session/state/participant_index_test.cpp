// The join look-ups read participant_index instead of the records; after every
// kind of change the index must name exactly the records that hold each code,
// label and course id, and the look-ups must answer as a walk over the records.
#include <algorithm>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "session/state/state.hpp"
#include "session/state/suspend.hpp"
#include "text/text.hpp"

namespace hw::session {
namespace {

using Entries = std::set<std::pair<std::string, std::string>>;

// Flattens an index map into pairs of key text and id, so that maps with string and integer keys
// compare alike. A set would swallow an id listed twice under one key, hence the check on each
// insertion.
template <class K, class Key>
Entries entries_of(const KeyedMap<K, std::vector<std::string>>& m, Key key_text) {
  Entries out;
  for (const auto& [k, ids] : m)
    for (const auto& id : ids) EXPECT_TRUE(out.emplace(key_text(k), id).second) << "indexed twice: " << id;
  return out;
}

// Compares the index with a scan of the records, then the look-ups with their
// brute-force answers.
void expect_consistent(const SessionState& s, const std::string& when) {
  SCOPED_TRACE(when);
  Entries codes, labels, courses;
  for (const auto& [id, p] : s.participants) {
    // Records without a code must not appear under an empty key. Labels are entered even when
    // empty, in lower case, and connected or not.
    if (!p.short_code.empty()) codes.emplace(p.short_code, id);
    labels.emplace(text::to_lower(p.label), id);
    if (p.course_participant_id) courses.emplace(std::to_string(*p.course_participant_id), id);
  }
  auto same = [](const std::string& k) { return k; };
  EXPECT_EQ(entries_of(s.participant_index.by_code, same), codes);
  EXPECT_EQ(entries_of(s.participant_index.by_label, same), labels);
  EXPECT_EQ(entries_of(s.participant_index.by_course, [](std::int64_t k) { return std::to_string(k); }), courses);

  // Asks for each pair of asker and existing label. A name is taken if another connected,
  // non-reserved client holds it, ignoring case, so an asker's own label does not block it. The
  // three nested loops suit only small sessions.
  for (const auto& [asker, ignored] : s.participants)
    for (const auto& [id, p] : s.participants) {
      bool scan = false;
      for (const auto& [other, q] : s.participants)
        scan |= q.connected && other != asker && !is_reserved_client_id(other) &&
                text::to_lower(q.label) == text::to_lower(p.label);
      EXPECT_EQ(s.name_taken(asker, p.label), scan) << asker << " asks for " << p.label;
    }
}

// Joins come long after every disconnect, past the take-over wait.
constexpr std::uint64_t kLater = 1'000'000'000;

// One named change to a session. run gets the state by reference because a step may replace it
// entirely, as restore does.
struct Step {
  std::string what;
  std::function<void(SessionState&)> run;
};

// Name, course id and rejoin code stay empty unless given, so a test can tell apart which of them
// led to a record.
JoinRequest req(std::string client, std::optional<std::string> name, std::optional<std::int64_t> pid = std::nullopt,
                std::optional<std::string> code = std::nullopt) {
  JoinRequest r;
  r.client_id = std::move(client);
  r.name = std::move(name);
  r.participant_id = pid;
  r.rejoin_code = std::move(code);
  return r;
}

Step join(std::string client, std::optional<std::string> name, std::optional<std::int64_t> pid = std::nullopt) {
  // Captured by value, since the step runs long after the arguments of this function are gone.
  return {"join " + client, [=](SessionState& s) { ASSERT_TRUE(s.join(req(client, name, pid), kLater).reply); }};
}
Step drop(std::string client) {
  return {"disconnect " + client, [=](SessionState& s) {
            // Writes the record directly. The index needs no change, because it holds no
            // connection state and a disconnected record must stay findable for a take-over.
            s.participants.at(client).connected = false;
            s.participants.at(client).disconnected_at_ms = 0;
          }};
}
Step remove(std::string client) {
  return {"remove " + client, [=](SessionState& s) { ASSERT_TRUE(s.remove_participant(client)); }};
}
// The device `to` comes back with the personal code of `from`'s record.
Step rejoin(std::string from, std::string to) {
  return {"rejoin " + from + " as " + to, [=](SessionState& s) {
            // Read when the step runs, because the code exists only after an earlier join, and
            // copied, because the join moves the record it comes from.
            std::string code = s.participants.at(from).short_code;
            auto o = s.join(req(to, std::nullopt, std::nullopt, code), kLater);
            ASSERT_TRUE(o.reply);
            ASSERT_EQ(o.moves.size(), 1u);
            EXPECT_EQ(o.moves[0].old_client_id, from);
          }};
}
// Suspends and resumes: a fresh state gets the real records copied in, as the
// database gives them back, before the stored object is applied.
Step restore() {
  return {"restore", [](SessionState& s) {
            nlohmann::json saved = s.suspend_state();
            SessionState back = SessionState::create(s.join_code, {});
            // Records put straight into participants bypass the join path, so the index has to be
            // complete once apply_suspend_state returns; the check after the step shows whether it
            // is.
            for (const auto& [id, p] : s.participants)
              if (s.is_real_participant(id)) back.participants.emplace(id, p);
            back.removed_devices = s.removed_devices;
            back.course_list = s.course_list;  // read again from the course at a resume
            back.next_guest_number = s.next_guest_number;
            ASSERT_TRUE(apply_suspend_state(back, saved, ResumeSource{}));
            // Assigning into the caller's object keeps its reference valid for the following
            // steps.
            s = std::move(back);
          }};
}

// Each sequence gets a fresh session and is checked after each step, so a failure names the change
// that caused it.
TEST(ParticipantIndexTest, StaysExactThroughEveryChange) {
  const std::vector<std::pair<const char*, std::vector<Step>>> sequences = {
      {"add and remove",
       {join("a", "Anna"), join("b", "Ben"), join("c", std::nullopt), remove("b"), join("d", "ben")}},
      {"same label under other case, one disconnected",
       {join("a", "Anna"), drop("a"), join("b", "ANNA"), remove("a")}},
      {"rejoin by code moves the record",
       {join("a", "Anna"), join("b", "Ben"), drop("a"), rejoin("a", "a2"), rejoin("a2", "a3"), remove("a3")}},
      {"take-over of a disconnected course participant",
       {join("p", "Pia", 9), drop("p"), join("p2", "Pia", 9), drop("p2"), join("p3", "Pia", 9), remove("p3"),
        join("p4", "Pia", 9)}},
      {"restore, then the join path again",
       {join("a", "Anna"), join("p", "Pia", 9), drop("p"), restore(), join("b", "Ben"), join("p2", "Pia", 9),
        rejoin("a", "a2"), remove("b"), restore()}},
  };
  for (const auto& [name, steps] : sequences) {
    SCOPED_TRACE(name);
    auto s = SessionState::create("1", {});
    s.course_list = {9};
    for (const auto& step : steps) {
      step.run(s);
      // A fatal assertion inside a step leaves only that step's lambda. Without this return, later
      // steps would run on a state that is already wrong.
      if (::testing::Test::HasFatalFailure()) return;
      expect_consistent(s, step.what);
    }
  }
}

TEST(ParticipantIndexTest, TakeOverAndRejoinFindRecordsAfterRestore) {
  auto s = SessionState::create("1", {});
  s.course_list = {9};
  ASSERT_TRUE(s.join(req("a", "Anna"), 0).reply);
  ASSERT_TRUE(s.join(req("p", "Pia", 9), 0).reply);
  s.participants.at("p").connected = false;
  s.participants.at("p").disconnected_at_ms = 0;
  // A copy is needed, since restore replaces the state the code is read from.
  const std::string code = s.participants.at("a").short_code;
  restore().run(s);

  // Tries the three indexes in turn on the restored state: the label in another case, then the
  // course id, then the personal code. The last two move a record to a new client id, so the index
  // is compared once more at the end.
  EXPECT_TRUE(s.name_taken("x", "anna"));
  EXPECT_EQ(s.take_over_name(9, "p2"), "p");
  auto r = s.resolve_rejoin(code, "a2");
  ASSERT_TRUE(std::holds_alternative<Rebound>(r));
  EXPECT_EQ(std::get<Rebound>(r).old_client_id, "a");
  expect_consistent(s, "after take-over and rejoin");
}

}  // namespace
}  // namespace hw::session
