// The audio scan: real files through the scan's header reader, whole seconds decide sample or track, the
// name rules, reruns, a tree full of hostile entries that ends with only the good files entered, AIFF headers
// that claim endless comments, FLAC files that cannot hold what they declare or whose seek table lies, MP3 and
// WAV headers that broke the framework's readers, a scan asked to stop, and an unload while the scan is at a file
// days long, sound or damaged at its end.

#include "LibraryTestSupport.h"

#include "foundation/AudioFile.h"
#include "support/SilentFlac.h"

#include <cstdio>
#include <future>
#include <thread>

namespace vexley::test
{
namespace
{
class LibraryScan : public ::testing::Test
{
protected:
    void SetUp() override { clearUserFolder(); }
    void TearDown() override { clearUserFolder(); }
};
} // namespace

TEST_F (LibraryScan, WholeSecondsDecideSampleOrTrackInWavAndFlac)
{
    struct Case
    {
        const char* name;
        double seconds;
        bool track;
    };
    const Case cases[] { { "short.wav", 59.9, false }, { "long.wav", 60.0, true }, { "short.flac", 59.9, false }, { "long.flac", 60.0, true } };

    for (const auto& c : cases)
        ASSERT_TRUE (writeAudio (scanFolder().getChildFile (c.name), c.seconds)) << c.name;

    LibraryManager library;
    ASSERT_TRUE (waitForLoadAndScan (library));

    for (const auto& c : cases)
    {
        const auto file = scanFolder().getChildFile (c.name);
        const auto node = nodeFor (c.track ? library.tracks : library.samples, file);
        ASSERT_TRUE (node.isValid()) << c.name;
        EXPECT_FALSE (nodeFor (c.track ? library.samples : library.tracks, file).isValid()) << c.name;
        EXPECT_EQ (node.getType().toString(), c.track ? "Track" : "Sample");
        EXPECT_NEAR ((double) node.getProperty ("length"), c.seconds, 1.0e-3) << c.name;
        EXPECT_EQ (node.getProperty ("artist").toString(), "Downloads");
    }
}

TEST_F (LibraryScan, PreviewsAndStarvaneFoldersAreLeftOut)
{
    const auto preview = scanFolder().getChildFile ("loop_p.wav");
    const auto starvane = scanFolder().getChildFile ("Starvane/pad.wav");
    const auto deeper = scanFolder().getChildFile ("Starvane/sub/pad.wav");
    const auto odd = scanFolder().getChildFile ("a:b.wav");
    for (const auto& f : { preview, starvane, deeper, odd })
        ASSERT_TRUE (writeAudio (f, 0.25));

    LibraryManager library;
    ASSERT_TRUE (waitForLoadAndScan (library));

    EXPECT_FALSE (nodeFor (library.samples, preview).isValid());
    EXPECT_FALSE (nodeFor (library.samples, starvane).isValid());
    EXPECT_TRUE (nodeFor (library.samples, deeper).isValid()) << "only the holding folder counts";

    const auto node = nodeFor (library.samples, odd);
    ASSERT_TRUE (node.isValid());
    EXPECT_EQ (node.getProperty ("title").toString(), juce::File::createLegalFileName ("a:b"));
    EXPECT_EQ (node.getProperty ("filename").toString(), node.getProperty ("title").toString());
    EXPECT_FALSE (node.getProperty ("title").toString().containsChar (':'));
    EXPECT_EQ (node.getProperty ("name").toString(), "a:b");

    const auto progress = library.getScanProgress();
    EXPECT_EQ (progress.filesSeen, 4);
    EXPECT_EQ (progress.filesEntered, 2);
    EXPECT_EQ (progress.filesSkipped, 2);
}

TEST_F (LibraryScan, ARerunAddsNoNodesAndHandsOutNewUIDs)
{
    for (const auto& name : { "one.wav", "two.flac", "three.wav" })
        ASSERT_TRUE (writeAudio (scanFolder().getChildFile (name), 0.2));

    LibraryManager library;
    ASSERT_TRUE (waitForLoadAndScan (library));
    ASSERT_EQ (library.samples.getNumChildren(), 3);
    const int before = (int) library.samples.getChild (0).getProperty ("UID");

    ASSERT_TRUE (rescanAndWait (library));
    EXPECT_EQ (library.samples.getNumChildren(), 3);
    EXPECT_EQ (library.tracks.getNumChildren(), 0);
    EXPECT_GT ((int) library.samples.getChild (0).getProperty ("UID"), before);
}

TEST_F (LibraryScan, OggAndMp3GetTheirLengths)
{
    const auto ogg = scanFolder().getChildFile ("pad.ogg");
    const auto mp3 = scanFolder().getChildFile ("hit.mp3");
    ASSERT_TRUE (writeAudio (ogg, 2.0, 44100.0));
    ASSERT_TRUE (writeAudio (mp3, 2.0, 44100.0)) << "lame is installed by the set-up script";

    LibraryManager library;
    ASSERT_TRUE (waitForLoadAndScan (library));

    const auto oggNode = nodeFor (library.samples, ogg);
    const auto mp3Node = nodeFor (library.samples, mp3);
    ASSERT_TRUE (oggNode.isValid());
    ASSERT_TRUE (mp3Node.isValid());
    EXPECT_NEAR ((double) oggNode.getProperty ("length"), 2.0, 0.01);
    EXPECT_NEAR ((double) mp3Node.getProperty ("length"), 2.0, 0.1) << "an encoder adds a frame or two";
}

TEST_F (LibraryScan, AHostileTreeEndsWithOnlyTheGoodFilesEntered)
{
    const auto root = scanFolder();
    const auto good = root.getChildFile ("good.wav");
    const auto goodFlac = root.getChildFile ("deep/good.flac");
    ASSERT_TRUE (writeAudio (good, 0.5));
    ASSERT_TRUE (writeAudio (goodFlac, 0.5));

    juce::Random random (7);
    for (const auto& extension : { ".wav", ".aif", ".aiff", ".flac", ".ogg", ".mp3" })
    {
        // Garbage of several sizes, and a good file cut inside its header.
        for (int size : { 3, 64, 5000 })
        {
            juce::MemoryBlock bytes ((size_t) size);
            random.fillBitsRandomly (bytes.getData(), bytes.getSize());
            ASSERT_TRUE (root.getChildFile ("garbage" + juce::String (size) + extension).replaceWithData (bytes.getData(), bytes.getSize()));
        }

        const auto whole = root.getChildFile ("whole" + juce::String (extension));
        ASSERT_TRUE (writeAudio (whole, 0.5, 44100.0)) << extension;
        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        ASSERT_TRUE (whole.deleteFile());
        ASSERT_TRUE (root.getChildFile ("cut" + juce::String (extension)).replaceWithData (bytes.getData(), juce::jmin ((size_t) 24, bytes.getSize())));
    }

    ASSERT_TRUE (root.getChildFile ("empty.wav").create());
    ASSERT_TRUE (writeWavWithRate (root.getChildFile ("rate0.wav"), 0));
    ASSERT_TRUE (makeFifo (root.getChildFile ("x.wav")));
    ASSERT_TRUE (root.getChildFile ("nowhere.wav").createSymbolicLink (root.getChildFile ("dangling.wav"), true));
    ASSERT_TRUE (root.createSymbolicLink (root.getChildFile ("deep/loop"), true)); // a -> .. : the walk must end
    ASSERT_TRUE (root.getChildFile ("folder.wav").createDirectory());

    LibraryManager library;
    ASSERT_TRUE (waitForLoadAndScan (library));

    juce::StringArray entered;
    for (const auto& list : { library.samples, library.tracks })
        for (const auto& node : list)
            entered.add (node.getProperty ("path").toString());
    EXPECT_EQ (entered.size(), 2) << entered.joinIntoString (", ");
    EXPECT_TRUE (nodeFor (library.samples, good).isValid());
    EXPECT_TRUE (nodeFor (library.samples, goodFlac).isValid());

    for (const auto& node : library.samples)
        EXPECT_TRUE (std::isfinite ((double) node.getProperty ("length"))) << node.getProperty ("path").toString();
}

TEST_F (LibraryScan, BuildBasicMetDataFillsOnlyWhatIsMissing)
{
    const auto file = scanFolder().getChildFile ("Kit/snare.wav");
    ASSERT_TRUE (writeAudio (file, 1.5));

    LibraryManager library;
    ASSERT_TRUE (waitForLoadAndScan (library));

    juce::ValueTree node ("Sample");
    node.setProperty ("path", file.getFullPathName().replace ("/", "//"), nullptr).setProperty ("title", "Mine", nullptr);
    ASSERT_TRUE (library.buildBasicMetData (node));
    EXPECT_EQ (node.getProperty ("title").toString(), "Mine");
    EXPECT_EQ (node.getProperty ("name").toString(), "snare");
    EXPECT_EQ (node.getProperty ("artist").toString(), "Kit");
    EXPECT_NEAR ((double) node.getProperty ("duration"), 1.5, 1.0e-3);

    juce::ValueTree missing ("Sample");
    missing.setProperty ("path", scanFolder().getChildFile ("none.wav").getFullPathName(), nullptr);
    EXPECT_FALSE (library.buildBasicMetData (missing));
    EXPECT_EQ (missing.getNumProperties(), 1);
}
} // namespace vexley::test

