# Helpers shared by every folder of the tree.
#
# Each subsystem folder is one static library whose sources are the .cpp files of that folder
# (not of its sub-folders; with RECURSE also of its sub-folders except qt/, which is a library of
# its own). A folder without sources yet becomes an interface library, so the targets that depend
# on it link already.

set(TLN_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(TLN_WERROR)
    # A precompiled header that does not fit a target is only slower, never wrong: it stays a
    # warning.
    list(APPEND TLN_WARNINGS -Werror -Wno-error=invalid-pch)
    if(TLN_TSAN AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # GCC 12's bounds checks misread inlined std::string copies once the optimiser runs (the
        # ThreadSanitizer build is -O1) and flag sound code; the unoptimised build keeps them as
        # errors.
        list(APPEND TLN_WARNINGS -Wno-error=array-bounds -Wno-error=stringop-overflow
             -Wno-error=stringop-overread -Wno-error=restrict)
    endif()
endif()

# The test programs' own sources are compiled without UndefinedBehaviorSanitizer's check of the
# dynamic type (vptr) at each member call: in GoogleTest's and GoogleMock's templates that check
# took a third of the sanitizer build's compile time. The program's code the tests run keeps it,
# as it keeps every other check.
set(TLN_TEST_SANITIZE_OPTIONS "")
if(TLN_SANITIZE)
    set(TLN_TEST_SANITIZE_OPTIONS -fno-sanitize=vptr)
endif()

if(TLN_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # In a batch every source counts as included, and GCC then warns about a test class derived
    # from a fixture of the source's anonymous namespace, which is sound.
    list(APPEND TLN_WARNINGS -Wno-subobject-linkage)
endif()

# tln_compile_apart(<sources...>): in a unity build these sources of the current folder are
# compiled each on its own, as their file-local names clash with those of their target's other
# sources.
function(tln_compile_apart)
    set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Precompiled headers. Four holder targets compile one header each (cmake/pch): the standard
# set, the Qt set, and both with GoogleTest. Every library and test target reuses the holder of
# its kind, so the standard library, Qt and GoogleTest are parsed four times per build instead of
# once per source file. A target whose flags do not match its holder's (GCC checks) silently
# parses the headers itself: slower, never wrong. Sources still include what they use.
function(tln_pch_holders)
    if(NOT TLN_PCH)
        return()
    endif()
    set(holder ${PROJECT_SOURCE_DIR}/cmake/pch/Holder.cpp)
    add_library(tln_pch_std OBJECT ${holder})
    target_compile_options(tln_pch_std PRIVATE ${TLN_WARNINGS})
    target_precompile_headers(tln_pch_std PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/Std.h)
    add_library(tln_pch_qt OBJECT ${holder})
    target_compile_options(tln_pch_qt PRIVATE ${TLN_WARNINGS})
    target_link_libraries(tln_pch_qt PRIVATE Qt6::Widgets)
    target_precompile_headers(tln_pch_qt PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/Qt.h)
    if(TLN_BUILD_TESTS)
        add_library(tln_pch_test OBJECT ${holder})
        target_compile_options(tln_pch_test PRIVATE ${TLN_WARNINGS})
        target_link_libraries(tln_pch_test PRIVATE GTest::gmock)
        target_precompile_headers(tln_pch_test PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/Test.h)
        add_library(tln_pch_qttest OBJECT ${holder})
        target_compile_options(tln_pch_qttest PRIVATE ${TLN_WARNINGS})
        target_link_libraries(tln_pch_qttest PRIVATE Qt6::Widgets GTest::gmock)
        target_precompile_headers(tln_pch_qttest PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/QtTest.h)
    endif()
endfunction()

# tln_use_pch(<target> <holder>): the target reuses the holder's precompiled header.
function(tln_use_pch target holder)
    if(TLN_PCH AND TARGET ${holder})
        target_precompile_headers(${target} REUSE_FROM ${holder})
    endif()
endfunction()

# tln_library(<target> [QT] [RECURSE] [DIRS <sub-folders...>] [DEPS <targets/libs...>])
# DIRS: the sources are those of the named sub-folders of the current folder instead.
function(tln_library target)
    cmake_parse_arguments(ARG "QT;RECURSE" "" "DIRS;DEPS" ${ARGN})
    if(ARG_DIRS)
        set(srcs "")
        set(hdrs "")
        foreach(dir IN LISTS ARG_DIRS)
            file(GLOB dir_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c)
            file(GLOB dir_hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
            list(APPEND srcs ${dir_srcs})
            list(APPEND hdrs ${dir_hdrs})
        endforeach()
    elseif(ARG_RECURSE)
        file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
        file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
        list(FILTER srcs EXCLUDE REGEX "/qt/")
        list(FILTER hdrs EXCLUDE REGEX "/qt/")
    else()
        file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
        file(GLOB hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    endif()
    if(srcs)
        add_library(${target} STATIC ${srcs} ${hdrs})
        target_compile_options(${target} PRIVATE ${TLN_WARNINGS})
        target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
        if(ARG_QT)
            set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON)
            tln_use_pch(${target} tln_pch_qt)
        else()
            tln_use_pch(${target} tln_pch_std)
        endif()
        set(scope PUBLIC)
    else()
        add_library(${target} INTERFACE)
        target_link_libraries(${target} INTERFACE ${ARG_DEPS} Threads::Threads)
        set(scope INTERFACE)
    endif()
    # Headers are included by folder path from src/ ("core/foundation/GlobalState.h").
    target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR}/src)
endfunction()

# tln_test(<name> [QT] [THREADS] [GL] [PER_CASE] [SHARDS <n>] DEPS <targets...>): one GoogleTest
# executable from the .cpp files of the current folder. Its cases run as <n> CTest tests (GoogleTest's
# own sharding, default 1: "<name>", or "<name>.<i>of<n>"), each a process that runs its share of the
# cases one after the other. A sanitizer build spends up to a few CPU seconds starting a test
# process (loading, relocating and registering a large instrumented program, Qt's start-up), most
# test cases far less: one process a case made the suite several times slower on a small machine.
# SHARDS spreads a group with long waits over several processes so that the run keeps its
# parallelism. PER_CASE (a group whose cases each start whole programs and wait minutes), or the
# option TLN_TEST_PER_CASE for every group, makes each case a CTest test of its own: failures are
# then named by case, and `ctest -R` picks single cases. THREADS marks a group whose
# tests run threads or processes of our code at the same time: its tests get the CTest label
# "threads" and the executable joins the target tln_threaded_tests, which the ThreadSanitizer
# build (TLN_TSAN) builds and runs. GL marks a group that draws with OpenGL or needs real X
# windows: its tests run on a virtual X server (cmake/RunWithXvfb.sh: xvfb-run,
# QT_QPA_PLATFORM=xcb, Mesa's llvmpipe) and get the CTest label "gl".
function(tln_test name)
    cmake_parse_arguments(ARG "QT;THREADS;GL;PER_CASE" "SHARDS" "DEPS;SOURCES" ${ARGN})
    if(ARG_SOURCES)
        set(srcs ${ARG_SOURCES})
    else()
        file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
    if(NOT srcs)
        return()
    endif()
    add_executable(${name} ${srcs})
    target_compile_options(${name} PRIVATE ${TLN_WARNINGS} ${TLN_TEST_SANITIZE_OPTIONS})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE TLN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               TLN_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(ARG_QT)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        tln_use_pch(${name} tln_pch_qttest)
    else()
        tln_use_pch(${name} tln_pch_test)
    endif()
    set(labels "")
    set(platform "QT_QPA_PLATFORM=offscreen")
    if(ARG_GL)
        # The discovery and every test run go through the wrapper.
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/RunWithXvfb.sh)
        set(platform "QT_QPA_PLATFORM=xcb")
        set(labels LABELS gl)
    endif()
    if(ARG_THREADS)
        set(labels LABELS threads)
        if(NOT TARGET tln_threaded_tests)
            add_custom_target(tln_threaded_tests)
        endif()
        add_dependencies(tln_threaded_tests ${name})
    endif()
    # The discovery passes each list element on as a word of its own, so no property value may be
    # a list: a second variable in ENVIRONMENT would become a property name and swallow the
    # properties after it. Each variable therefore has a property of its own.
    # RESOURCE_GROUPS: the test takes one slot of the CPU-bound tests (see test.sh).
    if(ARG_PER_CASE OR TLN_TEST_PER_CASE)
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                             PROPERTIES ENVIRONMENT "${platform}"
                                        ENVIRONMENT_MODIFICATION "TLN_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}"
                                        RESOURCE_GROUPS "cores:1" ${labels})
        return()
    endif()
    set(shards 1)
    if(ARG_SHARDS)
        set(shards ${ARG_SHARDS})
    endif()
    math(EXPR last "${shards} - 1")
    foreach(i RANGE ${last})
        set(test ${name})
        set(env "${platform};TLN_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
        if(shards GREATER 1)
            math(EXPR n "${i} + 1")
            set(test "${name}.${n}of${shards}")
            list(APPEND env "GTEST_TOTAL_SHARDS=${shards}" "GTEST_SHARD_INDEX=${i}")
        endif()
        # --gtest_brief: a passing run prints only its summary; a failure prints the case, its
        # output and the list of failed cases.
        add_test(NAME ${test} COMMAND ${name} --gtest_brief=1)
        # TIMEOUT: the test runs many cases one after the other (test.sh's limit of ten minutes is
        # meant for one case).
        set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}" RESOURCE_GROUPS "cores:1" TIMEOUT 1800
                                                ${labels})
        if(shards GREATER 1)
            # A group spread over shards runs long: CTest starts it early rather than last.
            set_tests_properties(${test} PROPERTIES COST 1000)
        endif()
    endforeach()
endfunction()

# Adds every direct sub-folder of the current folder that has a CMakeLists.txt (except those
# named), so new test folders join the build without editing a shared file.
function(tln_add_child_dirs)
    file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child IN LISTS children)
        get_filename_component(name ${child} NAME)
        if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt AND NOT name IN_LIST ARGN)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()
