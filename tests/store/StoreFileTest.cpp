/*
 * Tests TQvStoreFile, which holds a packed library value (a 4-byte little-endian size, then one
 * zlib stream) and writes it to a target. It also uses the QvStoreFile.ini beside the target to
 * decide whether the target needs writing, and records a version entry there. The tests build
 * values with Pack, often damaged on purpose. A damaged value or a failed write must raise an
 * Exception and leave the old target, its entry and the folder listing as they were. Injected
 * TStoreFileOps functions make writes or deletions fail and record waits instead of sleeping.
 * PadZeroLeft, GetFileFolder, DeleteFileRetry and SetFileReadOnly are checked case by case.
 */
#include "store/uQvStoreFile.h"

#include "platform/core/Exception.h"
#include "platform/ini/FastIniFile.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <random>
#include <set>

using namespace store;
using testsupport::FolderEntries;
using testsupport::ModeOf;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

// Bytes that compress a little but not to nothing, like a library.
std::string SampleFile(size_t size) {
    // A fixed seed gives the same bytes on every run.
    std::mt19937 random(7);
    std::string bytes;
    bytes.reserve(size);
    // Each round adds 10 bytes: the repeated "section ", which compresses, and two random bytes,
    // which keep it from compressing to nothing. For example, 200000 bytes is exactly 20000
    // rounds, and resize cuts any partial last round.
    while (bytes.size() < size) {
        bytes += "section ";
        bytes += static_cast<char>(random() & 0xFF);
        bytes += static_cast<char>(random() & 0x0F);
    }
    bytes.resize(size);
    return bytes;
}

// A FileData value: 32-bit little-endian size, then the file as one zlib stream at the fastest level.
std::string Pack(const std::string& file) {
    // compressBound is the largest stream compress2 can produce for this input, so the buffer
    // always fits.
    uLongf streamSize = compressBound(static_cast<uLong>(file.size()));
    std::string value(4 + streamSize, '\0');
    const uint32_t size = static_cast<uint32_t>(file.size());
    // Little-endian, so a 5-byte file gives the field 05 00 00 00.
    for (int i = 0; i < 4; ++i)
        value[i] = static_cast<char>(size >> (8 * i));
    // Z_BEST_SPEED gives the stream the header bytes 0x78 0x01 that the packed-value checks expect
    // at offsets 4 and 5.
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(&value[4]), &streamSize,
                        reinterpret_cast<const Bytef*>(file.data()), static_cast<uLong>(file.size()),
                        Z_BEST_SPEED),
              Z_OK);
    // Shrinks the value to the size compress2 actually wrote.
    value.resize(4 + streamSize);
    return value;
}

// A view over text with no copy; it is valid only while text lives and keeps its size.
std::span<const unsigned char> Bytes(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Overwrites only the 4-byte size prefix and leaves the stream alone, so a value can claim a wrong
// size.
void SetSizeField(std::string& value, uint32_t size) {
    for (int i = 0; i < 4; ++i)
        value[i] = static_cast<char>(size >> (8 * i));
}

std::string VersionOf(const fs::path& folder, const std::string& section) {
    TFastIniFile ini((folder / "QvStoreFile.ini").string());
    return ini.ReadString(section, "ver", "<none>");
}

} // namespace

TEST(PadZeroLeft, TrimsCutsAndFillsWithZeros) {
    struct Case {
        std::string text;
        int n;
        std::string expected;
    };
    // The cases cover trimming blanks and control characters at both ends, cutting to n
    // characters, and filling with zeros on the left; n of 0 gives an empty string.
    const Case cases[] = {
        {"", 8, "00000000"},
        {"1", 8, "00000001"},
        {" 7 ", 8, "00000007"},
        {"\t\r\n7\x01", 8, "00000007"},
        {"abc", 8, "00000abc"},
        {"123456789", 8, "12345678"},
        {"00000000", 8, "00000000"},
        {"12345", 3, "123"},
        {"版本", 8, "000000版本"},                     // characters, not bytes
        {"版本号码测试版本号", 8, "版本号码测试版本"}, // cut between characters, never inside one
        {"5", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PadZeroLeft(c.text, c.n), c.expected) << "\"" << c.text << "\", " << c.n;
}

TEST(GetFileFolder, IsThePathUpToAndIncludingTheLastSlash) {
    // A backslash counts as an ordinary character, so only the last forward slash ends the folder.
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b.so", "/a/"},        {"/b.so", "/"}, {"b.so", ""}, {"", ""}, {"a/b/", "a/b/"}, {"x/y", "x/"},
        {"/a b/c\\d.so", "/a b/"},
    };
    for (const auto& [path, folder] : cases)
        EXPECT_EQ(GetFileFolder(path), folder) << path;
}