namespace vexley::test
{
namespace
{
void putBigEndian (juce::MemoryOutputStream& out, juce::uint32 value, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.writeByte ((char) ((value >> shift) & 0xff));
}

/** An AIFF file of 16-bit mono at 8000 Hz declaring frames frames, holding the given comments, then
    liarChunks comment chunks of 2 bytes that each declare 65,535 comments, then the sound (cut by cutBytes). */
juce::MemoryBlock aiffBytes (int frames, juce::StringArray comments, int liarChunks, int cutBytes = 0)
{
    juce::MemoryOutputStream body;
    body.write ("AIFF", 4);
    body.write ("COMM", 4);
    putBigEndian (body, 18, 4);
    putBigEndian (body, 1, 2);
    putBigEndian (body, (juce::uint32) frames, 4);
    putBigEndian (body, 16, 2);
    const juce::uint8 rate[10] { 0x40, 0x0b, 0xfa, 0, 0, 0, 0, 0, 0, 0 }; // 8000 as an 80-bit float
    body.write (rate, 10);

    if (! comments.isEmpty())
    {
        juce::MemoryOutputStream comt;
        putBigEndian (comt, (juce::uint32) comments.size(), 2);
        for (const auto& text : comments)
        {
            putBigEndian (comt, 0, 4);
            putBigEndian (comt, 0, 2);
            putBigEndian (comt, (juce::uint32) text.length(), 2);
            comt.write (text.toRawUTF8(), (size_t) text.length());
            if (text.length() % 2 != 0)
                comt.writeByte (0);
        }
        body.write ("COMT", 4);
        putBigEndian (body, (juce::uint32) comt.getDataSize(), 4);
        body << comt.getMemoryBlock();
    }

    for (int i = 0; i < liarChunks; ++i)
    {
        body.write ("COMT", 4);
        putBigEndian (body, 2, 4);
        putBigEndian (body, 0xffff, 2);
    }

    body.write ("SSND", 4);
    putBigEndian (body, (juce::uint32) (8 + frames * 2), 4);
    putBigEndian (body, 0, 4);
    putBigEndian (body, 0, 4);
    for (int i = 0; i < frames; ++i)
        putBigEndian (body, (juce::uint32) (i * 100), 2);

    juce::MemoryOutputStream file;
    file.write ("FORM", 4);
    putBigEndian (file, (juce::uint32) body.getDataSize(), 4);
    file << body.getMemoryBlock();

    auto bytes = file.getMemoryBlock();
    bytes.setSize (bytes.getSize() - (size_t) cutBytes);
    return bytes;
}

/** Reads the header on its own thread; false when that thread is still reading after a time only a hang
    reaches (it is then left to the process's end). */
bool readsWithoutHanging (const juce::File& file, bool& accepted, AudioFileFacts& facts)
{
    auto done = std::make_shared<std::promise<std::pair<bool, AudioFileFacts>>>();
    auto result = done->get_future();
    std::thread ([file, done] {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        AudioFileFacts read;
        const bool ok = readAudioFileFacts (formats, file, read);
        done->set_value ({ ok, read });
    }).detach();

    if (result.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
        return false;

    std::tie (accepted, facts) = result.get();
    return true;
}

class HostileAudioScan : public LibraryScan
{
};
} // namespace

TEST_F (HostileAudioScan, HeadersAreReadWithoutFollowingWhatTheyClaim)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool accepted;
    };
    const Case cases[] {
        { "sound.aiff", aiffBytes (8, { "take one", "odd" }, 0), true },
        { "comment-counts.aiff", aiffBytes (8, {}, 6500), false }, // 64 KB: hours in a reader that follows them
        { "cut-short.aif", aiffBytes (4000, {}, 0, 3000), false },
    };

