// A module without the activation export, for the activation tests.

extern "C" __attribute__((visibility("default"))) int not_a_factory() {
    return 0;
}
