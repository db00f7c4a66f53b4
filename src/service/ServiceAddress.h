#pragma once

// Where the maker's web service lives, and which links the service client may open.
//
// The base address (scheme, host and an optional path prefix) is configuration: the key
// "serviceBaseAddress" of the shared settings file, or the value given to setServiceBaseAddress. Every
// request address and every reply match is made with joinServicePath, so "base/" + "/path" and
// "base" + "path" come out the same.
//
// Passwords and e-mail addresses travel in these requests, so the base must be https; plain http is
// accepted only for a loopback host (a service on this machine). A refused base disables the service
// exactly as an empty one does.
//
// Threads: every function here may be called on any thread.

#include <juce_core/juce_core.h>

namespace vexley
{
/** The key of the base address in the shared settings file. */
constexpr const char* serviceAddressSettingKey = "serviceBaseAddress";

/** The base address when the settings name none. */
constexpr const char* defaultServiceAddress = "https://api.orvanesoftware.com";

/** The base address in use, without a trailing "/"; empty while the service is disabled (an empty
    setting, or one that isAcceptableServiceBase refuses). Read from the settings file on first use. */
juce::String getServiceBaseAddress();

/** Uses this base address for the rest of the process (or until the next call or reload), in place of
    the settings file's. A refused address disables the service. */
void setServiceBaseAddress (const juce::String& address);

/** Forgets any address given to setServiceBaseAddress and reads the settings file again. */
void reloadServiceBaseAddress();

/** The base address that the shared settings file names: its "serviceBaseAddress" when present (also
    when empty), else defaultServiceAddress. Not checked. */
juce::String readConfiguredServiceAddress();

/** Whether an address may serve as the base: https with a host, or http with a loopback host; no user
    name, query or fragment. */
bool isAcceptableServiceBase (const juce::String& address);

/** base and path with exactly one "/" between them. An empty base gives an empty result. */
juce::String joinServicePath (const juce::String& base, const juce::String& path);

/** The service address for a path ("/presets/get_presets/" or "presets/get_presets/" alike); an empty
    URL while the service is disabled. */
juce::URL serviceURL (const juce::String& path);

/** Whether a request or reply URL, without its parameters, is exactly the service address for path
    (case-sensitive). False while the service is disabled. */
bool isServiceAddress (const juce::URL& url, const juce::String& path);

/** Whether the client may open this link: an https address with a host, or an http address with a
    loopback host while the base address is itself on loopback. Never a local file or another scheme. */
bool isAllowedServiceLink (const juce::URL& url);

/** Whether two addresses share their origin: the same scheme, host (any letter case) and port (a missing port
    is the scheme's own, 80 for http and 443 for https). False when either is no "scheme://host" address; a
    host of anything but ASCII letters, digits, "." and "-" is none (links of such hosts are not opened). */
bool isSameOrigin (const juce::URL& a, const juce::URL& b);

/** "127.0.0.1" or "localhost" (any letter case). */
bool isLoopbackHost (const juce::String& host);
} // namespace vexley
