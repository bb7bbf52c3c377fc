#include "media/AddMusic.h"

#include "platform/os/Folders.h"
#include "tests/media/OperationFixtures.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace opfixtures;
using testsupport::DecodeAudio;
using testsupport::ProbeMedia;

TEST(AddMusicOptionTexts, FinalTaskOptions) {
    struct Case {
        const char* output;
        int audioKbps, sampleRate, videoStream, audioStream;
        const char* options;
    } cases[] = {
        {"/x/out.mp4", 128, 44100, 0, 1,
         "-c:a libmp3lame  -b:a 128k -ar 44100 -c:v mpeg4 -s 160x120 -b:v 320k -map 0:0 -map 1:1 -qscale 4 "},
        // A video without sound has no rates of its own: they stay unset.
        {"/x/out.avi", 0, 0, 1, 0,
         "-c:a libmp3lame  -b:a 0k -ar 0 -c:v mpeg4 -s 160x120 -b:v 320k -map 0:1 -map 1:0 -qscale 4 "},
        {"/x/out.FLV", 128, 44100, 0, 0, " -map 0:0 -map 1:0 -qscale 4 "},
        {"/x/out.3gp", 128, 44100, 0, 0,
         "-ac 1 -ar 8000 -b:a 12.2k -vf \"scale=176:144\" -sn  -map 0:0 -map 1:0 -qscale 4 "},
        {"/x/out.amr", 128, 44100, 2, 3, "-ac 1 -ar 8000 -b:a 12.2k  -map 0:2 -map 1:3 -qscale 4 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddMusicOutputOptions(c.output, c.audioKbps, c.sampleRate, 160, 120, 320, c.videoStream,
                                        c.audioStream),
                  c.options)
            << c.output;
}

class AddMusic : public EncoderTest {
protected:
    // A private temporary folder per test, so that tests running side by side never see each other's tracks.
    void SetUp() override {
        EncoderTest::SetUp();
        setenv("XDG_CACHE_HOME", media.Path("cache").c_str(), 1);
        os::ResetFolderChoiceForTests(false);
    }
    void TearDown() override {
        EXPECT_TRUE(TemporaryFiles().empty()) << "a temporary sound track was left behind";
        unsetenv("XDG_CACHE_HOME");
        os::ResetFolderChoiceForTests(true);
    }
};

TEST_F(AddMusic, ChecksInOrder) {
    const std::string video = media.Video(1, 440);
    const std::string silent = media.Video(1);
    const std::string music = media.Tone(1000, 1);
    const std::string missing = media.Path("missing.mp3");
    const std::string output = media.Path("out.mp4");
    using Op =
        void (*)(TFFEncoder&, const std::string&, const std::string&, const std::string&, int32_t, int32_t);
    struct Case {
        Op op;
        std::string mediaFile, musicFile, message;
    } cases[] = {
        {AddMusicToMedia, missing, music, "文件不是有效的多媒体文件!\r\n" + missing},
        {AddMusicToMedia, video, missing, "文件不是有效的多媒体文件!\r\n" + missing},
        {AddMusicToMedia, video, silent, "文件中不包含音频!\r\n" + silent},
        {AddMusicToVideo, missing, missing, "文件不是有效的多媒体文件!\r\n" + missing},
        {AddMusicToVideo, video, silent, "文件中不包含音频!\r\n" + silent},
        // The music is tested before the picture.
        {AddMusicToVideo, music, silent, "文件中不包含音频!\r\n" + silent},
        {AddMusicToVideo, music, music, "文件中不包含视频!\r\n" + music},
    };
    for (const auto& c : cases) {
        testsupport::WriteFile(output, "old");
        EXPECT_EQ(MessageOf([&] { c.op(encoder, c.mediaFile, c.musicFile, output, 128, 20); }), c.message);
        EXPECT_EQ(testsupport::ReadFile(output), "old") << "a refused request leaves the old output alone";
    }
}

