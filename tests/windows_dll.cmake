# Checks of the Windows build. scripts/build-windows.sh cross-builds the DLL
# (run it before ctest); these tests inspect that file and fail with a clear
# message when it is missing. The wine-based checks cross-compile small
# programs with the same mingw-w64 toolchain at test time.
set(QIVI_WINDOWS_DLL ${PROJECT_SOURCE_DIR}/build-win/Qivi_Echo.dll
    CACHE FILEPATH "Windows plug-in checked by the windows_* tests")
set(QIVI_WINDOWS_TEST_DIR ${CMAKE_CURRENT_BINARY_DIR}/windows)

# Exactly plugMain and SetLogCallback exported; only system DLLs imported.
add_test(NAME windows_dll_tables
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_dll_tables.sh ${QIVI_WINDOWS_DLL})

# The table check itself rejects fixture DLLs linked the wrong ways.
add_test(NAME windows_dll_tables_rejects_bad_links
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_dll_tables_selftest.sh ${QIVI_WINDOWS_TEST_DIR}/dll_tables)

# The Windows platform layer on a Windows runtime.
add_test(NAME windows_platform_under_wine
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/run_under_wine.sh ${QIVI_WINDOWS_TEST_DIR}/wine
        platform_win32_check
        ${CMAKE_CURRENT_SOURCE_DIR}/windows/platform_win32_check.cpp
        ${PROJECT_SOURCE_DIR}/platform/platform_win32.cpp)

# The user folder list and the wide-character paths on a Windows runtime.
add_test(NAME windows_user_folders_under_wine
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/run_under_wine.sh ${QIVI_WINDOWS_TEST_DIR}/wine
        user_folders_check
        ${CMAKE_CURRENT_SOURCE_DIR}/windows/user_folders_check.cpp
        ${PROJECT_SOURCE_DIR}/diag/UserFolders.cpp
        ${PROJECT_SOURCE_DIR}/platform/platform_win32.cpp)

# The Windows host (scripts/build-windows.sh builds it next to the DLL) loads
# the DLL under wine, renders in a WGL 4.1 core context with the GL state
# checks on, and must answer and draw like the Linux host with the Linux
# plug-in; wine renders through Mesa on a virtual X display.
set(QIVI_WINDOWS_HOST ${PROJECT_SOURCE_DIR}/build-win/host/qivi-host.exe
    CACHE FILEPATH "Windows qivi-host.exe used by the windows_* tests")
set(qivi_wine_tests)
if(TARGET qivi-host)
    # PNG input frames in the pixel formats other tools write.
    find_package(PNG REQUIRED)
    add_executable(make_png_frames ${CMAKE_CURRENT_SOURCE_DIR}/windows/make_png_frames.cpp)
    target_link_libraries(make_png_frames PRIVATE PNG::PNG)
    target_compile_options(make_png_frames PRIVATE ${QIVI_WARNINGS})
    add_test(NAME windows_host_renders_like_linux
        COMMAND xvfb-run -a -s "-screen 0 640x480x24"
            sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/host_renders_like_linux.sh ${QIVI_WINDOWS_TEST_DIR}/wine
            ${QIVI_WINDOWS_HOST} ${QIVI_WINDOWS_DLL} $<TARGET_FILE:qivi-host> $<TARGET_FILE:Qivi_Echo>
            $<TARGET_FILE:make_png_frames>)
    list(APPEND qivi_wine_tests windows_host_renders_like_linux)
endif()
# The Windows preview window (GLFW and Dear ImGui compiled in) runs a scripted
# session under wine and draws it like the Linux preview.
if(TARGET qivi_host_preview)
    add_test(NAME windows_preview_like_linux
        COMMAND xvfb-run -a -s "-screen 0 1280x720x24"
            sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/preview_like_linux.sh ${QIVI_WINDOWS_TEST_DIR}/wine
            ${QIVI_WINDOWS_HOST} ${QIVI_WINDOWS_DLL} $<TARGET_FILE:qivi-host> $<TARGET_FILE:Qivi_Echo>)
    list(APPEND qivi_wine_tests windows_preview_like_linux)
endif()

# The wine checks share one prefix (about 700 MB, created on first use), one
# check at a time: each run waits for the prefix's wine processes to end, so
# a GL check's processes see its own virtual display.
set_tests_properties(windows_platform_under_wine windows_user_folders_under_wine ${qivi_wine_tests}
    PROPERTIES RESOURCE_LOCK qivi_wine_prefix TIMEOUT 300)
