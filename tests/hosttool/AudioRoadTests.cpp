// The host tool as a user runs it: audio files in and out through the plug-in's entry points, states that
// switch the effect on or are refused, and memory that does not grow with the length of a file.

#include "support/HostTestSupport.h"

#include "hosttool/OutputFiles.h"
#include "hosttool/StateFile.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// Passed to posix_spawn further down, so that the tool runs with this process's environment.
extern char** environ;

namespace vexley::test
{
using namespace host;
using namespace audiofile;

namespace
{
// Ends without a space: callers append theirs, as in " process in.wav out.wav". The options before
// the verb stay the same for both verbs.
std::string tool() { return std::string (VEXLEY_HOST_TOOL) + " --library " + VEXLEY_AAX_LIBRARY; }

/** Bursts of a bright, decaying saw: loud notes and quiet tails for the envelope to follow. */
AudioData bursts (double rate, double seconds, int channels)
{
    AudioData a;
    a.sampleRate = rate;
    // The channels start silent, with rate times seconds frames: 48000 for 2 seconds gives 96000.
    a.channels.assign ((size_t) channels, std::vector<float> ((size_t) (rate * seconds)));
    for (size_t i = 0; i < a.numFrames(); ++i)
    {
        const double t = (double) i / rate;
        // The time since the last half-second mark, which restarts the decay. By the end of a note
        // the factor is exp (-4), about 0.018, so the peak falls from 0.5 to about 0.009.
        const double inNote = std::fmod (t, 0.5);
        const double saw = 2.0 * std::fmod (t * 220.0, 1.0) - 1.0;
        // The second channel is a tenth quieter than the first, so swapped or merged channels
        // would show as a difference.
        for (int ch = 0; ch < channels; ++ch)
            a.channels[(size_t) ch][i] = (float) (0.5 * saw * std::exp (-inNote * 8.0) * (ch == 0 ? 1.0 : 0.9));
    }
    return a;
}

// Covers just the channels and frames that both hold, and gives 0 when they share none. A file cut
// short could therefore pass as equal, so a caller that needs equality has to compare the lengths
// as well.
double rmsOfDifference (const AudioData& a, const AudioData& b)
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t ch = 0; ch < a.channels.size() && ch < b.channels.size(); ++ch)
        for (size_t i = 0; i < a.numFrames() && i < b.numFrames(); ++i, ++n)
            sum += std::pow ((double) a.channels[ch][i] - b.channels[ch][i], 2.0);
    return n > 0 ? std::sqrt (sum / (double) n) : 0.0;
}

// Returns void because the ASSERT macros need it. A failure in here is recorded and leaves this
// function, but the calling test runs on.
void writeFile (const std::string& path, const AudioData& audio, Container container, SampleEncoding encoding)
{
    std::string error;
    ASSERT_TRUE (writeAudioFile (path, audio, { container, encoding }, error)) << error;
}

/** The tool's default state with the plug-in's power switch on (the top level's "intPlugEnabled" value). */
bool enabledState (const std::string& folder, const std::string& statePath)
{
    std::string output, error;
    // The audio of this run is not looked at: a tenth of a second is enough to make the tool write
    // its state.
    writeFile (folder + "/seed.wav", bursts (48000.0, 0.1, 2), Container::wav, SampleEncoding::float32);
    if (runCommand (tool() + " process " + folder + "/seed.wav " + folder + "/seed-out.wav --state-out " + statePath, output) != 0)
        return false;
    std::vector<Chunk> chunks;
    if (! readStateFile (statePath, chunks, error))
        return false;
    for (auto& c : chunks)
    {
        // Other chunks go back into the file with the bytes they came with.
        if (c.id != AAX_FourCC ('j', 'u', 'c', 'e'))
            continue;
        if (! setTopLevelEnabledInChunk (c.data, 1.0))
            return false;
    }
    // Replaces the state the tool wrote, under the same path, so the caller finds the edited one
    // there.
    return writeStateFile (statePath, chunks, error);
}
} // namespace

