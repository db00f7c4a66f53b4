// The host tool over a user folder and an output disk that an attacker (or an accident) prepared: named
// pipes where the plug-in's files belong must not hold its load, and a run that cannot write its output
// keeps the old files and leaves nothing half-written behind.

#include "support/HostTestSupport.h"

#include "../support/SmallVolume.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace vexley::test
{
namespace
{
namespace fs = std::filesystem;

std::string tool() { return std::string (VEXLEY_HOST_TOOL) + " --library " + VEXLEY_AAX_LIBRARY; }

/** Only a deadlock reaches this: the run itself takes a second or two. */
constexpr const char* deadlockGuard = "timeout -s KILL 300 ";

std::string contentOf (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), {});
}

void writeText (const fs::path& path, const std::string& text)
{
    std::ofstream out (path, std::ios::binary);
    out << text;
}

/** Names in the folder that look like a file being written. */
std::vector<std::string> partialFilesIn (const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator (folder))
        if (const auto name = entry.path().filename().string(); name.find (".partial") != std::string::npos || name.find (".tmp") != std::string::npos)
            found.push_back (name);
    return found;
}

/** A short input for `process`, made by the tool itself. */
std::string makeInput (const fs::path& folder)
{
    const auto input = (folder / "in.wav").string();
    std::string output;
    EXPECT_EQ (runCommand (tool() + " generate '" + input + "' --seconds 0.5", output), 0) << output;
    return input;
}
/** The runs that write each kind of output: TARGET is the output under test, OUT another one (in its folder). */
struct OutputCase
{
    const char* what;
    const char* target;
    const char* command;
};
const OutputCase outputCases[] {
    { "state", "state.bin", "process IN OUT --state-out TARGET" },
    { "processed audio", "out.wav", "process IN TARGET" },
    { "generated audio", "loop.wav", "generate TARGET --seconds 0.5" },
};

/** The command's words IN, OUT and TARGET (each once at most) replaced by the quoted paths. */
std::string withPaths (std::string command, const std::string& in, const fs::path& out, const fs::path& target)
{
    for (const auto& [key, path] : { std::pair<std::string, std::string> { "IN", in }, { "OUT", out.string() }, { "TARGET", target.string() } })
        if (const auto at = command.find (key); at != std::string::npos)
            command.replace (at, key.size(), "'" + path + "'");
    return command;
}
/** Runs the tool with these arguments in a shell that first runs `prepare` on the name the run's partial file of
    `target` will have (the shell's process id goes on in the tool through exec). Returns the exit code. */
int runWithPartialFile (const std::string& prepare, const fs::path& dir, const std::string& target, const std::string& arguments,
                        std::string& output)
{
    const auto partial = "'" + (dir / ("." + target + ".partial-")).string() + "'\\$\\$'" + target.substr (target.rfind ('.')) + "'";
    return runCommand (deadlockGuard + std::string ("sh -c \"") + prepare + " " + partial + " && exec " + tool() + " " + arguments + "\"", output);
}
} // namespace

TEST (HostileUserFolders, PipesWhereThePluginsFilesBelongNeverHoldItsLoad)
{
    struct Case
    {
        const char* what;
        const char* path; // below the maker's folder in the user's configuration folder
        bool setAside;    // moved to "<name>.unreadable"; otherwise left where it is, untouched
    };
    const Case cases[] {
        { "user file", "Settings/user", true },
        { "shared settings", "Settings/Vexley.settings", true },
        { "MIDI maps", "Midi Maps/Vexley", true },
        { "legacy settings", "Vexley.", true },
        { "waiting archive", "pack.zip", false },
    };

    for (const auto& c : cases)
    {
        const fs::path folder = testFolder();
        const auto home = folder / "home";
        const auto pipe = home / ".config" / "Orvane Software" / c.path;
        fs::create_directories (pipe.parent_path());
        ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0) << c.what;
        const auto input = makeInput (folder);

        std::string output;
        const int code = runCommand ("HOME='" + home.string() + "' " + deadlockGuard + tool() + " process '" + input + "' '"
                                         + (folder / "out.wav").string() + "'",
                                     output);
        EXPECT_EQ (code, 0) << c.what << ": " << output;
        EXPECT_TRUE (fs::is_regular_file (folder / "out.wav")) << c.what;

        if (c.setAside)
        {
            EXPECT_FALSE (isFifo (pipe.string())) << c.what << ": the pipe is still in the file's place";
            EXPECT_TRUE (isFifo (pipe.string() + ".unreadable")) << c.what;
        }
        else
        {
            EXPECT_TRUE (isFifo (pipe.string())) << c.what;
            EXPECT_FALSE (fs::exists (pipe.string() + ".failed")) << c.what;
        }
    }
}

