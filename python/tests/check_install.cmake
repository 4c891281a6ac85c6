# Installs the python component of the build into a scratch prefix and imports
# the package from there, with nothing of the build tree on the path.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "command failed (${result}): ${ARGV}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" --component python)
run(${CMAKE_COMMAND} -E env "PYTHONPATH=${prefix}/${PACKAGE_DIR}"
    ${PYTHON} -c "import quarn, sys; assert quarn.__file__.startswith(sys.argv[1]), quarn.__file__; assert quarn.f143_to_f32(0x40, 0) == 1.0"
    "${prefix}/${PACKAGE_DIR}")
