# orvana_library(<target> [WIDGETS] DEPS <libs...>)
# One library per source folder: every .cpp and .h of the calling folder (not its subfolders).
function(orvana_library target)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    target_compile_definitions(${target} PRIVATE ORVANA_VERSION="${PROJECT_VERSION}")
endfunction()

# orvana_test(<target> LABELS <labels...> DEPS <libs...> [GUI] [FIXTURES <ctest fixtures...>])
# One test executable per library; every gtest case becomes one CTest test with the given labels.
# FIXTURES names CTest fixtures (servers started for the tests, see tests/peers) the tests need.
function(orvana_test target)
    cmake_parse_arguments(ARG "GUI" "" "LABELS;DEPS;SOURCES;FIXTURES" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    add_executable(${target} ${sources} ${ARG_SOURCES})
    if(ARG_GUI)
        set(main orvana_test_main_gui)
    else()
        set(main orvana_test_main_core)
    endif()
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} ${main} GTest::gtest GTest::gmock)
    target_compile_definitions(${target} PRIVATE
        ORVANA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        ORVANA_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
        ORVANA_BUILD_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300
                   ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    # Lists (several labels or fixtures) do not survive gtest_discover_tests' PROPERTIES: they are set on
    # the discovered tests by a file that CTest reads after the discovery.
    set(list_properties "${CMAKE_CURRENT_BINARY_DIR}/${target}_list_properties.cmake")
    file(WRITE "${list_properties}"
        "if(${target}_TESTS)\n"
        "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\" FIXTURES_REQUIRED \"${ARG_FIXTURES}\")\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${list_properties}")
endfunction()

# orvana_fuzz_target(<name> SOURCES <entry point sources...> DEPS <libs...> CORPUS <seed folders...>
#                    [DICT <libFuzzer dictionary>] [RUNS <n>] [SEED <s>] [LABELS <labels...>])
# A fuzz entry point (LLVMFuzzerTestOneInput). With the project's compiler it is linked to the seeded
# driver of tests/support and run briefly as the CTest test "<Name>Fuzz.SeedsAndSeededMutations": the seed
# corpus and a fixed number of seeded mutations. Configured with -DORVANA_LIBFUZZER=ON and clang (see
# scripts/fuzz), it becomes the libFuzzer program <name>_fuzzer for longer runs instead.
function(orvana_fuzz_target name)
    cmake_parse_arguments(ARG "" "DICT;RUNS;SEED;TEST" "SOURCES;DEPS;CORPUS;LABELS" ${ARGN})
    if(ORVANA_LIBFUZZER)
        add_executable(${name}_fuzzer ${ARG_SOURCES})
        target_link_libraries(${name}_fuzzer PRIVATE ${ARG_DEPS})
        target_compile_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer,address)
        target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer,address)
        return()
    endif()
    if(NOT ARG_RUNS)
        set(ARG_RUNS 3000)
    endif()
    if(NOT ARG_SEED)
        set(ARG_SEED 20100501)
    endif()
    set(dict_argument "")
    if(ARG_DICT)
        set(dict_argument "--dict=${ARG_DICT}")
    endif()
    add_executable(${name}_fuzz_driver ${ARG_SOURCES} "${CMAKE_SOURCE_DIR}/tests/support/FuzzDriver.cpp")
    target_link_libraries(${name}_fuzz_driver PRIVATE ${ARG_DEPS} Qt6::Core)
    add_test(NAME ${ARG_TEST}
             COMMAND ${name}_fuzz_driver --runs=${ARG_RUNS} --seed=${ARG_SEED} ${dict_argument} ${ARG_CORPUS})
    set_tests_properties(${ARG_TEST} PROPERTIES
        LABELS "${ARG_LABELS};fuzz" TIMEOUT 300
        ENVIRONMENT "ORVANA_HOME=${CMAKE_CURRENT_BINARY_DIR}/home;TMPDIR=${CMAKE_CURRENT_BINARY_DIR}")
endfunction()
