# Runs quarn-inspect once and checks what it did.
#
# -DTOOL=<binary> -DWORKDIR=<directory to run in> -DOUT_DIR=<scratch output directory>
# -DARGS=<arguments joined by |>     "@OUT@" in an argument stands for OUT_DIR
# -DSTATUS=<expected exit status>
# -DSTDERR=<expected standard error without the final newline> (default: empty;
#           "@SEMICOLON@" stands for a semicolon, which CMake lists cannot carry)
# -DSTDOUT=<file with the expected standard output, "@OUT@" for OUT_DIR and "#.## s"
#           for every time in seconds> (optional)
# -DFILES=<name=expected file, joined by |>: output files to compare with OUT_DIR/name
# -DNO_OUTPUT=ON: OUT_DIR must be empty afterwards (no partial or temporary file)
# -DASSET_DIR=<tools/quarn-inspect/assets>: an output .html is compared with
#           every embedded asset in it written "@ASSET <file name>@" and every
#           script hash 'sha256-@HASH@', so that the expected pages hold the
#           pages' own parts only and stay as they are when an asset changes
#
# With the environment variable QUARN_INSPECT_UPDATE=1 the expected standard
# output and files are overwritten with what the tool produced.

file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")

string(REPLACE "|" ";" arguments "${ARGS}")
string(REPLACE "@OUT@" "${OUT_DIR}" arguments "${arguments}")
execute_process(
  COMMAND "${TOOL}" ${arguments}
  WORKING_DIRECTORY "${WORKDIR}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE stdout
  ERROR_VARIABLE stderr)

set(update OFF)
if("$ENV{QUARN_INSPECT_UPDATE}" STREQUAL "1")
  set(update ON)
endif()

set(failures "")
if(NOT status STREQUAL "${STATUS}")
  string(APPEND failures "exit status ${status}, expected ${STATUS}\n")
endif()

if(DEFINED STDERR AND NOT STDERR STREQUAL "")
  string(REPLACE "@SEMICOLON@" ";" expected_stderr "${STDERR}")
  string(APPEND expected_stderr "\n")
else()
  set(expected_stderr "")
endif()
if(NOT stderr STREQUAL expected_stderr)
  string(APPEND failures "standard error:\n${stderr}expected:\n${expected_stderr}")
endif()

if(DEFINED STDOUT AND NOT STDOUT STREQUAL "")
  string(REPLACE "${OUT_DIR}" "@OUT@" stdout_portable "${stdout}")
  # Stage times differ from run to run.
  string(REGEX REPLACE "[0-9]+\\.[0-9][0-9] s" "#.## s" stdout_portable "${stdout_portable}")
  if(update)
    file(WRITE "${WORKDIR}/${STDOUT}" "${stdout_portable}")
  else()
    file(READ "${WORKDIR}/${STDOUT}" expected_stdout)
    if(NOT stdout_portable STREQUAL expected_stdout)
      string(APPEND failures "standard output differs from ${STDOUT}:\n${stdout_portable}")
    endif()
  endif()
endif()

# The page at `path` with its embedded assets and script hashes replaced.
function(page_without_assets path result)
  file(READ "${path}" text)
  file(GLOB assets "${ASSET_DIR}/*")
  foreach(asset IN LISTS assets)
    file(READ "${asset}" content)
    get_filename_component(name "${asset}" NAME)
    string(REPLACE "${content}" "@ASSET ${name}@" text "${text}")
  endforeach()
  string(REGEX REPLACE "'sha256-[A-Za-z0-9+/]+=*'" "'sha256-@HASH@'" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

if(DEFINED FILES AND NOT FILES STREQUAL "")
  string(REPLACE "|" ";" expected_files "${FILES}")
  foreach(pair IN LISTS expected_files)
    string(FIND "${pair}" "=" split)
    string(SUBSTRING "${pair}" 0 ${split} name)
    math(EXPR rest "${split} + 1")
    string(SUBSTRING "${pair}" ${rest} -1 expected)
    if(NOT EXISTS "${OUT_DIR}/${name}")
      string(APPEND failures "missing output ${name}\n")
    elseif(name MATCHES "\\.html$")
      page_without_assets("${OUT_DIR}/${name}" page)
      if(update)
        file(WRITE "${WORKDIR}/${expected}" "${page}")
      else()
        file(READ "${WORKDIR}/${expected}" expected_page)
        if(NOT page STREQUAL expected_page)
          file(WRITE "${OUT_DIR}/${name}.compared" "${page}")
          string(APPEND failures "output ${name} differs from ${expected} (compared as ${name}.compared)\n")
        endif()
      endif()
    elseif(update)
      file(COPY_FILE "${OUT_DIR}/${name}" "${WORKDIR}/${expected}")
    else()
      execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUT_DIR}/${name}" "${WORKDIR}/${expected}"
                      RESULT_VARIABLE different)
      if(different)
        string(APPEND failures "output ${name} differs from ${expected}\n")
      endif()
    endif()
  endforeach()
endif()

if(NO_OUTPUT)
  file(GLOB_RECURSE left_behind LIST_DIRECTORIES true "${OUT_DIR}/*" "${OUT_DIR}/.*")
  if(left_behind)
    string(APPEND failures "left output behind: ${left_behind}\n")
  endif()
endif()

if(NOT failures STREQUAL "")
  string(REPLACE ";" " " shown "${arguments}")
  message(FATAL_ERROR "quarn-inspect ${shown}\n${failures}")
endif()
