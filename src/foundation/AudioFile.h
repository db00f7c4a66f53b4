#pragma once

// Audio files on libsndfile (no JUCE), for the tools and the library's audio scan: WAV, AIFF, FLAC and Ogg
// Vorbis in, the same out. Reading streams block by block. A file is checked where it is opened: a missing file, one that is no
// audio file, one without frames and one whose header declares more audio than the file holds are each
// refused with their own message, before anything is read or written. A FLAC file's frames are compressed: its
// header is held to what its bytes can hold and its first frame is decoded at the open, and a frame after it that
// is damaged or cut off is told by the read that meets it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexley::audiofile
{
/** Audio held in memory (short files, tests, the demo loop). */
struct AudioData
{
    double sampleRate = 0.0;
    std::vector<std::vector<float>> channels; // equal lengths

    size_t numFrames() const { return channels.empty() ? 0 : channels.front().size(); }
    int numChannels() const { return (int) channels.size(); }
};

/** The levels of a file as read, all its channels' samples alike: the sample peak and the RMS of the finite
    samples, and how many samples are not finite. The one measure every tool reports. */
struct AudioLevels
{
    double peak = 0.0;
    double sumOfSquares = 0.0;
    uint64_t samples = 0;
    uint64_t nonFinite = 0; // not a number or infinite

    void add (const float* data, size_t n);
    void add (const AudioData& audio);
    double rms() const;

    /** "peak -3.1 dBFS, RMS -11.6 dBFS"; "silent"; with samples that are not finite it says how many, and for
        none finite "peak: not a number (N of N samples are not finite)". */
    std::string text() const;
};

/** How an output compares with its input, sample by sample, of the samples the files hold (a whole-number
    file's after rounding: 0 and -0 are one sample). Where the input is not finite there is nothing to compare:
    those pairs are left out, counted and said. An output sample that is not finite where the input's is finite
    differs. The one comparison every tool reports. */
struct AudioLikeness
{
    uint64_t pairs = 0;
    uint64_t inputNotFinite = 0;    // pairs left out
    uint64_t differing = 0;         // of the pairs compared
    uint64_t outputNotFinite = 0;   // of the differing pairs
    double differenceSquares = 0.0; // of the pairs where both are finite
    double inputSquares = 0.0;

    void add (const float* input, const float* output, size_t n);
    bool equal() const { return differing == 0; }

    /** Empty when every input sample was compared; else " in the input's finite samples (N of M input samples
        are not finite)". */
    std::string finiteOnlyText() const;

    /** "the output equals the input", "output minus input -3.0 dB against the input" (the energy of the
        difference against the input's) or "the input is silent, the output is not", with finiteOnlyText(). */
    std::string text() const;
};

/** How samples are stored in a file. */
enum class SampleEncoding
{
    pcm8,
    pcm16,
    pcm24,
    pcm32,
    float32,
    float64,
    vorbis, // lossy: no fixed sample width
    other
};

/** The container a file name's extension asks for. */
enum class Container
{
    wav,
    aiff,
    flac,
    ogg,
    unknown
};

struct AudioFileInfo
{
    double sampleRate = 0.0;
    int numChannels = 0;
    int64_t numFrames = 0;
    Container container = Container::unknown;
    SampleEncoding encoding = SampleEncoding::other;

    /** e.g. "WAV, 24-bit PCM". */
    std::string description() const;
};

/** The container for `path`'s extension (.wav, .aif/.aiff, .flac, .ogg/.oga; any case). */
Container containerForPath (const std::string& path);
std::string encodingName (SampleEncoding e);

// Threads: one thread at a time (any).
class AudioFileReader
{
public:
    ~AudioFileReader();
    AudioFileReader (const AudioFileReader&) = delete;
    AudioFileReader& operator= (const AudioFileReader&) = delete;

    const AudioFileInfo& info() const { return fileInfo; }

    /** Reads up to numFrames frames into one buffer per channel (the file itself is read in large chunks). Returns the frames read (0 at the end); -1
        with `error` set when the file cannot be read on (a damaged frame) or ends before the frames its header
        declares, saying after how many frames. */
    int64_t read (float* const* channels, int numFrames, std::string& error);

    int64_t framesRead() const { return position; }

private:
    friend std::unique_ptr<AudioFileReader> openAudioFile (const std::string&, std::string&);
    AudioFileReader() = default;

    /** FLAC: decodes the first frame where the open left the decoder and keeps it as the first chunk. */
    bool holdFirstFrame();
    bool refill (std::string& error);

    void* file = nullptr; // SNDFILE*
    std::string path;
    AudioFileInfo fileInfo;
    int64_t position = 0;
    std::vector<float> interleaved; // one chunk of the file
    int buffered = 0, taken = 0;    // frames in the chunk, frames of it handed out
    bool atEnd = false;
};

/** Opens an audio file for reading and checks it; null with `error` set when it is missing, no regular file (a
    pipe is never waited on: the file is opened once, without blocking, and checked on its descriptor), no audio
    file, holds no frames, declares more audio than it holds (a FLAC file: more than its bytes can hold, or a
    first frame that does not decode; a later frame damaged or cut off is told by read), or has an unusable rate
    or channel count. Nothing seeks: a FLAC file's seek table is never followed, and its open costs its header and
    first frame whatever its length or damage. */
std::unique_ptr<AudioFileReader> openAudioFile (const std::string& path, std::string& error);

/** What a writer stores. */
struct OutputFormat
{
    Container container = Container::wav;
    SampleEncoding encoding = SampleEncoding::float32;
};

/** The output format for `path`: its extension's container, with `requested` (or, when that is `other`,
    the input's encoding) where the container can hold it. False with `error` set when it cannot. */
bool chooseOutputFormat (const std::string& path, SampleEncoding input, SampleEncoding requested, OutputFormat& out, std::string& error);

/** As above, in `container` (the input's, for an output whose name has no extension); `path` is for the message. */
bool chooseOutputFormat (Container container, const std::string& path, SampleEncoding input, SampleEncoding requested, OutputFormat& out,
                         std::string& error);

/** The output format for `path` written from a file of `input`'s format, as every tool chooses it: the container
    `path`'s extension names, or `input`'s when the name has none (a device such as /dev/null, a pipe), and
    `requested`, or when that is `other` `input`'s encoding, where the container can hold it. False with `error`
    set when it cannot. */
bool chooseOutputFormat (const std::string& path, const AudioFileInfo& input, SampleEncoding requested, OutputFormat& out, std::string& error);

/** Turns samples into what a file of `encoding` holds, in place: a whole-number encoding rounds each to its
    nearest step, holds what lies past full scale at the largest step of its sign and not a number as 0 (as the
    writer stores them); the others keep them as they are. */
void toStoredSamples (float* samples, size_t n, SampleEncoding encoding);

// Threads: one thread at a time (any).
class AudioFileWriter
{
public:
    ~AudioFileWriter();
    AudioFileWriter (const AudioFileWriter&) = delete;
    AudioFileWriter& operator= (const AudioFileWriter&) = delete;

    /** Adds frames to the file (gathered and written in large chunks). Whole-number encodings get each sample
        rounded to the nearest step; past full scale it becomes the largest step of its sign. */
    bool write (const float* const* channels, int numFrames, std::string& error);

    /** Writes what is gathered and finishes the file; false with `error` set when it could not be completed. */
    bool close (std::string& error);

private:
    friend std::unique_ptr<AudioFileWriter> createAudioFile (const std::string&, const OutputFormat&, double, int, std::string&);
    AudioFileWriter() = default;

    bool flush (std::string& error);

    void* file = nullptr; // SNDFILE*
    std::string path;
    int channels = 0;
    int wholeNumberBits = 0;        // 0: floating-point or lossy samples
    std::vector<float> interleaved; // the frames gathered so far
    int pending = 0;
    std::vector<int32_t> whole;
};

/** Creates (or truncates) `path` for writing; a link at `path` is refused, never written through. Null with `error`
    set when it cannot. */
std::unique_ptr<AudioFileWriter> createAudioFile (const std::string& path, const OutputFormat& format, double sampleRate, int numChannels,
                                                  std::string& error);

/** Reads a whole (short) file. False with `error` set as openAudioFile and read would. */
bool readAudioFile (const std::string& path, AudioData& out, std::string& error);
} // namespace vexley::audiofile
