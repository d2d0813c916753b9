# Cross-builds native 64-bit Windows programs with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix),
# linked statically so that each .exe runs on a bare Windows with nothing beside it, and runs
# them under Wine where the build runs them (test discovery, ctest).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingwTriple x86_64-w64-mingw32)
# The posix flavour: std::thread and std::mutex need its threads (winpthread, linked in below).
find_program(CMAKE_CXX_COMPILER ${mingwTriple}-g++-posix REQUIRED)
find_program(CMAKE_C_COMPILER ${mingwTriple}-gcc-posix REQUIRED)  # GoogleTest's project wants C
find_program(CMAKE_RC_COMPILER ${mingwTriple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${mingwTriple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC keeps spilled AVX registers on a stack that Windows aligns to 16 bytes only, and the aligned
# moves it uses for them would fault: the assembler makes every such move an unaligned one.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
# No libstdc++, libgcc or winpthread DLL at run time: every one is linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The programs the build runs go through Wine, in a prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run ${CMAKE_BINARY_DIR}/wine-prefix)
