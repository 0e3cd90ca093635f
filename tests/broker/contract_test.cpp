// The wire contract between the bridge and its remote clients: every answer
// the bridge can write is read back by the client as the same outcome, and
// the topics both sides name agree.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "availability.h"
#include "exchange_error.h"
#include "exchange_json.h"
#include "topic_names.h"

namespace {

using tarvik::broker::Answer;
using tarvik::broker::ExchangeError;
using tarvik::broker::Frame;

constexpr ExchangeError kEveryError[] = {
    ExchangeError::timeout, ExchangeError::checksum, ExchangeError::reply, ExchangeError::port,
    ExchangeError::offline, ExchangeError::invalid,  ExchangeError::busy};

TEST(ExchangeContract, EveryErrorTheBridgeWritesIsReadAsTheSameKind) {
    std::vector<std::string> texts;
    for (const ExchangeError error : kEveryError) {
        const std::string text = tarvik::broker::answer_text(error, "why \xff it failed");
        Answer answer;
        std::string problem;
        ASSERT_TRUE(tarvik::broker::parse_answer(text, answer, problem)) << text << ": " << problem;
        EXPECT_FALSE(answer.reply) << text;
        EXPECT_EQ(answer.error, error) << text;
        EXPECT_EQ(answer.kind, tarvik::broker::text_of(error));
        EXPECT_EQ(answer.message, "why \xef\xbf\xbd it failed") << "stray bytes become U+FFFD";
        texts.push_back(answer.kind);
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end()) << "one text per kind";
}

TEST(ExchangeContract, AKindThisClientDoesNotKnowIsAPortFailureThatKeepsItsName) {
    Answer answer;
    std::string problem;
    ASSERT_TRUE(tarvik::broker::parse_answer(R"({"error":"overheated"})", answer, problem));
    EXPECT_EQ(answer.error, ExchangeError::port);
    EXPECT_EQ(answer.kind, "overheated");
    EXPECT_FALSE(tarvik::broker::exchange_error_of("overheated"));
}

TEST(ExchangeContract, FramesCrossBothWaysByteForByte) {
    const std::vector<Frame> frames = {
        {0, 13, {22}}, {0, 0, {}}, {255, 255, std::vector<std::uint8_t>(255, 0xff)}};
    for (const Frame& frame : frames) {
        Frame request;
        std::string problem;
        ASSERT_TRUE(
            tarvik::broker::parse_request(tarvik::broker::request_text(frame), request, problem))
            << problem;
        EXPECT_EQ(request.address, frame.address);
        EXPECT_EQ(request.command, frame.command);
        EXPECT_EQ(request.payload, frame.payload);

        Answer answer;
        ASSERT_TRUE(
            tarvik::broker::parse_answer(tarvik::broker::answer_text(frame), answer, problem))
            << problem;
        ASSERT_TRUE(answer.reply);
        EXPECT_EQ(answer.reply->address, frame.address);
        EXPECT_EQ(answer.reply->command, frame.command);
        EXPECT_EQ(answer.reply->payload, frame.payload);
    }
}

TEST(ExchangeContract, RequestsThatAreNotFramesAreRefusedSayingWhy) {
    const char* const bad[] = {
        "",
        "[13]",
        R"({"payload":[22]})",
        R"({"command":256})",
        R"({"command":-1})",
        R"({"command":13,"address":"0"})",
        R"({"command":13,"payload":[256]})",
        R"({"command":13,"payload":"22"})",
    };
    for (const char* text : bad) {
        Frame request;
        std::string problem;
        EXPECT_FALSE(tarvik::broker::parse_request(text, request, problem)) << text;
        EXPECT_EQ(problem.rfind("not an exchange request: ", 0), 0u) << text << ": " << problem;
    }
    std::string long_payload = R"({"command":13,"payload":[)";
    for (int i = 0; i < 256; ++i) long_payload += i == 0 ? "0" : ",0";
    Frame request;
    std::string problem;
    EXPECT_FALSE(tarvik::broker::parse_request(long_payload + "]}", request, problem));
}

TEST(TopicNames, AReplyTopicIsOneLevelUnderTheBoardsReplyPrefix) {
    const tarvik::broker::BoardTopicNames topics("tarvik", "robot1");
    EXPECT_EQ(topics.reply("client-1"), "tarvik/robot1/reply/client-1");
    EXPECT_TRUE(topics.is_reply(topics.reply("client-1")));
    const char* const not_replies[] = {
        "tarvik/robot1/reply/",      "tarvik/robot1/reply/a/b",    "tarvik/robot1/reply/+",
        "tarvik/robot1/reply/#",     "tarvik/robot1/availability", "tarvik/robot2/reply/client-1",
        "tarvik/robot1/replyclient", "homeassistant/status",       "tarvik/robot1/exchange",
        "tarvik/robot1/reply",
    };
    for (const char* topic : not_replies) EXPECT_FALSE(topics.is_reply(topic)) << topic;
}

TEST(TopicNames, SetTopicsNameTheirEntity) {
    const tarvik::broker::BoardTopicNames topics("home/tarvik", "robot1");
    EXPECT_EQ(topics.entity_of_set(topics.set("lamp")), "lamp");
    EXPECT_EQ(topics.entity_of_set("home/tarvik/robot1/a/b/set"), "");
    EXPECT_EQ(topics.entity_of_set("home/tarvik/robot1//set"), "");
    EXPECT_EQ(topics.entity_of_set("home/tarvik/robot2/lamp/set"), "");
    EXPECT_EQ(topics.entity_of_set(topics.state("lamp")), "");
}

TEST(Availability, WhatTheBridgeWritesIsReadBack) {
    using tarvik::broker::Availability;
    EXPECT_EQ(tarvik::broker::availability_of(tarvik::broker::kOnline), Availability::online);
    EXPECT_EQ(tarvik::broker::availability_of(tarvik::broker::kOffline), Availability::offline);
    EXPECT_EQ(tarvik::broker::availability_of(""), Availability::unknown);
    EXPECT_EQ(tarvik::broker::availability_of("ONLINE"), Availability::unknown);
}

}  // namespace
