// The content library over 10,000 short audio files (WAV, FLAC, Ogg Vorbis and MP3, 2,500 each) in 100 nested
// folders of the scanned downloads folder, below the isolated HOME. Measured: the first scan (library files
// absent, from construction to the last batch entered), a rescan of the same library, and loading and saving
// library files of 10,000 nodes. Counters: "files_per_s", "peak_rss_mb" (the peak resident memory the scan
// added) and "x_headers": the time over reading every file's header on one thread without the library,
// measured in this run. Apart, the scan's look at each of 200 FLAC files of noise, five seconds each, against
// libsndfile's bare open of them in this run ("x_sndfile_open"): a look that decoded the sound would cost as
// much as the files are long.

#include "foundation/AudioFile.h"
#include "foundation/Shared.h"
#include "foundation/ValueTreeReader.h"
#include "library/libraryManager.h"

#include "BenchTiming.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <fstream>
#include <sndfile.h>

namespace
{
using namespace vexley::bench;
// Divisible by the 4 formats and by folderCount, so a folder gets 100 files. As 100 is itself a
// multiple of 4, those 100 share one format: clips 7, 107 and 207 are all .mp3. The scans also
// compare their node count with this value.
constexpr int fileCount = 10000;
constexpr int folderCount = 100;

// fixtureProblem deletes this folder with all it holds, so nothing but the fixture may live here.
juce::File scanRoot() { return appDir.getChildFile ("Samples").getChildFile ("Downloads").getChildFile ("bench"); }

/** One short file of each format, encoded once; the fixture copies their bytes. */
juce::MemoryBlock encoded (const juce::String& extension)
{
    // The MP3 case turns this name into bench-template.wav, the file the WAV template also uses.
    // That works because the templates are made one after another and loaded into memory before
    // the next one starts.
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("bench-template" + extension);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    const auto write = [&] (const juce::File& file, juce::AudioFormat& format) {
        // juce::FileOutputStream appends to an existing file, so a template left from an earlier
        // run has to go first.
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));
        if (writer == nullptr)
            return false;
        // createWriterFor takes over the stream only when it returns a writer. Releasing after the
        // null check leaves the stream with one owner on both paths.
        stream.release();
        // 2205 frames at 44.1 kHz are 0.05 s of mono silence, the length tenThousandSamples also
        // gives its nodes.
        juce::AudioBuffer<float> block (1, 2205);
        block.clear();
        // The writer is destroyed as the lambda returns, which finishes the file and closes it.
        // The bytes may therefore be read only after write has returned.
        return writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
    };

    juce::MemoryBlock bytes;
    // JUCE's basic formats offer no MP3 encoder, so a WAV is written first and the lame command
    // line tool, found on the PATH, converts it within 60 s.
    if (extension == ".mp3")
    {
        const auto wav = temp.withFileExtension (".wav");
        if (! write (wav, *formats.findFormatForFileExtension (".wav")))
            return {};
        juce::ChildProcess lame;
        if (! lame.start (juce::StringArray { "lame", "--quiet", wav.getFullPathName(), temp.getFullPathName() }) || ! lame.waitForProcessToFinish (60000))
            return {};
    }
    else if (auto* format = formats.findFormatForFileExtension (extension); format == nullptr || ! write (temp, *format))
    {
        return {};
    }
    // An empty block is the failure signal that fixtureProblem tests for, so a template that could
    // not be read ends there too.
    temp.loadFileAsData (bytes);
    return bytes;
}

/** Writes the 10,000 files once per process; returns what went wrong, or nothing. */
const juce::String& fixtureProblem()
{
    // A static initialised by a lambda runs once, so later benchmarks and repetitions reuse the
    // same files and the same verdict, a failure included. The string lives as long as the
    // process, which lets callers pass its raw characters on.
    static const juce::String problem = []() -> juce::String {
        const juce::StringArray extensions { ".wav", ".flac", ".ogg", ".mp3" };
        juce::MemoryBlock templates[4];
        for (int i = 0; i < 4; ++i)
            if ((templates[i] = encoded (extensions[i])).isEmpty())
                return "could not encode a " + extensions[i] + " file (is lame installed?)";

        // Files left from an earlier run would be scanned as well and push the node count past
        // fileCount.
        scanRoot().deleteRecursively();
        for (int i = 0; i < fileCount; ++i)
        {
            // 100 folders, nested ten deep in ten branches.
            const int folder = i % folderCount;
            // For i = 237 the folder is 37, which gives branch3 and then level0 down to level7;
            // 237 % 4 is 1, so the file there is clip237.flac.
            auto dir = scanRoot().getChildFile ("branch" + juce::String (folder / 10));
            for (int depth = 0; depth <= folder % 10; ++depth)
                dir = dir.getChildFile ("level" + juce::String (depth));

            const auto& bytes = templates[i % 4];
            const auto file = dir.getChildFile ("clip" + juce::String (i) + extensions[i % 4]);
            // createDirectory makes missing parents and succeeds on a folder that already exists,
            // so it can be called for each file.
            if (! dir.createDirectory() || ! file.replaceWithData (bytes.getData(), bytes.getSize()))
                return "could not write " + file.getFullPathName();
        }
        return {};
    }();
    return problem;
}

