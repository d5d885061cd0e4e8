// The lecturer's controls of the question wall and the hand-outs of the running session.
#include <gtest/gtest.h>

#include <fstream>

#include "live_fixture.hpp"
#include "session/relay/marks.hpp"

namespace hw::test {
namespace {

using nlohmann::json;

// Drives one question through the wall: it is asked while moderated, then tagged, shown, and
// finally taken down when the wall is switched off. Later checks build on the state left by
// earlier steps, so the order matters.
TEST_F(LiveCommands, WallSettingsTagsAndActions) {
  start();
  join(1);
  // A command that succeeds without a result answers with a null body.
  ASSERT_EQ(call("session_qa_set", {{"enabled", true}, {"moderated", true}, {"allAllowed", true}}).body, nullptr);
  tell(session::EngineMsg{session::EngineMsg::QaAsk{device(1), "Warum?", nullptr, session::QaReach::all}});
  // The question went straight to the engine without a reply, so the test looks for it in a
  // snapshot. The size is asserted again below because reading an id from an empty list would
  // throw.
  json snap = snapshot([](const json& s) { return s["qa"]["items"].size() == 1; });
  ASSERT_EQ(snap["qa"]["items"].size(), 1u);
  const auto id = snap["qa"]["items"][0]["id"].get<std::uint32_t>();
  EXPECT_EQ(snap["qa"]["items"][0]["status"], "pending");

  // A null refusal means the command must succeed with a null body. Otherwise it is the message
  // expected beside the code "invalid".
  struct Step {
    const char* command;
    json args;
    const char* refusal;
  };
  // The valid tag comes before the refused one of 31 characters, so the check after the loop also
  // shows that a refused tag leaves the old one in place. Showing comes last and is the one action
  // that succeeds.
  const std::vector<Step> steps = {
      {"session_qa_hide_below", {{"n", 51}}, nullptr},
      {"session_qa_tag", {{"id", id}, {"tag", " Wichtig \t jetzt "}}, nullptr},
      {"session_qa_tag", {{"id", id}, {"tag", std::string(31, 'x')}}, kNotNow},
      {"session_qa_tag", {{"id", 999}, {"tag", "x"}}, kNotNow},
      {"session_qa_action", {{"id", 999}, {"action", "approve"}}, kNotNow},
      {"session_qa_action", {{"id", id}, {"action", "showfile"}}, kNotNow},
      {"session_qa_action", {{"id", id}, {"action", json{{"show", nullptr}}}}, nullptr},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.command) + " " + s.args.dump());
    const Reply r = call(s.command, s.args);
    const json expected = s.refusal ? json{{"code", "invalid"}, {"message", s.refusal}} : json();
    EXPECT_EQ(r.body, expected);
  }
  snap = snapshot([](const json& s) { return !s["qa"]["shown"].is_null(); });
  // The 51 was accepted without a refusal but is held as 50.
  EXPECT_EQ(snap["qa"]["hide_below"], 50);
  EXPECT_EQ(snap["qa"]["shown"], id);
  // Blanks at both ends are gone, and the inner run of space, tab and space has become one space.
  EXPECT_EQ(snap["qa"]["items"][0]["tag"], "Wichtig jetzt");
  // No approve step succeeded for this question, so showing it is what moved it from pending to
  // open.
  EXPECT_EQ(snap["qa"]["items"][0]["status"], "open");

  ASSERT_EQ(call("session_qa_set", {{"enabled", false}, {"moderated", false}, {"allAllowed", false}}).body, nullptr);
  snap = snapshot([](const json& s) { return s["qa"]["enabled"] == false; });
  // Switching the wall off clears what is shown but keeps the question in the list.
  EXPECT_TRUE(snap["qa"]["shown"].is_null());
  EXPECT_EQ(snap["qa"]["items"].size(), 1u);
}

// One valid file object as the upload store makes it.
json file_object(char digit = 'a', const std::string& ext = "pdf") {
  // Pairs that start with a string become a JSON object with exactly these four members. The cases
  // below spoil one property of it at a time.
  return {{"ref", std::string(64, digit) + "." + ext}, {"name", "blatt.pdf"}, {"mime", "application/pdf"}, {"size", 10}};
}

