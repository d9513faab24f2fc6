// Holds the precompiled GoogleTest headers that every test executable reuses (an executable, so
// that it is compiled as position-independent executable code like the tests).
int main() {
    return 0;
}
