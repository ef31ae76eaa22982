# The tests of the Windows programs as a whole, run under Wine.
#
# The end-to-end tests start the program with posix_spawn and feed it through
# pipes, which a Windows build cannot do. So they are built for the build
# machine, in a build directory of their own (host/), and run mmlconv.exe and
# mmlconv-file.exe under Wine through a short script, with the same expected
# bytes as on Linux.
include(ExternalProject)
ExternalProject_Add(mmlconv_host_end_to_end_tests
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${PROJECT_BINARY_DIR}/host
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DMMLCONV_BUILD_TESTS=ON
    -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target mmlconv_end_to_end_tests mmlconv_file_end_to_end_tests
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)

# The Wine prefix the tests run in, created by the build (a few seconds, once)
# rather than by the first test, whose listing of its cases would time out.
# The windows test preset points WINEPREFIX there.
set(MMLCONV_WINEPREFIX ${PROJECT_BINARY_DIR}/wine CACHE PATH "Wine prefix for the tests")
add_custom_command(OUTPUT ${MMLCONV_WINEPREFIX}/system.reg
  COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${MMLCONV_WINEPREFIX} ${CMAKE_CROSSCOMPILING_EMULATOR} cmd /c exit
  COMMENT "Creating the Wine prefix ${MMLCONV_WINEPREFIX}"
  VERBATIM)
add_custom_target(mmlconv_wine_prefix ALL DEPENDS ${MMLCONV_WINEPREFIX}/system.reg)

# The runs keep one Wine server (and Wine's service programs) going in that
# prefix, so that each run starts quickly; once ctest has run the tests, it
# stops them (CTEST_CUSTOM_POST_TEST runs at the end of every ctest run,
# the tests passed or not).
find_program(MMLCONV_WINESERVER wineserver REQUIRED)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/stop-wine
  CONTENT "#!/bin/sh\n# Stops the tests' Wine server and Wine's programs with it.\nWINEPREFIX='${MMLCONV_WINEPREFIX}' '${MMLCONV_WINESERVER}' -k 2>/dev/null\nexit 0\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(WRITE ${PROJECT_BINARY_DIR}/CTestCustom.cmake "set(CTEST_CUSTOM_POST_TEST \"${PROJECT_BINARY_DIR}/stop-wine\")\n")


# Each program under Wine, through a script PROGRAM-under-wine. Wine hands
# a program its command line, and the system its file names, in the
# locale's character set: UTF-8 here, as Windows holds them in UTF-16.
foreach(program mmlconv mmlconv-file)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/${program}-under-wine
    CONTENT "#!/bin/sh\nexport LC_ALL=C.UTF-8\nexec '${CMAKE_CROSSCOMPILING_EMULATOR}' '$<TARGET_FILE:${program}>' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

add_test(NAME end_to_end.wine COMMAND ${PROJECT_BINARY_DIR}/host/tests/mmlconv_end_to_end_tests)
set_tests_properties(end_to_end.wine PROPERTIES
  ENVIRONMENT "MMLCONV_PROGRAM=${PROJECT_BINARY_DIR}/mmlconv-under-wine;MMLCONV_UNDER_WINE=1"
  TIMEOUT 600)

# mmlconv-file.exe on files in scratch folders. Wine's server frees a killed
# program's file lock a moment after the program is gone, so a test of what a
# later run does with a killed run's new file has been seen to fail once in
# many runs; the windows test preset runs a failing test once more.
add_test(NAME file_end_to_end.wine COMMAND ${PROJECT_BINARY_DIR}/host/tests/mmlconv_file_end_to_end_tests)
set_tests_properties(file_end_to_end.wine PROPERTIES
  ENVIRONMENT "MMLCONV_FILE_PROGRAM=${PROJECT_BINARY_DIR}/mmlconv-file-under-wine;MMLCONV_UNDER_WINE=1"
  TIMEOUT 600)

# The program at a console: Wine's console on a pseudo-terminal.
add_test(NAME console.wine COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine_console_test
  ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:mmlconv>)
set_tests_properties(console.wine PROPERTIES TIMEOUT 300)

# The programs need no DLL beyond those every Windows has.
foreach(program mmlconv mmlconv-file)
  add_test(NAME imports.windows.${program} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows_imports_test ${CMAKE_OBJDUMP}
    $<TARGET_FILE:${program}>)
endforeach()

# The ZIP that cpack makes, checked once it is made: the windows workflow
# runs this test alone after its package step (test preset windows-zip); the
# test preset windows leaves it out.
add_test(NAME zip.windows COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows_zip_test ${PROJECT_BINARY_DIR}
  ${PROJECT_VERSION} ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(zip.windows PROPERTIES LABELS zip TIMEOUT 300)
