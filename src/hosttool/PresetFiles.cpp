/*
 * Finds preset files on disk and extracts the plug-in state stored in them. The environment gives
 * a user and a factory folder; each is walked into a map from preset name to path and write time,
 * and the two maps are merged into one sorted list. Lookup by name searches that list, and the
 * chosen path is then read, its root element scanned for one attribute and that attribute's hex
 * text turned into bytes. Nothing is cached between calls, so each lookup walks the folders again.
 * Failures to find or read a preset come back as false with a message, not as a dedicated
 * exception.
 */
#include "hosttool/PresetFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

namespace vexley::host
{
namespace
{
namespace fs = std::filesystem;

// A factory preset is a few kilobytes; anything far larger is no preset of this plug-in.
constexpr std::uintmax_t largestPresetFile = 16u * 1024u * 1024u;

// The variables are tried in the order listed, and one set to an empty string counts as unset, so
// the next one or the default applies.
std::string systemDataFolder()
{
    // A relative folder is the one below the working folder, as the plug-in reads it.
    for (const char* variable : { "VEXLEY_TEST_SYSTEM_DATA_DIR", "VEXLEY_SYSTEM_DATA_DIR" })
        if (const char* folder = std::getenv (variable); folder != nullptr && folder[0] != 0)
        {
            std::error_code ec;
            return (folder[0] == '/' ? fs::path (folder) : fs::current_path (ec) / folder).lexically_normal().string();
        }
    return "/opt";
}

std::string lowerCase (std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 would be where char is signed.
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

/** Each ".fx" file below folder by name, the newest of a name. */
void collect (const std::string& folder, std::map<std::string, std::pair<fs::path, fs::file_time_type>>& into)
{
    std::error_code ec;
    if (folder.empty() || ! fs::is_directory (folder, ec))
        return;

    // Symbolic links to folders are not followed: a loop of them must not hold the walk.
    for (fs::recursive_directory_iterator it (folder, fs::directory_options::skip_permission_denied, ec), end; ! ec && it != end; it.increment (ec))
    {
        const auto& path = it->path();
        // The extension is compared with its case, so "Pad.FX" is skipped. Only the last extension
        // is cut for the name: "Pad.v2.fx" becomes "Pad.v2".
        if (path.extension() != ".fx" || ! it->is_regular_file (ec))
            continue;
        const auto time = it->last_write_time (ec);
        auto& slot = into[path.stem().string()];
        // The empty path marks a slot that operator[] has just made. Its default time can't serve
        // for that, since the clock's epoch may lie after the file's time. On equal times the file
        // met first stays.
        if (slot.first.empty() || time > slot.second)
            slot = { path, time };
    }
}

// The digit's value from 0 to 15, or -1 for any other character, which the caller takes as damage.
int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/** The value of attribute `wanted` of the document's root element; false when the root has none. */
bool rootAttribute (const std::string& text, const std::string& wanted, std::string& value)
{
    // A single forward scan, not a full XML parse: pos only moves ahead, and markup that doesn't
    // fit name="value" ends the search with false.
    size_t pos = 0;
    // Past the declaration, comments and other markup before the root element.
    while ((pos = text.find ('<', pos)) != std::string::npos && pos + 1 < text.size() && (text[pos + 1] == '?' || text[pos + 1] == '!'))
        pos = text.find ('>', pos);
    if (pos == std::string::npos || pos + 1 >= text.size())
        return false;

    ++pos;
    while (pos < text.size() && ! std::isspace ((unsigned char) text[pos]) && text[pos] != '>' && text[pos] != '/')
        ++pos;

    while (pos < text.size())
    {
        while (pos < text.size() && std::isspace ((unsigned char) text[pos]))
            ++pos;
        if (pos >= text.size() || text[pos] == '>' || text[pos] == '/')
            return false;

        const size_t nameStart = pos;
        while (pos < text.size() && text[pos] != '=' && ! std::isspace ((unsigned char) text[pos]) && text[pos] != '>')
            ++pos;
        const std::string name = text.substr (nameStart, pos - nameStart);
        while (pos < text.size() && std::isspace ((unsigned char) text[pos]))
            ++pos;
        if (pos >= text.size() || text[pos] != '=')
            return false;
        ++pos;
        while (pos < text.size() && std::isspace ((unsigned char) text[pos]))
            ++pos;
        if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\''))
            return false;

        // Only the quote character that opened the value closes it, so the other kind may stand
        // inside.
        const char quote = text[pos++];
        const size_t end = text.find (quote, pos);
        if (end == std::string::npos)
            return false;
        if (name == wanted)
        {
            // The value is handed back as written; entities such as "&amp;" are not decoded.
            value = text.substr (pos, end - pos);
            return true;
        }
        // Jumps past the whole value, so text inside it that looks like an attribute is never
        // matched as one.
        pos = end + 1;
    }
    return false;
}
} // namespace

