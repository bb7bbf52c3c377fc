/*
 * Tests how two sound sources are mixed into one audio-only file, from the option texts chosen by
 * output extension to the decoded result. The MixAudio fixture runs MixAudioFiles on its encoder,
 * probes the output, and decodes it to interleaved 16-bit PCM. The tests then measure tone levels
 * in time windows: 440 Hz is usually the media, 1000 Hz the music. The expected levels scale
 * linearly with volume, with 128 giving full scale, so 20 gives kFullScale * 20 / 128, about 16
 * percent.
 */
#include "media/MixAudio.h"

#include "tests/media/OperationFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace opfixtures;
using testsupport::DecodeAudio;
using testsupport::ProbeMedia;

// Only the extension picks the option set, and case does not matter: ".FLV" gets the flv text.
// ".wav" and a name with no extension both get the mp3 options, and the "128:96" size shows up
// only in the 3gp scale filter.
TEST(MixOptionTexts, InputAndOutputOptions) {
    EXPECT_EQ(MixInputOptions(), "-f waveinput -ar 44100 -ac 2 -sample_fmt s16");
    struct Case {
        const char* output;
        const char* options;
    } cases[] = {
        {"/x/out.mp3", "-c:a libmp3lame -b:a 128k -ar 44100 -qscale 4 "},
        {"/x/out.wav", "-c:a libmp3lame -b:a 128k -ar 44100 -qscale 4 "},
        {"/x/out", "-c:a libmp3lame -b:a 128k -ar 44100 -qscale 4 "},
        {"/x/out.FLV", " -qscale 4 "},
        {"/x/out.amr", "-ac 1 -ar 8000 -b:a 12.2k  -qscale 4 "},
        {"/x/out.3gp", "-ac 1 -ar 8000 -b:a 12.2k -vf \"scale=128:96\" -sn  -qscale 4 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MixOutputOptions(c.output, "128:96"), c.options) << c.output;
}

// Mix checks the probe's counts first, so each mixing test also proves that no video stream ever
// reaches the output.
class MixAudio : public EncoderTest {
protected:
    // Mixes and decodes the output; its duration in seconds goes to seconds.
    std::vector<int16_t> Mix(const std::string& mediaFile, const std::string& musicFile, int fg, int bg,
                             double& seconds, const std::string& name = "mix.mp3") {
        const std::string output = media.Path(name);
        MixAudioFiles(encoder, mediaFile, musicFile, output, fg, bg);
        const auto probed = ProbeMedia(output);
        EXPECT_TRUE(probed.ok);
        EXPECT_EQ(probed.count("video"), 0);
        EXPECT_EQ(probed.count("audio"), 1);
        // seconds is an out-parameter so the caller can check the length while the PCM vector is
        // the return value.
        seconds = probed.duration;
        return DecodeAudio(output);
    }
};

TEST_F(MixAudio, ChecksBothFilesInOrder) {
    const std::string tone = media.Tone(440, 1);
    const std::string music = media.Tone(1000, 1);
    const std::string silent = media.Video(1);
    const std::string silentMusic = media.Copy(silent, "silent_music.mp4");
    const std::string missing = media.Path("missing.mp3");
    const std::string output = media.Path("out.mp3");
    // In the first case both files are missing but the message names the media file, so the
    // validity check reads the media first. Only the no-audio check takes the music first.
    struct Case {
        std::string mediaFile, musicFile, message;
    } cases[] = {
        {missing, media.Path("missing2.mp3"), "文件不是有效的多媒体文件!\r\n" + missing},
        {tone, missing, "文件不是有效的多媒体文件!\r\n" + missing},
        // The music is tested before the media file.
        {silent, silentMusic, "文件中不包含音频!\r\n" + silentMusic},
        {silent, music, "文件中不包含音频!\r\n" + silent},
        {tone, silent, "文件中不包含音频!\r\n" + silent},
    };
    for (const auto& c : cases) {
        // The output is rewritten with "old" before every case, so each refusal is shown to leave
        // it untouched on its own.
        testsupport::WriteFile(output, "old");
        EXPECT_EQ(MessageOf([&] { MixAudioFiles(encoder, c.mediaFile, c.musicFile, output, 128, 20); }),
                  c.message);
        EXPECT_EQ(testsupport::ReadFile(output), "old") << "a refused mix leaves the old output alone";
    }
}

// Music of 2.5 s under 5 s of media must loop. The four windows fall before, across and after the
// restart, so a gap or a level jump at the seam would fail one of them.
TEST_F(MixAudio, ShorterMusicRepeatsUnderTheMediaAtBothVolumes) {
    double seconds = 0;
    const auto pcm = Mix(media.Tone(440, 5), media.Tone(1000, 2.5), 128, 20, seconds);
    EXPECT_NEAR(seconds, 5.0, 0.1);
    // Before, during and after the music's restart at 2.5 s.
    for (double from : {0.5, 1.5, 3.0, 4.2}) {
        SCOPED_TRACE(from);
        EXPECT_NEAR(ToneAt(pcm, 440, from, from + 0.5), kFullScale, kFullScale * 0.1);
        EXPECT_NEAR(ToneAt(pcm, 1000, from, from + 0.5), kFullScale * 20 / 128, kFullScale * 20 / 128 * 0.1);
    }
}

TEST_F(MixAudio, LongerMusicIsCutWhereTheMediaEnds) {
    double seconds = 0;
    // The volumes are swapped here, so the media comes out at 20/128 and the music at full scale.
    // The ".wav" name still gets the mp3 options.
    const auto pcm = Mix(media.Tone(440, 2), media.Tone(1000, 5), 20, 128, seconds, "cut.wav");
    EXPECT_NEAR(seconds, 2.0, 0.1);
    EXPECT_NEAR(ToneAt(pcm, 440, 0.5, 1.5), kFullScale * 20 / 128, kFullScale * 20 / 128 * 0.1);
    EXPECT_NEAR(ToneAt(pcm, 1000, 0.5, 1.5), kFullScale, kFullScale * 0.1);
}

TEST_F(MixAudio, EqualDurationsEndWithBoth) {
    // Two PCM files of exactly the same sample count.
    double seconds = 0;
    // The window at 1.4 to 1.9 s ends near the common end, so the music must not be cut early when
    // the two lengths are equal.
    const auto pcm = Mix(media.Tone(440, 2, ".wav"), media.Tone(1000, 2, ".wav"), 128, 128, seconds);
    EXPECT_NEAR(seconds, 2.0, 0.1);
    EXPECT_NEAR(ToneAt(pcm, 1000, 1.4, 1.9), kFullScale, kFullScale * 0.1);
}

TEST_F(MixAudio, AMusicHoldingLessThanItsHeaderClaimsStillFillsTheWholeMedia) {
    // The first 15,000 bytes of an 8 s MP3: its header still claims 8 s, it decodes about 0.9 s.
    const std::string music = media.CutShortMp3(1000, 8, 15000);
    TMultiMediaInfo info;
    GetMultiMediaInfo(encoder, music, info);
    // Duration is compared against the 5 s media in the same units as 5'000'000. The decoded
    // sample count stays under 2 * 44100 * 2 = 176,400, less than two seconds of stereo. Looping
    // must therefore follow the decoded length, not the header.
    ASSERT_GT(info.Duration, 5'000'000) << "the fixture must claim more than the media's length";
    ASSERT_LT(DecodeAudio(music).size(), 2u * 44100 * 2);

    double seconds = 0;
    const auto pcm = Mix(media.Tone(440, 5), music, 128, 20, seconds);
    EXPECT_NEAR(seconds, 5.0, 0.1);
    for (double from : {0.2, 2.0, 4.3})
        EXPECT_NEAR(ToneAt(pcm, 440, from, from + 0.5), kFullScale, kFullScale * 0.1) << from;
    // The music sounds, repeated, for the media's whole length.
    EXPECT_GT(ShareWithTone(pcm, 1000, kFullScale * 20 / 128, 0, 5), 0.9);
    // The last second gets a lower bar, 0.8, than the whole span's 0.9, which leaves room for the
    // tail of the final loop.
    EXPECT_GT(ShareWithTone(pcm, 1000, kFullScale * 20 / 128, 4, 5), 0.8);
}

TEST_F(MixAudio, ASoundStartingAfterThePictureKeepsItsPlace) {
    // Picture from 0 s, the video's own sound from 2 s to 5 s.
    double seconds = 0;
    const auto pcm = Mix(media.LateSoundVideo(5, 2, 440), media.Tone(1000, 1), 128, 20, seconds);
    EXPECT_NEAR(seconds, 5.0, 0.1);
    // Below 1 percent of full scale counts as silence. The media's own sound starts at 2 s, so the
    // mix must keep that offset instead of starting the sound at time zero.
    EXPECT_LT(ToneAt(pcm, 440, 0.2, 1.8), kFullScale * 0.01) << "silence before the sound";
    EXPECT_NEAR(ToneAt(pcm, 440, 2.2, 3.2), kFullScale, kFullScale * 0.1);
    EXPECT_NEAR(ToneAt(pcm, 440, 4.2, 4.8), kFullScale, kFullScale * 0.1);
    // The music lies under the whole length, the silence included.
    for (double from : {0.2, 3.5})
        EXPECT_NEAR(ToneAt(pcm, 1000, from, from + 0.5), kFullScale * 20 / 128, kFullScale * 20 / 128 * 0.1);
}

TEST_F(MixAudio, AGapInTheMediasSoundStaysSilentUnderTheMusicAndAnOverlapIsCutAway) {
    // Each timeline sound has gaps or overlapping parts. ExpectSoundOnTimeline checks where the
    // media sounds, while the music must still cover at least 90 percent of the whole length.
    for (const testsupport::TimelineSound& sound : testsupport::TimelineSounds()) {
        const std::string file = media.Path(sound.name);
        sound.make(file);
        double seconds = 0;
        const auto pcm = Mix(file, media.Tone(1000, 1), 128, 20, seconds, sound.name + ".mp3");
        testsupport::ExpectSoundOnTimeline(pcm, sound);
        EXPECT_NEAR(seconds, sound.seconds, 0.1);
        EXPECT_GT(ShareWithTone(pcm, 1000, kFullScale * 20 / 128, 0, sound.seconds), 0.9);
    }
}

TEST_F(MixAudio, AMediaWhoseSoundDecodesNotAtAllFailsAndSaysWhy) {
    const std::string video = media.Path("undecodable.mp4");
    testsupport::RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "mpeg4", "-c:a", "aac",
                            video});
    // Every packet of stream 1, the aac sound, is damaged, so the file still probes but none of
    // its audio decodes.
    testsupport::DamageBytes(video, testsupport::PacketRanges(video, 1));
    const std::string output = media.Path("mix.mp3");
    const std::string message =
        MessageOf([&] { MixAudioFiles(encoder, video, media.Tone(1000, 1), output, 128, 20); });
    // The message names the file and the stream, and the output must not exist, so nothing partial
    // is left behind.
    EXPECT_EQ(message,
              "转换失败!\r\n" + video + ": Stream #1 could not be decoded: not one of its packets decodes");
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(MixAudio, BackgroundZeroLeavesOnlyTheMedia) {
    double seconds = 0;
    const auto pcm = Mix(media.Tone(440, 2), media.Tone(1000, 2.5), 128, 0, seconds);
    EXPECT_NEAR(ToneAt(pcm, 440, 0.5, 1.5), kFullScale, kFullScale * 0.1);
    // With a background volume of 0, the music must fall below 1 percent rather than merely get
    // quieter.
    EXPECT_LT(ToneAt(pcm, 1000, 0.5, 1.5), kFullScale * 0.01);
}

TEST_F(MixAudio, VolumesOutsideTheRangeTakeTheNearestEnd) {
    // 300 would act as 44 and -1 as 255 (an amplification) if only their low eight bits counted.
    double seconds = 0;
    // The media stays at full scale and the music below 1 percent, so -1 acts as 0, not as a wrap
    // to a high value.
    const auto pcm = Mix(media.Tone(440, 2), media.Tone(1000, 2.5), 300, -1, seconds);
    EXPECT_NEAR(ToneAt(pcm, 440, 0.5, 1.5), kFullScale, kFullScale * 0.1);
    EXPECT_LT(ToneAt(pcm, 1000, 0.5, 1.5), kFullScale * 0.01);
}

TEST_F(MixAudio, MonoMusicAtAnotherRateIsConverted) {
    double seconds = 0;
    // The music is mono at 22050 Hz, and its volume of 64 gives half of full scale. It is checked
    // in its first play and again in its repeat.
    const auto pcm = Mix(media.Tone(440, 2), media.Tone(1000, 1, ".wav", 22050, 1), 128, 64, seconds);
    EXPECT_NEAR(seconds, 2.0, 0.1);
    const double expected = kFullScale * 64 / 128;
    EXPECT_NEAR(ToneAt(pcm, 1000, 0.2, 0.8), expected, expected * 0.1);
    EXPECT_NEAR(ToneAt(pcm, 1000, 1.2, 1.8), expected, expected * 0.1) << "repeated";
    // Both channels carry it.
    const auto right = testsupport::Channel(pcm, 2, 1);
    // Channel 1 of 2 is the right side of the interleaved stereo. 44100 / 5 = 8820 samples puts
    // the window 0.2 s in.
    EXPECT_NEAR(testsupport::ToneAmplitude(right, 44100, 1000, 44100 / 5, 44100 / 2), expected,
                expected * 0.1);
}

TEST_F(MixAudio, VideoMediaWithSoundAndOtherOutputKinds) {
    const std::string video = media.Video(2, 440);
    const std::string music = media.Tone(1000, 1);

    const std::string amr = media.Path("mix.amr");
    MixAudioFiles(encoder, video, music, amr, 128, 20);
    auto probed = ProbeMedia(amr);
    ASSERT_TRUE(probed.ok);
    ASSERT_EQ(probed.count("audio"), 1);
    // amr_nb at 8000 Hz mono matches the "-ac 1 -ar 8000" options that MixOutputOptions gives for
    // ".amr".
    EXPECT_EQ(probed.first("audio")->codec, "amr_nb");
    EXPECT_EQ(probed.first("audio")->sampleRate, 8000);
    EXPECT_EQ(probed.first("audio")->channels, 1);
    EXPECT_NEAR(probed.duration, 2.0, 0.1);

    // ".flv": the container's own codecs.
    const std::string flv = media.Path("mix.flv");
    MixAudioFiles(encoder, video, music, flv, 128, 20);
    probed = ProbeMedia(flv);
    ASSERT_TRUE(probed.ok);
    EXPECT_EQ(probed.count("video"), 0);
    EXPECT_EQ(probed.count("audio"), 1);
    // The flv check allows 0.15 s instead of 0.1, since the container's own codec may pad the end
    // differently.
    EXPECT_NEAR(probed.duration, 2.0, 0.15);
}

TEST_F(MixAudio, AnExistingOutputIsReplaced) {
    const std::string output = media.Path("old.mp3");
    testsupport::WriteFile(output, "not a sound");
    // The old output is made read-only, yet the mix must still replace it.
    SetFileReadOnly(output, true);
    MixAudioFiles(encoder, media.Tone(440, 1), media.Tone(1000, 1), output, 128, 20);
    const auto probed = ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    EXPECT_NEAR(probed.duration, 1.0, 0.1);
}

TEST_F(MixAudio, AnOutputThatNamesAnInputIsRefusedAndTheInputKept) {
    const std::string tone = media.Copy(media.Tone(440, 1), "media.mp3");
    const std::string music = media.Copy(media.Tone(1000, 1), "music.mp3");
    // Naming each input as the output in turn must be refused before anything is written, and the
    // input's bytes stay as they were.
    for (const std::string& input : {tone, music}) {
        const std::string before = testsupport::ReadFile(input);
        EXPECT_EQ(MessageOf([&] { MixAudioFiles(encoder, tone, music, input, 128, 20); }),
                  "输出文件不能与输入文件相同!\r\n" + input);
        EXPECT_EQ(testsupport::ReadFile(input), before);
    }
}

TEST_F(MixAudio, AnOutputTheEncoderCannotWriteIsReportedAndNothingIsLeft) {
    const std::string output = media.Path("mix.notaformat");
    const std::string message =
        MessageOf([&] { MixAudioFiles(encoder, media.Tone(440, 1), media.Tone(1000, 1), output, 128, 20); });
    // Only the prefix is fixed, because the encoder's own error text follows it.
    EXPECT_EQ(message.rfind("转换失败!\r\n", 0), 0u) << message;
    EXPECT_FALSE(fs::exists(output));
    // The encoder is usable again right after.
    const std::string good = media.Path("after.mp3");
    // A second mix right after the failure checks that the failed run left the shared encoder
    // usable.
    MixAudioFiles(encoder, media.Tone(440, 1), media.Tone(1000, 1), good, 128, 20);
    EXPECT_TRUE(ProbeMedia(good).ok);
}

} // namespace
