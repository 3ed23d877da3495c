# Each subsystem is one library target built from the sources of its folder.
# Sources are globbed so that adding a file never means editing a shared list;
# test/, bench/ and fuzz/ folders are left to the test and fuzz helpers below.

function(_project_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cc ${dir}/*.cpp ${dir}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/(test|bench|fuzz|testdata)/")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# project_library(<name> [DIR <dir>] [INCLUDE <dir>...] [DEPS <targets>...] [SHARED])
function(project_library name)
  cmake_parse_arguments(A "SHARED" "DIR" "INCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  _project_sources(srcs ${A_DIR})
  if(NOT A_INCLUDE)
    set(A_INCLUDE ${A_DIR})
  endif()
  if(srcs)
    if(A_SHARED)
      add_library(${name} SHARED ${srcs})
    else()
      add_library(${name} STATIC ${srcs})
    endif()
    target_include_directories(${name} PUBLIC ${A_INCLUDE})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${A_INCLUDE})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# project_tests(<library> [DIR <dir>] [DEPS <targets>...] [LABELS <labels>...])
# One GoogleTest executable per subsystem, from the test/ folder beside the code.
function(project_tests lib)
  if(NOT COMPAT_PROBE_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "DIR" "DEPS;LABELS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR}/test)
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${A_DIR}/*.cc ${A_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(exe ${lib}_test)
  add_executable(${exe} ${srcs})
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test_bin)
  target_include_directories(${exe} PRIVATE ${A_DIR})
  target_link_libraries(${exe} PRIVATE ${lib} ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${exe} PRIVATE
    PROJECT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    PROJECT_BINARY_DIR="${PROJECT_BINARY_DIR}"
    PROGRAM_DIR="${PROGRAM_DIR}")
  add_test(NAME ${exe} COMMAND ${exe})
  set_tests_properties(${exe} PROPERTIES LABELS "unit;${A_LABELS}" TIMEOUT 900)
endfunction()

# In a fuzzing build every library, tool and harness carries the coverage instrumentation
# and the address and undefined-behaviour checks: a harness guided only by its own file
# runs blind through the parsers it attacks. An undefined-behaviour report stops the run
# like any other finding.
if(COMPAT_PROBE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  set(COMPAT_PROBE_FUZZ_SMOKE_SECONDS 10 CACHE STRING "Seconds each fuzzer runs under the fuzz label")
  set(COMPAT_PROBE_FUZZ_LONG_SECONDS 300 CACHE STRING "Seconds each fuzzer runs under the fuzz-long label")
endif()

# project_fuzzer(<name> <source> DEPS <targets>... [CORPUS <dir>] [DICT <file>])
# A libFuzzer target. Its seed corpus is CORPUS, by default corpus/<name>/ beside the
# source, and its dictionary DICT, by default <name>.dict beside the source when there is
# one. Two tests run it: a short smoke run under the "fuzz" label and a run of minutes
# under "fuzz-long"; neither is in the default test run. What a run learns goes into the
# build folder, never into the seeds of the tree.
function(project_fuzzer name source)
  if(NOT COMPAT_PROBE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS;DICT" "DEPS" ${ARGN})
  get_filename_component(source_dir ${source} DIRECTORY)
  if(NOT A_CORPUS)
    set(A_CORPUS ${source_dir}/corpus/${name})
  endif()
  if(NOT A_DICT AND EXISTS ${source_dir}/${name}.dict)
    set(A_DICT ${source_dir}/${name}.dict)
  endif()
  add_executable(${name} ${source})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz_bin)

  set(work ${CMAKE_BINARY_DIR}/fuzz_corpus/${name})
  file(MAKE_DIRECTORY ${work})
  set(options -rss_limit_mb=2048 -timeout=25 -print_final_stats=1
              -artifact_prefix=${CMAKE_BINARY_DIR}/fuzz_findings/${name}-)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz_findings)
  if(A_DICT)
    list(APPEND options -dict=${A_DICT})
  endif()
  set(seeds)
  if(EXISTS ${A_CORPUS})
    set(seeds ${A_CORPUS})
  endif()
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${COMPAT_PROBE_FUZZ_SMOKE_SECONDS} ${options} ${work} ${seeds})
  set_tests_properties(${name} PROPERTIES LABELS "fuzz")
  add_test(NAME ${name}_long
           COMMAND ${name} -max_total_time=${COMPAT_PROBE_FUZZ_LONG_SECONDS} ${options} ${work} ${seeds})
  math(EXPR long_timeout "${COMPAT_PROBE_FUZZ_LONG_SECONDS} + 600")
  set_tests_properties(${name}_long PROPERTIES LABELS "fuzz-long" TIMEOUT ${long_timeout})
endfunction()

# project_benchmark(<name> <sources>... DEPS <targets>...)
function(project_benchmark name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench_bin)
endfunction()

# project_use_crypto_module(<target>...): the program loads the crypto module from the
# "aes256" folder beside it; a test or fuzz program that runs the real module gets the same
# folder beside it (a link to the program folder's) and is built after the module.
function(project_use_crypto_module)
  foreach(target ${ARGN})
    if(NOT TARGET ${target})
      continue()
    endif()
    add_dependencies(${target} tesvor)
    get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    if(NOT EXISTS ${dir}/aes256 AND NOT IS_SYMLINK ${dir}/aes256)
      file(CREATE_LINK ${PROGRAM_DIR}/aes256 ${dir}/aes256 SYMBOLIC)
    endif()
  endforeach()
endfunction()
