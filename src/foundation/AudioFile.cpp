#include "foundation/AudioFile.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vexley::audiofile
{
namespace
{
constexpr int maxChannels = 64;
constexpr int maxFramesPerCall = 1 << 16;
constexpr int64_t maxWholeFileFrames = int64_t (1) << 26; // about 25 minutes at 44.1 kHz

SNDFILE* handleOf (void* f) { return static_cast<SNDFILE*> (f); }

std::string quoted (const std::string& path) { return "'" + path + "'"; }

std::string lowerExtension (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    const auto dot = path.find_last_of ('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr (dot + 1);
    std::transform (ext.begin(), ext.end(), ext.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return ext;
}

SampleEncoding encodingOf (int subtype)
{
    switch (subtype)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return SampleEncoding::pcm8;
        case SF_FORMAT_PCM_16: return SampleEncoding::pcm16;
        case SF_FORMAT_PCM_24: return SampleEncoding::pcm24;
        case SF_FORMAT_PCM_32: return SampleEncoding::pcm32;
        case SF_FORMAT_FLOAT: return SampleEncoding::float32;
        case SF_FORMAT_DOUBLE: return SampleEncoding::float64;
        case SF_FORMAT_VORBIS: return SampleEncoding::vorbis;
        default: return SampleEncoding::other;
    }
}

Container containerOf (int major)
{
    switch (major)
    {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64: return Container::wav;
        case SF_FORMAT_AIFF: return Container::aiff;
        case SF_FORMAT_FLAC: return Container::flac;
        case SF_FORMAT_OGG: return Container::ogg;
        default: return Container::unknown;
    }
}

uint32_t le32 (const unsigned char* p) { return (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24; }
uint32_t be32 (const unsigned char* p) { return (uint32_t) p[3] | (uint32_t) p[2] << 8 | (uint32_t) p[1] << 16 | (uint32_t) p[0] << 24; }

/** For the uncompressed containers: walks the chunk headers and checks that the audio chunk's declared size
    fits in the file. libsndfile quietly shortens such a file to what is there; a tool must not process a
    cut file as if it were whole. Empty when the file is sound (or not one of these containers). */
std::string checkDeclaredSize (int fd, uint64_t fileSize)
{
    const auto readAt = [fd] (unsigned char* into, size_t count, uint64_t at) {
        ssize_t got = 0;
        do
            got = ::pread (fd, into, count, (off_t) at);
        while (got < 0 && errno == EINTR);
        return got == (ssize_t) count;
    };
    unsigned char header[12] = {};
    std::string problem;
    if (readAt (header, sizeof (header), 0))
    {
        const bool riff = std::memcmp (header, "RIFF", 4) == 0 && std::memcmp (header + 8, "WAVE", 4) == 0;
        const bool rifx = std::memcmp (header, "RIFX", 4) == 0 && std::memcmp (header + 8, "WAVE", 4) == 0;
        const bool aiff = std::memcmp (header, "FORM", 4) == 0 && (std::memcmp (header + 8, "AIFF", 4) == 0 || std::memcmp (header + 8, "AIFC", 4) == 0);
        const char* audioChunk = aiff ? "SSND" : "data";
        uint64_t pos = 12;
        while ((riff || rifx || aiff) && pos + 8 <= fileSize)
        {
            unsigned char chunk[8];
            if (! readAt (chunk, sizeof (chunk), pos))
                break;
            const uint64_t size = riff ? le32 (chunk + 4) : be32 (chunk + 4);
            const uint64_t available = fileSize - pos - 8;
            if (std::memcmp (chunk, audioChunk, 4) == 0)
            {
                if (size > available)
                    problem = "its header declares " + std::to_string (size) + " bytes of audio but the file holds " + std::to_string (available)
                              + " (a cut or damaged file)";
                break;
            }
            if (size > available)
            {
                problem = "its '" + std::string ((const char*) chunk, 4) + "' chunk runs past the end of the file (a cut or damaged file)";
                break;
            }
            pos += 8 + size + (size & 1);
        }
    }
    return problem;
}

int subtypeFor (Container c, SampleEncoding e)
{
    switch (e)
    {
        case SampleEncoding::pcm8: return c == Container::wav ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
        case SampleEncoding::pcm16: return SF_FORMAT_PCM_16;
        case SampleEncoding::pcm24: return SF_FORMAT_PCM_24;
        case SampleEncoding::pcm32: return SF_FORMAT_PCM_32;
        case SampleEncoding::float32: return SF_FORMAT_FLOAT;
        case SampleEncoding::float64: return SF_FORMAT_DOUBLE;
        case SampleEncoding::vorbis: return SF_FORMAT_VORBIS;
        case SampleEncoding::other: break;
    }
    return 0;
}

int majorFor (Container c)
{
    switch (c)
    {
        case Container::wav: return SF_FORMAT_WAV;
        case Container::aiff: return SF_FORMAT_AIFF;
        case Container::flac: return SF_FORMAT_FLAC;
        case Container::ogg: return SF_FORMAT_OGG;
        case Container::unknown: break;
    }
    return 0;
}

const char* containerName (Container c)
{
    switch (c)
    {
        case Container::wav: return "WAV";
        case Container::aiff: return "AIFF";
        case Container::flac: return "FLAC";
        case Container::ogg: return "Ogg Vorbis";
        case Container::unknown: break;
    }
    return "unknown container";
}
} // namespace

std::string encodingName (SampleEncoding e)
{
    switch (e)
    {
        case SampleEncoding::pcm8: return "8-bit PCM";
        case SampleEncoding::pcm16: return "16-bit PCM";
        case SampleEncoding::pcm24: return "24-bit PCM";
        case SampleEncoding::pcm32: return "32-bit PCM";
        case SampleEncoding::float32: return "32-bit float";
        case SampleEncoding::float64: return "64-bit float";
        case SampleEncoding::vorbis: return "Vorbis";
        case SampleEncoding::other: break;
    }
    return "other encoding";
}

std::string AudioFileInfo::description() const
{
    return std::string (containerName (container)) + (container == Container::ogg ? "" : ", " + encodingName (encoding));
}

Container containerForPath (const std::string& path)
{
    const std::string ext = lowerExtension (path);
    if (ext == "wav" || ext == "wave")
        return Container::wav;
    if (ext == "aif" || ext == "aiff" || ext == "aifc")
        return Container::aiff;
    if (ext == "flac")
        return Container::flac;
    if (ext == "ogg" || ext == "oga")
        return Container::ogg;
    return Container::unknown;
}

// ---- reading ------------------------------------------------------------------------------------

std::unique_ptr<AudioFileReader> openAudioFile (const std::string& path, std::string& error)
{
    // Opened once, without blocking, and checked on the descriptor: a pipe put in the file's place after a look
    // at the path would hold every later open until something writes to it. Both reads below use this file.
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        error = errno == ENOENT || errno == ENOTDIR ? "no such file: " + quoted (path) : "cannot open " + quoted (path) + ": " + std::strerror (errno);
        return nullptr;
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } const closer { fd };

    struct stat st
    {
    };
    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        error = quoted (path) + " is not a readable audio file (not a regular file)";
        return nullptr;
    }

    // libsndfile owns (and closes) a copy of the descriptor, also when it refuses the file.
    SF_INFO sfInfo {};
    const int own = ::fcntl (fd, F_DUPFD_CLOEXEC, 0);
    SNDFILE* f = own >= 0 ? sf_open_fd (own, SFM_READ, &sfInfo, SF_TRUE) : nullptr;
    if (f == nullptr)
    {
        error = own < 0 ? "cannot open " + quoted (path) + ": " + std::strerror (errno)
                        : quoted (path) + " is not a readable audio file (" + sf_strerror (nullptr) + ")";
        return nullptr;
    }

    std::unique_ptr<AudioFileReader> reader (new AudioFileReader());
    reader->file = f;
    reader->path = path;
    auto& info = reader->fileInfo;
    info.sampleRate = sfInfo.samplerate;
    info.numChannels = sfInfo.channels;
    info.numFrames = sfInfo.frames;
    info.container = containerOf (sfInfo.format & SF_FORMAT_TYPEMASK);
    info.encoding = encodingOf (sfInfo.format & SF_FORMAT_SUBMASK);

    if (info.container == Container::unknown)
        error = quoted (path) + " is not a readable audio file (only WAV, AIFF, FLAC and Ogg Vorbis)";
    else if (info.numChannels < 1 || info.numChannels > maxChannels)
        error = quoted (path) + " is not a readable audio file (" + std::to_string (info.numChannels) + " channels)";
    else if (info.sampleRate < 1000.0 || info.sampleRate > 768000.0)
        error = quoted (path) + " is not a readable audio file (sample rate " + std::to_string (sfInfo.samplerate) + " Hz)";
    else if (const auto problem = checkDeclaredSize (fd, (uint64_t) st.st_size); ! problem.empty())
        error = quoted (path) + " is not a readable audio file: " + problem;
    else if (info.numFrames <= 0)
        error = quoted (path) + " holds no audio frames";
    else
        return reader;
    return nullptr;
}

AudioFileReader::~AudioFileReader()
{
    if (file != nullptr)
        sf_close (handleOf (file));
}

int64_t AudioFileReader::read (float* const* channels, int numFrames, std::string& error)
{
    const int nc = fileInfo.numChannels;
    int64_t total = 0;
    while (total < numFrames)
    {
        const int wanted = std::min (numFrames - (int) total, maxFramesPerCall);
        interleaved.resize ((size_t) wanted * (size_t) nc);
        const sf_count_t got = sf_readf_float (handleOf (file), interleaved.data(), wanted);
        if (got < 0 || sf_error (handleOf (file)) != SF_ERR_NO_ERROR)
        {
            error = "reading " + quoted (path) + " failed after " + std::to_string (position) + " frames: " + sf_strerror (handleOf (file));
            return -1;
        }
        for (int ch = 0; ch < nc; ++ch)
        {
            float* dest = channels[ch] + total;
            for (sf_count_t i = 0; i < got; ++i)
                dest[i] = interleaved[(size_t) i * (size_t) nc + (size_t) ch];
        }
        total += got;
        position += got;
        if (got < wanted)
            break;
    }
    if (total < numFrames && position < fileInfo.numFrames)
    {
        error = quoted (path) + " ends after " + std::to_string (position) + " of the " + std::to_string (fileInfo.numFrames)
                + " frames its header declares (a cut or damaged file)";
        return -1;
    }
    return total;
}

// ---- writing ------------------------------------------------------------------------------------

bool chooseOutputFormat (const std::string& path, SampleEncoding input, SampleEncoding requested, OutputFormat& out, std::string& error)
{
    out.container = containerForPath (path);
    if (out.container == Container::unknown)
    {
        error = "cannot tell the output format from " + quoted (path) + ": use .wav, .aif, .aiff, .flac or .ogg";
        return false;
    }
    if (out.container == Container::ogg)
    {
        if (requested != SampleEncoding::other)
        {
            error = "Ogg Vorbis is lossy: --float and --bits do not apply to " + quoted (path);
            return false;
        }
        out.encoding = SampleEncoding::vorbis;
        return true;
    }
    const bool explicitChoice = requested != SampleEncoding::other;
    SampleEncoding wanted = explicitChoice ? requested : input;
    if (wanted == SampleEncoding::vorbis || wanted == SampleEncoding::other)
        wanted = out.container == Container::flac ? SampleEncoding::pcm24 : SampleEncoding::float32;
    if (out.container == Container::flac
        && (wanted == SampleEncoding::float32 || wanted == SampleEncoding::float64 || wanted == SampleEncoding::pcm32))
    {
        if (explicitChoice)
        {
            error = "FLAC holds 8-, 16- or 24-bit samples, not " + encodingName (wanted);
            return false;
        }
        wanted = SampleEncoding::pcm24;
    }
    out.encoding = wanted;
    return true;
}

std::unique_ptr<AudioFileWriter> createAudioFile (const std::string& path, const OutputFormat& format, double sampleRate, int numChannels,
                                                  std::string& error)
{
    SF_INFO sfInfo {};
    sfInfo.samplerate = (int) std::lround (sampleRate);
    sfInfo.channels = numChannels;
    sfInfo.format = majorFor (format.container) | subtypeFor (format.container, format.encoding);
    if (numChannels < 1 || numChannels > maxChannels || ! sf_format_check (&sfInfo))
    {
        error = std::string ("cannot write ") + containerName (format.container) + " with " + encodingName (format.encoding) + " samples";
        return nullptr;
    }
    // O_NOFOLLOW: a link planted under the name is not written through. libsndfile owns the descriptor from here
    // (and closes it when it refuses the format).
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        error = "cannot write " + quoted (path) + ": " + std::strerror (errno);
        return nullptr;
    }
    SNDFILE* f = sf_open_fd (fd, SFM_WRITE, &sfInfo, SF_TRUE);
    if (f == nullptr)
    {
        error = "cannot write " + quoted (path) + ": " + sf_strerror (nullptr);
        return nullptr;
    }
    // Samples past full scale are clipped, not wrapped round, when they become whole numbers.
    sf_command (f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (format.encoding == SampleEncoding::vorbis)
    {
        double quality = 0.6;
        sf_command (f, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof (quality));
    }
    std::unique_ptr<AudioFileWriter> writer (new AudioFileWriter());
    writer->file = f;
    writer->path = path;
    writer->channels = numChannels;
    return writer;
}

AudioFileWriter::~AudioFileWriter()
{
    if (file != nullptr)
        sf_close (handleOf (file));
}

bool AudioFileWriter::write (const float* const* source, int numFrames, std::string& error)
{
    if (file == nullptr)
        return (error = "the file " + quoted (path) + " is closed", false);
    interleaved.resize ((size_t) numFrames * (size_t) channels);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numFrames; ++i)
            interleaved[(size_t) i * (size_t) channels + (size_t) ch] = source[ch][i];
    if (sf_writef_float (handleOf (file), interleaved.data(), numFrames) != numFrames)
    {
        error = "writing " + quoted (path) + " failed: " + sf_strerror (handleOf (file));
        return false;
    }
    return true;
}

