// What the README promises of the host tool, tried through `vexley-host` itself as a new user and an attacker
// would: where its outputs go and when, what a killed run leaves, how much memory a state takes to read,
// and what it says.

#include "support/HostTestSupport.h"

#include "foundation/Version.h"
#include "hosttool/OutputFiles.h"
#include "hosttool/StateFile.h"

#include "../support/SmallVolume.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vexley::test
{
namespace
{
namespace fs = std::filesystem;
using namespace host;
using namespace audiofile;

std::string tool() { return std::string (VEXLEY_HOST_TOOL) + " --library " + VEXLEY_AAX_LIBRARY; }

/** Only a deadlock reaches this: each run itself takes a second or two. */
constexpr const char* deadlockGuard = "timeout -s KILL 300 ";

std::string inQuotes (const fs::path& path) { return "'" + path.string() + "'"; }

std::string contentOf (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), {});
}

void writeText (const fs::path& path, const std::string& text) { std::ofstream (path, std::ios::binary) << text; }

/** Names in the folder that look like a file being written. */
std::vector<std::string> partialFilesIn (const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator (folder))
        if (const auto name = entry.path().filename().string(); name.find (".partial") != std::string::npos)
            found.push_back (name);
    return found;
}

std::string makeInput (const fs::path& folder, double seconds = 0.5)
{
    const auto input = folder / "in.wav";
    std::string output;
    EXPECT_EQ (runCommand (tool() + " generate " + inQuotes (input) + " --seconds " + std::to_string (seconds), output), 0) << output;
    return input.string();
}

/** Runs the tool (no shell) and returns its exit code, what it printed and its peak resident memory in bytes.
    A fork, not a spawn: a child that shares this process's memory until it runs the tool counts this
    process's own peak as its own, while a forked copy starts from what this process holds now. */
