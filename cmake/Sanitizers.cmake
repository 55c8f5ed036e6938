# Sanitizer builds (KORVANTA_SANITIZE, the "asan" and "tsan" presets): every
# test runs with options that make any report fail it. CTest reads the file
# written here before it starts a test, so the options reach every test and
# every program a test starts (korvanta, korvanta-capture, korvanta-reg).
# Leak reports from third-party libraries are silenced by name in
# tests/sanitizers/lsan.supp; the project's own code gets no suppressions.
if(NOT KORVANTA_SANITIZE)
  return()
endif()

set(kv_supp ${PROJECT_SOURCE_DIR}/tests/sanitizers)
set(kv_env
  "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:check_initialization_order=1:strict_init_order=1"
  "LSAN_OPTIONS=suppressions=${kv_supp}/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${kv_supp}/tsan.supp")
set(kv_script "# Written by cmake/Sanitizers.cmake: options for every test.\n")
foreach(assignment ${kv_env})
  string(REGEX MATCH "^[A-Z_]+" kv_name "${assignment}")
  string(LENGTH "${kv_name}=" kv_skip)
  string(SUBSTRING "${assignment}" ${kv_skip} -1 kv_value)
  string(APPEND kv_script "set(ENV{${kv_name}} \"${kv_value}\")\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/sanitizer_env.cmake "${kv_script}")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
             ${CMAKE_BINARY_DIR}/sanitizer_env.cmake)
