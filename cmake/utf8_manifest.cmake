# Every Windows program of the project runs in the UTF-8 code page, as its
# application manifest asks (honoured from Windows 10 1903 on): argv, the
# environment and narrow file names are then UTF-8, as on POSIX, and
# GoogleTest reads the same bytes as the suite's own checks. Where a program
# still runs in another code page, the suite's gate refuses non-ASCII
# GoogleTest settings.

set(GOLDEN_LIVE_UTF8_MANIFEST "${CMAKE_CURRENT_LIST_DIR}/windows/utf8.manifest")
if(MSVC)
  # The linker merges a .manifest source into the manifest it writes.
  set(golden_live_manifest_source "${GOLDEN_LIVE_UTF8_MANIFEST}")
else()
  enable_language(RC)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/windows/utf8.rc.in" "${CMAKE_BINARY_DIR}/utf8_manifest.rc" @ONLY)
  # Compiled once, in a library of its own: the warning flags that the
  # project's targets give their sources mean nothing to the resource compiler.
  add_library(golden_live_utf8_manifest OBJECT "${CMAKE_BINARY_DIR}/utf8_manifest.rc")
  set_property(SOURCE "${CMAKE_BINARY_DIR}/utf8_manifest.rc" APPEND PROPERTY OBJECT_DEPENDS "${GOLDEN_LIVE_UTF8_MANIFEST}")
endif()

# golden_live_add_utf8_manifests(<dir>): gives every executable defined in
# <dir> and below the manifest, so that no program is left out.
function(golden_live_add_utf8_manifests dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    if(MSVC)
      target_sources(${target} PRIVATE "${golden_live_manifest_source}")
    else()
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:golden_live_utf8_manifest>)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    golden_live_add_utf8_manifests("${subdir}")
  endforeach()
endfunction()
