#pragma once

// Adding music to a media file: a video gets a new sound track (its own sound mixed with the music, or for a
// video without sound the music cut or repeated to its length); any other file goes to the audio mix.

#include "media/Operations.h"

#include <cstdint>
#include <string>

class TFFEncoder;

// The output options of the final task: picture from input 0's videoStream, sound from input 1's
// audioStream, re-encoded with the given parameters (0 leaves a rate unset), by the output's extension.
std::string AddMusicOutputOptions(const std::string& outputFile, int32_t audioKbps, int32_t sampleRate,
                                  int32_t width, int32_t height, int32_t videoKbps, int videoStream,
                                  int audioStream);

// Hands a media file with a video stream to AddMusicToVideo, any other to MixAudioFiles.
void AddMusicToMedia(TFFEncoder& encoder, const std::string& mediaFile, const std::string& musicFile,
                     const std::string& outputFile, int32_t foregroundVolume, int32_t backgroundVolume);
void AddMusicToMedia(const TOperationScope& scope, const std::string& mediaFile, const std::string& musicFile,
                     const std::string& outputFile, int32_t foregroundVolume, int32_t backgroundVolume);

// Prepares the sound track in a private temporary file (removed in every case), then writes the video's
// picture with that track into outputFile. Every failure is an Exception.
void AddMusicToVideo(TFFEncoder& encoder, const std::string& videoFile, const std::string& musicFile,
                     const std::string& outputFile, int32_t foregroundVolume, int32_t backgroundVolume);
void AddMusicToVideo(const TOperationScope& scope, const std::string& videoFile, const std::string& musicFile,
                     const std::string& outputFile, int32_t foregroundVolume, int32_t backgroundVolume);
