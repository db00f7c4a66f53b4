// The service's base address as configuration, the one way addresses are joined, and which links the
// client may open.

#include "service/ServiceAddress.h"

#include "foundation/globals.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace
{
class ServiceAddress : public ::testing::Test
{
protected:
    void TearDown() override
    {
        vexley::MySharedData::getSettingsFile().deleteFile();
        vexley::reloadServiceBaseAddress();
    }

    static void writeSetting (const juce::String& value)
    {
        ASSERT_TRUE (vexley::MySharedData::getSettingsFile().getParentDirectory().createDirectory());
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile settings (vexley::MySharedData::getSettingsFile(), options);
        settings.setValue (vexley::serviceAddressSettingKey, value);
        ASSERT_TRUE (settings.save());
    }
};
} // namespace

TEST_F (ServiceAddress, JoinsWithExactlyOneSlash)
{
    const struct
    {
        const char* base;
        const char* path;
        const char* expected;
    } cases[] = {
        { "https://h", "/presets/get_presets/", "https://h/presets/get_presets/" },
        { "https://h/", "presets/get_presets/", "https://h/presets/get_presets/" },
        { "https://h//", "//clips/purchase", "https://h/clips/purchase" },
        { "https://h/api", "/x/", "https://h/api/x/" },
        { "https://h", "", "https://h/" },
        { "", "/x/", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (vexley::joinServicePath (c.base, c.path), juce::String (c.expected)) << c.base << " + " << c.path;
}

TEST_F (ServiceAddress, AcceptsHttpsAndLoopbackHttpOnly)
{
    const struct
    {
        const char* address;
        bool accepted;
    } cases[] = {
        { "https://api.orvanesoftware.com", true },
        { "https://api.orvanesoftware.com:8443/v2", true },
        { "http://127.0.0.1:8080", true },
        { "http://localhost", true },
        { "http://api.orvanesoftware.com", false },
        { "http://10.0.0.1", false },
        { "ftp://127.0.0.1", false },
        { "file:///tmp", false },
        { "https://user:secret@api.orvanesoftware.com", false },
        { "http://127.0.0.1@evil.example", false },
        { "http://127.0.0.1:80@evil.example", false },
        { "https://api.orvanesoftware.com?x=1", false },
        { "https://api.orvanesoftware.com#top", false },
        { "https://", false },
        { "api.orvanesoftware.com", false },
        { "https://api orvanesoftware.com", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (vexley::isAcceptableServiceBase (c.address), c.accepted) << c.address;
}

TEST_F (ServiceAddress, ComesFromTheSharedSettingsFile)
{
    vexley::MySharedData::getSettingsFile().deleteFile();
    vexley::reloadServiceBaseAddress();
    EXPECT_EQ (vexley::getServiceBaseAddress(), juce::String (vexley::defaultServiceAddress));
    EXPECT_TRUE (juce::String (vexley::defaultServiceAddress).startsWith ("https://"));

    writeSetting ("http://127.0.0.1:4321/");
    vexley::reloadServiceBaseAddress();
    EXPECT_EQ (vexley::getServiceBaseAddress(), "http://127.0.0.1:4321");
    EXPECT_EQ (vexley::serviceURL ("/presets/get_presets/").toString (false), "http://127.0.0.1:4321/presets/get_presets/");

    writeSetting ("http://plain.example");
    vexley::reloadServiceBaseAddress();
    EXPECT_EQ (vexley::getServiceBaseAddress(), juce::String()) << "a base without https is refused, not used";
    EXPECT_TRUE (vexley::serviceURL ("/x/").isEmpty());

    writeSetting ("");
    vexley::reloadServiceBaseAddress();
    EXPECT_EQ (vexley::getServiceBaseAddress(), juce::String()) << "an empty setting disables the service";

    vexley::setServiceBaseAddress ("https://override.example/");
    EXPECT_EQ (vexley::getServiceBaseAddress(), "https://override.example");
}

TEST_F (ServiceAddress, RepliesMatchTheirPathExactly)
{
    vexley::setServiceBaseAddress ("http://127.0.0.1:9/");

    const auto reply = vexley::serviceURL ("clips/purchase").withParameter ("clip_id", "3");
    EXPECT_TRUE (vexley::isServiceAddress (reply, "/clips/purchase"));
    EXPECT_TRUE (vexley::isServiceAddress (reply, "clips/purchase"));
    EXPECT_FALSE (vexley::isServiceAddress (reply, "/clips/purchase/"));
    EXPECT_FALSE (vexley::isServiceAddress (juce::URL ("http://127.0.0.1:9/Clips/purchase"), "/clips/purchase"));

    vexley::setServiceBaseAddress ("");
    EXPECT_FALSE (vexley::isServiceAddress (reply, "/clips/purchase"));
}

TEST_F (ServiceAddress, OpensOnlyHttpsLinksAndLoopbackHttpForALoopbackService)
{
    const struct
    {
        const char* link;
        bool withHttpsBase;
        bool withLoopbackBase;
    } cases[] = {
        { "https://cdn.example/loop.wav", true, true },
        { "HTTPS://cdn.example/loop.wav", true, true },
        { "http://127.0.0.1:5/loop.wav", false, true },
        { "http://localhost/loop.wav", false, true },
        { "http://cdn.example/loop.wav", false, false },
        { "http://127.0.0.1@cdn.example/loop.wav", false, false },
        { "file:///etc/passwd", false, false },
        { "ftp://127.0.0.1/loop.wav", false, false },
        { "javascript:alert(1)", false, false },
        { "/local/path.wav", false, false },
        { "", false, false },
    };

    vexley::setServiceBaseAddress ("https://api.example");
    for (const auto& c : cases)
        EXPECT_EQ (vexley::isAllowedServiceLink (juce::URL (c.link)), c.withHttpsBase) << c.link;

    vexley::setServiceBaseAddress ("http://127.0.0.1:1");
    for (const auto& c : cases)
        EXPECT_EQ (vexley::isAllowedServiceLink (juce::URL (c.link)), c.withLoopbackBase) << c.link;
}

TEST_F (ServiceAddress, HostileHostsAreSameOriginOnlyInTheirOwnAsciiLetters)
{
    // In a UTF-8 locale the letter tests know "ı" (dotless i), whose capital is "I": a comparison in any letter
    // case took it for the service's own host, while the network library connects to its IDNA form.
    const std::string previous = std::setlocale (LC_ALL, nullptr);
    ASSERT_NE (std::setlocale (LC_ALL, "C.UTF-8"), nullptr);

    const auto own = juce::URL ("https://api.example.com/presets/get_presets/");
    const struct
    {
        juce::String address;
        bool same;
    } cases[] = {
        { "https://api.example.com/elsewhere/", true },
        { "https://API.Example.COM:443/x", true },
        { "https://ap" + juce::String::charToString ((juce::juce_wchar) 0x131) + ".example.com/x", false },
        { "https://ap" + juce::String::charToString ((juce::juce_wchar) 0x130) + ".example.com/x", false }, // dotted capital I
        { "https://api.example.com:444/x", false },
        { "http://api.example.com/x", false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (vexley::isSameOrigin (juce::URL (c.address), own), c.same) << c.address;
        EXPECT_EQ (vexley::isSameOrigin (own, juce::URL (c.address)), c.same) << c.address;
    }
    vexley::setServiceBaseAddress ("https://api.example.com");
    EXPECT_FALSE (vexley::isAllowedServiceLink (juce::URL (cases[2].address)));

    std::setlocale (LC_ALL, previous.c_str());
}
