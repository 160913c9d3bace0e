// Requests in, replies out: the protocol and the section operations, without
// the network.
#include "remote/request.h"
#include "remote/sectionops.h"

#include "fixture.h"
#include "sections/camera.h"

#include <string>

using remotetest::Demo;
using remotetest::calls;

namespace {

// Converts the engine's reply to std::string, so tests can compare it with ==.
std::string reply(const char* request) { return handleRequest(request); }

// A refusal reply carries the same rate, state and time as an OK reply; only the second field
// differs, and the refusal text goes in the detail.
std::string nok(const std::string& tag, const std::string& detail) {
    return tag + "::NOK::60.000000::2::12.500000::" + detail;
}

}  // namespace

// The fields are the tag, OK, frames per second, play state and demo time, followed by an empty
// detail. 123.456f prints as 123.456001 because %f shows the float's nearest value. Fields after
// ping are ignored.
TEST_F(Demo, PingRepliesWithRateStateAndTime) {
    EXPECT_EQ(reply("ed::command::ping"), "ed::OK::60.000000::2::12.500000::");
    dkernel.playState = 4;
    dkernel.demoTime = 0.25f;
    dkernel.framesPerSecond = 123.456f;
    EXPECT_EQ(reply("t::command::ping::ignored::fields::more"), "t::OK::123.456001::4::0.250000::");
}

// Any run of colons counts as one separator, and runs at the start or end produce no empty fields,
// so all four requests parse to a, command, ping.
TEST_F(Demo, FieldsSplitAtEveryRunOfColons) {
    const char* same[] = {"a:command:ping", "a::command::ping", ":::a::::command:ping:::", "a:::command::ping::"};
    for (const char* r : same) EXPECT_EQ(reply(r), "a::OK::60.000000::2::12.500000::") << r;
}

// A known category with an unknown name is an "Unknown command" or "Unknown section". An unknown
// category, wrong case or a missing argument is an "Unknown message". Each detail quotes the
// request as it was sent.
TEST_F(Demo, RefusedRequestsNameTheWholeRequest) {
    struct Case {
        const char* request;
        std::string expected;
    } cases[] = {
        {"x::command::jump", nok("x", "Unknown command (x::command::jump)")},
        {"x::command::Ping", nok("x", "Unknown command (x::command::Ping)")},
        {"x::foo::bar", nok("x", "Unknown message (x::foo::bar)")},
        {"x::Command::ping", nok("x", "Unknown message (x::Command::ping)")},
        {"x::section::frobnicate::a", nok("x", "Unknown section (x::section::frobnicate::a)")},
        // Fewer than three fields, or an operation without its argument.
        {"", nok("", "Unknown message ()")},
        {":::", nok("", "Unknown message (:::)")},
        {"x", nok("x", "Unknown message (x)")},
        {"x::command", nok("x", "Unknown message (x::command)")},
        {"x::command::startTime", nok("x", "Unknown message (x::command::startTime)")},
        {"x::command::currentTime::", nok("x", "Unknown message (x::command::currentTime::)")},
        {"x::section::new", nok("x", "Unknown message (x::section::new)")},
        {"x::section::toggle", nok("x", "Unknown message (x::section::toggle)")},
        {"x::section::delete", nok("x", "Unknown message (x::section::delete)")},
        {"x::section::update::a", nok("x", "Unknown message (x::section::update::a)")},
        {"x::section::setStartTime::1", nok("x", "Unknown message (x::section::setStartTime::1)")},
        {"x::section::setEndTime::1", nok("x", "Unknown message (x::section::setEndTime::1)")},
        {"x::section::setLayer::1", nok("x", "Unknown message (x::section::setLayer::1)")},
    };
    for (const Case& c : cases) EXPECT_EQ(reply(c.request), c.expected) << c.request;
    // None of the refusals added or removed a section.
    EXPECT_EQ(sectionCount(), 3);
}

