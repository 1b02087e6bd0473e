# The page embedded in the program: the page build, its asset table and the serving rules,
# for the Linux and the Windows builds alike.

# Build-time tool: page build folder -> C++ source of an asset table. It runs on the build
# machine, so a cross build compiles it with the machine's own compiler.
set(RUVO_APP_DIR ${PROJECT_SOURCE_DIR}/app)
if(CMAKE_CROSSCOMPILING)
  find_program(RUVO_HOST_CXX NAMES c++ g++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  # Cached: ruvo_asset_table is also called from other folders (the tests' fixture page).
  set(RUVO_ASSET_PACK ${CMAKE_BINARY_DIR}/host/ruvo_asset_pack CACHE INTERNAL "")
  add_custom_command(OUTPUT ${RUVO_ASSET_PACK}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
    COMMAND ${RUVO_HOST_CXX} -std=c++2b -O1 ${RUVO_APP_DIR}/assets/pack/asset_pack.cpp -o ${RUVO_ASSET_PACK}
            -lbrotlienc -lcrypto
    DEPENDS ${RUVO_APP_DIR}/assets/pack/asset_pack.cpp
    COMMENT "Building the asset packer for the build machine"
    VERBATIM)
  add_custom_target(ruvo_asset_pack DEPENDS ${RUVO_ASSET_PACK})
else()
  add_executable(ruvo_asset_pack ${RUVO_APP_DIR}/assets/pack/asset_pack.cpp)
  target_link_libraries(ruvo_asset_pack PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
  set(RUVO_ASSET_PACK $<TARGET_FILE:ruvo_asset_pack> CACHE INTERNAL "")
endif()

# Lookups, decoding and serving rules shared by every asset table.
add_library(ruvo_assets STATIC ${RUVO_APP_DIR}/assets/assets.cpp)
target_include_directories(ruvo_assets PUBLIC ${RUVO_APP_DIR})
target_link_libraries(ruvo_assets PUBLIC PkgConfig::BROTLI)

# ruvo_asset_table(<target> <dist folder> <accessor> [files or outputs it depends on...])
function(ruvo_asset_table target dist accessor)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${RUVO_ASSET_PACK} ${dist} ${out} ${accessor}
    DEPENDS ruvo_asset_pack ${RUVO_ASSET_PACK} ${ARGN}
    COMMENT "Packing ${dist} into ${target}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_link_libraries(${target} PUBLIC ruvo_assets)
endfunction()

set(RUVO_UI_DIST "" CACHE PATH "Embed this finished page build instead of building ui/")
set(RUVO_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
if(RUVO_UI_DIST)
  file(GLOB_RECURSE page_deps CONFIGURE_DEPENDS ${RUVO_UI_DIST}/*)
  set(RUVO_PAGE_DIST ${RUVO_UI_DIST})
elseif(EXISTS ${RUVO_UI_DIR}/package.json)
  find_program(RUVO_NPM npm REQUIRED)
  # The page's prebuild step writes its fonts into this build (ui-fonts); src/fonts is where
  # older builds wrote them, not an input.
  file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS
    ${RUVO_UI_DIR}/src/* ${RUVO_UI_DIR}/public/* ${RUVO_UI_DIR}/tools/*)
  list(FILTER page_inputs EXCLUDE REGEX "/ui/src/fonts/")
  foreach(f index.html package.json package-lock.json vite.config.js vite.config.mjs svelte.config.js)
    if(EXISTS ${RUVO_UI_DIR}/${f})
      list(APPEND page_inputs ${RUVO_UI_DIR}/${f})
    endif()
  endforeach()
  set(RUVO_PAGE_DIST ${CMAKE_CURRENT_BINARY_DIR}/ui-dist)
  set(page_stamp ${CMAKE_CURRENT_BINARY_DIR}/ui-dist.stamp)
  add_custom_command(OUTPUT ${page_stamp}
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${RUVO_UI_DIR} -DOUT_DIR=${RUVO_PAGE_DIST} -DNPM=${RUVO_NPM}
            -DFONTS_DIR=${CMAKE_CURRENT_BINARY_DIR}/ui-fonts -DSTAMP=${page_stamp}
            -P ${RUVO_APP_DIR}/assets/build_page.cmake
    DEPENDS ${page_inputs} ${RUVO_APP_DIR}/assets/build_page.cmake
    COMMENT "Building the page (npm run build)"
    VERBATIM USES_TERMINAL)
  set(page_deps ${page_stamp})
else()
  set(RUVO_PAGE_DIST ${RUVO_APP_DIR}/assets/placeholder)
  file(GLOB_RECURSE page_deps CONFIGURE_DEPENDS ${RUVO_PAGE_DIST}/*)
endif()
ruvo_asset_table(ruvo_page_assets ${RUVO_PAGE_DIST} ruvo::assets::embedded ${page_deps})

# The window shows the page's own black (its --black token) until the page paints, so the
# start is not a flash of the toolkit's grey.
set(page_tokens ${RUVO_UI_DIR}/src/app.css)
set(RUVO_PAGE_BACKGROUND "000000")
if(EXISTS ${page_tokens})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page_tokens})
  file(STRINGS ${page_tokens} black_token REGEX "--black:[ \t]*#[0-9a-fA-F]+")
  # Without its '#': a definition holding one does not reach the compiler.
  if(black_token MATCHES "--black:[ \t]*#([0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F])([^0-9a-fA-F]|$)")
    set(RUVO_PAGE_BACKGROUND ${CMAKE_MATCH_1})
  else()
    message(FATAL_ERROR "${page_tokens} has no --black: #rrggbb; token for the window's background")
  endif()
endif()

