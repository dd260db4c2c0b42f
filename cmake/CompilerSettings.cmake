# Settings for the project's own code only; third-party targets do not get them.
add_library(tavrel_settings INTERFACE)
target_compile_options(tavrel_settings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference
  -Wimplicit-fallthrough)
if(TAVREL_WERROR)
  target_compile_options(tavrel_settings INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 at -O3 reports -Wrestrict inside libstdc++'s std::string
  # concatenation (GCC bug 105329), code that is not ours.
  target_compile_options(tavrel_settings INTERFACE -Wno-restrict)
endif()
if(WIN32)
  # UTF-8 everywhere inside; wide APIs at the edges.
  target_compile_definitions(tavrel_settings INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
endif()
if(TAVREL_SANITIZE)
  target_compile_options(tavrel_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tavrel_settings INTERFACE -fsanitize=address,undefined)
endif()
