# velmoranth_add_vst3_bundle(TARGET target [BUNDLE_NAME name]
#                            [RESOURCES dir-or-file ...] [INSTALL])
#
# Makes a MODULE library target into a VST3 bundle in the Linux layout:
#   <build>/<name>.vst3/Contents/<arch>-linux/<name>.so
#   <build>/<name>.vst3/Contents/Resources/...
# The .so exports the layer's entry points and the module's own exports
# and nothing else. Those own exports (GetPluginFactory, and any other
# extern "C" function with default visibility) must be compiled into TARGET
# itself or into an OBJECT library linked to it: symbols that come from
# static libraries stay local to the module (--exclude-libs,ALL), whatever
# their visibility. Each
# RESOURCES entry is copied into Contents/Resources after every build (a
# folder keeps its own name: ui/ becomes Contents/Resources/ui/). With
# INSTALL, `cmake --install` (component "vst3" alone: `cmake --install BUILD
# --component vst3`) puts the bundle into VELMORANTH_VST3_INSTALL_DIR
# (default: ~/.vst3). The bundle's folder is in the target property
# VST3_BUNDLE_DIR.

set(VELMORANTH_VST3_INSTALL_DIR "$ENV{HOME}/.vst3" CACHE PATH "Where cmake --install puts VST3 bundles")

function(velmoranth_add_vst3_bundle)
  cmake_parse_arguments(B "INSTALL" "TARGET;BUNDLE_NAME" "RESOURCES" ${ARGN})
  if(NOT B_TARGET)
    message(FATAL_ERROR "velmoranth_add_vst3_bundle: TARGET is required")
  endif()
  if(NOT B_BUNDLE_NAME)
    set(B_BUNDLE_NAME ${B_TARGET})
  endif()
  set(arch ${CMAKE_SYSTEM_PROCESSOR})
  set(bundle_dir ${CMAKE_CURRENT_BINARY_DIR}/${B_BUNDLE_NAME}.vst3)

  target_link_libraries(${B_TARGET} PRIVATE velmoranth_vst3_entry velmoranth_vst3)
  # Hosts find the module by the bundle's name: the .so must carry it.
  set_target_properties(${B_TARGET} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME ${B_BUNDLE_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${bundle_dir}/Contents/${arch}-linux
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    VST3_BUNDLE_DIR ${bundle_dir})
  target_link_options(${B_TARGET} PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)

  add_custom_command(TARGET ${B_TARGET} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle_dir}/Contents/Resources)
  foreach(resource ${B_RESOURCES})
    get_filename_component(resource_path ${resource} ABSOLUTE)
    get_filename_component(resource_name ${resource_path} NAME)
    if(IS_DIRECTORY ${resource_path})
      add_custom_command(TARGET ${B_TARGET} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${resource_path} ${bundle_dir}/Contents/Resources/${resource_name})
    else()
      add_custom_command(TARGET ${B_TARGET} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy ${resource_path} ${bundle_dir}/Contents/Resources/${resource_name})
    endif()
  endforeach()

  if(B_INSTALL)
    install(DIRECTORY ${bundle_dir} DESTINATION ${VELMORANTH_VST3_INSTALL_DIR} USE_SOURCE_PERMISSIONS COMPONENT vst3)
  endif()
endfunction()