PresetFolders presetFoldersFromEnvironment (const std::string& pluginName)
{
    PresetFolders folders;
    // Without an absolute HOME the user folder stays empty, which collect treats as a folder with
    // no presets.
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        folders.user = (fs::path (home) / ".config" / "Orvane Software" / "Presets" / pluginName).string();
    folders.factory = (fs::path (systemDataFolder()) / "Orvane Software" / "Presets" / pluginName).string();
    return folders;
}

std::vector<PresetFile> findPresets (const PresetFolders& folders)
{
    std::map<std::string, std::pair<fs::path, fs::file_time_type>> factory, user;
    collect (folders.factory, factory);
    collect (folders.user, user);
    // Assigned rather than inserted, since insert would keep the factory entry. The times are not
    // compared here: a user's copy replaces the factory's even when it is older.
    for (auto& [name, entry] : user)
        factory[name] = entry;

    std::vector<PresetFile> presets;
    for (const auto& [name, entry] : factory)
        presets.push_back ({ name, entry.first.string() });
    return presets;
}

bool hasFactoryPresets (const PresetFolders& folders)
{
    std::map<std::string, std::pair<fs::path, fs::file_time_type>> factory;
    collect (folders.factory, factory);
    return ! factory.empty();
}

bool findPreset (const PresetFolders& folders, const std::string& name, PresetFile& found, std::string& error)
{
    const auto presets = findPresets (folders);
    // Points into presets, which must therefore stay unchanged while these pointers are in use.
    std::vector<const PresetFile*> alike;
    for (const auto& preset : presets)
    {
        // An exact match returns at once, even if names differing only in case were met earlier in
        // the list.
        if (preset.name == name)
        {
            found = preset;
            return true;
        }
        if (lowerCase (preset.name) == lowerCase (name))
            alike.push_back (&preset);
    }
    if (alike.size() == 1)
    {
        found = *alike.front();
        return true;
    }

    if (presets.empty())
    {
        error = "no preset named '" + name + "': no presets found in " + folders.user + " or " + folders.factory;
        return false;
    }
    if (! alike.empty())
    {
        error = "no preset named exactly '" + name + "', and more than one differs from it only in case:";
        for (const auto* preset : alike)
            error += " '" + preset->name + "'" + (preset == alike.back() ? "" : ",");
        error += " (give one of them as it is written)";
        return false;
    }
    error = "no preset named '" + name + "'; the presets are:";
    for (const auto& preset : presets)
        error += " '" + preset.name + "'" + (&preset == &presets.back() ? "" : ",");
    return false;
}

bool readPresetState (const std::string& path, std::vector<uint8_t>& state, std::string& error)
{
    // Cleared first, and again on a bad digit, so every false return leaves state empty.
    state.clear();
    std::error_code ec;
    const auto size = fs::file_size (path, ec);
    if (ec || ! fs::is_regular_file (path, ec))
    {
        error = "cannot read the preset file '" + path + "'";
        return false;
    }
    // Checked before the read because the whole file is loaded into memory.
    if (size > largestPresetFile)
    {
        error = "'" + path + "' is too large for a preset file";
        return false;
    }

    std::ifstream in (path, std::ios::binary);
    const std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (! in.good() && ! in.eof())
    {
        error = "cannot read the preset file '" + path + "'";
        return false;
    }

    std::string hex;
    if (! rootAttribute (text, "state", hex))
    {
        error = "'" + path + "' is not a preset file (no state in it)";
        return false;
    }

    for (size_t i = 0; i < hex.size();)
    {
        // Whitespace may separate pairs of digits but not split one: "4f 0a" gives 79 and 10,
        // while "4 f" is damaged.
        if (std::isspace ((unsigned char) hex[i]))
        {
            ++i;
            continue;
        }
        // A last digit without a partner gets -1 as its low half, so an odd number of digits is
        // refused instead of being padded.
        const int high = hexValue (hex[i]), low = i + 1 < hex.size() ? hexValue (hex[i + 1]) : -1;
        if (high < 0 || low < 0)
        {
            state.clear();
            error = "the state in '" + path + "' is damaged";
            return false;
        }
        state.push_back ((uint8_t) (high * 16 + low));
        i += 2;
    }
    if (state.empty())
    {
        error = "'" + path + "' holds no state";
        return false;
    }
    return true;
}
} // namespace vexley::host
