# Shared build helpers. Modules glob their sources so that new files need no CMake edits.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(GTest REQUIRED)

set(RIVULO_WARNINGS -Wall -Wextra -Wpedantic)

# The compiler cache, when installed and no launcher is given. Paths below the source folder are
# hashed relative to it and the working folder not at all, so a new clone elsewhere still hits
# (the debug info then names the folder of the first build). PCH builds need pch_defines and
# time_macros to be cached. Where the cache lives and how big it may grow is ccache's own setting
# (scripts/test points CI at /var/cache/ccache).
option(RIVULO_CCACHE "Compile through ccache when it is installed" ON)
if(RIVULO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
  find_program(RIVULO_CCACHE_PROGRAM ccache)
  find_program(RIVULO_ENV_PROGRAM env)
  if(RIVULO_CCACHE_PROGRAM AND RIVULO_ENV_PROGRAM)
    set(launcher ${RIVULO_ENV_PROGRAM} CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${RIVULO_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
    message(STATUS "Compiler cache: ${RIVULO_CCACHE_PROGRAM}")
  endif()
endif()

# Every test executable (and, outside the fuzz preset, every corpus replay) is a dependency of
# rivulo_tests; the ones labelled "threaded" also of rivulo_threaded_tests. The sanitizer stages build
# only these, not the benches and tools.
# A test added with a plain add_test() registers its executable here:
#   rivulo_register_test_target(my_test_program "threaded")
add_custom_target(rivulo_tests)
add_custom_target(rivulo_threaded_tests)
function(rivulo_register_test_target target labels)
  add_dependencies(rivulo_tests ${target})
  if("threaded" IN_LIST labels)
    add_dependencies(rivulo_threaded_tests ${target})
  endif()
endfunction()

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

# GoogleTest and GoogleMock are parsed once per build: every test executable reuses the precompiled
# header of rivulo_test_pch (tests/support).
# Measured: it saves about 2 % of a test build, less than it costs the cache, so it is off.
option(RIVULO_TEST_PCH "Precompile the GoogleTest headers for the test executables" OFF)

# Extra options for the test sources only. The sanitizer presets compile them at -O0 (a third of
# the compile time of -O1) while the code under test keeps its optimisation.
set(RIVULO_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options of the test sources")

function(rivulo_add_test_executable name sources libs labels)
  add_executable(${name} ${sources})
  rivulo_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${libs} rivulo_test_main)
  if(RIVULO_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM rivulo_test_pch)
  endif()
  target_compile_options(${name} PRIVATE ${RIVULO_TEST_COMPILE_OPTIONS})
  rivulo_register_test_target(${name} "${labels}")
  set(props)
  if(labels)
    set(props PROPERTIES LABELS ${labels})
  endif()
  # PRE_TEST: discovery runs when the tests run, not at build time.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${props})
endfunction()
