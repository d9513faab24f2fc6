# Shared build helpers. Modules glob their sources so that new files need no CMake edits.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(GTest REQUIRED)

set(RIVULO_WARNINGS -Wall -Wextra -Wpedantic)

# Asio: coroutine support must be spelled out for clang, and the deprecated API stays out.
add_library(rivulo_asio INTERFACE)
target_link_libraries(rivulo_asio INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(rivulo_asio INTERFACE
  BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_HAS_CO_AWAIT=1 BOOST_ASIO_HAS_STD_COROUTINE=1)

if(RIVULO_FUZZ)
  # clang 14's function sanitizer cannot assemble some coroutine code ("Cannot represent a difference
  # across sections"); the rest of UBSan stays on.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Sources of a folder tree, without its tests/ folders.
function(rivulo_glob_sources out)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    foreach(f ${found})
      if(NOT f MATCHES "/tests/")
        list(APPEND result ${f})
      endif()
    endforeach()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(rivulo_target_defaults target)
  target_compile_options(${target} PRIVATE ${RIVULO_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
endfunction()

# One test executable per tests/ folder found below the given folders.
# Files named *Threaded*.cpp go to a second executable labelled "threaded" (CI runs it under TSan).
#   rivulo_module_tests(DIRS engine/metainfo ... LIBS zelvano ...)
function(rivulo_module_tests)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  foreach(root ${ARG_DIRS})
    file(GLOB_RECURSE test_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${root}/*.cpp)
    set(dirs)
    foreach(f ${test_files})
      if(f MATCHES "^(.*/tests)/")
        list(APPEND dirs ${CMAKE_MATCH_1})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    foreach(tdir ${dirs})
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${tdir})
      string(REGEX REPLACE "/tests$" "" rel ${rel})
      string(REPLACE "/" "_" name ${rel})
      file(GLOB_RECURSE all CONFIGURE_DEPENDS ${tdir}/*.cpp)
      set(plain)
      set(threaded)
      foreach(f ${all})
        get_filename_component(fname ${f} NAME)
        if(fname MATCHES "Threaded")
          list(APPEND threaded ${f})
        else()
          list(APPEND plain ${f})
        endif()
      endforeach()
      if(plain)
        rivulo_add_test_executable(${name}_tests "${plain}" "${ARG_LIBS}" "")
      endif()
      if(threaded)
        rivulo_add_test_executable(${name}_threaded_tests "${threaded}" "${ARG_LIBS}" "threaded")
      endif()
    endforeach()
  endforeach()
endfunction()

function(rivulo_add_test_executable name sources libs labels)
  add_executable(${name} ${sources})
  rivulo_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${libs} rivulo_test_main)
  set(props)
  if(labels)
    set(props PROPERTIES LABELS ${labels})
  endif()
  # PRE_TEST: discovery runs when the tests run, not at build time.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${props})
endfunction()
