// media_output_child: runs one operation in a process of its own and freezes it half-way through writing its
// output, so that OutputsTest.cpp can kill it there (SIGKILL, as a crash or a kill -9 would).
//
//   media_output_child cut|mix|addmusic|join <output> <input> [<input>...]
//
// cut: the first two seconds of the input; mix: the first input mixed with the second; addmusic: the second
// input added to the first (a video with sound: a mix, then the final run); join: the inputs in order. Once
// 32 KiB of the operation's last output are written, the child prints "writing" and stops for good before
// the next write. It prints "done" or "error=<message>" if it gets to its end instead.

#include "media/AddMusic.h"
#include "media/MixAudio.h"
#include "media/Operations.h"
#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFEncoder.h"
#include "platform/ffmpeg/FFmpegLoader.h"
#include "tests/harness/OutputFaults.h"

#include <QApplication>

#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s cut|mix|addmusic|join <output> <input>...\n", argv[0]);
        return 2;
    }
    const std::string operation = argv[1];
    const std::string output = argv[2];
    const std::vector<std::string> inputs(argv + 3, argv + argc);

    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    std::string error;
    if (!LoadFFmpegLibraries(TUNELAY_FFMPEG_LIBDIR, error)) {
        std::printf("error=%s\n", error.c_str());
        return 1;
    }

    // Add music to a video with sound writes its mixed track first; the output is the second file opened.
    const int which = operation == "addmusic" ? 2 : 1;
    testsupport::OutputFault freeze({which, {}, 32 * 1024, [] {
                                         static const char line[] = "writing\n";
                                         if (write(STDOUT_FILENO, line, sizeof line - 1) < 0)
                                             _exit(3);
                                         for (;;)
                                             std::this_thread::sleep_for(std::chrono::hours(1));
                                         return 0;
                                     }});
    TFFEncoder encoder;
    try {
        if (operation == "cut")
            ConvertMediaFile(encoder, inputs.at(0), output, 2'000'000, 0, kStreamAll, true);
        else if (operation == "mix")
            MixAudioFiles(encoder, inputs.at(0), inputs.at(1), output, 128, 20);
        else if (operation == "addmusic")
            AddMusicToMedia(encoder, inputs.at(0), inputs.at(1), output, 128, 20);
        else if (operation == "join")
            JoinMediaFiles(encoder, inputs, output, 0, kStreamAll, true);
        else
            throw Exception("unknown operation " + operation);
    } catch (const Exception& e) {
        std::printf("error=%s\n", e.Message().c_str());
        return 1;
    }
    std::printf("done\n");
    return 0;
}
