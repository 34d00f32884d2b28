# Compiler launcher, linker, warnings, sanitizers and the memory-aware job pool.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
  # A debug test program under the sanitizers is some 700 MB, a third of it
  # dynamic relocations for the sanitizers' per-check records and much of the
  # rest line tables. Linked at a fixed address and with the line tables
  # compressed (the symbolizer reads them as they are), it is far smaller on
  # disk, which matters with several build trees side by side.
  add_link_options($<$<CONFIG:Debug>:-no-pie> $<$<CONFIG:Debug>:-Wl,--compress-debug-sections=zlib>)
endif()

# Our own code is held to -Wall -Wextra; third-party headers come in as system
# headers so their warnings do not count.
set(CORVEXA_WARNINGS -Wall -Wextra)

if(CORVEXA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Coverage for libFuzzer in every library the targets link; the targets
# themselves link the fuzzer's main.
if(CORVEXA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Heavy translation units under ASan take up to 1.5 GiB each even with line
# tables only (-g1; full -g doubles that), and the heaviest cluster in the
# same targets: cap the parallel compile and link jobs by memory as well as
# by cores, leaving room for the linker and the rest of the machine.
cmake_host_system_information(RESULT _mem_mb QUERY TOTAL_PHYSICAL_MEMORY)
cmake_host_system_information(RESULT _cores QUERY NUMBER_OF_LOGICAL_CORES)
if(CORVEXA_SANITIZE)
  math(EXPR _by_mem "${_mem_mb} / 2000")
else()
  math(EXPR _by_mem "${_mem_mb} / 1000")
endif()
if(_by_mem LESS 1)
  set(_by_mem 1)
endif()
if(_by_mem LESS _cores)
  set(_compile_jobs ${_by_mem})
else()
  set(_compile_jobs ${_cores})
endif()
math(EXPR _link_jobs "(${_compile_jobs} + 3) / 4")
set_property(GLOBAL PROPERTY JOB_POOLS corvexa_compile=${_compile_jobs} corvexa_link=${_link_jobs})
set(CMAKE_JOB_POOL_COMPILE corvexa_compile)
set(CMAKE_JOB_POOL_LINK corvexa_link)

# Thin archives: a static library lists its objects instead of copying them,
# so each build tree holds every object once.
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
