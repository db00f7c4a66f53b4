// The audio files the host tool reads and writes, through `vexley-host process` itself: the samples it writes
// in whole-number formats, the damaged headers it refuses before writing anything, FLAC files whose seek table
// lies or that are cut, the file it writes whatever the block size, and the levels it reports.

#include "support/HostTestSupport.h"

#include "hosttool/OutputFiles.h"
#include "../support/SilentFlac.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace vexley::test
{
using namespace host;
using namespace audiofile;

namespace
{
std::string tool() { return std::string (VEXLEY_HOST_TOOL) + " --library " + VEXLEY_AAX_LIBRARY; }

bool contains (const std::string& text, const std::string& part) { return text.find (part) != std::string::npos; }

std::vector<uint8_t> readBytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

void writeBytes (const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
}

/** Where the chunk `id` of a RIFF or AIFF file starts (its 8-byte header); npos when it has none. */
size_t findChunk (const std::vector<uint8_t>& file, const char* id, bool bigEndian)
{
    size_t pos = 12;
    while (pos + 8 <= file.size())
    {
        const uint32_t size = bigEndian ? (uint32_t) file[pos + 4] << 24 | (uint32_t) file[pos + 5] << 16 | (uint32_t) file[pos + 6] << 8 | file[pos + 7]
                                        : (uint32_t) file[pos + 7] << 24 | (uint32_t) file[pos + 6] << 16 | (uint32_t) file[pos + 5] << 8 | file[pos + 4];
        if (std::memcmp (file.data() + pos, id, 4) == 0)
            return pos;
        pos += 8 + size + (size & 1);
    }
    return std::string::npos;
}

void putLe (std::vector<uint8_t>& v, size_t at, uint64_t x, int bytes)
{
    for (int i = 0; i < bytes && at + (size_t) i < v.size(); ++i)
        v[at + (size_t) i] = (uint8_t) (x >> (8 * i));
}

void putBe32 (std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4 && at + (size_t) i < v.size(); ++i)
        v[at + (size_t) i] = (uint8_t) (x >> (8 * (3 - i)));
}

/** A WAV file as an RF64 file: the same chunks behind a 'ds64' chunk that declares `dataBytes` of audio. */
std::vector<uint8_t> asRf64 (const std::vector<uint8_t>& wav, uint64_t dataBytes)
{
    std::vector<uint8_t> out (wav.begin(), wav.begin() + 12);
    std::memcpy (out.data(), "RF64", 4);
    putLe (out, 4, 0xffffffffu, 4);
    std::vector<uint8_t> ds64 (8 + 28, 0);
    std::memcpy (ds64.data(), "ds64", 4);
    putLe (ds64, 4, 28, 4);
    putLe (ds64, 8, wav.size() + ds64.size() - 8, 8);
    putLe (ds64, 16, dataBytes, 8);
    out.insert (out.end(), ds64.begin(), ds64.end());
    const size_t data = findChunk (wav, "data", false);
    out.insert (out.end(), wav.begin() + 12, wav.end());
    putLe (out, data + ds64.size() + 4, 0xffffffffu, 4);
    return out;
}

/** Where the Ogg pages of a file start. */
std::vector<size_t> oggPages (const std::vector<uint8_t>& file)
{
    std::vector<size_t> pages;
    for (size_t at = 0; at + 27 <= file.size();)
    {
        if (std::memcmp (file.data() + at, "OggS", 4) != 0)
            break;
        pages.push_back (at);
        size_t size = 27 + file[at + 26];
        for (size_t i = 0; i < file[at + 26]; ++i)
            size += file[at + 27 + i];
        at += size;
    }
    return pages;
}

/** The Ogg file with its last page's granule position (the stream's length in frames) set to `granule`, the
    page's checksum made to match. */
std::vector<uint8_t> withLastGranule (std::vector<uint8_t> file, size_t lastPage, uint64_t granule)
{
    putLe (file, lastPage + 6, granule, 8);
    putLe (file, lastPage + 22, 0, 4);
    uint32_t crc = 0; // Ogg's CRC-32: polynomial 0x04C11DB7, most significant bit first, no inversion
    for (size_t i = lastPage; i < file.size(); ++i)
    {
        crc ^= (uint32_t) file[i] << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    putLe (file, lastPage + 22, crc, 4);
    return file;
}

/** Everything in `dir` but the files named. */
std::vector<std::string> otherFiles (const std::string& dir, std::initializer_list<std::string> known)
{
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator (dir))
    {
        const auto name = entry.path().filename().string();
        if (std::find (known.begin(), known.end(), name) == known.end())
            others.push_back (name);
    }
    return others;
}
} // namespace