TEST_F(AddMusic, VideoWithSoundGetsTheMixUnderItsPicture) {
    // A file of the user's beside the program named like the original's fixed track is not touched.
    const std::string userFile = GetExeDir() + "temp.mp3";
    testsupport::WriteFile(userFile, "mine");

    const std::string output = media.Path("out.mp4");
    AddMusicToMedia(encoder, media.Video(5, 440), media.Tone(1000, 2.5), output, 128, 20);
    const auto probed = ProbeMedia(output, true);
    ASSERT_TRUE(probed.ok);
    ASSERT_EQ(probed.count("video"), 1);
    ASSERT_EQ(probed.count("audio"), 1);
    EXPECT_EQ(probed.first("video")->codec, "mpeg4");
    EXPECT_EQ(probed.first("video")->width, 160);
    EXPECT_EQ(probed.first("video")->height, 120);
    EXPECT_NEAR(static_cast<double>(probed.first("video")->frames), 125, 2);
    EXPECT_EQ(probed.first("audio")->codec, "mp3");
    EXPECT_NEAR(probed.duration, 5.0, 0.15);
    const auto pcm = DecodeAudio(output);
    for (double from : {0.5, 3.0, 4.2}) { // the music repeats from 2.5 s on
        SCOPED_TRACE(from);
        EXPECT_NEAR(ToneAt(pcm, 440, from, from + 0.5), kFullScale, kFullScale * 0.1);
        EXPECT_NEAR(ToneAt(pcm, 1000, from, from + 0.5), kFullScale * 20 / 128, kFullScale * 20 / 128 * 0.1);
    }

    EXPECT_EQ(testsupport::ReadFile(userFile), "mine");
    fs::remove(userFile);
}

