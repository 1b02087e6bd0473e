# The program must load on Windows 7 far enough to say that it needs Windows 10, so it
# imports nothing that Windows 7's system libraries lack: whatever came later is found at
# run time. Every function in its import table must be on the allow-list, whose entries were
# each checked against Windows 7's exports when they were added.
#   cmake -DOBJDUMP=<objdump> -DPROGRAM=<exe> -DALLOWED=<list> -P imports_check.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var OBJDUMP PROGRAM ALLOWED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
if(NOT EXISTS ${PROGRAM})
  message(FATAL_ERROR "${PROGRAM} is not built (scripts/test builds it before these tests)")
endif()
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump ERROR_VARIABLE error
                RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed (${code}): ${error}")
endif()

# "dll function" in lower case, from the allow-list's lines that are not comments.
file(STRINGS ${ALLOWED} allowed_lines REGEX "^[^#]")
set(allowed)
foreach(line IN LISTS allowed_lines)
  string(STRIP "${line}" line)
  string(TOLOWER "${line}" line)
  string(REGEX REPLACE "[ \t]+" " " line "${line}")
  list(APPEND allowed "${line}")
endforeach()

# objdump lists each library as "\tDLL Name: NAME", then "\tVMA\t HINT  NAME" per function
# (a function imported by ordinal has no name there).
string(REGEX MATCH "The Import Tables.*" imports "${dump}")
string(REGEX REPLACE "\nThe [A-Z][^\n]*.*" "" imports "${imports}")
string(REPLACE ";" "\\;" imports "${imports}")
string(REPLACE "\n" ";" lines "${imports}")
set(dll)
set(count 0)
set(refused)
foreach(line IN LISTS lines)
  if(line MATCHES "^\tDLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
  elseif(dll AND line MATCHES "^\t[0-9a-f]+\t")
    math(EXPR count "${count} + 1")
    if(line MATCHES "^\t[0-9a-f]+\t *[0-9]+ +([A-Za-z_0-9@?$]+)$")
      set(entry "${dll} ${CMAKE_MATCH_1}")
    else()
      set(entry "${dll} by ordinal: ${line}")
    endif()
    string(TOLOWER "${entry}" key)
    if(NOT key IN_LIST allowed)
      list(APPEND refused "${entry}")
    endif()
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no imports found in ${PROGRAM}:\n${dump}")
endif()
if(refused)
  list(JOIN refused "\n  " refused)
  message(FATAL_ERROR "${PROGRAM} imports what is not known to be in Windows 7 (look it up at run "
                      "time, or add it to ${ALLOWED} once Windows 7's library is known to export it):\n  ${refused}")
endif()
message(STATUS "${count} imports, all in Windows 7: ${PROGRAM}")
