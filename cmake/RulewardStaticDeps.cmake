# Programs linked without shared third-party C++ libraries.
#
# Every shared library costs a starting program time: the dynamic loader opens and maps it,
# relocates it and looks up its symbols, and the kernel takes page faults on all of that. The
# libraries of this code base are many small ones (abseil alone comes as some thirty), and the
# C++ runtime is the largest relocation job of all. So the program links abseil, RE2, utf8proc,
# {fmt} and the C++ runtime statically, and loads only the C library and libm at start.
#
# Tests and the plugin host library keep the shared libraries. The plugin host library must:
# gRPC there is built against the shared abseil, so the program and the library hold two
# copies of abseil (and of the C++ runtime), which is sound only as long as nothing but plain
# values (strings, vectors, absl::Time and absl::Duration) passes between them: no abseil
# containers, no abseil or C++ runtime global state, no exceptions.
#
# How it works: ruleward_library() links each third-party dependency through
# ruleward_third_party_link(), which yields a generator expression that picks the dependency's
# static twin when the consuming (linked) target has the property RULEWARD_STATIC_THIRD_PARTY,
# and the dependency itself otherwise. ruleward_static_program(<target>) sets that property and
# the program's link options. A twin is an imported target over the `.a` archive installed
# beside the shared library, with the same usage requirements and with its own dependencies
# mapped the same way; a dependency without archives for its whole closure keeps no twin and
# stays shared everywhere.

# Dependencies that may be linked statically into programs.
set(RULEWARD_STATIC_THIRD_PARTY "^(absl::.+|PkgConfig::RE2|PkgConfig::UTF8PROC|fmt::fmt|OpenSSL::Crypto)$")

