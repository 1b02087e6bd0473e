# Every .cpp below a folder belongs to that folder's target, so a new module needs
# no edit here: create the folder, its header and its sources.
function(ruvo_glob_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER found EXCLUDE REGEX "/win32/")
  set(${out} ${found} PARENT_SCOPE)
endfunction()
