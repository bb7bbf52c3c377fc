// What ThreadSanitizer may ignore, compiled into every program the tests build (the runtime looks the
// function up by name; without -fsanitize=thread it is never called).
//
// Qt and the FFmpeg libraries are not built for the race detector. It sees the memory they touch through
// malloc, free, memcpy and memset, but not the atomics and futexes with which they hand that memory from one
// of their threads to another (reference counts of FFmpeg buffers, frame threads of the decoders, Qt's thread
// pool and wait conditions), so each such hand-over looks like a race. Only those are silenced:
// - Qt and GLib: the memory functions they call themselves are not tracked. Accesses of our code are, even
//   when Qt calls it (a slot, a queued call), so a race between two of our threads is still reported.
// - libavcodec: its internal functions have no symbols to name, so a report with a libavcodec frame is
//   silenced. (Its memory calls cannot be left untracked instead: the runtime refuses a library that is
//   unloaded again, and the loader tests unload FFmpeg.)
// - libavutil: only the buffer functions whose hand-overs appear in the reports, by name: reference counts,
//   a buffer pool freed by the last buffer to come back, and the side data a decoder's frame thread attaches
//   to a frame before libavcodec hands it over. A race between two of our threads on an FFmpeg buffer,
//   written directly or through libavutil (av_frame_copy), is reported.
// - A decoder's frame threads: the side data of the SEI an encoder leaves in an H.264 stream is allocated
//   inside libavcodec while the calling thread hands the codec a packet, and freed later by one of the codec's
//   frame threads. Neither stack names libavcodec (its functions keep no frame pointers, so the unwinder goes
//   from the memory call straight to our caller), so the hand-over is matched by the preview decoder's
//   reading of frames, which only the one thread using that decoder ever runs.
// - Qt's queued calls: the event queue hands a posted call over under a futex, so the objects our worker
//   builds for the main thread (in the two functions that post) seem to race with the main thread's use.
//   Only accesses made inside those two functions on the posting side are silenced.
// - glibc: a thread's dynamic TLS block freed at its exit while another thread grows its own for a library
//   being loaded (both inside the dynamic loader, which synchronises them with its own lock).
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so\n"
           "called_from_lib:libQt6Gui.so\n"
           "called_from_lib:libglib-2.0.so\n"
           "race:libavcodec.so\n"
           "race:av_buffer_unref\n"
           "race:av_buffer_make_writable\n"
           "race:av_malloc\n"
           "race:av_frame_new_side_data_from_buf\n"
           "race:av_buffer_pool_uninit\n"
           "race:decoding::VideoDecoder::ReceiveFrame\n"
           "race:encoder::EncoderThread::CallInContext\n"
           "race:encoder::EncoderThread::PostToContext\n"
           "race:_dl_deallocate_tls\n";
}
