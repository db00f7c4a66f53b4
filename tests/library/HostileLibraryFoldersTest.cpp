// The library's scan over folders whose links loop, and its files saved onto a full or read-only disk, or
// through links to what is no file or to a folder that refuses them.

#include "LibraryTestSupport.h"

#include "foundation/ExitWatch.h"
#include "foundation/MessageSink.h"
#include "foundation/ValueTreeReader.h"

#include "support/NativeFiles.h"
#include "support/SmallVolume.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace vexley::test
{
namespace
{
class HostileLibraryFolders : public ::testing::Test
{
protected:
    void SetUp() override { clearUserFolder(); }
    void TearDown() override { clearUserFolder(); }
};

juce::StringArray enteredPaths (const LibraryManager& library)
{
    juce::StringArray entered;
    for (const auto& list : { library.samples, library.tracks })
        for (const auto& node : list)
            entered.add (node.getProperty ("path").toString());
    return entered;
}

/** Points a library file's link (made anew) at target. */
bool pointLink (const juce::File& link, const juce::File& target)
{
    link.deleteFile();
    return link.getParentDirectory().createDirectory()
           && ::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}

/** A change of the Packs list or of the folder list ("Settings"), saved as the end saves; and whether a file holds it. */
struct LibraryFileChange
{
    const char* name;

    bool isFolderList() const { return juce::String (name) == "Settings"; }

    void make (LibraryManager& library, const juce::String& mark) const
    {
        if (isFolderList())
            library.libraryPaths.add (appDir.getChildFile (mark));
        else
            library.updatePackMeta ("Vexley", juce::ValueTree ("pack").setProperty ("id", mark.hashCode(), nullptr).setProperty ("name", mark, nullptr));
        exitwatch::saveEverything();
    }

    bool isIn (const juce::File& file, const juce::String& mark) const { return holds (readValueTreeSafely (file), mark); }

    bool holds (const juce::ValueTree& tree, const juce::String& mark) const
    {
        if (isFolderList())
            return tree.getChildWithName ("PathList").getChildWithProperty ("path", appDir.getChildFile (mark).getFullPathName()).isValid();
        return tree.getChildWithName ("Vexley").getChildWithProperty ("name", mark).isValid();
    }
};

int toldAbout (const juce::File& file)
{
    int told = 0;
    for (const auto& message : messages::getRecent())
        told += message.contains (file.getFullPathName()) ? 1 : 0;
    return told;
}

/** A folder that refuses every write while this lives: without write rights, and (for root, whom rights do not
    stop) immutable. `holds` is false where the file system keeps no such flag. */
struct UnwritableFolder
{
    explicit UnwritableFolder (const juce::File& f) : folder (f.getFullPathName().toStdString())
    {
        holds = ::chmod (folder.c_str(), 0555) == 0 && (::geteuid() != 0 || setImmutable (true));
    }

    ~UnwritableFolder()
    {
        if (::geteuid() == 0)
            setImmutable (false);
        ::chmod (folder.c_str(), 0755);
    }

    UnwritableFolder (const UnwritableFolder&) = delete;
    UnwritableFolder& operator= (const UnwritableFolder&) = delete;

    bool setImmutable (bool on) const
    {
        const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            ::close (fd);
        return done;
    }

    const std::string folder;
    bool holds = false;
};
} // namespace

TEST_F (HostileLibraryFolders, LoopsOfLinksEndWithEveryFileEnteredOnce)
{
    struct Link
    {
        const char* at;     // below the scanned folder
        const char* target; // as the link holds it (relative to the link's folder)
    };
    struct Case
    {
        const char* what;
        std::vector<const char*> files;
        std::vector<Link> links;
        int entries;
    };
    const Case cases[] {
        { "a link to its own folder and two links to that link", { "x/one.wav" }, { { "x/l", "." }, { "x/a", "../x/l" }, { "x/b", "../x/l" } }, 1 },
        { "two folders linking each other", { "p/one.wav", "q/two.wav" }, { { "p/toQ", "../q" }, { "q/toP", "../p" } }, 2 },
        { "a link three levels down back to the top", { "one.wav", "a/b/c/two.wav" }, { { "a/b/c/top", "../../.." } }, 2 },
        { "a folder outside, linked twice", { "one.wav" }, { { "e1", "../../Outside" }, { "e2", "../../Outside" } }, 2 },
    };

    const auto outside = appDir.getChildFile ("Outside");

    for (const auto& c : cases)
    {
        clearUserFolder();
        ASSERT_TRUE (writeAudio (outside.getChildFile ("far.wav"), 0.1));
        for (const auto* name : c.files)
            ASSERT_TRUE (writeAudio (scanFolder().getChildFile (name), 0.1)) << c.what;
        for (const auto& link : c.links)
        {
            const auto at = scanFolder().getChildFile (link.at);
            ASSERT_TRUE (at.getParentDirectory().createDirectory());
            ASSERT_EQ (::symlink (link.target, at.getFullPathName().toRawUTF8()), 0) << c.what << ": " << link.at;
        }

        LibraryManager library;
        ASSERT_TRUE (waitForLoadAndScan (library)) << c.what << ": the scan did not end";
        const auto entered = enteredPaths (library);
        EXPECT_EQ (entered.size(), c.entries) << c.what << ": " << entered.joinIntoString (", ");

        juce::StringArray names;
        for (const auto& path : entered)
            names.addIfNotAlreadyThere (juce::File (path).getFileName());
        EXPECT_EQ (names.size(), entered.size()) << c.what << ": a file was entered twice";
    }
}

TEST_F (HostileLibraryFolders, SavesOnAFullOrReadOnlyDiskAreReportedAndKeepTheOldFiles)
{
    for (const bool readOnly : { false, true })
    {
        clearUserFolder();
        ASSERT_TRUE (writeAudio (scanFolder().getChildFile ("one.wav"), 0.1));
        {
            LibraryManager library;
            ASSERT_TRUE (waitForLoadAndScan (library));
        }
        const auto samples = libraryDir.getChildFile ("Samples");
        juce::MemoryBlock before;
        ASSERT_TRUE (samples.loadFileAsData (before));

        auto library = std::make_unique<LibraryManager>();
        ASSERT_TRUE (waitForLoadAndScan (*library));
        library->samples.setProperty ("changed", true, nullptr);

        // The disk takes the library folder's place with the old files on it, then fills or turns read-only.
        juce::Array<std::pair<juce::File, juce::MemoryBlock>> old;
        for (const auto& name : LibraryManager::getLibraryFileNames())
        {
            juce::MemoryBlock data;
            libraryDir.getChildFile (name).loadFileAsData (data);
            old.add ({ libraryDir.getChildFile (name), data });
        }
        SmallVolume disk (libraryDir.getFullPathName().toStdString(), 256);
        if (! disk.mounted)
            GTEST_SKIP() << "mounting a small disk needs root";
        for (const auto& [file, data] : old)
            ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
        ASSERT_TRUE (readOnly ? disk.makeReadOnly() : disk.fill());

        messages::clearRecent();
        library.reset(); // writes the library files

        const auto said = messages::getRecent().joinIntoString (" | ");
        EXPECT_TRUE (said.contains ("could not be saved") && said.contains (samples.getFullPathName())) << said;
        juce::MemoryBlock after;
        ASSERT_TRUE (samples.loadFileAsData (after));
        EXPECT_EQ (after, before) << (readOnly ? "read-only" : "full");
        EXPECT_EQ (libraryDir.findChildFiles (juce::File::findFiles, false, "*.tmp").size(), 0);
    }
}

TEST_F (HostileLibraryFolders, AFileSwappedForAPipeWhileItsHeaderIsReadNeverHoldsTheScan)
{
    // Someone who can write the audio folder turns a file into a named pipe and back, over and over: whatever the
    // moment, the header reader opens nothing that would wait for a writer.
    const auto wav = scanFolder().getChildFile ("real.wav");
    ASSERT_TRUE (writeAudio (wav, 0.1));
    const auto pipe = scanFolder().getChildFile ("pipe").getFullPathName().toStdString();
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);
    const auto path = scanFolder().getChildFile ("swapped.wav").getFullPathName().toStdString();
    const auto staged = path + ".next";

    std::atomic<bool> stop { false };
    std::thread swapper ([&] {
        for (bool toPipe = false; ! stop.load(); toPipe = ! toPipe)
            if (::link (toPipe ? pipe.c_str() : wav.getFullPathName().toRawUTF8(), staged.c_str()) == 0)
                ::rename (staged.c_str(), path.c_str());
    });

    constexpr int reads = 2000;
    std::atomic<int> done { 0 };
    std::thread reader ([&] {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        for (int i = 0; i < reads; ++i, ++done)
        {
            AudioFileFacts facts;
            readAudioFileFacts (formats, juce::File (path), facts);
        }
    });

    // Only a read held by the pipe reaches the deadline; a writer then lets it go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (done.load() < reads && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    const bool held = done.load() < reads;
    stop = true;
    swapper.join();
    while (done.load() < reads)
    {
        if (const int fd = ::open (pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
            ::close (fd);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    reader.join();
    EXPECT_FALSE (held) << "a read waited on the pipe for a writer";
}

TEST_F (HostileLibraryFolders, ALinkToWhatIsNoFileIsLeftAsItIsToldOnceAndWrittenThroughOnceItLeadsToAFile)
{
    // The user links a library file to a pipe, a device, a folder or a circle of links, before the start or while the plug-in runs:
    // no write puts a file in its place, and the changes are written once the link leads to a file, or nowhere.
    struct Case
    {
        NotAFile kind;
        LibraryFileChange file;
        bool whileRunning; // else before the start
    };
    const Case cases[] {
        { NotAFile::pipe, { "Packs" }, false },
        { NotAFile::device, { "Packs" }, true },
        { NotAFile::folder, { "Packs" }, false },
        { NotAFile::pipe, { "Settings" }, true },
        { NotAFile::device, { "Settings" }, false },
        { NotAFile::folder, { "Settings" }, true },
        { NotAFile::circle, { "Packs" }, true },
        { NotAFile::circle, { "Settings" }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.file.name) + " linked to " + nameOf (c.kind) + (c.whileRunning ? " while it runs" : " before the start"));
        clearUserFolder();
        const auto notAFile = appDir.getChildFile ("Elsewhere").getChildFile (c.file.name);
        const auto file = appDir.getChildFile ("Moved").getChildFile (c.file.name);
        const auto link = libraryDir.getChildFile (c.file.name);
        if (! makeNotAFile (c.kind, notAFile.getFullPathName().toStdString()))
        {
            ASSERT_EQ (c.kind, NotAFile::device) << "a pipe or a folder could not be made";
            continue; // a device node needs root
        }
        const auto before = nodeAt (notAFile.getFullPathName().toStdString());
        if (c.whileRunning)
        {
            ASSERT_TRUE (writeValueTreeAtomically (file, juce::ValueTree (c.file.isFolderList() ? "settings" : "Packs")));
        }
        ASSERT_TRUE (pointLink (link, c.whileRunning ? file : notAFile));

        LibraryManager library;
        ASSERT_TRUE (waitForLoadAndScan (library));
        if (c.whileRunning)
        {
            ASSERT_TRUE (pointLink (link, notAFile));
        }

        messages::clearRecent();
        c.file.make (library, "First");
        c.file.make (library, "Second");
        EXPECT_EQ (nodeAt (notAFile.getFullPathName().toStdString()), before) << "replaced";
        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_EQ (toldAbout (link), 1) << messages::getRecent().joinIntoString (" | ");

        // Pointed at a file (or where one would be made): the next write, with no change of its own, brings both.
        ASSERT_TRUE (pointLink (link, file));
        exitwatch::saveEverything();
        EXPECT_TRUE (c.file.isIn (file, "First") && c.file.isIn (file, "Second")) << "the changes were lost";
        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_EQ (nodeAt (notAFile.getFullPathName().toStdString()), before);
    }
}

TEST_F (HostileLibraryFolders, ALibraryFileLinkedIntoAFolderNamedInLatin1IsWrittenThere)
{
    // The folder keeps the Latin-1 name an older system gave it (not UTF-8): the link's target is bytes, and the
    // list it names is read, merged and written there.
    for (const LibraryFileChange file : { LibraryFileChange { "Packs" }, LibraryFileChange { "Settings" } })
    {
        SCOPED_TRACE (file.name);
        clearUserFolder();
        const std::string folder = appDir.getFullPathName().toStdString() + "/Caf\xE9", target = folder + "/" + file.name;
        ASSERT_TRUE (writeTreeAt (target, juce::ValueTree (file.isFolderList() ? "settings" : "Packs")));
        const auto link = libraryDir.getChildFile (file.name);
        ASSERT_TRUE (link.getParentDirectory().createDirectory());
        ASSERT_EQ (::symlink (target.c_str(), link.getFullPathName().toRawUTF8()), 0);

        LibraryManager library;
        ASSERT_TRUE (waitForLoadAndScan (library));
        messages::clearRecent();
        file.make (library, "First");
        file.make (library, "Second");

        const auto written = treeAt (target);
        EXPECT_TRUE (file.holds (written, "First") && file.holds (written, "Second")) << "not written where the link leads";
        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_EQ (appDir.findChildFiles (juce::File::findDirectories, false, "Caf*").size(), 1) << "a folder of another name was made";
        EXPECT_EQ (toldAbout (link), 0) << messages::getRecent().joinIntoString (" | ");
        std::filesystem::remove_all (folder); // the framework's removal would look for the name's text
    }
}

TEST_F (HostileLibraryFolders, AFolderAtALinksEndThatRefusesTheWriteIsToldAsSuch)
{
    // The user keeps a library file in a folder the plug-in may not write: what is told names that folder and
    // the error, not a disk that may be full or read-only.
    for (const LibraryFileChange file : { LibraryFileChange { "Packs" }, LibraryFileChange { "Settings" } })
    {
        SCOPED_TRACE (file.name);
        clearUserFolder();
        const auto elsewhere = appDir.getChildFile ("Elsewhere");
        ASSERT_TRUE (writeValueTreeAtomically (elsewhere.getChildFile (file.name), juce::ValueTree (file.isFolderList() ? "settings" : "Packs")));
        ASSERT_TRUE (pointLink (libraryDir.getChildFile (file.name), elsewhere.getChildFile (file.name)));

        LibraryManager library;
        ASSERT_TRUE (waitForLoadAndScan (library));
        const UnwritableFolder refusing (elsewhere);
        if (! refusing.holds)
            GTEST_SKIP() << "the file system keeps no immutable flag";

        messages::clearRecent();
        file.make (library, "Refused");
        const auto said = messages::getRecent().joinIntoString (" | ");
        EXPECT_TRUE (said.contains ("could not be saved") && said.contains ("\"" + elsewhere.getFullPathName() + "\" cannot be written")) << said;
        EXPECT_FALSE (said.contains ("full or read-only")) << said;
        EXPECT_FALSE (file.isIn (elsewhere.getChildFile (file.name), "Refused"));
    }
}
} // namespace vexley::test
