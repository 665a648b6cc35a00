#include "os/StreamPlacement.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Form = os::StreamPlacement::Form;

TEST(StreamPlacement, ANamedStreamOnlyOfAFileBeingMadeOnAFileSystemThatKeepsThem) {
    const struct {
        bool targetHasStreams;
        bool fileBeingMade;
        std::u16string stream;
        Form form;
    } cases[] = {
        {true, true, u"Zone.Identifier", Form::NamedStream},
        {true, true, u"s\u00e9ance \U0001F600", Form::NamedStream},  // accents and a pair of surrogates
        {false, true, u"Zone.Identifier", Form::PlainFile},          // FAT, exFAT, network shares
        {true, false, u"Zone.Identifier", Form::PlainFile},          // its file failed, or is named already
        {true, true, u"", Form::PlainFile},
        {true, true, std::u16string(255, u'a'), Form::NamedStream},
        {true, true, std::u16string(256, u'a'), Form::PlainFile},
        {true, true, u"a:b", Form::PlainFile},  // would name a stream of the stream's type
        {true, true, u"a/b", Form::PlainFile},
        {true, true, u"a\\b", Form::PlainFile},
        {true, true, u"a*b?", Form::PlainFile},
        {true, true, u"tail.", Form::PlainFile},
        {true, true, u"tail ", Form::PlainFile},
        {true, true, u"CON", Form::PlainFile},
        {true, true, u"bell\a", Form::PlainFile},
        {true, true, u"\u202Etxt.exe", Form::PlainFile},  // a bidirectional override
        {true, true, std::u16string(1, u'\xD800'), Form::PlainFile},  // an unpaired surrogate
    };
    for (const auto& c : cases)
        EXPECT_EQ(os::StreamPlacement::For(c.targetHasStreams, c.fileBeingMade, c.stream), c.form)
            << c.targetHasStreams << c.fileBeingMade << " " << c.stream.size() << " units";
}

}  // namespace
