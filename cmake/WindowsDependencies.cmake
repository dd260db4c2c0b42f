# Windows (MinGW-w64 cross build): third-party libraries come as static
# libraries from the prefix that scripts/win-deps.sh builds from Debian's
# source packages; the system libraries are the Windows import libraries of
# the toolchain. The targets carry the same names as on Linux.

if(NOT TAVREL_WINDEPS_PREFIX OR NOT EXISTS "${TAVREL_WINDEPS_PREFIX}/.windeps-complete")
  message(FATAL_ERROR
    "TAVREL_WINDEPS_PREFIX ('${TAVREL_WINDEPS_PREFIX}') is not a complete prefix "
    "built by scripts/win-deps.sh; configure with "
    "-DTAVREL_WINDEPS_PREFIX=\"$(scripts/win-deps.sh)\" or use scripts/build-windows.sh")
endif()

# System DLLs: cmake/windows-dlls.txt says which may be imported directly
# (those on Windows' KnownDLLs list) and which are delay-loaded. For each
# delay-loaded one, a delay-import library is made at build time from the
# toolchain's import library; tavrel_windows_dll() hands out the library to
# link for a DLL, and refuses one the list does not name.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/windows-dlls.txt" _tavrel_dll_lines REGEX "^(known|delayed) ")
set(TAVREL_KNOWN_DLLS "")
set(TAVREL_DELAYED_DLLS "")
foreach(_line IN LISTS _tavrel_dll_lines)
  string(REGEX MATCH "^(known|delayed) +([a-z0-9_]+) *$" _matched "${_line}")
  if(NOT _matched)
    message(FATAL_ERROR "cmake/windows-dlls.txt: cannot read the line '${_line}'")
  endif()
  if(CMAKE_MATCH_1 STREQUAL "known")
    list(APPEND TAVREL_KNOWN_DLLS "${CMAKE_MATCH_2}")
  else()
    list(APPEND TAVREL_DELAYED_DLLS "${CMAKE_MATCH_2}")
  endif()
endforeach()

set(_tavrel_delay_dir "${CMAKE_BINARY_DIR}/delay-imports")
set(_tavrel_delay_outputs "")
foreach(_dll IN LISTS TAVREL_DELAYED_DLLS)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=lib${_dll}.a
    OUTPUT_VARIABLE _import_library OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_import_library}" OR NOT EXISTS "${_import_library}")
    message(FATAL_ERROR "the toolchain has no import library lib${_dll}.a")
  endif()
  set(_delay_library "${_tavrel_delay_dir}/lib${_dll}_delay.a")
  add_custom_command(OUTPUT "${_delay_library}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_tavrel_delay_dir}"
    COMMAND "${CMAKE_COMMAND}" -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL}
            -DIMPORT_LIBRARY=${_import_library} -DDLL=${_dll}.dll -DOUTPUT=${_delay_library}
            -P "${CMAKE_CURRENT_LIST_DIR}/DelayImportLibrary.cmake"
    DEPENDS "${_import_library}" "${CMAKE_CURRENT_LIST_DIR}/DelayImportLibrary.cmake"
    COMMENT "Delay-import library of ${_dll}.dll"
    VERBATIM)
  list(APPEND _tavrel_delay_outputs "${_delay_library}")
  add_library(tavrel_delayed_${_dll} INTERFACE)
  target_link_libraries(tavrel_delayed_${_dll} INTERFACE "${_delay_library}")
endforeach()
add_custom_target(tavrel_delay_imports DEPENDS ${_tavrel_delay_outputs})
foreach(_dll IN LISTS TAVREL_DELAYED_DLLS)
  add_dependencies(tavrel_delayed_${_dll} tavrel_delay_imports)
endforeach()

# The library to link for a system DLL named in cmake/windows-dlls.txt.
function(tavrel_windows_dll dll out)
  if(dll IN_LIST TAVREL_KNOWN_DLLS)
    set(${out} ${dll} PARENT_SCOPE)
  elseif(dll IN_LIST TAVREL_DELAYED_DLLS)
    set(${out} tavrel_delayed_${dll} PARENT_SCOPE)
  else()
    message(FATAL_ERROR "${dll}.dll is not in cmake/windows-dlls.txt: add it there, as known only if "
      "it is on the KnownDLLs list, otherwise as delayed")
  endif()
