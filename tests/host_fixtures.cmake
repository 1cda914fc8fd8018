# Fixture plug-ins and paths for the headless-host tests (host_*_test.cpp).
if(NOT TARGET qivi_host)
    # Without the host there is nothing for these tests to drive.
    get_target_property(qivi_test_sources qivi_tests SOURCES)
    list(FILTER qivi_test_sources EXCLUDE REGEX "/host_[^/]*_test\\.cpp$")
    set_target_properties(qivi_tests PROPERTIES SOURCES "${qivi_test_sources}")
    return()
endif()

function(qivi_host_fixture name)
    qivi_plugin_library(${name} ${CMAKE_CURRENT_LIST_DIR}/fixtures/${name}.cpp)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

qivi_host_fixture(leaky_plugin)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
target_link_libraries(leaky_plugin PRIVATE OpenGL::OpenGL)
qivi_host_fixture(broken_plugin)
qivi_host_fixture(recording_plugin)
target_link_libraries(recording_plugin PRIVATE OpenGL::OpenGL)
qivi_host_fixture(not_a_plugin)

# One source, one fault each.
function(qivi_faulty_fixture name id fault)
    qivi_plugin_library(${name} ${CMAKE_CURRENT_LIST_DIR}/fixtures/faulty_pass_plugin.cpp)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${name} PRIVATE FIXTURE_ID="${id}" ${fault})
    target_link_libraries(${name} PRIVATE OpenGL::OpenGL)
    # The crash is a store through a null pointer; in the sanitizer build it
    # must still be the crash a host sees, not a sanitizer's report and exit.
    target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
endfunction()
qivi_faulty_fixture(crash_at_frame4_plugin CRS4 FIXTURE_CRASH_AT_FRAME=4)
qivi_faulty_fixture(hang_at_frame3_plugin HNG3 FIXTURE_HANG_AT_FRAME=3)
qivi_faulty_fixture(ignores_maxuv_plugin MUV1 FIXTURE_IGNORES_MAXUV)
qivi_faulty_fixture(trusting_plugin TRS1 FIXTURE_TRUSTS_HOST)

# Any shared library that is not a plug-in.
find_package(PNG REQUIRED)
list(GET PNG_LIBRARIES 0 qivi_non_plugin_library)
# The host writes PNGs itself; the tests read them back with libpng, an
# independent decoder.
target_link_libraries(qivi_tests PRIVATE PNG::PNG)

target_compile_definitions(qivi_tests PRIVATE
    QIVI_NON_PLUGIN_LIBRARY="${qivi_non_plugin_library}"
    QIVI_LEAKY_PLUGIN_PATH="$<TARGET_FILE:leaky_plugin>"
    QIVI_BROKEN_PLUGIN_PATH="$<TARGET_FILE:broken_plugin>"
    QIVI_RECORDING_PLUGIN_PATH="$<TARGET_FILE:recording_plugin>"
    QIVI_NOT_A_PLUGIN_PATH="$<TARGET_FILE:not_a_plugin>"
    QIVI_CRASHING_PLUGIN_PATH="$<TARGET_FILE:crash_at_frame4_plugin>"
    QIVI_HANGING_PLUGIN_PATH="$<TARGET_FILE:hang_at_frame3_plugin>"
    QIVI_IGNORES_MAXUV_PLUGIN_PATH="$<TARGET_FILE:ignores_maxuv_plugin>"
    QIVI_TRUSTING_PLUGIN_PATH="$<TARGET_FILE:trusting_plugin>"
    QIVI_HOST_CLI_PATH="$<TARGET_FILE:qivi-host>"
    QIVI_BENCH_CLI_PATH="$<TARGET_FILE:qivi-bench>")
# Clip tests need the host's clip support and make their clips with the same
# FFmpeg libraries.
if(QIVI_HOST_CLIPS)
    target_link_libraries(qivi_tests PRIVATE PkgConfig::QIVI_FFMPEG)
else()
    get_target_property(qivi_test_sources qivi_tests SOURCES)
    list(FILTER qivi_test_sources EXCLUDE REGEX "/host_clip[^/]*_test\\.cpp$")
    set_target_properties(qivi_tests PROPERTIES SOURCES "${qivi_test_sources}")
endif()
add_dependencies(qivi_tests leaky_plugin broken_plugin recording_plugin not_a_plugin crash_at_frame4_plugin
    hang_at_frame3_plugin ignores_maxuv_plugin trusting_plugin qivi-host qivi-bench)