// The detail is "Unknown command (" (17 characters) plus the 3012-character request. It is cut to
// 1023 characters, which also drops the closing parenthesis.
TEST_F(Demo, DetailIsCutAt1023Characters) {
    std::string request = "x::command::" + std::string(3000, 'j');
    std::string r = reply(request.c_str());
    std::string head = "x::NOK::60.000000::2::12.500000::";
    ASSERT_EQ(r.compare(0, head.size(), head), 0);
    std::string detail = r.substr(head.size());
    EXPECT_EQ(detail.size(), 1023u);
    EXPECT_EQ(detail, ("Unknown command (" + request).substr(0, 1023));
}

TEST_F(Demo, TooLongRequestIsRefusedWithItsTag) {
    // 20 + 4075 = 4095 characters; refuseRequest still finds the tag in the first field.
    std::string request = "tag::command::ping::" + std::string(4075, 'p');
    EXPECT_EQ(refuseRequest(request.c_str()), nok("tag", ("Unknown message (" + request).substr(0, 1023)));
}

TEST_F(Demo, ToggleFlipsTheFirstSectionOfEachId) {
    find("b")->enabled = 7;  // anything but 0 becomes 0
    // add puts the new record at the head of the list, so the order becomes a(new), c, b, a(old).
    // That is why the old a is b's allNext.
    add("a", 1, 2, 0);       // newer: now the first "a"
    Section* newA = dkernel.allHead;
    Section* oldA = find("b")->allNext;
    // Only the first record with each id is flipped. zz matches nothing, and the empty entries are
    // skipped. A nonzero flag becomes 0 and 0 becomes 1.
    EXPECT_EQ(reply("t::section::toggle::a,b,zz,,"), "t::OK::60.000000::2::12.500000::");
    EXPECT_EQ(newA->enabled, 0);
    EXPECT_EQ(oldA->enabled, 1);
    EXPECT_EQ(find("b")->enabled, 0);
    EXPECT_EQ(find("c")->enabled, 1);
    reply("t::section::toggle::b");
    EXPECT_EQ(find("b")->enabled, 1);
}

TEST_F(Demo, SectionsWithoutAnIdCannotBeSelected) {
    Section* anonymous = add("", 0, 10, 0);
    reply("t::section::toggle::,");
    reply("t::section::setLayer::9::a,");
    // An empty entry in the id list does not select the section whose id is empty.
    EXPECT_EQ(anonymous->enabled, 1);
    EXPECT_EQ(anonymous->layer, 0);
    EXPECT_EQ(find("a")->layer, 0);
}

// What an editor's live reload asks: the files each listed section reads,
// one line per section found, in the order asked.
TEST_F(Demo, ReferencesListTheFilesOfEachSectionFound) {
    // efxInverse lists no files, so a's line holds only its id. The output has one line per
    // section found, in the order asked; zz gives no line, and the lines are joined by \n with
    // none after the last.
    find("a")->type = findSectionType("efxInverse");
    Section* b = find("b");
    b->type = findSectionType("image2D");
    b->strings[b->stringCount++] = strdup("data/Images/Sky.tga");
    EXPECT_EQ(reply("t::section::references::b,zz,a"), "t::OK::60.000000::2::12.500000::b\timage\tdata/Images/Sky.tga\na");
    EXPECT_EQ(reply("t::section::references"), nok("t", "Unknown message (t::section::references)"));
}

TEST_F(Demo, DeleteRemovesTheSectionAndIgnoresUnknownIds) {
    // An unknown id still gets an OK reply.
    EXPECT_EQ(reply("t::section::delete::zz"), "t::OK::60.000000::2::12.500000::");
    EXPECT_EQ(sectionCount(), 3);
    EXPECT_EQ(reply("t::section::delete::b"), "t::OK::60.000000::2::12.500000::");
    EXPECT_EQ(sectionCount(), 2);
    EXPECT_EQ(find("b"), nullptr);
    // After the unlink, c links to a in both directions.
    EXPECT_EQ(dkernel.allHead, find("c"));
    EXPECT_EQ(find("c")->allNext, find("a"));
    EXPECT_EQ(find("a")->allPrev, find("c"));
}

