rivulo_add_fuzzer(NAME torrent SOURCES TorrentLoadFuzz.cpp LIBS zelvano)
rivulo_add_fuzzer(NAME magnet SOURCES MagnetLinkFuzz.cpp LIBS zelvano)