// Whole-number output: each sample becomes its nearest step in every container, and full scale is where the
// README says it is (+1.0 and above the largest step, -1.0 and below the smallest).
TEST (HostToolAudioFiles, WholeNumberOutputRoundsToTheNearestStepAndClipsAtFullScaleInEveryContainer)
{
    const std::string dir = testFolder();
    const double step16 = 1.0 / 32768.0;
    // Input value in steps of 16 bits, and the step that must come out.
    const std::vector<std::pair<double, int>> expected16 = {
        { 1000.75, 1001 },
        { -1000.75, -1001 },
        { 1000.25, 1000 },
        { -1000.25, -1000 },
        { 0.5001, 1 },
        { 32767.4, 32767 },
        { 32767.6, 32767 },
        { 32768.0, 32767 },
        { 40000.0, 32767 },
        { -32768.0, -32768 },
        { -32768.6, -32768 },
        { -50000.0, -32768 },
    };
    AudioData input { 48000.0, { {} } };
    for (int repeat = 0; repeat < 400; ++repeat)
        for (const auto& [steps, _] : expected16)
            input.channels[0].push_back ((float) (steps * step16));
    std::string error;
    ASSERT_TRUE (writeAudioFile (dir + "/in.wav", input, { Container::wav, SampleEncoding::float32 }, error)) << error;

    for (const char* out : { "out.wav", "out.aiff", "out.flac" })
    {
        std::string output;
        ASSERT_EQ (runCommand (tool() + " process " + dir + "/in.wav " + dir + "/" + out + " --bits 16 --bypass", output), 0) << output;
        EXPECT_TRUE (contains (output, "1200 samples were past full scale")) << output; // 40000, -32768.6 and -50000 steps
        AudioData back;
        ASSERT_TRUE (readAudioFile (dir + "/" + out, back, error)) << error;
        ASSERT_EQ (back.numFrames(), input.numFrames()) << out;
        for (size_t i = 0; i < expected16.size(); ++i)
            EXPECT_EQ (back.channels[0][i] * 32768.0, (double) expected16[i].second) << out << ": " << expected16[i].first << " steps";
    }

    // 24 bits round alike.
    AudioData fine { 48000.0, { std::vector<float> (4800, (float) (1000.75 / 8388608.0)) } };
    ASSERT_TRUE (writeAudioFile (dir + "/fine.wav", fine, { Container::wav, SampleEncoding::float32 }, error)) << error;
    for (const char* out : { "fine24.wav", "fine24.aiff", "fine24.flac" })
    {
        std::string output;
        ASSERT_EQ (runCommand (tool() + " process " + dir + "/fine.wav " + dir + "/" + out + " --bits 24 --bypass", output), 0) << output;
        AudioData back;
        ASSERT_TRUE (readAudioFile (dir + "/" + out, back, error)) << error;
        EXPECT_EQ (back.channels[0][100] * 8388608.0, 1001.0) << out;
    }
}