// Runs the message loop on the calling thread, which must be JUCE's message thread. Callbacks
// posted to that thread get no chance to run while a benchmark merely blocks.
void drain (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Tests the condition before dispatching anything, then again after each 1 ms turn of the message
// loop, so a timed wait is about that coarse. The condition is tested ahead of the clock: work
// that finishes during the last turn still counts as done.
bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        drain (1);
    }
    return true;
}

/** Resident memory now and its peak, in MB (Linux). */
double statusMegabytes (const char* key)
{
    // The key must include its colon and start the line. From "VmRSS:   204800 kB", stod skips the
    // blanks, stops at the unit and yields 204800, which becomes 200 MB. The result is 0 where the
    // file or the key does not exist.
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (key, 0) == 0)
            return std::stod (line.substr (std::strlen (key))) / 1024.0;
    return 0.0;
}

void resetPeakMemory()
{
    // On Linux, writing 5 here sets the peak (VmHWM) back to the current resident size; otherwise
    // the peak of an earlier repetition would be counted again. The temporary stream closes at the
    // end of the statement, so the reset is done before the next reading.
    std::ofstream ("/proc/self/clear_refs") << "5";
}

void removeLibraryFiles()
{
    for (const auto& name : vexley::LibraryManager::getLibraryFileNames())
        libraryDir.getChildFile (name).deleteFile();
}

/** Every file's header read on this thread, as the reference. */
double headersReferenceMs()
{
    // Measured once and kept for the whole process. The fixture must exist before the first call,
    // or the time of walking an empty folder would stay as the reference.
    static const double ms = [] {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const auto start = std::chrono::steady_clock::now();
        int read = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (scanRoot(), true, "*.wav;*.flac;*.ogg;*.mp3"))
        {
            vexley::AudioFileFacts facts;
            read += vexley::readAudioFileFacts (formats, entry.getFile(), facts) ? 1 : 0;
        }
        juce::ignoreUnused (read);
        return millisecondsSince (start);
    }();
    return ms;
}

// Samples and tracks are added up because the check concerns how many files were entered, not
// which tree took them.
int enteredNodes (const vexley::LibraryManager& library)
{
    return library.samples.getNumChildren() + library.tracks.getNumChildren();
}

// Expects the summed time of all scans. With a mean of 2000 ms, files_per_s is 10000 / 2 = 5000.
// The jmax keeps the division defined when no scan ran.
void report (benchmark::State& state, double totalMs, long long scans, double peakGrowthMb)
{
    const double meanMs = totalMs / (double) juce::jmax (1LL, scans);
    state.counters["files_per_s"] = fileCount / (meanMs / 1000.0);
    state.counters["peak_rss_mb"] = peakGrowthMb;
    state.counters["x_headers"] = meanMs / headersReferenceMs();
}

void LibraryFirstScan (benchmark::State& state)
{
    if (fixtureProblem().isNotEmpty())
        return state.SkipWithError (fixtureProblem().toRawUTF8());
    // Called for its effect, not its value: the reference is taken before any library exists, so
    // no scan competes with it.
    headersReferenceMs();

    double total = 0.0, peak = 0.0;
    long long scans = 0;
    for (auto _ : state)
    {
        // Preparation comes before the clock starts: the files go so that the manager starts from
        // nothing, then the peak is reset, and then the resident size is read as the base for the
        // growth.
        removeLibraryFiles();
        resetPeakMemory();
        const double before = statusMegabytes ("VmRSS:");

        const auto start = std::chrono::steady_clock::now();
        auto library = std::make_unique<vexley::LibraryManager>();
        // Both parts are needed, so that a manager which has not loaded yet is not mistaken for
        // one whose scan has ended.
        const bool finished = waitFor ([&] { return library->hasLoaded() && ! library->getScanProgress().running; }, 120000);
        const double ms = millisecondsSince (start);
        peak = juce::jmax (peak, statusMegabytes ("VmHWM:") - before);

        if (! finished || enteredNodes (*library) != fileCount)
            return state.SkipWithError ("the scan did not enter every file");

        state.SetIterationTime (ms / 1000.0);
        total += ms;
        ++scans;

        state.PauseTiming();
        // The manager must be gone before the next iteration deletes the library files and reads
        // its memory base.
        library.reset();
        state.ResumeTiming();
    }
    report (state, total, scans, peak);
}

