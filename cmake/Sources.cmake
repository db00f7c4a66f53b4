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

add_library(vexley STATIC ${VEXLEY_SOURCES})
target_include_directories(vexley PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src")
target_link_libraries(vexley PUBLIC vexley_juce vexley_version)
# Readers for what the framework's own are unsafe on: audio headers (libsndfile, through the tools' reader
# vexley_audiofile of src/hosttool) and pictures (libpng, libjpeg, giflib).
find_package(PkgConfig REQUIRED)
pkg_check_modules(VEXLEY_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
find_package(GIF REQUIRED)
target_link_libraries(vexley PRIVATE vexley_audiofile PkgConfig::VEXLEY_SNDFILE GIF::GIF)
vexley_warnings(vexley)

# Binary resources (fonts) come in through juce_add_binary_data where a folder needs them.
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/resources/CMakeLists.txt")
    add_subdirectory(resources)
endif()