TEST_F(AddMusic, SilentVideoTakesTheMusicRepeatedOrCutToItsLength) {
    struct Case {
        const char* name;
        double video, music;
    } cases[] = {{"repeated", 5, 2}, {"cut", 2, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = media.Path(std::string(c.name) + ".mp4");
        const std::string video = media.Video(c.video);
        const std::string music = media.Tone(1000, c.music);
        // The track is made in the private temporary folder (and gone afterwards, see TearDown).
        bool sawTemporary = false;
        QTimer timer;
        timer.setInterval(2);
        QObject::connect(&timer, &QTimer::timeout,
                         [&] { sawTemporary |= !TemporaryFiles("qvsoft_temp_AddMusicToVideo").empty(); });
        timer.start();
        AddMusicToMedia(encoder, video, music, output, 128, 20);
        timer.stop();
        EXPECT_TRUE(sawTemporary);
        const auto probed = ProbeMedia(output);
        ASSERT_TRUE(probed.ok);
        ASSERT_EQ(probed.count("video"), 1);
        ASSERT_EQ(probed.count("audio"), 1);
        EXPECT_NEAR(probed.duration, c.video, 0.15);
        ASSERT_NE(probed.first("audio")->duration, -1);
        EXPECT_NEAR(probed.first("audio")->duration, c.video, 0.15);
        // The music keeps its own level: no volume applies.
        const auto pcm = DecodeAudio(output);
        EXPECT_NEAR(ToneAt(pcm, 1000, c.video - 0.7, c.video - 0.2), kFullScale, kFullScale * 0.1);
    }
}

TEST_F(AddMusic, MusicFillsASilentVideoByWhatItReallyHoldsNotByWhatItsHeaderClaims) {
    // An MP3's header claims more than it decodes (0.3 s of tone is 0.34 s by its header), and a download
    // broken off claims all it once held (15,000 bytes of an 8 s MP3 decode 0.9 s).
    struct Case {
        const char* name;
        double video;
        std::string music;
    } cases[] = {
        {"short mp3 repeated", 6, media.Tone(1000, 0.3)},
        {"mp3 cut short", 5, media.CutShortMp3(1000, 8, 15000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = media.Path(std::string(c.name) + ".mp4");
        AddMusicToMedia(encoder, media.Video(c.video), c.music, output, 128, 20);
        const auto probed = ProbeMedia(output);
        ASSERT_TRUE(probed.ok);
        ASSERT_EQ(probed.count("audio"), 1);
        EXPECT_NEAR(probed.first("video")->duration, c.video, 0.04);
        EXPECT_NEAR(probed.first("audio")->duration, c.video, 0.05);
        const auto pcm = DecodeAudio(output);
        EXPECT_NEAR(pcm.size() / 2 / 44100.0, c.video, 0.05);
        EXPECT_GT(ShareWithTone(pcm, 1000, kFullScale, 0, c.video), 0.9);
        EXPECT_GT(ShareWithTone(pcm, 1000, kFullScale, c.video - 1, c.video), 0.8) << "music to the end";
    }
}

TEST_F(AddMusic, TheVideosOwnSoundRunsToItsEndUnderAMusicCutShort) {
    const std::string output = media.Path("out.mp4");
    AddMusicToMedia(encoder, media.Video(5, 440), media.CutShortMp3(1000, 8, 15000), output, 128, 20);
    const auto probed = ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    ASSERT_EQ(probed.count("audio"), 1);
    EXPECT_NEAR(probed.first("audio")->duration, 5.0, 0.05);
    const auto pcm = DecodeAudio(output);
    for (double from : {0.2, 2.5, 4.3})
        EXPECT_NEAR(ToneAt(pcm, 440, from, from + 0.5), kFullScale, kFullScale * 0.1) << from;
    EXPECT_GT(ShareWithTone(pcm, 1000, kFullScale * 20 / 128, 0, 5), 0.9);
    EXPECT_GT(ShareWithTone(pcm, 1000, kFullScale * 20 / 128, 4, 5), 0.8);
}

TEST_F(AddMusic, SoundThatStartsAfterThePictureKeepsItsPlaceOnThePicturesTimeline) {
    // Picture from 0 s, the video's own sound from 2 s to 5 s: it stays at 2 s to 5 s under the picture.
    const std::string output = media.Path("late.mp4");
    AddMusicToMedia(encoder, media.LateSoundVideo(5, 2, 440), media.Tone(1000, 1), output, 128, 20);
    const auto probed = ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    ASSERT_EQ(probed.count("audio"), 1);
    EXPECT_NEAR(probed.first("video")->duration, 5.0, 0.04);
    EXPECT_NEAR(probed.first("audio")->duration, 5.0, 0.05);
    const auto pcm = DecodeAudio(output);
    EXPECT_LT(ToneAt(pcm, 440, 0.2, 1.8), kFullScale * 0.01);
    EXPECT_NEAR(ToneAt(pcm, 440, 2.1, 3.1), kFullScale, kFullScale * 0.1);
    EXPECT_NEAR(ToneAt(pcm, 440, 4.2, 4.8), kFullScale, kFullScale * 0.1);
    EXPECT_NEAR(ToneAt(pcm, 1000, 0.2, 1.2), kFullScale * 20 / 128, kFullScale * 20 / 128 * 0.1);
}

TEST_F(AddMusic, MusicWhoseOwnSoundStartsLateKeepsItsLeadUnderEveryVideo) {
    // The music is a clip whose sound starts 1.5 s after its picture: under a video with sound and under a
    // silent one alike, it is heard from 1.5 s on, as extracting its sound would give it.
    const std::string music = media.LateSoundVideo(3, 1.5, 1000);
    for (const std::string& video : {media.Video(3, 440), media.Video(3)}) {
        const bool ownSound = video == media.Video(3, 440);
        SCOPED_TRACE(ownSound ? "video with sound" : "silent video");
        const std::string output = media.Path(ownSound ? "under_sound.mp4" : "under_silent.mp4");
        AddMusicToMedia(encoder, video, music, output, 128, 128);
        const auto pcm = DecodeAudio(output);
        EXPECT_NEAR(pcm.size() / 2 / 44100.0, 3.0, 0.05);
        EXPECT_LT(ToneAt(pcm, 1000, 0.2, 1.3), kFullScale * 0.01);
        EXPECT_NEAR(ToneAt(pcm, 1000, 1.7, 2.7), kFullScale, kFullScale * 0.1);
    }
}

TEST_F(AddMusic, ADamagedSoundPacketIsSkippedAndTheVideosSoundKeepsItsLength) {
    const fs::path video = media.Path("damaged.mp4");
    testsupport::MakeDamagedVideo(video, 20, 440, 30000);
    ASSERT_NE(testsupport::ToolDecodeErrors(video).find("Error while decoding stream #0:1"),
              std::string::npos)
        << "the fixture must hold damaged sound packets";
    // What the skipped packets held is silence on the timeline.
    const double reference = testsupport::DecodeAudio(video, 44100, 2, true).size() / 2 / 44100.0;
    ASSERT_GT(reference, 19.0);

    const std::string output = media.Path("out.mp4");
    AddMusicToMedia(encoder, video.string(), media.Tone(1000, 2), output, 128, 20);
    const auto probed = ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    EXPECT_NEAR(probed.first("video")->duration, 20.0, 0.04);
    const auto pcm = DecodeAudio(output);
    // As much of the video's sound as the tool decodes, within a packet.
    EXPECT_NEAR(pcm.size() / 2 / 44100.0, reference, 0.05);
    EXPECT_NEAR(ToneAt(pcm, 440, reference - 1, reference - 0.5), kFullScale, kFullScale * 0.1);
}

TEST_F(AddMusic, TheVideosSoundKeepsItsPlaceAcrossGapsAndOverlapsAndTheMusicFillsItAll) {
    for (const testsupport::TimelineSound& sound : testsupport::TimelineSounds()) {
        const std::string video = media.Path(sound.name);
        sound.make(video);
        {
            const std::string output = media.Path(sound.name + ".mp4");
            AddMusicToMedia(encoder, video, media.Tone(1000, 2), output, 128, 20);
            const auto pcm = DecodeAudio(output);
            testsupport::ExpectSoundOnTimeline(pcm, sound);
            // The music sounds from the start to the end, gaps included.
            const double music = kFullScale * 20 / 128;
            EXPECT_GT(ShareWithTone(pcm, 1000, music, 0, sound.seconds), 0.9);
            EXPECT_GT(ShareWithTone(pcm, 1000, music, sound.seconds - 1, sound.seconds), 0.8);
            const auto probed = ProbeMedia(output);
            ASSERT_TRUE(probed.ok);
            ASSERT_EQ(probed.count("audio"), 1);
            EXPECT_NEAR(probed.first("audio")->duration, sound.seconds, 0.1);
        }
    }
}

TEST_F(AddMusic, APhoneClipWithEightKilohertzSoundGoesIntoEveryOutput) {
    // A 3gp clip as phones write them: H.263 with AMR sound at 8 kHz. The output keeps the clip's own rate
    // where its container and codec take it, and the nearest they take where not (MP3 in MP4: 16 kHz on).
    const std::string clip = media.Path("phone.3gp");
    testsupport::RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=176x144:rate=15:duration=3", "-f", "lavfi",
                            "-i", "aevalsrc=0.5*sin(2*PI*440*t):s=8000:d=3", "-c:v", "h263", "-c:a",
                            "libopencore_amrnb", "-ar", "8000", "-ac", "1", "-b:a", "12.2k", clip});
    struct Case {
        const char* output;
        const char* audioCodec;
        int sampleRate;
    } cases[] = {
        {"phone.mp4", "mp3", 16000},
        {"phone.avi", "mp3", 8000},
        {"phone.flv", "mp3", 44100},
        {"phone_out.3gp", "amr_nb", 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string output = media.Path(c.output);
        try {
            AddMusicToMedia(encoder, clip, media.Tone(1000, 1), output, 128, 64);
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Message();
            continue;
        }
        const auto probed = ProbeMedia(output);
        ASSERT_TRUE(probed.ok);
        ASSERT_EQ(probed.count("video"), 1);
        ASSERT_EQ(probed.count("audio"), 1);
        EXPECT_EQ(probed.first("audio")->codec, c.audioCodec);
        EXPECT_EQ(probed.first("audio")->sampleRate, c.sampleRate);
        // The clip's own tone comes through, for the clip's whole length (an AVI's MP3 at 8 kHz decodes with
        // its encoder's delay and padding, about 0.17 s).
        const auto pcm = DecodeAudio(output);
        EXPECT_NEAR(pcm.size() / 2 / 44100.0, 3.0, 0.2);
        EXPECT_GT(ToneAt(pcm, 440, 1.0, 2.0), kFullScale * 0.5);
    }
}

TEST_F(AddMusic, SilentVideoAndMusicOfEqualLengthUseTheMusicItself) {
    const std::string video = media.Video(2);
    const std::string music = media.Tone(1000, 2, ".wav");
    TMultiMediaInfo v, m;
    GetMultiMediaInfo(encoder, video, v);
    GetMultiMediaInfo(encoder, music, m);
    ASSERT_EQ(v.Duration, m.Duration) << "the fixtures must have exactly equal durations";

    // Watch the temporary folder while the operation runs: no track is made.
    bool sawTemporary = false;
    QTimer timer;
    timer.setInterval(2);
    QObject::connect(&timer, &QTimer::timeout, [&] { sawTemporary |= !TemporaryFiles().empty(); });
    timer.start();
    const std::string output = media.Path("equal.mp4");
    AddMusicToMedia(encoder, video, music, output, 128, 20);
    timer.stop();
    EXPECT_FALSE(sawTemporary);
    EXPECT_TRUE(fs::exists(music));
    const auto probed = ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    EXPECT_EQ(probed.count("audio"), 1);
    EXPECT_NEAR(probed.duration, 2.0, 0.15);
    EXPECT_NEAR(ToneAt(DecodeAudio(output), 1000, 0.5, 1.5), kFullScale, kFullScale * 0.1);
}

TEST_F(AddMusic, AudioOnlyMediaGoesToTheMixWhateverTheExtension) {
    const std::string output = media.Path("sound.mp4");
    AddMusicToMedia(encoder, media.Tone(440, 2), media.Tone(1000, 1), output, 128, 20);
    const auto probed = ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    EXPECT_EQ(probed.count("video"), 0);
    ASSERT_EQ(probed.count("audio"), 1);
    EXPECT_NEAR(probed.duration, 2.0, 0.15);
    const auto pcm = DecodeAudio(output);
    EXPECT_NEAR(ToneAt(pcm, 440, 1.2, 1.7), kFullScale, kFullScale * 0.1);
    EXPECT_NEAR(ToneAt(pcm, 1000, 1.2, 1.7), kFullScale * 20 / 128, kFullScale * 20 / 128 * 0.1);
}

TEST_F(AddMusic, ThreeGpOutput) {
    const std::string output = media.Path("out.3gp");
    AddMusicToMedia(encoder, media.Video(2, 440), media.Tone(1000, 1), output, 128, 20);
    const auto probed = ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    ASSERT_EQ(probed.count("video"), 1);
    ASSERT_EQ(probed.count("audio"), 1);
    EXPECT_EQ(probed.first("video")->codec, "h263");
    EXPECT_EQ(probed.first("video")->width, 176);
    EXPECT_EQ(probed.first("audio")->codec, "amr_nb");
    EXPECT_EQ(probed.first("audio")->channels, 1);
}

TEST_F(AddMusic, PictureSizeComesFromTheMappedVideoStream) {
    // Two video streams: the first (the one that is mapped) 160x120, the second 320x240.
    const std::string video = media.Path("two_videos.mkv");
    testsupport::RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi",
                            "-i", "testsrc=size=320x240:rate=25:duration=1", "-map", "0", "-map", "1", "-c:v",
                            "mpeg4", video});
    const std::string output = media.Path("mapped.mp4");
    AddMusicToMedia(encoder, video, media.Tone(1000, 1), output, 128, 20);
    const auto probed = ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    ASSERT_EQ(probed.count("video"), 1);
    EXPECT_EQ(probed.first("video")->width, 160);
    EXPECT_EQ(probed.first("video")->height, 120);
}