TEST_F(Demo, MovingStartsEndsAndLayers) {
    struct Case {
        const char* request;
        const char* id;
        float start, end, duration;
        int layer;
    } cases[] = {
        {"t::section::setStartTime::1.5::a,c", "a", 1.5f, 20, 18.5f, 0},
        {"t::section::setStartTime::1.5::a,c", "c", 1.5f, 30, 28.5f, 2},
        {"t::section::setEndTime::  4e0::b", "b", 5, 4, -1, 1},
        {"t::section::setEndTime::-2.25::c", "c", 10, -2.25f, -12.25f, 2},
        {"t::section::setLayer::-3::b", "b", 5, 15, 10, -3},
        {"t::section::setLayer::12abc::c", "c", 10, 30, 20, 12},
        {"t::section::setLayer::4::zz", "a", 0, 20, 20, 0},
    };
    // Each case starts from a fresh fixture. Duration is recomputed as end - start: for a, 20 -
    // 1.5 = 18.5. An end before the start gives a negative duration, as with b's 4 - 5 = -1. A
    // layer of "12abc" is read as 12, while the same kind of text is refused as a time. An unknown
    // id leaves a unchanged.
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        EXPECT_EQ(reply(c.request), "t::OK::60.000000::2::12.500000::") << c.request;
        Section* s = find(c.id);
        EXPECT_FLOAT_EQ(s->start, c.start) << c.request;
        EXPECT_FLOAT_EQ(s->end, c.end) << c.request;
        EXPECT_FLOAT_EQ(s->duration, c.duration) << c.request;
        EXPECT_EQ(s->layer, c.layer) << c.request;
    }
}

TEST_F(Demo, FindSectionByIdComparesExactly) {
    EXPECT_EQ(findSectionById("a"), find("a"));
    EXPECT_EQ(findSectionById("A"), nullptr);
    EXPECT_EQ(findSectionById("a "), nullptr);
    // With a length of 1, only the "a" of "ab" is compared.
    EXPECT_EQ(findSectionById("ab", 1), find("a"));
    EXPECT_EQ(findSectionById(""), nullptr);
    std::string longId(300, 'a');
    EXPECT_EQ(findSectionById(longId.c_str()), nullptr);
}

TEST_F(Demo, CommandsDriveTheTimelineAndTheReplyShowsTheResult) {
    struct Case {
        const char* request;
        float fps;
        int state;
        float time;
    } cases[] = {
        {"t::command::pause", 60, 4, 12.5f},
        {"t::command::currentTime::1.5e1", 60, 2, 15},
        {"t::command::currentTime::-3", 60, 2, 0},
        {"t::command::restart", 0, 2, 1},  // back to the demo start, counters cleared
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        // restart returns to demoStart, so it is set to 1 to tell that apart from a reset to 0.
        dkernel.demoStart = 1;
        char expected[128];
        // pause sets state 4 and currentTime keeps state 2. A time of -3 becomes 0, and restart
        // gives time 1 with the rate reset to 0.
        snprintf(expected, sizeof expected, "t::OK::%f::%d::%f::", c.fps, c.state, c.time);
        EXPECT_EQ(reply(c.request), expected) << c.request;
    }
    reply("t::command::pause");
    // Sections are made to run while paused, so the next check can see play end them.
    activate();
    reply("t::command::play");
    EXPECT_EQ(dkernel.playState, 2);
    EXPECT_EQ(calls()["a"].end, 1) << "play rebuilds the queues";
    reply("t::command::endTime::30");
    // The start is held at the end: 40 is asked for and 30 is kept.
    reply("t::command::startTime::40");
    EXPECT_FLOAT_EQ(dkernel.demoEnd, 30);
    EXPECT_FLOAT_EQ(dkernel.demoStart, 30);
}

