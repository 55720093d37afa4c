# kolvard_install_gzipped(<source> <destination> [<name>])
# Installs <source> compressed as <destination>/<name>.gz (<name> defaults to the source's
# file name), as Debian keeps manual pages and changelogs. Compressed at configure time,
# again whenever the source changes; -n leaves out the name and time, so the bytes depend
# on the text alone.
function(kolvard_install_gzipped source destination)
  get_filename_component(source "${source}" ABSOLUTE)
  if(ARGC GREATER 2)
    set(name "${ARGV2}")
  else()
    get_filename_component(name "${source}" NAME)
  endif()
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
  set(compressed "${CMAKE_BINARY_DIR}/gzipped/${relative}.gz")
  get_filename_component(folder "${compressed}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${compressed}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${source}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  install(FILES "${compressed}" DESTINATION "${destination}" RENAME "${name}.gz")
endfunction()
