# Target quorvel_build_info keeps ${QUORVEL_GENERATED_DIR}/quorvel_build_info.h (version and commit)
# current; included by the launcher's build and by the operator tool's native build.
include_guard(GLOBAL)

get_filename_component(QUORVEL_REPOSITORY_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(QUORVEL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(QUORVEL_BUILD_INFO_HEADER ${QUORVEL_GENERATED_DIR}/quorvel_build_info.h)
file(MAKE_DIRECTORY ${QUORVEL_GENERATED_DIR})

add_custom_target(quorvel_build_info
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${QUORVEL_REPOSITORY_DIR} -DOUTPUT=${QUORVEL_BUILD_INFO_HEADER}
    -P ${QUORVEL_REPOSITORY_DIR}/cmake/build-info.cmake
  BYPRODUCTS ${QUORVEL_BUILD_INFO_HEADER}
  COMMENT "Version and commit"
  VERBATIM)

# Builds in different folders give the same bytes: no build path in __FILE__ or debug information.
function(quorvel_reproducible_paths)
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${QUORVEL_REPOSITORY_DIR}/=>"
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=>")
endfunction()
