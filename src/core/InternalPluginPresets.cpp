// InternalPlugin: preset files (reading, saving, finding, filing), loading by name with the download of missing
// presets, stepping, packs and the quick pass over the preset list.

#include "core/InternalPlugin.h"
#include "core/PresetKeys.h"

#include "foundation/FileNameText.h"
#include "foundation/MessageSink.h"
#include "foundation/OutsideNumbers.h"
#include "foundation/RegularFiles.h"
#include "foundation/TextForms.h"
#include "foundation/Shared.h"
#include "foundation/TextCharacters.h"
#include "foundation/TextHash.h"
#include "foundation/TextNestingScanner.h"
#include "foundation/ValueTreeReader.h"
#include "service/DownloadNaming.h"
#include "service/Endpoints.h"
#include "service/ServiceAddress.h"

#include <algorithm>
#include <cstring>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

namespace vexley
{
using namespace presetKeys;
namespace
{
const juce::Identifier legacyPresetNameKey { "presetName" };

/** The characters of the name that the framework's file-name cleaning would drop, each once, in the order
    typed and quoted: a name holding one would be saved as another name, perhaps one already there. */
juce::StringArray charactersNoFileNameHolds (const juce::String& name)
{
    juce::StringArray found;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (const auto c = juce::String::charToString (*p); ! isControlCharacter (*p) && juce::File::createLegalFileName (c).isEmpty())
            found.addIfNotAlreadyThere (c == "\"" ? "'\"'" : "\"" + c + "\"");
    return found;
}

/** "a", "a or b", "a, b or c". */
juce::String asChoice (const juce::StringArray& items)
{
    if (items.size() < 2)
        return items.joinIntoString ({});
    return juce::StringArray (items.begin(), items.size() - 1).joinIntoString (", ") + " or " + items[items.size() - 1];
}

const juce::String userPack { "User" };
const juce::String corePack { "Core" };

/** A preset file whose name shows as the name looked for. */
struct FoundPreset
{
    juce::File file;
    std::filesystem::file_time_type time;
    bool exact; // its name is the name looked for itself
};

/** Every file (not folder; links followed) below the folder, at any depth, whose name without ".fx" shows as name
    does (shownFileName: composed, a stray byte as its Latin-1 letter), in listing order. Links to folders are not
    walked. */
std::vector<FoundPreset> findPresetFilesShownAs (const juce::File& folder, const juce::String& name)
{
    std::vector<FoundPreset> found;
    const auto shown = shownFileName (name);
    const auto bytes = nativeNameOfText (name);
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it (nativePath (folder), error), end; ! error && it != end; it.increment (error))
    {
        const auto& path = it->path();
        if (path.extension() != ".fx")
            continue;
        const auto stem = path.stem();
        const bool exact = stem.native() == bytes;
        if (! exact && shownFileName (textOfNativeName (stem.native())) != shown)
            continue;

        std::error_code entryError;
        const auto status = std::filesystem::status (path, entryError);
        if (! entryError && std::filesystem::exists (status) && ! std::filesystem::is_directory (status))
            found.push_back ({ fileOfNativePath (path), std::filesystem::last_write_time (path, entryError), exact });
    }
    return found;
}

/** Whether a preset file lies anywhere below the folder (a loop of links ends: no folder is entered twice). */
bool holdsPresetFile (const juce::File& folder)
{
    bool found = false;
    forEachFileBelow (folder, "*.fx", [&found] (const juce::File&) { return ! (found = true); });
    return found;
}

bool isInUserPack (const juce::File& file, const juce::File& pluginFolder)
{
    return file.getParentDirectory().getFileName() == userPack && file.getParentDirectory().getParentDirectory() == pluginFolder;
}

juce::String presetNameOf (const juce::ValueTree& tree)
{
    const auto name = tree.getProperty (nameKey).toString();
    return name.isNotEmpty() ? name : tree.getProperty (presetNameKey).toString();
}
} // namespace

juce::String InternalPlugin::lastDownloadAttempt;

