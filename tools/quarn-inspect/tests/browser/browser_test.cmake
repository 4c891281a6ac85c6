# Renders the tool's HTML pages in headless Chromium and checks what it drew.
#
# -DPAGES=<quarn_inspect_pages> -DCHROMIUM=<browser> -DOUT_DIR=<scratch folder> -DTILES=<tile count>
# -DPYTHON=<python3> -DCHECK_TIMELINE=<check_timeline.py>
#
# The pages are written for the sample graph of TILES tiles; each is loaded
# once for the DOM the browser built (--dump-dom), which must hold the page's
# parts, and once for a screenshot (kept in OUT_DIR as <page>.png to look at),
# which must be a real image. timeline.html is opened at a tile asked for by
# the address, and check_timeline.py compares its screenshot with the report
# it shows and reads the browser's network log: the four kind colours in the
# expected rows, the tile found, no request made.

file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")
execute_process(COMMAND "${PAGES}" "${OUT_DIR}" "${TILES}" RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "quarn_inspect_pages failed: ${error}")
endif()

set(failures "")
function(browse page)
  set(profile "${OUT_DIR}/profile-${page}")
  file(REMOVE_RECURSE "${profile}")
  set(flags --headless --no-sandbox --disable-gpu --disable-quic --no-first-run
            --disable-background-networking --disable-component-update --disable-sync
            --user-data-dir=${profile} --window-size=1024,1800)
  execute_process(COMMAND "${CHROMIUM}" ${flags} --dump-dom "file://${OUT_DIR}/${page}"
                  OUTPUT_VARIABLE dom ERROR_QUIET RESULT_VARIABLE status TIMEOUT 180)
  if(NOT status EQUAL 0)
    string(APPEND failures "${page}: the browser exited with ${status}\n")
  endif()
  foreach(part IN LISTS ARGN)
    string(FIND "${dom}" "${part}" at)
    if(at EQUAL -1)
      string(APPEND failures "${page}: the DOM lacks ${part}\n")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${profile}")
  string(REPLACE ".html" ".png" image "${page}")
  string(REPLACE "/" "_" image "${image}")
  execute_process(COMMAND "${CHROMIUM}" ${flags} "--screenshot=${OUT_DIR}/${image}" "file://${OUT_DIR}/${page}"
                  OUTPUT_QUIET ERROR_QUIET TIMEOUT 180)
  file(REMOVE_RECURSE "${profile}")
  if(NOT EXISTS "${OUT_DIR}/${image}")
    string(APPEND failures "${page}: no screenshot\n")
  else()
    file(SIZE "${OUT_DIR}/${image}" bytes)
    file(READ "${OUT_DIR}/${image}" signature LIMIT 4 HEX)
    if(NOT signature STREQUAL "89504e47" OR bytes LESS 20000)
      string(APPEND failures "${page}: the screenshot is not a drawn PNG (${bytes} bytes)\n")
    endif()
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

browse(memory.html "<h2>Every tile's memory</h2>" "<h2>Tiles over time</h2>" "<h2>Bytes live per phase</h2>"
       "<rect class=\"code\"" "<rect class=\"home\"" "<rect class=\"staging\"" "free: covered by none"
       "<h2>Memory of every tile, one bar each</h2>" "id=\"memory-tile-status\">tile ")
browse(index.html "<a href=\"memory.html\">memory.html</a>" "<a href=\"compare.html\">compare.html</a>"
       "a web browser" "<pre class=\"summary\">memory profile: ${TILES} tiles")
# The demo's page: every static kind drawn (small ones at a minimum height,
# with hover text), the phase table naming physical and logical tiles and
# what each exchange feeds.
browse(demo/memory.html "<rect class=\"static_data\" x=" "<rect class=\"template_records\" x="
       "<rect class=\"run_tables\" x=" "drawn taller than its size so that it stays visible"
       "<th>cycles on the longest tile</th><th>physical tile</th><th>logical tile</th>"
       "<td class=\"text\">→ layer 0" "logical tile 0 (physical tile 0)")
browse(demo/index.html "<a href=\"trace.simulated.json\">trace.simulated.json</a>"
       "span: cycles 1,000..")
browse(compare.html "<h2>Memory</h2>" "<h2>Regions added and removed</h2>" "peak bytes live on one tile"
       "<h2>Phases in one run only</h2>" "<h2>Phase by phase</h2>" "<path class=\"before\"" "<path class=\"after\""
       "<rect class=\"single\"" "<rect class=\"more\"" "and 13 more phases in one run only")

browse(timeline.html "<canvas id=\"timeline\"" "rows by" "synchronisation" "idle")

# The timeline at 8-pixel rows, tile 77 asked for: the DOM says where it drew,
# the screenshot (taken with a network log) shows it.
set(address "file://${OUT_DIR}/timeline.html#tile=77&rows=8")
set(flags --headless --no-sandbox --disable-gpu --disable-quic --no-first-run
          --disable-background-networking --disable-component-update --disable-sync --window-size=1400,1800)
file(REMOVE_RECURSE "${OUT_DIR}/profile-timeline")
execute_process(COMMAND "${CHROMIUM}" ${flags} --user-data-dir=${OUT_DIR}/profile-timeline --dump-dom "${address}"
                OUTPUT_FILE "${OUT_DIR}/timeline_tile.dom" ERROR_QUIET TIMEOUT 180)
file(REMOVE_RECURSE "${OUT_DIR}/profile-timeline")
execute_process(COMMAND "${CHROMIUM}" ${flags} --user-data-dir=${OUT_DIR}/profile-timeline
                        "--log-net-log=${OUT_DIR}/timeline_net.json" "--screenshot=${OUT_DIR}/timeline_tile.png"
                        "${address}"
                OUTPUT_QUIET ERROR_QUIET TIMEOUT 180)
file(REMOVE_RECURSE "${OUT_DIR}/profile-timeline")
execute_process(COMMAND "${PYTHON}" "${CHECK_TIMELINE}" "${OUT_DIR}/timeline_tile.png" "${OUT_DIR}/timeline_tile.dom"
                        "${OUT_DIR}/report.json" "${OUT_DIR}/timeline_net.json" 77
                OUTPUT_VARIABLE checked ERROR_VARIABLE checked RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  string(APPEND failures "${checked}")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
