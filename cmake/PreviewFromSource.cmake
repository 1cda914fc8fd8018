# GLFW and Dear ImGui compiled in statically from their source trees (fetched
# by scripts/fetch-source.sh), so that the Windows host opens its preview
# window without a runtime DLL. Defines qivi_glfw_static and
# qivi_imgui_static (the core and its GLFW back end; the preview paints the
# panel's triangles itself).
#   QIVI_GLFW_SOURCE_DIR, QIVI_IMGUI_SOURCE_DIR: the unpacked trees

# GLFW's Win32 back end with WGL, as its own build makes it for Windows; the
# EGL and OSMesa files are part of every GLFW build and load their libraries
# only when asked for.
add_library(qivi_glfw_static STATIC)
foreach(name context init input monitor vulkan window win32_init win32_joystick win32_monitor win32_time
             win32_thread win32_window wgl_context egl_context osmesa_context)
    target_sources(qivi_glfw_static PRIVATE ${QIVI_GLFW_SOURCE_DIR}/src/${name}.c)
endforeach()
target_compile_definitions(qivi_glfw_static PRIVATE _GLFW_WIN32 UNICODE _UNICODE)
target_include_directories(qivi_glfw_static SYSTEM PUBLIC ${QIVI_GLFW_SOURCE_DIR}/include)
target_link_libraries(qivi_glfw_static PUBLIC gdi32 user32 shell32)

add_library(qivi_imgui_static STATIC)
foreach(name imgui imgui_draw imgui_tables imgui_widgets backends/imgui_impl_glfw)
    target_sources(qivi_imgui_static PRIVATE ${QIVI_IMGUI_SOURCE_DIR}/${name}.cpp)
endforeach()
target_include_directories(qivi_imgui_static SYSTEM PUBLIC ${QIVI_IMGUI_SOURCE_DIR})
target_link_libraries(qivi_imgui_static PUBLIC qivi_glfw_static)
