// The user's language and region as the service's usage report names them, read from the environment's locale
// variables without touching the process's locale (a host's, which the plug-in only visits).

#include "foundation/Platform.h"
#include "support/ProcessLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace
{
using vexley::test::ScopedEnvironmentVariable;

TEST (PlatformLocale, TheUsersLanguageAndRegionComeFromTheFirstLocaleVariableSetAndTheProcessKeepsItsOwn)
{
    struct Case
    {
        const char *all, *messages, *lang;
        const char *language, *region;
    };
    const Case cases[] = {
        { "de_DE.UTF-8", nullptr, nullptr, "de", "DE" },
        { nullptr, "fr_CA.UTF-8", "de_DE.UTF-8", "fr", "CA" },
        { nullptr, nullptr, "pt_BR", "pt", "BR" },
        { "", "", "sr_RS@latin", "sr", "RS" },
        { "de_AT.UTF-8@euro", "fr_FR", "it_IT", "de", "AT" },
        { nullptr, nullptr, "en", "en", "" },
        { "C", "de_DE.UTF-8", nullptr, "", "" },
        { nullptr, "POSIX", nullptr, "", "" },
        { "C.UTF-8", nullptr, nullptr, "", "" },
        { nullptr, nullptr, nullptr, "", "" },
        { "x\"y_Z<1>", nullptr, nullptr, "xy", "Z1" }, // codes only: the report is no place for other characters
    };

    const std::string before = std::setlocale (LC_ALL, nullptr);
    for (const auto& c : cases)
    {
        const ScopedEnvironmentVariable all ("LC_ALL", c.all), messages ("LC_MESSAGES", c.messages), lang ("LANG", c.lang);
        SCOPED_TRACE (std::string (c.all ? c.all : "-") + " " + (c.messages ? c.messages : "-") + " " + (c.lang ? c.lang : "-"));
        EXPECT_EQ (vexley::platform::userLanguage(), c.language);
        EXPECT_EQ (vexley::platform::userRegion(), c.region);
        EXPECT_EQ (std::setlocale (LC_ALL, nullptr), before);
    }
}
} // namespace
