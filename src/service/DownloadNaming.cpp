#include "service/DownloadNaming.h"

#include "foundation/RegularFiles.h"
#include "foundation/Shared.h"
#include "foundation/TextCharacters.h"
#include "foundation/TextNestingScanner.h"
#include "service/ServiceAddress.h"

#include <optional>
#include <string>

namespace vexley
{
namespace
{
constexpr int longestQueryInName = 64;

/** The longest name one file or folder may have, in UTF-8 bytes: within the file systems' 255, with room for
    the ".incoming" and ".download" that a download's part file adds. */
constexpr size_t longestName = 200;

/** The longest path below a base folder, in UTF-8 bytes. */
constexpr size_t longestSubPath = 1024;

/** Control characters (C0, DEL, C1) and the direction marks and overrides that make a name show as another. */
bool hasControlCharacter (const juce::String& text)
{
    for (auto c : text)
        if (isControlCharacter (c) || isDirectionCharacter (c))
            return true;
    return false;
}

/** Whether the URL text, its escapes decoded as the framework decodes them (once, left to right), is
    anything but well-formed UTF-8 free of control characters. Checked on the text as written: the framework
    reads an escaped NUL ("%00") and its over-long spellings ("%C0%80", "%E0%80%80") as the end of the
    unescaped text, which would leave a shorter name than the address says (two addresses naming one file). */
bool escapesUnsafeText (const juce::String& text)
{
    std::string decoded;
    for (const auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        if (*p == '%')
        {
            const auto high = juce::CharacterFunctions::getHexDigitValue ((juce::uint8) p[1]);
            const auto low = high >= 0 ? juce::CharacterFunctions::getHexDigitValue ((juce::uint8) p[2]) : -1;
            if (low >= 0)
            {
                decoded += (char) ((high << 4) | low);
                p += 2;
                continue;
            }
        }
        decoded += *p;
    }

    if (! isWellFormedUtf8 (decoded.data(), decoded.size()))
        return true;
    // The bytes first: a NUL would end the decoded text before the characters behind it are seen.
    for (const auto c : decoded)
        if ((juce::uint8) c < 0x20 || c == 0x7f)
            return true;
    return hasControlCharacter (juce::String::fromUTF8 (decoded.data(), (int) decoded.size()));
}

/** The first symbolic link on the way from base down to file (base excluded); File() when there is none. */
juce::File firstLinkBelow (const juce::File& base, const juce::File& file)
{
    juce::Array<juce::File> way;
    for (auto f = file; f.isAChildOf (base); f = f.getParentDirectory())
        way.insert (0, f);
    for (const auto& f : way)
        if (f.isSymbolicLink())
            return f;
    return {};
}

/** base / relative, or nothing when relative climbs out of base, is absolute or names base itself. With
    linkLeadingOut, a link inside base that leads out of it is let through and the first such link kept there. */
std::optional<juce::File> childInside (const juce::File& base, const juce::String& relative, juce::File* linkLeadingOut = nullptr)
{
    const auto path = relative.replaceCharacter ('\\', '/');
    if (hasControlCharacter (path) || path.startsWithChar ('/') || path.startsWithChar ('~'))
        return {};

    juce::StringArray kept;
    for (const auto& segment : juce::StringArray::fromTokens (path, "/", {}))
    {
        if (segment.isEmpty() || segment == ".")
            continue;
        // A leading dot would hide the file (or a folder and all below it) from every list.
        if (segment.startsWithChar ('.') || segment.getNumBytesAsUTF8() > longestName)
            return {};
        kept.add (segment);
    }

    const auto joined = kept.joinIntoString ("/");
    if (joined.isEmpty() || joined.getNumBytesAsUTF8() > longestSubPath || juce::File::isAbsolutePath (joined))
        return {};

    const auto result = base.getChildFile (joined);
    if (! isStrictlyBelow (result.getFullPathName(), base.getFullPathName()))
        return {};

    // The check above reads the path as written; a symbolic link already inside the folder (to a folder or a
    // file elsewhere) would still lead out of it.
    if (! resolvesInside (result, base))
    {
        if (linkLeadingOut == nullptr)
            return {};
        if (*linkLeadingOut == juce::File())
            *linkLeadingOut = firstLinkBelow (base, result);
    }

    return result;
}

/** The URL's parameters as one file-name part: "name=value&…", unsafe characters replaced, long ones
    shortened to a prefix and a hash so that the name stays within the file system's limits. */
juce::String queryForFileName (const juce::URL& url)
{
    const auto names = url.getParameterNames();
    const auto values = url.getParameterValues();

    juce::StringArray pairs;
    for (int i = 0; i < names.size(); ++i)
        pairs.add (names[i] + "=" + values[i]);

    auto text = pairs.joinIntoString ("&");

    juce::String safe;
    for (auto c : text)
        safe << (c < ' ' || c == 0x7f || juce::String ("/\\:*?\"<>|").containsChar (c) ? (juce::juce_wchar) '_' : c);

    if (safe.length() > longestQueryInName)
        safe = safe.substring (0, 40) + "-" + juce::String::toHexString ((juce::int64) text.hashCode64());

    return safe;
}

/** Eight hex digits that tell the URL's parameters apart. */
juce::String shortHashOf (const juce::URL& url)
{
    const auto query = url.getQueryString();
    return juce::String::toHexString ((juce::int64) query.hashCode64()).paddedLeft ('0', 16).getLastCharacters (8);
}

/** Step 1 of the naming rule: the URL's path after the host, cleaned and unescaped. */
juce::String cleanedSubPath (const juce::URL& url)
{
    auto path = url.getSubPath (false);
    path = path.replace ("\\", "/");
    path = path.replace ("//", "/");
    path = path.replace ("C:/", "/");
    return juce::URL::removeEscapeChars (path);
}

juce::File presetDownloadTarget (const juce::URL& url, juce::File* linkLeadingOut)
{
    const auto names = url.getParameterNames();
    const auto values = url.getParameterValues();
    const auto valueOf = [&] (const char* name) {
        const auto index = names.indexOf (name);
        return index >= 0 ? values[index] : juce::String();
    };

    const auto product = valueOf ("product_name");
    const auto preset = valueOf ("preset_name");

    if (product.equalsIgnoreCase ("SFZ"))
        return childInside (sampleBanksDir, preset, linkLeadingOut).value_or (juce::File());

    // Each name on its own, so that an absolute preset name cannot hide behind the product's folder.
    if (product.isNotEmpty() && ! childInside (presetDir, product, linkLeadingOut))
        return {};
    if (! childInside (presetDir, preset + ".fx", linkLeadingOut))
        return {};

    const auto target = childInside (presetDir, product.isEmpty() ? preset + ".fx" : product + "/" + preset + ".fx", linkLeadingOut);
    return target.value_or (juce::File());
}

juce::File localFileFor (const juce::URL& url, juce::File* linkLeadingOut)
{
    // Escapes ("%F2") decode to any bytes, and the framework's string functions read past text that is not
    // UTF-8: such an address names no file.
    for (const auto& text : { url.getParameterNames(), url.getParameterValues(), juce::StringArray (cleanedSubPath (url)) })
        for (const auto& s : text)
            if (! isWellFormedUtf8 (s) || hasControlCharacter (s))
                return {};

    // The address as written (scheme, host and path; the framework keeps the query only decoded, checked above).
    if (escapesUnsafeText (url.toString (false)))
        return {};

    const auto address = url.toString (false);

    if (const auto presetAddress = serviceURL ("presets/download_preset/");
        ! presetAddress.isEmpty() && address == presetAddress.toString (false))
        return presetDownloadTarget (url, linkLeadingOut);

    auto subPath = cleanedSubPath (url);

    if (! url.getParameterNames().isEmpty())
    {
        const auto query = queryForFileName (url);
        const auto lastSlash = subPath.lastIndexOfChar ('/');
        const auto name = subPath.substring (lastSlash + 1);

        if (name.isEmpty())
        {
            subPath << (subPath.isEmpty() || subPath.endsWithChar ('/') ? "" : "/") << query;
        }
        else
        {
            const auto dot = name.lastIndexOfChar ('.');
            const auto stem = dot > 0 ? name.substring (0, dot) : name;
            const auto extension = dot > 0 ? name.substring (dot) : juce::String();
            // A preview keeps "_p" and its extension at the end of its name, where the preview rule reads
            // them; a short hash of the query goes before that.
            const auto named = stem.endsWith ("_p") && stem.length() > 2
                                   ? stem.dropLastCharacters (2) + "-" + shortHashOf (url) + "_p"
                                   : stem + "(" + query + ")";
            subPath = subPath.substring (0, lastSlash + 1) + named + extension;
        }
    }

    if (! childInside (downloadDirectory, subPath, linkLeadingOut))
        return {}; // checked before the store prefix, so that an empty path cannot name the "API" folder

    if (address.contains ("audio-market"))
        subPath = "API/" + subPath;

    const auto candidate = childInside (downloadDirectory, subPath, linkLeadingOut);
    if (! candidate)
        return {};

    if (candidate->getFullPathName().endsWith ("_p.mp3"))
    {
        const auto stem = candidate->getFileNameWithoutExtension().dropLastCharacters (2);

        for (const auto& extension : audio_exts)
            // Joined as text: the framework would read a stem such as "~loop" as a home folder.
            if (const juce::File sibling (candidate->getParentDirectory().getFullPathName() + "/" + stem + extension);
                sibling.existsAsFile() && resolvesInside (sibling, downloadDirectory))
                return sibling;
    }

    return *candidate;
}
} // namespace

juce::URL urlOfServiceLink (const juce::String& link)
{
    return escapesUnsafeText (link) ? juce::URL() : juce::URL (link);
}

juce::File getLocalFileForDownload (const juce::URL& url)
{
    return localFileFor (url, nullptr);
}

juce::File linkKeepingOutDownload (const juce::URL& url)
{
    if (getLocalFileForDownload (url) != juce::File())
        return {};

    // Named again with links let through: a name refused only for a link on its way is told as such, since the
    // user made that link (a folder moved to another disk) and can mend it.
    juce::File link;
    return localFileFor (url, &link) != juce::File() ? link : juce::File();
}
} // namespace vexley
