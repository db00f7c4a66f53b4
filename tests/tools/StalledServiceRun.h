#pragma once

// The host tool against a stand-in service whose every reply trickles in for ever, for the tool tests: a user
// folder whose settings name the stand-in, optionally with a crash log waiting to be sent, and a run of the
// tool that a hang time-out ends (only a hang reaches it).

#include "service/ServiceAddress.h"

#include "support/StandInService.h"
#include "support/TestSupport.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

namespace vexley::test
{
/** A user folder below home whose settings name base as the service, with a crash log when asked. */
inline void prepareStalledServiceHome (const juce::File& home, const juce::String& base, bool withCrashLog)
{
    const auto maker = home.getChildFile (".config/Orvane Software");
    ASSERT_TRUE (maker.getChildFile ("Settings").createDirectory());

    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile file (maker.getChildFile ("Settings/Vexley.settings"), options);
    file.setValue (serviceAddressSettingKey, base);
    ASSERT_TRUE (file.save());

    if (withCrashLog)
    {
        ASSERT_TRUE (maker.getChildFile ("crashLog").replaceWithText ("0 vexley 0x1234 crash\n"));
    }
}

/** Starts a program with arguments for that home through a shell that ends it at the hang time-out (and then
    reports status 124); its output ends with "status N". */
inline bool startWithHangLimit (juce::ChildProcess& process, const juce::File& home, const juce::String& program, const juce::String& arguments,
                                const juce::String& environment = {})
{
    const auto command = "HOME='" + home.getFullPathName() + "' " + environment + " timeout -s KILL " + juce::String (deadlockTimeoutMs / 1000) + " '" + program
                         + "' " + arguments + " </dev/null 2>&1; echo \"status $?\"";
    return process.start (juce::StringArray { "/bin/sh", "-c", command }, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
}

/** Runs the host tool with arguments for that home under the hang limit, with environment's assignments
    ("NAME=value ..."). Returns the output. */
inline juce::String runHostToolWithHangLimit (const juce::File& home, const juce::String& arguments, const juce::String& environment = {})
{
    juce::ChildProcess process;
    if (! startWithHangLimit (process, home, VEXLEY_HOST_TOOL, "--library '" + juce::String (VEXLEY_AAX_LIBRARY) + "' " + arguments, environment))
        return "could not start the tool";
    return process.readAllProcessOutput();
}
} // namespace vexley::test
