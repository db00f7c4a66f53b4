#include "foundation/DamagedFiles.h"

#include "foundation/FileNameText.h"
#include "foundation/MessageSink.h"
#include "foundation/RegularFiles.h"
#include "foundation/Shared.h"
#include "foundation/SharedFiles.h"
#include "foundation/TextNestingScanner.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vexley
{
namespace
{
juce::File freeUnreadableName (const juce::File& file)
{
    const auto first = file.getSiblingFile (file.getFileName() + ".unreadable");

    if (! first.exists())
        return first;

    for (int i = 2;; ++i)
        if (const auto numbered = first.getSiblingFile (first.getFileName() + "." + juce::String (i)); ! numbered.exists())
            return numbered;
}
} // namespace

juce::File keepUnreadableFileAside (const juce::File& file)
{
    if (! file.exists())
        return {};

    const auto kept = freeUnreadableName (file);
    return file.moveFileTo (kept) || (isRegularFile (file) && file.copyFileTo (kept)) ? kept : juce::File();
}

juce::File setAsideUnreadableFile (const juce::File& file, const juce::String& description)
{
    // A pipe or device in the file's place is moved aside too: left there, it would stop the next reader.
    if (! file.exists() || (isRegularFile (file) && file.getSize() == 0))
        return {};

    const auto kept = keepUnreadableFileAside (file);
    const bool done = kept != juce::File();

    if (done)
        displayMessageWindow (description + " could not be read and was kept as \"" + kept.getFullPathName()
                              + "\". The program goes on with default settings.");
    else
        displayMessageWindow (description + " (\"" + file.getFullPathName()
                              + "\") could not be read, nor kept aside. The program goes on with default settings.");

    return done ? kept : juce::File();
}

juce::String whyTheUserFolderIsUnusable()
{
    namespace fs = std::filesystem;
    const fs::path folder (appDir.getFullPathName().toStdString());
    std::error_code error;
    const auto status = fs::status (folder, error);

    if (fs::exists (status) && ! fs::is_directory (status))
        return "is a file, not a folder";

    if (! fs::exists (status))
        if (fs::create_directories (folder, error); error)
            return "cannot be created (" + juce::String (error.message()) + ")";

    if (::access (folder.c_str(), W_OK | X_OK) != 0)
        return "cannot be written (" + juce::String (std::strerror (errno)) + ")";

    return {};
}

bool tellIfTheUserFolderIsUnusable()
{
    static juce::CriticalSection lock;
    static juce::StringArray told;

    const auto why = whyTheUserFolderIsUnusable();
    {
        const juce::ScopedLock sl (lock);
        if (why.isEmpty())
        {
            told.clear(); // usable again: a later failure is news
            return false;
        }
        if (told.contains (why))
            return true;
        told.add (why);
    }

    displayMessageWindow ("The user folder \"" + appDir.getFullPathName() + "\" " + why
                          + ": nothing can be saved there, nor the factory presets installed (a new instance without them passes its input unchanged).");
    return true;
}

juce::String whyFileCannotBeWritten (const juce::File& file)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // A linked file is written where its link leads: the folder that refuses it is that one's.
    const auto path = nativePath (whereLinksLead (file));

    if (fs::is_symlink (fs::symlink_status (path, error)) && ! fs::exists (fs::status (path, error)))
        return "its link leads round in a circle of links";
    if (const auto status = fs::status (path, error); fs::is_directory (status))
        return "a folder stands where the file belongs";
    else if (fs::exists (status) && ! fs::is_regular_file (status))
        return "something that is not a file stands where the file belongs";

    // The nearest folder that is there: the save creates the ones below it.
    auto folder = path.parent_path();
    while (! folder.empty() && ! fs::exists (fs::symlink_status (folder, error)) && folder != folder.root_path())
        folder = folder.parent_path();

    if (const auto status = fs::status (folder, error); fs::exists (status) && ! fs::is_directory (status))
        return "\"" + shownFileName (textOfNativeName (folder.native())) + "\" is a file, not a folder";

    struct statvfs disk
    {
    };
    const bool measured = ::statvfs (folder.c_str(), &disk) == 0;

    if ((measured && (disk.f_flag & ST_RDONLY) != 0) || (::access (folder.c_str(), W_OK) != 0 && errno == EROFS))
        return "the disk is read-only";

    if (::access (folder.c_str(), W_OK | X_OK) != 0)
        return "the folder \"" + shownFileName (textOfNativeName (folder.native())) + "\" cannot be written (" + juce::String (std::strerror (errno)) + ")";

    // A save needs room for the whole new file beside the old one; a few blocks left is full to it.
    if (measured && (juce::uint64) disk.f_bavail * (juce::uint64) disk.f_frsize < 64 * 1024)
        return "the disk is full";

    return "the disk may be full or read-only";
}

