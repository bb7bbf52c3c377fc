#include "platform/os/SameFile.h"

#include <QChar>
#include <QList>
#include <QString>

#include <filesystem>
#include <system_error>
#include <vector>

namespace os {

namespace fs = std::filesystem;

namespace {

// The characters of a UTF-8 name, each case-folded on its own; false when the name is not UTF-8.
bool FoldedCharacters(const std::string& name, std::vector<char32_t>& folded) {
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    // Bytes that are not UTF-8 come back as replacement characters, which do not encode to them again.
    if (text.toUtf8() != QByteArray::fromRawData(name.data(), static_cast<qsizetype>(name.size())))
        return false;
    folded.clear();
    for (const uint c : text.toUcs4())
        folded.push_back(QChar::toCaseFolded(c));
    return true;
}

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool StatOf(const fs::path& path, struct stat& status) {
    return ::stat(path.c_str(), &status) == 0;
}

// Where a name leads: absolute, links followed as far as the name exists, "." and ".." resolved.
fs::path Resolved(const std::string& name) {
    std::error_code error;
    const fs::path absolute = fs::absolute(fs::path(name), error);
    if (error)
        return fs::path(name).lexically_normal();
    const fs::path resolved = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

// Two folders that exist, given as resolved names: the same folder, also under spellings that differ only in
// letter case at any level.
bool SameFolder(const fs::path& a, const fs::path& b) {
    if (a == b)
        return true;
    struct stat sa {};
    struct stat sb {};
    if (!StatOf(a, sa) || !StatOf(b, sb) || !S_ISDIR(sa.st_mode) || !S_ISDIR(sb.st_mode))
        return false;
    if (SameFile(sa, sb))
        return true;
    const fs::path parentA = a.parent_path();
    const fs::path parentB = b.parent_path();
    if (parentA == a || parentB == b) // a root
        return false;
    return EqualIgnoringCase(a.filename().string(), b.filename().string()) && SameFolder(parentA, parentB);
}

} // namespace

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    if (a == b)
        return true;
    std::vector<char32_t> foldedA;
    std::vector<char32_t> foldedB;
    if (FoldedCharacters(a, foldedA) && FoldedCharacters(b, foldedB))
        return foldedA == foldedB;
    return EqualIgnoringAsciiCase(a, b);
}

bool NamesLeadToSameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty())
        return false;
    struct stat sa {};
    struct stat sb {};
    const bool existsA = StatOf(a, sa);
    const bool existsB = StatOf(b, sb);
    if (existsA && existsB && SameFile(sa, sb))
        return true;
    const fs::path resolvedA = Resolved(a);
    const fs::path resolvedB = Resolved(b);
    if (resolvedA == resolvedB)
        return true;
    // A file system that ignores letter case may number one file anew under each spelling of its name.
    return existsA && existsB &&
           EqualIgnoringCase(resolvedA.filename().string(), resolvedB.filename().string()) &&
           SameFolder(resolvedA.parent_path(), resolvedB.parent_path());
}

} // namespace os
