#pragma once

// The engine's start-up and shut-down, and the fixed date-time texts of the log and of temporary names.

#include <string>

class QDateTime;

// "yyyy-MM-dd hh:nn:ss" (24-hour clock), the stamp of a log line, whatever the user's locale.
std::string FormatLogStamp(const QDateTime& time);

// "yyyyMMddhhnnss" (24-hour clock), the time part of a temporary name.
std::string FormatNameStamp(const QDateTime& time);

// Remembers the per-exe temporary folder (without creating it) and removes what killed runs left in it (the
// folders of copies still running stay) and beside the form-state file. Acts on its first call only; call it
// before the first window exists, and only while holding the instance lock.
void EngineStartup();

// Lets go of this process's own temporary folder and removes the per-exe temporary folder with everything
// left in it, except what other running copies hold; swallows any failure. Acts once, and only when
// EngineStartup has acted.
void EngineShutdown();
