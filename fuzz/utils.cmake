rivulo_add_fuzzer(NAME name_tools SOURCES NameToolsFuzz.cpp LIBS rivulo_utils)
