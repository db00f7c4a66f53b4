// A host may end its process with the plug-in in any state and in any way: the process still ends at once
// with the host's status, without a fault, with no thread of the bundle's running by the time its statics
// have gone, and with what the user made stored in the user's folder. The host runs as a process of its own
// (programs/QuitHost.cpp), since the end of a process is what is tested; in the sanitizer build it carries
// the sanitizers, and says what they find. Each way runs a few times: the faults it guards against are races.
//
// What the user made: a preset step through the MIDI input, whose searcher pass lists a preset the user left
// loose in the library (every run), and, in the first run of the ways that release or leave the instance, a MIDI
// learn and a favourite made in the editor.
// The editor's steps move the pointer and the editor's GL driver would make threads of its own: that run has
// an X server of its own, and the driver is told to make none.

#include "support/HostTestSupport.h"

#include "../support/SilentFlac.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexley::test
{
namespace
{
/** The longest an exit may take, from main's return or the first call of exit to the host's last exit
    handler, on a loaded machine in the sanitizer build. A plain exit takes milliseconds; a wait that runs
    into one of the plug-in's own time-outs (ten seconds for a state to apply) does not pass. */
constexpr int longestExitMs = 8000;

/** The longest the quit host may say nothing before its run counts as hung: past its own longest wait for
    something to happen (240 s, after which it says what did not), and far past the few seconds an exit takes. */
constexpr int longestSilenceSeconds = 300;

/** The text after `prefix` of each line of the output that begins with it. */
std::vector<std::string> linesAfter (const std::string& output, const std::string& prefix)
{
    std::vector<std::string> found;
    std::istringstream lines (output);
    for (std::string line; std::getline (lines, line);)
        if (line.rfind (prefix, 0) == 0)
            found.push_back (line.substr (prefix.size()));
    return found;
}

/** How long a process of the quit host took from the beginning of its exit to its end. */
struct ProcessEnd
{
    int pid = 0;
    long long tookMs = 0;
};

/** Each process's end as the quit host's output tells it: from "exit began at <ns> ns in <pid>" to "process
    <pid> gone at <ns> ns" (or `fallback`, the moment the command ended, when that line is missing). Left out is
    what is not the process's exit: the sanitizer's leak check ("leak check took <ns> ns in <pid> from <ns> ns")
    and its taking back of the modules' globals ("globals taken back in <ns> ns in <pid>"), steps a build without
    it does not have, the time the process waited for the disk ("the disk took <ns> ns in <pid>": the user's
    files are written through to it, and a disk other programs keep busy takes most of a second for that on its
    own), and the wait for a host thread's load of the bundle that held the loader when the exit
    began ("bundle mapped at <ns> ns in <pid>"), which the loader's own last exit step waits for. */
std::vector<ProcessEnd> processEnds (const std::string& output, std::chrono::steady_clock::time_point fallback)
{
    std::map<int, long long> gone, mapped, globalsTakenBack, diskWaited;
    std::map<int, std::pair<long long, long long>> leakCheck; // from, to
    for (const auto& line : linesAfter (output, "process "))
    {
        int pid = 0;
        long long ns = 0;
        if (std::sscanf (line.c_str(), "%d gone at %lld ns", &pid, &ns) == 2)
            gone[pid] = ns;
    }
    for (const auto& line : linesAfter (output, "bundle mapped at "))
    {
        int pid = 0;
        long long ns = 0;
        if (std::sscanf (line.c_str(), "%lld ns in %d", &ns, &pid) == 2)
            mapped[pid] = ns;
    }
    for (const auto& line : linesAfter (output, "leak check took "))
    {
        int pid = 0;
        long long took = 0, from = 0;
        if (std::sscanf (line.c_str(), "%lld ns in %d from %lld ns", &took, &pid, &from) == 3)
            leakCheck[pid] = { from, from + took };
    }
    for (const auto& line : linesAfter (output, "globals taken back in "))
    {
        int pid = 0;
        long long took = 0;
        if (std::sscanf (line.c_str(), "%lld ns in %d", &took, &pid) == 2)
            globalsTakenBack[pid] = took;
    }
    for (const auto& line : linesAfter (output, "the disk took "))
    {
        int pid = 0;
        long long took = 0;
        if (std::sscanf (line.c_str(), "%lld ns in %d", &took, &pid) == 2)
            diskWaited[pid] = took;
    }
    const long long fallbackNs = std::chrono::duration_cast<std::chrono::nanoseconds> (fallback.time_since_epoch()).count();
    std::vector<ProcessEnd> ends;
    for (const auto& line : linesAfter (output, "exit began at "))
    {
        long long began = 0;
        int pid = 0;
        std::sscanf (line.c_str(), "%lld ns in %d", &began, &pid);
        const long long end = gone.count (pid) != 0 ? gone[pid] : fallbackNs;
        const long long from = std::max (began, mapped.count (pid) != 0 ? mapped[pid] : began);
        long long took = std::max (0LL, end - from);
        if (leakCheck.count (pid) != 0) // the part of the leak check inside [from, end]
            took -= std::max (0LL, std::min (end, leakCheck[pid].second) - std::max (from, leakCheck[pid].first));
        if (globalsTakenBack.count (pid) != 0)
            took = std::max (0LL, took - globalsTakenBack[pid]);
        if (diskWaited.count (pid) != 0)
            took = std::max (0LL, took - diskWaited[pid]);
        ends.push_back ({ pid, took / 1000000LL });
    }
    return ends;
}

//==============================================================================
/** A tree as the plug-in stores its user files (a binary value tree), its values as text. */
struct StoredTree
{
    std::string type;
    std::map<std::string, std::string> properties;
    std::vector<StoredTree> children;

    const StoredTree* child (const std::string& childType) const
    {
        for (const auto& c : children)
            if (c.type == childType)
                return &c;
        return nullptr;
    }

    std::string operator[] (const std::string& name) const
    {
        const auto found = properties.find (name);
        return found != properties.end() ? found->second : std::string();
    }
};

class StoredTreeReader
{
public:
    explicit StoredTreeReader (std::string bytes) : data (std::move (bytes)) {}

    bool read (StoredTree& tree, int depth = 0)
    {
        uint32_t count = 0;
        if (depth > 64 || ! text (tree.type) || ! number (count))
            return false;
        for (uint32_t i = 0; i < count; ++i)
        {
            std::string name, value;
            if (! text (name) || ! var (value))
                return false;
            tree.properties[name] = value;
        }
        if (! number (count))
            return false;
        for (uint32_t i = 0; i < count; ++i)
            if (! read (tree.children.emplace_back(), depth + 1))
                return false;
        return true;
    }

    bool atEnd() const { return at == data.size(); }

private:
    bool text (std::string& out)
    {
        const auto end = data.find ('\0', at);
        if (end == std::string::npos)
            return false;
        out = data.substr (at, end - at);
        at = end + 1;
        return true;
    }

    /** A length byte, then that many bytes, least significant first. */
    bool number (uint32_t& value)
    {
        if (at >= data.size() || (data[at] & 0x7f) > 4 || at + 1 + (size_t) (data[at] & 0x7f) > data.size())
            return false;
        const int bytes = data[at++] & 0x7f;
        value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= (uint32_t) (uint8_t) data[at++] << (8 * i);
        return true;
    }

    /** A value: its size, then a type byte and the value (int 1, true 2, false 3, double 4, text 5, int64 6). */
    bool var (std::string& out)
    {
        uint32_t size = 0;
        if (! number (size) || at + size > data.size())
            return false;
        const std::string bytes = data.substr (at, size);
        at += size;
        if (size == 0)
            return true;
        const auto type = (uint8_t) bytes[0];
        if (type == 1 && size == 5)
        {
            int32_t v = 0;
            std::memcpy (&v, bytes.data() + 1, 4);
            out = std::to_string (v);
        }
        else if (type == 2 || type == 3)
            out = type == 2 ? "true" : "false";
        else if (type == 4 && size == 9)
        {
            double v = 0;
            std::memcpy (&v, bytes.data() + 1, 8);
            out = std::to_string (v);
        }
        else if (type == 5)
            out = bytes.substr (1, bytes.find ('\0', 1) == std::string::npos ? std::string::npos : bytes.find ('\0', 1) - 1);
        else if (type == 6 && size == 9)
        {
            int64_t v = 0;
            std::memcpy (&v, bytes.data() + 1, 8);
            out = std::to_string (v);
        }
        return true;
    }

    std::string data;
    size_t at = 0;
};

std::optional<StoredTree> readStoredTree (const std::string& path)
{
    StoredTree tree;
    StoredTreeReader reader (readTextFile (path));
    if (! reader.read (tree) || ! reader.atEnd())
        return std::nullopt;
    return tree;
}

//==============================================================================
/** What a run of the host needs in the user's folder beside a new user's. */
enum Preparation : unsigned
{
    nothingMore = 0,
    userData = 1 << 0,       // a preset left loose for the searcher's pass; the host makes what a user makes
    manyPresets = 1 << 1,    // a preset pack of 1,500 presets: the searcher's pass takes a while
    manyClips = 1 << 2,      // 2,000 short clips among the downloads: the audio scan takes a while
    ownDisplay = 1 << 3,     // every run opens the editor
    countsHandlers = 1 << 4, // the host counts exit handlers and the heap as it makes instances or reloads
    editorSteps = 1 << 5,    // the first run makes a MIDI learn and a favourite in the editor too (the ways that
                             // release or leave the instance: each opens a display of its own, so only those)
    manyRuns = 1 << 6,       // a rare race: ten runs in place of three
    countsCycles = 1 << 7,   // the host counts exit handlers, the heap and resident memory over editor cycles:
                             // fifty cycles are one run's worth, so it runs once
    countsOpens = 1 << 8,    // the host counts exit handlers and the heap over a thousand editor opens in one load
                             // while it loads libraries: one run's worth, so it runs once
    twoExits = 1 << 9,       // two threads exit at once: a run for each place of the library's exit entries in
                             // a block of the C library's list (see the test)
    withinASecond = 1 << 10, // the process ends within a second of its exit (an end that waits for nothing)
    hostsGL = 1 << 11,       // the graphics driver as a host has it: its own rendering threads and its shader cache
                             // (in the test's home), not the one-thread, cache-less driver of the other ways
    ownServer = 1 << 12,     // an X server of the test's own, which the host ends (VEXLEY_QUIT_X_SERVER names it)
    longFile = 1 << 13,      // a FLAC file days long among the downloads: its whole decode outlasts any run
    forcedGL = 1 << 14       // the editor's debug switch "openGL" on from the start (VEXLEY_OPENGL=1): it draws with
                             // GL on the virtual server's software driver, where it would draw with the framework's
                             // renderer, so that the GL road meets the exit
};

struct Way
{
    const char* name;
    const char* arguments;
    unsigned preparation;
};

const std::string markerPreset = "Quit Marker";

void writeFile (const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories (path.parent_path());
    std::ofstream (path, std::ios::binary) << bytes;
}

/** A short silent WAV file of 16-bit mono at 48 kHz. */
std::string shortClip()
{
    std::string wav = "RIFF";
    const auto put = [&wav] (uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wav.push_back ((char) (v >> (8 * i)));
    };
    const uint32_t dataBytes = 960;
    put (36 + dataBytes, 4);
    wav += "WAVEfmt ";
    put (16, 4);
    put (1, 2);
    put (1, 2);
    put (48000, 4);
    put (96000, 4);
    put (2, 2);
    put (16, 2);
    wav += "data";
    put (dataBytes, 4);
    wav.append (dataBytes, '\0');
    return wav;
}

void prepareUserFolder (const std::string& dir, unsigned preparation)
{
    const std::filesystem::path user = std::filesystem::path (dir) / "home/.config/Orvane Software";
    const auto factoryPreset = readTextFile (std::string (VEXLEY_FACTORY_PRESETS_DIR) + "/Vexley/Core/Squelch.fx");
    if (preparation & userData)
        writeFile (user / "Presets/Vexley" / (markerPreset + ".fx"), factoryPreset); // loose: its pass moves it
    if (preparation & manyPresets)
        for (int i = 0; i < 1500; ++i)
            writeFile (user / "Presets/Vexley/Many" / ("Many " + std::to_string (i) + ".fx"), factoryPreset);
    if (preparation & manyClips)
    {
        const auto clip = shortClip();
        for (int i = 0; i < 2000; ++i)
            writeFile (user / "Downloads/Clips" / ("clip " + std::to_string (i) + ".wav"), clip);
    }
    if (preparation & longFile)
        writeFile (user / "Downloads/days.flac", longSilentFlac());
}

/** The preset named `name` exists below the user's preset folder. */
bool userPresetExists (const std::filesystem::path& user, const std::string& name)
{
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it (user / "Presets/Vexley", error), end; ! error && it != end; it.increment (error))
        if (it->path().filename() == name + ".fx")
            return true;
    return false;
}

void expectWhatTheUserMadeIsStored (const std::string& dir, const std::string& output, bool inTheEditorToo)
{
    const std::filesystem::path user = std::filesystem::path (dir) / "home/.config/Orvane Software";
    ASSERT_EQ (linesAfter (output, "library change: made").size(), 1u) << output;

    // The preset the searcher listed, in the library's preset list.
    const auto presets = readStoredTree ((user / "Library/Presets").string());
    ASSERT_TRUE (presets.has_value()) << "the library's preset list is missing or damaged";
    const auto* ours = presets->child ("Vexley");
    ASSERT_NE (ours, nullptr) << "the library lists no presets of the plug-in";
    bool listed = false;
    for (const auto& preset : ours->children)
        listed = listed || (preset["name"] == markerPreset && std::filesystem::is_regular_file (preset["path"]));
    EXPECT_TRUE (listed) << "the library's list lacks the preset its searcher found";

    // The user file stays whole.
    const auto userFile = readStoredTree ((user / "Settings/user").string());
    ASSERT_TRUE (userFile.has_value()) << "the user file is missing or damaged";
    EXPECT_EQ (userFile->type, "userData");
    EXPECT_NE (userFile->child ("Vexley"), nullptr);

    if (! inTheEditorToo)
        return;
    const auto learnt = linesAfter (output, "learnt: ");
    ASSERT_EQ (learnt.size(), 1u) << output;
    const std::string id = learnt[0].substr (0, learnt[0].find (' '));
    const auto settings = readStoredTree ((user / "Midi Maps/Vexley").string());
    ASSERT_TRUE (settings.has_value()) << "the MIDI mappings and favourites are missing or damaged";

    // The mapping, under the parameter's node, as the controller it learnt.
    const StoredTree* map = settings->child (id);
    map = map != nullptr ? map->child (id) : nullptr;
    map = map != nullptr ? map->child ("midiMap") : nullptr;
    ASSERT_NE (map, nullptr) << "no MIDI mappings stored for " << id;
    bool mapped = false;
    for (const auto& entry : map->children)
        mapped = mapped || (entry.type == "mapEntry" && entry["type"] == "Control" && entry["controllerNumber"] == "21");
    EXPECT_TRUE (mapped) << "the controller learnt for " << id << " is not stored";

    // The favourite: the preset that played when its slot was set.
    const auto favourite = (*settings)["favorite0"];
    EXPECT_FALSE (favourite.empty()) << "the favourite is not stored";
    EXPECT_TRUE (favourite.empty() || userPresetExists (user, favourite)) << favourite;
}

/** "exit handlers after <n> <what>: <count> (...)" and "heap in use after <n> <what>: <bytes>", by n. */
std::map<int, long long> countsAfter (const std::string& output, const std::string& prefix)
{
    std::map<int, long long> counts;
    for (const auto& line : linesAfter (output, prefix))
    {
        const auto colon = line.find (": ");
        if (colon != std::string::npos)
            counts[std::atoi (line.c_str())] = std::atoll (line.c_str() + colon + 2);
    }
    return counts;
}

void expectFlatCounts (const std::string& output)
{
    // A registration per instance or per cycle would add hundreds (or dozens); the first use of a part of the
    // plug-in may make a few statics, now or later.
    const auto handlers = countsAfter (output, "exit handlers after ");
    ASSERT_GE (handlers.size(), 2u) << output;
    EXPECT_LE (handlers.rbegin()->second - handlers.begin()->second, 8) << "the process's exit handlers grew\n"
                                                                        << output;

    // The heap, over the last five hundred instances (the allocator's arenas have settled by then): a few dozen
    // bytes an instance stay below this; a kept copy of anything of an instance's does not.
    const auto heap = countsAfter (output, "heap in use after ");
    ASSERT_GE (heap.size(), 2u) << output;
    EXPECT_LT (heap.rbegin()->second - std::next (heap.rbegin())->second, 64 * 1024) << "the heap grew\n"
                                                                                     << output;
}

/** What a load, an editor shown and closed, and an unload may leave behind, a cycle. The system's GL library
    keeps about 9 KB of its own for every display connection that asked it for frame-buffer configurations (its
    table of them is never pruned), and each load of the bundle opens one; the framework keeps the visual of each
    context it makes (well under 1 KB). Anything of the editor's or the instance's kept (a component, an image,
    a cache, the bundle's code still mapped) is tens of kilobytes to megabytes. */
constexpr long long mostHeapACycleKeeps = 16 * 1024;
constexpr long long mostResidentACycleKeeps = 1024 * 1024;

void expectFlatOverCycles (const std::string& output)
{
    const auto handlers = countsAfter (output, "exit handlers after ");
    ASSERT_EQ (handlers.size(), 3u) << output;
    EXPECT_LE (handlers.rbegin()->second - handlers.begin()->second, 8) << "the process's exit handlers grew\n"
                                                                        << output;

    // Over the last twenty cycles: the first ones make what first use makes.
    const auto heap = countsAfter (output, "heap in use after ");
    ASSERT_EQ (heap.size(), 3u) << output;
    EXPECT_LT ((heap.at (50) - heap.at (30)) / 20, mostHeapACycleKeeps) << "the heap grew\n"
                                                                        << output;
#if ! defined(__SANITIZE_ADDRESS__) // the sanitizer keeps freed memory resident on purpose, up to its quarantine's size
    const auto resident = countsAfter (output, "resident after ");
    ASSERT_EQ (resident.size(), 3u) << output;
    EXPECT_LT ((resident.at (50) - resident.at (30)) / 20, mostResidentACycleKeeps) << "the resident memory grew\n"
                                                                                    << output;
#endif
}

void expectFlatOverOpens (const std::string& output)
{
    // Counted after 100, 500 and 1,000 opens: the end registers once a load, at the editor's first frame, so
    // whatever the host opens or loads after the first hundred adds nothing (an entry per open would add 900,
    // one per library the host loads 90).
    const auto handlers = countsAfter (output, "exit handlers after ");
    ASSERT_EQ (handlers.size(), 3u) << output;
    EXPECT_EQ (handlers.rbegin()->second, handlers.begin()->second) << "the process's exit handlers grew\n"
                                                                    << output;
}

void PrintTo (const Way& way, std::ostream* out) { *out << way.arguments; }

class HostileQuit : public ::testing::TestWithParam<Way>
{
};
} // namespace

