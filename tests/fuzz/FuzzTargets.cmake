# The libraries each fuzz target (tests/fuzz/<Name>Fuzz.cpp) links, by <Name>. Targets not
# listed link zelvane_core. Used by the corpus replay tests and by the libFuzzer build.
set(ZELVANE_FUZZ_LIBS_UbfReader zelvane_core)
set(ZELVANE_FUZZ_LIBS_ProcessorState zelvane_dsp)
set(ZELVANE_FUZZ_LIBS_WaveDecoder zelvane_files)
set(ZELVANE_FUZZ_LIBS_ID3TagReader zelvane_files)
set(ZELVANE_FUZZ_LIBS_NeuralModel zelvane_neural)
set(ZELVANE_FUZZ_LIBS_NoiseProfile zelvane_dsp)

function(zelvane_fuzz_libraries name out)
    if(DEFINED ZELVANE_FUZZ_LIBS_${name})
        set(${out} ${ZELVANE_FUZZ_LIBS_${name}} PARENT_SCOPE)
    else()
        set(${out} zelvane_core PARENT_SCOPE)
    endif()
endfunction()

# Every fuzz source as a list of <Name>s.
function(zelvane_fuzz_targets out)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*Fuzz.cpp)
    set(names)
    foreach(source IN LISTS sources)
        get_filename_component(stem ${source} NAME_WE)
        string(REGEX REPLACE "Fuzz$" "" name ${stem})
        list(APPEND names ${name})
    endforeach()
    set(${out} ${names} PARENT_SCOPE)
endfunction()
