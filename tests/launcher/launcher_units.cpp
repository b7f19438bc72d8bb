// Path and argument-vector operations of the launcher that the shell-level
// tests cannot reach one by one.
#include "launcher/launcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owns the string it is given: the text is copied and the original freed, so a JoinPath or DirName
// result can be compared without leaking. EXPECT_NE does not stop the function, so a null result
// is recorded as a failure and then replaced by an empty string instead of being read.
std::string Take(char *text) {
    EXPECT_NE(text, nullptr);
    std::string copy = text ? text : "";
    free(text);
    return copy;
}

// The table fixes the joining rules: one slash between the parts, none added when the first part
// ends in one or either part is empty. An absolute second part replaces the first, so "/a" and
// "/abs" give "/abs".
TEST(LauncherPaths, JoinPath) {
    struct Case {
        const char *first, *second, *joined;
    } cases[] = {
        {"/a/b", "c", "/a/b/c"}, {"/a/b/", "c", "/a/b/c"}, {"/a/b", "c/d.txt", "/a/b/c/d.txt"},
        {"/a", "", "/a"},        {"", "c", "c"},           {"/a", "/abs", "/abs"},
        {"/", "c", "/c"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Take(JoinPath(c.first, c.second)), c.joined) << c.first << " + " << c.second;
}

// The path is cut at its last slash, which is dropped. So "/a" gives an empty string, while a path
// without a slash gives "/".
TEST(LauncherPaths, DirName) {
    struct Case {
        const char *path, *dir;
    } cases[] = {
        {"/a/b/c", "/a/b"}, {"/a/b/", "/a/b"}, {"/a", ""}, {"name", "/"}, {"", "/"},
    };
    for (const Case &c : cases) EXPECT_EQ(Take(DirName(c.path)), c.dir) << c.path;
}

// The second argument is an exclusive end, and null means the whole string. The slashes are at
// offsets 0, 3 and 6, so an end of text + 6 leaves out the one at 6 and the answer is text + 3. An
// empty range gives null.
TEST(LauncherPaths, FindLastSlashHonoursEnd) {
    const char *text = "/ab/cd/ef";
    EXPECT_EQ(FindLastSlash(text, nullptr), text + 6);
    EXPECT_EQ(FindLastSlash(text, text + 6), text + 3);
    EXPECT_EQ(FindLastSlash(text, text + 1), text);
    EXPECT_EQ(FindLastSlash(text, text), nullptr);
    EXPECT_EQ(FindLastSlash("abc", nullptr), nullptr);
}

// The text after the last slash must equal the name exactly, including case. A trailing slash
// leaves an empty component, and text without a slash does not match even when it equals the name.
TEST(LauncherPaths, AfterLastSlashMatchesWholeComponentOnly) {
    EXPECT_TRUE(AfterLastSlashMatches("/x/MacOS", "MacOS"));
    EXPECT_FALSE(AfterLastSlashMatches("/x/macos", "MacOS"));
    EXPECT_FALSE(AfterLastSlashMatches("/x/MacOSX", "MacOS"));
    EXPECT_FALSE(AfterLastSlashMatches("/x/MacOS/", "MacOS"));
    EXPECT_FALSE(AfterLastSlashMatches("MacOS", "MacOS"));
}

// A valid home in a fresh directory, made the working directory meanwhile.
class LauncherHomeInCwd : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarvlaunch-units-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(mkdir((dir_ + "/bootstrap").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir_ + "/Resources").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir_ + "/Resources/bootstrap").c_str(), 0700), 0);
        // The markers are laid out twice, at the top and below Resources, so that both levels are
        // valid homes by absolute path and a relative lookup from here would find them too.
        for (const char *rel : {"LICENSE.txt", "bootstrap/tarv.py", "Resources/LICENSE.txt",
                                "Resources/bootstrap/tarv.py"}) {
            FILE *f = fopen((dir_ + "/" + rel).c_str(), "w");
            ASSERT_NE(f, nullptr);
            fclose(f);
        }
        // The old working directory must be read before the chdir, because TearDown returns to it.
        ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        // Leaves the directory before deleting it, and gives later tests in this process their
        // original working directory back.
        EXPECT_EQ(chdir(saved_), 0);
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    std::string dir_;
    char saved_[4096];
};

TEST_F(LauncherHomeInCwd, OnlyAbsoluteCandidatesAreHomes) {
    EXPECT_TRUE(ValidTarvInstallation(dir_.c_str()));
    EXPECT_TRUE(ValidTarvInstallation((dir_ + "/Resources").c_str()));
    // The parent of an executable directory right below the root has an empty
    // name, and the bundle's sibling of it would be "Resources": neither may
    // find the markers through the working directory.
    for (const char *relative : {"", "Resources", "."})
        EXPECT_FALSE(ValidTarvInstallation(relative)) << '"' << relative << '"';
}

// Copies exactly count strings before FreeArgv releases the vector, so the result stays usable and
// the caller must not touch args again.
std::vector<std::string> Args(int count, char **args) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(args[i]);
    FreeArgv(count, args);
    return out;
}

TEST(LauncherArgs, InterpreterVector) {
    char arg0[] = "./tarvlaunch", arg1[] = "-c", arg2[] = "--verbose", arg3[] = "f.py";
    char *argv[] = {arg0, arg1, arg2, arg3, nullptr};
    int count = -1;
    // Four launcher arguments become eight: argv[0], four inserted ones, then the remaining three
    // in their old order. The count starts at -1 so that a call that never sets it cannot pass.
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
    // With argc 0 there is no argv[0] to copy, so the vector starts with a fixed name and has five
    // entries.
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
    // Without a detail the body falls back to the title text, so the same line appears twice.
    // Stderr is captured anew because reading the captured text ends the capture.
    ReportBadInstallation(kStartFail, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Tarv could not start\nTarv could not start\n");
}

}  // namespace
