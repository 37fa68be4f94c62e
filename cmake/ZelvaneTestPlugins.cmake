# Settings shared by the VST3 plug-ins made for the tests: no JUCE hosting or networking, and
# unoptimised without debug information, since they only have to load.
function(zelvane_test_plugin_settings target)
    target_compile_definitions(${target}
        PUBLIC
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
    target_link_libraries(${target} PRIVATE juce::juce_audio_processors)
    target_compile_options(${target} PRIVATE -w -O0 -g0)
endfunction()
