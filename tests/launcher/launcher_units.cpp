// Path and argument-vector operations of the launcher that the shell-level
// tests cannot reach one by one.
#include "launcher/launcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Take(char *text) {
  EXPECT_NE(text, nullptr);
  std::string copy = text ? text : "";
  free(text);
  return copy;
}

TEST(LauncherPaths, JoinPath) {
  struct Case {
    const char *first, *second, *joined;
  } cases[] = {
      {"/a/b", "c", "/a/b/c"},
      {"/a/b/", "c", "/a/b/c"},
      {"/a/b", "c/d.txt", "/a/b/c/d.txt"},
      {"/a", "", "/a"},
      {"", "c", "c"},
      {"/a", "/abs", "/abs"},
      {"/", "c", "/c"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Take(JoinPath(c.first, c.second)), c.joined) << c.first << " + " << c.second;
}

TEST(LauncherPaths, DirName) {
  struct Case {
    const char *path, *dir;
  } cases[] = {
      {"/a/b/c", "/a/b"},
      {"/a/b/", "/a/b"},
      {"/a", ""},
      {"name", "/"},
      {"", "/"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Take(DirName(c.path)), c.dir) << c.path;
}

TEST(LauncherPaths, FindLastSlashHonoursEnd) {
  const char *text = "/ab/cd/ef";
  EXPECT_EQ(FindLastSlash(text, nullptr), text + 6);
  EXPECT_EQ(FindLastSlash(text, text + 6), text + 3);
  EXPECT_EQ(FindLastSlash(text, text + 1), text);
  EXPECT_EQ(FindLastSlash(text, text), nullptr);
  EXPECT_EQ(FindLastSlash("abc", nullptr), nullptr);
}

TEST(LauncherPaths, AfterLastSlashMatchesWholeComponentOnly) {
  EXPECT_TRUE(AfterLastSlashMatches("/x/MacOS", "MacOS"));
  EXPECT_FALSE(AfterLastSlashMatches("/x/macos", "MacOS"));
  EXPECT_FALSE(AfterLastSlashMatches("/x/MacOSX", "MacOS"));
  EXPECT_FALSE(AfterLastSlashMatches("/x/MacOS/", "MacOS"));
  EXPECT_FALSE(AfterLastSlashMatches("MacOS", "MacOS"));
}

std::vector<std::string> Args(int count, char **args) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i)
    out.push_back(args[i]);
  FreeArgv(count, args);
  return out;
}

TEST(LauncherArgs, InterpreterVector) {
  char arg0[] = "./tarvlaunch", arg1[] = "-c", arg2[] = "--verbose", arg3[] = "f.py";
  char *argv[] = {arg0, arg1, arg2, arg3, nullptr};
  int count = -1;
  char **args = GetTarvArgs(&count, 4, argv, "/h/bootstrap/tarv.py", "/h");
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(Args(count, args),
            (std::vector<std::string>{"./tarvlaunch", "-OSEs", "/h/bootstrap/tarv.py",
                                      "--use-tarvhome", "/h", "-c", "--verbose", "f.py"}));
}

TEST(LauncherArgs, EmptyArgumentVectorGetsTheLauncherName) {
  char *argv[] = {nullptr};
  int count = -1;
  char **args = GetTarvArgs(&count, 0, argv, "/h/bootstrap/tarv.py", "/h");
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(Args(count, args),
            (std::vector<std::string>{"tarvlaunch", "-OSEs", "/h/bootstrap/tarv.py",
                                      "--use-tarvhome", "/h"}));
}

TEST(LauncherAlert, MessageText) {
  testing::internal::CaptureStderr();
  ReportBadInstallation(kStartFail, "cannot parse the command line: malloc failed");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Tarv could not start\n"
            "Tarv could not start because cannot parse the command line: malloc failed."
            "  Please report this error to " TARV_SUPPORT_ADDRESS ".\n");

  testing::internal::CaptureStderr();
  ReportBadInstallation(kStartFail, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Tarv could not start\nTarv could not start\n");
}

}  // namespace
