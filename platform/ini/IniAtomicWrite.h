#pragma once

// Replaces a file as a whole: the new contents go to a fresh temporary file (O_EXCL) in the same folder, are
// flushed to the disk and then renamed over the target, so a reader sees either the old file or the new one,
// never a part. Every failure removes the temporary file and leaves the old file as it was.

#include <string>

namespace ini_detail {

// Returns false with a reason in error when the file could not be replaced.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string& error);

} // namespace ini_detail
