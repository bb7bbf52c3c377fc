#include "platform/ini/FastIniFile.h"

#include "platform/core/Exception.h"
#include "platform/os/AtomicFile.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Values with line breaks.
//
// A CR or LF written as it is would end the line and let the rest of the value stand as a key or a section of
// its own. Such a value is therefore stored as the marker "@esc:" followed by the value with "\" written as
// "\\", CR as "\r" and LF as "\n". A value that itself begins with the marker is stored the same way, so that
// every value reads back exactly as it was written. Every other value, which is every value this program
// normally writes, is stored byte for byte as given.

namespace {

const char kEscapeMarker[] = "@esc:";

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string EncodeValue(const std::string& value) {
    if (value.find_first_of("\r\n") == std::string::npos && !StartsWith(value, kEscapeMarker))
        return value;
    std::string out = kEscapeMarker;
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string DecodeValue(const std::string& stored) {
    if (!StartsWith(stored, kEscapeMarker))
        return stored;
    std::string out;
    for (size_t i = std::strlen(kEscapeMarker); i < stored.size(); ++i) {
        char c = stored[i];
        if (c == '\\' && i + 1 < stored.size()) {
            char next = stored[i + 1];
            if (next == '\\' || next == 'r' || next == 'n') {
                out += next == '\\' ? '\\' : next == 'r' ? '\r' : '\n';
                ++i;
                continue;
            }
        }
        out += c; // a sequence we never write (a hand edit) is kept as it stands
    }
    return out;
}

std::string TrimBlanks(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

bool SameName(const std::string& a, const std::string& b) {
    std::string x = TrimBlanks(a), y = TrimBlanks(b);
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); ++i) {
        unsigned char p = x[i], q = y[i];
        if (p >= 'A' && p <= 'Z')
            p += 'a' - 'A';
        if (q >= 'A' && q <= 'Z')
            q += 'a' - 'A';
        if (p != q)
            return false;
    }
    return true;
}

bool IsBlankLine(const std::string& text) {
    return TrimBlanks(text).empty();
}

bool ParseInteger(const std::string& text, int& result) {
    std::string t = TrimBlanks(text);
    const char* first = t.data();
    const char* last = t.data() + t.size();
    if (first != last && *first == '+')
        ++first;
    if (first == last)
        return false;
    int value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last)
        return false;
    result = value;
    return true;
}

// A name that would not read back as itself, or would turn the line into something else, is refused.
void CheckSectionName(const std::string& section) {
    if (section.find_first_of("\r\n") != std::string::npos)
        throw Exception("Invalid INI section name: " + section);
}

