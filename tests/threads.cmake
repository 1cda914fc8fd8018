# The two-thread tests run in a runner of their own (every *_test.cpp goes to
# qivi_tests instead), so that the ThreadSanitizer build of
# scripts/test-sanitizers.sh compiles the plug-in, the host and these alone.
if(NOT TARGET qivi_host)
    return()
endif()
find_package(Threads REQUIRED)
add_executable(qivi_thread_tests ${CMAKE_CURRENT_LIST_DIR}/threads/two_contexts.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/threads/reused_handles.cpp)
target_include_directories(qivi_thread_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR})
target_link_libraries(qivi_thread_tests PRIVATE qivi_host GTest::gtest GTest::gtest_main Threads::Threads)
target_compile_options(qivi_thread_tests PRIVATE ${QIVI_WARNINGS})
target_compile_definitions(qivi_thread_tests PRIVATE
    QIVI_PLUGIN_PATH="$<TARGET_FILE:Qivi_Echo>"
    QIVI_HOST_CLI_PATH="$<TARGET_FILE:qivi-host>"
    QIVI_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(qivi_thread_tests Qivi_Echo)
gtest_discover_tests(qivi_thread_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 1800)

# A driver repro without the plug-in: two threads, two unshared EGL contexts,
# the debris simulation drawn over and over. Built on request only and never
# run by ctest (see the file's head for how to run it).
option(QIVI_DRIVER_REPRO "Build tools/two_context_driver_repro" OFF)
if(QIVI_DRIVER_REPRO)
    add_executable(two_context_driver_repro ${PROJECT_SOURCE_DIR}/tools/two_context_driver_repro.cpp)
    set_target_properties(two_context_driver_repro PROPERTIES CXX_STANDARD 20)
    target_link_libraries(two_context_driver_repro PRIVATE ${QIVI_GLEW} OpenGL::OpenGL OpenGL::EGL Threads::Threads)
endif()
