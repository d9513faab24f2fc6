rivulo_add_fuzzer(NAME ipc_frame SOURCES IpcFrameFuzz.cpp LIBS platform_ipc)
