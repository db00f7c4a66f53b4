#pragma once

// What the content library's tests share: a fresh user folder, real audio files written through the
// framework's writers (MP3 through Debian's lame), and waiting for a library's load and scan.

#include "foundation/Shared.h"
#include "library/libraryManager.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vexley::test
{
/** Removes the user folder, so the next library starts as on a first run. */
inline void clearUserFolder()
{
    appDir.deleteRecursively();
}

/** A mono file of silence of that length, in the format its extension names (".mp3" through lame). */
inline bool writeAudio (const juce::File& file, double seconds, double rate = 8000.0)
{
    if (! file.getParentDirectory().createDirectory())
        return false;

    if (file.hasFileExtension ("mp3"))
    {
        const auto wav = file.withFileExtension (".mp3-source.wav");
        if (! writeAudio (wav, seconds, rate))
            return false;
        juce::ChildProcess lame;
        const bool ok = lame.start (juce::StringArray { "lame", "--quiet", "-b", "64", wav.getFullPathName(), file.getFullPathName() })
                        && lame.waitForProcessToFinish (60000) && lame.getExitCode() == 0;
        wav.deleteFile();
        return ok && file.existsAsFile();
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    if (format == nullptr)
        return false;

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();

    const auto total = (juce::int64) std::llround (seconds * rate);
    juce::AudioBuffer<float> block (1, 4096);
    block.clear();
    for (juce::int64 done = 0; done < total;)
    {
        const auto n = (int) juce::jmin ((juce::int64) block.getNumSamples(), total - done);
        if (! writer->writeFromAudioSampleBuffer (block, 0, n))
            return false;
        done += n;
    }
    return true;
}

/** A canonical 16-bit mono WAV header declaring this sample rate, followed by frames of silence. */
inline bool writeWavWithRate (const juce::File& file, juce::uint32 rate, int frames = 100)
{
    juce::MemoryOutputStream out;
    const auto dataBytes = (juce::uint32) frames * 2;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * 2));
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    for (juce::uint32 i = 0; i < dataBytes; ++i)
        out.writeByte (0);
    return file.getParentDirectory().createDirectory() && file.replaceWithData (out.getData(), out.getDataSize());
}

inline bool makeFifo (const juce::File& file)
{
    return file.getParentDirectory().createDirectory() && ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
}

/** Pumps until the library files have landed and the scan that follows has ended. */
inline bool waitForLoadAndScan (LibraryManager& library)
{
    return pumpUntil ([&] { return library.hasLoaded(); })
           && pumpUntil ([&] { return ! library.getScanProgress().running; });
}

/** Runs a fresh rescan and waits for it. */
inline bool rescanAndWait (LibraryManager& library)
{
    library.rescan();
    return pumpUntil ([&] { return ! library.getScanProgress().running; });
}

/** The child of list whose "path" is the file's full path. */
inline juce::ValueTree nodeFor (const juce::ValueTree& list, const juce::File& file)
{
    return list.getChildWithProperty ("path", file.getFullPathName());
}

inline juce::File scanFolder() { return appDir.getChildFile ("Samples").getChildFile ("Downloads"); }
} // namespace vexley::test