// A header that declares more audio than the file holds is refused before anything is written, in every
// container; the message gives a count only where the file has one.
TEST (HostToolAudioFiles, HeadersDeclaringMoreAudioThanTheFileHoldsAreRefusedBeforeAnythingIsWritten)
{
    const std::string dir = testFolder();
    std::string output;
    ASSERT_EQ (runCommand (tool() + " generate " + dir + "/g.wav --seconds 0.2 --bits 16", output), 0) << output;
    ASSERT_EQ (runCommand (tool() + " generate " + dir + "/g.aiff --seconds 0.2 --bits 16", output), 0) << output;
    ASSERT_EQ (runCommand (tool() + " generate " + dir + "/g.ogg --seconds 2", output), 0) << output;
    const auto wav = readBytes (dir + "/g.wav");
    const auto aiff = readBytes (dir + "/g.aiff");
    const auto ogg = readBytes (dir + "/g.ogg");
    const auto pages = oggPages (ogg);
    ASSERT_GT (pages.size(), 4u);

    // The sound files are taken: the damage alone is what is refused.
    writeBytes (dir + "/rf64.wav", asRf64 (wav, wav.size() - findChunk (wav, "data", false) - 8));
    for (const char* sound : { "g.wav", "g.aiff", "g.ogg", "rf64.wav" })
        EXPECT_EQ (runCommand (tool() + " process " + dir + "/" + sound + " " + dir + "/sound.wav --bypass", output), 0) << sound << "\n"
                                                                                                                         << output;
    std::filesystem::remove (dir + "/sound.wav");

    auto wavLie = wav;
    putLe (wavLie, findChunk (wav, "data", false) + 4, 0x7ffffff0u, 4);
    auto aiffLie = aiff;
    putBe32 (aiffLie, findChunk (aiff, "COMM", true) + 10, 0x7fffffffu); // COMM's frame count
    auto aiffFewMore = aiff;
    putBe32 (aiffFewMore, findChunk (aiff, "COMM", true) + 10, 9601); // one frame more than there is
    const std::vector<uint8_t> oggHeadersOnly (ogg.begin(), ogg.begin() + (long) pages[2]);
    const std::vector<uint8_t> oggHalf (ogg.begin(), ogg.begin() + (long) ogg.size() / 2);
    const std::vector<uint8_t> oggWholePages (ogg.begin(), ogg.begin() + (long) pages[pages.size() - 2]);
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* extension;
    };
    const Case cases[] = {
        { "RF64 whose ds64 declares 2^62 bytes", asRf64 (wav, uint64_t (1) << 62), "wav" },
        { "WAV whose data chunk declares 2 GB", wavLie, "wav" },
        { "AIFF whose COMM declares 2^31-1 frames", aiffLie, "aiff" },
        { "AIFF whose COMM declares one frame more", aiffFewMore, "aiff" },
        { "Ogg of its headers alone", oggHeadersOnly, "ogg" },
        { "Ogg cut inside a page", oggHalf, "ogg" },
        { "Ogg cut after a whole page", oggWholePages, "ogg" },
        { "Ogg whose last page claims 2^62 frames", withLastGranule (ogg, pages.back(), uint64_t (1) << 62), "ogg" },
    };
    for (const auto& c : cases)
    {
        const std::string input = std::string ("damaged.") + c.extension;
        writeBytes (dir + "/" + input, c.bytes);
        EXPECT_NE (runCommand (tool() + " process " + dir + "/" + input + " " + dir + "/out.wav --bypass", output), 0) << c.name << "\n"
                                                                                                                       << output;
        EXPECT_TRUE (contains (output, "(a cut or damaged file)")) << c.name << "\n"
                                                                   << output;
        EXPECT_FALSE (contains (output, "9223372036854775807")) << c.name << "\n"
                                                                << output;
        EXPECT_FALSE (contains (output, "loaded the plug-in")) << c.name << ": refused only after the plug-in was started\n"
                                                               << output;
        EXPECT_FALSE (std::filesystem::exists (dir + "/out.wav")) << c.name;
        EXPECT_EQ (otherFiles (dir, { "g.wav", "g.aiff", "g.ogg", "rf64.wav", input }), std::vector<std::string>()) << c.name;
        std::filesystem::remove (dir + "/" + input);
    }
}

// A FLAC file is taken by its header and first frame: one whose seek table lies is processed as it decodes, and
// one cut after its first frame is refused where the read meets the cut, the outputs left as they were.
TEST (HostToolAudioFiles, AFlacIsProcessedWhateverItsSeekTableSaysAndACutOneLeavesNoOutput)
{
    const std::string dir = testFolder();
    std::string output;
    ASSERT_EQ (runCommand (tool() + " generate " + dir + "/g.flac --seconds 2 --bits 16", output), 0) << output;
    const auto flac = readBytes (dir + "/g.flac");
    const std::string sound (flac.begin(), flac.end());
    const uint64_t past = sound.size();

    const struct
    {
        const char* name;
        std::string bytes;
        bool processed;
    } cases[] {
        { "seek table past the file", withSeekTable (sound, { { 0, past, 4096 }, { 48000, past + 1, 4096 } }), true },
        { "seek table exabytes away", withSeekTable (sound, { { 0, uint64_t (1) << 62, 4096 } }), true },
        { "cut in half", sound.substr (0, sound.size() / 2), false },
    };
    for (const auto& c : cases)
    {
        writeBytes (dir + "/in.flac", std::vector<uint8_t> (c.bytes.begin(), c.bytes.end()));
        const int status = runCommand (tool() + " process " + dir + "/in.flac " + dir + "/out.wav --bypass", output);
        EXPECT_EQ (status == 0, c.processed) << c.name << "\n"
                                             << output;
        if (c.processed)
        {
            EXPECT_TRUE (contains (output, "output equals the input")) << c.name << "\n"
                                                                       << output;
        }
        else
        {
            EXPECT_TRUE (contains (output, "in.flac' failed after ") || contains (output, "in.flac' ends after ")) << c.name << "\n"
                                                                                                                   << output;
            EXPECT_EQ (otherFiles (dir, { "g.flac", "in.flac" }), std::vector<std::string>()) << c.name;
        }
        std::filesystem::remove (dir + "/out.wav");
    }
}

