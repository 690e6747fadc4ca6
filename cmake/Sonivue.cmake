# Compiler settings shared by every target of the project.

set(SONIVUE_WARNINGS -Wall -Wextra)
if(SONIVUE_WERROR)
    list(APPEND SONIVUE_WARNINGS -Werror)
endif()

if(SONIVUE_SANITIZE AND SONIVUE_TSAN)
    message(FATAL_ERROR "SONIVUE_SANITIZE and SONIVUE_TSAN exclude each other")
endif()

if(SONIVUE_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(SONIVUE_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# Applies the project's warning set to one of our own targets.
function(sonivue_target target)
    target_compile_options(${target} PRIVATE ${SONIVUE_WARNINGS})
endfunction()

# A GoogleTest program under tests/, its tests found by CTest when they run.
#   sonivue_test(name SOURCES files... [LIBS libs...] [DEPENDS targets...]
#                [DEFINES definitions...] [LABELS label] [TSAN] [QT] [QT_SCALE factor])
# DEPENDS: targets built first (what the program loads or runs).
# TSAN: the program's tests also run under ThreadSanitizer. A build with
# SONIVUE_TSAN builds and runs only these programs (the others are left out
# of its default build and have no tests there), so scripts/test runs all
# the tests it has.
# QT: a QApplication is made before the first test and removed after the
# last (tests/support/QtTestApp.cpp), with a store folder of its own;
# QT_SCALE: on a screen of that many device pixels to a logical one.
function(sonivue_test name)
    cmake_parse_arguments(ARG "TSAN;QT" "QT_SCALE" "SOURCES;LIBS;DEPENDS;DEFINES;LABELS" ${ARGN})
    if(ARG_QT)
        list(APPEND ARG_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/QtTestApp.cpp)
        list(APPEND ARG_LIBS Qt6::Widgets Qt6::Test)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    sonivue_target(${name})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock sonivue_testmain)
    target_compile_definitions(${name} PRIVATE
        SONIVUE_BIN_DIR="${SONIVUE_BIN_DIR}"
        SONIVUE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        SONIVUE_TEST_PROGRAM="${name}")
    if(ARG_DEFINES)
        target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
    endif()
    if(ARG_DEPENDS)
        add_dependencies(${name} ${ARG_DEPENDS})
    endif()
    if(ARG_QT)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
    endif()
    if(ARG_QT_SCALE)
        target_compile_definitions(${name} PRIVATE SONIVUE_TEST_SCALE_FACTOR="${ARG_QT_SCALE}")
    endif()
    if(SONIVUE_TSAN AND NOT ARG_TSAN)
        set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
        return()
    endif()
    set(labels ${ARG_LABELS})
    if(NOT labels)
        set(labels unit)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        # One value to each property: the discovery flattens lists.
        PROPERTIES LABELS "${labels}" TIMEOUT 300
                   ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                   ENVIRONMENT_MODIFICATION "SONIVUE_AUDIO=set:null")
endfunction()

# libFuzzer builds (clang only): everything is instrumented for coverage and
# checked with AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz
# targets link the fuzzer's main.
if(SONIVUE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "SONIVUE_FUZZ needs clang: configure with CC=clang CXX=clang++")
    endif()
    if(SONIVUE_SANITIZE OR SONIVUE_TSAN)
        message(FATAL_ERROR "SONIVUE_FUZZ brings its own sanitizers")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
