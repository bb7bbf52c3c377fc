#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Run-time loading of the FFmpeg libraries. The program never links them: they are opened by absolute path
// from one folder, in dependency order, every function the program uses is bound into ff(), and each
// library's major version must match the headers the program was built with.

// The library file names (sonames) in load order: libavutil.so.57, libswresample.so.4, ...
std::vector<std::string> FFmpegLibraryFileNames();

// Loads every library from folder. On failure everything loaded so far is unloaded again, false is returned
// and errorText says why ("Load library <path> error: <reason>" or "Load function <name>@<file> error:
// <reason>"). Calling it while the libraries are loaded does nothing and returns true.
bool LoadFFmpegLibraries(const std::filesystem::path& folder, std::string& errorText);

bool FFmpegLibrariesLoaded();

// Unloads the libraries (tests only; the program keeps them for its whole run).
void UnloadFFmpegLibraries();

// The text of an FFmpeg error code, e.g. "No such file or directory".
std::string FFmpegErrorText(int errorCode);
