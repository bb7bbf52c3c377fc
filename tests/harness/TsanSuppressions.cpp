// What ThreadSanitizer may ignore by name, compiled into every program the tests build (the runtime looks
// the function up by name; without -fsanitize=thread it is never called). Hand-overs inside Qt and FFmpeg
// are told apart from races by TsanReportFilter.cpp, which looks at both sides of a report; each name here
// is anchored, so that it matches the one function and nothing that merely contains its name.
//
// glibc: a thread's dynamic TLS block freed at its exit while another thread grows its own for a library
// being loaded (both inside the dynamic loader, which orders them with a lock of its own).
extern "C" const char* __tsan_default_suppressions() {
    return "race:^_dl_deallocate_tls$\n"
           "race:^__GI__dl_deallocate_tls$\n";
}
