# Installs the build into a scratch prefix inside the build folder and checks that the program,
# its validator and its content land where the program and the desktop look for them.
#   cmake -DBUILD=<build folder> -P CheckInstall.cmake
set(prefix "${BUILD}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(path bin/zelvane bin/zelvane-plugin-validator share/zelvane/Zelvane_de.loc
             share/zelvane/help/en/index.html share/zelvane/help/de/index.html
             share/icons/hicolor/scalable/apps/com.velmordigital.Zelvane.svg
             share/applications/com.velmordigital.Zelvane.desktop)
    if(NOT EXISTS "${prefix}/${path}")
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()
find_program(validator desktop-file-validate)
if(validator)
    execute_process(COMMAND "${validator}" "${prefix}/share/applications/com.velmordigital.Zelvane.desktop"
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0 OR NOT out STREQUAL "")
        message(FATAL_ERROR "desktop-file-validate: ${out}")
    endif()
endif()
file(REMOVE_RECURSE "${prefix}")
