#include "fuzz/FuzzTargets.h"

#include "foundation/AudioFile.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace vexley::fuzz
{
int audioFile (const uint8_t* data, size_t size)
{
    // The reader takes paths: the bytes become a file, under each extension whose container the tools know.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("fuzz-audio", {}, false);
    folder.createDirectory();

    for (const char* extension : { ".wav", ".aiff", ".flac", ".ogg" })
    {
        const auto file = folder.getChildFile (juce::String ("input") + extension);
        file.replaceWithData (data, size);

        std::string error;
        auto reader = audiofile::openAudioFile (file.getFullPathName().toStdString(), error);
        fuzzCheck ((reader == nullptr) != error.empty(), "a refused file says why, an accepted one does not");
        if (reader == nullptr)
            continue;

        const auto& info = reader->info();
        fuzzCheck (info.numChannels > 0 && info.numFrames > 0 && info.sampleRate > 0.0,
                   "an accepted file has channels, frames and a rate");

        // Read what it declares, in blocks, within a bound: a header may claim hours the bytes cannot hold.
        constexpr int blockFrames = 4096;
        const int channels = juce::jmin (info.numChannels, 64);
        if (channels != info.numChannels)
            continue;
        std::vector<std::vector<float>> buffers ((size_t) channels, std::vector<float> (blockFrames));
        std::vector<float*> pointers;
        for (auto& b : buffers)
            pointers.push_back (b.data());

        int64_t total = 0;
        for (int block = 0; block < 256; ++block)
        {
            const auto got = reader->read (pointers.data(), blockFrames, error);
            if (got <= 0)
                break;
            // A float file may hold NaN or infinite samples: they are the file's content, passed on as they
            // are (the plug-in's road silences such input), so only the count is promised here.
            fuzzCheck (got <= blockFrames, "a read stays within the frames asked for");
            total += got;
        }
        fuzzCheck (total <= info.numFrames, "no more frames than the file declares");
    }

    folder.deleteRecursively();
    return 0;
}
} // namespace vexley::fuzz
