/*
 * Tests the audio file layer, the output format choice and the state file format by direct calls,
 * then runs the built command line tool as a child process and judges it by exit status, printed
 * text and the files it leaves. Test inputs are built here: byte-exact WAV images that can be
 * damaged one field at a time, or a short clip made by the tool's own generate command before
 * process reads it. The tests share no state, and their files go under the path from testFolder().
 * The last test also runs a thread that listens as a display while the tool works, and has to stop
 * and join it before reading the count.
 */
#include "support/HostTestSupport.h"

#include "hosttool/OutputFiles.h"
#include "hosttool/StateFile.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vexley::test
{
using namespace host;
using namespace audiofile;

namespace
{
// The result ends without a space, so callers begin their subcommand with one. Paths are appended
// to it unquoted, so they must hold no spaces.
std::string tool() { return std::string (VEXLEY_HOST_TOOL) + " --library " + VEXLEY_AAX_LIBRARY; }

// Opening the stream truncates an existing file, so one path can serve many cases in turn. An
// empty vector still creates a file of zero bytes.
void writeBytes (const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
}

// Overwrites four bytes in place, lowest byte first, and never grows the vector: a position too
// close to the end leaves it unchanged. 1000 (0x3E8) becomes E8 03 00 00.
void put32 (std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    // The bound also tells the compiler the writes stay inside (its overflow warning is an error here).
    if (at + 4 > v.size())
        return;
    for (int i = 0; i < 4; ++i)
        v[at + (size_t) i] = (uint8_t) (x >> (8 * i));
}

/** A 16-bit PCM file: RIFF header, 16-byte fmt chunk, data. */
std::vector<uint8_t> pcm16 (uint16_t channels, uint32_t rate, const std::vector<int16_t>& samples)
{
    // Starting from zeros lets the 16-bit header fields below be set by their low byte alone. That
    // holds while channels * 2 fits in one byte, so for up to 127 channels.
    std::vector<uint8_t> v (44 + samples.size() * 2, 0);
    std::memcpy (v.data(), "RIFF", 4);
    // The RIFF size leaves out the tag and the size field themselves: four samples make a 52-byte
    // file and a size of 44.
    put32 (v, 4, (uint32_t) v.size() - 8);
    std::memcpy (v.data() + 8, "WAVEfmt ", 8);
    put32 (v, 16, 16);
    v[20] = 1;
    v[22] = (uint8_t) channels;
    put32 (v, 24, rate);
    // Bytes per second: 44100 Hz in stereo gives 44100 * 2 * 2 = 176400.
    put32 (v, 28, rate * channels * 2u);
    v[32] = (uint8_t) (channels * 2);
    v[34] = 16;
    std::memcpy (v.data() + 36, "data", 4);
    put32 (v, 40, (uint32_t) samples.size() * 2u);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        // Samples are stored low byte first, so -32768 (0x8000) becomes 00 80. The cast to
        // unsigned in the next line keeps the sign out of the shift.
        v[44 + 2 * i] = (uint8_t) samples[i];
        v[45 + 2 * i] = (uint8_t) ((uint16_t) samples[i] >> 8);
    }
    return v;
}
} // namespace