juce::String InternalPlugin::whyNotAPresetName (const juce::String& name)
{
    if (name.trim().isEmpty())
        return "A preset needs a name.";

    juce::StringArray reasons;
    if (const auto length = name.length(); length > longestPresetName)
        reasons.add ("The name has " + juce::String (length) + " characters, and a preset's name may have "
                     + juce::String (longestPresetName) + " at most.");
    else if (const auto bytes = (int) name.getNumBytesAsUTF8(); bytes > longestPresetNameBytes)
        reasons.add ("The name takes " + juce::String (bytes) + " bytes in a file name, and a preset's name may take "
                     + juce::String (longestPresetNameBytes) + " at most (a letter beyond A to Z takes two to four).");

    if (const auto held = charactersNoFileNameHolds (name); ! held.isEmpty())
        reasons.add ("A preset name cannot hold " + asChoice (held) + ".");

    bool control = false, direction = false;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        control |= isControlCharacter (*p);
        direction |= isDirectionCharacter (*p);
    }
    if (control)
        reasons.add ("A preset name cannot hold control characters.");
    if (direction)
        reasons.add ("A preset name cannot hold direction marks or overrides, which change the order it shows in.");

    if (name.startsWithChar ('.'))
        reasons.add ("A preset name cannot begin with \".\": no list shows a file whose name begins so.");
    else if (name.startsWithChar ('~'))
        reasons.add ("A preset name cannot begin with \"~\".");

    return reasons.joinIntoString (" ");
}

juce::String InternalPlugin::comparablePresetName (const juce::String& name)
{
    // Compatibility form and case folding in one step; it also drops the invisible characters (zero-width
    // spaces and joiners, direction marks) and makes every kind of space a plain one.
    UErrorCode status = U_ZERO_ERROR;
    const auto* folding = icu::Normalizer2::getNFKCCasefoldInstance (status);
    if (U_FAILURE (status) || folding == nullptr)
        return name.trim().toLowerCase();

    const auto folded = folding->normalize (icu::UnicodeString::fromUTF8 (icu::StringPiece (name.toRawUTF8())), status);
    if (U_FAILURE (status))
        return name.trim().toLowerCase();

    std::string utf8;
    folded.toUTF8String (utf8);
    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size()).trim();
}

//==============================================================================
// Preset files
bool InternalPlugin::isSafePresetName (const juce::String& name)
{
    // With no separator in it, ".." inside a name ("Wait...") climbs nowhere; a leading dot hides the file.
    if (name.isEmpty() || name.startsWithChar ('.') || name.containsAnyOf ("/\\:") || name.startsWithChar ('~')
        || name.getNumBytesAsUTF8() > longestPresetNameBytes || juce::File::isAbsolutePath (name))
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return false; // C1 controls and direction marks only keep new names out (whyNotAPresetName)

    return true;
}

std::unique_ptr<juce::XmlElement> InternalPlugin::readPresetXml (const juce::File& file, juce::String& whyRefused)
{
    // Only a regular file is read, and never more than the cap: a FIFO would block in open and a link to a
    // device would never end.
    std::error_code error;
    const auto path = nativePath (file);
    const auto status = std::filesystem::status (path, error);

    if (error || ! std::filesystem::is_regular_file (status))
    {
        whyRefused = "it is not a regular file";
        return nullptr;
    }

    const auto size = std::filesystem::file_size (path, error);
    if (error || size > (std::uintmax_t) maxPresetFileBytes)
    {
        whyRefused = "it is larger than 32 MiB";
        return nullptr;
    }

    // Opened without blocking and checked again on the descriptor: a pipe swapped in meanwhile is refused.
    juce::MemoryBlock bytes;
    if (! readRegularFile (path.c_str(), maxPresetFileBytes, bytes))
    {
        whyRefused = "it cannot be read";
        return nullptr;
    }

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());

    // The scanner says what is wrong with the text (no root element, a DOCTYPE, nesting too deep).
    juce::String why;
    auto xml = parseXmlWithinLimits (text, xmlFileLimits, &why);
    if (xml == nullptr)
        whyRefused = "it is not a preset file (" + why + ")";

    return xml;
}

juce::String InternalPlugin::readPresetFile (const juce::File& file, juce::ValueTree& tree, juce::MemoryBlock& state)
{
    juce::String why;
    const auto xml = readPresetXml (file, why);
    if (xml == nullptr)
        return why;

    tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid() || xml->getNumAttributes() == 0)
        return "it is not a preset file (its root element holds nothing)";

    state.reset();
    state.loadFromHexString (tree.getProperty (stateKey).toString());
    return state.isEmpty() ? "it holds no state" : juce::String();
}