    for (const auto& c : cases)
    {
        const auto file = scanFolder().getChildFile (c.name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        bool accepted = false;
        AudioFileFacts facts;
        ASSERT_TRUE (readsWithoutHanging (file, accepted, facts)) << c.name;
        EXPECT_EQ (accepted, c.accepted) << c.name;
        if (c.accepted)
        {
            EXPECT_EQ (facts.sampleRate, 8000.0) << c.name;
            EXPECT_EQ (facts.lengthInSamples, 8) << c.name;
        }
    }

    // Headers that made the framework's readers misbehave (found by the fuzzer): MP3 frames its decoder wrote
    // past its tables on, and a WAV whose channel count it turned into invalid channel types.
    const std::pair<const char*, const char*> finds[] {
        { "find.mp3", "ffe3487f006d4c414d45a819002163000050ad000000000000000066492e6f6e0000000f00100000090000242424e348c40000000000000024002424" },
        { "find.wav", "524946467400000057415645666d742010000083feff246e00000100b5210000d81b007f2c9eff4ee348c400a5a872b77070702eb77070702e2e2e2e2e2e2e2e2e2e2e" },
    };
    for (const auto& [name, hex] : finds)
    {
        const auto file = scanFolder().getChildFile (name);
        juce::MemoryBlock bytes;
        bytes.loadFromHexString (hex);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        bool accepted = false;
        AudioFileFacts facts;
        ASSERT_TRUE (readsWithoutHanging (file, accepted, facts)) << name;
        if (accepted)
        {
            EXPECT_TRUE (std::isfinite (facts.seconds) && facts.seconds >= 0.0) << name;
        }
    }
}

namespace
{
/** The read calls this process has made so far, as the kernel counts them. */
juce::int64 readCallsSoFar()
{
    const auto io = juce::File ("/proc/self/io").loadFileAsString();
    const auto at = io.indexOf ("syscr:");
    return at < 0 ? -1 : io.substring (at + 6).getLargeIntValue();
}
} // namespace

TEST_F (HostileAudioScan, AnAiffsCommentClaimsCostWhatItsBytesHold)
{
    // One comment held, 50,739 claimed: its reader took a quarter of a million reads of the bytes past the file.
    auto oneOfMany = aiffBytes (8, { "Processed by SoX" }, 0);
    static_cast<juce::uint8*> (oneOfMany.getData())[12 + 8 + 18 + 8] = 0xc6;
    static_cast<juce::uint8*> (oneOfMany.getData())[12 + 8 + 18 + 9] = 0x33;

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool listed;
    } cases[] {
        { "comments.aiff", aiffBytes (8, { "take one", "odd" }, 0), true },
        { "one-comment-of-many-claimed.aiff", oneOfMany, false },
        { "a-hundred-chunks-of-claims.aiff", aiffBytes (8, {}, 100), false },
    };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& c : cases)
    {
        const auto file = scanFolder().getChildFile (c.name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory() && file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        const auto before = readCallsSoFar();
        ASSERT_GE (before, 0) << "the kernel does not count this process's reads";
        AudioFileFacts facts;
        EXPECT_EQ (readAudioFileFacts (formats, file, facts), c.listed) << c.name;
        EXPECT_LE (readCallsSoFar() - before, 100 + (juce::int64) c.bytes.getSize() / 8) << c.name;
    }
}

