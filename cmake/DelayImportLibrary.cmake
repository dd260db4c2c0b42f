# Script mode (cmake -P): builds the delay-import library of one system DLL
# from the toolchain's ordinary import library of it.
#
#   cmake -DNM=... -DDLLTOOL=... -DIMPORT_LIBRARY=.../libcrypt32.a
#         -DDLL=crypt32.dll -DOUTPUT=.../libcrypt32_delay.a -P DelayImportLibrary.cmake
#
# The exports are those the import library names (each has an __imp_ symbol);
# an export without a code stub beside it is data, which is marked so in the
# .def file. dlltool then writes the library whose stubs load the DLL on the
# first call through the CRT's __delayLoadHelper2.

cmake_minimum_required(VERSION 3.25)

foreach(var NM DLLTOOL IMPORT_LIBRARY DLL OUTPUT)
  if(NOT ${var})
    message(FATAL_ERROR "DelayImportLibrary.cmake: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${NM}" "${IMPORT_LIBRARY}"
  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed ERROR_VARIABLE errors)
if(failed)
  message(FATAL_ERROR "${NM} ${IMPORT_LIBRARY}: ${errors}")
endif()

string(REGEX MATCHALL " I __imp_[^\r\n]+" imports "${symbols}")
string(REGEX MATCHALL " T [^\r\n]+" stubs "${symbols}")
list(TRANSFORM imports REPLACE "^ I __imp_" "")
list(TRANSFORM stubs REPLACE "^ T " "")
list(REMOVE_DUPLICATES imports)
list(SORT imports)
if(NOT imports)
  message(FATAL_ERROR "${IMPORT_LIBRARY} names no exports")
endif()

set(def "LIBRARY ${DLL}\nEXPORTS\n")
foreach(name IN LISTS imports)
  if(name IN_LIST stubs)
    string(APPEND def "  ${name}\n")
  else()
    string(APPEND def "  ${name} DATA\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}.def" "${def}")

# dlltool names the library's symbols after the output file as given
# (__DELAY_IMPORT_DESCRIPTOR_libcrypt32_delay_a), so it runs beside it with
# the bare file name: the names do not depend on the build folder, and
# scripts/check-imports.sh finds them in the exe.
get_filename_component(folder "${OUTPUT}" DIRECTORY)
get_filename_component(file "${OUTPUT}" NAME)
execute_process(COMMAND "${DLLTOOL}" --input-def "${file}.def" --output-delaylib "${file}" --dllname "${DLL}"
  WORKING_DIRECTORY "${folder}" RESULT_VARIABLE failed ERROR_VARIABLE errors)
if(failed)
  message(FATAL_ERROR "${DLLTOOL} for ${DLL}: ${errors}")
endif()
