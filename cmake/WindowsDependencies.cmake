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
# Sockets, Schannel TLS through SSPI, certificate store, random numbers.
target_link_libraries(tavrel::curl INTERFACE ws2_32 crypt32 bcrypt secur32 advapi32)

add_library(tavrel::yaml INTERFACE IMPORTED)
target_link_libraries(tavrel::yaml INTERFACE yaml-cpp)

add_library(tavrel::json INTERFACE IMPORTED)
target_link_libraries(tavrel::json INTERFACE nlohmann_json::nlohmann_json)

add_library(tavrel::pugixml INTERFACE IMPORTED)
target_link_libraries(tavrel::pugixml INTERFACE pugixml::pugixml)

# Hashes and HMACs through Windows' CNG.
add_library(tavrel::crypto INTERFACE IMPORTED)
target_link_libraries(tavrel::crypto INTERFACE bcrypt)

add_library(tavrel::odbc INTERFACE IMPORTED)
target_link_libraries(tavrel::odbc INTERFACE odbc32)

# winpthreads (under std::thread of the posix thread model), libstdc++ and
# libgcc are linked statically into every program that uses the core, so the
# exe needs no MinGW DLLs next to it.
add_library(tavrel::system INTERFACE IMPORTED)
target_link_libraries(tavrel::system INTERFACE ws2_32)
target_link_options(tavrel::system INTERFACE -static)

add_library(tavrel::gtest INTERFACE IMPORTED)
target_link_libraries(tavrel::gtest INTERFACE GTest::gtest GTest::gmock GTest::gtest_main)

unset(_tavrel_deps)
