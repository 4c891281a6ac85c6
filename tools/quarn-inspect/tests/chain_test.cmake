# Runs the command chain of docs/quarn-inspect.md exactly as written there and
# compares its outputs with the demo's, byte for byte.
#
# -DTOOL=<quarn-inspect> -DDOC=<docs/quarn-inspect.md> -DOUT_DIR=<scratch folder>
#
# The chain is the fenced block after the line "<!-- command chain -->": one
# command per line, each starting with "quarn-inspect", writing into
# out/chain. The block after "<!-- command chain: the demo -->" is the demo
# run it reproduces, writing into out/demo. Every file the demo wrote but
# index.html (which holds the demo's printed summary and stage times) must be
# in out/chain with the same bytes.

file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")
file(STRINGS "${DOC}" lines)

function(commands_after marker result)
  set(found OFF)
  set(inside OFF)
  set(commands "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "${marker}")
      set(found ON)
    elseif(found AND NOT inside AND line MATCHES "^```")
      set(inside ON)
    elseif(inside AND line MATCHES "^```")
      break()
    elseif(inside)
      list(APPEND commands "${line}")
    endif()
  endforeach()
  if(commands STREQUAL "")
    message(FATAL_ERROR "${DOC}: no commands after ${marker}")
  endif()
  set(${result} "${commands}" PARENT_SCOPE)
endfunction()

function(run_commands)
  foreach(command IN LISTS ARGN)
    if(NOT command MATCHES "^quarn-inspect ")
      message(FATAL_ERROR "not a quarn-inspect command: ${command}")
    endif()
    string(REGEX REPLACE "^quarn-inspect " "" arguments "${command}")
    separate_arguments(arguments UNIX_COMMAND "${arguments}")
    execute_process(COMMAND "${TOOL}" ${arguments} WORKING_DIRECTORY "${OUT_DIR}"
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${command}: exit status ${status}: ${error}")
    endif()
  endforeach()
endfunction()

commands_after("<!-- command chain -->" chain)
commands_after("<!-- command chain: the demo -->" demo)
run_commands(${chain})
run_commands(${demo})

file(GLOB demo_files RELATIVE "${OUT_DIR}/out/demo" "${OUT_DIR}/out/demo/*")
set(failures "")
set(compared 0)
foreach(name IN LISTS demo_files)
  # index.html differs on purpose; the folder's manifest names other commands
  # and its lock holds nothing.
  if(name STREQUAL "index.html" OR name MATCHES "^\\.quarn-run\\.")
    continue()
  endif()
  if(NOT EXISTS "${OUT_DIR}/out/chain/${name}")
    string(APPEND failures "the chain did not write ${name}\n")
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUT_DIR}/out/demo/${name}"
                          "${OUT_DIR}/out/chain/${name}" RESULT_VARIABLE different)
  if(different)
    string(APPEND failures "${name} differs between out/demo and out/chain\n")
  endif()
  math(EXPR compared "${compared} + 1")
endforeach()
if(NOT EXISTS "${OUT_DIR}/out/chain/index.html")
  string(APPEND failures "the chain wrote no index.html\n")
endif()
if(compared LESS 11)
  string(APPEND failures "only ${compared} files compared\n")
endif()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${compared} files of the demo reproduced by the command chain")