int runMeasured (const std::vector<std::string>& arguments, const fs::path& log, std::string& output, long long& peakBytes)
{
    std::vector<std::string> all { VEXLEY_HOST_TOOL, "--library", VEXLEY_AAX_LIBRARY };
    all.insert (all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    const int logFile = ::open (log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFile < 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2 (logFile, STDOUT_FILENO);
        ::dup2 (logFile, STDERR_FILENO);
        ::execve (VEXLEY_HOST_TOOL, argv.data(), environ);
        ::_exit (127);
    }
    ::close (logFile);
    if (pid < 0)
        return -1;
    int status = 0;
    rusage usage {};
    if (::wait4 (pid, &status, 0, &usage) != pid)
        return -1;
    peakBytes = (long long) usage.ru_maxrss * 1024;
    output = contentOf (log);
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128;
}

/** A state file of the plug-in's two chunks as a new instance saves them, its own chunk replaced by `juce`. */
std::vector<Chunk> stateWithOwnChunk (const fs::path& folder, std::vector<uint8_t> juce)
{
    std::string output;
    const auto saved = folder / "saved.state";
    EXPECT_EQ (runCommand (tool() + " process " + inQuotes (makeInput (folder)) + " " + inQuotes (folder / "o.wav") + " --state-out " + inQuotes (saved), output), 0)
        << output;
    std::vector<Chunk> chunks;
    std::string error;
    EXPECT_TRUE (readStateFile (saved.string(), chunks, error)) << error;
    for (auto& c : chunks)
        if (c.id == AAX_FourCC ('j', 'u', 'c', 'e'))
            c.data = std::move (juce);
    return chunks;
}
/** A state file of `count` chunks 'juce' of `size` zero bytes each, written without holding it: its data is a
    hole in the file, its checksum summed as it is laid out. */
void writeLargeState (const fs::path& path, uint32_t count, uint32_t size)
{
    static const auto table = [] {
        std::array<uint32_t, 256> t {};
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1u) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    std::vector<uint8_t> head;
    const auto put32 = [&head] (uint32_t x) {
        for (int i = 0; i < 4; ++i)
            head.push_back ((uint8_t) (x >> (8 * i)));
    };
    const auto sum = [&crc] (const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            crc = table[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
    };
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE (fd, 0);
    off_t at = 0;
    const auto append = [&] {
        sum (head.data(), head.size());
        ASSERT_EQ (::pwrite (fd, head.data(), head.size(), at), (ssize_t) head.size());
        at += (off_t) head.size();
        head.clear();
    };
    head = { 'V', 'X', 'H', 'S' };
    put32 (1);
    put32 (count);
    append();
    const std::vector<uint8_t> zeros (1 << 20, 0);
    for (uint32_t i = 0; i < count; ++i)
    {
        put32 (AAX_FourCC ('j', 'u', 'c', 'e'));
        put32 (0);
        head.resize (head.size() + 32, 0);
        put32 (size);
        append();
        for (uint32_t left = size; left > 0;)
        {
            const auto n = std::min<uint32_t> (left, (uint32_t) zeros.size());
            sum (zeros.data(), n);
            left -= n;
        }
        at += (off_t) size;
    }
    put32 (~crc);
    ASSERT_EQ (::pwrite (fd, head.data(), 4, at), 4);
    ::close (fd);
}
} // namespace

TEST (HostToolOutputs, WritesThroughLinksAndIntoPipesAndDevicesWithoutReplacingThem)
{
    enum class Kind
    {
        linkToFile,
        linkToNothing,
        pipe,
        device
    };
    struct Case
    {
        const char* what;
        Kind kind;
    };
    const Case cases[] {
        { "a link to a file", Kind::linkToFile },
        { "a link to a file not there yet", Kind::linkToNothing },
        { "a named pipe", Kind::pipe },
        { "a device node", Kind::device },
    };
    struct Output
    {
        const char* what;
        const char* arguments; // TARGET is the output under test
        bool audio;
    };
    const Output outputs[] {
        { "audio", "process IN TARGET", true },
        { "state", "process IN OUT --state-out TARGET", false },
    };

    for (const auto& output : outputs)
        for (const auto& c : cases)
        {
            const std::string what = std::string (output.what) + " to " + c.what;
            const fs::path folder = testFolder();
            const auto input = makeInput (folder);
            const auto elsewhere = folder / "elsewhere";
            fs::create_directories (elsewhere);
            const auto target = folder / (output.audio ? "out.wav" : "out.state");
            const auto linked = elsewhere / (output.audio ? "real.wav" : "real.state");

            if (c.kind == Kind::linkToFile || c.kind == Kind::linkToNothing)
            {
                if (c.kind == Kind::linkToFile)
                    writeText (linked, "old");
                fs::create_symlink (fs::path ("elsewhere") / linked.filename(), target);
            }
            else if (c.kind == Kind::pipe)
                ASSERT_EQ (::mkfifo (target.c_str(), 0600), 0);
            // The machine's own null device, never: one made here stands in for it.
            else if (::mknod (target.c_str(), S_IFCHR | 0666, makedev (1, 3)) != 0)
                continue;

            struct stat before
            {
            };
            ASSERT_EQ (::lstat (target.c_str(), &before), 0);

            // A reader for the pipe; this test holds a writer's end too until the run is over, so the reader
            // sees the end of what came even when the run never wrote.
            std::string piped;
            std::thread reader;
            int heldOpen = -1;
            if (c.kind == Kind::pipe)
            {
                heldOpen = ::open (target.c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_GE (heldOpen, 0);
                reader = std::thread ([&piped, path = target.string()] {
                    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
                    char buffer[65536];
                    for (ssize_t n; fd >= 0 && (n = ::read (fd, buffer, sizeof (buffer))) > 0;)
                        piped.append (buffer, (size_t) n);
                    ::close (fd);
                });
            }

            std::string arguments = output.arguments;
            arguments.replace (arguments.find ("IN"), 2, inQuotes (input));
            if (const auto at = arguments.find ("OUT"); at != std::string::npos)
                arguments.replace (at, 3, inQuotes (folder / "other.wav"));
            arguments.replace (arguments.find ("TARGET"), 6, inQuotes (target));
            std::string printed;
            const int code = runCommand (deadlockGuard + tool() + " " + arguments, printed);
            if (reader.joinable())
            {
                ::close (heldOpen);
                reader.join();
            }

            EXPECT_EQ (code, 0) << what << ":\n"
                                << printed;
            struct stat after
            {
            };
            ASSERT_EQ (::lstat (target.c_str(), &after), 0) << what;
            EXPECT_EQ (after.st_mode & S_IFMT, before.st_mode & S_IFMT) << what << ": the output became another kind of file";
            EXPECT_EQ (after.st_ino, before.st_ino) << what << ": the output was replaced";
            EXPECT_EQ (partialFilesIn (folder), std::vector<std::string> {}) << what;
            EXPECT_EQ (partialFilesIn (elsewhere), std::vector<std::string> {}) << what;

            // What was written reads back whole: through the link, or as it came out of the pipe.
            fs::path written = linked;
            if (c.kind == Kind::pipe)
            {
                written = folder / (output.audio ? "piped.wav" : "piped.state");
                writeText (written, piped);
            }
            if (c.kind == Kind::device)
                continue;
            std::string error;
            if (output.audio)
            {
                AudioData audio, in;
                EXPECT_TRUE (readAudioFile (written.string(), audio, error)) << what << ": " << error;
                ASSERT_TRUE (readAudioFile (input, in, error)) << error;
                EXPECT_EQ (audio.numFrames(), in.numFrames()) << what;
            }
            else
            {
                std::vector<Chunk> chunks;
                EXPECT_TRUE (readStateFile (written.string(), chunks, error)) << what << ": " << error;
            }
        }
}

TEST (HostToolOutputs, AnOutputNamedWithoutAnExtensionTakesTheInputsFormat)
{
    const fs::path folder = testFolder();
    std::string output;
    for (const char* input : { "in.flac", "in.aiff" })
        ASSERT_EQ (runCommand (tool() + " generate " + inQuotes (folder / input) + " --seconds 0.2 --bits 16", output), 0) << output;
    const bool device = ::mknod ((folder / "null").c_str(), S_IFCHR | 0666, makedev (1, 3)) == 0;

    struct Case
    {
        const char* input;
        const char* output;
        const char* options;
        const char* written; // the output's description; empty: refused
    };
    const Case cases[] = {
        { "in.flac", "flacout", "", "FLAC, 16-bit PCM" },
        { "in.aiff", "aiffout", "--bits 24", "AIFF, 24-bit PCM" },
        { "in.flac", "null", "", "FLAC, 16-bit PCM" }, // a device, where one can be made
        { "in.flac", "out.xyz", "", "" },
    };
    for (const auto& c : cases)
    {
        if (std::string (c.output) == "null" && ! device)
            continue;
        const int code = runCommand (tool() + " process " + inQuotes (folder / c.input) + " " + inQuotes (folder / c.output) + " " + c.options, output);
        if (*c.written == 0)
        {
            EXPECT_EQ (code, 2) << c.output << ": " << output;
            EXPECT_NE (output.find ("cannot tell the output format"), std::string::npos) << output;
            continue;
        }
        EXPECT_EQ (code, 0) << c.output << ": " << output;
        EXPECT_NE (output.find (std::string ("output: ") + c.written), std::string::npos) << c.output << ": " << output;
        if (std::string (c.output) == "null")
            continue;
        std::string error;
        const auto reader = openAudioFile ((folder / c.output).string(), error);
        ASSERT_NE (reader, nullptr) << error;
        EXPECT_EQ (reader->info().description(), c.written) << c.output;
    }
}

TEST (HostToolOutputs, PutsNoOutputInPlaceUntilEveryOneIsWritten)
{
    const fs::path folder = testFolder();
    const auto input = makeInput (folder);
    const auto out = folder / "out.wav", state = folder / "state.bin";
    struct Case
    {
        const char* what;
        std::string arguments;
        std::string message;
    };
    const Case cases[] {
        { "a state output in a missing folder", "process " + inQuotes (input) + " " + inQuotes (out) + " --state-out " + inQuotes (folder / "no/such/s.bin"),
          "cannot write '" + (folder / "no/such/s.bin").string() + "': the folder '" + (folder / "no/such").string() + "' does not exist" },
        { "an audio output in a missing folder", "process " + inQuotes (input) + " " + inQuotes (folder / "gone/out.wav") + " --state-out " + inQuotes (state),
          "the folder '" + (folder / "gone").string() + "' does not exist" },
        { "a state output that is a folder", "process " + inQuotes (input) + " " + inQuotes (out) + " --state-out " + inQuotes (folder),
          "cannot write '" + folder.string() + "': it is a folder" },
    };
    for (const auto& c : cases)
    {
        writeText (out, "old audio");
        writeText (state, "old state");
        std::string printed;
        EXPECT_EQ (runCommand (deadlockGuard + tool() + " " + c.arguments, printed), 1) << c.what << ":\n"
                                                                                        << printed;
        EXPECT_NE (printed.find (c.message), std::string::npos) << c.what << ":\n"
                                                                << printed;
        EXPECT_EQ (printed.find (".partial"), std::string::npos) << c.what << ": the message names a hidden file\n"
                                                                 << printed;
        EXPECT_EQ (contentOf (out), "old audio") << c.what;
        EXPECT_EQ (contentOf (state), "old state") << c.what;
        EXPECT_EQ (partialFilesIn (folder), std::vector<std::string> {}) << c.what;
    }
}

// All or none: a run whose last output cannot be put in place leaves the others as they were, whichever
// kind of output fails.
TEST (HostToolOutputs, AnOutputThatCannotBePutInPlacePutsBackWhatTheOthersReplaced)
{
    enum class Failure
    {
        pipeReaderGoesAway,
        fileBecameAFolder,
        none
    };
    struct Case
    {
        const char* what;
        Failure failure;
    };
    const Case cases[] {
        { "a pipe whose reader goes away", Failure::pipeReaderGoesAway },
        { "a file that became a folder during the run", Failure::fileBecameAFolder },
        { "nothing failing", Failure::none },
    };
    for (const auto& c : cases)
    {
        const fs::path folder = testFolder();
        const auto first = folder / "first.wav", second = folder / "second.state", fresh = folder / "fresh.wav";
        writeText (first, "old first");
        if (c.failure == Failure::pipeReaderGoesAway)
            ASSERT_EQ (::mkfifo (second.c_str(), 0600), 0);
        else
            writeText (second, "old second");

        std::string error;
        bool committed = false;
        {
            OutputFile a (first.string()), b (second.string()), n (fresh.string());
            ASSERT_TRUE (a.prepare (error) && b.prepare (error) && n.prepare (error)) << c.what << ": " << error;
            writeText (a.writePath(), "new first");
            writeText (n.writePath(), "new fresh");
            // More than a pipe holds, so that a reader who leaves is seen.
            writeText (b.writePath(), std::string (4 << 20, 's'));

            std::thread reader;
            if (c.failure == Failure::pipeReaderGoesAway)
                reader = std::thread ([path = second] {
                    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
                    char some[16];
                    EXPECT_GT (::read (fd, some, sizeof (some)), 0);
                    ::close (fd);
                });
            if (c.failure == Failure::fileBecameAFolder)
            {
                fs::remove (second);
                fs::create_directories (second / "inside");
            }
            std::vector<std::string> said;
            committed = commitOutputs ({ &a, &n, &b }, error, [&said] (const std::string& text) { said.push_back (text); });
            if (reader.joinable())
                reader.join();
        }

        EXPECT_EQ (committed, c.failure == Failure::none) << c.what << ": " << error;
        EXPECT_EQ (contentOf (first), committed ? "new first" : "old first") << c.what;
        EXPECT_EQ (fs::exists (fresh), committed) << c.what << ": an output that was not there before";
        if (c.failure == Failure::fileBecameAFolder)
        {
            EXPECT_TRUE (fs::is_directory (second / "inside")) << c.what;
        }
        EXPECT_EQ (partialFilesIn (folder), std::vector<std::string> {}) << c.what;
    }
}

// A pipe that nobody reads yet holds the run up: it says so, replaces nothing while it waits, and Ctrl-C then
// leaves every output as it was.
TEST (HostToolOutputs, SaysItWaitsForAPipesReaderAndReplacesNothingMeanwhile)
{
    const fs::path folder = testFolder();
    const auto input = makeInput (folder);
    const auto out = folder / "out.wav", pipe = folder / "state.pipe", log = folder / "log";
    writeText (out, "old audio");
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);

    const std::string inPath = input, outPath = out.string(), pipePath = pipe.string();
    const char* argv[] = { VEXLEY_HOST_TOOL, "--library", VEXLEY_AAX_LIBRARY, "process", inPath.c_str(), outPath.c_str(), "--state-out", pipePath.c_str(), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid = 0;
    ASSERT_EQ (posix_spawn (&pid, VEXLEY_HOST_TOOL, &actions, nullptr, const_cast<char**> (argv), environ), 0);
    posix_spawn_file_actions_destroy (&actions);

    // Only a deadlock reaches the limit: the run says it waits once its audio is written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    while (contentOf (log).find ("waiting for a program to read the pipe") == std::string::npos && std::chrono::steady_clock::now() < deadline
           && ::waitpid (pid, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    const auto said = contentOf (log);
    EXPECT_NE (said.find ("waiting for a program to read the pipe '" + pipePath + "'"), std::string::npos) << said;
    EXPECT_TRUE (contentOf (out) == "old audio") << "the audio was replaced before the state was written";

    ASSERT_EQ (::kill (pid, SIGINT), 0);
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGINT) << "status " << status;
    EXPECT_TRUE (contentOf (out) == "old audio");
    EXPECT_EQ (partialFilesIn (folder), std::vector<std::string> {});
}

// An output never takes the place of what the run reads, whatever name it is given.
TEST (HostToolOutputs, RefusesAnOutputThatNamesAnInput)
{
    const fs::path folder = testFolder();
    const auto input = makeInput (folder);
    std::string printed, error;
    const auto state = folder / "s.state";
    ASSERT_EQ (runCommand (tool() + " process " + inQuotes (input) + " " + inQuotes (folder / "o.wav") + " --state-out " + inQuotes (state), printed), 0)
        << printed;
    fs::create_symlink (input, folder / "link.wav");
    const auto in = inQuotes (input), other = inQuotes (folder / "other.wav");
    struct Case
    {
        std::string arguments;
        std::string said;
    };
    const Case cases[] {
        { in + " " + other + " --state-out " + in, "--state-out '" + input + "' is the input" },
        { in + " " + in, "the audio output '" + input + "' is the input" },
        { in + " " + inQuotes (folder / "link.wav"), "is the input" },
        { in + " " + other + " --state-in " + inQuotes (state) + " --state-out " + inQuotes (state), "is --state-in" },
        { in + " " + inQuotes (folder / "." / "in.wav"), "is the input" },
    };
    const auto inputBefore = contentOf (input), stateBefore = contentOf (state);
    for (const auto& c : cases)
    {
        EXPECT_EQ (runCommand (deadlockGuard + tool() + " process " + c.arguments, printed), 2) << c.arguments << ":\n"
                                                                                                << printed;
        EXPECT_NE (printed.find (c.said), std::string::npos) << c.arguments << ":\n"
                                                             << printed;
        EXPECT_TRUE (contentOf (input) == inputBefore) << c.arguments;
        EXPECT_TRUE (contentOf (state) == stateBefore) << c.arguments;
    }
    EXPECT_FALSE (fs::exists (folder / "other.wav"));
}

TEST (HostToolOutputs, RemovesThePartialFilesOfRunsThatWereKilled)
{
    const fs::path folder = testFolder();
    const auto input = makeInput (folder, 20.0);
    const auto out = folder / "out.wav";

    // A run killed half-way, as a time-out's SIGKILL ends it: its partial file stays behind.
    const std::string inPath = input, outPath = out.string();
    const char* argv[] = { VEXLEY_HOST_TOOL, "--library", VEXLEY_AAX_LIBRARY, "process", inPath.c_str(), outPath.c_str(), "--block", "1", nullptr };
    pid_t pid = 0;
    ASSERT_EQ (posix_spawn (&pid, VEXLEY_HOST_TOOL, nullptr, nullptr, const_cast<char**> (argv), environ), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    while (partialFilesIn (folder).empty() && std::chrono::steady_clock::now() < deadline && ::waitpid (pid, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    ASSERT_EQ (::kill (pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    ASSERT_TRUE (WIFSIGNALED (status)) << "the run ended before it was killed";
    ASSERT_EQ (partialFilesIn (folder).size(), 1u);

    // One of a dead writer planted as well, one that a writer still holds, and one of another output.
    writeText (folder / ".out.wav.partial-999999999.wav", "dead");
    const auto held = folder / ".out.wav.partial-1.wav";
    writeText (held, "held");
    const int holder = ::open (held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ (::flock (holder, LOCK_EX), 0);
    writeText (folder / ".other.wav.partial-999999999.wav", "another output's");

    std::string printed;
    EXPECT_EQ (runCommand (deadlockGuard + tool() + " process " + inQuotes (input) + " " + inQuotes (out), printed), 0) << printed;
    ::close (holder);
    auto left = partialFilesIn (folder);
    std::sort (left.begin(), left.end());
    EXPECT_EQ (left, (std::vector<std::string> { ".other.wav.partial-999999999.wav", ".out.wav.partial-1.wav" }));
}

namespace
{
/** What a run wrote into a pipe, and what it said. */
struct PipedRun
{
    int code = -1;
    std::string piped, said;
};

/** Runs the tool (no shell) with `descriptor` (1 or 3) the write end of a pipe that this test reads to its end;
    `extra`, when not negative, becomes descriptor 4. stderr, and stdout when it is not the pipe, go to `log`. */
PipedRun runIntoPipe (const std::vector<std::string>& arguments, int descriptor, const fs::path& log, int extra = -1)
{
    PipedRun run;
    std::vector<std::string> all { VEXLEY_HOST_TOOL, "--library", VEXLEY_AAX_LIBRARY };
    all.insert (all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    int ends[2];
    const int logFile = ::open (log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFile < 0 || ::pipe2 (ends, O_CLOEXEC) != 0)
        return run;
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // dup2 onto itself keeps close-on-exec: such a descriptor is only made inheritable.
        const auto give = [] (int from, int to) { from == to ? ::fcntl (to, F_SETFD, 0) : ::dup2 (from, to); };
        give (logFile, STDOUT_FILENO);
        give (logFile, STDERR_FILENO);
        if (extra >= 0)
            give (extra, 4);
        give (ends[1], descriptor);
        ::execve (VEXLEY_HOST_TOOL, argv.data(), environ);
        ::_exit (127);
    }
    ::close (logFile);
    ::close (ends[1]);
    char buffer[65536];
    for (ssize_t n; (n = ::read (ends[0], buffer, sizeof (buffer))) > 0;)
        run.piped.append (buffer, (size_t) n);
    ::close (ends[0]);
    int status = 0;
    if (pid > 0 && ::waitpid (pid, &status, 0) == pid)
        run.code = WIFEXITED (status) ? WEXITSTATUS (status) : 128;
    run.said = contentOf (log);
    return run;
}
} // namespace

// /dev/stdout, /dev/fd/N and /proc/self/fd/N are links whose text is "pipe:[N]" for a pipe: the output goes into
// what the descriptor is open on, and the run's messages stay out of its standard output when that is an output.
TEST (HostToolOutputs, WritesIntoWhatADescriptorsNameStandsFor)
{
    const fs::path folder = testFolder();
    const auto input = makeInput (folder);
    const auto log = folder / "log";
    AudioData in;
    std::string error;
    ASSERT_TRUE (readAudioFile (input, in, error)) << error;

    enum class Holds
    {
        audio,
        state
    };
    struct Case
    {
        std::vector<std::string> arguments;
        int descriptor;
        Holds holds;
    };
    const std::string out = (folder / "out.wav").string();
    const Case cases[] {
        { { "process", input, "/dev/stdout" }, 1, Holds::audio },
        { { "process", input, "/dev/fd/3" }, 3, Holds::audio },
        { { "process", input, "/proc/self/fd/3" }, 3, Holds::audio },
        { { "process", input, out, "--state-out", "/dev/fd/3" }, 3, Holds::state },
    };
    for (const auto& c : cases)
    {
        std::string what;
        for (const auto& a : c.arguments)
            what += a + " ";
        const auto run = runIntoPipe (c.arguments, c.descriptor, log);
        EXPECT_EQ (run.code, 0) << what << ":\n"
                                << run.said;
        const auto piped = folder / (c.holds == Holds::audio ? "piped.wav" : "piped.state");
        writeText (piped, run.piped);
        if (c.holds == Holds::audio)
        {
            AudioData audio;
            EXPECT_EQ (run.piped.compare (0, 4, "RIFF"), 0) << what << ": the pipe holds more than the file";
            EXPECT_TRUE (readAudioFile (piped.string(), audio, error)) << what << ": " << error;
            EXPECT_EQ (audio.numFrames(), in.numFrames()) << what;
        }
        else
        {
            std::vector<Chunk> chunks;
            EXPECT_TRUE (readStateFile (piped.string(), chunks, error)) << what << ": " << error;
        }
        EXPECT_NE (run.said.find ("wrote"), std::string::npos) << what << ": the messages went elsewhere\n"
                                                               << run.said;
        EXPECT_EQ (partialFilesIn (folder), std::vector<std::string> {}) << what;
    }

    // A file removed while a descriptor holds it has a name that no longer leads to it: it is written into all the same.
    const auto removed = folder / "removed.wav";
    const int held = ::open (removed.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE (held, 0);
    writeText (removed, std::string (1 << 20, 'x')); // longer than what comes: the rest goes
    fs::remove (removed);
    const auto run = runIntoPipe ({ "process", input, "/dev/fd/4" }, 3, log, held);
    EXPECT_EQ (run.code, 0) << run.said;
    struct stat info
    {
    };
    ASSERT_EQ (::fstat (held, &info), 0);
    std::string written ((size_t) info.st_size, '\0');
    EXPECT_EQ (::pread (held, written.data(), written.size(), 0), (ssize_t) written.size());
    ::close (held);
    writeText (folder / "read-back.wav", written);
    AudioData audio;
    EXPECT_TRUE (readAudioFile ((folder / "read-back.wav").string(), audio, error)) << error;
    EXPECT_EQ (audio.numFrames(), in.numFrames());
}

namespace
{
/** Runs the tool (no shell) with `file`, an open descriptor, as its descriptor `descriptor` (1 or 3); stderr, and
    stdout when it is not `descriptor`, go to `log`. The exit code, or -1. */
int runWithOpenFile (const std::vector<std::string>& arguments, int file, int descriptor, const fs::path& log, std::string& said)
{
    std::vector<std::string> all { VEXLEY_HOST_TOOL, "--library", VEXLEY_AAX_LIBRARY };
    all.insert (all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    const int logFile = ::open (log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFile < 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::dup2 (logFile, STDOUT_FILENO);
        ::dup2 (logFile, STDERR_FILENO);
        ::dup2 (file, descriptor);
        ::execve (VEXLEY_HOST_TOOL, argv.data(), environ);
        ::_exit (127);
    }
    ::close (logFile);
    int status = 0;
    const bool ended = pid > 0 && ::waitpid (pid, &status, 0) == pid;
    said = contentOf (log);
    return ended && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}
} // namespace

// A descriptor open on a regular file (the shell's "> file" and ">> file") is written into at its position, as any
// program writes its standard output: what ">>" put there before stays, the file stays the same file, and none of
// the run's messages goes into it.
TEST (HostToolOutputs, WritesIntoADescriptorsRegularFileAtItsPosition)
{
    const fs::path folder = testFolder();
    const auto input = makeInput (folder);
    const auto log = folder / "log";
    AudioData in;
    std::string error;
    ASSERT_TRUE (readAudioFile (input, in, error)) << error;

    struct Case
    {
        const char* what;
        const char* name;
        int descriptor;
        bool appends;
    };
    const Case cases[] {
        { "stdout appending (>>)", "/dev/stdout", 1, true },
        { "stdout truncated (>)", "/dev/stdout", 1, false },
        { "descriptor 3 appending", "/dev/fd/3", 3, true },
        { "descriptor 3 by its process's name", "/proc/self/fd/3", 3, true },
    };
    const std::string before = "what was there before\n";
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = folder / "into.wav";
        writeText (file, before);
        const int fd = ::open (file.c_str(), O_WRONLY | O_CLOEXEC | (c.appends ? O_APPEND : O_TRUNC));
        ASSERT_GE (fd, 0);
        struct stat opened
        {
        };
        ASSERT_EQ (::fstat (fd, &opened), 0);
        std::string said;
        EXPECT_EQ (runWithOpenFile ({ "process", input, c.name }, fd, c.descriptor, log, said), 0) << said;
        ::close (fd);

        struct stat after
        {
        };
        ASSERT_EQ (::stat (file.c_str(), &after), 0);
        EXPECT_EQ (after.st_ino, opened.st_ino) << "the file was replaced, not written into";
        auto content = contentOf (file);
        const std::string kept = c.appends ? before : std::string();
        ASSERT_EQ (content.compare (0, kept.size(), kept), 0) << "what was there before is lost";
        content.erase (0, kept.size());
        EXPECT_EQ (content.compare (0, 4, "RIFF"), 0);
        writeText (folder / "written.wav", content);
        AudioData audio;
        ASSERT_TRUE (readAudioFile ((folder / "written.wav").string(), audio, error)) << error;
        EXPECT_EQ (audio.numFrames(), in.numFrames());
        EXPECT_EQ (content.find ("vexley-host"), std::string::npos) << "a message went into the output";
        EXPECT_NE (said.find ("wrote"), std::string::npos) << said;
        EXPECT_EQ (partialFilesIn (folder), std::vector<std::string> {});
    }
}

// A run killed between the moves of its two outputs (the audio in place, the state not yet) never leaves the old
// audio where the next run to that output removes it: the old file keeps a name no run removes, and the next run
// names it. The run is a child of this test, stopped by SIGKILL between the moves.
TEST (HostToolOutputs, ARunKilledBetweenItsMovesLeavesTheOldAudioForTheNextRunToName)
{
    const fs::path folder = testFolder();
    const auto audio = folder / "out.wav", state = folder / "state.bin";
    writeText (audio, "old audio");
    writeText (state, "old state");

    const pid_t pid = ::fork();
    if (pid == 0)
    {
        std::string error;
        OutputFile first (audio.string()), second (state.string());
        if (! first.prepare (error) || ! second.prepare (error))
            ::_exit (3);
        {
            std::ofstream (first.writePath(), std::ios::binary) << "new audio";
        }
        {
            std::ofstream (second.writePath(), std::ios::binary) << "new state";
        }
        setMoveIntoPlaceHook ([] (const std::string&) { ::raise (SIGKILL); });
        commitOutputs ({ &first, &second }, error);
        ::_exit (4);
    }
    ASSERT_GT (pid, 0);
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL) << "the run was not stopped between its moves";
    ASSERT_EQ (contentOf (audio), "new audio");
    ASSERT_EQ (contentOf (state), "old state");

    // The next run to that output.
    const auto holdingTheOldAudio = [&folder] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator (folder))
            if (contentOf (entry.path()) == "old audio")
                found.push_back (entry.path().string());
        return found;
    };
    std::string error;
    OutputFile next (audio.string());
    ASSERT_TRUE (next.prepare (error)) << error;
    const auto left = holdingTheOldAudio();
    ASSERT_EQ (left.size(), 1u) << "the next run removed the only copy of the old audio";
    ASSERT_EQ (next.notices().size(), 1u) << "the next run did not say where the old audio is";
    EXPECT_NE (next.notices().front().find ("'" + left.front() + "'"), std::string::npos) << next.notices().front();
    {
        std::ofstream (next.writePath(), std::ios::binary) << "newer audio";
    }
    ASSERT_TRUE (commitOutputs ({ &next }, error)) << error;
    EXPECT_EQ (contentOf (audio), "newer audio");
    EXPECT_EQ (holdingTheOldAudio(), left) << "the old audio is removed by no run";
}

// The screenshot's two pictures are put in place together, and everything that can be checked is, before the
// editor opens (these runs have no display: each ends before it would need one).
TEST (HostToolOutputs, ScreenshotChecksItsPicturesBeforeItStartsAndRefusesWhatItDoesNotUse)
{
    const fs::path folder = testFolder();
    const auto first = folder / "a.png";
    SmallVolume readOnly ((folder / "read-only").string(), 64);
    const bool haveReadOnly = readOnly.makeReadOnly();
    struct Case
    {
        std::string arguments;
        int code;
        std::string said;
    };
    const auto a = inQuotes (first);
    const Case cases[] {
        { "screenshot " + a + " --gap 100", 2, "--gap is the time between two pictures: it needs --again" },
        { "screenshot " + inQuotes (folder / "a.jpg"), 2, "the screenshot is a PNG, not jpg (name it .png)" },
        { "screenshot " + a + " --again " + inQuotes (folder / "b.JPEG"), 2, "the screenshot is a PNG, not jpeg" },
        { "screenshot " + a + " --again " + a, 2, "names the first picture's file" },
        { "screenshot " + a + " --again " + inQuotes (folder / "no/b.png"), 1,
          "cannot write '" + (folder / "no/b.png").string() + "': the folder '" + (folder / "no").string() + "' does not exist" },
        { "screenshot " + a + " --again " + inQuotes (folder / "read-only/b.png"), 1,
          "cannot write in the folder '" + (folder / "read-only").string() + "': Read-only file system" },
        { "screenshot " + a + " --again " + inQuotes (folder), 1, "cannot write '" + folder.string() + "': it is a folder" },
    };
    for (const auto& c : cases)
    {
        if (c.arguments.find ("read-only") != std::string::npos && ! haveReadOnly)
            continue;
        writeText (first, "old picture");
        std::string printed;
        EXPECT_EQ (runCommand (deadlockGuard + withoutDisplay + tool() + " " + c.arguments, printed), c.code) << c.arguments << ":\n"
                                                                                                              << printed;
        EXPECT_NE (printed.find (c.said), std::string::npos) << c.arguments << ":\n"
                                                             << printed;
        EXPECT_EQ (printed.find ("needs a display"), std::string::npos) << c.arguments << ": checked only once the editor was open\n"
                                                                        << printed;
        EXPECT_EQ (contentOf (first), "old picture") << c.arguments;
        EXPECT_EQ (partialFilesIn (folder), std::vector<std::string> {}) << c.arguments;
    }

    // Without factory presets the picture would show an instance switched off: said before the editor opens.
    std::string printed;
    EXPECT_EQ (runCommand (deadlockGuard + withoutDisplay + tool() + " screenshot " + a, printed), 1) << printed;
    EXPECT_NE (printed.find ("no factory presets found: "), std::string::npos) << printed;
}

TEST (HostToolState, ReadsAStateWithinItsSizeAndRefusesAChunkThePluginWouldRefuseUnread)
{
    const fs::path folder = testFolder();
    const auto input = makeInput (folder, 0.1);
    const auto small = folder / "small.state", large = folder / "large.state";
    std::string error;
    ASSERT_TRUE (writeStateFile (small.string(), stateWithOwnChunk (folder, { 1, 2, 3 }), error)) << error;
    // Past the plug-in's limit for one chunk by half as much again.
    const size_t size = maxStateChunkSize() + maxStateChunkSize() / 2;
    ASSERT_TRUE (writeStateFile (large.string(), stateWithOwnChunk (folder, std::vector<uint8_t> (size, 'x')), error)) << error;

    std::string printed;
    long long smallPeak = 0, largePeak = 0;
    EXPECT_EQ (runMeasured ({ "process", input, (folder / "a.wav").string(), "--state-in", small.string() }, folder / "log", printed, smallPeak), 1);
    EXPECT_EQ (runMeasured ({ "process", input, (folder / "b.wav").string(), "--state-in", large.string() }, folder / "log", printed, largePeak), 1);
    EXPECT_NE (printed.find ("chunk 'juce' holds " + std::to_string (size) + " bytes, more than the " + std::to_string (maxStateChunkSize())
                             + " bytes the plug-in takes"),
               std::string::npos)
        << printed;
    // Memory is the measure, not time: what a refused chunk costs stays below its own size.
    EXPECT_LT (largePeak - smallPeak, (long long) size / 2) << "peak " << largePeak << " bytes against " << smallPeak << " for a small state";

    // A state of chunks each within the limit, and the file within its own: the whole of it is read within
    // its size, not each chunk.
    const auto many = folder / "many.state";
    const uint32_t chunkSize = (uint32_t) maxStateChunkSize() - (1u << 20);
    writeLargeState (many, 4, chunkSize);
    long long manyPeak = 0;
    runMeasured ({ "process", input, (folder / "c.wav").string(), "--state-in", many.string() }, folder / "log", printed, manyPeak);
    const auto fileSize = (long long) fs::file_size (many);
    fs::remove (many);
    EXPECT_LT (manyPeak - smallPeak, fileSize) << "peak " << manyPeak << " bytes for a state of " << fileSize << " bytes, against " << smallPeak
                                               << " for a small state\n"
                                               << printed;
}

TEST (HostToolCommand, SaysWhatWentWrongInWordsAndNothingElse)
{
    const fs::path folder = testFolder();
    const auto input = makeInput (folder, 0.1);
    const auto out = inQuotes (folder / "out.wav");
    std::string error;
    const auto refused = folder / "refused.state";
    ASSERT_TRUE (writeStateFile (refused.string(), stateWithOwnChunk (folder, { 'n', 'o', 't', ' ', 'a', ' ', 't', 'r', 'e', 'e' }), error)) << error;

    const auto empty = folder / "empty.state", controlsOnly = folder / "controls.state";
    ASSERT_TRUE (writeStateFile (empty.string(), {}, error)) << error;
    Chunk cutControls;
    cutControls.id = AAX_FourCC ('e', 'l', 'c', 'k');
    cutControls.data = { 1, 1 };
    ASSERT_TRUE (writeStateFile (controlsOnly.string(), { cutControls }, error)) << error;

    // A user file the plug-in cannot read, which it sets aside and says so.
    const auto home = folder / "home";
    fs::create_directories (home / ".config" / "Orvane Software" / "Settings");
    writeText (home / ".config" / "Orvane Software" / "Settings" / "user", "damaged beyond reading");

    struct Case
    {
        std::string command;
        int code;
        std::string said;
        std::string notSaid;
    };
    const Case cases[] {
        { tool() + " --version", 0, "vexley-host " + std::string (version::packageText) + "\n", "usage" },
        { tool() + " process " + inQuotes (input) + " " + out + " --block 0", 2, "--block needs a whole number from 1 to 65536 samples", "usage" },
        { tool() + " process " + inQuotes (input) + " " + out + " --tempo 5000", 2, "--tempo needs a number from 1 to 999 bpm", "usage" },
        { tool() + " params --set Mix=0.5", 2, "params does not take --set", "usage" },
        { tool() + " describe --set Mix=0.5", 2, "describe does not take --set", "usage" },
        { tool() + " validate --block 64", 2, "validate does not take --block", "usage" },
        // An option the command does not take is the fault named, whatever its value.
        { tool() + " process " + inQuotes (input) + " " + out + " --seconds 0x1p1", 2, "process does not take --seconds", "needs a number" },
        { tool() + " params --block x --preset Default", 2, "params does not take --block", "needs a whole number" },
        { tool() + " process " + inQuotes (input) + " " + out + " --state-in " + inQuotes (refused), 1,
          "the plug-in's state was refused: it is damaged or not a value tree", "refused (-20026)" },
        { tool() + " process " + inQuotes (input) + " " + out + " --state-in " + inQuotes (empty), 1, "holds no chunks: there is no state in it to restore", "" },
        { tool() + " params --state-in " + inQuotes (controlsOnly), 1, "the plug-in's parameter values were refused: it holds 2 bytes, too few for its header", "" },
        { "env HOME=" + inQuotes (home) + " " + tool() + " process " + inQuotes (input) + " " + out, 0, "the plug-in says: ", "" },
        { tool() + " process " + inQuotes (input) + " " + out + " --set-text 'Base=1 kHz'", 0, "(\"1 kHz\")", "" },
        { tool() + " process " + inQuotes (input) + " " + out + " --set-text 'Phase=90 °'", 0, "(\"90 °\")", "" },
        { tool() + " process " + inQuotes (input) + " " + out + " --set-text 'Base=30 kHz'", 1, "30 kHz is outside the range", "" },
        { tool() + " process " + inQuotes (input) + " " + out + " --float --bits 24", 2, "--bits 24 contradicts --float given before: give one", "wrote" },
        { tool() + " process " + inQuotes (input) + " " + out + " --bits 16 --float", 2, "--float contradicts --bits 16 given before", "wrote" },
        { tool() + " process " + inQuotes (input) + " " + out + " --block 256 --block 64", 2, "--block 64 contradicts --block 256", "wrote" },
        { tool() + " process " + inQuotes (input) + " " + out + " --set Mix=0.5 --set-text Mix=20", 2, "--set-text Mix=20 contradicts --set Mix=0.5", "wrote" },
        { tool() + " process " + inQuotes (input) + " " + out + " --bypass --set MasterBypassID=0", 2, "--set MasterBypassID=0 contradicts --bypass", "wrote" },
        { tool() + " process " + inQuotes (input) + " " + out + " --bits 24 --bits 24 --set Mix=1 --set Mix=1", 0, "wrote", "contradicts" },
        // One value in two spellings is one setting; two values are not.
        { tool() + " process " + inQuotes (input) + " " + out + " --set-text Base=300 --set-text 'Base=300 Hz'", 0, "wrote", "contradicts" },
        { tool() + " process " + inQuotes (input) + " " + out + " --set-text 'Release=0.3 s' --set-text 'Release=300 ms'", 0, "wrote", "contradicts" },
        { tool() + " process " + inQuotes (input) + " " + out + " --bypass --set MasterBypassID=1 --set-text MasterBypassID=On", 0, "wrote", "contradicts" },
        { tool() + " process " + inQuotes (input) + " " + out + " --set-text Base=300 --set-text 'Base=0.4 kHz'", 2,
          "--set-text Base=0.4 kHz contradicts --set-text Base=300: give one", "wrote" },
        // A unit's case is read as written: "MS" is no time (and no megasecond).
        { tool() + " process " + inQuotes (input) + " " + out + " --set-text 'Attack=5 MS'", 1,
          "--set-text Attack: the plug-in does not understand '5 MS' (it takes a number in ms or s, from 0.1 ms to 6000 ms)", "wrote" },
        { tool() + " validate -x", 2, "unknown option -x", "FAIL" },
        { tool() + " validate nosuchfamily", 2, "validate: no family named 'nosuchfamily' (the families: ", "FAIL" },
        { tool() + " validate --quiet", 2, "unknown option --quiet", "FAIL" },
    };
    for (const auto& c : cases)
    {
        std::string printed;
        EXPECT_EQ (runCommand (deadlockGuard + c.command, printed), c.code) << c.command << ":\n"
                                                                            << printed;
        EXPECT_NE (printed.find (c.said), std::string::npos) << c.command << ":\n"
                                                             << printed;
        if (! c.notSaid.empty())
        {
            EXPECT_EQ (printed.find (c.notSaid), std::string::npos) << c.command << ":\n"
                                                                    << printed;
        }
    }
}
// The master bypass is the host's, never in the state: a round trip switches it on in the fresh instance too,
// however the command line switched it on in the first.
TEST (HostToolCommand, RoundTripBypassesBothInstancesHoweverTheBypassIsGiven)
{
    const fs::path folder = testFolder();
    const auto input = makeInput (folder);
    // The factory Default switches the effect on, so an instance left unbypassed changes the sound.
    const auto env = freshUserWithFactoryContent (folder.string());
    for (const char* bypass : { "--bypass", "--set MasterBypassID=1", "--set-text MasterBypassID=On", "--set-text MasterBypassID=on --bypass" })
    {
        std::string printed;
        EXPECT_EQ (runCommand (env + deadlockGuard + tool() + " roundtrip " + inQuotes (input) + " " + bypass, printed), 0) << bypass << ":\n"
                                                                                                                            << printed;
        EXPECT_NE (printed.find ("round trip: re-saved state identical, output bit-identical"), std::string::npos) << bypass << ":\n"
                                                                                                                   << printed;
    }
}

// A validation family hands the plug-in bad input on purpose: what the plug-in says of it is printed with -v
// (or --verbose), not on a run that passes.
TEST (HostToolCommand, ValidatePrintsThePluginsRefusalsOnlyWhenAskedTo)
{
    struct Case
    {
        const char* options;
        bool said;
    };
    const Case cases[] { { "", false }, { "-v", true }, { "--verbose", true } };
    for (const auto& c : cases)
    {
        std::string printed;
        EXPECT_EQ (runCommand (deadlockGuard + tool() + " validate " + c.options + " bad-chunks", printed), 0) << c.options << ":\n"
                                                                                                               << printed;
        EXPECT_NE (printed.find ("PASS  bad-chunks\n"), std::string::npos) << c.options << ":\n"
                                                                           << printed;
        EXPECT_NE (printed.find ("1 passed, 0 failed"), std::string::npos) << c.options << ":\n"
                                                                           << printed;
        EXPECT_EQ (printed.find ("the plug-in says: the plug-in's state was refused") != std::string::npos, c.said) << c.options << ":\n"
                                                                                                                    << printed;
    }
}
} // namespace vexley::test