TEST (AudioFile, ReadsPcmExactlyAndRoundTripsEachFormat)
{
    const std::string dir = testFolder();
    // The samples are interleaved, so this is two frames: 16384 and -32768, then 0 and 32767.
    // Divided by 32768 they give 0.5, -1.0, 0 and a value just under 1, which floats hold exactly,
    // so the checks below can use plain equality.
    const auto bytes = pcm16 (2, 44100, { 16384, -32768, 0, 32767 });
    writeBytes (dir + "/pcm.wav", bytes);
    AudioData audio;
    std::string error;
    ASSERT_TRUE (readAudioFile (dir + "/pcm.wav", audio, error)) << error;
    EXPECT_EQ (audio.sampleRate, 44100.0);
    // These two must stop the test on failure, because the lines after them index into the
    // channels.
    ASSERT_EQ (audio.numChannels(), 2);
    ASSERT_EQ (audio.numFrames(), 2u);
    EXPECT_EQ (audio.channels[0][0], 0.5f);
    EXPECT_EQ (audio.channels[1][0], -1.0f);
    EXPECT_EQ (audio.channels[1][1], 32767.0f / 32768.0f);

    // Each container and encoding reads back as written: exactly for float, within half a step for whole
    // numbers, close for the lossy one.
    AudioData tone;
    tone.sampleRate = 48000.0;
    tone.channels.assign (2, std::vector<float> (4800));
    for (size_t i = 0; i < 4800; ++i)
    {
        // The channels differ in level, sign and pitch (about 382 Hz and 229 Hz), so swapped or
        // merged channels would show up as a large error. The peaks stay well below full scale, so
        // nothing clips.
        tone.channels[0][i] = 0.5f * (float) std::sin (0.05 * (double) i);
        tone.channels[1][i] = -0.25f * (float) std::sin (0.03 * (double) i);
    }
    struct Case
    {
        const char* file;
        SampleEncoding encoding;
        // The largest difference allowed for any one sample. 1.0 / 32768 is one step of a 16-bit
        // sample, 1.0 / 8388608 one step of a 24-bit sample.
        double tolerance;
    };
    const Case cases[] = {
        { "f.wav", SampleEncoding::float32, 0.0 },
        { "p16.wav", SampleEncoding::pcm16, 1.0 / 32768 },
        { "p24.wav", SampleEncoding::pcm24, 1.0 / 8388608 },
        { "p24.aiff", SampleEncoding::pcm24, 1.0 / 8388608 },
        { "p16.flac", SampleEncoding::pcm16, 1.0 / 32768 },
        { "p24.flac", SampleEncoding::pcm24, 1.0 / 8388608 },
        { "v.ogg", SampleEncoding::vorbis, 0.05 },
    };
    for (const auto& c : cases)
    {
        const std::string path = dir + "/" + c.file;
        ASSERT_TRUE (writeAudioFile (path, tone, { containerForPath (path), c.encoding }, error)) << c.file << ": " << error;
        // Opened once just for its description: the samples could match even if the file had been
        // written in another encoding or container.
        auto reader = openAudioFile (path, error);
        ASSERT_NE (reader, nullptr) << c.file << ": " << error;
        EXPECT_EQ (reader->info().encoding, c.encoding) << c.file;
        EXPECT_EQ (reader->info().container, containerForPath (path)) << c.file;
        // Lets go of the file before readAudioFile opens the same path again.
        reader.reset();
        AudioData back;
        ASSERT_TRUE (readAudioFile (path, back, error)) << c.file << ": " << error;
        // Equal lengths are needed before the loop below, which indexes both clips by the tone's
        // frame count.
        ASSERT_EQ (back.numFrames(), tone.numFrames()) << c.file;
        double worst = 0.0;
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < tone.numFrames(); ++i)
                worst = std::max (worst, std::abs ((double) back.channels[ch][i] - tone.channels[ch][i]));
        EXPECT_LE (worst, c.tolerance) << c.file;
    }
}

TEST (AudioFile, RefusesDamagedFilesWithTheirOwnMessage)
{
    const std::string dir = testFolder();
    // The undamaged base: 52 bytes, with 8 bytes of audio starting at offset 44. Each case below
    // copies it and spoils one thing, except the one without frames.
    const auto good = pcm16 (1, 48000, { 1, 2, 3, 4 });
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    auto noRiff = good;
    noRiff[0] = 'X';
    auto cutData = good;
    // 52 - 3 = 49 bytes, so 5 of the 8 declared audio bytes remain, as the expected message says.
    cutData.resize (cutData.size() - 3);
    auto lyingHeader = good;
    // Offset 40 is the size of the data chunk. 0xFFFFFFF0 is 4294967280, far more than the file
    // holds, and the expected message quotes that number.
    put32 (lyingHeader, 40, 0xFFFFFFF0u);
    // A well-formed header of 44 bytes with a data size of zero, so the refusal is about the
    // missing frames and not about damage.
    auto noFrames = pcm16 (2, 44100, {});
    auto zeroChannels = good;
    zeroChannels[22] = 0;
    auto hugeRate = good;
    put32 (hugeRate, 24, 4000000000u);
    auto chunkPastEnd = good;
    std::memcpy (chunkPastEnd.data() + 36, "LIST", 4); // the data chunk turned into one that runs off the end
    // Claims 1000 bytes where 8 are left, and no data chunk remains to be found.
    put32 (chunkPastEnd, 40, 1000);
    const Case cases[] = {
        { "empty", {}, "is not a readable audio file" },
        { "no RIFF", noRiff, "is not a readable audio file" },
        { "data cut short", cutData, "declares 8 bytes of audio but the file holds 5" },
        { "lying header", lyingHeader, "declares 4294967280 bytes of audio" },
        { "no frames", noFrames, "holds no audio frames" },
        { "no channels", zeroChannels, "is not a readable audio file" },
        { "absurd rate", hugeRate, "is not a readable audio file" },
        { "chunk past the end", chunkPastEnd, "is not a readable audio file" },
    };
    for (const auto& c : cases)
    {
        const std::string path = dir + "/case.wav";
        writeBytes (path, c.bytes);
        AudioData audio;
        std::string error;
        // Both ways in must refuse: opening for the description and reading the whole file.
        EXPECT_EQ (openAudioFile (path, error), nullptr) << c.name;
        EXPECT_NE (error.find (c.reason), std::string::npos) << c.name << ": " << error;
        EXPECT_FALSE (readAudioFile (path, audio, error)) << c.name;
    }
    std::string error;
    EXPECT_EQ (openAudioFile (dir + "/missing.wav", error), nullptr);
    // Compared whole, unlike the substrings above, because the message depends only on the path.
    EXPECT_EQ (error, "no such file: '" + dir + "/missing.wav'");
}