// Accepted hand-outs pile up in the session, and the snapshot at the end finds them by position. A
// new accepted case therefore shifts the indexes and the total checked there.
TEST_F(LiveCommands, HandOutsAreCheckedThenCountTheirRecipients) {
  start();
  join(1);
  join(2);
  const json none = json::array();
  auto send = [&](json files, json text, json groups, json clients) {
    json a{{"files", std::move(files)}, {"groups", std::move(groups)}, {"clients", std::move(clients)}};
    // A null text is left out of the arguments, so "no text" tests a missing member, not a null
    // one.
    if (!text.is_null()) a["text"] = std::move(text);
    return call("session_send_files", a);
  };
  const json invalid_files{{"code", "invalid"}, {"message", "Keine gültigen Dateien (höchstens 10)"}};
  const json empty_message{{"code", "invalid"}, {"message", "Nachricht ist leer"}};
  json eleven = json::array();
  for (int i = 0; i < 11; ++i) eleven.push_back(file_object());
  json ten = eleven;
  ten.erase(ten.begin());
  json fifth = file_object();
  // Four members are valid, so one unknown member more is enough for a refusal.
  fifth["extra"] = 1;
  json short_ref = file_object();
  // One digit short of the 64 that a ref needs.
  short_ref["ref"] = std::string(63, 'a') + ".pdf";
  json long_name = file_object();
  long_name["name"] = std::string(121, 'n');

  // The expected value is either the whole error object or the number of recipients.
  struct Case {
    const char* name;
    json files, text, groups, clients;
    json expected;
  };
  // Eight cases are refused and four accepted. The accepted ones become hand-outs 0 to 3: ten
  // files, upper-case digits, one person, and the group that reaches nobody. Capitals pass among
  // the digits of a ref but not in its extension.
  const std::vector<Case> cases = {
      {"blank text", none, "   ", none, none, empty_message},
      {"no text", none, nullptr, none, none, empty_message},
      {"eleven files", eleven, nullptr, none, none, invalid_files},
      {"fifth member", json::array({fifth}), nullptr, none, none, invalid_files},
      {"short ref", json::array({short_ref}), nullptr, none, none, invalid_files},
      {"capital extension", json::array({file_object('a', "PDF")}), nullptr, none, none, invalid_files},
      {"long name", json::array({long_name}), nullptr, none, none, invalid_files},
      {"not an object", json::array({"x"}), nullptr, none, none, invalid_files},
      {"ten files to all", ten, nullptr, none, none, 2},
      {"upper-case digits", json::array({file_object('A')}), "Hallo", none, none, 2},
      {"persons win over groups", none, "Nur du", json::array({"group-r1-g1"}), json::array({device(1)}), 1},
      {"groups without a group phase", none, "Gruppe", json::array({"group-r1-g1"}), none, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(c.files, c.text, c.groups, c.clients).body, c.expected);
  }

  // Over a relay without file storage only texts pass, and that check comes first.
  session::relay::set_relay_file_mode(1);
  EXPECT_EQ(send(eleven, nullptr, none, none).body,
            (json{{"code", "invalid"}, {"message", "Über dieses Relay lassen sich noch keine Dateien senden"}}));
  EXPECT_EQ(send(none, "Text geht", none, none).body, 2);
  // The mode is set by a free function and not on this session, so it is put back. Only EXPECT
  // checks stand in between, so a failure there cannot skip this line.
  session::relay::set_relay_file_mode(0);

  // Trimming comes before the cut to 500: cutting first would keep two blanks and only 498 of the
  // x characters.
  EXPECT_EQ(send(none, "  " + std::string(600, 'x') + "  ", none, none).body, 2);
  // Four hand-outs from the table and the two texts sent after it make six.
  const json snap = snapshot([](const json& s) { return s["handouts"].size() == 6; });
  ASSERT_EQ(snap["handouts"].size(), 6u) << snap["handouts"].dump();
  EXPECT_EQ(snap["handouts"].back()["text"], std::string(500, 'x'));
  EXPECT_EQ(snap["handouts"][0]["files"].size(), 10u);
  // The snapshot names a file by name and size only; ref and mime are left out.
  EXPECT_EQ(snap["handouts"][0]["files"][0], json::parse(R"({"name":"blatt.pdf","size":10})"));
  EXPECT_EQ(snap["handouts"][2]["to"], "personen");
  // A hand-out that reached nobody is still listed.
  EXPECT_EQ(snap["handouts"][3]["recipients"], 0);
}

