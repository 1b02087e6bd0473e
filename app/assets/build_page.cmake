# Builds the page project into OUT_DIR (run by the build, see app/CMakeLists.txt).
# The output goes to the build folder, so several build folders never share one dist/, and
# so do the fonts its prebuild step prepares (FONTS_DIR): nothing is written into the checkout.
if(NOT EXISTS "${UI_DIR}/node_modules")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci in ${UI_DIR} failed (${rc})")
  endif()
endif()
set(ENV{RUVO_FONTS_DIR} "${FONTS_DIR}")
execute_process(
  COMMAND "${NPM}" run build --silent -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build in ${UI_DIR} failed (${rc})")
endif()
if(NOT EXISTS "${OUT_DIR}/index.html")
  message(FATAL_ERROR "the page build wrote no index.html to ${OUT_DIR}")
endif()
file(TOUCH "${STAMP}")
