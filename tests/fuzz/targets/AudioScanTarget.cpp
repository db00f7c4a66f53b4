#include "fuzz/FuzzTargets.h"

#include "library/LibraryScanner.h"

#include <cmath>

namespace vexley::fuzz
{
int audioScan (const uint8_t* data, size_t size)
{
    // The library's scan reads each file's header through the format of its extension.
    static juce::AudioFormatManager formats;
    if (formats.getNumKnownFormats() == 0)
        formats.registerBasicFormats();

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("fuzz-scan", {}, false);
    folder.createDirectory();

    for (const char* extension : { ".wav", ".aiff", ".aif", ".flac", ".ogg", ".mp3" })
    {
        const auto file = folder.getChildFile (juce::String ("input") + extension);
        file.replaceWithData (data, size);

        AudioFileFacts facts;
        if (readAudioFileFacts (formats, file, facts))
            fuzzCheck (facts.sampleRate > 0.0 && std::isfinite (facts.sampleRate) && facts.lengthInSamples >= 0
                           && std::isfinite (facts.seconds) && facts.seconds >= 0.0,
                       "an accepted file has a rate, a length and a duration");
    }

    folder.deleteRecursively();
    return 0;
}
} // namespace vexley::fuzz