// The same content arrives three times, twice by path and once as Base64, and must give the same
// reply and a single stored row.
TEST_F(LiveCommands, HandOutFilesAreStoredFromAPathOrFromBase64) {
  const auto path = dir_ / "notes.txt";
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // command reads it.
  std::ofstream(path) << "hallo";
  const Reply first = call("handout_add_path", {{"path", path.string()}});
  ASSERT_TRUE(first.ok) << first.body.dump();
  EXPECT_EQ(first.body["name"], "notes.txt");
  EXPECT_EQ(first.body["mime"], "text/plain");
  EXPECT_EQ(first.body["size"], 5);
  EXPECT_EQ(call("handout_add_path", {{"path", path.string()}}).body, first.body);
  // The whole reply has to match, so the folders in front of the last backslash must be dropped
  // from the name.
  EXPECT_EQ(call("handout_add_bytes", {{"name", "C:\\Kurs\\notes.txt"}, {"dataBase64", "aGFsbG8="}}).body, first.body);
  EXPECT_EQ(integer("SELECT count(*) FROM uploads"), 1);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "media" / first.body["ref"].get<std::string>()));

  const std::string missing = (dir_ / "gone.txt").string();
  EXPECT_EQ(call("handout_add_path", {{"path", missing}}).body,
            (json{{"code", "invalid"}, {"message", missing + ": No such file or directory"}}));
  const auto big = dir_ / "big.txt";
  // One byte above the limit: 20 * 1024 * 1024 + 1 = 20971521.
  std::ofstream(big) << std::string(20 * 1024 * 1024 + 1, 'x');
  EXPECT_EQ(call("handout_add_path", {{"path", big.string()}}).body,
            (json{{"code", "invalid"}, {"message", "Datei größer als 20 MB"}}));

  struct Case {
    std::string data;
    std::string fault;
  };
  // Offsets count from 0 and symbols are given as byte values: the line break is 10 at offset 4,
  // the hyphen 45. In the fourth case the 9 (byte 57) at offset 6 leaves bits set that the padding
  // requires to be zero.
  const std::vector<Case> faults = {
      {"aGFsbG8", "Invalid padding"},
      {"aGFs\nbG8=", "Invalid symbol 10, offset 4."},
      {"aGFs-bG8", "Invalid symbol 45, offset 4."},
      {"aGFsbG9=", "Invalid last symbol 57, offset 6."},
      {"aGFsb", "Invalid input length: 5"},
      {"aG=Fs", "Invalid symbol 61, offset 2."},
      {"aGFsbA===", "Invalid symbol 61, offset 8."},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.data);
    EXPECT_EQ(call("handout_add_bytes", {{"name", "a.txt"}, {"dataBase64", f.data}}).body,
              (json{{"code", "invalid"}, {"message", "a.txt: " + f.fault}}));
  }
  // Empty data is valid Base64, so it is refused for its size, and without the file name in front.
  EXPECT_EQ(call("handout_add_bytes", {{"name", "a.txt"}, {"dataBase64", ""}}).body,
            (json{{"code", "invalid"}, {"message", "Die Datei ist leer"}}));
  // Neither the large file nor the faulty data left a row.
  EXPECT_EQ(integer("SELECT count(*) FROM uploads"), 1);

  // What was stored without a session is sent once one runs.
  start();
  join(1);
  EXPECT_EQ(call("session_send_files", {{"files", json::array({first.body})}, {"groups", json::array()},
                                        {"clients", json::array()}})
                .body,
            1);
}

}  // namespace
}  // namespace hw::test
