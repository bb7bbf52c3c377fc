#pragma once

// TFastIniFile: an INI file held in memory and written back as a whole.
//
// The object is created on a path without touching the disk; the file is read at the first read or write, and
// a missing file reads as empty. The order of sections, keys and every other line (comments, blank lines) is
// kept as read; section and key names match case-insensitively (ASCII). The file may be UTF-8 (with or
// without a byte-order mark) or, when it has no mark and is not valid UTF-8, GB18030; lines end in LF or
// CRLF. Writes are recorded in memory; UpdateFile writes the whole file atomically, and only when something
// changed, with LF line ends and in the encoding it was read in: a GB18030 file stays GB18030, a marked file
// keeps its mark, a new file is UTF-8. Lines that were not changed are written back byte for byte (a stray
// byte in a marked file included). A new key goes at the end of its section, a new section at the end of the
// file.
//
// Values that hold a line break are stored escaped so that they can never add keys or sections of their own;
// see FastIniFile.cpp for the encoding. Every other value is stored exactly as given.
//
// Failures are Exception: a file that exists but cannot be read raises at the first access (and again at
// every later one), a file that cannot be written raises from UpdateFile. The destructor writes pending
// changes too but swallows a failure; callers that must know call UpdateFile first.

#include "platform/os/PrivateFolder.h"

#include <optional>
#include <string>
#include <vector>

class TFastIniFile {
public:
    explicit TFastIniFile(std::string fileName);
    // The file name inside a folder held open; the folder must stay open while the object lives.
    TFastIniFile(const os::FolderHandle& folder, std::string name);
    ~TFastIniFile();
    TFastIniFile(const TFastIniFile&) = delete;
    TFastIniFile& operator=(const TFastIniFile&) = delete;

    const std::string& FileName() const { return m_fileName; }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue);
    // A value that is not a whole number in the 32-bit range (blanks around it allowed) gives the default.
    int ReadInteger(const std::string& section, const std::string& key, int defaultValue);
    // Any whole number other than 0 is true; a value that is no whole number gives the default.
    bool ReadBool(const std::string& section, const std::string& key, bool defaultValue);

    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value); // "1" or "0"

    bool SectionExists(const std::string& section);
    bool ValueExists(const std::string& section, const std::string& key);

    // True when a write changed the contents since the file was read or last written.
    bool Modified() const { return m_modified; }

    // Writes the file when something changed; raises Exception when it cannot.
    void UpdateFile();

private:
    enum class TextEncoding { Utf8, Utf8WithMark, Gb18030 };

    struct Line {
        std::string text; // the line as read (decoded, without its line end), or as last written
        std::optional<std::string> raw; // the line's bytes in the file, until it is changed
        bool isKey = false;
        std::string key;   // the key as spelled in the file (isKey only)
        std::string value; // the decoded value (isKey only)
    };
    struct Section {
        std::string name;
        Line header;
        std::vector<Line> lines;
    };

    void Load();
    void DetectEncoding(std::string& bytes);
    std::string Decode(const std::string& raw) const;
    std::string Encode(const std::string& text) const;
    void Parse(std::string bytes);
    Section* FindSection(const std::string& name);
    Line* FindKey(const std::string& section, const std::string& key);
    std::string Serialize() const;

    int m_folderFd;         // what m_name is relative to
    std::string m_name;     // the name the file is opened and written by
    std::string m_fileName; // the name for the caller and for messages
    bool m_loaded = false;
    bool m_modified = false;
    TextEncoding m_encoding = TextEncoding::Utf8;
    std::vector<Line> m_preamble; // lines before the first section
    std::vector<Section> m_sections;
};