namespace
{
/** Where noiseFlac keeps the noise as a WAV file, to compare against. */
juce::File noiseSource() { return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("noise-source.wav"); }

/** A mono 16-bit FLAC of white noise at 8 kHz, as bytes; the same noise is left in noiseSource(). */
juce::MemoryBlock noiseFlac (double seconds)
{
    audiofile::AudioData noise;
    noise.sampleRate = 8000.0;
    noise.channels.assign (1, std::vector<float> ((size_t) (seconds * noise.sampleRate)));
    juce::Random random (42);
    for (auto& sample : noise.channels[0])
        sample = (float) std::round (random.nextFloat() * 60000.0f - 30000.0f) / 32768.0f;

    juce::MemoryBlock bytes;
    const auto flac = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("noise.flac");
    for (const auto& [file, container] : { std::pair { flac, audiofile::Container::flac }, std::pair { noiseSource(), audiofile::Container::wav } })
    {
        std::string error;
        auto writer = audiofile::createAudioFile (file.getFullPathName().toStdString(), { container, audiofile::SampleEncoding::pcm16 },
                                                  noise.sampleRate, 1, error);
        const float* channels[] { noise.channels[0].data() };
        if (writer == nullptr || ! writer->write (channels, (int) noise.numFrames(), error) || ! writer->close (error))
            ADD_FAILURE() << error;
    }
    flac.loadFileAsData (bytes);
    flac.deleteFile();
    return bytes;
}
} // namespace

