# compare on two demo folders that hold their graphs (2 layers against 3 on
# 8 tiles): phases are named from the graphs (only each phase's kind and
# first command are kept from them) and matched by kind and label, and what
# is kept of a graph is still held to the limits on its texts; a broken
# document is reported with its file, the earlier folder's first.
#
# -DTOOL=<quarn-inspect> -DOUT_DIR=<scratch folder>

file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")
set(failures "")

function(run_tool expected_status output_variable error_variable)
  execute_process(COMMAND "${TOOL}" ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(NOT status EQUAL expected_status)
    message(FATAL_ERROR "quarn-inspect ${ARGN}: exit status ${status}, expected ${expected_status}\n${output}\n${error}")
  endif()
  set(${output_variable} "${output}" PARENT_SCOPE)
  set(${error_variable} "${error}" PARENT_SCOPE)
endfunction()

run_tool(0 ignored ignored demo --tiles 8 --layers 2 --out "${OUT_DIR}/two")
run_tool(0 ignored ignored demo --tiles 8 --layers 3 --out "${OUT_DIR}/three")
run_tool(0 text ignored compare "${OUT_DIR}/two" "${OUT_DIR}/three" --out "${OUT_DIR}/compare")

foreach(expected
    "49 phases before, 72 after: 49 matched by kind and label, 0 only before, 23 only after"
    "final norm")
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    string(APPEND failures "compare does not print \"${expected}\"\n")
  endif()
endforeach()
# The last phase of each run, the final norm, is matched with the other's.
file(READ "${OUT_DIR}/compare/compare.json" json)
string(FIND "${json}" "{\"kind\": \"compute\", \"label\": \"final norm\", \"before\": {\"phase\": 48," matched)
if(matched EQUAL -1)
  string(APPEND failures "compare.json does not match the final norm of phase 48\n")
endif()

# Runs compare (with the arguments after `failure`), which must refuse with
# exit status 2 and an error that holds `expected`; else adds `failure`.
function(expect_refused expected failure)
  run_tool(2 ignored error ${ARGN})
  string(FIND "${error}" "${expected}" at)
  if(at EQUAL -1)
    set(failures "${failures}${failure}: ${error}\n" PARENT_SCOPE)
  endif()
endfunction()

expect_refused(
  "two/graph.json: schedule.phases[0].commands[0].specialization.operation: a string of 9 bytes is longer than the limit string_bytes 8"
  "a graph label over the limit is not refused with its path"
  --limit string_bytes=8 compare "${OUT_DIR}/two" "${OUT_DIR}/three")

# The two folders are read side by side: a broken document of the later one
# is reported with its file, and when both are broken, the earlier folder's
# error is the one reported.
file(WRITE "${OUT_DIR}/three/memory.json" "[")
expect_refused("three/memory.json: " "a broken memory.json of the later folder is not reported with its file"
  compare "${OUT_DIR}/two" "${OUT_DIR}/three")
file(WRITE "${OUT_DIR}/two/memory.json" "[")
expect_refused("two/memory.json: " "with both folders broken, the earlier one's error is not the one reported"
  compare "${OUT_DIR}/two" "${OUT_DIR}/three")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
