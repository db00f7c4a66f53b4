// What the host tool says of the plug-in's folders: one diagnosis per cause (the plug-in's own, passed on),
// with the real reason, and a later run that still works.

#include "support/HostTestSupport.h"

#include <chrono>
#include <filesystem>
#include <fstream>

namespace vexley::test
{
namespace
{
namespace fs = std::filesystem;

std::string tool() { return std::string (VEXLEY_HOST_TOOL) + " --library " + VEXLEY_AAX_LIBRARY; }

/** Runs the tool with its standard error alone in `errors`. */
int runTool (const std::string& env, const std::string& arguments, const std::string& dir, std::string& errors)
{
    const std::string errorFile = dir + "/stderr.txt";
    std::string output;
    const int result = runCommand ("(" + env + tool() + " " + arguments + " 2> '" + errorFile + "')", output);
    errors = readTextFile (errorFile);
    return result;
}

size_t count (const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + part.size()))
        ++n;
    return n;
}

size_t lines (const std::string& text) { return count (text, "\n"); }

void writeText (const fs::path& path, const std::string& text)
{
    fs::create_directories (path.parent_path());
    std::ofstream (path, std::ios::binary) << text;
}
} // namespace

TEST (HostToolFolderMessages, AnUnusableUserFolderIsToldOnceWithItsRealError)
{
    struct Case
    {
        const char* what;
        const char* fileAt; // below HOME: a regular file where a folder belongs
        const char* userFolder;
        const char* said;
    };
    const Case cases[] {
        { "a file in the user folder's place", ".config/Orvane Software", ".config/Orvane Software", "is a file, not a folder" },
        { "a file in its parent's place", ".config", ".config/Orvane Software", "cannot be created (Not a directory)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto dir = testFolder();
        const auto env = freshUserWithFactoryContent (dir);
        std::string errors;
        ASSERT_EQ (runTool ("", "generate " + dir + "/in.wav --seconds 0.2", dir, errors), 0) << errors;

        const auto home = fs::path (dir) / "home";
        fs::remove_all (home / ".config");
        writeText (home / c.fileAt, "not a folder");

        ASSERT_EQ (runTool (env, "process " + dir + "/in.wav " + dir + "/out.wav", dir, errors), 0) << errors;
        const auto told = "The user folder \"" + (home / c.userFolder).string() + "\" " + c.said;
        EXPECT_EQ (count (errors, told), 1u) << errors;
        EXPECT_EQ (lines (errors), 1u) << "one cause, one line:\n"
                                       << errors;
    }
}

TEST (HostToolFolderMessages, ABrokenDefaultIsToldOnceAsNoPresetAndTheNextRunPlaysAGoodOne)
{
    struct Case
    {
        const char* what;
        bool userHasCopies;       // an earlier run copied the factory presets
        bool brokenInFactory;     // the factory's Default is the word "x" (newer than the user's copy), all it holds
        bool brokenInUserFolder;  // the user's Default is the word "x"
        const char* nextRunPlays; // the cutoff's base after the second run
    };
    const Case cases[] {
        { "the factory's Default, no user copies", false, true, false, nullptr },
        { "the factory's Default, over good user copies", true, true, false, "\"250 Hz\"" },
        { "the user's Default", true, false, true, "\"250 Hz\"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto dir = testFolder();
        const auto env = freshUserWithFactoryContent (dir);
        const fs::path user = fs::path (dir) / "home/.config/Orvane Software/Presets/Vexley";
        const fs::path factory = fs::path (dir) / "system/Orvane Software/Presets/Vexley";
        std::string errors;
        if (c.userHasCopies)
        {
            ASSERT_EQ (runTool (env, "params", dir, errors), 0) << errors;
        }
        if (c.brokenInFactory)
        {
            fs::remove_all (factory / "Core");
            writeText (factory / "Core/Default.fx", "x");
            fs::last_write_time (factory / "Core/Default.fx", fs::file_time_type::clock::now() + std::chrono::minutes (1));
        }
        if (c.brokenInUserFolder)
            writeText (user / "Core/Default.fx", "x");

        ASSERT_EQ (runTool (env, "params", dir, errors), 0) << errors;
        EXPECT_EQ (count (errors, "it is not a preset file (no root element)"), 1u) << errors;
        EXPECT_EQ (lines (errors), 1u) << errors;

        if (c.nextRunPlays != nullptr)
        {
            std::string output;
            ASSERT_EQ (runCommand (env + tool() + " params 2>/dev/null | grep ' Base '", output), 0) << output;
            EXPECT_NE (output.find (c.nextRunPlays), std::string::npos) << output;
        }
    }
}

TEST (HostToolFolderMessages, AFactoryFileThatIsNoPresetIsToldAtTheFirstRunAloneInThatUserFolder)
{
    const auto dir = testFolder();
    const auto env = freshUserWithFactoryContent (dir);
    writeText (fs::path (dir) / "system/Orvane Software/Presets/Vexley/Core/Broken.fx", "x");
    const std::string told = "The factory preset \"Broken\"";

    std::string errors;
    ASSERT_EQ (runTool (env, "params", dir, errors), 0) << errors;
    EXPECT_EQ (count (errors, told), 1u) << errors;
    EXPECT_EQ (lines (errors), 1u) << errors;

    // Another process, the same user folder: the record remembers what it was told of.
    for (int run = 0; run < 2; ++run)
    {
        ASSERT_EQ (runTool (env, "params", dir, errors), 0) << errors;
        EXPECT_EQ (errors, "") << run;
    }
}
} // namespace vexley::test
