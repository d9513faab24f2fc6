rivulo_add_fuzzer(NAME udp_tracker SOURCES UdpTrackerFuzz.cpp LIBS zelvano)
rivulo_add_fuzzer(NAME http_announce SOURCES HttpAnnounceFuzz.cpp LIBS zelvano)
