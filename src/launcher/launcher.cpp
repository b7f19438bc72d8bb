// Portable core of the launcher: home search, argument vector, interpreter
// start and the start-failure alert.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "launcher/launcher.h"

#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <sys/stat.h>

#ifndef TARV_SUPPORT_ADDRESS
// Joined to neighbouring string literals at compile time in ReportBadInstallation, so a build that
// overrides it has to supply a quoted string literal, not an expression.
#define TARV_SUPPORT_ADDRESS "support@tarvide.com"
#endif

// RealMain sets it before the home search; while it is 0, dprintf2 still passes its lines to
// SystemLogLine and only the copy on standard output is left out.
int gVerbose = 0;
// The extern declarations in launcher.h give these constants external linkage; a const at
// namespace scope would otherwise be private to this file.
const char kStartFail[] = "Tarv could not start";

const char kBootstrapScript[] = "bootstrap/tarv.py";
const char kLicenseFile[] = "LICENSE.txt";
const char kPythonHomeRel[] =
    "bin/__os__/macos/runtime-python3.11/lib/Python.framework/Versions/Current";
const char kBuildFilesDir[] = "build-files";
const char kBundleExeDir[] = "MacOS";
const char kBundleResourcesDir[] = "Resources";
// Four interpreter switches in one argument: -O drops asserts, -S skips the site import, -E
// ignores the PYTHON* environment variables and -s leaves out the user site directory.
const char kPythonOptions[] = "-OSEs";
const char kUseTarvHome[] = "--use-tarvhome";
const char kLauncherName[] = "tarvlaunch";

static char *CopyText(const char *text) {
    size_t len = strlen(text);
    char *copy = static_cast<char *>(malloc(len + 1));
    if (copy) memcpy(copy, text, len + 1);
    return copy;
}

bool IsPathSep(char c) {
    return c == '/';
}

// The format must hold exactly one %s and no other conversion. The buffer is then large enough,
// since the result is shorter than both lengths added; if the allocation fails, the trace line is
// dropped.
void dprintf2(const char *format, const char *arg) {
    size_t size = 2 * (strlen(format) + strlen(arg)) + 1;
    char *line = static_cast<char *>(malloc(size));
    if (!line) return;
    snprintf(line, size, format, arg);
    SystemLogLine(line);
    if (gVerbose) {
        fputs(line, stdout);
        // The interpreter writes to the same descriptor through its own buffers.
        fflush(stdout);
    }
    free(line);
}

// An empty part yields a copy of the other, and an absolute second part replaces the first.
// Otherwise "/opt/tarv" and "LICENSE.txt" give "/opt/tarv/LICENSE.txt", with the slash added only
// if the first part lacks one; the two spare bytes hold that slash and the terminator.
char *JoinPath(const char *first, const char *second) {
    if (second[0] == '\0') return CopyText(first);
    if (first[0] == '\0' || IsPathSep(second[0])) return CopyText(second);
    size_t firstLen = strlen(first);
    size_t secondLen = strlen(second);
    char *joined = static_cast<char *>(malloc(firstLen + secondLen + 2));
    if (!joined) return nullptr;
    char *out = joined;
    memcpy(out, first, firstLen);
    out += firstLen;
    if (!IsPathSep(first[firstLen - 1])) *out++ = '/';
    memcpy(out, second, secondLen + 1);
    return joined;
}

// Searches backwards from end, which is exclusive; a null end means the whole text. The result
// points into text, so it must not be freed.
const char *FindLastSlash(const char *text, const char *end) {
    if (!end) end = text + strlen(text);
    for (const char *p = end; p > text;) {
        --p;
        if (IsPathSep(*p)) return p;
    }
    return nullptr;
}

// Cuts before the last slash: "/opt/tarv/tarvlaunch" gives "/opt/tarv", while "/tarvlaunch" gives
// the empty text, which ValidTarvInstallation turns down.
char *DirName(const char *path) {
    const char *slash = FindLastSlash(path, nullptr);
    if (!slash) return CopyText("/");
    size_t len = static_cast<size_t>(slash - path);
    char *dir = static_cast<char *>(malloc(len + 1));
    if (!dir) return nullptr;
    memcpy(dir, path, len);
    dir[len] = '\0';
    return dir;
}

bool AfterLastSlashMatches(const char *path, const char *word) {
    dprintf2("pathname = %s\n", path);
    const char *slash = FindLastSlash(path, nullptr);
    if (!slash) return false;
    dprintf2("after = %s\n", slash);
    return strcmp(slash + 1, word) == 0;
}

