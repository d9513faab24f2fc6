// The control's QML imports QtMultimedia, whose GStreamer backend loads and unloads plugins with
// thread-local data: LeakSanitizer then walks a stale thread-local block at exit and crashes. Thread
// storage is left out of its scan; what GLib, libsrt and fontconfig keep for the process until exit
// is not a leak of ours, nor CUPS's and OpenSSL's per-thread blocks (held in thread storage, which is
// not scanned; OpenSSL is not torn down at exit).
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\n"
           "leak:libsrt-gnutls.so\n"
           "leak:libfontconfig.so\n"
           "leak:libcups.so\n"
           "leak:libcrypto.so\n";
}
