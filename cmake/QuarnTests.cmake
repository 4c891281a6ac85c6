# How every test folder wires its GoogleTest executable: one call of
# quarn_add_tests() per executable.
#
#   quarn_add_tests(NAME <executable> TEST <ctest name>
#                   SOURCES <test sources...>
#                   LIBRARIES <targets the tests link...>
#                   [INCLUDES <extra include folders...>]
#                   [DEFINITIONS <compile definitions...>]
#                   [LABELS <ctest labels...>]
#                   [EXHAUSTIVE <ctest name>]
#                   [NO_SANITIZED])
#
# adds
# - the executable <executable>, built as the rest of the build (optimised in
#   the release preset), and the test <ctest name> with LABELS. Tests whose
#   name contains "Exhaustive" sweep whole input spaces: they are left out of
#   it, and with EXHAUSTIVE run as their own test labelled `exhaustive`,
#   never under the sanitizers;
# - with QUARN_SANITIZER_TESTS, the same tests under the address and
#   undefined-behaviour sanitizers: <executable>_sanitized, linked with
#   sanitized twins of the project's libraries in LIBRARIES (each library
#   compiled again with the sanitizer flags, together with the project
#   libraries it links, see quarn_sanitized_twin), as the test
#   <ctest name>_sanitized with LABELS and `sanitized`; not with
#   NO_SANITIZED (for tests whose sanitized build costs more than the test run
#   can spend: the whole tree under the sanitizers is the asan preset).
#
# GoogleTest (gtest, gmock and gtest_main) is linked to every executable.
# Each test runs with a temporary folder of its own (TMPDIR).

find_package(GTest REQUIRED)

set(QUARN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
# Compile options of everything built for the sanitized tests. GCC 12 reports
# spurious maybe-uninitialized warnings for code under the sanitizers'
# instrumentation; every other warning stays an error.
set(QUARN_SANITIZED_COMPILE_OPTIONS -Wno-maybe-uninitialized -O1 -g ${QUARN_SANITIZER_FLAGS})

# quarn_sanitized_twin(<target> <variable>) sets <variable> to the target the
# sanitized tests link instead of <target>. An imported target (GoogleTest,
# Threads, nlohmann-json, CLI11) stands for itself; a library of the project
# (an alias is followed to its target) gets a twin, <target>_sanitized, made
# on first use: the same sources, include folders, compile options,
# definitions and features, compiled with the sanitizer flags, and linking
# the twins of the project libraries it links. So a test executable never
# links a library twice, once instrumented and once not.
function(quarn_sanitized_twin target variable)
  if(NOT TARGET ${target})
    # A plain library name or linker flag.
    set(${variable} ${target} PARENT_SCOPE)
    return()
  endif()
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(aliased)
    set(target ${aliased})
  endif()
  get_target_property(imported ${target} IMPORTED)
  if(imported)
    set(${variable} ${target} PARENT_SCOPE)
    return()
  endif()
  set(twin ${target}_sanitized)
  set(${variable} ${twin} PARENT_SCOPE)
  if(TARGET ${twin})
    return()
  endif()

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    add_library(${twin} INTERFACE)
    set(scopes INTERFACE)
  elseif(type STREQUAL "STATIC_LIBRARY")
    # Relative source paths are relative to the library's folder.
    get_target_property(target_sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(sources "")
    foreach(source IN LISTS target_sources)
      if(NOT source MATCHES "^\\$<")
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}")
      endif()
      list(APPEND sources "${source}")
    endforeach()
    add_library(${twin} STATIC ${sources})
    set(scopes "" INTERFACE)
  else()
    message(FATAL_ERROR "quarn_sanitized_twin: ${target} is a ${type}; the sanitized tests link static and "
      "interface libraries only")
  endif()

  # The folders of the public header sets are include folders of the library
  # and of its users.
  get_target_property(header_sets ${target} INTERFACE_HEADER_SETS)
  if(header_sets)
    foreach(set IN LISTS header_sets)
      if(set STREQUAL "HEADERS")
        get_target_property(header_dirs ${target} HEADER_DIRS)
      else()
        get_target_property(header_dirs ${target} HEADER_DIRS_${set})
      endif()
      target_include_directories(${twin} PUBLIC ${header_dirs})
    endforeach()
  endif()

  foreach(scope IN LISTS scopes)
    if(scope STREQUAL "")
      set(prefix "")
    else()
      set(prefix "${scope}_")
    endif()
    foreach(property IN ITEMS INCLUDE_DIRECTORIES COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FEATURES)
      get_target_property(values ${target} ${prefix}${property})
      if(values)
        set_property(TARGET ${twin} APPEND PROPERTY ${prefix}${property} ${values})
      endif()
    endforeach()
    # Linked libraries, each replaced by its twin. A private dependency of a
    # static library is also listed among its interface as $<LINK_ONLY:...>;
    # build-tree-only ones as $<BUILD_INTERFACE:...>: the twin is never
    # installed, so it takes both as plain dependencies.
    get_target_property(libraries ${target} ${prefix}LINK_LIBRARIES)
    if(libraries)
      set(twins "")
      foreach(library IN LISTS libraries)
        if(library MATCHES "^::@")
          continue()
        endif()
        while(library MATCHES "^\\$<(LINK_ONLY|BUILD_INTERFACE):(.*)>$")
          set(library "${CMAKE_MATCH_2}")
        endwhile()
        quarn_sanitized_twin(${library} library_twin)
        list(APPEND twins ${library_twin})
      endforeach()
      set_property(TARGET ${twin} APPEND PROPERTY ${prefix}LINK_LIBRARIES ${twins})
    endif()
  endforeach()
  # Targets the library waits for (generated sources, for instance).
  get_target_property(dependencies ${target} MANUALLY_ADDED_DEPENDENCIES)
  if(dependencies)
    add_dependencies(${twin} ${dependencies})
  endif()
  if(type STREQUAL "STATIC_LIBRARY")
    target_compile_options(${twin} PRIVATE ${QUARN_SANITIZED_COMPILE_OPTIONS})
  endif()
endfunction()

# quarn_test_with_own_tmpdir(<test> <command...>) adds the test with a
# temporary folder of its own (TMPDIR, which std::filesystem's
# temp_directory_path() returns), so that the optimised and the sanitized
# runs of the same tests, run at once by ctest -j, never share a scratch path.
function(quarn_test_with_own_tmpdir test)
  set(folder "${CMAKE_CURRENT_BINARY_DIR}/tmp/${test}")
  file(MAKE_DIRECTORY "${folder}")
  add_test(NAME ${test} COMMAND ${ARGN})
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "TMPDIR=${folder}")
endfunction()

