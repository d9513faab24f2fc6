rivulo_add_fuzzer(NAME banner_list SOURCES BannerListFuzz.cpp LIBS rivulo_videoads)
