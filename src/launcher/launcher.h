// tarvlaunch: finds the installation home next to the executable and runs the
// bootstrap script in the embedded Python runtime.
//
// The portable core (launcher.cpp) does the home search, the argument vector
// and the interpreter start; a platform layer (launcher_linux.cpp,
// launcher_macos.cpp) supplies the executable's path, the alert and the
// system log.  Every function that returns a text returns a new malloc'ed
// copy that the caller frees; a null result means failure.
#ifndef TARV_LAUNCHER_LAUNCHER_H
#define TARV_LAUNCHER_LAUNCHER_H

extern int gVerbose;
extern const char kStartFail[];

// Fixed texts of the installation layout and the interpreter invocation.
extern const char kBootstrapScript[];
extern const char kLicenseFile[];
extern const char kPythonHomeRel[];
extern const char kBuildFilesDir[];
extern const char kBundleExeDir[];
extern const char kBundleResourcesDir[];
extern const char kPythonOptions[];
extern const char kUseTarvHome[];

// Stands in for the launcher's own first argument when the process was
// started with an empty argument vector.
extern const char kLauncherName[];

// Portable core.
int RealMain(int argc, char **argv);
char *FindTarvHome(void);
char *FindTarvHomeFromExe(void);
bool ValidTarvInstallation(const char *dir);
char **GetTarvArgs(int *outCount, int argc, char **argv, const char *scriptPath, const char *home);
int InitPythonAndRunPyMain(const char *home, int count, char **argv);
void ReportBadInstallation(const char *title, const char *reason);
void dprintf2(const char *format, const char *arg);
char *JoinPath(const char *first, const char *second);
char *DirName(const char *path);
const char *FindLastSlash(const char *text, const char *end);
bool AfterLastSlashMatches(const char *path, const char *word);
bool JoinedPathExists(const char *first, const char *second);
bool FileExists(const char *path);
bool IsPathSep(char c);
void FreeArgv(int count, char **argv);

// Platform layer.
char *FindPathnameOfExecutable(void);
void SimpleMessageBox(const char *title, const char *message);
// Writes one trace line to the system log, where the platform keeps one.
void SystemLogLine(const char *line);

#endif
