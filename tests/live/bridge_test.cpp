// The live-session commands through the application's own bridge, headless: a session
// prepared, inspected, given an instant question, paused and ended by page calls.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../shell/headless.hpp"

namespace hw::test {
namespace {

using nlohmann::json;

// The steps share one application process and build on each other, so their order matters: each
// call meets the session state the earlier ones left. A command with nothing to return answers 200
// with the body "null", a refused one answers 422 with a German text.
TEST(SessionCommands, StartAndEndASessionThroughTheBridge) {
  HeadlessProcess app;
  // Stops the test here, since without a port no later call could reach the application.
  ASSERT_GT(app.port(), 0) << app.line();

  // Without a session, reading the state succeeds with JSON null, while a command that would
  // change it is refused.
  auto none = app.post("session_current", "{}");
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(none.body, "null");
  auto no_pause = app.post("session_pause", R"({"paused":true,"talk":false})");
  EXPECT_EQ(no_pause.status, 422);
  EXPECT_NE(no_pause.body.find("Keine laufende Session"), std::string::npos) << no_pause.body;

  // The question list is empty, so the request sets allowEmpty along with it.
  auto started = app.post("session_prepare", R"({"joinMode":"anonymous","questionIds":[],"allowEmpty":true})");
  ASSERT_EQ(started.status, 200) << started.body;
  const json info = json::parse(started.body);
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(info["code"].get<std::string>().size(), 6u);
  // Searched in the raw text because the parsed object sorts its keys: this pins that both members
  // are present as null, in this order, at the end of their object.
  EXPECT_NE(started.body.find(R"("saal_url":null,"saal_qr_svg":null})"), std::string::npos);

  // A second start must not replace the running session; the code compared below is still that of
  // the first.
  auto again = app.post("session_prepare", R"({"joinMode":"anonymous","questionIds":[],"allowEmpty":true})");
  EXPECT_EQ(again.status, 422);
  EXPECT_NE(again.body.find("Es läuft bereits eine Session"), std::string::npos) << again.body;

  auto current = app.post("session_current", "{}");
  ASSERT_EQ(current.status, 200);
  const json cur = json::parse(current.body);
  EXPECT_EQ(cur["code"], info["code"]);
  EXPECT_EQ(cur["join_mode"], "anonymous");
  EXPECT_EQ(cur["paused"], false);

  auto instant = app.post("session_add_instant_question", R"({"qtype":"poll","choiceCount":3})");
  ASSERT_EQ(instant.status, 200) << instant.body;
  // Raw text again: the bare JSON number 1, not a quoted string.
  EXPECT_EQ(instant.body, "1");
  // Requests the engine refuses come back with its German text.
  auto removed = app.post("session_remove_participant", R"({"clientId":"plenum"})");
  EXPECT_EQ(removed.status, 422);
  EXPECT_NE(removed.body.find("Übergang im aktuellen Status nicht erlaubt"), std::string::npos) << removed.body;
  // The blanks and capitals are deliberate: "  EN " is read back as "en".
  ASSERT_EQ(app.post("session_set_question_lang", R"({"lang":"  EN "})").status, 200);
  EXPECT_EQ(json::parse(app.post("session_current", "{}").body)["question_lang"], "en");
  auto podium = app.post("session_podium", R"({"show":false})");
  ASSERT_EQ(podium.status, 200) << podium.body;
  EXPECT_EQ(podium.body, "null");
  // The command refused at the start now succeeds, and its talk flag shows up in the state as
  // pause_talk.
  ASSERT_EQ(app.post("session_pause", R"({"paused":true,"talk":true})").status, 200);
  EXPECT_EQ(json::parse(app.post("session_current", "{}").body)["pause_talk"], true);

  auto ended = app.post("session_end", "{}");
  ASSERT_EQ(ended.status, 200) << ended.body;
  EXPECT_EQ(ended.body, "null");
  EXPECT_EQ(app.post("session_current", "{}").body, "null");
  // Ending without a session is no error, unlike pausing: a repeated end gives the same answer.
  EXPECT_EQ(app.post("session_end", "{}").body, "null");
}

// The overlay belongs to the running session: ending or suspending it disarms the overlay,
// and the commands that move it refuse afterwards.
TEST(SessionCommands, EndingOrSuspendingTheSessionDisarmsTheOverlay) {
  // Both rounds use one process, so the second also shows that a session can start and the overlay
  // be armed again after the first round's end.
  HeadlessProcess app;
  ASSERT_GT(app.port(), 0) << app.line();
  const std::string start = R"({"joinMode":"anonymous","questionIds":[],"allowEmpty":true})";
  const std::string arm = R"({"ecke":"oben-links","bildschirm":"haupt","grossAnteil":80,"grossLage":"oben-mitte"})";
  for (const char* how : {"session_end", "session_suspend"}) {
    SCOPED_TRACE(how);
    ASSERT_EQ(app.post("session_prepare", start).status, 200);
    auto armed = app.post("overlay_aktivieren", arm);
    ASSERT_EQ(armed.status, 200) << armed.body;
    // Succeeds while armed, so the refusal of the same request further down comes from the session
    // being gone.
    ASSERT_EQ(app.post("overlay_weiter", "{}").status, 200);
    EXPECT_EQ(json::parse(app.post("overlay_stand", "{}").body)["aktiv"], true);

    auto gone = app.post(how, "{}");
    ASSERT_EQ(gone.status, 200) << gone.body;
    // The overlay's state stays readable without a session; only moving it is refused.
    const json stand = json::parse(app.post("overlay_stand", "{}").body);
    EXPECT_EQ(stand["aktiv"], false);
    EXPECT_EQ(stand["modus"], "aus");
    auto refused = app.post("overlay_weiter", "{}");
    EXPECT_EQ(refused.status, 422);
    EXPECT_NE(refused.body.find("Das Overlay gibt es nur während einer Session."), std::string::npos) << refused.body;
  }
}

// A start is refused while the second cockpit window holds an open dialog, unless that
// window asks itself; a start closes the second window.
TEST(SessionCommands, TheSecondWindowsOpenDialogHoldsBackAStartFromTheCockpit) {
  HeadlessProcess app;
  ASSERT_GT(app.port(), 0) << app.line();
  const std::string prepare = R"({"joinMode":"anonymous","questionIds":[],"allowEmpty":true})";
  // Asks afresh on each call, so every check sees the windows open at that moment.
  auto windows = [&] { return json::parse(app.post("plugin:window|get_all_windows", "{}").body); };

  ASSERT_EQ(app.post("second_window_open", R"({"route":"/cockpit/pool"})").status, 200);
  ASSERT_EQ(app.post("second_window_busy", R"({"busy":true})").status, 200);
  auto refused = app.post("session_prepare", prepare);
  EXPECT_EQ(refused.status, 422);
  EXPECT_NE(refused.body.find("Im zweiten Fenster ist noch ein Dialog offen."), std::string::npos) << refused.body;
  // The refused start leaves things as they were: no session, and the second window still open.
  EXPECT_EQ(app.post("session_current", "{}").body, "null");
  EXPECT_NE(windows().dump().find("cockpit2"), std::string::npos);

  // The same body as the refused request, with the busy flag still set: only the header naming the
  // asking window differs.
  auto started = app.post("session_prepare", prepare, {{"X-HallWerk-Window", "cockpit2"}});
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(windows().dump().find("cockpit2"), std::string::npos) << windows().dump();
  // Ended here because a start during a running session would be refused.
  ASSERT_EQ(app.post("session_end", "{}").status, 200);

  // Without a busy second window the cockpit starts as before.
  ASSERT_EQ(app.post("second_window_open", R"({"route":"/cockpit/pool"})").status, 200);
  // Sent without the header: the busy flag set for the earlier window does not carry over to the
  // newly opened one.
  ASSERT_EQ(app.post("session_prepare", prepare).status, 200);
  EXPECT_EQ(windows().dump().find("cockpit2"), std::string::npos);
  ASSERT_EQ(app.post("session_end", "{}").status, 200);
}

}  // namespace
}  // namespace hw::test