TEST (AudioFile, OutputFormatFollowsTheExtensionAndTheInput)
{
    struct Case
    {
        const char* path;
        // A request of E::other means the caller asked for nothing, and the encoding then follows
        // from the input and the container.
        SampleEncoding input, requested;
        bool ok;
        Container container;
        SampleEncoding encoding;
    };
    using E = SampleEncoding;
    // Where ok is false the last two columns are not checked. The second row shows that the case
    // of the extension does not matter, and the rows for .flac and .ogg that an explicit request
    // the container cannot hold is refused, not replaced.
    const Case cases[] = {
        { "a.wav", E::pcm24, E::other, true, Container::wav, E::pcm24 },
        { "a.WAV", E::pcm16, E::float32, true, Container::wav, E::float32 },
        { "a.aiff", E::float32, E::pcm16, true, Container::aiff, E::pcm16 },
        { "a.flac", E::pcm24, E::other, true, Container::flac, E::pcm24 },
        { "a.flac", E::float32, E::other, true, Container::flac, E::pcm24 }, // FLAC holds no floats: 24 bits
        { "a.flac", E::pcm16, E::float32, false, Container::flac, E::other },
        { "a.wav", E::vorbis, E::other, true, Container::wav, E::float32 },
        { "a.ogg", E::pcm16, E::other, true, Container::ogg, E::vorbis },
        { "a.ogg", E::pcm16, E::pcm24, false, Container::ogg, E::other },
        { "a.mp3", E::pcm16, E::other, false, Container::unknown, E::other },
        { "noextension", E::pcm16, E::other, false, Container::unknown, E::other },
    };
    for (const auto& c : cases)
    {
        OutputFormat format;
        std::string error;
        EXPECT_EQ (chooseOutputFormat (c.path, c.input, c.requested, format, error), c.ok) << c.path << ": " << error;
        if (c.ok)
        {
            EXPECT_EQ (format.container, c.container) << c.path;
            EXPECT_EQ (format.encoding, c.encoding) << c.path;
        }
        else
            EXPECT_FALSE (error.empty()) << c.path;
    }
}

TEST (StateFile, RoundTripsAndRefusesDamagedFiles)
{
    std::vector<Chunk> chunks (2);
    chunks[0].id = AAX_FourCC ('e', 'l', 'c', 'k');
    chunks[0].name = "Complete Controls State";
    chunks[0].data = { 1, 1, 1, 1 };
    chunks[1].id = AAX_FourCC ('j', 'u', 'c', 'e');
    // This chunk keeps its empty name, so the round trip covers a chunk with a name and one
    // without.
    chunks[1].data = { 9, 8, 7 };
    const auto bytes = encodeState (chunks);
    std::vector<Chunk> back;
    std::string error;
    ASSERT_TRUE (decodeState (bytes, back, error)) << error;
    EXPECT_TRUE (sameChunks (chunks, back));

    auto flipped = bytes;
    // A single changed bit must be enough for the whole file to be refused.
    flipped[20] ^= 1;
    EXPECT_FALSE (decodeState (flipped, back, error));
    auto cut = bytes;
    cut.resize (bytes.size() - 5);
    EXPECT_FALSE (decodeState (cut, back, error));
    EXPECT_FALSE (decodeState ({}, back, error));
    // back held two chunks after the good decode, so this shows that refused input does not leave
    // old chunks behind.
    EXPECT_TRUE (back.empty());
}

