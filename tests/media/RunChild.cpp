// media_run_child: the engine in a process of its own, started, killed and ended as the program is, for
// KilledRunTest.cpp. Its temporary files go where the program's go: the per-exe temporary folder beside it.
//
//   media_run_child add-music <video> <music> <output> <bytes>
//                      the engine's start-up, then music added to the video; the write of the temporary sound
//                      track beyond bytes stops the helper for good ("paused"), to be killed there
//   media_run_child start
//                      the engine's start-up; says "started", waits until its standard input is closed, then
//                      the engine's shut-down

#include "media/AddMusic.h"
#include "media/Startup.h"
#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFEncoder.h"
#include "platform/ffmpeg/FFmpegLoader.h"
#include "tests/harness/PauseInWrite.h"

#include <QApplication>

#include <clocale>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

int AddMusic(char** argv) {
    std::string error;
    if (!LoadFFmpegLibraries(TUNELAY_FFMPEG_LIBDIR, error)) {
        std::cout << "error=" << error << std::endl;
        return 1;
    }
    testsupport::PauseInWritesBeyond(std::stoull(argv[5]));
    TFFEncoder encoder;
    try {
        AddMusicToVideo(encoder, argv[2], argv[3], argv[4], 128, 20);
    } catch (const Exception& e) {
        std::cout << "error=" << e.Message() << std::endl;
        return 1;
    }
    std::cout << "finished" << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv); // the progress window of a run
    std::setlocale(LC_NUMERIC, "C");
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "add-music" && argc == 6) {
        EngineStartup();
        return AddMusic(argv);
    }
    if (mode == "start" && argc == 2) {
        EngineStartup();
        std::cout << "started" << std::endl;
        for (int c; (c = std::getchar()) != EOF;) {
        }
        EngineShutdown();
        return 0;
    }
    std::cerr << "usage: media_run_child add-music <video> <music> <output> <bytes> | start\n";
    return 2;
}