# {fmt} is installed as a shared library only; its compiled part is small, so programs build
# their own copy from the installed headers.
add_library(ruleward_fmt_static STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/static/fmt.cc)
get_target_property(_ruleward_fmt_includes fmt::fmt INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(ruleward_fmt_static SYSTEM PUBLIC ${_ruleward_fmt_includes})
target_compile_features(ruleward_fmt_static PUBLIC cxx_std_20)
set_property(GLOBAL PROPERTY RULEWARD_STATIC_TWIN_fmt__fmt ruleward_fmt_static)

# The file an imported target links: its location for the first imported configuration that
# has one, or its configuration-free location.
function(_ruleward_imported_file dep out)
  get_target_property(configs ${dep} IMPORTED_CONFIGURATIONS)
  set(file "")
  if(configs)
    foreach(config IN LISTS configs)
      string(TOUPPER "${config}" config)
      get_target_property(file ${dep} IMPORTED_LOCATION_${config})
      if(file)
        break()
      endif()
    endforeach()
  endif()
  if(NOT file)
    get_target_property(file ${dep} IMPORTED_LOCATION)
  endif()
  if(NOT file)
    set(file "")
  endif()
  set(${out} "${file}" PARENT_SCOPE)
endfunction()

# The archive installed beside the shared library `file` (libx.so.1.2 -> libx.a), or "".
function(_ruleward_archive_of file out)
  set(archive "")
  if(file MATCHES "^(.*)\\.so(\\.[0-9]+)*$")
    if(EXISTS "${CMAKE_MATCH_1}.a")
      set(archive "${CMAKE_MATCH_1}.a")
    endif()
  endif()
  set(${out} "${archive}" PARENT_SCOPE)
endfunction()

# Sets `out` to the static twin of the third-party target `dep`, made on first use, or to ""
# when `dep` has none.
function(_ruleward_static_twin dep out)
  string(MAKE_C_IDENTIFIER "${dep}" id)
  get_property(known GLOBAL PROPERTY RULEWARD_STATIC_TWIN_${id} SET)
  if(known)
    get_property(twin GLOBAL PROPERTY RULEWARD_STATIC_TWIN_${id})
    set(${out} "${twin}" PARENT_SCOPE)
    return()
  endif()
  # Until decided otherwise, `dep` has no twin (this also ends any cycle).
  set_property(GLOBAL PROPERTY RULEWARD_STATIC_TWIN_${id} "")
  set(${out} "" PARENT_SCOPE)
  if(NOT TARGET ${dep})
    return()
  endif()

  get_target_property(type ${dep} TYPE)
  set(archive "")
  # Find modules declare some shared libraries as of unknown type (OpenSSL's, for one).
  if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "UNKNOWN_LIBRARY")
    _ruleward_imported_file(${dep} file)
    _ruleward_archive_of("${file}" archive)
    if(NOT archive)
      return()
    endif()
  elseif(type STREQUAL "STATIC_LIBRARY")
    set_property(GLOBAL PROPERTY RULEWARD_STATIC_TWIN_${id} ${dep})
    set(${out} ${dep} PARENT_SCOPE)
    return()
  elseif(NOT type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()

  # Its own dependencies, mapped: our third-party targets to their twins, shared libraries
  # named by path to their archives; anything else (system libraries, flags) as it is.
  get_target_property(links ${dep} INTERFACE_LINK_LIBRARIES)
  set(mapped "")
  if(links)
    foreach(item IN LISTS links)
      if(TARGET ${item} AND item MATCHES "${RULEWARD_STATIC_THIRD_PARTY}")
        _ruleward_static_twin(${item} sub)
        if(NOT sub)
          return()
        endif()
        list(APPEND mapped ${sub})
      elseif(item MATCHES "^/.*\\.so(\\.[0-9]+)*$")
        _ruleward_archive_of("${item}" sub)
        if(NOT sub)
          return()
        endif()
        list(APPEND mapped ${sub})
      else()
        list(APPEND mapped ${item})
      endif()
    endforeach()
  endif()

  set(twin ruleward_static_${id})
  if(archive)
    add_library(${twin} STATIC IMPORTED GLOBAL)
    set_target_properties(${twin} PROPERTIES
      IMPORTED_LOCATION "${archive}" IMPORTED_LINK_INTERFACE_LANGUAGES CXX)
  else()
    add_library(${twin} INTERFACE IMPORTED GLOBAL)
  endif()
  foreach(prop INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
               INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS INTERFACE_COMPILE_FEATURES
               INTERFACE_LINK_OPTIONS)
    get_target_property(value ${dep} ${prop})
    if(value)
      set_property(TARGET ${twin} PROPERTY ${prop} "${value}")
    endif()
  endforeach()
  set_property(TARGET ${twin} PROPERTY INTERFACE_LINK_LIBRARIES "${mapped}")
  set_property(GLOBAL PROPERTY RULEWARD_STATIC_TWIN_${id} ${twin})
  set(${out} ${twin} PARENT_SCOPE)
endfunction()

# Sets `out` to the item through which a library links the dependency `dep`: `dep` itself, or,
# for a third-party library with a static twin, a generator expression choosing the twin in
# programs made with ruleward_static_program() and `dep` in every other target.
function(ruleward_third_party_link dep out)
  set(${out} "${dep}" PARENT_SCOPE)
  if(NOT dep MATCHES "${RULEWARD_STATIC_THIRD_PARTY}")
    return()
  endif()
  _ruleward_static_twin(${dep} twin)
  if(twin AND NOT twin STREQUAL dep)
    set(${out} "$<IF:$<BOOL:$<TARGET_PROPERTY:RULEWARD_STATIC_THIRD_PARTY>>,${twin},${dep}>"
        PARENT_SCOPE)
  endif()
endfunction()

# Links the executable `target` the way the program is linked: third-party C++ libraries and
# the C++ runtime statically, as a position-dependent executable (no relative relocations to
# apply at start), with shared libraries only where something is called in them. Sanitizer
# builds keep the shared C++ runtime and a position-independent executable, which the
# sanitizer runtimes expect.
function(ruleward_static_program target)
  set_target_properties(${target} PROPERTIES RULEWARD_STATIC_THIRD_PARTY ON)
  target_link_options(${target} PRIVATE -Wl,--as-needed -Wl,-O1)
  if(NOT RULEWARD_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -no-pie
      -Wl,-z,noseparate-code)
  endif()
endfunction()
