/*
 * Tests TFastIniFile against real files in a fresh TempDir per test. Each test writes the starting
 * bytes with WriteFile, opens a TFastIniFile on the path, reads and writes through it, and then
 * checks the bytes on disk with ReadFile. Most checks on disk come after the object's scope has
 * closed, because either UpdateFile or the destructor puts pending changes into the file. Inode
 * tells a replaced file from one left alone, and KeyName builds the numbered key names that
 * table-driven cases use.
 */
#include "platform/ini/FastIniFile.h"
#include "platform/core/Exception.h"
#include "tests/harness/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sys/stat.h>

using testsupport::FolderEntries;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

// "k0", "k1", ... (built with append: g++ 12 warns falsely on a literal + std::string)
std::string KeyName(const char* prefix, size_t index) {
    std::string key(prefix);
    key.append(std::to_string(index));
    return key;
}

// Gives 0 when stat fails, for example when nothing is at the path. A rewrite through a temporary
// file and a rename gives the path a new inode, so an unchanged number shows the file was never
// replaced.
ino_t Inode(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// Reads of a missing file give the defaults. Neither UpdateFile nor the destructor at the closing
// brace may create the file while nothing was written.
TEST(FastIniFile, MissingFileReadsAsEmptyAndIsNotCreated) {
    TempDir dir;
    const std::string path = (dir / "none.ini").string();
    {
        TFastIniFile ini(path);
        EXPECT_EQ(ini.ReadString("Form1", "left", "dflt"), "dflt");
        EXPECT_EQ(ini.ReadInteger("Form1", "left", 7), 7);
        EXPECT_TRUE(ini.ReadBool("Form1", "b", true));
        EXPECT_FALSE(ini.SectionExists("Form1"));
        EXPECT_FALSE(ini.Modified());
        ini.UpdateFile();
    }
    EXPECT_FALSE(fs::exists(path));
}

// Trace of "left": it is written as -15, then found again through "form1"/"LEFT" and set to "3".
// The line keeps the spelling "left" and the header keeps "Form1". The booleans are stored as 1
// and 0, and a blank line separates the two sections.
TEST(FastIniFile, NewFileHasSectionsInOrderOfWritingAndNewKeysAtTheEndOfTheirSection) {
    TempDir dir;
    const auto path = dir / "state.ini";
    {
        TFastIniFile ini(path.string());
        ini.WriteInteger("Form1", "left", -15);
        ini.WriteString("Form1", "RzButtonEdit1", "/媒体/片段 1.mp4");
        ini.WriteBool("f_CutMedia", "PopupMenu1_z1", true);
        ini.WriteBool("f_CutMedia", "PopupMenu2_N1", false);
        ini.WriteString("Form1", "SpinEdit1", "128"); // after the other keys of Form1, before f_CutMedia
        ini.WriteString("form1", "LEFT", "3"); // names match whatever their case; the first spelling stays
        ini.UpdateFile();
        EXPECT_FALSE(ini.Modified());
    }
    EXPECT_EQ(ReadFile(path), "[Form1]\n"
                              "left=3\n"
                              "RzButtonEdit1=/媒体/片段 1.mp4\n"
                              "SpinEdit1=128\n"
                              "\n"
                              "[f_CutMedia]\n"
                              "PopupMenu1_z1=1\n"
                              "PopupMenu2_N1=0\n");
    // A fresh object reads the UTF-8 value back unchanged through names in yet another case.
    TFastIniFile again(path.string());
    EXPECT_EQ(again.ReadString("FORM1", "rzbuttonedit1", ""), "/媒体/片段 1.mp4");
    EXPECT_TRUE(again.ValueExists("F_CUTMEDIA", "popupmenu1_z1"));
}

// The mark and every foreign line come back as they were, with CRLF turned into LF. "width" goes
// after the last key of Form1, ahead of the blank line. [New] is appended after a blank line, and
// "x=1" gains a line end.
TEST(FastIniFile, KeepsCommentsBlankLinesAndOtherSectionsOfAnExistingFile) {
    TempDir dir;
    const auto path = dir / "state.ini";
    // CRLF line ends and a byte-order mark, as a Windows editor leaves them; a hand-formatted key line.
    WriteFile(path, "\xEF\xBB\xBF; kept comment\r\n"
                    "\r\n"
                    "[Other]\r\n"
                    "  spaced key = value with blanks  \r\n"
                    "# another comment\r\n"
                    "a line without equals sign\r\n"
                    "\r\n"
                    "[Form1]\r\n"
                    "left=10\r\n"
                    "top=20\r\n"
                    "\r\n"
                    "[Tail]\r\n"
                    "x=1");
    {
        TFastIniFile ini(path.string());
        // The key name matches after its blanks are trimmed, but the value keeps its leading blank
        // and its two trailing ones.
        EXPECT_EQ(ini.ReadString("other", "Spaced Key", ""), " value with blanks  ");
        EXPECT_EQ(ini.ReadInteger("Form1", "top", 0), 20);
        EXPECT_EQ(ini.ReadString("Tail", "x", ""), "1"); // the last line needs no line end
        // Changes the line in place, so the other lines of Form1 keep their order.
        ini.WriteInteger("Form1", "top", 21);
        ini.WriteInteger("Form1", "width", 400);
        ini.WriteString("New", "k", "v");
        ini.UpdateFile();
    }
    EXPECT_EQ(ReadFile(path), "\xEF\xBB\xBF; kept comment\n"
                              "\n"
                              "[Other]\n"
                              "  spaced key = value with blanks  \n"
                              "# another comment\n"
                              "a line without equals sign\n"
                              "\n"
                              "[Form1]\n"
                              "left=10\n"
                              "top=21\n"
                              "width=400\n"
                              "\n"
                              "[Tail]\n"
                              "x=1\n"
                              "\n"
                              "[New]\n"
                              "k=v\n");
}

// Writing a value equal to the stored one leaves Modified false, so the object writes nothing at
// all.
TEST(FastIniFile, WritesOnlyWhenSomethingChanged) {
    TempDir dir;
    const auto path = dir / "state.ini";
    WriteFile(path, "[S]\nk=v\nn = 5\n");
    // Taken before the object exists, so any rewrite of the file would show up as a new inode.
    const ino_t before = Inode(path);
    {
        TFastIniFile ini(path.string());
        ini.WriteString("s", "K", "v");
        ini.WriteString("S", "n", " 5"); // a value is everything after the "=", blanks included
        // ReadInteger trims the blanks that ReadString keeps: " 5" reads as 5.
        EXPECT_EQ(ini.ReadInteger("S", "n", 0), 5);
        EXPECT_FALSE(ini.Modified());
    }
    // Untouched: the same file, the hand-written spacing kept.
    EXPECT_EQ(Inode(path), before);
    EXPECT_EQ(ReadFile(path), "[S]\nk=v\nn = 5\n");

    {
        TFastIniFile ini(path.string());
        ini.WriteString("S", "k", "w");
        EXPECT_TRUE(ini.Modified());
    } // the destructor writes what is pending
    EXPECT_EQ(ReadFile(path), "[S]\nk=w\nn = 5\n");
    // A successful write leaves no temporary file beside the target.
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"state.ini"});
}