TEST_F (HostileAudioScan, AFlacIsListedByItsHeaderAndFirstFrameAndADamagedOrCutFrameIsToldByTheRead)
{
    // FLAC is compressed, so its header's length alone is no promise: what its bytes cannot hold, or a first frame
    // that does not decode, is refused; a cut or damage past the first frame is told by the read that meets it.
    const auto source = scanFolder().getChildFile ("source.flac"), longer = scanFolder().getChildFile ("longer.flac");
    ASSERT_TRUE (writeAudio (source, 2.0));
    ASSERT_TRUE (writeAudio (longer, 60.0));
    juce::MemoryBlock whole, minute;
    ASSERT_TRUE (source.loadFileAsData (whole));
    ASSERT_TRUE (longer.loadFileAsData (minute));
    ASSERT_TRUE (source.deleteFile() && longer.deleteFile());

    // STREAMINFO follows "fLaC" and its block header; its 36-bit sample count starts in byte 13.
    const auto declaring = [] (juce::MemoryBlock bytes, juce::uint64 frames) {
        auto* info = static_cast<juce::uint8*> (bytes.getData()) + 8;
        info[13] = (juce::uint8) ((info[13] & 0xf0) | ((frames >> 32) & 0x0f));
        for (int i = 0; i < 4; ++i)
            info[14 + i] = (juce::uint8) (frames >> (24 - 8 * i));
        return bytes;
    };
    const auto firstBytes = [] (const juce::MemoryBlock& bytes, size_t count) { return juce::MemoryBlock (bytes.getData(), juce::jmin (count, bytes.getSize())); };
    const auto damagedAt = [] (juce::MemoryBlock bytes, size_t at) {
        static_cast<juce::uint8*> (bytes.getData())[at] ^= 0xff;
        return bytes;
    };
    const auto fourHours = declaring (whole, 4 * 3600 * 8000);

    // Noise fills its frames: a cut by a byte, or to a twentieth, leaves far more bytes than the frames'
    // smallest form needs, and only decoding tells: such a file is listed, and the read that meets the cut or a
    // damaged frame says so.
    const auto noise = noiseFlac (30.0);

    const struct
    {
        const char* name;
        juce::MemoryBlock bytes;
        juce::int64 frames; // 0: refused
        bool readsWhole = true;
    } cases[] {
        { "whole.flac", whole, 16000 },
        { "four-hours.flac", fourHours, 0 },
        { "four-hours-cut-short.flac", firstBytes (fourHours, fourHours.getSize() - 20), 0 },
        { "minute-cut-in-half.flac", firstBytes (minute, minute.getSize() / 2), 0 },
        { "noise.flac", noise, 30 * 8000 },
        { "noise-cut-by-one-byte.flac", firstBytes (noise, noise.getSize() - 1), 30 * 8000, false },
        { "noise-cut-to-5-percent.flac", firstBytes (noise, noise.getSize() / 20), 30 * 8000, false },
        { "noise-damaged-in-the-middle.flac", damagedAt (noise, noise.getSize() / 2), 30 * 8000, false },
        { "noise-damaged-in-its-first-frame.flac", damagedAt (noise, 200), 0 },
    };

    for (const auto& c : cases)
    {
        const auto file = scanFolder().getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));

        std::string error;
        const auto reader = audiofile::openAudioFile (file.getFullPathName().toStdString(), error);
        EXPECT_EQ (reader != nullptr, c.frames > 0) << c.name << ": " << error;
        if (reader == nullptr)
        {
            EXPECT_NE (error.find ("a cut or damaged file"), std::string::npos) << c.name << ": " << error;
        }
        else
        {
            // What opens reads whole, from its first frame (the open's look at it moved nothing), or says
            // where it is damaged.
            std::vector<float> samples ((size_t) c.frames + 1);
            float* channels[] { samples.data() };
            EXPECT_EQ (reader->read (channels, (int) samples.size(), error), c.readsWhole ? c.frames : -1) << c.name << ": " << error;
            EXPECT_EQ (error.empty(), c.readsWhole) << c.name << ": " << error;
            EXPECT_TRUE (c.readsWhole || error.find (" frames") != std::string::npos) << c.name << ": " << error;
        }

        bool accepted = false;
        AudioFileFacts facts;
        ASSERT_TRUE (readsWithoutHanging (file, accepted, facts)) << c.name;
        EXPECT_EQ (accepted, c.frames > 0) << c.name;
        if (accepted)
        {
            EXPECT_EQ (facts.lengthInSamples, c.frames) << c.name;
        }
    }

    // The noise file opened, read from its start, gives the samples that were written.
    std::string error;
    audiofile::AudioData read;
    const auto file = scanFolder().getChildFile ("noise.flac");
    ASSERT_TRUE (audiofile::readAudioFile (file.getFullPathName().toStdString(), read, error)) << error;
    audiofile::AudioData written;
    ASSERT_TRUE (audiofile::readAudioFile (noiseSource().getFullPathName().toStdString(), written, error)) << error;
    EXPECT_EQ (read.channels, written.channels);
}

