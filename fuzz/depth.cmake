# Targets that go past parsing: a peer session driven through the engine, the framing steps before
# decoding, stream loads, resume records against torrents, and the settings files.
rivulo_add_fuzzer(NAME torrent_stream SOURCES TorrentStreamFuzz.cpp LIBS zelvano)
rivulo_add_fuzzer(NAME fast_resume SOURCES FastResumeFuzz.cpp LIBS zelvano)
rivulo_add_fuzzer(NAME krpc_decode SOURCES KrpcDecodeFuzz.cpp LIBS zelvano)
rivulo_add_fuzzer(NAME peer_framing SOURCES PeerFramingFuzz.cpp LIBS zelvano)
rivulo_add_fuzzer(NAME peer_session KEEPS_STATE SOURCES PeerSessionFuzz.cpp LIBS zelvano)
rivulo_add_fuzzer(NAME ipc_stream KEEPS_STATE SOURCES IpcStreamFuzz.cpp LIBS platform_ipc)
rivulo_add_fuzzer(NAME settings KEEPS_STATE SOURCES SettingsFuzz.cpp LIBS platform_storage)
