#include "library/LibraryScanner.h"
#include "foundation/TextForms.h"
#include "foundation/ExitWatch.h"

#include "foundation/RegularFiles.h"
#include "foundation/Shared.h"
#include "foundation/ValueTreeReader.h"
#include "foundation/ZipInstaller.h"
#include "foundation/AudioFile.h"
#include "library/libraryManager.h"

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexley
{
namespace
{
/** The length in bytes of the MPEG audio frame whose header this is, or 0 when it is no valid header. */
int mpegFrameLength (juce::uint32 header)
{
    static const int bitrates[2][3][15] = {
        { { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 }, // MPEG 1, layer I
          { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },    // layer II
          { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 } },   // layer III
        { { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },    // MPEG 2 and 2.5, layer I
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },         // layers II and III
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } }
    };
    static const int rates[3] = { 44100, 48000, 32000 };

    if ((header & 0xffe00000u) != 0xffe00000u)
        return 0;

    const auto version = (header >> 19) & 3u; // 3 = MPEG 1, 2 = MPEG 2, 0 = MPEG 2.5
    const auto layer = (header >> 17) & 3u;   // 3 = I, 2 = II, 1 = III
    const auto bitrateIndex = (header >> 12) & 15u;
    const auto rateIndex = (header >> 10) & 3u;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;

    const bool mpeg1 = version == 3;
    const int layerNumber = 4 - (int) layer;
    const int bitrate = bitrates[mpeg1 ? 0 : 1][layerNumber - 1][bitrateIndex] * 1000;
    const int rate = rates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
    const int padding = (int) ((header >> 9) & 1u);

    if (layerNumber == 1)
        return (12 * bitrate / rate + padding) * 4;
    if (layerNumber == 3 && ! mpeg1)
        return 72 * bitrate / rate + padding;
    return 144 * bitrate / rate + padding;
}

/** Whether the stream starts (after an ID3v2 tag) with an MPEG audio frame that is followed by another or by
    the end: a decoder would otherwise find a frame sync somewhere in any large enough garbage. */
bool startsWithMpegFrames (juce::InputStream& in)
{
    juce::uint8 head[10] = {};
    juce::int64 start = 0;
    if (in.read (head, 10) == 10 && head[0] == 'I' && head[1] == 'D' && head[2] == '3')
        start = 10 + (((juce::int64) (head[6] & 0x7f) << 21) | ((head[7] & 0x7f) << 14) | ((head[8] & 0x7f) << 7) | (head[9] & 0x7f))
                + ((head[5] & 0x10) != 0 ? 10 : 0);

    auto headerAt = [&in] (juce::int64 position) -> juce::uint32 {
        juce::uint8 b[4] = {};
        if (! in.setPosition (position) || in.read (b, 4) != 4)
            return 0;
        return ((juce::uint32) b[0] << 24) | ((juce::uint32) b[1] << 16) | ((juce::uint32) b[2] << 8) | b[3];
    };

    const auto first = headerAt (start);
    const auto length = mpegFrameLength (first);
    bool ok = length > 0;
    if (ok && start + length + 4 <= in.getTotalLength())
    {
        const auto second = headerAt (start + length);
        ok = mpegFrameLength (second) > 0 && (second & 0xfffe0c00u) == (first & 0xfffe0c00u);
    }
    in.setPosition (0);
    return ok;
}

/** A header read by libsndfile from the open stream, for forms the tools' reader does not know. Only a file
    libsndfile reads as expectedFormat counts; plain PCM that claims more frames than its bytes hold is
    damaged, not a shorter sound. */