TEST_F (HostileAudioScan, AFlacWhoseSeekTableLiesIsListedAndReadsWhole)
{
    // A player's seek follows the table; the scan and the reader never seek, so a table that points past the file,
    // far past it, into a frame's middle or backwards changes nothing of what the file holds.
    const auto noise = noiseFlac (30.0);
    const std::string sound (static_cast<const char*> (noise.getData()), noise.getSize());
    const uint64_t past = sound.size(), frames = 30 * 8000;
    const struct
    {
        const char* name;
        std::vector<SeekPoint> points;
    } cases[] {
        { "first-point-past-the-file", { { 0, past, 4096 }, { 120000, 100, 4096 } } },
        { "every-point-past-the-file", { { 0, past, 4096 }, { 80000, past + 1, 4096 }, { 160000, past + 2, 4096 } } },
        { "points-exabytes-away", { { 0, uint64_t (1) << 62, 4096 }, { frames - 4096, uint64_t (1) << 62, 4096 } } },
        { "middle-point-past-the-file", { { 0, 0, 4096 }, { 120000, past * 2, 4096 } } },
        { "last-point-past-the-file", { { 0, 0, 4096 }, { frames - 4096, past + 100, 4096 } } },
        { "points-into-frames-middles", { { 0, 7, 4096 }, { frames - 4096, 1001, 4096 } } },
        { "points-backwards", { { 200000, past * 3, 4096 }, { 0, past * 2, 4096 } } },
    };

    audiofile::AudioData written;
    std::string error;
    ASSERT_TRUE (audiofile::readAudioFile (noiseSource().getFullPathName().toStdString(), written, error)) << error;
    ASSERT_TRUE (scanFolder().createDirectory());
    for (const auto& c : cases)
    {
        const auto file = scanFolder().getChildFile (juce::String (c.name) + ".flac");
        const auto bytes = withSeekTable (sound, c.points);
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

        bool accepted = false;
        AudioFileFacts facts;
        ASSERT_TRUE (readsWithoutHanging (file, accepted, facts)) << c.name;
        EXPECT_TRUE (accepted) << c.name;
        EXPECT_EQ (facts.lengthInSamples, (juce::int64) frames) << c.name;

        audiofile::AudioData read;
        EXPECT_TRUE (audiofile::readAudioFile (file.getFullPathName().toStdString(), read, error)) << c.name << ": " << error;
        EXPECT_EQ (read.channels, written.channels) << c.name;
    }
}

