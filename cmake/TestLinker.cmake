# The tests, the benchmarks and the fuzz targets link with lld where the
# compiler can use it: a fourth of the default linker's CPU time for one of
# the bigger test executables, and a test build links some thirty of them.
# What is shipped (the server, the installer, the pool tool) keeps the
# system's linker. Included by the folders it applies to.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld PELLIX_HAVE_LLD)
if(PELLIX_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
