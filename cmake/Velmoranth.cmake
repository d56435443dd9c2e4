# Shared build helpers.

# The runtime and the kernel must round every operation by itself: no fused
# multiply-add, and no SLP vectoriser, which at -O2 merges two adjacent
# "round to single precision, store as double" assignments into one vector
# store and drops both roundings.
set(VELMORANTH_EXACT_FP_FLAGS -ffp-contract=off -fno-tree-slp-vectorize)

function(velmoranth_exact_fp target)
  target_compile_options(${target} PRIVATE ${VELMORANTH_EXACT_FP_FLAGS})
endfunction()

# velmoranth_add_tests(NAME name SOURCES ... LIBS ... [LABELS ...] [NO_SANITIZER])
# One GoogleTest executable; every test in it becomes a CTest test.
# NO_SANITIZER leaves the executable out of sanitizer builds (tests that
# replace the global allocator, for instance).
function(velmoranth_add_tests)
  cmake_parse_arguments(T "NO_SANITIZER" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_NO_SANITIZER AND (VELMORANTH_SANITIZE OR VELMORANTH_TSAN))
    return()
  endif()
  find_package(GTest REQUIRED)
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  include(GoogleTest)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VELMORANTH_SOURCE_DIR=${PROJECT_SOURCE_DIR}" LABELS "${T_LABELS}")
endfunction()

# velmoranth_ardour_scan_mode(out_var)
# The MODE argument of tests/platform/vst3/ardour_scan_test.sh for this build:
# "plain"; in the sanitizer build "preload=" and the sanitizer's shared
# runtime, which lets the uninstrumented scanner load an instrumented module;
# "tsan" (skipped) in a ThreadSanitizer build.
function(velmoranth_ardour_scan_mode out_var)
  set(mode plain)
  if(VELMORANTH_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(mode "preload=${asan_runtime}")
  elseif(VELMORANTH_TSAN)
    set(mode tsan)
  endif()
  set(${out_var} ${mode} PARENT_SCOPE)
endfunction()

# velmoranth_add_fuzzer(name SOURCES ... LIBS ...)
# One libFuzzer harness, the executable <name>_fuzz in the build's fuzz/
# folder; its seed corpus lives in tests/fuzz/corpus/<name>/. Built only in
# a tree configured with -DVELMORANTH_FUZZ=ON (clang), as part of the target
# velmoranth_fuzzers; scripts/fuzz.sh builds and runs them all.
function(velmoranth_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VELMORANTH_FUZZ)
    return()
  endif()
  add_executable(${name}_fuzz ${F_SOURCES})
  target_link_libraries(${name}_fuzz PRIVATE ${F_LIBS})
  target_include_directories(${name}_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name}_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
    message(FATAL_ERROR "fuzz harness ${name} has no seed corpus in tests/fuzz/corpus/${name}")
  endif()
  if(NOT TARGET velmoranth_fuzzers)
    add_custom_target(velmoranth_fuzzers)
  endif()
  add_dependencies(velmoranth_fuzzers ${name}_fuzz)
endfunction()
