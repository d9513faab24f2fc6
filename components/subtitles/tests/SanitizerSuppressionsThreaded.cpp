// Pango loads the fontconfig configuration on a thread of its own; fontconfig's synchronisation is not
// instrumented, so TSan takes its internal accesses for races. Our calls into Pango hold the effect's lock.
// The same goes for HarfBuzz (its reference counts and caches are atomics TSan cannot see), shared by that
// thread and the player test's own layout of the entry.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\nrace:libharfbuzz.so\n";
}