TEST_F (LibraryScan, AScanAskedToStopReadsNoFurtherFile)
{
    const auto file = scanFolder().getChildFile ("long.wav");
    ASSERT_TRUE (writeAudio (file, 2.0));

    struct Reader : juce::Thread
    {
        Reader (juce::File f, bool stop) : juce::Thread ("Reader"), file (std::move (f)), askedToStop (stop) {}
        void run() override
        {
            if (askedToStop)
                signalThreadShouldExit();
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            AudioFileFacts facts;
            read = readAudioFileFacts (formats, file, facts);
        }
        juce::File file;
        bool askedToStop;
        std::atomic<bool> read { false };
    };

    for (const bool stop : { false, true })
    {
        Reader reader (file, stop);
        reader.startThread();
        ASSERT_TRUE (reader.waitForThreadToExit (60000));
        EXPECT_EQ (reader.read.load(), ! stop) << (stop ? "asked to stop: nothing more is read" : "read as usual");
    }
}
} // namespace vexley::test

namespace vexley::test
{
TEST_F (LibraryScan, AnUnloadWhileTheScanIsAtAFileDaysLongEndsWithoutItsDecodeOrASearch)
{
    // Its whole decode takes many minutes, and with its last frames damaged a seek to its end searched it for
    // seconds, reading it over hundreds of times: the scan looks at its header and first frame alone, sound or not.
    auto sound = longSilentFlac();
    auto damagedAtItsEnd = sound;
    for (size_t i = damagedAtItsEnd.size() - 20; i < damagedAtItsEnd.size(); ++i)
        damagedAtItsEnd[i] = (char) (damagedAtItsEnd[i] ^ 0x5a);

    for (const auto& [name, bytes] : { std::pair { "days.flac", &sound }, std::pair { "days-damaged-at-its-end.flac", &damagedAtItsEnd } })
    {
        clearUserFolder();
        const auto longFile = scanFolder().getChildFile (name);
        ASSERT_TRUE (longFile.getParentDirectory().createDirectory() && longFile.replaceWithData (bytes->data(), bytes->size()));
        ASSERT_TRUE (writeAudio (scanFolder().getChildFile ("short.wav"), 0.5));

        // What the look costs is counted on this thread, with nothing else reading.
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            AudioFileFacts facts;
            const auto before = readCallsSoFar();
            ASSERT_GE (before, 0) << "the kernel does not count this process's reads";
            EXPECT_TRUE (readAudioFileFacts (formats, longFile, facts)) << name;
            EXPECT_LE (readCallsSoFar() - before, 100) << name;
        }

        std::atomic<bool> reached { false };
        AudioScanner::setFileHook ([&reached, longFile] (const juce::File& file) {
            if (file == longFile)
                reached = true;
        });
        auto library = std::make_unique<LibraryManager>();
        const bool scanReachedIt = pumpUntil ([&] { return reached.load(); });
        AudioScanner::setFileHook ({});
        ASSERT_TRUE (scanReachedIt) << name;

        // The unload runs here, on the message thread: a hang in it ends the program, as nothing else could.
        juce::WaitableEvent unloaded;
        std::thread watch ([&unloaded, name = name] {
            if (! unloaded.wait (deadlockTimeoutMs))
            {
                std::fprintf (stderr, "the unload waited for the scan's look at %s\n", name);
                std::_Exit (1);
            }
        });
        library.reset();
        unloaded.signal();
        watch.join();

        // The file is listed at its header's length, as its header and first frame tell; a damaged frame is told
        // by the read that meets it.
        LibraryManager again;
        ASSERT_TRUE (waitForLoadAndScan (again)) << name;
        const auto node = nodeFor (again.tracks, longFile);
        ASSERT_TRUE (node.isValid()) << name;
        EXPECT_NEAR ((double) node.getProperty ("length"), (double) (65535ll << 19) / 192000.0, 1.0e-3) << name;
    }
}
} // namespace vexley::test
