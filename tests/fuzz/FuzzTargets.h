#pragma once

// The fuzz targets: one entry function per reader of outside data, each in its own file under targets/.
// The same functions run under libFuzzer (scripts/fuzz.sh, clang) and in the corpus replay program
// (fuzz_replay_tests, the normal build), so every input that ever found a fault is replayed on each change.
//
// An entry function takes any bytes, returns 0, and never crashes; where a reader promises more than
// "no crash" (a tree it accepts survives a round trip, a download stays in its folder) it calls
// fuzzCheck, which aborts under the fuzzer and fails the test in the replay program.
//
// Threads: the message thread of an initialised JUCE (ScopedJuceInitialiser_GUI), one input at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vexley::fuzz
{
int valueTreeReader (const uint8_t* data, size_t size);
int hostState (const uint8_t* data, size_t size);
int chunkParser (const uint8_t* data, size_t size);
int jsonReader (const uint8_t* data, size_t size);
int downloadNaming (const uint8_t* data, size_t size);
int zipInstaller (const uint8_t* data, size_t size);
int audioFile (const uint8_t* data, size_t size);
int settingsFile (const uint8_t* data, size_t size);
int userFile (const uint8_t* data, size_t size);
int midiMaps (const uint8_t* data, size_t size);
int presetFile (const uint8_t* data, size_t size);
int libraryFile (const uint8_t* data, size_t size);
int picture (const uint8_t* data, size_t size);
int audioScan (const uint8_t* data, size_t size);
int pluginChunks (const uint8_t* data, size_t size);
int factoryRecord (const uint8_t* data, size_t size);
int parameterText (const uint8_t* data, size_t size);

struct Target
{
    const char* name; // the folder name under tests/fuzz/corpus/ and the fuzzer's name (fuzz_<name>)
    int (*entry) (const uint8_t*, size_t);
};

/** Every target: a new reader of outside bytes joins here. */
inline const std::vector<Target>& allTargets()
{
    static const std::vector<Target> targets {
        { "valueTreeReader", &valueTreeReader },
        { "hostState", &hostState },
        { "chunkParser", &chunkParser },
        { "jsonReader", &jsonReader },
        { "downloadNaming", &downloadNaming },
        { "zipInstaller", &zipInstaller },
        { "audioFile", &audioFile },
        { "settingsFile", &settingsFile },
        { "userFile", &userFile },
        { "midiMaps", &midiMaps },
        { "presetFile", &presetFile },
        { "libraryFile", &libraryFile },
        { "picture", &picture },
        { "audioScan", &audioScan },
        { "pluginChunks", &pluginChunks },
        { "factoryRecord", &factoryRecord },
        { "parameterText", &parameterText },
    };
    return targets;
}

/** What a failed fuzzCheck does; the replay program replaces the default (print and abort). */
inline std::function<void (const char*)>& checkFailureHandler()
{
    static std::function<void (const char*)> handler;
    return handler;
}

/** Reports a broken promise of the reader under test. */
void fuzzCheck (bool condition, const char* what);
} // namespace vexley::fuzz
