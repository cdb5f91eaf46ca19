# Each library of src/ sees only its own folder and those of the libraries
# it links: instead of all of src/ on the include path, every folder gets
# an include root of its own in the build tree, holding one link named
# after the folder (<build>/layer_roots/tree/tree -> src/tree). A library
# adds its root to its public include directories, so a library that links
# tree/ may write #include "tree/entry.h" and one below it cannot: the
# header is not found. cmake/CheckLayers.cmake checks the relative forms
# ("../tree/entry.h") that no include root governs.

# dravo_layer_root(TARGET FOLDER [PRIVATE]): gives TARGET the include root of
# src/FOLDER, public unless PRIVATE (a program's own folder).
function(dravo_layer_root target folder)
  set(root ${PROJECT_BINARY_DIR}/layer_roots/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(scope PUBLIC)
  if(ARGV2 STREQUAL "PRIVATE")
    set(scope PRIVATE)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# dravo_tests_root(TARGET): the tests' own headers spelled from the
# repository ("tests/ui/loop_watch.h") without all of the repository, and
# so src/, on the include path.
function(dravo_tests_root target)
  set(root ${PROJECT_BINARY_DIR}/layer_roots/tests_root)
  if(NOT EXISTS ${root}/tests)
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/tests ${root}/tests SYMBOLIC)
  endif()
  target_include_directories(${target} PRIVATE ${root})
endfunction()
