# The plug-in's own code: one static library over the source folders, shared by the plug-in,
# the tests, the benchmarks and the tools. Every .cpp below a folder belongs to it.

set(VEXLEY_SOURCE_FOLDERS foundation core dsp widgets editor service library browser account)

set(VEXLEY_SOURCES)
foreach(folder IN LISTS VEXLEY_SOURCE_FOLDERS)
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/src/${folder}/*.cpp"
        "${CMAKE_CURRENT_SOURCE_DIR}/src/${folder}/*.h")
    list(APPEND VEXLEY_SOURCES ${_found})
endforeach()

# Audio files on libsndfile, without JUCE: a small library of its own below the plug-in's code and the tools
# (the library's audio scan, the host tool, the render and plot tools, the tests).
find_package(PkgConfig REQUIRED)
pkg_check_modules(VEXLEY_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
set(VEXLEY_AUDIOFILE_SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/src/foundation/AudioFile.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/src/foundation/AudioFile.h")
list(REMOVE_ITEM VEXLEY_SOURCES ${VEXLEY_AUDIOFILE_SOURCES})
add_library(vexley_audiofile STATIC ${VEXLEY_AUDIOFILE_SOURCES})
target_include_directories(vexley_audiofile PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")
target_link_libraries(vexley_audiofile PUBLIC PkgConfig::VEXLEY_SNDFILE)
target_compile_features(vexley_audiofile PUBLIC cxx_std_17)
vexley_warnings(vexley_audiofile)

# The one reader of numbers written as text, without JUCE: below the plug-in's code and the tools, so that
# both read a typed or stored number alike.
set(VEXLEY_DECIMAL_SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/src/foundation/DecimalText.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/src/foundation/DecimalText.h")
list(REMOVE_ITEM VEXLEY_SOURCES ${VEXLEY_DECIMAL_SOURCES})
add_library(vexley_decimal STATIC ${VEXLEY_DECIMAL_SOURCES})
target_include_directories(vexley_decimal PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")
target_compile_features(vexley_decimal PUBLIC cxx_std_17)
vexley_warnings(vexley_decimal)

add_library(vexley STATIC ${VEXLEY_SOURCES})
target_include_directories(vexley PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")
target_link_libraries(vexley PUBLIC vexley_juce vexley_version vexley_decimal)
# Readers for what the framework's own are unsafe on: audio headers (libsndfile, through vexley_audiofile) and
# pictures (libpng, libjpeg, giflib). Preset names are compared in ICU's folded form.
find_package(GIF REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(vexley PRIVATE vexley_audiofile PkgConfig::VEXLEY_SNDFILE GIF::GIF ICU::uc)
vexley_warnings(vexley)
# The library owns its end (src/foundation/ExitWatch.h): in every program or bundle that links it, the statics'
# destructors go into its own list, the threads its code starts stay joinable, and a library it lets go of once
# the process exits stays loaded.
target_link_options(vexley INTERFACE "LINKER:--wrap=__cxa_atexit" "LINKER:--wrap=pthread_create" "LINKER:--wrap=pthread_detach"
                    "LINKER:--wrap=dlclose")

# Binary resources (fonts) come in through juce_add_binary_data where a folder needs them.
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/resources/CMakeLists.txt")
    add_subdirectory(resources)
endif()
