/*
 * Exercises a question wall held in memory: devices ask and vote, a moderator changes, tags and
 * shows entries, and several JSON views plus a saved form are derived from the same item list. The
 * caller passes the time in, so pauses and vote windows are tested with fixed values instead of
 * waiting. Most tests use the Wall fixture, which switches the wall on and checks file references
 * by form alone; a bare QaWall starts switched off. Ids count up from 1, and many expectations
 * rely on that.
 */
#include "session/qa.hpp"
#include "upload/upload.hpp"

#include <gtest/gtest.h>

// A namespace of its own: a json alias in hw::session would hide hw::json from the session
// headers that a later unit of the batch includes.
namespace hw::session::qa_tests {
using nlohmann::json;

namespace {

// Base time in milliseconds; tests add offsets to it, so results do not depend on the real clock.
constexpr std::uint64_t T0 = 1'700'000'000'000;

// Builds the four keys an attachment needs. The ref is the same for equal extensions, which lets
// the repeat check see the same file. The mime stays image/png even for a pdf, so differing
// results come from the ending or the size.
json file_of(std::string ext, std::uint64_t size = 2048) {
  return json{{"ref", std::string(64, 'c') + "." + ext}, {"name", "bild." + ext}, {"mime", "image/png"}, {"size", size}};
}

// GoogleTest creates a new fixture object for each test, so ids start at 1 again and no entries
// carry over.
struct Wall : ::testing::Test {
  QaWall w;
  Wall() {
    // The arguments are, in order, wall enabled, moderation on, and questions to everybody
    // allowed.
    w.set_switches(true, false, true);
    w.set_attach_allowed(true);
  }
  // Asks for everybody at time `at`; distinct devices never hit the pacing.
  std::expected<std::uint32_t, QaError> ask(std::string_view who, std::string_view text, std::uint64_t at = T0,
                                            QaReach reach = QaReach::all, const json& file = nullptr,
                                            std::optional<QaGroup> group = std::nullopt) {
    // The label is derived from the device name, so device a gets L-a. Passing
    // reference_form_uploads means a well-formed ref is enough and nothing has to be registered
    // first.
    return w.ask(who, std::string("L-").append(who), text, reach, group, file, at, reference_form_uploads());
  }
  // Posts at T0 without a file, so one device can post just one new text this way; a second would
  // fall into the pause. On refusal it records a test failure and returns 0, which is not an id
  // these walls hand out.
  std::uint32_t post(std::string_view who, std::string_view text, QaReach reach = QaReach::all,
                     std::optional<QaGroup> group = std::nullopt) {
    auto id = ask(who, text, T0, reach, nullptr, std::move(group));
    EXPECT_TRUE(id) << text;
    return id.value_or(0);
  }
  // Keeps the order of the view, so comparing the result checks both which entries are visible and
  // how they are sorted.
  std::vector<std::uint32_t> ids(const json& view) {
    std::vector<std::uint32_t> out;
    for (const auto& it : view["items"]) out.push_back(it["id"].get<std::uint32_t>());
    return out;
  }
};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST_F(Wall, TextIsNormalisedAndCountedInCharacters) {
  // Tab, line break, repeated blanks and the no-break space each collapse to one blank, and both
  // ends are trimmed.
  auto id = ask("a", "  Wie\tgeht   das\n\u00a0weiter?\n");
  ASSERT_TRUE(id);
  EXPECT_EQ(w.find(*id)->text, "Wie geht das weiter?");
  EXPECT_EQ(w.find(*id)->label, "L-a");
  EXPECT_EQ(w.find(*id)->at_ms, T0);

  // The letter takes two bytes in UTF-8, so 280 of them are 560 bytes. Accepting them shows that
  // the limit counts characters; one more is refused.
  EXPECT_TRUE(ask("b", repeat("ü", 280)));
  EXPECT_EQ(ask("c", repeat("ü", 281)), std::unexpected(QaError::qa_too_long));
  EXPECT_EQ(ask("d", " \t\n "), std::unexpected(QaError::qa_empty));
  // The same blank text passes once a file is attached, and the entry is stored with an empty
  // text.
  auto with_file = ask("d", " \t\n ", T0, QaReach::all, file_of("png"));
  ASSERT_TRUE(with_file);
  EXPECT_EQ(w.find(*with_file)->text, "");
  // Despite its name next_id holds the last id handed out: the accepted questions from a, b and d
  // got 1, 2 and 3.
  EXPECT_EQ(w.next_id, 3u);  // refusals hand out no ids
}

TEST_F(Wall, PacingAndRepeats) {
  ASSERT_EQ(ask("a", "eins", T0), 1u);
  // The pause is 3000 ms from the last accepted question: 2999 is still too early, 3000 is enough.
  EXPECT_EQ(ask("a", "zwei", T0 + 2999), std::unexpected(QaError::qa_too_fast));
  // A refused question does not restart the pause.
  EXPECT_EQ(ask("a", "zwei", T0 + 3000), 2u);
  // A clock that went backwards does not block.
  EXPECT_EQ(ask("a", "drei", T0 + 1000), 3u);

  // The same question again, even within the pause and differently spaced, is the same entry.
  EXPECT_EQ(ask("a", "  eins ", T0 + 1001), 1u);
  // The repeat returned the existing id without adding an entry.
  EXPECT_EQ(w.items.size(), 3u);
  // Not when it is addressed differently or comes from another device.
  w.set_switches(true, false, true);
  EXPECT_EQ(ask("a", "eins", T0 + 9000, QaReach::teacher), 4u);
  EXPECT_EQ(ask("b", "eins", T0), 5u);

  // Once answered, entry 1 no longer absorbs repeats. The text counts as a new question again and
  // must respect the pause, which now runs from T0 + 9000: 9001 is refused, 12000 accepted.
  ASSERT_TRUE(w.apply_action(1, QaAction::answer));
  EXPECT_EQ(ask("a", "eins", T0 + 9001), std::unexpected(QaError::qa_too_fast));
  EXPECT_EQ(ask("a", "eins", T0 + 12000), 6u);
  // Hiding ends the repeat match as well, so the same text at T0 + 15000, exactly one pause later,
  // becomes entry 7.
  ASSERT_TRUE(w.apply_action(6, QaAction::hide));
  EXPECT_EQ(ask("a", "eins", T0 + 15000), 7u);
}

TEST_F(Wall, TenEntriesPerDeviceWhateverTheirStatus) {
  for (int i = 0; i < 10; ++i) {
    // Steps of 3000 ms satisfy the pause exactly, so the entry limit is the first thing that can
    // refuse this device.
    auto id = ask("a", "Frage " + std::to_string(i), T0 + i * 3000);
    ASSERT_TRUE(id);
    ASSERT_TRUE(w.apply_action(*id, QaAction::hide));
  }
  // The last accepted question was at T0 + 27000, so the pause is long over and the refusal comes
  // from the count. Hidden entries still use up the ten.
  EXPECT_EQ(ask("a", "Frage 10", T0 + 60000), std::unexpected(QaError::qa_too_many));
  EXPECT_TRUE(ask("b", "Frage 10", T0 + 60000));
}

TEST_F(Wall, RefusalsComeInOrder) {
  QaWall off;
  // Each call breaks several rules at once, and the error tells which check runs first. Here the
  // empty text and the exe file are not reached because the wall is off.
  EXPECT_EQ(off.ask("a", "A", "", QaReach::all, std::nullopt, file_of("exe"), T0),
            std::unexpected(QaError::qa_disabled));

  w.set_attach_allowed(false);
  // Text and group are missing too, but the attachment switch is checked before both.
  EXPECT_EQ(ask("a", "", T0, QaReach::group, file_of("png")), std::unexpected(QaError::qa_attach_disabled));
  w.set_attach_allowed(true);
  w.set_switches(true, false, false);
  // With questions to everybody switched off, the reach is judged before the text. Reach teacher
  // needs neither that switch nor a group, so there the empty text finally shows as the error.
  EXPECT_EQ(ask("a", "", T0, QaReach::all), std::unexpected(QaError::qa_all_disabled));
  EXPECT_EQ(ask("a", "", T0, QaReach::group), std::unexpected(QaError::qa_no_group));
  EXPECT_EQ(ask("a", "", T0, QaReach::teacher), std::unexpected(QaError::qa_empty));

  // The group is kept only for reach group.
  auto g = ask("a", "hier", T0, QaReach::group, nullptr, QaGroup{"group-free-A", "Gruppe A"});
  ASSERT_TRUE(g);
  EXPECT_EQ(w.find(*g)->group_slot, "group-free-A");
  EXPECT_EQ(w.find(*g)->group_name, "Gruppe A");
  // A group passed along with reach teacher is dropped without an error.
  auto t = ask("b", "dort", T0, QaReach::teacher, nullptr, QaGroup{"group-free-A", "Gruppe A"});
  ASSERT_TRUE(t);
  EXPECT_FALSE(w.find(*t)->group_slot);
  EXPECT_FALSE(w.find(*t)->group_name);
}

TEST_F(Wall, AttachedFiles) {
  struct Case {
    json file;
    bool ok;
  };
  // The keys must match exactly: one extra key makes an otherwise valid file invalid.
  json five_keys = file_of("png");
  five_keys["extra"] = 1;
  // One character short of the 64 that the ref needs before its ending.
  json short_ref = file_of("png");
  short_ref["ref"] = std::string(63, 'c') + ".png";
  json fraction = file_of("png");
  fraction["size"] = 2.5;
  json no_name = file_of("png");
  no_name["name"] = "";
  // The size may reach 10485760 bytes, which is 10 * 1024 * 1024, and one byte more is refused, as
  // is 0. Endings are compared exactly: jpg passes, jpeg and PNG do not.
  const Case cases[] = {
      {file_of("png"), true},        {file_of("jpg"), true},         {file_of("webp"), true},
      {file_of("gif"), true},        {file_of("pdf"), true},         {file_of("png", 10485760), true},
      {file_of("png", 0), false},    {file_of("png", 10485761), false}, {file_of("docx"), false},
      {file_of("jpeg"), false},      {file_of("PNG"), false},        {five_keys, false},
      {short_ref, false},            {fraction, false},              {no_name, false},
      {json("datei.png"), false},    {json::array(), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A device of its own per row keeps the pause and the repeat check from disturbing the result.
    // The first row becomes dev0 with id 1, which is used again further down.
    const std::string who = "dev" + std::to_string(n++);
    auto id = ask(who, "mit Datei", T0, QaReach::all, c.file);
    EXPECT_EQ(id.has_value(), c.ok) << c.file.dump();
    if (!c.ok) {
      EXPECT_EQ(id, std::unexpected(QaError::qa_attach_invalid)) << c.file.dump();
    } else if (id) {
      EXPECT_EQ(w.find(*id)->file, c.file);
    }
  }

  // A reference of the right form that the server does not hold is refused too.
  struct NoneKnown final : UploadRefs {
    // Keeps the real form check, so the refusal below can come only from is_known_ref.
    bool is_valid_file_ref(const json& f) const override { return reference_form_uploads().is_valid_file_ref(f); }
    bool is_known_ref(const json&) const override { return false; }
  } none_known;
  EXPECT_EQ(w.ask("x", "X", "q", QaReach::all, std::nullopt, file_of("png"), T0, none_known),
            std::unexpected(QaError::qa_attach_invalid));

  // By default the upload unit's checks apply: a reference counts only once it is registered.
  json stored = file_of("png");
  // Registration goes through a free function outside the wall, so this ref uses a letter that
  // file_of does not produce.
  stored["ref"] = std::string(64, 'e') + ".png";
  EXPECT_EQ(w.ask("y", "Y", "q", QaReach::all, std::nullopt, stored, T0),
            std::unexpected(QaError::qa_attach_invalid));
  hw::upload::register_ref(stored["ref"].get<std::string>(), 2048);
  // Asking again at T0 works because the refused attempt started no pause for this device.
  EXPECT_TRUE(w.ask("y", "Y", "q", QaReach::all, std::nullopt, stored, T0));

  // The repeat check compares references: another file is another question.
  EXPECT_EQ(ask("dev0", "mit Datei", T0 + 10, QaReach::all, file_of("png")), 1u);
  json other = file_of("png");
  other["ref"] = std::string(64, 'd') + ".png";
  // The different ref makes this a new question, so it has to wait out the full pause, unlike the
  // repeat at T0 + 10.
  const auto again = ask("dev0", "mit Datei", T0 + 3000, QaReach::all, other);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, 1u);
  EXPECT_EQ(*again, w.next_id);
}

TEST_F(Wall, ModerationAndUnwantedWords) {
  w.set_switches(true, true, true);
  // Questions to the teacher skip both moderation and the word check, so this one is open and
  // unflagged.
  auto teacher = ask("a", "Was für ein Mist, du Arschloch", T0, QaReach::teacher);
  EXPECT_EQ(w.find(*teacher)->status, QaStatus::open);
  EXPECT_FALSE(w.find(*teacher)->flagged);
  auto moderated = ask("b", "Eine ganz normale Frage");
  // Under moderation a harmless text waits as well, but without the flag. The flag thus tells a
  // word hit apart from ordinary waiting.
  EXPECT_EQ(w.find(*moderated)->status, QaStatus::pending);
  EXPECT_FALSE(w.find(*moderated)->flagged);

  w.set_switches(true, false, true);
  // With moderation off, a blocked word alone sends a question for everybody to pending and flags
  // it.
  auto rude = ask("c", "Das ist SCHEISSE!");
  EXPECT_EQ(w.find(*rude)->status, QaStatus::pending);
  EXPECT_TRUE(w.find(*rude)->flagged);
  auto fine = ask("d", "Eine ganz normale Frage");
  EXPECT_EQ(w.find(*fine)->status, QaStatus::open);
  auto only_teacher = ask("e", "Das ist SCHEISSE!", T0, QaReach::teacher);
  EXPECT_EQ(w.find(*only_teacher)->status, QaStatus::open);
  EXPECT_FALSE(w.find(*only_teacher)->flagged);
  // Switching moderation off leaves waiting entries waiting.
  EXPECT_EQ(w.find(*moderated)->status, QaStatus::pending);
}

TEST(QaWords, WholeWordsPrefixesAndWordCharacters) {
  struct Case {
    const char* text;
    bool hit;
  };
  // The list mixes entries that must equal a complete word with entries that match the beginning
  // of a word. Text is therefore split into words first, and the rows probe where a word starts
  // and ends.
  const Case cases[] = {
      {"So ein Idiot!", true},           // whole-word entry as a word
      {"idiotisch finde ich das", false},  // whole-word entry inside a longer word
      {"Das Cockpit zeigt es", false},
      {"VOLLIDIOTEN überall", true},     // prefix entry, any case
      {"Scheißegal", true},              // non-ASCII letter inside the entry
      {"Ein Sitzmistkerl", false},       // a hit inside a word is no hit
      {"fuck2000", true},                // digits belong to the word
      {"2000fuck", false},
      {"Straßenidiot", false},           // ß and the rest form one word
      {"arse-wise", true},               // the hyphen separates words
      {"Arsenal spielt", false},
      {"", false},
      {"Wie rechnet man das?", false},
      {"\xff" "idiot", true},             // an invalid byte separates words
      {"idi\xff" "ot", false},
      {"SCHEI\u1e9e", true},              // capital sharp s lower-cases to the entry, at the end of the text
  };
  for (const auto& c : cases) EXPECT_EQ(qa::contains_blocked_word(c.text), c.hit) << c.text;
}

TEST_F(Wall, Voting) {
  const auto id = post("a", "Frage");
  // The result has three outcomes: true if the vote changed something, false if it had no effect,
  // and an error if it was refused.
  EXPECT_EQ(w.vote("a", id, true, T0), false);   // own entry
  EXPECT_EQ(w.vote("b", id, false, T0), false);  // nothing to withdraw
  EXPECT_EQ(w.downvote("b", id, true, T0), true);
  EXPECT_EQ(w.vote("b", id, true, T0), true);    // replaces the down-vote
  // A device sits in at most one of the two sets; voting one way removes its vote the other way.
  EXPECT_EQ(w.find(id)->voters, std::set<std::string>{"b"});
  EXPECT_TRUE(w.find(id)->downvoters.empty());
  EXPECT_EQ(w.vote("b", id, true, T0), false);
  // Withdrawing a down-vote that does not exist leaves the up-vote alone.
  EXPECT_EQ(w.downvote("b", id, false, T0), false);
  EXPECT_EQ(w.vote("b", 99, true, T0), std::unexpected(QaError::qa_unknown));

  QaWall off;
  // The id does not exist on this wall either, so the switch is checked before the lookup.
  EXPECT_EQ(off.vote("b", id, true, T0), std::unexpected(QaError::qa_disabled));
}

TEST_F(Wall, TenVoteChangesPerTenSeconds) {
  const auto id = post("a", "Frage");
  // Ten changes, up- and down-votes counted together.
  for (int i = 0; i < 10; ++i) {
    // Alternating directions makes each call a real change. The changes fall at T0 to T0 + 9, and
    // the last one, for i = 9, is a down-vote.
    auto r = i % 2 ? w.downvote("b", id, true, T0 + i) : w.vote("b", id, true, T0 + i);
    ASSERT_EQ(r, true) << i;
  }
  // The change made at T0 is still inside the 10000 ms window here. At T0 + 10000 it drops out,
  // nine remain, and one more fits.
  EXPECT_EQ(w.vote("b", id, true, T0 + 9999), std::unexpected(QaError::qa_too_fast));
  EXPECT_TRUE(w.find(id)->downvoters.contains("b"));  // the refused change is not recorded
  EXPECT_EQ(w.vote("c", id, true, T0 + 50), true);    // another device has its own budget
  EXPECT_EQ(w.vote("b", id, true, T0 + 10000), true);  // the first change has left the window
}

TEST_F(Wall, OnlyOpenEntriesForAnAudienceTakeVotes) {
  const auto teacher = post("a", "nur für Sie", QaReach::teacher);
  const auto pending = post("b", "wartet");
  const auto answered = post("c", "erledigt");
  const auto hidden = post("d", "weg");
  // Set directly because no action leads from open to pending.
  w.find(pending)->status = QaStatus::pending;
  ASSERT_TRUE(w.apply_action(answered, QaAction::answer));
  ASSERT_TRUE(w.apply_action(hidden, QaAction::hide));
  // The teacher entry is open but has no audience to vote; the other three fail because of their
  // status. Both directions are refused alike.
  for (auto id : {teacher, pending, answered, hidden}) {
    EXPECT_EQ(w.vote("z", id, true, T0), std::unexpected(QaError::qa_not_open)) << id;
    EXPECT_EQ(w.downvote("z", id, true, T0), std::unexpected(QaError::qa_not_open)) << id;
  }
}

TEST_F(Wall, TagsWorkOnASwitchedOffWall) {
  const auto id = post("a", "Frage");
  w.set_switches(false, false, false);
  // Tags get the same blank handling as question texts, with a limit of 30 characters instead of
  // 280. An empty tag is allowed and clears the old one.
  EXPECT_TRUE(w.set_tag(id, "  Klausur\n relevant "));
  EXPECT_EQ(w.find(id)->tag, "Klausur relevant");
  EXPECT_TRUE(w.set_tag(id, repeat("ä", 30)));
  EXPECT_EQ(w.set_tag(id, repeat("ä", 31)), std::unexpected(QaError::qa_too_long));
  EXPECT_EQ(w.set_tag(77, "x"), std::unexpected(QaError::qa_unknown));
  EXPECT_TRUE(w.set_tag(id, ""));
  EXPECT_EQ(w.find(id)->tag, "");
}

TEST_F(Wall, EveryActionFromEveryStatus) {
  using S = QaStatus;
  using A = QaAction;
  const A actions[] = {A::approve, A::answer, A::reopen, A::hide, A::show, A::showfile, A::unshow};
  const S from[] = {S::pending, S::open, S::answered, S::hidden};
  // Rows follow the order of from and columns the order of actions, so the three arrays and the
  // loop bounds must change together. Showing a pending or hidden entry opens it, an answered one
  // stays answered, and unshow leaves the status as it is.
  const S expected[4][7] = {
      {S::open, S::answered, S::open, S::hidden, S::open, S::open, S::pending},
      {S::open, S::answered, S::open, S::hidden, S::open, S::open, S::open},
      {S::open, S::answered, S::open, S::hidden, S::answered, S::answered, S::answered},
      {S::open, S::answered, S::open, S::hidden, S::open, S::open, S::hidden},
  };
  for (int f = 0; f < 4; ++f) {
    for (int a = 0; a < 7; ++a) {
      // This wall is not switched on, so the loop also proves that actions work on a disabled
      // wall.
      QaWall wall;
      QaItem item;
      item.id = 1;
      item.status = from[f];
      // The image is needed because showfile refuses an entry without one.
      item.file = file_of("png");
      wall.push_item(item);
      // The entry starts out shown, so the check below proves that each action other than show and
      // showfile takes it off the projector, even approve.
      wall.shown = 1;
      wall.shown_file = true;
      ASSERT_TRUE(wall.apply_action(1, actions[a]));
      EXPECT_EQ(wall.items[0].status, expected[f][a]) << f << "/" << a;
      const bool shows = actions[a] == A::show || actions[a] == A::showfile;
      EXPECT_EQ(wall.shown.has_value(), shows) << f << "/" << a;
      // shown_file has a meaning only while something is shown, so it is not compared in the other
      // cases.
      if (shows) {
        EXPECT_EQ(wall.shown_file, actions[a] == A::showfile);
      }
    }
  }
}

TEST_F(Wall, ShowingOnTheProjector) {
  const auto pdf = ask("a", "pdf", T0, QaReach::all, file_of("pdf")).value();
  const auto plain = post("b", "ohne Datei");
  const auto img = ask("c", "", T0, QaReach::all, file_of("webp")).value();

  // A pdf cannot be shown as a file although its mime here claims an image. The error is the same
  // as for an id that does not exist, and nothing becomes shown.
  EXPECT_EQ(w.apply_action(pdf, QaAction::showfile), std::unexpected(QaError::qa_unknown));
  EXPECT_EQ(w.apply_action(plain, QaAction::showfile), std::unexpected(QaError::qa_unknown));
  EXPECT_FALSE(w.shown);
  EXPECT_EQ(w.apply_action(42, QaAction::show), std::unexpected(QaError::qa_unknown));

  ASSERT_TRUE(w.apply_action(img, QaAction::showfile));
  EXPECT_EQ(w.shown, img);
  EXPECT_TRUE(w.shown_file);
  ASSERT_TRUE(w.apply_action(plain, QaAction::show));  // replaces the shown entry
  EXPECT_EQ(w.shown, plain);
  EXPECT_FALSE(w.shown_file);
  ASSERT_TRUE(w.apply_action(img, QaAction::unshow));  // not the shown one: nothing changes
  EXPECT_EQ(w.shown, plain);
  // Answering the entry on display also clears the display.
  ASSERT_TRUE(w.apply_action(plain, QaAction::answer));
  EXPECT_FALSE(w.shown);

  ASSERT_TRUE(w.apply_action(img, QaAction::show));
  // Switching the wall off clears the display too.
  w.set_switches(false, false, true);
  EXPECT_FALSE(w.shown);

  // Values above 50 are cut to 50 instead of being refused.
  w.set_hide_below(80);
  EXPECT_EQ(w.hide_below, 50u);
  w.set_hide_below(3);
  EXPECT_EQ(w.hide_below, 3u);
}

TEST_F(Wall, DisplayOrderAndVisibility) {
  // Two open entries with score 4: the smaller id first.
  const auto five_one = post("a", "fünf zu eins");
  const auto four_zero = post("b", "vier zu null");
  const auto minus = post("c", "minus drei");
  const auto answered = post("d", "beantwortet");
  const auto pending = post("e", "wartet");
  // Votes go straight into the sets, past the checks in vote. The score is up-votes minus
  // down-votes, so 5 - 1 and 4 - 0 tie at 4.
  for (int i = 0; i < 5; ++i) w.find(five_one)->voters.insert("v" + std::to_string(i));
  w.find(five_one)->downvoters.insert("x");
  for (int i = 0; i < 4; ++i) w.find(four_zero)->voters.insert("v" + std::to_string(i));
  for (int i = 0; i < 3; ++i) w.find(minus)->downvoters.insert("v" + std::to_string(i));
  for (int i = 0; i < 10; ++i) w.find(answered)->voters.insert("v" + std::to_string(i));
  ASSERT_TRUE(w.apply_action(answered, QaAction::answer));
  w.find(pending)->status = QaStatus::pending;

  // Answered entries come after all open ones, whatever their score: the one with 10 votes stands
  // behind the one at -3. Pending entries are left out here, while the cockpit lists them first.
  EXPECT_EQ(ids(w.participant_view("z", std::nullopt)), (std::vector<std::uint32_t>{five_one, four_zero, minus, answered}));
  EXPECT_EQ(ids(w.cockpit_view()), (std::vector<std::uint32_t>{pending, five_one, four_zero, minus, answered}));

  // Hidden by down-votes from everybody but the asker.
  w.set_hide_below(3);
  EXPECT_EQ(ids(w.participant_view("z", std::nullopt)), (std::vector<std::uint32_t>{five_one, four_zero, answered}));
  EXPECT_EQ(ids(w.participant_view("c", std::nullopt)), (std::vector<std::uint32_t>{five_one, four_zero, minus, answered}));
  // The cockpit still lists the entry and marks it with below instead of hiding it.
  for (const auto& it : w.cockpit_view()["items"]) EXPECT_EQ(it["below"], it["id"] == minus) << it["id"];
  // Zero turns the hiding off rather than hiding everything.
  w.set_hide_below(0);
  EXPECT_EQ(w.participant_view("z", std::nullopt)["items"].size(), 4u);
}

TEST_F(Wall, ReachDecidesWhoSeesAnEntry) {
  const auto teacher = post("a", "nur Dozent", QaReach::teacher);
  const auto group = post("b", "nur Gruppe", QaReach::group, QaGroup{"group-free-A", "Gruppe A"});
  const auto all = post("c", "alle");

  // The asker sees a question to the teacher, other participants do not.
  EXPECT_EQ(ids(w.participant_view("a", std::nullopt)), (std::vector<std::uint32_t>{teacher, all}));
  EXPECT_EQ(ids(w.participant_view("z", std::nullopt)), (std::vector<std::uint32_t>{all}));
  EXPECT_EQ(ids(w.participant_view("z", "group-free-B")), (std::vector<std::uint32_t>{all}));
  EXPECT_EQ(ids(w.participant_view("z", "group-free-A")), (std::vector<std::uint32_t>{group, all}));
  // Matched by slot: the asker who left the group no longer sees it.
  EXPECT_EQ(ids(w.participant_view("b", std::nullopt)), (std::vector<std::uint32_t>{all}));

  // The participant form leaves out client_id, status and at_ms, which the cockpit form carries,
  // so the exact comparison guards against exposing them.
  const json mine = w.participant_view("a", std::nullopt)["items"][0];
  EXPECT_EQ(mine, json::parse(R"({"id":1,"text":"nur Dozent","votes":0,"down":0,"tag":"","answered":false,
                                  "reach":"teacher","label":null,"group":null,"file":null})"));
  EXPECT_EQ(w.participant_view("z", "group-free-A")["items"][0]["group"], "Gruppe A");
  EXPECT_EQ(w.participant_view("z", "group-free-A")["items"][0]["label"], "L-b");
}

TEST_F(Wall, FilesInTheViews) {
  const auto id = ask("a", "Bild", T0, QaReach::all, file_of("png")).value();
  const std::string ref = std::string(64, 'c') + ".png";
  // Participants get a path built from the ref with the datei/ prefix, not the ref itself.
  EXPECT_EQ(w.participant_view("z", std::nullopt)["items"][0]["file"],
            (json{{"path", "datei/" + ref}, {"name", "bild.png"}, {"mime", "image/png"}, {"size", 2048}}));
  (*w.find(id)->file)["deleted"] = true;
  // A file marked deleted turns into null for participants, whereas the cockpit keeps the stored
  // object with its ref and the mark.
  EXPECT_TRUE(w.participant_view("z", std::nullopt)["items"][0]["file"].is_null());
  EXPECT_EQ(w.cockpit_view()["items"][0]["file"]["deleted"], true);
  EXPECT_EQ(w.cockpit_view()["items"][0]["file"]["ref"], ref);
  // showfile does not look at the deleted mark.
  EXPECT_TRUE(w.apply_action(id, QaAction::showfile));
}

TEST_F(Wall, CockpitAndOwnViews) {
  const auto a1 = post("a", "eins");
  const auto b1 = post("b", "zwei");
  const auto a2 = ask("a", "drei", T0 + 3000, QaReach::teacher).value();
  ASSERT_TRUE(w.apply_action(a1, QaAction::hide));
  ASSERT_TRUE(w.vote("a", b1, true, T0));
  ASSERT_TRUE(w.set_tag(b1, "wichtig"));

  // The own view covers each entry of the device, including hidden ones and questions to the
  // teacher, but gives just id and status. Votes are listed as entry ids.
  EXPECT_EQ(w.mine_view("a"), json::parse(R"({"own":[{"id":1,"status":"hidden"},{"id":3,"status":"open"}],
                                              "voted":[2],"downvoted":[]})"));
  EXPECT_EQ(a2, 3u);
  const json cockpit = w.cockpit_view();
  EXPECT_EQ(cockpit["shown"], nullptr);
  EXPECT_EQ(cockpit["shown_file"], false);
  // Entry 2 leads because its one vote beats the score 0 of entry 3, and the hidden entry 1 does
  // not come first.
  EXPECT_EQ(cockpit["items"][0], json::parse(R"({"id":2,"client_id":"b","text":"zwei","label":"L-b","votes":1,"down":0,
      "tag":"wichtig","flagged":false,"below":false,"status":"open","at_ms":1700000000000,"reach":"all","group":null,"file":null})"));
  // The flag of an earlier showing does not leak once nothing is shown.
  w.shown_file = true;
  EXPECT_EQ(w.cockpit_view()["shown_file"], false);
}

TEST_F(Wall, SavedFormRoundTrips) {
  const auto id = ask("a", "Bild", T0, QaReach::group, file_of("png"), QaGroup{"group-free-A", "A"}).value();
  post("b", "ohne");
  ASSERT_TRUE(w.vote("b", id, true, T0));
  ASSERT_TRUE(w.downvote("c", id, true, T0));
  ASSERT_TRUE(w.apply_action(id, QaAction::showfile));
  w.set_hide_below(4);

  const json saved = w.to_value();
  // Counts the top-level keys, so a field added to the saved form has to be reflected here.
  EXPECT_EQ(saved.size(), 9u);
  // An absent file is left out of the saved item, while an absent group is written as null.
  EXPECT_FALSE(saved["items"][1].contains("file"));
  EXPECT_EQ(saved["items"][1]["group_slot"], nullptr);

  auto back = QaWall::deserialize(saved);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->to_value(), saved);
  // rates is not part of the saved form, so a restored wall starts with it empty.
  EXPECT_TRUE(back->rates.empty());
  EXPECT_FALSE(back->items[1].file);
  EXPECT_EQ(back->shown, id);
}

TEST(QaSaved, TolerantReader) {
  // Holds just the required members plus unknown ones that must be ignored. The repeated voter x
  // collapses because voters are kept as a set.
  const json minimal = json::parse(R"({"enabled":true,"moderated":false,"next_id":2,"items":[
      {"id":2,"client_id":"c","label":"L","text":"t","voters":["x","y","x"],"status":"open","at_ms":5,"extra":1}],
      "unknown":{}})");
  auto w = QaWall::deserialize(minimal);
  ASSERT_TRUE(w) << w.error().message();
  // Absent switches read as off, and an absent reach reads as all.
  EXPECT_FALSE(w->all_allowed);
  EXPECT_FALSE(w->attach_allowed);
  EXPECT_FALSE(w->shown_file);
  EXPECT_EQ(w->hide_below, 0u);
  EXPECT_FALSE(w->shown);
  const QaItem& it = w->items.at(0);
  EXPECT_EQ(it.reach, QaReach::all);
  EXPECT_EQ(it.voters, (std::set<std::string>{"x", "y"}));
  EXPECT_TRUE(it.downvoters.empty());
  EXPECT_EQ(it.tag, "");
  EXPECT_FALSE(it.flagged);
  EXPECT_FALSE(it.file);
  EXPECT_FALSE(it.group_slot);

  // Applies one change to a copy of the minimal form and reports whether it still reads, so each
  // line below isolates a single cause.
  auto edit = [&](auto f) {
    json v = minimal;
    f(v);
    return QaWall::deserialize(v).has_value();
  };
  EXPECT_FALSE(edit([](json& v) { v.erase("items"); }));
  EXPECT_FALSE(edit([](json& v) { v.erase("next_id"); }));
  EXPECT_FALSE(edit([](json& v) { v.erase("moderated"); }));
  EXPECT_FALSE(edit([](json& v) { v["items"][0]["status"] = "closed"; }));
  EXPECT_FALSE(edit([](json& v) { v["items"][0]["reach"] = "everyone"; }));
  EXPECT_FALSE(edit([](json& v) { v["items"][0].erase("voters"); }));
  EXPECT_FALSE(edit([](json& v) { v["items"][0]["id"] = 4294967296; }));
  // 2.0 is a floating-point number in JSON terms and is refused as an id, although it equals 2.
  EXPECT_FALSE(edit([](json& v) { v["items"][0]["id"] = 2.0; }));
  EXPECT_FALSE(edit([](json& v) { v["next_id"] = -1; }));
  EXPECT_FALSE(edit([](json& v) { v["enabled"] = 1; }));
  EXPECT_FALSE(edit([](json& v) { v["items"][0]["voters"] = json::array({1}); }));
  // Optional members accept an explicit null in the same way as being absent.
  EXPECT_TRUE(edit([](json& v) { v["items"][0]["group_slot"] = nullptr; v["items"][0]["file"] = nullptr; v["shown"] = nullptr; }));
  EXPECT_FALSE(QaWall::deserialize(json::array()));
}

TEST(QaEnums, TextForms) {
  EXPECT_EQ(qa_action_deserialize(json("showfile")), QaAction::showfile);
  // The message lists the accepted names in a fixed order, and the whole text is compared, so a
  // new action changes this expectation.
  EXPECT_EQ(qa_action_deserialize(json("publish")).error().message(),
            "unknown variant `publish`, expected one of `approve`, `answer`, `reopen`, `hide`, `show`, `showfile`, `unshow`");
  EXPECT_FALSE(qa_action_deserialize(json(3)));
  EXPECT_EQ(qa_status_deserialize(json("hidden")), QaStatus::hidden);
  // Names are matched with exact case.
  EXPECT_FALSE(qa_status_deserialize(json("Hidden")));
  EXPECT_EQ(qa_reach_deserialize(json("group")), QaReach::group);
  // Error texts equal the enumerator names.
  EXPECT_EQ(to_text(QaError::qa_attach_invalid), "qa_attach_invalid");
  EXPECT_EQ(to_text(QaError::qa_disabled), "qa_disabled");
}

}  // namespace hw::session::qa_tests
