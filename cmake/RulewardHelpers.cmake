# Target helpers: every library and test gets the same standard, warnings, include root
# and sanitizer flags from here.
set(RULEWARD_WARNINGS -Wall -Wextra -Wpedantic -Wimplicit-fallthrough -Woverloaded-virtual
    -Wnon-virtual-dtor -Wcast-qual -Wformat=2 -Wundef -Wmissing-declarations)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND RULEWARD_WARNINGS -Wshadow=local)
endif()
option(RULEWARD_WERROR "Treat warnings as errors" OFF)
if(RULEWARD_WERROR)
  list(APPEND RULEWARD_WARNINGS -Werror)
endif()

set(RULEWARD_SAN_FLAGS "")
if(RULEWARD_SANITIZE)
  set(RULEWARD_SAN_FLAGS -fsanitize=${RULEWARD_SANITIZE} -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_compile_definitions(RW_DEBUG_CHECKS=1)
endif()

function(ruleward_props target)
  target_compile_options(${target} PRIVATE ${RULEWARD_WARNINGS} ${RULEWARD_SAN_FLAGS})
  target_link_options(${target} PRIVATE ${RULEWARD_SAN_FLAGS})
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()

# ruleward_library(NAME lang_scanner SRCS scanner.cc DEPS ruleward::lang_token)
# makes target ruleward_lang_scanner with alias ruleward::lang_scanner; DEPS link PUBLIC,
# PRIVATE_DEPS link PRIVATE. A library without sources is an INTERFACE target. Third-party
# dependencies are linked statically into programs made with ruleward_static_program()
# (RulewardStaticDeps.cmake).
function(ruleward_library)
  cmake_parse_arguments(A "" "NAME" "SRCS;DEPS;PRIVATE_DEPS" ${ARGN})
  set(t ruleward_${A_NAME})
  foreach(kind DEPS PRIVATE_DEPS)
    set(items "")
    foreach(dep IN LISTS A_${kind})
      ruleward_third_party_link(${dep} item)
      list(APPEND items "${item}")
    endforeach()
    set(A_${kind} "${items}")
  endforeach()
  if(A_SRCS)
    add_library(${t} STATIC ${A_SRCS})
    target_include_directories(${t} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
    target_link_libraries(${t} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    ruleward_props(${t})
  else()
    add_library(${t} INTERFACE)
    target_include_directories(${t} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
    target_link_libraries(${t} INTERFACE ${A_DEPS})
  endif()
  add_library(ruleward::${A_NAME} ALIAS ${t})
endfunction()

# ruleward_test(NAME lang_scanner_test SRCS scanner_test.cc DEPS ruleward::lang_scanner)
# makes one GoogleTest binary whose tests CTest discovers. Tests run with the source tree
# as working directory, so they can reach testdata/ by relative path.
function(ruleward_test)
  if(NOT RULEWARD_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "NAME" "SRCS;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SRCS})
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(${A_NAME} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${A_NAME} PRIVATE
      RULEWARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}" RULEWARD_BINARY_DIR="${PROJECT_BINARY_DIR}")
  ruleward_props(${A_NAME})
  gtest_discover_tests(${A_NAME} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                       DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
