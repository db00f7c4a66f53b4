/*
 * Loads an AAX plug-in into this process and plays the host to it: lists what it registers, runs
 * audio and MIDI through an effect, saves and restores its state, and shows its editor.
 * PluginLibrary owns the loaded library and its entry points, and its cached registration supplies
 * the create procedures and components from which HostedEffect picks one by channel count. The
 * parameter, state and editor methods take hostLock, which is recursive because they call idle
 * while holding it; process runs without it. Parameter changes the plug-in asks for wait in the
 * host's automation object until idle or settle answers them. Effects must be gone before unload,
 * which refuses while the plug-in counts live objects.
 */
#include "hosttool/HostedPlugin.h"

#include "aax/lib/AAX_CString.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <climits>
#include <link.h>
#include <set>
#include <iomanip>
#include <sstream>
#include <unistd.h>

namespace vexley::host
{
using namespace audiofile;
// Looks beside the running executable: /opt/x/tool gives /opt/x/VexleyAAX.so. If the link cannot
// be read, the path is relative to the current directory.
std::string defaultLibraryPath()
{
    char buffer[4096] = {};
    const ssize_t n = readlink ("/proc/self/exe", buffer, sizeof (buffer) - 1);
    // readlink writes no terminating zero, so the length it returns is used.
    std::string self = n > 0 ? std::string (buffer, (size_t) n) : std::string();
    const auto slash = self.find_last_of ('/');
    return (slash == std::string::npos ? std::string (".") : self.substr (0, slash)) + "/VexleyAAX.so";
}

// Input and output must both have the wanted format, so a mono-to-stereo component is not chosen
// for either count. Counts other than 1 and 2 look for format 0, which registerPlugin also records
// where a component states none. The pointer goes into components and holds only as long as that
// vector is left alone.
const ComponentInfo* Registration::componentFor (int channels) const
{
    const int32_t format = channels == 1 ? AAX_eStemFormat_Mono : channels == 2 ? AAX_eStemFormat_Stereo
                                                                                : 0;
    for (const auto& c : components)
        if (c.inputFormat == format && c.outputFormat == format && c.process != nullptr)
            return &c;
    return nullptr;
}

// ---- description text ---------------------------------------------------------------------------

namespace
{
// Splits a logged call such as "AddMeters(5, 2)" into "5" and "2". It takes the text between the
// first opening and the last closing parenthesis, so parentheses within a name survive, but a ", "
// within one splits it. Callers therefore check the number of parts before they index them.
std::vector<std::string> argumentsOf (const std::string& call)
{
    std::vector<std::string> args;
    const auto open = call.find ('(');
    const auto close = call.rfind (')');
    // An empty pair of parentheses gives no arguments rather than one empty one.
    if (open == std::string::npos || close == std::string::npos || close <= open + 1)
        return args;
    const std::string inner = call.substr (open + 1, close - open - 1);
    size_t start = 0;
    while (true)
    {
        const auto comma = inner.find (", ", start);
        args.push_back (inner.substr (start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 2;
    }
    return args;
}

std::string nameOf (const std::string& call) { return call.substr (0, call.find ('(')); }

// Cuts the value to 32 bits, so -1 prints as 0xFFFFFFFF. digits is a least width: larger values
// are not shortened.
std::string hex (long long value, int digits = 8)
{
    std::ostringstream out;
    out << "0x" << std::uppercase << std::hex << std::setw (digits) << std::setfill ('0') << (uint32_t) value;
    return out.str();
}

// Reads the high byte first: 0x61626364 gives 'abcd'. Bytes outside printable ASCII become
// question marks, so the text stays on one line.
std::string fourCC (long long value)
{
    const auto v = (uint32_t) value;
    std::string s = "'";
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const char c = (char) ((v >> shift) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s + "'";
}

std::string stemFormatName (long long value)
{
    switch ((int32_t) value)
    {
        case AAX_eStemFormat_Mono: return "mono";
        case AAX_eStemFormat_Stereo: return "stereo";
        case AAX_eStemFormat_Ambi_1_ACN: return "first-order ambisonics";
        case AAX_eStemFormat_Ambi_2_ACN: return "second-order ambisonics";
        case AAX_eStemFormat_None: return "none";
        case AAX_eStemFormat_Any: return "any";
        // Splits the number into its low 16 bits, the channels, and its high 16 bits, the layout:
        // 0x00030006 reads "6 channels, layout 3".
        default: return std::to_string ((uint32_t) value & 0xFFFF) + " channels, layout " + std::to_string (((uint32_t) value >> 16) & 0xFFFF);
    }
}

std::string propertyLine (long long id, long long value)
{
    switch (id)
    {
        case AAX_eProperty_ManufacturerID: return "manufacturer code (ManufacturerID): " + fourCC (value);
        case AAX_eProperty_ProductID: return "product code (ProductID): " + fourCC (value);
        case AAX_eProperty_PlugInID_Native: return "native plug-in ID (PlugInID_Native): " + fourCC (value);
        case AAX_eProperty_PlugInID_AudioSuite: return "AudioSuite plug-in ID (PlugInID_AudioSuite): " + fourCC (value);
        case AAX_eProperty_PlugInID_TI: return "TI plug-in ID (PlugInID_TI): " + fourCC (value);
        case AAX_eProperty_CanBypass: return "bypass allowed (CanBypass): " + std::to_string (value);
        case AAX_eProperty_InputStemFormat: return "input stem format (InputStemFormat): " + hex (value) + " (" + stemFormatName (value) + ")";
        case AAX_eProperty_OutputStemFormat: return "output stem format (OutputStemFormat): " + hex (value) + " (" + stemFormatName (value) + ")";
        case AAX_eProperty_NativeAudioBufferLength: return "native audio buffer length (NativeAudioBufferLength): " + std::to_string (value);
        case AAX_eProperty_Meter_Type: return "meter type (Meter_Type): " + std::to_string (value);
        case AAX_eProperty_Meter_Orientation: return "meter orientation (Meter_Orientation): " + std::to_string (value);
        case AAX_eProperty_HostDefined304: return "host-defined property 304 (HostDefined304): " + std::to_string (value);
        case AAX_eProperty_HostDefined309: return "host-defined property 309 (HostDefined309): " + std::to_string (value);
        // A property without a case above still gets a line with its raw numbers, so it is not
        // lost from the text.
        default: return "property " + std::to_string (id) + " (not one the format defines): " + std::to_string (value);
    }
}

std::string categoryText (long long value)
{
    static const std::pair<uint32_t, const char*> flags[] = { { AAX_ePlugInCategory_EQ, "EQ" },
                                                              { AAX_ePlugInCategory_Dynamics, "Dynamics" },
                                                              { AAX_ePlugInCategory_Effect, "Effect" } };
    // Known flags are cleared from rest as they are named; what remains is printed as unknown, so
    // each set bit shows up in the text.
    auto rest = (uint32_t) value;
    std::string names;
    for (const auto& [flag, name] : flags)
        if ((rest & flag) != 0)
        {
            names += (names.empty() ? "" : " | ") + std::string (name);
            rest &= ~flag;
        }
    if (rest != 0)
        names += (names.empty() ? "" : " | ") + std::string ("unknown ") + hex (rest, 4);
    return hex (value, 4) + " (" + (names.empty() ? std::string ("none") : names) + ")";
}

std::string midiNodeTypeName (const std::string& text)
{
    const long long type = std::atoll (text.c_str());
    switch (type)
    {
        case AAX_eMIDINodeType_LocalInput: return "local input";
        case AAX_eMIDINodeType_LocalOutput: return "local output";
        case AAX_eMIDINodeType_Global: return "global";
        case AAX_eMIDINodeType_Transport: return "transport";
        default: return "type " + text;
    }
}

std::string portTypeName (const std::string& text)
{
    switch (std::atoll (text.c_str()))
    {
        case AAX_eDataInPortType_Unbuffered: return "unbuffered";
        case AAX_eDataInPortType_Buffered: return "buffered";
        case AAX_eDataInPortType_Incremental: return "incremental";
        default: return "port type " + text;
    }
}

// Reads a logged number and turns text that is none, or is out of range, into 0, so that one odd
// argument cannot end the whole description. Trailing text is ignored: "12abc" gives 12.
long long number (const std::string& text)
{
    try
    {
        return std::stoll (text);
    }
    catch (...)
    {
        return 0;
    }
}

// Each case checks the argument count before it indexes. A known call with an unexpected count
// falls through to the last line and shows just its name.
std::string fieldLine (const std::string& name, const std::vector<std::string>& a)
{
    const std::string field = "field " + (a.empty() ? std::string ("?") : a[0]) + ": ";
    if (name == "AddAudioIn") return field + "audio inputs";
    if (name == "AddAudioOut") return field + "audio outputs";
    if (name == "AddAudioBufferLength") return field + "audio buffer length";
    if (name == "AddSampleRate") return field + "sample rate";
    if (name == "AddClock") return field + "clock";
    if (name == "AddSideChainIn") return field + "side-chain input";
    if (name == "AddDataInPort" && a.size() == 3) return field + "data-in port, " + a[1] + " bytes, " + portTypeName (a[2]);
    if (name == "AddPrivateData" && a.size() == 3) return field + "private data, " + a[1] + " bytes, options " + a[2];
    if (name == "AddMeters" && a.size() == 2) return field + "meters, " + a[1];
    if (name == "AddMIDINode" && a.size() >= 4)
    {
        // The name may itself hold ", " and then arrives in pieces. With the parts 4, 1, Keys,
        // Main, 65535 the loop joins "Keys, Main", and the last part is the channel mask, 0xFFFF.
        std::string nodeName = a[2];
        for (size_t i = 3; i + 1 < a.size(); ++i)
            nodeName += ", " + a[i];
        return field + "MIDI node \"" + nodeName + "\", " + midiNodeTypeName (a[1]) + ", channel mask " + hex (number (a.back()), 4);
    }
    return field + name;
}
} // namespace

// Turns the logged calls into indented text, in the order in which they were made. Which lines
// appear depends on what came before: field and property lines need a component, and field lines
// stop once a collection has begun. Calls that match no branch are left out.
std::string describeRegistration (const std::vector<std::string>& calls, AAX_Result result)
{
    std::ostringstream out;
    // Counts on over all effects, so component numbers are unique within the text.
    int components = 0;
    bool inCollection = false;
    for (const auto& call : calls)
    {
        const std::string name = nameOf (call);
        const auto a = argumentsOf (call);
        // rfind with position 0 tests the start of the string. Both descriptors come from a call
        // of the same name, so the first argument has to tell them apart.
        if (call.rfind ("CreateComponent(effectdescriptor", 0) == 0)
            out << "effect\n";
        else if (call.rfind ("CreateComponent(componentdescriptor", 0) == 0)
            out << "  component " << ++components << "\n";
        else if (name == "AddName" && a.size() == 1)
            out << "  name: " << a[0] << "\n";
        else if (name == "AddCategory" && a.size() == 1)
            out << "  category: " << categoryText (number (a[0])) << "\n";
        else if (name == "AddCategoryBypassParameter")
            out << "  category bypass parameter: " << call << "\n";
        else if (name == "AddMeterDescription")
            out << "  meter: " << call << "\n";
        else if (name == "AddResourceInfo")
            out << "  resource: " << call << "\n";
        else if (name == "AddControlMIDINode")
            out << "  control MIDI node: " << call << "\n";
        else if (name == "AddProcPtr" && a.size() == 2)
        {
            const long long id = number (a[1]);
            const char* what = id == kAAX_ProcPtrID_Create_EffectGUI          ? "creates the GUI object"
                               : id == kAAX_ProcPtrID_Create_EffectParameters ? "creates the effect-parameters object"
                                                                              : "unknown";
            // The log holds pointers as text; "null" means that the plug-in registered the
            // procedure without an address.
            out << "  procedure " << id << ": " << what << (a[0] == "null" ? " (missing)" : "") << "\n";
        }
        else if (name.rfind ("Add", 0) == 0 && components > 0 && ! inCollection
                 && (name == "AddAudioIn" || name == "AddAudioOut" || name == "AddAudioBufferLength" || name == "AddSampleRate"
                     || name == "AddClock" || name == "AddSideChainIn" || name == "AddDataInPort" || name == "AddPrivateData"
                     || name == "AddMeters" || name == "AddMIDINode"))
            out << "    " << fieldLine (name, a) << "\n";
        else if (name == "AddProperty" && a.size() == 2 && components > 0)
            out << "    " << propertyLine (number (a[0]), number (a[1])) << "\n";
        else if (name == "AddProcessProc_Native" && a.size() == 4)
            out << "    process procedure: native" << (a[0] == "null" ? " (missing)" : "")
                << (a[2] == "null" ? ", no instance initialisation" : ", instance initialisation")
                << (a[3] == "null" ? ", no background procedure" : ", background procedure") << "\n";
        else if (name == "AddEffect" && a.size() == 2)
        {
            inCollection = true;
            out << "collection\n  effect ID: " << a[0] << "\n";
        }
        else if (name == "SetManufacturerName" && a.size() == 1)
            out << "  manufacturer: " << a[0] << "\n";
        else if (name == "AddPackageName" && a.size() == 1)
            out << "  package name: " << a[0] << "\n";
        else if (name == "SetPackageVersion" && a.size() == 1)
        {
            // One byte per part: 0x00010203 reads 1.2.3. The top byte appears in the hex form
            // alone.
            const auto v = (uint32_t) number (a[0]);
            out << "  package version: " << hex (v) << " (" << ((v >> 16) & 0xFF) << "." << ((v >> 8) & 0xFF) << "." << (v & 0xFF) << ")\n";
        }
    }
    out << "result: " << result << "\n";
    return out.str();
}

// ---- library ------------------------------------------------------------------------------------

std::set<std::string> loadedLibraries()
{
    std::set<std::string> names;
    // The callback is a plain C function pointer, so the lambda captures nothing and gets the set
    // through user. Returning 0 keeps the walk going, and names are copied into the set's own
    // strings.
    dl_iterate_phdr (
        [] (dl_phdr_info* info, size_t, void* user) {
            // The main program is listed with an empty name and is skipped.
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != 0)
                static_cast<std::set<std::string>*> (user)->insert (info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

namespace
{

/** The system libraries the plug-in brought into the process stay in it when the plug-in is unloaded, as in a
    host whose other parts use them too: some (the TLS library under the network client) cannot be unloaded
    cleanly and would leave their global state behind. The plug-in's own code is still unloaded. */
void keepLibrariesLoadedSince (const std::set<std::string>& before, const std::string& pluginPath)
{
    // Paths are resolved before they are compared, since the loader may list the plug-in under
    // another name, for instance through a symbolic link. Missing it would pin the plug-in itself,
    // and its unload would leave the code in place.
    char resolved[PATH_MAX] = {};
    const std::string plugin = realpath (pluginPath.c_str(), resolved) != nullptr ? resolved : pluginPath;
    for (const auto& name : loadedLibraries())
    {
        if (before.count (name) != 0)
            continue;
        char path[PATH_MAX] = {};
        if (name == pluginPath || (realpath (name.c_str(), path) != nullptr && plugin == path))
            continue;
        // NOLOAD just finds a library that is already there, and NODELETE marks it to stay. The
        // mark outlasts the dlclose, which gives back the reference taken here.
        if (void* again = dlopen (name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose (again);
    }
}
} // namespace

// The log is made once, here, so traces can be read before a load and are still there after an
// unload.
PluginLibrary::PluginLibrary()
    : serviceLog (std::make_shared<CallLog>())
{
}

PluginLibrary::~PluginLibrary()
{
    // Live objects make unload refuse. The library then stays in the process, as their code must
    // remain mapped.
    std::string ignored;
    unload (ignored);
}

// Loads the library, finds its entry points and starts it with a host of its own. While a library
// is loaded it returns true without looking at path. A failure gives a reason and leaves handle
// null, so load can be tried again.
bool PluginLibrary::load (const std::string& path, std::string& error)
{
    if (handle != nullptr)
        return true;
    const auto librariesBefore = loadedLibraries();
    // RTLD_NOW makes a missing symbol fail here, with a reason, instead of at some later call.
    // RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded after it.
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        const char* why = dlerror();
        error = "cannot load '" + path + "': " + (why != nullptr ? why : "unknown error");
        return false;
    }
    // Done before startup, so it covers what dlopen itself brought in, not libraries the plug-in
    // opens later.
    keepLibrariesLoadedSince (librariesBefore, path);

    // Takes the function type from the slot it fills, and keeps the first missing name in error.
    const auto find = [this, &error] (const char* name, auto& slot) {
        slot = reinterpret_cast<std::remove_reference_t<decltype (slot)>> (dlsym (handle, name));
        if (slot == nullptr && error.empty())
            error = std::string ("the plug-in does not export ") + name;
    };
    // An empty error is what tells success below, so old text from the caller would make a good
    // library fail.
    error.clear();
    find ("ACFStartup", startup);
    find ("ACFShutdown", shutdown);
    find ("ACFGetSDKVersion", getSDKVersion);
    find ("ACFCanUnloadNow", canUnload);
    find ("ACFRegisterPlugin", registerPluginProc);
    find ("ACFRegisterComponent", registerComponent);
    find ("ACFGetClassFactory", getClassFactory);
    if (! error.empty())
    {
        dlclose (handle);
        handle = nullptr;
        return false;
    }

    fakehost::HostConfig config;
    // The listener is taken over at this point: one set after load does not reach this host.
    config.traceListener = tellMessages;
    servicesHost = fakehost::makeFake<fakehost::FakeHost> (serviceLog, config);
    const ACFRESULT started = startup (servicesHost->unknown());
    if (started != ACF_OK)
    {
        error = "the plug-in refused to start (" + std::to_string (started) + ")";
        dlclose (handle);
        handle = nullptr;
        servicesHost.reset();
        return false;
    }
    return true;
}

// Takes down in an order that matters: ask for live objects, shut down, forget the registration,
// unmap the code, and drop the host last. Without a loaded library it returns true at once.
bool PluginLibrary::unload (std::string& error)
{
    if (handle == nullptr)
        return true;
    const int32_t alive = canUnload();
    // The code of a live object would vanish beneath it, so nothing is touched and the caller may
    // try again once the objects are gone.
    if (alive != 0)
    {
        error = "the plug-in still has " + std::to_string (alive) + " live objects";
        return false;
    }
    shutdown (servicesHost->unknown());
    // The cached registration holds addresses of procedures within the library, which are void
    // after dlclose.
    kept.reset();
    dlclose (handle);
    handle = nullptr;
    // Released after dlclose, which may still run the plug-in's static destructors.
    servicesHost.reset();
    return true;
}

// Registers the plug-in with a fresh host and log, so the text holds the calls of this one
// registration and config can differ from call to call. The host ends with the function: what the
// caller needs is copied into reg, and the procedure addresses in it hold until the library is
// unloaded.
Registration PluginLibrary::registerPlugin (const fakehost::HostConfig& config)
{
    Registration reg;
    auto log = std::make_shared<CallLog>();
    auto host = fakehost::makeFake<fakehost::FakeHost> (log, config);
    IACFPluginDefinition* definition = nullptr;
    reg.result = registerPluginProc (host->unknown(), &definition);
    if (definition != nullptr)
        definition->Release();

    reg.text = describeRegistration (log->entries(), reg.result);
    // With several effects the later one's create procedures replace the earlier one's, while the
    // components of all are gathered.
    for (auto* effect : host->effectDescriptors)
    {
        if (auto p = effect->procPointers.find (kAAX_ProcPtrID_Create_EffectParameters); p != effect->procPointers.end())
            reg.createEffect = reinterpret_cast<AAX_CCreateObjectProc> (p->second);
        if (auto p = effect->procPointers.find (kAAX_ProcPtrID_Create_EffectGUI); p != effect->procPointers.end())
            reg.createGUI = reinterpret_cast<AAX_CCreateObjectProc> (p->second);
        // The effect lists its components by their base interface. Each is traced back to the
        // host's descriptor by casting that to the same base, since an object with several bases
        // can have a different address for each.
        for (auto* added : effect->components)
            for (auto* component : host->componentDescriptors)
                if (static_cast<IACFUnknown*> (static_cast<AAX_IACFComponentDescriptor*> (component)) == added)
                    for (size_t i = 0; i < component->procProperties.size() && i < component->nativeProcs.size(); ++i)
                    {
                        // Properties and process procedures are parallel lists: entry i of one
                        // belongs to entry i of the other, and the loop ends with the shorter.
                        ComponentInfo info;
                        info.properties = component->procProperties[i];
                        // count is asked first because operator[] would add the missing property
                        // to the map.
                        info.inputFormat = info.properties.count (AAX_eProperty_InputStemFormat) ? info.properties[AAX_eProperty_InputStemFormat] : 0;
                        info.outputFormat = info.properties.count (AAX_eProperty_OutputStemFormat) ? info.properties[AAX_eProperty_OutputStemFormat] : 0;
                        info.process = component->nativeProcs[i];
                        reg.components.push_back (info);
                    }
    }
    return reg;
}

// Registers on the first call and then returns the same object, so pointers from componentFor stay
// good until unload drops it.
const Registration& PluginLibrary::registration()
{
    if (! kept)
        kept = registerPlugin();
    return *kept;
}

// The same count that unload tests; 0 when no library was ever loaded.
int32_t PluginLibrary::canUnloadNow() const
{
    return canUnload != nullptr ? canUnload() : 0;
}

uint64_t PluginLibrary::sdkVersion() const
{
    uint64_t version = 0;
    if (getSDKVersion != nullptr)
        getSDKVersion (&version);
    return version;
}

// Returns the traces since the object was made, including those takeMessages has already handed
// out.
std::vector<std::string> PluginLibrary::traces() const
{
    std::vector<std::string> found;
    for (const auto& e : serviceLog->entries())
        if (e.rfind ("Trace(", 0) == 0)
            found.push_back (e);
    return found;
}

// Must come before load to have an effect on the library's messages.
void PluginLibrary::tellMessagesAsTheyCome (fakehost::TraceListener tell)
{
    tellMessages = std::move (tell);
}

// Hands out each message once, using tracesTaken as the place reached in the traces. With a
// listener set it returns nothing, as the messages go there.
std::vector<std::string> PluginLibrary::takeMessages()
{
    if (tellMessages != nullptr)
        return {};
    const auto all = traces();
    std::vector<std::string> texts;
    for (size_t i = tracesTaken; i < all.size(); ++i)
    {
        // "Trace(PRIORITY, TEXT)"
        const auto& entry = all[i];
        // The text follows the first ", " and ends before the closing parenthesis. "Trace(1, hi)"
        // has 12 characters and its comma at 7, so 12 - 7 - 3 = 2 characters are taken from
        // position 9. An empty text fails the size test and is dropped.
        const auto comma = entry.find (", ");
        if (comma != std::string::npos && entry.size() > comma + 3)
            texts.push_back (entry.substr (comma + 2, entry.size() - comma - 3));
    }
    // Uses the size of the list that was just read, so a trace logged meanwhile is left for the
    // next call.
    tracesTaken = all.size();
    return texts;
}

// ---- instance -----------------------------------------------------------------------------------

HostedEffect::HostedEffect (PluginLibrary& lib, int numChannels, double sampleRate)
    : library (lib), channels (numChannels), log (std::make_shared<CallLog>())
{
    // These three come before the context, which is given their raw pointers.
    hostController = fakehost::makeFake<HostController> (log);
    hostAutomation = fakehost::makeFake<HostAutomation> (log);
    hostTransport = fakehost::makeFake<HostTransport> (log);
    context = fakehost::makeFake<HostContext> (log, hostController.get(), hostAutomation.get(), hostTransport.get());

    // component points into the library's cached registration, so the library has to stay loaded
    // for as long as this effect lives.
    const Registration& reg = library.registration();
    component = reg.componentFor (numChannels);
    if (reg.createEffect == nullptr || component == nullptr)
    {
        error = "the plug-in offers no " + std::to_string (numChannels) + "-channel component";
        return;
    }
    // Set before the effect is made, so the plug-in finds the right rate and formats if it asks
    // while initialising.
    hostController->sampleRate = (float) sampleRate;
    hostController->inputFormat = component->inputFormat;
    hostController->outputFormat = component->outputFormat;

    IACFUnknown* object = reg.createEffect();
    if (object == nullptr || ACFFAILED (object->QueryInterface (IID_IAAXEffectParametersV4, reinterpret_cast<void**> (&effect))))
    {
        // The other methods take a null effect as the sign that there is none, so a failed query
        // must not leave anything in it.
        effect = nullptr;
        error = "the plug-in could not make an effect";
        return;
    }
    const AAX_Result initialised = effect->Initialize (context->unknown());
    if (initialised != AAX_SUCCESS)
    {
        // effect stays set here, so the destructor still uninitialises and releases it.
        error = "the effect failed to initialise (" + std::to_string (initialised) + ")";
        return;
    }
    // The plug-in sets up the memory blocks that process later passes to it; they must be ready
    // before the first block of audio.
    effect->ResetFieldData (kAAX_Field_Instance, instanceData, sizeof (instanceData));
    effect->ResetFieldData (kAAX_Field_PreparedFlag, preparedFlag, 4);
    effect->ResetFieldData (kAAX_Field_MeterTaps, meterTaps, sizeof (meterTaps));
    effect->ResetFieldData (kAAX_Field_SideChain, sideChain, sizeof (sideChain));
    // Ready when quiet: a new instance may first read its settings on its own thread (and stay silent meanwhile).
    settle (2000);
}

HostedEffect::~HostedEffect()
{
    // The editor works on the effect and has to go first.
    closeEditor();
    if (effect != nullptr)
    {
        const std::lock_guard<std::recursive_mutex> guard (hostLock);
        effect->Uninitialize();
        effect->Release();
        effect = nullptr;
    }
    // Dropped after the effect, which was given the context in Initialize.
    context.reset();
}

// Asks the plug-in for its parameters one by one, by index and then by ID. A parameter whose ID
// cannot be read is left out, so a position in the list need not be the plug-in's index.
std::vector<ParameterInfo> HostedEffect::parameters()
{
    const std::lock_guard<std::recursive_mutex> guard (hostLock);
    std::vector<ParameterInfo> list;
    if (effect == nullptr)
        return list;
    int32_t count = 0;
    effect->GetNumberOfParameters (&count);
    for (int32_t i = 0; i < count; ++i)
    {
        AAX_CString id, name, text;
        if (effect->GetParameterIDFromIndex (i, &id) != AAX_SUCCESS)
            continue;
        ParameterInfo info;
        info.id = id.StdString();
        effect->GetParameterName (id.Get(), &name);
        info.name = name.StdString();
        effect->GetParameterDefaultNormalizedValue (id.Get(), &info.defaultValue);
        effect->GetParameterNormalizedValue (id.Get(), &info.value);
        effect->GetParameterNumberOfSteps (id.Get(), &info.steps);
        AAX_CBoolean automatable = 0;
        effect->GetParameterIsAutomatable (id.Get(), &automatable);
        info.automatable = automatable != 0;
        effect->GetParameterType (id.Get(), &info.type);
        // The text is made from the value just read, with a length limit of 64. If the plug-in
        // gives none, valueText stays as it was made.
        if (effect->GetParameterStringFromValue (id.Get(), info.value, &text, 64) == AAX_SUCCESS)
            info.valueText = text.StdString();
        list.push_back (info);
    }
    return list;
}

// Hands the value to the plug-in but answers nothing: a change it asks for in response waits until
// the next idle or settle.
AAX_Result HostedEffect::setParameter (const std::string& id, double normalized)
{
    const std::lock_guard<std::recursive_mutex> guard (hostLock);
    return effect != nullptr ? effect->SetParameterNormalizedValue (id.c_str(), normalized) : AAX_ERROR_NULL_OBJECT;
}

double HostedEffect::parameterValue (const std::string& id)
{
    const std::lock_guard<std::recursive_mutex> guard (hostLock);
    // Lies outside the normalised range of 0 to 1, so a caller can tell that no value was written.
    double value = -1.0;
    if (effect != nullptr)
        effect->GetParameterNormalizedValue (id.c_str(), &value);
    return value;
}

// Sends the changes the plug-in asked for back to it as updates and returns how many there were.
// The caller holds hostLock and has checked effect.
int HostedEffect::answerRequests()
{
    // Each answer may make the plug-in ask again: answer until it is quiet (with a bound against a loop).
    int answered = 0;
    // Requests still coming after eight rounds wait for the next call.
    for (int round = 0; round < 8; ++round)
    {
        const auto requests = hostAutomation->takeRequests();
        if (requests.empty())
            break;
        for (const auto& r : requests)
            effect->UpdateParameterNormalizedValue (r.id.c_str(), r.value, AAX_eUpdateSource_Parameter);
        answered += (int) requests.size();
    }
    return answered;
}

void HostedEffect::idle()
{
    const std::lock_guard<std::recursive_mutex> guard (hostLock);
    if (effect == nullptr)
        return;
    // Answers come first, so the coefficients are made from the updated values.
    answerRequests();
    effect->GenerateCoefficients();
}

// For a caller that must not wait, such as the loop in processFile: if another thread holds the
// lock it gives up and returns false. When it succeeds, idle takes the recursive lock a second
// time.
bool HostedEffect::tryIdle()
{
    std::unique_lock<std::recursive_mutex> guard (hostLock, std::try_to_lock);
    if (! guard.owns_lock())
        return false;
    idle();
    return true;
}

// Waits until the plug-in reports that it is ready and has no more requests, or until the time is
// up. The lock is held throughout, so tryIdle on another thread returns false meanwhile.
bool HostedEffect::settle (int timeoutMs)
{
    const std::lock_guard<std::recursive_mutex> guard (hostLock);
    if (effect == nullptr)
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        answerRequests();
        // Each round gets just the time that is left, never less than 0. If 1500 of 2000 ms are
        // used up, the next wait is 500.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
        int32_t wait = (int32_t) std::max<int64_t> (0, left);
        if (effect->NotificationReceived (kReadyNotification, &wait, sizeof (wait)) != AAX_SUCCESS)
            return false;
        // An answer may set off more work in the plug-in: ready once it asked for nothing while it got there.
        if (answerRequests() == 0)
        {
            effect->GenerateCoefficients();
            return true;
        }
        // Tested after a round that had requests, so even a timeout of 0 asks the plug-in once.
        if (std::chrono::steady_clock::now() >= end)
            return false;
    }
}

// Reads the plug-in's chunks in index order. The first failure ends it with the plug-in's code,
// and out then holds the chunks read so far, so it is complete only on AAX_SUCCESS.
AAX_Result HostedEffect::saveState (std::vector<Chunk>& out)
{
    const std::lock_guard<std::recursive_mutex> guard (hostLock);
    out.clear();
    if (effect == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    // Brings pending changes into the effect before its state is read.
    idle();
    int32_t count = 0;
    if (const auto r = effect->GetNumberOfChunks (&count); r != AAX_SUCCESS)
        return r;
    for (int32_t i = 0; i < count; ++i)
    {
        AAX_CTypeID id = 0;
        uint32_t size = 0;
        if (const auto r = effect->GetChunkIDFromIndex (i, &id); r != AAX_SUCCESS)
            return r;
        if (const auto r = effect->GetChunkSize (id, &size); r != AAX_SUCCESS)
            return r;
        // One block holds the header, the size the plug-in announced and 8 spare bytes, all zero;
        // the chunk structure is laid over its start.
        std::vector<uint8_t> buffer (kAAX_ChunkHeaderSize + size + 8, 0);
        auto* chunk = reinterpret_cast<AAX_SPlugInChunk*> (buffer.data());
        chunk->fSize = (int32_t) size;
        chunk->fChunkID = id;
        if (const auto r = effect->GetChunk (id, chunk); r != AAX_SUCCESS)
            return r;
        // The plug-in may fill less than it announced: of 100 bytes with fSize 80, 80 are copied.
        // A larger or negative size would take the copy below out of bounds.
        if (chunk->fSize < 0 || (uint32_t) chunk->fSize > size)
            return AAX_ERROR_INCORRECT_CHUNK_SIZE;
        Chunk c;
        c.id = id;
        c.version = chunk->fVersion;
        // A name that fills its whole field has no terminating zero, so the length is bounded by
        // the field.
        c.name.assign (chunk->fName, strnlen (chunk->fName, sizeof (chunk->fName)));
        c.data.assign (buffer.begin() + (long) kAAX_ChunkHeaderSize, buffer.begin() + (long) kAAX_ChunkHeaderSize + chunk->fSize);
        out.push_back (std::move (c));
    }
    return AAX_SUCCESS;
}

namespace
{
/** The host's record of a chunk: the format's header, then `size` bytes of data (and a little slack). */
std::vector<uint8_t> chunkRecord (AAX_CTypeID id, size_t size)
{
    std::vector<uint8_t> buffer (kAAX_ChunkHeaderSize + size + 8, 0);
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*> (buffer.data());
    // fSize is a signed 32-bit number, so larger sizes are capped.
    chunk->fSize = (int32_t) std::min<size_t> (size, INT32_MAX);
    chunk->fChunkID = id;
    chunk->fManID = AAX_FourCC ('O', 'r', 'V', 'n');
    chunk->fProdID = AAX_FourCC ('V', 'x', 'L', 'y');
    return buffer;
}
} // namespace

// Gives the plug-in one chunk and returns its answer. declaredSize may differ from the data's real
// size, to show it a header that claims less than is there.
AAX_Result HostedEffect::setChunk (AAX_CTypeID id, const std::vector<uint8_t>& data, int32_t declaredSize)
{
    const std::lock_guard<std::recursive_mutex> guard (hostLock);
    if (effect == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    // The host's record holds the header and the data it has; the declared size is what the plug-in is told.
    auto buffer = chunkRecord (id, data.size());
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*> (buffer.data());
    // Limits the claim to the bytes that exist: with 10 bytes of data, 50 becomes 10, while 4 and
    // -1 are passed on as they are.
    chunk->fSize = std::min<int32_t> (declaredSize, (int32_t) data.size());
    if (! data.empty())
        std::memcpy (chunk->fData, data.data(), data.size());
    const AAX_Result result = effect->SetChunk (id, chunk);
    // Answers the changes that loading the chunk set off, so the new settings are in use on
    // return.
    idle();
    return result;
}

// As setChunk, but the caller writes straight into the record and needs no buffer of its own. fill
// gets room for size bytes and runs with hostLock held. If it returns false the plug-in is not
// called and the result is empty, which differs from an error code of the plug-in.
std::optional<AAX_Result> HostedEffect::setChunkFilledBy (AAX_CTypeID id, uint32_t size, const std::function<bool (uint8_t*)>& fill)
{
    const std::lock_guard<std::recursive_mutex> guard (hostLock);
    if (effect == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    auto buffer = chunkRecord (id, size);
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*> (buffer.data());
    if (! fill (reinterpret_cast<uint8_t*> (chunk->fData)))
        return std::nullopt;
    const AAX_Result result = effect->SetChunk (id, chunk);
    buffer = {};
    idle();
    return result;
}

void HostedEffect::changeSampleRate (double sampleRate)
{
    const std::lock_guard<std::recursive_mutex> guard (hostLock);
    // Changed before the plug-in is told, so it finds the new rate if it asks the controller while
    // handling the notification. process reads the value without the lock.
    hostController->sampleRate = (float) sampleRate;
    if (effect != nullptr)
    {
        const float rate = (float) sampleRate;
        effect->NotificationReceived (kSampleRateChangedNotification, &rate, sizeof (rate));
    }
}

// Sends the chunks in their saved order and goes on after a failure; result i belongs to chunk i.
// The lock is taken for each chunk, not for the whole run.
std::vector<AAX_Result> HostedEffect::restoreState (const std::vector<Chunk>& chunks)
{
    std::vector<AAX_Result> results;
    for (const auto& c : chunks)
        results.push_back (setChunk (c.id, c.data, (int32_t) c.data.size()));
    return results;
}

// Runs one block through the component's process procedure without taking hostLock, so it does not
// wait for a thread busy with state or the editor. inputs and outputs need one buffer of at least
// numSamples per channel.
void HostedEffect::process (const float* const* inputs, float* const* outputs, int numSamples, const std::vector<AAX_CMidiPacket>& midi)
{
    if (effect == nullptr || component == nullptr || numSamples <= 0)
        return;
    float bypass = 0.0f;
    // Until the plug-in has posted a bypass value, the context gets a null pointer instead of a
    // made-up one.
    const bool haveBypass = hostController->latestPacket (kAAX_Field_Bypass, &bypass, sizeof (bypass));
    midiNode.set (midi);
    const int32_t length = numSamples;

    // The context is a set of pointers, some to locals of this function, so it is good for this
    // one call. The private data blocks are members, since they carry the plug-in's state from
    // block to block.
    AAX_SInstanceContext instance {};
    instance.mInputs = const_cast<float* const*> (inputs);
    instance.mOutputs = outputs;
    instance.mBufferLength = &length;
    instance.mBypassPacket = haveBypass ? &bypass : nullptr;
    instance.mMidiNode = &midiNode;
    instance.mInstanceData = instanceData;
    instance.mPreparedFlag = preparedFlag;
    instance.mMeterTaps = meterTaps;
    instance.mSideChain = sideChain;

    // The procedure takes the start and the end of a list of instances; the end lies one past the
    // single entry.
    void* instances[1] = { &instance };
    const auto start = std::chrono::steady_clock::now();
    component->process (instances, instances + 1);
    // Adds up the time spent in the plug-in's procedure alone, without the preparation around it.
    processNanos += (uint64_t) std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count();
    // Moved on after the call, so during a block the transport stands at its start.
    hostTransport->advance (numSamples, hostController->sampleRate.load());
}

// Runs a whole recording through the effect block by block. The result has the input's length and
// rate and the effect's channel count.
AudioData HostedEffect::processFile (const AudioData& input, int blockSize,
                                     const std::function<void (size_t, std::vector<AAX_CMidiPacket>&)>& beforeBlock)
{
    AudioData output;
    output.sampleRate = input.sampleRate;
    output.channels.assign ((size_t) channels, std::vector<float> (input.numFrames(), 0.0f));
    // A block size of 0 or less would keep the loop from advancing.
    blockSize = std::max (1, blockSize);

    std::vector<std::vector<float>> in ((size_t) channels, std::vector<float> ((size_t) blockSize));
    std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> ((size_t) blockSize));
    std::vector<const float*> inPointers ((size_t) channels);
    std::vector<float*> outPointers ((size_t) channels);
    std::vector<AAX_CMidiPacket> midi;

    for (size_t start = 0; start < input.numFrames(); start += (size_t) blockSize)
    {
        // The last block may be shorter: 1000 frames in blocks of 512 give 512 and 488.
        const int n = (int) std::min<size_t> ((size_t) blockSize, input.numFrames() - start);
        for (int ch = 0; ch < channels; ++ch)
        {
            // An effect with more channels than the input gets the last one repeated, so mono
            // feeds both sides of a stereo effect. Extra input channels are left out.
            const auto& source = input.channels[(size_t) std::min (ch, input.numChannels() - 1)];
            std::copy (source.begin() + (long) start, source.begin() + (long) start + n, in[(size_t) ch].begin());
            inPointers[(size_t) ch] = in[(size_t) ch].data();
            outPointers[(size_t) ch] = out[(size_t) ch].data();
        }
        midi.clear();
        // Gets the block's first frame and may add MIDI or change parameters. It runs before
        // tryIdle, so such changes can take effect in this same block.
        if (beforeBlock)
            beforeBlock (start, midi);
        // Does not wait for the lock: if another thread has it, the block runs with the
        // coefficients there are and the requests are answered later.
        tryIdle();
        process (inPointers.data(), outPointers.data(), n, midi);
        for (int ch = 0; ch < channels; ++ch)
            std::copy (out[(size_t) ch].begin(), out[(size_t) ch].begin() + n, output.channels[(size_t) ch].begin() + (long) start);
    }
    // Takes the lock and answers what the last blocks left open.
    idle();
    return output;
}

// Makes the plug-in's GUI inside nativeWindow and gives its size. If an editor is already open it
// returns true and leaves width and height alone. A GUI that reports no size gives false but stays
// open until closeEditor or the destructor.
bool HostedEffect::openEditor (void* nativeWindow, int& width, int& height)
{
    const std::lock_guard<std::recursive_mutex> guard (hostLock);
    if (effect == nullptr || gui != nullptr)
        return gui != nullptr;
    const Registration& reg = library.registration();
    IACFUnknown* object = reg.createGUI != nullptr ? reg.createGUI() : nullptr;
    if (object == nullptr || ACFFAILED (object->QueryInterface (IID_IAAXEffectGUIV1, reinterpret_cast<void**> (&gui))))
    {
        gui = nullptr;
        return false;
    }
    // The GUI reaches the effect through the context, so this is set before the GUI is
    // initialised.
    context->setEffectParameters (effect);
    gui->Initialize (context->unknown());
    viewContainer = fakehost::makeFake<HostViewContainer> (log, nativeWindow);
    // The GUI is put into its window before it is asked for its size.
    gui->SetViewContainer (static_cast<AAX_IACFViewContainer*> (viewContainer.get()));
    AAX_Point size;
    gui->GetViewSize (&size);
    width = (int) size.horz;
    height = (int) size.vert;
    return width > 0 && height > 0;
}

// Gives the size held by the view container, and false while there is no editor or no positive
// size. Reading does not clear it, so repeated calls can give the same answer.
bool HostedEffect::requestedViewSize (int& width, int& height)
{
    const std::lock_guard<std::recursive_mutex> guard (hostLock);
    if (! viewContainer || viewContainer->width <= 0 || viewContainer->height <= 0)
        return false;
    width = viewContainer->width;
    height = viewContainer->height;
    return true;
}

// Undoes openEditor in reverse: the GUI leaves the window, is uninitialised and released, and then
// the container goes. The native window has to exist until this is done. A second call finds gui
// null and does nothing, so the destructor can always call it.
void HostedEffect::closeEditor()
{
    const std::lock_guard<std::recursive_mutex> guard (hostLock);
    if (gui == nullptr)
        return;
    gui->SetViewContainer (nullptr);
    gui->Uninitialize();
    gui->Release();
    gui = nullptr;
    viewContainer.reset();
    // The context outlives the editor and must not keep offering the effect.
    if (context)
        context->setEffectParameters (nullptr);
}
} // namespace vexley::host