TEST (StateFile, HostileChunksOfNoBytesRoundTrip)
{
    // A chunk of no bytes has no buffer: nothing may be copied into it.
    std::vector<Chunk> chunks (2);
    chunks[0].id = AAX_FourCC ('j', 'u', 'c', 'e');
    chunks[1].id = AAX_FourCC ('e', 'l', 'c', 'k');
    chunks[1].name = "Complete Controls State";
    std::vector<Chunk> back;
    std::string error;
    ASSERT_TRUE (decodeState (encodeState (chunks), back, error)) << error;
    EXPECT_TRUE (sameChunks (chunks, back));
}

TEST (HostToolCommand, ProcessesTheDemoLoopAndSavesAState)
{
    const std::string dir = testFolder();
    std::string output;
    ASSERT_EQ (runCommand (tool() + " generate " + dir + "/in.wav --seconds 2", output), 0) << output;
    ASSERT_EQ (runCommand (tool() + " process " + dir + "/in.wav " + dir + "/out.wav --state-out " + dir + "/state.bin --block 333", output), 0)
        << output;

    AudioData input, processed;
    std::string error;
    ASSERT_TRUE (readAudioFile (dir + "/in.wav", input, error)) << error;
    ASSERT_TRUE (readAudioFile (dir + "/out.wav", processed, error)) << error;
    EXPECT_EQ (processed.numFrames(), input.numFrames());
    EXPECT_EQ (processed.sampleRate, input.sampleRate);
    EXPECT_TRUE (allFinite (processed));
    EXPECT_TRUE (bitIdentical (input, processed)) << "a new instance is switched off and passes its input unchanged";
    // Guards the comparison above: two silent files would be bit-identical too.
    EXPECT_GT (rms (processed), 1.0e-3);

    std::vector<Chunk> state;
    ASSERT_TRUE (readStateFile (dir + "/state.bin", state, error)) << error;
    EXPECT_EQ (state.size(), 2u);

    // The saved state goes back in; with the bypass on the file comes out as it went in.
    ASSERT_EQ (runCommand (tool() + " process " + dir + "/in.wav " + dir + "/bypassed.wav --state-in " + dir + "/state.bin --bypass", output), 0)
        << output;
    AudioData bypassed;
    ASSERT_TRUE (readAudioFile (dir + "/bypassed.wav", bypassed, error)) << error;
    EXPECT_TRUE (bitIdentical (input, bypassed));

    // (Whether the processor's state survives the trip byte for byte is the State tests' question.)
    runCommand (tool() + " roundtrip " + dir + "/in.wav --block 100", output);
    // Only the printed line is checked here; the exit status of the roundtrip command is ignored.
    EXPECT_NE (output.find ("output bit-identical"), std::string::npos) << output;
}

