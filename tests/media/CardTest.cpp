// A memory card read through FUSE (exFAT by exfat-fuse): it ignores letter case and numbers one file anew
// under each spelling of its name. An output named like an input in other letters is that input, and every
// operation refuses it before anything is written or removed.

#include "media/AddMusic.h"
#include "media/MixAudio.h"
#include "media/Operations.h"
#include "tests/media/OperationFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

namespace {

using namespace opfixtures;
using testsupport::RunCommand;

// An exFAT image in a temporary folder, mounted through exfat-fuse (from a loop device when we may make one,
// as root must); unmounted and removed again by the destructor.
class ExfatCard {
public:
    ExfatCard() = default;
    ~ExfatCard() {
        if (m_mounted) {
            // Busy for a moment while the last file closed is flushed; a file the test's encoder still holds
            // keeps it busy until the encoder goes, and the card is then let go of as soon as it is free.
            bool unmounted = false;
            for (int attempt = 0; attempt < 20 && !unmounted; ++attempt) {
                unmounted = RunCommand("umount", {Root().string()}, 30000).exitCode == 0;
                if (!unmounted)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (!unmounted)
                RunCommand("umount", {"--lazy", Root().string()}, 30000);
        }
        if (!m_loop.empty())
            RunCommand("losetup", {"-d", m_loop}, 30000);
    }
    ExfatCard(const ExfatCard&) = delete;
    ExfatCard& operator=(const ExfatCard&) = delete;

    // Empty when it is mounted, else why not.
    std::string Mount() {
        if (!fs::exists("/dev/fuse"))
            return "no /dev/fuse on this machine";
        const fs::path image = m_dir / "card.img";
        testsupport::WriteFile(image, "");
        fs::resize_file(image, 64 << 20);
        const auto made = RunCommand("mkfs.exfat", {image.string()}, 60000);
        if (made.exitCode != 0)
            return "mkfs.exfat (package exfatprogs) failed: " + made.output;
        std::string device = image.string();
        const auto loop = RunCommand("losetup", {"--find", "--show", image.string()}, 30000);
        if (loop.exitCode == 0) {
            m_loop = loop.output.substr(0, loop.output.find('\n'));
            device = m_loop;
        }
        fs::create_directory(Root());
        const auto mounted = RunCommand("mount.exfat-fuse", {device, Root().string()}, 60000);
        if (mounted.exitCode != 0)
            return "mount.exfat-fuse (package exfat-fuse) failed: " + mounted.output;
        m_mounted = true;
        return {};
    }
    fs::path Root() const { return m_dir / "card"; }

private:
    testsupport::TempDir m_dir;
    std::string m_loop;
    bool m_mounted = false;
};

// Every file in folder with its size and a digest of its bytes.
std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const std::string& name : testsupport::FolderEntries(folder)) {
        const std::string bytes = testsupport::ReadFile(folder / name);
        contents[name] =
            std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>{}(bytes));
    }
    return contents;
}

ino_t InodeOf(const fs::path& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class Card : public EncoderTest {
protected:
    void SetUp() override {
        EncoderTest::SetUp();
        if (IsSkipped())
            return;
        const std::string why = card.Mount();
        if (!why.empty())
            GTEST_SKIP() << why;
        // What the card does to the names: one file, two spellings, two inode numbers.
        fs::copy_file(media.Video(2, 440), On("clip.mp4"));
        ASSERT_TRUE(fs::exists(On("CLIP.MP4")));
        ASSERT_NE(InodeOf(On("clip.mp4")), InodeOf(On("CLIP.MP4")));
        fs::copy_file(media.Video(1, 440), On("part.mp4"));
        fs::copy_file(media.Tone(1000, 2), On("music.mp3"));
        fs::copy_file(media.Tone(440, 2), On("tone.mp3"));
    }
    std::string On(const std::string& name) const { return (card.Root() / name).string(); }
    ExfatCard card;
};

TEST_F(Card, AnOutputNamedLikeAnInputInOtherLettersIsRefusedByEveryOperationAndTheCardKept) {
    struct Case {
        const char* operation;
        std::string output;
        std::function<void(const std::string&)> run;
    } cases[] = {
        {"extract audio", On("CLIP.MP4"),
         [&](const std::string& out) {
             ConvertMediaFile(encoder, On("clip.mp4"), out, 0, 0, kStreamAudioOnly, true);
         }},
        {"extract video", On("CLIP.MP4"),
         [&](const std::string& out) {
             ConvertMediaFile(encoder, On("clip.mp4"), out, 0, 0, kStreamVideoOnly, true);
         }},
        {"convert", On("Clip.Mp4"),
         [&](const std::string& out) {
             ConvertMediaFile(encoder, On("clip.mp4"), out, 0, 0, kStreamAll, true);
         }},
        {"cut", On("cLIP.mp4"),
         [&](const std::string& out) {
             ConvertMediaFile(encoder, On("clip.mp4"), out, 1000000, 500000, kStreamAll, true);
         }},
        {"join, a part", On("CLIP.MP4"),
         [&](const std::string& out) {
             JoinMediaFiles(encoder, {On("part.mp4"), On("clip.mp4")}, out, 0, kStreamAll, true);
         }},
        {"add music, the video", On("CLIP.MP4"),
         [&](const std::string& out) {
             AddMusicToMedia(encoder, On("clip.mp4"), On("music.mp3"), out, 128, 20);
         }},
        {"add music, the music", On("MUSIC.MP3"),
         [&](const std::string& out) {
             AddMusicToMedia(encoder, On("clip.mp4"), On("music.mp3"), out, 128, 20);
         }},
        {"add music to a sound", On("Tone.mp3"),
         [&](const std::string& out) {
             AddMusicToMedia(encoder, On("tone.mp3"), On("music.mp3"), out, 128, 20);
         }},
        {"audio mix", On("TONE.MP3"),
         [&](const std::string& out) {
             MixAudioFiles(encoder, On("tone.mp3"), On("music.mp3"), out, 128, 20);
         }},
    };
    const auto before = Contents(card.Root());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        EXPECT_EQ(MessageOf([&] { c.run(c.output); }), "输出文件不能与输入文件相同!\r\n" + c.output);
        EXPECT_EQ(Contents(card.Root()), before);
        EXPECT_TRUE(TemporaryFiles("").empty());
    }

    // A name that differs otherwise is written as asked, beside the input.
    ConvertMediaFile(encoder, On("clip.mp4"), On("clip-sound.mp3"), 0, 0, kStreamAudioOnly, true);
    const auto sound = testsupport::ProbeMedia(On("clip-sound.mp3"));
    EXPECT_EQ(sound.count("audio"), 1);
    EXPECT_NEAR(sound.duration, 2.0, 0.1);
    auto expected = before;
    expected.erase("clip-sound.mp3");
    auto after = Contents(card.Root());
    after.erase("clip-sound.mp3");
    EXPECT_EQ(after, expected);
}

} // namespace
