# The Windows programs under Wine, run from the Linux side by the Linux build's harness
# (wine_parity_tests, built by the default preset in BINEVAL_HOST_BUILD) beside the Linux build's
# programs. holdOpen is the other program that holds a file open without sharing it.
set(BINEVAL_HOST_BUILD "${PROJECT_SOURCE_DIR}/build/default" CACHE PATH
    "The Linux build whose programs and harness the Windows programs are compared with")

add_executable(holdOpen windows/holdOpen.cpp)
target_link_libraries(holdOpen PRIVATE shell32)
set_target_properties(holdOpen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

# Wine starts slowly: the cases run in shards side by side.
set(wineParityShards 4)
math(EXPR lastShard "${wineParityShards} - 1")
foreach(shard RANGE ${lastShard})
  add_test(NAME wineParity.${shard} COMMAND ${BINEVAL_HOST_BUILD}/tests/wine_parity_tests
                                             --gtest_brief=1)
  set_tests_properties(wineParity.${shard} PROPERTIES ENVIRONMENT
    "GTEST_TOTAL_SHARDS=${wineParityShards};GTEST_SHARD_INDEX=${shard};BINEVAL_WINE_RUN=${PROJECT_SOURCE_DIR}/tools/wine-run;BINEVAL_WINE_PREFIX=${PROJECT_BINARY_DIR}/wine-prefix;BINEVAL_WINDOWS_DIR=${PROJECT_BINARY_DIR};BINEVAL_LINUX_DIR=${BINEVAL_HOST_BUILD};BINEVAL_EXAMPLES_DIR=${PROJECT_SOURCE_DIR}/examples")
endforeach()

# The zip that cpack makes.
add_test(NAME packaging.zip COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/zip_test.sh
                                    ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
