if(TARGET matroska_reader)
  rivulo_add_fuzzer(NAME matroska_file SOURCES MatroskaFileFuzz.cpp LIBS matroska_reader)
endif()
