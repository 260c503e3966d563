/*
 * Runs short shell scripts through Child and checks what it reports about output, lines, exit
 * status and failures to start. The scripts mostly block in `read` or `sleep`, which keeps the
 * child alive until the test sends a line, closes its input or signals it, so the checks on a
 * running child do not race with its end. Timeouts of 50 to 200 ms are used where a wait is meant
 * to run out.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "testsupport/Child.h"
#include "testsupport/Privileged.h"

namespace {

using namespace testsupport;

Launch Shell(const std::string& script, std::string readyText = "") {
  return Launch{.argv = {"sh", "-c", script}, .readyText = std::move(readyText)};
}

TEST(Child, StartWaitsForTheReadyTextAndKeepsBothOutputs) {
  Child child;
  // After printing "ready" the script blocks in `read`, so the child is still alive when Running()
  // is checked. The line sent below releases it, and its echo shows that the input arrived.
  ASSERT_TRUE(child.Start(Shell("echo noise >&2; echo ready; read line; echo \"got $line\"; exit 3", "ready\n")))
      << child.Describe();
  EXPECT_TRUE(child.Running());
  ASSERT_TRUE(child.Send("hello\n"));
  EXPECT_EQ(child.Wait(), 3);
  EXPECT_EQ(child.Output(), "ready\ngot hello\n");
  EXPECT_EQ(child.Errors(), "noise\n");
  const std::string described = child.Describe();
  EXPECT_NE(described.find("exited with 3"), std::string::npos) << described;
  EXPECT_NE(described.find("noise"), std::string::npos) << described;
}

TEST(Child, WaitForLineAnswersTheWholeLine) {
  Child child;
  ASSERT_TRUE(child.Start(Shell("printf 'port=1'; read x; printf '234\\nport=9\\n'; read x || true")));
  // The child has printed "port=1" without a newline and waits in `read`, so this wait must run
  // out. After "go" it prints "234", which completes the first line to "port=1234"; the later
  // "port=9" must not be answered instead.
  EXPECT_EQ(child.WaitForLine("port=", 50ms), std::nullopt);  // not a whole line yet
  ASSERT_TRUE(child.Send("go\n"));
  EXPECT_EQ(child.WaitForLine("port="), "port=1234");
  child.CloseInput();
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(child.WaitForLine("none"), std::nullopt);
}

TEST(Child, NextLineTakesEachLineOnceInOrder) {
  Child child;
  ASSERT_TRUE(child.Start(Shell("echo one; echo two; printf 'three'; read x")));
  EXPECT_EQ(child.NextLine(), "one");
  EXPECT_EQ(child.NextLine(), "two");
  // "three" has no newline and the child still waits in `read`, so there is nothing to hand out
  // yet.
  EXPECT_EQ(child.NextLine(50ms), std::nullopt);  // not a whole line
  child.CloseInput();
  // Closing the input ends `read` and with it the child; the unfinished "three" is still not given
  // out as a line.
  EXPECT_EQ(child.NextLine(), std::nullopt);
}

TEST(Child, StartFailsAndSaysWhy) {
  struct Case {
    const char* what;
    Launch launch;
    const char* described;
  } cases[] = {
      {"ends before ready", Shell("echo broken config >&2; exit 1", "ready"), "ended before it was ready"},
      {"never ready", {.argv = {"sh", "-c", "exec sleep 60"}, .readyText = "ready", .readyTimeout = 200ms},
       "not ready within 200 ms"},
      {"no such program", {.argv = {"/nonexistent/program"}}, "cannot start"},
  };
  for (Case& c : cases) {
    Child child;
    EXPECT_FALSE(child.Start(c.launch)) << c.what;
    EXPECT_FALSE(child.Running()) << c.what;
    EXPECT_NE(child.Describe().find(c.described), std::string::npos) << c.what << ": " << child.Describe();
  }
  // The table checks the reason for the failure; this child checks that Describe() also carries
  // what the program itself printed to its error output.
  Child broken;
  ASSERT_FALSE(broken.Start(Shell("echo broken config >&2; exit 1", "ready")));
  EXPECT_NE(broken.Describe().find("broken config"), std::string::npos) << broken.Describe();
}

TEST(Child, StopKillsAChildThatIgnoresTerm) {
  Child child;
  // "ready" is printed after the trap is set, so Stop cannot signal the shell before it ignores
  // TERM. The endless loop keeps it running even when `read` fails at the end of input.
  ASSERT_TRUE(child.Start(Shell("trap '' TERM; echo ready; while :; do read x; done", "ready"))) << child.Describe();
  child.Stop(100ms);
  EXPECT_FALSE(child.Running());
  // Stop has already seen the child end, so a wait of 0 ms is enough to get its status.
  EXPECT_EQ(child.Wait(0ms), KilledBy(SIGKILL));
}

TEST(Child, WaitTimesOutOnARunningChild) {
  Child child;
  // `exec` puts sleep in place of the shell, so the TERM sent below hits sleep itself and no
  // process is left behind.
  ASSERT_TRUE(child.Start(Shell("echo ready; exec sleep 60", "ready"))) << child.Describe();
  EXPECT_EQ(child.Wait(50ms), kStillRunning);
  EXPECT_FALSE(child.WaitForOutput("never printed", 50ms));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), KilledBy(SIGTERM));
}

TEST(Child, EnvironmentEntriesReplaceInheritedOnes) {
  ::setenv("KD_CHILD_TEST", "inherited", 1);
  Child child;
  // The parent holds KD_CHILD_TEST=inherited at this point; the output shows that the entry given
  // here wins and that a new name is added.
  ASSERT_TRUE(child.Start({.argv = {"sh", "-c", "echo \"$KD_CHILD_TEST $KD_CHILD_EXTRA\""},
                           .env = {"KD_CHILD_TEST=replaced", "KD_CHILD_EXTRA=added"}}));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(child.Output(), "replaced added\n");
  ::unsetenv("KD_CHILD_TEST");
}

TEST(Child, RunsAsAnotherUserFromAFolderTheUserCanReach) {
  if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("needs root");
  std::string why;
  if (RunnablePath(kOtherUser, "/bin/sh", &why).empty()) KD_SKIP_UNPRIVILEGED(why);
  Child child;
  ASSERT_TRUE(child.Start({.argv = {"sh", "-c", "id -u"}, .user = kOtherUser})) << child.Describe();
  EXPECT_EQ(child.Wait(), 0) << child.Describe();
  EXPECT_EQ(child.Output(), std::to_string(kOtherUser) + "\n");
}

}  // namespace
