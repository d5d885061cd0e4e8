// build/hallwerk as a process: start-up, the exit signal, and the failed starts.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "helpers.hpp"
#include "store/core/migrate.hpp"
#include "store/core/store.hpp"

namespace hw {
using namespace std::chrono_literals;
using hw::testing::TempDir;

namespace {

// The executable sits beside the test binary in the build folder.
std::filesystem::path hallwerk_binary() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "hallwerk";
}

struct Child {
  pid_t pid = -1;
  int err_fd = -1;
};

// Starts build/hallwerk with exactly `env` as its environment, stderr to a pipe.
Child start(const std::vector<std::string>& env) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  std::string bin = hallwerk_binary().string();
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    char* argv[] = {bin.data(), nullptr};
    execve(bin.c_str(), argv, envp.data());
    _exit(127);
  }
  close(fds[1]);
  return {pid, fds[0]};
}

// Waits up to `limit` for the child; its exit status, or -1 when it is still running.
int wait_for(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > until) return -1;
    std::this_thread::sleep_for(20ms);
  }
}

std::string drain(int fd) {
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

// gcc's leak checker (liblsan, which g++ brings) preloaded into the plain build's program,
// so that what a failed start leaves unreachable changes its exit code (23). Empty where
// it is missing, and in the sanitizer build, whose own leak checker is built in.
std::string leak_checker_preload() {
#if defined(__SANITIZE_ADDRESS__)
  return "";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return "";
#endif
#endif
  for (const char* lib : {"/usr/lib/x86_64-linux-gnu/liblsan.so.0", "/usr/lib64/liblsan.so.0"})
    if (std::filesystem::exists(lib)) return std::string("LD_PRELOAD=") + lib;
  return "";
}

class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(hallwerk_binary())) << "build the hallwerk target first";
  }
};

}  // namespace

TEST_F(Process, CreatesTheDatabaseAndEndsCleanlyOnSigterm) {
  TempDir dir;
  const auto app = dir / "neu" / "app";
  Child c = start({"HALLWERK_APP_DIR=" + app.string(), "HOME=" + dir.path().string()});
  const auto db = app / "hallwerk.db";
  for (int i = 0; i < 500 && !std::filesystem::exists(db); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(std::filesystem::exists(db));
  EXPECT_EQ(wait_for(c.pid, 200ms), -1) << "it waits for a signal";
  kill(c.pid, SIGTERM);
  const int code = wait_for(c.pid, 20s);
  if (code == -1) kill(c.pid, SIGKILL);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(drain(c.err_fd), "");

  // The final checkpoint left nothing in the log.
  EXPECT_TRUE(!std::filesystem::exists(app / "hallwerk.db-wal") || std::filesystem::file_size(app / "hallwerk.db-wal") == 0);
  auto ro = store::open_read_only(db);
  ASSERT_TRUE(ro) << ro.error().message;
  EXPECT_EQ(ro->query_value<std::string>("PRAGMA journal_mode").value().value_or(""), "wal");
  if (hw::testing::migrations_present()) {
    EXPECT_EQ(ro->query_value<std::int64_t>("PRAGMA user_version").value().value_or(-1), store::kSchemaVersion);
  }
}

TEST_F(Process, AFailedStartEndsWithItsCodeAndTheMessage) {
  TempDir dir;
  { std::ofstream(dir / "datei") << "x"; }  // a data directory inside a file cannot be made
  std::filesystem::create_directories(dir / "neuer");
  {
    auto c = hw::testing::raw_open(dir / "neuer" / "hallwerk.db");
    hw::testing::exec_or_throw(c, "PRAGMA user_version = 999");
  }
  struct Case {
    std::string app_dir;
    std::string lang;
    int code;
    std::string prefix;
  };
  const Case cases[] = {
      {(dir / "datei" / "app").string(), "LANG=de_DE.UTF-8", 101,
       "Das Datenverzeichnis konnte nicht angelegt werden: " + (dir / "datei" / "app").string() + ": "},
      {(dir / "datei" / "app").string(), "LANG=en_GB.UTF-8", 101,
       "Could not create the data directory: " + (dir / "datei" / "app").string() + ": "},
      {(dir / "neuer").string(), "LANG=de_DE.UTF-8", 1, "Datenbank konnte nicht geöffnet werden: "},
      {(dir / "neuer").string(), "LANG=en_GB.UTF-8", 1, "Could not open the database: "},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.app_dir + " " + cs.lang);
    std::vector<std::string> env = {"HALLWERK_APP_DIR=" + cs.app_dir, cs.lang, "HOME=" + dir.path().string()};
    if (const auto preload = leak_checker_preload(); !preload.empty()) env.push_back(preload);
    Child c = start(env);
    const int code = wait_for(c.pid, 20s);
    if (code == -1) kill(c.pid, SIGKILL);
    EXPECT_EQ(code, cs.code);
    const std::string err = drain(c.err_fd);
    EXPECT_EQ(err.rfind(cs.prefix, 0), 0u) << err;
    EXPECT_GT(err.size(), cs.prefix.size() + 1) << "the reason follows";
  }
}

