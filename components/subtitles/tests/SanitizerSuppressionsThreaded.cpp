// fontconfig keeps its configuration, loaded once per process, until exit: not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

// Pango loads the fontconfig configuration on a thread of its own; fontconfig's synchronisation is not
// instrumented, so TSan takes its internal accesses for races. Our calls into Pango hold the effect's lock.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\n";
}
