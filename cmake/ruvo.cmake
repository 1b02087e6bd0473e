# Every .cpp below a folder belongs to that folder's target, so a new module needs
# no edit here: create the folder, its header and its sources.
function(ruvo_glob_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER found EXCLUDE REGEX "/win32/")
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