bool FileExists(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    // stat follows symbolic links, so a link to a regular file counts, while a directory of that
    // name does not.
    return (st.st_mode & 0xF000) == 0x8000;
}

bool JoinedPathExists(const char *first, const char *second) {
    char *joined = JoinPath(first, second);
    if (!joined) return false;
    bool exists = FileExists(joined);
    free(joined);
    return exists;
}

bool ValidTarvInstallation(const char *dir) {
    // Candidates derive from the resolved, absolute executable path; one that
    // is not absolute comes from the root's empty name ("" or "Resources") and
    // would be looked up in the working directory instead.
    if (!IsPathSep(dir[0])) return false;
    return JoinedPathExists(dir, kLicenseFile) && JoinedPathExists(dir, kBootstrapScript);
}

char *FindTarvHomeFromExe(void) {
    char *exe = FindPathnameOfExecutable();
    if (!exe) return nullptr;
    char *dir = DirName(exe);
    free(exe);
    if (!dir) return nullptr;
    dprintf2("dirname_of_executable = %s\n", dir);
    // From here on dir is either returned to the caller or freed below; the executable's own
    // directory wins over the two alternative layouts.
    if (ValidTarvInstallation(dir)) return dir;

    char *candidate = nullptr;
    if (AfterLastSlashMatches(dir, kBuildFilesDir)) {
        candidate = DirName(dir);
        if (candidate) dprintf2("maybe_dirname = %s\n", candidate);
    } else if (AfterLastSlashMatches(dir, kBundleExeDir)) {
        // In a bundle the executable sits in Contents/MacOS, so the candidate is the sibling
        // directory Contents/Resources.
        char *contents = DirName(dir);
        if (contents) {
            candidate = JoinPath(contents, kBundleResourcesDir);
            free(contents);
            if (candidate) dprintf2("maybe_dirname = %s\n", candidate);
        }
    }
    free(dir);
    if (candidate && ValidTarvInstallation(candidate)) return candidate;
    free(candidate);
    return nullptr;
}

char *FindTarvHome(void) {
    char *home = FindTarvHomeFromExe();
    if (!home) {
        ReportBadInstallation(kStartFail, "TARVHOME could not be found");
        return nullptr;
    }
    size_t len = strlen(home);
    if (len > 0 && IsPathSep(home[len - 1])) home[len - 1] = '\0';
    dprintf2("TARVHOME IS %s\n", home);
    return home;
}

void FreeArgv(int count, char **argv) {
    if (!argv) return;
    for (int i = 0; i < count; ++i) free(argv[i]);
    free(argv);
}

char **GetTarvArgs(int *outCount, int argc, char **argv, const char *scriptPath, const char *home) {
    // Without even its own first argument the launcher stands in its name, so
    // the interpreter still gets a program name and nothing reads past argv.
    const char *self = argc > 0 && argv[0] ? argv[0] : kLauncherName;
    // With arguments {tarvlaunch, a.py, b.py} there are 2 user arguments and 7 slots: the five
    // fixed ones, then argv[1] at index 5 and argv[2] at index 6, which is where i - 4 comes from.
    int userCount = argc > 1 ? argc - 1 : 0;
    int count = userCount + 5;
    // Zero-filled, so that FreeArgv can release a partly built vector when a copy fails.
    char **args = static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)));
    if (!args) {
        ReportBadInstallation(kStartFail, "cannot parse the command line: malloc failed");
        return nullptr;
    }
    const char *fixed[5] = {self, kPythonOptions, scriptPath, kUseTarvHome, home};
    for (int i = 0; i < count; ++i) {
        const char *source = i < 5 ? fixed[i] : argv[i - 4];
        args[i] = source ? CopyText(source) : nullptr;
        if (!args[i]) {
            FreeArgv(count, args);
            return nullptr;
        }
    }
    *outCount = count;
    return args;
}

// Room for what the interpreter joins below its home
// ("lib/python3.11/site-packages" and the like), with some to spare.
static const size_t kRuntimePathReserve = 64;

// Whether the interpreter can take `pythonHome` as it stands. It splits a
// home at ":" into its prefix and exec_prefix, so that the standard library
// would come from a directory beside the installation, and it fails to start
// when the paths it joins below the home pass the path limit.
static bool PythonCanTakeHome(const char *pythonHome) {
    return !strchr(pythonHome, ':') && strlen(pythonHome) + kRuntimePathReserve < PATH_MAX;
}

