set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)

# The installer is one file: it brings no run-time DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

set(RK_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
set(RK_WINE ${CMAKE_CURRENT_LIST_DIR}/../tools/scripts/wine.sh ${RK_WINE_PREFIX})
set(CMAKE_CROSSCOMPILING_EMULATOR ${RK_WINE} run)