TEST(FastIniFile, ReadsFilesThatAreNotUtf8AsGb18030) {
    TempDir dir;
    const auto path = dir / "gbk.ini";
    // "[窗口]", "路径=/媒体/音乐.mp3" and a comment "; 注释" in GB18030, with CRLF.
    WriteFile(path, "\x5B\xB4\xB0\xBF\xDA\x5D\r\n"
                    "\xC2\xB7\xBE\xB6=/\xC3\xBD\xCC\xE5/\xD2\xF4\xC0\xD6"
                    ".mp3\r\n"
                    "; \xD7\xA2\xCA\xCD\r\n");
    {
        // Section and key names given in UTF-8 find the entry read from a file that is not UTF-8,
        // so the names are converted when the file is read.
        TFastIniFile ini(path.string());
        EXPECT_EQ(ini.ReadString("窗口", "路径", ""), "/媒体/音乐.mp3");
        ini.WriteInteger("窗口", "left", 1);
    }
    // Written back in GB18030; the new key after the section's last line that is not blank.
    EXPECT_EQ(ReadFile(path), "\x5B\xB4\xB0\xBF\xDA\x5D\n"
                              "\xC2\xB7\xBE\xB6=/\xC3\xBD\xCC\xE5/\xD2\xF4\xC0\xD6.mp3\n"
                              "; \xD7\xA2\xCA\xCD\n"
                              "left=1\n");
}