endfunction()
foreach(_dll advapi32 ws2_32 bcrypt crypt32 odbc32)
  tavrel_windows_dll(${_dll} _tavrel_dll_${_dll})
endforeach()

# Only the deps prefix is searched, whatever the environment holds.
set(_tavrel_deps PATHS "${TAVREL_WINDEPS_PREFIX}" NO_DEFAULT_PATH)

find_package(yaml-cpp CONFIG REQUIRED ${_tavrel_deps})
find_package(nlohmann_json CONFIG REQUIRED ${_tavrel_deps})
find_package(pugixml CONFIG REQUIRED ${_tavrel_deps})
find_package(GTest CONFIG REQUIRED ${_tavrel_deps})

# curl is built with autotools and installs no CMake package.
find_path(TAVREL_CURL_INCLUDE_DIR curl/curl.h
  PATHS "${TAVREL_WINDEPS_PREFIX}/include" NO_DEFAULT_PATH REQUIRED)
find_library(TAVREL_CURL_LIBRARY NAMES libcurl.a
  PATHS "${TAVREL_WINDEPS_PREFIX}/lib" NO_DEFAULT_PATH REQUIRED)
# Present when curl was built with HTTP/2.
find_library(TAVREL_NGHTTP2_LIBRARY NAMES libnghttp2.a
  PATHS "${TAVREL_WINDEPS_PREFIX}/lib" NO_DEFAULT_PATH)

add_library(tavrel::curl INTERFACE IMPORTED)
target_include_directories(tavrel::curl INTERFACE "${TAVREL_CURL_INCLUDE_DIR}")
target_compile_definitions(tavrel::curl INTERFACE CURL_STATICLIB)
target_link_libraries(tavrel::curl INTERFACE "${TAVREL_CURL_LIBRARY}")
if(TAVREL_NGHTTP2_LIBRARY)
  target_link_libraries(tavrel::curl INTERFACE "${TAVREL_NGHTTP2_LIBRARY}")
endif()
# Sockets, the certificate store of Schannel TLS, random numbers. curl loads
# secur32.dll (SSPI) itself, from System32, so it is not linked.
target_link_libraries(tavrel::curl INTERFACE
  ${_tavrel_dll_ws2_32} ${_tavrel_dll_crypt32} ${_tavrel_dll_bcrypt} ${_tavrel_dll_advapi32})

add_library(tavrel::yaml INTERFACE IMPORTED)
target_link_libraries(tavrel::yaml INTERFACE yaml-cpp)

add_library(tavrel::json INTERFACE IMPORTED)
target_link_libraries(tavrel::json INTERFACE nlohmann_json::nlohmann_json)

add_library(tavrel::pugixml INTERFACE IMPORTED)
target_link_libraries(tavrel::pugixml INTERFACE pugixml::pugixml)

# Hashes and HMACs through Windows' CNG.
add_library(tavrel::crypto INTERFACE IMPORTED)
target_link_libraries(tavrel::crypto INTERFACE ${_tavrel_dll_bcrypt})

add_library(tavrel::odbc INTERFACE IMPORTED)
target_link_libraries(tavrel::odbc INTERFACE ${_tavrel_dll_odbc32})

# winpthreads (under std::thread of the posix thread model), libstdc++ and
# libgcc are linked statically into every program that uses the core, so the
# exe needs no MinGW DLLs next to it.
add_library(tavrel::system INTERFACE IMPORTED)
target_link_libraries(tavrel::system INTERFACE ${_tavrel_dll_ws2_32})
target_link_options(tavrel::system INTERFACE -static)

add_library(tavrel::gtest INTERFACE IMPORTED)
target_link_libraries(tavrel::gtest INTERFACE GTest::gtest GTest::gmock GTest::gtest_main)

unset(_tavrel_deps)
