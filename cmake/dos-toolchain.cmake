# Real-mode DOS with Debian's own compiler: g++ -m16 emits 386 code with
# operand- and address-size prefixes, run in a 64 KiB .COM segment. Nothing
# is linked but the project's own objects. Link-time optimisation lets the
# compiler see each program whole; the objects also carry ordinary code, which
# the static-constructor check reads.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The first three arguments travel in registers and a function removes its
# own stacked ones (-mregparm=3 -mrtd): smaller calls, the same for all code.
set(NW_DOS_MACHINE_FLAGS
  "-m16 -march=i386 -mregparm=3 -mrtd -mpreferred-stack-boundary=2 -fomit-frame-pointer -fno-pic")
set(NW_DOS_LTO_FLAGS "-flto -flto-partition=one -ffat-lto-objects")
# Measured: without the scalar replacement of aggregates the programs are
# smaller (KESTOR.COM by about 400 bytes); it is set for the compile and the
# link-time stages alike.
set(NW_DOS_SIZE_FLAGS "-fno-tree-sra -fno-ipa-modref -malign-data=abi")
set(CMAKE_CXX_FLAGS_INIT "${NW_DOS_MACHINE_FLAGS} ${NW_DOS_LTO_FLAGS} ${NW_DOS_SIZE_FLAGS} -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections")
set(CMAKE_ASM_FLAGS_INIT "-m16 -fno-pic")
# The link runs the compiler's last stage: the same machine flags, and the
# call graph with each function's stack use for the stack report.
set(CMAKE_EXE_LINKER_FLAGS_INIT "${NW_DOS_MACHINE_FLAGS} ${NW_DOS_LTO_FLAGS} ${NW_DOS_SIZE_FLAGS} -Oz -fcallgraph-info=su -nostdlib -static -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments")

# The top level builds only the DOS side (cmake/dos.cmake) when this is set.
set(NW_DOS ON)
