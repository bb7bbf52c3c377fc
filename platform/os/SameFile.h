#pragma once

// Whether two names, or two looks at files, are one file. Every check of the program that asks this
// question asks it here, so that an output is never taken for a file other than the input it is.

#include <string>

#include <sys/stat.h>

namespace os {

// True when both results of stat describe one file: the same device and inode.
bool SameFile(const struct stat& a, const struct stat& b);

// True when the names a and b lead to the same file: through symbolic and hard links, "." and "..", relative
// and absolute spellings, and, for names that do not exist yet, by what they would name. On a file system
// that ignores letter case (exFAT, FAT, NTFS on a memory card or a Windows share) two spellings of one file
// can report two inode numbers: so two names of existing files whose last parts differ only in letter case,
// in folders that are the same by these rules, count as one file too. On a file system that tells them apart
// they are two files, and are then taken for one as well: a check that refuses a file as its own output
// loses nothing by that.
bool NamesLeadToSameFile(const std::string& a, const std::string& b);

// True when a and b are equal once the letters of both are case-folded, character by character, as the
// upcase table of exFAT or NTFS compares them ("É" and "é" are equal; Chinese has no case; "ß" is not
// "SS"). Names that are not UTF-8 have only their ASCII letters folded.
bool EqualIgnoringCase(const std::string& a, const std::string& b);

} // namespace os
