#pragma once

// The audio mix: the sound of a media file at the foreground volume and the sound of a music file at the
// background volume, mixed by the program's own mixer and encoded into an output file. The music is cut or
// repeated to the length of the media file's sound.

#include "media/Operations.h"

#include <cstdint>
#include <string>

class TFFEncoder;

// The wave input's options: 44100 Hz, stereo, signed 16-bit.
std::string MixInputOptions();

// The output options of the mix by the output's extension, frameSize for ".3gp".
std::string MixOutputOptions(const std::string& outputFile, const std::string& frameSize);

// The inputs of a mix, checked in this order: both are media files, the music carries sound. Their probes go
// to media and music.
void ProbeMediaAndMusic(TFFEncoder& encoder, const std::string& mediaFile, const std::string& musicFile,
                        TMultiMediaInfo& media, TMultiMediaInfo& music);

// Volumes run from 0 (left out) to 128 (unchanged); values outside are taken as the nearest end. Every
// failure is an Exception; a run that fails leaves a file at the output's name as it was and raises
// "转换失败!\r\n" + reason.
void MixAudioFiles(TFFEncoder& encoder, const std::string& mediaFile, const std::string& musicFile,
                   const std::string& outputFile, int32_t foregroundVolume, int32_t backgroundVolume);
void MixAudioFiles(const TOperationScope& scope, const std::string& mediaFile, const std::string& musicFile,
                   const std::string& outputFile, int32_t foregroundVolume, int32_t backgroundVolume);
