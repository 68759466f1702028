# orvana_library(<target> [WIDGETS] DEPS <libs...>)
# One library per source folder: every .cpp and .h of the calling folder (not its subfolders).
function(orvana_library target)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    target_compile_definitions(${target} PRIVATE
        ORVANA_RESOURCE_DIR="${ORVANA_RESOURCE_DIR}"
        ORVANA_BUILD_DIR="${CMAKE_BINARY_DIR}"
        ORVANA_VERSION="${PROJECT_VERSION}")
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
