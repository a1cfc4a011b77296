# Helpers shared by every folder of the tree.
#
# Each subsystem folder is one static library whose sources are the .cpp files of that folder
# (not of its sub-folders; with RECURSE also of its sub-folders except qt/, which is a library of
# its own). A folder without sources yet becomes an interface library, so the targets that depend
# on it link already.

set(TLN_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(TLN_WERROR)
    list(APPEND TLN_WARNINGS -Werror)
endif()

# tln_library(<target> [QT] [RECURSE] [DEPS <targets/libs...>])
function(tln_library target)
    cmake_parse_arguments(ARG "QT;RECURSE" "" "DEPS" ${ARGN})
    if(ARG_RECURSE)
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

# tln_test(<name> [QT] [THREADS] DEPS <targets...>): one GoogleTest executable from the .cpp files
# of the current folder; every test case becomes one CTest test. THREADS marks a group whose tests
# run threads or processes of our code at the same time: its tests get the CTest label "threads"
# and the executable joins the target tln_threaded_tests, which the ThreadSanitizer build
# (TLN_TSAN) builds and runs.
function(tln_test name)
    cmake_parse_arguments(ARG "QT;THREADS" "" "DEPS;SOURCES" ${ARGN})
    if(ARG_SOURCES)
        set(srcs ${ARG_SOURCES})
    else()
        file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
    if(NOT srcs)
        return()
    endif()
    add_executable(${name} ${srcs})
    target_compile_options(${name} PRIVATE ${TLN_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE TLN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               TLN_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(ARG_QT)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
    endif()
    set(labels "")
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
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                                    ENVIRONMENT_MODIFICATION "TLN_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}" ${labels})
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
