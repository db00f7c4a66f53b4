#include "service/ServiceAddress.h"

#include "foundation/DamagedFiles.h"
#include "foundation/globals.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace vexley
{
namespace
{
struct AddressParts
{
    juce::String scheme, host, path;
    int port = -1; // the scheme's own when the address names none; -1 for a scheme without one
};

/** ASCII only, whatever the locale: the network library turns any other letter into its IDNA form and
    connects there, so "apı" (dotless i) is not "api", though a letter-case comparison would match them. */
bool isHostCharacter (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool hasControlCharacter (const juce::String& text)
{
    for (auto c : text)
        if (c < ' ' || c == 0x7f)
            return true;
    return false;
}

bool isHostName (const juce::String& text)
{
    if (text.isEmpty())
        return false;
    for (auto c : text)
        if (! isHostCharacter (c))
            return false;
    return true;
}

/** Splits "scheme://host[:port][/path…]". Empty when the text is not of that form, names a user,
    or its host or port holds anything else than host characters and digits. */
std::optional<AddressParts> splitAddress (const juce::String& text)
{
    const auto schemeEnd = text.indexOf ("://");
    if (schemeEnd <= 0)
        return {};

    AddressParts parts;
    parts.scheme = text.substring (0, schemeEnd).toLowerCase();
    if (! parts.scheme.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789+-."))
        return {};

    const auto authorityStart = schemeEnd + 3;
    auto authorityEnd = text.length();
    for (auto stop : { '/', '?', '#' })
        if (const auto at = text.indexOfChar (authorityStart, stop); at >= 0)
            authorityEnd = juce::jmin (authorityEnd, at);

    const auto authority = text.substring (authorityStart, authorityEnd);
    const auto colon = authority.indexOfChar (':');
    parts.host = colon >= 0 ? authority.substring (0, colon) : authority;
    const auto port = colon >= 0 ? authority.substring (colon + 1) : juce::String();

    if (! isHostName (parts.host))
        return {};
    if (colon >= 0 && (port.isEmpty() || port.length() > 5 || ! port.containsOnly ("0123456789")))
        return {};

    parts.port = port.isEmpty() ? (parts.scheme == "https" ? 443 : parts.scheme == "http" ? 80
                                                                                          : -1)
                                : port.getIntValue();
    parts.path = text.substring (authorityEnd);
    return parts;
}

bool hasControlOrSpace (const juce::String& text)
{
    return hasControlCharacter (text) || text.containsChar (' ');
}

juce::String normaliseBase (const juce::String& address)
{
    return address.trim().trimCharactersAtEnd ("/");
}

struct BaseAddressState
{
    juce::CriticalSection lock;
    bool known = false;
    juce::String base; // normalised and accepted, or empty
};

// Made when the library loads, not at first use: a worker thread of ours may read it while the process
// exits, and only what was made before the exit's own work registered goes after that work has ended them.
BaseAddressState baseAddressState;

BaseAddressState& state()
{
    return baseAddressState;
}

juce::String acceptedOrEmpty (const juce::String& address)
{
    const auto base = normaliseBase (address);
    return isAcceptableServiceBase (base) ? base : juce::String();
}
} // namespace

juce::String readConfiguredServiceAddress()
{
    // Set to anything but "" or "0", this keeps the process off the service as an empty setting does (no request,
    // no look-up of its host): a host that never shows the plug-in's window to a user (the host tool's `process`)
    // sets it.
    if (const char* off = std::getenv ("VEXLEY_SERVICE_OFF"); off != nullptr && *off != 0 && std::strcmp (off, "0") != 0)
        return {};

    const auto file = MySharedData::getSettingsFile();

    // The settings file is small; anything huge is not ours to parse.
    if (! file.existsAsFile() || file.getSize() > 1024 * 1024 || ! isReadablePropertiesFile (file))
        return defaultServiceAddress;

    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = true; // read only: the shared object owns this file

    juce::PropertiesFile settings (file, options);
    return settings.containsKey (serviceAddressSettingKey) ? settings.getValue (serviceAddressSettingKey)
                                                           : juce::String (defaultServiceAddress);
}

juce::String getServiceBaseAddress()
{
    auto& s = state();
    const juce::ScopedLock sl (s.lock);

    if (! s.known)
    {
        s.base = acceptedOrEmpty (readConfiguredServiceAddress());
        s.known = true;
    }

    return s.base;
}

void setServiceBaseAddress (const juce::String& address)
{
    auto& s = state();
    const juce::ScopedLock sl (s.lock);
    s.base = acceptedOrEmpty (address);
    s.known = true;
}

void reloadServiceBaseAddress()
{
    const auto base = acceptedOrEmpty (readConfiguredServiceAddress());

    auto& s = state();
    const juce::ScopedLock sl (s.lock);
    s.base = base;
    s.known = true;
}

bool isLoopbackHost (const juce::String& host)
{
    return host == "127.0.0.1" || host.equalsIgnoreCase ("localhost");
}

bool isAcceptableServiceBase (const juce::String& address)
{
    if (address.isEmpty() || hasControlOrSpace (address))
        return false;

    const auto parts = splitAddress (address);
    if (! parts || parts->path.containsAnyOf ("?#"))
        return false;

    return parts->scheme == "https" || (parts->scheme == "http" && isLoopbackHost (parts->host));
}

juce::String joinServicePath (const juce::String& base, const juce::String& path)
{
    if (base.isEmpty())
        return {};

    return base.trimCharactersAtEnd ("/") + "/" + path.trimCharactersAtStart ("/");
}

juce::URL serviceURL (const juce::String& path)
{
    const auto address = joinServicePath (getServiceBaseAddress(), path);
    return address.isEmpty() ? juce::URL() : juce::URL (address);
}

bool isServiceAddress (const juce::URL& url, const juce::String& path)
{
    const auto address = joinServicePath (getServiceBaseAddress(), path);
    return address.isNotEmpty() && url.toString (false) == juce::URL (address).toString (false);
}

bool isSameOrigin (const juce::URL& a, const juce::URL& b)
{
    const auto first = splitAddress (a.toString (false)), second = splitAddress (b.toString (false));
    return first && second && first->scheme == second->scheme && first->host.equalsIgnoreCase (second->host)
           && first->port >= 0 && first->port == second->port;
}

bool isAllowedServiceLink (const juce::URL& url)
{
    const auto address = url.toString (false);
    if (hasControlCharacter (address))
        return false;

    const auto parts = splitAddress (address);
    if (! parts)
        return false;

    if (parts->scheme == "https")
        return true;

    if (parts->scheme != "http" || ! isLoopbackHost (parts->host))
        return false;

    const auto base = splitAddress (getServiceBaseAddress());
    return base && base->scheme == "http" && isLoopbackHost (base->host);
}
} // namespace vexley
