# The system web view's SDK header (scripts/webview-sdk restores it from NuGet into a cache
# outside the checkout). Defines the target ruvo_webview_sdk, RUVO_WEBVIEW_SDK_FOUND and
# RUVO_WEBVIEW_LOADER (the loader library for this build's architecture); without
# dotnet or the package, the Windows window is left out and everything else still builds.
set(RUVO_WEBVIEW_SDK "" CACHE PATH "A folder made by scripts/webview-sdk (empty: run the script)")
set(sdk ${RUVO_WEBVIEW_SDK})
if(NOT sdk)
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/webview-sdk
                  OUTPUT_VARIABLE sdk_out ERROR_VARIABLE sdk_err RESULT_VARIABLE sdk_rc)
  if(sdk_rc EQUAL 0)
    string(STRIP "${sdk_out}" sdk_out)
    string(REGEX REPLACE ".*\n" "" sdk ${sdk_out})
  endif()
endif()
set(RUVO_WEBVIEW_SDK_FOUND OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(sdk_arch x86)
else()
  set(sdk_arch x64)
endif()
if(sdk AND EXISTS ${sdk}/include/WebView2.h AND EXISTS ${sdk}/compat/webview2_uuids.h
   AND EXISTS ${sdk}/${sdk_arch}/WebView2Loader.dll)
  set(RUVO_WEBVIEW_SDK_FOUND ON)
  # The loader library the program loads from beside itself.
  set(RUVO_WEBVIEW_LOADER ${sdk}/${sdk_arch}/WebView2Loader.dll)
  # For the tests' stand-in runtime, made in another folder.
  set(RUVO_WEBVIEW_SDK_DIR ${sdk} CACHE INTERNAL "")
  add_library(ruvo_webview_sdk INTERFACE)
  # System headers: the SDK's own pragmas and casts are not ours to warn about.
  target_include_directories(ruvo_webview_sdk SYSTEM INTERFACE ${sdk}/include ${sdk}/compat)
  target_link_libraries(ruvo_webview_sdk INTERFACE ole32 oleaut32 shlwapi)
  message(STATUS "Web view SDK: ${sdk}")
else()
  set(RUVO_WEBVIEW_SDK_DIR "" CACHE INTERNAL "")
  string(STRIP "${sdk_err}" sdk_err)
  message(WARNING "No web view SDK (${sdk_err}): the Windows window is left out of this build; "
                  "everything else builds. scripts/webview-sdk restores it with dotnet from NuGet.")
endif()
