# The shape every shared library of the project has, and what link-time optimization covers.

# tandril_shared_library(TARGET EXPORTS_MAP): TARGET shows only the symbols the version script
# EXPORTS_MAP lists (and relinks when the list changes), refuses undefined symbols (but in the
# fuzz build: clang leaves its sanitizer runtime out of shared libraries), carries the
# project's version and SONAME, hands the public headers (include/) to what links it, and is
# installed into the library folder with the CMake package's targets.
function(tandril_shared_library target map)
  target_link_options(${target} PRIVATE -Wl,--version-script=${map})
  if(NOT TANDRIL_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${map})
  target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                 $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS ${target} EXPORT TandrilTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# tandril_linked_archives(VAR TARGET): the project's own static libraries that TARGET links,
# directly or through others, each once; a shared library it links keeps its own.
function(tandril_linked_archives var target)
  set(seen "")
  set(archives "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(direct ${current} LINK_LIBRARIES)
    get_target_property(through ${current} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS direct through)
      # A static library's private links reach its users as $<LINK_ONLY:...>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
      if(NOT TARGET "${item}")
        continue()
      endif()
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
      get_target_property(imported ${item} IMPORTED)
      get_target_property(type ${item} TYPE)
      if(imported OR item IN_LIST seen OR type STREQUAL "SHARED_LIBRARY")
        continue()
      endif()
      list(APPEND seen ${item})
      list(APPEND pending ${item})
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND archives ${item})
      endif()
    endforeach()
  endwhile()
  set(${var} ${archives} PARENT_SCOPE)
endfunction()
