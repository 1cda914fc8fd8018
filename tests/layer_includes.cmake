# A header of a layer above is out of a layer's reach, as a call into it is:
# each probe includes one, compiled with its layer's include trees, and must
# fail because the header is not found.
if(NOT QIVI_LAYER_LINK_CHECKS)
    return()
endif()
foreach(probe IN ITEMS "fx_includes_host|qivi_fx|host/core/Errors.h" "ffgl_includes_fx|qivi_ffgl|fx/Rounding.h"
                      "host_core_includes_command|qivi_host_core|host/render/RenderCommand.h"
                      "host_render_includes_check|qivi_host_render|host/check/CheckKit.h")
    string(REPLACE "|" ";" parts "${probe}")
    list(GET parts 0 name)
    list(GET parts 1 layer)
    list(GET parts 2 header)
    add_library(layer_probe_${name} OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/layer_probes/${name}.cpp)
    target_link_libraries(layer_probe_${name} PRIVATE ${layer})
    add_test(NAME LayerIncludes.${name}
             COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target layer_probe_${name})
    set_tests_properties(LayerIncludes.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${header}.*No such file")
endforeach()
