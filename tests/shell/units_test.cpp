// The shell's pure pieces: overlay geometry, the instance lock and the hand-over of
// files, the installation identifier, the test hooks' gate, media and documents.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "../support/temp_dir.hpp"
#include "commands/dispatch.hpp"
#include "i18n.hpp"
#include "shell/assets.hpp"
#include "shell/docs.hpp"
#include "shell/install_id.hpp"
#include "shell/media_scheme.hpp"
#include "shell/overlay.hpp"
#include "shell/single_instance.hpp"
#include "shell/test_hooks.hpp"
#include "shell/window_commands.hpp"

namespace hw::shell {
namespace {
namespace fs = std::filesystem;

using test::TempDir;

// Binary mode keeps line ends as given. The stream is a temporary that closes at the end of the
// statement, so the content is on disk before the next line runs. An existing file is replaced.
void write(const fs::path& p, std::string_view s) {
  std::ofstream(p, std::ios::binary) << s;
}
// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails instead of throwing.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- overlay -------------------------------------------------------------------------

TEST(OverlayGeometry, ModesCornersAndScales) {
  const Monitor full_hd{0, 0, 1920, 1080, 1.0};
  // The screen choice keeps its default, because the geometry function is handed the monitor
  // itself and these cases vary only what affects the rectangle.
  auto with = [](std::string ecke, std::string lage, std::uint32_t anteil, bool zwei) {
    OverlaySettings s;
    s.ecke = std::move(ecke);
    s.gross_lage = std::move(lage);
    s.gross_anteil = anteil;
    s.zwei_wege = zwei;
    return s;
  };
  // Small is 380x156, or 500 wide for two ways, with a margin of 24. At the bottom right of
  // 1920x1080 that gives x = 1920 - 380 - 24 = 1516 and y = 1080 - 156 - 24 = 900. A scale of 1.5
  // multiplies size and margin alike: 570x234 at 36,36. A second monitor adds its own origin, 1920
  // + 1516 = 3436.
  struct Case {
    const char* what;
    Modus m;
    OverlaySettings s;
    Monitor mon;
    Rect want;
  };
  // Large takes its share of the width and a height of 9/16 of that plus 14: 60 percent of 1920 is
  // 1152, and 648 + 14 = 662. At 100 percent the height is capped at 1080 - 2 * 24 = 1032, which
  // gives a width of (1032 - 14) * 16 / 9, rounded to 1810, and x = (1920 - 1810) / 2 = 55. The
  // width of 1921 pins the rounding: 1152.6 becomes 1153, and the height follows from the rounded
  // width as 663.
  const std::vector<Case> cases{
      {"small, bottom right", Modus::klein, with("unten-rechts", "unten-mitte", 60, false), full_hd, {1516, 900, 380, 156}},
      {"small, two ways wider", Modus::klein, with("unten-rechts", "unten-mitte", 60, true), full_hd, {1396, 900, 500, 156}},
      {"small, top left", Modus::klein, with("oben-links", "unten-mitte", 60, false), full_hd, {24, 24, 380, 156}},
      {"small at 1.5", Modus::klein, with("oben-links", "unten-mitte", 60, false), {0, 0, 2880, 1620, 1.5}, {36, 36, 570, 234}},
      {"small on a second monitor", Modus::klein, with("unten-rechts", "unten-mitte", 60, false), {1920, 0, 1920, 1080, 1.0}, {3436, 900, 380, 156}},
      {"large 60", Modus::gross, with("unten-rechts", "unten-mitte", 60, false), full_hd, {384, 394, 1152, 662}},
      {"large 80", Modus::gross, with("unten-rechts", "unten-mitte", 80, false), full_hd, {192, 178, 1536, 878}},
      {"large 100 limited by height", Modus::gross, with("unten-rechts", "unten-mitte", 100, false), full_hd, {55, 24, 1810, 1032}},
      {"large top left", Modus::gross, with("unten-rechts", "oben-links", 60, false), full_hd, {24, 24, 1152, 662}},
      {"large bottom right", Modus::gross, with("unten-rechts", "unten-rechts", 60, false), full_hd, {744, 394, 1152, 662}},
      {"large centre of an odd width", Modus::gross, with("unten-rechts", "oben-mitte", 60, false), {0, 0, 1921, 1080, 1.0}, {384, 24, 1153, 663}},
  };
  for (const auto& c : cases) EXPECT_EQ(overlay_geometry(c.m, c.s, c.mon), c.want) << c.what;
}

TEST(OverlaySettings, ArgumentsOutsideTheirValuesBecomeDefaults) {
  // Each argument misses in its own way: no such corner, wrong letter case, a share that is not
  // offered, an empty position. The result equals a default-constructed value, so defaults are
  // declared in one place.
  EXPECT_EQ(normalise_settings("mitte", "Beamer", 75, ""), OverlaySettings{});
  auto s = normalise_settings("oben-links", "haupt", 100, "oben-mitte");
  EXPECT_EQ(s.ecke, "oben-links");
  EXPECT_EQ(s.bildschirm, "haupt");
  EXPECT_EQ(s.gross_anteil, 100u);
  EXPECT_EQ(s.gross_lage, "oben-mitte");
}

TEST(OverlayShortcut, OnlyThePressOfCtrlAltL) {
  struct Case {
    ShortcutEvent e;
    bool steps;
  };
  // The fields are Ctrl, Alt, Shift, Super, the key and whether it was pressed. Extra modifiers
  // rule the shortcut out just as missing ones do.
  const std::vector<Case> cases{
      {{true, true, false, false, 'L', true}, true},
      {{true, true, false, false, 'L', false}, false},  // release
      {{true, true, true, false, 'L', true}, false},    // with Shift
      {{false, true, false, false, 'L', true}, false},  // Alt+L
      {{true, false, false, false, 'L', true}, false},  // Ctrl+L
      {{true, true, false, true, 'L', true}, false},    // with Super
      {{true, true, false, false, 'K', true}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(is_overlay_shortcut(cases[i].e), cases[i].steps) << i;
}

// ---- single instance ------------------------------------------------------------------

// Runs `body` in a child process and answers its exit code (or -1), within 30 s.
int in_child(const std::function<int()>& body) {
  // The child leaves with _exit so that it neither runs the test program's exit handlers nor
  // flushes output buffers copied from the parent. The lock is about processes, so a second thread
  // could not stand in for it.
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  for (int i = 0; i < 3000; ++i) {
    int st = 0;
    // A child that ended by a signal has no exit code and answers -1, which keeps a crash apart
    // from the 0 and 1 that the lock tests return.
    if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    usleep(10'000);
  }
  // After 3000 waits of 10 ms the child is ended by force. The blocking waitpid then collects it,
  // so no zombie process is left behind.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(InstanceLock, FirstWhileNoOtherProcessHoldsIt) {
  TempDir d;
  // Alone: first; the lock file exists and stays empty.
  EXPECT_EQ(in_child([&] { return acquire_instance_lock(d.path()) ? 1 : 0; }), 1);
  // The file outlives the process that made it. Its mere presence therefore means nothing; what
  // counts is the lock held on it.
  EXPECT_TRUE(fs::exists(d.path() / "hallwerk.lock"));
  EXPECT_EQ(fs::file_size(d.path() / "hallwerk.lock"), 0u);
  // After that process ended (its lock went with it): first again.
  EXPECT_EQ(in_child([&] { return acquire_instance_lock(d.path()) ? 1 : 0; }), 1);

  // While this process holds it, every other start is a later instance, also after a
  // later instance has come and gone.
  ASSERT_TRUE(acquire_instance_lock(d.path()));
  // 0 says that the child ran and was told it is a later instance. A child that crashed or hung
  // would give -1 and fail the comparison.
  EXPECT_EQ(in_child([&] { return acquire_instance_lock(d.path()) ? 1 : 0; }), 0);
  EXPECT_EQ(in_child([&] { return acquire_instance_lock(d.path()) ? 1 : 0; }), 0);
}

TEST(InstanceLock, UnusableLockFileCountsAsFirst) {
  TempDir d;
  // A folder cannot be opened for writing, not even by root, so this also holds where the tests
  // run as root. A lock that cannot be taken for such a reason must not keep the program from
  // starting.
  fs::create_directories(d.path() / "hallwerk.lock");  // a folder where the file should be
  EXPECT_EQ(in_child([&] { return acquire_instance_lock(d.path()) ? 1 : 0; }), 1);
}

TEST(OpenedFiles, OnlyExistingExchangeFilesInTheirOrder) {
  TempDir d;
  write(d.path() / "b.HwX", "x");
  write(d.path() / "a.hwx", "x");
  write(d.path() / "c.hwx.zip", "x");
  fs::create_directories(d.path() / "folder.hwx");
  const std::vector<std::string> args{(d.path() / "b.HwX").string(), (d.path() / "missing.hwx").string(),
                                      (d.path() / "c.hwx.zip").string(), (d.path() / "folder.hwx").string(),
                                      (d.path() / "a.hwx").string(), "--flag"};
  // "b.HwX" passes because letter case does not matter, while "c.hwx.zip" counts by its last
  // extension. The folder and the absent file have the right ending but are no existing files. The
  // result keeps the order of the arguments, b before a, and is not sorted.
  EXPECT_EQ(opened_files(args), (std::vector<std::string>{args[0], args[4]}));
}

TEST(Mailbox, PathsHandedOverArriveOnceAndInOrder) {
  TempDir d;
  write(d.path() / "one.hwx", "x");
  write(d.path() / "two.hwx", "x");
  const std::string one = (d.path() / "one.hwx").string(), two = (d.path() / "two.hwx").string();
  post_to_mailbox(d.path(), {one, two});
  post_to_mailbox(d.path(), {(d.path() / "gone.hwx").string()});
  // The content is a path that would be accepted, so the ending ".tmp" alone keeps it out of the
  // collection.
  write(mailbox_dir(d.path()) / "0-1.tmp", one);  // still being written: left alone
  EXPECT_EQ(collect_mailbox(d.path()), (std::vector<std::string>{one, two}));
  // Collecting removes the messages it has read. Otherwise the same files would be opened again on
  // the next look into the mailbox.
  EXPECT_TRUE(collect_mailbox(d.path()).empty());
  EXPECT_TRUE(fs::exists(mailbox_dir(d.path()) / "0-1.tmp"));

  GeoeffneteDateien st;
  st.append({one});
  st.append({two});
  // take() hands over everything appended so far in order and leaves the store empty, so each path
  // is delivered to one caller.
  EXPECT_EQ(st.take(), (std::vector<std::string>{one, two}));
  EXPECT_TRUE(st.take().empty());
}

// ---- installation identifier --------------------------------------------------------------

TEST(InstallationId, CreatedOnceAndReadBack) {
  TempDir d;
  // Neither level of this folder exists yet, so the call has to create the whole path before it
  // can write the file.
  const fs::path dir = d.path() / "fresh" / "app";
  auto id = installation_id(dir);
  ASSERT_TRUE(id) << id.error().message();
  // The pattern is that of a random UUID: the third group starts with the version digit 4 and the
  // fourth with 8, 9, a or b for the variant.
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(read(dir / "installation-id"), *id);  // 36 characters, no line end
  EXPECT_EQ(installation_id(dir), id);
}

TEST(InstallationId, WhatTheFileHolds) {
  struct Case {
    const char* what;
    std::string content;
    std::optional<std::string> kept;  // none: replaced by a new identifier
  };
  // Existing text is used as the identifier once surrounding blanks are trimmed, whatever its
  // form. Only a file with nothing left after trimming gets a new identifier of 36 characters.
  const std::vector<Case> cases{
      {"line end from another tool", "abc-123\r\n", "abc-123"},
      {"any other text", "  short  ", "short"},
      {"only blanks", " \n\t\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir d;
    write(d.path() / "installation-id", c.content);
    auto id = installation_id(d.path());
    ASSERT_TRUE(id) << c.what;
    if (c.kept) {
      EXPECT_EQ(*id, *c.kept) << c.what;
      // The file is compared with its untrimmed content: trimming applies to the answer, and the
      // file keeps its line end.
      EXPECT_EQ(read(d.path() / "installation-id"), c.content) << c.what << ": never rewritten";
    } else {
      EXPECT_EQ(id->size(), 36u) << c.what;
      EXPECT_EQ(read(d.path() / "installation-id"), *id) << c.what;
    }
  }
}

TEST(InstallationId, RacingFirstCallsAgreeOnOne) {
  TempDir d;
  // The vector has its full size before any thread starts, so each thread writes to its own
  // element and no element moves. The values are read after every thread has been joined.
  std::vector<std::string> seen(8);
  std::vector<std::thread> ts;
  // A failed call leaves "error" in its slot, which cannot equal the file's identifier, so a lost
  // race shows as a mismatch.
  for (auto& s : seen) ts.emplace_back([&] { s = installation_id(d.path()).value_or("error"); });
  for (auto& t : ts) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, read(d.path() / "installation-id"));
}

TEST(InstallationId, Failures) {
  i18n::set_lang("de");
  // The function also takes a failed folder lookup and passes that error on unchanged, without the
  // prefix it puts before its own write errors.
  EXPECT_EQ(installation_id(fail(AppError::invalid("kein HOME"))).error().message(), "kein HOME");
  TempDir d;
  // A file where the folder must be refuses root too (CI runs as root); a folder without
  // write permission refuses everyone else.
  write(d.path() / "file", "");
  auto r = installation_id(d.path() / "file");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Installations-ID nicht schreibbar: ")) << r.error().message();
  // Root ignores permission bits, so this half would fail there. Mode 0500 still lets the owner
  // enter and list the folder but not create a file in it.
  if (geteuid() != 0) {
    chmod(d.path().c_str(), 0500);
    r = installation_id(d.path());
    // Write permission comes back before the assertion, because a failed ASSERT leaves the test at
    // once and the temporary folder could then not be emptied.
    chmod(d.path().c_str(), 0700);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("Installations-ID nicht schreibbar: ")) << r.error().message();
  }
}

// ---- test hooks ----------------------------------------------------------------------------

TEST(TestHooks, FolderGate) {
  TempDir d;
  const fs::path own = d.path() / "own", open = d.path() / "open";
  fs::create_directories(own);
  fs::create_directories(open);
  // The modes are set explicitly because create_directories applies the umask, which would usually
  // take the write bit for others away from the open folder.
  chmod(own.c_str(), 0700);
  chmod(open.c_str(), 0777);
  write(d.path() / "file", "");
  EXPECT_TRUE(probe_folder(own.c_str()));
  std::string why;
  EXPECT_FALSE(probe_folder(nullptr, &why));
  EXPECT_FALSE(probe_folder(open.c_str(), &why));
  EXPECT_EQ(why, "Ordner ist für andere beschreibbar");
  EXPECT_FALSE(probe_folder((d.path() / "missing").c_str()));
  EXPECT_FALSE(probe_folder((d.path() / "file").c_str()));
  // A path whose bytes are not valid UTF-8 is refused as well, like an absent folder or a plain
  // file.
  EXPECT_FALSE(probe_folder("\xff\xfe"));
  // The test build carries them; the script writes its outcome through the command.
  EXPECT_TRUE(test_hooks_built());
  // The code to evaluate must arrive in the script as a quoted string literal, not as bare script
  // text; the next check looks for exactly that form.
  auto s = probe_script(Probe::eval, "1+1", own / "out.pdf", own / "status.txt");
  EXPECT_NE(s.find("window.eval(\"1+1\")"), std::string::npos);
  EXPECT_NE(s.find("'export_list_csv'"), std::string::npos);
  EXPECT_NE(s.find("'Fehler: '"), std::string::npos);
}

// ---- media, documents --------------------------------------------------------------

// The native windows stay on the app's pages, and only those pages are answered.
TEST(NativePages, WhereAWindowMayGoAndWhoIsAnswered) {
  struct Case {
    const char* uri;
    bool new_window, gesture;
    Navigation verdict;
  };
  // The table keeps only a pointer to this text, so the string has to live as long as the cases
  // do.
  const std::string svg = "media:" + std::string(64, 'a') + ".svg";
  // The host must match whole: "localhost.example", "localhostx" and a port after "localhost"
  // share the prefix and are still refused. Web and mail addresses go to the desktop after a
  // click, and the scheme's letter case does not matter for them, as "HTTP:" shows.
  const Case cases[] = {
      {"app://localhost/", false, false, Navigation::stay},
      {"app://localhost/#/cockpit/live", false, false, Navigation::stay},
      {"about:blank", false, false, Navigation::stay},
      {"about:srcdoc", false, false, Navigation::stay},
      {svg.c_str(), false, true, Navigation::refuse},
      {"media://x.svg", false, false, Navigation::refuse},
      {"app://localhost.example/", false, true, Navigation::refuse},
      {"app://localhostx/", false, false, Navigation::refuse},
      {"app://localhost:8080/", false, false, Navigation::refuse},
      {"file:///home/u/.bashrc", false, true, Navigation::refuse},
      {"data:text/html,<script>1</script>", false, true, Navigation::refuse},
      {"blob:app://localhost/1", false, true, Navigation::refuse},
      {"javascript:1", false, true, Navigation::refuse},
      {"https://example.org/", false, true, Navigation::outside},
      {"HTTP://example.org/", true, true, Navigation::outside},
      {"mailto:a@example.org", false, true, Navigation::outside},
      // No program is started without the user's click, and no new window opens.
      {"https://example.org/", false, false, Navigation::refuse},
      {"app://localhost/", true, true, Navigation::refuse},
      {"about:blank", true, false, Navigation::refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(navigation_verdict(c.uri, c.new_window, c.gesture), c.verdict) << c.uri << " " << c.new_window;

  for (const char* page : {"app://localhost", "app://localhost/", "app://localhost/index.html?x#y"})
    EXPECT_TRUE(is_app_document(page)) << page;
  for (const char* other : {"", "media:x.svg", "app://localhost.example/", "app://localhost@evil/", "about:blank",
                            "http://127.0.0.1:8716/", "APP://localhost/"})
    EXPECT_FALSE(is_app_document(other)) << other;
}

TEST(MediaScheme, ServesOnlyFilesDirectlyInTheFolder) {
  TempDir d;
  fs::create_directories(d.path() / "media" / "sub");
  const std::string name = std::string(64, 'a') + ".png";
  write(d.path() / "media" / name, "PNG");
  write(d.path() / "media" / "X.PNG", "caps");
  write(d.path() / "media" / "sub" / "in.png", "deep");
  // The failed second entry stands for the resource folder. Media lives under the first one, so
  // serving works without resources.
  const Paths p{d.path(), fail(AppError::invalid("none"))};
  auto ok = media_protocol(p, "/" + name);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "image/png");
  EXPECT_EQ(ok.body, "PNG");
  // Repeated leading slashes and the query are dropped before the file name is checked.
  EXPECT_EQ(media_protocol(p, "//" + name + "?v=2").body, "PNG");
  // The file is served, but its type is looked up by the lower-case ending, so ".PNG" falls back
  // to the general binary type.
  EXPECT_EQ(media_protocol(p, "/X.PNG").content_type, "application/octet-stream");
  // "/sub/in.png" exists and is still not served, since only names directly in the folder count.
  // Encoded slashes, blanks and non-ASCII letters are refused too. A refused name and an absent
  // file get the same 404 with an empty body, so the answer does not tell them apart.
  for (std::string bad : {"/sub/in.png", "/..", "/a%2Fb", "/a b.png", "/\xc3\xa4.png", "/", "/missing.png"}) {
    auto r = media_protocol(p, bad);
    EXPECT_EQ(r.status, 404) << bad;
    EXPECT_TRUE(r.body.empty()) << bad;
  }
  const Paths none{fail(AppError::invalid("x")), fail(AppError::invalid("y"))};
  EXPECT_EQ(media_protocol(none, "/" + name).status, 404);
}

TEST(MediaStore, DecodingAndFormats) {
  i18n::set_lang("de");
  TempDir d;
  const Paths p{d.path(), fail(AppError::invalid("none"))};
  auto a = media_store(p, "iVBORw0KGgo=", "image/png");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(media_store(p, "iVBORw0KGgo=", "image/png"), a);  // same image, same name
  // The data must be bare base64: the prefix of a data URL is not stripped. The second text lacks
  // its final "=", and 11 characters do not make whole groups of four.
  for (const char* bad : {"data:image/png;base64,iVBORw0KGgo=", "iVBORw0KGgo"}) {
    auto r = media_store(p, bad, "image/png");
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().message().starts_with("Bilddaten nicht dekodierbar: ")) << r.error().message();
  }
  write(d.path() / "pic.PNG", "\x89PNG");
  EXPECT_TRUE(media_store_file(p, (d.path() / "pic.PNG").string()));
  // "pic.bmp" was never written, yet the answer names the format. The ending is checked before the
  // file is read.
  EXPECT_EQ(media_store_file(p, (d.path() / "pic.bmp").string()).error().message(), "Kein unterstütztes Bildformat");
  EXPECT_TRUE(media_store_file(p, (d.path() / "missing.png").string()).error().message().starts_with("Bild nicht lesbar: "));
}

TEST(Documents, LanguagePicksTheFile) {
  TempDir d;
  fs::create_directories(d.path() / "handbuch");
  // Only the French manual exists, and its content does not matter because the choice looks at the
  // name and presence of the file.
  write(d.path() / "handbuch" / "HallWerk-Manual-fr.pdf", "");
  const ResourceDir res = d.path();
  struct Case {
    const char* lang;
    const char* want;
  };
  // "de" is chosen by its language part without looking for the file, and in lower case only, so
  // "DE" ends at English. "fr-CA" is cut to "fr" and found; "it" has no file and falls back to
  // English, which is answered even though that file is absent here.
  const std::vector<Case> cases{{"de-AT", "handbuch/HallWerk-Handbuch.pdf"}, {"de", "handbuch/HallWerk-Handbuch.pdf"},
                                {"DE", "handbuch/HallWerk-Manual-en.pdf"},   {"en", "handbuch/HallWerk-Manual-en.pdf"},
                                {"fr-CA", "handbuch/HallWerk-Manual-fr.pdf"}, {"it", "handbuch/HallWerk-Manual-en.pdf"}};
  for (const auto& c : cases) EXPECT_EQ(localized_pdf_path(res, c.lang, kManual), c.want) << c.lang;
  EXPECT_EQ(localized_pdf_path(fail(AppError::invalid("x")), "fr", kManual), "handbuch/HallWerk-Manual-en.pdf");
}

TEST(Documents, SavingTheSampleResultAndTheTemplate) {
  i18n::set_lang("de");
  TempDir d;
  fs::create_directories(d.path() / "handbuch");
  // The keys are deliberately not in alphabetical order. Asked with true, the text drops
  // "playlists", keeps "b" before "a", indents by two and ends without a line break. Without a
  // choice the file comes back byte for byte.
  const std::string json = "{\"b\": 1, \"playlists\": [1], \"a\": {\"x\": true}}\n";
  write(d.path() / "handbuch" / "HallWerk-Beispielergebnis.json", json);
  write(d.path() / "handbuch" / "HallWerk-Exchange-Format-en.pdf", "%PDF");
  const ResourceDir res = d.path();
  EXPECT_EQ(ki_example_result_text(res, std::nullopt), json);
  EXPECT_EQ(ki_example_result_text(res, true), "{\n  \"b\": 1,\n  \"a\": {\n    \"x\": true\n  }\n}");
  EXPECT_TRUE(save_pdf(res, "en", kFormatGuide, (d.path() / "copy.pdf").string()));
  EXPECT_EQ(read(d.path() / "copy.pdf"), "%PDF");
  // Saving does not create the folders on the way to the target, so a path into an absent folder
  // fails with the message for writing.
  auto no = save_pdf(res, "en", kFormatGuide, (d.path() / "no" / "such" / "copy.pdf").string());
  ASSERT_FALSE(no);
  EXPECT_TRUE(no.error().message().starts_with("PDF lässt sich nicht speichern: "));
  EXPECT_FALSE(ki_example_result_text(fail(AppError::invalid("x")), std::nullopt));

  const std::string de = dsgvo_info_text();
  EXPECT_TRUE(de.starts_with("# Datenschutzhinweis zur Live-Abfrage (Muster)\r\n"));
  i18n::set_lang("en");
  const std::string en = dsgvo_info_text();
  i18n::set_lang("de");
  EXPECT_TRUE(en.ends_with("**Responsible:** _[enter name, institution, contact]_\r\n"));
  // A blank line written with CRLF is "\r\n\r\n", where a carriage return always stands between
  // the line feeds. Two adjacent line feeds would betray a bare one.
  EXPECT_EQ(en.find("\n\n"), std::string::npos);  // every line end is CRLF
}

// The open commands through the table, with a stand-in xdg-open on PATH that writes
// each argument on a line of its own.
TEST(Documents, OpenCommandsHandTheLanguagesFileToTheDesktop) {
  i18n::set_lang("de");
  TempDir d;
  const fs::path res = d.path() / "res";
  fs::create_directories(res / "handbuch");
  write(res / "handbuch" / "HallWerk-Sample-Lecture-fr.pdf", "%PDF");
  fs::create_directories(d.path() / "bin");
  const fs::path log = d.path() / "opened";
  {
    // The script appends, so the log grows over all calls of this test. The stream is closed at
    // the end of the statement; a script still open for writing could not be executed.
    std::ofstream(d.path() / "bin" / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                                               << log.string() << "'\n";
  }
  fs::permissions(d.path() / "bin" / "xdg-open", fs::perms::owner_all);
  // The value is copied into a string because the pointer from getenv may become stale once setenv
  // changes the variable.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ((d.path() / "bin").string() + ":" + old_path).c_str(), 1);

  commands::Table table;
  add_window_commands(table);
  commands::States states;
  // The test keeps its share of the paths, so a change to the resource folder further down reaches
  // the commands without building a new dispatcher.
  auto paths = std::make_shared<Paths>(Paths{d.path() / "app", res});
  states.manage(paths);
  commands::Dispatcher dispatcher(table, states);
  const auto call = [&](const std::string& name, const std::string& args) {
    // The answer may come from another thread. Waiting on the future before returning keeps the
    // promise alive for the callback, which holds it by reference.
    std::promise<commands::Answer> done;
    auto payload = commands::Payload::json(args);
    EXPECT_TRUE(payload);
    commands::Invocation inv{name, std::move(*payload), "cockpit",
                             [&](commands::Answer a) { done.set_value(std::move(a)); }};
    EXPECT_TRUE(dispatcher.invoke(std::move(inv))) << name;
    return done.get_future().get();
  };
  // What the stand-in was given, waiting for the detached children.
  const auto opened = [&](std::size_t expect) {
    std::vector<std::string> lines;
    for (int i = 0; i < 300 && lines.size() < expect; ++i) {
      lines.clear();
      std::ifstream in(log);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() < expect) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  };

  struct Case {
    const char* command;
    const char* lang;
    const char* file;
  };
  const std::vector<Case> cases{
      {"manual_open_pdf", "de-AT", "handbuch/HallWerk-Handbuch.pdf"},
      {"manual_open_pdf", "DE", "handbuch/HallWerk-Manual-en.pdf"},
      {"format_guide_open_pdf", "fr", "handbuch/HallWerk-Exchange-Format-en.pdf"},
      {"ki_example_open_pdf", "fr-CH", "handbuch/HallWerk-Sample-Lecture-fr.pdf"},
      {"ki_example_open_pdf", "de", "handbuch/HallWerk-Beispielskript.pdf"},
  };
  // The expected list grows along with the log, which is never emptied, so each comparison also
  // covers the earlier calls. Several of these files do not exist: the path is handed over without
  // checking for it.
  std::vector<std::string> want;
  for (const auto& c : cases) {
    const auto a = call(c.command, nlohmann::json{{"lang", c.lang}}.dump());
    EXPECT_EQ(a, (commands::Answer{true, "null"})) << c.command << " " << c.lang;
    want.push_back((res / c.file).string());
    // One at a time, so that the lines keep the order of the calls.
    EXPECT_EQ(opened(want.size()), want) << c.command << " " << c.lang;
  }

  // A page in a browser saves the manual instead: the language's file, copied whole.
  write(res / "handbuch" / "HallWerk-Manual-en.pdf", "%PDF en");
  const fs::path saved = d.path() / "saved.pdf";
  EXPECT_EQ(call("manual_save_pdf", nlohmann::json{{"lang", "en-GB"}, {"path", saved.string()}}.dump()),
            (commands::Answer{true, "null"}));
  EXPECT_EQ(read(saved), "%PDF en");

  // Without a resource folder, and without an opener that starts.
  paths->resources = fail(AppError::invalid("kein Ordner"));
  auto none = call("manual_open_pdf", R"({"lang":"de"})");
  EXPECT_FALSE(none.ok);
  EXPECT_NE(none.json.find("Mitgeliefertes PDF nicht gefunden: kein Ordner"), std::string::npos) << none.json;
  // The folder is put back so that the next failure can only come from the search path, which now
  // names a folder that does not exist.
  paths->resources = res;
  ::setenv("PATH", (d.path() / "nothing").c_str(), 1);
  auto cannot = call("format_guide_open_pdf", R"({"lang":"en"})");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_FALSE(cannot.ok);
  // The opener runs detached, but a failure to start it still reaches the caller as an error
  // instead of being lost in the child.
  EXPECT_NE(cannot.json.find("PDF lässt sich nicht öffnen: "), std::string::npos) << cannot.json;
  EXPECT_EQ(call("manual_open_pdf", "{}").ok, false);  // lang is required
}

}  // namespace
}  // namespace hw::shell