TEST(FastIniFile, AWriteKeepsTheEncodingTheFileWasReadInAndEveryValueItDidNotTouch) {
    // "视频" and "中" in UTF-8 and in GB18030.
    const std::string video = "视频", videoGb = "\xCA\xD3\xC6\xB5";
    const std::string middle = "中", middleGb = "\xD6\xD0";
    const std::string mark = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        std::optional<std::string> file;           // nothing: no file yet
        std::map<std::string, std::string> values; // key of section S -> value read before the write
        std::string written;                       // bytes the new value "中" must appear as
        bool marked;                               // the file begins with a byte-order mark
    };
    const Case cases[] = {
        {"UTF-8", "[S]\na=" + video + "\nb=x\n", {{"a", video}, {"b", "x"}}, middle, false},
        {"UTF-8 with a mark",
         mark + "[S]\r\na=" + video + "\r\nb=x\r\n",
         {{"a", video}, {"b", "x"}},
         middle,
         true},
        // The mark says UTF-8; the stray byte is kept as it stands, and so is everything around it.
        {"marked, with a byte that is not UTF-8",
         mark + "[S]\na=" + video + "\nb=\xFFx\n",
         {{"a", video}, {"b", "\xFFx"}},
         middle,
         true},
        {"GB18030", "[S]\na=" + videoGb + "\nb=x\n", {{"a", video}, {"b", "x"}}, middleGb, false},
        // A byte GB18030 cannot read either: its line goes back as it was.
        {"GB18030 with a byte that is no character",
         "[S]\na=" + videoGb + "\nb=\x80x\nc=\xFF" + videoGb + "\n",
         {{"a", video}, {"b", "\uFFFDx"}, {"c", "\uFFFD" + video}},
         middleGb,
         false},
        {"no file", std::nullopt, {}, middle, false},
    };
    // For each case: the values read match, the BOM is present exactly when the file had one, and
    // the new value is written in the file's own encoding. The old lines also survive byte for
    // byte, and a fresh object reads every value back.
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir / "state.ini";
        if (c.file)
            WriteFile(path, *c.file);
        {
            TFastIniFile ini(path.string());
            for (const auto& [key, value] : c.values)
                EXPECT_EQ(ini.ReadString("S", key, "<none>"), value) << c.name << ": " << key;
            ini.WriteString("S", "new", middle);
            ini.UpdateFile();
        }
        const std::string bytes = ReadFile(path);
        // True only when the written bytes start with the mark.
        EXPECT_EQ(bytes.rfind(mark, 0) == 0, c.marked) << c.name;
        EXPECT_NE(bytes.find("new=" + c.written + "\n"), std::string::npos) << c.name << ": " << bytes;
        if (c.file) {
            // Every line that was there is there byte for byte.
            std::string body = c.file->substr(c.marked ? mark.size() : 0);
            std::erase(body, '\r');
            EXPECT_EQ(bytes.substr(c.marked ? mark.size() : 0, body.size()), body) << c.name;
        }
        TFastIniFile again(path.string());
        for (const auto& [key, value] : c.values)
            EXPECT_EQ(again.ReadString("S", key, "<none>"), value) << c.name << ": " << key;
        EXPECT_EQ(again.ReadString("S", "new", "<none>"), middle) << c.name;
    }
}

