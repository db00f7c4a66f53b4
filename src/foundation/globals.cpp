#include "foundation/globals.h"

#include "account/AutoUpdater.h"
#include "editor/AP_Editor.h"
#include "editor/PluginContainer.h"
#include "foundation/CrashHandler.h"
#include "foundation/DamagedFiles.h"
#include "foundation/ExitWatch.h"
#include "foundation/MessageSink.h"
#include "foundation/OutsideNumbers.h"
#include "foundation/RegularFiles.h"
#include "foundation/Shared.h"
#include "foundation/Style.h"
#include "foundation/UrlLauncher.h"
#include "foundation/ValueTreeReader.h"
#include "foundation/ZipInstaller.h"
#include "library/libraryManager.h"
#include "widgets/OV_Slider.h"
#include "widgets/Tooltips.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unordered_set>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace vexley
{
namespace
{
const juce::Identifier passwordKey { "password" };

bool isSecret (const juce::Identifier& name)
{
    return name.toString().equalsIgnoreCase (passwordKey.toString());
}

/** Removes every "password" property, in any letter case, from the tree and its descendants. Whether it found one. */
bool removeSecrets (juce::ValueTree tree)
{
    bool found = false;
    for (int i = tree.getNumProperties(); --i >= 0;)
        if (const auto name = tree.getPropertyName (i); isSecret (name))
        {
            tree.removeProperty (name, nullptr);
            found = true;
        }

    for (auto child : tree)
        found = removeSecrets (child) || found;
    return found;
}

// What versions before the service part wrote at the root of the user tree themselves (the last folder, the
// profile's edits, the whole credits). Beside them, such a file's root holds what the service said then.
const char* const keysOlderVersionsWrote[] = { "directory", "user_name", "userHeadline", "userURL", "balance" };

// What the account brought or the person typed for it beside the service's part: the name, headline and website
// typed on the profile page (or the name typed to sign in), the whole credits, and the marketplace's node (the
// credits as the service said them). A Logout forgets them with the service's part.
const char* const keysOfThePerson[] = { "user_name", "userHeadline", "userURL", "balance" };
const juce::Identifier marketplaceNode { "Sonarka" };

/** Gives `tree` the person's part of `from`: the service's part, the marketplace's node and the person's keys,
    each as `from` holds it or gone where it holds none. The program's own keys and nodes stay. */
void takePersonsPart (juce::ValueTree tree, const juce::ValueTree& from)
{
    for (const char* key : keysOfThePerson)
    {
        if (! from.hasProperty (key))
            tree.removeProperty (key, nullptr);
        else if (! tree.hasProperty (key) || ! tree[key].equalsWithSameType (from[key]))
            tree.setProperty (key, from[key], nullptr);
    }

    for (const auto& type : { servicepart::node, marketplaceNode })
    {
        const auto theirs = from.getChildWithName (type);
        auto ours = tree.getChildWithName (type);
        if (! theirs.isValid())
            tree.removeChild (ours, nullptr);
        else if (! ours.isValid())
            tree.appendChild (theirs.createCopy(), nullptr);
        else if (! ours.isEquivalentTo (theirs))
            ours.copyPropertiesAndChildrenFrom (theirs, nullptr);
    }
}

/** Settles who is signed in when a write of the user file merges with what another copy of the plug-in wrote
    (base, ours and theirs as mergeStoredChanges has them): a sign-in or a Logout is taken whole, never mixed
    with what the other copy heard of the account before it. The side that changed the account's record since
    this copy last read or wrote the file gives the person's part, this copy where both did. Whether it was the
    other copy's (this copy then takes it too). */
bool settleTheAccount (juce::ValueTree& merged, const juce::ValueTree& base, const juce::ValueTree& ours, const juce::ValueTree& theirs)
{
    const auto accountOf = [] (const juce::ValueTree& tree) {
        return tree.getChildWithName (servicepart::node).getChildWithName (servicepart::account);
    };
    const auto before = accountOf (base);
    if (! accountOf (ours).isEquivalentTo (before))
    {
        takePersonsPart (merged, ours);
        return false;
    }
    if (! theirs.isValid() || accountOf (theirs).isEquivalentTo (before))
        return false;
    takePersonsPart (merged, theirs);
    return true;
}

/** A file from before the service part, written while someone was signed in (its root holds the account's
    "email" or "id", which the program never writes there itself): what its root holds of the service becomes the
    account's record; the program's keys and nodes stay where they are. Nodes of a type met before them were
    appended by replies: no reader reaches them, and they go; a node named as the service's part came with a
    reply too, and goes into the account's record with the reply's other fields. A service part that holds an
    account's record is this version's, from a sign-in since: what the root held of the service is older, and
    goes. Costs what reading the tree costs. Whether the tree changed. */
bool giveServicePart (juce::ValueTree user)
{
    if (! (user.hasProperty ("email") || user.hasProperty ("id")))
        return false;

    const bool signedInSince = user.getChildWithName (servicepart::node).getChildWithName (servicepart::account).isValid();
    juce::ValueTree account (servicepart::account);
    for (int i = 0; i < user.getNumProperties(); ++i)
        if (const auto name = user.getPropertyName (i);
            std::none_of (std::begin (keysOlderVersionsWrote), std::end (keysOlderVersionsWrote),
                          [&] (const char* key) { return name.toString() == key; }))
            account.setProperty (name, user[name], nullptr);

    for (int i = 0; i < account.getNumProperties(); ++i)
        user.removeProperty (account.getPropertyName (i), nullptr);
    if (signedInSince)
        return true;

    std::unordered_set<juce::String> met;
    std::vector<juce::ValueTree> kept;
    for (const auto& child : user)
        if (met.insert (child.getType().toString()).second)
            kept.push_back (child);
    user.removeAllChildren (nullptr);
    for (auto& child : kept)
        (child.hasType (servicepart::node) ? account : user).appendChild (child, nullptr);

    juce::ValueTree service (servicepart::node);
    service.appendChild (account, nullptr);
    user.appendChild (service, nullptr);
    return true;
}

/** Whether the user tree, a record merged into it, may be kept: within half of what the file's reader takes on
    every count. What the program adds beside it (the products' nodes, the editor's sizes, the last folder) is
    small, and another copy of the plug-in, whose tree keeps within the same half, may merge its own into the file. */
bool mayKeepUserTree (const juce::ValueTree& tree)
{
    constexpr auto& file = valueTreeFileLimits;
    constexpr ValueTreeLimits half { file.maxItems / 2, file.maxLookupWork / 2, file.maxDistinctNames / 2,
                                     file.maxPropertiesPerNode / 2, file.maxDepth, file.maxTextBytes / 2 };

    juce::MemoryOutputStream stored;
    tree.writeToStream (stored);
    return (juce::int64) stored.getDataSize() <= MySharedData::maxUserFileSize / 2
           && readValueTreeSafely (stored.getData(), stored.getDataSize(), half).isValid();
}

juce::PropertiesFile::Options settingsOptions (const juce::String& productName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = productName;
    options.filenameSuffix = "settings";
    options.folderName = makerFolderName + "/Settings";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    // Written by the shared data's writer, merged with the file, on the road of every file the program writes
    // (writeSettings): the framework's own save would rename its file over a link in the file's place.
    options.doNotSave = true;
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

/** Writes the settings as the framework's XML form lays them out (PropertiesFile::saveAsXml), with
    writeFileAtomically: a linked file is written where the link leads, and a link that leads to no file is left
    as it is (false). */
bool writeSettings (juce::PropertiesFile& settings, const juce::File& file)
{
    juce::XmlElement doc ("PROPERTIES");
    {
        const juce::ScopedLock sl (settings.getLock());
        const auto& properties = settings.getAllProperties();
        for (int i = 0; i < properties.size(); ++i)
        {
            auto* value = doc.createNewChildElement ("VALUE");
            value->setAttribute ("name", properties.getAllKeys()[i]);
            if (auto xml = juce::parseXML (properties.getAllValues()[i]))
                value->addChildElement (xml.release());
            else
                value->setAttribute ("val", properties.getAllValues()[i]);
        }
    }
    const auto text = doc.toString();
    return writeFileAtomically (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

/** Whether the file holds settings worth keeping: a regular, non-empty file the settings reader accepts. */
bool holdsSettings (const juce::File& file)
{
    return isRegularFile (file) && file.getSize() > 0 && isReadablePropertiesFile (file);
}

/** A settings file from before the settings folder existed takes the place of a current one that holds
    nothing readable. It never replaces settings that can be read; one that cannot be read itself is set
    aside, and the current file stays as it is. */
void moveLegacySettings (const juce::File& legacy, const juce::File& current)
{
    if (! legacy.exists() || legacy.isDirectory() || (isRegularFile (legacy) && legacy.getSize() == 0))
        return;

    if (! holdsSettings (legacy))
    {
        setAsideUnreadableFile (legacy, "The old settings file");
        return;
    }

    // A link to what is no file is the user's: left as it is, the legacy file waits for a later start.
    if (holdsSettings (current) || linkLeadsToNoFile (current))
        return;

    if (current.exists() && ! (isRegularFile (current) && current.getSize() == 0))
        setAsideUnreadableFile (current, "The shared settings file");

    // Copied, as every file is written: a linked settings file is written where its link leads.
    if (copyFileAtomically (legacy, current))
        legacy.deleteFile();
}

/** Takes from others the right to read the user file that an earlier version wrote readable by everyone. */
void keepToOwner (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;

    struct stat info
    {
    };
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && (info.st_mode & 0077) != 0)
        ::fchmod (fd, info.st_mode & 07700);
    ::close (fd);
}

/** A refused archive was renamed ".failed" and is never tried again: the user hears of it this once. */
void announceRefusedArchives (const juce::Array<ContentArchiveResult>& results)
{
    for (const auto& result : results)
    {
        if (result.succeeded)
            continue;

        // Cut short (the exit, the shared object going): the archive stays where the next pass finds it. It
        // waited from an earlier run, so only a run that got on with it says so.
        if (result.interrupted)
        {
            if (const auto notice = pausedInstallNotice (result, result.archive, appDir, true); notice.isNotEmpty())
                displayMessageWindow (notice);
            continue;
        }

        auto reason = result.error;
        if (! result.refusedEntries.isEmpty())
        {
            constexpr int shown = 3;
            reason << ": " << juce::StringArray (result.refusedEntries.begin(), juce::jmin (shown, result.refusedEntries.size())).joinIntoString ("; ");
            if (result.refusedEntries.size() > shown)
                reason << " and " << (result.refusedEntries.size() - shown) << " more";
        }

        auto text = "Install Failed: \"" + result.archive.getFileName() + "\" (" + reason + ").";
        if (result.setAside != juce::File())
            text << " It was kept as \"" << result.setAside.getFullPathName() << "\".";

        displayMessageWindow (text);
    }
}

/** The start-up work on the user folder, off the thread that loads the plug-in: tells the user when the
    folder cannot be used, removes what interrupted writes left, installs the archives waiting there, and
    tells the user of refused ones and the content library (when there is one) of new content. */
class WaitingArchiveInstaller : public juce::Thread
{
public:
    WaitingArchiveInstaller (MySharedData& owner) : juce::Thread ("Waiting Archives"), shared (owner) {}

    ~WaitingArchiveInstaller() override
    {
        // An archive stopped half-way stays in the folder and installs again at the next start.
        signalThreadShouldExit();
        exitwatch::waitForThreadToEnd (*this);
    }

    void run() override
    {
        // Without the folder nothing is saved and no factory preset is installed: the user hears why.
        if (tellIfTheUserFolderIsUnusable())
            return;

        // A save, a download or an install stopped by a crash, a kill or a power loss leaves its temporary
        // file beside its target, wherever below the user folder that was; one being written now is locked.
        // The end is heeded from its beginning, not only once it asks the threads of ours (after the message
        // thread has written the user's work): the install's share and the saves then run side by side.
        const auto stops = [this] { return threadShouldExit() || exitwatch::isProcessExiting(); };
        removeStaleTemporaryFilesBelow (appDir, stops);

        const auto results = installWaitingArchives (appDir, stops);
        announceRefusedArchives (results);

        const bool installedAny = std::any_of (results.begin(), results.end(), [] (const auto& r) { return r.succeeded; });
        if (! installedAny || stops())
            return;

        const juce::ScopedLock sl (shared.libraryLock);
        if (shared.library != nullptr)
            shared.library->announceInstalledContent();
    }

private:
    MySharedData& shared;
    exitwatch::StopAtExit stopsAtExit { *this };
};

const juce::URL productsPage { productsPageAddress };

juce::String productName()
{
    const juce::String label (MySharedData::productLabel);
    return label.startsWith ("OV ") ? label.substring (3) : label;
}
} // namespace

bool servicepart::has (const juce::ValueTree& user, const juce::Identifier& key)
{
    const auto service = user.getChildWithName (node);
    return service.getChildWithName (info).hasProperty (key) || service.getChildWithName (account).hasProperty (key);
}

juce::var servicepart::get (const juce::ValueTree& user, const juce::Identifier& key)
{
    const auto service = user.getChildWithName (node);
    if (const auto said = service.getChildWithName (info); said.hasProperty (key))
        return said[key];
    return service.getChildWithName (account)[key];
}

juce::ValueTree servicepart::flattened (const juce::ValueTree& user)
{
    const auto service = user.getChildWithName (node);
    auto view = service.getChildWithName (account).createCopy();
    if (! view.isValid())
        view = juce::ValueTree (account);
    const auto said = service.getChildWithName (info);
    for (int i = 0; i < said.getNumProperties(); ++i)
        view.setProperty (said.getPropertyName (i), said[said.getPropertyName (i)], nullptr);
    return view;
}

MySharedData::MySharedData()
    : userFile (
        getUserDataFile(), [] (const juce::File& file) { return readValueTreeSafely (file, maxUserFileSize, valueTreeFileLimits); },
        privateFileMode, valueTreeFileLimits, maxUserFileSize,
        [this] (juce::ValueTree& merged, const juce::ValueTree& base, const juce::ValueTree& ours, const juce::ValueTree& theirs) {
            if (settleTheAccount (merged, base, ours, theirs))
                accountFromElsewhere = theirs;
            removeSecrets (merged);
        })
{
    // Nothing below may create a SharedResourcePointer<MySharedData>: we are inside its lock.
    // Made the default look and feel where something is first drawn: the desktop it needs is slow to start.
    StyleSheet::makeForNewGeneration();

    // Messages become toasts, and the slider menu's "Edit Parameter..." opens the editor's window.
    installToastPresenter();
    OV_Slider::parameterEditorOpener = [] (OV_Slider& slider) { openParameterEditor (slider); };

    lastDirectory = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);

    deviceSetup.sampleRate = 44100.0;
    deviceSetup.bufferSize = 512;

    // Presets are downloaded beside the preset they bring or replace, into the pack's or the product's folder
    // (Presets/<product>/<pack>). The temporary files of interrupted writes go on the start-up thread below.
    for (const auto& product : juce::RangedDirectoryIterator (presetDir, false, "*", juce::File::findDirectories))
    {
        removeStalePresetDownloads (product.getFile());
        for (const auto& pack : juce::RangedDirectoryIterator (product.getFile(), false, "*", juce::File::findDirectories))
            removeStalePresetDownloads (pack.getFile());
    }

    const auto settingsFile = getSettingsFile();
    moveLegacySettings (appDir.getChildFile (getCurrentProductName() + "."), settingsFile);

    // An empty settings file holds nothing, and the framework would call it invalid: the settings start afresh. A
    // link to an empty file is the user's: it stays, and the next save writes where it leads.
    if (! settingsFile.isSymbolicLink() && isRegularFile (settingsFile) && settingsFile.getSize() == 0)
        settingsFile.deleteFile();

    // The framework's reader would parse a damaged or hostile file unchecked. A link to what is no file (a
    // folder, a pipe, a device, a circle of links) is the user's: left as it is, and written once it leads to a file.
    if (! isReadablePropertiesFile (settingsFile) && ! linkLeadsToNoFile (settingsFile))
        setAsideUnreadableFile (settingsFile, "The shared settings file");

    // The framework opens the file with a blocking open: anything but a regular file that could not be set
    // aside (a pipe in a read-only folder, a link to one), or an empty file (the framework would call it
    // invalid), leaves the settings empty instead.
    const bool settingsAreSafe = ! settingsFile.exists() || isReadablePropertiesFile (settingsFile);
    propertiesFile = std::make_unique<juce::PropertiesFile> (settingsAreSafe ? settingsFile : juce::File(),
                                                             settingsOptions (getCurrentProductName()));
    settingsAsSaved = propertiesFile->getAllProperties();
    propertiesFile->addChangeListener (this);

    updater = std::make_unique<AutoUpdater>();

    knownPluginList.addChangeListener (this);

    crash::install (appDir.getChildFile ("crashLog"));

    readUserData();

    if (const auto directory = userData["directory"].toString();
        directory.isNotEmpty() && juce::File::isAbsolutePath (directory) && juce::File (directory).exists())
        lastDirectory = juce::File (directory);

    // Stored as the single-precision 8.28 widened: 8.279999732971191.
    getProductNode().setProperty ("version", (double) productVersion, nullptr);

    waitingArchives = std::make_unique<WaitingArchiveInstaller> (*this);
    exitwatch::startWithSignalsHeld ([this] { return waitingArchives->startThread(); });
}

MySharedData::~MySharedData()
{
    savesAtExit.reset();
    userData.removeListener (&userTreeWatch);
    writesSoon.reset();
    waitingArchives.reset();
    updater.reset();
    knownPluginList.removeChangeListener (this);
    if (propertiesFile != nullptr)
        propertiesFile->removeChangeListener (this);
    if (deviceManager != nullptr)
        deviceManager->removeChangeListener (this);
    saveFiles();
}

void MySharedData::saveFiles()
{
    // Too early after the computer's start: tried again by a later round.
    if (! saveUserData() && juce::Time::getMillisecondCounter() < 10000 && writesSoon.has_value())
        writesSoon->changed();

    if (pluginListWaitsForAFile)
        savePluginList();

    if (deviceManager != nullptr)
    {
        if (propertiesFile != nullptr)
        {
            const auto state = deviceManager->createStateXml();
            propertiesFile->setValue ("DEVICESETUP", state != nullptr
                                                         ? state->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                                         : juce::String());
        }
    }

    if (propertiesFile == nullptr || ! propertiesFile->needsToBeSaved())
        return;

    takeOthersSettings();
    if (writeSettings (*propertiesFile, getSettingsFile()))
    {
        propertiesFile->setNeedsToBeSaved (false);
        settingsAsSaved = propertiesFile->getAllProperties();
        return;
    }

    reportFailedSave (getSettingsFile(), "The shared settings");
    // Its link leads to no file: tried again at each round, written once it leads to one, or nowhere.
    if (linkLeadsToNoFile (getSettingsFile()) && writesSoon.has_value())
        writesSoon->changed();
}

void MySharedData::takeOthersSettings()
{
    // Another copy of the plug-in, or another host, may have saved since this one read or saved: its values
    // stand wherever this one changed nothing.
    const auto file = getSettingsFile();
    if (! isRegularFile (file) || ! isReadablePropertiesFile (file))
        return;

    auto options = settingsOptions (getCurrentProductName());
    options.doNotSave = true;
    juce::PropertiesFile onDisk (file, options);
    const auto theirs = onDisk.getAllProperties();
    const auto ours = propertiesFile->getAllProperties();

    const auto unchangedHere = [&] (const juce::String& key) {
        return ours.containsKey (key) == settingsAsSaved.containsKey (key) && ours[key] == settingsAsSaved[key];
    };
    for (const auto& key : theirs.getAllKeys())
        if (unchangedHere (key) && ours[key] != theirs[key])
            propertiesFile->setValue (key, theirs[key]);
    for (const auto& key : settingsAsSaved.getAllKeys())
        if (unchangedHere (key) && ! theirs.containsKey (key))
            propertiesFile->removeValue (key);
}

juce::ApplicationCommandManager& MySharedData::getCommandManager()
{
    if (commandManager == nullptr)
    {
        StyleSheet::getDefault(); // the commands open windows
        commandManager = std::make_unique<juce::ApplicationCommandManager>();
        commandManager->registerAllCommandsForTarget (this);
        commandManager->setFirstCommandTarget (this);
    }
    return *commandManager;
}

bool MySharedData::areWaitingArchivesInstalled() const
{
    return waitingArchives == nullptr || ! waitingArchives->isThreadRunning();
}

void MySharedData::readUserData()
{
    const auto file = getUserDataFile();
    if (! file.existsAsFile())
        writeFileAtomically (file, "", 0, privateFileMode); // written where a link leads: a link to a file yet to be made stays
    else
        keepToOwner (file);

    juce::String why;
    auto tree = readValueTreeSafely (file, maxUserFileSize, valueTreeFileLimits, &why);

    if (! tree.isValid())
    {
        // Keep what we could not read (it may hold the account: for the user alone): the next save replaces
        // the file with a fresh tree. A link to no file is the user's, left as it is: no save writes through it.
        if (const auto kept = linkLeadsToNoFile (file) ? juce::File() : setAsideUnreadableFile (file, "The user file (" + why + ")");
            kept != juce::File())
            keepToOwner (kept);
        tree = juce::ValueTree ("userData");
    }

    // A password that an older version or another tool stored leaves the file at the first write, which comes soon;
    // so does an earlier version's form: the merge measures the change from the file as it was read.
    const bool heldSecrets = removeSecrets (tree);
    userFile.setBase (tree);
    const bool moved = giveServicePart (tree);
    userData = tree;
    userData.addListener (&userTreeWatch);
    if (heldSecrets || moved)
        writesSoon->changed();
}

juce::File MySharedData::getUserDataFile()
{
    return settingsDir.getChildFile ("user");
}

juce::File MySharedData::getSettingsFile()
{
    return settingsDir.getChildFile (productName() + ".settings");
}

juce::String MySharedData::getCurrentProductName() const
{
    return productName();
}

juce::ValueTree MySharedData::getProductNode()
{
    return userData.getOrCreateChildWithName (getCurrentProductName().retainCharacters (nodeNameCharacters), nullptr);
}

juce::String MySharedData::getEmail() const
{
    return servicepart::has (userData, "email") ? servicepart::get (userData, "email").toString() : signedOutEmail;
}

int MySharedData::getUserId() const
{
    return toIntChecked (servicepart::get (userData, "id")).value_or (-1); // a damaged or hostile id is no user
}

juce::String MySharedData::getUserName() const
{
    if (servicepart::has (userData, "name"))
        return servicepart::get (userData, "name").toString();
    if (servicepart::has (userData, "user_name"))
        return servicepart::get (userData, "user_name").toString();
    return {};
}

bool MySharedData::update_OV_UserData (juce::ValueTree record, UserRecord kind)
{
    if (! record.isValid() || record == userData)
        return false;

    const auto type = kind == UserRecord::account ? servicepart::account : servicepart::info;
    juce::ValueTree kept (type);
    kept.copyPropertiesAndChildrenFrom (record, nullptr);
    removeSecrets (kept);

    // Judged as the file would hold it: one its reader refuses would lose every later change of the tree with it.
    auto whole = userData.createCopy();
    auto service = whole.getOrCreateChildWithName (servicepart::node, nullptr);
    if (kind == UserRecord::account)
        service.removeAllChildren (nullptr);
    service.removeChild (service.getChildWithName (type), nullptr);
    service.appendChild (kept.createCopy(), nullptr);
    if (! mayKeepUserTree (whole))
    {
        displayMessageWindow (juce::String ("The service's record of your account was refused: it holds more than the user file keeps.")
                              + (kind == UserRecord::account ? " You are not signed in." : ""));
        return false;
    }

    // In place, property by property: whoever listens to the tree hears what changed.
    auto ours = userData.getOrCreateChildWithName (servicepart::node, nullptr);
    if (kind == UserRecord::account)
        ours.removeChild (ours.getChildWithName (servicepart::info), nullptr);
    auto target = ours.getOrCreateChildWithName (type, nullptr);
    takeProperties (target, kept);
    target.removeAllChildren (nullptr);
    for (const auto& child : kept)
        target.appendChild (child.createCopy(), nullptr);
    return true;
}

void MySharedData::signOut()
{
    takePersonsPart (userData, juce::ValueTree (userData.getType()));
}

juce::StringArray MySharedData::getAdminAccounts() const
{
    if (propertiesFile == nullptr || ! propertiesFile->containsKey (adminAccountsKey))
        return builtInAdminAccounts;

    juce::StringArray accounts;
    accounts.addTokens (propertiesFile->getValue (adminAccountsKey), ",; \t\r\n", {});
    accounts.trim();
    accounts.removeEmptyStrings();
    return accounts;
}

bool MySharedData::isUserAdmin() const
{
    const auto email = getEmail().trim();
    if (email.isEmpty() || email.equalsIgnoreCase (signedOutEmail))
        return false;

    for (const auto& account : getAdminAccounts())
        if (email.equalsIgnoreCase (account))
            return true;

    return false;
}

LibraryManager* MySharedData::getLibrary()
{
    while (! libraryLock.tryEnter())
        juce::Thread::sleep (100);

    // The library's constructor waits for no other thread (its message-thread steps are posted), so a
    // first use on a worker and another on the message thread cannot hang each other here.
    if (library == nullptr)
        library = std::make_unique<LibraryManager>();

    auto* result = library.get();
    libraryLock.exit();
    return result;
}

bool MySharedData::saveUserData()
{
    return saveUserDataAt (juce::Time::getMillisecondCounter());
}

bool MySharedData::saveUserDataAt (juce::uint32 millisecondCounter)
{
    if (millisecondCounter < 10000)
        return false;

    // The file keeps the last folder beside the tree; the tree itself is left as it is (a write comes soon after
    // any change of it, and is no change of its own).
    auto stored = userData.createCopy();
    stored.setProperty ("directory", lastDirectory.getFullPathName(), nullptr);
    // It holds the account: readable by the user alone. What another copy of the plug-in stored since it was
    // read stays.
    juce::String why;
    accountFromElsewhere = {};
    if (userFile.write (stored, &why))
    {
        // Another copy signed in or out since: this one follows the file.
        if (accountFromElsewhere.isValid())
            takePersonsPart (userData, std::exchange (accountFromElsewhere, {}));
        return true;
    }

    // Another copy was writing it: the next round tries again, no failure to tell.
    if (! userFile.isWaitingForLock())
        reportFailedSave (getUserDataFile(), "The user file", why);
    // Its link leads to no file: tried again at each round, written once it leads to one, or nowhere.
    if (userFile.isWaitingForAFile() && writesSoon.has_value())
        writesSoon->changed();
    return false;
}

//==============================================================================
void MySharedData::setDeviceRateAndBlockSize (double sampleRate, int blockSize) noexcept
{
    deviceSampleRate.store (sampleRate, std::memory_order_relaxed);
    deviceBlockSize.store (blockSize, std::memory_order_relaxed);
}

//==============================================================================
void MySharedData::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (propertiesFile != nullptr && source == propertiesFile.get())
    {
        if (writesSoon.has_value())
            writesSoon->changed();
        return;
    }

    if (deviceManager != nullptr && source == deviceManager.get())
    {
        const auto current = deviceManager->getAudioDeviceSetup();
        if (current.sampleRate == 0.0)
            return;

        deviceSetup.outputDeviceName = current.outputDeviceName;
        deviceSetup.inputDeviceName = current.inputDeviceName;
        deviceSetup.sampleRate = current.sampleRate;
        deviceSetup.bufferSize = current.bufferSize;
        setDeviceRateAndBlockSize (current.sampleRate, current.bufferSize);
        deviceSetup.inputChannels = current.inputChannels;
        deviceSetup.useDefaultInputChannels = current.useDefaultInputChannels;
        deviceSetup.outputChannels = current.outputChannels;
        deviceSetup.useDefaultOutputChannels = current.useDefaultOutputChannels;

        midiInputs = juce::MidiInput::getAvailableDevices();
        midiOutputs = juce::MidiOutput::getAvailableDevices();

        midiInputBuffers.clear();
        for (int i = 0; i < midiInputs.size(); ++i)
            midiInputBuffers.add (new juce::MidiBuffer());

        midiOutputBuffers.clear();
        for (int i = 0; i < midiOutputs.size(); ++i)
            midiOutputBuffers.add (new juce::MidiBuffer());

        if (audioSource != nullptr)
            audioSource->prepareToPlay (deviceSetup.bufferSize, deviceSetup.sampleRate);
        return;
    }

    if (source == &knownPluginList)
        savePluginList();
}

void MySharedData::savePluginList()
{
    pluginListWaitsForAFile = false;
    const auto xml = knownPluginList.createXml();
    if (xml == nullptr)
        return;

    const auto text = xml->toString();
    if (const auto file = appDir.getChildFile ("plugins_nonNative.xml"); ! writeFileAtomically (file, text.toRawUTF8(), text.getNumBytesAsUTF8()))
    {
        reportFailedSave (file, "The plug-in list");
        // Its link leads to no file: tried again at each round, written once it leads to one, or nowhere.
        pluginListWaitsForAFile = linkLeadsToNoFile (file);
        if (pluginListWaitsForAFile && writesSoon.has_value())
            writesSoon->changed();
    }
}

juce::ApplicationCommandTarget* MySharedData::getNextCommandTarget()
{
    return nullptr;
}

void MySharedData::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    commands.add (managePluginsCommand);
    commands.add (downloadPluginsCommand);
}

void MySharedData::getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    if (commandID == managePluginsCommand)
        result.setInfo ("Manage Plugins", "Manage the plugin list", "General", 0);
    else if (commandID == downloadPluginsCommand)
        result.setInfo ("Download Plugins", {}, "General", 0);
}

bool MySharedData::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    switch (info.commandID)
    {
        case managePluginsCommand:
            StyleSheet::getDefault();
            new PluginListWindow(); // deletes itself when closed
            return true;

        case downloadPluginsCommand:
            platform::launchUrl (productsPage);
            return true;

        default:
            return false;
    }
}
} // namespace vexley
