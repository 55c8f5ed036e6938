# The layering of the libraries, checked when the build is configured.
#
# Each kv_layer() line names a layer and its libraries, lowest first. A library
# may link libraries of its own layer or of a lower one, never of a higher one.
# Every library of the program (outside tests/, bench/ and fuzz/) must appear
# here, so a new library is placed before it builds.
#
# About: kv_about's source lies in app/, but the main dialog shows the About
# box, so it sits with the main window.
set(kv_layers "")
macro(kv_layer name)
  list(APPEND kv_layers ${name})
  set(kv_layer_libs_${name} ${ARGN})
endmacro()

kv_layer(res      kv_res)
kv_layer(platform kv_platform kv_platform_qt)
kv_layer(capture  kv_capture)
kv_layer(middle   kv_net kv_tray_rules kv_tray kv_controls) # net/, tray/, controls/
kv_layer(mainwnd  kv_mainwnd_rules kv_mainwnd kv_about)
kv_layer(top      kv_app kv_capture_host)                   # app/, tools/

# Targets that link no Qt, directly or through anything they link.
set(kv_qt_free
  kv_res
  kv_platform
  kv_capture
  kv_net
  kv_tray_rules
  kv_mainwnd_rules
  kv_capture_host
  korvanta-capture
  korvanta-reg)

# ---------------------------------------------------------------------------

# The targets an entry of a link list names: $<LINK_ONLY:x> is x; other
# generator expressions and the directory markers CMake inserts are skipped.
function(kv_link_items target out)
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  if(type STREQUAL "INTERFACE_LIBRARY" OR imported)
    get_target_property(raw ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(raw ${target} LINK_LIBRARIES)
  endif()
  set(items "")
  foreach(item IN LISTS raw)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item MATCHES "^::@" OR item MATCHES "\\$<" OR item STREQUAL "raw-NOTFOUND")
      continue()
    endif()
    list(APPEND items "${item}")
  endforeach()
  set(${out} ${items} PARENT_SCOPE)
endfunction()

# Sets <out> to the first Qt target that <target> reaches, as a chain
# "a -> b -> Qt6::Core", or to "" when it reaches none.
function(kv_find_qt target out)
  set(queue ${target})
  set(seen ${target})
  set(chain_${target} ${target})
  while(queue)
    list(POP_FRONT queue current)
    kv_link_items(${current} items)
    foreach(item IN LISTS items)
      if(item MATCHES "^Qt[0-9]*::")
        set(${out} "${chain_${current}} -> ${item}" PARENT_SCOPE)
        return()
      endif()
      if(TARGET ${item} AND NOT item IN_LIST seen)
        list(APPEND seen ${item})
        list(APPEND queue ${item})
        set(chain_${item} "${chain_${current}} -> ${item}")
      endif()
    endforeach()
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Every library target defined in <dir> and below.
function(kv_libraries_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(libs "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type MATCHES "_LIBRARY$")
      list(APPEND libs ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kv_libraries_below(${sub} sub_libs)
    list(APPEND libs ${sub_libs})
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

function(kv_check_layering)
  set(errors "")
  set(rank 0)
  foreach(layer IN LISTS kv_layers)
    foreach(lib IN LISTS kv_layer_libs_${layer})
      set(rank_${lib} ${rank})
      set(layer_${lib} ${layer})
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()

  # Every program library has a place in the table.
  get_property(subdirs DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${sub})
    if(rel MATCHES "^(tests|bench|fuzz)(/|$)")
      continue()
    endif()
    kv_libraries_below(${sub} libs)
    foreach(lib IN LISTS libs)
      if(NOT DEFINED rank_${lib})
        string(APPEND errors "  ${lib} (in ${rel}/) has no layer in cmake/Layering.cmake\n")
      endif()
    endforeach()
  endforeach()

  # No library links one of a higher layer.
  foreach(layer IN LISTS kv_layers)
    foreach(lib IN LISTS kv_layer_libs_${layer})
      if(NOT TARGET ${lib})
        string(APPEND errors "  ${lib} is in the layer table but no such library exists\n")
        continue()
      endif()
      kv_link_items(${lib} items)
      foreach(item IN LISTS items)
        if(DEFINED rank_${item} AND rank_${item} GREATER rank_${lib})
          string(APPEND errors
            "  ${lib} (${layer}) links ${item} (${layer_${item}}), a higher layer\n")
        endif()
      endforeach()
    endforeach()
  endforeach()

  # The Qt-free targets reach no Qt.
  foreach(target IN LISTS kv_qt_free)
    if(NOT TARGET ${target})
      continue()
    endif()
    kv_find_qt(${target} chain)
    if(chain)
      string(APPEND errors "  ${target} must link no Qt, but links ${chain}\n")
    endif()
  endforeach()

  if(errors)
    message(FATAL_ERROR "Library layering broken:\n${errors}")
  endif()
  message(STATUS "Library layering: ok")
endfunction()

kv_check_layering()
