# Runs quarn-inspect into output folders others may write too, and checks
# that no link inside one is followed, that clean-up removes only the tool's
# own staging folders, that a name in the way leaves the older run's files
# whole, and that index.html links no name as anything but a file.
#
# -DTOOL=<binary> -DFIXTURES=<tests/fixtures> -DOUT_DIR=<scratch directory>

file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")
set(failures "")
set(graph "${FIXTURES}/small/graph.json")

function(run_tool expected_status)
  execute_process(COMMAND "${TOOL}" --no-progress ${ARGN} RESULT_VARIABLE status OUTPUT_QUIET
                  ERROR_VARIABLE stderr)
  if(NOT status STREQUAL "${expected_status}")
    set(failures "${failures}quarn-inspect ${ARGN}: exit status ${status}, expected ${expected_status}: ${stderr}\n"
        PARENT_SCOPE)
  endif()
  set(last_stderr "${stderr}" PARENT_SCOPE)
endfunction()

# A link planted at an output's final name is replaced, never followed.
file(WRITE "${OUT_DIR}/victim.txt" "precious content")
file(MAKE_DIRECTORY "${OUT_DIR}/linked")
file(CREATE_LINK "${OUT_DIR}/victim.txt" "${OUT_DIR}/linked/memory.json" SYMBOLIC)
file(CREATE_LINK "${OUT_DIR}/victim.txt" "${OUT_DIR}/linked/.memory.json.tmp-1" SYMBOLIC)
run_tool(0 memory "${graph}" --out "${OUT_DIR}/linked")
file(READ "${OUT_DIR}/victim.txt" victim)
if(NOT victim STREQUAL "precious content")
  string(APPEND failures "the file a planted link points to was overwritten\n")
endif()
if(IS_SYMLINK "${OUT_DIR}/linked/memory.json")
  string(APPEND failures "linked/memory.json is still the planted link\n")
endif()

# Files that only look like the tool's are kept.
file(MAKE_DIRECTORY "${OUT_DIR}/shared/.quarn-stage-0123456789abcdef")
file(WRITE "${OUT_DIR}/shared/.notes.tmp-99999" "my notes")
file(WRITE "${OUT_DIR}/shared/.report.json.tmp-31000" "draft")
file(WRITE "${OUT_DIR}/shared/.quarn-stage-0123456789abcdef/new-0" "not the tool's")
run_tool(0 memory "${graph}" --out "${OUT_DIR}/shared")
foreach(kept .notes.tmp-99999 .report.json.tmp-31000 .quarn-stage-0123456789abcdef/new-0)
  if(NOT EXISTS "${OUT_DIR}/shared/${kept}")
    string(APPEND failures "clean-up removed ${kept}, which the tool never wrote\n")
  endif()
endforeach()

# A final name held by a folder fails the run before anything is renamed:
# the older run's files stay as they were.
run_tool(0 memory "${graph}" --out "${OUT_DIR}/older")
file(COPY "${OUT_DIR}/older/" DESTINATION "${OUT_DIR}/older-copy")
file(REMOVE "${OUT_DIR}/older/memory.html")
file(MAKE_DIRECTORY "${OUT_DIR}/older/memory.html/keep")
run_tool(2 memory "${graph}" --top 1 --out "${OUT_DIR}/older")
if(NOT last_stderr MATCHES "memory.html: cannot replace: is a directory \\(no output was written\\)")
  string(APPEND failures "a folder in the way: ${last_stderr}\n")
endif()
file(GLOB older_files RELATIVE "${OUT_DIR}/older-copy" "${OUT_DIR}/older-copy/*")
foreach(name IN LISTS older_files)
  if(name STREQUAL "memory.html")
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUT_DIR}/older/${name}"
                          "${OUT_DIR}/older-copy/${name}" RESULT_VARIABLE different)
  if(different)
    string(APPEND failures "older/${name} changed by a run that failed\n")
  endif()
endforeach()
file(GLOB left RELATIVE "${OUT_DIR}/older" "${OUT_DIR}/older/.quarn-stage-*")
if(left)
  string(APPEND failures "a failed run left its staging folder: ${left}\n")
endif()

# index links a file named like a script only as a file of the folder.
file(MAKE_DIRECTORY "${OUT_DIR}/indexed")
file(WRITE "${OUT_DIR}/indexed/javascript:alert(1)" "c")
run_tool(0 index "${OUT_DIR}/indexed")
file(READ "${OUT_DIR}/indexed/index.html" page)
if(page MATCHES "href=\"javascript" OR NOT page MATCHES "href=\"\\./javascript%3Aalert%281%29\"")
  string(APPEND failures "index.html links javascript:alert(1) unsafely\n")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
