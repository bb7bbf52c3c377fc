// ThreadSanitizer cannot see the synchronisation inside the FFmpeg libraries (their thread pools hand frames
// and buffers over with atomics compiled without instrumentation), so it reports races whose both sides are
// inside those libraries' buffer handling. Only reports with an FFmpeg library frame are silenced; races in
// our own code between our own frames are still reported. Used only when the tests are built with
// -fsanitize=thread (the runtime looks the function up by name).

extern "C" const char* __tsan_default_suppressions() {
    return "race:libavcodec.so\n"
           "race:libavutil.so\n"
           "race:libavformat.so\n"
           "race:libavfilter.so\n"
           "race:libswscale.so\n"
           "race:libswresample.so\n";
}