function(quarn_add_tests)
  cmake_parse_arguments(PARSE_ARGV 0 TESTS "NO_SANITIZED" "NAME;TEST;EXHAUSTIVE" "SOURCES;LIBRARIES;INCLUDES;DEFINITIONS;LABELS")
  if(NOT TESTS_NAME OR NOT TESTS_TEST OR NOT TESTS_SOURCES)
    message(FATAL_ERROR "quarn_add_tests: NAME, TEST and SOURCES are required")
  endif()
  set(gtest GTest::gtest GTest::gmock GTest::gtest_main)

  add_executable(${TESTS_NAME} ${TESTS_SOURCES})
  target_link_libraries(${TESTS_NAME} PRIVATE ${TESTS_LIBRARIES} ${gtest})
  target_include_directories(${TESTS_NAME} PRIVATE ${TESTS_INCLUDES})
  target_compile_definitions(${TESTS_NAME} PRIVATE ${TESTS_DEFINITIONS})
  target_compile_options(${TESTS_NAME} PRIVATE ${QUARN_WARNINGS})
  quarn_test_with_own_tmpdir(${TESTS_TEST} ${TESTS_NAME} --gtest_filter=-*Exhaustive*)
  if(TESTS_LABELS)
    set_tests_properties(${TESTS_TEST} PROPERTIES LABELS "${TESTS_LABELS}")
  endif()
  if(TESTS_EXHAUSTIVE)
    quarn_test_with_own_tmpdir(${TESTS_EXHAUSTIVE} ${TESTS_NAME} --gtest_filter=*Exhaustive*)
    set_tests_properties(${TESTS_EXHAUSTIVE} PROPERTIES LABELS exhaustive TIMEOUT 1500)
  endif()

  if(NOT QUARN_SANITIZER_TESTS OR TESTS_NO_SANITIZED)
    return()
  endif()
  set(libraries "")
  foreach(library IN LISTS TESTS_LIBRARIES)
    quarn_sanitized_twin(${library} twin)
    list(APPEND libraries ${twin})
  endforeach()
  set(sanitized ${TESTS_NAME}_sanitized)
  add_executable(${sanitized} ${TESTS_SOURCES})
  target_link_libraries(${sanitized} PRIVATE ${libraries} ${gtest})
  target_include_directories(${sanitized} PRIVATE ${TESTS_INCLUDES})
  target_compile_definitions(${sanitized} PRIVATE ${TESTS_DEFINITIONS})
  target_compile_options(${sanitized} PRIVATE ${QUARN_WARNINGS} ${QUARN_SANITIZED_COMPILE_OPTIONS})
  target_link_options(${sanitized} PRIVATE ${QUARN_SANITIZER_FLAGS})
  quarn_test_with_own_tmpdir(${TESTS_TEST}_sanitized ${sanitized} --gtest_filter=-*Exhaustive*)
  set_tests_properties(${TESTS_TEST}_sanitized PROPERTIES LABELS "${TESTS_LABELS};sanitized")
  set_property(TEST ${TESTS_TEST}_sanitized APPEND PROPERTY ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