// The file is read and written in large chunks whatever the block size: blocks of one frame give the same file
// as blocks of 4096, across the chunks' edges.
TEST (HostToolAudioFiles, BlocksOfOneFrameGiveTheSameFileAsLargeBlocks)
{
    const std::string dir = testFolder();
    std::string output, error;
    ASSERT_EQ (runCommand (tool() + " generate " + dir + "/in.wav --seconds 3 --bits 24", output), 0) << output;
    for (const char* block : { "1", "4096" })
        ASSERT_EQ (runCommand (tool() + " process " + dir + "/in.wav " + dir + "/out" + block + ".wav --block " + block + " --bypass", output), 0)
            << output;
    EXPECT_EQ (readBytes (dir + "/out1.wav"), readBytes (dir + "/out4096.wav"));
    AudioData input, out;
    ASSERT_TRUE (readAudioFile (dir + "/in.wav", input, error) && readAudioFile (dir + "/out1.wav", out, error)) << error;
    EXPECT_EQ (input.numFrames(), 144000u);
    EXPECT_TRUE (bitIdentical (input, out));
}

// An input of nothing but not-a-number samples is said to be so, not given a level.
TEST (HostToolAudioFiles, AnInputOfNothingButNotANumberIsSaidSoNotGivenALevel)
{
    const std::string dir = testFolder();
    AudioData nan { 48000.0, { std::vector<float> (4800, std::nanf ("")), std::vector<float> (4800, std::nanf ("")) } };
    std::string output, error;
    ASSERT_TRUE (writeAudioFile (dir + "/nan.wav", nan, { Container::wav, SampleEncoding::float32 }, error)) << error;
    // The factory Default switches the effect on; the plug-in turns what is not a number into (near) silence.
    const auto env = freshUserWithFactoryContent (dir);
    ASSERT_EQ (runCommand (env + tool() + " process " + dir + "/nan.wav " + dir + "/out.wav", output), 0) << output;
    EXPECT_TRUE (contains (output, "input:  WAV, 32-bit float, peak: not a number (9600 of 9600 samples are not finite)")) << output;
    EXPECT_FALSE (contains (output, "-999")) << output;
}
// The output's level and whether it equals the input are of the samples the file holds, after rounding and
// clipping to whole numbers, as a reader of the file finds them.
TEST (HostToolAudioFiles, TheOutputsLevelAndLikenessAreOfTheFileWritten)
{
    const std::string dir = testFolder();
    AudioData loud { 48000.0, { std::vector<float> (4800, 0.25f), std::vector<float> (4800, -0.25f) } };
    for (size_t i = 1000; i < 1150; ++i)
        loud.channels[0][i] = 1.5f, loud.channels[1][i] = -1.5f;
    std::string error;
    ASSERT_TRUE (writeAudioFile (dir + "/loud.wav", loud, { Container::wav, SampleEncoding::float32 }, error)) << error;
    ASSERT_TRUE (writeAudioFile (dir + "/loud16.wav", loud, { Container::wav, SampleEncoding::pcm16 }, error)) << error;

    struct Case
    {
        const char* input;
        const char* output;
        const char* options;
        bool equal;
    };
    const Case cases[] = {
        { "loud.wav", "o16.wav", "--bits 16", false },
        { "loud.wav", "o24.aiff", "--bits 24", false },
        { "loud.wav", "of.wav", "--float", true },
        { "loud16.wav", "o16.flac", "", true },
        { "loud16.wav", "o32.wav", "--bits 32", true },
    };
    for (const auto& c : cases)
    {
        std::string output;
        ASSERT_EQ (runCommand (tool() + " process " + dir + "/" + c.input + " " + dir + "/" + c.output + " --bypass " + c.options, output), 0) << output;
        AudioData written;
        ASSERT_TRUE (readAudioFile (dir + "/" + c.output, written, error)) << error;
        AudioLevels levels;
        levels.add (written);
        EXPECT_TRUE (contains (output, ", " + levels.text() + "\n  output " + (c.equal ? "equals" : "differs from") + " the input"))
            << c.input << " to " << c.output << " " << c.options << ": " << levels.text() << "\n"
            << output;
    }
}

