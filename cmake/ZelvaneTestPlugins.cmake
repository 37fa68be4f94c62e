# Settings shared by the VST3 plug-ins made for the tests: no JUCE hosting or networking, and
# unoptimised without debug information, since they only have to load.
#
# JUCE's modules are compiled once for all of them, into zelvane_test_plugin_juce (position-
# independent, hidden symbols, as juce_add_plugin would compile them); each plug-in compiles only
# its own source and the units that carry its name and codes (the plug-in client's utilities and
# format wrapper). None of JUCE's modules reads a plug-in's name or codes, except for a fallback
# name in accessibility reports.
set(ZELVANE_TEST_PLUGIN_JUCE_SETTINGS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_PLUGINHOST_VST3=0
    JUCE_PLUGINHOST_VST=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_AU=0)
set(ZELVANE_TEST_PLUGIN_OPTIONS -w -O0 -g0)

# The modules as the shared code of a VST3-only plug-in sees them (juce_add_plugin's settings for
# every plug-in, without the ones of a particular plug-in).
function(zelvane_test_plugin_juce)
    if(TARGET zelvane_test_plugin_juce)
        return()
    endif()
    add_library(zelvane_test_plugin_juce STATIC)
    # Debian's JUCE reads images with the system's libpng and libjpeg, which juce_add_plugin
    # gives to a plug-in's shared code; here they must follow the modules on the link line.
    target_link_libraries(zelvane_test_plugin_juce PRIVATE
        juce::juce_audio_processors juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_compile_definitions(zelvane_test_plugin_juce
        PUBLIC ${ZELVANE_TEST_PLUGIN_JUCE_SETTINGS}
        PRIVATE
            JUCE_SHARED_CODE=1
            JUCE_STANDALONE_APPLICATION=0
            JucePlugin_Build_VST3=1
            JucePlugin_Build_VST=0
            JucePlugin_Build_AU=0
            JucePlugin_Build_AUv3=0
            JucePlugin_Build_AAX=0
            JucePlugin_Build_LV2=0
            JucePlugin_Build_Standalone=0
            JucePlugin_Build_Unity=0
            JucePlugin_Enable_ARA=0)
    target_compile_options(zelvane_test_plugin_juce PRIVATE ${ZELVANE_TEST_PLUGIN_OPTIONS})
    set_target_properties(zelvane_test_plugin_juce PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
    # Users see the modules' headers and definitions, but must not compile their sources again
    # (which linking the module targets would do); a plug-in's own definitions are left out.
    target_include_directories(zelvane_test_plugin_juce SYSTEM INTERFACE
        $<TARGET_PROPERTY:zelvane_test_plugin_juce,INCLUDE_DIRECTORIES>)
    target_compile_definitions(zelvane_test_plugin_juce INTERFACE
        $<FILTER:$<TARGET_PROPERTY:zelvane_test_plugin_juce,COMPILE_DEFINITIONS>,EXCLUDE,JucePlugin_|JUCE_SHARED_CODE|JUCE_STANDALONE_APPLICATION>)
endfunction()

# zelvane_test_plugin_settings(<target>): <target> is a juce_add_plugin target with the VST3
# format; its shared code and its VST3 wrapper (the heaviest unit left) are compiled unoptimised.
function(zelvane_test_plugin_settings target)
    zelvane_test_plugin_juce()
    target_link_libraries(${target} PRIVATE zelvane_test_plugin_juce)
    target_compile_options(${target} PRIVATE ${ZELVANE_TEST_PLUGIN_OPTIONS})
    target_compile_options(${target}_VST3 PRIVATE ${ZELVANE_TEST_PLUGIN_OPTIONS})
    # Clang links a sanitizer's runtime into programs only: a plug-in built with it finds the
    # runtime's symbols in the program that loads it, so JUCE's --no-undefined must not hold.
    if((ZELVANE_SANITIZE OR ZELVANE_FUZZ) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_link_options(${target}_VST3 PRIVATE -Wl,-z,undefs)
    endif()
endfunction()
