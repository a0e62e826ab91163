# pellix_add_ssl_resource(<target>): the resource "SSL" (":/SSL"), a ZIP with
# the trust material for the distribution servers: the PEM bundle named by
# PELLIX_TLS_CA_BUNDLE (an empty file by default) as distribution-ca.pem, and
# README.txt saying what the folder is for. The ZIP is packed at build time.
# Included by the directory that defines <target>: the packing rule and the
# resource must live in the same directory scope.
set(PELLIX_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR})

function(pellix_add_ssl_resource target)
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/ssl-stage)
  set(zip ${CMAKE_CURRENT_BINARY_DIR}/SSL.zip)
  set(inputs ${PELLIX_RESOURCES_DIR}/README.txt)
  if(PELLIX_TLS_CA_BUNDLE)
    if(NOT EXISTS "${PELLIX_TLS_CA_BUNDLE}")
      message(FATAL_ERROR "PELLIX_TLS_CA_BUNDLE names a missing file: ${PELLIX_TLS_CA_BUNDLE}")
    endif()
    set(bundle_step ${CMAKE_COMMAND} -E copy "${PELLIX_TLS_CA_BUNDLE}" ${stage}/distribution-ca.pem)
    list(APPEND inputs "${PELLIX_TLS_CA_BUNDLE}")
  else()
    set(bundle_step ${CMAKE_COMMAND} -E touch ${stage}/distribution-ca.pem)
  endif()

  add_custom_command(
    OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
    COMMAND ${bundle_step}
    COMMAND ${CMAKE_COMMAND} -E copy ${PELLIX_RESOURCES_DIR}/README.txt ${stage}/README.txt
    COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
    COMMAND ${CMAKE_COMMAND} -E chdir ${stage}
            ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip "--mtime=2018-11-22 16:48:46"
            distribution-ca.pem README.txt
    DEPENDS ${inputs}
    COMMENT "Packing the SSL resource"
    VERBATIM)

  set_source_files_properties(${zip} PROPERTIES QT_RESOURCE_ALIAS SSL)
  qt_add_resources(${target} pellix_ssl
    PREFIX /
    FILES ${zip}
    OPTIONS -no-compress)
endfunction()
