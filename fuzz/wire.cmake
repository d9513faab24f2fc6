rivulo_add_fuzzer(NAME wire_frame SOURCES WireFrameFuzz.cpp LIBS zelvano)
rivulo_add_fuzzer(NAME wire_extension SOURCES WireExtensionFuzz.cpp LIBS zelvano)
