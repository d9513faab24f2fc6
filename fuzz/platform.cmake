rivulo_add_fuzzer(NAME sha1_split SOURCES Sha1SplitFuzz.cpp LIBS platform_crypto)