// A phone video stored on its side: the picture size the output asks for is the upright one, and the
// picture comes out standing in it, with the mixed sound under it.
TEST_F(AddMusic, APhoneVideoComesOutUprightAtItsUprightSize) {
    const std::string phone = media.TurnedVideo(-90, 240, 400, 2, 440);
    const std::string output = media.Path("phone.mp4");
    AddMusicToMedia(encoder, phone, media.Tone(1000, 1), output, 128, 20);
    testsupport::ExpectUpright(output, 240, 400);
    const auto pcm = DecodeAudio(output);
    EXPECT_GT(ToneAt(pcm, 440, 0.5, 1.5), kFullScale * 0.8);

    // 240 wide as seen: "352:288"; read lying down, 400 wide, it would be "704:576".
    const std::string threeGp = media.Path("phone.3gp");
    AddMusicToMedia(encoder, phone, media.Tone(1000, 1), threeGp, 128, 20);
    testsupport::ExpectUpright(threeGp, 352, 288);
}

// A silent phone clip whose rate drops from 30 to 15 fps keeps every frame under its new sound.
TEST_F(AddMusic, AVariableRateVideoKeepsEveryFrame) {
    const std::string output = media.Path("clip.mp4");
    AddMusicToMedia(encoder, media.VariableRateVideo(), media.Tone(1000, 5), output, 128, 20);
    testsupport::ExpectEveryNumberedFrame(output, testsupport::VariableRateTime);
    const auto probed = ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    EXPECT_EQ(probed.count("audio"), 1);
}

