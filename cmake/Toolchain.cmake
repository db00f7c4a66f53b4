# Compiler launcher, linker, position-independent code and sanitizers for every target.

set(CMAKE_POSITION_INDEPENDENT_CODE ON)

find_program(VEXLEY_CCACHE ccache)
if(VEXLEY_CCACHE)
    # time_macros: juce_core uses __DATE__; basedir/nohashdir: CI builds a fresh clone in another folder.
    set(_launcher ${CMAKE_COMMAND} -E env
        CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
        CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${VEXLEY_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

find_program(VEXLEY_LLD ld.lld)
if(VEXLEY_LLD)
    add_link_options(-fuse-ld=lld)
endif()

if(VEXLEY_SANITIZE AND VEXLEY_TSAN)
    message(FATAL_ERROR "VEXLEY_SANITIZE and VEXLEY_TSAN exclude each other")
endif()
if(VEXLEY_SANITIZE)
    # GCC's "undefined" leaves out float-cast-overflow (a double beyond an integer's range cast to it), the very
    # fault hostile numbers bring: named here, and it halts like the rest.
    add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined,float-cast-overflow)
    add_link_options(-fsanitize=address,undefined,float-cast-overflow)
    add_compile_definitions(VEXLEY_SANITIZER_BUILD=1)
endif()
if(VEXLEY_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "VEXLEY_FUZZ needs clang (scripts/fuzz.sh sets it up)")
    endif()
    # Everything is instrumented for coverage and checked by ASan and UBSan; the fuzzers link libFuzzer.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    add_compile_definitions(VEXLEY_SANITIZER_BUILD=1 VEXLEY_FUZZ_BUILD=1)
endif()
if(VEXLEY_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    add_compile_definitions(VEXLEY_SANITIZER_BUILD=1 VEXLEY_TSAN_BUILD=1)
endif()

# Warnings for the project's own targets (JUCE's headers come in as system headers, its sources and generated
# code are not ours): the framework's recommended set where it fits GCC, and every warning is an error. Not
# -Wnon-virtual-dtor: the format's interfaces are a binary layout with no virtual destructor on purpose.
# Errors wherever the project picks the compiler and flags (scripts/build.sh, the test command, CI); a
# packager's plain Release build, with a compiler of its own choosing, only shows them.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
    set(_warningsAsErrors OFF)
else()
    set(_warningsAsErrors ON)
endif()
option(VEXLEY_WARNINGS_AS_ERRORS "Fail the build on a warning in the project's own code" ${_warningsAsErrors})
function(vexley_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra
        -Woverloaded-virtual -Wreorder -Wuninitialized -Wcast-align
        -Wunreachable-code -Wswitch-enum -Wno-ignored-qualifiers -Wno-implicit-fallthrough)
    if(VEXLEY_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
        # The sanitizers' instrumentation makes GCC's flow analysis see uninitialised values inside the
        # standard library (std::regex's states): still said, no longer an error there.
        if(VEXLEY_SANITIZE OR VEXLEY_TSAN)
            target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized)
        endif()
    endif()
endfunction()
