// fontconfig keeps its configuration, loaded once per process, until exit: not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