namespace
{
/** What each file's last failed save told the user, until a save of it succeeds. */
struct ToldSaveFailures
{
    juce::CriticalSection lock;
    std::map<juce::String, juce::String> told;
    std::atomic<bool> any { false };
};

ToldSaveFailures& toldSaveFailures()
{
    static ToldSaveFailures failures;
    return failures;
}

/** Tells the message unless it is what was last told for that file: a save tried again every few seconds
    against the same cause says it once. */
void tellOnceForFile (const juce::File& file, const juce::String& message)
{
    auto& failures = toldSaveFailures();
    {
        const juce::ScopedLock sl (failures.lock);
        auto& last = failures.told[file.getFullPathName()];
        if (last == message)
            return;
        last = message;
        failures.any = true;
    }
    displayMessageWindow (message);
}
} // namespace

void forgetFailedSave (const juce::File& file)
{
    auto& failures = toldSaveFailures();
    if (! failures.any)
        return;

    const juce::ScopedLock sl (failures.lock);
    failures.told.erase (file.getFullPathName());
    failures.any = ! failures.told.empty();
}

void reportFailedSave (const juce::File& file, const juce::String& description, const juce::String& whyRefused)
{
    if (whyRefused.isNotEmpty())
    {
        tellOnceForFile (file, description + " was not saved to \"" + file.getFullPathName() + "\": " + whyRefused
                                   + ", more than the program reads back. What it held before is kept.");
        return;
    }

    if (file.isAChildOf (appDir) && tellIfTheUserFolderIsUnusable())
        return;

    tellOnceForFile (file, description + " could not be saved to \"" + file.getFullPathName() + "\": " + whyFileCannotBeWritten (file)
                               + ". What it held before is kept.");
}

bool isReadablePropertiesFile (const juce::File& file)
{
    if (! file.exists())
        return true;

    if (! isRegularFile (file))
        return false;

    // An empty file is no properties file to the framework (it reads it as invalid): the caller starts afresh
    // instead of handing it over. It holds nothing to keep.
    const auto size = file.getSize();

    if (size == 0 || size > (juce::int64) settingsXmlLimits.maxBytes)
        return false;

    juce::MemoryBlock bytes;

    if (! readRegularFile (file, (juce::int64) xmlFileLimits.maxBytes, bytes))
        return false;

    // The plug-in writes XML only. The framework's binary reader trusts the count it reads (a hostile one
    // overflows), so its forms, known by their magic number, are refused before the framework sees them.
    if (bytes.getSize() >= 4)
    {
        const auto magic = juce::ByteOrder::littleEndianInt (bytes.getData());

        if (magic == juce::ByteOrder::makeInt ('P', 'R', 'O', 'P') || magic == juce::ByteOrder::makeInt ('C', 'P', 'R', 'P'))
            return false;
    }

    const auto xml = parseXmlWithinLimits (bytes.toString(), settingsXmlLimits);
    return xml != nullptr && xml->hasTagName ("PROPERTIES");
}
} // namespace vexley
