#pragma once

// The result table's fixture: the stand-in service as the base address, a signed-in user in the shared user
// tree (the service client's too), the style sheet, no messages recorded, and the file drag-out recorded
// instead of handed to the system. Rows are made from name/value lists.

#include "account/AccountTestSupport.h"
#include "browser/CellComponent.h"
#include "browser/ValueTreeTable.h"
#include "foundation/FileDragOut.h"
#include "widgets/WidgetTestSupport.h"

namespace vexley::test
{
using Props = std::initializer_list<std::pair<const char*, juce::var>>;

/** A row node with the given properties, in order. */
inline juce::ValueTree makeRow (Props props, const juce::Identifier& type = "preset")
{
    juce::ValueTree row (type);
    for (const auto& [name, value] : props)
        row.setProperty (name, value, nullptr);
    return row;
}

class TableTest : public AccountTest
{
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        signInAs (42);
        previousDragger = platform::setFileDragger ([this] (const juce::File& f) {
            draggedOut.add (f);
            return true;
        });
    }

    void TearDown() override
    {
        platform::setFileDragger (previousDragger);
        AccountTest::TearDown();
    }

    /** The requests for path as "name=value" lists, oldest first. */
    juce::StringArray fieldsOf (const juce::String& path, int index = 0) const
    {
        juce::StringArray out;
        const auto requests = service.getRequests (path);
        if (index < requests.size())
            for (const auto& f : requests[index].fields)
                out.add (f.name + "=" + f.value);
        return out;
    }

    ScopedStyle style;
    juce::Array<juce::File> draggedOut;

private:
    platform::FileDragger previousDragger;
};
} // namespace vexley::test
