#include "fuzz/FuzzTargets.h"

#include "foundation/AudioFile.h"
#include "library/LibraryScanner.h"

#include <cmath>
#include <vector>

namespace vexley::fuzz
{
namespace
{
constexpr juce::int64 mostFramesRead = 1 << 20;
constexpr int maxChannelsRead = 64;
} // namespace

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
        if (! readAudioFileFacts (formats, file, facts))
            continue;
        fuzzCheck (facts.sampleRate > 0.0 && std::isfinite (facts.sampleRate) && facts.lengthInSamples >= 0
                       && std::isfinite (facts.seconds) && facts.seconds >= 0.0,
                   "an accepted file has a rate, a length and a duration");

        // A file listed at a length holds that length: read through the tools' reader (the scan's for these
        // containers), within a bound, it decodes to its end, or the read says where it is damaged.
        std::string error;
        const auto reader = audiofile::openAudioFile (file.getFullPathName().toStdString(), error);
        if (reader == nullptr || facts.lengthInSamples > mostFramesRead || reader->info().numChannels > maxChannelsRead)
            continue;
        std::vector<std::vector<float>> buffers ((size_t) reader->info().numChannels, std::vector<float> (4096));
        std::vector<float*> pointers;
        for (auto& b : buffers)
            pointers.push_back (b.data());
        int64_t got = 0;
        while ((got = reader->read (pointers.data(), 4096, error)) > 0)
        {
        }
        fuzzCheck (got == 0 ? reader->framesRead() == facts.lengthInSamples : ! error.empty(),
                   "a listed file decodes to the length it is listed at, or its reader says it is damaged");
    }

    folder.deleteRecursively();
    return 0;
}
} // namespace vexley::fuzz