InternalPlugin::SetAside InternalPlugin::setPresetFileAside (const juce::File& file)
{
    // Only the user's own preset folder is ours to change: a folder that a link leads to elsewhere (another disk,
    // someone else's files) is read, never renamed in.
    if (! resolvesInside (file.getParentDirectory(), presetDir) && file.getParentDirectory() != presetDir)
        return { {}, "it is left where it is, outside the plug-in's own folder \"" + presetDir.getFullPathName() + "\"" };

    // As the framework names a free sibling ("x.fx.broken", "x.fx2.broken"…), asking the system by the name's bytes:
    // an older file set aside is never replaced.
    std::error_code error;
    const auto taken = [&error] (const juce::File& f) {
        const auto type = std::filesystem::symlink_status (nativePath (f), error).type();
        return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
    };
    auto target = file.getSiblingFile (file.getFileName() + ".broken");
    for (int number = 2; taken (target); ++number)
        target = file.getSiblingFile (file.getFileName() + juce::String (number) + ".broken");

    // rename () moves a link or a FIFO itself, without opening it.
    std::filesystem::rename (nativePath (file), nativePath (target), error);
    if (error)
        return { {}, "it could not be set aside (" + juce::String (error.message()) + ")" };

    // Not the user's removal: the factory's copy of the preset comes back at the next start.
    forgetFactoryCopyOf (file);
    return { target, "it was set aside as \"" + target.getFullPathName() + "\"" };
}

bool InternalPlugin::movePresetFile (const juce::File& file, const juce::File& destination)
{
    std::error_code error;
    std::filesystem::rename (nativePath (file), nativePath (destination), error);
    if (! error)
        return true;
    if (error != std::errc::cross_device_link || ! copyFileAtomically (file, destination))
        return false;
    file.deleteFile();
    return true;
}

juce::File InternalPlugin::getPluginPresetFolder() const
{
    return presetDir.getChildFile (juce::File::createLegalFileName (getName()));
}

namespace
{
/** Refreshes the plug-in's preset list once the library has installed content (posted: the library tells its
    listeners under its own lock). */
struct PresetListRefresher : LibraryManager::ContentListener
{
    explicit PresetListRefresher (InternalPlugin& p) : plugin (&p) {}

    void libraryContentInstalled() override
    {
        juce::MessageManager::callAsync ([weak = plugin] {
            if (auto* p = weak.get())
                p->refreshPresetsTree (false);
        });
    }

    juce::WeakReference<InternalPlugin> plugin;
};
} // namespace

juce::ValueTree InternalPlugin::bindPresetList()
{
    const juce::ScopedLock ml (metaLock);

    if (! presetListBound)
    {
        auto* library = sharedData->getLibrary();
        presetsTree = library->getPresetsListFor (getName());
        presetListBound = true;

        contentListener = std::make_unique<PresetListRefresher> (*this);
        library->addContentListener (contentListener.get());
    }

    return presetsTree;
}

juce::File InternalPlugin::getFileForPreset (const juce::String& name)
{
    // The name is only compared with the names the folder lists, never made a path: "~", ":" and "\\" are letters.
    if (name.isEmpty() || name.startsWithChar ('.') || name.containsChar ('/'))
        return {};

    // A name the list took from a file finds that file: one that only shows as it does (the other Unicode form of
    // it, say) counts only when none has exactly that name.
    const auto found = findPresetFilesShownAs (getPluginPresetFolder(), name);
    const bool anyExact = std::any_of (found.begin(), found.end(), [] (const FoundPreset& f) { return f.exact; });

    // Older duplicates in other packs stay on disk (they are the user's files); the newest is the one of the name.
    const FoundPreset* kept = nullptr;
    for (const auto& candidate : found)
        if ((candidate.exact || ! anyExact) && (kept == nullptr || candidate.time > kept->time))
            kept = &candidate;

    return kept != nullptr ? kept->file : juce::File();
}

bool InternalPlugin::isPresetFileNamed (const juce::File& file, const juce::String& name)
{
    return existsAsNonFolder (file) && shownFileName (file.getFileNameWithoutExtension()) == composedText (name);
}

juce::File InternalPlugin::getFileToSave (const juce::String& name, const juce::String& pack)
{
    const auto folder = getPluginPresetFolder().getChildFile (pack);
    juce::File loaded;
    {
        const juce::ScopedLock ml (metaLock); // a host thread saves while the message thread loads
        loaded = requestedPresetFile;
    }
    if (loaded.getParentDirectory() == folder && isPresetFileNamed (loaded, name))
        return loaded;
    return fileNamedIn (folder, name + ".fx");
}