TEST (HostToolCommand, RefusesBadInputsWithAClearMessage)
{
    const std::string dir = testFolder();
    // Six bytes, too few even for the 12-byte RIFF and WAVE opening.
    writeBytes (dir + "/broken.wav", { 'R', 'I', 'F', 'F', 1, 2 });
    writeBytes (dir + "/broken.state", { 'V', 'X', 'H', 'S', 1, 0, 0, 0 });
    std::string output;
    // A good input, so that each case using it can fail only over the argument it is about.
    ASSERT_EQ (runCommand (tool() + " generate " + dir + "/in.wav --seconds 0.1", output), 0) << output;

    struct Case
    {
        std::string arguments;
        const char* message;
    };
    const Case cases[] = {
        { "process " + dir + "/broken.wav " + dir + "/out.wav", "is not a readable audio file" },
        { "process " + dir + "/missing.wav " + dir + "/out.wav", "no such file" },
        { "process " + dir + "/in.wav " + dir + "/out.mp3", "cannot tell the output format" },
        { "process " + dir + "/in.wav " + dir + "/out.flac --float", "FLAC holds 8-, 16- or 24-bit samples" },
        { "process " + dir + "/in.wav " + dir + "/out.wav --bits 12", "--bits takes 8, 16, 24 or 32" },
        { "process " + dir + "/in.wav " + dir + "/out.wav --set-text Base=banana", "does not understand 'banana' (it takes a number in Hz or kHz, from 20 Hz to 20000 Hz)" },
        { "process " + dir + "/in.wav " + dir + "/out.wav --set-text Base=99999", "99999 is outside the range: the value must be from 20 Hz to 20000 Hz" },
        { "process " + dir + "/in.wav " + dir + "/out.wav --set-text Base=", "does not understand ''" },
        { "process " + dir + "/in.wav " + dir + "/out.wav --set-text Nothing=3", "has no parameter 'Nothing'" },
        { "process " + dir + "/in.wav " + dir + "/out.wav --state-in " + dir + "/broken.state", "not a usable state file" },
        { "process " + dir + "/in.wav " + dir + "/out.wav --set nothing=0.5", "has no parameter" },
        { "process " + dir + "/in.wav " + dir + "/out.wav --set mix=7", "from 0 to 1" },
        { "process " + dir + "/in.wav " + dir + "/out.wav --block 0", "--block needs a whole number from 1 to 65536 samples" },
        { "frobnicate", "unknown command" },
    };
    for (const auto& c : cases)
    {
        // Both halves matter: a message with exit status 0 would look like success to a script,
        // and a failure without its message would not say what to change.
        EXPECT_NE (runCommand (tool() + " " + c.arguments, output), 0) << c.arguments;
        EXPECT_NE (output.find (c.message), std::string::npos) << c.arguments << ":\n"
                                                               << output;
    }
}
} // namespace vexley::test

namespace vexley::test
{
TEST (HostToolCommand, ProcessingNeverConnectsToTheDisplay)
{
    // A display that only counts who knocks (on the abstract socket the X library tries first): processing
    // audio draws nothing, so it starts nothing of the framework's desktop, whose start is slow.
    const int number = 4000 + (int) (::getpid() % 1000);
    const std::string name = "/tmp/.X11-unix/X" + std::to_string (number);
    // Non-blocking, so accept returns at once if a client has left between poll and accept.
    // Close-on-exec keeps the tool's process from inheriting the socket.
    const int door = ::socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE (door, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The name starts at the second byte and the first stays zero, which marks an abstract address
    // on Linux: no file is created, and the name is free again once the socket closes.
    std::memcpy (address.sun_path + 1, name.data(), name.size());
    // Each byte within the given length counts as part of an abstract name, so the length must end
    // with the last character. Passing the size of the whole struct would bind a different,
    // zero-padded name that no X client asks for.
    ASSERT_EQ (::bind (door, reinterpret_cast<sockaddr*> (&address), (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + name.size())), 0);
    ASSERT_EQ (::listen (door, 8), 0);

    // Poll below waits without a time limit, so a byte in this pipe is what ends the thread.
    int wake[2];
    ASSERT_EQ (::pipe (wake), 0);
    std::atomic<int> knocks { 0 };
    std::thread doorman ([&] {
        // A knock is turned away at once, so an X client gives up instead of waiting for a server.
        pollfd fds[] = { { door, POLLIN, 0 }, { wake[0], POLLIN, 0 } };
        while (::poll (fds, 2, -1) >= 0 && (fds[1].revents & POLLIN) == 0)
            if (const int knock = ::accept (door, nullptr, nullptr); knock >= 0)
            {
                ++knocks;
                ::close (knock);
            }
    });

    const std::string dir = testFolder();
    std::string output;
    // EXPECT instead of ASSERT, since returning while the thread is still joinable would end the
    // whole test program.
    EXPECT_EQ (runCommand (tool() + " generate " + dir + "/in.wav --seconds 0.1", output), 0) << output;
    // The variable is set for this one command, so only process is pointed at the listening
    // socket. The prefix form needs a shell to read the command line.
    EXPECT_EQ (runCommand ("DISPLAY=:" + std::to_string (number) + " " + tool() + " process " + dir + "/in.wav " + dir + "/out.wav", output), 0)
        << output;

    ASSERT_EQ (::write (wake[1], "x", 1), 1);
    // Joined before the descriptors are closed, because the thread polls them until it sees the
    // byte. After this the count can no longer change.
    doorman.join();
    ::close (wake[0]);
    ::close (wake[1]);
    ::close (door);
    EXPECT_EQ (knocks.load(), 0);
}
} // namespace vexley::test