void LibraryRescan (benchmark::State& state)
{
    if (fixtureProblem().isNotEmpty())
        return state.SkipWithError (fixtureProblem().toRawUTF8());
    headersReferenceMs();

    removeLibraryFiles();
    // This first scan is not timed. It fills the library so that the rescans below meet files it
    // already knows.
    auto library = std::make_unique<vexley::LibraryManager>();
    if (! waitFor ([&] { return library->hasLoaded() && ! library->getScanProgress().running; }, 120000))
        return state.SkipWithError ("the first scan did not end");

    double total = 0.0, peak = 0.0;
    long long scans = 0;
    for (auto _ : state)
    {
        resetPeakMemory();
        const double before = statusMegabytes ("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        library->rescan();
        // The library has loaded by now, so only the running flag is watched; this relies on
        // rescan() having raised it by the time it returns.
        const bool finished = waitFor ([&] { return ! library->getScanProgress().running; }, 120000);
        const double ms = millisecondsSince (start);
        peak = juce::jmax (peak, statusMegabytes ("VmHWM:") - before);

        // An unchanged total shows that known files were not entered a second time.
        if (! finished || enteredNodes (*library) != fileCount)
            return state.SkipWithError ("a rescan added or lost nodes");

        state.SetIterationTime (ms / 1000.0);
        total += ms;
        ++scans;
    }
    report (state, total, scans, peak);
}

/** A Samples tree of 10,000 nodes as a scan leaves it. */
juce::ValueTree tenThousandSamples()
{
    juce::ValueTree samples ("Samples");
    // The nodes below take UIDs 10000 to 19999, so the root's value is one past the highest.
    samples.setProperty ("UID", 20000, nullptr);
    for (int i = 0; i < fileCount; ++i)
    {
        // The path is only text here. The load and save benchmarks do not write the fixture, so no
        // such file has to exist.
        const auto path = scanRoot().getChildFile ("branch1/level0/clip" + juce::String (i) + ".wav").getFullPathName();
        juce::ValueTree node ("Sample");
        node.setProperty ("path", path, nullptr)
            .setProperty ("originalFile", path, nullptr)
            .setProperty ("source", path, nullptr)
            .setProperty ("title", "clip" + juce::String (i), nullptr)
            .setProperty ("filename", "clip" + juce::String (i), nullptr)
            .setProperty ("name", "clip" + juce::String (i), nullptr)
            .setProperty ("artist", "level0", nullptr)
            .setProperty ("length", 0.05, nullptr)
            .setProperty ("duration", 0.05, nullptr)
            .setProperty ("UID", 10000 + i, nullptr);
        samples.appendChild (node, nullptr);
    }
    return samples;
}

void LibraryFilesSave (benchmark::State& state)
{
    // Built once, outside the loop, so that the time covers nothing but the write, which replaces
    // the same file on each pass.
    const auto samples = tenThousandSamples();
    const auto file = libraryDir.getChildFile ("Samples");
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        if (! vexley::writeValueTreeAtomically (file, samples))
            return state.SkipWithError ("could not write the file");
        state.SetIterationTime (millisecondsSince (start) / 1000.0);
    }
    state.counters["limit_ms"] = 200.0;
}

void LibraryFilesLoad (benchmark::State& state)
{
    removeLibraryFiles();
    // With the other library files removed, the load has this one tree to read.
    if (! vexley::writeValueTreeAtomically (libraryDir.getChildFile ("Samples"), tenThousandSamples()))
        return state.SkipWithError ("could not write the file");

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto loaded = vexley::LibraryReader::loadAll();
        state.SetIterationTime (millisecondsSince (start) / 1000.0);
        // Checked after the time is recorded, so the check adds nothing to it. The test expects
        // the Samples tree at index 0.
        if (loaded.trees[0].getNumChildren() != fileCount)
            return state.SkipWithError ("the file did not load whole");
    }
    state.counters["limit_ms"] = 200.0;
    // Keeps the made-up nodes from being loaded by a LibraryManager created later in this process.
    removeLibraryFiles();
}

