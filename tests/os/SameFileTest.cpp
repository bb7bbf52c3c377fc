// Whether two names lead to one file, decided on plain folders of a file system that tells letter case apart:
// two spellings of one name that are two files here are taken for one, as a card's file system would make
// them, while names that differ otherwise never are.

#include "platform/os/SameFile.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

class SameFileNames : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name :
             {"clip.mp4", "CLIP.MP4", "other.mp4", "clip.mp4.bak", "É.mp4", "é.mp4", "e\xcc\x81.mp4",
              "视频.mp4", "视频.MP4", "视屏.mp4", "straße.mp3", "STRASSE.MP3", "\xff.MP4", "\xff.mp4",
              "\xfe.mp4", "Sub/a.mp4", "sub/A.MP4", "sub2/a.mp4"}) {
            fs::create_directories((dir / name).parent_path());
            WriteFile(dir / name, name);
        }
        fs::create_directory(dir / "empty");
        fs::create_symlink(dir / "CLIP.MP4", dir / "link-to-upper.mp4");
        fs::create_symlink("clip.mp4", dir / "link.mp4");
        fs::create_hard_link(dir / "clip.mp4", dir / "hard.mp4");
        fs::create_directory_symlink(dir / "sub", dir / "sublink");
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    TempDir dir;
};

TEST_F(SameFileNames, OneFileUnderAnySpellingIncludingLetterCaseAndNothingElse) {
    const std::string here = fs::current_path().string();
    struct Case {
        std::string a;
        std::string b;
        bool same;
    } cases[] = {
        // One file under different names.
        {Path("clip.mp4"), Path("clip.mp4"), true},
        {Path("clip.mp4"), Path("empty/../clip.mp4"), true},
        {Path("clip.mp4"), Path("./clip.mp4"), true},
        {Path("clip.mp4"), Path("link.mp4"), true},
        {Path("clip.mp4"), Path("hard.mp4"), true},
        {Path("sub/A.MP4"), Path("sublink/A.MP4"), true},
        // Only the letter case differs, both reach a file (two files here, one on a card).
        {Path("clip.mp4"), Path("CLIP.MP4"), true},
        {Path("clip.mp4"), Path("link-to-upper.mp4"), true},
        {Path("sub/A.MP4"), Path("Sub/a.mp4"), true},
        {Path("sublink/A.MP4"), Path("Sub/a.mp4"), true},
        {Path("É.mp4"), Path("é.mp4"), true},
        {Path("视频.mp4"), Path("视频.MP4"), true},
        {Path("\xff.MP4"), Path("\xff.mp4"), true},
        // Names that differ otherwise.
        {Path("clip.mp4"), Path("other.mp4"), false},
        {Path("clip.mp4"), Path("clip.mp4.bak"), false},
        {Path("视频.mp4"), Path("视屏.mp4"), false},
        {Path("é.mp4"), Path("e\xcc\x81.mp4"), false}, // composed and decomposed: two names on a card too
        {Path("straße.mp3"), Path("STRASSE.MP3"), false},
        {Path("\xff.mp4"), Path("\xfe.mp4"), false},
        {Path("sub2/a.mp4"), Path("sub/A.MP4"), false},
        // A name that does not exist yet is another file, unless it is the very same name.
        {Path("clip.mp4"), Path("Clip.mp4"), false},
        {Path("clip.mp4"), Path("new.mp4"), false},
        {Path("new.mp4"), Path("NEW.MP4"), false},
        {Path("new.mp4"), Path("empty/../new.mp4"), true},
        {Path("sublink/new.mp4"), Path("sub/new.mp4"), true},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " | " + c.b);
        EXPECT_EQ(os::NamesLeadToSameFile(c.a, c.b), c.same);
        EXPECT_EQ(os::NamesLeadToSameFile(c.b, c.a), c.same);
    }

    // Relative names are taken from the working folder.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_TRUE(os::NamesLeadToSameFile("clip.mp4", Path("CLIP.MP4")));
    EXPECT_TRUE(os::NamesLeadToSameFile("new.mp4", Path("new.mp4")));
    EXPECT_FALSE(os::NamesLeadToSameFile("other.mp4", Path("clip.mp4")));
    ASSERT_EQ(chdir(here.c_str()), 0);
}

} // namespace