// Trace of "00": it is a valid integer 0, so ReadBool gives false. "99999999999" overflows int and
// "1.5" is not an integer, so both give the defaults, -99 and true. Any nonzero integer reads as
// true.
TEST(FastIniFile, ConvertsNumbersAndBooleansOrGivesTheDefault) {
    struct Case {
        const char* stored;
        int integer; // ReadInteger with default -99
        int boolean; // ReadBool with default true: 1 or 0
    };
    const Case cases[] = {
        {"12", 12, 1},
        {" 12 ", 12, 1},
        {"-5", -5, 1},
        {"+7", 7, 1},
        {"0", 0, 0},
        {"00", 0, 0},
        {"2", 2, 1},
        {"abc", -99, 1},
        {"", -99, 1},
        {"12abc", -99, 1},
        {"1.5", -99, 1},
        {"99999999999", -99, 1},
        {"2147483647", 2147483647, 1},
        {"-2147483648", -2147483647 - 1, 1},
    };
    TempDir dir;
    const auto path = dir / "n.ini";
    std::string text = "[N]\n";
    // The key of cases[i] is "k" followed by i, so k0 holds "12" and k7 holds "abc".
    for (size_t i = 0; i < std::size(cases); ++i)
        text += KeyName("k", i) + "=" + cases[i].stored + "\n";
    WriteFile(path, text);
    TFastIniFile ini(path.string());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string key = KeyName("k", i);
        EXPECT_EQ(ini.ReadInteger("N", key, -99), cases[i].integer) << "\"" << cases[i].stored << "\"";
        EXPECT_EQ(ini.ReadBool("N", key, true), cases[i].boolean != 0) << "\"" << cases[i].stored << "\"";
    }
    EXPECT_FALSE(ini.ReadBool("N", "k0", false) == false); // "12" is true whatever the default
    EXPECT_FALSE(ini.ReadBool("N", "k7", false));          // "abc" gives the default
}

// Values that hold CR, LF or text that looks like a header or a key line must round-trip exactly
// without adding lines to the file.
TEST(FastIniFile, LineBreaksInValuesNeverAddKeysOrSections) {
    TempDir dir;
    const auto path = dir / "s.ini";
    const std::vector<std::string> values = {
        "x\r\n[Evil]\r\nkey=1", "a\nleft=0", "lone\rcr", "\\r stays \\n\r\n", "@esc:looks escaped",
        "C:\\new\\raw", // no line break: stored byte for byte
    };
    {
        TFastIniFile ini(path.string());
        for (size_t i = 0; i < values.size(); ++i)
            ini.WriteString("S", KeyName("v", i), values[i]);
        ini.WriteInteger("S", "left", 5);
    }
    const std::string bytes = ReadFile(path);
    // Six values plus "left" plus the header give 8 line ends, so no break inside a value reached
    // the file raw.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 8) << bytes; // header + 7 keys
    EXPECT_EQ(bytes.find('\r'), std::string::npos);
    // A value without line breaks is stored unchanged, so escape-like text must not be altered on
    // the way back.
    EXPECT_NE(bytes.find("\nv5=C:\\new\\raw\n"), std::string::npos);

    TFastIniFile ini(path.string());
    // The "[Evil]" and "key=1" text inside v0 did not become a section or a key.
    EXPECT_FALSE(ini.SectionExists("Evil"));
    EXPECT_FALSE(ini.ValueExists("S", "key"));
    EXPECT_EQ(ini.ReadInteger("S", "left", -1), 5);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(ini.ReadString("S", KeyName("v", i), ""), values[i]);
}