TEST (HostileHostToolOutput, AFullDiskKeepsTheOldFilesAndLeavesNoPartialFile)
{
    const fs::path folder = testFolder();
    const auto input = makeInput (folder);

    for (const auto& c : outputCases)
    {
        SmallVolume disk ((folder / (std::string ("disk-") + c.target)).string(), 64);
        if (! disk.mounted)
            GTEST_SKIP() << "mounting a small disk needs root";

        const auto target = fs::path (disk.folder) / c.target;
        const std::string old (3000, 'o');
        writeText (target, old);
        ASSERT_TRUE (disk.fill());

        const auto arguments = withPaths (c.command, input, folder / "elsewhere.wav", target);

        std::string output;
        const int code = runCommand (deadlockGuard + tool() + " " + arguments, output);
        EXPECT_NE (code, 0) << c.what << ": a run that could not write reports it\n"
                            << output;
        EXPECT_EQ (contentOf (target), old) << c.what << ": the old file is torn";
        EXPECT_EQ (partialFilesIn (disk.folder), std::vector<std::string> {}) << c.what;
    }
}
TEST (HostileHostToolOutput, AFileLeftBesideTheOutputByAKilledRunDoesNotStopTheNextOne)
{
    // A run killed half-way (a time-out's SIGKILL) leaves its partial file; a later run that gets the same process
    // id (as the first command of each new container does) must still write its output.
    const fs::path folder = testFolder();
    const auto input = makeInput (folder);

    for (const auto& c : outputCases)
    {
        const auto dir = folder / (std::string ("left-") + c.target);
        fs::create_directories (dir);
        const auto target = dir / c.target;
        const auto arguments = withPaths (c.command, input, dir / "elsewhere.wav", target);

        std::string output;
        const int code = runWithPartialFile ("echo left over >", dir, c.target, arguments, output);
        EXPECT_EQ (code, 0) << c.what << ": " << output;
        EXPECT_TRUE (fs::is_regular_file (target) && fs::file_size (target) > 100) << c.what;
        EXPECT_EQ (partialFilesIn (dir), std::vector<std::string> {}) << c.what;
    }
}

TEST (HostileHostToolOutput, ALinkPlantedUnderThePartialFilesNameIsNeverWrittenThrough)
{
    // Someone who may write the output's folder, and guesses the process id, plants a link where the run writes
    // before its rename: the file the link names stays as it was, and the output is no link to it.
    const fs::path folder = testFolder();
    const auto input = makeInput (folder);

    for (const auto& c : outputCases)
    {
        const auto dir = folder / (std::string ("planted-") + c.target);
        fs::create_directories (dir);
        const auto victim = dir / "precious.txt";
        writeText (victim, "precious");
        const auto target = dir / c.target;

        std::string output;
        runWithPartialFile ("ln -s '" + victim.string() + "'", dir, c.target, withPaths (c.command, input, dir / "elsewhere.wav", target), output);
        EXPECT_TRUE (contentOf (victim) == "precious") << c.what << ": the file the link names was written through\n"
                                                       << output;
        EXPECT_FALSE (fs::is_symlink (target)) << c.what;
    }
}
} // namespace vexley::test

namespace vexley::test
{
using namespace host;
using namespace audiofile;

TEST (HostileHostToolOutput, ARunEndedBySigtermLeavesNoPartialFileAndTheOldOutput)
{
    const fs::path folder = fs::path (testFolder()) / "signalled";
    fs::create_directories (folder);

    // Two minutes in blocks of one sample: the run is still writing when the signal comes.
    const auto input = (folder / "long.wav").string();
    {
        std::string error;
        auto writer = createAudioFile (input, { Container::wav, SampleEncoding::pcm16 }, 44100.0, 2, error);
        ASSERT_NE (writer, nullptr) << error;
        std::vector<float> second (44100);
        for (size_t i = 0; i < second.size(); ++i)
            second[i] = 0.25f * (float) std::sin ((double) i * 0.0627);
        const float* channels[2] = { second.data(), second.data() };
        for (int s = 0; s < 120; ++s)
            ASSERT_TRUE (writer->write (channels, (int) second.size(), error)) << error;
        ASSERT_TRUE (writer->close (error)) << error;
    }
    const auto target = folder / "out.wav";
    const std::string old (3000, 'o');
    writeText (target, old);

    const std::string targetPath = target.string();
    const char* argv[] = { VEXLEY_HOST_TOOL, "--library", VEXLEY_AAX_LIBRARY, "process", input.c_str(), targetPath.c_str(), "--block", "1", nullptr };
    pid_t pid = 0;
    ASSERT_EQ (posix_spawn (&pid, VEXLEY_HOST_TOOL, nullptr, nullptr, const_cast<char**> (argv), environ), 0);

    // Signalled once the output is being written (only a deadlock reaches the bound).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    while (partialFilesIn (folder).empty() && std::chrono::steady_clock::now() < deadline && ::waitpid (pid, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    ASSERT_FALSE (partialFilesIn (folder).empty()) << "the run never began its output";
    ASSERT_EQ (::kill (pid, SIGTERM), 0);

    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGTERM) << "status " << status;
    EXPECT_EQ (partialFilesIn (folder), std::vector<std::string> {});
    EXPECT_EQ (contentOf (target), old) << "the earlier output was harmed";
}
} // namespace vexley::test

