# `qivi-host preview` runs in a window, so its tests need the preview built
# and a virtual X display (xvfb-run, from install-deps); its window-free
# parts are tested on their own.
if(TARGET qivi_host_preview)
    target_compile_definitions(qivi_tests PRIVATE QIVI_HOST_PREVIEW_BUILT=1)
    target_link_libraries(qivi_tests PRIVATE qivi_host_preview)
else()
    get_target_property(qivi_test_sources qivi_tests SOURCES)
    list(FILTER qivi_test_sources EXCLUDE REGEX "/host_preview(_parts)?_test\\.cpp$")
    set_target_properties(qivi_tests PROPERTIES SOURCES "${qivi_test_sources}")
endif()