bool InternalPlugin::saveCurrentPreset()
{
    if (isLoading())
        return false;

    const juce::ScopedLock sl (loadSaveLock);

    {
        const juce::ScopedLock ml (metaLock);
        metaTree.setProperty (productNameKey, getName(), nullptr);
        metaTree.setProperty (productVersionKey, juce::String (presetProductVersion, 2), nullptr);
    }

    juce::MemoryBlock bytes;
    getStateInformation (bytes);
    const auto hex = juce::String::toHexString (bytes.getData(), (int) bytes.getSize(), 1);

    juce::ValueTree preset (presetType);
    {
        const juce::ScopedLock ml (metaLock);

        if (metaTree.isValid())
            preset.appendChild (metaTree.getOrCreateChildWithName (assetType, nullptr).createCopy(), nullptr);

        for (int i = 0; i < metaTree.getNumProperties(); ++i)
        {
            const auto key = metaTree.getPropertyName (i);
            preset.setProperty (key, metaTree.getProperty (key), nullptr);
        }
    }

    // This instance's flag, in the place the shared entry keeps it.
    if (preset.hasProperty (dirtyKey))
        preset.setProperty (dirtyKey, isDirty(), nullptr);

    if (hex.isEmpty())
        return false;

    preset.setProperty (stateKey, hex, nullptr);

    const auto name = presetNameOf (preset);
    if (name.isEmpty())
        return false;

    preset.setProperty (presetNameKey, name, nullptr);

    auto pack = userPack;
    if (sharedData->isUserAdmin())
    {
        pack = preset.getProperty (packKey).toString();
        if (pack.isEmpty())
            pack = corePack;
    }

    const auto folder = getPluginPresetFolder();
    const auto target = isSafePresetName (pack) ? getFileToSave (name, pack) : juce::File();

    auto refuse = [&] (const juce::String& why) {
        displayMessageWindow ("Preset \"" + name + "\" could not be saved: " + why);
        return false;
    };

    // Names come from files and the service: a new one that would be hidden, or show as another, is refused with
    // its reason; one that would leave the plug-in folder is no file name. A preset's own file, listed, is written
    // over whatever its name holds.
    const bool ownFile = isPresetFileNamed (target, name);
    if (const auto why = whyNotAPresetName (name); why.isNotEmpty() && ! ownFile)
        return refuse (why);
    if (! ((ownFile || isSafePresetName (name)) && isSafePresetName (pack) && target.isAChildOf (folder)))
        return refuse ("its name cannot be a file name");

    const auto xml = preset.createXml();
    if (xml == nullptr)
        return refuse ("it could not be written");

    // What the program's own reader would refuse is never written.
    if (const auto scan = scanXmlText (xml->toString(), xmlFileLimits); ! scan.accepted)
        return refuse ("it holds more than a preset file may (" + scan.reason + ")");

    // Written whole beside the target and renamed over it; the other copies go only once it is there.
    if (! writeFileAtomically (target, [&] (juce::OutputStream& out) { xml->writeTo (out); return true; }))
        return refuse ("the file could not be written");

    // The newest of its name, also when its bytes were already there.
    std::error_code timeError;
    std::filesystem::last_write_time (nativePath (target), std::filesystem::file_time_type::clock::now(), timeError);

    sendChangeMessage();
    return true;
}

void InternalPlugin::addPreset (juce::File file)
{
    const auto folder = getPluginPresetFolder();
    juce::String why;
    const auto xml = readPresetXml (file, why);

    // A file of the plug-in folder that is no preset is set aside; one from elsewhere stays the user's own.
    const auto refuse = [&] (const juce::String& reason) {
        const auto said = "The preset file \"" + file.getFullPathName() + "\" could not be added: " + reason;
        displayMessageWindow (said + "; " + (file.isAChildOf (folder) ? setPresetFileAside (file).whatBecameOfIt : "it is left where it is") + ".");
    };

    if (xml == nullptr)
    {
        {
            const juce::ScopedLock ml (metaLock);
            auto list = presetsTree;
            const auto entry = list.getChildWithProperty (nameKey, file.getFileNameWithoutExtension());
            if (entry.isValid() && entry != metaTree)
                list.removeChild (entry, nullptr);
        }

        refuse (why);
        return;
    }

    if (xml->getNumAttributes() == 0)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid() || tree.getNumProperties() == 0)
    {
        refuse ("it is not a preset file (its root element holds nothing)");
        return;
    }

    auto name = composedText (tree.getProperty (nameKey).toString());
    if (name.isEmpty())
        name = shownFileName (file.getFileNameWithoutExtension());

    auto pack = tree.getProperty (packKey).toString();
    if (! isSafePresetName (pack))
        pack = userPack;

    // A file directly in the plug-in folder (a download) moves into its pack; one from elsewhere is copied in,
    // the user's original staying where it was.
    auto finalFile = file;
    if (file.getParentDirectory().getFullPathName().equalsIgnoreCase (folder.getFullPathName()))
    {
        const auto destination = folder.getChildFile (pack).getChildFile (file.getFileName());

        // A download (the service's copy, fetched again at will) never takes the place of the user's own
        // preset: that file stays, and is the one listed.
        if (isInUserPack (destination, folder) && destination.exists())
        {
            file.deleteFile();
            addPreset (destination);
            return;
        }

        if (destination.getParentDirectory().createDirectory() && movePresetFile (file, destination))
            finalFile = destination;
    }
    else if (! file.isAChildOf (folder) && isSafePresetName (name))
    {
        // Copied whole under a temporary name and renamed in: a scan meanwhile must never meet a half-written
        // preset, which it would set aside as broken.
        const auto destination = folder.getChildFile (pack).getChildFile (name + ".fx");
        if (copyFileAtomically (file, destination))
            finalFile = destination;
    }

    {
        bindPresetList();
        auto entry = getMetaForPreset (name);
        const juce::ScopedLock ml (metaLock);
        replaceEntryWithPreset (entry, tree);
        entry.setProperty (nameKey, name, nullptr);
        entry.setProperty (pathKey, finalFile.getFullPathName(), nullptr);
        entry.setProperty (packKey, finalFile.getParentDirectory().getFileName(), nullptr);
    }

    refreshPresetsTree (false);
}