// A time that is no number, or none a demo can reach, is refused and changes
// nothing: a text used to seek to 0, "nan" stops the clock, 1e30 stops it too
// (a frame step no longer moves a float that large), and a section starting
// at "nan" would head the ready queue and keep every section behind it from
// starting.
TEST_F(Demo, TimesThatAreNoNumberOrOutOfReachAreRefused) {
    struct Case {
        const char* request;
        const char* field;
    } cases[] = {
        {"t::command::currentTime::nan", "currentTime needs a number of seconds from -86400 to 86400, not 'nan'"},
        {"t::command::currentTime::inf", "currentTime needs a number of seconds from -86400 to 86400, not 'inf'"},
        {"t::command::currentTime::abc", "currentTime needs a number of seconds from -86400 to 86400, not 'abc'"},
        {"t::command::currentTime::1e30", "currentTime needs a number of seconds from -86400 to 86400, not '1e30'"},
        {"t::command::currentTime::12abc", "currentTime needs a number of seconds from -86400 to 86400, not '12abc'"},
        {"t::command::currentTime:: ", "currentTime needs a number of seconds from -86400 to 86400, not ' '"},
        {"t::command::startTime::NAN", "startTime needs a number of seconds from -86400 to 86400, not 'NAN'"},
        {"t::command::startTime::-1e30", "startTime needs a number of seconds from -86400 to 86400, not '-1e30'"},
        {"t::command::endTime::1e39", "endTime needs a number of seconds from -86400 to 86400, not '1e39'"},
        {"t::command::endTime::86400.5", "endTime needs a number of seconds from -86400 to 86400, not '86400.5'"},
        {"t::section::setStartTime::nan::a", "setStartTime needs a number of seconds from -86400 to 86400, not 'nan'"},
        {"t::section::setStartTime::soon::a", "setStartTime needs a number of seconds from -86400 to 86400, not 'soon'"},
        {"t::section::setEndTime::-inf::b", "setEndTime needs a number of seconds from -86400 to 86400, not '-inf'"},
        {"t::section::setEndTime::1e30::b", "setEndTime needs a number of seconds from -86400 to 86400, not '1e30'"},
        {"t::section::setStartTime::1e39::c", "setStartTime needs a number of seconds from -86400 to 86400, not '1e39'"},
    };
    // The detail is "Unknown message (" + request + "): " followed by the range message. After a
    // refusal, the clock, the demo bounds and the section times are unchanged. activate at 12.5
    // still runs all three, so no section was moved to an unreachable start.
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        EXPECT_EQ(reply(c.request), nok("t", std::string("Unknown message (") + c.request + "): " + c.field))
            << c.request;
        EXPECT_FLOAT_EQ(dkernel.demoTime, 12.5f) << c.request;
        EXPECT_FLOAT_EQ(dkernel.demoStart, 0) << c.request;
        EXPECT_FLOAT_EQ(dkernel.demoEnd, 0) << c.request;
        EXPECT_FLOAT_EQ(find("a")->start, 0) << c.request;
        EXPECT_FLOAT_EQ(find("b")->end, 15) << c.request;
        EXPECT_FLOAT_EQ(find("c")->start, 10) << c.request;
        activate();
        EXPECT_TRUE(running("a") && running("b") && running("c")) << c.request;
    }
    // Numbers in reach still work, blanks around them allowed.
    const char* accepted[] = {"t::command::currentTime:: 86400 ", "t::command::currentTime::-3.5e1",
                              "t::section::setStartTime::\t2.5::a"};
    // Only the OK prefix is checked, because the echoed time depends on the earlier requests.
    for (const char* r : accepted) EXPECT_EQ(reply(r).substr(0, 5), "t::OK") << r;
    EXPECT_FLOAT_EQ(find("a")->start, 2.5f);
}

// Engine messages end in a line feed; the reply's detail never does.
TEST_F(Demo, RefusalDetailsEndWithoutALineEnd) {
    // [background] texts use the row the fixture hooks, so this load is the one that runs. The
    // trailing \n or \r\n of the message is stripped from the detail, but inner line feeds are
    // kept.
    sectionTypes[remotetest::TEST_TYPE].load = [] { fatalError("Expression Parse Error 14\n"); };
    EXPECT_EQ(reply("t::section::new::[background]\nid n\nstart 0\nend 1\n"),
              nok("t", "Expression Parse Error 14"));
    sectionTypes[remotetest::TEST_TYPE].load = [] { fatalError("two lines\n  ^\r\n"); };
    EXPECT_EQ(reply("t::section::new::[background]\nid n\nstart 0\nend 1\n"), nok("t", "two lines\n  ^"));
}