// Mix 0 is the dry signal at unity from the first sample: the output node at its default pan leaves the
// level alone and does not fade in.
TEST (HostToolAudio, WithTheEffectOnMixZeroIsTheDrySignalAndMixHundredIsHeard)
{
    const std::string dir = testFolder();
    ASSERT_TRUE (enabledState (dir, dir + "/on.state"));
    const AudioData input = bursts (48000.0, 2.0, 2);
    writeFile (dir + "/in.wav", input, Container::wav, SampleEncoding::float32);

    std::string output, error;
    // Mix Mod 0 as well: the envelope would otherwise open the mix above its base on every note.
    ASSERT_EQ (runCommand (tool() + " process " + dir + "/in.wav " + dir + "/dry.wav --state-in " + dir
                               + "/on.state --set-text Mix=0 --set-text MixMod=0 --set-text FreqMod=100 --set-text Base=300",
                           output),
               0)
        << output;
    // The same command as the dry run but for Mix, so that what differs between the two outputs
    // comes from Mix.
    ASSERT_EQ (runCommand (tool() + " process " + dir + "/in.wav " + dir + "/wet.wav --state-in " + dir
                               + "/on.state --set-text Mix=100 --set-text MixMod=0 --set-text FreqMod=100 --set-text Base=300",
                           output),
               0)
        << output;
    AudioData dry, wet;
    ASSERT_TRUE (readAudioFile (dir + "/dry.wav", dry, error)) << error;
    ASSERT_TRUE (readAudioFile (dir + "/wet.wav", wet, error)) << error;
    ASSERT_EQ (dry.numFrames(), input.numFrames());
    // Both limits scale with the input's own level, so they hold for a louder or quieter signal: a
    // factor of 1.0e-4 is 80 dB below it.
    const double level = rms (input);
    // Dry: what comes out is what went in, to far below hearing.
    EXPECT_LT (rmsOfDifference (dry, input), level * 1.0e-4) << "Mix 0 is not the dry signal";
    // Wet: the filter over a bright saw changes it audibly (a difference within 14 dB of the signal itself).
    EXPECT_GT (rmsOfDifference (wet, input), level * 0.2) << "Mix 100 is not heard";
}
} // namespace vexley::test

