# What every test (and every program it starts) runs with: the sanitizers'
# options and suppressions of third-party code. In a thread-checker build the
# toolkit runs on its "Platform" threader, which makes and joins its threads
# for every call: the checker sees that order, but not the completions of the
# toolkit's thread pool (inside its library, which is not instrumented), and
# would report every pooled filter as a race. VLN_TSAN_OPTIONS adds options of
# the checker's own (log_path=..., to count its reports).
set(VLN_TSAN_OPTIONS "" CACHE STRING "More ThreadSanitizer options for the test runs of a VLN_TSAN build")
set(VLN_TEST_ENVIRONMENT
  "ASAN_OPTIONS=detect_leaks=1"
  "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/Tests/sanitizer/lsan.supp")
if(VLN_TSAN)
  list(APPEND VLN_TEST_ENVIRONMENT "ITK_GLOBAL_DEFAULT_THREADER=Platform"
    "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/Tests/sanitizer/tsan.supp ${VLN_TSAN_OPTIONS}")
endif()

# vln_add_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable registered as one CTest test with a subsystem label.
function(vln_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "VLN_BIN_DIR=${CMAKE_BINARY_DIR}/bin;VLN_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/tests;${VLN_TEST_ENVIRONMENT}")
endfunction()

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
endif()

# vln_add_qt_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...>)
# One QTest executable of window code, registered as one CTest test. It runs
# on the offscreen platform, so no display is needed, and its main (see
# Tests/Support/Qt/QtTestMain.h) gives it a settings folder of its own, so the
# user's own settings are never read or written.
function(vln_add_qt_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${T_LIBS} VLNQtTestSupport Qt5::Test Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}.config;LC_ALL=C.UTF-8;VLN_BIN_DIR=${CMAKE_BINARY_DIR}/bin;VLN_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/tests;${VLN_TEST_ENVIRONMENT}")
endfunction()

# vln_add_screenshot_driver(<name> SOURCES <files...> LIBS <targets...>)
# A program that drives one window through the states worth looking at and
# saves a PNG of each into the folder named by its first argument. The
# "screenshots" target builds them all; scripts/screenshots.sh runs them.
if(NOT TARGET screenshots)
  add_custom_target(screenshots)
endif()
function(vln_add_screenshot_driver name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/screenshot-drivers")
  target_link_libraries(${name} PRIVATE ${T_LIBS} VLNQtTestSupport Qt5::Test Threads::Threads)
  add_dependencies(screenshots ${name})
endfunction()