bool readSndfileFacts (juce::InputStream& in, int expectedFormat, AudioFileFacts& facts)
{
    SF_VIRTUAL_IO io {};
    io.get_filelen = [] (void* user) -> sf_count_t { return static_cast<juce::InputStream*> (user)->getTotalLength(); };
    io.seek = [] (sf_count_t offset, int whence, void* user) -> sf_count_t {
        auto& stream = *static_cast<juce::InputStream*> (user);
        const auto base = whence == SEEK_CUR ? stream.getPosition() : whence == SEEK_END ? stream.getTotalLength()
                                                                                         : 0;
        stream.setPosition (base + offset);
        return stream.getPosition();
    };
    io.read = [] (void* buffer, sf_count_t count, void* user) -> sf_count_t {
        return static_cast<juce::InputStream*> (user)->read (buffer, (int) juce::jlimit<sf_count_t> (0, 1 << 30, count));
    };
    io.write = [] (const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [] (void* user) -> sf_count_t { return static_cast<juce::InputStream*> (user)->getPosition(); };

    if (! in.setPosition (0))
        return false;

    SF_INFO info {};
    auto* handle = sf_open_virtual (&io, SFM_READ, &info, &in);
    if (handle == nullptr)
        return false;
    sf_close (handle);

    if ((info.format & SF_FORMAT_TYPEMASK) != expectedFormat || info.channels <= 0 || info.samplerate <= 0 || info.frames < 0)
        return false;

    int bytesPerSample = 0;
    switch (info.format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: bytesPerSample = 1; break;
        case SF_FORMAT_PCM_16: bytesPerSample = 2; break;
        case SF_FORMAT_PCM_24: bytesPerSample = 3; break;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: bytesPerSample = 4; break;
        case SF_FORMAT_DOUBLE: bytesPerSample = 8; break;
        default: break;
    }
    if (bytesPerSample > 0 && info.frames > in.getTotalLength() / ((juce::int64) info.channels * bytesPerSample))
        return false;

    facts.sampleRate = (double) info.samplerate;
    facts.lengthInSamples = info.frames;
    facts.seconds = (double) info.frames / (double) info.samplerate;
    return true;
}

/** A WAV, AIFF, FLAC or Ogg Vorbis header through the tools' reader on libsndfile, which walks the chunks
    of the uncompressed containers and refuses a file that declares more audio than it holds. */
bool readToolsFileFacts (const juce::File& file, AudioFileFacts& facts)
{
    std::string error;
    const auto reader = audiofile::openAudioFile (file.getFullPathName().toStdString(), error);
    if (reader == nullptr)
        return false;

    const auto& info = reader->info();
    if (! std::isfinite (info.sampleRate) || info.sampleRate <= 0.0 || info.numFrames < 0)
        return false;

    facts.sampleRate = info.sampleRate;
    facts.lengthInSamples = info.numFrames;
    facts.seconds = (double) info.numFrames / info.sampleRate;
    return true;
}

std::mutex hookMutex;
std::function<void (const juce::File&)> fileHook;

void callFileHook (const juce::File& file)
{
    std::function<void (const juce::File&)> hook;
    {
        const std::lock_guard<std::mutex> lock (hookMutex);
        hook = fileHook;
    }
    if (hook)
        hook (file);
}
} // namespace

bool readAudioFileFacts (juce::AudioFormatManager& formatManager, const juce::File& file, AudioFileFacts& facts)
{
    // Only the format of the file's own extension: another decoder would read a damaged file to its end.
    auto* format = formatManager.findFormatForFileExtension (file.getFileExtension());
    if (format == nullptr)
        return false;

    // A scan asked to stop (shut-down) opens no further file.
    if (juce::Thread::currentThreadShouldExit())
        return false;

    auto stream = openRegularFile (file);
    if (stream == nullptr || stream->getTotalLength() <= 0)
        return false;

    if (file.hasFileExtension ("mp3") && ! startsWithMpegFrames (*stream))
        return false;

    // The framework's own WAV, AIFF and MP3 parsers are unsafe on hostile headers (an endless comment loop,
    // writes past the MP3 decoder's tables, invalid channel types): every header goes to libsndfile.
    if (audiofile::containerForPath (file.getFullPathName().toStdString()) != audiofile::Container::unknown)
        return readToolsFileFacts (file, facts);

    return readSndfileFacts (*stream, file.hasFileExtension ("mp3") ? SF_FORMAT_MPEG : SF_FORMAT_WAV, facts);
}

//==============================================================================
LibraryReader::LibraryReader (LibraryManager& owner) : juce::Thread ("Library Reader"), manager (owner)
{
}

LibraryReader::~LibraryReader()
{
    // Nothing to interrupt: four bounded reads of regular files.
    exitwatch::waitForThreadToEnd (*this);
}

