# Test helpers: one GoogleTest executable per tests/ folder, and fuzz targets
# whose checked-in corpus is replayed by the ordinary test run.
if(RUVI_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# ruvi_add_test_folder(<name> LIBS <libs...>): every test_*.cpp of the current
# folder becomes part of one executable <name>.
function(ruvi_add_test_folder name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ENVIRONMENT "RUVI_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR};RUVI_BUILD_DIR=${PROJECT_BINARY_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# ruvi_add_fuzz_target(<name> SOURCE <file> LIBS <libs...>): the source defines
# LLVMFuzzerTestOneInput. With RUVI_FUZZ it links libFuzzer; otherwise it links a
# small driver that replays every file of corpus/<name>/ beside the source.
function(ruvi_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE" "LIBS" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(RUVI_FUZZ)
    add_executable(${name} ${ARG_SOURCE})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${ARG_SOURCE} ${PROJECT_SOURCE_DIR}/tests/fuzz_replay_main.cpp)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(NOT RUVI_FUZZ)
    add_test(NAME ${name}.corpus COMMAND ${name} ${corpus})
  endif()
endfunction()