// The comparison behind "equals" and "output minus input" takes a span of samples at a time in float lanes; it
// must say what a pair-by-pair comparison in double says: the same counts, the same energies (to float's
// precision), whatever the length, with samples that are not finite and with differences too small to square
// in float.
TEST (HostToolAudioFiles, TheOutputsLikenessIsWhatEachPairSays)
{
    struct Case
    {
        const char* name;
        size_t length;
        std::function<void (std::vector<float>&, std::vector<float>&)> make;
    };
    const auto sine = [] (std::vector<float>& in, std::vector<float>& out, float gain) {
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.5f * std::sin ((float) i * 0.01f), out[i] = in[i] * gain;
    };
    const Case cases[] = {
        { "equal", 1000, [&] (auto& in, auto& out) { sine (in, out, 1.0f); } },
        { "scaled, a length of no whole span", 1037, [&] (auto& in, auto& out) { sine (in, out, 0.5f); } },
        { "not a number in the input", 700, [&] (auto& in, auto& out) { sine (in, out, 0.7f), in[300] = std::nanf (""); } },
        { "infinite output", 700, [&] (auto& in, auto& out) { sine (in, out, 0.7f), out[5] = INFINITY; } },
        { "differences below float's squares", 600, [&] (auto& in, auto& out) { sine (in, out, 1.0f), in[9] = 1e-30f, out[9] = 3e-30f; } },
        { "silent input, a quiet output", 300, [] (auto&, auto& out) { out[17] = 1e-3f; } },
        { "huge samples", 64, [] (auto& in, auto& out) { in.assign (in.size(), 3e30f), out.assign (out.size(), -3e30f); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<float> in (c.length, 0.0f), out (c.length, 0.0f);
        c.make (in, out);
        AudioLikeness spans;
        spans.add (in.data(), out.data(), in.size());

        uint64_t differing = 0, inputNotFinite = 0, outputNotFinite = 0;
        double differenceSquares = 0.0, inputSquares = 0.0;
        for (size_t i = 0; i < in.size(); ++i)
        {
            const double a = in[i], b = out[i];
            if (! std::isfinite (a))
                ++inputNotFinite;
            else if (! std::isfinite (b))
                ++differing, ++outputNotFinite;
            else
                differing += a != b ? 1 : 0, differenceSquares += (b - a) * (b - a), inputSquares += a * a;
        }
        EXPECT_EQ (spans.pairs, (uint64_t) in.size());
        EXPECT_EQ (spans.differing, differing);
        EXPECT_EQ (spans.inputNotFinite, inputNotFinite);
        EXPECT_EQ (spans.outputNotFinite, outputNotFinite);
        EXPECT_EQ (spans.differenceSquares > 0.0, differenceSquares > 0.0);
        EXPECT_EQ (spans.inputSquares > 0.0, inputSquares > 0.0);
        EXPECT_NEAR (spans.differenceSquares, differenceSquares, differenceSquares * 1e-5);
        EXPECT_NEAR (spans.inputSquares, inputSquares, inputSquares * 1e-5);
    }
}

// "Output equals the input" is said of the samples the output file holds, whatever its format: the factory
// Default's float output keeps a trace of silence far below a whole-number step, which rounds to the silence
// the input held. An input holding samples that are not finite is compared where it is finite, and says so.
TEST (HostToolAudioFiles, SaysTheOutputEqualsTheInputOfTheSamplesTheFileHolds)
{
    const std::string dir = testFolder();
    const auto env = freshUserWithFactoryContent (dir);
    const AudioData silence { 48000.0, { std::vector<float> (4800, 0.0f), std::vector<float> (4800, 0.0f) } };
    AudioData notFinite { 48000.0, { std::vector<float> (4800, 0.1f), std::vector<float> (4800, 0.1f) } };
    std::fill (notFinite.channels[0].begin() + 100, notFinite.channels[0].begin() + 401, std::nanf (""));
    notFinite.channels[1][3000] = INFINITY;
    std::string error;
    ASSERT_TRUE (writeAudioFile (dir + "/s16.wav", silence, { Container::wav, SampleEncoding::pcm16 }, error)) << error;
    ASSERT_TRUE (writeAudioFile (dir + "/s8.wav", silence, { Container::wav, SampleEncoding::pcm8 }, error)) << error;
    ASSERT_TRUE (writeAudioFile (dir + "/s16.flac", silence, { Container::flac, SampleEncoding::pcm16 }, error)) << error;
    ASSERT_TRUE (writeAudioFile (dir + "/nan.wav", notFinite, { Container::wav, SampleEncoding::float32 }, error)) << error;

    struct Case
    {
        const char* input;
        const char* output;
        const char* options;
        const char* said;
    };
    const Case cases[] = {
        { "s16.wav", "o16.wav", "", "output equals the input\n" },
        { "s8.wav", "o8.wav", "", "output equals the input\n" },
        { "s16.flac", "o16.flac", "", "output equals the input\n" },
        { "nan.wav", "onan.wav", "", "output differs from the input in the input's finite samples (302 of 9600 input samples are not finite)\n" },
    };
    for (const auto& c : cases)
    {
        std::string output;
        ASSERT_EQ (runCommand (env + tool() + " process " + dir + "/" + c.input + " " + dir + "/" + c.output + " " + c.options, output), 0) << output;
        EXPECT_TRUE (contains (output, std::string ("  ") + c.said)) << c.input << " to " << c.output << ":\n"
                                                                     << output;
        if (std::string (c.input) == "nan.wav")
            continue;
        // As a reader of the file finds it: what was read, and said silent.
        AudioData written;
        ASSERT_TRUE (readAudioFile (dir + "/" + c.output, written, error)) << error;
        for (const auto& channel : written.channels)
            EXPECT_EQ (std::count (channel.begin(), channel.end(), 0.0f), 4800) << c.output;
        EXPECT_TRUE (contains (output, "PCM, silent\n  output equals")) << c.output << ":\n"
                                                                        << output;
    }
}

// Samples of the input that are not finite and reach the output are told as the input's, with where they lie.
TEST (HostToolAudioFiles, NotFiniteSamplesOfTheInputAreToldAsTheInputsWithWhereTheyLie)
{
    const std::string dir = testFolder();
    struct Case
    {
        size_t first, last;
        float value;
        const char* said;
    };
    const Case cases[] = {
        { 100, 400, std::nanf (""), "holds 301 samples that are not finite, at frames 100 to 400, and the plug-in (bypassed) passed them on to the output from frame 100" },
        { 3000, 3000, INFINITY, "holds 1 sample that is not finite, at frame 3000, and the plug-in (bypassed) passed them on to the output from frame 3000" },
    };
    for (const auto& c : cases)
    {
        AudioData input { 48000.0, { std::vector<float> (4800, 0.1f), std::vector<float> (4800, 0.1f) } };
        std::fill (input.channels[0].begin() + (long) c.first, input.channels[0].begin() + (long) c.last + 1, c.value);
        std::string output, error;
        ASSERT_TRUE (writeAudioFile (dir + "/in.wav", input, { Container::wav, SampleEncoding::float32 }, error)) << error;
        EXPECT_EQ (runCommand (tool() + " process " + dir + "/in.wav " + dir + "/out.wav --bypass", output), 1) << output;
        EXPECT_TRUE (contains (output, "the input '" + dir + "/in.wav' " + c.said + ": nothing was written")) << output;
        EXPECT_FALSE (std::filesystem::exists (dir + "/out.wav"));
    }
}
// Two runs of one command write the same bytes, in a later second too: nothing in a file depends on when it
// was written.
TEST (HostToolAudioFiles, TwoRunsOfOneCommandWriteTheSameBytes)
{
    const std::string dir = testFolder();
    std::string output;
    ASSERT_EQ (runCommand (tool() + " generate " + dir + "/in.wav --seconds 0.2", output), 0) << output;
    const std::vector<std::pair<const char*, const char*>> outputs = {
        { "out.wav", "--float" }, { "out.aiff", "--float" }, { "out.flac", "" }, { "out24.wav", "--bits 24" }
    };
    const auto runAll = [&] (const std::string& suffix) {
        const auto second = std::time (nullptr);
        for (const auto& [name, options] : outputs)
            EXPECT_EQ (runCommand (tool() + " process " + dir + "/in.wav " + dir + "/" + suffix + name + " " + options, output), 0) << output;
        return second;
    };
    const auto first = runAll ("1");
    while (std::time (nullptr) == first) // the clock moves on before the second runs
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    runAll ("2");
    for (const auto& [name, options] : outputs)
        EXPECT_EQ (readBytes (dir + "/1" + name), readBytes (dir + "/2" + name)) << name << " " << options;
}
} // namespace vexley::test
