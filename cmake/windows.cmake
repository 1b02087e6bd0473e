# The Windows build (cross-compiled with mingw-w64, see cmake/mingw-*.cmake): the same
# target names as the Linux build, made from the platform's own facilities and the static
# libraries of scripts/win-deps.
# The cross-built libraries: made (or found in their cache) by scripts/win-deps, unless
# RUVO_WIN_DEPS names such a folder already.
if(NOT RUVO_WIN_DEPS)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(arch i686)
  else()
    set(arch x86_64)
  endif()
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/win-deps ${arch}
                  OUTPUT_VARIABLE deps_out RESULT_VARIABLE deps_rc)
  if(NOT deps_rc EQUAL 0)
    message(FATAL_ERROR "scripts/win-deps ${arch} failed")
  endif()
  string(STRIP "${deps_out}" deps_out)
  string(REGEX REPLACE ".*\n" "" deps_out "${deps_out}")
  # Not cached: each configure asks the script again, which rebuilds when its key changed.
  set(RUVO_WIN_DEPS ${deps_out})
endif()
if(NOT EXISTS ${RUVO_WIN_DEPS}/.complete)
  message(FATAL_ERROR "RUVO_WIN_DEPS (${RUVO_WIN_DEPS}) is not a folder made by scripts/win-deps")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${RUVO_WIN_DEPS})

# Archived by llvm-ar: GNU ar and ranlib for Windows take about a minute each per library on
# these objects (tens of thousands of sections each, and ranlib builds the index ar has just
# built); llvm's write the same archive in under a second. (Set here, not in the toolchain
# files, whose text keys the dependency cache.)
find_program(RUVO_LLVM_AR llvm-ar)
find_program(RUVO_LLVM_RANLIB llvm-ranlib)
if(NOT RUVO_LLVM_AR OR NOT RUVO_LLVM_RANLIB)
  message(FATAL_ERROR "llvm-ar or llvm-ranlib is missing (scripts/setup --windows installs the package llvm)")
endif()
set(CMAKE_AR ${RUVO_LLVM_AR})
set(CMAKE_RANLIB ${RUVO_LLVM_RANLIB})

add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX
                        WIN32_LEAN_AND_MEAN)
# Windows 10 or newer only; one program file with no runtime DLL beside it. (The program's
# entry point is wmain, -municode, so that its arguments arrive as UTF-16: see app/win32/.)
add_link_options(-static -static-libgcc -static-libstdc++)
# mingw's GCC 12 emits C++23's inline std::type_info::operator== in every object that calls it,
# while the static libstdc++ (tinfo.o) still defines it out of line: the same function twice,
# which the linker refuses (fixed in later GCC). The copies are the same code.
add_link_options(-Wl,--allow-multiple-definition)
# The 64-bit build is linked by lld: GNU ld for 64-bit Windows takes minutes per program on
# these objects (tens of thousands of COMDAT sections each; 3.5 min for one test program, lld
# under a second). This GCC names its linker when it is built (--with-ld), so -fuse-ld cannot
# choose another: lld comes in as the driver's link step, found through -B before the driver's
# own. The 32-bit product keeps GNU ld (about 80 s a program): lld 14 cannot read the 32-bit
# relocations of libstdc++'s debug information where it reports the known duplicate above,
# and warns about each.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  find_program(RUVO_LLD ld.lld)
  if(NOT RUVO_LLD)
    message(FATAL_ERROR "ld.lld is missing (scripts/setup --windows installs the package lld)")
  endif()
  set(lld_step ${CMAKE_BINARY_DIR}/lld-step)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/lld-collect2.in ${lld_step}/collect2 @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  add_link_options(-B${lld_step}/)
endif()
# A 2 MiB stack reserve for every program: GNU ld's default, which the product was tested with,
# named so that lld (whose default is 1 MiB) gives the 64-bit build the same.
add_link_options(-Wl,--stack,2097152)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The product is a 32-bit program: large files and big manifests need the upper 2 GiB.
  add_link_options(-Wl,--large-address-aware)
endif()

# Header-only libraries from the build machine's packages, reached through a folder of their
# own: adding /usr/include would put glibc's headers before mingw's.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(dir fmt nlohmann toml++)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing (scripts/setup installs it)")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${host_headers}/${dir} SYMBOLIC)
endforeach()
add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${host_headers})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_headers})
add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED GLOBAL)
target_include_directories(tomlplusplus::tomlplusplus SYSTEM INTERFACE ${host_headers})
target_compile_definitions(tomlplusplus::tomlplusplus INTERFACE TOML_HEADER_ONLY=1)

# zlib from the mingw package; the rest from scripts/win-deps, static.
# The import library would make the program need zlib1.dll beside it.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED CONFIG)
find_library(RUVO_SODIUM_LIB NAMES libsodium.a REQUIRED)
find_path(RUVO_SODIUM_INCLUDE sodium.h REQUIRED)
add_library(PkgConfig::SODIUM INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::SODIUM INTERFACE ${RUVO_SODIUM_LIB})
target_include_directories(PkgConfig::SODIUM SYSTEM INTERFACE ${RUVO_SODIUM_INCLUDE})
target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC=1)
find_package(libzip REQUIRED CONFIG)
add_library(PkgConfig::LIBZIP INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::LIBZIP INTERFACE libzip::zip ZLIB::ZLIB)

# Brotli's decoder for the embedded page (scripts/win-deps; the packer runs on the build machine).
find_library(RUVO_BROTLIDEC_LIB NAMES libbrotlidec-static.a REQUIRED)
find_library(RUVO_BROTLICOMMON_LIB NAMES libbrotlicommon-static.a REQUIRED)
find_path(RUVO_BROTLI_INCLUDE brotli/decode.h REQUIRED)
add_library(PkgConfig::BROTLI INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::BROTLI INTERFACE ${RUVO_BROTLIDEC_LIB} ${RUVO_BROTLICOMMON_LIB})
target_include_directories(PkgConfig::BROTLI SYSTEM INTERFACE ${RUVO_BROTLI_INCLUDE})
