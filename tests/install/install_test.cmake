# Installs the build into a temporary prefix, then runs the installed program from another folder
# with an empty HOME: --version, and #help from a command file, must work from the installed
# files alone. Run by ctest with -DBUILD_DIR=<build folder>.
if(NOT BUILD_DIR)
  message(FATAL_ERROR "BUILD_DIR not set")
endif()

string(RANDOM LENGTH 8 tag)
set(root "${BUILD_DIR}/install-test-${tag}")
set(prefix "${root}/prefix")
set(elsewhere "${root}/elsewhere")
file(MAKE_DIRECTORY "${elsewhere}/home")

function(fail what)
  file(REMOVE_RECURSE "${root}")
  message(FATAL_ERROR "${what}")
endfunction()

execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  fail("cmake --install failed: ${out}${err}")
endif()

foreach(installed bin/quorle share/quorle/.qu_help.txt share/quorle/quorle-api.lua
                  share/man/man1/quorle.1
                  share/doc/quorle/quorlerc.example share/doc/quorle/init.lua.example
                  share/doc/quorle/README.md)
  if(NOT EXISTS "${prefix}/${installed}")
    fail("not installed: ${installed}")
  endif()
endforeach()

execute_process(COMMAND "${prefix}/bin/quorle" --version WORKING_DIRECTORY "${elsewhere}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT status EQUAL 0 OR NOT out MATCHES "^quorle [0-9]+\\.[0-9]+")
  fail("--version gave status ${status}: ${out}${err}")
endif()

# --help and the manual page name the folder the installed help file is really found in.
execute_process(COMMAND "${prefix}/bin/quorle" --help WORKING_DIRECTORY "${elsewhere}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
string(FIND "${out}" "\n  ${prefix}/share/quorle\n" named)
if(NOT status EQUAL 0 OR named EQUAL -1)
  fail("--help does not name ${prefix}/share/quorle: ${out}${err}")
endif()
file(READ "${prefix}/share/man/man1/quorle.1" page)
string(REPLACE "\\:" "" page "${page}")  # the places where a long path may break
string(FIND "${page}" ".IR ${prefix}/share/quorle" named)
if(named EQUAL -1 OR page MATCHES "@[A-Z_]+@")
  fail("the manual page does not name ${prefix}/share/quorle: ${page}")
endif()

# -v shows what the file's commands print; #end leaves before the keyboard is read.
file(WRITE "${elsewhere}/help.cmds" "#help\n#help charset\n#end\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${elsewhere}/home XDG_CONFIG_HOME=
                        "${prefix}/bin/quorle" -v help.cmds
                WORKING_DIRECTORY "${elsewhere}" INPUT_FILE /dev/null
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT status EQUAL 0)
  fail("#help run gave status ${status}: ${out}${err}")
endif()
if(out MATCHES "not found - no help available")
  fail("the installed help file was not found: ${out}")
endif()
if(NOT out MATCHES "QUORLE - a console client for MUD games" OR NOT out MATCHES "#charset default name")
  fail("#help did not show the installed help: ${out}")
endif()

find_program(MAN man)
if(MAN)
  execute_process(COMMAND "${MAN}" --warnings -l "${prefix}/share/man/man1/quorle.1"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    fail("man --warnings found problems: ${err}")
  endif()
endif()

file(REMOVE_RECURSE "${root}")
