#include "support/HostTestSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexley::test
{
namespace
{
std::string& rootFolder()
{
    static std::string root;
    return root;
}

// Gives the whole program a fresh HOME, TMPDIR and system data folder before any test loads the bundle.
class IsolatedFolders : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const char* base = std::getenv ("TMPDIR");
        std::string pattern = std::string (base != nullptr && *base != 0 ? base : "/tmp") + "/vexley-hosttest-XXXXXX";
        if (mkdtemp (pattern.data()) == nullptr)
            FAIL() << "cannot make a temporary folder";
        rootFolder() = pattern;
        const std::filesystem::path root (pattern);
        for (auto* sub : { "home", "system", "tmp", "work" })
            std::filesystem::create_directories (root / sub);
        setenv ("HOME", (root / "home").c_str(), 1);
        setenv ("TMPDIR", (root / "tmp").c_str(), 1);
        setenv ("VEXLEY_TEST_SYSTEM_DATA_DIR", (root / "system").c_str(), 1);
        unsetenv ("XDG_CONFIG_HOME");

        // The bundle reads its service address from the shared settings file: an empty one keeps every
        // test off the network.
        const auto settings = root / "home" / ".config" / "Orvane Software" / "Settings";
        std::filesystem::create_directories (settings);
        std::ofstream (settings / "Vexley.settings")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
               "  <VALUE name=\"serviceBaseAddress\" val=\"\"/>\n</PROPERTIES>\n";

        // The factory presets where the plug-in looks for its system-wide folder, installed as the main job
        // installs them: a user's first instance then copies them and plays "Default".
        if (VEXLEY_TEST_INSTALLS_FACTORY_PRESETS)
        {
            std::string output;
            const std::string install = std::string ("'") + VEXLEY_CMAKE_COMMAND + "' --install '" + VEXLEY_BUILD_DIR + "' --prefix '"
                                        + (root / "system").string() + "'";
            if (runCommand (install, output) != 0)
                FAIL() << "cannot install the factory presets: " << output;
        }

        // Logic tests must not come to need a display by accident.
        if (! VEXLEY_TEST_NEEDS_DISPLAY)
            setenv ("DISPLAY", "no-display", 1);
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all (rootFolder(), ignored);
    }
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment (new IsolatedFolders());

/** The processes of a process group, from /proc (a process's group is the fifth field of its stat line). */
std::vector<pid_t> processesOfGroup (pid_t group)
{
    std::vector<pid_t> found;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc", failed))
    {
        const auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of ("0123456789") != std::string::npos)
            continue;
        std::ifstream stat (entry.path() / "stat");
        std::string line;
        std::getline (stat, line);
        const auto close = line.rfind (')'); // the command's name may hold spaces and brackets
        if (close == std::string::npos)
            continue;
        std::istringstream rest (line.substr (close + 1));
        std::string state;
        long parent = 0, pgrp = 0;
        if (rest >> state >> parent >> pgrp && pgrp == group && state != "Z")
            found.push_back ((pid_t) std::stol (name));
    }
    return found;
}

/** What each process of a silent command was doing: its command line and, where gdb is installed, every
    thread's stack. Read before the command is ended, so that a hang says where it stood. */
std::string whereTheGroupStood (pid_t group)
{
    std::string report = "\n[where the silent command stood]\n";
    for (const auto pid : processesOfGroup (group))
    {
        std::ifstream cmdline ("/proc/" + std::to_string (pid) + "/cmdline");
        std::string command ((std::istreambuf_iterator<char> (cmdline)), std::istreambuf_iterator<char>());
        std::replace (command.begin(), command.end(), '\0', ' ');
        report += "process " + std::to_string (pid) + ": " + command + "\n";

        std::string stacks;
        runCommand ("command -v gdb >/dev/null && timeout 120 gdb -nx -batch -p " + std::to_string (pid)
                        + " -ex 'thread apply all bt 40' 2>&1 | grep -E '^(Thread|#)'",
                    stacks);
        report += stacks;
    }
    return report;
}
} // namespace

std::string testFolder()
{
    static int counter = 0;
    const auto folder = std::filesystem::path (rootFolder()) / "work" / std::to_string (++counter);
    std::filesystem::create_directories (folder);
    return folder.string();
}