// The same in a WebM recording, whose header claims the clip's average rate.
TEST_F(AddMusic, AVariableRateWebmClipKeepsEveryPicture) {
    const std::string clip = media.VariableRateClip(".webm");
    const std::string output = media.Path("clip.mp4");
    AddMusicToMedia(encoder, clip, media.Tone(1000, 8), output, 128, 20);
    testsupport::ExpectSameDistinctPictures(output, clip);
}

TEST_F(AddMusic, AFailureAfterTheTrackWasMadeRemovesItAndWritesNothing) {
    const std::string output = media.Path("out.notaformat");
    const std::string message = MessageOf(
        [&] { AddMusicToMedia(encoder, media.Video(1, 440), media.Tone(1000, 1), output, 128, 20); });
    EXPECT_EQ(message.rfind("不能进行转换!\r\n", 0), 0u) << message;
    EXPECT_FALSE(fs::exists(output));
    // TearDown checks that the mixed track is gone.
}

TEST_F(AddMusic, AnOutputThatNamesAnInputIsRefusedAndTheInputKept) {
    const std::string video = media.Copy(media.Video(1, 440), "video.mp4");
    const std::string music = media.Copy(media.Tone(1000, 1), "music.mp3");
    for (const std::string& input : {video, music}) {
        const std::string before = testsupport::ReadFile(input);
        EXPECT_EQ(MessageOf([&] { AddMusicToMedia(encoder, video, music, input, 128, 20); }),
                  "输出文件不能与输入文件相同!\r\n" + input);
        EXPECT_EQ(testsupport::ReadFile(input), before);
    }
}

