#pragma once

// The engine's file, folder and temporary-name helpers. Paths are UTF-8; a name is split at "/" only (a
// backslash is an ordinary character in a Linux file name). Folders returned end with "/". Trimming removes
// the characters with codes 0 to 32 at both ends.

#include <cstdint>
#include <string>

// The decimal digits of an unsigned 32-bit value, never a sign.
std::string UnsignedToStr(std::uint32_t value);

// Lets the application handle its pending events (a no-op without an application object).
void ProcessMessages();

// The folder of the running executable, ending with "/".
std::string GetExeDir();

// The full path of the running executable, trimmed.
std::string GetModulePath();

// The file name after the last "/", trimmed, up to its last "." (the whole name when it has none).
std::string ExtractFileTitle(const std::string& path);

// The file name's extension from its last "." on, dot included, in ASCII lower case; empty without a ".".
std::string ExtractFileExtLower(const std::string& path);

// The 1-based position of the last occurrence of sought in text that begins at or before start (-1: the end),
// compared case-insensitively; 0 when there is none.
int LastPosText(const std::string& sought, const std::string& text, int start = -1);

// Flags of StringReplaceEx.
constexpr int kReplaceAll = 1;
constexpr int kIgnoreCase = 2;

// text with oldPattern replaced by newPattern: the first occurrence, or every one with kReplaceAll; compared
// in ASCII upper case with kIgnoreCase. Replaced text is never searched again; an empty pattern never
// matches.
std::string StringReplaceEx(const std::string& text, const std::string& oldPattern,
                            const std::string& newPattern, int flags);

// StringReplaceEx with kReplaceAll | kIgnoreCase.
std::string ReplaceAllIgnoreCase(const std::string& text, const std::string& oldPattern,
                                 const std::string& newPattern);

// The size in bytes of the entry at path (files and folders alike); -1 when there is none.
std::int64_t GetFileSize64(const std::string& path);

// Whether a regular file exists at the trimmed path; with rejectEmpty an empty file counts as missing. A
// folder, FIFO or device is not a file here. The file is never touched.
bool FileExistsEx(const std::string& path, bool rejectEmpty = false);

// Sets or clears the file's read-only state (its owner-write permission). Returns whether the state now is
// the one asked for; false when there is no such file.
bool SetFileReadOnly(const std::string& path, bool readOnly);

// Deletes the file at path, exactly as named (blanks at either end belong to the name), in one attempt, after
// clearing its read-only state. True when it is gone or never existed (an empty path, a name too long for
// any file, or a folder of that name, is left alone and gives true). When it survives: raises
// "文件删除失败\r\n" + path with raiseOnFailure, else false. A symbolic link is removed itself; its target is
// not touched.
bool DeleteFileEx(const std::string& path, bool raiseOnFailure);

// Deletes the folder with everything in it. Links inside are removed, never followed; an empty path, "/", the
// home folder and a folder reached through a link are refused. True when the folder is gone or never
// existed, false when it is still there.
bool DeleteFolder(const std::string& folder);

// The per-exe temporary folder. With create it is made when missing (private: mode 0700) and checked to be
// private; raises "文件夹创建失败!\r\n" + folder when that fails.
std::string GetTempFolder(bool create);

// This process's own folder inside the per-exe temporary folder (named after the process id, ending with
// "/"). Every copy of the program keeps its temporary files in its own folder and holds it locked while it
// runs, so that no copy ever deletes what another is using, and what a killed copy left can be told apart.
// With create the per-exe folder and this one are made when missing (private: mode 0700); raises
// "文件夹创建失败!\r\n" + folder when that fails. Without create only the name is given.
std::string GetProcessTempFolder(bool create);

// Lets go of this process's own temporary folder: from now on it counts as left behind.
void ReleaseProcessTempFolder();

// Removes from the per-exe temporary folder what no running copy holds (what killed runs left, and this
// process's own folder once let go), then the folder itself when nothing is left in it. A folder that is not
// private (a link, or another user's) is left alone. Never raises.
void RemoveTempLeftovers(const std::string& folder);

// A new temporary file's name in folder: "qvsoft_temp_" + tag + yyyyMMddhhnnss + "_" + process id + "_" +
// counter + extension, with the first counter from 0 on that no entry has. The file is created empty (mode
// 0600) before the name is returned, so no other process can take it; the caller fills or deletes it.
// Raises "文件创建失败!\r\n" + name when it cannot be created.
std::string MakeUniqueTempName(const std::string& folder, const std::string& tag,
                               const std::string& extension);

// MakeUniqueTempName in GetProcessTempFolder(true).
std::string NewTempFileName(const std::string& tag, const std::string& extension);
