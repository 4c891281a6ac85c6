# Installs the python component of the build under a staging DESTDIR and
# imports the package from the site directory there, with nothing of the
# build tree on the path.
file(REMOVE_RECURSE "${WORK_DIR}")
set(stage "${WORK_DIR}/stage")
if(IS_ABSOLUTE "${PACKAGE_DIR}")
  set(site "${stage}${PACKAGE_DIR}")
else()
  set(site "${stage}/usr/local/${PACKAGE_DIR}")
endif()

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "command failed (${result}): ${ARGV}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} -E env "DESTDIR=${stage}"
    ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /usr/local --component python)
run(${CMAKE_COMMAND} -E env "PYTHONPATH=${site}"
    ${PYTHON} -c "import quarn, sys; assert quarn.__file__.startswith(sys.argv[1]), quarn.__file__; assert quarn.f143_to_f32(0x40, 0) == 1.0; assert quarn.__version__ == sys.argv[2], quarn.__version__; import os; assert os.path.exists(os.path.join(sys.argv[1], 'quarn', 'py.typed'))"
    "${site}" "${VERSION}")
