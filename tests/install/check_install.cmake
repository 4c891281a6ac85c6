# Installs the built package into a scratch prefix, then configures, builds and
# runs consumer projects that find it with find_package:
#
# - RUNTIME_CONSUMER_DIR links only quarn::runtime. It is configured with
#   nlohmann-json's package and the Threads module replaced by ones that stop
#   the configuration when loaded, so it builds only if finding quarn_runtime
#   without components looks for neither. The same project asking for the json
#   (or host) component must then fail on the replaced package, which shows the
#   replacement is on the search path.
# - CONSUMER_DIR (with JSON_CONSUMER ON) links quarn::host and quarn::json and
#   runs the host flow on GRAPH and PROGRAMS, documents the tool wrote.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "command failed (${result}): ${ARGV}\n${out}\n${err}")
  endif()
endfunction()

# Runs a command that must fail with `expected` in its output.
function(run_failing expected)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result EQUAL 0)
    message(FATAL_ERROR "command succeeded but should have failed: ${ARGN}\n${out}\n${err}")
  endif()
  string(FIND "${out}${err}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "command failed without \"${expected}\": ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

# Stand-ins for nlohmann-json's config package and CMake's Threads module that
# stop any configuration that loads them.
set(poison "${WORK_DIR}/poison")
file(WRITE "${poison}/nlohmann_json/nlohmann_jsonConfig.cmake"
     "message(FATAL_ERROR \"poisoned nlohmann_json package loaded\")\n")
file(WRITE "${poison}/nlohmann_json/nlohmann_jsonConfigVersion.cmake"
     "set(PACKAGE_VERSION 3.11.2)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
file(WRITE "${poison}/modules/FindThreads.cmake" "message(FATAL_ERROR \"poisoned Threads module loaded\")\n")
set(poisoned_json "-Dnlohmann_json_DIR=${poison}/nlohmann_json")
set(poisoned_threads "-DCMAKE_MODULE_PATH=${poison}/modules")
set(runtime_consumer ${CMAKE_COMMAND} -S "${RUNTIME_CONSUMER_DIR}" "-DCMAKE_PREFIX_PATH=${prefix}"
                     -DCMAKE_BUILD_TYPE=Release)

run(${runtime_consumer} -B "${WORK_DIR}/runtime" ${poisoned_json} ${poisoned_threads})
run(${CMAKE_COMMAND} --build "${WORK_DIR}/runtime")
run("${WORK_DIR}/runtime/runtime_consumer")
# json brings host, whose Threads is looked for first: only nlohmann-json is
# replaced here.
if(JSON_CONSUMER)
  run_failing("poisoned nlohmann_json package loaded" ${runtime_consumer} -B "${WORK_DIR}/runtime_json"
              ${poisoned_json} -DQUARN_COMPONENTS=json)
endif()
if(HOST_CONSUMER)
  run_failing("poisoned Threads module loaded" ${runtime_consumer} -B "${WORK_DIR}/runtime_host"
              ${poisoned_threads} -DQUARN_COMPONENTS=host)
endif()

if(JSON_CONSUMER)
  run(${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${WORK_DIR}/build" "-DCMAKE_PREFIX_PATH=${prefix}"
      -DCMAKE_BUILD_TYPE=Release)
  run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
  run("${WORK_DIR}/build/consumer" "${GRAPH}" "${PROGRAMS}")
endif()
