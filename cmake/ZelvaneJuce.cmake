# JUCE from Debian's juce-modules-source, compiled once into one static library
# that every other target links. Its include folders and definitions are
# re-exported so that our own sources see the same configuration.
find_package(JUCE CONFIG REQUIRED)

add_library(velmor_juce STATIC)
target_link_libraries(velmor_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_basics
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_audio_utils)

target_compile_definitions(velmor_juce
    PUBLIC
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=1
        JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
        JUCE_PLUGINHOST_VST3=1
        JUCE_JACK=1
        JUCE_PLUGINHOST_VST=0
        JUCE_PLUGINHOST_AU=0
        JUCE_PLUGINHOST_LV2=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_INCLUDE_ZLIB_CODE=0
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# JUCE's own code is not ours to warn about. It is compiled with line tables only: a backtrace
# through it still names file and line, at two thirds of the compile time of full information.
target_compile_options(velmor_juce PRIVATE -w $<$<CONFIG:RelWithDebInfo>:-g1>)
# Under the undefined-behaviour sanitizer the out-of-bounds indexing of JUCE's graphics module is
# reported without ending the program, so that the test programs' named suppressions
# (tests/support/ubsan-suppressions.txt) can pass over the known fault in it; every other report
# still ends the program.
if(ZELVANE_SANITIZE MATCHES "undefined")
    set_source_files_properties(${JUCE_MODULES_DIR}/juce_graphics/juce_graphics.cpp
        PROPERTIES COMPILE_OPTIONS -fsanitize-recover=bounds)
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(ZELVANE_JUCE_DEPS REQUIRED IMPORTED_TARGET
    zlib libpng libjpeg libcurl freetype2 alsa jack)
target_link_libraries(velmor_juce PUBLIC PkgConfig::ZELVANE_JUCE_DEPS ${CMAKE_DL_LIBS} pthread rt)

target_include_directories(velmor_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:velmor_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(velmor_juce INTERFACE
    $<TARGET_PROPERTY:velmor_juce,COMPILE_DEFINITIONS>)
