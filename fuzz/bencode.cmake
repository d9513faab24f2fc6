rivulo_add_fuzzer(NAME bencode SOURCES BencodeFuzz.cpp LIBS zelvano)