TEST(TQvStoreFile, NeedsUpdateReadsTheVersionFileBesideTheTarget) {
    struct Case {
        const char* name;
        const char* versionFile; // nullptr: no version file
        std::string softVer;
        bool expected;
    };
    // An update is needed when the file, section or key is missing or the value is blank. It is
    // also needed when the stored value, padded to eight, sorts below the program's. For example,
    // "1" pads to "00000001", which is below "00000002". Equal or higher values need none. Section
    // names match in any case, and a byte 0xC3 sorts above 'z'.
    const Case cases[] = {
        {"no version file", nullptr, "00000000", true},
        {"equal", "[lib.so]\nver=00000000\n", "00000000", false},
        {"stored below, short", "[lib.so]\nver=1\n", "00000002", true},
        {"stored above", "[lib.so]\nver=00000010\n", "00000009", false},
        {"letter sorts above digit", "[lib.so]\nver=A\n", "00000009", false},
        {"blanks only", "[lib.so]\nver=   \n", "00000000", true},
        {"key missing", "[lib.so]\nother=1\n", "00000000", true},
        {"section missing", "[other.so]\nver=00000009\n", "00000000", true},
        {"section name in another case", "[LIB.SO]\nver=00000000\n", "00000000", false},
        {"padded and trimmed", "[lib.so]\nver=  7 \n", "7", false},
        {"high byte above letter", "[lib.so]\nver=\xC3\xA9\n", "0000000z", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.versionFile)
            WriteFile(dir / "QvStoreFile.ini", c.versionFile);
        TQvStoreFile file;
        // The section looked up is the data file name, not the target path.
        file.StoreDataFile("lib.so");
        file.SetSoftVer(c.softVer);
        // The version file is read from the target's folder.
        EXPECT_EQ(file.NeedsUpdate((dir / "lib.so").string()), c.expected) << c.name;
    }
}

TEST(TQvStoreFile, NeedsUpdateWhenTheVersionFileCannotBeRead) {
    TempDir dir;
    // A folder in the version file's place cannot be read, which counts as needing an update.
    fs::create_directory(dir / "QvStoreFile.ini");
    TQvStoreFile file;
    file.StoreDataFile("lib.so");
    EXPECT_TRUE(file.NeedsUpdate((dir / "lib.so").string()));
}

TEST(TQvStoreFile, ATargetDeletedWhileItsEntryRemainsCountsAsPresent) {
    TempDir dir;
    WriteFile(dir / "QvStoreFile.ini", "[lib.so]\nver=00000000\n");
    TQvStoreFile file;
    file.StoreDataFile("lib.so");
    EXPECT_FALSE(fs::exists(dir / "lib.so"));
    // Only the version entry is consulted, so a deleted target with an equal entry needs no
    // update.
    EXPECT_FALSE(file.NeedsUpdate((dir / "lib.so").string()));
}

TEST(TQvStoreFile, NamesAndDefaults) {
    TQvStoreFile file;
    EXPECT_EQ(file.SoftVer(), "00000000");
    EXPECT_TRUE(file.DataStream().empty());
    // Setting either name sets the other, as both getters show.
    file.StoreDataFile("a.so");
    EXPECT_EQ(file.FileName(), "a.so");
    file.SetFileName("b.so");
    EXPECT_EQ(file.DataFile(), "b.so");
}