TEST_F(Process, AMigrationWithoutItsCopyIsSaidOnStandardErrorAndInTheNotice) {
  TempDir dir;
  const auto app = dir / "app";
  std::filesystem::create_directories(app / "hallwerk.v30.backup.db" / "inhalt");  // the copy cannot go there
  {
    auto c = hw::testing::raw_open(app / "hallwerk.db");
    ASSERT_TRUE(store::migrate_to(c.get(), 30));
    hw::testing::exec_or_throw(c, "INSERT INTO courses (name, semester, created_at) VALUES ('K', '', 'x')");
  }
  Child c = start({"HALLWERK_APP_DIR=" + app.string(), "LANG=de_DE.UTF-8", "HOME=" + dir.path().string()});
  // Up once the migrated file is at the current version and the windows had their moment.
  for (int i = 0; i < 500; ++i) {
    auto ro = store::open_read_only(app / "hallwerk.db");
    if (ro && ro->query_value<std::int64_t>("PRAGMA user_version").value_or(std::nullopt) == store::kSchemaVersion) break;
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(1500ms);
  kill(c.pid, SIGTERM);
  const int code = wait_for(c.pid, 20s);
  if (code == -1) kill(c.pid, SIGKILL);
  EXPECT_EQ(code, 0);
  const std::string err = drain(c.err_fd);
  const std::string said = "Die Sicherungskopie vor der Aktualisierung der Datenbank wurde nicht geschrieben: ";
  // Once from the open, once as the notice (the run without a display writes its box there).
  std::size_t times = 0;
  for (auto at = err.find(said); at != std::string::npos; at = err.find(said, at + 1)) ++times;
  EXPECT_EQ(times, 2u) << err;
  EXPECT_TRUE(std::filesystem::is_directory(app / "hallwerk.v30.backup.db" / "inhalt"));
}

TEST(AppDataDir, FollowsTheEnvironment) {
  struct Case {
    const char* app_dir;
    const char* xdg;
    const char* home;
    std::string want;  // empty: unknown
  };
  const Case cases[] = {
      {"/x/app", "/x/xdg", "/x/home", "/x/app"},
      {nullptr, "/x/xdg", "/x/home", "/x/xdg/com.vandrell.hallwerk"},
      {"", "", "/x/home", "/x/home/.local/share/com.vandrell.hallwerk"},
      {nullptr, "relativ", "/x/home", "/x/home/.local/share/com.vandrell.hallwerk"},
      {nullptr, nullptr, nullptr, ""},
  };
  auto keep = [](const char* n) { const char* v = std::getenv(n); return v ? std::optional<std::string>(v) : std::nullopt; };
  const auto saved = std::array{keep("HALLWERK_APP_DIR"), keep("XDG_DATA_HOME"), keep("HOME")};
  auto set = [](const char* n, const char* v) { v ? setenv(n, v, 1) : unsetenv(n); };
  for (const auto& c : cases) {
    set("HALLWERK_APP_DIR", c.app_dir);
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    auto d = app::app_data_dir();
    if (c.want.empty()) {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().code(), ErrorCode::invalid);
    } else {
      ASSERT_TRUE(d);
      EXPECT_EQ(d->string(), c.want);
    }
  }
  set("HALLWERK_APP_DIR", saved[0] ? saved[0]->c_str() : nullptr);
  set("XDG_DATA_HOME", saved[1] ? saved[1]->c_str() : nullptr);
  set("HOME", saved[2] ? saved[2]->c_str() : nullptr);
}

}  // namespace hw
