#pragma once

// The content library's two worker threads. LibraryReader loads the library files; AudioScanner walks the
// audio folders. Neither touches the library's trees: each hands its result to the message thread, which
// merges it (LibraryManager). Both read only regular files, opened without blocking, so a FIFO or a device
// in the library or audio folders cannot hang them.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include "foundation/ExitWatch.h"

#include <functional>
#include <vector>

namespace vexley
{
class LibraryManager;

/** What one audio file's header says. */
struct AudioFileFacts
{
    double sampleRate = 0.0;
    juce::int64 lengthInSamples = 0;
    double seconds = 0.0; // always finite
};

/** Reads the header of an audio file whose extension is one of formatManager's: only a regular file (links
    followed) is opened, without blocking, and only its header is read, by libsndfile (the framework's own
    parsers are unsafe on hostile headers). False for anything else, for a file that declares more audio than
    it holds (a FLAC file: than its bytes can hold, or whose first frame does not decode; a later frame damaged
    is told where its sound is read), for a sample rate that is not a positive finite number or a negative
    length, and on a thread asked to stop. Any thread (the format manager is only read). */
bool readAudioFileFacts (juce::AudioFormatManager& formatManager, const juce::File& file, AudioFileFacts& facts);

/** Loads "Samples", "Tracks", "Presets" and "Packs" from the library folder once, on its own thread
    ("Library Reader"), and posts the result to the manager's message thread.
    Threads: constructed and destroyed by the manager; takeResult on any thread. */
class LibraryReader : public juce::Thread
{
public:
    static constexpr int numFiles = 4;

    struct Result
    {
        juce::ValueTree trees[numFiles]; // invalid where nothing was read
        bool complete = false;           // every file was looked at
    };

    /** The file names, in loading order. */
    static juce::StringArray getFileNames() { return { "Samples", "Tracks", "Presets", "Packs" }; }

    explicit LibraryReader (LibraryManager& owner);
    ~LibraryReader() override;

    void run() override;

    /** The load, once run has finished (for a manager that goes before it landed); empty afterwards. */
    Result takeResult();

    /** Reads the four files on the calling thread. Any thread. */
    static Result loadAll();

    /** Reads one library file: an invalid tree when it is missing, not a regular file, empty or damaged; a
        damaged one is first copied aside as "<name>.damaged". Any thread. */
    static juce::ValueTree readLibraryFile (const juce::File& file);

private:
    LibraryManager& manager;
    juce::CriticalSection resultLock;
    Result result;
    exitwatch::StopAtExit stopsAtExit { *this };
};

/** Walks the audio folders ("Audio Scanner"), reads each candidate's header and posts batches of entries to
    the manager's message thread, which enters them as "Sample" or "Track" nodes. Progress goes to the
    manager's counters as it happens.
    Threads: constructed, started and destroyed by the manager on the message thread; setFileHook on any
    thread before a scan. */
class AudioScanner : public juce::Thread
{
public:
    /** One readable audio file. */
    struct Entry
    {
        juce::String path;     // full path
        juce::String baseName; // file name without extension
        juce::String artist;   // the holding folder's name
        double seconds = 0.0;
        bool isTrack = false; // more than 59 whole seconds
    };

    struct Batch
    {
        std::vector<Entry> entries;
        bool last = false; // the walk is over
    };

    AudioScanner (LibraryManager& owner, juce::StringArray folders);
    ~AudioScanner() override;

    void run() override;

    /** Whether a file of that length is a "Track": more than 59 whole seconds. */
    static bool isTrackLength (double seconds) noexcept;

    /** Whether the walk leaves the file out by its name: a base name ending in "_p" (store previews) or a
        holding folder named exactly "Starvane". */
    static bool isSkippedByName (const juce::File& file);

    /** The wildcard of every extension the formats read ("*.wav;*.flac;..."). */
    static juce::String wildcardFor (juce::AudioFormatManager& formats);

    /** Called on the scanner's thread before each file the walk reaches (tests hold the walk there). An
        empty function removes it. */
    static void setFileHook (std::function<void (const juce::File&)> hook);

    static constexpr int maxBatchEntries = 512;
    static constexpr int trackSeconds = 59;

private:
    void post (Batch& batch, bool last);

    LibraryManager& manager;
    juce::StringArray folders;
    juce::AudioFormatManager formats;
    juce::uint32 lastPost = 0;
    exitwatch::StopAtExit stopsAtExit { *this };
};
} // namespace vexley