TEST_F(AddMusic, ASecondRequestIsRefusedDuringBothRunsAndBetweenThem) {
    const std::string video = media.Video(4, 440);
    const std::string music = media.Tone(1000, 1.5);
    const std::string other = media.Video(1, 440);
    const std::string second = media.Path("second.mp4");
    std::vector<std::string> messages;
    const auto tryAnother = [&] {
        messages.push_back(
            MessageOf([&] { ConvertMediaFile(encoder, other, second, 0, 0, kStreamAll, true); }));
        messages.push_back(MessageOf([&] { AddMusicToMedia(encoder, other, music, second, 128, 20); }));
    };
    // During the runs: a timer that fires while the operation waits.
    int duringRun = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        duringRun += encoder.Running();
        tryAnother();
    });
    // Between them: the end of the mix is signalled while the operation still waits for it, with the encoder
    // no longer running and the final task not yet built.
    int finished = 0;
    bool runningWhenTheMixEnded = true;
    QObject::connect(&encoder, &TFFEncoder::Finished, [&] {
        if (++finished == 1)
            runningWhenTheMixEnded = encoder.Running();
        tryAnother();
    });
    timer.start();
    const std::string output = media.Path("first.mp4");
    AddMusicToMedia(encoder, video, music, output, 128, 20);
    timer.stop();

    EXPECT_EQ(finished, 2);
    EXPECT_FALSE(runningWhenTheMixEnded);
    EXPECT_GT(duringRun, 0);
    for (const auto& m : messages)
        ASSERT_EQ(m, "Cannot ClearTasks while working.");
    EXPECT_FALSE(fs::exists(second));
    const auto probed = ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    EXPECT_EQ(probed.count("audio"), 1);
    EXPECT_NEAR(probed.duration, 4.0, 0.15);
}

