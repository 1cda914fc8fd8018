# libpng and zlib compiled in statically from their source trees (fetched by
# scripts/fetch-source.sh), so that the Windows host reads PNG frames without a
# runtime DLL. Defines the target qivi_png_static (with zlib inside).
#   QIVI_ZLIB_SOURCE_DIR, QIVI_PNG_SOURCE_DIR: the unpacked trees

# zlib without its gz* file functions, which libpng does not use.
add_library(qivi_zlib_static STATIC)
foreach(name adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil)
    target_sources(qivi_zlib_static PRIVATE ${QIVI_ZLIB_SOURCE_DIR}/${name}.c)
endforeach()
target_include_directories(qivi_zlib_static SYSTEM PUBLIC ${QIVI_ZLIB_SOURCE_DIR})
set_target_properties(qivi_zlib_static PROPERTIES C_VISIBILITY_PRESET hidden)

# The configuration libpng ships for builds without its configure step.
set(qivi_png_config_dir ${CMAKE_CURRENT_BINARY_DIR}/pnglibconf)
configure_file(${QIVI_PNG_SOURCE_DIR}/scripts/pnglibconf.h.prebuilt ${qivi_png_config_dir}/pnglibconf.h COPYONLY)
add_library(qivi_png_static STATIC)
foreach(name png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans pngwio pngwrite
             pngwtran pngwutil)
    target_sources(qivi_png_static PRIVATE ${QIVI_PNG_SOURCE_DIR}/${name}.c)
endforeach()
target_include_directories(qivi_png_static SYSTEM PUBLIC ${QIVI_PNG_SOURCE_DIR} ${qivi_png_config_dir})
target_link_libraries(qivi_png_static PUBLIC qivi_zlib_static)
set_target_properties(qivi_png_static PROPERTIES C_VISIBILITY_PRESET hidden)
if(NOT WIN32)
    target_link_libraries(qivi_png_static PUBLIC m)
endif()
