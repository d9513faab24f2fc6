// Qt Core's own globals that the MIME database builds on first use (a mutex, a wait condition and
// their data) are still reachable only from Qt when a test program exits; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt6Core.so\nleak:libfontconfig.so\n"; }
