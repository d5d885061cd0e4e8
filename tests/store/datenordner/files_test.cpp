// Where the data folder is and what is taken from the environment: the IT variable with
// its %NAME% references, the choice file, where a chosen folder really lies, the names of
// computer and user, the lock file, the rename that waits and the copy of images.
#include <cstdlib>

#include "rig.hpp"
#include "text/text.hpp"

namespace hw::test {
namespace {

// Sets or clears variables for one test and puts them back afterwards.
class Env {
 public:
  // Null and the empty string are different requests: null removes the variable, "" leaves it set
  // but empty. The tests of computer and user names depend on that difference.
  void set(const char* name, const char* value) {
    // Only the first call for a name records the old value. A test that sets HALLWERK_DATA_DIR
    // once per case would otherwise save its own previous case and put that back at the end.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // The old value is copied into a string because the pointer from getenv may not survive the
      // setenv below. An empty optional stands for a variable that was not set, so it is removed
      // again instead of being left as "".
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Running in the destructor restores the environment even when a failed ASSERT leaves the test
  // early.
  ~Env() {
    for (auto& [k, v] : saved_) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(DataFolderPlaces, TheItVariableExpandsReferencesOnce) {
  Env env;
  env.set("HW_TEST_PROFILE", "/home/ann");
  env.set("HW_TEST_LOOP", "%HW_TEST_PROFILE%");
  // Cleared explicitly, so that the reference to it has no value whatever the surrounding
  // environment holds.
  env.set("NICHTDA_HW", nullptr);
  struct Case {
    const char* value;
    std::optional<std::string> expected;
  };
  // Expansion is a single pass: a%HW_TEST_LOOP%b becomes a%HW_TEST_PROFILE%b, and the reference
  // that came in with the value stays as text. Unknown names and stray percent signs are kept
  // literally, blanks around the value are trimmed, and a blank value counts the same as an unset
  // one.
  for (const Case& c : std::vector<Case>{{"%HW_TEST_PROFILE%/Daten", "/home/ann/Daten"},
                                          {"  %HW_TEST_PROFILE%  ", "/home/ann"},
                                          {"%NICHTDA_HW%/x", "%NICHTDA_HW%/x"},
                                          {"100%", "100%"},
                                          {"%%", "%%"},
                                          {"a%HW_TEST_LOOP%b", "a%HW_TEST_PROFILE%b"},
                                          {"   ", std::nullopt},
                                          {nullptr, std::nullopt}}) {
    env.set("HALLWERK_DATA_DIR", c.value);
    EXPECT_EQ(dn::data_dir_from_env(), c.expected) << (c.value ? c.value : "unset");
  }
}

TEST(DataFolderPlaces, TheChoiceComesFromItBeforeTheUsersFile) {
  Env env;
  // The variable outranks the file, so one inherited from outside would hide what the file cases
  // are meant to show.
  env.set("HALLWERK_DATA_DIR", nullptr);
  TempDir app("hw-dn-app-");
  EXPECT_FALSE(dn::chosen_folder(app.path()));
  spit(app / "datenordner-wahl.json", R"({"ordner":"   "})");
  EXPECT_FALSE(dn::chosen_folder(app.path())) << "a blank choice is no choice";
  // A byte-order mark before the JSON is accepted. The blanks around the path are kept in the
  // result, unlike those around the variable's value: blankness only decides whether there is a
  // choice at all.
  spit(app / "datenordner-wahl.json", "\xEF\xBB\xBF{\"ordner\":\" /srv/daten \"}");
  EXPECT_EQ(dn::chosen_folder(app.path()), std::pair(fs::path(" /srv/daten "), dn::Quelle::eigen));
  // The choice file still names a folder here, so this result shows precedence and not merely a
  // fallback.
  env.set("HALLWERK_DATA_DIR", "/it/ordner");
  EXPECT_EQ(dn::chosen_folder(app.path()), std::pair(fs::path("/it/ordner"), dn::Quelle::it));
}

TEST(DataFolderPlaces, AChosenFolderGetsItsOwnSubFolderUnlessItIsOneAlready) {
  // The refusal below is compared with its English wording, so the language has to be fixed first.
  i18n::set_language("en");
  TempDir root("hw-dn-place-");
  const fs::path app = root / "app";
  fs::create_directories(app);
  fs::create_directories(root / "with-db");
  spit(root / "with-db" / "hallwerk.db", "x");
  fs::create_directories(root / "with-readme");
  spit(root / "with-readme" / "LIESMICH-HallWerk.txt", "x");
  struct Case {
    fs::path chosen;
    fs::path resolved;
  };
  // A folder is taken as it is when it holds the database or the readme, or when its own name is
  // HallWerk in any letter case; otherwise HallWerk is appended. One-byte files are enough for the
  // first two, and the last two folders do not exist, so there the name alone decides.
  for (const Case& c : std::vector<Case>{{root / "plain", root / "plain" / "HallWerk"},
                                          {root / "with-db", root / "with-db"},
                                          {root / "with-readme", root / "with-readme"},
                                          {root / "HALLWERK", root / "HALLWERK"},
                                          {root / "Hallwerk", root / "Hallwerk"}}) {
    auto r = dn::check_folder_location(app, c.chosen);
    ASSERT_TRUE(r) << c.chosen;
    EXPECT_EQ(*r, c.resolved);
  }
  // The third path has a name that would be accepted elsewhere and a "." in the middle; neither
  // gets it past the check for the application's directory.
  for (const fs::path& inside : {app, app / "sub", app / "." / "hallwerk"}) {
    auto r = dn::check_folder_location(app, inside);
    ASSERT_FALSE(r) << inside;
    EXPECT_EQ(r.error().message(), "The data folder must not be inside HallWerk's own directory");
  }
  EXPECT_FALSE(fs::exists(root / "plain")) << "nothing is created";

  auto saved = dn::save_choice(app, root / "plain", true);
  ASSERT_TRUE(saved);
  // What is stored is the resolved folder, with HallWerk appended, and not the path that was
  // passed in.
  EXPECT_EQ(*dn::read_wahl(app / "datenordner-wahl.json"), (dn::Wahl{dn::path_text(root / "plain" / "HallWerk"), true}));
  i18n::set_language("de");
}

TEST(DataFolderPlaces, NamesOfComputerAndUser) {
  Env env;
  // A computer name that is set but empty is returned as it is. Only an unset one, as at the end
  // of this test, makes the host name the answer.
  env.set("COMPUTERNAME", "");
  env.set("USERNAME", nullptr);
  env.set("USER", nullptr);
  EXPECT_EQ(dn::computer_name(), "");
  EXPECT_EQ(dn::user_name(), "unbekannt");
  env.set("USER", "ann");
  EXPECT_EQ(dn::user_name(), "ann");
  // USER still holds "ann" at this point, so "bob" shows that USERNAME is asked first.
  env.set("USERNAME", "bob");
  EXPECT_EQ(dn::user_name(), "bob");
  env.set("COMPUTERNAME", nullptr);
  EXPECT_FALSE(dn::computer_name().empty()) << "hostname answers on this machine";
}

TEST(DataFolderPlaces, LockFileRenameAndImageCopy) {
  Clock clock;
  TempDir root("hw-dn-files-");
  dn::DatenordnerZustand st;
  st.rechner = "PC-A";
  st.benutzer = "ann";
  st.uhr = clock.uhr();
  // The flag decides whether the given start time is kept: with true, seit is 42; with false, as
  // in the second write, seit becomes the clock's current time. In both cases zuletzt is the
  // current time.
  ASSERT_TRUE(dn::write_lock_file(st, root.path(), true, 42));
  EXPECT_EQ(*dn::read_sperre(root / "sperre.json"), (dn::Sperre{"PC-A", "ann", 42, clock.now}));
  clock.now += 60;
  ASSERT_TRUE(dn::write_lock_file(st, root.path(), false, 42));
  EXPECT_EQ(*dn::read_sperre(root / "sperre.json"), (dn::Sperre{"PC-A", "ann", clock.now, clock.now}));

  // A missing source fails at once; a target that stays in the way is tried 21 times.
  EXPECT_FALSE(dn::rename_with_retry(root / "nothing", root / "x", st.uhr));
  EXPECT_EQ(clock.waits, 0);
  spit(root / "from", "1");
  // A directory with something in it cannot be replaced by renaming a file onto it, so every
  // attempt fails.
  fs::create_directories(root / "busy" / "full");
  EXPECT_FALSE(dn::rename_with_retry(root / "from", root / "busy", st.uhr));
  // Waits fall between attempts, so 21 attempts make 20 waits. The injected clock only counts
  // them, and the test does not really sleep.
  EXPECT_EQ(clock.waits, 20);

  const fs::path src = root / "media", dst = root / "folder" / "media";
  const MediaFile a = png_file("a"), b = png_file("b"), d = png_file("d");
  const std::string pdf = "%PDF-1.7 hand-out", page = "<html><script>x()</script></html>";
  const std::string pdf_name = util::sha256_hex(pdf) + ".pdf";
  spit(src / a.name, a.bytes);
  spit(src / b.name, b.bytes);
  spit(src / pdf_name, pdf);
  spit(src / (b.name + ".neu"), "half");
  spit(src / "sub" / d.name, d.bytes);
  // The link has a well-formed stored name and points to a valid image, so it can only be skipped
  // for being a link.
  fs::create_symlink(src / b.name, src / d.name);
  spit(dst / a.name, "old a");
  // Planted beside them: bytes of another kind or another name, names of no stored form.
  const std::vector<std::pair<std::string, std::string>> refused{
      {util::sha256_hex(page) + ".svg", page},  {util::sha256_hex(page) + ".png", page},
      {util::sha256_hex(page) + ".txt", std::string("a\0b", 3)}, {std::string(64, 'e') + ".png", b.bytes},
      {"bild.png", b.bytes},  {text::to_upper(b.name), b.bytes}, {b.name.substr(0, 64) + ".html", b.bytes},
  };
  // Written into the source next to the good files, so the copy has to pass over each of them and
  // still report success.
  for (const auto& [name, bytes] : refused) spit(src / name, bytes);
  ASSERT_TRUE(dn::copy_media(src, dst));
  EXPECT_EQ(slurp(dst / a.name), "old a") << "never replaced";
  EXPECT_EQ(slurp(dst / b.name), b.bytes);
  EXPECT_EQ(slurp(dst / pdf_name), pdf);
  // symlink_status looks at the entry itself. Plain exists would follow a link and miss a copied
  // one whose target is gone.
  for (const std::string& skipped : {b.name + ".neu", std::string("sub"), d.name})
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst / skipped))) << skipped;
  for (const auto& [name, bytes] : refused) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst / name))) << name;
    // A refused file must not leave a temporary .neu copy behind either.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst / (name + ".neu")))) << name;
  }
  EXPECT_TRUE(dn::copy_media(root / "no-such-folder", dst)) << "a source that cannot be listed is no error";
}

}  // namespace
}  // namespace hw::test
