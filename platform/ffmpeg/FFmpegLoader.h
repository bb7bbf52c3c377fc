#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

// Run-time loading of the FFmpeg libraries. The program never links them: each library file is opened once
// and loaded through that open descriptor, in dependency order, every function the program uses is bound into
// ff(), and each library's major version must match the headers the program was built with.

// The library file names (sonames) in load order: libavutil.so.57, libswresample.so.4, ...
std::vector<std::string> FFmpegLibraryFileNames();

// A library file the caller has opened, and usually checked: it is loaded through this descriptor, never by
// a name that could lead to another file by then.
struct TLibraryFile {
    std::string fileName; // the library's soname, e.g. "libavutil.so.57"
    int fd = -1;          // open for reading; stays the caller's
    std::string path;     // where it was opened; for messages
};

// Loads the FFmpeg libraries from files, which must hold each of their sonames. Any other library among files
// (SDL) is loaded first, and only so that an FFmpeg library that depends on its soname gets this file rather
// than one the system finds: nothing of it is called. On failure everything loaded so far is unloaded again,
// false is returned and errorText says why ("Load library <path> error: <reason>" or "Load function
// <name>@<file> error: <reason>"). Calling it while the libraries are loaded does nothing and returns true.
bool LoadFFmpegLibraries(std::span<const TLibraryFile> files, std::string& errorText);

// The same with the libraries opened by name from folder (symbolic links followed, as a system folder names
// its libraries through them).
bool LoadFFmpegLibraries(const std::filesystem::path& folder, std::string& errorText);

bool FFmpegLibrariesLoaded();

// The name a library open at fd is loaded under, and so the name debuggers, crash backtraces and symbolizers
// read it by: /proc/<pid>/fd/<fd> with our pid, which still means the library from their processes (there
// /proc/self/fd/<fd> is one of their own descriptors). In a process namespace that kept the outer /proc, pid
// is another process's there: where /proc/self is not pid, or that name does not lead to the very file open
// at fd, it is /proc/self/fd/<fd>. Empty when that does not lead to it either. pid is getpid() but in tests.
std::string LibraryLoadName(int fd, pid_t pid);

// Unloads the libraries (tests only; the program keeps them for its whole run).
void UnloadFFmpegLibraries();

// The text of an FFmpeg error code, e.g. "No such file or directory".
std::string FFmpegErrorText(int errorCode);