void CheckKeyName(const std::string& key) {
    std::string t = TrimBlanks(key);
    if (t.empty() || key.find_first_of("\r\n=") != std::string::npos || t[0] == '[' || t[0] == ';' ||
        t[0] == '#')
        throw Exception("Invalid INI key name: " + key);
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// Reads the whole file name (relative to folderFd); path names it in messages. Returns false when there is
// no such file.
bool ReadWholeFile(int folderFd, const std::string& name, const std::string& path, std::string& bytes) {
    int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return false;
        throw Exception("Cannot open file \"" + path + "\". " + ErrnoText(error));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        throw Exception("Cannot open file \"" + path + "\". " + ErrnoText(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Exception("Cannot open file \"" + path + "\". " +
                        (S_ISDIR(st.st_mode) ? ErrnoText(EISDIR) : std::string("Not a regular file")));
    }
    bytes.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            throw Exception("Cannot open file \"" + path + "\". " + ErrnoText(error));
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

const char kByteOrderMark[] = "\xEF\xBB\xBF";

bool IsUtf8(const std::string& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder reads the bytes only when its result is taken.
    const QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !utf8.hasError();
}

} // namespace

TFastIniFile::TFastIniFile(std::string fileName)
    : m_folderFd(AT_FDCWD), m_name(fileName), m_fileName(fileName) {}

TFastIniFile::TFastIniFile(const os::FolderHandle& folder, std::string name)
    : m_folderFd(folder.Fd()), m_name(name), m_fileName(folder.Path() + name) {}

TFastIniFile::~TFastIniFile() {
    try {
        UpdateFile();
    } catch (...) {
        // A destructor must not throw; callers that need to know call UpdateFile themselves.
    }
}

void TFastIniFile::Load() {
    if (m_loaded)
        return;
    std::string bytes;
    if (ReadWholeFile(m_folderFd, m_name, m_fileName, bytes))
        Parse(bytes);
    m_loaded = true;
}

// A byte-order mark says UTF-8, whatever follows it. Without one, a file that is valid UTF-8 is UTF-8 and
// any other is GB18030, the code page files of the Windows program were written in.
void TFastIniFile::DetectEncoding(std::string& bytes) {
    if (StartsWith(bytes, kByteOrderMark)) {
        m_encoding = TextEncoding::Utf8WithMark;
        bytes.erase(0, std::strlen(kByteOrderMark));
    } else if (IsUtf8(bytes) || !QStringDecoder("GB18030").isValid()) {
        m_encoding = TextEncoding::Utf8;
    } else {
        m_encoding = TextEncoding::Gb18030;
    }
}

std::string TFastIniFile::Decode(const std::string& raw) const {
    if (m_encoding != TextEncoding::Gb18030)
        return raw; // a stray byte in a marked file stays as it is, to be written back unchanged
    QStringDecoder gb18030("GB18030", QStringDecoder::Flag::Stateless);
    return QString(gb18030.decode(QByteArrayView(raw.data(), static_cast<qsizetype>(raw.size()))))
        .toStdString();
}

std::string TFastIniFile::Encode(const std::string& text) const {
    if (m_encoding != TextEncoding::Gb18030)
        return text;
    QStringEncoder gb18030("GB18030", QStringEncoder::Flag::Stateless);
    const QByteArray bytes = gb18030.encode(QString::fromStdString(text));
    return bytes.toStdString();
}

void TFastIniFile::Parse(std::string bytes) {
    m_preamble.clear();
    m_sections.clear();
    DetectEncoding(bytes);
    size_t pos = 0;
    while (pos < bytes.size()) {
        // Lines end in LF, CRLF or a lone CR. Neither byte is ever part of a GB18030 character, so the file
        // splits into lines before it is decoded.
        size_t end = bytes.find_first_of("\r\n", pos);
        std::string raw = bytes.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (end == std::string::npos)
            pos = bytes.size();
        else if (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n')
            pos = end + 2;
        else
            pos = end + 1;

        Line line;
        line.text = Decode(raw);
        line.raw = std::move(raw);
        std::string trimmed = TrimBlanks(line.text);
        if (!trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']' && trimmed.size() >= 2) {
            Section section;
            section.name = TrimBlanks(trimmed.substr(1, trimmed.size() - 2));
            section.header = line;
            m_sections.push_back(std::move(section));
            continue;
        }
        size_t equals = line.text.find('=');
        if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#' &&
            equals != std::string::npos && !m_sections.empty()) {
            line.isKey = true;
            line.key = TrimBlanks(line.text.substr(0, equals));
            line.value = DecodeValue(line.text.substr(equals + 1));
        }
        (m_sections.empty() ? m_preamble : m_sections.back().lines).push_back(std::move(line));
    }
}

TFastIniFile::Section* TFastIniFile::FindSection(const std::string& name) {
    for (Section& section : m_sections)
        if (SameName(section.name, name))
            return &section;
    return nullptr;
}

TFastIniFile::Line* TFastIniFile::FindKey(const std::string& section, const std::string& key) {
    Section* s = FindSection(section);
    if (!s)
        return nullptr;
    for (Line& line : s->lines)
        if (line.isKey && SameName(line.key, key))
            return &line;
    return nullptr;
}

std::string TFastIniFile::ReadString(const std::string& section, const std::string& key,
                                     const std::string& defaultValue) {
    Load();
    const Line* line = FindKey(section, key);
    return line ? line->value : defaultValue;
}

int TFastIniFile::ReadInteger(const std::string& section, const std::string& key, int defaultValue) {
    Load();
    const Line* line = FindKey(section, key);
    int value = 0;
    return line && ParseInteger(line->value, value) ? value : defaultValue;
}

bool TFastIniFile::ReadBool(const std::string& section, const std::string& key, bool defaultValue) {
    Load();
    const Line* line = FindKey(section, key);
    int value = 0;
    return line && ParseInteger(line->value, value) ? value != 0 : defaultValue;
}

void TFastIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    CheckSectionName(section);
    CheckKeyName(key);
    Load();
    Section* s = FindSection(section);
    if (!s) {
        // A blank line sets the new section off from what stands before it.
        std::vector<Line>& previous = m_sections.empty() ? m_preamble : m_sections.back().lines;
        bool fileEmpty = m_sections.empty() && m_preamble.empty();
        if (!fileEmpty && !(previous.empty() ? false : IsBlankLine(previous.back().text)))
            previous.push_back(Line{});
        Section added;
        added.name = TrimBlanks(section);
        added.header.text = "[" + added.name + "]";
        m_sections.push_back(std::move(added));
        s = &m_sections.back();
    }
    Line* line = nullptr;
    for (Line& candidate : s->lines)
        if (candidate.isKey && SameName(candidate.key, key)) {
            line = &candidate;
            break;
        }
    if (line) {
        if (line->value == value)
            return;
    } else {
        // After the section's last line that is not blank, so blank lines that separate it from the next
        // section stay where they are.
        auto at = s->lines.end();
        while (at != s->lines.begin() && IsBlankLine((at - 1)->text))
            --at;
        Line added;
        added.isKey = true;
        added.key = TrimBlanks(key);
        line = &*s->lines.insert(at, std::move(added));
    }
    line->value = value;
    line->text = line->key + "=" + EncodeValue(value);
    line->raw.reset();
    m_modified = true;
}

void TFastIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

void TFastIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

bool TFastIniFile::SectionExists(const std::string& section) {
    Load();
    return FindSection(section) != nullptr;
}

bool TFastIniFile::ValueExists(const std::string& section, const std::string& key) {
    Load();
    return FindKey(section, key) != nullptr;
}

std::string TFastIniFile::Serialize() const {
    // Lines that were not changed go back byte for byte, so no write alters a value it did not touch.
    const auto bytesOf = [this](const Line& line) {
        return (line.raw ? *line.raw : Encode(line.text)) + "\n";
    };
    std::string out = m_encoding == TextEncoding::Utf8WithMark ? kByteOrderMark : "";
    for (const Line& line : m_preamble)
        out += bytesOf(line);
    for (const Section& section : m_sections) {
        out += bytesOf(section.header);
        for (const Line& line : section.lines)
            out += bytesOf(line);
    }
    return out;
}

void TFastIniFile::UpdateFile() {
    if (!m_modified)
        return;
    std::error_code error;
    if (!os::WriteFileAtomicAt(m_folderFd, m_name, Serialize(), error))
        throw Exception("Unable to write to " + m_fileName + ". " + error.message());
    m_modified = false;
}