TEST(TQvStoreFile, FileDataIsCopiedOrReferredTo) {
    std::string value = Pack("hello");
    TQvStoreFile copied;
    // ReadFileData keeps its own copy, while ReferFileData points at the caller's bytes, which
    // must outlive the object.
    copied.ReadFileData(Bytes(value));
    TQvStoreFile referring;
    referring.ReferFileData(Bytes(value));
    EXPECT_NE(copied.DataStream().data(), Bytes(value).data());
    EXPECT_EQ(referring.DataStream().data(), Bytes(value).data());

    std::string written;
    // WriteFileData gives back the stored value byte for byte.
    copied.WriteFileData(written);
    EXPECT_EQ(written, value);
    value[0] = 'X'; // the copy does not follow its source
    copied.WriteFileData(written);
    EXPECT_NE(written, value);
}

TEST(TQvStoreFile, SaveToFileWritesTheFileCreatesTheFolderChainAndRecordsTheVersion) {
    TempDir dir;
    const std::string contents = SampleFile(200000);
    const std::string value = Pack(contents);
    // The value must carry the fastest-level zlib header, as the stored libraries do.
    ASSERT_EQ(static_cast<unsigned char>(value[4]), 0x78);
    ASSERT_EQ(static_cast<unsigned char>(value[5]), 0x01);

    const fs::path folder = dir / "a" / "b" / "c";
    // Only "a" exists, so SaveToFile must create b and c itself, each with mode 0700.
    fs::create_directory(dir / "a");
    TQvStoreFile file;
    file.StoreDataFile("lib.so");
    // The version "3" is recorded padded to eight characters.
    file.SetSoftVer("3");
    file.ReadFileData(Bytes(value));
    file.SaveToFile((folder / "lib.so").string());

    EXPECT_EQ(ReadFile(folder / "lib.so"), contents);
    EXPECT_EQ(ModeOf(dir / "a" / "b"), 0700u);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(VersionOf(folder, "lib.so"), "00000003");
    // No temporary file stays beside the target.
    EXPECT_EQ(FolderEntries(folder), (std::set<std::string>{"lib.so", "QvStoreFile.ini"}));
    EXPECT_FALSE(file.NeedsUpdate((folder / "lib.so").string()));
}

TEST(TQvStoreFile, SaveToFileReplacesAReadOnlyTargetAndKeepsForeignSections) {
    TempDir dir;
    WriteFile(dir / "lib.so", "old");
    // A read-only target must still be replaced.
    chmod((dir / "lib.so").c_str(), 0444);
    // The version file carries a comment, a foreign section with an extra key, and an empty entry
    // for this library.
    WriteFile(dir / "QvStoreFile.ini", "; kept\n[other.so]\nver=00000042\nnote=x\n\n[lib.so]\nver=\n");
    const std::string contents = SampleFile(5000);
    TQvStoreFile file;
    file.StoreDataFile("lib.so");
    file.ReadFileData(Bytes(Pack(contents)));
    file.SaveToFile((dir / "lib.so").string());

    EXPECT_EQ(ReadFile(dir / "lib.so"), contents);
    const std::string ini = ReadFile(dir / "QvStoreFile.ini");
    // The comment and the foreign section stay byte for byte.
    EXPECT_NE(ini.find("; kept\n[other.so]\nver=00000042\nnote=x\n"), std::string::npos) << ini;
    // With no SetSoftVer call, the default version replaces the empty entry.
    EXPECT_EQ(VersionOf(dir.path(), "lib.so"), "00000000");
    EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"lib.so", "QvStoreFile.ini"}));
}

TEST(TQvStoreFile, AnEmptyValueWritesAnEmptyFileAndRecordsTheVersion) {
    TempDir dir;
    TQvStoreFile file;
    file.StoreDataFile("empty.so");
    // With no data at all, the target becomes an empty regular file.
    file.SaveToFile((dir / "empty.so").string());
    EXPECT_TRUE(fs::is_regular_file(dir / "empty.so"));
    EXPECT_EQ(fs::file_size(dir / "empty.so"), 0u);
    EXPECT_EQ(VersionOf(dir.path(), "empty.so"), "00000000");

    // A size field of 0 with a stream of nothing is an empty file too.
    file.ReadFileData(Bytes(Pack("")));
    // The old contents must be replaced, not kept.
    WriteFile(dir / "empty.so", "something");
    file.SaveToFile((dir / "empty.so").string());
    EXPECT_EQ(fs::file_size(dir / "empty.so"), 0u);
}

