// The loopback bridge of the real headless process, over real HTTP and WebSocket.
#include <filesystem>
#include <fstream>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "headless.hpp"
#include "platform/secrets.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"

namespace hw::test {
namespace {

// The JSON form of a string, quoted and escaped, as the bridge sends string results and its own
// refusals.
std::string str(const std::string& s) { return nlohmann::json(s).dump(); }

// One headless process serves the whole suite, started before its first test and deleted after its
// last. What a test leaves there, such as topics, media files or the page language, is met by the
// tests after it, so a test has to put back what others compare with. Tests that need a fresh
// store, or that stop the process, are plain TESTs with a HeadlessProcess of their own.
class Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { proc_ = new HeadlessProcess(); }
  static void TearDownTestSuite() {
    delete proc_;
    proc_ = nullptr;
  }
  // A fatal failure in SetUp makes gtest skip the test's body, so a process that did not come up
  // is reported with its line instead of as a row of failed requests.
  void SetUp() override { ASSERT_NE(proc_->port(), 0) << "line: " << proc_->line(); }
  const HeadlessProcess& p() { return *proc_; }
  static HeadlessProcess* proc_;
};
HeadlessProcess* Bridge::proc_ = nullptr;

TEST(HeadlessStart, PrintsExactlyOneLineAndEndsCleanly) {
  HeadlessProcess proc;
  EXPECT_NE(proc.port(), 0) << proc.line();
  EXPECT_EQ(proc.post("app_version", "{}").body, str("1.22.0"));
  EXPECT_EQ(proc.stop(), "");
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first; a process
  // ended by a signal fails here too.
  EXPECT_TRUE(WIFEXITED(proc.exit_status()) && WEXITSTATUS(proc.exit_status()) == 0);
}

TEST_F(Bridge, RequestsThatAreRefusedBeforeAnythingRuns) {
  const std::string port = std::to_string(p().port());
  struct Case {
    std::string what, command, body;
    std::map<std::string, std::string> headers;
    int status;
  };
  const std::vector<Case> cases{
      {"no token", "topic_create", R"({"name":"x"})", {{"X-HallWerk-Token", ""}}, 401},
      {"wrong token", "topic_create", R"({"name":"x"})", {{"X-HallWerk-Token", std::string(64, '0')}}, 401},
      {"foreign host", "app_version", "{}", {{"Host", "evil.example:" + port}}, 403},
      {"other port", "app_version", "{}", {{"Host", "127.0.0.1:1"}}, 403},
      {"foreign origin", "app_version", "{}", {{"Origin", "http://evil.example"}}, 403},
      {"null origin", "app_version", "{}", {{"Origin", "null"}}, 403},
      {"own origin", "app_version", "{}", {{"Origin", "http://127.0.0.1:" + port}}, 200},
      {"localhost host", "app_version", "{}", {{"Host", "localhost:" + port}}, 200},
      {"unknown", "topic_creat", "{}", {}, 404},
      {"case differs", "Topic_Create", "{}", {}, 404},
  };
  for (const auto& c : cases) EXPECT_EQ(p().post(c.command, c.body, c.headers).status, c.status) << c.what;
  EXPECT_EQ(p().post("topic_creat", "{}").body, str("Command topic_creat not found"));
  // Nothing ran for the refused topic_create calls.
  auto tree = nlohmann::json::parse(p().post("topics_tree", "{}").body);
  // A status alone would not show that the command was held back; a topic named "x" in the tree
  // would mean it ran before the refusal.
  for (const auto& t : tree) EXPECT_NE(t["name"], "x");
  // Without such headers a browser does not let a page of another origin read the reply.
  EXPECT_EQ(p().last_headers().find("Access-Control"), std::string::npos);
}

// The printed address opens the cockpit in any browser: its files need no token, each
// comes with the pages' policy and no caching rule; the commands still need the token,
// and Host and Origin are checked for the files too.
TEST_F(Bridge, TheCockpitsFilesNeedNoTokenTheCommandsDo) {
  const std::map<std::string, std::string> no_token{{"X-HallWerk-Token", ""}, {"Content-Type", ""}};
  auto root = p().request("GET", "/", "", no_token);
  EXPECT_EQ(root.status, 200);
  // The expected page comes from the table linked into this test, so the test and the headless
  // program have to be built with the same assets.
  EXPECT_EQ(root.body, shell::page_request("/index.html").body);
  // Copied, because the helper keeps the headers of the latest request and the loop below replaces
  // them.
  const std::string headers = p().last_headers();
  EXPECT_NE(headers.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("\r\nContent-Security-Policy: " + shell::page_csp(false) + "\r\n"), std::string::npos)
      << headers;
  EXPECT_EQ(headers.find("Cache-Control"), std::string::npos) << headers;
  for (const auto& a : shell::cockpit_assets()) {
    auto r = p().request("GET", std::string(a.path), "", no_token);
    EXPECT_EQ(r.status, 200) << a.path;
    // Both sides are whole files, some of them binary, so the comparison sits in EXPECT_TRUE and a
    // failure prints just the path.
    EXPECT_TRUE(r.body == shell::decompress(a.data).value_or("")) << a.path;
  }
  EXPECT_EQ(p().request("GET", "/cockpit/pool?x=1", "", no_token).body, root.body);

  const std::string port = std::to_string(p().port());
  struct Case {
    std::string what, method, target;
    std::map<std::string, std::string> headers;
    int status;
  };
  // The expected codes also fix an order of checks. A foreign host without a token gets 403, so
  // Host and Origin come before the token. A GET on a command gets 401 without the token and 404
  // with it, so the token comes before the look at method and route. A POST to a page needs the
  // token as well.
  const std::vector<Case> cases{
      {"command without token", "POST", "/ipc/app_version", {{"X-HallWerk-Token", ""}}, 401},
      {"command by GET without token", "GET", "/ipc/app_version", {{"X-HallWerk-Token", ""}}, 401},
      {"command by GET with token", "GET", "/ipc/app_version", {}, 404},
      {"events without upgrade", "GET", "/ipc/events", {{"X-HallWerk-Token", ""}}, 401},
      {"POST to a page", "POST", "/", {{"X-HallWerk-Token", ""}}, 401},
      {"page for a foreign host", "GET", "/", {{"X-HallWerk-Token", ""}, {"Host", "evil.example:" + port}}, 403},
      {"file for a foreign origin", "GET", "/index.html", {{"X-HallWerk-Token", ""}, {"Origin", "http://evil.example"}}, 403},
      {"file for its own origin", "GET", "/index.html", {{"X-HallWerk-Token", ""}, {"Origin", "http://127.0.0.1:" + port}}, 200},
  };
  for (const auto& c : cases) EXPECT_EQ(p().request(c.method, c.target, "", c.headers).status, c.status) << c.what;
}

// Without a display the dialogs say so, and a page in a browser trades files through the
// file routes instead: each needs the token; a received file keeps only a plain extension
// and is the owner's alone; a reserved path is taken once, and only after it was written.
TEST_F(Bridge, FilesOfABrowserPageGoThroughTheTokenCheckedFileRoutes) {
  // A 200 with this record, not an error: the page can tell from it that no dialog will open and
  // turn to the file routes.
  EXPECT_EQ(p().post("plugin:dialog|save", "{}").body, R"({"noDialog":true})");
  const std::map<std::string, std::string> no_token{{"X-HallWerk-Token", ""}};
  const std::map<std::string, std::string> bytes{{"Content-Type", "application/octet-stream"}};
  EXPECT_EQ(p().request("POST", "/ipc/files/upload?name=a.csv", "x", no_token).status, 401);
  EXPECT_EQ(p().request("POST", "/ipc/files/reserve?name=a.csv", "", no_token).status, 401);

  // The name decodes to "../../Liste.CSV". Of that, just the extension survives, in lower case;
  // the folders and the word "Liste" must not reach the stored path.
  auto up = p().request("POST", "/ipc/files/upload?name=..%2F..%2FListe.CSV", "Name;Punkte\n", bytes);
  ASSERT_EQ(up.status, 200) << up.body;
  const std::filesystem::path got = nlohmann::json::parse(up.body).get<std::string>();
  EXPECT_EQ(got.extension(), ".csv");
  EXPECT_EQ(got.filename().string().find("Liste"), std::string::npos);
  namespace fs = std::filesystem;
  // Masking with perms::all leaves out the set-id and sticky bits; the rest must be exactly read
  // and write for the owner, and for the folder the owner's full rights and nobody else's.
  EXPECT_EQ(fs::status(got).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(got.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  std::ifstream in(got, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Name;Punkte\n");
  // "bild.p%2Fng" decodes to "bild.p/ng". An extension with a slash in it is not a plain one, so
  // the stored file gets none at all.
  auto odd = p().request("POST", "/ipc/files/upload?name=bild.p%2Fng", "x", bytes);
  EXPECT_EQ(fs::path(nlohmann::json::parse(odd.body).get<std::string>()).extension(), "");

  // A reservation gives two handles to one file: the path, for whoever writes it, and the id,
  // under which the page fetches it afterwards.
  auto res = nlohmann::json::parse(p().request("POST", "/ipc/files/reserve?name=Fragen.xlsx", "", bytes).body);
  const std::string id = res["id"], path = res["path"];
  EXPECT_EQ(fs::path(path).extension(), ".xlsx");
  // This early try must not use up the reservation, since the same id has to succeed once the file
  // is there.
  EXPECT_EQ(p().request("GET", "/ipc/files/" + id, "", {}).status, 404) << "nothing written yet";
  // The temporary stream flushes and closes at the end of this statement, so the file is complete
  // before the next request asks for it.
  std::ofstream(path) << "workbook";
  EXPECT_EQ(p().request("GET", "/ipc/files/" + id, "", no_token).status, 401);
  auto taken = p().request("GET", "/ipc/files/" + id, "", {});
  EXPECT_EQ(taken.status, 200);
  EXPECT_EQ(taken.body, "workbook");
  // Taking the file removes it from the disk, and its id is used up with it.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(p().request("GET", "/ipc/files/" + id, "", {}).status, 404) << "taken once";
  // An uploaded file lies on the disk too, but its name was never given out as an id, so it cannot
  // be fetched back this way.
  EXPECT_EQ(p().request("GET", "/ipc/files/" + got.filename().string(), "", {}).status, 404) << "only reserved ids";
}

// Pictures reach the pages at /media/<name> without the token (an <img> sends none),
// but only a name of the stored form reaches the media folder: a file there under
// another name, a path or an escape are all answered 404. An SVG is sandboxed.
TEST_F(Bridge, MediaFilesOnlyUnderTheirStoredName) {
  const std::filesystem::path media = p().dir() / "media";
  std::filesystem::create_directories(media);
  // The stored form is 64 lower-case hexadecimal digits and an extension; repeated letters make
  // names of that form without computing any.
  const std::string png = std::string(64, 'a') + ".png", svg = std::string(64, 'b') + ".svg";
  auto put = [&](const std::filesystem::path& f, const std::string& bytes) { std::ofstream(f, std::ios::binary) << bytes; };
  put(media / png, "\x89PNG-bytes");
  put(media / svg, "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>");
  put(media / "plain.png", "\x89PNG-other");
  // A file that really exists just above the media folder. Without it the 404s for the paths
  // leading out would prove nothing, as there would be nothing to find.
  put(p().dir() / (std::string(64, 'c') + ".png"), "outside");
  const std::map<std::string, std::string> no_token{{"X-HallWerk-Token", ""}, {"Content-Type", ""}};

  // The query is not part of the name, so a page may add one without losing the picture.
  auto r = p().request("GET", "/media/" + png + "?v=2", "", no_token);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "\x89PNG-bytes");
  std::string h = p().last_headers();
  EXPECT_NE(h.find("\r\nContent-Type: image/png\r\n"), std::string::npos) << h;
  EXPECT_NE(h.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << h;

  EXPECT_EQ(p().request("GET", "/media/" + svg, "", no_token).status, 200);
  h = p().last_headers();
  EXPECT_NE(h.find("\r\nContent-Type: image/svg+xml\r\n"), std::string::npos) << h;
  // An SVG opened by itself is a document that could run its script. The sandbox directive without
  // allow-scripts prevents that, and default-src 'none' keeps it from loading anything; inline
  // styles stay allowed so that drawings keep their look.
  EXPECT_NE(h.find("\r\nContent-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; sandbox\r\n"),
            std::string::npos)
      << h;
  EXPECT_NE(h.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << h;

  std::string upper = png;
  upper[0] = 'A';
  const std::string port = std::to_string(p().port());
  // "%61" is the letter a, so "/media/%61" with the rest of the name would decode to the stored
  // PNG. Its 404 shows that the name is judged as it was sent, before any decoding. The plain.png
  // case asks for a file that exists in the folder, so there it is the form of the name that is
  // refused.
  const std::vector<std::pair<std::string, std::string>> refused{
      {"another name in the folder", "/media/plain.png"},
      {"upper-case digits", "/media/" + upper},
      {"missing file", "/media/" + std::string(64, 'd') + ".png"},
      {"out of the folder", "/media/../" + std::string(64, 'c') + ".png"},
      {"escaped slash", "/media/..%2F" + std::string(64, 'c') + ".png"},
      {"escaped digit", "/media/%61" + png.substr(1)},
      {"no extension", "/media/" + std::string(64, 'a')},
      {"the folder", "/media/"},
  };
  for (const auto& [what, target] : refused) {
    auto no = p().request("GET", target, "", no_token);
    EXPECT_EQ(no.status, 404) << what;
    // The bytes must not slip out under an error status either; each PNG written above has these
    // letters in it.
    EXPECT_EQ(no.body.find("PNG"), std::string::npos) << what;
  }
  // Doing without the token does not lift the origin check: the same picture that was served above
  // is refused here.
  EXPECT_EQ(p().request("GET", "/media/" + png, "", {{"X-HallWerk-Token", ""}, {"Origin", "http://evil.example"}}).status,
            403);
}

// The page's road for a password: all values read at its start, one set (a plain one it
// found is handed over the same way), one deleted; none lands readable in the folder.
// A picture the pages stored is shown by its address under /media/, without the token
// (an image element cannot send it); anything that is not a stored name is not found.
TEST_F(Bridge, StoredPicturesAreServedUnderMedia) {
  // A 1 × 1 PNG.
  const std::string png_b64 =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  // Storing goes through a command and so needs the token. The reply is the name the store gave
  // the picture, as a JSON string, and that name is the last part of its address.
  auto stored = p().post("media_store", R"({"dataBase64":")" + png_b64 + R"(","mime":"image/png"})");
  ASSERT_EQ(stored.status, 200) << stored.body;
  const std::string name = nlohmann::json::parse(stored.body).get<std::string>();
  const std::map<std::string, std::string> no_token{{"X-HallWerk-Token", ""}, {"Content-Type", ""}};
  auto got = p().request("GET", "/media/" + name, "", no_token);
  EXPECT_EQ(got.status, 200);
  // Byte 0 of a PNG is the non-text byte 0x89; the letters follow at positions 1 to 3.
  EXPECT_EQ(got.body.substr(1, 3), "PNG");
  EXPECT_NE(p().last_headers().find("\r\nContent-Type: image/png\r\n"), std::string::npos) << p().last_headers();
  // The first name has the stored form but no file behind it, the second leads out of the folder
  // to the database, the third names no file.
  for (const std::string& bad : std::vector<std::string>{"/media/" + std::string(64, '0') + ".png", "/media/../hallwerk.db", "/media/"})
    EXPECT_EQ(p().request("GET", bad, "", no_token).status, 404) << bad;
}

TEST(ProtectedValues, LoadSetAndDeleteThroughTheCommands) {
  // A process of its own, because the first load has to find no values at all and later loads are
  // compared with the complete set.
  HeadlessProcess p;
  ASSERT_NE(p.port(), 0) << p.line();
  EXPECT_EQ(p.post("protected_values_load", "{}").body, "{}");
  // An umlaut, quotation marks and spaces, so the value has to survive JSON escaping and storage
  // unchanged. That is why the request is built with dump() and not pasted into a literal.
  const std::string pass = "Hörsaal \"A\" 42";
  EXPECT_EQ(p.post("protected_value_set", nlohmann::json{{"name", "conn.wlan.hotspot"}, {"value", pass}}.dump()).body,
            "null");
  EXPECT_EQ(p.post("protected_value_set", R"({"name":"conn.wlan.history:Mensa","value":"x"})").status, 200);
  EXPECT_EQ(nlohmann::json::parse(p.post("protected_values_load", "{}").body),
            (nlohmann::json{{"conn.wlan.hotspot", pass}, {"conn.wlan.history:Mensa", "x"}}));
  EXPECT_EQ(p.post("protected_value_delete", R"({"name":"conn.wlan.history:Mensa"})").body, "null");
  // Deleting a value that is already gone succeeds, so a page need not know whether it is still
  // there.
  EXPECT_EQ(p.post("protected_value_delete", R"({"name":"conn.wlan.history:Mensa"})").status, 200);
  EXPECT_EQ(nlohmann::json::parse(p.post("protected_values_load", "{}").body), (nlohmann::json{{"conn.wlan.hotspot", pass}}));

  auto empty = p.post("protected_value_set", R"({"name":"","value":"x"})");
  EXPECT_EQ(empty.status, 422);
  EXPECT_EQ(empty.body, R"({"code":"invalid","message":"Der Name eines geschützten Werts darf nicht leer sein"})");
  // Fixes that 4,097 bytes are too many; the longest value still accepted is not tested here.
  EXPECT_EQ(p.post("protected_value_set", nlohmann::json{{"name", "n"}, {"value", std::string(4097, 'x')}}.dump()).status,
            422);
  EXPECT_EQ(p.post("protected_value_set", R"({"name":"n"})").status, 422);
  // With a system keyring the values do not lie in the folder and there is no file to look into.
  // Otherwise the data file must exist and must not hold the password as text. The search uses
  // just its first word, since the quotation marks after it could have been stored in escaped
  // form.
  if (!platform::keyring_secret_store("probe")) {
    const auto data = p.dir() / platform::kSecretDataFile;
    ASSERT_TRUE(std::filesystem::exists(data));
    std::ifstream in(data, std::ios::binary);
    const std::string sealed((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(sealed.find("Hörsaal"), std::string::npos);
  }
}

TEST_F(Bridge, BodiesOver64MiBAreRefusedBeforeReading) {
  // Announces 67,108,865 bytes, one more than 64 MiB, and sends none. The 413 can only come from
  // the header; a bridge that waited for the body would not answer.
  auto r = p().request("POST", "/ipc/topics_tree", "",
                       {{"Content-Length", std::to_string((64u << 20) + 1)}});
  EXPECT_EQ(r.status, 413);
  // A chunked body announces no total, so here the limit has to be kept while reading. The request
  // is written by hand because it must carry its own framing, and it includes the token so that it
  // is not turned away with 401 first.
  std::string chunked = "POST /ipc/topics_tree HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p().port()) +
                        "\r\nX-HallWerk-Token: " + p().token() +
                        "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  std::string chunk(1 << 20, ' ');
  // Each chunk is hexadecimal 100000, that is 1,048,576 bytes. 65 of them make 65 MiB, which
  // passes the limit with the last one; the chunk of length 0 ends the body.
  for (int i = 0; i < 65; ++i) chunked += "100000\r\n" + chunk + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ(p().send_raw(chunked).status, 413);
}

// These refusals come before the command's own code and are bare JSON strings, unlike the records
// with code and message that a command returns. The texts are compared word for word, so a change
// of wording shows up here.
TEST_F(Bridge, PayloadsTheFrameRefuses) {
  EXPECT_EQ(p().post("topic_create", R"({"parentId":null})").body,
            str("invalid args `name` for command `topic_create`: command topic_create missing required key name"));
  EXPECT_EQ(p().post("topic_rename", R"({"id":"5"})").body,
            str("invalid args `id` for command `topic_rename`: invalid type: string \"5\", expected i64"));
  // With JSON a missing parentId is not what gets reported, but a bytes payload has no keys at
  // all, so the first argument asked for is the one named.
  auto bytes = p().post("topic_create", "\x01\x02", {{"Content-Type", "application/octet-stream"}});
  EXPECT_EQ(bytes.status, 422);
  EXPECT_EQ(bytes.body, str("invalid args `parentId` for command `topic_create`: command topic_create expected a "
                            "value for key parentId but the IPC call used a bytes payload"));
  auto broken = p().post("topics_tree", "{\"a\":");
  EXPECT_EQ(broken.status, 422);
  // Well-formed JSON, 300 arrays deep: the nesting alone is the reason for the refusal, which the
  // text checked below confirms.
  auto deep = p().post("topics_tree", std::string(300, '[') + std::string(300, ']'));
  EXPECT_EQ(deep.status, 422);
  EXPECT_NE(deep.body.find("recursion limit exceeded"), std::string::npos) << deep.body;
}

// Without a display there is no page to print: the call is refused with the reason, and
// no file appears.
TEST_F(Bridge, PrintingToPdfWithoutADisplayIsRefused) {
  const auto target = std::filesystem::temp_directory_path() / "hw-headless-print-never.pdf";
  auto r = p().post("print_window_pdf", nlohmann::json{{"path", target.string()}}.dump());
  EXPECT_EQ(r.status, 422);
  // value() gives an empty string when the key is missing, so a reply without a message fails the
  // comparison instead of throwing.
  EXPECT_EQ(nlohmann::json::parse(r.body).value("message", ""),
            "Drucken nicht möglich: ohne Bildschirm gibt es keine Fensterseite zu drucken");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(Bridge, TopicsQuestionsAndSearchEndToEnd) {
  auto topic = p().post("topic_create", R"({"name":"Thermodynamik","parentId":null})");
  ASSERT_EQ(topic.status, 200) << topic.body;
  // The reply is the new id as a bare JSON number, so its text can be compared with dumped ids
  // below and turned back into a number for the input.
  const std::string id = topic.body;
  auto input = nlohmann::json{{"topic_id", std::stoll(id)},
                              {"qtype", "open"},
                              {"title", "Entropie erklären"},
                              {"options_json", "{}"},
                              {"body_md", "Was ist Entropie?"}};
  // The spaces around the note are there on purpose: the search below must return it trimmed to
  // "merken".
  auto q = p().post("question_create", nlohmann::json{{"input", input}, {"note", "  merken  "}}.dump());
  ASSERT_EQ(q.status, 200) << q.body;

  auto found = p().post("question_search", R"({"filter":{"query":"Entropie"}})");
  ASSERT_EQ(found.status, 200) << found.body;
  auto rows = nlohmann::json::parse(found.body);
  // Fatal, because rows[0] is read next. Exactly one hit also means that neither the sample data
  // nor another test in this shared process may hold a question that matches "Entropie".
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"].dump(), q.body);
  EXPECT_EQ(rows[0]["note"], "merken");

  // ordered_json keeps the keys as they were sent, whereas plain json would sort them and hide a
  // changed order. The empty body is accepted as a call without arguments.
  auto tree = nlohmann::ordered_json::parse(p().post("topics_tree", "").body);
  bool seen = false;
  for (const auto& t : tree)
    if (t["id"].dump() == id) {
      seen = true;
      EXPECT_EQ(t["question_count"], 1);
      std::vector<std::string> keys;
      for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
      EXPECT_EQ(keys, (std::vector<std::string>{"id", "parent_id", "name", "sort_order", "question_count", "time_sum_s",
                                                "untimed_count", "archived", "is_sample", "created_at", "updated_at",
                                                "i18n_json", "scenarios", "note"}));
    }
  // Without this the test would pass if the new topic were missing from the tree, as the checks
  // inside the loop would never run.
  EXPECT_TRUE(seen);

  // A body's refusal is the error record, in the language the pages set.
  EXPECT_EQ(p().post("topic_create", R"({"name":"   "})").body,
            R"({"code":"invalid","message":"Der Themenname darf nicht leer sein"})");
  // The locale is taken in odd case and with a region, and the next refusal comes in English.
  EXPECT_EQ(p().post("ui_locale_set", R"({"locale":"EN-us"})").body, "null");
  auto missing = p().post("topic_note_set", R"({"id":999999,"note":"x"})");
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body, R"({"code":"not_found","message":"Entry not found"})");
  // Back to German: the process is shared, and other tests of the suite compare German messages.
  EXPECT_EQ(p().post("ui_locale_set", R"({"locale":"de"})").status, 200);
}

TEST_F(Bridge, BuiltInCommandsAreCheckedAgainstThePermissionTable) {
  struct Case {
    std::string command, window;
    int status;
    std::string body;
  };
  // What may run depends on the command and on the window named in the request header together:
  // the title is readable from the cockpit, yet refused to a window name the table does not know.
  // An allowed command still gets an answer without a display, with fixed sizes and visibility for
  // the windows, or noDialog for a dialog.
  const std::vector<Case> cases{
      {"plugin:window|title", "cockpit", 200, str("HallWerk — Cockpit")},
      {"plugin:window|is_visible", "cockpit", 200, "true"},
      {"plugin:window|is_visible", "beamer", 200, "false"},
      {"plugin:window|is_visible", "overlay", 200, "false"},
      {"plugin:window|inner_size", "overlay", 200, R"({"width":380.0,"height":156.0})"},
      {"plugin:app|name", "overlay", 200, str("HallWerk")},
      {"plugin:dialog|open", "cockpit", 200, R"({"noDialog":true})"},
      {"plugin:window|set_title", "cockpit", 403, str("Command plugin:window|set_title not allowed by ACL")},
      {"plugin:window|close", "beamer", 403, str("Command plugin:window|close not allowed by ACL")},
      {"plugin:dialog|message", "cockpit", 403, str("Command plugin:dialog|message not allowed by ACL")},
      {"plugin:global-shortcut|register", "cockpit", 403,
       str("Command plugin:global-shortcut|register not allowed by ACL")},
      {"plugin:window|title", "fremd", 403, str("Command plugin:window|title not allowed by ACL")},
  };
  for (const auto& c : cases) {
    auto r = p().post(c.command, "{}", {{"X-HallWerk-Window", c.window}});
    EXPECT_EQ(r.status, c.status) << c.command << " " << c.window;
    EXPECT_EQ(r.body, c.body) << c.command << " " << c.window;
  }
  // The first start filled in the sample data.
  auto counts = nlohmann::ordered_json::parse(p().post("samples_status", "{}").body);
  // Just a lower limit, so the sample data can grow without touching this test.
  EXPECT_GT(counts["topics"].get<int>(), 0) << counts.dump();
  // The application's own commands run from every window without a look-up.
  EXPECT_EQ(p().post("topics_tree", "{}", {{"X-HallWerk-Window", "overlay"}}).status, 200);
}

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// A page's end of the event socket. The constructor connects and upgrades but does not say the
// token; the caller has to send that as the first message and then read the ready event before
// expecting others.
struct Page {
  Page(boost::asio::io_context& ioc, int port) : ws(ioc) {
    tcp::resolver r(ioc);
    boost::asio::connect(ws.next_layer(), r.resolve("127.0.0.1", std::to_string(port)));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/ipc/events");
  }
  void send(const std::string& s) { ws.write(boost::asio::buffer(s)); }
  // Returns one whole message and blocks until it has come. It throws when the socket is closed,
  // so tests that expect a close read from ws directly with an error code.
  std::string read() {
    beast::flat_buffer b;
    ws.read(b);
    return beast::buffers_to_string(b.data());
  }
  websocket::stream<tcp::socket> ws;
};

TEST_F(Bridge, EventsReachThePagesInBothDirections) {
  boost::asio::io_context ioc;
  Page cockpit(ioc, p().port()), beamer(ioc, p().port());
  cockpit.send(nlohmann::json{{"token", p().token()}, {"window", "cockpit"}}.dump());
  beamer.send(nlohmann::json{{"token", p().token()}, {"window", "beamer"}}.dump());
  // Both pages wait for their ready event before anything is sent, so neither can miss an event by
  // not being registered yet.
  EXPECT_EQ(cockpit.read(), R"({"event":"ipc://ready","payload":null})");
  EXPECT_EQ(beamer.read(), R"({"event":"ipc://ready","payload":null})");

  cockpit.send(R"({"event":"beamer://visibility","payload":{"visible":true},"to":"beamer"})");
  EXPECT_EQ(beamer.read(), R"({"event":"beamer://visibility","payload":{"visible":true}})");
  EXPECT_EQ(p().post("plugin:event|emit", R"({"event":"session://state","payload":[1,2]})").status, 200);
  EXPECT_EQ(cockpit.read(), R"({"event":"session://state","payload":[1,2]})");
  EXPECT_EQ(beamer.read(), R"({"event":"session://state","payload":[1,2]})");

  Page stranger(ioc, p().port());
  stranger.send(R"({"token":"wrong"})");
  beast::flat_buffer b;
  beast::error_code ec;
  stranger.ws.read(b, ec);
  // The bridge ends the connection with a proper WebSocket close; a socket merely dropped would
  // give a different error.
  EXPECT_EQ(ec, websocket::error::closed);
}

// A page that reads lists gets what queued up behind a slow read as lists, in order; a page
// that did not ask gets one event per frame.
TEST_F(Bridge, EventsThatQueueUpReachAListReadingPageAsListsInOrder) {
  boost::asio::io_context ioc;
  Page lists(ioc, p().port()), plain(ioc, p().port());
  lists.send(nlohmann::json{{"token", p().token()}, {"window", "cockpit"}, {"lists", true}}.dump());
  plain.send(nlohmann::json{{"token", p().token()}, {"window", "beamer"}}.dump());
  EXPECT_EQ(lists.read(), R"({"event":"ipc://ready","payload":null})");
  EXPECT_EQ(plain.read(), R"({"event":"ipc://ready","payload":null})");
  // Large events while nobody reads: the socket's buffers fill and the rest waits in the queue.
  const std::string filler(256 * 1024, 'x');
  constexpr int kEvents = 40;
  // 40 events of 256 KiB are about 10 MiB for each page. Every call must return 200 although
  // neither page is reading, so a slow page must not hold up the sender.
  for (int i = 0; i < kEvents; ++i)
    ASSERT_EQ(p().post("plugin:event|emit", nlohmann::json{{"event", "e"}, {"payload", {i, filler}}}.dump()).status, 200);
  auto events_of = [&](Page& page, int& frames_with_lists) {
    std::vector<int> seen;
    while (seen.size() < kEvents) {
      auto frame = nlohmann::json::parse(page.read());
      if (frame.is_array()) ++frames_with_lists;
      // A single event is wrapped into a list of one so that both kinds of frame run through the
      // same loop. The conditional yields a copy in either case, and the range-for keeps it alive
      // until the loop ends.
      for (const auto& e : frame.is_array() ? frame : nlohmann::json::array({frame})) {
        EXPECT_EQ(e["payload"][1].get<std::string>().size(), filler.size());
        seen.push_back(e["payload"][0].get<int>());
      }
    }
    return seen;
  };
  std::vector<int> in_order(kEvents);
  for (int i = 0; i < kEvents; ++i) in_order[i] = i;
  int listed = 0, plain_listed = 0;
  EXPECT_EQ(events_of(lists, listed), in_order);
  // This page is read after the other one has been emptied, so its events waited longest; they
  // still have to come complete and in order.
  EXPECT_EQ(events_of(plain, plain_listed), in_order);
  EXPECT_GT(listed, 0);
  EXPECT_EQ(plain_listed, 0);
}

// Small events sent one after another while the page keeps up: a list-reading page still
// gets them gathered into fewer frames, in order.
TEST_F(Bridge, AListReadingPageGetsARunOfEventsInFewerFrames) {
  boost::asio::io_context ioc;
  Page page(ioc, p().port());
  page.send(nlohmann::json{{"token", p().token()}, {"window", "cockpit"}, {"lists", true}}.dump());
  EXPECT_EQ(page.read(), R"({"event":"ipc://ready","payload":null})");
  constexpr int kEvents = 60;
  // These events are tiny and do not fill the socket's buffers, so any gathering has to come from
  // the bridge itself and not from a blocked write.
  for (int i = 0; i < kEvents; ++i)
    ASSERT_EQ(p().post("plugin:event|emit", nlohmann::json{{"event", "e"}, {"payload", i}}.dump()).status, 200);
  std::vector<int> seen;
  int frames = 0;
  while (seen.size() < kEvents) {
    auto frame = nlohmann::json::parse(page.read());
    ++frames;
    for (const auto& e : frame.is_array() ? frame : nlohmann::json::array({frame})) seen.push_back(e["payload"].get<int>());
  }
  std::vector<int> in_order(kEvents);
  for (int i = 0; i < kEvents; ++i) in_order[i] = i;
  EXPECT_EQ(seen, in_order);
  // The way the events fall into frames depends on timing, so no exact number is asked for: 60
  // events must fit into at most 29 frames.
  EXPECT_LT(frames, kEvents / 2);
}

// A large event reaches the page as one frame: each frame the page receives is a task of its
// own on the page's main thread.
TEST_F(Bridge, ALargeEventIsOneFrame) {
  boost::asio::io_context ioc;
  Page page(ioc, p().port());
  page.send(nlohmann::json{{"token", p().token()}, {"window", "cockpit"}, {"lists", true}}.dump());
  EXPECT_EQ(page.read(), R"({"event":"ipc://ready","payload":null})");
  // dump() sorts the keys, event before payload, which is also the order the bridge sends, so the
  // request text can be compared directly with what arrives.
  const std::string event = nlohmann::json{{"event", "session://state"}, {"payload", std::string(40'000, 'x')}}.dump();
  ASSERT_EQ(p().post("plugin:event|emit", event).status, 200);
  // The frames as they come over the socket: a header (no mask from the server), then the payload.
  auto& sock = page.ws.next_layer();
  auto bytes = [&](std::size_t n) {
    std::string out(n, '\0');
    boost::asio::read(sock, boost::asio::buffer(out));
    return out;
  };
  std::string text;
  int frames = 0;
  bool fin = false;
  while (!fin) {
    const auto head = bytes(2);
    // The top bit of the first byte marks the last frame of a message; a message split into
    // several would keep the loop going and raise the count.
    fin = (head[0] & 0x80) != 0;
    std::uint64_t len = head[1] & 0x7f;
    // The low seven bits of the second byte are the length up to 125; 126 says that two more bytes
    // hold it, 127 that eight do.
    const int extra = len == 126 ? 2 : len == 127 ? 8 : 0;
    if (extra) {
      len = 0;
      // Highest byte first. This event is 40,040 bytes long, sent as 0x9C 0x68: 156 << 8 | 104 =
      // 40,040. The loop variable is unsigned because 0x9C would be negative as a signed char and
      // spoil the sum.
      for (unsigned char c : bytes(extra)) len = len << 8 | c;
    }
    text += bytes(len);
    ++frames;
  }
  EXPECT_EQ(text, event);
  EXPECT_EQ(frames, 1);
}

TEST_F(Bridge, TheEventSocketChecksHostAndOrigin) {
  boost::asio::io_context ioc;
  websocket::stream<tcp::socket> ws(ioc);
  tcp::resolver r(ioc);
  boost::asio::connect(ws.next_layer(), r.resolve("127.0.0.1", std::to_string(p().port())));
  // The decorator runs on the upgrade request before it is sent, which is how a foreign Origin
  // gets into it; the other sockets in these tests send no Origin and are let in.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(beast::http::field::origin, "http://evil.example"); }));
  beast::error_code ec;
  ws.handshake("127.0.0.1:" + std::to_string(p().port()), "/ipc/events", ec);
  // The bridge answered the request with something other than a switch of protocols, so the
  // refusal falls before any token could be said.
  EXPECT_EQ(ec, websocket::error::upgrade_declined);
}

// Upgraded sockets that never say their token are closed within seconds; one that says it
// late is closed as well, and one that says it at once is served.
TEST_F(Bridge, AnEventSocketWithoutItsTokenIsClosedWithinSeconds) {
  boost::asio::io_context ioc;
  std::vector<std::unique_ptr<Page>> silent;
  for (int i = 0; i < 50; ++i) {
    silent.push_back(std::make_unique<Page>(ioc, p().port()));
    timeval limit{static_cast<time_t>(shell::kTokenWait.count() + 10), 0};  // no test waits for ever
    ::setsockopt(silent.back()->ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  Page served(ioc, p().port());
  served.send(nlohmann::json{{"token", p().token()}, {"window", "cockpit"}}.dump());
  // Served while the 50 silent sockets are still open: waiting for their tokens must not keep a
  // page that has said its own from getting through.
  EXPECT_EQ(served.read(), R"({"event":"ipc://ready","payload":null})");
  const auto t0 = std::chrono::steady_clock::now();
  for (auto& page : silent) {
    beast::flat_buffer b;
    beast::error_code ec;
    page->ws.read(b, ec);  // ends when the bridge closes the socket
    EXPECT_TRUE(ec);
  }
  // The sockets are read one after another, yet the total may exceed one wait by no more than five
  // seconds. That works only if their waits run side by side; 50 waits in a row would take far
  // longer.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, shell::kTokenWait + std::chrono::seconds(5));
  // The served socket is still there: an event reaches it.
  EXPECT_EQ(p().post("plugin:event|emit", R"({"event":"hw://noch-da","payload":1})").status, 200);
  // By now the wait has passed for this socket too, so the limit must end once the token has been
  // accepted.
  EXPECT_EQ(served.read(), R"({"event":"hw://noch-da","payload":1})");
}

}  // namespace
}  // namespace hw::test