void InternalPlugin::refreshPresetFromFile (const juce::String& name)
{
    const auto file = getFileForPreset (name);

    if (file.existsAsFile())
    {
        addPreset (file);
        sendChangeMessage();
    }
}

//==============================================================================
// Loading
void InternalPlugin::refuseLoad (const juce::String& name, const juce::File& file, const juce::String& why)
{
    // The file is kept for the user to look at, out of the list's way; the current preset stays.
    displayMessageWindow ("Preset \"" + name + "\" could not be loaded: " + why + "; " + setPresetFileAside (file).whatBecameOfIt + ".");
}

bool InternalPlugin::loadPreset (const juce::String& askedName, bool)
{
    // The name as it is shown and compared; the file is looked for by the name as asked, so that a name the list
    // took from a file finds that very file.
    const auto name = shownFileName (askedName);
    if (name.isEmpty())
        return false;

    auto file = getFileForPreset (askedName);

    if (name == requestedPresetName || name == getCurrentPresetName())
        return false;

    // Only this preset's own download holds the load back.
    const auto downloadTarget = getLocalFileForDownload (endpoints::presetDownload (name, getName()).url);
    if (downloadTarget != juce::File() && api.isDownloading (downloadTarget))
        return false;

    // The factory content reaches the user's folder before the first default preset plays: at a new user's first
    // start, and at any later start whose factory copy is not whole (a full disk or a quit cut it short, or the
    // factory gained a preset). The searcher's own copy comes only after a whole pass, which a short session
    // never sees.
    if (isTopLevel && name == defaultPresetName && ! presetSearcher->assetsCopied.load() && isFactoryCopyIncomplete()
        && ! presetSearcher->assetsCopied.exchange (true))
    {
        copyAssets();
        refreshPresetsTree (true);
        file = getFileForPreset (askedName);
    }

    if (existsAsNonFolder (file) && applyPresetFile (name, file))
        return true;

    // Missing, or set aside as unreadable: asked for from the service, not again while that request runs.
    if (mayAskForDownload (name) && isSafePresetName (name) && serviceURL (endpoints::presetDownloadPath).isWellFormed())
    {
        noteDownloadAttempt (name);
        requestedPresetName = name;
        {
            const juce::ScopedLock ml (metaLock);
            requestedPresetFile = juce::File();
        }
        pendingDownloadName = name;
        api.downloadPreset (name, this);
    }

    return false;
}

bool InternalPlugin::loadPresetFile (const juce::File& file)
{
    const auto name = shownFileName (file.getFileNameWithoutExtension());
    if (name.isEmpty() || ! file.isAChildOf (getPluginPresetFolder()))
        return false;

    // Gone since it was listed: the preset of its name, as a name finds it.
    if (! existsAsNonFolder (file))
        return loadPreset (name);

    // Files whose names show alike are told apart by the file.
    if (file == requestedPresetFile && (name == requestedPresetName || name == getCurrentPresetName()))
        return false;

    return applyPresetFile (name, file);
}