int InitPythonAndRunPyMain(const char *home, int count, char **argv) {
    char *pythonHome = JoinPath(home, kPythonHomeRel);
    if (!pythonHome) {
        ReportBadInstallation(kStartFail,
                              "cannot allocate memory for runtime-TARGET_PYTHON directory name");
        return -1;
    }
    dprintf2("python home = %s\n", pythonHome);
    if (!PythonCanTakeHome(pythonHome)) {
        ReportBadInstallation(kStartFail,
                              "the installation's path holds a \":\" or is too long for Python");
        free(pythonHome);
        return -1;
    }

    // Py_SetPythonHome and Py_Main's global settings are deprecated in 3.11;
    // the same home and command line go through the initialisation config,
    // which parses the options just as Py_Main does.  Pre-initialise from the
    // interpreter's own options first, so that texts are decoded with the
    // encoding the interpreter will use for them.
    PyPreConfig preconfig;
    PyPreConfig_InitPythonConfig(&preconfig);
    PyStatus status = Py_PreInitializeFromBytesArgs(&preconfig, count, argv);
    if (PyStatus_Exception(status)) {
        free(pythonHome);
        Py_ExitStatusException(status);
    }

    int result = -1;
    wchar_t **wargv = nullptr;
    wchar_t *wideHome = Py_DecodeLocale(pythonHome, nullptr);
    free(pythonHome);
    if (!wideHome) return -1;
    wargv = static_cast<wchar_t **>(calloc(static_cast<size_t>(count) + 1, sizeof(wchar_t *)));
    if (!wargv) goto done;
    for (int i = 0; i < count; ++i) {
        wargv[i] = argv[i] ? Py_DecodeLocale(argv[i], nullptr) : nullptr;
        if (!wargv[i]) goto done;
    }

    {
        PyConfig config;
        PyConfig_InitPythonConfig(&config);
        status = PyConfig_SetString(&config, &config.home, wideHome);
        if (!PyStatus_Exception(status)) status = PyConfig_SetArgv(&config, count, wargv);
        if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
        PyConfig_Clear(&config);
        if (PyStatus_Exception(status)) Py_ExitStatusException(status);
    }
    result = Py_RunMain();

done:
    PyMem_RawFree(wideHome);
    if (wargv) {
        for (int i = 0; i < count; ++i) PyMem_RawFree(wargv[i]);
        free(wargv);
    }
    return result;
}

void ReportBadInstallation(const char *title, const char *reason) {
    char *message = nullptr;
    if (reason) {
        static const char kBecause[] = " because ";
        static const char kReport[] = ".  Please report this error to " TARV_SUPPORT_ADDRESS ".";
        size_t size = strlen(title) + strlen(kBecause) + strlen(reason) + strlen(kReport) + 1;
        message = static_cast<char *>(malloc(size));
        if (message) snprintf(message, size, "%s%s%s%s", title, kBecause, reason, kReport);
    }
    // Without a reason, or when memory runs out, the title alone is shown, so the user still gets
    // an alert.
    const char *shown = message ? message : title;
    dprintf2("Displaying MessageBox: %s\n", shown);
    SimpleMessageBox(title, shown);
    free(message);
}

int RealMain(int argc, char **argv) {
    for (int i = 0; i < argc; ++i) {
        // The option is only noted, not removed: GetTarvArgs copies it on to the script with the
        // other user arguments.
        if (argv[i] && strcmp(argv[i], "--verbose") == 0) gVerbose = 1;
    }

    char *home = FindTarvHome();
    if (!home) return -1;
    dprintf2("tarv_home = %s\n", home);
    if (!JoinedPathExists(home, kBootstrapScript)) {
        ReportBadInstallation(kStartFail, "the tarv.py file is missing");
        free(home);
        return -1;
    }

    char *scriptPath = JoinPath(home, kBootstrapScript);
    if (!scriptPath) {
        free(home);
        return -1;
    }
    dprintf2("script_name = %s\n", scriptPath);

    int count = 0;
    char **args = GetTarvArgs(&count, argc, argv, scriptPath, home);
    if (!args) {
        free(scriptPath);
        free(home);
        return -1;
    }

    int status = InitPythonAndRunPyMain(home, count, args);
    FreeArgv(count, args);
    free(scriptPath);
    free(home);
    return status;
}
