# Checks the shipped program (the win32 preset's ruvo-launcher.exe) as a player gets it: a
# 32-bit program with the upper 2 GiB and a 2 MiB stack, no test hook in it (a hook's name is
# the prefix of the environment variables that replace its keys and endpoints), no debug
# sections and no symbols.
#   cmake -DEXE=<exe> -DOBJDUMP=<i686 objdump> -P product_check.cmake
foreach(var EXE OBJDUMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
if(NOT EXISTS ${EXE})
  message(FATAL_ERROR "${EXE} is missing: build the win32 preset first (scripts/test does)")
endif()

set(faults)
function(objdump out flag)
  execute_process(COMMAND ${OBJDUMP} ${flag} ${EXE} RESULT_VARIABLE code OUTPUT_VARIABLE text
                  ERROR_VARIABLE error)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} ${flag} ${EXE} failed (${code}): ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The hooks' names, as narrow text and as the UTF-16 the Windows side reads its variables in.
file(READ ${EXE} bytes HEX)
string(HEX "RUVO_TEST_" narrow)
string(REGEX REPLACE "(..)" "\\100" wide "${narrow}")
foreach(form narrow wide)
  string(FIND "${bytes}" "${${form}}" at)
  if(NOT at EQUAL -1)
    math(EXPR at "${at} / 2")
    list(APPEND faults "it holds the test hooks' prefix RUVO_TEST_ (${form}, at byte ${at})")
  endif()
endforeach()

objdump(headers -p)
if(NOT headers MATCHES "Magic[ \t]+010b[ \t]+\\(PE32\\)")
  list(APPEND faults "it is not a 32-bit (PE32) program")
endif()
if(NOT headers MATCHES "large address aware")
  list(APPEND faults "it lacks the large-address-aware flag")
endif()
if(NOT headers MATCHES "SizeOfStackReserve[ \t]+0*200000\n")
  list(APPEND faults "its stack reserve is not 2 MiB")
endif()

objdump(sections -h)
string(REGEX MATCHALL "[ \t]\\.z?debug[_a-z]*" debug "${sections}")
if(debug)
  string(REGEX REPLACE "[ \t]" "" debug "${debug}")
  list(REMOVE_DUPLICATES debug)
  list(JOIN debug ", " debug)
  list(APPEND faults "it has debug sections: ${debug}")
endif()

objdump(symbols -t)
string(REGEX MATCHALL "\n\\[ *[0-9]+\\]\\(sec" entries "${symbols}")
list(LENGTH entries count)
if(count GREATER 0)
  list(APPEND faults "it is not stripped: ${count} symbols")
endif()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${EXE}:\n  ${text}")
endif()
file(SIZE ${EXE} size)
message(STATUS "${EXE}: PE32, large address aware, 2 MiB stack, no test hook, stripped (${size} bytes)")