int runCommand (const std::string& command, std::string& output, int quietSeconds)
{
    output.clear();
    int fds[2];
    if (pipe2 (fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = fork();
    if (child < 0)
    {
        close (fds[0]);
        close (fds[1]);
        return -1;
    }
    if (child == 0)
    {
        // A watched command gets a group of its own, so that when silent it is ended with everything it
        // started; it reads nothing (a group in the background that read the terminal would be stopped).
        if (quietSeconds > 0)
        {
            setpgid (0, 0);
            const int nothing = open ("/dev/null", O_RDONLY);
            if (nothing >= 0)
                dup2 (nothing, STDIN_FILENO);
        }
        dup2 (fds[1], STDOUT_FILENO);
        dup2 (fds[1], STDERR_FILENO);
        execl ("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*> (nullptr));
        _exit (127);
    }
    if (quietSeconds > 0)
        setpgid (child, child); // as the child does: whichever runs first
    close (fds[1]);

    using Clock = std::chrono::steady_clock;
    auto lastHeard = Clock::now();
    bool ended = false;
    char buffer[4096];
    for (;;)
    {
        pollfd readable { fds[0], POLLIN, 0 };
        const int ready = poll (&readable, 1, 1000);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0)
        {
            const ssize_t n = read (fds[0], buffer, sizeof (buffer));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // every writer has gone
            output.append (buffer, (size_t) n);
            lastHeard = Clock::now();
        }
        else if (quietSeconds > 0 && ! ended && Clock::now() - lastHeard > std::chrono::seconds (quietSeconds))
        {
            output += whereTheGroupStood (child);
            kill (-child, SIGKILL);
            ended = true;
            output += "\n[ended: nothing said for " + std::to_string (quietSeconds) + " s]\n";
        }
    }
    close (fds[0]);
    int status = 0;
    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (ended)
        return 137;
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128;
}

std::string freshUserWithFactoryContent (const std::string& dir)
{
    namespace fs = std::filesystem;
    const fs::path home = fs::path (dir) / "home", system = fs::path (dir) / "system";
    const auto settings = home / ".config" / "Orvane Software" / "Settings";
    fs::create_directories (settings);
    std::ofstream (settings / "Vexley.settings")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
           "  <VALUE name=\"serviceBaseAddress\" val=\"\"/>\n</PROPERTIES>\n";
    fs::create_directories (system / "Orvane Software" / "Presets");
    fs::copy (VEXLEY_FACTORY_PRESETS_DIR, system / "Orvane Software" / "Presets", fs::copy_options::recursive);
    return "HOME='" + home.string() + "' VEXLEY_TEST_SYSTEM_DATA_DIR='" + system.string() + "' ";
}

std::string readTextFile (const std::string& path)
{
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void LoadedPlugin::SetUp()
{
    std::string error;
    ASSERT_TRUE (library.load (VEXLEY_AAX_LIBRARY, error)) << error;
}

void LoadedPlugin::TearDown()
{
    std::string error;
    EXPECT_TRUE (library.unload (error)) << error;
}

bool LoadedPlugin::idleUntil (host::HostedEffect& effect, const std::function<bool()>& condition)
{
    // Only a plug-in that never gets there reaches the end, however loaded the machine.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (std::chrono::steady_clock::now() < end)
    {
        effect.idle();
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return false;
}
//==============================================================================
bool setTopLevelEnabledInChunk (std::vector<uint8_t>& data, double value)
{
    // The binary value tree: the last "intPlugEnabled" node is the top level's; its "value" is a double.
    const std::string bytes (data.begin(), data.end());
    const auto node = bytes.rfind ("intPlugEnabled");
    const std::string valueProperty ("value\0\x01\x09\x04", 9);
    const auto at = node == std::string::npos ? std::string::npos : bytes.find (valueProperty, node);
    if (at == std::string::npos || at + valueProperty.size() + sizeof (value) > data.size())
        return false;
    std::memcpy (data.data() + at + valueProperty.size(), &value, sizeof (value));
    return true;
}

bool switchEffectOn (host::HostedEffect& effect)
{
    std::vector<host::Chunk> chunks;
    if (effect.saveState (chunks) != AAX_SUCCESS)
        return false;

    bool changed = false;
    for (auto& c : chunks)
        if (c.id == AAX_FourCC ('j', 'u', 'c', 'e'))
            changed = setTopLevelEnabledInChunk (c.data, 1.0);

    if (! changed)
        return false;
    for (const auto result : effect.restoreState (chunks))
        if (result != AAX_SUCCESS)
            return false;
    return effect.settle();
}
} // namespace vexley::test
