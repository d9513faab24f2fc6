rivulo_add_fuzzer(NAME http_announce SOURCES HttpAnnounceFuzz.cpp LIBS zelvano)