juce::ValueTree LibraryReader::readLibraryFile (const juce::File& file)
{
    if (regularFileSize (file) <= 0)
        return {};

    auto tree = readValueTreeSafely (file, LibraryManager::maxLibraryFileBytes, LibraryManager::libraryFileLimits);
    if (! tree.isValid())
    {
        // Kept before shut-down writes the library over it.
        auto aside = file.getSiblingFile (file.getFileName() + ".damaged");
        if (aside.exists())
            aside = aside.getNonexistentSibling (false);
        file.copyFileTo (aside);
    }
    return tree;
}

LibraryReader::Result LibraryReader::loadAll()
{
    Result loaded;
    const auto names = getFileNames();
    for (int i = 0; i < numFiles; ++i)
        loaded.trees[i] = readLibraryFile (libraryDir.getChildFile (names[i]));
    loaded.complete = true;
    return loaded;
}

void LibraryReader::run()
{
    auto loaded = loadAll();
    {
        const juce::ScopedLock sl (resultLock);
        result = loaded;
    }
    manager.postLoad (std::move (loaded));
}

LibraryReader::Result LibraryReader::takeResult()
{
    const juce::ScopedLock sl (resultLock);
    auto taken = result;
    result = {};
    return taken;
}

//==============================================================================
AudioScanner::AudioScanner (LibraryManager& owner, juce::StringArray foldersToWalk)
    : juce::Thread ("Audio Scanner"), manager (owner), folders (std::move (foldersToWalk))
{
    formats.registerBasicFormats();
}

AudioScanner::~AudioScanner()
{
    signalThreadShouldExit();
    exitwatch::waitForThreadToEnd (*this); // it stops at its next file
}

bool AudioScanner::isTrackLength (double seconds) noexcept
{
    return std::isfinite (seconds) && std::trunc (seconds) > (double) trackSeconds;
}

bool AudioScanner::isSkippedByName (const juce::File& file)
{
    return file.getParentDirectory().getFileName() == "Starvane" || file.getFileNameWithoutExtension().endsWith ("_p");
}

juce::String AudioScanner::wildcardFor (juce::AudioFormatManager& formatManager)
{
    juce::StringArray patterns;
    for (auto* format : formatManager)
        for (auto extension : format->getFileExtensions())
        {
            extension = extension.trim();
            if (extension.isEmpty())
                continue;
            patterns.addIfNotAlreadyThere (extension.startsWithChar ('.') ? "*" + extension : "*." + extension, true);
        }
    return patterns.joinIntoString (";");
}

void AudioScanner::setFileHook (std::function<void (const juce::File&)> hook)
{
    const std::lock_guard<std::mutex> lock (hookMutex);
    fileHook = std::move (hook);
}

void AudioScanner::post (Batch& batch, bool last)
{
    batch.last = last;
    manager.postScanBatch (std::move (batch));
    batch = {};
    lastPost = juce::Time::getMillisecondCounter();
}

void AudioScanner::run()
{
    // An install under way goes first: the walk would read each file it writes, and slow every entry it has
    // left (a short run then never moves it on). It tells the library when it brought content, for a new walk.
    while (! threadShouldExit() && ! waitWhileContentInstalls (50))
    {
    }

    const auto wildcard = wildcardFor (formats);
    Batch batch;
    lastPost = juce::Time::getMillisecondCounter();

    for (const auto& folder : folders)
    {
        if (threadShouldExit())
            break;

        // Links are followed, but no folder is entered twice: a loop of links ends.
        forEachFileBelow (juce::File (folder), wildcard, [&] (const juce::File& file) {
            if (threadShouldExit())
                return false;

            callFileHook (file);
            ++manager.progressSeen;

            AudioFileFacts facts;
            if (isSkippedByName (file) || ! readAudioFileFacts (formats, file, facts))
            {
                ++manager.progressSkipped;
            }
            else
            {
                batch.entries.push_back ({ file.getFullPathName(), composedText (file.getFileNameWithoutExtension()),
                                           file.getParentDirectory().getFileName(), facts.seconds,
                                           isTrackLength (facts.seconds) });
            }

            if ((int) batch.entries.size() >= maxBatchEntries
                || juce::Time::getMillisecondCounter() - lastPost >= (juce::uint32) LibraryManager::progressIntervalMs)
                post (batch, false);
            return true;
        });
    }

    post (batch, true);
}
} // namespace vexley