namespace vexley::test
{
using namespace host;

TEST (HostToolAudio, ARefusedStateIsAnErrorAndTheRoundTripUsesTheStateItIsGiven)
{
    const std::string dir = testFolder();
    ASSERT_TRUE (enabledState (dir, dir + "/on.state"));
    std::vector<Chunk> chunks;
    std::string output, error;
    ASSERT_TRUE (readStateFile (dir + "/on.state", chunks, error)) << error;
    // The id stays and the data become 11 bytes of plain text, the count looked for in the tool's
    // output below. The state file itself remains well formed, so it is the plug-in that has to
    // refuse.
    for (auto& c : chunks)
        if (c.id == AAX_FourCC ('j', 'u', 'c', 'e'))
            c.data.assign ({ 'n', 'o', 't', ' ', 'a', ' ', 's', 't', 'a', 't', 'e' });
    ASSERT_TRUE (writeStateFile (dir + "/refused.state", chunks, error)) << error;
    writeFile (dir + "/in.wav", bursts (48000.0, 0.3, 2), Container::wav, SampleEncoding::float32);

    for (const std::string& command : { "process " + dir + "/in.wav " + dir + "/out.wav", "roundtrip " + dir + "/in.wav" })
    {
        EXPECT_NE (runCommand (tool() + " " + command + " --state-in " + dir + "/refused.state", output), 0) << command;
        EXPECT_NE (output.find ("restored chunk 'juce' (11 bytes): refused"), std::string::npos) << command << ":\n"
                                                                                                 << output;
        EXPECT_NE (output.find ("the plug-in refused the state"), std::string::npos) << command << ":\n"
                                                                                     << output;
    }
    // The round trip names no output file, so this concerns the process command. A stream on a
    // file that does not exist is not good.
    EXPECT_FALSE (std::ifstream (dir + "/out.wav").good()) << "a refused run wrote its output";

    // The master bypass is the host's and no part of the state: the round trip sets it on both instances.
    for (const char* bypass : { "", " --bypass" })
    {
        EXPECT_EQ (runCommand (tool() + " roundtrip " + dir + "/in.wav --state-in " + dir + "/on.state" + bypass, output), 0) << bypass << "\n"
                                                                                                                              << output;
        // Without this line, a round trip that ignored --state-in and compared two default
        // instances would pass as bit-identical too.
        EXPECT_NE (output.find ("restored chunk 'juce'"), std::string::npos) << output;
        EXPECT_NE (output.find ("output bit-identical"), std::string::npos) << output;
    }
}

class RefusedChunk : public LoadedPlugin
{
};

TEST_F (RefusedChunk, SetChunkReturnsAnErrorAndKeepsTheStateAValidChunkStillSucceeds)
{
    HostedEffect effect (library, 2, 48000.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();
    // Gives the state a value that a refused chunk could overwrite or reset.
    effect.setParameter ("Base", 0.25);
    ASSERT_TRUE (effect.settle());
    std::vector<Chunk> before, after;
    ASSERT_EQ (effect.saveState (before), AAX_SUCCESS);

    // Plain text, then the legacy XML form with its eight-byte header and a well-formed element
    // named Other, then 64 bytes of 0xFF. The second gets past a check of the first four letters,
    // so what follows them has to be judged as well.
    const std::vector<std::vector<uint8_t>> refused = { { 'g', 'a', 'r', 'b', 'a', 'g', 'e' },
                                                        { 'V', 'C', '2', '!', 20, 0, 0, 0, '<', 'O', 't', 'h', 'e', 'r', '/', '>', 0 },
                                                        std::vector<uint8_t> (64, 0xFF) };
    // The declared size is the real one, so a refusal is not owed to a size that disagrees with
    // the bytes.
    for (const auto& bytes : refused)
        EXPECT_NE (effect.setChunk (AAX_FourCC ('j', 'u', 'c', 'e'), bytes, (int32_t) bytes.size()), AAX_SUCCESS);
    ASSERT_TRUE (effect.settle());
    ASSERT_EQ (effect.saveState (after), AAX_SUCCESS);
    EXPECT_TRUE (sameChunks (before, after)) << "a refused chunk changed the state";

    // Taken by position: the saved state must hold at least two chunks, with the one wanted here
    // second. A change in the order of saving would need a change here.
    const auto& juce = before[1];
    // Comes after the refusals on the same instance, to show that they did not stop it from taking
    // a good state.
    EXPECT_EQ (effect.setChunk (juce.id, juce.data, (int32_t) juce.data.size()), AAX_SUCCESS);
}

TEST (HostToolAudio, FlacAnd24BitFilesComeOutInTheirOwnFormat)
{
    const std::string dir = testFolder();
    const AudioData input = bursts (44100.0, 1.0, 2);
    writeFile (dir + "/in.flac", input, Container::flac, SampleEncoding::pcm16);
    writeFile (dir + "/in24.wav", input, Container::wav, SampleEncoding::pcm24);
    std::string output, error;
    // The shell's own lookup, which exits with 0 when the program is found. The checks through sox
    // are an extra and are left out without it.
    const bool haveSox = runCommand ("command -v sox", output) == 0;

    struct Case
    {
        std::string in, out;
        Container container;
        SampleEncoding encoding;
        const char* soxEncoding;
    };
    const Case cases[] = {
        { "in.flac", "out.flac", Container::flac, SampleEncoding::pcm16, "FLAC" },
        { "in24.wav", "out24.wav", Container::wav, SampleEncoding::pcm24, "Signed Integer PCM" },
    };
    for (const auto& c : cases)
    {
        // No format is named on the command line. A .wav can hold several encodings, so the 24
        // bits have to be carried over from the input.
        ASSERT_EQ (runCommand (tool() + " process " + dir + "/" + c.in + " " + dir + "/" + c.out, output), 0) << output;
        auto reader = openAudioFile (dir + "/" + c.out, error);
        ASSERT_NE (reader, nullptr) << error;
        EXPECT_EQ (reader->info().container, c.container) << c.out;
        EXPECT_EQ (reader->info().encoding, c.encoding) << c.out;
        EXPECT_EQ (reader->info().numFrames, (int64_t) input.numFrames()) << c.out;
        EXPECT_EQ (reader->info().sampleRate, 44100.0) << c.out;
        if (haveSox)
        {
            ASSERT_EQ (runCommand ("sox --i " + dir + "/" + c.out, output), 0) << output;
            EXPECT_NE (output.find (c.soxEncoding), std::string::npos) << output;
            EXPECT_NE (output.find (c.encoding == SampleEncoding::pcm24 ? "24-bit" : "16-bit"), std::string::npos) << output;
        }
    }
    if (! haveSox)
        std::cout << "(sox is not installed: the files were checked with libsndfile alone)\n";
}

TEST (HostToolAudio, ATenMinuteFileIsProcessedInBoundedMemory)
{
    const std::string dir = testFolder();
    const std::string in = dir + "/long.wav";
    {
        std::string error;
        auto writer = createAudioFile (in, { Container::wav, SampleEncoding::pcm16 }, 44100.0, 2, error);
        ASSERT_NE (writer, nullptr) << error;
        // One second is written 600 times, so the test does not hold the long file in memory
        // either. The seam is at a note's start, since the bursts repeat every half second.
        const AudioData second = bursts (44100.0, 1.0, 2);
        const float* channels[2] = { second.channels[0].data(), second.channels[1].data() };
        for (int s = 0; s < 600; ++s)
            ASSERT_TRUE (writer->write (channels, (int) second.numFrames(), error)) << error;
        ASSERT_TRUE (writer->close (error)) << error;
    }
    // The child's own peak resident size, from the kernel.
    const std::string out = dir + "/long-out.wav";
    // Started directly and not through a shell, so that the process measured is the tool itself.
    // The list must end with a null pointer, and the two strings must outlive the call.
    const char* argv[] = { VEXLEY_HOST_TOOL, "--library", VEXLEY_AAX_LIBRARY, "process", in.c_str(), out.c_str(), nullptr };
    pid_t pid = 0;
    // Returns an error number rather than setting errno, so 0 is success. The cast is there
    // because the function takes pointers to non-const characters.
    ASSERT_EQ (posix_spawn (&pid, VEXLEY_HOST_TOOL, nullptr, nullptr, const_cast<char**> (argv), environ), 0);
    int status = 0;
    rusage usage {};
    // Waits for this one child and fills in its usage alone; a total over children would mix in
    // the commands that other tests ran.
    ASSERT_EQ (wait4 (pid, &status, 0, &usage), pid);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
#if ! defined(VEXLEY_SANITIZER_BUILD) // a sanitizer's shadow memory and quarantine are no part of the tool's
    // Linux counts ru_maxrss in kilobytes, so the limit is 40 MB. The audio is 26,460,000 frames
    // of two 16-bit samples, about 101 MB, so a tool that held the whole file would go over it.
    EXPECT_LT (usage.ru_maxrss, 40 * 1024) << "peak RSS " << usage.ru_maxrss / 1024 << " MB";
#endif

    std::string error;
    auto reader = openAudioFile (out, error);
    ASSERT_NE (reader, nullptr) << error;
    // Small memory counts for nothing if frames are dropped: the output must have all 26,460,000.
    // The cast keeps the product in 64 bits.
    EXPECT_EQ (reader->info().numFrames, (int64_t) 600 * 44100);
}
} // namespace vexley::test
