// Requests in, replies out: the protocol and the section operations, without
// the network.
#include "remote/request.h"
#include "remote/sectionops.h"

#include "fixture.h"

#include <string>

using remotetest::Demo;
using remotetest::calls;

namespace {

std::string reply(const char* request) { return handleRequest(request); }

std::string nok(const std::string& tag, const std::string& detail) {
    return tag + "::NOK::60.000000::2::12.500000::" + detail;
}

}  // namespace

TEST_F(Demo, PingRepliesWithRateStateAndTime) {
    EXPECT_EQ(reply("ed::command::ping"), "ed::OK::60.000000::2::12.500000::");
    dkernel.playState = 4;
    dkernel.demoTime = 0.25f;
    dkernel.framesPerSecond = 123.456f;
    EXPECT_EQ(reply("t::command::ping::ignored::fields::more"), "t::OK::123.456001::4::0.250000::");
}

TEST_F(Demo, FieldsSplitAtEveryRunOfColons) {
    const char* same[] = {"a:command:ping", "a::command::ping", ":::a::::command:ping:::", "a:::command::ping::"};
    for (const char* r : same) EXPECT_EQ(reply(r), "a::OK::60.000000::2::12.500000::") << r;
}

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
    EXPECT_EQ(sectionCount(), 3);
}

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
    std::string request = "tag::command::ping::" + std::string(4075, 'p');
    EXPECT_EQ(refuseRequest(request.c_str()), nok("tag", ("Unknown message (" + request).substr(0, 1023)));
}

TEST_F(Demo, ToggleFlipsTheFirstSectionOfEachId) {
    find("b")->enabled = 7;  // anything but 0 becomes 0
    add("a", 1, 2, 0);       // newer: now the first "a"
    Section* newA = dkernel.allHead;
    Section* oldA = find("b")->allNext;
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
    EXPECT_EQ(anonymous->enabled, 1);
    EXPECT_EQ(anonymous->layer, 0);
    EXPECT_EQ(find("a")->layer, 0);
}

TEST_F(Demo, DeleteRemovesTheSectionAndIgnoresUnknownIds) {
    EXPECT_EQ(reply("t::section::delete::zz"), "t::OK::60.000000::2::12.500000::");
    EXPECT_EQ(sectionCount(), 3);
    EXPECT_EQ(reply("t::section::delete::b"), "t::OK::60.000000::2::12.500000::");
    EXPECT_EQ(sectionCount(), 2);
    EXPECT_EQ(find("b"), nullptr);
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
        {"t::section::setStartTime::junk::a", "a", 0, 20, 20, 0},
        {"t::section::setEndTime::-2.25::c", "c", 10, -2.25f, -12.25f, 2},
        {"t::section::setLayer::-3::b", "b", 5, 15, 10, -3},
        {"t::section::setLayer::12abc::c", "c", 10, 30, 20, 12},
        {"t::section::setLayer::4::zz", "a", 0, 20, 20, 0},
    };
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
    EXPECT_EQ(findSectionById("ab", 1), find("a"));
    EXPECT_EQ(findSectionById(""), nullptr);
    std::string longId(300, 'a');
    EXPECT_EQ(findSectionById(longId.c_str()), nullptr);
}
