#pragma once

// The engine's start-up and shut-down, and the fixed date-time texts of the log and of temporary names.

#include <string>

class QDateTime;

// "yyyy-MM-dd hh:nn:ss" (24-hour clock), the stamp of a log line, whatever the user's locale.
std::string FormatLogStamp(const QDateTime& time);

// "yyyyMMddhhnnss" (24-hour clock), the time part of a temporary name.
std::string FormatNameStamp(const QDateTime& time);

// Remembers the per-exe temporary folder (without creating it). Acts on its first call only; call it before
// the first window exists.
void EngineStartup();

// Removes the per-exe temporary folder with everything left in it, swallowing any failure. Acts once, and
// only when EngineStartup has acted.
void EngineShutdown();
