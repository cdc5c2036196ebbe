# The program is built in layers, each a folder and a library, and a folder's
# files may include only from the folders of the layers below it. The build
# checks this, not a reviewer: every time a file of the folder changes, its
# includes are read again and an include from a folder not listed stops the
# build.
#
#   jotterbloom_layer(<target> <folder> [<folder it may include from>...])
#
# The folder itself is always allowed; Qt's and the system's headers
# (<...>) are not checked.
function(jotterbloom_layer target folder)
  set(allowed ${folder} ${ARGN})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  file(GLOB files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h
                                    ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.layer-checked)
  string(REPLACE ";" "," allowed_list "${allowed}")
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} -DALLOWED=${allowed_list}
            -DROOT=${PROJECT_SOURCE_DIR} -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayer.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/CheckLayer.cmake
    COMMENT "Checking what ${folder}/ includes"
    VERBATIM)
  add_custom_target(${target}_layer DEPENDS ${stamp})
  add_dependencies(${target} ${target}_layer)
endfunction()
