# Test helpers: one GoogleTest executable per tests/ folder, and fuzz targets
# whose checked-in corpus is replayed by the ordinary test run.
# 0: one CTest entry per test (handy for -R filters while developing);
# N > 0: each test executable runs whole, split into N shards.
set(RUVI_TEST_SHARDS 0 CACHE STRING "Shards per test executable (0: one CTest entry per test)")
# Test sources compiled together, this many to one object: the headers,
# GoogleTest's templates and every inline function they use are then compiled
# once per group instead of once per source, which takes a third off the
# suites' compile time in a cold sanitizer build. 1 compiles every source on
# its own. A source's own names must therefore differ from those of the other
# sources of its folder; where they did not, the source keeps them in a
# namespace named after itself.
set(RUVI_TEST_SOURCES_PER_OBJECT 8 CACHE STRING "Test sources compiled together into one object (1: each alone)")

if(RUVI_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# Every test has a ctest time-out of its own (TIMEOUT, which a ctest
# --timeout does not override) and below it a time limit of the test's own,
# RUVI_TEST_TIME_LIMIT (tests/time_limit.h, time_limit.py, time_limit.bash),
# which ends it first and says what ran and where each of its threads
# waited: ctest's time-out ends a test without a word. Between the two lie
# RUVI_TEST_REPORT_SECONDS for the report: gdb's bound (kGdbSeconds in
# time_limit.h, 20 s) and a moment. The test time_limits (tests/support/)
# checks that every registered test has both.
set(RUVI_TEST_TIMEOUT 300)
set(RUVI_TEST_REPORT_SECONDS 30)

# ruvi_test_time_limit(<test> [TIMEOUT <seconds>]): after the test's other
# properties, since its ENVIRONMENT is added to.
function(ruvi_test_time_limit test)
  cmake_parse_arguments(ARG "" "TIMEOUT" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${RUVI_TEST_TIMEOUT})
  endif()
  math(EXPR limit "${ARG_TIMEOUT} - ${RUVI_TEST_REPORT_SECONDS}")
  if(limit LESS 1)
    message(FATAL_ERROR "${test}: a TIMEOUT of ${ARG_TIMEOUT} s leaves no time limit below it")
  endif()
  set_property(TEST ${test} PROPERTY TIMEOUT ${ARG_TIMEOUT})
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "RUVI_TEST_TIME_LIMIT=${limit}")
endfunction()

# ruvi_group_test_sources(<name> <list variable>): replaces the sources in the
# list with files in the build directory that each include up to
# RUVI_TEST_SOURCES_PER_OBJECT of them. They are included by their path below
# tests/ (on every suite's include path), not an absolute one, so that the
# compiler cache still serves a clone of the tree in another folder.
function(ruvi_group_test_sources name list)
  set(sources ${${list}})
  list(LENGTH sources count)
  if(RUVI_TEST_SOURCES_PER_OBJECT LESS 2 OR count LESS 2)
    return()
  endif()
  list(SORT sources)
  set(grouped)
  set(content "")
  set(index 0)
  set(in_group 0)
  math(EXPR last "${count} - 1")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/tests ${source})
    string(APPEND content "#include \"${relative}\"\n")
    math(EXPR in_group "${in_group} + 1")
    list(FIND sources ${source} position)
    if(in_group EQUAL RUVI_TEST_SOURCES_PER_OBJECT OR position EQUAL last)
      set(group ${CMAKE_CURRENT_BINARY_DIR}/${name}_sources_${index}.cpp)
      # Written only when it changes, so that a new configure run rebuilds nothing.
      file(CONFIGURE OUTPUT ${group} CONTENT "${content}" @ONLY)
      list(APPEND grouped ${group})
      math(EXPR index "${index} + 1")
      set(content "")
      set(in_group 0)
    endif()
  endforeach()
  set(${list} ${grouped} PARENT_SCOPE)
endfunction()

# ruvi_add_test_folder(<name> [SHARD_FACTOR <n>] LIBS <libs...>): every
# test_*.cpp of the current folder becomes part of one executable <name>. A
# folder whose tests take many times as long as the others' runs in n times
# as many shards, so that no shard nears the run's time limit on a busy
# two-core machine.
function(ruvi_add_test_folder name)
  if(NOT RUVI_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SHARD_FACTOR" "LIBS" ${ARGN})
  if(NOT ARG_SHARD_FACTOR)
    set(ARG_SHARD_FACTOR 1)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  if(NOT sources)
    return()
  endif()
  # The two directories are compiled into one small object of their own: were
  # they defined for every test source, no object would be shared by the
  # compiler cache between two clones of the tree.
  add_library(${name}_env OBJECT ${PROJECT_SOURCE_DIR}/tests/test_env_defaults.cpp)
  target_compile_definitions(${name}_env PRIVATE RUVI_DEFAULT_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}"
                                                 RUVI_DEFAULT_BUILD_DIR="${PROJECT_BINARY_DIR}"
                                                 RUVI_DEFAULT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  ruvi_group_test_sources(${name} sources)
  add_executable(${name} ${sources} $<TARGET_OBJECTS:${name}_env>)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # For the check that no two tests share a name (tests/test_names_test.py).
  set_property(GLOBAL APPEND PROPERTY RUVI_TEST_PROGRAMS ${name})
  set(test_env "RUVI_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR};RUVI_BUILD_DIR=${PROJECT_BINARY_DIR};RUVI_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(RUVI_TEST_SHARDS GREATER 0)
    # Whole-binary runs split into shards: one process per shard instead of one
    # per test keeps the sanitizer start-up cost out of every single test.
    math(EXPR shards "${RUVI_TEST_SHARDS} * ${ARG_SHARD_FACTOR}")
    math(EXPR last "${shards} - 1")
    foreach(index RANGE 0 ${last})
      add_test(NAME ${name}.shard${index} COMMAND ${name} --gtest_brief=1
               WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
      set_tests_properties(${name}.shard${index} PROPERTIES
        ENVIRONMENT "${test_env};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
      ruvi_test_time_limit(${name}.shard${index})
    endforeach()
  else()
    # The environment comes from test_env_defaults.cpp here: discovery splits
    # list-valued properties apart. The time limit is one variable.
    math(EXPR limit "${RUVI_TEST_TIMEOUT} - ${RUVI_TEST_REPORT_SECONDS}")
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${RUVI_TEST_TIMEOUT} ENVIRONMENT RUVI_TEST_TIME_LIMIT=${limit})
  endif()
endfunction()

# With RUVI_FUZZ, the target fuzz_targets builds every fuzz target and nothing
# else: scripts/fuzz and CI need no program, library or tool beyond them.
if(RUVI_FUZZ)
  add_custom_target(fuzz_targets)
endif()

# ruvi_add_fuzz_target(<name> SOURCE <file> LIBS <libs...>): the source defines
# LLVMFuzzerTestOneInput. With RUVI_FUZZ it links libFuzzer; otherwise it links a
# small driver that replays every file of corpus/<name>/ beside the source.
function(ruvi_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE" "LIBS" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(RUVI_FUZZ)
    add_executable(${name} ${ARG_SOURCE})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_targets ${name})
  else()
    add_executable(${name} ${ARG_SOURCE} ${PROJECT_SOURCE_DIR}/tests/fuzz_replay_main.cpp)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(NOT RUVI_FUZZ)
    add_test(NAME ${name}.corpus COMMAND ${name} ${corpus})
    ruvi_test_time_limit(${name}.corpus)
  endif()
endfunction()
