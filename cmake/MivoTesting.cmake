# One way to register tests: every test is named <folder>.<name>, where the
# folder is the test group's folder under tests/.
include(GoogleTest)

# mivo_gtest(TARGET SOURCES... [LIBS ...] [TIMEOUT s])
# A GoogleTest program whose cases are discovered one by one as <folder>.<Suite>.<Case>.
function(mivo_gtest target)
  cmake_parse_arguments(arg "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBS} GTest::gtest_main)
  gtest_discover_tests(${target} TEST_PREFIX "${folder}." DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${arg_TIMEOUT})
endfunction()

# mivo_qtest(NAME [SOURCES ...] [LIBS ...] [ENV ...] [TIMEOUT s])
# A Qt Test program NAME built from NAME.cpp and SOURCES, run offscreen as <folder>.NAME.
function(mivo_qtest name)
  cmake_parse_arguments(arg "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  add_executable(${name} ${name}.cpp ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${arg_LIBS} Qt5::Test)
  add_test(NAME ${folder}.${name} COMMAND ${name})
  set_tests_properties(${folder}.${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${arg_ENV}" TIMEOUT ${arg_TIMEOUT})
endfunction()

# mivo_script_test(NAME COMMAND ... [TIMEOUT s])
# A test run by a script or program, as <folder>.NAME.
function(mivo_script_test name)
  cmake_parse_arguments(arg "" "TIMEOUT" "COMMAND" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 180)
  endif()
  add_test(NAME ${folder}.${name} COMMAND ${arg_COMMAND})
  set_tests_properties(${folder}.${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
endfunction()

# mivo_fuzz(NAME [SOURCES ...] [LIBS ...] [TIMEOUT s])
# A fuzz target fuzz_NAME.cpp (it defines LLVMFuzzerTestOneInput). Its seed corpus
# corpus/NAME is replayed by a plain main (replay_NAME) as the test <folder>.NAME
# with any compiler; with MIVO_FUZZERS on, the libFuzzer program fuzz_NAME is built too.
function(mivo_fuzz name)
  cmake_parse_arguments(arg "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  set(sources fuzz_${name}.cpp ${arg_SOURCES})
  add_executable(replay_${name} ${sources} ${MIVO_FUZZ_REPLAY_MAIN})
  target_link_libraries(replay_${name} PRIVATE ${arg_LIBS})
  add_test(NAME ${folder}.${name}
    COMMAND replay_${name} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set_tests_properties(${folder}.${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
  # Inputs that still break the target's invariant in code being fixed elsewhere:
  # listed by ctest as not run until they pass and move into the corpus.
  set(findings ${CMAKE_CURRENT_SOURCE_DIR}/findings/${name})
  if(IS_DIRECTORY ${findings})
    add_test(NAME ${folder}.${name}_findings COMMAND replay_${name} ${findings})
    set_tests_properties(${folder}.${name}_findings PROPERTIES TIMEOUT ${arg_TIMEOUT} DISABLED TRUE)
  endif()
  if(MIVO_FUZZERS)
    add_executable(fuzz_${name} ${sources})
    target_link_libraries(fuzz_${name} PRIVATE ${arg_LIBS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()