TEST(TQvStoreFile, ADamagedValueRaisesAndLeavesTheOldTargetAndItsEntryAlone) {
    const std::string contents = SampleFile(50000);
    const std::string good = Pack(contents);
    struct Case {
        const char* name;
        std::string value;
        const char* reason;
    };
    std::vector<Case> cases;
    // Each case is the good value copied and changed in one way, together with a word its message
    // must contain.
    auto add = [&](const char* name, auto change, const char* reason) {
        std::string value = good;
        change(value);
        cases.push_back({name, value, reason});
    };
    // A flipped bit may make the stream corrupt or merely yield other bytes: either way it is damage.
    add(
        "flipped byte in the stream", [](std::string& v) { v[v.size() / 2] ^= 0x20; }, "");
    add(
        "flipped byte in the checksum", [](std::string& v) { v.back() ^= 0x01; }, "corrupt");
    add(
        "truncated stream", [](std::string& v) { v.resize(v.size() - 100); }, "cut short");
    add(
        "stream cut inside the checksum", [](std::string& v) { v.resize(v.size() - 2); }, "cut short");
    add(
        "size one too large", [&](std::string& v) { SetSizeField(v, contents.size() + 1); }, "fewer bytes");
    add(
        "size one too small", [&](std::string& v) { SetSizeField(v, contents.size() - 1); }, "more bytes");
    add(
        "trailing data", [](std::string& v) { v += "trailing"; }, "follow");
    // 0xFFFFFFFF is -1 read as a signed 32-bit size, and 0x80000000 is the first value above
    // 2^31-1; both count as outside the range.
    add(
        "negative size", [](std::string& v) { SetSizeField(v, 0xFFFFFFFFu); }, "outside");
    add(
        "size above 2^31-1", [](std::string& v) { SetSizeField(v, 0x80000000u); }, "outside");
    // 0x7FFFFFFF is in range but does not match what the stream inflates to.
    add(
        "size far beyond the stream", [](std::string& v) { SetSizeField(v, 0x7FFFFFFFu); }, "does not match");
    // Three bytes cannot hold the 4-byte size field.
    add(
        "no size field", [](std::string& v) { v.resize(3); }, "missing");
    // Replacing the two header bytes leaves no zlib stream to inflate.
    add(
        "not zlib at all", [](std::string& v) { v.replace(4, 2, "PK"); }, "corrupt");

    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir / "lib.so", "previous library");
        // There are two sections, so a rewrite of either one would show.
        const std::string versionFile = "[lib.so]\nver=00000000\n[other.so]\nver=00000001\n";
        WriteFile(dir / "QvStoreFile.ini", versionFile);
        TQvStoreFile file;
        file.StoreDataFile("lib.so");
        // The version is higher than the entry's, so a success would change the entry.
        file.SetSoftVer("00000001");
        file.ReadFileData(Bytes(c.value));
        try {
            file.SaveToFile((dir / "lib.so").string());
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const Exception& e) {
            EXPECT_NE(e.Message().find("damaged"), std::string::npos) << c.name << ": " << e.Message();
            EXPECT_NE(e.Message().find(c.reason), std::string::npos) << c.name << ": " << e.Message();
            // After the reason, the message carries a CR LF and then the target path.
            EXPECT_NE(e.Message().find("\r\n" + (dir / "lib.so").string()), std::string::npos) << e.Message();
        }
        // The target, the version file and the folder listing stay exactly as they were: the
        // damage is found before anything is replaced.
        EXPECT_EQ(ReadFile(dir / "lib.so"), "previous library") << c.name;
        EXPECT_EQ(ReadFile(dir / "QvStoreFile.ini"), versionFile) << c.name;
        EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"lib.so", "QvStoreFile.ini"})) << c.name;

        std::string destination = "stale";
        // DecompressFileData throws as well and leaves destination empty, even though it held
        // "stale" before.
        EXPECT_THROW(DecompressFileData(Bytes(c.value), destination), Exception) << c.name;
        EXPECT_TRUE(destination.empty()) << c.name;
    }
}

