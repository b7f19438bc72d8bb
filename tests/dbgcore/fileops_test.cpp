// Pathname helpers and file identity: absolute names, compiled-file names,
// status caching, samefile and canonical registration.  No interpreter is
// needed: the record is used without a log state or checksum callback.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fileops.h"

namespace {

// Tests how file names are made absolute, compared and mapped to one canonical name, against real
// files in a scratch directory. This helper builds the shared record by hand: zeroed memory, then
// every table the tests reach is initialised, since a zeroed table is not yet a usable one. The
// fixture makes a fresh record and directory for each test and changes into the directory, so
// relative names resolve there. The status test also swaps the global stat and clock hooks, which
// the fixture puts back afterwards.
tFileOpsData *make_ops() {
    tFileOpsData *d = static_cast<tFileOpsData *>(calloc(1, sizeof(tFileOpsData)));
    for (CUt_HashTable *t :
         {&d->absname_cache, &d->lower_absname_cache, &d->not_found_table, &d->stat_cache,
          &d->unique_fileno_cache, &d->canonical_by_name, &d->canonical_by_checksum})
        CU_InitHashTable(t, CU_STRING_KEYS);
    // Unlike the tables above, this one is keyed by the raw bytes of a structure, so its key type
    // is the size of that structure rather than the text marker.
    CU_InitHashTable(&d->canonical_by_unique_fileno, sizeof(tUniqueFileno));
    return d;
}

// A scratch directory with a few files; the test runs inside it.
class FileOpsTest : public testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dbgcore-fileops-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so tmpl has to be a writable array
        // and not a pointer to a literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The old directory must be saved before the chdir, as TearDown returns to it.
        ASSERT_NE(getcwd(old_cwd_, sizeof(old_cwd_)), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        write_file("x.py", "x = 1\n");
        write_file("y.py", "y = 2\n");
        // Two kinds of alias for x.py: a symbolic link, which stat follows to the target, and a
        // hard link, which is a second directory entry for the same inode. Both have the identity
        // of x.py under another name.
        ASSERT_EQ(symlink((dir_ + "/x.py").c_str(), (dir_ + "/sym.py").c_str()), 0);
        ASSERT_EQ(link((dir_ + "/x.py").c_str(), (dir_ + "/hard.py").c_str()), 0);
        ops_ = make_ops();
    }
    void TearDown() override {
        destroy_file_ops_data(ops_);
        // Leaves the scratch directory before it is removed. old_cwd_ is absolute, so this also
        // works after a test has changed directory itself.
        ASSERT_EQ(chdir(old_cwd_), 0);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        gFileOpsStat = saved_stat_;
        gFileOpsNowSeconds = saved_now_;
    }
    void write_file(const char *name, const char *text) {
        FILE *f = fopen((dir_ + "/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }

    std::string dir_;
    char old_cwd_[4096];
    tFileOpsData *ops_ = nullptr;
    // Initialised when the fixture object is built, which is before SetUp and the test body, so
    // these hold the hooks as they were before a test could replace them.
    int (*saved_stat_)(const char *, tStatStruct *) = gFileOpsStat;
    long (*saved_now_)() = gFileOpsNowSeconds;
};

TEST(FoldAbsoluteName, Cases) {
    struct Case {
        const char *joined;
        const char *folded;
    } cases[] = {
        {"/home/u/a/./b/../c", "/home/u/a/c"},
        {"/home/u/a//b/", "/home/u/a/b"},
        {"/x/y/..", "/x"},
        // ".." never climbs above the root.
        {"/../x", "/x"},
        {"/a/../../../x", "/x"},
        {"/a/..", "/"},
        {"/.", "/"},
        {"/", "/"},
    };
    for (const Case &c : cases) {
        // The result is a heap string owned by the caller, so it is freed once per case.
        char *folded = fold_absolute_name(c.joined);
        EXPECT_STREQ(folded, c.folded) << c.joined;
        free(folded);
    }
}

// Only the final letter is dropped, and the case of the rest is kept: /a/M.PYO becomes /a/M.PY.
// The dot is required, so "pyc" stays whole, while ".pyc" with nothing before the dot is still
// shortened.
TEST(PrunePyCOrO, Cases) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {{"m.pyc", "m.py"}, {"/a/M.PYO", "/a/M.PY"}, {"m.PyC", "m.Py"},  {".pyc", ".py"},
                 {"m.py", "m.py"},  {"pyc", "pyc"},          {"m.pyx", "m.pyx"}, {"", ""}};
    for (const Case &c : cases) {
        // The function edits its argument in place, so each literal is copied into a writable
        // buffer first.
        char buf[64];
        strcpy(buf, c.in);
        prune_py_c_or_o(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST_F(FileOpsTest, AbsoluteNamesResolveAgainstCwdAndAreCached) {
    const char *first = get_absname(ops_, "a/./b/../c");
    EXPECT_EQ(std::string(first), path("a/c"));
    // Compares pointers, not text: the second request must return the very string stored by the
    // first.
    EXPECT_EQ(get_absname(ops_, "a/./b/../c"), first);
    EXPECT_EQ(std::string(get_absname(ops_, "a//b/")), path("a/b"));
    // A name that is already absolute comes back as given, with its ".." unfolded.
    EXPECT_STREQ(get_absname(ops_, "/x/../y"), "/x/../y");
    // Far too many ".." parts stop at the root.
    EXPECT_STREQ(get_absname(ops_, "../../../../../../../../../../x"), "/x");
    // The names asked for below are new in this test, so no answer cached for the scratch
    // directory can be returned for them.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_STREQ(get_absname(ops_, "../y"), "/y");
    EXPECT_STREQ(get_absname(ops_, "."), "/");
}

int gStatCalls;
long gNow;
// Counts and then runs the real stat, so the files must still exist on disk for a query to
// succeed.
int counting_stat(const char *p, tStatStruct *st) {
    gStatCalls++;
    return stat(p, st);
}
long fake_now() {
    return gNow;
}

TEST_F(FileOpsTest, StatusQueriesOfMissingFilesWaitThreeSeconds) {
    gFileOpsStat = counting_stat;
    gFileOpsNowSeconds = fake_now;
    gStatCalls = 0;
    // The miss at 100 is remembered. At 102 only two seconds have passed, so no query is made and
    // the count stays 1. At 103 the three seconds are up, the new file is found and the count
    // becomes 2.
    gNow = 100;
    EXPECT_EQ(__tracer_stat(ops_, path("missing.py").c_str()), nullptr);
    gNow = 102;
    EXPECT_EQ(__tracer_stat(ops_, path("missing.py").c_str()), nullptr);
    EXPECT_EQ(gStatCalls, 1);
    gNow = 103;
    write_file("missing.py", "");
    EXPECT_NE(__tracer_stat(ops_, path("missing.py").c_str()), nullptr);
    EXPECT_EQ(gStatCalls, 2);
    // Found files are never queried again.
    const tStatStruct *st = __tracer_stat(ops_, path("x.py").c_str());
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(__tracer_stat(ops_, path("x.py").c_str()), st);
    EXPECT_EQ(gStatCalls, 3);
}

// The names under /a are decided by their text, as the comments in the table say. The scratch
// files have differing names, so a match there has to come from the file's identity, and a missing
// file such as gone.py matches nothing.
TEST_F(FileOpsTest, SameFile) {
    struct Case {
        std::string user, module;
        int same;
    } cases[] = {
        {"/a/m.py", "/a/m.py", 1},
        {"/a/m.py", "/a/m.pyc", 1},  // by the names alone: no such files
        {"/a/m.py", "/a/m.pyo", 1},
        // A longer module name is not the same file just because it starts
        // with the user's name.
        {"/a/m.py", "/a/m.pyx", 0},
        {"/a/m", "/a/m.py", 0},
        {"/a/m.py", "/a/m.pycc", 0},
        // The empty name is no file.
        {"", "/a/m.py", 0},
        {"/a/m.py", "", 0},
        {"", "", 0},
        // Other names of one file, by identity.
        {path("x.py"), path("sym.py"), 1},
        {path("hard.py"), path("x.py"), 1},
        {path("x.py"), path("y.py"), 0},
        {path("x.py"), path("gone.py"), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(samefile(ops_, c.user.c_str(), c.module.c_str()), c.same)
            << c.user << " vs " << c.module;
}

TEST_F(FileOpsTest, CanonicalNamesFollowFirstRegistration) {
    // Starts at a value the function never reports here, so the first check shows that it was
    // really written.
    short is_new = -1;
    const std::string x = path("x.py");
    EXPECT_EQ(
        std::string(register_canonical_pathname(ops_, path("x.pyc").c_str(), nullptr, &is_new)), x);
    EXPECT_EQ(is_new, 1);
    for (const char *other : {"sym.py", "hard.py"}) {
        EXPECT_EQ(
            std::string(register_canonical_pathname(ops_, path(other).c_str(), nullptr, &is_new)),
            x)
            << other;
        // is_new speaks of the name, not the file: each alias is new although its canonical name
        // is already x.py. Registering x.py itself then gives 0, because x.pyc was entered under
        // that name.
        EXPECT_EQ(is_new, 1);
    }
    EXPECT_EQ(std::string(register_canonical_pathname(ops_, x.c_str(), nullptr, &is_new)), x);
    EXPECT_EQ(is_new, 0);
    // Relative names resolve first.
    EXPECT_EQ(std::string(lookup_canonical_pathname(ops_, "sym.py", nullptr)), x);
    // y.py exists on disk but was never registered, and a lookup does not register it.
    EXPECT_EQ(lookup_canonical_pathname(ops_, path("y.py").c_str(), nullptr), nullptr);
}

TEST_F(FileOpsTest, CanonicalNamesByChecksum) {
    short is_new;
    const std::string x = path("x.py");
    register_canonical_pathname(ops_, x.c_str(), "abc", &is_new);
    // The /remote name is neither registered nor on disk, so the checksum alone leads to x.py. An
    // empty or null checksum therefore finds nothing in the next two checks.
    EXPECT_EQ(std::string(lookup_canonical_pathname(ops_, "/remote/x.py", "abc")), x);
    EXPECT_EQ(lookup_canonical_pathname(ops_, "/remote/x.py", ""), nullptr);
    EXPECT_EQ(lookup_canonical_pathname(ops_, "/remote/x.py", nullptr), nullptr);
    // A second file with the same checksum keeps its own name; the checksum
    // stays with the first.
    EXPECT_EQ(std::string(register_canonical_pathname(ops_, path("y.py").c_str(), "abc", &is_new)),
              path("y.py"));
    EXPECT_EQ(std::string(lookup_canonical_pathname(ops_, "/remote/z.py", "abc")), x);
}

}  // namespace
