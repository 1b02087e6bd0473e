# Every .cpp below a folder belongs to that folder's target, so a new module needs
# no edit here: create the folder, its header and its sources.
function(ruvo_glob_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
  # The platform side of the seam: os/win32/ on Windows, the stand-ins of os/posix/ elsewhere.
  if(WIN32)
    list(FILTER found EXCLUDE REGEX "/posix/")
  else()
    list(FILTER found EXCLUDE REGEX "/win32/")
  endif()
  # A build that needs only part of a library names the sources it keeps.
  if(DEFINED RUVO_ONLY_SOURCES)
    set(kept "")
    foreach(f ${found})
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
      if(rel IN_LIST RUVO_ONLY_SOURCES)
        list(APPEND kept ${f})
      endif()
    endforeach()
    set(found ${kept})
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Most of a source's compile time goes into the same standard, JSON and format headers, and
# a build from scratch (the CI's) compiles several hundred sources twice. A precompiled copy
# of them is made once per target group. ccache caches whole objects and cannot reuse a
# precompiled header, so a build through a compiler launcher goes without.
option(RUVO_PCH "Precompile the headers most sources include" ON)
set(RUVO_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <expected> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <span> <string> <string_view> <thread>
  <utility> <vector> <nlohmann/json.hpp> <fmt/format.h>)
# ruvo_precompile(<target> [FROM <target>] [HEADERS <header>...]): own precompiled
# headers, or those of FROM (same flags, so the compiler accepts them).
function(ruvo_precompile target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FROM" "HEADERS")
  if(NOT RUVO_PCH OR CMAKE_CXX_COMPILER_LAUNCHER)
    return()
  endif()
  if(arg_FROM)
    target_precompile_headers(${target} REUSE_FROM ${arg_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${RUVO_PCH_HEADERS} ${arg_HEADERS})
  endif()
endfunction()
