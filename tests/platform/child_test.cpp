// Child processes: argument vectors reach the program unchanged, time limits end
// what hangs, and a program that is not there is an error, not a crash.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/child.hpp"
#include "platform/opener.hpp"

namespace hw::platform {
namespace {

using namespace std::chrono_literals;

TEST(ChildTest, RunsWithArgumentsAsGivenAndItsEnvironment) {
  // Each argument arrives whole: no shell splits or expands it.
  auto r = run_child({"printf", "%s|%s|", "a b", "$HOME;ls"});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->out, "a b|$HOME;ls|");
  EXPECT_EQ(r->exit_status, 0);
  EXPECT_FALSE(r->timed_out);

  ChildOptions o;
  o.env = {{"LC_ALL", "C"}, {"HW_CHILD_TEST", "x=1"}};
  auto e = run_child({"sh", "-c", "echo \"$LC_ALL $HW_CHILD_TEST\"; echo err >&2; exit 3"}, o);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->out, "C x=1\n");  // standard error is not captured
  EXPECT_EQ(e->exit_status, 3);
}

TEST(ChildTest, TimeLimitKillsTheChildAndWhatItStarted) {
  ChildOptions o;
  o.timeout = 300ms;
  const auto t0 = std::chrono::steady_clock::now();
  // The grandchild keeps the output open; the group kill ends it too.
  auto r = run_child({"sh", "-c", "sleep 30 & echo started; sleep 30"}, o);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->out, "started\n");
  EXPECT_LT(took, 5s);

  // A child that closed its output but goes on running is held to the limit too.
  auto quiet = run_child({"sh", "-c", "exec >/dev/null; sleep 30"}, o);
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->timed_out);
}

TEST(ChildTest, OutputBeyondTheCapIsDropped) {
  ChildOptions o;
  o.max_output = 10;
  auto r = run_child({"sh", "-c", "yes | head -c 100000"}, o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "y\ny\ny\ny\ny\n");
  EXPECT_EQ(r->exit_status, 0);
}

TEST(ChildTest, MissingProgramIsAStartError) {
  auto r = run_child({"hw-no-such-program-anywhere"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ENOENT);
  EXPECT_FALSE(r.error().text.empty());
  EXPECT_FALSE(spawn_detached({"hw-no-such-program-anywhere"}));
  EXPECT_FALSE(run_child({}));
}

TEST(ChildTest, DetachedChildIsNotWaitedFor) {
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(spawn_detached({"sleep", "5"}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST(OpenerTest, WebAddressRule) {
  struct Case {
    std::string text;
    bool web;
  };
  const std::vector<Case> cases = {
      {"https://example.org/a?b=c", true},
      {"HTTP://EXAMPLE.ORG", true},
      {"http://", true},
      {"ftp://example.org", false},
      {" https://example.org", false},   // not trimmed
      {"https://example.org/a b", false},
      {"https://example.org/a%20b", false},
      {"https://example.org/?a=1&b=2", false},
      {"https://exämple.org", false},
      {"https://example.org/\"x\"", false},
      {"https://example.org/<x>", false},
      {"https://example.org/a^b", false},
      {"https://example.org/a|b", false},
      {"https://example.org/\t", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_web_address(c.text), c.web) << c.text;
}

}  // namespace
}  // namespace hw::platform
