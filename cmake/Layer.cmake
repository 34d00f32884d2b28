# corvexa_layer(NAME DEPS ... PRIVATE_DEPS ...): one static library per
# src/<layer> folder, built from every .cpp below it. DEPS are the layers and
# libraries whose headers the layer's own headers include; PRIVATE_DEPS are
# libraries used only inside its .cpp files. Files are globbed so that adding a
# file needs no edit here.
function(corvexa_layer name)
  cmake_parse_arguments(L "" "" "DEPS;PRIVATE_DEPS;PCH" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT _srcs)
    return()
  endif()
  add_library(corvexa_${name} STATIC ${_srcs})
  target_include_directories(corvexa_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(corvexa_${name} PRIVATE ${CORVEXA_WARNINGS})
  target_link_libraries(corvexa_${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  if(L_PCH)
    target_precompile_headers(corvexa_${name} PRIVATE ${L_PCH})
  endif()
endfunction()

# corvexa_test_suite(NAME DEPS ...): one GoogleTest program per tests/<layer>
# folder; CTest discovers its cases when the tests run, not at build time.
function(corvexa_test_suite name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name}_tests ${_srcs})
  target_compile_options(${name}_tests PRIVATE ${CORVEXA_WARNINGS})
  target_link_libraries(${name}_tests PRIVATE ${T_DEPS} GTest::gmock corvexa_test_main)
  target_compile_definitions(${name}_tests PRIVATE
    CORVEXA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()
