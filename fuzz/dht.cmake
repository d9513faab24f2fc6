rivulo_add_fuzzer(NAME krpc SOURCES KrpcFuzz.cpp LIBS zelvano)
