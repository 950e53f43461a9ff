# Small helpers shared by the folders' CMakeLists.

set(VOCALIO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)

# vocalio_library(NAME SOURCES <files...> [LIBS <targets...>])
# A static library whose headers are reached from the repository root ("midi/cmpMidiData.h").
function(vocalio_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_SOURCES)
        # A folder with no code yet: keep the target so that others can already link it.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_LIBS})
        return()
    endif()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${VOCALIO_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# vocalio_program(NAME SOURCES <files...> [LIBS <targets...>])
function(vocalio_program name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${VOCALIO_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# vocalio_test_folder(FOLDER LIBS <targets...> [TIMEOUT seconds])
# Every tests/FOLDER/*_test.cpp becomes one GoogleTest program, registered with CTest.
function(vocalio_test_folder folder)
    cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
    foreach(source ${sources})
        get_filename_component(stem ${source} NAME_WE)
        set(target ${folder}_${stem})
        add_executable(${target} ${source})
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
        target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
        target_compile_options(${target} PRIVATE ${VOCALIO_WARNINGS})
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} vocalio_test_support GTest::gtest
                                                GTest::gmock GTest::gtest_main)
        add_test(NAME ${target} COMMAND ${target})
        set_tests_properties(${target} PROPERTIES
            TIMEOUT ${ARG_TIMEOUT}
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VOCALIO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    endforeach()
endfunction()

# vocalio_bench(NAME SOURCES <files...> LIBS <targets...>)
function(vocalio_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${VOCALIO_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vocalio_test_support benchmark::benchmark)
endfunction()

# Lists the .cpp files of the current folder, less the ones given.
function(vocalio_sources out)
    file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(skip ${ARGN})
        list(REMOVE_ITEM all ${CMAKE_CURRENT_SOURCE_DIR}/${skip})
    endforeach()
    set(${out} ${all} PARENT_SCOPE)
endfunction()