TEST(TQvStoreFile, AFailedWriteRaisesAndKeepsTheOldTargetAndEntry) {
    TempDir dir;
    WriteFile(dir / "lib.so", "previous library");
    WriteFile(dir / "QvStoreFile.ini", "[lib.so]\nver=\n");
    TQvStoreFile file;
    file.StoreDataFile("lib.so");
    file.ReadFileData(Bytes(Pack(SampleFile(1000))));
    int calls = 0;
    // Every write fails as on a full disk, with an error the message quotes.
    file.FileOps.WriteFile = [&calls](const os::FolderHandle&, const std::string&, std::string_view,
                                      std::error_code& error) {
        ++calls;
        error = std::make_error_code(std::errc::no_space_on_device);
        return false;
    };
    const std::string target = (dir / "lib.so").string();
    try {
        file.SaveToFile(target);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        // The message joins the target path and the error code's text.
        EXPECT_EQ(e.Message(), "Cannot create file \"" + target + "\". No space left on device");
    }
    // SaveToFile makes a single write call and does not retry it itself; the retry belongs to
    // deployment.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ReadFile(dir / "lib.so"), "previous library");
    EXPECT_EQ(ReadFile(dir / "QvStoreFile.ini"), "[lib.so]\nver=\n");
}

TEST(TQvStoreFile, ATargetThatIsAFolderIsNotReplacedAndNoTemporaryStays) {
    TempDir dir;
    fs::create_directory(dir / "lib.so");
    WriteFile(dir / "lib.so" / "inside", "x");
    TQvStoreFile file;
    file.StoreDataFile("lib.so");
    file.ReadFileData(Bytes(Pack(SampleFile(1000))));
    // A folder at the target name makes SaveToFile throw.
    EXPECT_THROW(file.SaveToFile((dir / "lib.so").string()), Exception);
    // The folder keeps its contents, and no temporary is left beside it.
    EXPECT_EQ(ReadFile(dir / "lib.so" / "inside"), "x");
    EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"lib.so"}));
}

TEST(TQvStoreFile, AVersionEntryThatCannotBeWrittenRaisesAfterTheFileIsWritten) {
    TempDir dir;
    // A folder where the version file goes makes the entry write fail.
    fs::create_directory(dir / "QvStoreFile.ini");
    const std::string contents = SampleFile(1000);
    TQvStoreFile file;
    file.StoreDataFile("lib.so");
    file.ReadFileData(Bytes(Pack(contents)));
    EXPECT_THROW(file.SaveToFile((dir / "lib.so").string()), Exception);
    // The library is already in place when the entry write fails.
    EXPECT_EQ(ReadFile(dir / "lib.so"), contents);
    // With no entry written, the next check still asks for an update, so the file is written again
    // later.
    EXPECT_TRUE(file.NeedsUpdate((dir / "lib.so").string()));
}

namespace {

// A deleter that fails a given number of times before it deletes, and a wait that only records.
struct ScriptedDeletion {
    // failures is how many delete calls fail before the real deletion runs.
    explicit ScriptedDeletion(int failures = 0) : failures(failures) {}

    int failures;
    int deleteCalls = 0;
    std::vector<std::chrono::milliseconds> waits;

    TStoreFileOps Ops() {
        TStoreFileOps ops;
        // Wraps the default DeleteFile of a fresh TStoreFileOps; the && runs the real deletion
        // only once deleteCalls exceeds failures.
        ops.DeleteFile = [this, remove = ops.DeleteFile](const std::string& path) {
            ++deleteCalls;
            return deleteCalls > failures && remove(path);
        };
        // Records each delay instead of waiting, so retries cost no time.
        ops.Wait = [this](std::chrono::milliseconds delay) { waits.push_back(delay); };
        // The returned functions capture this, so the ScriptedDeletion must outlive them.
        return ops;
    }
};

} // namespace

