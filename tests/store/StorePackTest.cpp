// The build-time packer: what it writes, and that it packs a library again exactly when its content changed
// (package upgrades keep old file times, so times must not decide).

#include "store/Sha256.h"
#include "store/uQvStoreFile.h"

#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <map>

using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

// The three outputs, in the order the packer takes them: a folder for the compressed libraries,
// the generated manifest source and the assembly file that embeds them.
struct Outputs {
    fs::path folder, manifest, data;
};

Outputs OutputsIn(const TempDir& dir) {
    return {dir / "packed", dir / "Manifest.cpp", dir / "Data.S"};
}

// Runs the program named by TUNELAY_STOREPACK with the three output paths first and then each
// name=path pair as given, so the order of pairs sets the library order.
testsupport::CommandResult Pack(const Outputs& out, const std::vector<std::string>& pairs) {
    std::vector<std::string> arguments = {out.folder.string(), out.manifest.string(), out.data.string()};
    arguments.insert(arguments.end(), pairs.begin(), pairs.end());
    return RunCommand(TUNELAY_STOREPACK, arguments);
}

std::span<const unsigned char> Bytes(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Inode and modification time of every output: what a rebuild decision looks at.
std::map<std::string, std::pair<ino_t, int64_t>> Stamps(const Outputs& out) {
    std::map<std::string, std::pair<ino_t, int64_t>> stamps;
    std::vector<fs::path> paths = {out.manifest, out.data};
    for (const auto& entry : fs::directory_iterator(out.folder))
        paths.push_back(entry.path());
    for (const auto& path : paths) {
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
        // Time is folded into nanoseconds so that two writes within one second still differ. The
        // inode is kept too, so an output replaced by a new file counts as written even if its
        // time matches.
        stamps[path.string()] = {info.st_ino, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
    }
    return stamps;
}

void SetOldTime(const fs::path& path) {
    const utimbuf old{946684800, 946684800}; // 2000-01-01
    ASSERT_EQ(utime(path.c_str(), &old), 0);
}

// Only every seventh byte is nonzero, which keeps the data compressible. With seed 'a' (97), byte
// 7 is (7*31+97)%251 = 63, while bytes 1 to 6 are 0. Different seeds give different contents of
// the same size.
std::string Library(char seed, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed) % 251 * (i % 7 == 0));
    return bytes;
}

} // namespace

TEST(StorePack, PacksEachLibraryAndWritesTheManifestAndTheEmbeddingSource) {
    TempDir dir;
    const Outputs out = OutputsIn(dir);
    const std::string a = Library('a', 300000);
    const std::string b = Library('b', 1000);
    WriteFile(dir / "liba.so.1.2.3", a);
    fs::create_symlink("liba.so.1.2.3", dir / "liba.so.1"); // a soname link, followed to the real file
    WriteFile(dir / "libb.so.2", b);

    // Each packed file and manifest entry is named after the left side of its pair, not after the
    // file it reads: liba.so.1 names a link.
    const auto result =
        Pack(out, {"liba.so.1=" + (dir / "liba.so.1").string(), "libb.so.2=" + (dir / "libb.so.2").string()});
    ASSERT_EQ(result.exitCode, 0) << result.output;

    for (const auto& [name, original] :
         {std::pair{std::string("liba.so.1"), a}, std::pair{std::string("libb.so.2"), b}}) {
        const std::string packed = ReadFile(out.folder / (name + ".qvz"));
        ASSERT_GT(packed.size(), 6u);
        EXPECT_EQ(packed.substr(4, 2), "\x78\x01") << name << ": zlib at the fastest level";
        std::string inflated;
        store::DecompressFileData(Bytes(packed), inflated);
        EXPECT_TRUE(inflated == original) << name;
    }

    const std::string manifest = ReadFile(out.manifest);
    // Each manifest entry holds the name, the size as an unsigned literal, the SHA-256 of the
    // content in hex, and begin and end symbols numbered by the library's position, 0 for the
    // first pair.
    EXPECT_NE(manifest.find("{\"liba.so.1\", 300000u, \"" + Sha256Hex(Bytes(a)) +
                            "\", tunelay_stored_0_begin, "
                            "tunelay_stored_0_end}"),
              std::string::npos)
        << manifest;
    EXPECT_LT(manifest.find("\"liba.so.1\""), manifest.find("\"libb.so.2\"")) << "kept in the order given";
    const std::string data = ReadFile(out.data);
    // Each packed file is pulled in by its absolute path; the label tunelay_stored_1_end shows the
    // numbering goes on to 1 for the second pair.
    EXPECT_NE(data.find(".incbin \"" + fs::absolute(out.folder / "liba.so.1.qvz").string() + "\""),
              std::string::npos)
        << data;
    EXPECT_NE(data.find("tunelay_stored_1_end:"), std::string::npos) << data;
    // The empty GNU-stack note keeps the linked program from being given an executable stack.
    EXPECT_NE(data.find(".section .note.GNU-stack,\"\",@progbits"), std::string::npos) << data;
}

