# Each target sees the headers of its own folder and of what it links, and no others, so
# that an include across the layers that no link stands behind fails to build.
#
# Includes are written from the project's root ("automation/ooxml/engine.h"). For that
# spelling, a target gets an include folder of its own, ${CMAKE_BINARY_DIR}/include/<target>,
# holding links to its folder's headers under their paths from the root, remade at every
# configure (a header added or removed re-runs it). A library exports that folder to what
# links it; an executable keeps it to itself.

# kolvard_export_headers(<target> [<folder>...])
# The folders default to the one of the calling CMakeLists.txt.
function(kolvard_export_headers target)
  set(folders ${ARGN})
  if(NOT folders)
    set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(include_root "${CMAKE_BINARY_DIR}/include/${target}")
  foreach(folder IN LISTS folders)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${folder}")
    set(linked "${include_root}/${relative}")
    file(REMOVE_RECURSE "${linked}")
    file(MAKE_DIRECTORY "${linked}")
    file(GLOB headers CONFIGURE_DEPENDS "${folder}/*.h")
    foreach(header IN LISTS headers)
      get_filename_component(name "${header}" NAME)
      file(CREATE_LINK "${header}" "${linked}/${name}" SYMBOLIC)
    endforeach()
  endforeach()

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE "${include_root}")
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${include_root}")
  else()
    target_include_directories(${target} PUBLIC "${include_root}")
  endif()
endfunction()
