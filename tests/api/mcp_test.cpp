// The MCP bridge: the protocol replies, the tool mapping and the cut, and tool calls
// against a running read API.
#include <sys/stat.h>

#include <fstream>

#include "../support/files.hpp"
#include "harness.hpp"
#include "mcp/mcp.hpp"

namespace hw::api::test {
namespace {

using nlohmann::json;

std::string reply(const std::string& line, std::string_view key = "", std::optional<std::string> address = {}) {
  auto r = mcp::dispatch(json::parse(line), key, address);
  return r ? r->dump() : "<none>";
}

TEST(Mcp, ProtocolReplies) {
  EXPECT_EQ(reply(R"({"id":null,"method":"ping"})"), R"({"id":null,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(reply(R"({"id":"a","method":"nix"})"), R"({"error":{"code":-32601,"message":"Method not found"},"id":"a","jsonrpc":"2.0"})");
  EXPECT_EQ(reply(R"({"method":"nix"})"), "<none>");
  EXPECT_EQ(reply(R"([{"id":1,"method":"ping"}])"), "<none>");
  auto init = json::parse(reply(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"));
  EXPECT_EQ(init["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(init["result"]["serverInfo"], json({{"name", "hallwerk"}, {"version", "1.22.0"}}));
  EXPECT_EQ(init["result"]["instructions"].get<std::string>().size(), 270u);
  EXPECT_EQ(json::parse(reply(R"({"id":1,"method":"initialize"})"))["result"]["protocolVersion"], "2025-06-18");
  auto tools = json::parse(reply(R"({"id":2,"method":"tools/list"})"))["result"]["tools"];
  std::vector<std::string> names;
  for (auto& t : tools) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"info", "sessions", "fragen", "antworten", "kennzahlen"}));
  EXPECT_EQ(tools[0]["inputSchema"].dump(), R"({"properties":{},"type":"object"})");
  EXPECT_EQ(tools[4]["inputSchema"]["required"], json({"tabelle"}));
  // No key: the no-key text comes first, whatever the tool.
  auto nokey = json::parse(reply(R"({"id":3,"method":"tools/call","params":{"name":"Info"}})", "   "));
  EXPECT_EQ(nokey["result"]["isError"], true);
  // It leads to the settings card by its name, which only expert mode shows.
  const std::string text = nokey["result"]["content"][0]["text"].get<std::string>();
  EXPECT_NE(text.find("im Expertenmodus unter Einstellungen → Lokale Schnittstelle"), std::string::npos) << text;
  EXPECT_NE(text.find("HALLWERK_SCHLUESSEL"), std::string::npos) << text;
}

TEST(Mcp, ToolMapping) {
  auto q = [](std::string_view tool, const char* args) -> std::string {
    auto m = mcp::map_call(tool, json::parse(args));
    if (auto* e = std::get_if<std::string>(&m)) return "! " + *e;
    std::string out = std::get<mcp::Mapped>(m).path;
    for (auto& [n, v] : std::get<mcp::Mapped>(m).query) out += " " + n + "=" + v;
    return out;
  };
  EXPECT_EQ(q("sessions", "{}"), "/sessions format=csv");
  EXPECT_EQ(q("antworten", R"({"tage":7,"kurs":" A","von":"heute"})"), "/antworten von=heute kurs= A tage=7 format=csv");
  EXPECT_EQ(q("info", R"({"kurs":"A"})"), " kurs=A");
  EXPECT_EQ(q("fragen", R"({"tage":7.0,"kurs_id":"7","thema_id":-3,"kurs":"  ","session_id":5})"),
            "/fragen thema_id=-3 format=csv");
  EXPECT_EQ(q("kennzahlen", R"({"tabelle":"bilanz"})"), "/bilanz format=csv");
  for (const char* bad : {"{}", R"({"tabelle":"Themen"})", R"({"tabelle":"fragen_kennzahlen"})"})
    EXPECT_EQ(q("kennzahlen", bad), "! tabelle: fragen-kennzahlen, themen oder bilanz") << bad;
  EXPECT_EQ(q("Info", "{}"), "! Unbekanntes Werkzeug: Info");
  EXPECT_EQ(q("", "{}"), "! Unbekanntes Werkzeug: ");
  EXPECT_EQ(mcp::candidates(std::string("http://h:1/api/v1//")), std::vector<std::string>{"http://h:1/api/v1"});
}

// Without HALLWERK_ADRESSE the bridge asks only the address the running instance wrote
// into the application folder: nothing that merely listens on one of the ports.
TEST_F(Api, BridgeFindsTheRunningApiOnlyThroughItsAddressFile) {
  const std::filesystem::path file = dienst->ordner / kAddressFile;
  ::setenv("HALLWERK_APP_DIR", dienst->ordner.c_str(), 1);
  EXPECT_TRUE(mcp::candidates(std::nullopt).empty()) << "nothing running, nothing asked";
  const std::string key = switch_on();
  const std::string base = "http://127.0.0.1:" + std::to_string(port()) + "/api/v1";
  EXPECT_EQ(hw::test::slurp(file), base + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(mcp::candidates(std::nullopt), std::vector<std::string>{base});
  auto info = json::parse(reply(R"({"id":7,"method":"tools/call","params":{"name":"info"}})", key, std::nullopt));
  EXPECT_EQ(info["result"]["isError"], false) << info;

  // A file another user could have changed, or one naming another host, is not believed.
  ::chmod(file.c_str(), 0620);
  EXPECT_TRUE(mcp::candidates(std::nullopt).empty());
  ::chmod(file.c_str(), 0600);
  for (const char* other : {"http://192.0.2.1:8716/api/v1", "http://127.0.0.1:8716@192.0.2.1/api/v1",
                            "http://127.0.0.1:8716/x", "https://127.0.0.1:8716/api/v1"}) {
    std::ofstream(file) << other << "\n";
    EXPECT_TRUE(mcp::candidates(std::nullopt).empty()) << other;
  }
  std::ofstream(file) << base << "\n";
  run(stop_server(dienst));
  EXPECT_FALSE(std::filesystem::exists(file)) << "gone with the server";
  ::unsetenv("HALLWERK_APP_DIR");
}

TEST(Mcp, Cut) {
  const std::string note = "\n[gekürzt — bitte mit session_id, kurs, thema oder tage eingrenzen]\n";
  std::string exact(200'000, 'x');
  EXPECT_EQ(mcp::cut(exact), exact);
  EXPECT_EQ(mcp::cut(exact + "y"), exact + note);
  std::string lines = "kopf\n" + std::string(199'990, 'a') + "\n" + std::string(50, 'b');
  EXPECT_EQ(mcp::cut(lines), "kopf\n" + std::string(199'990, 'a') + "\n" + note);
  std::string wide;
  for (int i = 0; i < 200'001; ++i) wide += "ä";
  auto c = mcp::cut(wide);
  EXPECT_EQ(c.size(), 400'000u + note.size());
}

TEST_F(Api, BridgeCallsTheRunningApi) {
  const std::string key = switch_on();
  const std::string base = "http://127.0.0.1:" + std::to_string(port()) + "/api/v1/";
  auto call = [&](const char* params, std::string_view k) {
    return json::parse(reply(std::string(R"({"id":7,"method":"tools/call","params":)") + params + "}", k, base));
  };
  auto info = call(R"({"name":"info"})", key);
  EXPECT_EQ(info["result"]["isError"], false);
  EXPECT_EQ(json::parse(info["result"]["content"][0]["text"].get<std::string>())["name"], "HallWerk");
  auto sessions = call(R"({"name":"sessions","arguments":{"kurs":"Kurs A"}})", key);
  EXPECT_EQ(sessions["result"]["isError"], false);
  EXPECT_TRUE(sessions["result"]["content"][0]["text"].get<std::string>().starts_with("nutzer_id,nutzer,session_id,"));
  auto wrong = call(R"({"name":"antworten"})", "hw_falsch");
  EXPECT_EQ(wrong["result"]["isError"], true);
  const std::string text = wrong["result"]["content"][0]["text"];
  EXPECT_TRUE(text.starts_with("HallWerk meldet (401): Zugangsschlüssel fehlt")) << text;
  EXPECT_EQ(text.find("hw_falsch"), std::string::npos);
  auto bad = call(R"({"name":"kennzahlen","arguments":{"tabelle":"themen","session_id":"1"}})", key);
  EXPECT_TRUE(bad["result"]["content"][0]["text"].get<std::string>().starts_with("HallWerk meldet (400): "));
  run(stop_server(dienst));
  auto gone = call(R"({"name":"info"})", key);
  const std::string g = gone["result"]["content"][0]["text"];
  EXPECT_TRUE(g.starts_with("Die Lese-Schnittstelle ist nicht erreichbar. Läuft HallWerk, und ist die Schnittstelle "
                            "unter Einstellungen → Lokale Schnittstelle (im Expertenmodus) eingeschaltet? "
                            "(http://127.0.0.1:"))
      << g;
  EXPECT_EQ(g.find(key), std::string::npos);
}

}  // namespace
}  // namespace hw::api::test
