/*
 * Checks the libraries compiled into the program against the build. Their names and deployment
 * order must match the loader's FFmpeg names, with SDL placed among them. Each packed value must
 * inflate to exactly the build's file, whose size and SHA-256 the manifest also records.
 * Tf_ffmpegdll must hold one stored-file component per library, pointing into the embedded bytes
 * rather than copying them. IsMainThread must be true only on the process's first thread, and
 * DigestRegularFile must digest regular files only.
 */
#include "store/FFMpegDll.h"
#include "store/Sha256.h"

#include "platform/ffmpeg/FFmpegLoader.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace store;
namespace fs = std::filesystem;

namespace {

// The sonames the program must carry, in deployment order: the FFmpeg libraries the loader expects, with SDL
// between avutil and swresample.
std::vector<std::string> ExpectedNames() {
    std::vector<std::string> names;
    // Prefixes in deployment order; SDL comes after avutil.
    for (const std::string prefix : {"libavcodec.", "libavdevice.", "libavfilter.", "libavformat.",
                                     "libavutil.", "libSDL2-2.0.", "libswresample.", "libswscale."}) {
        // SDL is not among the loader's FFmpeg names, so its soname is fixed here.
        if (prefix == "libSDL2-2.0.") {
            names.push_back("libSDL2-2.0.so.0");
            continue;
        }
        // Every loader name starting with the prefix is added. A prefix that matches none adds
        // nothing, which the size check of the first test catches.
        for (const auto& name : FFmpegLibraryFileNames())
            if (name.rfind(prefix, 0) == 0)
                names.push_back(name);
    }
    return names;
}

fs::path OriginalOf(const std::string& name) {
    // The build file a stored library was packed from: SDL comes from the SDL folder, the rest
    // from the FFmpeg folder.
    return fs::path(name.rfind("libSDL2", 0) == 0 ? TUNELAY_SDL_LIBDIR : TUNELAY_FFMPEG_LIBDIR) / name;
}

} // namespace

TEST(StoredLibraries, TheProgramCarriesTheBuildsLibrariesInDeploymentOrder) {
    std::vector<std::string> names;
    for (const auto& library : StoredLibraries())
        names.push_back(library.FileName);
    // Asserted first, so a wrong loader list stops the test before the name comparison.
    ASSERT_EQ(ExpectedNames().size(), 8u);
    EXPECT_EQ(names, ExpectedNames());
}

// The build check: every packed library inflates back to exactly the file the build found, and the manifest
// records that file's size and digest.
TEST(StoredLibraries, EveryPackedLibraryInflatesToTheFileItWasMadeFrom) {
    for (const auto& library : StoredLibraries()) {
        const auto packed = library.Packed();
        // The value needs at least the 4-byte size field, the 2-byte zlib header and one more
        // byte.
        ASSERT_GT(packed.size(), 6u) << library.FileName;
        // Bytes 4 and 5 are the zlib header that follows the size field, the same pair a
        // Z_BEST_SPEED stream starts with.
        EXPECT_EQ(packed[4], 0x78) << library.FileName;
        EXPECT_EQ(packed[5], 0x01) << library.FileName;

        std::string inflated;
        DecompressFileData(packed, inflated);
        const std::string original = testsupport::ReadFile(OriginalOf(library.FileName));
        EXPECT_EQ(inflated.size(), original.size()) << library.FileName;
        // Compared with == inside EXPECT_TRUE, so a failure prints the names rather than two
        // library-sized strings.
        EXPECT_TRUE(inflated == original)
            << library.FileName << " differs from " << OriginalOf(library.FileName);
        EXPECT_EQ(library.Size, original.size()) << library.FileName;
        EXPECT_EQ(Sha256Hex({reinterpret_cast<const unsigned char*>(original.data()), original.size()}),
                  library.Sha256)
            << library.FileName;
    }
}

TEST(Tf_ffmpegdll, HoldsTheEightComponentsReferringToTheEmbeddedBytes) {
    Tf_ffmpegdll form;
    const auto libraries = StoredLibraries();
    // Component i belongs to stored library i, in deployment order.
    for (size_t i = 0; i < Tf_ffmpegdll::kStoredFileCount; ++i) {
        const TQvStoreFile& file = form.StoredFile(i);
        EXPECT_EQ(file.DataFile(), libraries[i].FileName);
        EXPECT_EQ(file.FileName(), libraries[i].FileName);
        EXPECT_EQ(file.SoftVer(), "00000000");
        // Equal data pointers show that the component refers to the embedded bytes instead of
        // holding a copy.
        EXPECT_EQ(file.DataStream().data(), libraries[i].Begin) << "a copy of " << file.DataFile();
        EXPECT_EQ(file.DataStream().size(), libraries[i].Packed().size());
        // The form's library is the very StoredLibraries element, compared by address.
        EXPECT_EQ(&form.Library(i), &libraries[i]);
    }
    // Spot checks by component name: the first, the sixth (SDL) and the eighth.
    EXPECT_EQ(form.QvStoreFile1.DataFile().rfind("libavcodec.so.", 0), 0u);
    EXPECT_EQ(form.QvStoreFile6.DataFile(), "libSDL2-2.0.so.0");
    EXPECT_EQ(form.QvStoreFile8.DataFile().rfind("libswscale.so.", 0), 0u);
}

TEST(MainThread, IsTheProcesssFirstThreadOnly) {
    EXPECT_TRUE(IsMainThread());
    bool inOtherThread = true;
    // The lambda runs on a new thread, and join makes its result visible before the check.
    std::thread([&inOtherThread] { inOtherThread = IsMainThread(); }).join();
    EXPECT_FALSE(inOtherThread);
}

TEST(FileDigest, NamesSizeAndSha256OfRegularFilesOnly) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "abc", "abc");
    const auto digest = DigestRegularFile(dir / "abc");
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size, 3u);
    EXPECT_EQ(digest->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A link to a regular file, a folder and a missing name all give no digest.
    fs::create_symlink(dir / "abc", dir / "link");
    fs::create_directory(dir / "folder");
    EXPECT_FALSE(DigestRegularFile(dir / "link"));
    EXPECT_FALSE(DigestRegularFile(dir / "folder"));
    EXPECT_FALSE(DigestRegularFile(dir / "missing"));
}
