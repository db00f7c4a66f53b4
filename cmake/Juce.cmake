# JUCE's modules compiled once into one static library that the plug-in, the tests and the tools share.

find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(VEXLEY_SYSLIBS REQUIRED IMPORTED_TARGET
    zlib libpng libjpeg flac vorbis vorbisfile vorbisenc ogg libcurl freetype2 alsa gl)

set(VEXLEY_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_cryptography
    juce_graphics juce_gui_basics juce_gui_extra juce_opengl
    juce_audio_basics juce_audio_formats juce_audio_devices juce_audio_processors juce_audio_utils
    juce_dsp)

add_library(vexley_juce STATIC)
foreach(m IN LISTS VEXLEY_JUCE_MODULES)
    # PRIVATE: the module sources are compiled here once, not again in every consumer.
    target_link_libraries(vexley_juce PRIVATE juce::${m})
    target_compile_definitions(vexley_juce PUBLIC JUCE_MODULE_AVAILABLE_${m}=1)
endforeach()

target_compile_definitions(vexley_juce PUBLIC
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    DONT_SET_USING_JUCE_NAMESPACE=1
    JUCE_STANDALONE_APPLICATION=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_JACK=0
    JUCE_ALSA=1
    JUCE_PLUGINHOST_VST=0
    JUCE_PLUGINHOST_VST3=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_PLUGINHOST_AU=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>
    $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>)
target_include_directories(vexley_juce SYSTEM PUBLIC ${JUCE_MODULES_DIR})
target_link_libraries(vexley_juce PUBLIC PkgConfig::VEXLEY_SYSLIBS Threads::Threads ${CMAKE_DL_LIBS} rt)
target_compile_options(vexley_juce PRIVATE -w)
