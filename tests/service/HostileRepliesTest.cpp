// Replies as the service client reads them: from a stand-in service, through the adaptor's worker. Replies
// inside the size cap whose reading grew faster than their size (one array of millions of numbers became
// as many properties of one node, each set by a linear search: hours) or whose parsed form was a hundred
// times their size (millions of empty objects: a gigabyte) are refused: stored with their text and an
// empty tree, as text that is not JSON is. A reply of the shape the service sends is read whole.

#include "ServiceTestFixture.h"

#include "service/JsonToJuce.h"

namespace vexley::test
{
namespace
{
using Reply = StandInService::Reply;

juce::String repeatedItems (const juce::String& open, const juce::String& item, int count, const juce::String& close)
{
    juce::MemoryOutputStream out;
    out << open;
    for (int i = 0; i < count; ++i)
        out << (i > 0 ? "," : "") << item;
    out << close;
    return out.toString();
}

class HostileReplies : public ServiceClientTest
{
};
} // namespace

TEST_F (HostileReplies, RepliesThatWouldGrowFasterThanTheirSizeAreRefusedWithTheirTextKept)
{
    juce::MemoryOutputStream records;
    records << "{\"results\":[";
    for (int r = 0; r < 2000; ++r)
        records << (r > 0 ? "," : "") << "{\"id\":" << r << ",\"name\":\"Preset " << r << "\",\"tags\":[\"a\",\"b\"]}";
    records << "]}";

    const struct
    {
        const char* name;
        juce::String body;
        const char* reason; // empty: read whole
    } cases[] = {
        { "4 million numbers in one array (8 MB)", repeatedItems ("[", "0", 4000 * 1000, "]"), "arrays with too many plain values" },
        { "2.6 million empty objects (7.8 MB)", repeatedItems ("[", "{}", 2600 * 1000, "]"), "too many values" },
        { "20,000 numbers in one member's array (a few kilobytes)", repeatedItems ("{\"scores\":[", "1", 20000, "]}"),
          "arrays with too many plain values" },
        { "2,000 records of the service's own shape", records.toString(), "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Sent as a network brings a large body, its headers first. Loopback brings the whole body with the
        // headers, and then the network library takes it in while it is still waiting for the answer: in a
        // sanitizer build, whose every growth of the library's buffer copies it, that alone took longer than
        // the six seconds the client gives the service to answer, so every try was dropped.
        auto paced = Reply::text (c.body);
        paced.paceBytesPerSecond = 2 * 1024 * 1024;
        service.setReply ("/pack/search/", paced);

        // A machine stalled for those six seconds (a sanitizer build under full load) still drops the transfer
        // and stores an empty reply. The transfer is not what is tested here, so a dropped one is asked for
        // again until a hang's time-out; what came is then read as the product reads it.
        API_Adaptor::Response reply;
        const auto giveUp = juce::Time::getMillisecondCounterHiRes() + vexley::test::deadlockTimeoutMs;
        while (reply.text.isEmpty() && juce::Time::getMillisecondCounterHiRes() < giveUp)
        {
            API_Adaptor api;
            api.addRequest (service.url ("pack/search/").withParameter ("case", c.name));
            ASSERT_TRUE (pumpUntil ([&] { return api.getResponses().size() == 1; }));
            reply = api.getResponses()[0];
        }
        EXPECT_EQ (reply.text.length(), c.body.length()) << "the text is kept as it came";

        JsonToJuceReader reader;
        juce::ValueTree direct ("response");
        EXPECT_EQ (reader.ReadJsonSynchronous (c.body, direct), juce::String (c.reason).isEmpty());
        EXPECT_TRUE (reader.getLastRefusal().contains (c.reason)) << reader.getLastRefusal();

        if (juce::String (c.reason).isEmpty())
        {
            ASSERT_EQ (reply.tree.getChildWithName ("results").getNumChildren(), 2000);
            EXPECT_EQ (reply.tree.getChildWithName ("results").getChild (1999)["name"].toString(), "Preset 1999");
        }
        else
        {
            EXPECT_EQ (reply.tree.getNumProperties() + reply.tree.getNumChildren(), 0) << "a refused reply builds nothing";
        }
    }
}
} // namespace vexley::test