TEST(StorePack, PacksAgainExactlyWhenAContentChangedWhateverTheFileTimes) {
    TempDir dir;
    const Outputs out = OutputsIn(dir);
    WriteFile(dir / "liba.so.1", Library('a', 50000));
    WriteFile(dir / "libb.so.2", Library('b', 50000));
    const std::vector<std::string> pairs = {"liba.so.1=" + (dir / "liba.so.1").string(),
                                            "libb.so.2=" + (dir / "libb.so.2").string()};
    ASSERT_EQ(Pack(out, pairs).exitCode, 0);
    const auto first = Stamps(out);

    // Nothing changed: nothing is written, so nothing downstream is rebuilt.
    ASSERT_EQ(Pack(out, pairs).exitCode, 0);
    EXPECT_EQ(Stamps(out), first);

    // An upgraded library whose file carries an old time, as package installs leave it.
    const std::string upgraded = Library('c', 60000);
    WriteFile(dir / "libb.so.2", upgraded);
    SetOldTime(dir / "libb.so.2");
    ASSERT_EQ(Pack(out, pairs).exitCode, 0);
    const auto second = Stamps(out);
    // Only the changed library is written again; liba's packed file keeps both its inode and its
    // time.
    EXPECT_EQ(second.at((out.folder / "liba.so.1.qvz").string()),
              first.at((out.folder / "liba.so.1.qvz").string()));
    EXPECT_NE(second.at((out.folder / "libb.so.2.qvz").string()),
              first.at((out.folder / "libb.so.2.qvz").string()));
    // The manifest carries the new size and hash, so it must change. The data file lists the same
    // paths and stays untouched.
    EXPECT_NE(second.at(out.manifest.string()), first.at(out.manifest.string()));
    EXPECT_EQ(second.at(out.data.string()), first.at(out.data.string())) << "the same paths are embedded";
    std::string inflated;
    store::DecompressFileData(Bytes(ReadFile(out.folder / "libb.so.2.qvz")), inflated);
    EXPECT_TRUE(inflated == upgraded);
    EXPECT_NE(ReadFile(out.manifest).find(Sha256Hex(Bytes(upgraded))), std::string::npos);

    // A packed file changed behind the packer's back is made again.
    WriteFile(out.folder / "liba.so.1.qvz", "garbage");
    // liba's input is unchanged here, so this passes only if the packer checks its existing
    // outputs and not just its inputs.
    ASSERT_EQ(Pack(out, pairs).exitCode, 0);
    store::DecompressFileData(Bytes(ReadFile(out.folder / "liba.so.1.qvz")), inflated);
    EXPECT_TRUE(inflated == Library('a', 50000));
}

TEST(StorePack, RefusesWhatItCannotPack) {
    TempDir dir;
    const Outputs out = OutputsIn(dir);
    WriteFile(dir / "lib.so", "x");
    // The refused cases are an input that does not exist, a name with a slash, and a name with a
    // double quote, which would end the string literal in the manifest. The last is an argument
    // with no '='.
    const std::vector<std::string> bad[] = {
        {"missing.so=" + (dir / "missing.so").string()},
        {"sub/lib.so=" + (dir / "lib.so").string()},
        {"li\"b.so=" + (dir / "lib.so").string()},
        {"no-equals-sign"},
    };
    for (const auto& pairs : bad) {
        const auto result = Pack(out, pairs);
        EXPECT_NE(result.exitCode, 0) << pairs.front();
        EXPECT_NE(result.output.find("tunelay_storepack: "), std::string::npos) << result.output;
        // out is shared by all cases, so a manifest left by any case would also fail every later
        // one.
        EXPECT_FALSE(fs::exists(out.manifest)) << pairs.front();
    }
}
