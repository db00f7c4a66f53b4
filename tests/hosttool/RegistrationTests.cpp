/*
 * Checks what the plug-in library tells a host at registration: its described components, its
 * answers to a restricted host and to one without a component factory, its plain entry points and
 * its exported symbols. The fixture tests call the library through the `library` member, while the
 * others run shell commands and check the captured output. The direct registration and the
 * describe command are held to the same describe.txt, so a changed description must come out alike
 * on both paths.
 */
#include "support/HostTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vexley::test
{
using namespace host;

// Adds nothing to LoadedPlugin; googletest takes the suite name from the class, so this groups the
// tests under their own name.
class Registration : public LoadedPlugin
{
};

TEST_F (Registration, DescriptionMatchesTheGoldenText)
{
    const auto reg = library.registerPlugin();
    EXPECT_EQ (reg.result, AAX_SUCCESS);
    EXPECT_EQ (reg.text, readTextFile (std::string (VEXLEY_HOSTTOOL_GOLDEN_DIR) + "/describe.txt"));
    EXPECT_NE (reg.createEffect, nullptr);
    EXPECT_NE (reg.createGUI, nullptr);
    ASSERT_EQ (reg.components.size(), 2u);
    EXPECT_NE (reg.componentFor (1), nullptr);
    EXPECT_NE (reg.componentFor (2), nullptr);
}

TEST_F (Registration, HostThatRefusesStereoByPropertyGetsTheMonoComponentOnly)
{
    fakehost::FeatureConfig stems;
    stems.supportLevel = AAX_eSupportLevel_ByProperty;
    // ByProperty makes the answer depend on these per-format entries: mono is granted and stereo
    // refused, so one of the usual two components remains.
    stems.properties = { { AAX_eStemFormat_Mono, AAX_eSupportLevel_Supported }, { AAX_eStemFormat_Stereo, AAX_eSupportLevel_Unsupported } };
    fakehost::HostConfig config;
    config.features = { { AAXATTR_ClientFeature_StemFormat, stems } };

    const auto reg = library.registerPlugin (config);
    EXPECT_EQ (reg.result, AAX_SUCCESS);
    // ASSERT rather than EXPECT, because indexing components[0] below would be undefined on an
    // empty list.
    ASSERT_EQ (reg.components.size(), 1u);
    EXPECT_EQ (reg.components[0].inputFormat, AAX_eStemFormat_Mono);
    EXPECT_EQ (reg.components[0].outputFormat, AAX_eStemFormat_Mono);
}

TEST_F (Registration, HostWithoutComponentFactoryGetsNullObjectAfterATrace)
{
    fakehost::HostConfig config;
    config.factoryVersion = 0;
    const auto reg = library.registerPlugin (config);
    EXPECT_EQ (reg.result, AAX_ERROR_NULL_OBJECT);
    const auto traces = library.traces();
    EXPECT_TRUE (std::any_of (traces.begin(), traces.end(), [] (const std::string& t) {
        return t.find ("AAXRegisterPlugin exception caught: AAX_ERROR_NULL_OBJECT") != std::string::npos;
    }));
    EXPECT_EQ (library.canUnloadNow(), 0); // the temporary processor went on this path too
}

TEST_F (Registration, EntryPointsAnswerVersionFactoryAndComponentQueries)
{
    EXPECT_EQ (library.sdkVersion(), 0x00000204013449E0ull);
    EXPECT_EQ (library.getSDKVersion (nullptr), ACF_E_POINTER);

    // Starts as a non-null dummy so that the null check proves the call cleared the output itself,
    // even though it reports AAX_ERROR_UNIMPLEMENTED.
    void* factory = reinterpret_cast<void*> (1);
    EXPECT_EQ (library.getClassFactory (nullptr, nullptr, nullptr, &factory), AAX_ERROR_UNIMPLEMENTED);
    EXPECT_EQ (factory, nullptr);

    IACFUnknown* component = reinterpret_cast<IACFUnknown*> (1);
    EXPECT_EQ (library.registerComponent (nullptr, 0, &component), ACF_OK);
    EXPECT_EQ (component, nullptr);
}

TEST (RegistrationCommand, DescribePrintsTheGoldenText)
{
    std::string output;
    ASSERT_EQ (runCommand (std::string (VEXLEY_HOST_TOOL) + " --library " + VEXLEY_AAX_LIBRARY + " describe", output), 0) << output;
    EXPECT_EQ (output, readTextFile (std::string (VEXLEY_HOSTTOOL_GOLDEN_DIR) + "/describe.txt"));
}

TEST (RegistrationCommand, DescribingThePlugInLeavesTheUsersSettingsAlone)
{
    namespace fs = std::filesystem;
    const fs::path home = fs::path (testFolder()) / "home";
    const auto settings = home / ".config" / "Orvane Software" / "Midi Maps" / "Vexley";
    // HOME is set for the child command alone, which keeps the run away from the real home
    // directory; the quotes keep a path with spaces in one piece.
    const auto describe = [&] {
        std::string output;
        EXPECT_EQ (runCommand ("HOME='" + home.string() + "' " + VEXLEY_HOST_TOOL + " --library " + VEXLEY_AAX_LIBRARY + " describe", output), 0)
            << output;
    };

    // A first run: describing writes no settings of its own.
    describe();
    EXPECT_FALSE (fs::exists (settings));

    // The user's file is neither rewritten nor replaced.
    fs::create_directories (settings.parent_path());
    {
        // The inner scope closes the stream before the timestamp is touched; a later flush would
        // change the file's time again.
        std::ofstream out (settings, std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings pluginName=\"Vexley\" favorite0=\"Mine\"/>\n";
    }
    // Backdating by a day makes even a rewrite with identical bytes visible, since it would bring
    // the time back to the present.
    const auto stamp = fs::last_write_time (settings) - std::chrono::hours (24);
    fs::last_write_time (settings, stamp);
    describe();
    // Must hold before the next line, as last_write_time throws when the file is gone.
    ASSERT_TRUE (fs::is_regular_file (settings));
    EXPECT_EQ (fs::last_write_time (settings), stamp);
}

TEST (RegistrationLibrary, ExportsExactlyTheSevenEntryPoints)
{
    std::string output;
    ASSERT_EQ (runCommand (std::string ("nm -D --defined-only ") + VEXLEY_AAX_LIBRARY, output), 0) << output;
    std::vector<std::string> names;
    std::istringstream lines (output);
    std::string address, type, name;
    // Each defined symbol prints as address, type and name. Undefined symbols have no address and
    // would shift the fields, hence --defined-only above.
    while (lines >> address >> type >> name)
        names.push_back (name);
    std::sort (names.begin(), names.end());
    std::vector<std::string> expected (std::begin (kACFEntryPointNames), std::end (kACFEntryPointNames));
    std::sort (expected.begin(), expected.end());
    // Both lists are sorted, so order doesn't matter, but a missing, extra or repeated export
    // fails.
    EXPECT_EQ (names, expected);
}
} // namespace vexley::test