bool InternalPlugin::loadPresetEntry (const juce::ValueTree& entry, const juce::String& name)
{
    // A path from elsewhere (a service's record may hold one) names no preset here.
    const auto path = entry.getProperty (pathKey).toString();
    if (path.endsWith (".fx") && isStrictlyBelow (path, getPluginPresetFolder().getFullPathName()))
        return loadPresetFile (juce::File (path));
    return loadPreset (name);
}

bool InternalPlugin::applyPresetFile (const juce::String& name, const juce::File& file)
{
    juce::ValueTree tree;
    juce::MemoryBlock bytes;
    auto why = readPresetFile (file, tree, bytes);

    if (why.isEmpty())
    {
        juce::ValueTree previousMeta;
        auto entry = getMetaForPreset (name);
        {
            const juce::ScopedLock ml (metaLock);
            previousMeta = metaTree;
            metaTree = entry;
        }
        ownDirty = -1;

        if (setStateFromData (bytes.getData(), (int) bytes.getSize(), false))
        {
            requestedPresetName = name;
            {
                const juce::ScopedLock ml (metaLock);
                requestedPresetFile = file;
            }

            const float fileVersion = (float) outsideDouble (tree.getProperty (productVersionKey, -1.0f));
            if (fileVersion == -1.0f || fileVersion + 0.1f < presetProductVersion - 0.001f)
                refreshPresetMeta (false);

            float knownVersion = 0.0f;
            {
                const juce::ScopedLock ml (metaLock);
                knownVersion = (float) outsideDouble (metaTree.getProperty (productVersionKey, 0.0f));
            }
            if (knownVersion > fileVersion && knownVersion != 0.0f)
                downloadPreset (name);

            tree.removeProperty (stateKey, nullptr);
            updateMetadata (tree);
            updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
            sendChangeMessage();
            return true;
        }

        {
            const juce::ScopedLock ml (metaLock);
            metaTree = previousMeta;
        }
        why = "its state is not one of " + getName();
    }

    refuseLoad (name, file, why);
    return false;
}

juce::uint32 InternalPlugin::lastDownloadAttemptMs = 0;

bool InternalPlugin::mayAskForDownload (const juce::String& name) const
{
    return name != lastDownloadAttempt || juce::Time::getMillisecondCounter() - lastDownloadAttemptMs >= downloadRetryMs;
}

void InternalPlugin::noteDownloadAttempt (const juce::String& name)
{
    lastDownloadAttempt = name;
    lastDownloadAttemptMs = juce::Time::getMillisecondCounter();
    ownDownloadAttempt = name;
}

void InternalPlugin::forgetOwnDownloadAttempt()
{
    if (ownDownloadAttempt.isNotEmpty() && ownDownloadAttempt == lastDownloadAttempt)
        lastDownloadAttempt.clear();
    ownDownloadAttempt.clear();
}

void InternalPlugin::downloadPreset (const juce::String& name)
{
    if (! mayAskForDownload (name) || ! isSafePresetName (name))
        return;

    const auto request = endpoints::presetDownload (name, getName());
    if (request.isEmpty())
        return;

    noteDownloadAttempt (name);

    // The local copy stays where it is, and loads, until the whole new file has arrived beside it; a file of
    // the user's own pack is never replaced by a download.
    const auto local = getFileForPreset (name);
    if (local.existsAsFile() && ! isInUserPack (local, getPluginPresetFolder()))
    {
        const auto incoming = local.getSiblingFile (local.getFileName() + incomingSuffix);
        incoming.deleteFile(); // left by an instance that closed before swapping it in
        api.addDownload (request.url, incoming);
        return;
    }

    api.downloadPreset (name, this);
}

void InternalPlugin::finishPresetReplacement (const juce::File& incoming, bool succeeded)
{
    const auto local = incoming.getSiblingFile (incoming.getFileName().dropLastCharacters ((int) std::strlen (incomingSuffix)));
    const auto name = local.getFileNameWithoutExtension();

    if (! incoming.isAChildOf (getPluginPresetFolder()))
        return;

    juce::String why;
    const bool arrived = succeeded && incoming.existsAsFile() && incoming.getSize() > 0 && readPresetXml (incoming, why) != nullptr;

    // One rename swaps the whole new file in: the preset is never missing, nor half written.
    std::error_code error;
    if (arrived)
        std::filesystem::rename (nativePath (incoming), nativePath (local), error);

    if (! arrived || error)
    {
        // What a failed download finds there is not ours to delete.
        if (succeeded)
            incoming.deleteFile();
        if (lastDownloadAttempt == name)
            lastDownloadAttempt.clear();
        displayMessageWindow ("Preset \"" + name + "\" could not be updated; the local copy stays");
        return;
    }

    refreshPresetFromFile (name);
}

