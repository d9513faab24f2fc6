rivulo_add_fuzzer(NAME udp_tracker SOURCES UdpTrackerFuzz.cpp LIBS zelvano)
