# The dashboard compiled into the API library. dashboard/ is built with
# `npm run build` (its packages come from `npm ci` in scripts/install-deps.sh;
# nothing is downloaded here), and dashboard/dist becomes a generated source,
# rebuilt whenever a file of the front end changes. Without a front end to
# build (no package.json, no node or npm, no installed packages) the program
# embeds an empty tree and says so here.
#
# The small fixed files served beside the dashboard (icon, logo, the server's
# text packs) live in src/api/dashboard/static and are embedded the same way.
#
# corvexa_embed_dashboard(TARGET): adds both generated sources to TARGET.

option(CORVEXA_BUILD_DASHBOARD "Build dashboard/ with npm and compile it into the program" ON)

function(corvexa_embed_dashboard target)
  set(_dash "${PROJECT_SOURCE_DIR}/dashboard")
  set(_static "${PROJECT_SOURCE_DIR}/src/api/dashboard/static")
  set(_gen "${CMAKE_CURRENT_BINARY_DIR}/generated")
  file(MAKE_DIRECTORY "${_gen}")

  add_executable(corvexa_embed_tree "${PROJECT_SOURCE_DIR}/cmake/embed_tree.cpp")

  find_program(CORVEXA_NODE node)
  find_program(CORVEXA_NPM npm)
  set(_why "")
  if(NOT CORVEXA_BUILD_DASHBOARD)
    set(_why "CORVEXA_BUILD_DASHBOARD is OFF")
  elseif(NOT EXISTS "${_dash}/package.json")
    set(_why "dashboard/package.json does not exist")
  elseif(NOT CORVEXA_NODE OR NOT CORVEXA_NPM)
    set(_why "node or npm is not installed (scripts/install-deps.sh installs them)")
  elseif(NOT EXISTS "${_dash}/node_modules")
    set(_why "dashboard/node_modules is missing (run scripts/install-deps.sh)")
  endif()

  if(_why STREQUAL "")
    file(GLOB_RECURSE _inputs CONFIGURE_DEPENDS "${_dash}/src/*" "${_dash}/public/*")
    foreach(_file package.json package-lock.json index.html vite.config.ts tsconfig.json)
      if(EXISTS "${_dash}/${_file}")
        list(APPEND _inputs "${_dash}/${_file}")
      endif()
    endforeach()
    set(_stamp "${_gen}/dashboard-dist.stamp")
    add_custom_command(
      OUTPUT "${_stamp}"
      COMMAND "${CORVEXA_NPM}" run build --silent
      COMMAND "${CMAKE_COMMAND}" -E touch "${_stamp}"
      WORKING_DIRECTORY "${_dash}"
      DEPENDS ${_inputs}
      COMMENT "Building the dashboard (npm run build)"
      VERBATIM)
    set(_tree_dir "${_dash}/dist")
    set(_tree_deps "${_stamp}")
    message(STATUS "Dashboard: built from dashboard/ and embedded")
  else()
    # A directory that never exists: the tool then writes an empty tree.
    set(_tree_dir "${_gen}/no-dashboard")
    set(_tree_deps "")
    message(STATUS "Dashboard: ${_why}; the program embeds an empty dashboard tree")
  endif()

  add_custom_command(
    OUTPUT "${_gen}/dashboard_tree.cpp"
    COMMAND corvexa_embed_tree "${_tree_dir}" "${_gen}/dashboard_tree.cpp" embedded_dashboard_tree
    DEPENDS corvexa_embed_tree ${_tree_deps}
    COMMENT "Embedding the dashboard tree"
    VERBATIM)

  file(GLOB_RECURSE _static_files CONFIGURE_DEPENDS "${_static}/*")
  add_custom_command(
    OUTPUT "${_gen}/fixed_files.cpp"
    COMMAND corvexa_embed_tree "${_static}" "${_gen}/fixed_files.cpp" embedded_fixed_files
    DEPENDS corvexa_embed_tree ${_static_files}
    COMMENT "Embedding the fixed dashboard files"
    VERBATIM)

  target_sources(${target} PRIVATE "${_gen}/dashboard_tree.cpp" "${_gen}/fixed_files.cpp")
  set_source_files_properties("${_gen}/dashboard_tree.cpp" "${_gen}/fixed_files.cpp" PROPERTIES
    SKIP_PRECOMPILE_HEADERS ON)
endfunction()
