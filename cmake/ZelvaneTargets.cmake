# Helpers that keep every folder's build rules the same.

# -Wpsabi only notes that vector arguments change the ABI between target clones of one file.
set(ZELVANE_WARNINGS -Wall -Wextra -Wno-unused-parameter $<$<CXX_COMPILER_ID:GNU>:-Wno-psabi>)
# CI builds with warnings as errors, so that a new warning stops the change that brings it.
option(ZELVANE_WARNINGS_AS_ERRORS "Fail the build on a compiler warning" OFF)
if(ZELVANE_WARNINGS_AS_ERRORS)
    list(APPEND ZELVANE_WARNINGS -Werror)
endif()

# Precompiled headers. Parsing JUCE's GUI headers costs a GUI unit about 3 s, loading them
# precompiled about 1 s; a unit without JUCE pays that second for nothing, so only the GUI
# libraries and their test programs get JUCE precompiled. All GUI libraries share the first one's
# header (same flags: static, position-independent); so do the test programs among themselves
# (executables: -fPIE, which GCC will not mix with a -fPIC header).
set(ZELVANE_GUI_PCH <juce_gui_basics/juce_gui_basics.h> <juce_audio_processors/juce_audio_processors.h>)
set(ZELVANE_TEST_PCH <gtest/gtest.h>)

# Test files per unit of a test program; 1 compiles every test file on its own, 0 puts a whole
# program in one unit (a check that no two of its files clash; too coarse for a 2-core build).
set(ZELVANE_TEST_UNITY_BATCH 8 CACHE STRING "Test files compiled together in one unit (1: each alone)")
# Files per unit of a library. A unit spends much of its time parsing headers and instantiating
# templates (JUCE's above all), which a batch does once. The files of a batch share one scope: a
# file-local name another file of the library also uses clashes, so helpers shared by panels live
# in a header (core/localization/TranslatedText.h) and the rest carry names of their own. The DSP library
# compiles file by file: its units are mostly optimisation, and its files keep their own constants.
set(ZELVANE_UNITY_BATCH 8 CACHE STRING "Library files compiled together in one unit (1: each alone)")

# zelvane_library(<folder> DEPENDS <targets...> [GUI])
# One static library per top folder, made of every .cpp below it except the
# program entry points kept in <folder>/main. A folder without sources yet
# becomes an interface library so the dependency chain stays intact.
# GUI: its units include JUCE's GUI, which they then get precompiled.
function(zelvane_library folder)
    cmake_parse_arguments(ARG "GUI" "" "DEPENDS" ${ARGN})
    if(ARG_GUI)
        set_property(GLOBAL APPEND PROPERTY ZELVANE_GUI_FOLDERS ${folder})
    endif()
    set(target zelvane_${folder})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
    list(FILTER sources EXCLUDE REGEX "/${folder}/main/")
    if(sources)
        add_library(${target} STATIC ${sources})
        target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
        target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
        target_compile_options(${target} PRIVATE ${ZELVANE_WARNINGS})
        if(NOT folder STREQUAL "dsp" AND NOT ZELVANE_UNITY_BATCH EQUAL 1)
            set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZELVANE_UNITY_BATCH})
        endif()
        if(ARG_GUI)
            get_property(holder GLOBAL PROPERTY ZELVANE_GUI_PCH_LIBRARY)
            if(holder)
                target_precompile_headers(${target} REUSE_FROM ${holder})
            else()
                target_precompile_headers(${target} PRIVATE ${ZELVANE_GUI_PCH})
                set_property(GLOBAL PROPERTY ZELVANE_GUI_PCH_LIBRARY ${target})
            endif()
        endif()
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${target} INTERFACE ${ARG_DEPENDS})
    endif()
    add_library(zelvane::${folder} ALIAS ${target})
endfunction()