constexpr int flacCount = 200;

/** Outside the scanned folders: the library scans above never meet these. */
juce::File flacRoot() { return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("flac-bench"); }

/** Writes the FLAC files once per process; returns what went wrong, or nothing. */
const juce::String& flacProblem()
{
    static const juce::String problem = []() -> juce::String {
        flacRoot().deleteRecursively();
        if (! flacRoot().createDirectory())
            return "could not make " + flacRoot().getFullPathName();
        // Five seconds of mono at 44.1 kHz, 220500 samples. Noise hardly compresses, so decoding a
        // file would take real work and show in the ratio.
        std::vector<float> noise (5 * 44100);
        // The fixed seed gives the same sound in each run, while one generator running on through
        // the loop makes the files differ from one another.
        juce::Random random (7);
        for (int i = 0; i < flacCount; ++i)
        {
            // Maps 0..1 to -0.8..0.8, short of full scale: 0 gives -0.8 and 0.5 gives 0.
            for (auto& sample : noise)
                sample = random.nextFloat() * 1.6f - 0.8f;
            const float* channels[] { noise.data() };
            std::string error;
            const auto path = flacRoot().getChildFile ("noise" + juce::String (i) + ".flac").getFullPathName().toStdString();
            auto writer = vexley::audiofile::createAudioFile (path, { vexley::audiofile::Container::flac, vexley::audiofile::SampleEncoding::pcm16 },
                                                              44100.0, 1, error);
            // The steps short-circuit, so a failed write is not followed by a close, and the error
            // text is that of the step that failed. Closing is checked too, since a file is
            // complete only after it.
            if (writer == nullptr || ! writer->write (channels, (int) noise.size(), error) || ! writer->close (error))
                return juce::String (error);
        }
        return {};
    }();
    return problem;
}

/** libsndfile's bare open and close of every FLAC file on this thread, as the reference. */
double sndfileOpenReferenceMs()
{
    // Needs the files of flacProblem in place at the first call, because the result is kept for
    // the process.
    static const double ms = [] {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& entry : juce::RangedDirectoryIterator (flacRoot(), false, "*.flac"))
        {
            // libsndfile wants the format field zero when opening a file for reading, hence the
            // braces.
            SF_INFO info {};
            if (auto* file = sf_open (entry.getFile().getFullPathName().toRawUTF8(), SFM_READ, &info))
                sf_close (file);
        }
        return millisecondsSince (start);
    }();
    return ms;
}

void LibraryFlacLook (benchmark::State& state)
{
    if (flacProblem().isNotEmpty())
        return state.SkipWithError (flacProblem().toRawUTF8());
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    sndfileOpenReferenceMs();

    double total = 0.0;
    long long looks = 0;
    for (auto _ : state)
    {
        // The clock also covers the walk through the folder, as it does in the reference, so the
        // two times compare like with like.
        const auto start = std::chrono::steady_clock::now();
        int listed = 0;
        for (const auto& entry : juce::RangedDirectoryIterator (flacRoot(), false, "*.flac"))
        {
            vexley::AudioFileFacts facts;
            listed += vexley::readAudioFileFacts (formats, entry.getFile(), facts) ? 1 : 0;
        }
        const double ms = millisecondsSince (start);
        // A file rejected early would make the look seem cheap, so a short count voids the
        // measurement.
        if (listed != flacCount)
            return state.SkipWithError ("a sound FLAC file was not listed");
        state.SetIterationTime (ms / 1000.0);
        total += ms;
        ++looks;
    }
    state.counters["x_sndfile_open"] = total / (double) juce::jmax (1LL, looks) / sndfileOpenReferenceMs();
}

// Manual timing counts just what SetIterationTime is given, which leaves preparation out. One
// iteration per repetition makes each of the five a fresh call of the function, and the report
// shows their aggregates.
BENCHMARK (LibraryFirstScan)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (LibraryRescan)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (LibraryFilesLoad)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (LibraryFilesSave)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (LibraryFlacLook)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3)->Repetitions (5)->ReportAggregatesOnly (true);
} // namespace