TEST(DeleteFileRetry, TriesThreeTimesWithTwoWaitsThenRaisesWithTheTrimmedPath) {
    TempDir dir;
    const std::string path = (dir / "stuck.so").string();
    WriteFile(path, "x");
    // 100 failures is more than three attempts can get past.
    ScriptedDeletion deletion(100);
    try {
        // The blanks and tab around the path are trimmed, and the message holds the trimmed path.
        DeleteFileRetry("  " + path + " \t", true, 3, deletion.Ops());
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "文件删除失败!" + path);
    }
    EXPECT_EQ(deletion.deleteCalls, 3);
    // Three attempts leave two 100 ms waits, one between each pair.
    EXPECT_EQ(deletion.waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100),
                                                                      std::chrono::milliseconds(100)}));
    EXPECT_TRUE(fs::exists(path));

    ScriptedDeletion quiet(100);
    // Passing false returns false instead of throwing, after the same three attempts.
    EXPECT_FALSE(DeleteFileRetry(path, false, 3, quiet.Ops()));
    EXPECT_EQ(quiet.deleteCalls, 3);
}

TEST(DeleteFileRetry, SucceedsAtTheAttemptThatDeletes) {
    TempDir dir;
    const std::string path = (dir / "busy.so").string();
    WriteFile(path, "x");
    // After one failure, the second attempt deletes, with one wait before it.
    ScriptedDeletion deletion(1);
    EXPECT_TRUE(DeleteFileRetry(path, true, 3, deletion.Ops()));
    EXPECT_EQ(deletion.deleteCalls, 2);
    EXPECT_EQ(deletion.waits.size(), 1u);
    EXPECT_FALSE(fs::exists(path));
}

TEST(DeleteFileRetry, NothingToDeleteIsSuccessWithoutAnAttempt) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    for (const std::string& path :
         {std::string("   "), std::string(""), (dir / "missing.so").string(), (dir / "folder").string()}) {
        ScriptedDeletion deletion;
        EXPECT_TRUE(DeleteFileRetry(path, true, 3, deletion.Ops())) << path;
        EXPECT_EQ(deletion.deleteCalls, 0) << path;
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(DeleteFileRetry, AReadOnlyFileGoesAtTheFirstAttemptAndALinkLeavesItsTarget) {
    TempDir dir;
    WriteFile(dir / "ro.so", "x");
    chmod((dir / "ro.so").c_str(), 0444);
    WriteFile(dir / "target", "kept");
    chmod((dir / "target").c_str(), 0444);
    fs::create_symlink(dir / "target", dir / "link.so");

    ScriptedDeletion deletion;
    // A read-only file goes at the first attempt, with no wait.
    EXPECT_TRUE(DeleteFileRetry((dir / "ro.so").string(), true, 3, deletion.Ops()));
    // Deleting a link removes only the link.
    EXPECT_TRUE(DeleteFileRetry((dir / "link.so").string(), true, 3, deletion.Ops()));
    EXPECT_EQ(deletion.deleteCalls, 2);
    EXPECT_TRUE(deletion.waits.empty());
    EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"target"}));
    // The link's target keeps both its contents and its read-only mode.
    EXPECT_EQ(ModeOf(dir / "target"), 0444u);
}

TEST(SetFileReadOnly, SetsAndClearsTheOwnersWritePermission) {
    TempDir dir;
    const std::string path = (dir / "f").string();
    // A missing file gives false.
    EXPECT_FALSE(SetFileReadOnly(path, true));
    WriteFile(path, "x");
    chmod(path.c_str(), 0664);
    EXPECT_TRUE(SetFileReadOnly(path, true));
    // Only the owner's write bit is cleared, so 0664 becomes 0464.
    EXPECT_EQ(ModeOf(path), 0464u);
    // Setting read-only again on a read-only file still gives true.
    EXPECT_TRUE(SetFileReadOnly(path, true));
    EXPECT_TRUE(SetFileReadOnly(path, false));
    // Clearing restores exactly 0664.
    EXPECT_EQ(ModeOf(path), 0664u);
}