# zelvane_test(<folder> [LIBS <targets...>] [XVFB])
# One test executable per library: every .cpp under tests/<folder>. SERIAL names, as a GoogleTest
# filter, the tests that must run with nothing else beside them (ctest's RUN_SERIAL); WHOLE_ONLY,
# the tests that get no entry of their own because a run of the whole program covers them.
# A unity build: ZELVANE_TEST_UNITY_BATCH test files share one unit, so that GoogleTest, JUCE and
# the tests' own headers are loaded and instantiated once per batch instead of once per file. The
# files of a batch share one scope, so file-local helpers of the same name (a `rate` constant, a
# `Recorder` listener, two overloads of `band()`) would clash or, worse, overload each other: see
# tests/CMakeLists.txt for what a test file does about it.
function(zelvane_test folder)
    cmake_parse_arguments(ARG "XVFB" "SERIAL;WHOLE_ONLY" "LIBS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    if(NOT sources)
        return()
    endif()
    string(REPLACE "/" "_" name "${folder}")
    set(target ${name}_tests)
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE zelvane_${folder} ${ARG_LIBS} zelvane_test_support GTest::gtest GTest::gmock)
    target_compile_options(${target} PRIVATE ${ZELVANE_WARNINGS})
    if(NOT ZELVANE_TEST_UNITY_BATCH EQUAL 1)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZELVANE_TEST_UNITY_BATCH})
        # A fixture in an anonymous namespace is fine in a test file, but GCC warns about it once
        # the file is included into a unit.
        target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
    # Test programs of GUI libraries get GoogleTest and JUCE's GUI precompiled, the others
    # GoogleTest alone.
    get_property(gui_folders GLOBAL PROPERTY ZELVANE_GUI_FOLDERS)
    if(folder IN_LIST gui_folders)
        zelvane_test_pch(zelvane_gui_test_pch ${ZELVANE_TEST_PCH} ${ZELVANE_GUI_PCH})
        target_precompile_headers(${target} REUSE_FROM zelvane_gui_test_pch)
    else()
        zelvane_test_pch(zelvane_test_pch ${ZELVANE_TEST_PCH})
        target_precompile_headers(${target} REUSE_FROM zelvane_test_pch)
    endif()
    zelvane_test_environment(launcher)
    set(fixtures "")
    if(ARG_XVFB)
        list(APPEND launcher ZELVANE_XVFB_POOL=${ZELVANE_XVFB_POOL} ${CMAKE_SOURCE_DIR}/scripts/run-under-xvfb)
        set(fixtures FIXTURES_REQUIRED xvfb-pool)
    endif()
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${launcher})
    if(ARG_SERIAL)
        set(elsewhere ${ARG_SERIAL})
        if(ARG_WHOLE_ONLY)
            string(APPEND elsewhere ":${ARG_WHOLE_ONLY}")
        endif()
        gtest_discover_tests(${target}
            TEST_PREFIX "${name}."
            TEST_FILTER "-${elsewhere}"
            DISCOVERY_TIMEOUT 120
            PROPERTIES LABELS ${folder} TIMEOUT 900 ${fixtures})
        gtest_discover_tests(${target}
            TEST_PREFIX "${name}."
            TEST_FILTER "${ARG_SERIAL}"
            DISCOVERY_TIMEOUT 120
            PROPERTIES LABELS ${folder} TIMEOUT 900 RUN_SERIAL TRUE ${fixtures})
    else()
        gtest_discover_tests(${target}
            TEST_PREFIX "${name}."
            DISCOVERY_TIMEOUT 120
            PROPERTIES LABELS ${folder} TIMEOUT 900 ${fixtures})
    endif()
endfunction()

# zelvane_test_pch(<target> <headers...>)
# An object library that only builds a precompiled header for test programs to reuse. It is
# compiled like them: JUCE's and GoogleTest's definitions, position-independent executable code.
function(zelvane_test_pch target)
    if(TARGET ${target})
        return()
    endif()
    set(anchor ${CMAKE_BINARY_DIR}/pch/${target}.cpp)
    if(NOT EXISTS ${anchor})
        file(WRITE ${anchor} "// Only here so that the precompiled header has a target to belong to.\n")
    endif()
    add_library(${target} OBJECT ${anchor})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE} ${ZELVANE_WARNINGS})
    target_link_libraries(${target} PRIVATE velmor_juce GTest::gtest)
    target_precompile_headers(${target} PRIVATE ${ARGN})
endfunction()

# zelvane_test_environment(<variable>)
# The command prefix every test runs under: every XDG folder points into the build tree, so that
# no test (nor static initialisation before main) touches the user's real folders, and FFTs are
# planned by estimate (measuring every size in every fresh test-home is slow; the tests that
# check measured planning ask for it themselves).
function(zelvane_test_environment variable)
    set(home ${CMAKE_BINARY_DIR}/test-home)
    set(${variable} env
        HOME=${home}
        XDG_CONFIG_HOME=${home}/config
        XDG_CACHE_HOME=${home}/cache
        XDG_DATA_HOME=${home}/data
        ZELVANE_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data
        ZELVANE_FFT_PLANNING=estimate
        PARENT_SCOPE)
endfunction()