juce::String InternalPlugin::getCurrentPresetName()
{
    const juce::ScopedLock ml (metaLock);

    // As the name is drawn and compared, also when a host's state or an older file kept it decomposed.
    for (const auto* key : { &nameKey, &presetNameKey })
    {
        const auto text = metaTree.getProperty (*key).toString();
        if (text.isNotEmpty())
            return composedText (text);
    }

    return composedText (metaTree.getProperty (legacyPresetNameKey).toString());
}

juce::ValueTree InternalPlugin::getMetaForPreset (const juce::String& requested)
{
    auto list = bindPresetList();
    auto name = requested;
    const auto current = getCurrentPresetName();

    if (name.equalsIgnoreCase (current) && name != current)
        name = current;

    const juce::ScopedLock ml (metaLock);
    auto entry = list.getChildWithProperty (nameKey, name);

    if (! entry.isValid())
    {
        entry = juce::ValueTree (presetType);
        entry.setProperty (nameKey, name, nullptr);
        list.appendChild (entry, nullptr);
    }

    return entry;
}

juce::Array<juce::ValueTree> InternalPlugin::getMetaForPresets (const juce::StringArray& requested)
{
    auto list = bindPresetList();
    const auto current = getCurrentPresetName();

    juce::Array<juce::ValueTree> entries;
    entries.ensureStorageAllocated (requested.size());

    const juce::ScopedLock ml (metaLock);

    // The first entry of each exact name, as a search from the front would find it.
    TextMap<juce::ValueTree> byName;
    byName.reserve ((size_t) list.getNumChildren());
    for (auto child : list)
        byName.emplace (child.getProperty (nameKey).toString(), child);

    for (auto name : requested)
    {
        if (name.equalsIgnoreCase (current) && name != current)
            name = current;

        auto found = byName.find (name);
        if (found == byName.end())
        {
            juce::ValueTree entry (presetType);
            entry.setProperty (nameKey, name, nullptr);
            list.appendChild (entry, nullptr);
            found = byName.emplace (name, entry).first;
        }
        entries.add (found->second);
    }

    return entries;
}

juce::ValueTree InternalPlugin::getPresetMetaData()
{
    const juce::ScopedLock ml (metaLock);
    return metaTree;
}

bool InternalPlugin::isDirty()
{
    if (const int own = ownDirty.load(); own >= 0)
        return own != 0;

    const juce::ScopedLock ml (metaLock);
    const auto value = metaTree.getProperty (dirtyKey);
    return value.isVoid() || (bool) value;
}

void InternalPlugin::setDirty (bool dirty)
{
    {
        const juce::ScopedLock ml (metaLock);

        if (! metaTree.isValid())
            return;

        ownDirty = dirty ? 1 : 0;
        metaTree.setProperty (dirtyKey, dirty, nullptr);
    }

    // The host and the worker read a parked state without the lock: it is replaced by a copy with the flag,
    // never written into while they may hold it.
    {
        const juce::ScopedLock sl (stateTreeLock);
        auto flagged = stateTree.createCopy();
        flagged.setProperty (dirtyKey, dirty, nullptr);
        stateTree = flagged;
    }

    sendChangeMessage();
}

//==============================================================================
// Navigation and packs
void InternalPlugin::nextPreset()
{
    stepPreset (1);
}

void InternalPlugin::prevPreset()
{
    stepPreset (-1);
}

void InternalPlugin::setPreset (int index)
{
    juce::String name;
    {
        const juce::ScopedLock ml (metaLock);
        name = presetNames[index];
    }

    if (name.isNotEmpty())
        loadListedPreset (name);
}

bool InternalPlugin::loadListedPreset (const juce::String& listedName)
{
    // An entry is a file's own name: of two files that show as one name, each entry loads its own.
    const auto file = getFileForPreset (listedName);
    return existsAsNonFolder (file) ? loadPresetFile (file) : loadPreset (listedName);
}