namespace vexley::test
{
namespace
{
/** Each regular file below the folder by its path: its inode and modification time in nanoseconds, which tell
    a file rewritten (renamed in, or written in place) from one left alone. */
std::map<std::string, std::pair<ino_t, int64_t>> identitiesBelow (const fs::path& folder)
{
    std::map<std::string, std::pair<ino_t, int64_t>> found;
    for (const auto& entry : fs::recursive_directory_iterator (folder))
    {
        struct stat info
        {
        };
        if (::lstat (entry.path().c_str(), &info) == 0 && S_ISREG (info.st_mode))
            found[entry.path().string()] = { info.st_ino, (int64_t) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec };
    }
    return found;
}
} // namespace

TEST (HostToolUserFiles, RunsOverUnchangedFilesRewriteNoneAndAChangeIsStillWritten)
{
    const fs::path folder = testFolder();
    const auto environment = freshUserWithFactoryContent (folder.string());
    const auto input = makeInput (folder);
    const auto userFolder = folder / "home" / ".config" / "Orvane Software";
    const auto process = environment + deadlockGuard + tool() + " process '" + input + "' '" + (folder / "out.wav").string() + "'";
    const auto describe = environment + deadlockGuard + tool() + " describe";

    // The first runs make the files (and finish what a first start begins).
    std::string output;
    for (int run = 0; run < 2; ++run)
        ASSERT_EQ (runCommand (process, output), 0) << output;

    auto before = identitiesBelow (userFolder / "Settings");
    before.merge (identitiesBelow (userFolder / "Library"));
    ASSERT_EQ (before.count ((userFolder / "Settings" / "user").string()), 1u);
    ASSERT_GE (before.size(), 6u) << "the user file and the library's files";
    std::this_thread::sleep_for (std::chrono::milliseconds (20)); // a rewrite shows in the times on any disk

    ASSERT_EQ (runCommand (process, output), 0) << output;
    ASSERT_EQ (runCommand (describe, output), 0) << output;

    auto after = identitiesBelow (userFolder / "Settings");
    after.merge (identitiesBelow (userFolder / "Library"));
    for (const auto& [path, identity] : before)
    {
        ASSERT_EQ (after.count (path), 1u) << path;
        EXPECT_EQ (after[path], identity) << path << " was written again with the same content";
    }

    // A changed file is written: an emptied user file, a removed library file.
    fs::resize_file (userFolder / "Settings" / "user", 0);
    fs::remove (userFolder / "Library" / "Samples");
    ASSERT_EQ (runCommand (process, output), 0) << output;
    EXPECT_GT (fs::file_size (userFolder / "Settings" / "user"), 0u);
    EXPECT_TRUE (fs::is_regular_file (userFolder / "Library" / "Samples"));
}

TEST (HostileUserFolders, AUserFolderThatCannotBeMadeOrWrittenIsToldOnStderr)
{
    const struct
    {
        const char* what;
        bool withSettings; // the folder is there (with its settings) but read-only; else the home is empty
        const char* said;
    } cases[] {
        { "read-only user folder", true, "cannot be written" },
        { "read-only home on a first start", false, "cannot be created" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const fs::path folder = testFolder();
        const auto environment = freshUserWithFactoryContent (folder.string());
        const auto input = makeInput (folder);

        SmallVolume home ((folder / "home").string(), 256);
        if (! home.mounted)
            GTEST_SKIP() << "mounting a small disk needs root";
        if (c.withSettings)
        {
            const auto settings = folder / "home" / ".config" / "Orvane Software" / "Settings";
            fs::create_directories (settings);
            writeText (settings / "Vexley.settings", "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"serviceBaseAddress\" val=\"\"/>\n</PROPERTIES>\n");
        }
        ASSERT_TRUE (home.makeReadOnly());

        std::string output;
        const int code = runCommand (environment + deadlockGuard + tool() + " process '" + input + "' '" + (folder / "out.wav").string() + "'", output);
        EXPECT_EQ (code, 0) << output;
        const auto told = "The user folder \"" + (folder / "home" / ".config" / "Orvane Software").string() + "\" " + c.said;
        EXPECT_NE (output.find (told), std::string::npos) << output;
        EXPECT_EQ (output.find (told), output.rfind (told)) << "one cause, said once: " << output;
        EXPECT_NE (output.find ("passes its input unchanged"), std::string::npos) << output;
    }
}
} // namespace vexley::test