// Under a silent video the music is repeated or cut into a temporary track first; whatever the music's
// container, the output is as long as the video and the music sounds from its very start.
TEST_F(AddMusic, MusicInAnyContainerGoesUnderASilentVideoFromItsFirstMoment) {
    const std::string video = media.Video(2);
    const double frame = 1.0 / 25;
    for (const std::string ext : {".mp3", ".wav", ".m4a", ".ogg", ".flac", ""}) {
        for (const double seconds : {1.0, 3.0}) {
            const std::string name = (ext.empty() ? std::string("none") : ext.substr(1)) + "_" +
                                     std::to_string(static_cast<int>(seconds));
            SCOPED_TRACE(name);
            // Music without an extension: an Ogg file under a bare name.
            const std::string made = media.Tone(1000, seconds, ext.empty() ? ".ogg" : ext);
            const std::string music = ext.empty() ? media.Copy(made, "music_" + name) : made;
            const std::string output = media.Path("under_" + name + ".mp4");
            try {
                AddMusicToMedia(encoder, video, music, output, 128, 20);
            } catch (const Exception& e) {
                ADD_FAILURE() << e.Message();
                continue;
            }
            const auto probed = ProbeMedia(output);
            ASSERT_TRUE(probed.ok);
            ASSERT_EQ(probed.count("video"), 1);
            ASSERT_EQ(probed.count("audio"), 1);
            EXPECT_NEAR(probed.first("video")->duration, 2.0, frame);
            EXPECT_NEAR(probed.first("audio")->duration, 2.0, frame);
            const auto pcm = DecodeAudio(output);
            EXPECT_GT(ToneAt(pcm, 1000, 0, 0.01), kFullScale * 0.5);
            EXPECT_GT(ToneAt(pcm, 1000, 1.9, 1.99), kFullScale * 0.8);
        }
    }
}

TEST_F(AddMusic, AFailureWhileTheTrackIsMadeNamesTheOutputNotTheTemporaryTrack) {
    struct Case {
        const char* name;
        std::string video, music, prefix;
    } cases[] = {
        {"mixed", media.Video(1, 440), media.Tone(1000, 1), "转换失败!\r\n"},
        {"repeated", media.Video(2), media.Tone(1000, 1), "不能进行转换!\r\n"},
        {"cut", media.Video(1), media.Tone(1000, 3), "不能进行转换!\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = media.Path(std::string(c.name) + ".mp4");
        FailingOutputOpen failing;
        EXPECT_EQ(MessageOf([&] { AddMusicToMedia(encoder, c.video, c.music, output, 128, 20); }),
                  c.prefix + "Could not open output file '" + output + "': Permission denied");
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST_F(AddMusic, AnOutputThatCannotHoldTheStreamsIsRefusedBeforeAnythingRuns) {
    const std::string output = media.Path("out.rm");
    testsupport::WriteFile(output, "old");
    int runs = 0;
    QObject::connect(&encoder, &TFFEncoder::Finished, [&] { ++runs; });
    for (const std::string& video : {media.Video(1, 440), media.Video(2)}) {
        const std::string message =
            MessageOf([&] { AddMusicToMedia(encoder, video, media.Tone(1000, 1), output, 128, 20); });
        EXPECT_EQ(message.rfind("不能进行转换!\r\n", 0), 0u) << message;
        EXPECT_NE(message.find("'rm'"), std::string::npos) << message;
    }
    EXPECT_EQ(runs, 0) << "neither the mix nor the repeat ran";
    EXPECT_EQ(testsupport::ReadFile(output), "old");
}

} // namespace
