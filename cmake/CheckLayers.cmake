# Fails when a source file includes a header of a layer it may not use: a
# layer above its own, or a sibling it does not build on. It reads every
# include form: "x/y.h" and <x/y.h> from an include root, and a quoted
# include that resolves beside the including file ("y.h", "../x/y.h"),
# which reaches past any include root and is judged by where it lands.
# It checks src/, tests/, fuzz/ and bench/.
# Run as: cmake -DROOT=<repository> -P CheckLayers.cmake
#
# The compiler enforces the same rule for include roots: each library sees
# only its own folder and those of the libraries it links
# (cmake/LayerRoots.cmake); this check also catches the relative forms.
cmake_minimum_required(VERSION 3.25)
# The layers (docs/ARCHITECTURE.md), each with the folders it may include:
set(uses_base       base)
set(uses_iso        base iso)
set(uses_udf        base udf)
set(uses_containers base iso containers)
set(uses_tree       base iso udf containers tree)
set(uses_engine     base iso udf containers tree engine)
set(uses_convert    base iso containers convert)
set(uses_drive      base iso containers drive)
set(uses_disc       base iso containers drive disc)
set(uses_search     base iso udf containers tree search)
set(uses_cli        base iso udf containers tree engine convert drive disc search cli)
set(uses_ui         base iso udf containers tree engine convert drive disc search ui)
set(layers base iso udf containers tree engine convert drive disc search cli ui)

# tests/<layer>/ may use that layer and those below it, and tests/support/
# (which itself uses only base/ and iso/). A few test folders open or edit
# their images through the engine to check the layer's results; each such
# use is listed here, and the test links the engine for it.
set(test_also_convert engine tree udf)  # a floppy copy loaded as a boot image
set(test_also_tree    engine udf)       # entries on a real image control
set(test_also_search  engine udf)       # searches over images the engine edits
# Test folders that are no layer, with what they may use:
set(test_uses_support base iso support)
set(test_uses_hostile base iso support)  # hostile images made from records
# The fuzz targets drive the libraries, never a program; the benchmarks may
# drive the window too.
set(uses_fuzz  base iso udf containers tree engine convert drive disc search)
set(uses_bench base iso udf containers tree engine convert drive disc search ui)

if(NOT ROOT)
  message(FATAL_ERROR "CheckLayers: pass -DROOT=<repository>")
endif()

# The layer a file of the repository belongs to, for judging what it may
# include: src/<layer>/... and tests/<layer>/... are that layer;
# tests/support/ is "support"; anything else is no layer (empty).
function(layer_of path out)
  set(layer "")
  if(path MATCHES "^(src|tests)/([^/]+)/")
    set(folder ${CMAKE_MATCH_2})
    if(folder IN_LIST layers OR (CMAKE_MATCH_1 STREQUAL "tests" AND folder STREQUAL "support"))
      set(layer ${folder})
    endif()
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

set(problems "")

# check_folder(DIR ALLOWED...): every .h and .cpp under DIR (relative to the
# repository) may include only headers of the ALLOWED layers.
function(check_folder dir)
  set(allowed ${ARGN})
  file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.cpp)
  set(found "")
  foreach(source IN LISTS sources)
    get_filename_component(here ${source} DIRECTORY)
    file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">].*" "\\1;\\2" parsed
             "${line}")
      list(GET parsed 0 form)
      list(GET parsed 1 header)
      if(form STREQUAL "<")
        set(shown "<${header}>")
      else()
        set(shown "\"${header}\"")
      endif()
      set(target "")
      if(form STREQUAL "\"" AND EXISTS ${ROOT}/${here}/${header})
        # Resolved beside the including file, whatever the include roots.
        file(REAL_PATH ${ROOT}/${here}/${header} resolved)
        file(RELATIVE_PATH landing ${ROOT} ${resolved})
        layer_of("${landing}" target)
        if(landing MATCHES "^\\.\\./" OR NOT landing MATCHES "^(src|tests|fuzz|bench)/")
          string(APPEND found "  ${source} includes ${shown}: outside the repository's sources\n")
          continue()
        endif()
      else()
        # From an include root: the first folder names the layer ("tests/x/"
        # names tests/x/).
        if(NOT header MATCHES "/")
          continue()  # a generated header or a system one
        endif()
        string(REGEX MATCH "^[^/]+" top "${header}")
        if(top STREQUAL "tests" OR top STREQUAL "src")
          layer_of("${header}" target)
        elseif(top IN_LIST layers OR top STREQUAL "support")
          set(target ${top})
        endif()
      endif()
      if(target AND NOT target IN_LIST allowed)
        list(JOIN allowed " " names)
        string(APPEND found "  ${source} includes ${shown}: it may use only ${names}\n")
      endif()
    endforeach()
  endforeach()
  set(problems "${problems}${found}" PARENT_SCOPE)
endfunction()

file(GLOB folders LIST_DIRECTORIES true RELATIVE ${ROOT}/src ${ROOT}/src/*)
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY ${ROOT}/src/${folder})
    continue()
  endif()
  if(NOT folder IN_LIST layers)
    string(APPEND problems "  src/${folder}/ is in no layer: give it a line in cmake/CheckLayers.cmake\n")
    continue()
  endif()
  check_folder(src/${folder} ${uses_${folder}})
endforeach()

file(GLOB folders LIST_DIRECTORIES true RELATIVE ${ROOT}/tests ${ROOT}/tests/*)
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY ${ROOT}/tests/${folder})
    continue()
  endif()
  file(GLOB_RECURSE sources ${ROOT}/tests/${folder}/*.h ${ROOT}/tests/${folder}/*.cpp)
  if(NOT sources)
    continue()  # scripts only
  endif()
  if(folder IN_LIST layers)
    check_folder(tests/${folder} ${uses_${folder}} ${test_also_${folder}} support)
  elseif(DEFINED test_uses_${folder})
    check_folder(tests/${folder} ${test_uses_${folder}})
  else()
    string(APPEND problems "  tests/${folder}/ is in no layer: give it a line in cmake/CheckLayers.cmake\n")
  endif()
endforeach()

check_folder(fuzz ${uses_fuzz})
check_folder(bench ${uses_bench})

if(problems)
  message(FATAL_ERROR "Layer rule broken (see docs/ARCHITECTURE.md):\n${problems}")
endif()
