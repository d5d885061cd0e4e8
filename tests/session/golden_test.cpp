// A mid-size lecture against its recorded snapshot: any change to what the
// cockpit receives shows up here byte for byte. Arrays that follow the
// participant map's (randomly keyed) order are sorted before the comparison.
// HW_GOLDEN_OUT=<file> writes the present snapshot there to re-record it.
#include "../support/fixtures.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fixture.hpp"
#include "json/schema.hpp"
#include "session/protocol.hpp"
#include "session/protocol_types.hpp"
#include "session/snapshot.hpp"

namespace hw::session {
namespace {

using nlohmann::json;
using testing::join;
using testing::question;
using S = QuestionStatus;

class OddMarks final : public DeviceMarks {
 public:
  // The last id belongs to no participant of the lecture, so the snapshot also meets a mark
  // without an owner.
  std::vector<std::string> outdated_apps() const override { return {"p3", "p17", "nobody"}; }
  // True for "p0" to "p9", whose ids have two characters, and false from "p10" on.
  bool lacks_current_files(std::string_view id) const override { return id.size() == 2; }
};

// 40 participants over 12 questions of several kinds, with moderation, group
// answers, blocks and titles in two languages.
SessionState lecture(bool unit_open) {
  // Question i sits at index i - 1. The kinds repeat after six, so 3 and 9 are both mc_multi.
  // Questions 1 to 8 are revealed, 9 to 12 start queued, and 10 to 12 form unit 4.
  std::vector<LiveQuestion> qs;
  const char* kinds[] = {"mc_single", "poll", "mc_multi", "scale", "wordcloud", "numeric"};
  for (int i = 1; i <= 12; ++i) {
    const std::optional<std::int64_t> unit = i >= 10 ? std::optional<std::int64_t>(4) : std::nullopt;
    auto q = question(i, kinds[(i - 1) % 6], i <= 8 ? S::revealed : S::queued, unit);
    // The shared builder gives mc_multi no choices, so they are added here, with two correct ones.
    if (q.qtype == question::QuestionType::mc_multi)
      q.options = json::parse(R"({"choices":[{"id":"A"},{"id":"B"},{"id":"C"}],"correct":["A","C"]})");
    if (i % 3 == 0) q.i18n = {{"de", {{"title", "Frage " + std::to_string(i)}}}, {"en", {{"title", "Question"}}}};
    if (i == 5) q.solution_md = "Lösung";
    q.playlist_item_id = i % 2 == 0 ? std::optional<std::int64_t>(900 + i) : std::nullopt;
    qs.push_back(std::move(q));
  }
  // Two variants of the same lecture: either questions 10 and 11 of the unit are open together, or
  // question 9 stands alone as an open poll_multi with live results. That one keeps the choices it
  // got as mc_multi.
  if (unit_open) {
    qs[9].status = S::open;
    qs[10].status = S::open;
  } else {
    qs[8].qtype = question::QuestionType::poll_multi;
    qs[8].status = S::open;
    qs[8].options["live_result"] = true;
  }
  auto s = SessionState::create("424242", std::move(qs));
  s.phase = Phase::active;
  s.last_closed = 8;
  s.shown_reveal = 7;
  s.solution_sent.insert(5);
  s.solution_sent.insert(7);
  s.complexes[4] = {"Block", "Vorwort", json{{"en", {{"title", "Unit"}}}}};
  const char* picks[] = {"A", "B", "C"};
  for (int p = 0; p < 40; ++p) {
    const std::string id = "p" + std::to_string(p);
    // Every seventh participant from p0 on is disconnected: p0, p7, p14, p21, p28 and p35.
    auto& lp = join(s, id, "Person " + std::to_string(100 + p), p % 7 != 0);
    lp.short_code = "C" + std::to_string(1000 + p);
    lp.guest = p % 5 == 0;
    for (int q = 1; q <= 9; ++q) {
      // Leaves gaps so that no question is answered by all: p1 skips question 5, p3 skips 3 and 9.
      if ((p + q) % 6 == 0) continue;
      // Read from the finished state, because question 9 is poll_multi in one variant and mc_multi
      // in the other. Single-choice answers use just A and B, the choices the builder offers.
      const std::string kind(question::name(s.questions[q - 1].qtype));
      json a;
      if (kind == "mc_multi" || kind == "poll_multi") a = {{"choices", {picks[p % 3], picks[(p + 1) % 3]}}};
      else if (kind == "scale") a = {{"value", 1 + p % 5}};
      else if (kind == "wordcloud") a = {{"words", {p % 2 ? "Baum" : "baum", "Haus"}}};
      else if (kind == "numeric") a = {{"value", 0.5 * p}};
      else a = {{"choice", picks[(p * q) % 2]}};
      lp.answers.emplace(q, std::move(a));
    }
    if (unit_open && p % 3 == 0) lp.answers.emplace(10, json{{"choice", "A"}});
    // Takes p1, p10, p19, p28 and p37. Erasing the answer keeps it from counting both as given and
    // as excluded. p10 and p28 had skipped question 2, so for them the erase does nothing and the
    // excluded answer stands alone.
    if (p % 9 == 1) {
      lp.excluded_answers.emplace(2, json{{"choice", "B"}});
      lp.answers.erase(2);
    }
    if (p % 8 == 2) lp.grades[5] = {80, "gut"};
    // A grade may have a remark and no points, unlike the one above with 80.
    if (p % 8 == 3) lp.grades[6] = {std::nullopt, "siehe oben"};
    // p34 gets both a cluster and a grade for question 5, so the two meet in one participant.
    if (p % 10 == 4) lp.clusters[5] = "Bäume";
  }
  // The room's and the groups' records share the participant map with real people, so the snapshot
  // has to tell them apart.
  join(s, "plenum", "Plenum").answers.emplace(1, json{{"choice", "A"}});
  join(s, "group-1", "Gruppe 1", false).answers.emplace(2, json{{"choice", "B"}});
  join(s, "group-2", "Gruppe 2", false);
  GroupArrangement a;
  a.groups.push_back({"group-1", "Gruppe 1", {"p1", "p2", "p3"}, {"Person 101", "Person 102", "Person 103"}, std::string("A")});
  // Member ids and names are parallel lists. "course-7" has no entry in the participant map, so a
  // group may name a member who is not there.
  a.groups.push_back({"group-2", "Gruppe 2", {"p4", "course-7"}, {"Person 104", "Dee"}, std::nullopt});
  a.task_of[10] = {"group-2", "group-1"};
  a.task_of[11] = {"group-1"};
  s.group_phase = std::move(a);
  s.excluded_questions.insert(3);
  s.idea_groups[5] = {"Natur", "Stadt"};
  // Question 9 is open in the single variant and still queued in the unit one, so the paused time
  // is met in both states.
  s.paused_remaining_ms[9] = 12000;
  return s;
}

// The snapshot without clock readings, map-ordered lists sorted.
std::string stable_text(const SessionState& s) {
  OddMarks marks;
  json j = cockpit_snapshot(s, marks);
  // These depend on the moment of the run and would make the text differ each time.
  j.erase("server_now_ms");
  j.erase("tempo");
  for (const char* key : {"app_stale", "files_stale", "clusters", "excluded_answers", "graded"})
    std::sort(j[key].begin(), j[key].end());
  // The member need not hold a question, and erase() by key throws on null. operator[] adds a
  // missing key as null, which then becomes part of the compared text.
  for (const char* key : {"active", "closed_standing"})
    if (j[key].is_object()) j[key].erase("server_now_ms");
  if (j["active_unit"].is_object()) {
    j["active_unit"].erase("server_now_ms");
    // The unit and its questions carry separate clock readings, so both levels are cleaned.
    for (auto& q : j["active_unit"]["questions"]) q.erase("server_now_ms");
  }
  return j.dump(1);
}

// A file that cannot be opened gives an empty string, not an error; the caller checks for that.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

TEST(CockpitSnapshotGoldenTest, MidSizeLectureIsUnchanged) {
  for (bool unit : {false, true}) {
    const std::string name = unit ? "snapshot_unit.json" : "snapshot_single.json";
    const std::string got = stable_text(lecture(unit));
    // The value is used as a directory, and both variants are written below it under their own
    // names. The temporary stream closes at the end of this statement, so the file is complete
    // before the recorded one is read.
    if (const char* out = std::getenv("HW_GOLDEN_OUT")) std::ofstream(std::string(out) + "/" + name) << got;
    const std::string want = read_file(std::string(HW_TEST_FIXTURES) + "/" + name);
    // Tells a missing recording from a changed snapshot.
    ASSERT_FALSE(want.empty()) << name;
    EXPECT_EQ(got, want) << name;
  }
}


// What the pages' types say the snapshot and a participant's state hold must be what
// they really hold, in a lecture that fills nearly every member.
std::string faults_of(const json& v, const hw::json::Type& t, const hw::json::Schema& s) {
  // One line per mismatch; an empty string means the value fits its type, so a failing comparison
  // prints the whole list.
  std::string out;
  for (const auto& f : hw::json::nonconformities(v, t, s)) out += "\n  " + f;
  return out;
}

TEST(CockpitSnapshotGoldenTest, TheSnapshotAndTheStatesAreWhatTheirTypesSay) {
  for (bool unit : {false, true}) {
    const SessionState s = lecture(unit);
    hw::json::Schema bridge;
    const auto snapshot_type = SnapshotShape::describe(bridge);
    OddMarks marks;
    EXPECT_EQ(faults_of(cockpit_snapshot(s, marks), snapshot_type, bridge), "") << (unit ? "unit" : "single");

    hw::json::Schema protocol;
    const auto types = server_message_types(protocol);
    // The loop below takes the first entry as the type of the state message, so the test stops if
    // the order changes.
    ASSERT_EQ(types.front().tag, "state");
    for (const auto& [id, p] : s.participants) {
      // Checked after a round trip through the text that is sent, not on the C++ value. The loop
      // also covers disconnected participants and the records of the room and the groups.
      const json frame = json::parse(ServerMsg{s.participant_state(id, 1000)}.to_json());
      EXPECT_EQ(faults_of(frame.at("d"), *types.front().content, protocol), "") << id;
    }
  }
}

}  // namespace
}  // namespace hw::session
