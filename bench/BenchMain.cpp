// The engine side of the benchmarks: runs one media operation per invocation, as the program would, and
// measures a child process's wall time and peak memory for the script that compares the two sides.
//
//   tunelay_bench addmusic <media> <music> <output> <foreground> <background>
//   tunelay_bench extract <source> <output>
//   tunelay_bench cut <source> <output> <start s> <length s>
//   tunelay_bench join <output> <file> <file>...
//   tunelay_bench cutstep <video> <from frame> <steps>   times the cut tool's backward steps
//   tunelay_bench framerate <video>   times the pass a run makes to learn the video's frame rate
//   tunelay_bench measure <program> [arguments...]   prints "<wall s> <peak KiB> <cpu s>" of that child

#include "media/AddMusic.h"
#include "media/Operations.h"
#include "media/Startup.h"
#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFEncoder.h"
#include "platform/ffmpeg/FrameRate.h"
#include "platform/vcl/Controls.h"
#include "windows/CutMedia.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: tunelay_bench addmusic|extract|cut|join|cutstep|framerate|measure ...\n");
    return 2;
}

// Runs argv[0] with its arguments and reports its wall time, ru_maxrss and processor time (user + system).
int Measure(char** argv) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 1;
    }
    if (pid == 0) {
        execvp(argv[0], argv);
        std::perror(argv[0]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) {
        std::perror("wait4");
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%.3f %ld %.3f\n", seconds, usage.ru_maxrss, cpu);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The cut tool on video, as a user drives it: the slider at the frame from, then the left arrow pressed
// steps times, each press once the picture of the one before has come. Prints each step's time from the
// key press to its picture in milliseconds, one per line; then, as "burst <ms>", the time from twenty presses
// arriving at once to the picture of where they end; then, as "kept <bytes>", the most memory of decoded
// frames kept.
int CutSteps(TFFEncoder& encoder, const std::string& video, int from, int steps) {
    Tf_CutMedia cut(nullptr, encoder);
    cut.show();
    cut.Timer1->stop(); // no saved state
    cut.RzButtonEdit1->SetText(QString::fromStdString(video));
    if (!cut.TrackBar1->isEnabled() || cut.TrackBar1->Max() < from) {
        std::fprintf(stderr, "%s does not load with %d frames\n", video.c_str(), from);
        return 1;
    }
    const auto settle = [&cut] {
        while (cut.PreviewPending())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    };
    cut.TrackBar1->SetPosition(from);
    settle();
    size_t keptMost = 0;
    for (int step = 0; step < steps; ++step) {
        const auto start = std::chrono::steady_clock::now();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
        QCoreApplication::sendEvent(cut.TrackBar1, &press);
        settle();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.3f\n", ms);
        keptMost = std::max(keptMost, encoder.EmbeddedDecoder().VideoFrameStatistics().KeptFrameBytes);
    }
    if (cut.TrackBar1->Position() != from - steps || cut.CurrentTime() <= 0) {
        std::fprintf(stderr, "the slider or the picture did not follow the steps\n");
        return 1;
    }

    // Back at the frame from, twenty presses arriving at once, as they do while the window is busy: the
    // time until the picture of where the slider ends is shown.
    constexpr int kPresses = 20;
    cut.TrackBar1->SetPosition(from);
    settle();
    const auto start = std::chrono::steady_clock::now();
    for (int press = 0; press < kPresses; ++press)
        QCoreApplication::postEvent(cut.TrackBar1,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier));
    while (cut.TrackBar1->Position() != from - kPresses || cut.PreviewPending())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    const double burst =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("burst %.3f\n", burst);
    std::printf("kept %zu\n", keptMost);
    cut.hide(); // not closed: closing would save the window's state
    return 0;
}

// The pass a run makes over a video input before it writes: reads the pictures' time stamps and chooses the
// output's rate. Prints "<pictures> <rate num>/<rate den> <seconds>".
int LearnFrameRate(const std::string& video) {
    const auto input = encoder::ProbeInput(video, encoder::ParseInputOptions(""));
    const int stream = input->BestStream(AVMEDIA_TYPE_VIDEO);
    if (stream < 0) {
        std::fprintf(stderr, "%s has no video\n", video.c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::vector<int64_t> times = encoder::ReadPictureTimes(*input, stream, nullptr);
    const AVRational rate = encoder::RateKeepingEveryPicture(input->Stream(stream)->frameRate, times);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu %d/%d %.3f\n", times.size(), rate.num, rate.den, seconds);
    return 0;
}

int RunOperation(const std::vector<std::string>& args) {
    TFFEncoder encoder;
    if (!encoder.LoadLibraries(TUNELAY_FFMPEG_LIBDIR)) {
        std::fprintf(stderr, "%s\n", encoder.LastErrorText().c_str());
        return 1;
    }
    const std::string& op = args[0];
    if (op == "addmusic" && args.size() == 6) {
        AddMusicToMedia(encoder, args[1], args[2], args[3], std::stoi(args[4]), std::stoi(args[5]));
    } else if (op == "extract" && args.size() == 3) {
        ConvertMediaFile(encoder, args[1], args[2], 0, 0, kStreamAudioOnly, true);
    } else if (op == "cut" && args.size() == 5) {
        ConvertMediaFile(encoder, args[1], args[2], std::llround(std::stod(args[4]) * 1e6),
                         std::llround(std::stod(args[3]) * 1e6), kStreamAll, true);
    } else if (op == "cutstep" && args.size() == 4) {
        return CutSteps(encoder, args[1], std::stoi(args[2]), std::stoi(args[3]));
    } else if (op == "framerate" && args.size() == 2) {
        return LearnFrameRate(args[1]);
    } else if (op == "join" && args.size() >= 3) {
        JoinMediaFiles(encoder, std::vector<std::string>(args.begin() + 2, args.end()), args[1], 0,
                       kStreamAll, true);
    } else {
        return Usage();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    if (std::string(argv[1]) == "measure")
        return argc < 3 ? Usage() : Measure(argv + 2);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    // As the program does: what an earlier run left is removed at the start, this run's own at the end.
    EngineStartup();
    int result = 1;
    try {
        result = RunOperation(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    EngineShutdown();
    return result;
}
