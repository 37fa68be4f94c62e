# Helpers that keep every folder's build rules the same.

set(ZELVANE_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# zelvane_library(<folder> DEPENDS <targets...>)
# One static library per top folder, made of every .cpp below it except the
# program entry points kept in <folder>/main. A folder without sources yet
# becomes an interface library so the dependency chain stays intact.
function(zelvane_library folder)
    cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
    set(target zelvane_${folder})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
    list(FILTER sources EXCLUDE REGEX "/${folder}/main/")
    if(sources)
        add_library(${target} STATIC ${sources})
        target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
        target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
        target_compile_options(${target} PRIVATE ${ZELVANE_WARNINGS})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${ARG_DEPENDS})
    endif()
    add_library(zelvane::${folder} ALIAS ${target})
endfunction()

# zelvane_test(<folder> [LIBS <targets...>] [LABELS <labels...>] [XVFB])
# One test executable per library: every .cpp under tests/<folder>.
function(zelvane_test folder)
    cmake_parse_arguments(ARG "XVFB" "" "LIBS;LABELS" ${ARGN})
    list(APPEND ARG_LABELS ${folder})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    if(NOT sources)
        return()
    endif()
    string(REPLACE "/" "_" name "${folder}")
    set(target ${name}_tests)
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE zelvane_${folder} ${ARG_LIBS} zelvane_test_support GTest::gtest GTest::gmock)
    target_compile_options(${target} PRIVATE ${ZELVANE_WARNINGS})
    # The launcher points every XDG folder into the build tree, so that no test
    # (nor static initialisation before main) touches the user's real folders.
    # FFTs are planned by estimate: measuring every size in every fresh test-home is slow, and
    # the tests that check measured planning ask for it themselves.
    set(home ${CMAKE_BINARY_DIR}/test-home)
    set(launcher env
        HOME=${home}
        XDG_CONFIG_HOME=${home}/config
        XDG_CACHE_HOME=${home}/cache
        XDG_DATA_HOME=${home}/data
        ZELVANE_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data
        ZELVANE_FFT_PLANNING=estimate)
    if(ARG_XVFB)
        list(APPEND launcher ${CMAKE_SOURCE_DIR}/scripts/run-under-xvfb)
        list(APPEND ARG_LABELS gui)
    endif()
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${launcher})
    gtest_discover_tests(${target}
        TEST_PREFIX "${name}."
        DISCOVERY_TIMEOUT 120
        PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 900)
endfunction()