// Names that are empty or blank, that hold '=' or a line break, or that begin like a header or a
// comment, throw. A refused write leaves Modified false.
TEST(FastIniFile, NamesThatWouldNotReadBackAreRefused) {
    TempDir dir;
    const auto path = dir / "s.ini";
    TFastIniFile ini(path.string());
    for (const char* key : {"", "  ", "a=b", "a\nb", "[x]", ";c", "#c"})
        EXPECT_THROW(ini.WriteString("S", key, "v"), Exception) << key;
    EXPECT_THROW(ini.WriteString("S\r\n[T]", "k", "v"), Exception);
    EXPECT_FALSE(ini.Modified());
}

// A folder where the file should be makes every access throw, reads included. The message names
// the path.
TEST(FastIniFile, UnreadableFileRaisesAtEveryAccessAndIsNeverWritten) {
    TempDir dir;
    const auto path = dir / "state.ini";
    fs::create_directory(path); // a folder where the file should be
    TFastIniFile ini(path.string());
    try {
        ini.ReadString("S", "k", "");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message().find(path.string()), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("Cannot open file"), std::string::npos) << e.Message();
    }
    EXPECT_THROW(ini.ReadInteger("S", "k", 0), Exception);
    EXPECT_THROW(ini.WriteString("S", "k", "v"), Exception);
    EXPECT_FALSE(ini.Modified());
    // The failed accesses left the folder in place.
    EXPECT_TRUE(fs::is_directory(path));
}

// A failed UpdateFile throws "Unable to write to" plus the path and leaves Modified true, so the
// destructor tries again. That destructor must not throw, or the test would terminate.
TEST(FastIniFile, FailedWriteRaisesLeavesNoTemporaryFileAndTheDestructorStaysQuiet) {
    TempDir dir;
    // The folder of the file does not exist.
    {
        TFastIniFile ini((dir / "missing" / "s.ini").string());
        ini.WriteString("S", "k", "v");
        try {
            ini.UpdateFile();
            FAIL() << "no exception";
        } catch (const Exception& e) {
            EXPECT_NE(e.Message().find("Unable to write to " + (dir / "missing" / "s.ini").string()),
                      std::string::npos)
                << e.Message();
        }
        EXPECT_TRUE(ini.Modified());
    } // the destructor tries again and must not throw

    // The file turned into a non-empty folder after it was read: the rename fails, nothing else is touched.
    const auto path = dir / "s.ini";
    WriteFile(path, "[S]\nk=old\n");
    {
        TFastIniFile ini(path.string());
        EXPECT_EQ(ini.ReadString("S", "k", ""), "old");
        // The file is swapped for a non-empty folder after it was read, so the final rename onto
        // the path fails.
        fs::remove(path);
        fs::create_directories(path / "inside");
        ini.WriteString("S", "k", "new");
        EXPECT_THROW(ini.UpdateFile(), Exception);
    }
    // The folder and its content survive, and FolderEntries shows that no temporary file is left.
    EXPECT_TRUE(fs::is_directory(path / "inside"));
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"s.ini"});
}

// With duplicate names, only the first section and the first key line in it count. j in the later
// [s] is invisible, and only the first k line is rewritten.
TEST(FastIniFile, FirstOfTwoSectionsWithOneNameIsTheOneUsed) {
    TempDir dir;
    const auto path = dir / "dup.ini";
    WriteFile(path, "[S]\nk=first\nk=second\n[s]\nk=third\nj=4\n");
    {
        TFastIniFile ini(path.string());
        EXPECT_EQ(ini.ReadString("S", "k", ""), "first");
        EXPECT_FALSE(ini.ValueExists("S", "j"));
        ini.WriteString("S", "k", "new");
    }
    EXPECT_EQ(ReadFile(path), "[S]\nk=new\nk=second\n[s]\nk=third\nj=4\n");
}