TEST_P (HostileQuit, EndsPromptlyWithTheHostsStatusNoThreadOfOursLeftAndWhatTheUserMadeStored)
{
    const Way& way = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    if (way.preparation & countsOpens)
        GTEST_SKIP() << "a thousand editors drawn one after another take far too long in the sanitizer build: the "
                        "normal build counts them";
    // Two threads that exit at once both walk the C library's list of exit entries, which frees a block of them
    // once one thread has passed it, while the other may still be inside an entry of it. The library's own
    // entries are the newest, so the first thread in runs the end there and the other stops at the next; the
    // sanitizer registers an entry of its own after every registration, ours too, so here its entry is the
    // newest and the two threads meet that race in it, whatever the library does.
    // Each forked child's exit runs the sanitizer's leak check over the whole heap it inherited, seconds a child, and
    // the way forks eleven of them while the editor repaints: it outlasts the way's wait for a child.
    if (std::string (way.arguments) == "fork-editor")
        GTEST_SKIP() << "the sanitizer's leak check in each of eleven forked children outlasts the way's wait for them "
                        "(the normal build runs this way)";
    if (way.preparation & twoExits)
        GTEST_SKIP() << "the sanitizer's own exit entries come after the library's: two exits at once race in the C "
                        "library's list before they reach ours (the normal build runs this way)";
#endif
    // The C library keeps exit entries in blocks of 32 and frees a block once a thread has passed it: where the
    // library's entries sit in a block matters to two threads that exit at once (the first entry of a block went
    // on in a freed block, SIGSEGV, every time), so the host puts them at each place in turn.
    constexpr int exitEntriesABlock = 32;
    // An end that waited for the loader met the end's own bound (8 s) every time; one that waits for nothing takes a
    // few hundred milliseconds, and the sanitizer build's teardown of its instrumented threads a few times that.
#if defined(__SANITIZE_ADDRESS__)
    constexpr int anEndThatWaitsForNothingMs = 4000;
#else
    constexpr int anEndThatWaitsForNothingMs = 1000;
#endif
    const int longest = (way.preparation & withinASecond) != 0 ? anEndThatWaitsForNothingMs : longestExitMs;
    const int runs = (way.preparation & (countsCycles | countsOpens)) != 0 ? 1
                     : (way.preparation & twoExits) != 0                   ? exitEntriesABlock
                     : (way.preparation & manyRuns) != 0                   ? 10
                                                                           : 3;
    for (int run = 0; run < runs; ++run)
    {
        SCOPED_TRACE (std::string (way.arguments) + ", run " + std::to_string (run + 1));
        const auto dir = testFolder();
        std::string command = freshUserWithFactoryContent (dir);
        if ((way.preparation & hostsGL) == 0)
            command += "LP_NUM_THREADS=0 MESA_SHADER_CACHE_DISABLE=true ";
        if (way.preparation & forcedGL)
            command += "VEXLEY_OPENGL=1 ";
        prepareUserFolder (dir, way.preparation);
        const bool userSteps = (way.preparation & editorSteps) != 0 && run == 0;
        if (userSteps || (way.preparation & (ownDisplay | countsCycles | countsOpens)) != 0)
            command += "xvfb-run -a -n " + std::to_string (100 + (getpid() % 500) * 50) + " -s '-screen 0 1280x1024x24' ";

        command += "'" + std::string (VEXLEY_QUIT_HOST) + "' '" + VEXLEY_AAX_LIBRARY + "' " + way.arguments + " --say-when-gone";
        if (way.preparation & userData)
            command += userSteps ? " --user-data" : " --library-change";
        if (way.preparation & twoExits)
            command += " --host-exit-entries=" + std::to_string (run);
        if (way.preparation & ownServer) // the server says its display once it takes clients
            command = "Xvfb -displayfd 9 -nolisten tcp -screen 0 1280x1024x24 9>'" + dir + "/display' >/dev/null 2>&1 & server=$!; until [ -s '"
                      + dir + "/display' ] || ! kill -0 $server; do sleep 0.05; done; DISPLAY=:$(cat '" + dir
                      + "/display') VEXLEY_QUIT_X_SERVER=$server " + command + "; status=$?; kill $server 2>/dev/null; exit $status";
        // A hang is ended when the host has said nothing for longest silence (status 137). The long ways say how
        // far they have come as they go, so what ends them is a hang, not the length of their work on a loaded
        // machine.
        std::string output;
        const int status = runCommand (command, output, longestSilenceSeconds);
        const auto processGone = std::chrono::steady_clock::now(); // the same clock as the host's
        if (status == 4)
            GTEST_SKIP() << "this machine does not let a process hold one of its threads still (ptrace)";
        // A child forked while a thread drew may wait for ever in the GL library's own end, for a lock of the
        // driver's or of the GL dispatch's that the thread held at the fork, or, forked while the host's exit ran,
        // for the C library's lock of its exit list: POSIX leaves such a child to async-signal-safe calls, and any
        // program that draws with the driver meets it (about one child in a hundred under load), and any that
        // forks while it exits. The host tells that wait from any other by the child's stack (status 5, the
        // stack said); the host itself must still end as every run's does. A child that hangs on anything else
        // fails.
        if (status == 5)
            std::cerr << "the forked child waited for a lock held at the fork (a GL library's or the exit list's)\n"
                      << output;
        EXPECT_TRUE (status == 0 || status == 5) << (status == 137 ? "the host hung in its exit\n" : "") << output;

        // One line per process (a forked child says its own).
        const auto left = linesAfter (output, "threads at the end: ");
        EXPECT_FALSE (left.empty()) << "the host's last exit handler never ran\n"
                                    << output;
        for (const auto& names : left)
            EXPECT_EQ (names, "") << "threads of the bundle still ran after its statics went\n"
                                  << output;
        const auto took = linesAfter (output, "exit took ");
        EXPECT_EQ (took.size(), left.size()) << output;
        for (const auto& ms : took)
        {
            EXPECT_TRUE (! ms.empty() && ms[0] >= '0' && ms[0] <= '9') << output;
            EXPECT_LE (std::atoi (ms.c_str()), longest) << "the exit took too long\n"
                                                        << output;
        }
        // The process's end, not only the last handler's start: what the bundle's unload does comes after.
        for (const auto& end : processEnds (output, processGone))
            EXPECT_LE (end.tookMs, longest) << "the process ended long after its exit began (process " << end.pid << ")\n"
                                            << output;
        for (const char* report : { "Sanitizer", "runtime error", "SUMMARY:", "still ran", "landed on a thread of ours" })
            EXPECT_EQ (output.find (report), std::string::npos) << output;

        if (way.preparation & countsHandlers)
            expectFlatCounts (output);
        if (way.preparation & countsCycles)
            expectFlatOverCycles (output);
        if (way.preparation & countsOpens)
            expectFlatOverOpens (output);
        if (status == 0 && (way.preparation & userData))
            expectWhatTheUserMadeIsStored (dir, output, userSteps);
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P (
    EveryWay, HostileQuit,
    ::testing::Values (
        // The instance and the bundle left as they are.
        Way { "Open", "open", userData | editorSteps },         // returns from main with the instance alive and the bundle loaded
        Way { "Deleted", "deleted", userData | editorSteps },   // deletes the instance, keeps the bundle loaded
        Way { "Unloaded", "unloaded", userData | editorSteps }, // deletes the instance, shuts the bundle down and unloads it
        Way { "Statics", "statics", userData | editorSteps },   // the session in statics that the exit destroys
        Way { "AtExit", "atexit", userData | editorSteps },     // an exit handler made after the instance releases it and unloads
        Way { "Fork", "fork", userData },                       // a forked child calls exit
        // Forked children that call exit with the editor open: drawn with GL, then while it repaints. The ways that
        // meet the GL driver turn the editor's debug switch "openGL" on (forcedGL): on the virtual server's software
        // driver the editor would draw with the framework's renderer.
        Way { "ForkWithTheEditorOpen", "fork-editor", userData | ownDisplay | forcedGL },
        // Exit called from another thread of the host's: after the start-up preset, a preset step and a searcher
        // pass; while process calls, state restores or the making of instances go on; with the editor open; while
        // a heavy state is applied.
        Way { "Thread", "thread", userData | editorSteps },
        Way { "Process", "process", userData },
        Way { "State", "state", userData },
        Way { "Making", "making", userData },
        Way { "Editor", "editor", userData | ownDisplay },
        Way { "EditorWithAFileDaysLongInTheScan", "editor", userData | ownDisplay | longFile },
        Way { "EditorInAHostWithItsOwnGLContext", "host-gl", userData | ownDisplay | forcedGL },
        Way { "StateLoad", "state-load", userData },
        // Exit from another thread as the editor opens with GL, on a slow machine's GL driver: 0, 100, 300 and 1,000 ms
        // after the open call (the driver's load and set-up, then its first compiles), in the host's window and with
        // no parent window.
        Way { "ExitAsTheEditorOpens", "editor-open-exit --slow-driver", userData | ownDisplay | forcedGL },
        Way { "Exit100MsIntoTheEditorsOpen", "editor-open-exit --exit-after=100 --slow-driver", userData | ownDisplay | forcedGL },
        Way { "Exit300MsIntoTheEditorsOpen", "editor-open-exit --exit-after=300 --slow-driver", userData | ownDisplay | forcedGL },
        Way { "Exit1000MsIntoTheEditorsOpen", "editor-open-exit --exit-after=1000 --slow-driver", userData | ownDisplay | forcedGL },
        Way { "ExitAsTheEditorOpensWithNoParent", "editor-open-exit --null-parent --slow-driver", userData | ownDisplay | forcedGL },
        Way { "Exit100MsIntoTheEditorsOpenWithNoParent", "editor-open-exit --exit-after=100 --null-parent --slow-driver", userData | ownDisplay | forcedGL },
        Way { "Exit300MsIntoTheEditorsOpenWithNoParent", "editor-open-exit --exit-after=300 --null-parent --slow-driver", userData | ownDisplay | forcedGL },
        Way { "Exit1000MsIntoTheEditorsOpenWithNoParent", "editor-open-exit --exit-after=1000 --null-parent --slow-driver", userData | ownDisplay | forcedGL },
        // A child forked as the editor opens, beside a load, which then calls exit: it ends at once, whatever a thread
        // of ours was doing at the fork, 0, 300, 600 and 1,000 ms after the open call (the driver's load and set-up, the
        // first frame's compiles, with the end kept newest meanwhile, and after them), unless our render thread held a
        // lock of the GL library's own at the fork (above). Three runs each.
        Way { "ForkAsTheEditorOpens", "editor-open-fork --slow-driver", ownDisplay | forcedGL },
        Way { "Fork300MsIntoTheEditorsOpen", "editor-open-fork --exit-after=300 --slow-driver", ownDisplay | forcedGL },
        Way { "Fork600MsIntoTheEditorsOpen", "editor-open-fork --exit-after=600 --slow-driver", ownDisplay | forcedGL },
        Way { "Fork1000MsIntoTheEditorsOpen", "editor-open-fork --exit-after=1000 --slow-driver", ownDisplay | forcedGL },
        // Exits that meet: a signal without SA_RESTART during the exit, a signal whose handler exits during the
        // exit, two threads calling exit at once, an exit racing an unload.
        Way { "Signal", "signal", userData },
        Way { "ExitInExit", "exit-in-exit", userData },
        Way { "TwoExits", "two-exits", userData | twoExits },
        Way { "ExitRacingAnUnload", "exit-unload", userData },
        // A second copy of the bundle (another file name), loaded before the first one's library change and kept
        // to the end, after the first was unloaded: neither drops the other's entries.
        Way { "TwoCopiesTheFirstUnloadedAfterALibraryChange", "two-copies-library", userData },
        // A handler that exits inside a process call on the host's audio thread: the end never waits for it.
        Way { "ExitInAProcessCall", "process-signal", userData | manyRuns },
        // Exit while a thread of the host's loads the bundle: its statics never go while its constructors run.
        Way { "ExitDuringALoad", "load-exit", nothingMore | manyRuns },
        // Exits that meet the loader, and end at once all the same: a scan's copy of the bundle whose start is refused
        // and which the scan then unloads, in a host whose thread creation waits for the loader; an exit inside a load.
        Way { "ExitDuringAScanThatUnloadsItsCopy", "scan-unload", userData | manyRuns | withinASecond },
        Way { "ExitInsideALoad", "exit-in-load", userData | editorSteps | withinASecond },
        // Two copies of the bundle under two file names, with editors, while the host loads a library; unloaded
        // in both orders.
        Way { "TwoCopiesUnloadedInLoadOrder", "two-copies", userData | ownDisplay },
        Way { "TwoCopiesUnloadedInReverseOrder", "two-copies-reversed", userData | ownDisplay },
        // Many instances, many reloads: the exit handlers and the heap stay flat.
        Way { "AThousandInstances", "instances", countsHandlers },
        Way { "TwentyReloads", "reloads", countsHandlers },
        // A host that shows each instance's editor (with GL) and unloads the bundle, again and again; one that closes
        // each editor before its first frame (its context made on the render thread, no frame drawn with it).
        Way { "FiftyEditorCycles", "editor-cycles", countsCycles | forcedGL },
        Way { "FiftyEditorCyclesTheDriverAsHostsHaveIt", "editor-cycles", countsCycles | hostsGL | forcedGL },
        Way { "FiftyEditorCyclesClosedBeforeTheirFirstFrame", "editor-cycles-undrawn", countsCycles | forcedGL },
        // X errors: the host's own handler still sees the errors on its display, with the editor open and after the
        // unload; an error on the plug-in's connection never ends the host's process (on the second of two copies,
        // the first unloaded).
        Way { "TheHostsXErrorHandlerSeesItsErrors", "x-errors", ownDisplay },
        Way { "AnXErrorOnTheSecondCopyAfterTheFirstUnloaded", "x-error-second-copy", ownDisplay },
        // The editor's X connection lost, killed as xkill kills it or with the server gone: the host's process lives
        // on, plays, saves the user's change and ends as ever; the editor, opened again, is refused or drawn.
        Way { "TheEditorsXConnectionKilled", "x-killed", userData | ownDisplay },
        Way { "TheEditorsXServerGone", "x-server-gone", userData | ownServer },
        // The editor's X connection killed beside a load, and the host's exit at once, 300 and 1,000 ms later, before,
        // while or after the plug-in meets the loss: the process ends promptly, every run.
        Way { "ExitAsTheEditorsXConnectionIsKilled", "x-killed-exit", ownDisplay | manyRuns },
        Way { "Exit300MsAfterTheEditorsXConnectionIsKilled", "x-killed-exit --exit-after=300", ownDisplay | manyRuns },
        Way { "Exit1000MsAfterTheEditorsXConnectionIsKilled", "x-killed-exit --exit-after=1000", ownDisplay | manyRuns },
        // The host's window destroyed with the editor open in it, its X connection alive, and the host's exit at once
        // or 300 ms later, or after closing the editor: the process ends promptly, every run.
        Way { "ExitAsTheEditorsWindowIsDestroyed", "window-gone", ownDisplay | manyRuns },
        Way { "Exit300MsAfterTheEditorsWindowIsDestroyed", "window-gone --exit-after=300", ownDisplay | manyRuns },
        Way { "ExitAfterTheEditorIsClosedOnItsDestroyedWindow", "window-gone-close", ownDisplay | manyRuns },
        // A host that keeps one instance and opens its editor a thousand times, loading libraries meanwhile.
        Way { "AThousandEditorOpensAndAHundredLibraries", "editor-opens", countsOpens | forcedGL },
        // The host's signals: a process-directed one whose handler exits goes to a thread of the host's (the user
        // pressing Ctrl-C twice, with and without the editor; a signal while the editor draws), and one directed
        // at a thread of ours waits there, held, while the process ends the ordinary way.
        Way { "CtrlCTwice", "ctrl-c", userData | editorSteps },
        Way { "CtrlCTwiceWithTheEditorOpen", "ctrl-c-editor", userData | ownDisplay },
        Way { "ExitingSignalWithTheEditorOpen", "signal-editor", userData | ownDisplay },
        Way { "SignalAtTheMessageThreadWaits", "signal-thread --thread=message", userData },
        Way { "SignalAtTheTimerThreadWaits", "signal-thread '--thread=JUCE Timer'", userData },
        Way { "SignalAtTheStateLoaderWaits", "signal-thread --thread=loader", userData },
        Way { "SignalAtThePresetSearcherWaits", "signal-thread --thread=searcher", manyPresets },
        Way { "SignalAtTheAudioScannerWaits", "signal-thread '--thread=Audio Scanner'", manyClips },
        // An unload while a thread of ours is held still: the unload waits for it.
        Way { "UnloadWhileTheMessageThreadIsHeld", "unload-held --thread=message", nothingMore },
        Way { "UnloadWhileTheTimerThreadIsHeld", "unload-held '--thread=JUCE Timer'", nothingMore },
        Way { "UnloadWhileThePresetSearcherIsHeld", "unload-held --thread=searcher", manyPresets },
        // Threads of the host's cancelled inside the plug-in's calls end there; the instance goes on for others.
        Way { "CancelledInsideACall", "cancel", userData },
        Way { "CancelledInsideACallTheEditorsToo", "cancel-editor", userData | ownDisplay }),
    [] (const ::testing::TestParamInfo<Way>& info) { return std::string (info.param.name); });

/** The quit host's command for a new user in `dir`, on an X server of its own (for the editor's steps, with a
    one-thread GL driver and no shader cache). */
std::string quitHostOnADisplayOfItsOwn (const std::string& dir, const std::string& arguments)
{
    return freshUserWithFactoryContent (dir) + "LP_NUM_THREADS=0 MESA_SHADER_CACHE_DISABLE=true " + "xvfb-run -a -n "
           + std::to_string (125 + (getpid() % 500) * 50) + " -s '-screen 0 1280x1024x24' timeout -s KILL 600 '"
           + VEXLEY_QUIT_HOST + "' '" + VEXLEY_AAX_LIBRARY + "' " + arguments;
}

// What the user made is written soon after it changes: a host killed two seconds later, which runs no
// destructor and no exit handler of the plug-in's, leaves it on disk.
TEST (HostileQuitKilled, WhatTheUserMadeIsOnDiskTwoSecondsLater)
{
    const auto dir = testFolder();
    prepareUserFolder (dir, userData);
    std::string output;
    const int status = runCommand (quitHostOnADisplayOfItsOwn (dir, "killed --user-data"), output);
    ASSERT_EQ (linesAfter (output, "killed").size(), 1u) << "the host did not get as far as its kill\n"
                                                         << output;
    EXPECT_EQ (status, 128 + SIGKILL) << output;
    expectWhatTheUserMadeIsStored (dir, output, true);
}

/** The hue (0 to 1) of a stored seed colour's text, its ARGB in hexadecimal; -1 when it has none. */
double hueOfStoredSeed (const std::string& text)
{
    if (text.empty() || text.size() > 8 || text.find_first_not_of ("0123456789abcdefABCDEF") != std::string::npos)
        return -1.0;
    const auto argb = std::stoul (text, nullptr, 16);
    const double r = (double) ((argb >> 16) & 0xff), g = (double) ((argb >> 8) & 0xff), b = (double) (argb & 0xff);
    const double hi = std::max ({ r, g, b }), lo = std::min ({ r, g, b });
    if (hi == lo)
        return -1.0;
    const double sector = hi == r ? (g - b) / (hi - lo) : hi == g ? 2.0 + (b - r) / (hi - lo)
                                                                  : 4.0 + (r - g) / (hi - lo);
    return std::fmod (sector / 6.0 + 1.0, 1.0);
}

/** The size the editor was dragged to and the colour scheme picked in it, in the user file. */
void expectTheEditorsSettingsStored (const std::string& dir, const std::string& output)
{
    const auto sizes = linesAfter (output, "editor size: ");
    const auto hues = linesAfter (output, "hue picked: ");
    ASSERT_EQ (sizes.size(), 1u) << output;
    ASSERT_EQ (hues.size(), 1u) << output;
    int width = 0, height = 0;
    ASSERT_EQ (std::sscanf (sizes[0].c_str(), "%d x %d", &width, &height), 2) << sizes[0];

    const auto userFile = readStoredTree (dir + "/home/.config/Orvane Software/Settings/user");
    ASSERT_TRUE (userFile.has_value()) << "the user file is missing or damaged";
    const auto* product = userFile->child ("Vexley");
    ASSERT_NE (product, nullptr);
    EXPECT_EQ ((*product)["width"], std::to_string (width)) << "the editor's size is not stored";
    EXPECT_EQ ((*product)["height"], std::to_string (height)) << "the editor's size is not stored";
    // The slider's ends hold its thumb's half width: the hue lands near where it was clicked.
    EXPECT_NEAR (hueOfStoredSeed ((*product)["UISeedColor"]), std::atof (hues[0].c_str()), 0.06)
        << "the colour scheme is not stored (seed \"" << (*product)["UISeedColor"] << "\")";
}

// What the user changed in an editor that stays open is handed to its writer as it changes, not when the window
// goes: the favourite, the MIDI learn, the colour scheme and the editor's size are stored however the host then
// ends, SIGKILL two seconds later (no destructor and no exit handler of the plug-in's runs), a clean exit or
// Ctrl-C twice.
TEST (HostileQuitKilled, WhatTheUserChangedInTheOpenEditorIsStoredHoweverTheHostEnds)
{
    struct Ending
    {
        const char* way;
        int status;
    };
    for (const auto& ending : { Ending { "killed", 128 + SIGKILL }, Ending { "open", 0 }, Ending { "ctrl-c", 0 } })
    {
        SCOPED_TRACE (ending.way);
        const auto dir = testFolder();
        prepareUserFolder (dir, userData);
        std::string output;
        const auto command = quitHostOnADisplayOfItsOwn (dir, ending.way + std::string (" --editor-left-open"));
        EXPECT_EQ (runCommand (command, output, longestSilenceSeconds), ending.status) << output;
        expectWhatTheUserMadeIsStored (dir, output, true);
        expectTheEditorsSettingsStored (dir, output);
        if (HasFailure())
            break;
    }
}

// A crash reporter the host installs after the plug-in's crash hook passes crashes on to it; once the bundle is
// unloaded, that hook must still be there to pass them on to, or the host's abort ends in a fault of ours.
TEST (HostileQuit, AChainingCrashReporterStillSeesTheHostsAbortAfterTheUnload)
{
    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE ("run " + std::to_string (run + 1));
        const auto dir = testFolder();
        // The shell reports how the host ended ("status: 134" for SIGABRT, 139 for SIGSEGV).
        const std::string command = freshUserWithFactoryContent (dir) + "'" + VEXLEY_QUIT_HOST + "' '" + VEXLEY_AAX_LIBRARY
                                    + "' crash-reporter 2>&1; echo \"status: $?\"";
        std::string output;
        runCommand (command, output, longestSilenceSeconds);
        EXPECT_EQ (linesAfter (output, "crash reporter: ").size(), 1u) << output;
        EXPECT_EQ (linesAfter (output, "status: "), std::vector<std::string> { "134" }) << output;
        for (const char* report : { "Sanitizer", "runtime error", "SUMMARY:" })
            EXPECT_EQ (output.find (report), std::string::npos) << output;
        if (HasFailure())
            break;
    }
}
// A host that never opened the editor: its exit makes no window-system connection of ours (the framework's
// desktop would make one, and start a settings process, if the end asked it about windows). The display the
// host names is a listener of the test's own on the loopback, which counts who knocks and sends nothing back.
TEST (HostileQuit, AnExitWithNoEditorEverOpenedConnectsToNoDisplay)
{
    const int listener = socket (AF_INET, SOCK_STREAM, 0);
    ASSERT_GE (listener, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    int display = -1;
    for (int candidate = 100 + getpid() % 400; candidate < 1000 && display < 0; ++candidate)
    {
        address.sin_port = htons ((uint16_t) (6000 + candidate));
        if (bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
            display = candidate;
    }
    ASSERT_GE (display, 0) << "no free display port on the loopback";
    ASSERT_EQ (listen (listener, 16), 0);

    for (const char* way : { "open", "deleted" })
    {
        SCOPED_TRACE (way);
        const auto dir = testFolder();
        prepareUserFolder (dir, userData);
        const std::string command = freshUserWithFactoryContent (dir) + "DISPLAY=127.0.0.1:" + std::to_string (display)
                                    + " '" + VEXLEY_QUIT_HOST + "' '" + VEXLEY_AAX_LIBRARY + "' " + way + " --library-change";
        std::string output;
        EXPECT_EQ (runCommand (command, output, longestSilenceSeconds), 0) << output;
        EXPECT_EQ (linesAfter (output, "threads at the end: ").size(), 1u) << output;

        // A connection the process made is in the listener's queue, answered or not, even after it ended.
        pollfd knock { listener, POLLIN, 0 };
        EXPECT_EQ (poll (&knock, 1, 0), 0) << "the plug-in connected to the host's display\n"
                                           << output;
        while (poll (&knock, 1, 0) > 0)
            close (accept (listener, nullptr, nullptr));
    }
    close (listener);
}

// The quit tests end a hung host by its silence: a command that says nothing for the limit is ended with
// everything it started (its process group), and the run reads as killed.
TEST (QuitTestRunner, ASilentCommandIsEndedWithEverythingItStarted)
{
    std::string output;
    EXPECT_EQ (runCommand ("sleep 600 & echo \"started $!\"; sleep 600", output, 1), 137) << output;
    const auto started = linesAfter (output, "started ");
    ASSERT_EQ (started.size(), 1u) << output;
    // Where it stood is told before it is ended: each of its processes, with their stacks where gdb is.
    EXPECT_NE (output.find ("process " + started.front() + ": sleep 600"), std::string::npos) << output;
    const auto stillThere = [&] { // alive, not ended and waiting to be reaped
        std::ifstream stat ("/proc/" + started.front() + "/stat");
        std::string pid, name, state;
        return stat >> pid >> name >> state && state != "Z";
    };
    for (int i = 0; i < 2400 && stillThere(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_FALSE (stillThere()) << "the command's own child outlived it";

    // A command that speaks is left to finish, however long it takes in all.
    EXPECT_EQ (runCommand ("for i in 1 2 3 4; do echo $i; sleep 0.6; done; exit 3", output, 1), 3) << output;
}
} // namespace vexley::test