bool AudioFileWriter::close (std::string& error)
{
    if (file == nullptr)
        return true;
    sf_write_sync (handleOf (file));
    const int result = sf_close (handleOf (file));
    file = nullptr;
    if (result != 0)
    {
        error = "finishing " + quoted (path) + " failed: " + sf_error_number (result);
        return false;
    }
    return true;
}

// ---- whole files --------------------------------------------------------------------------------

bool readAudioFile (const std::string& path, AudioData& out, std::string& error)
{
    auto reader = openAudioFile (path, error);
    if (reader == nullptr)
        return false;
    const auto& info = reader->info();
    if (info.numFrames > maxWholeFileFrames)
        return (error = quoted (path) + " is too long to hold in memory; process it as a stream", false);
    AudioData audio;
    audio.sampleRate = info.sampleRate;
    audio.channels.assign ((size_t) info.numChannels, std::vector<float> ((size_t) info.numFrames));
    std::vector<float*> pointers;
    for (auto& c : audio.channels)
        pointers.push_back (c.data());
    const int64_t got = reader->read (pointers.data(), (int) std::min<int64_t> (info.numFrames, INT32_MAX), error);
    if (got < 0)
        return false;
    for (auto& c : audio.channels)
        c.resize ((size_t) got);
    out = std::move (audio);
    return true;
}
} // namespace vexley::audiofile