void InternalPlugin::stepPreset (int direction)
{
    auto names = getPresetNames();

    if (names.isEmpty())
    {
        refreshPresetsTree (true);
        names = getPresetNames();
    }

    const int size = names.size();

    if (size == 0)
        return;

    // The entry of the file current (entries are names as the files spell them), else the first that shows as
    // the current name (a host's state names it). A name not in the list counts as standing just before the
    // first: "next" goes to the first name, "previous" to the second-to-last.
    const auto currentName = getCurrentPresetName();
    const auto fileName = requestedPresetFile.getFileNameWithoutExtension();
    int current = shownFileName (fileName).equalsIgnoreCase (currentName) ? names.indexOf (fileName) : -1;
    for (int i = 0; i < size && current < 0; ++i)
        if (shownFileName (names[i]).equalsIgnoreCase (currentName))
            current = i;
    int index = ((current + direction) % size + size) % size;

    // A preset that refuses to load is passed over, or one broken file would stop every step at itself.
    for (int tries = 0; tries < size && index != current; ++tries, index = (index + direction + size) % size)
    {
        const auto& name = names[index];

        // Loaded, or its load is already under way.
        if (loadListedPreset (name) || shownFileName (name) == requestedPresetName)
            return;
    }
}

juce::StringArray InternalPlugin::getPresetsInPack (const juce::String& pack)
{
    if (pack.isNotEmpty() && ! isSafePresetName (pack))
        return {};

    const auto folder = pack.isEmpty() ? getPluginPresetFolder() : getPluginPresetFolder().getChildFile (pack);

    // The names alone, as the folder lists them: the selector's popup asks for every pack, and a look at each
    // file's size, dates and rights would cost two system calls a preset. Hidden files and folders are not
    // presets; a link counts as what it points at.
    auto names = listNamesWithExtension (folder, ".fx");
    names.sortNatural();
    return names;
}

juce::StringArray InternalPlugin::getPresetPacks()
{
    const auto folder = getPluginPresetFolder();
    juce::StringArray packs;

    // A stray folder "pack" goes, but only while it holds no preset.
    if (const auto stray = folder.getChildFile ("pack"); stray.isDirectory() && ! holdsPresetFile (stray))
        stray.deleteRecursively();

    if (folder.isDirectory())
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findDirectories))
            packs.add (entry.getFile().getFileName());

    {
        const juce::ScopedLock ml (metaLock);
        for (const auto& child : packsTree)
            if (const auto name = child.getProperty (nameKey).toString(); name.isNotEmpty() && ! packs.contains (name))
                packs.add (name);
    }

    packs.sortNatural();
    return packs;
}

juce::StringArray InternalPlugin::getPresetNames()
{
    if (! presetListInitialised)
    {
        presetListInitialised = true;
        refreshPresetsTree (true);
        refreshPresetsTree (false);
    }

    const juce::ScopedLock ml (metaLock);
    return presetNames;
}

//==============================================================================
// The quick pass
void InternalPlugin::refreshPresetsTree (bool fromSearch)
{
    if (! fromSearch && juce::Thread::getCurrentThread() != presetSearcher.get())
        presetSearcher->requestRefresh();

    bindPresetList();

    if (presetDir.exists() && ! presetDir.isDirectory())
        presetDir.deleteFile();
    if (! presetDir.exists())
        presetDir.createDirectory();

    // One walk, names collected privately; the shared list is touched once.
    juce::StringArray found;
    std::error_code error;
    const auto folder = getPluginPresetFolder();

    if (folder.isDirectory())
    {
        for (std::filesystem::recursive_directory_iterator it (nativePath (folder), error), end; ! error && it != end; it.increment (error))
        {
            const auto& path = it->path();
            // Hidden files are no presets: an editor's or the framework's temporary copy would stay a name.
            if (path.extension() == ".fx" && ! it->is_directory (error))
                if (const auto name = textOfNativeName (path.stem().native()); name.isNotEmpty() && ! name.startsWithChar ('.'))
                    found.add (name);
        }
    }

    {
        const juce::ScopedLock ml (metaLock);
        std::unordered_set<std::string> known;
        for (const auto& name : presetNames)
            known.insert (name.toLowerCase().toStdString());

        bool added = false;
        for (const auto& name : found)
            if (known.insert (name.toLowerCase().toStdString()).second)
            {
                presetNames.add (name);
                added = true;
            }

        // In the order the names show: a stray byte sorts as its letter, a decomposed name as the composed one.
        if (added)
        {
            std::vector<std::pair<juce::String, juce::String>> byShown;
            for (const auto& name : presetNames)
                byShown.emplace_back (shownFileName (name), name);
            std::sort (byShown.begin(), byShown.end(), [] (const auto& a, const auto& b) {
                const int order = a.first.compareIgnoreCase (b.first);
                return order != 0 ? order < 0 : a.second < b.second;
            });
            presetNames.clearQuick();
            for (const auto& entry : byShown)
                presetNames.add (entry.second);
        }
    }

    sendChangeMessage();
}
} // namespace vexley
