# pellix_embed_version(<target> <four-part version>)
# Puts the version text into the ELF section ".pellix_version" of <target>,
# where GetAppVersionStr finds it again. The object is part of the
# executable itself so the linker cannot drop it.
function(pellix_embed_version target version)
  set(PELLIX_EMBEDDED_VERSION "${version}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_marker.cpp")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionMarker.cpp.in "${out}" @ONLY)
  target_sources(${target} PRIVATE "${out}")
endfunction()