TEST_F(Demo, NewParsesLoadsAndSchedulesOneSection) {
    EXPECT_EQ(reply("t::section::new::[background]\nid n\nstart 10\nend 14\nlayer 3\n"),
              "t::OK::60.000000::2::12.500000::");
    ASSERT_EQ(sectionCount(), 4);
    // The new section heads the list, was preloaded and loaded once, and is queued but not yet
    // running because activate has not been called.
    Section* n = dkernel.allHead;
    EXPECT_STREQ(n->id, "n");
    EXPECT_FLOAT_EQ(n->start, 10);
    EXPECT_FLOAT_EQ(n->end, 14);
    EXPECT_EQ(n->layer, 3);
    EXPECT_EQ(calls()["n"].preload, 1);
    EXPECT_EQ(calls()["n"].load, 1);
    EXPECT_TRUE(queued("n")) << "the queues were rebuilt";
}

TEST_F(Demo, RefusedSectionTextsChangeNothing) {
    struct Case {
        const char* request;
        const char* detail;
    } cases[] = {
        {"t::section::new::[nosuchtype]\nstart 0\n", "Unknown section type (file '', line 1)"},
        {"t::section::new::[background]\nstart -1\n", "Invalid start (file '', line 2)"},
        {"t::section::new::[background]\nid x\n[background]\nid y\n", "Section text holds more than one section"},
        {"t::section::new::; only a comment\n", "Section text holds no section"},
        {"t::section::new::[background]\nid bad\nstart 0\nend 1\n",
         "background (0, 0.000000 -> 1.000000): refuses to load"},
        {"t::section::update::b::[background]\nid bad\nstart 0\nend 1\n",
         "background (0, 0.000000 -> 1.000000): refuses to load"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        // Activated first, so a rebuild would show up as b ending or leaving the run queue.
        activate();
        // These are the list's order from the head: c, b, a.
        Section* before[3] = {find("c"), find("b"), find("a")};
        std::string r = reply(c.request);
        EXPECT_EQ(r, nok("t", c.detail)) << c.request;
        // The list links are unchanged, so a refused text inserted nothing and unlinked nothing.
        ASSERT_EQ(sectionCount(), 3) << c.request;
        EXPECT_EQ(dkernel.allHead, before[0]);
        EXPECT_EQ(before[0]->allNext, before[1]);
        EXPECT_EQ(before[1]->allNext, before[2]);
        EXPECT_EQ(before[2]->allPrev, before[1]);
        EXPECT_TRUE(running("b")) << "nothing was rebuilt: " << c.request;
        EXPECT_EQ(calls()["b"].end, 0);
    }
}

// efxRepeat loads its inner section with the inner record current; when that
// load is refused, nothing may stay current inside the freed private data.
TEST_F(Demo, ARefusedInnerSectionLeavesNothingCurrent) {
    // The inner record has no id of its own.
    sectionTypes[remotetest::TEST_TYPE].load = [] {
        // Only the inner record, whose id is empty, refuses to load; the outer section r has an id
        // and loads.
        if (!dkernel.current->id[0]) sectionError("the inner section refuses to load");
    };
    std::string r = reply("t::section::new::[efxRepeat]\nid r\nstart 0\nend 1\nparam 1 1 0\nstring background\n");
    EXPECT_EQ(r.substr(0, 7), "t::NOK:") << r;
    EXPECT_EQ(sectionCount(), 3);
    // The refused load leaves no section current.
    EXPECT_EQ(dkernel.current, nullptr);
}

TEST_F(Demo, UpdateReplacesTheSectionAndEndsTheOldOne) {
    activate();
    ASSERT_TRUE(running("b"));
    EXPECT_EQ(reply("t::section::update::b::[background]\nid b\nstart 12\nend 13\nlayer 7\n"),
              "t::OK::60.000000::2::12.500000::");
    EXPECT_EQ(sectionCount(), 3);
    // The replacement is linked at the head of the list, and the old record's place between c and
    // a is closed.
    Section* b = dkernel.allHead;
    EXPECT_STREQ(b->id, "b");
    EXPECT_EQ(b->layer, 7);
    EXPECT_EQ(find("c")->allNext, find("a"));
    // The old b was running, so its end ran once. The new b was loaded once and is queued at start
    // 12, because activate has not run since.
    EXPECT_EQ(calls()["b"].end, 1) << "the old b ended";
    EXPECT_EQ(calls()["b"].load, 1);
    EXPECT_TRUE(queued("b"));
    // An unknown id only adds.
    reply("t::section::update::zz::[background]\nid z\nstart 0\nend 1\n");
    EXPECT_EQ(sectionCount(), 4);
}

TEST_F(Demo, DeletingARunningSectionEndsItOnce) {
    activate();
    ASSERT_TRUE(running("b"));
    reply("t::section::delete::b");
    EXPECT_EQ(calls()["b"].end, 1);
    EXPECT_FALSE(running("b"));
    EXPECT_FALSE(queued("b"));
    // After the delete, b is in neither queue nor in the list.
    EXPECT_EQ(find("b"), nullptr);
    // a was running before the delete and is back in the ready queue.
    EXPECT_TRUE(queued("a")) << "the others are scheduled again";
}

// The active camera lives in its section's private data. Deleting (or
// replacing) that section between frames must not leave it pointing into the
// freed block, where the load of a section added before the next frame would
// read it through an expression's camera variables.
TEST_F(Demo, DeletingASectionForgetsTheActiveCamera) {
    const char* requests[] = {"t::section::delete::a", "t::section::update::a::[background]\nid a\nstart 0\nend 1\n"};
    for (const char* r : requests) {
        TearDown();
        SetUp();
        activate();
        Section* a = find("a");
        // The camera is placed in the section's own vars block, as a camera section would do.
        a->vars = calloc(1, sizeof(Camera));
        activeCamera = (Camera*)a->vars;
        EXPECT_EQ(reply(r), "t::OK::60.000000::2::12.500000::") << r;
        EXPECT_EQ(activeCamera, nullptr) << r;
    }
    // activeCamera is a global, so it is reset here to keep a pointer into the fixture's freed
    // sections from reaching later tests.
    activeCamera = nullptr;
}

TEST_F(Demo, EndMovedBeforeTheDemoTimeEndsARunningSection) {
    activate();
    ASSERT_TRUE(running("a"));
    // The new end of 11 is already behind the demo time of 12.5, so a is ended at once and is in
    // neither queue.
    reply("t::section::setEndTime::11::a");
    EXPECT_EQ(calls()["a"].end, 1);
    EXPECT_FALSE(running("a"));
    EXPECT_FALSE(queued("a"));
    EXPECT_TRUE(queued("b"));
    // A start moved past the end gives a negative duration; never activated.
    reply("t::section::setStartTime::16::b");
    // b now starts at 16 and ends at 15, so its duration is 15 - 16 = -1.
    EXPECT_FLOAT_EQ(find("b")->duration, -1);
    // At 12.5 and 15.5 the start of 16 is not reached. At 16.5 the start has passed, but so has
    // the end, so activate drops b.
    for (float t : {12.5f, 15.5f, 16.5f}) {
        dkernel.demoTime = t;
        activate();
        EXPECT_FALSE(running("b")) << t;
    }
}

TEST_F(Demo, ToggleDrawsOneFrameEvenWhilePaused) {
    reply("t::command::pause");
    activate();
    // While paused, each toggle draws one frame with the sections that are enabled afterwards:
    // here only c, since a and b were just switched off.
    reply("t::section::toggle::a,b");
    EXPECT_EQ(calls()["a"].render, 0);
    EXPECT_EQ(calls()["b"].render, 0);
    EXPECT_EQ(calls()["c"].render, 1);
    reply("t::section::toggle::a");
    // Turning a back on draws it along with c, which gives c its second frame.
    EXPECT_EQ(calls()["a"].render, 1);
    EXPECT_EQ(calls()["c"].render, 2);
}
